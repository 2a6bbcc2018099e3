#include "sampling/sampling.h"

#include <vector>

#include "basis/evaluate.h"
#include "control/messages.h"
#include "control/random.h"
#include "control/store.h"
#include "sampling/faure.h"
#include "sampling/simulate.h"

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
  for (int i = first; i <= last; ++i) {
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
  const int status = s.trvstatus;
  if ((status == 0 || status == 68 || status == 31) && evaluate) {
    for (int i = first; i <= count; ++i) trv_eval_bases(s, s.xdata, s.xij, i, true);
  }
}

void trvadativesampling(Store&) {}

}  // namespace trv
