/*
 * Cuts objects out of paired appearance and depth images, searches for dense boxes through
 * integral images, and lays images out as mosaics. segment_and_recentre chains image_median,
 * threshold_image_pair, find_object_center and recenter_image, and the ROI stored in the depth
 * image is the state that passes between them, so their order matters. Pixel work goes through
 * cv::Mat headers laid over the IplImage buffers, either the whole buffer or the ROI, so writing
 * to such a header changes the image itself. centre_surround_check binarises a copy, sums it once
 * and then scores each box from four lookups per region. The mosaic functions all end in the two
 * pairwise joins, which paste onto a fresh black canvas.
 */
#include "zv_core/image_utils.h"

#include "zv_core/Opencv_io.h"
#include "zv_core/exception_l.h"

#include <opencv2/highgui.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace zv {

namespace {

// The byte-addressed functions read channel 0 as one byte per channel: any
// other element size would be read as garbage.
void require_8_bit(const IplImage* image, const char* operation) {
  // Clearing the sign flag lets signed and unsigned 8-bit depths both pass.
  if ((image->depth & ~IPL_DEPTH_SIGN) != 8)
    ZV_RAISE(operation << " : image has depth " << image->depth
                       << " but only 8-bit images can be read");
}

// The whole buffer of an 8-bit image as unsigned bytes: the depth-based
// functions read a signed 8-bit image's bytes as unsigned values too.
cv::Mat whole_bytes(const IplImage* image) {
  const cv::Mat whole = cv_compat::as_whole_mat(image);
  // This second header shares the image's memory and only relabels the element type, so setTo on
  // the result edits the image. It must not outlive the image.
  return cv::Mat(whole.rows, whole.cols, CV_8UC(whole.channels()), whole.data, whole.step);
}

// An image without ROI gets one covering all of it (left set for the caller).
void ensure_roi(IplImage* image) {
  if (!image->roi) cvSetImageROI(image, cvRect(0, 0, image->width, image->height));
}

}  // namespace

void check_image(cv::Mat& image) {
  const char* const window = "Image check";
  cv::namedWindow(window, cv::WINDOW_AUTOSIZE);
  cv::imshow(window, image);
  // A delay of 0 waits without limit. HighGUI also handles its window events inside waitKey, so
  // the picture would not be drawn without this call.
  cv::waitKey(0);
  cv::destroyWindow(window);
}

void check_image(IplImage* image) {
  cv::Mat header = cv_compat::as_mat(image);
  check_image(header);
}

void recenter_image(int x, int y, IplImage*& image) {
  // With the ROI gone, the header taken for the copy below covers the whole old image, and x and y
  // count from its top left corner.
  cvResetImageROI(image);
  const int w = image->width, h = image->height;
  // Each side is twice the larger distance from the point to an edge, so the whole old image fits.
  // For w = 100 and x = 30 the width is 140 and the old image is pasted at column 100 - 60 = 40,
  // which puts x at 70, the middle. For x = 80 the width is 160 and the paste column is 0.
  IplImage* centred = cvCreateImage(cvSize(2 * std::max(x, w - x), 2 * std::max(y, h - y)),
                                    image->depth, image->nChannels);
  cv::Mat target = cv_compat::as_mat(centred);
  // cvCreateImage leaves the pixels uninitialised, so the border around the pasted image has to be
  // cleared explicitly.
  target.setTo(cv::Scalar::all(0));
  cv_compat::as_mat(image).copyTo(
      target(cv::Rect(std::max(0, w - 2 * x), std::max(0, h - 2 * y), w, h)));
  // The old image is the source of the copy above, so it can be released only now. Other pointers
  // to it held by callers become invalid.
  cvReleaseImage(&image);
  image = centred;
}

