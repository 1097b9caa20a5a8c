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
// Returns "" on success, otherwise why it failed.
std::string make_dummy_recording(const std::string& path, int frames);

// Every frame of a recording as OpenNI itself delivers it, read straight from
// the library: depth as CV_16UC1 millimetres, colour as CV_8UC3 red, green,
// blue. Returns "" on success, otherwise why it failed.
std::string read_recording_directly(const std::string& path, std::vector<cv::Mat>& depth,
                                    std::vector<cv::Mat>& colour);

}  // namespace testing_oni
}  // namespace zv

#endif
