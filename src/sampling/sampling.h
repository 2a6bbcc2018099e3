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
// Step 2: adaptive sampling and the convergence test of every output.
void trvadativesampling(Store& s);

}  // namespace trv