void combine_depth_maps(IplImage* a, IplImage* b) {
  if (a->width != b->width || a->height != b->height || a->depth != b->depth ||
      a->nChannels != b->nChannels) {
    std::cerr << "The 2 depth maps to be combined do not match: widths=" << a->width << ","
              << b->width << " heights=" << a->height << "," << b->height
              << " depths=" << a->depth << "," << b->depth << " nChannels=" << a->nChannels
              << "," << b->nChannels << std::endl;
    return;
  }
  // Checking a is enough, because the depths were found equal above.
  require_8_bit(a, "combine_depth_maps()");
  cv::Mat ma = cv_compat::as_whole_mat(a);
  const cv::Mat mb = cv_compat::as_whole_mat(b);
  const int step = a->nChannels;
  for (int y = 0; y < a->height; ++y) {
    uchar* ra = ma.ptr<uchar>(y);
    const uchar* rb = mb.ptr<uchar>(y);
    // Steps from pixel to pixel, so only channel 0 is merged and further channels of a keep their
    // values. With a = 250, b = 100 gives 100 and b = 245 gives 255; a = 240 still counts as a
    // depth and stays.
    for (int x = 0; x < a->width * step; x += step)
      if (ra[x] > 240) ra[x] = rb[x] <= 240 ? rb[x] : 255;
  }
}

void binary_image_convert(IplImage*& image, int threshold) {
  // Stricter than require_8_bit: signed 8-bit images are turned away here too.
  if (image->depth != IPL_DEPTH_8U) {
    std::cerr << "Image input to binary_image_convert was not 8 bit colour depth. (won't "
                 "take long to code if necesary)"
              << std::endl;
    return;
  }
  // For bytes, ">= threshold" is "> threshold - 1"; thresholds outside 0..255
  // give all 255 or all 0 as they should.
  cv::Mat whole = cv_compat::as_whole_mat(image);
  cv::threshold(whole, whole, threshold - 1.0, 255, cv::THRESH_BINARY);
}

namespace {

// A new image (caller releases it) holding `image` binarised at 1 and closed
// with the kernel inside the ROI, as the mask of the depth functions.
IplImage* closed_mask(IplImage* image, IplConvKernel* kernel, int iterations) {
  IplImage* binary = cvCloneImage(image);
  binary_image_convert(binary, 1);
  // The mask starts as a full copy because the closing writes only inside the ROI; outside it the
  // plain binarised values remain. A separate source image also keeps the closing from reading its
  // own output.
  IplImage* mask = cvCloneImage(binary);
  cv::Mat closed = cv_compat::as_mat(mask);
  cv_compat::morphology_like_2_4(cv_compat::as_mat(binary), closed, cv::MORPH_CLOSE, *kernel,
                                 iterations);
  cvReleaseImage(&binary);
  return mask;
}

}  // namespace

void find_object_center(int& x, int& y, IplImage* image, IplConvKernel* kernel,
                        int iterations) {
  require_8_bit(image, "find_object_center()");
  // Done before the mask is cloned, and it gives the loops below their bounds. Callers see the new
  // ROI on their image afterwards.
  ensure_roi(image);
  // Without a kernel the clone is not altered; it just lets both cases end with the same release.
  IplImage* mask = kernel ? closed_mask(image, kernel, iterations) : cvCloneImage(image);
  const CvRect roi = cvGetImageROI(image);
  const cv::Mat bytes = cv_compat::as_whole_mat(mask);
  const int step = mask->nChannels;
  long long count = 0;
  double sum_x = 0, sum_y = 0;
  // Rows and columns run in whole-image coordinates, so the centroid needs no ROI offset added and
  // can go straight to recenter_image.
  for (int row = roi.y; row < roi.y + roi.height; ++row) {
    const uchar* r = bytes.ptr<uchar>(row);
    for (int col = roi.x; col < roi.x + roi.width; ++col) {
      if (r[col * step] != 0) {
        ++count;
        sum_x += col;
        sum_y += row;
      }
    }
  }
  if (count > 0) {
    // The mean is truncated: object pixels in columns 4 and 7 give 11 / 2 = 5.
    x = static_cast<int>(sum_x / count);
    y = static_cast<int>(sum_y / count);
  } else {
    // With nothing found there is no mean to divide out, so the ROI's middle stands in and a
    // following recentring still has a usable point.
    x = roi.x + roi.width / 2;
    y = roi.y + roi.height / 2;
  }
  cvReleaseImage(&mask);
}

