// Composite and list keys: configuration lines against the stored container or
// the exact refusal, the labels of samples, and the shared containers.

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include "config_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zv_test::config_dir;
using zv_test::load;
using zv_test::value_text;

// Feeds configuration text to the store and compares what it prints and what it then holds. Most
// cases are rows of file_case tables: the text, the complete standard error, one key, and that
// key's content as value_text prints it. Because the whole error text is compared, the wording,
// the number and the order of messages all count. Each table is handed to the ConfigurationFile
// suite under its own group name. Two plain tests at the end cover sample label counts and the
// sharing of containers between readers.
const file_case number_lists[] = {
    {"value_particle_upper_bounds=1|2.5||-4x", "", "value_particle_upper_bounds", "1,2.5,0,-4"},
    {"object_dynamics_matrix=3", "", "object_dynamics_matrix", "3"},
    {"location_noise=1|2 location_noise=3",
     "location_noise parameter encountered multiple times in config file\n", "location_noise", "1,2"},
    {"kernel_vals=0.1|0.2", "", "kernel_vals", "0.1,0.2"},
    {"kmeans_hierarchy_ratios=0.5|0.25|0.125", "", "kmeans_hierarchy_ratios", "0.5,0.25,0.125"},
    {"scale_noise=-1|-1|-1|-1|0|2", "", "scale_noise", "-1,-1,-1,-1,0,2"},
    {"scale_noise=1|1|1|1|-0.5 scale_noise=1|2",
     "An incorrect value was entered in scale_noise, all values must be greater than or equal to 0\n",
     "scale_noise", "1,2"},
    {"model_size=10|1|10|1|10|1|1",
     "Input format for model size is \"x_size|x_step|y_size|y_step|z_size|z_step|channels|scale1...\"\n",
     "model_size", "null"},
    {"model_size=10|1|10|1|10|1|1|1", "", "model_size", "10,1,10,1,10,1,1,1"},
    {"model_size=10|1|0|1|10|1|1|1",
     "The x,y,z sizes and number of channels for the model must all be greater than or equal to 1\n",
     "model_size", "null"},
    {"model_size=10|1|10|0|10|1|1|1",
     "The voxel steps in x,y,z must be positive nonzero numbers\n", "model_size", "null"},
    {"model_size=10|1|10|1|10|1|1|1|0 model_size=2|1|2|1|2|1|3|0.5",
     "An incorrect scale was entered for model_size, all scales must be greater than 0\n",
     "model_size", "2,1,2,1,2,1,3,0.5"},
    {"model_pose_limits=0|1|0.1|2|1|0.1",
     "One of the min limits for model_pose_limits was >= the max limit\n", "model_pose_limits", "null"},
    {"model_pose_limits=0|1", "Input format for model size is \"min_limit1|max_limit1|step1|...\"\n",
     "model_pose_limits", "null"},
    {"model_pose_limits=0|1|0.1|-2|1|0.5", "", "model_pose_limits", "0,1,0.1,-2,1,0.5"},
    {"classifier_detector_neighbours=1|-2|3",
     "Negative number found in parameter classifier_detector_neighbours.\n",
     "classifier_detector_neighbours", "1,0,3"},
    {"classifier_detector_neighbours=4|5",
     "classifier_detector_neighbours should specify the number of neighbours in 3 dimensions, but "
     "there were 2 entries.\n",
     "classifier_detector_neighbours", "4,5"},
    {"classifier_detector_roi=1|2|30|40", "", "classifier_detector_roi", "1,2,30,40"},
    {"classifier_detector_roi=1|2|30",
     "classifier_detector_roi requires 4 parameters of the form x|y|width|height, but there were 3 "
     "values.\n",
     "classifier_detector_roi", "null"},
    {"classifier_detector_roi=-1|2|3|4 classifier_detector_roi=0|-2|3|4 classifier_detector_roi=5|6|7|8",
     "classifier_detector_roi had a negative x value specified -1.\n"
     "classifier_detector_roi had a negative y value specified -2.\n",
     "classifier_detector_roi", "5,6,7,8"},
};
// The outcome of a bad list depends on the key. A second location_noise is reported and the first
// kept, but after a refused scale_noise or model_size the next one is taken. A negative neighbour
// count is reported and stored as 0, so 1|-2|3 becomes 1,0,3, and a wrong number of neighbours is
// reported yet still stored. In plain number lists an empty field reads as 0 and trailing letters
// are dropped: 1|2.5||-4x gives 1,2.5,0,-4.
INSTANTIATE_TEST_SUITE_P(NumberLists, ConfigurationFile, ::testing::ValuesIn(number_lists));

