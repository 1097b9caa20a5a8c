#ifndef ZV_LEARNERS_TESTS_SCRIPTED_CLASSIFIER_H
#define ZV_LEARNERS_TESTS_SCRIPTED_CLASSIFIER_H

// Stand-ins for the parts the wrappers hold: an inner classifier that answers
// from a script and records what it is asked, and a tracker that predicts from
// a script. Samples are named by their first bin.

#include "zv_learners/classifier.h"
#include "zv_particles/tracker_interface.h"

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zv_test {

using vec = std::vector<double>;

class scripted_classifier : public zv::classifier {
 public:
  // The answer to the sample whose first bin is k (with or without probabilities).
  std::map<int, vec> answers;
  // What train and test received (samples by first bin, label matrices, flags).
  std::vector<std::vector<double>> trained_names;
  std::vector<zv::matrix<double>> trained_labels;
  std::vector<zv::matrix<double>> tested_labels;
  std::vector<int> tested_flags;
  std::vector<std::string> saved_as, loaded_from;
  std::unique_ptr<zv::matrix<double>> errors;  // handed out as copies; null: none
  std::vector<bool>* probability_flags = nullptr;  // classify's flags, when set

  std::vector<double>* classify(zv::feature_vector* sample, bool probabilities) const override {
    if (probability_flags) probability_flags->push_back(probabilities);
    return new vec(answers.at(static_cast<int>(sample->values[0])));
  }
  void train(std::vector<zv::feature_vector*>* samples, zv::matrix<double>* labels) override {
    std::vector<double> names;
    for (zv::feature_vector* s : *samples) names.push_back(s->values[0]);
    trained_names.push_back(names);
    trained_labels.push_back(*labels);
  }
  void test(std::vector<zv::feature_vector*>*, zv::matrix<double>* labels, int flags) override {
    tested_labels.push_back(*labels);
    tested_flags.push_back(flags);
  }
  void serialize() override { saved_as.push_back(classifier_file); }
  void unserialize() override { loaded_from.push_back(classifier_file); }
  void output(std::ostream& stream, int flags) const override { stream << "inner report " << flags << "\n"; }
  zv::matrix<double>* get_errors() const override {
    return errors ? new zv::matrix<double>(*errors) : nullptr;
  }
};

class scripted_tracker : public zv::tracker_interface {
 public:
  std::vector<vec> predictions;  // given in turn
  std::vector<vec> updates;      // what update received
  void update(void* inputs) override { updates.push_back(*static_cast<vec*>(inputs)); }
  void* get_current_prediction() override {
    current = predictions.at(next++ % predictions.size());
    return &current;
  }
  size_t next = 0;
  vec current;
};

// Owns samples named 0, 1, ... (first bin), with a second bin of 0.
struct named_samples {
  std::vector<std::unique_ptr<zv::feature_vector>> owned;
  std::vector<zv::feature_vector*> list;
  explicit named_samples(int n) {
    for (int i = 0; i < n; ++i) {
      owned.emplace_back(new zv::feature_vector());
      *owned.back() = vec{static_cast<double>(i), 0.0};
      list.push_back(owned.back().get());
    }
  }
};

inline zv::matrix<double> rows_of(const std::vector<vec>& rows) {
  zv::matrix<double> m;
  m.set_size(static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()));
  for (unsigned int i = 0; i < rows.size(); ++i) m.set_row(i, rows[i]);
  return m;
}

inline zv::matrix<double> column_of(const vec& values) {
  zv::matrix<double> m;
  m.set_size(static_cast<int>(values.size()), 1);
  for (unsigned int i = 0; i < values.size(); ++i) m.get(i, 0) = values[i];
  return m;
}

inline vec column(const zv::matrix<double>& m, unsigned int c) {
  vec v;
  for (unsigned int i = 0; i < m.rows(); ++i) v.push_back(m.get(i, c));
  return v;
}

}  // namespace zv_test

#endif