void threshold_image_pair(int upper, int lower, IplImage*& appearance, IplImage*& depth,
                          IplConvKernel* kernel, int iterations) {
  if (depth->nChannels != 1) {
    std::cerr << "depth image used for thresholding has " << depth->nChannels
              << " channels. Function only works for single channel" << std::endl
              << "app image passed had " << appearance->nChannels << " channels."
              << std::endl;
    return;
  }
  require_8_bit(depth, "threshold_image_pair()");
  if (appearance->width < depth->width || appearance->height < depth->height)
    ZV_RAISE("threshold_image_pair() : appearance image " << *appearance
                                                           << " is smaller than depth image "
                                                           << *depth);
  if (lower < 0) lower = 0;

  // Depth outside (lower, upper] is removed from the depth image itself.
  cv::Mat depth_bytes = whole_bytes(depth);
  cv::Mat keep;
  // inRange includes both limits, so adding 1 to the lower one makes it exclusive for whole bytes.
  // With lower = 75 and upper = 125 the values 76 to 125 stay.
  cv::inRange(depth_bytes, cv::Scalar(lower + 1.0), cv::Scalar(upper), keep);
  depth_bytes.setTo(0, keep == 0);

  // Built after the depth image has been cut, so that binarising at 1 marks just the pixels inside
  // the band. Made earlier, it would count every non-zero depth as object.
  IplImage* mask = kernel ? closed_mask(depth, kernel, iterations) : cvCloneImage(depth);
  // A closed mask holds 0 or 255 instead of depths, so its band is (1, 255], which selects the
  // 255s. Without a kernel the mask is the cut depth image and the original band applies again.
  const double band_low = kernel ? 1 : lower, band_high = kernel ? 255 : upper;
  cv::inRange(whole_bytes(mask), cv::Scalar(band_low + 1), cv::Scalar(band_high),
              keep);
  cvReleaseImage(&mask);
  // The depth image is matched to the top left corner of the appearance image, whatever their
  // ROIs. Appearance pixels beyond the depth image's size are not touched.
  cv_compat::as_whole_mat(appearance)(cv::Rect(0, 0, depth->width, depth->height))
      .setTo(cv::Scalar::all(0), keep == 0);
}

