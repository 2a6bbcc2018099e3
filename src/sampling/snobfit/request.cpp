#include "sampling/snobfit/request.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/local.h"
#include "sampling/snobfit/points.h"
#include "sampling/snobfit/snobfit.h"
#include "sampling/snobfit/sort.h"
#include "sampling/snobfit/uniform.h"

namespace trv::snob {
namespace {

// 0.05 held in single precision.
constexpr double kThin = static_cast<double>(0.05f);

class Request {
 public:
  Request(const RequestInput& in, DMat& request)
      : in_(in), s_(in.s), req_(request), n_(in.u1.size()), nx_(in.s.x.rows()), nreq_(in.nreq) {
    tenth_.assign(n_, 0.0);
    wide_.assign(n_, 0.0);
    for (int k = 1; k <= n_; ++k) {
      tenth_(k) = 0.1 * (in.v1(k) - in.u1(k));
      wide_(k) = s_.dx(k) >= tenth_(k) ? s_.dx(k) : tenth_(k);
    }
  }

  int run() {
    // 1. The boxes that meet the search box.
    for (int j = 1; j <= nx_; ++j) {
      bool meets = true;
      for (int k = 1; k <= n_ && meets; ++k) meets = s_.xl(j, k) <= in_.v1(k) && in_.u1(k) <= s_.xu(j, k);
      if (meets) ind_.push_back(j);
    }
    // 2. The first box for class 4: the largest box of the search box with the lowest value.
    if (!ind_.empty()) kbox_.push_back(largest_lowest());

    // 3. Class 1.
    int centre = in_.jbest;
    bool inside = true;
    for (int k = 1; k <= n_ && inside; ++k) {
      const double xb = s_.x(in_.jbest, k);
      inside = in_.u1(k) <= xb && xb <= in_.v1(k);
    }
    if (!inside) {
      centre = 0;
      for (int j : ind_) {
        if (centre == 0 || s_.f(j, 1) < s_.f(centre, 1)) centre = j;
      }
    }
    DVec z(n_, 0.0), zr;
    double fz = 0.0;
    int ifail = 0;
    DVec fcol(nx_);
    for (int j = 1; j <= nx_; ++j) fcol(j) = s_.f(j, 1);
    snobqfit(centre, s_.x, fcol, s_.near, s_.dx, in_.u1, in_.v1, z, fz, ifail);
    if (ifail != 0) return ifail;
    snob_round_to_grid(z, in_.u1, in_.v1, s_.dx, zr);
    const int j1 = box_of(zr, "snobfit: algorithm error: size(jjj) == 0!");
    if (j1 == 0) return 10;
    if (spacing_from_state(zr) >= -kEps) {
      if (!thin(j1)) add(zr, fz, 1);
      else kbox_.push_back(j1);
    }

    // 4. Rows kept free for class 4.
    int m4 = 0;
    const int rest = nreq_ - nrow_;
    bool local_classes = rest > 0;
    if (rest > 0) {
      const double q = in_.p * rest;
      const double r = snob_uniform();
      const double fl = std::floor(q);
      m4 = static_cast<int>(q - fl > r ? fl + 1 : fl);
      if (rest <= m4) local_classes = false;
    }
    if (local_classes) {
      // 5, 6. Classes 2 and 3 from the local linear fits.
      IVec local, nonlocal, ind;
      for (int j : ind_) ind.push_back(j);
      snoblp(fcol, s_.near, ind, local, nonlocal, ifail);
      if (ifail != 0) return ifail;
      if (const int e = local_class(local, 2, m4); e != 0) return e;
      if (nrow_ < nreq_ - m4) {
        if (const int e = local_class(nonlocal, 3, m4); e != 0) return e;
      }
    }

    // 7. Class 4 in the boxes set aside.
    for (std::size_t q = 0; q < kbox_.size() && nrow_ < nreq_; ++q) {
      const int l = kbox_[q];
      remove_from_ind(l);
      if (const int e = box_point(l, s_.dx); e != 0) return e;
    }
    // 8. Class 4 in the largest boxes, lowest value first.
    while (nrow_ < nreq_ && !ind_.empty()) {
      const int l = largest_lowest();
      remove_from_ind(l);
      if (const int e = box_point(l, wide_); e != 0) return e;
    }

    // 9. Class 5 for what is left.
    if (nreq_ - nrow_ > 0) {
      DMat avoid(nx_ + nrow_, n_);
      for (int k = 1; k <= n_; ++k) {
        for (int j = 1; j <= nx_; ++j) avoid(j, k) = s_.x(j, k);
        for (int r = 1; r <= nrow_; ++r) avoid(nx_ + r, k) = req_(r, k);
      }
      DMat x1;
      snob5(avoid, in_.u1, in_.v1, s_.dx, nreq_ - nrow_, x1, ifail);
      if (ifail != 0) return ifail;
      for (int r = 1; r <= x1.rows(); ++r) {
        const DVec p = x1.row(r);
        const int j = box_of(p, "snobfit: algorithm error: size(iii) == 0!");
        if (j == 0) return 10;
        add(p, estimate(j, p), 5);
      }
    }
    if (nrow_ < nreq_) snobfit_warn_shortfall();
    return 0;
  }

