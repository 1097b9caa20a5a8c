/*
 * Plays stone, paper, scissors against an avatar reached through local sockets. run polls the
 * keyboard, redraws the window and acts on the key; Enter starts a round, which sends the
 * computer's gesture, shows a countdown, classifies camera pictures for a short time and scores
 * the majority of votes. The methods share score_image, the canvas all text is drawn on, and
 * last_image, the newest camera picture. Both are owned here, and whoever replaces last_image must
 * release the old one first.
 */
#include "zv_modes/pss_demo_system.h"

#include "zv_core/Clock.h"
#include "zv_core/Gui.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/socket_helpers.h"
#include "zv_descriptors/feature_extractor.h"
#include "zv_input/image_processor.h"
#include "zv_input/object_extractor.h"
#include "zv_learners/classifier.h"
#include "zv_modes/recognition_pipeline.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

namespace zv {

namespace {

const char* const window_name = "scores";
const char* const avatar_host = "127.0.0.1";  // the avatar player listens on this machine
// Gesture files go to this port, the chosen avatar's name to the next one.
const int sigml_port = 8052;
const int avatar_port = 8042;

}  // namespace

// Creates and owns its window interface and clock. Members are initialised in declaration order,
// so the owners must be declared before the plain pointers taken from them. The image pointers
// start as null because preset releases them before use.
pss_demo_system::pss_demo_system()
    : score_image(nullptr),
      last_image(nullptr),
      own_gui(new Highgui_gui()),
      own_clock(new Tick_clock()),
      gui(own_gui.get()),
      clock(own_clock.get()),
      detector_failure_reported(false) {
  preset();
}

// Uses the caller's window interface and clock without owning them, so both must outlive the game.
pss_demo_system::pss_demo_system(Gui& g, Clock& c)
    : score_image(nullptr), last_image(nullptr), gui(&g), clock(&c), detector_failure_reported(false) {
  preset();
}

pss_demo_system::pss_demo_system(configuration& cfg) : pss_demo_system() {
  init(cfg);
  std::cout << "System initialisation complete" << std::endl;
}

pss_demo_system::pss_demo_system(configuration& cfg, Gui& g, Clock& c) : pss_demo_system(g, c) {
  init(cfg);
  std::cout << "System initialisation complete" << std::endl;
}

pss_demo_system::~pss_demo_system() {
  cvReleaseImage(&score_image);
  cvReleaseImage(&last_image);
}

// Puts scores, texts, positions and images back to their starting state. A configured game runs it
// twice, in the constructor and at the end of init, so it releases both images first; otherwise
// the first canvas would leak.
void pss_demo_system::preset() {
  player_score = 0;
  computer_score = 0;
  right_handed = true;
  player_label = "Player: ";
  computer_label = "Computer: ";
  player_label_pos = cvPoint(5, 60);
  computer_label_pos = cvPoint(5, 140);
  avatar_pos = cvPoint(55, 160);
  player_score_pos = cvPoint(115, 62);
  computer_score_pos = cvPoint(175, 142);
  cvInitFont(&large_font, CV_FONT_HERSHEY_DUPLEX, 1.0, 1.0, 0, 1, 8);
  cvInitFont(&small_font, CV_FONT_HERSHEY_DUPLEX, 0.5, 0.5, 0, 1, 8);
  white = cvScalar(255, 255, 255, 0);
  red = cvScalar(0, 0, 255, 0);
  handedness_label = "(Right handed)";
  handedness_pos = cvPoint(5, 80);
  sigml_files[0] = "sigml/stone.sigml";
  sigml_files[1] = "sigml/paper.sigml";
  sigml_files[2] = "sigml/scissors.sigml";
  avatar_names[0] = "anna";
  avatar_names[1] = "marc";
  const char* help[5] = {"Enter: Play a round.", "Tab: Change opponent.", "Backspace: Reset scores.",
                         "Spacebar, change hand.", "Esc: Quit."};
  for (int i = 0; i < 5; ++i) {
    help_lines[i] = help[i];
    // Baselines run from 235 to 315 in steps of 20, which keeps the fifth line inside the
    // 325-pixel-high canvas.
    help_pos[i] = cvPoint(5, 235 + 20 * i);
  }
  const char* countdown[4] = {"3...", "2...", "1...", "Go!"};
  for (int i = 0; i < 4; ++i) {
    countdown_text[i] = countdown[i];
    countdown_pos[i] = cvPoint(315, 145 + 20 * i);
  }
  avatar_index = 1;
  std::snprintf(score_texts[0], sizeof score_texts[0], "%d", player_score);
  std::snprintf(score_texts[1], sizeof score_texts[1], "%d", computer_score);
  message_lines[0] = "Unable to";
  message_lines[1] = "find face.";
  message_pos[0] = cvPoint(295, 85);
  message_pos[1] = cvPoint(295, 100);
  result_text.clear();
  result_pos = cvPoint(295, 225);
  // Covers x 260 to 409 and y 60 to 209, so the countdown lines lie over the camera picture and
  // the result text, at y 225, below it.
  camera_view = cvRect(260, 60, 150, 150);
  cvReleaseImage(&last_image);
  saved_images = 0;

  gui->open_window(window_name);
  cvReleaseImage(&score_image);
  score_image = cvCreateImage(cvSize(450, 325), IPL_DEPTH_8U, 3);
  cvZero(score_image);
}

void pss_demo_system::init(configuration& cfg) {
  system_interface::init(cfg);
  std::cout << "Base system initialized." << std::endl;
  if (const char* missing = missing_part(*this, false)) ZV_RAISE(missing);
  learner->unserialize();
  std::cout << "Classifier unserialized." << std::endl;
  preset();
}

void pss_demo_system::show_scores() { gui->show(window_name, cv::cvarrToMat(score_image)); }

// Passes the newest picture, which may be null, to the extractor. A failure does not stop the
// game, and the flag keeps the message to one, since this is called over and over while polling
// and during the countdown.
void pss_demo_system::update_detector() {
  try {
    extractor->update_detector(last_image);
  } catch (const std::exception& e) {
    if (!detector_failure_reported)
      std::cerr << "The object extractor's detector could not be updated (the game goes on without it): "
                << e.what() << std::endl;
    detector_failure_reported = true;
  }
}

void pss_demo_system::run() {
  std::cout << "Running live system" << std::endl;
  if (!pipeline_ready(*this, false)) return;
  std::cout << "Beginning game" << std::endl;
  for (;;) {
    const int key = gui->wait_key(100);
    // Drawn before the key is handled, so a changed score, name or hand appears on the next pass.
    refresh_ui(key);
    switch (key) {
      case 8:
        std::cout << "Resetting scores" << std::endl;
        player_score = computer_score = 0;
        result_text.clear();
        break;
      case 9:
        std::cout << "Switching opponent" << std::endl;
        // Switches between entries 0 and 1 of avatar_names; the player is told the new name and
        // the scores start again from zero.
        avatar_index = avatar_index == 1 ? 0 : 1;
        write_string_to_socket(avatar_names[avatar_index], avatar_host, avatar_port);
        player_score = computer_score = 0;
        break;
      case 13:
        play_round();
        break;
      case 27:
        return;
      case 32:
        std::cout << "Swapping handedness" << std::endl;
        right_handed = !right_handed;
        handedness_label = right_handed ? "(Right handed)" : "(Left handed)";
        break;
      default:
        std::cout << "Updating detector and refreshing displayed image." << std::endl;
        cvReleaseImage(&last_image);
        update_detector();
        break;
    }
  }
}

// Redraws the canvas from black, since text drawn over old text would mix with it. Two values of
// key select a variant: 13 leaves out the result and the camera picture to clear the view for a
// countdown, and -2 adds the two message lines over the picture.
int pss_demo_system::refresh_ui(int key) {
  std::printf("refreshing ui, key %i pressed\n", key);
  std::fflush(stdout);
  cvZero(score_image);
  std::snprintf(score_texts[0], sizeof score_texts[0], "%d", player_score);
  std::snprintf(score_texts[1], sizeof score_texts[1], "%d", computer_score);
  cvPutText(score_image, player_label.c_str(), player_label_pos, &large_font, white);
  cvPutText(score_image, computer_label.c_str(), computer_label_pos, &large_font, white);
  cvPutText(score_image, avatar_names[avatar_index].c_str(), avatar_pos, &small_font, white);
  cvPutText(score_image, score_texts[0], player_score_pos, &large_font, white);
  cvPutText(score_image, score_texts[1], computer_score_pos, &large_font, white);
  for (int i = 0; i < 5; ++i) cvPutText(score_image, help_lines[i].c_str(), help_pos[i], &small_font, white);
  cvPutText(score_image, handedness_label.c_str(), handedness_pos, &small_font, white);
  if (key != 13) {
    cvPutText(score_image, result_text.c_str(), result_pos, &small_font, red);
    if (last_image != nullptr) {
      // The region makes cvResize fill just the camera rectangle. It must be reset, or later text
      // and the shown picture would be confined to that rectangle.
      cvSetImageROI(score_image, camera_view);
      cvResize(last_image, score_image, CV_INTER_LINEAR);
      cvResetImageROI(score_image);
    }
    if (key == -2)
      for (int i = 0; i < 2; ++i) cvPutText(score_image, message_lines[i].c_str(), message_pos[i], &small_font, red);
  }
  show_scores();
  // HighGUI paints while it handles events, so this short wait lets the new picture appear.
  return gui->wait_key(1);
}

// Classifies one camera picture and adds its class to the votes. The old picture is released first
// because get_current_class overwrites the pointer. With the left hand chosen the picture is
// flipped for the classifier.
void pss_demo_system::take_vote(pss_votes& votes) {
  cvReleaseImage(&last_image);
  const int c = get_current_class(!right_handed);
  if (last_image != nullptr) {
    // Numbering starts at 0 again after preset, so a new game reuses the earlier file names.
    const std::string name = ".\\tmp\\" + std::to_string(saved_images) + ".jpg";
    std::cout << name << std::endl;
    std::cout << "size=" << last_image->width << " by " << last_image->height << ". depth=" << last_image->depth
              << ". channels=" << last_image->nChannels << std::endl;
    cv::imwrite(name, cv::cvarrToMat(last_image));
    ++saved_images;
  }
  std::cout << "temp image saved" << std::endl;
  if (c >= 0 && c <= 2)
    ++votes[c];  // a class beyond the three symbols counts nothing
  else if (c < 0)
    refresh_ui(-2);
  std::printf("opponent classified once as: %i\n", c);
  std::fflush(stdout);
}

void pss_demo_system::play_round() {
  std::cout << "Playing a round." << std::endl;
  result_text.clear();
  pss_votes votes = {0, 0, 0};
  // The symbol is 0, 1 or 2, the index into sigml_files: stone, paper, scissors.
  const int symbol = std::rand() % 3;
  std::printf("symbol chosen: %i\n", symbol);
  std::fflush(stdout);
  std::ifstream sigml(sigml_files[symbol].c_str());
  std::cout << "opened input file" << std::endl;
  write_file_to_socket(sigml, avatar_host, sigml_port);
  // Time is counted from 220 ms before this point, so the first deadline, 665, falls 445 ms from
  // now and the last, 3060, falls 2840 ms from now.
  const double reference = clock->now_ms() - 220.0;
  sigml.close();
  refresh_ui(13);

  const double deadlines[4] = {665.0, 1330.0, 1995.0, 2660.0};
  // Four passes each wait and then show a countdown text; the fifth only waits and leaves.
  // Deadlines are measured from one reference, so a slow detector update delays its own step
  // without shifting the later ones.
  for (int i = 0; i <= 4; ++i) {
    const double deadline = i < 4 ? deadlines[i] : 3060.0;
    while (clock->now_ms() - reference < deadline) {
      update_detector();
      cvReleaseImage(&last_image);
    }
    if (i == 4) break;
    // Drawn onto the existing canvas without clearing, so the earlier countdown lines stay visible
    // above the new one.
    cvPutText(score_image, countdown_text[i].c_str(), countdown_pos[i], &small_font, red);
    show_scores();
    gui->wait_key(1);
  }

  // The number of votes depends on how fast pictures are classified; one begun before the 600 ms
  // are over is still completed.
  const double capture_start = clock->now_ms();
  while (clock->now_ms() - capture_start < 600.0) take_vote(votes);

  // The callback lets pss_player_class request further votes, which are added to this same array.
  const int player = pss_player_class(votes, [&] { take_vote(votes); }, max_tie_votes);
  std::printf("players class: %i vs computers class: %i\n", player, symbol);
  std::fflush(stdout);
  const int outcome = pss_outcome(symbol, player);
  result_text = pss_result_text(outcome);
  // A positive outcome is the player's point, a negative one the computer's; zero changes neither
  // score.
  if (outcome > 0) ++player_score;
  if (outcome < 0) ++computer_score;
}

// Returns the class of one picture, or -1 with message_lines set when no batch is left or
// obtaining or copying it fails. Exceptions from processing, extraction and classification are not
// caught here and reach the caller.
int pss_demo_system::get_current_class(bool flip) {
  std::vector<IplImage*>* batch = nullptr;
  try {
    if (!obtain_batch(*extractor, batch)) {
      // No sample left: nothing to classify, the default lines say so.
      message_lines[0] = "Unable to";
      message_lines[1] = "find face.";
      return -1;
    }
    // Copied before flipping and processing, so the shown and saved picture is the one that came
    // from the extractor. An empty batch raises the range error, which the handler below turns
    // into -1.
    last_image = cvCloneImage(batch->at(0));
  } catch (const std::exception& e) {
    release_batch(batch);
    message_lines[0] = "Exception";
    message_lines[1] = e.what();
    return -1;
  }
  message_lines[0].clear();
  message_lines[1].clear();
  std::cout << "image loaded" << std::endl;
  if (flip) {
    std::cout << "flipping image" << std::endl;
    // Mirrors the first image in place, left to right.
    cvFlip((*batch)[0], nullptr, 1);
  }
  std::vector<IplImage*>* processed = processor->process(*batch);
  std::cout << "image processed" << std::endl;
  std::vector<feature_vector*> vectors;
  // Deletes the vectors if a later step throws; on the normal path they are deleted and cleared
  // below, which leaves it nothing to do.
  struct owned_vectors {
    std::vector<feature_vector*>& v;
    ~owned_vectors() {
      for (feature_vector* f : v) delete f;
    }
  } guard{vectors};
  extract_into(*this, processed, -1, vectors);
  std::unique_ptr<std::vector<double>> result(learner->classify(vectors.at(0), false));
  if (!result || result->size() != 1)
    std::cerr << "number of found classes was not 1 in pss system: " << (result ? result->size() : 0) << std::endl;
  // A null result raises the same range error as an empty one, through at(0) on an empty vector.
  // With several values the message above is printed and the first is used.
  const double value = result ? result->at(0) : std::vector<double>().at(0);
  // The conversion cuts off the fraction: 1.9 becomes class 1.
  const int found = static_cast<int>(value);
  std::printf("class found: %f\n", value);
  std::fflush(stdout);
  std::cout << "last image stored" << std::endl;
  for (feature_vector*& f : vectors) {
    delete f;
    f = nullptr;
  }
  std::cout << "cleared features" << std::endl;
  vectors.clear();
  std::cout << "cleared vectors" << std::endl;
  result.reset();
  std::cout << "returning found_class" << std::endl;
  return found;
}

}  // namespace zv
