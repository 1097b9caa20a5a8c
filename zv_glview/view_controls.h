#ifndef ZV_GLVIEW_VIEW_CONTROLS_H
#define ZV_GLVIEW_VIEW_CONTROLS_H

#include <GL/gl.h>

// The window's control arithmetic, kept apart from GLUT so it can be checked
// without a display.

// A view angle after a drag: above 360 loses 360, below -360 becomes 360.
float wrap_view_rotation(float degrees);

struct view_rotation {
  float view_rot_x;
  float view_rot_y;
  int light_rot_x;
  int light_rot_y;
  int last_x;
  int last_y;
};

// One mouse motion to (x, y): the view drag (when rotating, turning the light
// too when it follows the view) and then the light drag (when moving_light),
// which sees the last position the view drag just stored. Remainders keep the
// dividend's sign, as C++'s % does.
void drag_to(view_rotation& r, bool rotating, bool moving_light, bool light_follows_view, int x, int y);

// The shade model the s key applies now; it then flips for the next press.
GLenum shade_key(bool& smooth_shading);

// Aspect of a w x h window; a height of 0 counts as 1.
float reshape_aspect(int w, int h);

// glFrustum's left, right, bottom, top, near, far for a perspective of `fovy`
// degrees.
struct frustum_box {
  double left, right, bottom, top, near_z, far_z;
};
frustum_box perspective_frustum(double fovy, double aspect, double near_z, double far_z);

#endif
