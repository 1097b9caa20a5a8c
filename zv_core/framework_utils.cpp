/*
 * Holds small helpers for random draws, rectangles, nested vector lookup, integer and text
 * conversion, and arithmetic on vectors. The random ones form a chain: rand_val_gauss scales a
 * draw from rand_frac_gauss, which takes its input from rand_frac, where the generator is seeded
 * on first use. Bad input is met in different ways, by ZV_RAISE, by std::out_of_range or by a
 * message on std::cerr.
 */
#include "zv_core/framework_utils.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace zv {

// Setting this to true before the first draw keeps rand_frac from calling srand, so a seed chosen
// by the caller stays in force.
bool g_rand_seeded = false;

double rand_frac() {
  if (!g_rand_seeded) {
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    g_rand_seeded = true;
  }
  // 2^31 + 1: with rand() in [0, 2^31 - 1] the result never reaches 0 or 1.
  return (static_cast<double>(std::rand()) + 1.0) / 2147483649.0;
}

// Polar method: draws points in the square from -1 to 1 until one falls inside the unit circle,
// then scales u to a standard normal value. The divisor in rand_frac is odd, so no draw is exactly
// 0.5 and s cannot be 0 in the logarithm.
double rand_frac_gauss() {
  double u, v, s;
  do {
    u = 2.0 * rand_frac() - 1.0;
    v = 2.0 * rand_frac() - 1.0;
    s = u * u + v * v;
  } while (s >= 1.0);
  return u * std::sqrt(-2.0 * std::log(s) / s);
}

double rand_val_gauss(const double& lo, const double& hi) {
  const double g = rand_frac_gauss();
  // Maps -3..3 onto lo..hi, so the midpoint is the mean and a sixth of the range the standard
  // deviation. With 0 and 6, g = 1 gives 4, while g = 4 gives 7 and is cut to 6.
  const double x = (g + 3.0) * (hi - lo) / 6.0 + lo;
  if (lo > x) return lo;
  return std::min(hi, x);
}

// Strict less-than, as std::sort needs: equal values compare false both ways.
bool pair_comparison(std::pair<int, double>* a, std::pair<int, double>* b) { return a->second < b->second; }

// The overlap is measured against the area of `a` alone, so swapping the arguments can change the
// answer. Two 10x10 rectangles shifted by 5 in x share 50 of 100, a ratio of 0.5, which does not
// pass a threshold of 0.5.
bool check_rect_overlap(CvRect* a, CvRect* b, double threshold) {
  int width = std::min(a->x + a->width, b->x + b->width) - std::max(a->x, b->x);
  int height = std::min(a->y + a->height, b->y + b->height) - std::max(a->y, b->y);
  // Without these, two negative extents would multiply into a positive overlap.
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const long long area = static_cast<long long>(a->width) * a->height;
  const double ratio = static_cast<double>(height) * width / static_cast<double>(area);
  return ratio > threshold;
}

cv::Rect centred_rect(int cx, int cy, int width, int height) {
  // Halves round down: width 5 at cx 10 starts at 8 and covers 8 to 12, while width 4 covers 8 to
  // 11.
  return cv::Rect(cx - width / 2, cy - height / 2, width, height);
}

cv::Rect centred_rect(const cv::Point& centre, const cv::Size& size) {
  return centred_rect(centre.x, centre.y, size.width, size.height);
}

// Walks nested vectors from the outside in, using `index` from `level` down to 0; -1 means start
// at its last entry. For {2, 0, 1} it takes outer element 1, then 0, then the double at 2. The
// casts are unchecked, so `level` must match the real nesting depth.
double extract_value(void* data, std::vector<int>* index, int level) {
  if (level < -1 || index->empty()) throw std::out_of_range("extract_value: no such index position");
  if (level == -1) level = static_cast<int>(index->size()) - 1;
  while (level != 0) {
    data = static_cast<std::vector<void*>*>(data)->at(static_cast<size_t>(index->at(static_cast<size_t>(level))));
    --level;
  }
  return static_cast<std::vector<double>*>(data)->at(static_cast<size_t>(index->at(0)));
}

