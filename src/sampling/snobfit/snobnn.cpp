#include <cmath>
#include <new>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/sort.h"

namespace trv::snob {

void snobnn(const DVec& x0, const DMat& x, int m, const DVec& dx, IVec& near, double& d, int& ifail) {
  ifail = 0;
  const int n = x0.size();
  if (x0.size() != dx.size()) return snob_say("snobnn: dimensions of x0 & dx do not match!"), void(ifail = -1);
  if (x.cols() != n) return snob_say("snobnn: wrong second dimension of x array!"), void(ifail = -1);
  if (m != near.size()) return snob_say("snobnn: wrong dimension of near array!"), void(ifail = -1);
  if (m < n) return snob_say("snobnn: wrong value of m!"), void(ifail = -1);
  const int npts = x.rows();
  try {
    DVec dist(npts);
    for (int k = 1; k <= npts; ++k) {
      double s = 0.0;
      for (int i = 1; i <= n; ++i) s += (x(k, i) - x0(i)) * (x(k, i) - x0(i));
      dist(k) = std::sqrt(s);
    }
    IVec ind;
    sort_real_perm(dist, ind);
    if (npts >= 1 && dist(ind(1)) == 0.0) ind(1) = 0;

    for (int q = 1; q <= m; ++q) near(q) = -1;
    int k = 0;
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= npts; ++j) {
        if (ind(j) != 0 && std::fabs(x(ind(j), i) - x0(i)) >= dx(i)) {
          near(++k) = ind(j);
          ind(j) = 0;
          break;
        }
      }
    }
    for (int j = 1; j <= npts && k < m; ++j) {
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
