#include "zv_glview/visualise.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "zv_glview/VWRsceneHandler.h"
#include "zv_glview/particle_lines.h"

VWRsceneHandler* scene = nullptr;
std::vector<display_ptrs*> disp_ptr_vec;
bool g_lineStyle = true;
cv::Mat* g_visualise_mat = nullptr;
cv::VideoWriter* g_visualise_writer = nullptr;
int visualise_frame_counter = 0;

particle_painter::~particle_painter() = default;

namespace {

// Guards `scene` against a second display thread polling it and against
// end_visualise, which owners call from their own threads.
std::mutex g_scene_mutex;
// Set by end_visualise while a display runs; the display loop polls it.
std::atomic<bool> g_leave{false};
// Set by the close callback once the window is gone.
std::atomic<bool> g_window_closed{false};
// The open window's X id, for tests that act as its user.
std::atomic<unsigned long> g_x_window{0};
// The painter given to new records; guarded by g_scene_mutex.
particle_painter* g_painter = nullptr;
// The read-back at the window's current size, scaled to the video size.
cv::Mat g_read_back;

class gl_painter : public particle_painter {
 public:
  void frame(const display_ptrs& record) override {
    glutSetWindow(record.window);
    glDisable(GL_LIGHTING);
    glColor3f(1.0f, 0.0f, 0.0f);
    glutWireCube(1.0);
  }
  void begin_lines(bool lit) override {
    if (lit) {
      glEnable(GL_LIGHTING);
    } else {
      glDisable(GL_LIGHTING);
      glColor3f(0.0f, 1.0f, 1.0f);
    }
    glBegin(GL_LINES);
  }
  void line(bool lit, const float from[3], const float to[3]) override {
    if (lit) {
      static const GLfloat cyan[] = {0.0f, 1.0f, 1.0f, 1.0f};
      static const GLfloat white[] = {1.0f, 1.0f, 1.0f, 1.0f};
      glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, cyan);
      glMaterialfv(GL_FRONT, GL_EMISSION, cyan);
      glVertex3fv(from);
      glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
      glMaterialfv(GL_FRONT, GL_EMISSION, white);
      glVertex3fv(to);
    } else {
      glVertex3fv(from);
      glVertex3fv(to);
    }
  }
  void end_lines(bool) override {
    glEnd();
    glEnable(GL_LIGHTING);
  }
};

gl_painter g_gl_painter;

void fail(const std::string& text, bool print) {
  if (print) std::cerr << text << std::endl;
  throw std::logic_error(text);
}

void validate(std::vector<std::vector<float>>** particles, std::vector<double>** weights,
              std::vector<double>* lower, std::vector<double>* upper, boost::mutex* mutex,
              std::atomic<bool>* stop, std::atomic<bool>* frame_ready, unsigned int dims, int* count) {
  if (!particles || !*particles) fail("visualise() : particles pointer was null", true);
  if (!weights || !*weights) fail("visualise() : weights pointer was null", true);
  if ((*particles)->empty()) fail("visualise() : particles vector passe in was empty", true);
  if (!count || !mutex || !stop || !frame_ready)
    fail("visualise() : count, mutex and flag pointers must not be null", true);
  for (int i = 0; i < *count; ++i) {
    const std::size_t size = (*particles)->at(static_cast<std::size_t>(i)).size();
    if (size != dims) {
      std::ostringstream text;
      text << "visualise() : particle at position " << i << " in vector had size of " << size << " instead of "
           << dims << ".\n";
      throw std::logic_error(text.str());
    }
  }
  // Drawing reads the bounds of dimensions 0-2.
  if (dims == 6 && (!lower || !upper || lower->size() < 3 || upper->size() < 3))
    fail("visualise() : lower and upper bounds need 3 entries each to draw 6-dimensional particles", true);
}

// A busy X server (many clients connecting at once, as parallel tests do) can
// refuse a connection now and then: a named display is tried for about a second.
bool x_display_available() {
  if (std::getenv("DISPLAY") == nullptr) return false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (Display* probe = XOpenDisplay(nullptr)) {
      XCloseDisplay(probe);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Ends the window from the display thread: the close callback releases the
// context, freeglut destroys the window in the next event pass.
void close_window(int window) {
  if (!g_window_closed.load()) glutDestroyWindow(window);
  glutMainLoopEvent();
}

void draw_particles(const display_ptrs& record, particle_painter& paint) {
  const std::vector<std::vector<float>>& set = **record.particles;
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(*record.count, 0)), set.size());
  const bool lit = g_lineStyle;
  float from[3], to[3];
  paint.begin_lines(lit);
  for (std::size_t i = 0; i < n; ++i) {
    if (record.stop->load(std::memory_order_relaxed)) break;
    const std::vector<float>& p = set[i];
    if (p.size() < 6) continue;
    particle_line(p.data(), *record.lower, *record.upper, lit, from, to);
    paint.line(lit, from, to);
  }
  paint.end_lines(lit);
}

}  // namespace

unsigned long visualise_window_id() { return g_x_window.load(); }

void VWRclose() {
  g_x_window.store(0);
  g_window_closed.store(true);
  if (Display* dpy = glXGetCurrentDisplay()) glXMakeCurrent(dpy, None, nullptr);
}

void visualise_set_painter(particle_painter* painter) {
  std::lock_guard<std::mutex> lock(g_scene_mutex);
  g_painter = painter;
}

