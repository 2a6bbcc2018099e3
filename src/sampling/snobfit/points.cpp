#include "sampling/snobfit/points.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/sort.h"

namespace trv::snob {

void snob_merge_duplicates(DMat& x, DMat& f, IVec& np, DVec& t, int& ifail) {
  ifail = 0;
  const int m = x.rows(), n = x.cols(), nf = f.cols();
  try {
    DMat xw = x, fw = f;
    IVec npw(m, -1);
    DVec tw(m, -1.0);
    // The rows that can be the same as another (not removed, no NaN), ordered by their
    // coordinates; equal rows (== in every coordinate, so -0 and 0 alike) are then adjacent, in
    // increasing row number. later[i]: the rows equal to row i after it, for the first of them.
    std::vector<int> order;
    for (int i = 1; i <= m; ++i) {
      bool number = fw(i, 1) != kRemoved;
      for (int c = 1; c <= n && number; ++c) number = !std::isnan(x(i, c));
      if (number) order.push_back(i);
    }
    auto before = [&](int a, int b) {
      for (int c = 1; c <= n; ++c) {
        if (x(a, c) < x(b, c)) return true;
        if (x(b, c) < x(a, c)) return false;
      }
      return false;
    };
    std::stable_sort(order.begin(), order.end(), before);
    std::vector<std::vector<int>> later(static_cast<std::size_t>(m) + 1);
    for (std::size_t r = 0; r < order.size();) {
      std::size_t e = r + 1;
      while (e < order.size() && !before(order[r], order[e])) ++e;
      later[static_cast<std::size_t>(order[r])].assign(order.begin() + static_cast<std::ptrdiff_t>(r) + 1,
                                                        order.begin() + static_cast<std::ptrdiff_t>(e));
      r = e;
    }
    for (int i = 1; i <= m; ++i) {
      if (fw(i, 1) == kRemoved) continue;
      IVec group{i};
      for (const int j : later[static_cast<std::size_t>(i)]) group.push_back(j);
      npw(i) = 1;
      tw(i) = 0.0;
      if (group.size() == 1) continue;
      double sum = 0.0;
      int k = 0;
      for (int g : group) {
        if (fw(g, 1) != kMissing) {
          sum += fw(g, 1);
          ++k;
        }
      }
      if (k >= 1) {
        const double mean = sum / k;
        double dev = 0.0, unc = 0.0;
        for (int g : group) {
          if (fw(g, 1) == kMissing) continue;
          dev += (fw(g, 1) - mean) * (fw(g, 1) - mean);
          unc += fw(g, 2) * fw(g, 2);
        }
        npw(i) = k;
        tw(i) = dev;
        fw(i, 1) = mean;
        fw(i, 2) = std::sqrt((unc + dev) / k);
      }
      for (int q = 2; q <= group.size(); ++q) {
        for (int c = 1; c <= n; ++c) xw(group(q), c) = kRemoved;
        for (int c = 1; c <= nf; ++c) fw(group(q), c) = kRemoved;
      }
    }
    Vec<unsigned char> keep(m, 0);
    for (int i = 1; i <= m; ++i) keep(i) = fw(i, 1) != kRemoved;
    IVec idx;
    find_true(keep, idx);
    DMat xk = xw.take_rows(idx), fk = fw.take_rows(idx);
    IVec npk(idx.size());
    DVec tk(idx.size());
    for (int r = 1; r <= idx.size(); ++r) {
      npk(r) = npw(idx(r));
      tk(r) = tw(idx(r));
    }
    x = std::move(xk);
    f = std::move(fk);
    np = std::move(npk);
    t = std::move(tk);
  } catch (const std::bad_alloc&) {
    ifail = 100;
  }
}

void snob_round_to_grid(const DVec& x, const DVec& u, const DVec& v, const DVec& dx, DVec& xr) {
  const int n = x.size();
  xr.assign(n, 0.0);
  for (int i = 1; i <= n; ++i) {
    double z = u(i) <= x(i) ? x(i) : u(i);
    z = z <= v(i) ? z : v(i);
    xr(i) = nint(z / dx(i)) * dx(i);
  }
  for (int i = 1; i <= n; ++i) {
    if (xr(i) < u(i)) xr(i) += dx(i);
  }
  for (int i = 1; i <= n; ++i) {
    if (xr(i) > v(i)) xr(i) -= dx(i);
  }
}

// Compiled also for the wider vector units, chosen when the processor has them (the same values:
// differences, magnitudes and comparisons are exact).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target_clones("avx512f", "avx2", "default")]]
#endif
double snob_spacing(const DMat& pts, int first, int last, const DVec& z, const DVec& s) {
  double dmin = kHuge;
  // The rows a block at a time, each block a coordinate (a column) at a time; every row's largest
  // is taken over the coordinates in their order, as row by row (a NaN first stays, a later one
  // is passed over), and the smallest over the rows in their order.
  constexpr int kBlock = 256;
  double dmax[kBlock];
  const std::size_t ld = static_cast<std::size_t>(pts.rows());
  const int n = z.size();
  for (int q0 = first; q0 <= last; q0 += kBlock) {
    const int count = std::min(kBlock, last - q0 + 1);
    const double* col = pts.data() + static_cast<std::size_t>(q0 - 1);
    const double z1 = z(1), s1 = s(1);
    for (int r = 0; r < count; ++r) dmax[r] = std::fabs(col[r] - z1) - s1;
    for (int k = 2; k <= n; ++k) {
      const double* ck = col + static_cast<std::size_t>(k - 1) * ld;
      const double zk = z(k), sk = s(k);
      for (int r = 0; r < count; ++r) {
        const double e = std::fabs(ck[r] - zk) - sk;
        dmax[r] = e > dmax[r] ? e : dmax[r];
      }
    }
    for (int r = 0; r < count; ++r)
      if (dmax[r] < dmin) dmin = dmax[r];
  }
  return dmin;
}

}  // namespace trv::snob
