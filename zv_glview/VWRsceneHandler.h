#ifndef ZV_GLVIEW_VWRSCENEHANDLER_H
#define ZV_GLVIEW_VWRSCENEHANDLER_H

#include "zv_glview/List.h"
#include "zv_glview/VWRimportObject.h"
#include "zv_glview/scene_graph.h"

// The particle display's one window. Built, used and deleted on the display
// thread only (every member touches GLUT or GL); the process-wide `scene`
// pointer holds it.
class VWRsceneHandler {
 public:
  // Creates the window and writes its GLUT identifier into `window`. GLUT is
  // initialised by the first handler of the process only.
  VWRsceneHandler(int argc, char** argv, const char* title, int width, int height, int& window);
  virtual ~VWRsceneHandler();
  VWRsceneHandler(const VWRsceneHandler&) = delete;
  VWRsceneHandler& operator=(const VWRsceneHandler&) = delete;

  void keyPreDefined(unsigned char key, int x, int y);
  void mouse(int button, int state, int x, int y);
  void motion(int x, int y);
  void reshape(int w, int h);
  void lighting();

  int width, height;
  bool full_screen;
  char title[31];
  int rotating;
  int moving_light;
  int last_x, last_y;
  int light_rot_x, light_rot_y;
  float view_rot_x;
  float view_rot_y;
  float view_distance;
  bool smooth_shading;
  bool show_normals;
  bool show_fps;
  bool light_follows_view;
  bool cull_back_faces;
  bool quit_enabled;
  VWRtextureObject* logo;
  float intro_countdown;
  VWRtime elapsed;
  int frame_count;
  List<VWRsceneNode*> nodes;
};

// Initialises GLUT once per process (display thread); false when no X display
// could be opened, in which case no window may be created.
bool VWRinitGlut(int argc, char** argv);

// GLUT callbacks; each works on the handler in `scene`.
void VWRkeyPress(unsigned char key, int x, int y);
void VWRmouse(int button, int state, int x, int y);
void VWRmotion(int x, int y);
void VWRreshape(int w, int h);
void VWRlighting();
// Keys beyond the predefined ones; does nothing here.
void userDefinedKeyPress(unsigned char key, int x, int y);

#endif
