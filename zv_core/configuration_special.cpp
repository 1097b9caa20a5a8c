// Rules of the composite and list keys. Composite values separate their fields
// with '|'; `scale` alone is written "(samples,radius,scale_factor)". Numbers are
// read as the C library reads them: trailing text ignored, no digits read as 0.
// Every refusal prints one line on standard error and changes nothing but what
// its rule names (the per-camera lists keep an entry per occurrence, so that
// entry i always belongs to camera i).

#include "zv_core/configuration_rules.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"

#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace zv {
namespace {

// Empty fields are kept, so the result has one field more than the text has bars: "3||5" gives
// "3", "" and "5", and an empty text gives one empty field. The result is never an empty vector,
// which callers rely on.
std::vector<std::string> fields_of(const std::string& value) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type bar = value.find('|', start);
    fields.push_back(value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return fields;
    // A bar at the very end makes start equal to the text's length, which find and substr both
    // accept, so "7|" yields "7" and an empty last field.
    start = bar + 1;
  }
}

// Keys with a fixed number of fields need at least that many separators.
bool has_separators(const std::vector<std::string>& fields, std::size_t separators) {
  // N bars make N + 1 fields, so passing this test with 5 means that fields[0] to fields[5] may be
  // indexed. Extra fields pass too; a rule that does not read them ignores them.
  return fields.size() > separators;
}

double real(const std::string& field) { return std::strtod(field.c_str(), nullptr); }
long integer(const std::string& field) { return std::strtol(field.c_str(), nullptr, 10); }

// An int field: beyond the range of int it saturates instead of wrapping, so a
// huge number is refused by the field's range test rather than turned into
// another, possibly acceptable, number.
int int_field(const std::string& field) {
  // With a 32-bit int, "3000000000" becomes 2147483647. Where long is no wider than int, strtol
  // has already stopped at the same limits.
  const long n = integer(field);
  return n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

void format_error(const char* what, const char* format, const std::string& value,
                  const char* note = "") {
  std::cerr << "Format incorrect, " << what << " should be entered as \"" << format << "\"" << note
            << ", entered value was: \"" << value << "\"" << std::endl;
}

// Returns void so that a rule can refuse and leave in one statement, `return report(...)`.
template <typename V>
void report(const char* message, const V& shown) {
  std::cerr << message << shown << std::endl;
}

// A first-value list is built aside and installed only when it passes its tests.
template <typename T>
void install(parameter& p, std::unique_ptr<std::vector<T>> list) {
  // The cell is a raw pointer, so release() passes ownership to it; without that the unique_ptr
  // would free the list on return and leave the cell dangling. The element type must match the
  // key's kind, because p.value is untyped and nothing checks the cast.
  config_rules::cell<std::vector<T>>(p) = list.release();
}

// Gives one number per field and never drops one: "1.5||x" becomes 1.5, 0, 0. The size therefore
// tells how many fields were written, not how many were valid numbers.
std::unique_ptr<std::vector<double>> reals_of(const std::string& value) {
  auto list = std::make_unique<std::vector<double>>();
  for (const std::string& field : fields_of(value)) list->push_back(real(field));
  return list;
}

// A new entry of a per-camera list, appended before its fields are read.
std::vector<double>& new_entry(parameter& p) {
  // The outer list is created on the first occurrence, even if that occurrence is then refused.
  // Each entry is a separate heap object owned through the list, so the returned reference stays
  // valid when the list grows.
  auto& entries = config_rules::container<std::vector<std::vector<double>*>>(p);
  entries.push_back(new std::vector<double>());
  return *entries.back();
}

// Undoes new_entry. The entry must be deleted before pop_back, which removes only the pointer. A
// reference obtained from new_entry for this entry is dead afterwards.
void drop_last_entry(parameter& p) {
  auto& entries = config_rules::container<std::vector<std::vector<double>*>>(p);
  delete entries.back();
  entries.pop_back();
}

void matrix_entry(parameter& p, const std::string& value, std::size_t count) {
  std::vector<double>& entry = new_entry(p);
  for (const std::string& field : fields_of(value)) entry.push_back(real(field));
  // The count must match exactly, unlike the has_separators test, which lets extra fields through:
  // for 12 values, both 11 and 13 are refused.
  if (entry.size() != count) {
    std::cerr << "When reading " << p.name << ", should be " << count
              << " values, entry was: " << value << std::endl;
    drop_last_entry(p);
  }
}

}  // namespace

