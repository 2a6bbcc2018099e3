#pragma once
// Point requests of the DFO-SNOBFIT sampler of Step 2. The adaptive step asks here for new points
// again and again; a request writes new input points into rows nobt + 1 .. reqend of xdata, with
// reqend <= last, for the step to simulate one by one.
#include <functional>

namespace trv {

struct Store;

// The built-in route: hands rows 1..nobt of the data to the sampling method, each with its own
// value, minus the sum of its squared model errors over the outputs not ignored (1e100 when a
// value is missing or the sum is not finite), so that the method goes where the models err most.
// It asks for nreq = min(last - nobt, trv_snob_nreq) points and writes those it proposes, clipped
// into the input box, into rows nobt + 1 onward; reqend is the last row written. When the method
// fails or proposes none, the nreq rows get uniform random points from `rand_mcg(seed)` instead.
// nreq <= 0 writes nothing (reqend = nobt). Every call starts the method afresh; its state file
// "test.snob" goes to the run's work directory. Inputs whose range is a single value are not
// handed over and keep that value. Codes: 35 (scratch directory unusable), 51 (no memory), and in
// library use 66 when the numerical layer meets a fatal error (the
// command-line program ends there, as everywhere else).
void trv_snobfit_port_points(Store& s, int last, int& reqend, int nobt, bool fresh_start);

// Runs body. In library use (cmdcount < 0) a fatal error of the numerical layer inside it (which
// ends the command-line program) is caught instead, so that the host process goes on: false is
// returned and the caller ends the run with its code.
bool run_sampling_numerics(Store& s, const std::function<void()>& body);

// Draws rows nobt + 1 .. nobt + count as uniform random points of the box (the fall-back of the
// requests), whole numbers for integer inputs; `count` below 1 draws nothing. With integer inputs
// a point that repeats one of rows 1..nobt, an earlier row or a point the simulator returned
// nothing for is drawn again, up to 100 draws (a box whose whole numbers are all taken repeats
// them).
void random_request_rows(Store& s, int nobt, int count);

// The request the adaptive step uses; tests replace it (an empty function restores the built-in
// route).
using SnobfitRequest = std::function<void(Store& s, int last, int& reqend, int nobt)>;
void set_snobfit_request(SnobfitRequest request);
void snobfit_request(Store& s, int last, int& reqend, int nobt);

}  // namespace trv
