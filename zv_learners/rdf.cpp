#include "zv_learners/rdf.h"

#include "zv_core/exception_l.h"
#include "zv_input/mkdir.h"
#include "zv_learners/forest_walk.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace zv {

namespace {

// Every forest built or loaded by any rdf gets its own id, so a buffer made for
// one forest is never used with another (ALGLIB sizes a buffer to its forest).
std::atomic<std::uint64_t> last_forest_id{0};

// A thread's evaluation state for one forest: ALGLIB's buffer and the input and
// output arrays, kept between calls so that evaluating allocates nothing.
struct eval_slot {
  std::uint64_t id = 0;
  alglib::decisionforestbuffer buffer;
  alglib::real_1d_array x;
  alglib::real_1d_array y;
};

// A few forests per thread (a multi-output classifier or a wrapper chain asks
// several in turn); beyond that the oldest slot is made again for the next one.
const int slots_per_thread = 8;

struct eval_slots {
  eval_slot slot[slots_per_thread];
  int next = 0;
};

eval_slot& slot_for(const alglib::decisionforest& forest, std::uint64_t id) {
  thread_local eval_slots slots;
  for (eval_slot& s : slots.slot)
    if (s.id == id) return s;
  eval_slot& s = slots.slot[slots.next];
  slots.next = (slots.next + 1) % slots_per_thread;
  s.id = 0;  // unusable until made again in full
  alglib::dfcreatebuffer(forest, s.buffer);
  s.x.setlength(forest.c_ptr()->nvars);
  s.y.setlength(forest.c_ptr()->nclasses);
  s.id = id;
  return s;
}

// The index of the largest of n values; the lowest index among equal ones.
int best_index(const double* y, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (y[i] > y[best]) best = i;
  return best;
}

// A class index from a label, truncated toward zero; -1 (outside every class
// range) for values that are not finite or lie outside int.
int truncated_class(double label) {
  if (!(label > -2147483649.0 && label < 2147483648.0)) return -1;
  return static_cast<int>(label);
}

}  // namespace

rdf::rdf()
    : classifier(), nvars(0), ratio(0.0), feature_ratio(0.0), trees(0), npoints(0), report(), forest(), xy(),
      forest_id(0) {}

rdf::rdf(configuration& config) : rdf() { rdf::init(config); }

rdf::~rdf() {}

void rdf::init(configuration& config) {
  classifier::init(config);
  config.get_copy("ratio", ratio);
  if (!(ratio > 0.0 && ratio < 1.0))
    ZV_RAISE("rdf::init() : ratio value was " << ratio << " should be 0 to 1. Probably not set in config file.");
  config.get_copy("feature_ratio", feature_ratio);
  if (!(feature_ratio > 0.0 && feature_ratio < 1.0))
    ZV_RAISE("rdf::init() : feature_ratio value was " << feature_ratio
                                                      << " should be 0 to 1. Probably not set in config file.");
  config.get_copy("trees", trees);
  if (trees < 1)
    ZV_RAISE("rdf::init() : trees value was " << trees << " should be greater than 0. Probably not set in config file.");
}

