/*
 * Labels whole sequences of frames by combining the class values that an owned inner classifier
 * gives for each frame. init() has to run first: it creates that classifier and reads the sequence
 * lengths. Training, single-frame classification and serialization are then forwarded unchanged,
 * while test() walks the samples sequence by sequence, fills a confusion matrix with one entry per
 * sequence and writes the reports.
 */
#include "zv_learners/Accumulation_classifier.h"

#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_learners/create_classifier.h"
#include "zv_learners/sequence_walk.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace zv {

Accumulation_classifier::Accumulation_classifier()
    : classifier(), inner_classifier(nullptr), sequence_lengths(nullptr), averaging(false) {}

// Delegating first means the object counts as constructed before init() runs, so the destructor
// still frees inner_classifier if init() raises.
Accumulation_classifier::Accumulation_classifier(configuration& config) : Accumulation_classifier() {
  Accumulation_classifier::init(config);
}

Accumulation_classifier::~Accumulation_classifier() { delete inner_classifier; }

void Accumulation_classifier::init(configuration& config) {
  classifier::init(config);
  // The replacement is made before the old classifier is deleted; if creation raises,
  // inner_classifier still points to a live object.
  classifier* made = create_classifier(config, true, true, true, false);
  delete inner_classifier;
  inner_classifier = made;
  config.get_copy("acc_classifier_averaging", averaging);
  config.get_copy("sequence_lengths", sequence_lengths);
}

// Gives const methods a mutable classifier, since constness does not reach through the pointer.
// The operation name only serves the error message.
classifier& Accumulation_classifier::inner(const char* operation) const {
  if (inner_classifier == nullptr)
    ZV_RAISE("Accumulation_classifier::" << operation << "() : called without a base classifier being created");
  return *inner_classifier;
}

void Accumulation_classifier::train(std::vector<feature_vector*>* samples, matrix<double>* labels) {
  inner("train").train(samples, labels);
}

// The caller owns the returned vector; test() holds it in a unique_ptr.
std::vector<double>* Accumulation_classifier::classify(feature_vector* sample, bool probabilities) const {
  return inner("classify").classify(sample, probabilities);
}

void Accumulation_classifier::serialize() { inner("serialize").serialize(); }

void Accumulation_classifier::unserialize() { inner("unserialize").unserialize(); }

