#include "sampling/snobfit_points.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/messages.h"
#include "control/scratch.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "modeling/lsei/lsei.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/snobfit.h"
#include "sampling/snobfit_matlab.h"
#include "util/process.h"
#include "util/random.h"

namespace trv {
namespace {

SnobfitRequest g_request;

// Locations of the built-in route's failures.
constexpr int kScratchLocation = 54;   // the scratch directory cannot be entered
constexpr int kRequestLocation = 55;   // no memory for the request
constexpr int kPointsLocation = 56;    // no memory for the points handed over
constexpr int kNumericLocation = 57;   // the numerical layer stopped (library use)

// request_points: the time budget ran out during the call.
constexpr int kOutOfTime = -2;

// The state file of the method, in the run's work directory.
constexpr const char* kStateFile = "test.snob";

// The value the method minimises at row i: minus the sum of the squared model errors over the
// outputs that are modelled, so that it goes where the models err most. A row where such an
// output has no value, or whose sum is not a finite number, has a missing value (1e100).
double point_value(const Store& s, int i) {
  double sum = 0.0;
  for (int k = 1; k <= s.noutputs; ++k) {
    if (s.ignore(k)) continue;
    if (!s.simulated(i, k)) return snob::kMissing;
    sum += s.trv_point_error(i, k);
  }
  return std::isfinite(sum) ? -sum : snob::kMissing;
}

// The problem handed to the method: rows 1..nobt of the data in the inputs whose range is not a
// single value (a fixed input has nothing to sample and would fail the method's box check), with
// each row's own value, and after them the points the simulator returned nothing for, without a
// value: the method would otherwise ask for them again.
struct Handover {
  std::vector<int> free;  // the inputs handed over
  snob::DMat x, f, request;
  snob::DVec u, v, dx, xbest;
};

// Fills the arrays; false (with the code set) when memory runs out.
bool prepare(Store& s, int nobt, int nreq, Handover& h) {
  try {
    for (int j = 1; j <= s.ninputs; ++j)
      if (s.xmin(j) < s.xmax(j)) h.free.push_back(j);
  } catch (const std::bad_alloc&) {
    return fail(s, 51, kPointsLocation);
  }
  const int n = static_cast<int>(h.free.size());
  const int unreturned = s.ninputs > 0 ? static_cast<int>(s.snob_unreturned.size()) / s.ninputs : 0;
  const int m = nobt + unreturned;
  try {
    h.request = snob::DMat(nreq, n + 2);
  } catch (const std::bad_alloc&) {
    return fail(s, 51, kRequestLocation);
  } catch (const std::length_error&) {
    return fail(s, 51, kRequestLocation);
  }
  try {
    h.x = snob::DMat(m, n);
    h.f = snob::DMat(m, 2);
    h.u = h.v = h.dx = h.xbest = snob::DVec(n);
  } catch (const std::bad_alloc&) {
    return fail(s, 51, kPointsLocation);
  } catch (const std::length_error&) {
    return fail(s, 51, kPointsLocation);
  }
  for (int c = 1; c <= n; ++c) {
    const int j = h.free[static_cast<std::size_t>(c - 1)];
    h.u(c) = s.xmin(j);
    h.v(c) = s.xmax(j);
    h.dx(c) = s.snob_dx(j);
    // The stored points are scaled; the box and the requests are not.
    const double f = input_scale(s, j);
    for (int i = 1; i <= nobt; ++i) h.x(i, c) = s.xdata(i, j) * f;
    for (int u = 1; u <= unreturned; ++u)
      h.x(nobt + u, c) = s.snob_unreturned[static_cast<std::size_t>((u - 1) * s.ninputs + j - 1)];
  }
  for (int i = 1; i <= nobt; ++i) h.f(i, 1) = point_value(s, i);
  for (int i = nobt + 1; i <= m; ++i) h.f(i, 1) = snob::kMissing;
  return true;
}

// Runs the method; the number of points written into rows nobt + 1 onward, clipped into the input
// box (fixed inputs at their value). -1 when the numerical layer stopped in library use, kOutOfTime
// when the time budget ran out during the call (code 68 set).
int request_points(Store& s, int nobt, int nreq, Handover& h) {
  const int n = static_cast<int>(h.free.size());
  if (n == 0) return 0;
  snob::Parameters params;
  params.destroy();
  params.create(h.u, h.v, nreq, s.snobfitp);
  double fbest = 0.0;
  int ifail = 0;
  // Its passes over the points grow with the square of their number (seconds at some ten
  // thousand points): the time budget holds within them.
  const snob::StopTest stop([&s] { return time_left(s) <= 0; });
  const bool done = run_sampling_numerics(
      s, [&] { snob::snobfit(work_file(s, kStateFile), h.x, h.f, params, h.request, h.xbest, fbest, ifail, &h.dx); });
  if (!done) return -1;
  if (ifail == snob::kStopped && trv_time_exceeded(s)) return kOutOfTime;
  if (ifail != 0) return 0;
  for (int c = 1; c <= n; ++c) s.snob_xbest(h.free[static_cast<std::size_t>(c - 1)]) = h.xbest(c);
  int count = 0;
  for (int q = 1; q <= nreq; ++q) {
    if (h.request(q, n + 1) == snob::kRemoved) continue;
    const int row = nobt + count + 1;
    for (int j = 1; j <= s.ninputs; ++j) s.xdata(row, j) = s.xmin(j);
    for (int c = 1; c <= n; ++c) {
      const int j = h.free[static_cast<std::size_t>(c - 1)];
      const double z = h.request(q, c);
      // NaN becomes the lower bound.
      const double above = s.xmin(j) <= z ? z : s.xmin(j);
      s.xdata(row, j) = above <= s.xmax(j) ? above : s.xmax(j);
    }
    // The space-filling points of a nearly exhausted grid can repeat one another; a point is
    // simulated once.
    bool repeated = false;
    for (int r = nobt + 1; r < row && !repeated; ++r) {
      repeated = true;
      for (int j = 1; j <= s.ninputs && repeated; ++j) repeated = s.xdata(r, j) == s.xdata(row, j);
    }
    if (!repeated) ++count;
  }
  return count;
}

}  // namespace

bool run_sampling_numerics(Store& s, const std::function<void()>& body) {
  if (s.cmdcount >= 0) {
    body();
    return true;
  }
  try {
    NumericalStopThrows stop_throws;
    body();
  } catch (const NumericalStop&) {
    return false;
  }
  return true;
}

namespace {

// Whether row `row` (a request, in the user's units) repeats a point of rows 1..nobt (stored
// scaled), an earlier request row or a point the simulator returned nothing for.
bool repeats_a_point(const Store& s, int nobt, int row) {
  for (int r = 1; r < row; ++r) {
    bool same = true;
    for (int j = 1; j <= s.ninputs && same; ++j)
      same = (r <= nobt ? s.xdata(r, j) * input_scale(s, j) : s.xdata(r, j)) == s.xdata(row, j);
    if (same) return true;
  }
  const std::size_t n = static_cast<std::size_t>(s.ninputs);
  for (std::size_t u = 0; n > 0 && u + n <= s.snob_unreturned.size(); u += n) {
    bool same = true;
    for (std::size_t j = 0; j < n && same; ++j)
      same = s.snob_unreturned[u + j] == s.xdata(row, static_cast<int>(j) + 1);
    if (same) return true;
  }
  return false;
}

// Draws made for one random point of a box with integer inputs before a repeat is taken (its
// whole numbers may all be taken).
constexpr int kDrawsPerPoint = 100;

}  // namespace

void random_request_rows(Store& s, int nobt, int count) {
  bool whole = false;
  for (int j = 1; j <= s.ninputs && j <= s.xisint.extent(1); ++j) whole = whole || s.xisint(j);
  for (int row = nobt + 1; row <= nobt + count; ++row)
    for (int draw = 1; draw <= (whole ? kDrawsPerPoint : 1); ++draw) {
      for (int j = 1; j <= s.ninputs; ++j) {
        double x = s.xmin(j) + (s.xmax(j) - s.xmin(j)) * rand_mcg(s.seed);
        // An integer input gets a whole number, as the method's own points do: the nearest one,
        // moved into the box when it lies outside (a box without one keeps its bound).
        if (j <= s.xisint.extent(1) && s.xisint(j)) {
          x = std::round(x);
          if (x < s.xmin(j)) x += 1.0;
          if (x > s.xmax(j)) x -= 1.0;
          x = std::clamp(x, s.xmin(j), s.xmax(j));
        }
        s.xdata(row, j) = x;
      }
      // Whole numbers repeat points: a point already simulated or requested is drawn again,
      // as long as the box may hold another.
      if (!whole || !repeats_a_point(s, nobt, row)) break;
    }
}

void trv_snobfit_port_points(Store& s, int last, int& reqend, int nobt, bool) {
  reqend = nobt;
  const int nreq = std::min(last - nobt, s.trv_snob_nreq);
  if (nreq <= 0) return;

  if (!work_dir_usable(s) || !exchange_files_held(s)) return void(fail(s, 35, kScratchLocation));
  Handover h;
  if (!prepare(s, nobt, nreq, h)) return;
  const int count = request_points(s, nobt, nreq, h);
  if (count == kOutOfTime) return;
  if (count < 0) return void(fail(s, 66, kNumericLocation));
  if (count > 0) {
    reqend = nobt + count;
  } else {
    // No point from the method (a failure, or none left to propose): random points keep the
    // step going.
    if (s.debug) trv_message(s, "Failure in SNOBFIT; temporarily switched to random sampler");
    random_request_rows(s, nobt, nreq);
    reqend = nobt + nreq;
  }
}

void set_snobfit_request(SnobfitRequest request) { g_request = std::move(request); }

void snobfit_request(Store& s, int last, int& reqend, int nobt) {
  if (g_request) return g_request(s, last, reqend, nobt);
  if (s.matsnob) return trv_snobfit_matlab_points(s, last, reqend, nobt);
  trv_snobfit_port_points(s, last, reqend, nobt, true);
}

}  // namespace trv
