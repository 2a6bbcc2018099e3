// The search over a box: the largest (or smallest) value of a nonlinear function of bounded
// variables, several distinct solutions, and an interval branch-and-bound that certifies the
// answer within a bounded budget.
//
// 1. Deterministic multistart: the box centre and Halton points, each improved by NLopt's
//    LD_LBFGS within the bounds; local optima closer than isoltol (relative to the box) are one.
// 2. Certificate: best-first bisection of the box with Boost.Interval enclosures of the objective
//    collected into its terms per variable (enclosure.h), tightened by the centred form from an
//    enclosure of the gradient, which also shrinks a box to its face in every variable the
//    objective is monotone in, and picks the variable to split (the largest bound on its
//    contribution, gradient times width). With a point
//    that meets the bound on the objective, every box must be shown to hold nothing better by
//    more than the gaps (status optimal); without one, every box must be shown to hold no point
//    that meets the bound (status infeasible: no point violates). A budget of boxes and time
//    ends an unfinished certificate, and then nothing is claimed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <queue>
#include <string>

#include <nlopt.h>

#include "backends.h"
#include "enclosure.h"
#include "interval_arith.h"

namespace trv::solver {
namespace {

constexpr int64_t kMaxBoxes = 200000;
constexpr double kCertificateSeconds = 20.0;
constexpr double kLocalSeconds = 10.0;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double halton(uint64_t k, uint64_t base) {
  double f = 1.0, r = 0.0;
  while (k > 0) {
    f /= static_cast<double>(base);
    r += f * static_cast<double>(k % base);
    k /= base;
  }
  return r;
}

uint64_t prime(std::size_t i) {
  static const uint64_t p[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71,
                               73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151};
  return p[i % (sizeof p / sizeof p[0])];
}

struct Search {
  const Model& w;
  double s;                     // +1 maximise f, -1 minimise f: g = s * f is maximised
  double flo, fhi;              // bounds on f
  std::vector<int32_t> free;    // variables the search moves
  std::vector<double> base;     // a full point; the free entries are overwritten
  std::vector<double> grad;

