// Mixed-integer nonlinear programs through Bonmin's B-BB with most-fractional branching, the one
// configuration that matched full enumeration on best-subset problems. After the search the
// binaries are fixed at their rounded values and the continuous part is solved again.
#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include <BonBonminSetup.hpp>
#include <BonCbc.hpp>
#include <BonTMINLP.hpp>

#include "backends.h"

namespace trv::solver {
namespace {

using Ipopt::Index;
using Ipopt::Number;

// Presents one model to Bonmin as a TMINLP, holding references to the model, the compiled
// objective and the rows, so all three must outlive it. With `fixed` set, binaries are reported as
// continuous variables whose bounds are pinned to the fixed values. That turns the search into one
// continuous solve over the remaining variables.
class FlatTminlp : public Bonmin::TMINLP {
 public:
  // `fixed`, when given, is read at every binary variable's index, so it needs one entry per model
  // variable.
  FlatTminlp(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows, const std::vector<double>* fixed)
      : w_(w), obj_(obj), rows_(rows), fixed_(fixed) {
    n_ = static_cast<Index>(w.vars.size());
    // Exact second derivatives only when the objective and every row are polynomial. The Hessian
    // is then built from the quadratic terms alone. Otherwise run_bonmin asks for a limited-memory
    // approximation.
    exact_hessian_ = obj.is_poly && std::all_of(rows.begin(), rows.end(), [](const Compiled& c) { return c.is_poly; });
    if (exact_hessian_) {
      std::vector<std::pair<int32_t, int32_t>> pairs;
      auto add = [&](const Compiled& c) {
        for (const auto& q : c.quad) pairs.emplace_back(q.v, q.u);  // lower triangle: row >= column
      };
      add(obj);
      for (const auto& c : rows) add(c);
      // Sorting and removing duplicates gives each (row, column) pair one slot, shared by the
      // objective and all rows. For example, (1,0) in both the objective and a row becomes a
      // single entry. The sorted order is what lets eval_h find slots with lower_bound.
      std::sort(pairs.begin(), pairs.end());
      pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
      hess_ = std::move(pairs);
    }
    // A piece whose degree() is 3 marks every variable it uses as nonlinear; any other piece marks
    // only the variables in its quadratic terms.
    nonlinear_.assign(w.vars.size(), 0);
    auto mark = [&](const Compiled& c) {
      if (c.degree() == 3) {
        for (int32_t v : c.vars) nonlinear_[static_cast<std::size_t>(v)] = 1;
      } else {
        for (const auto& q : c.quad) nonlinear_[static_cast<std::size_t>(q.u)] = nonlinear_[static_cast<std::size_t>(q.v)] = 1;
      }
    };
    mark(obj);
    for (const auto& c : rows) mark(c);
    // Scratch gradient for eval_jac_g, one slot per model variable.
    grad_.assign(w.vars.size(), 0.0);
    lo_.resize(w.vars.size());
    hi_.resize(w.vars.size());
    for (std::size_t j = 0; j < w.vars.size(); ++j) {
      lo_[j] = w.vars[j].lo;
      hi_[j] = w.vars[j].hi;
      // lo_/hi_ keep the model's infinite bounds; they are used for the starting point and snap,
      // not for the bounds given to the solver.
      if (fixed_ && w.vars[j].binary) lo_[j] = hi_[j] = (*fixed_)[j];
    }
    // Bound tightening runs only when the binaries are fixed, since it needs their values.
    if (fixed_) tighten();
  }

