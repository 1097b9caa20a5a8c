/*
 * Scores how accurately the accumulated prediction finds the start and end of an event in each
 * test sequence. Training, classification and saving pass straight through inner() to the wrapped
 * classifier, which init must have created. The test walks the samples in order, cut up by
 * sequence_lengths, and folds each frame's class scores into one running vector per sequence. The
 * frames where its best class leaves and returns to 0 are set against the same frames of the true
 * labels. The differences are summed per event class, and output divides them by class_counts.
 */
#include "zv_learners/Spotting_classifier.h"

#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_learners/create_classifier.h"
#include "zv_learners/sequence_walk.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace zv {

Spotting_classifier::Spotting_classifier()
    : classifier(), inner_classifier(nullptr), sequence_lengths(nullptr), start_errors(), stop_errors(),
      averaging(false) {}

// Because this delegates to the default constructor, the object counts as built before init runs.
// If init raises, the destructor still runs and frees an inner classifier already stored.
Spotting_classifier::Spotting_classifier(configuration& config) : Spotting_classifier() {
  Spotting_classifier::init(config);
}

Spotting_classifier::~Spotting_classifier() { delete inner_classifier; }

void Spotting_classifier::init(configuration& config) {
  classifier::init(config);
  classifier* made = create_classifier(config, true, true, true, true);
  // The old inner classifier goes only after the factory has returned, so a factory that raises
  // leaves the previous one in place.
  delete inner_classifier;
  inner_classifier = made;
  config.get_copy("sequence_lengths", sequence_lengths);
  config.get_copy("acc_classifier_averaging", averaging);
}

// Each forwarding method comes through here, so a use before init raises with the operation's name
// instead of dereferencing null.
classifier& Spotting_classifier::inner(const char* operation) const {
  if (inner_classifier == nullptr)
    ZV_RAISE("Spotting_classifier::" << operation << "() : called without a base classifier being created");
  return *inner_classifier;
}

void Spotting_classifier::train(std::vector<feature_vector*>* samples, matrix<double>* labels) {
  inner("train").train(samples, labels);
}

std::vector<double>* Spotting_classifier::classify(feature_vector* sample, bool probabilities) const {
  return inner("classify").classify(sample, probabilities);
}

void Spotting_classifier::serialize() { inner("serialize").serialize(); }

void Spotting_classifier::unserialize() { inner("unserialize").unserialize(); }

