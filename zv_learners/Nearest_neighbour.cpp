#include "zv_learners/Nearest_neighbour.h"

#include "zv_core/Euclidean_distance_function.h"
#include "zv_core/create_distance_function.h"
#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_input/loading_functions.h"
#include "zv_input/mkdir.h"

#include <cfloat>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>

namespace zv {

namespace {

// Starting best distance of the scan: only a strictly smaller one replaces it.
const double no_distance_yet = 1e25;

// A class index from a stored double, truncated toward zero; false for values
// that are not finite or lie outside int (their conversion would be undefined).
bool to_class(double value, int& out) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
  out = static_cast<int>(value);
  return true;
}

// Squared Euclidean distance of n doubles in independent lanes, so that the
// compiler can keep several sums in flight. Stops early, returning the partial
// sum, once that sum is above `limit`.
typedef double lanes __attribute__((vector_size(32)));
typedef double lanes_u __attribute__((vector_size(32), aligned(8), may_alias));

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// Wider lanes where the processor has them, chosen once at load time (by an
// ifunc resolver, which runs before a sanitizer's runtime is up: left out there).
__attribute__((target_clones("avx2", "default")))
#endif
double squared_distance_lanes(const double* a, const double* b, size_t n, double limit) {
  lanes s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
  size_t i = 0;
  while (i + 16 <= n) {
    for (size_t end = i + 16; i < end; i += 8) {
      const lanes d0 = *reinterpret_cast<const lanes_u*>(a + i) - *reinterpret_cast<const lanes_u*>(b + i);
      const lanes d1 = *reinterpret_cast<const lanes_u*>(a + i + 4) - *reinterpret_cast<const lanes_u*>(b + i + 4);
      s0 += d0 * d0;
      s1 += d1 * d1;
    }
    const lanes s = s0 + s1;
    if (s[0] + s[1] + s[2] + s[3] > limit) return s[0] + s[1] + s[2] + s[3];
  }
  for (; i + 8 <= n; i += 8) {
    const lanes d0 = *reinterpret_cast<const lanes_u*>(a + i) - *reinterpret_cast<const lanes_u*>(b + i);
    const lanes d1 = *reinterpret_cast<const lanes_u*>(a + i + 4) - *reinterpret_cast<const lanes_u*>(b + i + 4);
    s0 += d0 * d0;
    s1 += d1 * d1;
  }
  const lanes s = s0 + s1;
  double sum = s[0] + s[1] + s[2] + s[3];
  for (; i < n; ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

}  // namespace

Nearest_neighbour::Nearest_neighbour() : classifier(), distance(nullptr) {}

Nearest_neighbour::Nearest_neighbour(configuration& config) : Nearest_neighbour() { Nearest_neighbour::init(config); }

Nearest_neighbour::~Nearest_neighbour() { delete distance; }

void Nearest_neighbour::init(configuration& config) {
  classifier::init(config);
  Distance_function<double>* made = create_distance_function<double>(config);
  delete distance;
  distance = made;
}

void Nearest_neighbour::train(std::vector<feature_vector*>* samples, matrix<double>* labels) {
  if (samples == nullptr || samples->empty()) return;
  const size_t count = samples->size();
  const unsigned int label_rows = labels == nullptr ? 0 : labels->rows();
  if (label_rows != count)
    ZV_RAISE("Nearest_neighbour::train() : " << count << " feature vectors were passed in but class matrix specifies "
                                             << label_rows << " samples");
  const int length = (*samples)[0]->get_bins();
  for (size_t i = 0; i < count; ++i)
    if ((*samples)[i]->get_bins() != length)
      ZV_RAISE("Nearest_neighbour::train() : Inconsistent feature vector lengths. Sample 0 had "
               << length << " features but sample " << i << " had " << (*samples)[i]->get_bins());
  // Negative (and non-finite) labels are refused as well as those of `classes` or
  // more: the probabilities form indexes its result by them.
  for (unsigned int i = 0; i < label_rows; ++i)
    for (unsigned int j = 0; j < labels->cols(); ++j) {
      const double label = labels->get(i, j);
      if (!(label >= 0.0 && label < classes))
        ZV_RAISE("exemplar " << i << " param " << j << " was class " << label << " but num classes is specified as "
                             << classes);
    }
  std::vector<std::vector<double>> kept(count);
  for (size_t i = 0; i < count; ++i) {
    const feature_vector& sample = *(*samples)[i];
    kept[i].assign(sample.values, sample.values + sample.get_bins());
  }
  matrix<double> kept_labels(*labels);
  exemplars.swap(kept);
  exemplar_labels = std::move(kept_labels);
  exemplars_changed();
}

void Nearest_neighbour::exemplars_changed() { screen.build(exemplars); }

// The Euclidean scan for exemplars without a fitting screen (filled in place),
// with the distances of every exemplar compared in lanes first: an exemplar whose lane sum, less a bound on the rounding difference of
// summing in another order, is still above the best squared distance cannot be
// strictly nearer, and is passed over (mostly after a part of its entries). The
// others get the distance function's own value, so the choice is exactly the
// plain scan's.
size_t Nearest_neighbour::nearest_euclidean(const std::vector<double>& query) const {
  const size_t n = query.size();
  // Twice the summation bound (n - 1) u of both orders, plus the rounding of the
  // best distance's square, with room to spare.
  const double keep = 1.0 - 4.0 * static_cast<double>(n + 4) * DBL_EPSILON;
  double best_distance = no_distance_yet;
  double best_square = 0.0;
  bool found = false;
  size_t best = 0;
  for (size_t i = 0; i < exemplars.size(); ++i) {
    const std::vector<double>& exemplar = exemplars[i];
    if (found && exemplar.size() == n) {
      // partial * keep > best_square, tested without a multiply per block.
      const double limit = best_square / keep;
      if (squared_distance_lanes(query.data(), exemplar.data(), n, limit) * keep > best_square) continue;
    }
    const double d = distance->distance(query, exemplar);
    if (d < best_distance) {
      best_distance = d;
      best_square = d * d;
      found = true;
      best = i;
    }
  }
  return best;
}

size_t Nearest_neighbour::nearest(const std::vector<double>& query) const {
  if (distance->dims < 1 && typeid(*distance) == typeid(Euclidean_distance_function<double>)) {
    if (screen.fits(exemplars.size(), query.size()))
      return screen.nearest(query, exemplars, *distance, no_distance_yet);
    return nearest_euclidean(query);
  }
  double best_distance = no_distance_yet;
  size_t best = 0;
  for (size_t i = 0; i < exemplars.size(); ++i) {
    const double d = distance->distance(query, exemplars[i]);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

std::vector<double>* Nearest_neighbour::classify(feature_vector* sample, bool probabilities) const {
  if (exemplars.empty()) ZV_RAISE("Nearest_neighbour::classify() : No exemplars have been loaded or trained");
  if (distance == nullptr) ZV_RAISE("Nearest_neighbour::classify() : no distance function: init was not run");
  std::unique_ptr<std::vector<double>> result(new std::vector<double>(exemplar_labels.cols(), -1.0));
  const std::vector<double> query(sample->values, sample->values + sample->get_bins());
  if (!probabilities) {
    const size_t best = nearest(query);
    const unsigned int row = static_cast<unsigned int>(best);
    for (unsigned int j = 0; j < exemplar_labels.cols(); ++j) (*result)[j] = exemplar_labels.get(row, j);
    return result.release();
  }
  result->resize(classes < 0 ? 0 : static_cast<size_t>(classes), -1.0);
  std::vector<double>& scores = *result;
  for (size_t i = 0; i < exemplars.size(); ++i) {
    const double d = distance->distance(query, exemplars[i]);
    const double label = exemplar_labels.get(static_cast<unsigned int>(i), 0);
    int c = -1;
    // A loaded or edited file may hold classes the result has no entry for.
    if (!to_class(label, c) || c < 0 || c >= classes)
      ZV_RAISE("Nearest_neighbour::classify() : exemplar " << i << " was class " << label
                                                           << " but num classes is specified as " << classes);
    if (scores[c] == -1.0 || scores[c] > d) scores[c] = d;
  }
  for (size_t c = 0; c < scores.size(); ++c)
    if (scores[c] < 0) ZV_RAISE("No exemplars of class " << c << "\n");
  return result.release();
}

void Nearest_neighbour::test(std::vector<feature_vector*>* samples, matrix<double>* labels, int) {
  if (classes == 1)
    ZV_RAISE("Nearest_neighbour::test() : not implemented for regression (but only requires a couple of minor "
             "changes)");
  const int params = labels == nullptr ? 0 : static_cast<int>(labels->cols());
  label_counts.set_size(params, classes);
  confusion.set_size({params, classes, classes});
  const size_t count = samples == nullptr ? 0 : samples->size();
  std::vector<int> index(3);
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<std::vector<double>> r(classify((*samples)[i], false));
    for (int j = 0; j < params; ++j) {
      const double truth = labels->get(static_cast<unsigned int>(i), static_cast<unsigned int>(j));
      int t = -1, p = -1;
      if (!to_class(truth, t))
        ZV_RAISE("Nearest_neighbour::test() : label " << j << " of sample " << i << " is not a class index: " << truth);
      const double predicted = r->at(static_cast<size_t>(j));
      if (!to_class(predicted, p))
        ZV_RAISE("Nearest_neighbour::test() : prediction " << j << " of sample " << i
                                                           << " is not a class index: " << predicted);
      index[0] = j;
      index[1] = t;
      index[2] = p;
      int& cell = confusion[index];  // its index test comes before any count
      label_counts.get(static_cast<unsigned int>(j), static_cast<unsigned int>(t)) += 1;
      cell += 1;
    }
  }
  const std::string folder = make_report_folder();
  output(std::cout, 0);
  const std::string path = folder + "/conf.txt";
  std::ofstream file;
  open_file(file, path, std::ios::out | std::ios::trunc);
  output(file, 0);
  file.close();
  if (file.fail()) ZV_RAISE("Nearest_neighbour::test() : the report file \"" << path << "\" could not be fully written");
}

void Nearest_neighbour::output(std::ostream& stream, int) const {
  const std::vector<int> sizes = confusion.get_sizes();
  if (sizes.size() != 3) return;
  std::vector<int> index(3);
  for (int j = 0; j < sizes[0]; ++j) {
    stream << "Parameter " << j << "\n" << std::endl;
    index[0] = j;
    for (int t = 0; t < sizes[1]; ++t) {
      index[1] = t;
      const int tested = label_counts.get(static_cast<unsigned int>(j), static_cast<unsigned int>(t));
      for (int p = 0; p < sizes[2]; ++p) {
        index[2] = p;
        stream << static_cast<double>(confusion[index]) / tested << "\t";
      }
      stream << std::endl;
    }
  }
}

matrix<double>* Nearest_neighbour::get_errors() const {
  std::cerr << "Nearest_neighbour::get_errors() : NOT IMPLEMENTED" << std::endl;
  return nullptr;
}

void Nearest_neighbour::serialize() {
  const std::string::size_type slash = classifier_file.find_last_of("/\\");
  if (slash != std::string::npos) makepath(classifier_file.substr(0, slash));
  std::ofstream out;
  open_file(out, classifier_file, std::ios::out | std::ios::trunc);
  out << "NN_Classifier [ " << std::endl;
  out << exemplars << "\n";
  out << exemplar_labels;
  out << std::endl;
  out << " ] " << std::endl;
  out.close();
  if (out.fail())
    ZV_RAISE("Nearest_neighbour::serialize() : writing the classifier file \"" << classifier_file << "\" failed");
}

void Nearest_neighbour::unserialize() {
  std::ifstream in;
  open_file(in, classifier_file, std::ios::in);
  // The three markers of the file, each a word between white space.
  static const char* const markers[] = {"NN_Classifier", "[", "]"};
  std::vector<std::vector<double>> read_exemplars;
  matrix<double> read_labels;
  for (const char* marker : markers) {
    if (*marker == ']') in >> std::ws >> read_exemplars >> std::ws >> read_labels >> std::ws;
    std::string word;
    in >> std::ws >> word >> std::ws;
    if (word != marker)
      ZV_RAISE("Nearest_neighbour::unserialize() : expected \"" << marker << "\" instead read \"" << word << "\"");
  }
  exemplars.swap(read_exemplars);
  exemplar_labels = std::move(read_labels);
  exemplars_changed();
}

}  // namespace zv
