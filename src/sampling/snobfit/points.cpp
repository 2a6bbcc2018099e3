#include "sampling/snobfit/points.h"

#include <cmath>
#include <new>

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
    for (int i = 1; i <= m; ++i) {
      if (fw(i, 1) == kRemoved) continue;
      IVec group{i};
      for (int j = i + 1; j <= m; ++j) {
        if (fw(j, 1) == kRemoved) continue;
        bool same = true;
        for (int c = 1; c <= n && same; ++c) same = xw(j, c) == xw(i, c);
        if (same) group.push_back(j);
      }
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

double snob_spacing(const DMat& pts, int first, int last, const DVec& z, const DVec& s) {
  double dmin = kHuge;
  for (int q = first; q <= last; ++q) {
    double dmax = std::fabs(pts(q, 1) - z(1)) - s(1);
    for (int k = 2; k <= z.size(); ++k) {
      const double e = std::fabs(pts(q, k) - z(k)) - s(k);
      if (e > dmax) dmax = e;
    }
    if (dmax < dmin) dmin = dmax;
  }
  return dmin;
}

}  // namespace trv::snob
