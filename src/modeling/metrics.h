#pragma once
// Fit measures and model-selection criteria. The fit measures score the model under examination
// (`thischoice`, `thisbeta`) on the fitting points of an output: points 1..ndata with `rows` and
// `simulated` set. The criteria turn a fit error, a number of terms and a number of points into
// the value that the searches minimise.
//
// The measures come in two forms: over the flags (`thischoice`, every candidate looked at) and
// over the chosen bases given as increasing indices, which the searches use so that scoring a
// subset costs work in the chosen bases only. Both give the same sums.
#include <ostream>
#include <span>
#include <string_view>

#include "util/arrays.h"

namespace trv {

struct Store;

// Printed name of criterion `modeler` (1 BIC, 2 Cp, 3 AICc, 4 HQC, 5 MSE, 6 SSEp, 7 RIC,
// 8 MADp); empty outside 1..8.
std::string_view criterion_name(int modeler);

// The value of criterion `modeler` for fit error `fit` (the SSE, or the maximum error for MADp),
// `k` terms and `n` points. -1e30 stands for an exact fit where the criterion takes a logarithm
// of the SSE. Outside 1..8 the fit error itself is returned.
double model_metric(const Store& s, double fit, int k, int n, int modeler);

// The error sum from which on a model of `terms` terms on `points` points scores above `value`
// under the run's criterion: the inverse of model_metric for BIC, Cp, AICc, HQC, MSE and RIC, whose
// values rise with the error sum at a given size. model_metric itself scores the reach above
// `value` (its rounding is taken into account), so every error sum at or above it scores worse
// than `value` and no model that ties or beats it errs that much. 0 where no error sum reaches
// `value`; 1e30 (no reach) for the other criteria, for a `value` of 1e30 or more and where the
// error sum would exceed 1e30.
double criterion_reach(const Store& s, double value, int terms, int points);

// The sigma that Cp, RIC and BIC in its convex form divide by: `sigma`, or 1 where it is not
// positive (none given and none estimated yet, or no estimate possible). The 1 is never stored:
// a later output still makes its own estimate.
double metric_sigma(const Store& s);
// True when `modeler` divides by sigma and no positive sigma is at hand: then writes, once per
// build of output k, the warning that 1 is used instead.
bool warn_sigma_fallback(Store& s, int k);

// Output k's unit: its scale (the mean magnitude of its values at its fitting points) where that
// is below 1, else 1. A threshold on values in the output's units that holds at scale 1 is taken
// times it, so that a change of the output's units changes no decision below scale 1 and an output
// of scale 1 or more keeps the threshold itself. 1 until set_output_unit sets it, and for an output
// without fitting points or of zeros only.
double output_unit(const Store& s, int k);
// Sets output k's unit from its fitting points; model building does so before it fits the output.
void set_output_unit(Store& s, int k);
// The magnitude at or below which a coefficient of output k's models adds nothing to a model
// value: 1e-10 times the output's unit. Every model value of the output (its fit measures, the
// stored model's values, the searches' bounds) uses this one bound.
double negligible_coefficient(const Store& s, int k);

// Whether basis j is a term of output k's stored model as its values count it: chosen, with a
// coefficient above the negligible bound. Every printed form of the stored model (its equation,
// the list of its coefficients, its size and the criteria of the reports) shows these terms only,
// so that the model a user reads is the one whose values and figures are reported. The stored
// choice itself keeps the term: the search's later sizes, its warm starts and the optimizer's
// cutoff read it as the search left it.
bool reported_term(const Store& s, int k, int j);
// The number of terms of output k's stored model that the reports show: `modelsize` less the
// chosen bases whose coefficient is negligible but not 0 (an exact 0 is never counted).
int reported_model_size(const Store& s, int k);
// The criterion of output k's stored model as its values and the reports count it: the fit error
// of its values before any rounding (the maximum error under MADp, else the SSE) with
// reported_model_size terms.
double stored_model_metric(const Store& s, int k);

// Value at row i of the points-by-bases matrix x of the model under examination for output k;
// negligible coefficients are left out.
double model_value(const Store& s, int i, int k, const Array2<double>& x);

// The value of output k's stored model from the basis values of row `row` of `values`, before an
// integer output's rounding: the terms reported_term counts, in basis order. Every value of the
// stored model (reported, tested for convergence, held at bounding points) is formed here.
double unrounded_model_value(const Store& s, int row, int k, const Array2<double>& values);

// The value of output k's stored model from the basis values of row `point` of `values` (row 1
// with `single`). Negligible coefficients are left out; an integer output is rounded to the
// nearest whole number, halves away from zero, in double precision.
double trv_model_value(const Store& s, int point, int k, const Array2<double>& values, bool single = false);

// Sum of squared errors of the model under examination for output k.
double model_sse(const Store& s, int k);
double model_sse(const Store& s, int k, std::span<const int> cols);
// Its largest error for output k: |z - v| where |z| <= 0.001, else 100 |z - v| / |z|.
double model_max_error(const Store& s, int k);
double model_max_error(const Store& s, int k, std::span<const int> cols);
// The fit error the criterion needs: the maximum error under MADp, else the SSE; 0 for a model
// with at least as many bases as fitting points whose errors there are the rounding of an
// interpolating fit (an exact fit, which the criteria and the tolerance stop treat as such).
double fit_error(const Store& s, int k);
double fit_error(const Store& s, int k, std::span<const int> cols);
// The mean error compared with the output's tolerance: fit itself under MADp, else
// sqrt(fit) / ndata.
double mean_error(const Store& s, double fit);

// Writes " ----" as a line, then begins the next line with the criterion's name and value:
// " BIC = 12.345 with". The model equation follows on the same line.
void print_metric(const Store& s, double metric, std::ostream& out);

}  // namespace trv
