// The store, the file reader and the scalar value rules, mostly as tables of
// configuration files against what they print on standard error and store.

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include "config_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

// The store is asserted before its value is read, because the last check dereferences it; a read
// that raised leaves no store, and its error text is printed instead. Standard error is compared
// whole, so a missing, extra or reordered message fails the row. Only one key is looked up per
// row: in a row that sets several keys, the others are covered by their messages alone.
TEST_P(ConfigurationFile, PrintsAndStores) {
  const file_case& c = GetParam();
  zv_test::config_dir dir;
  auto result = zv_test::load(dir.write("run.cfg", c.text));
  ASSERT_TRUE(result.store) << result.error;
  EXPECT_EQ(result.err, c.err) << "file: " << c.text;
  EXPECT_EQ(zv_test::value_text(*result.store, c.key), c.expected) << "file: " << c.text;
}

namespace {

using zv_test::config_dir;
using zv_test::load;
using zv_test::set_err;
using zv_test::value_text;

// The tail of the message for keys that keep their first value. It starts with a space so that a
// key name can be put directly in front: "classes" followed by this gives the full line. Keys that
// take the newer value print a longer ending, which the tests below spell out.
const char kRepeat[] = " parameter encountered multiple times in config file\n";


// Two policies show in the messages. The plain text means the first value stays, as with features;
// "(using new one anyway)" means a later valid value replaces it, as with mode. For the second
// kind the repeat is reported before the new value is checked, so mode=nonsense prints two lines
// and train survives. In the sf_do_resampling row, true equals the default and does not count, 0
// is then set, and 1 is refused with the single message. x_search_expansion takes its last value
// without any message.
const file_case repeat_cases[] = {
    {"features=lbp features=hog", "features parameter encountered multiple times in config file\n",
     "features", "lbp"},
    {"mode=train mode=test",
     "mode parameter encountered multiple times in config file (using new one anyway)\n", "mode",
     "test"},
    {"mode=train\nmode=nonsense",
     "mode parameter encountered multiple times in config file (using new one anyway)\n"
     "unrecognised mode: \"nonsense\"\n",
     "mode", "train"},
    // A first value equal to the default does not count as set.
    {"kmeans_max_iters=10000 kmeans_max_iters=50", "", "kmeans_max_iters", "50"},
    {"sf_two_stage_pf=1 sf_two_stage_pf=1", "", "sf_two_stage_pf", "1"},
    {"sf_two_stage_pf=0 sf_two_stage_pf=1", "sf_two_stage_pf parameter encountered multiple times in config file\n",
     "sf_two_stage_pf", "0"},
    {"sf_do_resampling=true sf_do_resampling=0 sf_do_resampling=1",
     "sf_do_resampling parameter encountered multiple times in config file\n", "sf_do_resampling", "0"},
    {"depth_camera_config=videos/scene_flow/Kinect/dep_param.txt depth_camera_config=b.txt", "",
     "depth_camera_config", "b.txt"},
    // A refused value does not count as set either.
    {"trees=0 trees=5", "Number of trees less than 1: 0\n", "trees", "5"},
    {"x_search_expansion=2 x_search_expansion=3 x_search_expansion=-1", "", "x_search_expansion", "-1"},
    {"sf_ml_local_ssd=1 sf_ml_local_ssd=0",
     "sf_ml_local_ssd parameter encountered multiple times in config file (using new one anyway)\n",
     "sf_ml_local_ssd", "0"},
    {"hosf_rot_inv=1 hosf_rot_inv=maybe",
     "hosf_rot_inv parameter encountered multiple times in config file (using new one anyway)\n"
     "hosf_rot_inv parameter not 1,0,true or false: \"maybe\"\n",
     "hosf_rot_inv", "1"},
    {"classifier_file=a.txt classifier_file=b.txt",
     "classifier_file parameter encountered multiple times in config file (using new one anyway)\n",
     "classifier_file", "b.txt"},
    {"sf_results_loc=r1/ value_fitness_type=ff_gc cc_eval_type=clean sf_results_loc=r2/ "
     "value_fitness_type=ff_ofc cc_eval_type=noisy",
     "sf_results_loc parameter encountered multiple times in config file (using new one anyway)\n"
     "value_fitness_type parameter encountered multiple times in config file (using new one anyway)\n"
     "cc_eval_type parameter encountered multiple times in config file (using new one anyway)\n",
     "cc_eval_type", "noisy"},
};
// ValuesIn turns each row into a test of its own, named by this prefix and the row's index. A row
// inserted in the middle shifts the index of the rows after it, which matters when a failing test
// is picked out by name. The prefix has to differ between the instantiations of the same suite.
INSTANTIATE_TEST_SUITE_P(Repeats, ConfigurationFile, ::testing::ValuesIn(repeat_cases));

// Tokens are split at spaces, tabs and line breaks, and an empty file is accepted silently. An
// unknown name and a known name that cannot be set from a file give different messages: nonsense
// is not in the parameter list at all, while closing_iterations is registered but has no rule for
// text. The token "=5" counts as an unknown, empty name, and "sf_results_loc=" as a valid, empty
// value. Where the name itself cannot be looked up as text, the row checks that classes still has
// its default.
const file_case token_cases[] = {
    {"\n\t classes=3   \n\n", "", "classes", "3"},
    {"classes=3", "", "classes", "3"},
    {"", "", "classes", "-1"},
    {"nonsense=1",
     "Parameter nonsense was not found in parameters vector, it must not have been initialised.\n",
     "classes", "-1"},
    {"=5", "Parameter  was not found in parameters vector, it must not have been initialised.\n",
     "classes", "-1"},
    {"sf_results_loc=", "", "sf_results_loc", ""},
    {"closing_iterations=3",
     "Attempted to set an unrecognised parameter: \"closing_iterations\" to a value of \"3\", check "
     "it dosen't belong to a subconfiguration not yet specified.\n",
     "closing_iterations", "0"},
    {"class_vector=1",
     "Attempted to set an unrecognised parameter: \"class_vector\" to a value of \"1\", check it "
     "dosen't belong to a subconfiguration not yet specified.\n",
     "classes", "-1"},
};
INSTANTIATE_TEST_SUITE_P(Tokens, ConfigurationFile, ::testing::ValuesIn(token_cases));

// A refused value leaves the default in place, so the last column of a refused row is that
// default. Numbers are read from the front of the text: 127abc gives 127, 0x5 gives 0 and is then
// refused by the range rule, and ten gives no number at all. The boundary rows fix which ends are
// open: ratio refuses 1 but detector_threshold takes it. kernel_width=2 breaks both the minimum
// and the odd rule and reports the minimum, so that check comes first. Wrapped to 32 bits,
// 4294967297 would become 1 and -4294967296 would become 0, which those keys would otherwise
// accept.
const file_case scalar_cases[] = {
    // Booleans: exactly 0, 1, false or true.
    {"interpolate=true", "", "interpolate", "1"},
    {"interpolate=yes", "Interpolate parameter not 1,0,true or false: yes\n", "interpolate", "0"},
    {"uniform=TRUE", "Uniform parameter not 1,0,true or false: TRUE\n", "uniform", "0"},
    {"rotationally_invariant=2", "Rotationally invariant parameter not 1,0,true or false: \"2\"\n",
     "rotationally_invariant", "0"},
    {"use_object_tracker=True", "Unrecognised value for use_object_tracker: True\n",
     "use_object_tracker", "0"},
    {"use_classification_tracker=01", "Unrecognised value for use_classification_tracker: 01\n",
     "use_classification_tracker", "0"},
    {"sf_write_traj=on", "sf_write_traj parameter not 1,0,true or false: \"on\"\n", "sf_write_traj", "0"},
    {"sf_write_flows=false", "", "sf_write_flows", "0"},
    // Strings.
    {"features=sift", "unrecognised features: \"sift\"\n", "features", ""},
    {"classifier_type=svm", "unrecognised classifier_type: \"svm\"\n", "classifier_type", ""},
    {"distance_function=levenshtein", "unrecognised distance_function: \"levenshtein\"\n",
     "distance_function", ""},
    {"cc_eval_type=dirty",
     "unrecognised cc_eval_type: \"dirty\"\nrecognised types are clean, noisy and outlier\n",
     "cc_eval_type", ""},
    {"object_tracker_type=kalman", "Unrecognised object_tracker_type specified: kalman\n",
     "object_tracker_type", ""},
    {"value_tracker_type=kalman_filter", "", "value_tracker_type", "kalman_filter"},
    {"object_fitness_type=ff_lin", "Unrecognised object_fitness_type specified: ff_lin\n",
     "object_fitness_type", ""},
    {"value_fitness_type=fitness_function_brightness_consistency_inverse", "", "value_fitness_type",
     "fitness_function_brightness_consistency_inverse"},
    {"value_peak_extractor=max",
     "value_peak_extractor should be mean, median or meanshift, entered value was: max\n",
     "value_peak_extractor", ""},
    {"object_peak_extractor=meanshift", "", "object_peak_extractor", "meanshift"},
    {"mode=cc_full_eval", "", "mode", "cc_full_eval"},
    {"classifier_file=model.dat", "Classifier file does not have a .txt extension: model.dat\n",
     "classifier_file", ""},
    {"classifier_file=a.txt", "", "classifier_file", "a.txt"},
    // Shorter than ".txt": refused like any other name without it.
    {"classifier_file=ab", "Classifier file does not have a .txt extension: ab\n", "classifier_file", ""},
    {"classifier_file=", "Classifier file does not have a .txt extension: \n", "classifier_file", ""},
    {"setup_file_location=txt", "setup_file_location does not have a .txt extension: txt\n",
     "setup_file_location", ""},
    {"object_extractor=anything", "", "object_extractor", "anything"},
    // Integers.
    {"kernel_width=4", "kernel_width should be odd, entered value was: 4\n", "kernel_width", "3"},
    {"kernel_width=1", "kernel_width should not be less than 3, entered value was: 1\n", "kernel_width", "3"},
    {"kernel_width=2", "kernel_width should not be less than 3, entered value was: 2\n", "kernel_width", "3"},
    {"kernel_width=7", "", "kernel_width", "7"},
    {"output_bitmap=0", "", "output_bitmap", "0"},
    {"output_bitmap=128",
     "output_bitmap must be greater than or equal to 0, and less than128, entered value was: 128\n",
     "output_bitmap", "-1"},
    {"output_bitmap=127abc", "", "output_bitmap", "127"},
    {"output_parameters=0x5",
     "Number of output parameters must be greater than 0, entered value was: 0\n", "output_parameters", "1"},
    {"trees=ten", "Number of trees less than 1: ten\n", "trees", "-1"},
    {"trees=12abc", "", "trees", "12"},
    {"crossvalidation_iterations=0", "", "crossvalidation_iterations", "0"},
    {"crossvalidation_iterations=-2",
     "crossvalidation_iterations must be greater than or equal to 0, entered value was: -2\n",
     "crossvalidation_iterations", "0"},
    {"image_dep_seg_thresh=-1",
     "image_dep_seg_thresh should not be less than 0 or more than 255, entered value was: -1\n",
     "image_dep_seg_thresh", "0"},
    {"image_dep_seg_thresh=256",
     "image_dep_seg_thresh should not be less than 0 or more than 255, entered value was: 256\n",
     "image_dep_seg_thresh", "0"},
    {"image_dep_seg_thresh=255", "", "image_dep_seg_thresh", "255"},
    {"hosf_x_cells=0", "hosf_x_cells should not be less than 1, entered value was: 0\n", "hosf_x_cells", "3"},
    {"object_hypothesis_dimensions=-3",
     "Object_hypothesis_dimensions must be greater than 0, value specified was: -3\n",
     "object_hypothesis_dimensions", "0"},
    {"num_viewpoints=0", "num_viewpoints should not be less than 1, entered value was: 0\n",
     "num_viewpoints", "-1"},
    // Outside the range of int: refused, never wrapped (4294967298 would wrap to 2).
    {"classes=4294967298", "the number of classes was not greater than 0: 4294967298\n", "classes", "-1"},
    {"output_parameters=4294967297",
     "Number of output parameters must be greater than 0, entered value was: 4294967297\n",
     "output_parameters", "1"},
    {"sf_patch_size=-4294967296",
     "sf_patch_size should not be less than 0, entered value was: -4294967296\n", "sf_patch_size", "3"},
    {"kmeans_max_iters=99999999999999999999999",
     "kmeans_max_iters should not be less than 1, entered value was: 99999999999999999999999\n",
     "kmeans_max_iters", "10000"},
    {"kmeans_max_iters=2147483647", "", "kmeans_max_iters", "2147483647"},
    // Numbers.
    {"ratio=0.5abc", "", "ratio", "0.5"},
    {"ratio=1", "Ratio not between 0 and 1: 1\n", "ratio", "-1"},
    {"feature_ratio=0", "feature_ratio not between 0 and 1: 0\n", "feature_ratio", "-1"},
    {"training_ratio=1",
     "training_ratio must be greater than 0, and less than 1, entered value was: 1\n", "training_ratio", "0"},
    {"training_ratio=0.7", "", "training_ratio", "0.7"},
    {"dep_seg_thresh=-0.50", "Invalid value for dep_seg_thresh: -0.5\n", "dep_seg_thresh", "0"},
    {"detector_threshold=1", "", "detector_threshold", "1"},
    {"detector_threshold=1.5",
     "detector_threshold should be between 0 and 1, entered value was: 1.5\n", "detector_threshold", "0.5"},
    {"sf_ml_training_fraction=1",
     "sf_ml_training_fraction should not be more than 1, entered value was: 1\n",
     "sf_ml_training_fraction", "0"},
    {"sf_ml_training_fraction=-0.1",
     "sf_ml_training_fraction should not be negative, entered value was: -0.1\n",
     "sf_ml_training_fraction", "0"},
    {"brightness_constancy_likelihood_decay=0",
     "brightness_constancy_likelihood_decay should be less than 0, entered value was: 0\n",
     "brightness_constancy_likelihood_decay", "-1"},
    {"frame_interval=nan", "frame_interval should be greater than 0, entered value was: nan\n",
     "frame_interval", "0"},
    {"image_impulse_noise_level=0", "", "image_impulse_noise_level", "0"},
    {"sf_patch_ssd_gate=abc", "sf_patch_ssd_gate should be greater than 0, entered value was: abc\n",
     "sf_patch_ssd_gate", "100000"},
};
// Every row starts from a new store, so the repeat rules tested above cannot affect these rows,
// and their order does not matter.
INSTANTIATE_TEST_SUITE_P(ScalarRules, ConfigurationFile, ::testing::ValuesIn(scalar_cases));

// A file that cannot be opened is reported but does not raise: the constructor still delivers a
// usable store, and the caller sees the problem only on standard error.
TEST(Configuration, MissingFileKeepsEveryDefault) {
  config_dir dir;
  const std::string path = dir.file("absent.cfg");
  auto result = load(path);
  ASSERT_TRUE(result.store);
  EXPECT_EQ(result.err, "Input config file was not opened: " + path + "\n");
  const zv::configuration defaults;
  // The sizes are compared first because the loop walks the list of defaults only. A key present
  // just in the loaded store would not be visited, and a different size is what reveals it.
  ASSERT_EQ(result.store->parameter_list().size(), defaults.parameter_list().size());
  for (const zv::parameter& p : defaults.parameter_list())
    EXPECT_EQ(value_text(*result.store, p.name), value_text(defaults, p.name)) << p.name;
}

TEST(Configuration, UnreadablePathIsReportedAndKeepsDefaults) {
  config_dir dir;
  // An empty name yields the directory itself. On Linux a directory can be opened for reading and
  // only the read fails, so this reaches the "Error reading" message and not the "was not opened"
  // one of a missing file.
  const std::string folder = dir.file("");
  auto result = load(folder);
  ASSERT_TRUE(result.store);
  EXPECT_EQ(result.err, "Error reading config file: " + folder + "\n");
  EXPECT_EQ(value_text(*result.store, "classes"), "-1");
}

TEST(Configuration, NullOrEmptyPathKeepsDefaults) {
  ::testing::internal::CaptureStderr();
  // The cast selects the constructor that takes a C string, and the next line selects the one that
  // takes std::string. Each has its own message, and since both stores are built within one
  // capture, the messages must appear in this order.
  const zv::configuration from_null(static_cast<const char*>(nullptr));
  const zv::configuration from_empty(std::string(""));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Null char array location passed to config file constructor.\n"
            "Empty string location passed to config file constructor.\n");
  EXPECT_EQ(value_text(from_null, "kmeans_max_iters"), "10000");
}