bool visualise_running() {
  std::lock_guard<std::mutex> lock(g_scene_mutex);
  return scene != nullptr;
}

void end_visualise() {
  std::lock_guard<std::mutex> lock(g_scene_mutex);
  if (scene) g_leave.store(true);
}

void visualise(std::vector<std::vector<float>>** particles, std::vector<double>** weights,
               std::vector<double>* lower, std::vector<double>* upper, std::atomic<bool>* stop,
               boost::mutex* mutex, std::atomic<bool>* frame_ready, unsigned int dims, int* count) {
  validate(particles, weights, lower, upper, mutex, stop, frame_ready, dims, count);
  std::unique_ptr<display_ptrs> record(
      new display_ptrs{0, particles, count, weights, upper, lower, dims, mutex, stop, frame_ready, nullptr});

  {
    std::unique_lock<std::mutex> lock(g_scene_mutex);
    if (scene) {
      lock.unlock();
      std::cerr << "visualise() : called multiple times from within 1 program. Unfortunately I can't make Kerro's "
                   "Scene Handler deal with multiple windows so this is not supported."
                << std::endl;
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock.lock();
        if (!scene) return;
        lock.unlock();
      }
    }
    glutInitWindowSize(1280, 960);
    if (!x_display_available() || !VWRinitGlut(0, nullptr)) {
      std::cerr << "visualise() : no X display could be opened, particles will not be shown" << std::endl;
      return;
    }
    g_leave.store(false);
    g_window_closed.store(false);
    record->painter = g_painter;
    scene = new VWRsceneHandler(0, nullptr, "Scene Flow", 1280, 960, record->window);
    scene->intro_countdown = -90.0f;
    disp_ptr_vec.push_back(record.release());
  }

  const int window = disp_ptr_vec.back()->window;
  g_x_window.store(glXGetCurrentDrawable());
  try {
    while (!g_leave.load() && !g_window_closed.load()) glutMainLoopEvent();
  } catch (...) {
    close_window(window);
    tidy_visualise();
    throw;
  }
  close_window(window);
  tidy_visualise();
}

void visualise_thread(std::vector<std::vector<float>>** particles, std::vector<double>** weights,
                      std::vector<double>* lower, std::vector<double>* upper, std::atomic<bool>* stop,
                      boost::mutex* mutex, std::atomic<bool>* frame_ready, unsigned int dims, int* count) {
  try {
    visualise(particles, weights, lower, upper, stop, mutex, frame_ready, dims, count);
  } catch (const std::exception& e) {
    std::cerr << "visualise() : display thread ended: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "visualise() : display thread ended: unknown error" << std::endl;
  }
}

void display() {
  for (display_ptrs* record : disp_ptr_vec) {
    particle_painter& paint = record->painter ? *record->painter : g_gl_painter;
    paint.frame(*record);
    if (!record->stop->load()) {
      // The owner raises `stop` before it takes the mutex, so this waits at
      // most for the particle being drawn.
      boost::mutex::scoped_lock lock(*record->mutex);
      if (record->dims == 6) draw_particles(*record, paint);
    }
    if (record->frame_ready->exchange(false)) write_frame();
    ++visualise_frame_counter;
  }
}

void write_frame() {
  // The size the last reshape stored; asking GLUT would cost an X round trip
  // per frame.
  const int width = scene ? scene->width : glutGet(GLUT_WINDOW_WIDTH);
  const int height = scene ? scene->height : glutGet(GLUT_WINDOW_HEIGHT);
  if (width <= 0 || height <= 0) return;
  if (!g_visualise_mat) {
    // XVID drops frames of odd sizes silently: the video size is the first
    // captured size rounded down to even.
    const int video_width = std::max(2, width & ~1);
    const int video_height = std::max(2, height & ~1);
    g_visualise_mat = new cv::Mat(video_height, video_width, CV_8UC3);
    g_visualise_writer = new cv::VideoWriter("visualise.avi", cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), 25.0,
                                             cv::Size(video_width, video_height), true);
    if (!g_visualise_writer->isOpened())
      std::cerr << "write_frame() : visualise.avi could not be opened for writing, frames will not be recorded"
                << std::endl;
  }
  // Read back at the window's size now, unpadded, then fit to the video size.
  g_read_back.create(height, width, CV_8UC3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_BGR, GL_UNSIGNED_BYTE, g_read_back.data);
  std::cout << "writing frame " << visualise_frame_counter << std::endl;
  if (g_read_back.size() == g_visualise_mat->size()) {
    cv::flip(g_read_back, *g_visualise_mat, 0);
  } else {
    cv::flip(g_read_back, g_read_back, 0);
    cv::resize(g_read_back, *g_visualise_mat, g_visualise_mat->size(), 0, 0, cv::INTER_AREA);
  }
  if (g_visualise_writer->isOpened()) g_visualise_writer->write(*g_visualise_mat);
}

void tidy_visualise() {
  // Everything is released before `scene` is cleared, under the lock: a new
  // display may start as soon as it reads null.
  std::lock_guard<std::mutex> lock(g_scene_mutex);
  delete scene;
  for (display_ptrs* record : disp_ptr_vec) delete record;
  disp_ptr_vec.clear();
  delete g_visualise_mat;
  g_visualise_mat = nullptr;
  delete g_visualise_writer;
  g_visualise_writer = nullptr;
  g_read_back.release();
  g_leave.store(false);
  scene = nullptr;
}