// There is no refusal here: whatever the text, a list of at least one number is installed.
void config_rules::number_list(configuration&, parameter& p, const std::string& value) {
  install(p, reals_of(value));
}

void config_rules::float_list(configuration&, parameter& p, const std::string& value) {
  auto list = std::make_unique<std::vector<float>>();
  // Numbers are read as double and then narrowed. The float vector built here makes install write
  // a std::vector<float> cell, so a key with this rule must be of the floats kind.
  for (const std::string& field : fields_of(value)) list->push_back(static_cast<float>(real(field)));
  install(p, std::move(list));
}

void config_rules::scale_noise(configuration&, parameter& p, const std::string& value) {
  auto list = reals_of(value);
  // Testing starts at the fifth field, so the first four may be negative. One negative value later
  // on refuses the whole list, and the key's cell stays as it was.
  for (std::size_t i = 4; i < list->size(); ++i) {
    if ((*list)[i] < 0) {
      std::cerr << "An incorrect value was entered in scale_noise, all values must be greater "
                   "than or equal to 0"
                << std::endl;
      return;
    }
  }
  install(p, std::move(list));
}

void config_rules::model_size(configuration&, parameter& p, const std::string& value) {
  auto list = reals_of(value);
  const std::vector<double>& v = *list;
  const char* refusal = nullptr;
  // Seven sizes, steps and channels plus at least one scale make eight fields. This has to come
  // first, because the tests below index v[0] to v[6] directly.
  if (v.size() < 8) {
    std::cerr << "Input format for model size is "
                 "\"x_size|x_step|y_size|y_step|z_size|z_step|channels|scale1...\""
              << std::endl;
    return;
  }
  if (v[0] < 1 || v[2] < 1 || v[4] < 1 || v[6] < 1)
    refusal = "The x,y,z sizes and number of channels for the model must all be greater than or "
              "equal to 1";
  else if (!(v[1] > 0) || !(v[3] > 0) || !(v[5] > 0))
    refusal = "The voxel steps in x,y,z must be positive nonzero numbers";
  // Scales run from index 7 to the end. The loop condition also ends it once a refusal is known,
  // so only the first problem is reported. Writing the test as !(v > 0) refuses "nan" as well,
  // which strtod can read.
  for (std::size_t i = 7; refusal == nullptr && i < v.size(); ++i)
    if (!(v[i] > 0))
      refusal = "An incorrect scale was entered for model_size, all scales must be greater than 0";
  if (refusal != nullptr) {
    std::cerr << refusal << std::endl;
    return;
  }
  install(p, std::move(list));
}

void config_rules::model_pose_limits(configuration&, parameter& p, const std::string& value) {
  auto list = reals_of(value);
  const std::vector<double>& v = *list;
  // Together with fields_of never returning nothing, this guarantees at least one whole triple, so
  // v[i + 1] below stays in range.
  if (v.size() % 3 != 0) {
    std::cerr << "Input format for model size is \"min_limit1|max_limit1|step1|...\"" << std::endl;
    return;
  }
  for (std::size_t i = 0; i < v.size(); i += 3) {
    // Equal limits are refused too: "0|0|1" fails, while "0|1|0.5" passes.
    if (!(v[i] < v[i + 1])) {
      std::cerr << "One of the min limits for model_pose_limits was >= the max limit" << std::endl;
      return;
    }
  }
  install(p, std::move(list));
}

// The messages in this rule are warnings, not refusals. "3|-2|4" is stored as 3, 0, 4, and a list
// with other than three entries is reported but installed all the same, so code that reads it must
// check its size.
void config_rules::detector_neighbours(configuration&, parameter& p, const std::string& value) {
  auto list = std::make_unique<std::vector<unsigned int>>();
  for (const std::string& field : fields_of(value)) {
    const long n = integer(field);
    if (n < 0) {
      std::cerr << "Negative number found in parameter classifier_detector_neighbours."
                << std::endl;
      list->push_back(0);
    } else {
      // Clamped for the same reason as in int_field: a plain cast would wrap 4294967296 to 0 where
      // long is 64 bits wide and unsigned int 32.
      list->push_back(n > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(n));
    }
  }
  if (list->size() != 3)
    std::cerr << "classifier_detector_neighbours should specify the number of neighbours in 3 "
                 "dimensions, but there were "
              << list->size() << " entries." << std::endl;
  install(p, std::move(list));
}