// A malformed token ends the read with its position counted from 0; the tokens
// before it stay applied.
TEST(Configuration, MalformedTokensRaiseWithTheirPosition) {
  // The position in the message counts tokens, although its text says "line". In the second row
  // junk stands on the third line of the file but is token 1, because classes=3 is token 0 and
  // blank lines do not count. In the last row the second equals sign is the final character, and
  // it is refused just like one in the middle.
  struct row {
    const char* text;
    const char* details;
  } rows[] = {
      {"classes=3 x=1=2 trees=4",
       "Details: configuration::configure() : line 1 contained more than one equals sign: \"x=1=2\""},
      {"classes=3\n\n junk trees=4", "Details: No equals sign found in config file line 1: \"junk\""},
      {"classes=3 a==", "Details: configuration::configure() : line 1 contained more than one equals sign: \"a==\""},
  };
  config_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string path = dir.write("bad.cfg", r.text);
    auto result = load(path);
    EXPECT_FALSE(result.store);
    EXPECT_NE(result.error.find(r.details), std::string::npos) << result.error;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The text must open with the source path and have no tab before it, which is how an
    // error at level 0 is laid out.
    EXPECT_EQ(result.error.rfind("zv_core/configuration(", 0), 0u) << result.error;

    // A constructor that raises leaves no object to look at. The same file is therefore read again
    // through configure() on a store that already exists, which makes the values applied before
    // the bad token visible.
    zv::configuration store;
    std::ifstream in(path);
    try {
      store.configure(in);
      ADD_FAILURE() << "no error";
    } catch (const zv::exception_l& e) {
      // Level 0 means that no enclosing site added its own context while the error passed through.
      EXPECT_EQ(e.level, 0);
      const std::string text = e.what();
      EXPECT_EQ(text.substr(text.size() - 3), "\"\n\n");  // the message ends with its own line break
    }
    EXPECT_EQ(value_text(store, "classes"), "3");
    // trees=4 comes after the malformed token in the first two rows, so it must not have been
    // applied and the default is still there.
    EXPECT_EQ(value_text(store, "trees"), "-1");
  }
}

