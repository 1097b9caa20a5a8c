// The library's own instances of zv_core's distance templates: the classifiers
// here measure with T = double, and errors raised from them name the headers as
// "zv_learners/../zv_core/...".
#include "zv_core/create_distance_function.h"

namespace zv {

template class Distance_function<double>;
template class Euclidean_distance_function<double>;
template class Mahalanobis_distance_function<double>;
template class Bhattacharyya_distance_function<double>;
template class Hellinger_distance_function<double>;
template class Levenshtein_distance_function<double>;
template Distance_function<double>* create_distance_function<double>(configuration&);

}  // namespace zv
