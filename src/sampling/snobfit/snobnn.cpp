#include <algorithm>
#include <cmath>
#include <new>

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

}  // namespace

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
    // Only the nearest points are looked at: the order is found for a prefix of the points by
    // distance (the same order, ties included, as sorting them all) and widened until the choice
    // is made inside it.
    IVec ind;
    for (int known = std::min(npts, 2 * m + 16);; known = std::min(npts, 2 * known)) {
      sort_real_perm_first(dist, known, ind);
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