TEST(Configuration, ImportAppliesTokensWhereItStands) {
  config_dir dir;
  // The innermost file is written first because each outer file needs the path of the one it
  // imports. The order of effects is: main sets features=lbp, inner sets trees=7, has features=hog
  // refused and sets classes=4, deeper sets ratio=0.25, and then main has classes=9 refused.
  // Imported tokens thus follow the same repeat rules as if they stood in the importing file.
  const std::string inner = dir.write("inner.cfg", "trees=7 features=hog classes=4");
  const std::string deeper = dir.write("deeper.cfg", "import=" + inner + " ratio=0.25");
  auto result = load(dir.write("main.cfg", "features=lbp import=" + deeper + " classes=9 import=" +
                                               dir.file("missing.cfg") + " y_subregions=2"));
  ASSERT_TRUE(result.store) << result.error;
  // The announcement goes to standard output before the file is opened, so the missing file is
  // announced as well and its failure appears only on standard error.
  EXPECT_EQ(result.out, "Importing additional config file: \"" + deeper + "\"\n" +
                            "Importing additional config file: \"" + inner + "\"\n" +
                            "Importing additional config file: \"" + dir.file("missing.cfg") + "\"\n");
  // One operand has to be a std::string, since two character arrays cannot be joined with +. From
  // there on the whole chain is a std::string, and the second kRepeat needs no conversion.
  EXPECT_EQ(result.err, "features" + std::string(kRepeat) + "classes" + kRepeat +
                            "Error opening import file: " + dir.file("missing.cfg") + "\n");
  EXPECT_EQ(value_text(*result.store, "trees"), "7");
  EXPECT_EQ(value_text(*result.store, "features"), "lbp");
  EXPECT_EQ(value_text(*result.store, "classes"), "4");  // the import came first
  EXPECT_EQ(value_text(*result.store, "ratio"), "0.25");
  EXPECT_EQ(value_text(*result.store, "y_subregions"), "2");  // reading went on after the failed import
}

