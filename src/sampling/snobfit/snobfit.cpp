/*
 * Runs one call of the sampling method. snobfit checks the arguments, clears request, xbest and
 * fbest, and hands the work to a Call. With dx, Call::first builds a state from the given points:
 * bounds widened around them, duplicates merged, boxes split, neighbours found. Without dx,
 * Call::carry_on loads the saved state and merges the new points into it. Both paths end in
 * fits_and_request, or in too_few when local models cannot be fitted, and both save the state with
 * the best point.
 */
#include "sampling/snobfit/snobfit.h"

#include <cmath>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/local.h"
#include "sampling/snobfit/points.h"
#include "sampling/snobfit/request.h"
#include "sampling/snobfit/sort.h"
#include "sampling/snobfit/update.h"

namespace trv::snob {
namespace {

// The first row with the smallest value (a later row wins only when strictly smaller).
int best_row(const DMat& f) {
  int jbest = 1;
  for (int i = 2; i <= f.rows(); ++i) {
    if (f(i, 1) < f(jbest, 1)) jbest = i;
  }
  return jbest;
}

// Every problem with dx or the state file is reported, but of the remaining checks only the first
// that fails.
bool arguments_ok(const std::string& file, const DMat& x, const DMat& f, const Parameters& params,
                  const DMat& request, const DVec& xbest, const DVec* dx) {
  const int n = params.u.size();
  bool ok = true;
  if (dx) {
    if (dx->size() != n) {
      snob_say("snobfit: dimension of dx does not match to the params data!");
      ok = false;
    }
    bool positive = true;
    for (double e : *dx) positive = positive && e > 0.0 && std::isfinite(e);
    if (!positive) {
      snob_say("snobfit: dx should only contain positive entries!");
      ok = false;
    }
  } else {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      snob_say("snobfit: file " + file + " does not exist as expected!");
      ok = false;
    }
  }
  const char* problem = nullptr;
  if (params.v.size() != n) {
    problem = "snobfit: dimensions of u and v in the params data do not match!";
  } else {
    for (int i = 1; i <= n && !problem; ++i) {
      // A box of infinite bounds or of a width beyond the largest double has no points to offer.
      if (!std::isfinite(params.u(i)) || !std::isfinite(params.v(i)) || !std::isfinite(params.v(i) - params.u(i)))
        problem = "snobfit: the bounds u(i), v(i) and their difference must be finite!";
      else if (params.u(i) >= params.v(i))
        problem = "snobfit: condition u(i) < v(i) is violated!";
    }
  }
  if (!problem && x.cols() != n) problem = "snobfit: second dimension of x is not n!";
  if (!problem && f.cols() != 2) problem = "snobfit: second dimension of f is not 2!";
  if (!problem && x.rows() != f.rows()) problem = "snobfit: first dimension of x and f do not match!";
  // request must be max(nreq, 0) by n + 2: with nreq 3 and n 2 it is 3 × 4, and a negative nreq
  // asks for 0 rows.
  if (!problem && (request.rows() != (params.nreq > 0 ? params.nreq : 0) || request.cols() != n + 2)) {
    problem = "snobfit: dimensions of request do not match the params data!";
  }
  if (!problem && xbest.size() != n) problem = "snobfit: dimension of xbest is not n!";
  if (problem) {
    snob_say(problem);
    ok = false;
  }
  return ok;
}

class Call {
 public:
  Call(const std::string& file, const Parameters& params, DMat& request, DVec& xbest, double& fbest)
      : file_(file), params_(params), request_(request), xbest_(xbest), fbest_(fbest), n_(params.u.size()) {}

