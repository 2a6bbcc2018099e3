/*
 * Keeps the running MB count and the per-class limits and peaks that tracked arrays update, plus
 * the checks they call before allocating: whether a request fits beside the counted total within
 * physical memory, and large-page advice for big blocks.
 */
#include "util/arrays.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace trv {

double trv_mem_total = 0.579396;
std::array<int, 4> trv_mem_limit{-1, -1, -1, -1};
std::array<double, 4> trv_mem_peak{};

void trv_mem_reset_limits() {
  trv_mem_limit.fill(-1);
  trv_mem_peak.fill(0.0);
}

double trv_mem_physical_bytes() {
  // Read once on the first call and cached; a failed sysconf gives 0, which makes trv_mem_fits
  // accept every request.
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

void advise_large_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (!p || bytes < large_page_least_bytes) return;
  static const std::uintptr_t page = [] {
    const long v = ::sysconf(_SC_PAGE_SIZE);
    return v > 0 ? static_cast<std::uintptr_t>(v) : std::uintptr_t{4096};
  }();
  // Only the whole pages inside the block: the advice never reaches memory beside it.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
  // Both bounds round inward to page edges: with 4096-byte pages, start 5000 and 10000000 bytes
  // give first 8192 and end 10002432.
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace trv