// A file that imports itself, or a chain back to a file still being read, is
// reported and skipped instead of recursing without end.
TEST(Configuration, ImportCycleIsReportedAndSkipped) {
  config_dir dir;
  // The path of a.cfg is fixed before the file exists, because b.cfg must name it and a.cfg must
  // name b.cfg.
  const std::string a = dir.file("a.cfg");
  const std::string b = dir.write("b.cfg", "trees=5 import=" + a + " x_subregions=6");
  dir.write("a.cfg", "classes=2 import=" + b + " y_subregions=3");
  auto result = load(a);
  ASSERT_TRUE(result.store) << result.error;
  EXPECT_EQ(result.out, "Importing additional config file: \"" + b + "\"\n" +
                            "Importing additional config file: \"" + a + "\"\n");
  // This is the only message. Had a.cfg been read a second time, classes=2 would have met a value
  // already set and printed the repeat message too. The tokens after the skipped import are still
  // applied in both files, as x_subregions and y_subregions show.
  EXPECT_EQ(result.err,
            "Import cycle: config file \"" + a + "\" is already being read, import skipped\n");
  EXPECT_EQ(value_text(*result.store, "trees"), "5");
  EXPECT_EQ(value_text(*result.store, "x_subregions"), "6");
  EXPECT_EQ(value_text(*result.store, "y_subregions"), "3");

  // The file is loaded as self.cfg but imports itself as ./self.cfg, so comparing the two names as
  // plain text would miss the cycle. The message quotes the name as it is written in the import.
  const std::string self = dir.write("self.cfg", "classes=2 import=./self.cfg");
  std::filesystem::path here = std::filesystem::current_path();
  // The working directory belongs to the whole process. It is changed so that the relative names
  // can be opened, and it is put back before the assertions, because a failing ASSERT leaves the
  // test at once and later tests would run in the wrong directory.
  std::filesystem::current_path(dir.file(""));
  auto selfish = load("self.cfg");
  std::filesystem::current_path(here);
  ASSERT_TRUE(selfish.store);
  EXPECT_EQ(selfish.err,
            "Import cycle: config file \"./self.cfg\" is already being read, import skipped\n");
}

