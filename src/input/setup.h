#pragma once

// The stages of the consistency checks and set-up, in the order trv_check_input runs them. Each
// works on the store and returns at once when it sets a termination code; trv_check_input tests
// the code between them. Exposed for the tests; the run goes through trv_check_input only.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/arrays.h"

namespace trv {

struct Store;


// Labels, exclusion and bounds, data range, constant inputs, default flags, extrapolation box,
// scaled bounds, SNOBFIT arrays, scale factors, pair and triple counts, power lists, log family.
void trv_check_labels_bounds_powers(Store& s);

// Family counts, test-set arrays, product work arrays, the total count and the basis-indexed
// arrays, the basis texts and groups, the screener arrays, the power-safety eliminations.
void trv_setup_bases(Store& s);

// Whether transformation t reads a base output that row `row` of `z` marks missing (a value within
// 1e-4 of `preset`): the transformed value is then missing too, never computed from the marker.
bool trv_transform_reads_missing(const Store& s, const Array2<double>& z, int row, int t);

// The line after "... cannot be evaluated." that names the output whose transformation t failed.
std::string trv_transform_failure_line(const Store& s, int t);

// Custom bases, custom constraints and output transformations compiled into the expression table;
// the transformed outputs at the data, bank and given test points; the scaled bounds released.
void trv_setup_expressions(Store& s);

// The basis-value matrix of the data points (after scaling the given points), the bank rows and
// the null-basis elimination.
void trv_setup_basis_values(Store& s);

// The bounding-point records of every output, their initial points, and the refusal of
// trigonometric bases for constrained outputs; the basis row of the test points.
void trv_setup_bounding_points(Store& s);

// The simulator look-up, the term limits, the enumeration defaults, GAMS availability and the
// enumeration switch.
void trv_setup_programs(Store& s);
// Whether the enumeration switch turns per-size enumeration on for the current usable count.
bool trv_enumeration_switch_applies(const Store& s);
// The full-enumeration budget turned into a number of terms: nint(ln(budget) / ln 2), the
// logarithm taken in single precision.
int trv_enumall_terms(int enumall);

// The lasso and least-squares work arrays.
void trv_setup_work_arrays(Store& s);

// The GAMS option strings, the PERNO routes, and the initial sample size.
void trv_setup_gams_and_sample(Store& s);

}  // namespace trv
