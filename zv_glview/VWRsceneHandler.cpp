/*
 * Runs the display window: it brings GLUT up, creates the window with its lights and intro logo,
 * and turns GLUT events into changes of camera, light and display switches. GLUT calls the free
 * functions, which forward to the handler in `scene`. The key and mouse handlers mostly change
 * fields, which lighting() reads when it draws the next frame. lighting() plays the intro first
 * and the node list afterwards, and it requests its own successor, so drawing goes on without any
 * input.
 */
#include "zv_glview/VWRsceneHandler.h"

#include <GL/freeglut.h>

#include <chrono>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "zv_glview/logo_mesh.h"
#include "zv_glview/view_controls.h"
#include "zv_glview/visualise.h"

// Multiplies the current matrix, as glFrustum does, so the caller selects the matrix mode and
// loads the identity first, as reshape() does.
void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar) {
  const frustum_box box = perspective_frustum(fovy, aspect, zNear, zFar);
  glFrustum(box.left, box.right, box.bottom, box.top, box.near_z, box.far_z);
}

namespace {

// freeglut ends the process when initialised twice, and re-initialising after a
// shutdown breaks the X connection within a few reopens: it is initialised once
// per process and never shut down.
std::mutex g_glut_mutex;
bool g_glut_ready = false;

// freeglut reports a display it cannot open through its error hook and would
// end the process when the hook returns: the hook jumps back out of glutInit
// instead (nothing but freeglut's own C frames lies between).
sigjmp_buf g_glut_init_failed;
void glut_init_error(const char*, va_list) { siglongjmp(g_glut_init_failed, 1); }

}  // namespace

namespace {

// One glutInit; false when freeglut could not open the display.
bool try_glut_init(int count, char** args) {
  // Volatile because it changes between sigsetjmp and a possible siglongjmp; an ordinary local
  // would have an indeterminate value after the jump. A jump makes sigsetjmp return 1, which skips
  // glutInit and leaves this false.
  volatile bool done = false;
  glutInitErrorFunc(glut_init_error);
  if (sigsetjmp(g_glut_init_failed, 1) == 0) {
    glutInit(&count, args);
    done = true;
  }
  // The jump buffer is dead once this function returns, so the hook must not outlive it.
  glutInitErrorFunc(nullptr);
  return done;
}

}  // namespace

bool VWRinitGlut(int argc, char** argv) {
  std::lock_guard<std::mutex> lock(g_glut_mutex);
  if (g_glut_ready) return true;
  static char program[] = "zv";
  static char* fallback[] = {program, nullptr};
  const bool own_args = argc <= 0 || !argv;
  // An X server that is busy accepting other clients refuses a connection now
  // and then: a few tries before giving up.
  for (int attempt = 0; attempt < 5 && !g_glut_ready; ++attempt) {
    // Five attempts mean at most four pauses, 400 ms in all. The mutex stays held meanwhile, so a
    // second caller waits for the outcome.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_glut_ready = own_args ? try_glut_init(1, fallback) : try_glut_init(argc, argv);
  }
  return g_glut_ready;
}

VWRsceneHandler::VWRsceneHandler(int argc, char** argv, const char* title_, int width_, int height_, int& window)
    : width(width_),
      height(height_),
      full_screen(false),
      title{},
      rotating(0),
      moving_light(0),
      last_x(0),
      last_y(0),
      light_rot_x(0),
      light_rot_y(0),
      view_rot_x(180.0f),
      view_rot_y(0.0f),
      view_distance(-2.0f),
      smooth_shading(true),
      show_normals(false),
      show_fps(true),
      light_follows_view(true),
      cull_back_faces(true),
      quit_enabled(true),
      logo(nullptr),
      intro_countdown(90.0f),
      frame_count(0) {
  // strncpy writes no terminator when the source has 30 characters or more, so the last of the 31
  // bytes is set by hand.
  std::strncpy(title, title_ ? title_ : "", 30);
  title[30] = '\0';

  glutInitWindowSize(width, height);
  VWRinitGlut(argc, argv);
  // Closing the window must neither end the process nor stop GLUT for good:
  // the display thread's own loop sees the close and a later display reopens.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE);
  window = glutCreateWindow(title);

  // Callbacks attach to the current window, and the GL calls below need its context, so both must
  // follow glutCreateWindow.
  glutKeyboardFunc(VWRkeyPress);
  glutMouseFunc(VWRmouse);
  glutMotionFunc(VWRmotion);
  glutReshapeFunc(VWRreshape);
  glutDisplayFunc(VWRlighting);
  glutCloseFunc(VWRclose);

  const GLfloat ambient[] = {0.1f, 0.1f, 0.1f, 1.0f};
  const GLfloat diffuse[] = {1.2f, 1.2f, 1.2f, 1.0f};
  const GLfloat specular[] = {0.9f, 0.9f, 0.9f, 1.0f};
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_DEPTH_TEST);
  if (cull_back_faces) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
  } else {
    glDisable(GL_CULL_FACE);
  }
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);

  // Built once and shared by every handler of the process. loadModel() copies the tables, so
  // explode() deforms the logo's own copy and a reopened window starts from an intact mesh.
  static const logo_mesh mesh;
  logo = new VWRtextureObject(logo_mesh::kVertices, 0, logo_mesh::kFaces);
  logo->loadModel(mesh.run, mesh.texture, mesh.material, mesh.vertex_rows(), mesh.face_rows(), nullptr);
  // explode() moves vertices during the intro; a compiled display list would keep replaying the
  // old ones.
  logo->use_display_list = false;
  logo->blend = true;
  intro_countdown = 90.0f;
  frame_count = 0;
}