TEST(Configuration, ErrorInImportedFileEndsTheRead) {
  config_dir dir;
  const std::string inner = dir.write("inner.cfg", "trees=3 oops");
  zv::configuration store;
  std::ifstream in(dir.write("main.cfg", "classes=2 import=" + inner + " ratio=0.5"));
  ::testing::internal::CaptureStdout();
  // The bare token oops in the inner file raises through the import and through the outer read.
  // trees=3 was applied before it and stays, while ratio=0.5 in the outer file is never reached.
  // Output is captured only to keep the import announcement out of the test log, and this capture
  // must end before the next one begins.
  EXPECT_THROW(store.configure(in), zv::exception_l);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(value_text(store, "trees"), "3");
  EXPECT_EQ(value_text(store, "ratio"), "-1");
  // The file is no longer counted as being read: importing it again works.
  std::ifstream again(dir.write("again.cfg", "import=" + dir.write("ok.cfg", "x_subregions=4")));
  ::testing::internal::CaptureStdout();
  // The store that raised is used again on purpose: an error must not leave it in a state that
  // blocks later imports.
  store.configure(again);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(value_text(store, "x_subregions"), "4");
}

TEST(Configuration, GetCopyOfUnregisteredKeyReportsAndLeavesOutput) {
  const zv::configuration store;
  // A value that the call could not plausibly produce, so that an unwanted write to the output
  // shows. Nothing is computed with it, which makes the exact comparison below valid.
  double out = 42.0;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(store.get_copy("mahalanobis_covariance", out));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Couldn't get parameter mahalanobis_covariance\n");
  EXPECT_EQ(out, 42.0);
}