void rdf::fill_data_array(std::vector<feature_vector*>* samples, matrix<double>* labels) {
  const unsigned int rows = labels == nullptr ? 0 : labels->rows();
  const unsigned int cols = labels == nullptr ? 0 : labels->cols();
  const size_t count = samples == nullptr ? 0 : samples->size();
  // The matrix type has no 0 x 1 form: no samples come with the empty matrix.
  if (cols != 1 && !(count == 0 && rows == 0))
    ZV_RAISE("Error, class matrix passed to fill_data_array of rdf was of size "
             << rows << " by " << cols << " but rdfs only operate on single parameters, meaning 1 column");
  if (static_cast<size_t>(rows) != static_cast<size_t>(num_viewpoints) * count)
    ZV_RAISE("Error: The config file specified " << rows << " samples and " << num_viewpoints << " views. Expected "
                                                 << rows / static_cast<unsigned int>(num_viewpoints)
                                                 << " feature vectors, but got " << count);
  if (count == 0) {
    std::cerr << "No data input to train on" << std::endl;
    return;
  }
  try {
    const int n = static_cast<int>(count);
    std::cout << "NUMBER OF DATA SAMPLES=" << n << std::endl;
    const int width = (*samples)[0]->get_bins();
    // Filled aside and taken on success, so a short sample loses no earlier array.
    alglib::real_2d_array filled;
    filled.setlength(n, width + 1);
    for (int i = 0; i < n; ++i) {
      const feature_vector& sample = *(*samples)[static_cast<size_t>(i)];
      double* row = filled[i];
      for (int j = 0; j < width; ++j) row[j] = sample.read(j);
      row[width] = labels->get(static_cast<unsigned int>(num_viewpoints * i), 0);
    }
    xy = filled;
    npoints = n;
    nvars = width;
  } catch (const alglib::ap_error& e) {
    ZV_RAISE("ap_error occurred in filldata from feature_vector vector : " << e.msg);
  }
  ZV_CATCH_ADD_CONTEXT("rdf::fill_data_array()")
}

void rdf::train(std::vector<feature_vector*>* samples, matrix<double>* labels) {
  try {
    fill_data_array(samples, labels);
    if (samples == nullptr || samples->empty()) {
      // Nothing new to learn from: an earlier data array (perhaps a test's) is
      // not grown again.
      std::cout << "Data array is empty, can't grow" << std::endl;
    } else {
      // ALGLIB's builder raises instead of returning codes; its codes are kept
      // by checking first. -1: parameters.
      if (npoints < 1 || nvars < 1 || classes < 1 || trees < 1 || !(ratio > 0.0 && ratio <= 1.0))
        ZV_RAISE("rdf::train() : return code from dfbuildrandomdecisionforest() indicates incorrect parameters."
                 << "\nNPoints should be 1 or more, value is " << npoints << "\nNVars should be 1 or more, value is "
                 << nvars << "\nNClasses should be 1 or more, value is " << classes
                 << "\nNTrees should be 1 or more, value is " << trees);
      // -2: a class label that rounds (half up, as ALGLIB rounds) outside the classes.
      if (classes >= 2)
        for (int i = 0; i < npoints; ++i) {
          const double rounded = std::floor(xy[i][nvars] + 0.5);
          if (!(rounded >= 0.0 && rounded <= classes - 1))
            ZV_RAISE("rdf::train() : return code from dfbuildrandomdecisionforest() indicates that at least 1 "
                     "sample had a class value"
                     << "greater than Nclases, which is " << classes);
        }
      const double tried = std::round(feature_ratio * nvars);
      const int split_vars = !(tried >= 1.0) ? 1 : tried > nvars ? nvars : static_cast<int>(tried);
      alglib::decisionforestbuilder builder;
      alglib::dfbuildercreate(builder);
      alglib::dfbuildersetdataset(builder, xy, npoints, nvars, classes);
      alglib::dfbuildersetsubsampleratio(builder, ratio);
      alglib::dfbuildersetrndvars(builder, split_vars);
      alglib::dfbuildersetseed(builder, 1);  // fixed: the same data gives the same forest
      alglib::decisionforest built;
      alglib::dfreport built_report;
      alglib::dfbuilderbuildrandomforest(builder, trees, built, built_report);
      replace_forest(built);
      report = built_report;
      std::cout << "forest built successfully" << std::endl;
    }
    std::fflush(stdout);
    std::printf(
        "forest grown: relclserror=%f avgce=%f rmserror=%f avgerror=%f avgrelerror=%f oobrelclserror=%f "
        "oobavgce=%f oobrmserror=%f oobavgerror=%f oobavgrelerror=%f\n",
        report.relclserror, report.avgce, report.rmserror, report.avgerror, report.avgrelerror, report.oobrelclserror,
        report.oobavgce, report.oobrmserror, report.oobavgerror, report.oobavgrelerror);
    std::fflush(stdout);
  }
  ZV_CATCH_ADD_CONTEXT("rdf::train()")
}

