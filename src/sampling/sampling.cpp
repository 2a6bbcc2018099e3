#include "sampling/sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "basis/evaluate.h"
#include "control/messages.h"
#include "util/random.h"
#include "control/store.h"
#include "sampling/faure.h"
#include "control/timers.h"
#include "modeling/metrics.h"
#include "util/numfmt.h"
#include "sampling/simulate.h"
#include "sampling/snobfit_points.h"

namespace trv {

void trv_sample_points(Store& s, int sampler, int first, int last, int& count, bool evaluate) {
  count = first - 1;
  if (last < first) return;
  const int n = s.ninputs;
  bool random = sampler != sampler_faure;
  if (!random) {
    // The sequence is started once and continues from call to call (Step 0, Step 2, test sets);
    // a failed start is tried again at the next call.
    const bool pending = trv_faure_dimension() == -1;
    if (pending && trv_faure_start(n)) {
      trv_message(s, "Warning: Faure sequence initialization failed. Switching to random numbers.");
      random = true;
    }
  }
  std::vector<double> point(static_cast<std::size_t>(random ? 0 : n));
  // Very many points take a while to draw: a step's points (not test points, which a run takes
  // after its budget) stop where the time budget runs out, and none of them is simulated.
  BudgetChecks budget;
  for (int i = first; i <= last; ++i) {
    if (evaluate && (i - first) % 64 == 0 && budget.exceeded(s)) {
      last = i - 1;
      break;
    }
    if (random) {
      for (int j = 1; j <= n; ++j) s.xdata(i, j) = rand_mcg(s.seed);
    } else {
      trv_faure_next_point(point.data());
      for (int j = 1; j <= n; ++j) s.xdata(i, j) = point[static_cast<std::size_t>(j - 1)];
    }
  }
  for (int i = first; i <= last; ++i)
    for (int j = 1; j <= n; ++j) s.xdata(i, j) = s.xmin(j) + (s.xmax(j) - s.xmin(j)) * s.xdata(i, j);

  // A short pool without a simulator: only as many rows as points are left. The cut stays with
  // this call; the caller's bounds are not changed.
  if (s.nbank != 0 && s.trv_nbank_left <= last - first && !simulator_given(s)) last = first + s.trv_nbank_left - 1;
  trv_simulate(s, first, last, count, evaluate);
  // Also after a failure: the points obtained before it may be kept (Step 2).
  if (evaluate)
    for (int i = first; i <= count; ++i) trv_eval_bases(s, s.xdata, s.xij, i, true);
}

namespace {

// An error value in a message: two decimals, blanks removed (too large: asterisks).
std::string error_text(double e) { return trim_blanks(format_fixed(e, 12, 2)); }

double scan_error(const Store& s, int first, int last, int k, double threshold, bool relative) {
  if (first > last || !(threshold >= 0)) return 0.0;
  double e = 0.0;
  for (int i = first; i <= last; ++i) {
    if (!s.simulated(i, k)) continue;
    const double z = s.zdata(i, k), zhat = unrounded_model_value(s, i, k, s.xij);
    const double r = (relative && std::fabs(z) > 0.001) ? 1.0 - zhat / z : z - zhat;
    const double r2 = r * r;
    if (std::isnan(r2) || r2 > e) e = r2;
    if (std::isnan(e) || e > threshold) break;
  }
  return e;
}

void record_convergence(Store& s, int k) {
  s.trv_converged(k) = 1;
  ++s.trv_nconverged;
  s.iterconv(k) = s.trv_iteration;
  s.ndataconv(k) = s.ndata;
  s.timeconv(k) = trv_elapsed(s.trv_start_time);
}

// RANDOM and FAURE: one block of new points, then the test of every output not yet converged.
// Returns the last row obtained.
int sample_block(Store& s, int first_new, int last) {
  int nobt = s.ndata;
  trv_sample_points(s, s.sampler, first_new, last, nobt, true);
  if (s.trvstatus != 0) return nobt;
  if (nobt - s.ndata <= s.minpoints) return nobt;
  for (int k = 1; k <= s.noutputs; ++k) {
    if (s.trv_converged(k)) continue;
    // A point without a value of this output does not count for it. With no value at all the scan
    // finds no error, and a model that no new point has tested would pass: it is not tested.
    bool has_value = false;
    for (int i = first_new; i <= nobt && !has_value; ++i) has_value = s.simulated(i, k) != 0;
    if (!has_value) continue;
    const double e = max_sq_rel_error(s, first_new, nobt, k, s.tolmaxerror(k));
    // A NaN error fails this test: it is never taken for convergence.
    if (e <= s.tolmaxerror(k)) {
      trv_message(s, "Converged model for output " + trim_blanks(s.zlabels(k)) + " with max error " + error_text(e));
      record_convergence(s, k);
    }
  }
  return nobt;
}

enum class Decision { none, reject_max, reject_mean, converged };

// DFO-SNOBFIT: asks for points again and again, simulates them one at a time into the next free
// row and tests the outputs after each; the first decision on an output ends the step. A point
// the simulator does not return uses up one point of the budget; `maxsim` passes in a row that
// obtain nothing end the step. Returns the last row obtained.
int sample_one_by_one(Store& s, int first_new, int last) {
  for (int i = 1; i <= s.ndata; ++i)
    for (int k = 1; k <= s.noutputs; ++k) s.trv_point_error(i, k) = max_sq_error(s, i, i, k, 1e30);
  int nobt = s.ndata;
  int lost = 0;  // requested points not obtained
  int idle_passes = 0;
  if (s.debug) trv_message(s, "Relative error on new points: (est, max)");
  const int idle_limit = std::max(s.maxsim, 1);
  while (nobt + lost < last && idle_passes < idle_limit) {
    int reqend = nobt;
    snobfit_request(s, last - lost, reqend, nobt);
    if (s.trvstatus != 0) return nobt;
    const int requested_from = nobt;
    bool progress = false;
    for (int j = requested_from + 1; j <= std::min(reqend, last - lost); ++j) {
      // Points not obtained leave no gap: each point is simulated in the next free row.
      const int row = nobt + 1;
      if (j != row)
        for (int c = 1; c <= s.ninputs; ++c) s.xdata(row, c) = s.xdata(j, c);
      int got = row - 1;
      trv_simulate(s, row, row, got, true);
      if (s.trvstatus != 0) return nobt;
      if (got != row) {
        ++lost;
        for (int c = 1; c <= s.ninputs; ++c) s.snob_unreturned.push_back(s.xdata(row, c));
        continue;
      }
      progress = true;
      nobt = row;
      trv_eval_bases(s, s.xdata, s.xij, row, true);
      const bool spent = nobt + lost >= last;
      for (int k = 1; k <= s.noutputs; ++k) {
        if (s.trv_converged(k)) continue;
        s.trv_point_error(row, k) = max_sq_error(s, row, row, k, 1e30);
        double emax = -std::numeric_limits<double>::infinity(), sum = 0.0;
        int count = 0;
        bool nan_error = false;
        for (int r = first_new; r <= nobt; ++r) {
          if (!s.simulated(r, k)) continue;
          const double e2 = s.trv_point_error(r, k);
          if (std::isnan(e2)) nan_error = true;
          else emax = std::max(emax, std::sqrt(e2));
          sum += e2;
          ++count;
        }
        const bool due = nobt - s.ndata > s.minpoints || nobt + lost - s.ndata >= s.maxpoints;
        if (!due) continue;
        const double mean = std::sqrt(sum) / count;
        const bool max_violated = nan_error || emax > s.tolmaxerror(k);
        Decision d = Decision::none;
        if (!spent && nobt + lost < last - 1) {
          if (max_violated) d = Decision::reject_max;
        } else if (spent) {
          if (max_violated) d = Decision::reject_max;
          else if (!(mean <= s.tolesterror)) d = Decision::reject_mean;
          else d = Decision::converged;
        }
        if (d == Decision::none) continue;
        const std::string label = trim_blanks(s.zlabels(k));
        const std::string t = " " + label + ": (" + error_text(mean) + "," + error_text(emax) + ")";
        if (d == Decision::reject_max && s.debug) trv_message(s, t + " - Model rejected, max error violation");
        if (d == Decision::reject_mean && s.debug) trv_message(s, t + " - Model rejected, mean error violation");
        if (d == Decision::converged) {
          trv_message(s, "Converged model for output " + label + " with max error " + error_text(emax));
          record_convergence(s, k);
        }
        return nobt;
      }
    }
    idle_passes = progress ? 0 : idle_passes + 1;
    if (s.nbank != 0 && s.trv_nbank_left == 0 && !simulator_given(s)) break;
  }
  return nobt;
}

void debug_block(Store& s, int first_new, int nobt) {
  if (!s.debug || !s.listing_open) return;
  s.listing << " >>> Exiting trvadativesampling with \n id, x, z, e\n";
  for (int i = first_new; i <= nobt; ++i) {
    FreeLine line;
    line.integer(i);
    for (int j = 1; j <= s.ninputs; ++j) line.real(s.xdata(i, j));
    for (int k = 1; k <= s.noutputs; ++k) line.real(s.zdata(i, k));
    for (int k = 1; k <= s.noutputs; ++k) line.real(s.trv_point_error(i, k));
    s.listing << line.str() << '\n';
  }
}

}  // namespace

double sq_rel_error(double z, double zhat) {
  const double r = std::fabs(z) > 0.001 ? 1.0 - zhat / z : z - zhat;
  return r * r;
}

double max_sq_rel_error(const Store& s, int first, int last, int k, double threshold) {
  return scan_error(s, first, last, k, threshold, true);
}

double max_sq_error(const Store& s, int first, int last, int k, double threshold) {
  return scan_error(s, first, last, k, threshold, false);
}

void trvadativesampling(Store& s) {
  const int first_new = s.ndata + 1;
  int last = s.ndata + s.maxpoints;
  if (s.nbank != 0 && s.trv_nbank_left < s.maxpoints && !simulator_given(s)) last = s.ndata + s.trv_nbank_left;
  for (int i = 1; i <= s.trv_point_error.extent(1); ++i)
    for (int k = 1; k <= s.trv_point_error.extent(2); ++k) s.trv_point_error(i, k) = 0.0;

  int nobt = s.ndata;
  if (s.sampler == sampler_snobfit) {
    nobt = sample_one_by_one(s, first_new, last);
    if (s.trvstatus == 0) {
      const std::string added = "New points added: " + int_text(nobt - s.ndata);
      trv_message(s, added);
      if (s.debug) trv_message(s, added);
    }
  } else {
    nobt = sample_block(s, first_new, last);
  }
  if (s.trvstatus != 0) {
    // The run ends here (a failing simulator or request, the time budget), but the points
    // obtained before (each DFO-SNOBFIT point by a run of its own, the records of a block read
    // before the bad one) had their values checked and their bases evaluated: they stay in the
    // data, and the end of the run reports them with the others.
    for (int i = s.ndata + 1; i <= nobt; ++i) s.rows(i) = 1;
    s.ndata = nobt;
    return;
  }
  debug_block(s, first_new, nobt);
  for (int i = s.ndata + 1; i <= nobt; ++i) s.rows(i) = 1;
  s.ndata = nobt;
}

}  // namespace trv
