#ifndef ZV_GLVIEW_VISUALISE_H
#define ZV_GLVIEW_VISUALISE_H

#include <atomic>
#include <vector>

#include <boost/thread/mutex.hpp>

namespace cv {
class Mat;
class VideoWriter;
}  // namespace cv

class VWRsceneHandler;
struct display_ptrs;

// Where a record's particle lines go: the window's GL by default; tests and
// the thread-checking build swap in a recording stand-in.
class particle_painter {
 public:
  virtual ~particle_painter();
  // The record's frame: its window selected, the red unit cube drawn.
  virtual void frame(const display_ptrs& record) = 0;
  virtual void begin_lines(bool lit) = 0;
  virtual void line(bool lit, const float from[3], const float to[3]) = 0;
  virtual void end_lines(bool lit) = 0;
};

// One registered particle set. Everything it points to belongs to the owner,
// which keeps it alive until the display thread has ended.
struct display_ptrs {
  int window;
  std::vector<std::vector<float>>** particles;
  int* count;
  std::vector<double>** weights;  // kept, never drawn
  std::vector<double>* upper;
  std::vector<double>* lower;
  unsigned int dims;
  boost::mutex* mutex;
  std::atomic<bool>* stop;         // the owner's "locked": no drawing while set
  std::atomic<bool>* frame_ready;  // raised by the owner per new set; cleared here
  particle_painter* painter;       // null: GL
};

// Process-wide display state: one display per process. `scene` is written under
// a lock that end_visualise and a waiting second display take too; the rest is
// the display thread's own.
extern VWRsceneHandler* scene;
extern std::vector<display_ptrs*> disp_ptr_vec;
extern bool g_lineStyle;
extern cv::Mat* g_visualise_mat;
extern cv::VideoWriter* g_visualise_writer;
extern int visualise_frame_counter;

// The display thread's body: validates the owner's buffers (std::logic_error
// with the reason), opens the "Scene Flow" window and draws until the window is
// closed or end_visualise is called, recording a frame to "visualise.avi" per
// raised frame_ready. Without an X display it says so and returns; while another
// display runs it says so and returns once that one has closed.
void visualise(std::vector<std::vector<float>>** particles, std::vector<double>** weights,
               std::vector<double>* lower, std::vector<double>* upper, std::atomic<bool>* stop,
               boost::mutex* mutex, std::atomic<bool>* frame_ready, unsigned int dims, int* count);

// What owners start as their thread: visualise, with every error reported on
// standard error as "visualise() : display thread ended: " and the message, so
// that nothing escapes the thread.
void visualise_thread(std::vector<std::vector<float>>** particles, std::vector<double>** weights,
                      std::vector<double>* lower, std::vector<double>* upper, std::atomic<bool>* stop,
                      boost::mutex* mutex, std::atomic<bool>* frame_ready, unsigned int dims, int* count);

// Whether a display window is open in this process (any thread).
bool visualise_running();

// The X id of the open display window, 0 when none; lets a test act as the
// window's user through its own X connection.
unsigned long visualise_window_id();

// The painter of the records that later displays register (null: GL). Set it
// while no display runs; the caller keeps it alive until those displays end.
void visualise_set_painter(particle_painter* painter);

// Asks the running display to close; does nothing when none runs. Any thread.
void end_visualise();

// Draws every registered set (display thread, inside the window's frame).
void display();
// Appends the window's current image to the video (display thread).
void write_frame();
// Releases the process-wide state so that a later display can open again.
void tidy_visualise();

// The window's close callback: releases the GL context before freeglut destroys
// the window, and tells the display loop that the window is gone.
void VWRclose();

#endif
