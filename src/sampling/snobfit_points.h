#pragma once
// Point requests of the DFO-SNOBFIT sampler of Step 2. The adaptive step asks here for new points
// again and again; a request writes new input points into rows nobt + 1 .. reqend of xdata, with
// reqend <= last, for the step to simulate one by one.
#include <functional>

namespace trv {

struct Store;

// The built-in route. Until the sampling method is in place it gives its designed fall-back:
// min(last - nobt, trv_snob_nreq) uniform random points of the input box from `rand_mcg(seed)`.
void trv_snobfit_port_points(Store& s, int last, int& reqend, int nobt, bool fresh_start);

// Draws rows nobt + 1 .. nobt + count as uniform random points of the box (the fall-back of the
// requests); `count` below 1 draws nothing.
void random_request_rows(Store& s, int nobt, int count);

// The request the adaptive step uses; tests replace it (an empty function restores the built-in
// route).
using SnobfitRequest = std::function<void(Store& s, int last, int& reqend, int nobt)>;
void set_snobfit_request(SnobfitRequest request);
void snobfit_request(Store& s, int last, int& reqend, int nobt);

}  // namespace trv