void rdf::replace_forest(const alglib::decisionforest& built) {
  forest = built;
  forest_changed();
}

void rdf::forest_changed() {
  forest_id = last_forest_id.fetch_add(1, std::memory_order_relaxed) + 1;
  walk.build(forest);
}

void rdf::evaluate(const double* x, double* y) const {
  if (walk.fits(forest)) {
    walk.evaluate(x, y);
    return;
  }
  // ALGLIB's evaluation with this thread's buffer (dfprocess shares one buffer
  // per forest, which threads would overwrite).
  eval_slot& slot = slot_for(forest, forest_id);
  double* in = slot.x.getcontent();
  for (int j = 0; j < nvars; ++j) in[j] = x[j];
  alglib::dftsprocess(forest, slot.buffer, slot.x, slot.y);
  const double* out = slot.y.getcontent();
  for (int i = 0; i < static_cast<int>(forest.c_ptr()->nclasses); ++i) y[i] = out[i];
}

std::vector<double>* rdf::classify(feature_vector* sample, bool probabilities) const {
  const int bins = sample->get_bins();
  if (bins != nvars)
    ZV_RAISE("Invalid input format (" << bins << " bins) for this forest (" << nvars << " bins).");
  if (!has_forest()) ZV_RAISE("rdf::classify() : no forest has been trained or loaded");
  const int outputs = static_cast<int>(forest.c_ptr()->nclasses);
  if (probabilities) {
    std::unique_ptr<std::vector<double>> all(new std::vector<double>(static_cast<size_t>(outputs)));
    evaluate(sample->values, all->data());
    return all.release();
  }
  // The outputs of the common class counts stay on the stack.
  double local[32];
  std::vector<double> many;
  double* y = local;
  if (outputs > 32) {
    many.resize(static_cast<size_t>(outputs));
    y = many.data();
  }
  evaluate(sample->values, y);
  if (outputs <= 1) return new std::vector<double>(1, y[0]);
  return new std::vector<double>(1, static_cast<double>(best_index(y, outputs)));
}

void rdf::test(std::vector<feature_vector*>* samples, matrix<double>* labels, int flags) {
  try {
    static const std::vector<feature_vector*> none;
    const feature_vector* first = (samples == nullptr ? none : *samples).at(0);
    if (first->get_bins() != nvars) {
      std::cerr << "Invalid input format (" << first->get_bins() << " bins) for this forest (" << nvars
                << " bins)." << std::endl;
      // No result of an earlier test may pass for this one's.
      results.set_size(0, 0);
      class_counts.clear();
      average_error = rms_error = variance_of_error = 0.0;
      return;
    }
    if (!has_forest()) ZV_RAISE("rdf::test() : no forest has been trained or loaded");
    fill_data_array(samples, labels);
    if (classes <= 1) {
      results.set_size(npoints, 1);
    } else {
      results.set_size(classes, classes);
      class_counts.assign(static_cast<size_t>(classes), 0);
      for (int r = 0; r < classes; ++r)
        for (int c = 0; c < classes; ++c) std::cout << r << "," << c << "\n";
      std::cout.flush();
    }
    average_error = rms_error = variance_of_error = 0.0;
    const int outputs = static_cast<int>(forest.c_ptr()->nclasses);
    std::vector<double> out(static_cast<size_t>(outputs));
    const double* y = out.data();
    for (int i = 0; i < npoints; ++i) {
      const double* row = xy[i];
      evaluate(row, out.data());
      const double truth = row[nvars];
      if (classes <= 1) {
        results.get(static_cast<unsigned int>(i), 0) = std::fabs(y[0] - truth);
      } else {
        const int p = best_index(y, outputs < classes ? outputs : classes);
        const int t = truncated_class(truth);
        // The matrix's row test comes first: an unknown class never reaches the
        // unchecked count.
        (void)results[static_cast<unsigned int>(t)];
        results.get(static_cast<unsigned int>(t), static_cast<unsigned int>(p)) += 1.0;
        class_counts[static_cast<size_t>(t)] += 1;
      }
    }
    if (classes <= 1) {
      const double n = npoints;
      double sum = 0.0, squares = 0.0;
      for (int i = 0; i < npoints; ++i) {
        const double e = results.get(static_cast<unsigned int>(i), 0);
        sum += e;
        squares += e * e;
      }
      average_error = sum / n;
      rms_error = std::sqrt(squares / n);
      double spread = 0.0;
      for (int i = 0; i < npoints; ++i) {
        const double d = results.get(static_cast<unsigned int>(i), 0) - average_error;
        spread += d * d;
      }
      variance_of_error = spread / n;
    } else {
      for (int t = 0; t < classes; ++t)
        for (int p = 0; p < classes; ++p) {
          double& cell = results.get(static_cast<unsigned int>(t), static_cast<unsigned int>(p));
          const int count = class_counts[static_cast<size_t>(t)];
          cell = count == 0 ? 0.0 : cell / count;
        }
    }
    write_standard_reports(flags);
  }
  ZV_CATCH_ADD_CONTEXT("rdf::test()")
}

