/*
 * Tests the nearest-neighbour classifier from training through classification to reports and model
 * files. Small helpers build the sample and label containers, attach a distance and unwrap the
 * returned vectors, so that most tests read as plain rows of numbers. The central check is that
 * the faster Euclidean paths choose the same exemplar as a plain scan, ties and non-finite values
 * included. Others fix the error texts, that refused input leaves the stored exemplars alone, and
 * that concurrent classification agrees with a single thread.
 */
#include "zv_learners/Nearest_neighbour.h"

#include "zv_core/Euclidean_distance_function.h"
#include "zv_core/Hellinger_distance_function.h"

#include "learners_test_support.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace zv;
using zv_test::capture;
using zv_test::expect_raises;
using zv_test::read_bytes;
using vec = std::vector<double>;

namespace {

// Owns a batch of samples as the callers of train and test hold them.
struct samples {
  // Samples are held by pointer, so growth of this vector does not move them and the addresses in
  // list stay valid for as long as the struct lives.
  std::vector<std::unique_ptr<feature_vector>> owned;
  std::vector<feature_vector*> list;
  explicit samples(const std::vector<vec>& rows) {
    for (const vec& r : rows) {
      owned.emplace_back(new feature_vector());
      *owned.back() = r;
      list.push_back(owned.back().get());
    }
  }
};

// The width is taken from the first row, so there must be at least one, and the rows should be
// equally long.
matrix<double> labels_of(const std::vector<vec>& rows) {
  matrix<double> m;
  m.set_size(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (unsigned int i = 0; i < rows.size(); ++i) m.set_row(i, rows[i]);
  return m;
}

// A Euclidean distance of another type: the classifier then takes its plain scan.
class plain_euclidean : public Euclidean_distance_function<double> {};

// Bypasses init and its configuration. The distance pointer is handed to the classifier, and the
// tests do not delete it themselves.
std::unique_ptr<Nearest_neighbour> nn_with(Distance_function<double>* d, int classes) {
  std::unique_ptr<Nearest_neighbour> nn(new Nearest_neighbour());
  nn->distance = d;
  nn->classes = classes;
  return nn;
}

// The samples and labels are gone when this returns, which works because the classifier keeps
// copies of both.
void train(Nearest_neighbour& nn, const std::vector<vec>& rows, const std::vector<vec>& labels) {
  samples s(rows);
  matrix<double> l = labels_of(labels);
  nn.train(&s.list, &l);
}

// Without probabilities the result is the label row of the nearest exemplar; with them it is one
// distance per class. The returned vector belongs to the caller and is freed here after copying.
vec classify(const Nearest_neighbour& nn, const vec& query, bool probabilities = false) {
  feature_vector q;
  q = query;
  std::unique_ptr<vec> r(nn.classify(&q, probabilities));
  return *r;
}

}  // namespace

TEST(NearestNeighbour, WorkedExamplesTiesAndFarExemplars) {
  for (bool lanes : {true, false}) {
    // The same cases run once with the exact Euclidean type, which allows the shortcuts, and once
    // with the subclass that forces the plain scan.
    auto nn = nn_with(lanes ? new Euclidean_distance_function<double>() : new plain_euclidean(), 3);
    train(*nn, {{0, 0}, {10, 10}}, {{1, 0}, {2, 1}});
    EXPECT_EQ(classify(*nn, {1, 1}), (vec{1, 0}));
    EXPECT_EQ(classify(*nn, {6, 6}), (vec{2, 1}));
    // Both exemplars lie at the square root of 50 from (5,5), so a strict comparison is needed to
    // keep the first.
    EXPECT_EQ(classify(*nn, {5, 5}), (vec{1, 0})) << "equally near: the first stored wins";
    // Nothing nearer than 1e25: exemplar 0, although exemplar 1 is nearer.
    train(*nn, {{1e30}, {2e29}}, {{1, 1}, {2, 2}});
    EXPECT_EQ(classify(*nn, {0}), (vec{1, 1}));
  }
}

TEST(NearestNeighbour, EuclideanShortcutsChooseAsThePlainScan) {
  // Random exemplars with exact duplicates, near duplicates, NaN and infinite
  // entries and one far outlier, at scales whose single-precision copies are
  // exact, subnormal, zero, overflowing or infinite, against the plain scan of
  // the same distance: the trained classifier (single-precision screen), one
  // filled in place without a new screen (lane scan), and exemplars changed in
  // place after training and announced.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  // Values that are floats already (float_exact) leave only the rounding of
  // the single-precision sums to be bounded.
  const struct {
    // Values around 1e-41 lie below the smallest normal float and 1e-300 becomes 0 as a float. At
    // 1e19 the squares are near 1e38, so their sums can pass the float limit of about 3.4e38. At
    // 1e36 a single square does, and 1e200 does not fit a float at all.
    double scale;
    bool float_exact;
  } cases[] = {{1.0, false}, {1.0, true}, {1e-41, false}, {1e-300, false}, {1e19, false}, {1e36, false}, {1e200, false}};
  for (const auto& c : cases) {
    const double scale = c.scale;
    const auto value = [&] {
      const double v = scale * draw(rng);
      return c.float_exact ? static_cast<double>(static_cast<float>(v)) : v;
    };
    // The odd lengths leave a remainder after groups of two, four or eight, while 256 divides
    // evenly, so both the grouped part and the tail of a sum are covered.
    for (int bins : {1, 7, 59, 256}) {
      std::vector<vec> rows(300, vec(bins));
      std::vector<vec> labels(300, vec(1));
      for (size_t i = 0; i < rows.size(); ++i) {
        for (double& v : rows[i]) v = value();
        labels[i][0] = static_cast<double>(i % 3);
      }
      // Plants exact duplicates, for instance row 10 equal to row 3, where the lower index has to
      // win. This runs before the special rows below are set, which overwrite some of the copies.
      for (size_t i = 10; i < rows.size(); i += 10) rows[i] = rows[i - 7];
      rows[5][0] = NAN;
      rows[6][bins - 1] = INFINITY;
      rows[20] = rows[21];
      // Row 20 now differs from row 21 by one step of the last bit in a single entry. The draws
      // stay below scale, so stepping towards twice the scale goes upwards.
      rows[20][0] = std::nextafter(rows[20][0], 2.0 * scale);
      rows[30][0] *= 1e30;
      // A later exemplar nearer by one step of the last bit than an earlier one.
      rows[41] = rows[40];
      // In the float-exact case the step is taken in single precision, so the changed entry is
      // again a value that a float holds exactly.
      rows[41][0] = c.float_exact ? std::nextafter(static_cast<float>(rows[40][0]), -INFINITY)
                                  : std::nextafter(rows[40][0], -INFINITY);
      // Unique label per exemplar in a second column shows which one was chosen.
      for (size_t i = 0; i < labels.size(); ++i) labels[i].push_back(static_cast<double>(i));
      // The class count is 300 because the second label column runs from 0 to 299, and train
      // refuses labels at or above the count.
      auto screened = nn_with(new Euclidean_distance_function<double>(), 300);
      auto lanes = nn_with(new Euclidean_distance_function<double>(), 300);
      auto changed = nn_with(new Euclidean_distance_function<double>(), 300);
      auto plain = nn_with(new plain_euclidean(), 300);
      train(*screened, rows, labels);
      // Assigning the fields skips train, so no single-precision copy is built for this
      // classifier.
      lanes->exemplars = rows;
      lanes->exemplar_labels = labels_of(labels);
      // Trained on constant rows first, so its single-precision copy matches none of the real
      // data. If exemplars_changed did not deal with that copy, answers could follow the old rows.
      train(*changed, std::vector<vec>(rows.size(), vec(bins, 0.5 * scale)), labels);
      changed->exemplars = rows;
      changed->exemplars_changed();
      train(*plain, rows, labels);
      for (int q = 0; q < 60; ++q) {
        vec query(bins);
        for (double& v : query) v = value();
        // Every fifth query is a stored exemplar, so distances of exactly zero and ties between
        // duplicates occur. Query 5 copies the row with a NaN entry, which makes its distance to
        // any exemplar NaN.
        if (q % 5 == 0) query = rows[static_cast<size_t>(q)];
        if (q == 7) query = rows[20];
        if (q == 3) {
          // Starts from row 40 and moves slightly below it in the first entry. Row 41 lies one
          // step below row 40 there, so it is the nearer of the two by a margin that single
          // precision can lose.
          query = rows[40];
          query[0] -= 1e-5 * scale;
        }
        // Near both, their squared distances differing below float precision.
        if (q == 4)
          for (int j = 0; j < bins; ++j) query[j] = static_cast<float>(rows[40][j] + 0.03 * scale);
        const vec expected = classify(*plain, query);
        EXPECT_EQ(classify(*screened, query), expected) << scale << (c.float_exact ? " float" : "") << " scale, " << bins << " bins, query " << q;
        EXPECT_EQ(classify(*lanes, query), expected) << scale << (c.float_exact ? " float" : "") << " scale, " << bins << " bins, query " << q;
        EXPECT_EQ(classify(*changed, query), expected) << scale << (c.float_exact ? " float" : "") << " scale, " << bins << " bins, query " << q;
      }
    }
  }
}

TEST(NearestNeighbour, ProbabilitiesAreTheSmallestDistancePerClass) {
  auto nn = nn_with(new Euclidean_distance_function<double>(), 3);
  train(*nn, {{0}, {4}, {10}}, {{0}, {2}, {0}});
  // Class 1 has no exemplar and so no smallest distance; the call raises an error rather than
  // return a filler value.
  expect_raises([&] { classify(*nn, {1}, true); }, "No exemplars of class 1\n", "zv_learners/Nearest_neighbour");
  train(*nn, {{0}, {4}, {10}, {7}}, {{0}, {2}, {0}, {1}});
  // The exemplars lie at 9, 5, 1 and 2 from the query. Class 0 keeps the smaller of 9 and 1, class
  // 1 gets 2 and class 2 gets 5. The results are raw distances indexed by class, so a lower value
  // means a better match.
  EXPECT_EQ(classify(*nn, {9}, true), (vec{1, 2, 5}));
  // A class outside 0 ... classes-1 from an edited label row.
  nn->exemplar_labels.set(1, 0, 3);
  expect_raises([&] { classify(*nn, {9}, true); },
                "Nearest_neighbour::classify() : exemplar 1 was class 3 but num classes is specified as 3");
  nn->exemplar_labels.set(1, 0, -1);
  expect_raises([&] { classify(*nn, {9}, true); },
                "Nearest_neighbour::classify() : exemplar 1 was class -1 but num classes is specified as 3");
}

TEST(NearestNeighbour, ClassifyRefusals) {
  auto nn = nn_with(new Euclidean_distance_function<double>(), 2);
  expect_raises([&] { classify(*nn, {1}); }, "Nearest_neighbour::classify() : No exemplars have been loaded or trained",
                "zv_learners/Nearest_neighbour");
  train(*nn, {{0, 0}}, {{1}});
  // A query of the wrong length gives the same error as the distance function itself, so the
  // shortcut must not skip the length check.
  expect_raises([&] { classify(*nn, {1}); }, "framework_utils::euclidean_dist() : size of vec1=1 but size of vec2=2",
                "zv_learners/../zv_core/framework_utils");
}

TEST(NearestNeighbour, TrainingRefusalsKeepTheOldExemplars) {
  auto nn = nn_with(new Euclidean_distance_function<double>(), 3);
  train(*nn, {{1, 1}}, {{2}});
  struct row {
    std::vector<vec> samples;
    std::vector<vec> labels;
    const char* message;
  };
  // Labels are checked in every column, with 0 allowed and the class count itself refused. In the
  // last row 0.5 passes and the error names the NaN of exemplar 1, so a fractional label is
  // accepted while NaN is not.
  const row rows[] = {
      {{{0, 0}, {1, 1}}, {{0}},
       "Nearest_neighbour::train() : 2 feature vectors were passed in but class matrix specifies 1 samples"},
      {{{0, 0}, {1, 1, 1}}, {{0}, {1}},
       "Nearest_neighbour::train() : Inconsistent feature vector lengths. Sample 0 had 2 features but sample 1 had 3"},
      {{{0, 0}, {1, 1}}, {{0, 1}, {1, 3}}, "exemplar 1 param 1 was class 3 but num classes is specified as 3"},
      {{{0, 0}, {1, 1}}, {{0, -1}, {1, 1}}, "exemplar 0 param 1 was class -1 but num classes is specified as 3"},
      {{{0, 0}, {1, 1}}, {{0.5}, {NAN}}, "exemplar 1 param 0 was class nan but num classes is specified as 3"},
  };
  for (const row& r : rows) {
    expect_raises([&] { train(*nn, r.samples, r.labels); }, r.message, "zv_learners/Nearest_neighbour");
    // The exemplar and label from the first training are still in place, so the checks have to
    // finish before anything is replaced.
    ASSERT_EQ(nn->exemplars, (std::vector<vec>{{1, 1}})) << r.message;
    EXPECT_EQ(nn->exemplar_labels.get_row(0), (vec{2}));
  }
  samples none(std::vector<vec>{});
  // An empty batch returns quietly, without needing the label matrix, and leaves the earlier
  // training intact.
  nn->train(&none.list, nullptr);
  EXPECT_EQ(nn->exemplars.size(), 1u);
}

TEST(NearestNeighbour, GetErrorsIsNotProvided) {
  Nearest_neighbour nn;
  // A non-null start value, so that finding null afterwards proves the call returned it.
  matrix<double>* errors = reinterpret_cast<matrix<double>*>(1);
  const auto p = capture([&] { errors = nn.get_errors(); });
  EXPECT_EQ(errors, nullptr);
  EXPECT_EQ(p.err, "Nearest_neighbour::get_errors() : NOT IMPLEMENTED\n");
}

TEST(NearestNeighbour, InitReadsTheBaseKeysAndTheDistance) {
  configuration config;
  config.set_param("num_viewpoints", "1");
  config.set_param("classes", "2");
  expect_raises([&] { Nearest_neighbour nn(config); },
                "create_distance_function() : config file specified unrecognised distance_function type \"\"");
  config.set_param("distance_function", "hellinger");
  Nearest_neighbour nn(config);
  EXPECT_NE(dynamic_cast<Hellinger_distance_function<double>*>(nn.distance), nullptr);
  EXPECT_EQ(nn.classes, 2);
}

class NearestNeighbourFiles : public zv_test::InTempDir {};

TEST_F(NearestNeighbourFiles, TestCountsAndWritesConfTxt) {
  auto nn = nn_with(new Euclidean_distance_function<double>(), 2);
  nn->classifier_file = "classifiers/nn_hands.txt";
  train(*nn, {{0}, {10}}, {{0}, {1}});
  samples s({{1}, {9}, {9}});
  matrix<double> l = labels_of({{0}, {0}, {1}});
  const auto p = capture([&] { nn->test(&s.list, &l, 0); });
  // The samples 1, 9 and 9 are answered 0, 1 and 1 against true classes 0, 0 and 1. Class 0 is
  // therefore right half the time, giving the row 0.5 0.5, and class 1 is right throughout, giving
  // 0 1.
  const std::string report = "Parameter 0\n\n0.5\t0.5\t\n0\t1\t\n";
  EXPECT_EQ(p.out, "output base path will be confusion/nn_hands/\n" + report);
  EXPECT_EQ(read_bytes("confusion/nn_hands/conf.txt"), report);
  std::vector<int> cell = {0, 0, 1};
  // The indices are parameter, true class, answered class: one sample of class 0 was answered as
  // 1. label_counts holds the samples per parameter and true class, by which the report divides.
  EXPECT_EQ(nn->confusion[cell], 1);
  EXPECT_EQ(nn->label_counts.get(0, 0), 2);

  // A class without test samples prints 0/0 as the stream does.
  std::ostringstream nan_text;
  // The text for NaN, including a possible minus sign, depends on the platform, so the expected
  // string is produced by the same division.
  nan_text << 0.0 / 0.0;
  nn->classes = 3;
  const auto q = capture([&] { nn->test(&s.list, &l, 0); });
  const std::string untested = nan_text.str() + "\t" + nan_text.str() + "\t" + nan_text.str() + "\t\n";
  EXPECT_EQ(read_bytes("confusion/nn_hands/conf.txt"), "Parameter 0\n\n0.5\t0.5\t0\t\n0\t1\t0\t\n" + untested);
}

TEST_F(NearestNeighbourFiles, TestRefusals) {
  auto nn = nn_with(new Euclidean_distance_function<double>(), 2);
  train(*nn, {{0}, {10}}, {{0}, {1}});
  samples s(std::vector<vec>{{1}});
  matrix<double> l = labels_of({{2}});
  nn->classifier_file = "classifiers/nn_hands.txt";
  expect_raises([&] { nn->test(&s.list, &l, 0); },
                "tensor::convert_to_flat_index() : Tried to access element 2 along dimension 1 in "
                "convert_to_flat_index, but the tensors size in this dimension is only 2",
                "zv_learners/../zv_core/tensor");
  // The refused label leaves the per-class counts at zero.
  EXPECT_EQ(nn->label_counts.get(0, 0) + nn->label_counts.get(0, 1), 0);

  // A valid label again, so that the file name is the one thing left to fail.
  l = labels_of({{0}});
  nn->classifier_file = "short_name";
  std::string out;
  ::testing::internal::CaptureStdout();
  // The name is too short to derive an output folder from. The exception comes before the base
  // path line is printed, as the empty capture confirms.
  EXPECT_THROW(nn->test(&s.list, &l, 0), std::out_of_range);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // A class count of 1 stands for regression here, which test refuses.
  nn->classes = 1;
  expect_raises([&] { nn->test(&s.list, &l, 0); },
                "Nearest_neighbour::test() : not implemented for regression (but only requires a couple of minor "
                "changes)");
}

TEST_F(NearestNeighbourFiles, FileRoundTripIsByteIdenticalWithNonFiniteExemplars) {
  auto nn = nn_with(new Euclidean_distance_function<double>(), 3);
  nn->classifier_file = "classifiers/deeper/nn.txt";
  train(*nn, {{0.5, 1}, {2, NAN}, {-INFINITY, 1.0 / 3}}, {{0}, {1}, {2}});
  nn->serialize();
  const std::string first = read_bytes(nn->classifier_file);
  std::ostringstream nan_text;
  nan_text << NAN;
  // Numbers are written with six significant digits, so 1/3 is stored as 0.333333 and the file is
  // less exact than memory. Reading that text and writing it again gives the same digits, which is
  // why the second file can match byte for byte.
  EXPECT_EQ(first, "NN_Classifier [ \n"
                   " Size: 3 {  Size: 2 { 0.5 1 }   Size: 2 { 2 " + nan_text.str() + " }   Size: 2 { -inf 0.333333 }  } \n"
                   "3\t1\n0\t\n1\t\n2\t\n\n ] \n");

  auto loaded = nn_with(new Euclidean_distance_function<double>(), 3);
  loaded->classifier_file = nn->classifier_file;
  loaded->unserialize();
  ASSERT_EQ(loaded->exemplars.size(), 3u);
  // NaN is not equal to itself, so an ordinary comparison of the loaded value would fail.
  EXPECT_TRUE(std::isnan(loaded->exemplars[1][1]));
  EXPECT_EQ(loaded->exemplars[2][0], -INFINITY);
  EXPECT_EQ(loaded->exemplar_labels.get(2, 0), 2);
  loaded->classifier_file = "again.txt";
  loaded->serialize();
  EXPECT_EQ(read_bytes("again.txt"), first);
}

TEST_F(NearestNeighbourFiles, FileRefusals) {
  auto nn = nn_with(new Euclidean_distance_function<double>(), 2);
  train(*nn, {{1}}, {{1}});
  // One row per stage of reading: the leading tag, the opening bracket, the closing bracket and a
  // list cut short. The third row has complete exemplars and labels and fails at the very end, so
  // the contents must be read into temporaries and stored last.
  const std::pair<const char*, const char*> rows[] = {
      {"NN_Classifer [ ", "Nearest_neighbour::unserialize() : expected \"NN_Classifier\" instead read \"NN_Classifer\""},
      {"NN_Classifier { ", "Nearest_neighbour::unserialize() : expected \"[\" instead read \"{\""},
      {"NN_Classifier [  Size: 1 {  Size: 1 { 3 }  } \n1\t1\n0\t\n\n ) ",
       "Nearest_neighbour::unserialize() : expected \"]\" instead read \")\""},
      {"NN_Classifier [  Size: 2 {  Size: 1 { 3 } ",
       "vector input operator : Error when reading vector contents. Eof was reached during value 0 of 2"},
  };
  nn->classifier_file = "edited.txt";
  for (const auto& r : rows) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // unserialize opens the file.
    std::ofstream(nn->classifier_file) << r.first;
    expect_raises([&] { nn->unserialize(); }, r.second);
    EXPECT_EQ(nn->exemplars, (std::vector<vec>{{1}})) << "a refused file replaces nothing";
  }
  nn->classifier_file = "missing.txt";
  expect_raises([&] { nn->unserialize(); },
                "open_file(ifstream) : failed to open file stream at location \"missing.txt\"", "zv_input/loading_functions");
  std::ofstream("blocked") << "a plain file";
  nn->classifier_file = "blocked/nn.txt";
  expect_raises([&] { nn->serialize(); },
                "open_file(ofstream) : failed to open file stream at location \"blocked/nn.txt\"");
  // This Linux device opens normally and then fails writes as if the disk were full, so the error
  // shows up after the open succeeds. Systems without it skip the check.
  if (std::filesystem::exists("/dev/full")) {
    nn->classifier_file = "/dev/full";
    expect_raises([&] { nn->serialize(); },
                  "Nearest_neighbour::serialize() : writing the classifier file \"/dev/full\" failed",
                  "zv_learners/Nearest_neighbour");
  }
}