// One closing_kernel line fills two keys: the element itself and closing_iterations, which is why
// some rows look at the latter. A refused line leaves both untouched, so closing_iterations stays
// at its default of 0. The expected text reads columns x rows @ anchor, shape, then one value per
// cell: a 3x3 rectangle shows nine ones. With 3 columns an anchor of 2 is accepted, while 0, 3 and
// 4 are refused. A custom 2x2 shape with three values is refused because it has four cells.
const file_case kernels[] = {
    {"closing_kernel=3|3|2|2|0|1", "", "closing_kernel", "3x3@2,2 shape 0 values 111111111"},
    {"closing_kernel=3|3|2|2|100|1|0|1|0|1|1|1|0|1|0", "", "closing_kernel",
     "3x3@2,2 shape 100 values 010111010"},
    {"closing_kernel=3|3|2|2|1|4", "", "closing_iterations", "4"},
    {"closing_kernel=3|3|2|2|100|1|0|300", "value not from 0 to 255: 300\n", "closing_kernel", "null"},
    {"closing_kernel=3|3|4|2|0|1", "Anchorx parameter less than 1 or more than ncols: 4\n",
     "closing_kernel", "null"},
    {"closing_kernel=3|3|1|0|0|1", "Anchory parameter less than 1 or more than nrows: 0\n",
     "closing_kernel", "null"},
    // OpenCV counts the anchor from 0 inside the element: the width itself is outside.
    {"closing_kernel=3|3|3|1|0|1", "Anchorx parameter less than 1 or more than ncols: 3\n",
     "closing_kernel", "null"},
    {"closing_kernel=5|3|1|3|0|1", "Anchory parameter less than 1 or more than nrows: 3\n",
     "closing_kernel", "null"},
    {"closing_kernel=0|3|1|1|0|1", "ncols less than 1: 0\n", "closing_kernel", "null"},
    {"closing_kernel=3|-3|1|1|0|1", "nrows less than 1: -3\n", "closing_kernel", "null"},
    {"closing_kernel=3|3|1|1|3|1",
     "Shape parameter must be 0 (rect), 1 (cross), 2 (ellipse) or 100 (custom). Entered value was: 3\n",
     "closing_kernel", "null"},
    {"closing_kernel=3|3|1|1|0|0",
     "number of iterations must be greater than 0, entered value was: 0\n", "closing_iterations", "0"},
    {"closing_kernel=3|3|1|1|0",
     "Format incorrect, kernel should be entered as \"cols|rows|anchorx|anchory|shape|iterations|"
     "value1...\", entered value was: \"3|3|1|1|0\"\n",
     "closing_kernel", "null"},
    // A custom shape needs a value for every cell of the element.
    {"closing_kernel=3|3|1|1|100|2",
     "Format incorrect, kernel should be entered as \"cols|rows|anchorx|anchory|shape|iterations|"
     "value1...\", entered value was: \"3|3|1|1|100|2\"\n",
     "closing_iterations", "0"},
    {"closing_kernel=2|2|1|1|100|2|1|1|1",
     "Format incorrect, kernel should be entered as \"cols|rows|anchorx|anchory|shape|iterations|"
     "value1...\", entered value was: \"2|2|1|1|100|2|1|1|1\"\n",
     "closing_kernel", "null"},
    // Beyond the range of int a field saturates (4294967299 would wrap to 3).
    {"closing_kernel=4294967299|3|1|1|0|1",
     "Format incorrect, kernel should be entered as \"cols|rows|anchorx|anchory|shape|iterations|"
     "value1...\", entered value was: \"4294967299|3|1|1|0|1\"\n",
     "closing_kernel", "null"},
    {"closing_kernel=3|3|2|2|0|1 closing_kernel=5|5|2|2|0|3",
     "closing_kernel parameter encountered multiple times in config file\n", "closing_iterations", "1"},
};
// The last row shows that a repeated kernel is ignored as a whole: closing_iterations keeps the 1
// of the first line, not the 3 of the second.
INSTANTIATE_TEST_SUITE_P(ClosingKernel, ConfigurationFile, ::testing::ValuesIn(kernels));

