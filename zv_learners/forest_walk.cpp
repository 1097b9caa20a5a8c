#include "zv_learners/forest_walk.h"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <vector>

namespace zv {

namespace {

using alglib::ae_int_t;

// The two layouts ALGLIB stores a forest in (its field forestformat).
//
// Uncompressed, as the builder makes it: one run of doubles per tree, its first
// word the run's length. A node at word k is a leaf (-1, value) or a split
// (variable, threshold, offset of the right child from the tree's first word);
// the left child follows at k + 3. The walk goes left while the feature is
// below the threshold.
//
// Compressed, as dfbinarycompression makes it: per tree an unsigned number, the
// tree's length in bytes, then the tree. Unsigned numbers take 7 bits a byte,
// lowest first, the top bit set on every byte but the last; real numbers take 3
// bytes (16-bit mantissa and 8-bit exponent; always finite). A node starts with
// a code c: c = 2 nvars is a leaf, followed by its class (an unsigned number)
// or, for regression, its value (a real); c < 2 nvars is a split on variable
// c mod nvars, followed by its threshold and a jump length. The walk goes on
// at the next byte or jumps that many bytes further, both after the node.
constexpr ae_int_t uncompressed_format = 0;
constexpr ae_int_t compressed_format = 1;
constexpr double leaf_marker = -1.0;
constexpr ae_int_t split_width = 3;
constexpr ae_int_t leaf_width = 2;
constexpr ae_int_t real_bytes = 3;
constexpr int longest_unsigned = 9;  // bytes: 63 bits

// ALGLIB's rounding of a stored double to an index (half up), or -1 for a
// value that is no finite number or lies outside [0, limit).
ae_int_t index_below(double value, double limit) {
  if (!std::isfinite(value)) return -1;
  const double rounded = std::floor(value + 0.5);
  return rounded >= 0.0 && rounded < limit ? static_cast<ae_int_t>(rounded) : -1;
}

std::string uncompressed_fault(const alglib_impl::decisionforest& f) {
  std::ostringstream fault;
  fault << std::setprecision(17);
  const double* word = f.trees.ptr.p_double;
  const ae_int_t words = f.trees.cnt;
  std::vector<ae_int_t> pending;
  std::vector<char> seen;
  ae_int_t first = 0;  // the tree's first word: its length
  for (ae_int_t tree = 0; tree < f.ntrees; ++tree) {
    // A tree holds its length word and at least one leaf.
    const ae_int_t length = first < words ? index_below(word[first], static_cast<double>(words - first) + 1) : -1;
    if (length < 1 + leaf_width) {
      fault << "tree " << tree << ": " << "its length at word " << first << " is not 3 to " << words - first
                          << " words (the forest holds " << words << ")";
      return fault.str();
    }
    const ae_int_t end = first + length;
    seen.assign(static_cast<size_t>(length), 0);
    pending.assign(1, first + 1);
    while (!pending.empty()) {
      const ae_int_t k = pending.back();
      pending.pop_back();
      char& visited = seen[static_cast<size_t>(k - first)];
      if (visited) continue;
      visited = 1;
      const bool leaf = k + leaf_width <= end && word[k] == leaf_marker;
      if (!leaf && k + split_width > end) {
        fault << "tree " << tree << ": " << "the node at word " << k << " reaches past the tree's end at word " << end;
        return fault.str();
      }
      if (leaf) {
        const double value = word[k + 1];
        if (f.nclasses == 1 ? !std::isfinite(value) : index_below(value, static_cast<double>(f.nclasses)) < 0) {
          fault << "tree " << tree << ": " << "the leaf at word " << k << " gives " << value << ", which is no "
                              << (f.nclasses == 1 ? "finite value" : "class below the class count ") << f.nclasses;
          return fault.str();
        }
        continue;
      }
      if (index_below(word[k], static_cast<double>(f.nvars)) < 0) {
        fault << "tree " << tree << ": " << "the split at word " << k << " tests feature " << word[k]
                            << ", which is not below the feature count " << f.nvars;
        return fault.str();
      }
      if (std::isnan(word[k + 1])) {
        fault << "tree " << tree << ": " << "the split at word " << k << " has a threshold that is not a number";
        return fault.str();
      }
      const ae_int_t left = k + split_width;
      const ae_int_t right_offset = index_below(word[k + 2], static_cast<double>(length));
      const ae_int_t right = first + right_offset;
      if (left >= end || right_offset < 0 || right <= left) {
        fault << "tree " << tree << ": " << "the split at word " << k << " has its children at words " << left << " and "
                            << first << " + " << word[k + 2] << ", which must follow it in order inside the tree"
                            << " (words " << first + 1 << " to " << end - 1 << ")";
        return fault.str();
      }
      pending.push_back(right);
      pending.push_back(left);
    }
    first = end;
  }
  return std::string();
}

// Reads an unsigned number of the compressed layout at `at` (moved past it),
// using only bytes before `end`; false when it does not end before `end`.
bool read_unsigned(const unsigned char* bytes, ae_int_t& at, ae_int_t end, ae_int_t& value) {
  value = 0;
  for (int i = 0; i < longest_unsigned && at < end; ++i) {
    const unsigned char b = bytes[at++];
    value |= static_cast<ae_int_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) return true;
  }
  return false;
}

std::string compressed_fault(const alglib_impl::decisionforest& f) {
  std::ostringstream fault;
  fault << std::setprecision(17);
  if (f.usemantissa8) {
    fault << "the forest is compressed with 8-bit mantissas, which no public ALGLIB call makes";
    return fault.str();
  }
  const unsigned char* bytes = f.trees8.ptr.p_ubyte;
  const ae_int_t size = f.trees8.cnt;
  const ae_int_t leaf_code = 2 * f.nvars;
  std::vector<ae_int_t> pending;
  std::vector<char> seen;
  ae_int_t at = 0;
  for (ae_int_t tree = 0; tree < f.ntrees; ++tree) {
    ae_int_t length = 0;
    const ae_int_t length_at = at;
    if (!read_unsigned(bytes, at, size, length) || length < 2 || length > size - at) {
      fault << "tree " << tree << ": " << "its length at byte " << length_at << " is not 2 to " << size - at
                          << " bytes (the forest holds " << size << ")";
      return fault.str();
    }
    const ae_int_t first = at, end = at + length;
    seen.assign(static_cast<size_t>(length), 0);
    pending.assign(1, first);
    while (!pending.empty()) {
      const ae_int_t node = pending.back();
      pending.pop_back();
      char& visited = seen[static_cast<size_t>(node - first)];
      if (visited) continue;
      visited = 1;
      ae_int_t p = node, code = 0;
      if (!read_unsigned(bytes, p, end, code)) {
        fault << "tree " << tree << ": " << "the node at byte " << node << " reaches past the tree's end at byte " << end;
        return fault.str();
      }
      if (code > leaf_code) {
        fault << "tree " << tree << ": " << "the node at byte " << node << " has the code " << code << ", above the leaf code "
                            << leaf_code << " of " << f.nvars << " features";
        return fault.str();
      }
      if (code == leaf_code) {
        ae_int_t leaf_class = 0;
        const bool inside = f.nclasses == 1 ? p + real_bytes <= end : read_unsigned(bytes, p, end, leaf_class);
        if (!inside) {
          fault << "tree " << tree << ": " << "the leaf at byte " << node << " reaches past the tree's end at byte " << end;
          return fault.str();
        }
        if (leaf_class >= f.nclasses) {
          fault << "tree " << tree << ": " << "the leaf at byte " << node << " gives the class " << leaf_class
                              << ", which is not below the class count " << f.nclasses;
          return fault.str();
        }
        continue;
      }
      ae_int_t jump = 0;
      p += real_bytes;
      if (p > end || !read_unsigned(bytes, p, end, jump) || p >= end || jump >= end - p) {
        fault << "tree " << tree << ": " << "the split at byte " << node << " or one of its children reaches past the tree's end"
                            << " at byte " << end;
        return fault.str();
      }
      pending.push_back(p + jump);
      pending.push_back(p);
    }
    at = end;
  }
  return std::string();
}

}  // namespace

std::string forest_fault(const alglib::decisionforest& forest) {
  const alglib_impl::decisionforest& f = *forest.c_ptr();
  if (f.nvars < 1 || f.nclasses < 1 || f.ntrees < 1) {
    std::ostringstream fault;
  fault << std::setprecision(17);
    fault << "the forest has " << f.nvars << " features, " << f.nclasses << " classes and " << f.ntrees
          << " trees; each must be 1 or more";
    return fault.str();
  }
  if (f.forestformat == uncompressed_format) return uncompressed_fault(f);
  if (f.forestformat == compressed_format) return compressed_fault(f);
  std::ostringstream fault;
  fault << std::setprecision(17);
  fault << "the forest is stored in ALGLIB's format " << f.forestformat << ", neither the uncompressed ("
        << uncompressed_format << ") nor the compressed (" << compressed_format << ") one";
  return fault.str();
}

}  // namespace zv