  // g at a full point; -infinity where f is undefined.
  double g(const std::vector<double>& x) const {
    const double f = w.pool.eval(w.objective, x.data());
    return std::isnan(f) ? -kInfinity : s * f;
  }
  bool meets(double gv) const {
    const double f = s * gv;
    return gv > -kInfinity && f >= flo && f <= fhi;
  }
};

double nlopt_objective(unsigned n, const double* z, double* gz, void* data) {
  Search& S = *static_cast<Search*>(data);
  std::vector<double>& x = S.base;
  for (unsigned k = 0; k < n; ++k) x[static_cast<std::size_t>(S.free[k])] = z[k];
  std::fill(S.grad.begin(), S.grad.end(), 0.0);
  const double f = S.w.pool.eval_grad(S.w.objective, x.data(), S.s, S.grad.data());
  bool ok = std::isfinite(f);
  if (gz) {
    for (unsigned k = 0; k < n; ++k) {
      gz[k] = S.grad[static_cast<std::size_t>(S.free[k])];
      if (!std::isfinite(gz[k])) ok = false;
    }
  }
  if (!ok) {
    if (gz) std::fill(gz, gz + n, 0.0);
    return -1e300;
  }
  return S.s * f;
}

struct Box {
  std::vector<double> lo, hi;
  double ub = kInfinity;
  std::vector<double> smear;  // per variable: a bound on its share of the objective's range in the box
};
struct ByUpper {
  bool operator()(const Box& a, const Box& b) const { return a.ub < b.ub; }
};

}  // namespace

Result solve_box(const Model& w, double f_lo, double f_hi) {
  Result r;
  r.backend = Backend::box_nlp;
  const Options& o = w.options;
  const auto t0 = Clock::now();
  const double budget = std::max(0.0, o.maxtime);
  Search S{w, w.maximize ? 1.0 : -1.0, f_lo, f_hi, {}, {}, {}};
  const std::size_t n = w.vars.size();
  S.base.resize(n);
  S.grad.assign(n, 0.0);
  std::vector<int32_t> used;
  w.pool.variables(w.objective, used);
  for (std::size_t j = 0; j < n; ++j) {
    const Variable& v = w.vars[j];
    S.base[j] = std::isfinite(v.lo) ? v.lo : 0.0;
    if (v.hi > v.lo && std::binary_search(used.begin(), used.end(), static_cast<int32_t>(j))) {
      S.free.push_back(static_cast<int32_t>(j));
    }
  }
  const std::size_t d = S.free.size();
  std::vector<double> lo(d), hi(d);
  for (std::size_t k = 0; k < d; ++k) {
    lo[k] = w.vars[static_cast<std::size_t>(S.free[k])].lo;
    hi[k] = w.vars[static_cast<std::size_t>(S.free[k])].hi;
  }
  auto full = [&](const std::vector<double>& z) {
    std::vector<double> x = S.base;
    for (std::size_t k = 0; k < d; ++k) x[static_cast<std::size_t>(S.free[k])] = z[k];
    return x;
  };

  // 1. Local searches from the centre and Halton points.
  struct Found {
    std::vector<double> z;
    double g;
  };
  std::vector<Found> found;
  // The best value among the found points that meet the bound (kept as they come, so that the
  // certificate does not scan the list per box).
  double best_meets = -kInfinity;
  auto rescan = [&]() {
    best_meets = -kInfinity;
    for (const Found& f : found) {
      if (S.meets(f.g)) best_meets = std::max(best_meets, f.g);
    }
  };
  auto add = [&](const std::vector<double>& z, double gv) {
    if (!(gv > -kInfinity)) return;
    for (Found& f : found) {
      bool same = true;
      for (std::size_t k = 0; k < d && same; ++k) same = std::fabs(f.z[k] - z[k]) <= o.isoltol * (hi[k] - lo[k]);
      if (same) {
        if (gv > f.g) {
          const bool lost = S.meets(f.g) && !S.meets(gv);
          f = {z, gv};
          if (lost) rescan();
          else if (S.meets(gv)) best_meets = std::max(best_meets, gv);
        }
        return;
      }
    }
    found.push_back({z, gv});
    if (S.meets(gv)) best_meets = std::max(best_meets, gv);
  };
  const int starts = static_cast<int>(std::clamp<std::size_t>(10 * d + 10, 20, 200));
  for (int k = 0; k < starts && d > 0; ++k) {
    if (k > 0 && seconds_since(t0) > std::min(budget, kLocalSeconds)) {
      r.notes.push_back("the local searches stopped at their time budget after " + std::to_string(k) + " starts");
      break;
    }
    std::vector<double> z(d);
    for (std::size_t q = 0; q < d; ++q) {
      const double u = k == 0 ? 0.5 : halton(static_cast<uint64_t>(k), prime(q));
      z[q] = lo[q] + u * (hi[q] - lo[q]);
    }
    // First within a window around the start, so that the line search cannot leap over the
    // start's own basin; then within the whole box from there.
    std::vector<double> z0 = z, wlo(d), whi(d);
    for (std::size_t q = 0; q < d; ++q) {
      wlo[q] = std::max(lo[q], z[q] - 0.1 * (hi[q] - lo[q]));
      whi[q] = std::min(hi[q], z[q] + 0.1 * (hi[q] - lo[q]));
    }
    for (int stage = 0; stage < 2; ++stage) {
      nlopt_opt opt = nlopt_create(NLOPT_LD_LBFGS, static_cast<unsigned>(d));
      nlopt_set_lower_bounds(opt, stage == 0 ? wlo.data() : lo.data());
      nlopt_set_upper_bounds(opt, stage == 0 ? whi.data() : hi.data());
      nlopt_set_max_objective(opt, nlopt_objective, &S);
      nlopt_set_xtol_rel(opt, 1e-12);
      nlopt_set_ftol_rel(opt, 1e-14);
      nlopt_set_maxeval(opt, 1000);
      double fv = 0.0;
      nlopt_optimize(opt, z.data(), &fv);
      nlopt_destroy(opt);
    }
    for (std::size_t q = 0; q < d; ++q) z[q] = std::clamp(z[q], lo[q], hi[q]);
    const double g1 = S.g(full(z)), g0 = S.g(full(z0));
    if (g1 >= g0 || !(g0 > -kInfinity)) add(z, g1);
    else add(z0, g0);
  }
  if (d == 0) add({}, S.g(full({})));

  auto best_feasible = [&]() { return best_meets; };
  // Points the certificate meets (box midpoints) join the found ones only while they can still be
  // among the solutions listed: better than the worst of the `want` best (of those that meet the
  // bound, once one does).
  const std::size_t want_listed = static_cast<std::size_t>(std::max(1, o.numsol));
  std::vector<double> listed;
  auto worth_adding = [&](double gv) {
    listed.clear();
    const bool have = best_meets > -kInfinity;
    for (const Found& f : found) {
      if (!have || S.meets(f.g)) listed.push_back(f.g);
    }
    if (listed.size() < want_listed) return true;
    std::nth_element(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(want_listed - 1), listed.end(),
                     std::greater<double>());
    return gv > listed[want_listed - 1];
  };

  // 2. The certificate. Only the bound on f in the search's own direction enters the proof.
  const double target = S.s > 0 ? f_lo : -f_hi;  // g must reach this for a point to meet the bound
  const bool other_side = S.s > 0 ? f_hi < kInfinity : f_lo > -kInfinity;
  bool proven = !other_side;
  int64_t boxes = 0;
  if (proven && d > 0) {
    std::priority_queue<Box, std::vector<Box>, ByUpper> queue;
    std::vector<double> flo(n), fhi(n);
    for (std::size_t j = 0; j < n; ++j) flo[j] = fhi[j] = S.base[j];
    for (std::size_t k = 0; k < d; ++k) {
      flo[static_cast<std::size_t>(S.free[k])] = lo[k];
      fhi[static_cast<std::size_t>(S.free[k])] = hi[k];
    }
    // The objective collected into its terms per variable: its enclosures are tight on linear
    // and separable parts, and only the terms in several variables need the bisection.
    const CollectedEnclosure enclosure(w.pool, w.objective, flo, fhi);
    std::vector<Interval> grad(d);
    std::vector<double> mlo(n), mhi(n);
    auto set_box = [&](const Box& b) {
      for (std::size_t k = 0; k < d; ++k) {
        flo[static_cast<std::size_t>(S.free[k])] = b.lo[k];
        fhi[static_cast<std::size_t>(S.free[k])] = b.hi[k];
      }
    };
    // The bound on g over the box. Where g is monotone in a variable over the box, its largest
    // value lies on the face where that variable is at its better end: the box shrinks to it.
    auto upper = [&](Box& b) {
      set_box(b);
      Interval v{};
      bool known = false;
      for (int pass = 0; pass < 3; ++pass) {
        v = w.pool.eval_interval_grad(w.objective, flo.data(), fhi.data(), S.free, grad.data());
        known = !iv::is_whole(v);
        if (!known) break;
        bool shrunk = false;
        for (std::size_t k = 0; k < d; ++k) {
          if (!(b.hi[k] > b.lo[k]) || iv::is_whole(grad[k])) continue;
          const double gl = S.s > 0 ? grad[k].lo : -grad[k].hi;  // the derivative of g
          const double gh = S.s > 0 ? grad[k].hi : -grad[k].lo;
          if (gl >= 0.0) b.lo[k] = b.hi[k];
          else if (gh <= 0.0) b.hi[k] = b.lo[k];
          else continue;
          shrunk = true;
        }
        if (!shrunk) break;
        set_box(b);
      }
      const Interval c = enclosure(flo.data(), fhi.data());
      b.ub = S.s > 0 ? c.hi : -c.lo;
      if (std::isnan(b.ub)) b.ub = kInfinity;
      b.smear.assign(d, kInfinity);
      if (!known) return;
      // The centred form: f(m) + sum_k grad_k * (x_k - m_k) over the box.
      mlo = flo;
      mhi = fhi;
      for (std::size_t k = 0; k < d; ++k) {
        const std::size_t j = static_cast<std::size_t>(S.free[k]);
        mlo[j] = mhi[j] = 0.5 * (b.lo[k] + b.hi[k]);
      }
      const Interval fm = w.pool.eval_interval(w.objective, mlo.data(), mhi.data());
      bool finite = !iv::is_whole(fm);
      iv::BI centred = iv::as_bi(fm);
      for (std::size_t k = 0; k < d; ++k) {
        const double width = b.hi[k] - b.lo[k];
        if (iv::is_whole(grad[k])) {
          if (width > 0.0) finite = false;
          continue;
        }
        b.smear[k] = std::max(std::fabs(grad[k].lo), std::fabs(grad[k].hi)) * width;
        if (width > 0.0) {
          const std::size_t j = static_cast<std::size_t>(S.free[k]);
          centred += iv::as_bi(grad[k]) * (iv::BI(flo[j], fhi[j]) - iv::BI(mlo[j]));
        }
      }
      if (finite) {
        const Interval cf = iv::of(centred);
        const double ub = S.s > 0 ? cf.hi : -cf.lo;
        if (!std::isnan(ub)) b.ub = std::min(b.ub, ub);
      }
    };
    Box root{lo, hi, kInfinity, {}};
    upper(root);
    queue.push(root);
    while (!queue.empty()) {
      const double gb = best_feasible();
      const bool have = gb > -kInfinity;
      const double theta = have ? gb + std::max(o.epsa, o.epsr * std::fabs(gb)) : target;
      Box b = queue.top();
      if (have ? b.ub <= theta : b.ub < theta) {
        queue.pop();
        continue;
      }
      if (++boxes > kMaxBoxes || seconds_since(t0) > std::min(budget, kCertificateSeconds + kLocalSeconds)) {
        proven = false;
        r.notes.push_back("the certificate ran out of its budget after " + std::to_string(boxes - 1) + " boxes");
        break;
      }
      queue.pop();
      // The midpoint may be a better point than the local searches found.
      std::vector<double> mid(d);
      for (std::size_t k = 0; k < d; ++k) mid[k] = 0.5 * (b.lo[k] + b.hi[k]);
      const double gm = S.g(full(mid));
      if (gm > -kInfinity && (gm > (have ? gb : -kInfinity) || S.meets(gm)) && worth_adding(gm)) add(mid, gm);
      // Split the variable with the largest share of the box's range (unknown shares first, then
      // the widest relative to the search box).
      std::size_t widest = d;
      for (std::size_t k = 0; k < d; ++k) {
        const double rel = (b.hi[k] - b.lo[k]) / (hi[k] - lo[k]);
        if (!(rel >= 1e-13) || !(mid[k] > b.lo[k] && mid[k] < b.hi[k])) continue;
        if (widest == d || b.smear[k] > b.smear[widest] ||
            (b.smear[k] == b.smear[widest] && rel > (b.hi[widest] - b.lo[widest]) / (hi[widest] - lo[widest]))) {
          widest = k;
        }
      }
      if (widest == d) {
        proven = false;  // a box too small to split that cannot be pruned
        r.notes.push_back("the certificate met a box it can neither split nor prune");
        break;
      }
      Box left = b, right = b;
      left.hi[widest] = mid[widest];
      right.lo[widest] = mid[widest];
      upper(left);
      upper(right);
      queue.push(std::move(left));
      queue.push(std::move(right));
    }
  }
  if (d == 0) proven = !other_side;
  r.nodes = boxes;

  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.g > b.g; });
  const int want = std::max(1, o.numsol);
  const double gb = best_feasible();
  if (gb > -kInfinity) {
    for (const Found& f : found) {
      if (S.meets(f.g) && static_cast<int>(r.solutions.size()) < want) r.solutions.push_back({full(f.z), 0.0});
    }
    r.status = proven ? Status::optimal : Status::feasible;
    r.proof = proven ? "the interval certificate shows no point better by more than the gaps (epsa " +
                           std::to_string(o.epsa) + ", epsr " + std::to_string(o.epsr) + ") in " +
                           std::to_string(boxes) + " boxes"
                     : "points found by the local searches; the certificate did not close, nothing is proven";
  } else if (proven) {
    r.status = Status::infeasible;
    r.proof = "the interval certificate shows that no point of the box meets the bound on the objective (" +
              std::to_string(boxes) + " boxes)";
  } else {
    for (const Found& f : found) {
      if (static_cast<int>(r.solutions.size()) < want) r.solutions.push_back({full(f.z), 0.0});
    }
    r.status = Status::search_none;
    r.proof = "no point meets the bound on the objective and the certificate did not close; the best points are listed";
  }
  return r;
}

}  // namespace trv::solver