  // With the binaries fixed, a linear row left with one continuous variable is a bound on it;
  // taking it as one lets a coefficient whose binary is 0 be exactly 0.
  void tighten() {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const Compiled& c = rows_[i];
      // Rows of degree above 1 are skipped; the rest are read as c + sum coef * x compared with 0.
      if (c.degree() > 1) continue;
      // k gathers the constant plus each fixed binary's coefficient times its value; a and free
      // record the continuous term.
      double k = c.c, a = 0.0;
      int32_t free = -1, nfree = 0;
      for (const auto& [v, coef] : c.lin) {
        if (w_.vars[static_cast<std::size_t>(v)].binary) {
          k += coef * (*fixed_)[static_cast<std::size_t>(v)];
        } else {
          free = v;
          a = coef;
          ++nfree;
        }
      }
      // Only a row with exactly one continuous variable and a nonzero coefficient gives a bound.
      if (nfree != 1 || a == 0.0) continue;
      // For example, 2 + 3y - 4z <= 0 with z fixed at 1 gives k = -2 and a = 3, so b = 2/3, and
      // since the sense is le with a > 0 this is y <= 2/3.
      const double b = -k / a;
      const Sense s = w_.rows[i].sense;
      // The root is an upper bound for le with a positive coefficient or ge with a negative one,
      // and a lower bound otherwise.
      const bool upper = (s == Sense::le) == (a > 0.0);
      double& lo = lo_[static_cast<std::size_t>(free)];
      double& hi = hi_[static_cast<std::size_t>(free)];
      if (s == Sense::eq) {
        // A bound is taken only while it stays inside [lo, hi], so lo never passes hi. A root
        // outside is left to the row itself, which is still in the problem.
        if (b >= lo && b <= hi) lo = hi = b;
      } else if (upper) {
        if (b >= lo) hi = std::min(hi, b);
      } else {
        if (b <= hi) lo = std::max(lo, b);
      }
    }
  }

  bool exact_hessian() const { return exact_hessian_; }
  // Filled by finalize_solution; run_bonmin reads them when Bonmin reports no best solution.
  bool has_solution = false;
  std::vector<double> solution;
  SolverReturn solver_return = MINLP_ERROR;