int image_median(IplImage* image, bool ignore_extremes) {
  require_8_bit(image, "image_median()");
  ensure_roi(image);
  const CvRect roi = cvGetImageROI(image);
  const cv::Mat bytes = cv_compat::as_whole_mat(image);
  const int step = image->nChannels;
  std::vector<uchar> values;
  values.reserve(static_cast<size_t>(roi.width) * roi.height);
  for (int row = roi.y; row < roi.y + roi.height; ++row) {
    const uchar* r = bytes.ptr<uchar>(row);
    for (int col = roi.x; col < roi.x + roi.width; ++col) {
      const uchar v = r[col * step];
      if (!ignore_extremes || (v != 0 && v != 255)) values.push_back(v);
    }
  }
  // The 0 also tells segment_and_recentre that no usable depth was found.
  if (values.size() < 3) return 0;
  const auto middle = values.begin() + values.size() / 2;
  // Puts the element that sorting would place in the middle there without sorting the rest. For an
  // even count it is the upper of the two middle values: 10, 20, 30, 40 gives 30.
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void segment_and_recentre(IplImage*& appearance, IplImage*& depth, double band,
                          double scale_x, double scale_y, IplConvKernel* kernel,
                          int iterations, int depth_value) {
  require_8_bit(depth, "segment_and_recentre()");  // before anything changes
  // The median skips 0 and 255, so pixels at those extremes do not pull the estimated object
  // depth.
  if (depth_value < 1) depth_value = image_median(depth, true);  // sets an ROI
  else ensure_roi(depth);
  // Kept as a copy, since the depth image's ROI is widened below and then lost when the image is
  // replaced. The object's final size derives from this rectangle.
  const CvRect roi = cvGetImageROI(depth);
  // A depth of 0 means the median found too few values; the cut is then skipped and the pair is
  // only recentred. With band = 0.25 and depth 100 the limits are 125 and 75.
  if (depth_value != 0)
    threshold_image_pair(static_cast<int>((band + 1) * depth_value),
                         static_cast<int>((1 - band) * depth_value), appearance, depth, kernel,
                         iterations);

  const int grown_width = static_cast<int>(roi.width * scale_x);
  const int grown_height = static_cast<int>(roi.height * scale_y);
  // Widens the search area about its own middle: a width of 100 with scale 1.5 becomes 150 and
  // starts 25 columns further left. An object reaching past the given ROI then still counts in the
  // centroid.
  cvSetImageROI(depth,  // clipped to the image by OpenCV
                cvRect(roi.x - static_cast<int>((scale_x - 1) * roi.width * 0.5),
                       roi.y - static_cast<int>((scale_y - 1) * roi.height * 0.5), grown_width,
                       grown_height));
  int cx = 0, cy = 0;
  // Must come before the recentring, which replaces the depth image by one without an ROI. Both
  // images are then moved by the same point, so they stay aligned.
  find_object_center(cx, cy, depth, kernel, iterations);
  recenter_image(cx, cy, appearance);
  recenter_image(cx, cy, depth);

  // Undoes the scaling, so the final ROI has the size of the starting one, apart from truncation:
  // 150 / 1.5 = 100.
  const int object_width = static_cast<int>(grown_width / scale_x);
  const int object_height = static_cast<int>(grown_height / scale_y);
  const CvRect object = cvRect((appearance->width - object_width) / 2,
                               (depth->height - object_height) / 2, object_width,
                               object_height);
  cvSetImageROI(appearance, object);
  cvSetImageROI(depth, object);
}

void image_region_copy(IplImage* source, IplImage* target, CvRect& s, CvRect& t) {
  // Clears the whole target, not just the region to be filled, so pixels outside the clipped
  // rectangle end up 0.
  cv_compat::as_whole_mat(target).setTo(cv::Scalar::all(0));
  if (s.x > source->width || s.y > source->height) {
    std::ostringstream text;
    text << "image_region_copy() : Region " << s << " is completely outside input image "
         << *source << "\n";
    throw std::logic_error(text.str());
  }
  // Each pass applies the first rule that holds, until none does.
  for (;;) {
    if (s.x < 0) {
      s.width += s.x;
      t.x -= s.x;
      t.width += s.x;
      s.x = 0;
    } else if (s.y < 0) {
      s.height += s.y;
      t.y -= s.y;
      t.height += s.y;
      s.y = 0;
    } else if (s.x + s.width > source->width) {
      // Sets both widths to what the source can still supply: from column 80 of a 100 wide source
      // that is 20. Unlike the shifts, this also evens out widths that differed.
      s.width = t.width = source->width - s.x;
    } else if (s.y + s.height > source->height) {
      s.height = t.height = source->height - s.y;
    } else if (t.x < 0) {
      t.width += t.x;
      s.width += t.x;
      s.x -= t.x;
      t.x = 0;
    } else if (t.y < 0) {
      t.height += t.y;
      s.height += t.y;
      s.y -= t.y;
      t.y = 0;
    } else if (t.x + t.width > target->width) {
      s.width = t.width = target->width - t.x;
    } else if (t.y + t.height > target->height) {
      s.height = t.height = target->height - t.y;
    } else {
      break;
    }
  }
  // The ROIs have to be in place before the headers are made, as the headers take their extent
  // from them.
  cvSetImageROI(source, s);
  cvSetImageROI(target, t);
  const cv::Mat from = cv_compat::as_mat(source);
  cv::Mat to = cv_compat::as_mat(target);
  // On a mismatch copyTo would allocate a new buffer for its destination and leave the target
  // image unchanged without any error, so unequal sizes or types must stop here.
  CV_Assert(from.size() == to.size() && from.type() == to.type());
  from.copyTo(to);
}

void image_title(cv::Mat& image, const std::string& text, int font, double scale,
                 cv::Scalar colour) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, font, scale, 1, &baseline);
  if (size.width >= image.cols || size.height >= image.rows)
    std::cerr << "Warning: in image_utils::image_title() : title has size of " << size
              << " but image only has size of " << cv::Size(image.cols, image.rows)
              << std::endl;
  // The point is the lower left corner of the text, so text height + 10 leaves about 10 pixels
  // above it. Text 80 wide on a 200 wide image starts at column 60; text wider than the image gets
  // a negative start and loses both ends.
  cv::putText(image, text, cv::Point(image.cols / 2 - size.width / 2, size.height + 10), font,
              scale, colour, 1, cv::LINE_8);
}

