/*
 * Widens the bounds u, v to hold the new points and the limits u1, v1, and moves the outer box
 * faces in xl and xu with them. A face that lay on an old bound follows it: with old u 0 and a new
 * point at -0.5, every xl of 0 in that coordinate becomes -0.5. small is recomputed only if some
 * bound moved.
 */
#include <algorithm>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/update.h"

namespace trv::snob {

void snobnewb(const DMat& xnew, DMat& xl, DMat& xu, IVec& small, DVec& u, DVec& v, const DVec& u1,
              const DVec& v1, int& ifail) {
  ifail = 0;
  const int n = xl.cols(), nx = xl.rows();
  auto fail = [&](const char* text) {
    snob_say(text);
    ifail = -1;
  };
  if (xu.rows() != nx || xu.cols() != n) return fail("snobnewb: dimensions of xl & xu do not match!");
  if (u.size() != n || v.size() != n) return fail("snobnewb: dimensions of u & v do not match!");
  if (u1.size() != n || v1.size() != n) return fail("snobnewb: dimensions of u1 & v1 do not match!");
  if (small.size() != nx) return fail("snobnewb: wrong dimension of small array!");

  const DVec uold = u, vold = v;
  // Only the first n coordinates of a new point count; a narrower xnew is read as far as it goes.
  const int nk = std::min(n, xnew.cols());
  for (int r = 1; r <= xnew.rows(); ++r) {
    for (int k = 1; k <= nk; ++k) {
      if (xnew(r, k) <= u(k)) u(k) = xnew(r, k);
      if (v(k) <= xnew(r, k)) v(k) = xnew(r, k);
    }
  }
  for (int k = 1; k <= n; ++k) {
    // u becomes min(u, u1) and v becomes max(v, v1); a NaN bound is replaced by the limit.
    if (!(u(k) <= u1(k))) u(k) = u1(k);
    if (!(v1(k) <= v(k))) v(k) = v1(k);
  }
  bool moved = false;
  for (int k = 1; k <= n; ++k) {
    if (uold(k) > u(k)) {
      moved = true;
      for (int r = 1; r <= nx; ++r) {
        if (xl(r, k) == uold(k)) xl(r, k) = u(k);
      }
    }
  }
  for (int k = 1; k <= n; ++k) {
    if (v(k) > vold(k)) {
      moved = true;
      for (int r = 1; r <= nx; ++r) {
        if (xu(r, k) == vold(k)) xu(r, k) = v(k);
      }
    }
  }
  if (!moved) return;
  for (int j = 1; j <= nx; ++j) small(j) = snob_smallness(xl, xu, j, u, v);
}

}  // namespace trv::snob