void config_rules::detector_roi(configuration&, parameter& p, const std::string& value) {
  const std::vector<std::string> fields = fields_of(value);
  // Exactly four fields are required here, so a trailing bar, which adds an empty fifth field, is
  // refused.
  if (fields.size() != 4) {
    std::cerr << "classifier_detector_roi requires 4 parameters of the form x|y|width|height, but "
                 "there were "
              << fields.size() << " values." << std::endl;
    return;
  }
  const int x = int_field(fields[0]);
  const int y = int_field(fields[1]);
  if (x < 0) {
    std::cerr << "classifier_detector_roi had a negative x value specified " << x << "."
              << std::endl;
    return;
  }
  if (y < 0) {
    std::cerr << "classifier_detector_roi had a negative y value specified " << y << "."
              << std::endl;
    return;
  }
  // The rectangle is allocated only after the tests. The existence of the object is what
  // counts_as_set looks at, so a refused text leaves an unset key unset and a later line can still
  // set it.
  cell<CvRect>(p) = new CvRect(cvRect(x, y, int_field(fields[2]),
                                      int_field(fields[3])));
}

// The anchor is handed to OpenCV as given, and OpenCV counts it from 0 within
// the element: an anchor equal to the width or height lies outside the element
// and is refused here rather than by an OpenCV assertion. A custom shape needs
// one value per element cell.
void config_rules::closing_kernel(configuration& store, parameter& p, const std::string& value) {
  static const char* const format = "cols|rows|anchorx|anchory|shape|iterations|value1...";
  const std::vector<std::string> fields = fields_of(value);
  // Five bars guarantee the six leading fields. The cell values from fields[6] on are optional at
  // this point and become compulsory only for a custom shape.
  if (!has_separators(fields, 5)) {
    format_error("kernel", format, value);
    return;
  }
  const int cols = int_field(fields[0]);
  const int rows = int_field(fields[1]);
  const int anchor_x = int_field(fields[2]);
  const int anchor_y = int_field(fields[3]);
  const int shape = int_field(fields[4]);
  const int iterations = int_field(fields[5]);
  if (cols < 1) return report("ncols less than 1: ", cols);
  if (rows < 1) return report("nrows less than 1: ", rows);
  // The size tests must come before the anchor tests that use them. With 3 columns, anchors 1 and
  // 2 pass; with 1 column no anchor does, so the smallest accepted kernel is 2 by 2.
  if (anchor_x < 1 || anchor_x >= cols)
    return report("Anchorx parameter less than 1 or more than ncols: ", anchor_x);
  if (anchor_y < 1 || anchor_y >= rows)
    return report("Anchory parameter less than 1 or more than nrows: ", anchor_y);
  if (shape != CV_SHAPE_RECT && shape != CV_SHAPE_CROSS && shape != CV_SHAPE_ELLIPSE &&
      shape != CV_SHAPE_CUSTOM)
    return report(
        "Shape parameter must be 0 (rect), 1 (cross), 2 (ellipse) or 100 (custom). Entered value "
        "was: ",
        shape);
  std::vector<int> values;
  // Values are range-tested whatever the shape, so a bad one refuses a rectangle too. They are
  // tested as long, before the cast to int.
  for (std::size_t i = 6; i < fields.size(); ++i) {
    const long v = integer(fields[i]);
    if (v < 0 || v > 255) return report("value not from 0 to 255: ", v);
    values.push_back(static_cast<int>(v));
  }
  // A 3 by 3 custom kernel needs nine values, which makes at least 15 fields; surplus values are
  // let through. The factors are widened before multiplying because two valid int sizes can have a
  // product beyond int, and both are known to be at least 1, so the casts lose no sign.
  if (shape == CV_SHAPE_CUSTOM &&
      values.size() < static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows)) {
    format_error("kernel", format, value);
    return;
  }
  if (iterations < 1)
    return report("number of iterations must be greater than 0, entered value was: ", iterations);
  IplConvKernel* element = nullptr;
  // OpenCV holds the element's cells in one int-sized count; an element too
  // large to allocate is refused like a malformed one.
  if (static_cast<long long>(cols) * rows <= INT_MAX / static_cast<int>(sizeof(int))) {
    try {
      // Without values a null pointer is passed. That can happen only for the built-in shapes,
      // since a custom shape has already been required to bring at least one value per cell.
      element = cvCreateStructuringElementEx(cols, rows, anchor_x, anchor_y, shape,
                                             values.empty() ? nullptr : values.data());
    } catch (const cv::Exception&) {
      element = nullptr;
    }
  }
  // Reached with null both when the size test skipped the creation and when OpenCV threw, so both
  // cases end in the same message.
  if (element == nullptr) {
    format_error("kernel", format, value);
    return;
  }
  *static_cast<int*>(record(store, "closing_iterations").value) = iterations;
  // Two keys change together: the iteration count just stored and the element. Both are written
  // only once the element exists, so a refused kernel cannot alter closing_iterations. The count
  // is written straight into that key's cell without passing through its own rule, which is why it
  // was tested above.
  cell<IplConvKernel>(p) = element;
}

