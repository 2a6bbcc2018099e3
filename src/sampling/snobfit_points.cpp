#include "sampling/snobfit_points.h"

#include <algorithm>

#include "control/random.h"
#include "control/store.h"
#include "sampling/snobfit_matlab.h"

namespace trv {
namespace {
SnobfitRequest g_request;
}  // namespace

void random_request_rows(Store& s, int nobt, int count) {
  for (int row = nobt + 1; row <= nobt + count; ++row)
    for (int j = 1; j <= s.ninputs; ++j) s.xdata(row, j) = s.xmin(j) + (s.xmax(j) - s.xmin(j)) * rand_mcg(s.seed);
}

void trv_snobfit_port_points(Store& s, int last, int& reqend, int nobt, bool) {
  const int nreq = std::max(std::min(last - nobt, s.trv_snob_nreq), 0);
  random_request_rows(s, nobt, nreq);
  reqend = nobt + nreq;
}

void set_snobfit_request(SnobfitRequest request) { g_request = std::move(request); }

void snobfit_request(Store& s, int last, int& reqend, int nobt) {
  if (g_request) return g_request(s, last, reqend, nobt);
  if (s.matsnob) return trv_snobfit_matlab_points(s, last, reqend, nobt);
  trv_snobfit_port_points(s, last, reqend, nobt, true);
}

}  // namespace trv
