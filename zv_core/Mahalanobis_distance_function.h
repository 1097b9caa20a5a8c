#ifndef ZV_CORE_MAHALANOBIS_DISTANCE_FUNCTION_H
#define ZV_CORE_MAHALANOBIS_DISTANCE_FUNCTION_H

#include "zv_core/Distance_function.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/matrix.h"

#include <cmath>
#include <vector>

namespace zv {

// d^T C^-1 d with d = a - b (the square of the usual distance: no root is taken).
// Usable once init has stored an inverse covariance; until then every form throws
// the covariance-size message.
template <typename T>
class Mahalanobis_distance_function : public Distance_function<T> {
 public:
  // Reads `mahalanobis_covariance`, the covariance row by row. No such key is
  // registered, so from a run's configuration the read is reported by the store
  // and the inverse stays empty. A length that is not a square is refused.
  void init(configuration& config) {
    std::vector<double>* flat = nullptr;
    if (!config.get_copy("mahalanobis_covariance", flat)) return;
    const size_t count = flat == nullptr ? 0 : flat->size();
    const int n = static_cast<int>(sqrtf(static_cast<float>(count)));
    if (static_cast<size_t>(n) * static_cast<size_t>(n) != count)
      ZV_RAISE("Mahalanobis_distance_function::init() : flat covariance matrix has size "
               << count << " which is not a square number");
    matrix<double> covariance;
    covariance.set_size(n, n);
    if (count > 0) covariance = *flat;
    const matrix<double> inverse = covariance.invert();
    matrix<T> stored;
    stored.set_size(static_cast<int>(inverse.rows()), static_cast<int>(inverse.cols()));
    for (unsigned int i = 0; i < inverse.rows(); ++i)
      for (unsigned int j = 0; j < inverse.cols(); ++j) stored.set(i, j, static_cast<T>(inverse.get(i, j)));
    inverse_covariance = std::move(stored);
  }

  T distance(const std::vector<T>& a, const std::vector<T>& b) const override {
    if (a.size() != b.size())
      ZV_RAISE("Mahalanobis_distance_function::distance(vector) : called with mismatched inputs of length "
               << a.size() << " and " << b.size());
    const unsigned int n = static_cast<unsigned int>(a.size());
    // A hand-set inverse that is not n x n is refused too: the product would not exist.
    if (inverse_covariance.rows() != n || inverse_covariance.cols() != n)
      ZV_RAISE("Mahalanobis_distance_function::distance(vector) : called with inputs of length "
               << a.size() << " but covariance matrix has size " << inverse_covariance.rows() << " by "
               << inverse_covariance.cols());
    // The two matrix products C^-1 d, then d^T (C^-1 d), summed in double in the
    // order the matrix product sums, without building the column matrices.
    double total = 0.0;
    for (unsigned int i = 0; i < n; ++i) {
      const T* row = inverse_covariance[i];
      double cd = 0.0;
      for (unsigned int j = 0; j < n; ++j) cd += row[j] * (a[j] - b[j]);
      total += (a[i] - b[i]) * static_cast<T>(cd);
    }
    return static_cast<T>(total);
  }
  T distance(const T& a, const T& b) const override {
    if (inverse_covariance.rows() != 1)
      ZV_RAISE("Mahalanobis_distance_function::distance(scalar) : called but covariance matrix has size "
               << inverse_covariance.rows() << " by " << inverse_covariance.cols());
    return std::abs(a - b) * inverse_covariance.get(0, 0);
  }
  T distance(const std::vector<T>& a, const std::vector<T>& b,
             const std::vector<T>& normalisers) const override {
    if (a.size() != b.size())
      ZV_RAISE("Mahalanobis_distance_function::distance(vector) : called with mismatched inputs of length "
               << a.size() << " and " << b.size());
    if (normalisers.size() != a.size())
      ZV_RAISE("Mahalanobis_distance_function::distance(vector) : called with mismatched inputs vec1 length="
               << a.size() << " and normaliser length=" << normalisers.size());
    std::vector<T> an(a.size()), bn(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      an[i] = a[i] * normalisers[i];
      bn[i] = b[i] * normalisers[i];
    }
    return this->distance(an, bn);
  }
  T distance(const T& a, const T& b, const T& normaliser) const override {
    return this->distance(a, b) * normaliser;
  }

  matrix<T> inverse_covariance;  // n x n; empty until init succeeds
};

}  // namespace zv

#endif
