#ifndef ZV_MODES_PSS_DEMO_SYSTEM_H
#define ZV_MODES_PSS_DEMO_SYSTEM_H

// Mode "pss": paper-scissors-stone against the computer in the window "scores",
// driven by single keys. The player's hand shape is classified live (0 stone,
// 1 paper, 2 scissors); the computer's symbol goes to the signing-avatar player
// as a SiGML file through the socket helpers (which only report on this
// platform). Window, keys and time go through the Gui and Clock seams.

#include "zv_core/opencv_compat.h"
#include "zv_modes/pss_rules.h"
#include "zv_modes/system_interface.h"

#include <opencv2/imgproc/imgproc_c.h>

#include <memory>
#include <string>

namespace zv {

class Clock;
class Gui;

class pss_demo_system : public system_interface {
 public:
  // Real HighGUI window (raises without a display) and tick clock.
  pss_demo_system();
  explicit pss_demo_system(configuration& cfg);
  // The given window and clock, which must outlive the mode (not owned).
  pss_demo_system(Gui& gui, Clock& clock);
  pss_demo_system(configuration& cfg, Gui& gui, Clock& clock);
  ~pss_demo_system() override;

  // The base's pipeline, the classifier read from its file, then every game
  // value preset again with a fresh window and score image.
  void init(configuration& cfg) override;
  // The key loop, until Esc (or at once when a pipeline part is missing).
  void run() override;

  // Redraws "scores" for `key` (13: no result, camera image or messages; -2:
  // with the messages) and returns the key of a 1 ms wait.
  int refresh_ui(int key);
  // Classifies one camera image (mirrored when `flip`); -1 when none could be
  // taken (message lines say why).
  int get_current_class(bool flip);
  // One round: countdown, 600 ms of captures, the tie rule, the result.
  void play_round();

  int player_score;
  int computer_score;
  bool right_handed;
  IplImage* score_image;  // owned, 450 x 325, 8-bit, 3 channels
  std::string player_label, computer_label;
  CvPoint player_label_pos, computer_label_pos, avatar_pos, player_score_pos, computer_score_pos;
  CvFont large_font, small_font;
  CvScalar white, red;
  std::string handedness_label;
  CvPoint handedness_pos;
  std::string sigml_files[3];
  std::string avatar_names[2];
  std::string help_lines[5];
  CvPoint help_pos[5];
  std::string countdown_text[4];  // "3...", "2...", "1...", "Go!"
  CvPoint countdown_pos[4];
  int avatar_index;
  char score_texts[2][20];
  std::string message_lines[2];
  CvPoint message_pos[2];
  std::string result_text;
  CvPoint result_pos;
  CvRect camera_view;
  IplImage* last_image;  // owned, may be null
  int saved_images;      // numbers the capture files, never reset

  static constexpr int max_tie_votes = 30;  // extra votes a round may take

 private:
  void preset();  // every game value, a new window and score image
  // update_detector with the last-image slot; a detector that raises is
  // reported once and the game goes on.
  void update_detector();
  void take_vote(pss_votes& votes);
  void show_scores();

  std::unique_ptr<Gui> own_gui;
  std::unique_ptr<Clock> own_clock;
  Gui* gui;
  Clock* clock;
  bool detector_failure_reported;
};

}  // namespace zv

#endif