  int first(const DMat& x_in, const DMat& f_in, const DVec& dx) {
    State& s = s_;
    working_copies(x_in, f_in);
    s.dx = dx;
    s.u = params_.u;
    s.v = params_.v;
    // The bounds are widened to hold every given point, so the outer box of the split contains
    // them all even beyond params.u..v.
    for (int i = 1; i <= s.x.rows(); ++i) {
      for (int k = 1; k <= n_; ++k) {
        s.u(k) = std::fmin(s.u(k), s.x(i, k));
        s.v(k) = std::fmax(s.v(k), s.x(i, k));
      }
    }
    int ifail = 0;
    snob_merge_duplicates(s.x, s.f, s.np, s.t, ifail);
    if (ifail != 0) return ifail;
    const int nx = s.x.rows();
    if (nx >= 1) {
      // The merge counts ride along as further columns of f while the split reorders the rows,
      // so that they stay with their points.
      DMat fc(nx, 5);
      for (int i = 1; i <= nx; ++i) {
        for (int c = 1; c <= 3; ++c) fc(i, c) = s.f(i, c);
        fc(i, 4) = s.np(i);
        fc(i, 5) = s.t(i);
      }
      snobsplit(s.x, fc, s.u, s.v, IVec(n_, 0), s.u, s.v, s.xl, s.xu, s.nsplit, s.small, ifail);
      if (ifail != 0) return ifail;
      for (int i = 1; i <= nx; ++i) {
        for (int c = 1; c <= 3; ++c) s.f(i, c) = fc(i, c);
        s.np(i) = static_cast<int>(fc(i, 4));
        s.t(i) = fc(i, 5);
      }
    } else {
      s.xl = DMat(0, n_);
      s.xu = DMat(0, n_);
      s.nsplit = IMat(0, n_);
      s.small.clear();
    }
    s.d.assign(nx, kHuge);
    // Missing and ±kHuge values are skipped; when none is left, fmin and fmax stay at kHuge and
    // -kHuge.
    double fmin = kHuge, fmax = -kHuge;
    for (int i = 1; i <= nx; ++i) {
      const double fi = s.f(i, 1);
      if (fi == kMissing || std::fabs(fi) == kHuge) continue;
      if (fi < fmin) fmin = fi;
      if (fi > fmax) fmax = fi;
    }
    s.y = DMat(nx, n_);
    s.g = DMat(nx, n_);
    s.sigma.assign(nx, 0.0);
    const double fmin1 = fmin == kHuge ? 1.0 : fmin;
    const double fmax1 = fmax == -kHuge ? 0.0 : fmax;
    // Local models need more than n + 5 points and two distinct usable values. With n 2 that is at
    // least 8 points; with no usable value, fmin1 1 and fmax1 0 fail the test.
    if (!(nx > n_ + 5 && fmax1 > fmin1)) {
      s.fnan.clear();
      s.near = IMat(0, n_ + 5);
      return too_few();
    }
    // At a fresh start every point is new, so each one gets its n + 5 neighbours and later a local
    // fit.
    IVec inew(nx);
    for (int j = 1; j <= nx; ++j) inew(j) = j;
    s.near = IMat(nx, n_ + 5);
    IVec row(n_ + 5);
    for (int j : inew) {
      snobnn(s.x.row(j), s.x, n_ + 5, s.dx, row, s.d(j), ifail);
      if (ifail != 0) return ifail;
      s.near.set_row(j, row);
    }
    s.fnan.clear();
    for (int i = 1; i <= nx; ++i) {
      if (s.f(i, 1) == kMissing) s.fnan.push_back(i);
    }
    return fits_and_request(inew, false);
  }

  // Carries the saved run of the state file on with the points evaluated since: they are merged
  // into the state (boxes, neighbours), and the points whose data changed get new local fits.
  int carry_on(const DMat& x_in, const DMat& f_in) {
    State& s = s_;
    working_copies(x_in, f_in);
    // The new points are moved out of the state so that load_data can fill it with the saved run.
    const DMat xnew = std::move(s.x), fnew = std::move(s.f);
    int ifail = 0;
    load_data(file_, s, ifail);
    if (ifail != 0) return ifail;
    xbest_ = s.xbest;
    IVec inew;
    snobupdt(s.xl, s.xu, s.x, s.f, s.nsplit, s.small, s.near, s.d, s.np, s.t, xnew, fnew, s.fnan, s.u, s.v,
             params_.u, params_.v, s.dx, inew, ifail);
    if (ifail != 0) return ifail;
    const int nx = s.x.rows();
    // Rows of new points start at zero until their local fits fill them, as at a fresh start.
    s.y.resize_rows(nx, 0.0);
    s.g.resize_rows(nx, 0.0);
    s.sigma.resize(nx, 0.0);
    // An empty neighbour table after the update leaves no local models to fit, so only
    // space-filling points are requested.
    if (s.near.count() == 0) return too_few();
    for (int i = 1; i <= nx; ++i) {
      if (s.f(i, 1) == kMissing) s.fnan.push_back(i);
    }
    return fits_and_request(inew, true);
  }