// Here a repeated key adds an entry, and a bad entry is dropped without disturbing its neighbours.
// Duplicates are kept for ip_step, where order and repetition both show in the result, but
// reported and dropped for haar_setting, scale and stereo_setting. The samples limit of a scale
// depends on its radius: (16,1,1) exceeds 8*1 and is refused, while (4,0.5,2) sits exactly on
// 8*0.5 = 4 and is accepted. For haar_setting 15 is the highest extra_settings taken, and a
// seventh field is ignored.
const file_case lists[] = {
    {"ip_step=grey ip_step=resize ip_step=grey", "", "ip_step", "grey,resize,grey"},
    {"sf_gt_disp_loc=a.png colour_model_locs=m precomputed_of_paths=f1 precomputed_of_paths=f2", "",
     "precomputed_of_paths", "f1,f2"},
    {"model_loc=m1.txt model_loc=m2.dat model_loc=txt model_loc=m3.txt",
     "model_loc does not have a .txt extension: m2.dat\nmodel_loc does not have a .txt extension: txt\n",
     "model_loc", "m1.txt,m3.txt"},
    {"haar_setting=face.xml|1.2|3|20|20|0 haar_setting=face.xml|1.2|3|20|20|0",
     "Repeated occurence of scale \"face.xml|1.2|3|20|20|0\" found\n", "haar_setting",
     "[face.xml,1.2,3,20,20,0]"},
    {"haar_setting=face.xml|1.2|3|20|20",
     "Format incorrect, samples should be entered as "
     "\"cascade_loc|scale_rate|detections|base_width|base_height|extra_settings\", entered value "
     "was: \"face.xml|1.2|3|20|20\"\n",
     "haar_setting", "null"},
    {"haar_setting=f|-1|3|20|20|0 haar_setting=f|1|0|20|20|0 haar_setting=f|1|1|0|20|0 "
     "haar_setting=f|1|1|1|0|0 haar_setting=f|1|1|1|1|16 haar_setting=f|1|1|1|1|15|extra",
     "scale_rate parameter less than 0: -1\ndetections parameter less than 1: 0\n"
     "base_width parameter less than 1: 0\nbase_height less than 1: 0\n"
     "extra_settings less than 0 or greater than 15: 16\n",
     "haar_setting", "[f,1,1,1,1,15]"},
    {"scale=(8,1,1) scale=(8,1,1) scale=(16,1,1) scale=(4,0.5,2)",
     "Repeated occurence of scale \"(8,1,1)\" found\n"
     "Samples parameter not between 1 and 8*radius (8): 16\n",
     "scale", "(8,1,1)(4,0.5,2)"},
    {"scale=8,1,1) scale=(8,1) scale=(8,1,1",
     "Format incorrect, scales should be entered as \"(samples,radius,scale_factor)\", entered value "
     "was: \"8,1,1)\"\n"
     "Format incorrect, scales should be entered as \"(samples,radius,scale_factor)\", entered value "
     "was: \"(8,1)\"\n"
     "Format incorrect, scales should be entered as \"(samples,radius,scale_factor)\", entered value "
     "was: \"(8,1,1\"\n",
     "scale", "null"},
    {"scale=(8,0,1) scale=(0,1,1) scale=(8,1,0)",
     "Radius not greater than 0: 0\nSamples parameter not between 1 and 8*radius (8): 0\n"
     "scale_factor parameter not greater than 0: 0\n",
     "scale", "null"},
    {"stereo_setting=5|true|5|false|640|480|64|0 stereo_setting=5|true|5|false|640|480|64|0 "
     "stereo_setting=5|true|5|false|640|480|700|0",
     "Repeated occurence of stereo settings \"5|true|5|false|640|480|64|0\" found\n"
     "max_disp must be positive, and less than the image width: 700\n",
     "stereo_setting", "[5,1,5,0,640,480,64,0]"},
    {"stereo_setting=24|true|5|false|640|480|64|0 stereo_setting=5|1|5|false|640|480|64|0 "
     "stereo_setting=5|true|2|false|640|480|64|0 stereo_setting=5|true|5|0|640|480|64|0 "
     "stereo_setting=5|true|5|false|1025|480|64|0 stereo_setting=5|true|5|false|640|769|64|0 "
     "stereo_setting=5|true|5|false|640|480|64|65 stereo_setting=5|true|5|false|640|480|300|20 "
     "stereo_setting=5|true|5|false|640|480|64",
     "sms parameter less than 1, or more than 23: 24\n"
     "ec parameter must be true or false, passed value was: 1\n"
     "ems parameter less than 3, or more than 11: 2\n"
     "back_and_forth parameter must be true or false, passed value was: 0\n"
     "width parameter less than 1, or more than 1024: 1025\n"
     "height parameter less than 1, or more than 768: 769\n"
     "min_disp must be positive, and less than the image width minus 11, and less than the max "
     "disparity: 65\n"
     "The distance between min and max disparity must be less than 240: 280\n"
     "Format incorrect, stereo settings should be entered as "
     "\"stereo_mask_size|edge_correlation_on|edge_mask_size|back_and_forth_on|width|height|max_disp|"
     "min_disp\", entered value was: \"5|true|5|false|640|480|64\"\n",
     "stereo_setting", "null"},
    {"sequence_lengths=5 sequence_lengths=0 sequence_lengths=-3 sequence_lengths=abc "
     "sequence_lengths=12abc sequence_lengths= sequence_lengths=99999999999",
     "sequence_lengths specified was less than 1\nsequence_lengths specified was less than 1\n"
     "sequence_lengths specified was not an integer: \"abc\"\n"
     "sequence_lengths specified was not an integer: \"\"\n"
     "sequence_lengths specified was not an integer: \"99999999999\"\n",
     "sequence_lengths", "5,12"},
    {"stereo_setting=5|true|5|false|4294967936|480|64|0",
     "width parameter less than 1, or more than 1024: 2147483647\n", "stereo_setting", "null"},
    {"pixel_sizes=0.5|0.25 pixel_sizes=1 pixel_sizes=0|1",
     "Format incorrect, pixel_sizes should be entered as \"pixel_width, pixel_height\" (where "
     "clockwise camera rotations are positive), entered value was: \"1\"\n"
     "Either pixel width or height was not greater than 0 (0,1)\n",
     "pixel_sizes", "(0.5,0.25)"},
};
// Stereo flags must be the words true or false, although value_text prints them as 1 and 0. The
// disparity span is checked after the single limits: 300 and 20 are each accepted, but 300-20 =
// 280 is refused. Oversized numbers are treated differently by key: sequence_lengths reports
// 99999999999 as not an integer, while a stereo width of 4294967936 saturates to 2147483647 and
// fails the range check; wrapped to 32 bits it would be 640 and pass.
INSTANTIATE_TEST_SUITE_P(Lists, ConfigurationFile, ::testing::ValuesIn(lists));