void config_rules::text_list(configuration&, parameter& p, const std::string& value) {
  // Any text is taken, including an empty one or one already in the list.
  container<std::vector<std::string>>(p).push_back(value);
}

void config_rules::model_loc(configuration&, parameter& p, const std::string& value) {
  // Only the spelling is tested, and case matters: "a.TXT" is refused. The test stands here
  // because apply hands special keys to their rule and never reaches apply_text for them.
  if (!has_txt_extension(value)) return report("model_loc does not have a .txt extension: ", value);
  container<std::vector<std::string>>(p).push_back(value);
}

void config_rules::haar_setting(configuration&, parameter& p, const std::string& value) {
  const std::vector<std::string> fields = fields_of(value);
  if (!has_separators(fields, 5)) {
    format_error("samples", "cascade_loc|scale_rate|detections|base_width|base_height|extra_settings",
                 value);
    return;
  }
  haar_cascade_setting s;
  // All fields are read into a local object first, so a refusal at any later test leaves the list
  // untouched.
  s.cascade_loc = fields[0];
  s.scale_rate = real(fields[1]);
  s.detections = int_field(fields[2]);
  s.base_width = int_field(fields[3]);
  s.base_height = int_field(fields[4]);
  s.extra_settings = int_field(fields[5]);
  // A scale_rate of exactly 0 passes, whereas the detections and base sizes must be at least 1.
  if (s.scale_rate < 0) return report("scale_rate parameter less than 0: ", s.scale_rate);
  if (s.detections < 1) return report("detections parameter less than 1: ", s.detections);
  if (s.base_width < 1) return report("base_width parameter less than 1: ", s.base_width);
  if (s.base_height < 1) return report("base_height less than 1: ", s.base_height);
  if (s.extra_settings < 0 || s.extra_settings > 15)
    return report("extra_settings less than 0 or greater than 15: ", s.extra_settings);
  auto& list = container<std::vector<haar_cascade_setting>>(p);
  // Entries are compared as read, not as text, so rates written "1.1" and "1.10" count as the
  // same. A repeat is reported and the first entry stays.
  for (const haar_cascade_setting& held : list) {
    if (held.cascade_loc == s.cascade_loc && held.scale_rate == s.scale_rate &&
        held.detections == s.detections && held.base_width == s.base_width &&
        held.base_height == s.base_height && held.extra_settings == s.extra_settings) {
      std::cerr << "Repeated occurence of scale \"" << value << "\" found" << std::endl;
      return;
    }
  }
  list.push_back(s);
}

