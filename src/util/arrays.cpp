#include "util/arrays.h"

#include <unistd.h>

namespace trv {

double trv_mem_total = 0.579396;
std::array<int, 4> trv_mem_limit{-1, -1, -1, -1};
std::array<double, 4> trv_mem_peak{};

void trv_mem_reset_limits() {
  trv_mem_limit.fill(-1);
  trv_mem_peak.fill(0.0);
}

double trv_mem_physical_bytes() {
  static const double bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
  }();
  return bytes;
}

bool trv_mem_fits(double bytes) {
  const double physical = trv_mem_physical_bytes();
  if (physical <= 0.0) return true;
  return trv_mem_total * mem_detail::bytes_per_mb + bytes <= physical;
}

}  // namespace trv
