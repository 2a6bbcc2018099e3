#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/sort.h"

namespace trv::snob {
namespace {

// The choice among the points in the order ind, of which the first `known` entries are those of
// the full order: one point per coordinate that differs from x0 there by at least dx, then the
// nearest points that differ by dx in some coordinate, until near is full. False when the choice
// would have to look past the known entries.
bool choose_neighbours(const DVec& x0, const DMat& x, const DVec& dx, const DVec& dist, IVec& ind, int known,
                       IVec& near) {
  const int n = x0.size(), npts = x.rows(), m = near.size();
  const int end = known < npts ? known : npts;
  const bool whole = end == npts;
  if (npts >= 1 && dist(ind(1)) == 0.0) ind(1) = 0;

  for (int q = 1; q <= m; ++q) near(q) = -1;
  int k = 0;
  for (int i = 1; i <= n; ++i) {
    int j = 1;
    for (; j <= end; ++j) {
      if (ind(j) != 0 && std::fabs(x(ind(j), i) - x0(i)) >= dx(i)) {
        near(++k) = ind(j);
        ind(j) = 0;
        break;
      }
    }
    if (j > end && !whole) return false;
  }
  int j = 1;
  for (; j <= end && k < m; ++j) {
    if (ind(j) == 0) continue;
    const int p = ind(j);
    bool taken = false;
    for (int q = 1; q <= k && !taken; ++q) taken = near(q) == p;
    if (taken) continue;
    double dmax = -kHuge;
    for (int i = 1; i <= n; ++i) {
      const double e = std::fabs(x0(i) - x(p, i)) - dx(i);
      if (e > dmax) dmax = e;
    }
    if (dmax >= 0.0) {
      near(++k) = p;
      ind(j) = 0;
    }
  }
  return k >= m || whole;
}

// s[k] += (x(k, i) - x0(i))^2 for the points k of the column-major x (npts by n), coordinate by
// coordinate, a block of points at a time (it stays in the nearest cache over the coordinates).
// Compiled also for the wider vector units, chosen when the processor has them; every sum is
// formed by the same operations in the same order (no fused multiply-add), so it is the same,
// bit for bit.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target_clones("avx512f", "avx2", "default")]]
#endif
void squared_distances(const double* x, int npts, int n, const double* x0, double* s) {
  constexpr int kBlock = 512;
  for (int k0 = 0; k0 < npts; k0 += kBlock) {
    const int k1 = std::min(npts, k0 + kBlock);
    for (int i = 0; i < n; ++i) {
      const double* xi = x + static_cast<std::size_t>(i) * static_cast<std::size_t>(npts);
      const double c = x0[i];
      for (int k = k0; k < k1; ++k) s[k] += (xi[k] - c) * (xi[k] - c);
    }
  }
}

// The positions of the `count` smallest squared distances d2 (count <= d2.size()) in the order
// of their distances sqrt(d2), into ind(1..count) (the later entries 0), and those distances
// into dist, when that order is the only one: no two of the distances equal, every other one
// larger, none NaN. It is then the order of sorting all the distances, whatever the sort does
// with ties elsewhere. False otherwise. A max-heap of the nearest points seen, in one pass that
// looks at eight points at a time and keeps the smallest squared distance it leaves out.
bool nearest_in_order(const DVec& d2, int count, IVec& ind, DVec& dist) {
  const int npts = d2.size();
  const double* key = d2.data();
  using Entry = std::pair<double, int>;
  std::vector<Entry> heap(static_cast<std::size_t>(count));
  for (int p = 0; p < count; ++p) {
    if (std::isnan(key[p])) return false;
    heap[static_cast<std::size_t>(p)] = {key[p], p + 1};
  }
  auto by_key = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  std::make_heap(heap.begin(), heap.end(), by_key);
  double top = heap.front().first, rest = std::numeric_limits<double>::infinity();
  bool nan = false;
  auto one = [&](int p) {
    if (key[p] < top) {
      rest = std::min(rest, top);
      std::pop_heap(heap.begin(), heap.end(), by_key);
      heap.back() = {key[p], p + 1};
      std::push_heap(heap.begin(), heap.end(), by_key);
      top = heap.front().first;
    } else {
      nan = nan || std::isnan(key[p]);
      rest = key[p] < rest ? key[p] : rest;
    }
  };
  constexpr int kStep = 8;
  int p = count;
  for (; p + kStep <= npts; p += kStep) {
    const double* k8 = key + p;
#if defined(__SSE2__)
    // The least of the eight (a NaN among them is seen apart: the minimum passes it over).
    const __m128d a = _mm_loadu_pd(k8), b = _mm_loadu_pd(k8 + 2), c = _mm_loadu_pd(k8 + 4), d = _mm_loadu_pd(k8 + 6);
    const __m128d odd = _mm_or_pd(_mm_or_pd(_mm_cmpunord_pd(a, a), _mm_cmpunord_pd(b, b)),
                                  _mm_or_pd(_mm_cmpunord_pd(c, c), _mm_cmpunord_pd(d, d)));
    const __m128d m2 = _mm_min_pd(_mm_min_pd(a, b), _mm_min_pd(c, d));
    const double least = std::min(_mm_cvtsd_f64(m2), _mm_cvtsd_f64(_mm_unpackhi_pd(m2, m2)));
    if (_mm_movemask_pd(odd) == 0 && !(least < top)) {
      rest = least < rest ? least : rest;
      continue;
    }
#else
    double least = rest;
    bool odd = false;
    for (int j = 0; j < kStep; ++j) {
      odd = odd || std::isnan(k8[j]);
      least = k8[j] < least ? k8[j] : least;
    }
    if (!odd && !(least < top)) {
      rest = least;
      continue;
    }
#endif
    for (int j = 0; j < kStep; ++j) one(p + j);
  }
  for (; p < npts; ++p) one(p);
  if (nan) return false;
  std::sort_heap(heap.begin(), heap.end(), by_key);
  double before = -1;
  for (const Entry& e : heap) {
    const double d = std::sqrt(e.first);
    if (!(d > before)) return false;
    dist(e.second) = d;
    before = d;
  }
  if (count < npts && !(std::sqrt(rest) > before)) return false;
  ind.assign(npts, 0);
  for (int q = 1; q <= count; ++q) ind(q) = heap[static_cast<std::size_t>(q - 1)].second;
  return true;
}

}  // namespace

void snobnn(const DVec& x0, const DMat& x, int m, const DVec& dx, IVec& near, double& d, int& ifail) {
  ifail = 0;
  const int n = x0.size();
  if (x0.size() != dx.size()) return snob_say("snobnn: dimensions of x0 & dx do not match!"), void(ifail = -1);
  if (x.cols() != n) return snob_say("snobnn: wrong second dimension of x array!"), void(ifail = -1);
  if (m != near.size()) return snob_say("snobnn: wrong dimension of near array!"), void(ifail = -1);
  if (m < n) return snob_say("snobnn: wrong value of m!"), void(ifail = -1);
  const int npts = x.rows();
  look_for_stop();
  try {
    // The squared distances, a coordinate (a column) at a time: each point's sum over the
    // coordinates in their order.
    DVec d2(npts, 0.0), dist(npts, 0.0);
    squared_distances(x.data(), npts, n, x0.data(), d2.data());
    // Only the nearest points are looked at: the order is found for a prefix of the points by
    // distance (the same order, ties included, as sorting them all) and widened until the choice
    // is made inside it. Where the order of the prefix is the only one, a selection finds it
    // (the distances of the others are never taken); otherwise the sort's own partial order,
    // which orders ties as the full sort does.
    IVec ind;
    bool all_distances = false;
    for (int known = std::min(npts, 2 * m + 16);; known = std::min(npts, 2 * known)) {
      if (all_distances || !nearest_in_order(d2, known, ind, dist)) {
        if (!all_distances) {
          for (int k = 1; k <= npts; ++k) dist(k) = std::sqrt(d2(k));
          all_distances = true;
        }
        sort_real_perm_first(dist, known, ind);
      }
      if (choose_neighbours(x0, x, dx, dist, ind, known, near)) break;
    }
    for (int q = 1; q <= m; ++q) {
      if (near(q) == -1) {
        snob_say("snobnn: algorithm error!");
        ifail = 10;
        return;
      }
    }
    DVec dn(m);
    for (int q = 1; q <= m; ++q) dn(q) = dist(near(q));
    IVec perm;
    sort_real_perm(dn, perm);
    IVec sorted(m);
    for (int q = 1; q <= m; ++q) sorted(q) = near(perm(q));
    near = sorted;
    d = -kHuge;
    for (int q = 1; q <= m; ++q) {
      if (dist(near(q)) > d) d = dist(near(q));
    }
  } catch (const std::bad_alloc&) {
    ifail = 100;
  }
}

}  // namespace trv::snob