// A wrong type raises, whereas an unknown key only returns false. The match is exact and no
// conversion is made: an int is not handed out as a double, nor a bool as an int, nor one vector
// pointer type as another.
TEST(Configuration, GetCopyWithAnotherTypeRaises) {
  const zv::configuration store;
  double as_double = 0;
  int as_int = 0;
  std::vector<float>* as_floats = nullptr;
  EXPECT_THROW(store.get_copy("kmeans_max_iters", as_double), zv::exception_l);
  EXPECT_THROW(store.get_copy("sf_two_stage_pf", as_int), zv::exception_l);
  EXPECT_THROW(store.get_copy("value_particle_upper_bounds", as_floats), zv::exception_l);
  try {
    store.get_copy("ratio", as_int);
    ADD_FAILURE() << "no error";
  } catch (const zv::exception_l& e) {
    // The message must name the key, the stored type and the requested type, which is what a
    // caller needs to find the mismatched call.
    EXPECT_NE(std::string(e.what()).find("\"ratio\" holds a value of type double, asked for as int"),
              std::string::npos)
        << e.what();
  }
}

TEST(Configuration, AddRegistersOnceAndNewKeysTakeNoValues) {
  zv::configuration store;
  ::testing::internal::CaptureStderr();
  // The name is already taken, so the call is reported and 12 is dropped; classes keeps its -1. It
  // does not raise.
  store.add<int>("classes", 12, 0);
  store.add<std::string>("private_key", "start", 3);
  // Registering a key does not make it settable from text. private_key is in the list, but
  // set_param has no rule for it, so it prints the message for unrecognised parameters and "start"
  // stays.
  store.set_param("private_key", "other");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Matching parameter named \"classes\" found at position i during add.\n"
            "Attempted to set an unrecognised parameter: \"private_key\" to a value of \"other\", "
            "check it dosen't belong to a subconfiguration not yet specified.\n");
  EXPECT_EQ(value_text(store, "classes"), "-1");
  EXPECT_EQ(value_text(store, "private_key"), "start");
  // The last argument is a type code that has to agree with the template argument. Above, 0 goes
  // with int and 3 with std::string; a double passed with 0 raises.
  EXPECT_THROW(store.add<double>("wrong_code", 1.0, 0), zv::exception_l);

  // Registering the key table again registers nothing, containers included.
  const std::size_t registered = store.parameter_list().size();
  ::testing::internal::CaptureStderr();
  store.initialise();
  const std::string again = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(store.parameter_list().size(), registered);
  // The repeated registration prints many lines, so the test searches for two container keys and
  // leaves the rest open. The unchanged list size covers the other keys.
  EXPECT_NE(again.find("Matching parameter named \"closing_kernel\" found at position i during add.\n"),
            std::string::npos);
  EXPECT_NE(again.find("Matching parameter named \"precomputed_of_paths\" found at position i during add.\n"),
            std::string::npos);

  // A container key starts null whatever is passed; the store never adopts it.
  std::vector<double> callers_own{1.0};
  store.add<std::vector<double>*>("private_list", &callers_own, -1);
  // The pointer starts out non-null so that the later null check proves get_copy wrote to it. The
  // call returns true because the key exists, even though its value is null; a caller has to check
  // both.
  std::vector<double>* list = &callers_own;
  EXPECT_TRUE(store.get_copy("private_list", list));
  EXPECT_EQ(list, nullptr);
}

// set_param follows the same repeat rules as a file. The first call for each key is silent because
// its default does not count as set; after that mode takes the new value, while sf_estimator
// reports and keeps the old one.
TEST(Configuration, SetParamAppliesTheKeysRule) {
  zv::configuration store;
  EXPECT_EQ(set_err(store, "mode", "scene_flow_demo"), "");
  EXPECT_EQ(set_err(store, "mode", "cc_noise_eval"),
            "mode parameter encountered multiple times in config file (using new one anyway)\n");
  EXPECT_EQ(value_text(store, "mode"), "cc_noise_eval");
  EXPECT_EQ(set_err(store, "sf_estimator", "particle"), "");
  EXPECT_EQ(set_err(store, "sf_estimator", "other"), "sf_estimator" + std::string(kRepeat));
}

// Some values are raw container pointers, and a member by member copy would leave two stores
// holding the same ones. The traits turn an accidentally restored copy operation into a test
// failure.
TEST(Configuration, IsNotCopyable) {
  EXPECT_FALSE(std::is_copy_constructible<zv::configuration>::value);
  EXPECT_FALSE(std::is_copy_assignable<zv::configuration>::value);
}

}  // namespace