void create_image_pyramid(std::vector<IplImage*>* images,
                          std::vector<std::vector<IplImage*>*>* pyramid,
                          const unsigned int& levels, const double& scale) {
  auto* originals = new std::vector<IplImage*>;
  // Each level is handed to the pyramid before it is filled, so its images can be reached through
  // the pyramid from the start.
  pyramid->push_back(originals);
  for (IplImage* image : *images) originals->push_back(cvCloneImage(image));
  for (unsigned int i = 1; i <= levels; ++i) {
    // With scale = 2, levels 1, 2 and 3 get sigma 1, 1.41 and 2. Every level is smoothed from the
    // input image, not from the level before, so blurs do not add up.
    const double sigma = std::sqrt(std::pow(scale, static_cast<double>(i) - 1));
    auto* level = new std::vector<IplImage*>;
    pyramid->push_back(level);
    for (IplImage* image : *images) {
      // cvGetSize gives the ROI's size when one is set, so smoothed images then cover just the
      // ROI, while the level 0 clones keep the full image and its ROI.
      IplImage* smoothed = cvCreateImage(cvGetSize(image), image->depth, image->nChannels);
      level->push_back(smoothed);
      cv::Mat out = cv_compat::as_mat(smoothed);
      // An empty kernel size makes OpenCV derive it from sigma.
      cv::GaussianBlur(cv_compat::as_mat(image), out, cv::Size(0, 0), sigma, 0,
                       cv_compat::pyramid_border);
    }
  }
}

// ---- Integral images ----

matrix<double>* create_integral_image(IplImage* image) {
  if (image->nChannels != 1) {
    std::cerr << "Error image input to integral image creator has " << image->nChannels
              << " and should only have 1." << std::endl;
    return nullptr;
  }
  require_8_bit(image, "create_integral_image()");
  // cv::integral sums exclusively into (height + 1) x (width + 1); element
  // [x][y] here is the inclusive sum, so it is sums(y + 1, x + 1).
  cv::Mat sums;
  cv::integral(whole_bytes(image), sums, CV_64F);
  auto* integral = new matrix<double>;
  integral->set_size(image->width, image->height);
  for (int x = 0; x < image->width; ++x) {
    // The matrix is indexed column first, the reverse of cv::Mat's row first access, hence the
    // swapped order in the copy.
    double* column = (*integral)[static_cast<unsigned int>(x)];
    for (int y = 0; y < image->height; ++y) column[y] = sums.at<double>(y + 1, x + 1);
  }
  return integral;
}

