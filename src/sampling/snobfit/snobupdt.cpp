/*
 * Adds the evaluated points xnew with values fnew to the stored state: points and values, boxes xl
 * and xu with their split counts and small values, neighbour lists near with distances d, and
 * per-point counts np and deviation sums t. A new point equal to a stored one is merged into it;
 * the rest are merged among themselves, may widen the search box [u, v], are appended, and split
 * the boxes they fall in, or all boxes come from one split when the state was empty. Neighbour
 * lists are then built for new points and redone for old points a new point comes near; inew
 * collects the rows whose data or box changed.
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "util/numfmt.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/points.h"
#include "sampling/snobfit/sort.h"
#include "sampling/snobfit/update.h"

namespace trv::snob {
namespace {

bool listed(const IVec& list, int i) { return std::find(list.begin(), list.end(), i) != list.end(); }

// Rows of a whose first n coordinates equal row p of x exactly; k gets the first such row.
int count_equal_rows(const DMat& a, const DMat& x, int p, int& k) {
  int cnt = 0;
  k = 0;
  for (int r = 1; r <= a.rows(); ++r) {
    bool same = true;
    for (int c = 1; c <= x.cols() && same; ++c) same = a(r, c) == x(p, c);
    if (same && ++cnt == 1) k = r;
  }
  return cnt;
}

// Appends the rows of b to a, column by column; a column of a that b lacks gets `fill`.
template <class T>
void append_rows(Mat<T>& a, const Mat<T>& b, T fill) {
  const int m = a.rows();
  a.resize_rows(m + b.rows(), fill);
  for (int j = 1; j <= a.cols() && j <= b.cols(); ++j) {
    for (int i = 1; i <= b.rows(); ++i) a(m + i, j) = b(i, j);
  }
}

void sort_ascending(IVec& a) {
  IVec perm, sorted;
  sort_int_perm(a, perm, &sorted);
  a = std::move(sorted);
}

// A value the neighbour step counts: present and not a missing point.
bool valid_value(const DMat& f, const IVec& fnan, int p) { return f(p, 1) != kMissing && !listed(fnan, p); }

}  // namespace

void snobupdt(DMat& xl, DMat& xu, DMat& x, DMat& f, IMat& nsplit, IVec& small, IMat& near, DVec& d,
              IVec& np, DVec& t, const DMat& xnew, const DMat& fnew, IVec& fnan, DVec& u, DVec& v,
              const DVec& u1, const DVec& v1, const DVec& dx, IVec& inew, int& ifail) {
  inew.clear();
  ifail = 0;
  // Neighbour lists are built only once there are more points than nneigh.
  const int n = u.size(), nxold = x.rows(), nneigh = n + 5;
  auto fail = [&](const char* text) {
    snob_say(text);
    ifail = -1;
  };
  if (v.size() != n) return fail("snobupdt: dimensions of u & v do not match!");
  if (xl.cols() != n || xu.cols() != n) return fail("snobupdt: wrong second dimension of xl or xu array!");
  if (x.cols() != n) return fail("snobupdt: wrong second dimension of x array!");
  if (f.rows() != nxold) return fail("snobupdt: dimensions of x & f do not match!");
  if (nsplit.rows() != nxold || nsplit.cols() != n) return fail("snobupdt: wrong dimensions of nsplit array!");
  if (small.size() != nxold) return fail("snobupdt: wrong dimension of small array!");
  // An empty neighbour list is one never computed (the last call had too few points for it).
  const bool near_computed = near.count() > 0;
  if (near_computed && near.rows() != nxold) {
    return fail("snobupdt: dimension of near does not match to the first dimension of x!");
  }
  if (d.size() != nxold) return fail("snobupdt: wrong dimension of d array!");
  if (np.size() != nxold) return fail("snobupdt: wrong dimension of np array!");
  if (t.size() != nxold) return fail("snobupdt: wrong dimension of t array!");
  if (u1.size() != n || v1.size() != n) return fail("snobupdt: wrong dimension of u1 or v1 vectors!");
  if (dx.size() != n) return fail("snobupdt: wrong dimension of dx vector!");
  // The rows below are appended to the state as they stand, so their shapes must fit it.
  if (xnew.cols() != n || fnew.rows() != xnew.rows() || fnew.cols() < 2 || xl.rows() != nxold ||
      xu.rows() != nxold || f.cols() < 2) {
    return fail("snobupdt: wrong dimensions of xnew, fnew, xl or xu array!");
  }

  try {
    DMat xw = xnew, fw = fnew;
    int nxnew = xw.rows();

    // New points that repeat old points.
    if (nxold >= 1) {
      Vec<unsigned char> stays(nxnew, 1);
      for (int j = 1; j <= nxnew; ++j) {
        int i = 0;
        // i is the old row equal to new point j; two such rows would mean x already held a repeat,
        // an internal error (200).
        const int l = count_equal_rows(x, xw, j, i);
        if (l > 1) {
          snob_say("snobupdt: algorithm error: l > 1!");
          ifail = 200;
          return;
        }
        if (l == 0) continue;
        stays(j) = 0;
        // A repeat with a missing value is dropped without touching row i and without reporting
        // it.
        if (fw(j, 1) == kMissing) continue;
        // An old value that is missing, listed in fnan or of magnitude kHuge is replaced outright,
        // and i leaves fnan.
        if (listed(fnan, i) || f(i, 1) == kMissing || std::fabs(f(i, 1)) == kHuge) {
          f(i, 1) = fw(j, 1);
          f(i, 2) = fw(j, 2);
          IVec rest;
          for (int q : fnan) {
            if (q != i) rest.push_back(q);
          }
          fnan = std::move(rest);
        } else {
          // Otherwise a running update: f(i,1) becomes the mean of the np(i) values and t
          // accumulates squared deviations. For np 1 to 2, f = 1, fw = 3 and both uncertainties 0:
          // delta = 2, the mean is 2, t grows by 2 and f(i,2) = sqrt(2/2) = 1.
          np(i) += 1;
          const double r = 1.0 / np(i);
          const double delta = fw(j, 1) - f(i, 1);
          const double f2old = f(i, 2);
          f(i, 1) = f(i, 1) + delta * r;
          t(i) = t(i) + delta * (fw(j, 1) - f(i, 1));
          f(i, 2) = std::sqrt(f2old * f2old +
                              (delta * (fw(j, 1) - f(i, 1)) - f2old * f2old + fw(j, 2) * fw(j, 2)) * r);
        }
        inew.push_back(i);
      }
      IVec keep;
      find_true(stays, keep);
      xw = xw.take_rows(keep);
      fw = fw.take_rows(keep);
      nxnew = xw.rows();
      // When every new point repeated an old one only the merged rows are reported; boxes and
      // neighbours stay as they are.
      if (nxnew == 0) {
        sort_ascending(inew);
        return;
      }
    }

    // Repeats among the new points.
    IVec npnew;
    DVec tnew;
    // Repeats within xw are merged, giving the npnew and tnew appended to np and t below.
    snob_merge_duplicates(xw, fw, npnew, tnew, ifail);
    if (ifail != 0) return;
    nxnew = xw.rows();

    // A new point outside the search box, or a call box reaching beyond it, widens the box.
    bool widen = false;
    for (int k = 1; k <= n && !widen; ++k) {
      // The box widens when the call box [u1, v1] leaves [u, v] or a new point lies outside it;
      // snobnewb then adjusts u, v and the boxes.
      widen = u(k) > u1(k) || v1(k) > v(k);
      for (int j = 1; j <= nxnew && !widen; ++j) widen = u(k) > xw(j, k) || xw(j, k) > v(k);
    }
    if (widen) {
      snobnewb(xw, xl, xu, small, u, v, u1, v1, ifail);
      if (ifail != 0) return;
    }

    // Append.
    const int nx = nxold + nxnew;
    append_rows(x, xw, 0.0);
    append_rows(f, fw, kMissing);
    for (int p = nxold + 1; p <= nx; ++p) inew.push_back(p);
    for (int j = 1; j <= nxnew; ++j) {
      np.push_back(npnew(j));
      t.push_back(tnew(j));
    }

    // Boxes.
    if (nxold == 0) {
      // The split reorders the rows of x and f; np and t ride along as extra columns of f so
      // that they stay with their points.
      const int fc = f.cols();
      DMat fe(nx, fc + 2);
      for (int i = 1; i <= nx; ++i) {
        for (int c = 1; c <= fc; ++c) fe(i, c) = f(i, c);
        fe(i, fc + 1) = np(i);
        fe(i, fc + 2) = t(i);
      }
      // With no old points, all boxes come from one split of [u, v] with zero split counts.
      snobsplit(x, fe, u, v, IVec(n, 0), u, v, xl, xu, nsplit, small, ifail);
      if (ifail != 0) return;
      for (int i = 1; i <= nx; ++i) {
        for (int c = 1; c <= fc; ++c) f(i, c) = fe(i, c);
        np(i) = static_cast<int>(fe(i, fc + 1));
        t(i) = fe(i, fc + 2);
      }
    } else {
      // Each new point goes to the old box containing it with the smallest small value, the first
      // on a tie; a point inside no box keeps parent 0 and its rows keep the kMissing and -1 fills
      // below.
      IVec parent(nxnew, 0);
      for (int j = 1; j <= nxnew; ++j) {
        const int p = nxold + j;
        for (int i = 1; i <= nxold; ++i) {
          bool inside = true;
          for (int k = 1; k <= n && inside; ++k) inside = xl(i, k) <= x(p, k) && x(p, k) <= xu(i, k);
          if (inside && (parent(j) == 0 || small(i) < small(parent(j)))) parent(j) = i;
        }
      }
      IVec parents;
      for (int b : parent) {
        if (b != 0) parents.push_back(b);
      }
      sort_ascending(parents);
      IVec distinct;
      for (int b : parents) {
        if (distinct.empty() || distinct(distinct.size()) != b) distinct.push_back(b);
      }
      // Each parent's box is about to be cut, so it is reported as changed.
      for (int b : distinct) inew.push_back(b);

      xl.resize_rows(nx, kMissing);
      xu.resize_rows(nx, kMissing);
      nsplit.resize_rows(nx, -1);
      small.resize(nx, -1);
      for (int b : distinct) {
        IVec members;
        for (int j = 1; j <= nxnew; ++j) {
          if (parent(j) == b) members.push_back(nxold + j);
        }
        // Row 1 is the parent point, then its new points; snobsplit reorders these rows, so its
        // results are matched back to x by coordinates.
        DMat pts(members.size() + 1, n), vals(members.size() + 1, 2);
        for (int q = 0; q <= members.size(); ++q) {
          const int src = q == 0 ? b : members(q);
          for (int k = 1; k <= n; ++k) pts(q + 1, k) = x(src, k);
          vals(q + 1, 1) = f(src, 1);
          vals(q + 1, 2) = f(src, 2);
        }
        DMat rxl, rxu;
        IMat rns;
        IVec rsmall;
        snobsplit(pts, vals, xl.row(b), xu.row(b), nsplit.row(b), u, v, rxl, rxu, rns, rsmall, ifail);
        if (ifail != 0) return;
        auto take = [&](int dst, int k) {
          xl.set_row(dst, rxl.row(k));
          xu.set_row(dst, rxu.row(k));
          nsplit.set_row(dst, rns.row(k));
          small(dst) = rsmall(k);
        };
        int k = 0;
        // The parent must match exactly one row of pts; any other count is an internal error
        // (200).
        const int cnt = count_equal_rows(pts, x, b, k);
        if (cnt != 1) {
          FreeLine line;
          line.text("snobupdt: algorithm error: cnt == 0 or cnt > 1!").integer(cnt);
          snob_say(line.str().substr(1));
          ifail = 200;
          return;
        }
        take(b, k);
        for (int p : members) {
          // Points are pairwise different, so a member matches at most one row; the first is taken.
          if (count_equal_rows(pts, x, p, k) == 0) {
            snob_say("snobupdt: warning: cnt == 0!");
            continue;
          }
          take(p, k);
        }
      }
    }

    // Neighbours.
    if (nx != f.rows()) snob_say("snobupdt: size(f, 1) /= nx: suspicious use of nx!");
    // fmin starts at 1 and fmax at 0, so with no valid value the test below fails and the
    // neighbour data is reset.
    double fmin = 1.0, fmax = 0.0;
    for (int p = 1; p <= f.rows(); ++p) {
      if (!valid_value(f, fnan, p)) continue;
      fmin = std::min(fmin, f(p, 1));
      fmax = std::max(fmax, f(p, 1));
    }
    if (nx > nneigh && fmax > fmin) {
      // Old distances are kept and new ones start as kMissing until snobnn sets them; if lists
      // were never computed, every old d becomes kHuge.
      d.resize(nxold);
      d.resize(nx, kMissing);
      IMat old = std::move(near);
      near.assign(nx, nneigh, -1);
      if (near_computed) {
        for (int i = 1; i <= nxold; ++i) {
          for (int c = 1; c <= nneigh && c <= old.cols(); ++c) near(i, c) = old(i, c);
        }
      } else {
        for (int i = 1; i <= nxold; ++i) d(i) = kHuge;
      }
      auto neighbours = [&](int p) {
        IVec row(nneigh);
        snobnn(x.row(p), x, nneigh, dx, row, d(p), ifail);
        near.set_row(p, row);
        return ifail == 0;
      };
      for (int p = nxold + 1; p <= nx; ++p) {
        if (!neighbours(p)) return;
      }
      // An old point gets a fresh list, and is reported, when some new point is nearer than its
      // stored d; without earlier lists every old point is redone.
      for (int i = 1; i <= nxold; ++i) {
        double closest = kHuge;
        for (int j = 1; j <= nxnew; ++j) {
          double s = 0.0;
          for (int k = 1; k <= n; ++k) s += (x(i, k) - xw(j, k)) * (x(i, k) - xw(j, k));
          closest = std::min(closest, std::sqrt(s));
        }
        if (near_computed ? d(i) > closest : true) {
          if (!neighbours(i)) return;
          inew.push_back(i);
        }
      }
      sort_ascending(inew);
    } else {
      // An empty near with every d = kHuge is what the next call reads as lists never computed.
      near = IMat();
      d.assign(nx, kHuge);
    }
  } catch (const std::bad_alloc&) {
    ifail = 100;
  }
}

}  // namespace trv::snob
