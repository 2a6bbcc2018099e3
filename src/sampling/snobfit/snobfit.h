#pragma once
// The entry of the sampling method. One call takes evaluated points with their function values
// and returns a request for params.nreq new points in five classes (1: minimiser of a local
// quadratic model around the best point; 2 and 3: points proposed by the local linear fits of
// local and other points; 4: points inside thin or large boxes; 5: space-filling points), the
// best point and its value, and writes the state file.
#include <string>

#include "sampling/snobfit/arrays.h"
#include "sampling/snobfit/state.h"

namespace trv::snob {

// x: m × n points; f: m × 2 values (1e100 missing) and uncertainties. request: nreq × (n + 2),
// rows of (point, estimated value, class); a row holding 2^666 carries no point. With dx (the
// resolution, n positive entries) the call starts afresh from the given points; without it the call
// carries on the run of the state file, x and f being the points evaluated since (a repeat of a
// point of the state refines that point's value). ifail 0 when the request
// was produced and the state saved; -1 bad arguments, 10 algorithm error, 100 no memory, 200 box
// splitting, 500 state file, or the status of a local quadratic fit. nreq <= 0 asks for nothing:
// request has no rows, no random number is drawn, the state is saved.
void snobfit(const std::string& file, const DMat& x, const DMat& f, const Parameters& params, DMat& request,
             DVec& xbest, double& fbest, int& ifail, const DVec* dx = nullptr);

// The two lines that report fewer points than requested.
void snobfit_warn_shortfall();

}  // namespace trv::snob