void config_rules::lbp_scale_entry(configuration&, parameter& p, const std::string& value) {
  const std::string::size_type comma1 = value.find(',');
  const std::string::size_type comma2 =
      comma1 == std::string::npos ? std::string::npos : value.find(',', comma1 + 1);
  if (comma2 == std::string::npos || value.front() != '(' || value.back() != ')') {  // not empty: it holds commas
    format_error("scales", "(samples,radius,scale_factor)", value);
    return;
  }
  lbp_scale s;
  // For "(8,1.5,2)" the commas are at 2 and 6: samples is the one character from 1, radius is read
  // from 3 and stops at the comma, and scale_factor is read from 7 and stops at the bracket. The
  // opening bracket puts the first comma at 1 or later, so comma1 - 1 cannot wrap.
  s.samples = int_field(value.substr(1, comma1 - 1));
  s.radius = static_cast<float>(std::strtod(value.c_str() + comma1 + 1, nullptr));
  s.scale_factor = static_cast<float>(std::strtod(value.c_str() + comma2 + 1, nullptr));
  // The radius is tested before the samples because it sets their upper limit: a radius of 1.5
  // allows 1 to 12 samples.
  if (!(s.radius > 0)) return report("Radius not greater than 0: ", s.radius);
  if (s.samples < 1 || s.samples > 8 * s.radius) {
    std::cerr << "Samples parameter not between 1 and 8*radius (" << 8 * s.radius
              << "): " << s.samples << std::endl;
    return;
  }
  if (!(s.scale_factor > 0)) return report("scale_factor parameter not greater than 0: ", s.scale_factor);
  auto& list = container<std::vector<lbp_scale>>(p);
  // Exact float comparison is enough here, because equal numbers are read and narrowed in the same
  // way each time.
  for (const lbp_scale& held : list) {
    if (held.samples == s.samples && held.radius == s.radius &&
        held.scale_factor == s.scale_factor) {
      std::cerr << "Repeated occurence of scale \"" << value << "\" found" << std::endl;
      return;
    }
  }
  list.push_back(s);
}

void config_rules::stereo_entry(configuration&, parameter& p, const std::string& value) {
  const std::vector<std::string> f = fields_of(value);
  if (!has_separators(f, 7)) {
    format_error("stereo settings",
                 "stereo_mask_size|edge_correlation_on|edge_mask_size|back_and_forth_on|width|"
                 "height|max_disp|min_disp",
                 value);
    return;
  }
  stereo_setting s;
  // Only the numeric fields are read here. f[1] and f[3] hold words, which are compared further
  // down before the flags are set from them.
  s.stereo_mask_size = int_field(f[0]);
  s.edge_mask_size = int_field(f[2]);
  s.width = int_field(f[4]);
  s.height = int_field(f[5]);
  s.max_disp = int_field(f[6]);
  s.min_disp = int_field(f[7]);
  if (s.stereo_mask_size < 1 || s.stereo_mask_size > 23)
    return report("sms parameter less than 1, or more than 23: ", s.stereo_mask_size);
  // Only these two words are accepted; "1" and "0", which apply_flag takes for simple flags, are
  // refused here.
  if (f[1] != "true" && f[1] != "false")
    return report("ec parameter must be true or false, passed value was: ", f[1]);
  s.edge_correlation_on = f[1] == "true";
  if (s.edge_mask_size < 3 || s.edge_mask_size > 11)
    return report("ems parameter less than 3, or more than 11: ", s.edge_mask_size);
  if (f[3] != "true" && f[3] != "false")
    return report("back_and_forth parameter must be true or false, passed value was: ", f[3]);
  s.back_and_forth_on = f[3] == "true";
  if (s.width < 1 || s.width > 1024)
    return report("width parameter less than 1, or more than 1024: ", s.width);
  if (s.height < 1 || s.height > 768)
    return report("height parameter less than 1, or more than 768: ", s.height);
  // Width has been tested by now and bounds both disparities. For a width of 320, max_disp may be
  // 0 to 320 and min_disp 0 to 309, but not above max_disp. A width below 11 leaves no acceptable
  // min_disp at all.
  if (s.max_disp < 0 || s.max_disp > s.width)
    return report("max_disp must be positive, and less than the image width: ", s.max_disp);
  if (s.min_disp < 0 || s.min_disp > s.width - 11 || s.min_disp > s.max_disp)
    return report(
        "min_disp must be positive, and less than the image width minus 11, and less than the "
        "max disparity: ",
        s.min_disp);
  // A distance of 240 passes and 241 is refused. The distance cannot be negative, as min_disp
  // above max_disp was refused just before.
  if (s.max_disp - s.min_disp > 240)
    return report("The distance between min and max disparity must be less than 240: ",
                  s.max_disp - s.min_disp);
  auto& list = container<std::vector<stereo_setting>>(p);
  // A repeat is an entry equal in all eight fields; changing one of them makes a new setting.
  for (const stereo_setting& held : list) {
    if (held.stereo_mask_size == s.stereo_mask_size &&
        held.edge_correlation_on == s.edge_correlation_on &&
        held.edge_mask_size == s.edge_mask_size && held.back_and_forth_on == s.back_and_forth_on &&
        held.width == s.width && held.height == s.height && held.max_disp == s.max_disp &&
        held.min_disp == s.min_disp) {
      std::cerr << "Repeated occurence of stereo settings \"" << value << "\" found" << std::endl;
      return;
    }
  }
  list.push_back(s);
}