 private:
  // Among the entries of ind with the smallest smallness (in the order of ind), the one with the
  // lowest value as the sort orders them.
  int largest_lowest() const {
    int smin = s_.small(ind_[0]);
    for (int j : ind_) smin = s_.small(j) < smin ? s_.small(j) : smin;
    IVec cand;
    DVec key;
    for (int j : ind_) {
      if (s_.small(j) == smin) {
        cand.push_back(j);
        key.push_back(s_.f(j, 1));
      }
    }
    IVec perm;
    sort_real_perm(key, perm);
    return cand(perm(1));
  }

  void remove_from_ind(int l) {
    for (auto it = ind_.begin(); it != ind_.end(); ++it) {
      if (*it == l) {
        ind_.erase(it);
        return;
      }
    }
  }

  // The box of a point: the one containing it; of several, the first with the smallest
  // smallness. 0 (after the message) when no box holds it.
  int box_of(const DVec& z, const char* message) const {
    int best = 0;
    for (int j = 1; j <= nx_; ++j) {
      bool in = true;
      for (int k = 1; k <= n_ && in; ++k) in = s_.xl(j, k) <= z(k) && z(k) <= s_.xu(j, k);
      if (in && (best == 0 || s_.small(j) < s_.small(best))) best = j;
    }
    if (best == 0) snob_say(message);
    return best;
  }

  bool thin(int j) const {
    double wmin = 0.0, wmax = 0.0;
    for (int k = 1; k <= n_; ++k) {
      const double w = (s_.xu(j, k) - s_.xl(j, k)) / (s_.v(k) - s_.u(k));
      if (k == 1 || w < wmin) wmin = w;
      if (k == 1 || w > wmax) wmax = w;
    }
    return wmin <= kThin * wmax;
  }

  double spacing_from_state(const DVec& z) const { return snob_spacing(s_.x, 1, nx_, z, s_.dx); }

  // The value the local linear model of point l predicts at z.
  double estimate(int l, const DVec& z) const {
    double s1 = 0.0, s2 = 0.0;
    for (int k = 1; k <= n_; ++k) {
      const double h = z(k) - s_.x(l, k);
      s1 += s_.g(l, k) * h;
      s2 += s_.f(l, 2) / (s_.dx(k) * s_.dx(k)) * h * h;
    }
    return s_.f(l, 1) + s1 + s_.sigma(l) * (s_.f(l, 2) + s2);
  }

  void add(const DVec& z, double value, int cls) {
    ++nrow_;
    for (int k = 1; k <= n_; ++k) req_(nrow_, k) = z(k);
    req_(nrow_, n_ + 1) = value;
    req_(nrow_, n_ + 2) = cls;
  }

  // A candidate in box j is accepted when it keeps dx from the point of its box and the
  // required spacing from the rows already filled.
  bool accepted(const DVec& z, int j, const DVec& s) const {
    const double dreq = snob_spacing(req_, 1, nrow_, z, s);
    const double dpt = snob_spacing(s_.x, j, j, z, s_.dx);
    return dpt >= -kEps && (nrow_ == 0 || dreq >= -kEps);
  }

  int local_class(const IVec& list, int cls, int m4) {
    DVec key(list.size());
    for (int q = 1; q <= list.size(); ++q) key(q) = s_.f(list(q), 3);
    IVec perm;
    sort_real_perm(key, perm);
    DVec y1;
    for (int q = 1; q <= list.size() && nrow_ < nreq_ - m4; ++q) {
      const int l = list(perm(q));
      const DVec yl = s_.y.row(l);
      snob_round_to_grid(yl, in_.u1, in_.v1, s_.dx, y1);
      const int j = box_of(y1, "snobfit: algorithm error: size(lll) == 0!");
      if (j == 0) return 10;
      if (thin(j)) {
        kbox_.push_back(j);
        continue;
      }
      if (!accepted(y1, j, wide_)) continue;
      const bool moved = !(y1 == yl);
      add(y1, moved ? estimate(l, y1) : s_.f(l, 3), cls);
    }
    return 0;
  }

  int box_point(int l, const DVec& spacing_rows) {
    DVec y, f0{s_.f(l, 1), s_.f(l, 2)};
    double fy = 0.0;
    int ifail = 0;
    snobpoint(s_.x.row(l), s_.xl.row(l), s_.xu.row(l), f0, s_.g.row(l), s_.sigma(l), in_.u1, in_.v1, s_.dx, y, fy,
              ifail);
    if (ifail != 0) return ifail;
    if (accepted(y, l, spacing_rows)) add(y, fy, 4);
    return 0;
  }

  const RequestInput& in_;
  const State& s_;
  DMat& req_;
  const int n_, nx_, nreq_;
  int nrow_ = 0;
  DVec tenth_, wide_;
  std::vector<int> ind_, kbox_;
};

}  // namespace

void snob_request(const RequestInput& in, DMat& request, int& ifail) {
  try {
    ifail = Request(in, request).run();
  } catch (const std::bad_alloc&) {
    ifail = 100;
  } catch (const std::length_error&) {
    ifail = 100;
  }
}

}  // namespace trv::snob
