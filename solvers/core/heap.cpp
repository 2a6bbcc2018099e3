#include "heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRV_HEAP_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TRV_HEAP_ADDRESS_SANITIZER 1
#endif

namespace trv::solver {
namespace {

#ifndef TRV_HEAP_ADDRESS_SANITIZER
// The two blocks that hold the heap's first part, kept for the life of the program.
void* volatile heap_head[2];
#endif

}  // namespace

// A short run spends much of its time taking fresh pages of memory one by one (on a virtual
// machine the first touch of a page can cost as much as tens of thousands of instructions), and
// a linear program's factors, formed and freed at every refactorisation, would otherwise hand
// the top of the heap back to the system and take it again each time (some 4 ms an iteration
// where Clp refactorises at every one, as on nearly dependent columns). The heap is
// grown by a large step at once, its allocations are made to start at a boundary of huge pages,
// and the part past that boundary is backed by huge pages where the system grants them on
// request; large blocks come from the heap too. The model's few megabytes then take a handful of
// pages. Where anything differs from that plan (a heap that cannot grow in one piece, a block
// that does not come from its top), the heap is left as it is and pages come one by one as before.
void large_heap_pages() {
#ifndef TRV_HEAP_ADDRESS_SANITIZER
  constexpr std::uintptr_t pad = std::uintptr_t(64) << 20, huge = std::uintptr_t(2) << 20;
  if (mallopt(M_MMAP_THRESHOLD, 32 << 20) == 0 || mallopt(M_TRIM_THRESHOLD, 256 << 20) == 0 ||
      mallopt(M_TOP_PAD, static_cast<int>(pad)) == 0)
    return;
  // A block too large for any free chunk comes from the top of the heap, which it grows by the
  // pad; the top chunk then starts where the block ends.
  auto* first = static_cast<char*>(std::malloc(huge / 2));
  heap_head[0] = first;
  if (first == nullptr) return;
  const auto top = reinterpret_cast<std::uintptr_t>(first) + malloc_usable_size(first) - sizeof(std::size_t);
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  // The top chunk's header is written 8 bytes into the chunk: a second block that ends 16 bytes
  // before a boundary leaves every page past it untouched.
  std::uintptr_t boundary = (top + huge - 1) & ~(huge - 1);
  if (boundary - top < 64) boundary += huge;
  if (end == static_cast<std::uintptr_t>(-1) || end < boundary + pad / 2) return;
  auto* second = static_cast<char*>(std::malloc(boundary - top - 24));
  heap_head[1] = second;
  if (second == nullptr) return;
  if (reinterpret_cast<std::uintptr_t>(second) != top + 16 || reinterpret_cast<std::uintptr_t>(::sbrk(0)) != end)
    return;
  ::madvise(reinterpret_cast<void*>(boundary), (end & ~(huge - 1)) - boundary, MADV_HUGEPAGE);
#endif
}

}  // namespace trv::solver