// A refused occurrence keeps its (empty or partial) entry so that later cameras
// keep their positions.
void config_rules::bumblebee_params(configuration&, parameter& p, const std::string& value) {
  // A complete entry holds seven numbers, and code that reads the list has to check for that.
  // "0.5|1.2|..." is refused at the y centre and leaves an entry holding just 0.5; a bad x centre
  // or too few fields leaves an empty one.
  std::vector<double>& entry = new_entry(p);
  const std::vector<std::string> f = fields_of(value);
  if (!has_separators(f, 6)) {
    format_error("samples",
                 "x_centre|y_centre|x_focal_length_in_pixels|y_focal_length_in_pixels|image_width|"
                 "image_height|baseline",
                 value);
    return;
  }
  const double x_centre = real(f[0]);
  if (!(x_centre >= 0 && x_centre <= 1)) return report("x centre not between 0 and 1 : ", x_centre);
  entry.push_back(x_centre);
  const double y_centre = real(f[1]);
  if (!(y_centre >= 0 && y_centre <= 1)) return report("y centre not between 0 and 1 : ", y_centre);
  entry.push_back(y_centre);
  entry.push_back(real(f[2]));
  entry.push_back(real(f[3]));
  // int_field cuts off a fraction, so "640.9" is stored as 640, even though the entry itself holds
  // doubles.
  entry.push_back(static_cast<double>(int_field(f[4])));  // image size in pixels
  entry.push_back(static_cast<double>(int_field(f[5])));
  entry.push_back(real(f[6]));
}

void config_rules::extrinsic_params(configuration&, parameter& p, const std::string& value) {
  std::vector<double>& entry = new_entry(p);
  const std::vector<std::string> f = fields_of(value);
  if (!has_separators(f, 5)) {
    format_error("extrinsice camera parameters",
                 "euler_z(roll)|euler_x(pitch)|euler_y(yaw)|x_offset|y_offset|z_offset", value,
                 " (where clockwise camera rotations are positive)");
    return;
  }
  // An entry holds either six numbers or none. Fields after the sixth are ignored, and no range is
  // tested.
  for (std::size_t i = 0; i < 6; ++i) entry.push_back(real(f[i]));  // degrees, then offsets
}

// Without '|' the entry stays empty in its position (the camera reading it then
// reports the missing offsets).
void config_rules::projection_offsets(configuration&, parameter& p, const std::string& value) {
  std::vector<double>& entry = new_entry(p);
  const std::vector<std::string> f = fields_of(value);
  if (!has_separators(f, 1)) {
    std::cerr << "Format incorrect, projection_offsets should be entered as \"x_offset|y_offset\". "
                 "Entered value was: \""
              << value << "\"" << std::endl;
    return;
  }
  entry.push_back(real(f[0]));
  entry.push_back(real(f[1]));
}

void config_rules::proj_mats(configuration&, parameter& p, const std::string& value) {
  matrix_entry(p, value, 12);  // a 3 x 4 projection matrix, row by row
}

void config_rules::space_transform(configuration&, parameter& p, const std::string& value) {
  matrix_entry(p, value, 16);  // a 4 x 4 transform, row by row
}

void config_rules::pixel_sizes(configuration&, parameter& p, const std::string& value) {
  const std::vector<std::string> f = fields_of(value);
  if (!has_separators(f, 1)) {
    format_error("pixel_sizes", "pixel_width, pixel_height", value,
                 " (where clockwise camera rotations are positive)");
    return;
  }
  const double width = real(f[0]);
  const double height = real(f[1]);
  // Negated comparisons refuse "nan" as well as zero and negative sizes; a field without a number
  // reads as 0 and is refused here too.
  if (!(width > 0) || !(height > 0)) {
    std::cerr << "Either pixel width or height was not greater than 0 (" << width << "," << height
              << ")" << std::endl;
    return;
  }
  container<double_pair_list>(p).emplace_back(width, height);
}