VWRsceneHandler::~VWRsceneHandler() {
  // The handler owns the nodes in its list and deletes them from the back. The logo is not put in
  // that list here, hence its separate delete; a node held in both places would be deleted twice.
  while (nodes.count > 0) {
    nodes.current = nodes.sentinel->prev;
    delete nodes.remove();
  }
  delete logo;
}

void VWRsceneHandler::keyPreDefined(unsigned char key, int, int) {
  switch (key) {
    case 27:
    case 'q':
      if (quit_enabled) end_visualise();
      break;
    case '+':
    case '=':
      // Scaling keeps the distance negative, with the scene in front of the eye: one press takes
      // -2.0 to -1.98, and '-' takes it to -2.02.
      view_distance *= 0.99f;
      break;
    case '-':
    case '_':
      view_distance *= 1.01f;
      break;
    case 'f':
      full_screen = !full_screen;
      if (full_screen)
        glutFullScreen();
      else
        glutReshapeWindow(width, height);
      glutPostRedisplay();
      break;
    case 'l':
      light_follows_view = !light_follows_view;
      glutPostRedisplay();
      break;
    case 'n':
      show_normals = !show_normals;
      glutPostRedisplay();
      break;
    case 's':
      glShadeModel(shade_key(smooth_shading));
      glutPostRedisplay();
      break;
    case 't':
      glutPostRedisplay();
      break;
    case '0':
      g_lineStyle = !g_lineStyle;
      break;
    default:
      break;
  }
}

void VWRsceneHandler::mouse(int button, int state, int x, int y) {
  if (button == GLUT_LEFT_BUTTON) {
    if (state == GLUT_DOWN) {
      // The press position becomes the reference point, so the first motion event does not jump
      // from where the previous drag ended.
      last_x = x;
      last_y = y;
      rotating = 1;
      glutSetCursor(GLUT_CURSOR_SPRAY);
    } else {
      rotating = 0;
      glutSetCursor(GLUT_CURSOR_LEFT_ARROW);
    }
  } else if (button == GLUT_MIDDLE_BUTTON) {
    if (state == GLUT_DOWN) {
      last_x = x;
      last_y = y;
      moving_light = 1;
      glutSetCursor(GLUT_CURSOR_NONE);
    } else {
      moving_light = 0;
      glutSetCursor(GLUT_CURSOR_LEFT_ARROW);
    }
  }
}

void VWRsceneHandler::motion(int x, int y) {
  // drag_to() works on a local copy of the drag state, and all six values are written back
  // whichever of them it changed.
  view_rotation r{view_rot_x, view_rot_y, light_rot_x, light_rot_y, last_x, last_y};
  drag_to(r, rotating != 0, moving_light != 0, light_follows_view, x, y);
  view_rot_x = r.view_rot_x;
  view_rot_y = r.view_rot_y;
  light_rot_x = r.light_rot_x;
  light_rot_y = r.light_rot_y;
  last_x = r.last_x;
  last_y = r.last_y;
  if (rotating || moving_light) glutPostRedisplay();
}

