/*
 * Lets a user slice a saved model from the console. init checks the configuration, loads the model
 * and works out how many indices each dimension has; run then asks for a slice dimension, two
 * display dimensions and a fixed index for each remaining one, and passes them to the model's
 * view_slices. An invalid answer starts the questions again, and a quit word or the end of the
 * input leaves run.
 */
#include "zv_modes/model_viewer_system.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

namespace zv {
namespace {

bool is_quit(const std::string& word) { return word == "q" || word == "Q" || word == "quit"; }

// The base-10 integer prefix of a word; 0 when it has none.
int number_of(const std::string& word) {
  // strtol stops at the first character that is no digit, so "12x" gives 12 and "abc" gives 0. The
  // limits matter where long is wider than int: "3000000000" becomes INT_MAX and not a wrapped
  // value.
  const long value = std::strtol(word.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

model_viewer_system::model_viewer_system() : pose_dimensions(0), answers(&std::cin) {}

model_viewer_system::model_viewer_system(configuration& cfg) : model_viewer_system() { init(cfg); }

model_viewer_system::model_viewer_system(configuration& cfg, std::istream& in, Gui& gui)
    : model_viewer_system() {
  // The stream and the window interface are set before init, so the model already has its gui when
  // it is built and loaded.
  answers = &in;
  model.gui = &gui;
  init(cfg);
}

model_viewer_system::~model_viewer_system() {}

void model_viewer_system::init(configuration& cfg) {
  std::cout << "Beginning system initialisation." << std::endl;
  system_interface::init(cfg);
  std::vector<std::string>* locations = nullptr;
  std::vector<double>* size = nullptr;
  std::vector<double>* limits = nullptr;
  cfg.get_copy("model_loc", locations);
  cfg.get_copy("model_size", size);
  cfg.get_copy("model_pose_limits", limits);
  if (locations == nullptr || locations->empty())
    ZV_RAISE("model_viewer_system::init() : no model_loc was given, so there is no model to view");
  if (size == nullptr)
    ZV_RAISE("model_viewer_system::init() : no model_size was given, so the model's shape is unknown");
  if (limits == nullptr)
    ZV_RAISE("model_viewer_system::init() : no model_pose_limits were given, so the model's pose "
             "bins are unknown");
  model.init(cfg);
  model.build();
  std::cout << "calling model unserialize." << std::endl;
  model.unserialize("");
  std::cout << "Noting model size limits." << std::endl;
  // The limits come in threes per pose dimension; integer division ignores an incomplete last
  // group, so 7 values give 2 dimensions.
  pose_dimensions = static_cast<int>(limits->size() / 3);
  index_limits.clear();
  // The x, y and z counts are entries 0, 2 and 4 of model_size; fewer than five entries raise the
  // standard range error.
  for (int i : {0, 2, 4}) index_limits.push_back(static_cast<int>(size->at(static_cast<size_t>(i))));
  for (int k = 0; k < pose_dimensions; ++k) {
    const size_t t = 3 * static_cast<size_t>(k);
    // Range divided by the third value gives the number of bins: 0, 90, 30 gives 3, so the console
    // accepts 0, 1 and 2. A fraction is cut off.
    index_limits.push_back(static_cast<int>((limits->at(t + 1) - limits->at(t)) / limits->at(t + 2)));
  }
  std::cout << "System initialisation complete" << std::endl;
}

void model_viewer_system::run() {
  std::istream& in = *answers;
  const int n = pose_dimensions;
  // Dimensions are numbered from 0, the three spatial ones first, so the last is n + 2;
  // index_limits holds n + 3 entries to match.
  const int last_dim = n + 2;
  std::cout << "Type [q]uit at any time to exit model viewer." << std::endl;
  std::string word;
  // One answer; false at the end of the input or on a quit word.
  const auto ask = [&](const std::string& prompt, int& value) {
    std::cout << prompt << std::flush;
    if (!(in >> word) || is_quit(word)) return false;
    value = number_of(word);
    return true;
  };
  for (;;) {
    std::cout << "Model has 3 spatial (0,1,2) and " << n << " pose dimensions (";
    for (int d = 3; d <= last_dim; ++d) std::cout << (d > 3 ? "," : "") << d;
    std::cout << ").\n" << std::flush;
    int slice = 0, x = 0, y = 0;
    if (!ask("Enter the number of the dimension you will slice along: ", slice)) return;
    if (slice < 0 || slice > last_dim) {
      std::cerr << "Invalid slice dimension enterered!" << std::endl;
      continue;
    }
    if (!ask("Enter the dimension you wish to be displayed along the x axis: ", x)) return;
    if (x < 0 || x > last_dim || x == slice) {
      std::cerr << "Invalid x dimension enterered!" << std::endl;
      continue;
    }
    if (!ask("Enter the dimension you wish to be displayed along the y axis: ", y)) return;
    if (y < 0 || y > last_dim || y == slice || y == x) {
      std::cerr << "Invalid y dimension enterered!" << std::endl;
      continue;
    }
    // One entry per dimension, with -1 for the three that are sliced or displayed. With n = 1,
    // slice 2, x 0 and y 1, only dimension 3 is asked for; the answer 4 gives -1, -1, -1, 4.
    std::vector<int> index;
    bool refused = false;
    for (int i = 0; i <= last_dim && !refused; ++i) {
      if (i == slice || i == x || i == y) {
        index.push_back(-1);
        continue;
      }
      int v = 0;
      if (!ask("Enter the index to set dimension " + std::to_string(i) + " to during slicing: ", v))
        return;
      // The limit counts the cells: an index equal to it names no cell.
      if (v < 0 || v >= index_limits.at(static_cast<size_t>(i))) {
        std::cerr << "Out of range value given for dimension " << i << std::endl;
        refused = true;
      }
      // A refused value is stored too, but the loop then ends and the whole index is dropped.
      index.push_back(v);
    }
    if (refused) continue;
    model.view_slices(slice, x, y, 0, index, 0);
  }
}

}  // namespace zv
