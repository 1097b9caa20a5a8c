/*
 * Checks that create_filter picks the class its configuration names and that failures reach the
 * caller with their own message and source. The first test identifies the built object by
 * dynamic_cast and probes one setting to show that init ran. The others provoke refusals at
 * different depths: the name lookup, a filter's init, a filter call and the tensor beneath it.
 */
#include "zv_smoothing/create_filter.h"

#include "zv_smoothing/bilateral_filter.h"
#include "zv_smoothing/gaussian_filter.h"
#include "zv_smoothing/kernel_filter.h"

#include "filter_test_support.h"

#include <memory>

using zv_test::config_with;

TEST(CreateFilter, BuildsTheNamedFilter) {
  {
    auto cfg = config_with({{"filter_type", "kernel"}, {"kernel_width", "3"}, {"kernel_vals", "1|2|1"}});
    std::unique_ptr<zv::Filter_interface> f(zv::create_filter(*cfg));
    auto* kernel = dynamic_cast<zv::Kernel_filter*>(f.get());
    ASSERT_NE(kernel, nullptr);
    // Three weights of width 3 give log(3) / log(3) + 0.5 = 1.5, truncated to one dimension.
    EXPECT_EQ(kernel->sizes(), std::vector<int>{3});
  }
  {
    auto cfg = config_with({{"filter_type", "gaussian"}, {"kernel_width", "5"}});
    std::unique_ptr<zv::Filter_interface> f(zv::create_filter(*cfg));
    ASSERT_NE(dynamic_cast<zv::Gaussian_filter*>(f.get()), nullptr);
    EXPECT_EQ(f->width(), 5);
  }
  {
    auto cfg = config_with({{"filter_type", "bilateral"}, {"bilateral_value_variance", "0.5"}});
    std::unique_ptr<zv::Filter_interface> f(zv::create_filter(*cfg));
    ASSERT_NE(dynamic_cast<zv::Bilateral_filter*>(f.get()), nullptr);
    // No `kernel_width` was given, so this also pins the default of 3.
    EXPECT_EQ(f->width(), 3);
  }
}

// Names are exact and case-sensitive; a filter whose init refuses passes the
// refusal through and leaves nothing allocated (the leak checker watches).
TEST(CreateFilter, RefusalsPassThrough) {
  EXPECT_RAISES(zv::create_filter(*config_with({})),
                "create_filter() : filter type specified in config file was  which is not a recognised filter type.");
  EXPECT_RAISES(zv::create_filter(*config_with({{"filter_type", "Gaussian"}})),
                "create_filter() : filter type specified in config file was Gaussian which is not a recognised filter "
                "type.");
  // With no weights the logarithm is not finite, which counts as 0 dimensions and is refused.
  EXPECT_RAISES(zv::create_filter(*config_with({{"filter_type", "kernel"}})),
                "Kernel_filter::init() : kernel_vals in config file had 0 elements. kernel_width was specified as 3 "
                "leading to an estimated 0 dimensions.");
  EXPECT_RAISES(zv::create_filter(*config_with({{"filter_type", "bilateral"}})),
                "Bilateral_filter::init() : bilateral_value_variance from config file was 0 perhaps it was not set");
}

// Error texts name the raising file as seen from this library.
TEST(CreateFilter, ErrorSourcesNameTheLibrary) {
  auto source_of = [](auto&& call) {
    try {
      call();
    } catch (const zv::exception_l& e) {
      const std::string text = e.what();
      // Keeps what precedes the first '(', the source name; a text without one would come back
      // whole.
      return text.substr(0, text.find('('));
    }
    return std::string("no exception");
  };
  EXPECT_EQ(source_of([] { zv::create_filter(*config_with({})); }), "zv_smoothing/create_filter");
  // The missing kernel is noticed before the tensor is read, so the empty tensor does not matter.
  EXPECT_EQ(source_of([] { zv::Kernel_filter().filter(zv_test::vec_tensor(), 0); }), "zv_smoothing/kernel_filter");
  EXPECT_EQ(source_of([] {
              auto cfg = config_with({{"kernel_width", "3"}, {"kernel_vals", "1|2|1"}});
              // At x = 0 a width-3 window starts at -1; Kernel_filter leaves that refusal to the
              // tensor, whose name must then appear.
              zv::Kernel_filter(*cfg).filter(zv_test::vec_tensor({2}), 0);
            }),
            "zv_smoothing/../zv_core/tensor");
  EXPECT_EQ(source_of([] {
              cv::Mat image;
              zv::Gaussian_filter().filter(image);
            }),
            "zv_smoothing/gaussian_filter");
  EXPECT_EQ(source_of([] { zv::Bilateral_filter().filter(zv_test::vec_tensor(), 0); }),
            "zv_smoothing/bilateral_filter");
}
