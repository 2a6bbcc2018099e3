/*
 * Chooses up to nreq space-filling points in the box [u, v]. It draws 100 uniform candidates for
 * each wanted point. When evaluated points x exist, it rounds each candidate to the dx grid and
 * drops those that land on an evaluated point. It then repeatedly takes the remaining candidate
 * farthest (in squared distance) from everything chosen or evaluated, and each pick lowers the
 * other candidates' distances. ifail is -1 on mismatched sizes and 100 when the candidates cannot
 * be held; x1 ends with fewer than nreq rows once the candidates run out.
 */
#include <cmath>
#include <limits>
#include <new>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/points.h"
#include "sampling/snobfit/sort.h"
#include "sampling/snobfit/uniform.h"

namespace trv::snob {

void snob5(const DMat& x, const DVec& u, const DVec& v, const DVec& dx, int nreq, DMat& x1, int& ifail) {
  ifail = 0;
  x1 = DMat();
  const int n = u.size();
  if (v.size() != n) return snob_say("snob5: dimensions of u & v do not match!"), void(ifail = -1);
  if (dx.size() != n) return snob_say("snob5: wrong dimension of dx vector!"), void(ifail = -1);
  const bool have_x = x.rows() > 0 || x.cols() > 0;
  if (have_x && x.cols() != n) {
    return snob_say("snob5: wrong second dimension of x array!"), void(ifail = -1);
  }
  const int nx = x.rows();
  const int want = nreq > 0 ? nreq : 0;
  // 100 candidates a point: a count whose candidates cannot even be counted cannot be had.
  if (want > std::numeric_limits<int>::max() / 100) return void(ifail = 100);
  int nc = want > 0 ? 100 * want : 0;
  try {
    DMat cand(nc, n);
    DVec d(nc);
    x1.assign(want, n, 0.0);
    if (want == 0) return;

    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= nc; ++j) cand(j, i) = snob_uniform() * (v(i) - u(i)) + u(i);
      // A resolution of 1 in a coordinate makes that coordinate integer, so the candidates there
      // are rounded to whole numbers.
      if (std::fabs(1.0 - dx(i)) <= 1e-6) {
        for (int j = 1; j <= nc; ++j) cand(j, i) = nint(cand(j, i));
      }
    }
    auto used = [&](int j) { return cand(j, 1) == kRemoved || d(j) == kRemoved; };
    auto mark = [&](int j) {
      for (int i = 1; i <= n; ++i) cand(j, i) = kRemoved;
      d(j) = kRemoved;
    };
    auto dist2 = [&](int j, const DVec& p) {
      double s = 0.0;
      for (int i = 1; i <= n; ++i) s += (cand(j, i) - p(i)) * (cand(j, i) - p(i));
      return s;
    };

    int chosen = 0;
    // With evaluated points, d(j) starts as the squared distance to the nearest of them.
    // Candidates with d 0 coincide with an evaluated point and are dropped, so nc can shrink.
    if (nx >= 1) {
      DVec c, r;
      for (int j = 1; j <= nc; ++j) {
        c = cand.row(j);
        snob_round_to_grid(c, u, v, dx, r);
        cand.set_row(j, r);
        double best = kHuge;
        for (int k = 1; k <= nx; ++k) {
          double s = 0.0;
          for (int i = 1; i <= n; ++i) s += (x(k, i) - r(i)) * (x(k, i) - r(i));
          if (s < best) best = s;
        }
        d(j) = best;
      }
      Vec<unsigned char> keep(nc, 0);
      for (int j = 1; j <= nc; ++j) keep(j) = d(j) > 0.0;
      IVec idx;
      find_true(keep, idx);
      DMat kept = cand.take_rows(idx);
      DVec dk(idx.size());
      for (int q = 1; q <= idx.size(); ++q) dk(q) = d(idx(q));
      cand = std::move(kept);
      d = std::move(dk);
      nc = idx.size();
    } else {
      // Without evaluated points, the first candidate is taken as drawn and seeds the distances of
      // all the others.
      x1.set_row(1, cand.row(1));
      mark(1);
      const DVec first = x1.row(1);
      for (int j = 1; j <= nc; ++j) {
        if (!used(j)) d(j) = dist2(j, first);
      }
      chosen = 1;
    }

    while (chosen < want) {
      int best = 0;
      for (int j = 1; j <= nc; ++j) {
        if (used(j)) continue;
        // Strict > keeps the first of equal distances.
        if (best == 0 || d(j) > d(best)) best = j;
      }
      // Once no candidate is left, x1 is cut to the points chosen: with nreq 3 and only two usable
      // candidates it keeps 2 rows.
      if (best == 0) {
        x1.resize_rows(chosen);
        return;
      }
      ++chosen;
      const DVec p = cand.row(best);
      x1.set_row(chosen, p);
      mark(best);
      for (int j = 1; j <= nc; ++j) {
        if (used(j)) continue;
        const double s = dist2(j, p);
        if (s < d(j)) d(j) = s;
      }
    }
  } catch (const std::bad_alloc&) {
    x1 = DMat();
    ifail = 100;
  }
}

}  // namespace trv::snob