double region_contents(matrix<double>* integral, int top, int left, int bottom, int right) {
  // Read one by one, in this order, so that the first refused index is the one
  // reported.
  const double bottom_right = integral->get(right, bottom);
  const double top_right = integral->get(right, top);
  const double bottom_left = integral->get(left, bottom);
  const double top_left = integral->get(left, top);
  // The block above and left of the region is subtracted twice, so it is added back once. On an
  // image of ones, top = 1, left = 1, bottom = 3, right = 4 gives 20 - 10 - 8 + 4 = 6: three
  // columns by two rows.
  return bottom_right - top_right - bottom_left + top_left;
}

void centre_surround_check(IplImage*& image, double aspect, int& size, int& x, int& y,
                           int start_size, double step) {
  require_8_bit(image, "centre_surround_check()");
  // The binarising works in place, so it is done on a copy and the caller's pixels stay as they
  // are.
  IplImage* binary = cvCloneImage(image);
  binary_image_convert(binary, 1);
  matrix<double>* integral = create_integral_image(binary);
  // Released before the null test, since raising there would otherwise leak the copy.
  cvReleaseImage(&binary);
  size = x = y = 0;
  if (integral == nullptr)
    ZV_RAISE("centre_surround_check() : needs a single-channel image, but it has "
             << image->nChannels << " channels");
  const std::unique_ptr<matrix<double>> owned(integral);

  double w = start_size;
  // The results are already 0 here, which is how callers learn that no box fits.
  if (!(image->width > w && image->height > w * aspect)) return;
  // Otherwise the growing box would never outgrow the image.
  if (!(w > 0) || !(step > 1))
    ZV_RAISE("centre_surround_check() : start size " << start_size << " and step " << step
                                                     << " never reach the image size");
  double best = -1;
  while (image->width > w && image->height > aspect * w) {
    const int g = static_cast<int>(w), h = static_cast<int>(w * aspect);
    // The margin makes the outer side about sqrt(2) times the inner one, so the ring has nearly
    // the area of the box. For size 40 and aspect 1 the margin is 8 and the outer side 56: 1600
    // pixels inside against 1536 in the ring.
    const int l = static_cast<int>(g * 0.20710678118654757);  // (sqrt(2) - 1) / 2
    const int m = g + 2 * l, o = static_cast<int>(m * aspect);
    // These bounds keep the outer box's far corner on a valid index of the integral image. The
    // loop condition tests only the inner box, so for the largest sizes there may be no position
    // at all.
    for (int y0 = 0; y0 < image->height - o; ++y0) {
      for (int x0 = 0; x0 < image->width - m; ++x0) {
        const double inner =
            region_contents(integral, y0 + l, x0 + l, y0 + l + h, x0 + l + g);
        const double outer = region_contents(integral, y0, x0, y0 + o, x0 + m);
        // Mean inside minus mean of the ring, on pixels that are 0 or 255: a full box in an empty
        // ring scores 255.
        const double score =
            inner / (g * h) - (outer - inner) / (static_cast<double>(m) * o - g * h);
        // Ties keep the earlier box, so smaller sizes win, then higher and further left positions.
        // An all-zero image scores 0 everywhere, which beats the starting -1, and so reports the
        // first box tried.
        if (score > best) {
          best = score;
          size = g;
          x = x0 + l;
          y = y0 + l;
        }
      }
    }
    // The size grows as a double because small steps would be lost in integers: 10 with step 1.05
    // goes 10, 10.5, 11.025, whereas truncating each time would stay at 10 forever.
    w = w * step;
  }
}

// ---- Mosaics ----

