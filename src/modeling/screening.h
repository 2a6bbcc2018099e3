#pragma once
// Screening of the candidate bases: which bases the searches may use for one output (`screened`).
// A basis that is numerically null on the data is always dropped; the option `screener` then
// thins the rest by sure independence screening (2) or by the lasso (1). The lasso also leaves
// its chosen coefficients in `lasso_beta` when `lassopath` is on, a ready model for the builder.
//
// The cross-validation folds and the standardized basis matrix are shared by the screeners of
// every output of one model-building step and are prepared once per step by the caller.
//
// Array conventions: "the points" are the data points 1..ndata, all of them, whatever `rows`
// says; a point without a value of the output being screened (`simulated` false there: the
// missing-value marker stands in `zdata`) is no data of that output and adds nothing to its
// screen. The lasso works on the bases 1..nbas_lasso; the last basis (the constant when
// `constant` is 1) stays outside the penalty.
#include <cstdint>

#include "util/arrays.h"

namespace trv {

struct Store;

// ---- Shared preparation of one model-building step ---------------------------------------------

// Draws every point 1..ndata into one cross-validation fold (`cvfold`) with `rand_mcg`, then
// moves points from the fullest folds into those holding fewer than ndata / F points. F is 2
// below 10 points, else `ncvf`.
void assign_cv_folds(Store& s);

// Fills `xijstd` (points 1..ndata, bases 1..nbas_lasso) with the centred and scaled basis
// columns and `xijmean`, `xijsd` with their means and standard deviations (divisor ndata - 1; a
// deviation of at most 1e-8, or fewer than two points, counts as 1). An inactive basis gets a
// zero column, mean 0 and deviation 1. With an output k, over the points holding a value of it
// (the divisor their number - 1), the rows of the others zero.
void standardize_bases(Store& s, int k = 0);

// ---- Screening of output k ----------------------------------------------------------------------

// Sets `screened` for output k: the active bases, less the null ones, thinned by the screener.
// Writes the screening message, `nbasscreened`, `zmean`(k), `zcentred`(., k) and grows
// `lassored_sum`(k) by the percentage of bases removed.
void screen_bases(Store& s, int k);

// Sure independence screening: keeps the floor(sismult * n / ln n) screened bases whose
// standardized columns have the largest |inner product| with the centred output, n the points
// holding a value of the output. `nbasactive` is the number of screened bases before it.
void screen_sis(Store& s, int k, int nbasactive);

// The lasso screener: runs the penalty path and, under `screener` 1, screens the lasso bases by
// the choice at the chosen penalty; the last basis keeps the flag the null test gave it. Only
// bases still screened when it starts (active and not null) can enter the lasso. Its CPU time
// goes to `trv_time_lasso`.
void screen_lasso(Store& s, int k);

// Standardizes the bases and builds the penalty path `lasso_lambda`, log-spaced from the largest
// useful penalty down to a thousandth of it. Returns false when that largest penalty is not a
// positive finite number (an output constant on the points, for instance): there is no path, and
// every penalty is then 0.
bool standardize_data(Store& s, int k);

// Coordinate descent along the path. `penalty` comes in as 1 and goes out as the chosen penalty:
// the last one whose criterion value (`modeler`) is below that of its predecessor. Writes
// `lasso_active` (the bases with a nonzero coefficient at each penalty) and, with `lassopath`,
// `lasso_beta` in the units of the bases, with the centring as an intercept on the constant
// basis when `constant` is 1 and that basis is active (without a constant basis there is none).
void lasso_path(Store& s, int k, int& penalty);

// One sweep of soft-thresholded coordinate updates at penalty `lambda` over the lasso bases in
// `set`; a basis whose coefficient falls to 1e-8 or below in magnitude leaves the set.
void lasso_step(Store& s, double lambda, int k, Array1<std::uint8_t>& set);

// Optimality check at penalty `lambda` for the coefficients of the active set: `lasso_kktviol`(j)
// is true where the gradient of basis j exceeds the penalty.
void lasso_kkt(Store& s, double lambda, int k);

}  // namespace trv