  bool get_variables_types(Index n, VariableType* t) override {
    for (Index j = 0; j < n; ++j) {
      // In fixed mode every variable is continuous, because the binaries are held by their bounds.
      const bool bin = w_.vars[static_cast<std::size_t>(j)].binary && !fixed_;
      t[j] = bin ? BINARY : CONTINUOUS;
    }
    return true;
  }
  bool get_variables_linearity(Index n, Ipopt::TNLP::LinearityType* t) override {
    for (Index j = 0; j < n; ++j) t[j] = nonlinear_[static_cast<std::size_t>(j)] ? Ipopt::TNLP::NON_LINEAR : Ipopt::TNLP::LINEAR;
    return true;
  }
  bool get_constraints_linearity(Index m, Ipopt::TNLP::LinearityType* t) override {
    for (Index i = 0; i < m; ++i) t[i] = rows_[static_cast<std::size_t>(i)].degree() <= 1 ? Ipopt::TNLP::LINEAR : Ipopt::TNLP::NON_LINEAR;
    return true;
  }
  bool get_nlp_info(Index& n, Index& m, Index& nnz_jac, Index& nnz_h, Ipopt::TNLP::IndexStyleEnum& style) override {
    n = n_;
    m = static_cast<Index>(rows_.size());
    nnz_jac = 0;
    // One Jacobian entry per variable listed in each row, in the same order eval_jac_g uses, so
    // structure and values line up.
    for (const auto& c : rows_) nnz_jac += static_cast<Index>(c.vars.size());
    nnz_h = exact_hessian_ ? static_cast<Index>(hess_.size()) : 0;
    style = Ipopt::TNLP::C_STYLE;
    return true;
  }
  bool get_bounds_info(Index n, Number* xl, Number* xu, Index m, Number* gl, Number* gu) override {
    for (Index j = 0; j < n; ++j) {
      const Variable& v = w_.vars[static_cast<std::size_t>(j)];
      // Infinite bounds become ±1e20, which Ipopt treats as no bound under its default limits.
      xl[j] = v.lo == -kInfinity ? -1e20 : v.lo;
      xu[j] = v.hi == kInfinity ? 1e20 : v.hi;
      // Bounds come from the model rather than lo_/hi_, so tighten's bounds affect only the
      // starting point and snap.
      if (fixed_ && v.binary) xl[j] = xu[j] = (*fixed_)[static_cast<std::size_t>(j)];
    }
    for (Index i = 0; i < m; ++i) {
      const Sense s = w_.rows[static_cast<std::size_t>(i)].sense;
      // Each row value is compared with 0: le gives (-1e20, 0], ge gives [0, 1e20) and eq gives
      // [0, 0].
      gl[i] = s == Sense::le ? -1e20 : 0.0;
      gu[i] = s == Sense::ge ? 1e20 : 0.0;
    }
    return true;
  }
  bool get_starting_point(Index n, bool, Number* x, bool, Number*, Number*, Index, bool, Number*) override {
    for (Index j = 0; j < n; ++j) {
      const Variable& v = w_.vars[static_cast<std::size_t>(j)];
      // The start, or 0, is clamped into lo_/hi_, so in fixed mode binaries start at their fixed
      // values.
      const double s = v.has_start ? v.start : 0.0;
      x[j] = std::clamp(s, lo_[static_cast<std::size_t>(j)], hi_[static_cast<std::size_t>(j)]);
    }
    return true;
  }
  bool eval_f(Index, const Number* x, bool, Number& f) override {
    // The sign from sense_sign is applied here, in the gradient, in the Hessian and to the cutoff,
    // so all four agree.
    f = sense_sign(w_) * obj_.eval(w_.pool, x);
    // A non-finite value returns false, which the solver treats as a failed evaluation.
    return std::isfinite(f);
  }
  bool eval_grad_f(Index n, const Number* x, bool, Number* g) override {
    std::fill(g, g + n, 0.0);
    obj_.grad(w_.pool, x, sense_sign(w_), g);
    return std::all_of(g, g + n, [](double v) { return std::isfinite(v); });
  }
  bool eval_g(Index, const Number* x, bool, Index m, Number* g) override {
    for (Index i = 0; i < m; ++i) {
      g[i] = rows_[static_cast<std::size_t>(i)].eval(w_.pool, x);
      if (!std::isfinite(g[i])) return false;
    }
    return true;
  }
  // A call without val only fills irow/jcol; a call with val computes each row's gradient into
  // grad_ and copies the row's entries out in the same order.
  bool eval_jac_g(Index, const Number* x, bool, Index m, Index, Index* irow, Index* jcol, Number* val) override {
    Index k = 0;
    for (Index i = 0; i < m; ++i) {
      const Compiled& c = rows_[static_cast<std::size_t>(i)];
      if (val) {
        // Only this row's entries are zeroed before grad, as eval_grad_f zeroes g before calling
        // grad on it.
        for (int32_t v : c.vars) grad_[static_cast<std::size_t>(v)] = 0.0;
        c.grad(w_.pool, x, 1.0, grad_.data());
      }
      for (int32_t v : c.vars) {
        if (val) {
          val[k] = grad_[static_cast<std::size_t>(v)];
          if (!std::isfinite(val[k])) return false;
        } else {
          irow[k] = i;
          jcol[k] = v;
        }
        ++k;
      }
    }
    return true;
  }
  bool eval_h(Index, const Number*, bool, Number obj_factor, Index m, const Number* lambda, bool, Index,
              Index* irow, Index* jcol, Number* val) override {
    // Without an exact Hessian, false is returned; run_bonmin selects limited-memory in that case.
    if (!exact_hessian_) return false;
    if (!val) {
      for (std::size_t k = 0; k < hess_.size(); ++k) {
        irow[k] = hess_[k].first;
        jcol[k] = hess_[k].second;
      }
      return true;
    }
    std::fill(val, val + hess_.size(), 0.0);
    auto add = [&](const Compiled& c, double w) {
      for (const auto& q : c.quad) {
        const auto it = std::lower_bound(hess_.begin(), hess_.end(), std::make_pair(q.v, q.u));
        // A diagonal term a*x^2 has second derivative 2a, and a cross term a*x*y contributes a to
        // its lower-triangle slot. For example, 3x^2 weighted by 1 adds 6. The objective is
        // weighted by obj_factor times the sense sign, and each row by its multiplier.
        val[it - hess_.begin()] += (q.u == q.v ? 2.0 : 1.0) * w * q.a;
      }
    };
    add(obj_, obj_factor * sense_sign(w_));
    for (Index i = 0; i < m; ++i) add(rows_[static_cast<std::size_t>(i)], lambda[i]);
    return true;
  }
  void finalize_solution(SolverReturn status, Index n, const Number* x, Number) override {
    solver_return = status;
    // The search calls this with no point when it has none.
    if (x == nullptr) return;
    has_solution = true;
    solution.assign(x, x + n);
  }
  // The point moved into the bounds that the fixed binaries imply (an interior-point solver
  // stops a hair inside them).
  void snap(std::vector<double>& x) const {
    // Each coordinate is clamped into lo_/hi_, which include the fixed binaries and the bounds
    // from tighten.
    for (std::size_t j = 0; j < x.size(); ++j) x[j] = std::clamp(x[j], lo_[j], hi_[j]);
  }
  // No branching priorities and no SOS constraints are given to Bonmin.
  const BranchingInfo* branchingInfo() const override { return nullptr; }
  const SosInfo* sosConstraints() const override { return nullptr; }

