/*
 * Passes each call on to a list of inner classifiers and joins their results. The position in that
 * list ties everything together: classifier i takes label column i, line i of the index file and
 * row i of the error matrix. init fills the list, so it has to run before training, testing,
 * classifying or loading; with an empty list the loops do nothing.
 */
#include "zv_learners/multi_classifier.h"

#include "zv_core/exception_l.h"
#include "zv_input/mkdir.h"
#include "zv_learners/create_classifier.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace zv {

namespace {

// Label column `col` of `labels`, one row per label row.
matrix<double> column_of(const matrix<double>* labels, unsigned int col, size_t rows) {
  if (labels == nullptr) ZV_RAISE("multi_classifier : no label matrix for label column " << col);
  matrix<double> column;
  column.set_size(static_cast<int>(rows), 1);
  for (unsigned int j = 0; j < rows; ++j) column.get(j, 0) = labels->get(j, col);
  return column;
}

}  // namespace

multi_classifier::multi_classifier() : classifier(), classifiers() {}

// The delegated constructor has finished before init runs, so if init raises, the destructor still
// runs and frees the inner classifiers made so far.
multi_classifier::multi_classifier(configuration& config) : multi_classifier() { multi_classifier::init(config); }

multi_classifier::~multi_classifier() {
  for (classifier* c : classifiers) delete c;
}

void multi_classifier::init(configuration& config) {
  int outputs = 0;
  config.get_copy("output_parameters", outputs);
  config.get_copy("classes", classes);
  std::string type;
  config.get_copy("classifier_type", type);  // the inner classifiers' choice
  config.get_copy("classifier_file", classifier_file);
  for (int i = 0; i < outputs; ++i) {
    std::unique_ptr<classifier> inner(create_classifier(config, true, false, false, false));
    // Ownership is given up only after push_back has succeeded; if the vector cannot grow, inner
    // still frees the classifier.
    classifiers.push_back(inner.get());
    inner.release();
  }
}

void multi_classifier::train(std::vector<feature_vector*>* samples, matrix<double>* labels) {
  const size_t count = samples == nullptr ? 0 : samples->size();
  for (size_t i = 0; i < classifiers.size(); ++i) {
    // The column is a copy that dies at the end of this turn, so an inner classifier must not keep
    // its address after train returns.
    matrix<double> column = column_of(labels, static_cast<unsigned int>(i), count);
    classifiers[i]->train(samples, &column);
  }
}

void multi_classifier::test(std::vector<feature_vector*>* samples, matrix<double>* labels, int flags) {
  const size_t count = samples == nullptr ? 0 : samples->size();
  for (size_t i = 0; i < classifiers.size(); ++i) {
    matrix<double> column = column_of(labels, static_cast<unsigned int>(i), count);
    classifiers[i]->test(samples, &column, 0);
  }
  write_standard_reports(flags);
}

std::vector<double>* multi_classifier::classify(feature_vector* sample, bool probabilities) const {
  std::unique_ptr<std::vector<double>> all(new std::vector<double>());
  for (const classifier* c : classifiers) {
    // Each part is freed once its values are copied. If two inner classifiers give 3 values each,
    // the second one's start at index 3.
    std::unique_ptr<std::vector<double>> part(c->classify(sample, probabilities));
    all->insert(all->end(), part->begin(), part->end());
  }
  return all.release();
}

std::string multi_classifier::inner_file(size_t i) const {
  // The last 4 characters go whatever they are: "forest.txt" gives "forest_0.txt" for i = 0. A
  // shorter name is kept whole, since size() - 4 would wrap around in unsigned arithmetic.
  const std::string stem = classifier_file.size() < 4 ? classifier_file : classifier_file.substr(0, classifier_file.size() - 4);
  std::ostringstream name;
  name << stem << "_" << i << ".txt";
  return name.str();
}

void multi_classifier::serialize() {
  // The index is opened first: an index that cannot be kept would leave inner
  // files nothing lists.
  const std::string::size_type slash = classifier_file.find_last_of("/\\");
  if (slash != std::string::npos) makepath(classifier_file.substr(0, slash));
  std::ofstream index(classifier_file, std::ios::out | std::ios::trunc);
  if (!index.is_open())
    ZV_RAISE("multi_classifier::serialize() : the index file \"" << classifier_file << "\" could not be opened");
  for (size_t i = 0; i < classifiers.size(); ++i) {
    const std::string name = inner_file(i);
    classifiers[i]->classifier_file = name;
    // If this raises, the index, already emptied when it was opened, lists only the classifiers
    // saved before this one.
    classifiers[i]->serialize();
    index << name << "\n";
  }
  // Buffered text may be written out only at close, so the failure test has to follow it.
  index.close();
  if (index.fail())
    ZV_RAISE("multi_classifier::serialize() : the index file \"" << classifier_file << "\" could not be fully written");
}

void multi_classifier::unserialize() {
  std::ifstream index(classifier_file);
  for (classifier* c : classifiers) {
    std::string name;
    index >> name;  // stays empty when the index is missing or used up
    c->classifier_file = name;
    // Loads into a classifier that init has already made. If it raises, those before it have
    // already been reloaded.
    c->unserialize();
  }
}

void multi_classifier::output(std::ostream& stream, int flags) const {
  for (size_t i = 0; i < classifiers.size(); ++i) {
    stream << "Classifier " << i << std::endl;
    classifiers[i]->output(stream, flags);
    stream << std::endl << std::endl;
  }
}

matrix<double>* multi_classifier::get_errors() const {
  const int width = classes * classes;
  std::unique_ptr<matrix<double>> all(new matrix<double>());
  // With 2 inner classifiers and 3 classes this is a 2 x 9 matrix.
  all->set_size(static_cast<int>(classifiers.size()), width < 0 ? 0 : width);
  for (size_t i = 0; i < classifiers.size(); ++i) {
    std::unique_ptr<matrix<double>> inner(classifiers[i]->get_errors());
    if (!inner) continue;  // an inner classifier without error matrix keeps its row of zeros
    for (int j = 0; j < width; ++j)
      all->get(static_cast<unsigned int>(i), static_cast<unsigned int>(j)) = inner->get(0, static_cast<unsigned int>(j));
  }
  return all.release();
}

}  // namespace zv