TEST(NearestNeighbourThreaded, EightThreadsGiveTheAnswersOfOne) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  std::vector<vec> rows(400, vec(59));
  std::vector<vec> labels(400, vec(2));
  for (size_t i = 0; i < rows.size(); ++i) {
    for (double& v : rows[i]) v = draw(rng);
    // The first column covers all four classes, which the per-class distances need, since a class
    // without exemplars raises an error.
    labels[i] = {static_cast<double>(i % 4), static_cast<double>(i % 3)};
  }
  std::vector<vec> queries(64, vec(59));
  for (vec& q : queries)
    for (double& v : q) v = draw(rng);
  // Unit-sum histograms, as the Hellinger distance wants them.
  auto unit_sum = [](vec& h) {
    double sum = 0;
    for (double v : h) sum += v;
    for (double& v : h) v /= sum;
  };
  for (vec& r : rows) unit_sum(r);
  for (vec& q : queries) unit_sum(q);
  for (bool euclidean : {true, false}) {
    auto nn = nn_with(euclidean ? static_cast<Distance_function<double>*>(new Euclidean_distance_function<double>())
                                : new Hellinger_distance_function<double>(),
                      4);
    train(*nn, rows, labels);
    std::vector<vec> one;
    for (const vec& q : queries) {
      // Joins the two label values and the four class distances into one row of six, so a single
      // comparison covers both modes of classify.
      vec both = classify(*nn, q);
      const vec scores = classify(*nn, q, true);
      both.insert(both.end(), scores.begin(), scores.end());
      one.push_back(both);
    }
    // A slot for each worker and query is allocated beforehand. No two threads write the same
    // element, so no lock is needed, and the classifier is the object whose concurrent use is
    // being tested.
    std::vector<std::vector<vec>> eight(8, std::vector<vec>(queries.size()));
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
      workers.emplace_back([&, w] {
        for (size_t k = 0; k < queries.size(); ++k) {
          // Worker w starts eight queries after its neighbour and wraps around, worker 3 at query
          // 24 for example. The threads thus tend to work on different queries at the same moment
          // while still covering all 64.
          const size_t q = (k + static_cast<size_t>(w) * 8) % queries.size();
          vec both = classify(*nn, queries[q]);
          const vec scores = classify(*nn, queries[q], true);
          both.insert(both.end(), scores.begin(), scores.end());
          eight[static_cast<size_t>(w)][q] = both;
        }
      });
    // All workers are joined before their results are read. The comparisons stay in the main
    // thread and demand exact equality, since the same arithmetic should give the same bits.
    for (std::thread& t : workers) t.join();
    for (int w = 0; w < 8; ++w) EXPECT_EQ(eight[static_cast<size_t>(w)], one) << "worker " << w;
  }
}
