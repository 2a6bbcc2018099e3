#pragma once
// New points of the input box: the samplers of the initial sample, of the test sets and of the
// adaptive step, and the adaptive step itself (Step 2 of the main loop).

namespace trv {

struct Store;

// Sampler numbers of the options `sampler` and `initializer`.
inline constexpr int sampler_random = 1;
inline constexpr int sampler_snobfit = 2;
inline constexpr int sampler_faure = 3;

// Fills rows first..last of xdata with new points of the input box drawn by the sampler (1 and 2
// uniform random numbers, 3 the Faure sequence), obtains their outputs from the reserve pool or the
// simulator, sets count to the last row obtained and, when `evaluate` (mark missing values and
// evaluate) is true, evaluates the candidate bases at the rows obtained. Failures set the code.
void trv_sample_points(Store& s, int sampler, int first, int last, int& count, bool evaluate);
// Step 2: adds at most `maxpoints` new points to the data and tests the model of every output not
// yet converged on them; outputs whose models meet their tolerances are flagged converged. The run
// driver has made room for ndata + maxpoints rows. Failures set the code.
void trvadativesampling(Store& s);

// The largest squared relative error of output k over rows first..last (1 - zhat/z where
// |z| > 0.001, else z - zhat, zhat the stored model's value unrounded: unrounded_model_value),
// rows whose value is missing skipped; the scan stops once the error passes `threshold` or is not
// a number. 0 for an empty range or a threshold that is negative or
// not a number.
double max_sq_rel_error(const Store& s, int first, int last, int k, double threshold);
// The same with the absolute error z - zhat.
double max_sq_error(const Store& s, int first, int last, int k, double threshold);
// The squared relative error of one value.
double sq_rel_error(double z, double zhat);

}  // namespace trv