// The unnamed last argument is ignored: the set of reports is fixed below. Samples must be ordered
// so that the frames of each sequence are adjacent.
void Accumulation_classifier::test(std::vector<feature_vector*>* samples, matrix<double>* labels, int) {
  // Null inputs count as zero so that the message can be built before check_test() looks at them.
  // With 12 label rows and 3 viewpoints it expects 4 features.
  const size_t count = samples == nullptr ? 0 : samples->size();
  const unsigned int rows = labels == nullptr ? 0 : labels->rows();
  std::ostringstream count_message;
  count_message << "Accumulation_classifier::test() : config contained " << rows << " samples, and "
                << num_viewpoints << " viewpoints. Expected" << rows / static_cast<unsigned int>(num_viewpoints)
                << " features to be passed, but got " << count;
  sequence_walk::check_test("Accumulation_classifier", inner_classifier != nullptr, labels, count, num_viewpoints,
                            sequence_lengths, count_message.str());
  const std::string folder = make_report_folder();
  // Every count restarts with the confusion matrix: both describe this test.
  results.set_size(classes, classes);
  class_counts.assign(static_cast<size_t>(classes), 0);
  const std::string likelihood_path = folder + "likelihoods.txt";
  std::ofstream likelihoods(likelihood_path, std::ios::out | std::ios::trunc);
  // Runs on across sequences: lengths 3 and 2 take samples 0 to 2, then 3 and 4.
  size_t j = 0;
  std::vector<double> running;
  for (size_t q = 0; q < sequence_lengths->size(); ++q) {
    const int length = (*sequence_lengths)[q];
    std::cout << "sequence " << q << std::endl;
    // Each sequence starts afresh with all classes equal.
    running.assign(static_cast<size_t>(classes), 1.0);
    int t = -1;
    for (int i = 0; i < length; ++i, ++j) {
      std::cout << "frame " << i << std::endl;
      if (j >= count)
        ZV_RAISE("Accumulation_classifier::test() : classifying sequence "
                 << q << " of length " << length << ". currently at frame " << i
                 << " but we seem to have reached max number of samples " << j);
      // Each sample spans num_viewpoints label rows and the first one is read: with 3 viewpoints,
      // sample 4 uses row 12.
      const double label = labels->get(static_cast<unsigned int>(j * static_cast<size_t>(num_viewpoints)), 0);
      int m = 0;
      const bool index = sequence_walk::to_class(label, m);
      if (i == 0) {
        // The sequence's class indexes the confusion matrix and the counts.
        if (!index || m < 0 || m >= classes)
          ZV_RAISE("Accumulation_classifier::test() : sequence " << q << " starts with the class label " << label
                                                                  << ", outside the classes 0 to " << classes - 1
                                                                  << " specified in the config file");
        t = m;
      }
      // One sequence must keep one class, because it adds a single entry to the matrix.
      if (!index || m != t)
        ZV_RAISE("Accumulation_classifier::test() : classifying sequence "
                 << q << " of length " << length << ". currently at frame " << i << " but class label of sample is "
                 << label << " while the class label at the start of the sequence was " << t);
      std::unique_ptr<std::vector<double>> frame(classify((*samples)[j], true));
      sequence_walk::accumulate(running, *frame, averaging);
    }
    // Going on with -1 would index the matrix and the counts out of bounds.
    if (t == -1) continue;  // a sequence without frames has no class
    // Scales the values to sum to 1, as 1.5, 3, 1.5 become 0.25, 0.5, 0.25. A positive sum leaves
    // the winning class unchanged.
    if (averaging) {
      double sum = 0.0;
      for (double v : running) sum += v;
      for (double& v : running) v /= sum;
    }
    likelihoods << t << " " << running << "\n";
    // The first value above all before it and above 0; class 0 when none is positive.
    int top = 0;
    double top_value = 0.0;
    // The strict comparison gives ties to the lowest class: 0.2, 0.4, 0.4 picks class 1.
    for (size_t k = 0; k < running.size(); ++k)
      if (running[k] > top_value) {
        top = static_cast<int>(k);
        top_value = running[k];
      }
    std::cout << "top class=" << top << std::endl;
    std::cout << "true_class=" << t << std::endl;
    // Rows are true classes and columns are predicted ones; the cells hold plain counts until the
    // loop below.
    results.get(static_cast<unsigned int>(t), static_cast<unsigned int>(top)) += 1.0;
    class_counts[static_cast<size_t>(t)] += 1;
  }
  // Turns counts into rates per true class: 3 of 4 sequences right gives 0.75 on the diagonal. A
  // class without sequences keeps a row of zeros instead of dividing by zero.
  for (int t = 0; t < classes; ++t)
    for (int p = 0; p < classes; ++p) {
      double& cell = results.get(static_cast<unsigned int>(t), static_cast<unsigned int>(p));
      const int n = class_counts[static_cast<size_t>(t)];
      cell = n == 0 ? 0.0 : cell / n;
    }
  std::cout << "occurences=" << class_counts;
  std::cout.flush();
  // Asked before close(), after which is_open() is false in any case. The write check comes after
  // close(), because flushing the last buffered text can still fail.
  const bool likelihoods_lost = !likelihoods.is_open();
  likelihoods.close();
  const bool likelihoods_short = !likelihoods_lost && likelihoods.fail();
  const int every_report = CONFUSION_IMAGE | CONFUSION_TABLE | LATEX_CONFUSION_TABLE | SUMMARY | ERROR_TEXT;
  const std::string problem = likelihoods_lost    ? "could not be opened"
                              : likelihoods_short ? "could not be fully written"
                                                  : "";
  // The reports are written even when the likelihood file failed, and that problem is raised
  // afterwards. If the reports fail too, the added context mentions both.
  try {
    write_standard_reports(every_report | WRITE_FILES | ECHO_STDOUT, folder);
  }
  ZV_CATCH_ADD_CONTEXT("Accumulation_classifier::test() : writing the reports"
                       << (problem.empty() ? "" : ", after the likelihood file \"" + likelihood_path + "\" " + problem))
  if (!problem.empty())
    ZV_RAISE("Accumulation_classifier::test() : the likelihood file \"" << likelihood_path << "\" " << problem);
}

}  // namespace zv