// Counts like an odometer whose lowest digit is at `position`, with inclusive limits. With limits
// {2, 1}, {2, 0} becomes {0, 1}; {2, 1} wraps to {0, 0} and returns false, which ends the
// iteration.
bool increment_index_vector(std::vector<int>& index, std::vector<int>& limits, unsigned int position) {
  for (size_t p = position;; ++p) {
    if (index.size() != limits.size())
      std::cerr << "Error: size of index vector=" << index.size() << " and size of limit vectors=" << limits.size()
                << " in incremenet index vector." << std::endl;
    if (p == index.size()) return false;
    if (index.at(p) < limits.at(p)) {
      ++index.at(p);
      return true;
    }
    index.at(p) = 0;
  }
}

int ipow(const int& base, const int& exponent) {
  if (exponent >= 0) {
    // Square and multiply in unsigned arithmetic: the same wrapped result as
    // multiplying exponent times.
    unsigned int result = 1, factor = static_cast<unsigned int>(base);
    for (unsigned int e = static_cast<unsigned int>(exponent); e != 0; e >>= 1) {
      // For 3^5 the bits of 5 select the factors 3 and 81, giving 243.
      if (e & 1u) result *= factor;
      factor *= factor;
    }
    return static_cast<int>(result);
  }
  if (base == 0) ZV_RAISE("ipow() : 0 cannot be raised to the negative power " << exponent);
  if (base == 1) return 1;
  // A negative odd exponent leaves remainder -1, so the test is against 0 rather than 1.
  if (base == -1) return (exponent % 2 == 0) ? 1 : -1;
  return 0;  // 1 / base is 0 for |base| > 1, and stays 0
}

std::string int_to_str(int value, int digits) {
  // 10^digits in 64 bits: no int reaches 10^10.
  long long limit = digits < 0 ? 0 : 1;
  for (int k = 0; k < digits && limit <= 2147483647LL; ++k) limit *= 10;
  if (value >= limit)
    ZV_RAISE("framework_utils::int_to_str() : input number " << value << " is too large to be represented by "
                                                             << digits << " as requested.");
  // Widened first because negating the smallest int would overflow.
  const long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
  std::string text = std::to_string(magnitude);
  // The sign is not counted in `digits`: with 3, 7 gives "007" and -7 gives "-007".
  if (static_cast<int>(text.size()) < digits) text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  if (value < 0) return "-" + text;
  return digits == 0 ? std::string() : text;
}

double var(const std::vector<double>& values, double mean) {
  const double n = static_cast<double>(values.size());
  // A mean of 0.0 stands for "not given" and is computed here. The result divides by n, not n - 1:
  // {1, 3} gives mean 2 and variance 1. Empty input gives NaN.
  if (mean == 0.0) {
    double sum = 0.0;
    for (double v : values) sum += v;
    mean = sum / n;
  }
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return squares / n;
}

// Blends neighbours (0, 1), (2, 3) and so on: t = 0.25 on the pair 10, 20 gives 12.5. The caller
// owns the result. An odd size prints the message, then at() throws on the missing partner and the
// unique_ptr frees the partial result.
std::vector<double>* linear_interpolate(std::vector<double>* pairs, double t) {
  std::unique_ptr<std::vector<double>> result(new std::vector<double>());
  if (pairs->size() % 2 != 0)
    std::cerr << "vector passed for interpolation had a size of " << pairs->size() << ", it must be even."
              << std::endl;
  for (size_t k = 0; 2 * k < pairs->size(); ++k)
    result->push_back(t * pairs->at(2 * k + 1) + (1.0 - t) * pairs->at(2 * k));
  return result.release();
}

int pid() { return static_cast<int>(getpid()); }

// Adds into `a` itself and returns it; on a size mismatch `a` comes back unchanged, with only the
// message to tell.
std::vector<double>& add(std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) {
    std::cerr << "Error attempted to add elements of 2 vectors of different sizes: " << a.size() << " and "
              << b.size() << std::endl;
    return a;
  }
  for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

int levenshtein(const std::string& a, const std::string& b) {
  // Copies the strings into char vectors to reach the vector overload, so distances count bytes,
  // not multi-byte characters.
  return levenshtein(std::vector<char>(a.begin(), a.end()), std::vector<char>(b.begin(), b.end()));
}

std::ostream& operator<<(std::ostream& out, sample& s) {
  // Both x fields come before both y fields, and no newline is written.
  out << "sample=" << s.location << "|" << s.frame << "|" << s.x1 << "|" << s.x2 << "|" << s.y1 << "|" << s.y2;
  return out;
}

}  // namespace zv
