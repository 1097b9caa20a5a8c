/*
 * Turns mouse motion, the shading toggle and the window size into angles, a GL shade model and
 * frustum edges, working on caller-held values without calling GL.
 */
#include "zv_glview/view_controls.h"

#include <cmath>

float wrap_view_rotation(float degrees) {
  if (degrees > 360.0f) degrees -= 360.0f;
  if (degrees < -360.0f) degrees = 360.0f;
  return degrees;
}

void drag_to(view_rotation& r, bool rotating, bool moving_light, bool light_follows_view, int x, int y) {
  if (rotating) {
    const int dx = x - r.last_x;
    const int dy = y - r.last_y;
    r.view_rot_x = wrap_view_rotation(r.view_rot_x - static_cast<float>(dy));
    r.view_rot_y = wrap_view_rotation(r.view_rot_y + static_cast<float>(dx));
    if (light_follows_view) {
      r.light_rot_y = (r.light_rot_y - dx) % 360;
      r.light_rot_x = (r.light_rot_x + dy) % 360;
    }
    r.last_x = x;
    r.last_y = y;
  }
  // After a view drag in the same call last_x and last_y already equal x and y, so this adds zero
  // to the light angles.
  if (moving_light) {
    r.light_rot_y = (r.light_rot_y + x - r.last_x) % 360;
    r.light_rot_x = (r.light_rot_x + y - r.last_y) % 360;
    r.last_x = x;
    r.last_y = y;
  }
}

GLenum shade_key(bool& smooth_shading) {
  const GLenum model = smooth_shading ? GL_SMOOTH : GL_FLAT;
  smooth_shading = !smooth_shading;
  return model;
}

float reshape_aspect(int w, int h) { return static_cast<float>(w) / static_cast<float>(h == 0 ? 1 : h); }

frustum_box perspective_frustum(double fovy, double aspect, double near_z, double far_z) {
  // Halves the angle and converts it to radians in one step: fovy 90 gives tan(45 degrees) = 1, so
  // ymax equals near_z.
  const double ymax = near_z * std::tan(fovy * 3.141592653589793 / 360.0);
  return {-ymax * aspect, ymax * aspect, -ymax, ymax, near_z, far_z};
}