 private:
  const Model& w_;
  const Compiled& obj_;
  const std::vector<Compiled>& rows_;
  const std::vector<double>* fixed_;
  Index n_ = 0;
  bool exact_hessian_ = false;
  std::vector<std::pair<int32_t, int32_t>> hess_;
  std::vector<char> nonlinear_;
  std::vector<double> grad_;
  std::vector<double> lo_, hi_;
};

std::string number(double v) {
  std::ostringstream s;
  // 17 significant digits let a double pass through the options text without losing its value.
  s.precision(17);
  s << v;
  return s.str();
}

struct BonminRun {
  Bonmin::Bab::MipStatuses status = Bonmin::Bab::NoSolutionKnown;
  bool has_point = false;
  std::vector<double> x;
  int64_t nodes = 0;
};

// Runs B-BB once and returns its status, node count and best point. With `fixed`, the cutoff and
// the solution limit are left out, because the run only re-solves the continuous part.
BonminRun run_bonmin(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows,
                     const std::vector<double>* fixed, bool use_cutoff = true) {
  const Options& o = w.options;
  Ipopt::SmartPtr<FlatTminlp> problem = new FlatTminlp(w, obj, rows, fixed);
  Bonmin::BonminSetup setup;
  setup.initializeOptionsAndJournalist();
  std::ostringstream opt;
  opt << "bonmin.algorithm B-BB\n"
      << "bonmin.variable_selection most-fractional\n"
      << "bonmin.bb_log_level 0\nbonmin.nlp_log_level 0\nbonmin.lp_log_level 0\nbonmin.milp_log_level 0\n"
      << "bonmin.oa_log_level 0\nbonmin.fp_log_level 0\n"
      << "print_level 0\nsb yes\n"
      << "bonmin.allowable_gap " << number(o.epsa) << "\n"
      << "bonmin.allowable_fraction_gap " << number(o.epsr) << "\n"
      << "bonmin.time_limit " << number(std::clamp(o.maxtime, 0.0, 1e10)) << "\n"
      << "bonmin.integer_tolerance " << number(std::clamp(std::max(o.abs_int_tol, 1e-9), 1e-9, 0.49)) << "\n"
      << "tol 1e-10\nconstr_viol_tol 1e-9\nacceptable_tol 1e-8\n";
  if (!problem->exact_hessian()) opt << "hessian_approximation limited-memory\n";
  // The cutoff is passed only when it is finite and wanted, and it is multiplied by the sense sign
  // to match the signed objective.
  if (use_cutoff && o.cutoff < kInfinity && o.cutoff > -kInfinity && !fixed) {
    opt << "bonmin.cutoff " << number(sense_sign(w) * o.cutoff) << "\n";
  }
  // firstfeas stops the search after its first solution.
  if (o.firstfeas && !fixed) opt << "bonmin.solution_limit 1\n";
  // The options are ours alone: reading them as a string also keeps Bonmin from looking for an
  // options file in the current directory.
  setup.readOptionsString(opt.str());
  setup.initialize(Ipopt::GetRawPtr(problem));
  Bonmin::Bab bb;
  bb(setup);
  BonminRun r;
  r.status = bb.mipStatus();
  r.nodes = bb.numNodes();
  // Bonmin's best solution is preferred when the status says one exists. Otherwise the last point
  // seen in finalize_solution is used, unless infeasibility was proven.
  if (bb.bestSolution() != nullptr && r.status != Bonmin::Bab::ProvenInfeasible &&
      r.status != Bonmin::Bab::NoSolutionKnown) {
    r.has_point = true;
    r.x.assign(bb.bestSolution(), bb.bestSolution() + w.vars.size());
  } else if (problem->has_solution && r.status != Bonmin::Bab::ProvenInfeasible) {
    r.has_point = true;
    r.x = problem->solution;
  }
  // In fixed mode the point is pulled back into the bounds the fixed binaries imply.
  if (r.has_point && fixed) problem->snap(r.x);
  return r;
}

// The point with its binaries rounded and the continuous part solved again with them fixed.
std::vector<double> polished(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows,
                             const std::vector<double>& x) {
  // If the fixed re-solve gives no point, the rounded point itself is returned.
  const std::vector<double> y = rounded_binaries(w, x);
  BonminRun again = run_bonmin(w, obj, rows, &y);
  if (!again.has_point) return y;
  for (std::size_t j = 0; j < y.size(); ++j) {
    // Binaries are copied back exactly, since the solver's values can sit within its tolerance of
    // them.
    if (w.vars[j].binary) again.x[j] = y[j];
  }
  return again.x;
}

bool has_binaries(const Model& w) {
  return std::any_of(w.vars.begin(), w.vars.end(), [](const Variable& v) { return v.binary; });
}

}  // namespace

