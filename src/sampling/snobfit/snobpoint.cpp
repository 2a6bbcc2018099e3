/*
 * Proposes a point y halfway from x toward the farther face of its box [xl, xu], clamped to the
 * search box [u, v] and rounded to the grid dx, and scores it with a model built from f0, g and
 * sigma. softmerit maps an objective value and soft constraint values to one merit number. Both
 * report wrong array sizes through snob_say with ifail = -1.
 */
#include <cmath>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/local.h"
#include "sampling/snobfit/points.h"

namespace trv::snob {

void snobpoint(const DVec& x, const DVec& xl, const DVec& xu, const DVec& f0, const DVec& g, double sigma,
               const DVec& u, const DVec& v, const DVec& dx, DVec& y, double& fy, int& ifail) {
  ifail = 0;
  const int n = x.size();
  y.assign(n, 0.0);
  if (u.size() != n || v.size() != n) return snob_say("snobpoint: dimensions of u & v do not match!"), void(ifail = -1);
  if (xl.size() != n || xu.size() != n) {
    return snob_say("snobpoint: dimensions of xl & xu do not match!"), void(ifail = -1);
  }
  if (g.size() != n) return snob_say("snobpoint: wrong dimension of g array!"), void(ifail = -1);
  if (dx.size() != n) return snob_say("snobpoint: wrong dimension of dx array!"), void(ifail = -1);
  if (f0.size() != 2) return snob_say("snobpoint: wrong dimension of f0 array!"), void(ifail = -1);

  DVec z(n), lo(n), hi(n);
  for (int i = 1; i <= n; ++i) {
    // The farther face is chosen: for x = 0.2 in [0, 1] the upper side is longer, so face = 1 and
    // z = 0.6 before clamping.
    const double face = xu(i) - x(i) < x(i) - xl(i) ? xl(i) : xu(i);
    z(i) = (face + x(i)) * 0.5;
    const double above = u(i) <= z(i) ? z(i) : u(i);
    z(i) = above <= v(i) ? above : v(i);
    // Rounding is bounded by the intersection of the box and [u, v], so y lies in both.
    lo(i) = u(i) <= xl(i) ? xl(i) : u(i);
    hi(i) = xu(i) <= v(i) ? xu(i) : v(i);
  }
  snob_round_to_grid(z, lo, hi, dx, y);
  double s1 = 0.0, s2 = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double h = y(i) - x(i);
    s1 += h * g(i);
    s2 += h * h * f0(2) / (dx(i) * dx(i));
  }
  fy = (s1 + f0(1)) + (s2 + f0(2)) * sigma;
}

void softmerit(double fobj, const DVec& Fcon, const DVec& F1, const DVec& F2, double fref, double Delta,
               const DVec& sigma, double& fm, int& ifail) {
  ifail = 0;
  // This test runs before the size checks, so missing input gives fm = 3 whatever the array sizes
  // are.
  auto missing = [](double q) { return q == kMissing || std::fabs(q) == kHuge; };
  bool any = missing(fobj);
  for (double c : Fcon) any = any || missing(c);
  if (any) {
    fm = 3.0;
    return;
  }
  const int m = Fcon.size();
  if (F1.size() != m || F2.size() != m) {
    return snob_say("softmerit: dimensions of F1 & F2 do not match!"), void(ifail = -1);
  }
  if (sigma.size() != m) return snob_say("softmerit: wrong dimension of sigma array!"), void(ifail = -1);
  double r = 0.0;
  for (int i = 1; i <= m; ++i) {
    if (F1(i) > Fcon(i)) r += (F1(i) - Fcon(i)) * (F1(i) - Fcon(i)) / (sigma(i) * sigma(i));
    else if (Fcon(i) > F2(i)) r += (Fcon(i) - F2(i)) * (Fcon(i) - F2(i)) / (sigma(i) * sigma(i));
  }
  const double q = (fobj - fref) / (std::fabs(fobj - fref) + Delta);
  // The penalty 2r/(1+r) lies in [0, 2) and q in (-1, 1) when Delta > 0, so any finite merit stays
  // below the 3 given to missing values; r = 1, fobj - fref = 1 and Delta = 1 give 1 + 0.5 = 1.5.
  fm = (r + r) / (1.0 + r) + q;
}

}  // namespace trv::snob