// For bumblebee_params, extrinsic_camera_params and projection_offsets a refused line still takes
// up an entry, so the cameras after it keep their index. The entry holds whatever was accepted
// before the fault: a bad x centre leaves [], a bad y centre leaves [0.5]. Code that reads these
// lists must therefore check an entry's length before indexing into it. An image width of 320.7 is
// cut to 320.
const file_case cameras[] = {
    {"bumblebee_params=0.5|0.5|1.2|1.2|640|480 bumblebee_params=0.4|0.6|1|1.1|320.7|240|0.1",
     "Format incorrect, samples should be entered as "
     "\"x_centre|y_centre|x_focal_length_in_pixels|y_focal_length_in_pixels|image_width|image_"
     "height|baseline\", entered value was: \"0.5|0.5|1.2|1.2|640|480\"\n",
     "bumblebee_params", "[][0.4,0.6,1,1.1,320,240,0.1]"},
    {"bumblebee_params=1.5|0.5|1|1|640|480|1 bumblebee_params=0.5|-0.1|1|1|640|480|1",
     "x centre not between 0 and 1 : 1.5\ny centre not between 0 and 1 : -0.1\n", "bumblebee_params",
     "[][0.5]"},
    {"extrinsic_camera_params=0|10|-5|1|2|3 extrinsic_camera_params=1|2",
     "Format incorrect, extrinsice camera parameters should be entered as "
     "\"euler_z(roll)|euler_x(pitch)|euler_y(yaw)|x_offset|y_offset|z_offset\" (where clockwise "
     "camera rotations are positive), entered value was: \"1|2\"\n",
     "extrinsic_camera_params", "[0,10,-5,1,2,3][]"},
    // Without '|': refused, and the camera keeps an (empty) entry in its position.
    {"projection_offsets=12 projection_offsets=3|-4",
     "Format incorrect, projection_offsets should be entered as \"x_offset|y_offset\". Entered value "
     "was: \"12\"\n",
     "projection_offsets", "[][3,-4]"},
    {"camera_proj_mats=1|2|3|4|5|6|7|8|9|10|11 camera_proj_mats=1|2|3|4|5|6|7|8|9|10|11|12",
     "When reading camera_proj_mats, should be 12 values, entry was: 1|2|3|4|5|6|7|8|9|10|11\n",
     "camera_proj_mats", "[1,2,3,4,5,6,7,8,9,10,11,12]"},
    {"camera_space_transform=1|0|0|0|0|1|0|0|0|0|1|0|0|0|0|1|7",
     "When reading camera_space_transform, should be 16 values, entry was: "
     "1|0|0|0|0|1|0|0|0|0|1|0|0|0|0|1|7\n",
     "camera_space_transform", ""},
};
// The matrix keys behave differently: a camera_proj_mats line with 11 values leaves no entry, so
// the next matrix takes the first position. After a camera_space_transform line with 17 values the
// container exists but is empty, hence an expected text of "" and not "null".
INSTANTIATE_TEST_SUITE_P(Cameras, ConfigurationFile, ::testing::ValuesIn(cameras));