 private:
  // Missing values, local fits of the points in inew, the best point (before the fits when
  // carrying on, after them at a fresh start), the request and the save.
  int fits_and_request(const IVec& inew, bool carrying_on) {
    State& s = s_;
    const int nx = s.x.rows();
    int ifail = 0;
    if (!s.fnan.empty()) {
      snobnan(s.fnan, s.f, s.near, inew, ifail);
      if (ifail != 0) return ifail;
    }
    // The best point is taken after snobnan, which may write values into f that the search reads.
    int jbest = carrying_on ? take_best() : 0;
    int most = 0;
    for (int j : inew) most = j > most ? j : most;
    // Every index in inew must be a row of the updated state; otherwise the call stops with 10.
    if (most > nx) {
      snob_say("snobfit: algorithm error: dimensions of x & max(inew) do not match!");
      return 10;
    }
    DVec y(n_), g(n_);
    for (int j : inew) {
      // Each fit writes the point's proposal into y, its estimated value into column 3 of f, and
      // its gradient and sigma into the state rows.
      snoblocf(j, s.x, s.f, s.near, s.dx, s.u, s.v, y, s.f(j, 3), g, s.sigma(j), ifail);
      if (ifail != 0) return ifail;
      s.y.set_row(j, y);
      s.g.set_row(j, g);
    }
    if (!carrying_on) jbest = take_best();
    if (s.xl.rows() != nx || s.xu.rows() != nx) {
      snob_say("snobfit: algorithm error: size(xl, 1) /= sx .or. size(xu, 1) /= sx!");
      return 10;
    }
    if (params_.nreq > 0) {
      // The request is built around the same jbest whose point is returned in xbest.
      const RequestInput in{s, params_.u, params_.v, params_.nreq, params_.p, jbest};
      snob_request(in, request_, ifail);
      if (ifail != 0) return ifail;
    }
    return save();
  }

  void working_copies(const DMat& x_in, const DMat& f_in) {
    const int m = x_in.rows();
    s_.x = x_in;
    s_.f = DMat(m, 3);
    for (int i = 1; i <= m; ++i) {
      s_.f(i, 1) = f_in(i, 1);
      // Non-positive uncertainties are raised to kMinUncertainty, because the local fits use them
      // in row weights and coordinate scales.
      s_.f(i, 2) = f_in(i, 2) <= 0.0 ? kMinUncertainty : f_in(i, 2);
      // Column 3 holds the estimated value, missing until a local fit fills it.
      s_.f(i, 3) = kMissing;
    }
  }

  int take_best() {
    const int jbest = best_row(s_.f);
    fbest_ = s_.f(jbest, 1);
    xbest_ = s_.x.row(jbest);
    return jbest;
  }

  // Too few points for local models: space-filling points only.
  int too_few() {
    int ifail = 0;
    if (params_.nreq > 0) {
      DMat x1;
      // snob5 gets the merged points, so its picks keep away from every evaluated point.
      snob5(s_.x, params_.u, params_.v, s_.dx, params_.nreq, x1, ifail);
      if (ifail != 0) return ifail;
      if (x1.rows() < params_.nreq) snobfit_warn_shortfall();
      for (int i = 1; i <= x1.rows(); ++i) {
        for (int k = 1; k <= n_; ++k) request_(i, k) = x1(i, k);
        // Space-filling rows carry no estimate and class 5. Rows past those found keep the
        // kRemoved that snobfit wrote, marking them as holding no point.
        request_(i, n_ + 1) = kMissing;
        request_(i, n_ + 2) = 5.0;
      }
    }
    if (s_.x.rows() == 0 || n_ == 0) {
      fbest_ = kHuge;
      xbest_.assign(n_, kMissing);
    } else {
      take_best();
    }
    return save();
  }

  int save() {
    // xbest goes into the state before the write, so that carry_on can restore it from the file.
    s_.xbest = xbest_;
    int ifail = 0;
    save_data(file_, s_, ifail);
    return ifail;
  }

  // These are references to the caller's arguments, so a Call must not outlive the snobfit call
  // that made it.
  const std::string& file_;
  const Parameters& params_;
  DMat& request_;
  DVec& xbest_;
  double& fbest_;
  const int n_;
  State s_;
};

}  // namespace

void snobfit_warn_shortfall() {
  snob_say("snobfit: the algorithm was not able to generate the desired number of points");
  snob_say("snobfit: change the search region or refine dx");
}

void snobfit(const std::string& file, const DMat& x, const DMat& f, const Parameters& params, DMat& request,
             DVec& xbest, double& fbest, int& ifail, const DVec* dx) {
  ifail = 0;
  const bool ok = arguments_ok(file, x, f, params, request, xbest, dx);
  // request, xbest and fbest are cleared before the result of the checks is used, so even with
  // ifail -1 request holds no point.
  for (int j = 1; j <= request.cols(); ++j) {
    for (int i = 1; i <= request.rows(); ++i) request(i, j) = kRemoved;
  }
  for (double& e : xbest) e = kMissing;
  fbest = kMissing;
  if (!ok) {
    ifail = -1;
    return;
  }
  try {
    Call call(file, params, request, xbest, fbest);
    if (dx) {
      ifail = call.first(x, f, *dx);
    } else {
      ifail = call.carry_on(x, f);
    }
  } catch (const std::bad_alloc&) {
    ifail = 100;
  } catch (const std::length_error&) {
    ifail = 100;
  } catch (const Stopped&) {
    // Stopped before the request was formed: its rows hold no point, and the state file is as
    // the last call left it.
    ifail = kStopped;
  }
}

}  // namespace trv::snob