namespace {

// The smallest 4:3 canvas (up to integer division) holding rows x cols.
cv::Size canvas_4_3(int rows, int cols) {
  // Cross-multiplied to compare cols / rows with 4 / 3 in integers. 800 x 480 is too wide and gets
  // 800 x 600; 200 x 300 is too tall and gets 400 x 300.
  if (3 * cols > 4 * rows) return cv::Size(cols, 3 * cols / 4);
  return cv::Size(4 * rows / 3, rows);
}

void require_colour(const cv::Mat& image) {
  // Empty images pass because the ordered mosaic starts its rows from an empty one, which adds no
  // width or height.
  if (!image.empty() && image.type() != CV_8UC3)
    ZV_RAISE("mosaic input of size " << image.size() << " has type " << image.type()
                                     << " but mosaics are built of CV_8UC3 images");
}

cv::Mat black_canvas(cv::Size size) { return cv::Mat(size, CV_8UC3, cv::Scalar::all(0)); }

void paste(const cv::Mat& image, cv::Mat& canvas, int x, int y) {
  if (!image.empty()) image.copyTo(canvas(cv::Rect(x, y, image.cols, image.rows)));
}

void letterbox_4_3(cv::Mat& mosaic) {
  const cv::Size canvas = canvas_4_3(mosaic.rows, mosaic.cols);
  // convert_res works out the same canvas from the same size, so its resize keeps the scale and
  // only the black borders are added.
  convert_res(mosaic, canvas.width, canvas.height);
}

}  // namespace