// One sample line feeds two keys: location, frame and box go to sample, the remaining fields to
// class_vector. The labels of all samples lie in one flat list with no separators, so a reader
// needs the label count to find them: with three per sample, the second sample's labels start at
// index 3. Some texts appear twice, once per key, to show that both containers agree.
const file_case samples[] = {
    {"output_parameters=3 sample=a.png|-1|0|10|0|20|1|2|3 sample=v.avi|4|1|2|3|4|0|1|2", "", "class_vector",
     "1,2,3,0,1,2"},
    // An empty label field reads as 0.
    {"sample=a.png|-1|0|10|0|20|1 sample=b.png|-1|0|10|0|20|", "", "class_vector", "1,0"},
    {"sample=a.png|-1|0|10|0|20|1 sample=b.png|-1|0|10|0|20|", "", "sample",
     "[a.png,-1,0,10,0,20][b.png,-1,0,10,0,20]"},
    {"sample=a.png|x|0|10|0|20|1 sample=a.png|-2|0|10|0|20|1 sample=a.png|1|-1|10|0|20|1 "
     "sample=a.png|1|5|4|0|20|1 sample=a.png|1|0|10|-3|20|1 sample=a.png|1|0|10|9|8|1 "
     "sample=a.png|1|0|10|0",
     "Frame parameter was non numeric (old style sample list?): x\n"
     "Frame parameter less than -1: -2\n"
     "x1 less than 0: -1\n"
     "x2 (4)  less than x1 (5)\n"
     "y1 less than 0: -3\n"
     "y2 (8)  less than y1 (9)\n"
     "Format incorrect, samples should be entered as \"location|frame|x1|x2|y1|y2|value1...\", "
     "entered value was: \"a.png|1|0|10|0\"\n",
     "sample", "null"},
    // A sample refused for a label adds neither itself nor any of its labels.
    {"classes=3 sample=a.png|-1|0|1|0|1|2 sample=b.png|-1|0|1|0|1|3 sample=c.png|-1|0|1|0|1|1",
     "class parameter not below number of classes (3): 3\n", "class_vector", "2,1"},
    {"classes=3 sample=a.png|-1|0|1|0|1|2 sample=b.png|-1|0|1|0|1|3 sample=c.png|-1|0|1|0|1|1",
     "class parameter not below number of classes (3): 3\n", "sample",
     "[a.png,-1,0,1,0,1][c.png,-1,0,1,0,1]"},
    // Only keys given before the sample count.
    {"sample=a.png|-1|0|1|0|1|7 classes=3", "", "class_vector", "7"},
    {"sample=a.png|7x|0|1|0|1|0", "", "sample", "[a.png,7,0,1,0,1]"},
    {"sample=a.png|99999999999|0|1|0|1|0",
     "Frame parameter was non numeric (old style sample list?): 99999999999\n", "sample", "null"},
};
// Frame -1 is accepted and -2 is not. Trailing letters are dropped, so 7x reads as 7, but a frame
// too large for an int gets the same message as a non-numeric one. With classes=3 the label 3 is
// refused and 2 is kept, since labels count from 0.
INSTANTIATE_TEST_SUITE_P(Samples, ConfigurationFile, ::testing::ValuesIn(samples));

