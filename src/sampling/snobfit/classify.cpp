/*
 * Sorts points into local and nonlocal by comparing each value with the spread of its neighbours'
 * values, and fills the missing values of new points from their neighbours. Both report through
 * ifail: -1 when the row counts disagree, and in snoblp 100 when memory runs out, with both lists
 * emptied.
 */
#include <cmath>
#include <limits>
#include <new>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"

namespace trv::snob {

void snoblp(const DVec& f, const IMat& near, const IVec& ind, IVec& local, IVec& nonlocal, int& ifail) {
  local.clear();
  nonlocal.clear();
  if (f.size() != near.rows()) {
    snob_say("snoblp: dimensions of f & near do not match!");
    ifail = -1;
    return;
  }
  ifail = 0;
  const int m = near.cols();
  try {
    for (int q = 1; q <= ind.size(); ++q) {
      const int k = ind(q);
      double fmin = std::numeric_limits<double>::infinity();
      double fmax = -std::numeric_limits<double>::infinity();
      if (m == 0) {
        fmin = kHuge;
        fmax = -kHuge;
      }
      for (int c = 1; c <= m; ++c) {
        const double fj = f(near(k, c));
        if (fj < fmin) fmin = fj;
        if (fj > fmax) fmax = fj;
      }
      // For example, neighbour values from 1 to 6 give (1 - 6) * 0.2 + 1 = 0, so k is local only
      // when f(k) < 0.
      const double threshold = (fmin - fmax) * 0.2 + fmin;
      if (f(k) < threshold) local.push_back(k);
      else nonlocal.push_back(k);
    }
  } catch (const std::bad_alloc&) {
    local.clear();
    nonlocal.clear();
    ifail = 100;
  }
}

void snobnan(const IVec& fnan, DMat& f, const IMat& near, const IVec& inew, int& ifail) {
  ifail = 0;
  if (f.rows() != near.rows()) {
    snob_say("snobnan: dimensions of f & near do not match!");
    ifail = -1;
    return;
  }
  if (fnan.size() > f.rows()) {
    snob_say("snobnan: dimensions of f & fnan do not match!");
    ifail = -1;
    return;
  }
  auto missing = [&](int j) {
    for (int q = 1; q <= fnan.size(); ++q) {
      if (fnan(q) == j) return true;
    }
    return false;
  };
  auto is_new = [&](int j) {
    for (int q = 1; q <= inew.size(); ++q) {
      if (inew(q) == j) return true;
    }
    return false;
  };
  const int nx = f.rows(), m = near.cols();

  // The default substitute, from every point with a value, before any value changes.
  double def_value = kMissing, def_unc = kMissing;
  {
    int imax = 0;
    double fmax = 0.0, fmin = 0.0;
    for (int i = 1; i <= nx; ++i) {
      if (missing(i)) continue;
      if (imax == 0 || f(i, 1) > fmax) {
        if (imax == 0) fmin = f(i, 1);
        fmax = f(i, 1);
        imax = i;
      }
      if (f(i, 1) < fmin) fmin = f(i, 1);
    }
    if (imax != 0) {
      // For example, values from 2 to 12 give 10 * 0.001 + 12 = 12.01, with the uncertainty of the
      // first row holding 12, since a tie does not replace it.
      def_value = (fmax - fmin) * 0.001 + fmax;
      def_unc = f(imax, 2);
    }
  }

  for (int q = 1; q <= fnan.size(); ++q) {
    const int k = fnan(q);
    // Points of fnan that are not in inew keep the values they entered with.
    if (!is_new(k)) continue;
    int jstar = 0;
    double nmax = 0.0, nmin = 0.0;
    for (int l = 1; l <= m; ++l) {
      const int j = near(k, l);
      if (missing(j)) continue;
      const double fj = f(j, 1);
      // The first neighbour with a value starts both extremes; jstar follows the first neighbour
      // holding the largest value, whose uncertainty is copied.
      if (jstar == 0) {
        nmax = nmin = fj;
        jstar = j;
        continue;
      }
      if (fj > nmax) {
        nmax = fj;
        jstar = j;
      }
      if (fj < nmin) nmin = fj;
    }
    // With no neighbour valued, the default applies; it stays kMissing when no point at all has a
    // value.
    if (jstar == 0) {
      f(k, 1) = def_value;
      f(k, 2) = def_unc;
    } else {
      f(k, 1) = (nmax - nmin) * 0.001 + nmax;
      f(k, 2) = f(jstar, 2);
    }
  }
}

}  // namespace trv::snob
