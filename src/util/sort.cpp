#include "util/sort.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace trv {
namespace {

// The explicit stack of pending ranges (lower and upper ends). It only grows, by doubling, and
// lives until the store is released.
Array1<int> qsort_lo;
Array1<int> qsort_hi;

bool grow_stack(Array1<int>& a, int n) {
  const int cur = a.extent();
  if (cur >= n) return true;
  return trv_mem_ensure_i4(a, std::max<std::int64_t>(2 * static_cast<std::int64_t>(cur), n)) == 0;
}

// Orders for the kernel. The kernel sorts so that keys are non-increasing under `gt`; the
// ascending order reverses every comparison, which gives the permutation of the descending
// order on negated keys without negating anything (the most negative integer has no negation).
struct Descending {
  template <class K>
  static bool gt(K a, K b) { return a > b; }
  template <class K>
  static bool ge(K a, K b) { return a >= b; }
  template <class K>
  static bool lt(K a, K b) { return a < b; }
};
struct Ascending {
  template <class K>
  static bool gt(K a, K b) { return a < b; }
  template <class K>
  static bool ge(K a, K b) { return a <= b; }
  template <class K>
  static bool lt(K a, K b) { return a > b; }
};

template <class Order, class K>
void kernel(const K* key, int* index, int n) {
  int* stack_lo = qsort_lo.data();
  int* stack_hi = qsort_hi.data();
  int sp = 0;
  auto k = [&](int p) { return key[index[p - 1] - 1]; };
  auto swap = [&](int a, int b) { std::swap(index[a - 1], index[b - 1]); };

  int lo = 1, hi = n;
  for (;;) {
    while (hi > lo) {
      const int mid = lo + (hi - lo) / 2;
      if (!Order::ge(k(lo), k(mid))) swap(lo, mid);
      if (Order::gt(k(hi), k(mid))) swap(mid, hi);
      if (!Order::ge(k(lo), k(mid))) swap(lo, mid);
      const K p = k(mid);
      // Without NaN keys, k(lo) >= p and k(hi) <= p stop the scans inside the range; the bounds
      // keep them there when a NaN breaks that, and change nothing otherwise.
      int j = hi, i = lo;
      for (;;) {
        --j;
        while (j > lo && Order::lt(k(j), p)) --j;
        ++i;
        while (i < hi && Order::gt(k(i), p)) ++i;
        if (i > j) break;
        swap(i, j);
      }
      // The larger part waits on the stack; the smaller one is done first.
      if (j - lo > hi - i) {
        stack_lo[sp] = lo;
        stack_hi[sp] = j;
        ++sp;
        lo = i;
      } else {
        stack_lo[sp] = i;
        stack_hi[sp] = hi;
        ++sp;
        hi = j;
      }
    }
    if (sp == 0) return;
    --sp;
    lo = stack_lo[sp];
    hi = stack_hi[sp];
  }
}

template <class Order, class K>
void sort(const K* key, int* index, int n, int& status) {
  status = 0;
  if (n < 2) return;
  if (!grow_stack(qsort_hi, n) || !grow_stack(qsort_lo, n)) {
    status = 1;
    return;
  }
  kernel<Order>(key, index, n);
}

int held(const Array1<int>& index, int n) {
  assert(n <= index.extent());
  return std::min(n, index.extent());
}

}  // namespace

void qsort_real_desc(const double* key, int* index, int n, int& status) {
  sort<Descending>(key, index, n, status);
}
void qsort_real_asc(const double* key, int* index, int n, int& status) {
  sort<Ascending>(key, index, n, status);
}
void qsort_int_desc(const int* key, int* index, int n, int& status) {
  sort<Descending>(key, index, n, status);
}
void qsort_int_asc(const int* key, int* index, int n, int& status) {
  sort<Ascending>(key, index, n, status);
}

void qsort_real_desc(const Array1<double>& key, Array1<int>& index, int n, int& status) {
  qsort_real_desc(key.data(), index.data(), held(index, n), status);
}
void qsort_real_asc(const Array1<double>& key, Array1<int>& index, int n, int& status) {
  qsort_real_asc(key.data(), index.data(), held(index, n), status);
}
void qsort_int_desc(const Array1<int>& key, Array1<int>& index, int n, int& status) {
  qsort_int_desc(key.data(), index.data(), held(index, n), status);
}
void qsort_int_asc(const Array1<int>& key, Array1<int>& index, int n, int& status) {
  qsort_int_asc(key.data(), index.data(), held(index, n), status);
}

void sort_release() {
  trv_mem_free(qsort_lo);
  trv_mem_free(qsort_hi);
}

}  // namespace trv
