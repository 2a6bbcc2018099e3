#include "sampling/snobfit/sort.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace trv::snob {
namespace {

// The pivot fraction: double for real keys; the integer kernel works it in single precision,
// which gives the same pivot positions for segments below about 300000 keys.
template <class K>
using Frac = std::conditional_t<std::is_floating_point_v<K>, double, float>;

// With `limit` < n only the segments that start at or before position `limit` are split. A
// segment is split the same way whenever it is split (the pivot fraction is fixed before the
// first split), so positions 1..limit end exactly as in the full sort, ties included.
template <class K>
void kernel(K* x, int n, int* perm, int kflag, int limit) {
  using R = Frac<K>;
  for (int i = 1; i <= n; ++i) perm[i - 1] = i;
  if (n == 1) return;
  auto key = [&](int p) -> K { return x[perm[p - 1] - 1]; };
  auto P = [&](int p) -> int& { return perm[p - 1]; };
  if (kflag < 0) {
    for (int i = 0; i < n; ++i) x[i] = -x[i];
  }

  // Pending segments: the larger part of every split waits, so 21 entries hold any n below 2^22;
  // the stack grows beyond that instead of overflowing.
  std::vector<int> il(21), iu(21);
  int m = 1, i = 1, j = n;
  R r = static_cast<R>(0.375);

whole:  // the start of the whole array; r is adjusted once per call
  if (j == 1) goto pop;
  if (r <= static_cast<R>(0.5898437)) r = r + static_cast<R>(0.0390625);
  else r = r - static_cast<R>(0.21875);
  i = 1;

split:  // segment i..j with j > i
  {
    const int ij = i + static_cast<int>(static_cast<R>(j - i) * r);
    int lm = P(ij);
    if (key(i) > x[lm - 1]) {
      P(ij) = P(i);
      P(i) = lm;
      lm = P(ij);
    }
    if (x[lm - 1] > key(j)) {
      P(ij) = P(j);
      P(j) = lm;
      lm = P(ij);
      if (key(i) > x[lm - 1]) {
        P(ij) = P(i);
        P(i) = lm;
        lm = P(ij);
      }
    }
    const K t = x[lm - 1];
    int k = i, l = j;
    for (;;) {
      // The bounds only matter when NaN keys break the median-of-three guarantee.
      do --l;
      while (l > i && key(l) > t);
      do ++k;
      while (k < j && key(k) < t);
      if (k > l) break;
      const int tmp = P(k);
      P(k) = P(l);
      P(l) = tmp;
    }
    if (m > static_cast<int>(il.size())) {
      il.resize(il.size() * 2);
      iu.resize(iu.size() * 2);
    }
    if (l - i > j - k) {
      il[m - 1] = i;
      iu[m - 1] = l;
      i = k;
    } else {
      il[m - 1] = k;
      iu[m - 1] = j;
      j = l;
    }
    ++m;
  }

next:
  if (j > i && i <= limit) goto split;
  if (i == 1) goto whole;

pop:
  --m;
  if (m == 0) goto done;
  i = il[m - 1];
  j = iu[m - 1];
  goto next;

done:
  if (kflag < 0) {
    for (int q = 0; q < n; ++q) x[q] = -x[q];
  }
  if (kflag == 2 || kflag == -2) {
    // Follow each cycle of perm: position p receives the value from position perm(p); entries of
    // perm are negated while done and restored at the end.
    for (int s = 1; s <= n; ++s) {
      if (P(s) < 0) continue;
      if (P(s) == s) {
        P(s) = -P(s);
        continue;
      }
      int p = s;
      const K temp = x[p - 1];
      for (;;) {
        const int next = P(p);
        P(p) = -P(p);
        if (next == s) {
          x[p - 1] = temp;
          break;
        }
        x[p - 1] = x[next - 1];
        p = next;
      }
    }
    for (int q = 1; q <= n; ++q) P(q) = -P(q);
  }
}

template <class K>
void wrapper(const Vec<K>& a, IVec& perm, Vec<K>* sorted) {
  const int n = a.size();
  perm.assign(n, 0);
  int ier = 0;
  if (sorted) {
    *sorted = a;
    if (n >= 1) {
      if constexpr (std::is_floating_point_v<K>) sort_real_perm_kernel(sorted->data(), n, perm.data(), 2, ier);
      else sort_int_perm_kernel(sorted->data(), n, perm.data(), 2, ier);
    }
    return;
  }
  if (n >= 1) {
    Vec<K> work = a;  // the kernel may negate keys in place; the caller's keys stay as they are
    if constexpr (std::is_floating_point_v<K>) sort_real_perm_kernel(work.data(), n, perm.data(), 1, ier);
    else sort_int_perm_kernel(work.data(), n, perm.data(), 1, ier);
  }
}

}  // namespace

void sort_real_perm_kernel(double* x, int n, int* perm, int kflag, int& ier) {
  ier = 0;
  kernel(x, n, perm, kflag, n);
}

void sort_int_perm_kernel(int* x, int n, int* perm, int kflag, int& ier) {
  ier = 0;
  kernel(x, n, perm, kflag, n);
}

void sort_real_perm_first(const DVec& a, int count, IVec& perm) {
  const int n = a.size();
  perm.assign(n, 0);
  if (n < 1) return;
  DVec work = a;
  kernel(work.data(), n, perm.data(), 1, std::max(1, std::min(count, n)));
}

void sort_real_perm(const DVec& a, IVec& perm, DVec* sorted) { wrapper(a, perm, sorted); }
void sort_int_perm(const IVec& a, IVec& perm, IVec* sorted) { wrapper(a, perm, sorted); }

void snob_unique(const DVec& a, DVec& uniq) {
  uniq.clear();
  const int n = a.size();
  if (n < 1) return;
  IVec perm;
  sort_real_perm(a, perm);
  uniq.push_back(a(perm(1)));
  for (int i = 2; i <= n; ++i) {
    if (a(perm(i)) != a(perm(i - 1))) uniq.push_back(a(perm(i)));
  }
}

void find_true(const Vec<unsigned char>& mask, IVec& idx) {
  idx.clear();
  for (int i = 1; i <= mask.size(); ++i) {
    if (mask(i) & 1) idx.push_back(i);
  }
}

double sample_std(const DVec& a) {
  const int n = a.size();
  double s = 0.0;
  for (int i = 1; i <= n; ++i) s += a(i);
  double q = 0.0;
  if (n >= 1) {
    const double mean = s / n;
    for (int i = 1; i <= n; ++i) q += (a(i) - mean) * (a(i) - mean);
  }
  return std::sqrt(q / (n - 1));
}

}  // namespace trv::snob
