#pragma once

namespace trv {

struct Store;

// Fills rows first..last of xdata with new points drawn by the sampler, obtains their outputs
// and sets count to the number of points now held.
void trv_sample_points(Store& s, int sampler, int first, int last, int& count, bool evaluate);
// Step 2: adaptive sampling and the convergence test of every output.
void trvadativesampling(Store& s);
// Frees the work arrays of the Faure sequence.
void trv_faure_release();

}  // namespace trv