// Checks a fall-back's result. A claimed optimal or feasible point must satisfy the rows and
// bounds within kRowTol, or the result is cleared. A claim of infeasibility is tested by looking
// for a point that counts. Other statuses are left as they are.
void review_fallback_claim(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows, double seconds,
                           Result& r) {
  const Status none = has_binaries(w) ? Status::subset_none : Status::search_none;
  if (r.status == Status::optimal || r.status == Status::feasible) {
    std::string worst;
    // With no solution the violation is infinite, so the result is downgraded without a note.
    const double v = r.solutions.empty() ? kInfinity : max_violation(w, r.solutions.front().x, &worst);
    if (v <= kRowTol) return;
    if (!r.solutions.empty()) r.notes.push_back("the fall-back's point breaks the " + worst + " by " + number(v));
    r.status = none;
    r.solutions.clear();
    r.proof = "the fall-back's point does not satisfy the rows and bounds; nothing is found, nothing is proven";
    return;
  }
  if (r.status != Status::infeasible) return;
  const double s = sense_sign(w);
  const double cutoff = w.options.cutoff;
  auto counts = [&](const std::vector<double>& x) {
    // Written as !(v <= tol) so a NaN violation also fails.
    if (!(max_violation(w, x) <= kRowTol)) return false;
    const double f = w.objective >= 0 ? w.pool.eval(w.objective, x.data()) : 0.0;
    // The objective must be finite and strictly better than a finite cutoff; a model without an
    // objective uses 0.
    return std::isfinite(f) && (!(cutoff < kInfinity) || s * f < s * cutoff);
  };
  std::vector<double> found;
  // The start point, binaries rounded, and the same with the continuous part solved.
  std::vector<double> x0(w.vars.size());
  for (std::size_t j = 0; j < w.vars.size(); ++j) {
    const Variable& v = w.vars[j];
    // The start, or 0, is clamped into the model's bounds before its binaries are rounded.
    x0[j] = std::clamp(v.has_start ? v.start : 0.0, v.lo, v.hi);
  }
  x0 = rounded_binaries(w, x0);
  if (counts(x0)) found = x0;
  if (found.empty()) {
    const std::vector<double> x1 = polished(w, obj, rows, x0);
    if (counts(x1)) found = x1;
  }
  // A second search without the cutoff: any point it finds that beats the cutoff refutes.
  if (found.empty() && seconds > 0.0) {
    // A copy of the model carries the time limit for this search only.
    Model again = w;
    again.options.maxtime = seconds;
    BonminRun run = run_bonmin(again, obj, rows, nullptr, false);
    if (run.has_point) {
      const std::vector<double> x2 = polished(again, obj, rows, run.x);
      // The polished point is tried first, then the raw point from the search.
      if (counts(x2)) found = x2;
      else if (counts(run.x)) found = run.x;
    }
  }
  if (found.empty()) {
    r.notes.push_back("the infeasibility claim was checked: no point from the start point or a second search without the cutoff");
    return;
  }
  r.notes.push_back(std::string("the fall-back claimed that no point is feasible") +
                    (cutoff < kInfinity ? " or beats the cutoff" : "") + ", but a check found one");
  r.status = Status::feasible;
  r.solutions.assign(1, Solution{found, 0.0});
  r.proof = "a feasible point found by the check of the fall-back's infeasibility claim; nothing is proven";
}