// A sample and its labels are taken together or not at all, so that the labels
// of later samples stay in step with their samples.
void config_rules::sample_entry(configuration& store, parameter& p, const std::string& value) {
  const std::vector<std::string> f = fields_of(value);
  if (!has_separators(f, 6)) {
    format_error("samples", "location|frame|x1|x2|y1|y2|value1...", value);
    return;
  }
  sample s;
  s.location = f[0];
  try {
    // i_helper is used instead of int_field because it throws on a field that is not a number.
    // int_field would read such a field as 0 and quietly accept it as frame 0.
    i_helper(f[1], s.frame);
  } catch (const exception_l&) {
    return report("Frame parameter was non numeric (old style sample list?): ", f[1]);
  }
  if (s.frame < -1) return report("Frame parameter less than -1: ", s.frame);
  s.x1 = int_field(f[2]);
  s.x2 = int_field(f[3]);
  s.y1 = int_field(f[4]);
  s.y2 = int_field(f[5]);
  if (s.x1 < 0) return report("x1 less than 0: ", s.x1);
  // Equal coordinates pass, so x1 and x2 may name the same column, as y1 and y2 may name the same
  // row.
  if (s.x2 < s.x1) {
    std::cerr << "x2 (" << s.x2 << ")  less than x1 (" << s.x1 << ")" << std::endl;
    return;
  }
  if (s.y1 < 0) return report("y1 less than 0: ", s.y1);
  if (s.y2 < s.y1) {
    std::cerr << "y2 (" << s.y2 << ")  less than y1 (" << s.y1 << ")" << std::endl;
    return;
  }
  // The labels are tested against the classes and outputs configured so far.
  int classes = 0;
  int outputs = 0;
  // The order of lines in the configuration matters: a classes or output_parameters line that
  // comes after this sample has no effect on its tests.
  store.get_copy("classes", classes);
  store.get_copy("output_parameters", outputs);
  std::vector<double> labels;
  for (std::size_t i = 6; i < f.size(); ++i) {
    const double label = real(f[i]);
    // With 3 classes, label 2 passes and 3 is refused. While classes is 1 or less, labels are not
    // compared with it.
    if (classes > 1 && label >= classes) {
      std::cerr << "class parameter not below number of classes (" << classes << "): " << label
                << std::endl;
      return;
    }
    labels.push_back(label);
  }
  // Nothing has been stored up to this point, so every return above leaves both lists as they
  // were. From here on there is no refusal.
  container<std::vector<sample>>(p).push_back(s);
  // Labels of all samples lie end to end in class_vector with no mark between samples, so finding
  // a sample's labels depends on how many each earlier sample brought.
  std::vector<double>& class_vector = container<std::vector<double>>(record(store, "class_vector"));
  class_vector.insert(class_vector.end(), labels.begin(), labels.end());
  // A wrong number of labels is only reported; the sample and its labels have already been stored.
  if (labels.size() != static_cast<std::size_t>(outputs))
    std::cerr << labels.size() << " parameters in sample but output dimensions specified as "
              << outputs << std::endl;
}

// A text without an integer is refused like every other bad entry; it does not
// end the reading of the file.
void config_rules::sequence_lengths(configuration&, parameter& p, const std::string& value) {
  int length = 0;
  try {
    // As with the frame of a sample, i_helper is needed to tell a text without a number from a
    // real 0, so that each gets its own message.
    i_helper(value, length);
  } catch (const exception_l&) {
    std::cerr << "sequence_lengths specified was not an integer: \"" << value << "\"" << std::endl;
    return;
  }
  if (length < 1) {
    std::cerr << "sequence_lengths specified was less than 1" << std::endl;
    return;
  }
  // The list is created on the first accepted length, so refused lines alone leave the key unset.
  // Repeated lengths are kept, in the order given.
  container<std::vector<int>>(p).push_back(length);
}

}  // namespace zv