// A label count that differs from output_parameters is only reported. The samples' labels are
// stored all the same, unlike a label that is too large for classes, which drops the whole sample.
TEST(ConfigurationSpecialKeys, SampleLabelCountIsCheckedAgainstOutputs) {
  // Must outlive the load call, because its destructor removes the folder with the file in it.
  config_dir dir;
  auto result = load(dir.write("run.cfg", "sample=a.png|-1|0|1|0|1|1|2 sample=b.png|-1|0|1|0|1|5|6|7"));
  // load leaves the store null when construction throws, and the store is dereferenced below, so
  // the test has to stop here.
  ASSERT_TRUE(result.store);
  // The file does not set output_parameters, so the default of 1 applies, and samples with two and
  // three labels each print a line.
  EXPECT_EQ(result.err,
            "2 parameters in sample but output dimensions specified as 1\n"
            "3 parameters in sample but output dimensions specified as 1\n");
  // Two labels from the first sample and three from the second, with nothing in the list to mark
  // where one ends. Readers that assume one label per sample would pair them wrongly.
  EXPECT_EQ(value_text(*result.store, "class_vector"), "1,2,5,6,7");
}

// Readers get the store's own containers: a change made through one reader is
// seen by every later reader.
TEST(ConfigurationSpecialKeys, ContainersAreSharedNotCopied) {
  // No file is needed: set_param takes the same value text that follows the equals sign in a
  // configuration file.
  zv::configuration store;
  store.set_param("value_particle_upper_bounds", "1|2|3|4|5|6");
  // get_copy fills in a pointer to the container, not a copy of its elements. Both pointers belong
  // to the store, so the test uses them while the store lives and never deletes them.
  std::vector<double>* first = nullptr;
  std::vector<double>* second = nullptr;
  ASSERT_TRUE(store.get_copy("value_particle_upper_bounds", first));
  ASSERT_TRUE(store.get_copy("value_particle_upper_bounds", second));
  // get_copy also returns true for a key whose container is null, so the pointer needs its own
  // check before it is dereferenced.
  ASSERT_NE(first, nullptr);
  // Compares addresses, not contents: two equal copies would fail here.
  EXPECT_EQ(first, second);
  (*first)[3] = 0.5;
  // Fetched only after the write through first, so the 0.5 it sees at index 3, in place of the 4
  // that was set, must come from the shared list.
  std::vector<double>* third = nullptr;
  store.get_copy("value_particle_upper_bounds", third);
  EXPECT_EQ((*third)[3], 0.5);

  // Setting a sample creates class_vector as a side effect; the key is never set by its own name
  // here.
  std::vector<double>* labels = nullptr;
  store.set_param("sample", "a.png|-1|0|1|0|1|1");
  store.get_copy("class_vector", labels);
  ASSERT_NE(labels, nullptr);
  labels->push_back(4);  // the croppers add labels of extra crops this way
  // value_text fetches the list again through get_copy, so it acts as an independent reader: 1
  // came from the sample line and 4 from the push_back. Appending through a borrowed pointer thus
  // changes the store even for readers that hold it as const.
  EXPECT_EQ(value_text(store, "class_vector"), "1,4");
}

}  // namespace
