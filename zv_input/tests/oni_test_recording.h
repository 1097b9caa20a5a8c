#ifndef ZV_INPUT_TESTS_ONI_TEST_RECORDING_H
#define ZV_INPUT_TESTS_ONI_TEST_RECORDING_H

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace zv {
namespace testing_oni {

// Records about `frames` frames of OpenNI's test device ("Dummy": 320x240 depth
// in millimetres and RGB colour) to `path` and makes the file playable. The
// library's recorder leaves out the streams' cropping record, without which
// playback delivers no frame; one record that playback does not need
// (xnIsGenerating, of the same length) is rewritten into a disabled cropping.
// The recording is made by the separate program zv_make_dummy_oni, given 30 s
// and up to three tries, since the library's recorder can deadlock at teardown.
// Returns "" on success, otherwise why it failed.
std::string make_dummy_recording(const std::string& path, int frames);

// Every frame of each stream of a recording, read straight from the library,
// one stream at a time, converted as the reader converts them: depth to CV_64FC1
// metres, colour to CV_8UC3 blue, green, red. Returns "" on success, otherwise
// why it failed.
//
// A reader playing both streams at once may not see every frame of both: the
// library keeps only the latest frame of a stream, and where the recording
// holds two frames of one stream in a row, reading the other stream lets the
// first of them be replaced. What it hands out is always a subsequence.
std::string read_recording_directly(const std::string& path, std::vector<cv::Mat>& depth,
                                    std::vector<cv::Mat>& colour);

// Index of the first of `frames` from `from` on that equals `image`; -1 if none.
int find_frame(const std::vector<cv::Mat>& frames, const cv::Mat& image, int from = 0);

cv::Mat metres_of(const cv::Mat& millimetres);  // CV_16UC1 millimetres to CV_64FC1 metres
cv::Mat bgr_of(const cv::Mat& rgb);

}  // namespace testing_oni
}  // namespace zv

#endif