void rdf::serialize() {
  if (!has_forest()) ZV_RAISE("rdf::serialize() : no forest has been trained or loaded to save at \"" << classifier_file << "\"");
  makebasepath(classifier_file);
  std::ofstream out(classifier_file, std::ios::out | std::ios::trunc);
  if (!out.is_open()) ZV_RAISE("rdf::serialize() : the forest file \"" << classifier_file << "\" could not be opened");
  out.precision(9);
  out << "3.1" << "\n" << ratio << "\n" << classes << "\n" << trees << "\n" << nvars << "\n";
  try {
    alglib::dfserialize(forest, out);
  } catch (const alglib::ap_error& e) {
    ZV_RAISE("ap_error occurred during save: " << e.msg);
  }
  out.close();
  if (out.fail()) ZV_RAISE("rdf::serialize() : the forest file \"" << classifier_file << "\" could not be fully written");
}

void rdf::unserialize() {
  std::ifstream in(classifier_file);
  if (!in.is_open()) ZV_RAISE("Error opening classifier file from location: " << classifier_file);
  std::string words[5];
  for (std::string& w : words) in >> w;
  // Words that are no number read as 0, as strtod and strtol give them.
  const double read_ratio = std::strtod(words[1].c_str(), nullptr);
  const long read_classes = std::strtol(words[2].c_str(), nullptr, 10);
  const long read_trees = std::strtol(words[3].c_str(), nullptr, 10);
  const long read_nvars = std::strtol(words[4].c_str(), nullptr, 10);
  alglib::decisionforest loaded;
  alglib::dfunserialize(in, loaded);
  const alglib_impl::decisionforest& f = *loaded.c_ptr();
  // The header describes the forest to every later caller (classify's input
  // check, the outputs read): one that disagrees with it would mislead them.
  if (read_classes != f.nclasses || read_trees != f.ntrees || read_nvars != f.nvars || f.nclasses < 1 ||
      f.ntrees < 1 || f.nvars < 1)
    ZV_RAISE("rdf::unserialize() : the header of \"" << classifier_file << "\" gives " << read_classes << " classes, "
                                                     << read_trees << " trees and " << read_nvars
                                                     << " features, but the forest in it has " << f.nclasses
                                                     << " classes, " << f.ntrees << " trees and " << f.nvars
                                                     << " features");
  // Evaluation trusts every number of the trees; a damaged one would make the
  // first classify read or write out of bounds, or never return.
  const std::string fault = forest_fault(loaded);
  if (!fault.empty())
    ZV_RAISE("rdf::unserialize() : the forest in \"" << classifier_file << "\" is damaged and was not loaded: "
                                                      << fault);
  ratio = read_ratio;
  classes = static_cast<int>(read_classes);
  trees = static_cast<int>(read_trees);
  nvars = static_cast<int>(read_nvars);
  replace_forest(loaded);
}

}  // namespace zv