void VWRsceneHandler::reshape(int w, int h) {
  glViewport(0, 0, w, h);
  width = w;
  height = h;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Only depths from 1 to 100 in front of the eye are drawn; the starting view_distance of -2 puts
  // the scene origin inside that range.
  gluPerspective(40.0, reshape_aspect(w, h), 1.0, 100.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void VWRsceneHandler::lighting() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glPushMatrix();
  // The translation comes before the rotations, so the scene turns about its own origin at a fixed
  // distance from the eye.
  glTranslatef(0.0f, 0.0f, view_distance);
  glRotatef(-view_rot_x, 1.0f, 0.0f, 0.0f);
  glRotatef(view_rot_y, 0.0f, 1.0f, 0.0f);

  glPushMatrix();
  glRotatef(static_cast<float>(light_rot_x), 1.0f, 0.0f, 0.0f);
  glRotatef(static_cast<float>(light_rot_y), 0.0f, 1.0f, 0.0f);
  const GLfloat light_position[] = {30.0f, 70.0f, 100.0f, 1.0f};
  // GL transforms a light position by the modelview matrix current at this call, so it has to be
  // set inside the light's own rotation and again each frame.
  glLightfv(GL_LIGHT0, GL_POSITION, light_position);
  glTranslatef(0.0f, 0.0f, 50.0f);
  // glColor has no effect on lit geometry unless colour material is enabled, so lighting is off
  // while the marker cubes are drawn.
  glDisable(GL_LIGHTING);
  glColor3f(0.0f, 1.0f, 1.0f);
  glutWireCube(0.5);
  glEnable(GL_LIGHTING);
  glPopMatrix();

  glPushMatrix();
  glTranslatef(-0.5f, -0.5f, -0.5f);
  glDisable(GL_LIGHTING);
  glColor3f(0.0f, 1.0f, 0.0f);
  glutWireCube(0.05);
  glEnable(GL_LIGHTING);
  glPopMatrix();

  // The countdown drops by one per frame, not per second: from 90 to 1 the logo turns into place,
  // from 0 to -50 it stands still, and from -51 to -89 it explodes. At -90 the nodes take over.
  if (intro_countdown > -90.0f) {
    if (intro_countdown < -50.0f) logo->explode();
    glPushMatrix();
    if (intro_countdown > 0.0f) glRotatef(intro_countdown, 0.0f, 1.0f, 0.0f);
    logo->draw();
    glPopMatrix();
    intro_countdown -= 1.0f;
  } else {
    // next() takes no argument and so depends on the list's own cursor; code run by a node's
    // draw() must not move it. The count ends the loop, so the value fetched after the last node
    // is not used.
    VWRsceneNode* node = nodes.count ? nodes.first() : nullptr;
    for (int i = 0; i < nodes.count; ++i, node = nodes.next()) {
      node->draw();
      if (show_normals) node->drawNormals(1.0f);
    }
    // Runs before the final glPopMatrix, so whatever it draws shares the camera transform of the
    // nodes.
    display();
  }

  glPopMatrix();
  glutSwapBuffers();
  glutPostRedisplay();

  if (show_fps) {
    // The rate is refreshed once more than a second has passed: 60 counted frames over 1.2 seconds
    // show as 50. The current frame is not in that count; it becomes the first of the next
    // interval, hence the restart at 1.
    if (elapsed.get() > 1.0) {
      const double rate = frame_count / elapsed.reset();
      if (full_screen) {
        std::cout << "Frame Rate=" << rate << std::endl;
      } else {
        char text[64];
        std::snprintf(text, sizeof text, "%s, fps=%.3f", title, rate);
        glutSetWindowTitle(text);
      }
      frame_count = 1;
    } else {
      ++frame_count;
    }
  }
}

// The handler sees the key first. With no handler in `scene` the predefined keys do nothing, but
// the user hook still runs.
void VWRkeyPress(unsigned char key, int x, int y) {
  if (scene) scene->keyPreDefined(key, x, y);
  userDefinedKeyPress(key, x, y);
}

void userDefinedKeyPress(unsigned char, int, int) {}

void VWRmouse(int button, int state, int x, int y) {
  if (scene) scene->mouse(button, state, x, y);
}

void VWRmotion(int x, int y) {
  if (scene) scene->motion(x, y);
}

void VWRreshape(int w, int h) {
  if (scene) scene->reshape(w, h);
}

void VWRlighting() {
  if (scene) scene->lighting();
}