void convert_res(cv::Mat& image, int width, int height) {
  require_colour(image);
  cv::Mat canvas = black_canvas(canvas_4_3(image.rows, image.cols));
  // Padding to 4:3 comes before the resize, so the picture keeps its proportions whenever width :
  // height is 4:3 as well.
  paste(image, canvas, (canvas.cols - image.cols) / 2, (canvas.rows - image.rows) / 2);
  cv::resize(canvas, image, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
}

const cv::Mat join_images_side_by_side(const cv::Mat& a, const cv::Mat& b, bool centre,
                                       bool to_4_3) {
  try {
    require_colour(a);
    require_colour(b);
    cv::Mat mosaic = black_canvas(cv::Size(a.cols + b.cols, std::max(a.rows, b.rows)));
    // When centred, an image 100 high in a mosaic 140 high starts at row 20; otherwise it sits at
    // the top.
    paste(a, mosaic, 0, centre ? (mosaic.rows - a.rows) / 2 : 0);
    paste(b, mosaic, a.cols, centre ? (mosaic.rows - b.rows) / 2 : 0);
    if (to_4_3) letterbox_4_3(mosaic);
    return mosaic;
  }
  ZV_CATCH_ADD_CONTEXT("")
}

const cv::Mat join_images_on_top(const cv::Mat& a, const cv::Mat& b, bool centre,
                                 bool to_4_3) {
  try {
    require_colour(a);
    require_colour(b);
    cv::Mat mosaic = black_canvas(cv::Size(std::max(a.cols, b.cols), a.rows + b.rows));
    paste(a, mosaic, centre ? (mosaic.cols - a.cols) / 2 : 0, 0);
    paste(b, mosaic, centre ? (mosaic.cols - b.cols) / 2 : 0, a.rows);
    if (to_4_3) letterbox_4_3(mosaic);
    return mosaic;
  }
  ZV_CATCH_ADD_CONTEXT("")
}

const cv::Mat join_images(const cv::Mat& a, const cv::Mat& b, bool centre, bool to_4_3) {
  try {
    const cv::Size beside = canvas_4_3(std::max(a.rows, b.rows), a.cols + b.cols);
    const cv::Size above = canvas_4_3(a.rows + b.rows, std::max(a.cols, b.cols));
    // Compares the areas after padding to 4:3, so the layout that wastes less black space wins.
    // Two 640 x 480 images need 1280 x 960 either way, and the tie puts them on top of each other.
    if (beside.area() < above.area()) return join_images_side_by_side(a, b, centre, to_4_3);
    return join_images_on_top(a, b, centre, to_4_3);
  }
  ZV_CATCH_ADD_CONTEXT("")
}

const cv::Mat join_images_unordered(const std::vector<cv::Mat>& images, bool centre,
                                    bool to_4_3) {
  if (images.empty()) ZV_RAISE("join_images_unordered() : no images to join");
  std::vector<cv::Mat> pass = images;
  while (pass.size() > 1) {
    // Two images left means one join remains. Padding earlier would bury black borders inside the
    // mosaic.
    const bool last_pass = pass.size() == 2;
    std::vector<cv::Mat> joined;
    for (size_t k = 0; k + 1 < pass.size(); k += 2)
      joined.push_back(join_images(pass[k], pass[k + 1], centre, to_4_3 && last_pass));
    // An odd image moves on unjoined at the end, so the order is kept: 5 images become 3, then 2,
    // then 1.
    if (pass.size() % 2 == 1) joined.push_back(pass.back());
    pass.swap(joined);
  }
  return pass.front();
}

const cv::Mat join_images_ordered(const std::vector<cv::Mat>& images, bool centre,
                                  bool to_4_3) {
  try {
    const int n = static_cast<int>(images.size());
    if (n < 2) return cv::Mat();

    // The grid of c columns (1 to n - 1) whose width : height is nearest 4:3,
    // scored in single precision; the first strict minimum wins.
    int best_columns = 0, best_width = 0, best_height = 0;
    float best_score = 100000.0f;
    // A single row of all n images is not tried, so two images are always stacked.
    for (int c = 1; c < n; ++c) {
      const int r = static_cast<int>(std::ceil(static_cast<float>(n) / static_cast<float>(c)));
      std::vector<int> column_width(c, 0), row_height(r, 0);
      for (int k = 0; k < n; ++k) {
        // Image k sits in column k % c and row k / c. A column is as wide as its widest image and
        // a row as high as its highest.
        column_width[k % c] = std::max(column_width[k % c], images[k].cols);
        row_height[k / c] = std::max(row_height[k / c], images[k].rows);
      }
      int width = 0, height = 0;
      for (int w : column_width) width += w;
      for (int h : row_height) height += h;
      const float score =
          std::fabs(static_cast<float>(width) / static_cast<float>(height) - 1.3333334f);
      // For four 640 x 480 images, 1, 2 and 3 columns give ratios of 0.33, 1.33 and 2, so 2
      // columns win. An undefined ratio (0 / 0) compares false and is passed over.
      if (score < best_score) {
        best_score = score;
        best_columns = c;
        best_width = width;
        best_height = height;
      }
    }

    // Empty images (0 / 0) or ones so flat that every ratio lies 100000 or more
    // from 4:3 leave no grid chosen, which would never finish the rows below.
    if (best_columns == 0)
      ZV_RAISE("join_images_ordered() : no grid of 1 to "
               << n - 1 << " columns has a usable width to height ratio for these " << n
               << " images (first image " << cv::Size(images[0].cols, images[0].rows) << ")");
    cv::Mat mosaic;
    for (int start = 0; start < n; start += best_columns) {
      cv::Mat row;
      // Starts from an empty row and appends one image at a time; the limit n lets the last row be
      // shorter.
      for (int k = start; k < std::min(n, start + best_columns); ++k)
        row = join_images_side_by_side(row, images[k], centre, false);
      mosaic = join_images_on_top(mosaic, row, centre, false);
    }
    // Rows are packed by their own widths, not aligned to columns. With widths 100, 50 above 60,
    // 80 the grid expects 100 + 80 = 180, but the widest row is 150, so this raises. The check has
    // to precede the letterboxing, which changes the size.
    if (mosaic.cols != best_width || mosaic.rows != best_height)
      ZV_RAISE("Resultant image size was " << cv::Size(mosaic.cols, mosaic.rows)
                                           << " but expected "
                                           << cv::Size(best_width, best_height));
    if (to_4_3) letterbox_4_3(mosaic);
    return mosaic;
  }
  ZV_CATCH_ADD_CONTEXT("")
}

}  // namespace zv
