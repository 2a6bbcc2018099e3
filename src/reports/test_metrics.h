#pragma once
// How good the models are: the value of an output's model at a point, the elementary errors, and
// the quality figures of every model on the training points, the reserve pool and each test set
// (the test sets first completed by sampling through the simulator).
#include "util/arrays.h"

namespace trv {

struct Store;

// Observed values this small are judged by their absolute error, larger ones in percent.
inline constexpr double relative_error_threshold = 0.001;
// A test value this close to `preset` is missing.
inline constexpr double missing_value_tolerance = 1e-4;

// Output k is ignored (no model is wanted); an output beyond the flags is not.
bool output_ignored(const Store& s, int k);

double trv_sq_error(double a, double b);
double trv_abs_error(double a, double b);
// The absolute error of a point reported to the user: |z - v| / |z| * 100 when |z| > 0.001,
// else |z - v|.
double point_abs_error(double z, double v);

// Whether output k's stored model has no value at row `row` of the basis values: a basis of the
// model holds the missing-value marker there (a power that fails its safety test, a value beyond
// the limit), where the sum would be the marker times a coefficient.
bool model_lacks_value(const Store& s, int k, const Array2<double>& values, int row);

// The points of test set k with a value of output j and a value of its model (0 for a set
// without points).
int test_set_values(const Store& s, int k, int j);

// Completes the test sets by sampling, then measures every model on the training, reserve and
// test points. May set code 124 (the simulator failed `maxsim` times for one test point), 68 (time
// budget) or a code of the simulator exchange; the borrowed point row is restored on every exit.
// When sampling ends early the test sets keep their given points only, and every figure is still
// computed on the points there are.
void trv_test_metrics(Store& s);

}  // namespace trv