void Spotting_classifier::test(std::vector<feature_vector*>* samples, matrix<double>* labels, int) {
  const size_t count = samples == nullptr ? 0 : samples->size();
  const unsigned int rows = labels == nullptr ? 0 : labels->rows();
  std::ostringstream count_message;
  count_message << "Spotting_classifier::test() : The config file contained " << rows << " samples, and specified "
                << num_viewpoints << " viewpoints. Expected " << rows / static_cast<unsigned int>(num_viewpoints)
                << " feature vectors, but was passed " << count;
  sequence_walk::check_test("Spotting_classifier", inner_classifier != nullptr, labels, count, num_viewpoints,
                            sequence_lengths, count_message.str());
  const size_t c = static_cast<size_t>(classes);
  // resize fills only new entries with 0 and keeps the old ones, which is how the sums carry over
  // from one test to the next.
  start_errors.resize(c, 0);
  stop_errors.resize(c, 0);
  class_counts.resize(c, 0);
  std::cout << "beginning sequence analysis" << std::endl;
  // j counts samples across the whole test set while k restarts in each sequence. With lengths 3
  // and 2, the second sequence begins at j = 3, k = 0.
  size_t j = 0;
  std::vector<double> running;
  for (size_t q = 0; q < sequence_lengths->size(); ++q) {
    const int length = (*sequence_lengths)[q];
    std::cout << "analysing sequence " << q << std::endl;
    // Each sequence starts afresh from 1.0, the neutral value for multiplying scores.
    running.assign(c, 1.0);
    int first_label = -1, true_start = -1, true_stop = -1, predicted_start = -1, predicted_stop = -1;
    for (int k = 0; k < length; ++k, ++j) {
      std::cout << " checking frame " << k << std::endl;
      if (j >= count)
        ZV_RAISE("Spotting_classifier::test() : classifying sequence "
                 << q << " of length " << length << ". currently at frame " << k
                 << " but we seem to have reached max number of samples " << j);
      // There are num_viewpoints label rows to one feature vector, and the first row of each group
      // is read. With 2 viewpoints, sample 3 takes its label from row 6.
      const double label = labels->get(static_cast<unsigned int>(j * static_cast<size_t>(num_viewpoints)), 0);
      int m = 0;
      if (!sequence_walk::to_class(label, m))
        ZV_RAISE("Spotting_classifier::test() : the next sample had a class label " << label
                                                                                     << " which is not a class index");
      if (m >= classes)
        ZV_RAISE("Spotting_classifier::test() : the next sample had a class label "
                 << m << " which is greater than the number of classes specified in the config file " << classes);
      // The per-class sums have no place for a negative class.
      if (m < 0)
        ZV_RAISE("Spotting_classifier::test() : the next sample had a class label " << m << " which is below 0");
      // The stop is the first frame after the event, not its last one: labels 0 0 3 3 0 give
      // true_start 2 and true_stop 4. Both are set once, so a later return of the same class
      // changes neither.
      if (m != 0 && true_start == -1) {
        first_label = m;
        true_start = k;
      } else if (true_start != -1 && true_stop == -1 && m == 0) {
        true_stop = k;
      }
      // Errors are booked under a single class per sequence, so a second non-zero class raises.
      // Label 0 is accepted before and after the event.
      if (first_label != -1 && m != 0 && m != first_label)
        ZV_RAISE("Spotting_classifier::test() : classifying sequence "
                 << q << " of length " << length << ". currently at frame " << k << " class label of sample is " << m
                 << " while the previous class labels were " << first_label);
      std::unique_ptr<std::vector<double>> frame(classify((*samples)[j], true));
      sequence_walk::accumulate(running, *frame, averaging);
      std::cout << "running probs=" << running;
      // The strict comparison gives ties to the lowest class index, so class 0 wins when it equals
      // the best event class.
      size_t predicted = 0;
      for (size_t i = 1; i < running.size(); ++i)
        if (running[i] > running[predicted]) predicted = i;
      // Any non-zero class starts the predicted event, whether or not it is the true one. The else
      // keeps a stop from being recorded before a start.
      if (predicted != 0 && predicted_start == -1)
        predicted_start = k;
      else if (predicted_start != -1 && predicted_stop == -1 && predicted == 0)
        predicted_stop = k;
    }
    if (first_label == -1) continue;  // no event in this sequence
    // An event still on at the sequence's end stops at its length, for the truth
    // as for the prediction.
    if (predicted_start == -1) predicted_start = 0;
    // With no predicted event at all, the prediction spans the whole sequence. For length 10 and a
    // true event from 2 to 5, that adds a start error of 2 and a stop error of 5.
    if (predicted_stop == -1) predicted_stop = length;
    if (true_stop == -1) true_stop = length;
    const size_t f = static_cast<size_t>(first_label);
    start_errors[f] += std::abs(true_start - predicted_start);
    stop_errors[f] += std::abs(true_stop - predicted_stop);
    class_counts[f] += 1;
  }
  const std::string folder = make_report_folder();
  output(std::cout, 0);
  const std::string path = folder + "/conf.txt";
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file.is_open()) ZV_RAISE("Spotting_classifier::test() : the report file \"" << path << "\" could not be opened");
  output(file, 0);
  // Closing flushes the buffer, so the check that follows also catches a write that fails only at
  // that point.
  file.close();
  if (file.fail())
    ZV_RAISE("Spotting_classifier::test() : the report file \"" << path << "\" could not be fully written");
}

void Spotting_classifier::output(std::ostream& stream, int) const {
  for (size_t i = 0; i < start_errors.size(); ++i) {
    // A class without a counted sequence takes the N/A branch, which also avoids dividing by zero.
    // The cast below keeps fractions: a sum of 7 over 2 sequences prints 3.5.
    const int c = i < class_counts.size() ? class_counts[i] : 0;
    if (c != 0) {
      stream << "class " << i << " average start error " << static_cast<double>(start_errors[i]) / c << " frames"
             << std::endl;
      stream << "class " << i << " average stop error " << static_cast<double>(stop_errors[i]) / c << " frames"
             << std::endl;
    } else {
      stream << "class " << i << " average start error N/A frames" << std::endl;
      stream << "class " << i << " average stop error N/A frames" << std::endl;
    }
  }
}

}  // namespace zv
