/*
 * Defines the shared memory counters; the reset puts every limit to -1 and every peak to zero.
 */
#include "control/arrays.h"

namespace trv {

double trv_mem_total = 0.579396;
std::array<int, 4> trv_mem_limit{-1, -1, -1, -1};
std::array<double, 4> trv_mem_peak{};

void trv_mem_reset_limits() {
  trv_mem_limit.fill(-1);
  trv_mem_peak.fill(0.0);
}

}  // namespace trv