// Runs the search, re-solves the continuous part with the rounded binaries fixed when there are
// binaries, and maps Bonmin's status to a result. A proof is claimed only when `convex` holds.
Result solve_bonmin(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows, bool convex) {
  Result r;
  r.backend = convex ? Backend::convex_miqp : Backend::nonconvex;
  const bool has_binary = std::any_of(w.vars.begin(), w.vars.end(), [](const Variable& v) { return v.binary; });
  BonminRun run = run_bonmin(w, obj, rows, nullptr);
  r.nodes = run.nodes;
  if (run.has_point && has_binary) {
    const std::vector<double> y = rounded_binaries(w, run.x);
    BonminRun again = run_bonmin(w, obj, rows, &y);
    if (again.has_point) {
      run.x = again.x;
      for (std::size_t j = 0; j < y.size(); ++j) {
        if (w.vars[j].binary) run.x[j] = y[j];
      }
    } else {
      run.x = y;
      r.notes.push_back("the continuous part with the binaries fixed was not solved; the search's point is kept");
    }
  }
  if (run.has_point) r.solutions.push_back({run.x, 0.0});
  const Options& o = w.options;
  const std::string gaps = "epsa " + number(o.epsa) + ", epsr " + number(o.epsr);
  // Optimality and infeasibility are reported only for convex problems. Without convexity, or when
  // a limit stopped the search, at most a feasible point is reported.
  switch (run.status) {
    case Bonmin::Bab::FeasibleOptimal:
      if (convex && run.has_point) {
        r.status = Status::optimal;
        r.proof = "B-BB closed its branch-and-bound on a convex problem within the gaps (" + gaps + ")";
      } else if (run.has_point) {
        r.status = Status::feasible;
        r.proof = "B-BB closed its search, but the problem is not convex: the point is feasible, not proven";
      } else {
        r.status = has_binary ? Status::subset_none : Status::search_none;
        r.proof = "the search ended without a point; nothing is proven";
      }
      break;
    case Bonmin::Bab::ProvenInfeasible:
      if (convex) {
        r.status = Status::infeasible;
        r.proof = o.cutoff < kInfinity ? "B-BB proved on a convex problem that no point is feasible or beats the cutoff"
                                       : "B-BB proved on a convex problem that no point is feasible";
      } else {
        r.status = has_binary ? Status::subset_none : Status::search_none;
        r.proof = "B-BB found no point; the problem is not convex, so nothing is proven";
      }
      break;
    case Bonmin::Bab::Feasible:
      r.status = run.has_point ? Status::feasible : (has_binary ? Status::subset_none : Status::search_none);
      r.proof = "a feasible point; a limit stopped the search before a proof";
      break;
    default:
      r.status = has_binary ? Status::subset_none : Status::search_none;
      r.proof = "no feasible point known when the search ended; nothing is proven";
      break;
  }
  return r;
}

}  // namespace trv::solver
