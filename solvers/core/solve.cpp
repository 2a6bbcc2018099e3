// Presolve, classification and the final check of every solution against the model as read.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "backends.h"
#include "model.h"
#include "subset.h"

namespace trv::solver {
namespace {

// Clp and Ipopt take a magnitude of 1e19 or more as infinite, and Clp stops the program on
// results near it: a finite number that large cannot go to them as written.
constexpr double kSolverRange = 1e19;

std::string fmt(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

bool row_holds(Sense s, const Interval& v) {
  switch (s) {
    case Sense::le: return v.hi <= 0.0;
    case Sense::ge: return v.lo >= 0.0;
    case Sense::eq: return v.lo == 0.0 && v.hi == 0.0;
  }
  return false;
}
// A row that the bounds imply but for the last digits of its numbers: its largest violation within
// the bounds is below a billionth of its range there (or of 1). The bounding search's GAMS file
// states one such row, the inputs' sum at most the sum of their upper bounds, each number written
// to 15 digits: 3 + 50 + 0.05 exceeds the 53.05 read back by 3e-15.
bool row_holds_to_rounding(Sense s, const Interval& v) {
  if (!std::isfinite(v.lo) || !std::isfinite(v.hi)) return false;
  const double margin = 1e-9 * std::max(1.0, v.hi - v.lo);
  switch (s) {
    case Sense::le: return v.hi <= margin;
    case Sense::ge: return v.lo >= -margin;
    case Sense::eq: return false;
  }
  return false;
}
bool row_fails(Sense s, const Interval& v) {
  switch (s) {
    case Sense::le: return v.lo > 0.0;
    case Sense::ge: return v.hi < 0.0;
    case Sense::eq: return v.lo > 0.0 || v.hi < 0.0;
  }
  return false;
}

// A row "v = f(x)": an equality whose body is a sum holding v once with coefficient +-1, v
// continuous and used in no other row. Returns the variable or -1, and the tree of f.
int32_t defined_variable(Model& w, std::size_t r, int32_t& def) {
  const Row& row = w.rows[r];
  if (row.sense != Sense::eq) return -1;
  const Node& n = w.pool.node(row.body);
  if (n.op != Op::sum) return -1;
  for (int32_t k = 0; k < n.count; ++k) {
    const Node& t = w.pool.node(w.pool.kid(n, k));
    const double a = w.pool.kid_coef(n, k);
    if (t.op != Op::variable || (a != 1.0 && a != -1.0)) continue;
    const int32_t v = t.var;
    if (w.vars[static_cast<std::size_t>(v)].binary) continue;
    std::vector<std::pair<int32_t, double>> rest;
    bool again = false;
    for (int32_t q = 0; q < n.count && !again; ++q) {
      if (q == k) continue;
      std::vector<int32_t> used;
      w.pool.variables(w.pool.kid(n, q), used);
      again = std::binary_search(used.begin(), used.end(), v);
      rest.emplace_back(w.pool.kid(n, q), -w.pool.kid_coef(n, q) / a);
    }
    if (again) continue;
    for (std::size_t o = 0; o < w.rows.size() && !again; ++o) {
      if (o == r) continue;
      std::vector<int32_t> used;
      w.pool.variables(w.rows[o].body, used);
      again = std::binary_search(used.begin(), used.end(), v);
    }
    if (again) continue;
    def = rest.size() == 1 && rest[0].second == 1.0 ? rest[0].first : w.pool.sum(rest);
    return v;
  }
  return -1;
}

// What in the model lies beyond the solvers' range (empty: nothing).
std::string beyond_solver_range(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows) {
  auto big = [](double v) { return std::isfinite(v) && std::fabs(v) >= kSolverRange; };
  for (const Variable& v : w.vars) {
    if (big(v.lo) || big(v.hi)) return "a bound of " + v.name;
  }
  auto any = [&](const Compiled& f) {
    if (!f.is_poly) return false;
    if (big(f.c)) return true;
    for (const auto& e : f.lin) {
      if (big(e.second)) return true;
    }
    for (const auto& q : f.quad) {
      if (big(q.a)) return true;
    }
    return false;
  };
  if (any(obj)) return "a coefficient of the objective";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (any(rows[i])) return "a coefficient of row " + w.rows[i].name;
  }
  return {};
}

// A row that compares a strictly increasing function (log, log10, exp, sqrt) of one affine
// expression with a constant, once a sum's constant, a constant factor or divisor and a negation
// are moved across, is that expression compared with the function's inverse at the constant;
// where the comparison does not keep the expression in the function's domain, the domain becomes
// a row of its own (closed: a point on its edge is caught by the check against the model as
// read). The linear routes then take the row. Rows whose constant lies outside the function's
// range keep their form. Returns how many rows were rewritten.
std::size_t invert_monotone_rows(Model& w) {
  std::size_t rewritten = 0;
  const std::vector<double> origin(w.vars.size(), 0.0);
  std::vector<int32_t> used;
  // The value of a tree without variables (a number the file spells as an expression).
  const auto constant_value = [&](int32_t i, double& v) {
    if (w.pool.node(i).op == Op::constant) {
      v = w.pool.node(i).value;
      return true;
    }
    used.clear();
    w.pool.variables(i, used);
    if (!used.empty()) return false;
    v = w.pool.eval(i, origin.data());
    return std::isfinite(v);
  };
  const std::size_t n = w.rows.size();
  for (std::size_t r = 0; r < n; ++r) {
    double alpha = 1.0, beta = 0.0;
    int32_t at = w.rows[r].body;
    for (;;) {
      const Node& nd = w.pool.node(at);
      if (nd.op == Op::negate) {
        alpha = -alpha;
        at = nd.a;
        continue;
      }
      if (nd.op == Op::product || nd.op == Op::divide) {
        double v = 0.0;
        if (constant_value(nd.b, v)) {
          alpha = nd.op == Op::product ? alpha * v : alpha / v;
          at = nd.a;
          continue;
        }
        if (nd.op == Op::product && constant_value(nd.a, v)) {
          alpha *= v;
          at = nd.b;
          continue;
        }
        break;
      }
      if (nd.op != Op::sum) break;
      int32_t only = -1;
      double coef = 0.0, k = 0.0;
      bool one = true;
      for (int32_t i = 0; i < nd.count; ++i) {
        const int32_t kid = w.pool.kid(nd, i);
        double v = 0.0;
        if (constant_value(kid, v)) {
          k += w.pool.kid_coef(nd, i) * v;
        } else if (only < 0) {
          only = kid;
          coef = w.pool.kid_coef(nd, i);
        } else {
          one = false;
        }
      }
      if (!one || only < 0) break;
      beta += alpha * k;
      alpha *= coef;
      at = only;
    }
    const Node f = w.pool.node(at);  // a copy: the pool grows below
    if (f.op != Op::log && f.op != Op::log10 && f.op != Op::exp && f.op != Op::sqrt) continue;
    if (alpha == 0.0 || !std::isfinite(alpha) || !std::isfinite(beta)) continue;
    Poly inner;
    if (!w.pool.poly(f.a, inner) || inner.degree() > 1) continue;
    const double t = -beta / alpha;
    Sense s = w.rows[r].sense;
    if (alpha < 0.0 && s != Sense::eq) s = s == Sense::le ? Sense::ge : Sense::le;
    double inv = 0.0;
    bool domain = false;  // the expression must be kept at or above zero by a row of its own
    switch (f.op) {
      case Op::log:
        inv = std::exp(t);
        domain = s == Sense::le;
        break;
      case Op::log10:
        inv = std::pow(10.0, t);
        domain = s == Sense::le;
        break;
      case Op::exp:
        if (!(t > 0.0)) continue;
        inv = std::log(t);
        break;
      default:  // sqrt
        if (!(t >= 0.0)) continue;
        inv = t * t;
        domain = s == Sense::le;
        break;
    }
    if (!std::isfinite(inv)) continue;
    const std::pair<int32_t, double> terms[] = {{f.a, 1.0}, {w.pool.constant(inv), -1.0}};
    const std::string name = w.rows[r].name;
    w.rows[r].body = w.pool.sum(terms);
    w.rows[r].sense = s;
    if (domain) w.rows.push_back({name + " (domain)", f.a, Sense::ge});
    ++rewritten;
  }
  return rewritten;
}

Result infeasible_by_bounds(const std::string& why) {
  Result r;
  r.status = Status::infeasible;
  r.problem_class = "infeasible at presolve";
  r.proof = why;
  return r;
}

bool all_free_continuous(const Model& w) {
  return std::all_of(w.vars.begin(), w.vars.end(), [](const Variable& v) {
    return !v.binary && v.lo == -kInfinity && v.hi == kInfinity;
  });
}

// The objective as a weighted sum of squares of affine functions, when it is one.
bool as_least_squares(const Model& w, std::vector<Compiled>& squares, std::vector<double>& weights) {
  if (w.objective < 0 || w.maximize) return false;
  auto square = [&](int32_t i, double c) {
    const Node& n = w.pool.node(i);
    if (n.op != Op::power || c <= 0.0) return false;
    const Node& e = w.pool.node(n.b);
    if (e.op != Op::constant || e.value != 2.0) return false;
    Compiled f = Compiled::of_affine(w.pool, n.a);
    if (f.degree() > 1) return false;
    squares.push_back(std::move(f));
    weights.push_back(c);
    return true;
  };
  const Node& n = w.pool.node(w.objective);
  if (n.op == Op::sum) {
    for (int32_t k = 0; k < n.count; ++k) {
      if (!square(w.pool.kid(n, k), w.pool.kid_coef(n, k))) return false;
    }
    return true;
  }
  return square(w.objective, 1.0);
}

// The rows of a best-subset objective that is the weighted sum of these squares of affine
// functions of its coefficients (left empty when one uses another variable).
void subset_data(const Model& w, const std::vector<Compiled>& squares, const std::vector<double>& weights,
                 SubsetProblem& p) {
  std::vector<int32_t> at(w.vars.size(), -1);
  for (std::size_t k = 0; k < p.coef.size(); ++k) at[static_cast<std::size_t>(p.coef[k])] = static_cast<int32_t>(k);
  const std::size_t nc = p.coef.size();
  std::vector<double> a(squares.size() * nc, 0.0), z(squares.size());
  for (std::size_t i = 0; i < squares.size(); ++i) {
    const double r = std::sqrt(weights[i]);
    z[i] = r * squares[i].c;
    for (const auto& [v, c] : squares[i].lin) {
      const int32_t k = at[static_cast<std::size_t>(v)];
      if (k < 0) return;
      a[i * nc + static_cast<std::size_t>(k)] += r * c;
    }
  }
  p.data_a = std::move(a);
  p.data_z = std::move(z);
}

// Convexity of a quadratic form in the given sense: s * (Hessian) positive semidefinite.
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info);

bool quadratic_convex(const Compiled& f, double s) {
  if (f.degree() < 2) return true;
  if (f.degree() > 2) return false;
  std::vector<int32_t> idx;
  for (const auto& q : f.quad) {
    idx.push_back(q.u);
    idx.push_back(q.v);
  }
  std::sort(idx.begin(), idx.end());
  idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
  const int n = static_cast<int>(idx.size());
  std::vector<double> h(static_cast<std::size_t>(n) * n, 0.0);
  double scale = 0.0;
  for (const auto& q : f.quad) {
    const auto u = std::lower_bound(idx.begin(), idx.end(), q.u) - idx.begin();
    const auto v = std::lower_bound(idx.begin(), idx.end(), q.v) - idx.begin();
    if (u == v) {
      h[static_cast<std::size_t>(u * n + u)] += 2.0 * s * q.a;
    } else {
      h[static_cast<std::size_t>(u * n + v)] += s * q.a;
      h[static_cast<std::size_t>(v * n + u)] += s * q.a;
    }
    scale = std::max(scale, std::fabs(q.a));
  }
  std::vector<double> eig(static_cast<std::size_t>(n));
  int lwork = -1, info = 0;
  double wq = 0.0;
  dsyev_("N", "U", &n, h.data(), &n, eig.data(), &wq, &lwork, &info);
  lwork = std::max(1, static_cast<int>(wq));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsyev_("N", "U", &n, h.data(), &n, eig.data(), work.data(), &lwork, &info);
  if (info != 0) return false;
  return eig.front() >= -1e-10 * std::max(1.0, scale) * n;
}

// The variables a polynomial uses, sorted.
std::vector<int32_t> poly_variables(const Compiled& f) {
  std::vector<int32_t> vars;
  for (const auto& [v, a] : f.lin) vars.push_back(v);
  for (const auto& q : f.quad) {
    vars.push_back(q.u);
    vars.push_back(q.v);
  }
  if (!std::is_sorted(vars.begin(), vars.end())) std::sort(vars.begin(), vars.end());
  vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
  return vars;
}

}  // namespace

const char* backend_name(Backend b) {
  switch (b) {
    case Backend::none: return "none";
    case Backend::least_squares: return "LAPACK dgelsd (linear least squares)";
    case Backend::milp: return "Cbc branch-and-cut (mixed-integer linear)";
    case Backend::convex_miqp: return "Bonmin B-BB, most-fractional branching (convex)";
    case Backend::box_nlp: return "multistart NLopt LD_LBFGS with an interval branch-and-bound certificate";
    case Backend::nonconvex: return "Bonmin B-BB, most-fractional branching (heuristic, nonconvex)";
    case Backend::subset_bnb: return "branch and bound over subsets with exact bounds (least squares or linear programs)";
  }
  return "none";
}

Compiled Compiled::of(const ExprPool& pool, int32_t root) {
  Compiled f;
  f.tree = root;
  Poly p;
  if (pool.poly(root, p)) {
    f.is_poly = true;
    f.c = p.c;
    f.lin.assign(p.lin.begin(), p.lin.end());
    for (const auto& [uv, a] : p.quad) f.quad.push_back({uv.first, uv.second, a});
    f.vars = poly_variables(f);
  } else {
    pool.variables(root, f.vars);
  }
  return f;
}

namespace {

// Reads an affine tree as ExprPool::poly() does: a sum's constant and each variable's coefficient
// are summed from zero in the order of its terms, each term scaled by its coefficient after the
// term itself is formed, and a product takes the constant's value times the other side's.
class AffineReader {
 public:
  // Its tables and lists are kept from one read to the next (a fit's error has a square for
  // every point): `use` sets the pool of the next reads.
  AffineReader() { levels_.reserve(kMaxDepth + 1); }
  void use(const ExprPool& pool) { pool_ = &pool; }

  // The constant and the coefficients (sorted by variable, zeros kept) of node i; false when the
  // node is not of the shapes read here.
  bool read(int32_t i, double& c, std::vector<std::pair<int32_t, double>>& lin, std::size_t depth = 0) {
    const Node& n = pool_->node(i);
    lin.clear();
    double a = 0.0, k0 = 0.0;
    int32_t v = -1;
    switch (leaf(n, a, v, k0)) {
      case Leaf::constant: c = a; return std::isfinite(a);
      case Leaf::term:
        c = k0;
        lin.emplace_back(v, a);
        return true;
      case Leaf::none: break;
    }
    if (n.op == Op::negate) {
      // -t is t scaled by -1 and summed from zero.
      double tc = 0.0;
      std::vector<std::pair<int32_t, double>> t;
      if (!read(n.a, tc, t, depth + 1)) return false;
      c = 0.0;
      c += -1.0 * tc;
      for (const auto& [u, b] : t) lin.emplace_back(u, 0.0 + -1.0 * b);
      return true;
    }
    if (n.op != Op::sum || depth > kMaxDepth) return false;
    if (levels_.size() <= depth) levels_.resize(depth + 1);  // within the room reserved: no move
    // The table of this level (a sum below takes the next one).
    c = 0.0;
    std::vector<int32_t>& touched = levels_[depth].touched;
    std::vector<std::pair<int32_t, double>>& inner = levels_[depth].inner;
    touched.clear();
    auto add = [&](int32_t u, double b) {
      Level& l = levels_[depth];
      const std::size_t k = static_cast<std::size_t>(u);
      if (k >= l.acc.size()) {
        l.acc.resize(std::max(k + 1, 2 * l.acc.size()), 0.0);
        l.on.resize(l.acc.size(), 0);
      }
      if (!l.on[k]) {
        l.on[k] = 1;
        touched.push_back(u);
      }
      l.acc[k] += b;
    };
    bool ok = true;
    for (int32_t q = 0; q < n.count && ok; ++q) {
      const double w = pool_->kid_coef(n, q);
      const Node& t = pool_->node(pool_->kid(n, q));
      switch (leaf(t, a, v, k0)) {
        case Leaf::constant:
          if (!std::isfinite(a)) ok = false;
          c += w * a;
          break;
        case Leaf::term:
          c += w * k0;
          add(v, w * a);
          break;
        case Leaf::none: {
          double tc = 0.0;
          if (!read(pool_->kid(n, q), tc, inner, depth + 1)) {
            ok = false;
            break;
          }
          c += w * tc;
          for (const auto& [u, b] : inner) add(u, w * b);
          break;
        }
      }
    }
    if (!std::is_sorted(touched.begin(), touched.end())) std::sort(touched.begin(), touched.end());
    Level& l = levels_[depth];
    for (const int32_t u : touched) {
      const std::size_t k = static_cast<std::size_t>(u);
      if (ok) lin.emplace_back(u, l.acc[k]);
      l.acc[k] = 0.0;
      l.on[k] = 0;
    }
    return ok;
  }

 private:
  enum class Leaf { none, constant, term };
  static constexpr std::size_t kMaxDepth = 64;
  struct Level {
    std::vector<double> acc;
    std::vector<char> on;
    std::vector<int32_t> touched;
    std::vector<std::pair<int32_t, double>> inner;
  };

  // A constant (its value in a), a variable (coefficient 1) or a product of a constant and a
  // variable in either order (the constant's value times 1, as a product forms it, and the
  // product's own constant, a zero, in k).
  Leaf leaf(const Node& n, double& a, int32_t& v, double& k) const {
    k = 0.0;
    if (n.op == Op::constant) {
      a = n.value;
      return Leaf::constant;
    }
    if (n.op == Op::variable) {
      a = 1.0;
      v = n.var;
      return Leaf::term;
    }
    if (n.op != Op::product) return Leaf::none;
    const Node& x = pool_->node(n.a);
    const Node& y = pool_->node(n.b);
    if (x.op == Op::constant && y.op == Op::variable && std::isfinite(x.value)) {
      a = 0.0 + 1.0 * x.value;
      k = x.value * 0.0;
      v = y.var;
      return Leaf::term;
    }
    if (x.op == Op::variable && y.op == Op::constant && std::isfinite(y.value)) {
      a = 0.0 + 1.0 * y.value;
      k = 0.0 * y.value;
      v = x.var;
      return Leaf::term;
    }
    return Leaf::none;
  }

  const ExprPool* pool_ = nullptr;
  std::vector<Level> levels_;
};

}  // namespace

Compiled Compiled::of_affine(const ExprPool& pool, int32_t root) {
  thread_local AffineReader reader;
  thread_local std::vector<std::pair<int32_t, double>> lin;
  reader.use(pool);
  double c = 0.0;
  if (!reader.read(root, c, lin)) return of(pool, root);
  Compiled f;
  f.tree = root;
  f.is_poly = true;
  f.c = c;
  for (const auto& e : lin) {
    if (e.second != 0.0) f.lin.push_back(e);
  }
  f.vars = poly_variables(f);
  return f;
}

Compiled Compiled::of_squares(const ExprPool& pool, int32_t tree, const std::vector<Compiled>& squares,
                              const std::vector<double>& weights) {
  // Beyond this many variables the table over their pairs would outgrow the model itself.
  constexpr std::size_t kMaxTableVariables = 1024;
  std::vector<int32_t> vars;
  for (const Compiled& s : squares) {
    for (const auto& [v, a] : s.lin) vars.push_back(v);
  }
  std::sort(vars.begin(), vars.end());
  vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
  const std::size_t n = vars.size();
  if (n > kMaxTableVariables) return of(pool, tree);
  std::vector<std::size_t> slot(vars.empty() ? 0 : static_cast<std::size_t>(vars.back()) + 1, 0);
  for (std::size_t k = 0; k < n; ++k) slot[static_cast<std::size_t>(vars[k])] = k;
  // The pair of slots a <= b at b (b + 1) / 2 + a.
  std::vector<double> lin(n, 0.0), quad(n * (n + 1) / 2, 0.0);
  std::vector<std::size_t> at;
  std::vector<double> coef;
  double c = 0.0;
  for (std::size_t k = 0; k < squares.size(); ++k) {
    const Compiled& s = squares[k];
    const double w = weights[k];
    // The square's own terms as the product of the affine function with itself gives them: its
    // constant c^2, each variable's a c + a c, each pair's a_u a_v (+ a_v a_u off the diagonal).
    c += w * (s.c * s.c);
    at.clear();
    for (const auto& [v, a] : s.lin) {
      double e = 0.0;
      e += a * s.c;
      e += a * s.c;
      const std::size_t sv = slot[static_cast<std::size_t>(v)];
      lin[sv] += w * e;
      at.push_back(sv);
    }
    // The lists are sorted by variable, so slot i <= slot j: pair (i, j) lies in row j of the
    // table. A product and its mirror are the same number. A square over consecutive slots (every
    // variable of a fit's error) adds to consecutive entries of each row, in vector steps.
    const bool consecutive = !at.empty() && at.back() - at.front() + 1 == at.size();
    if (consecutive) {
      coef.clear();
      for (const auto& [v, a] : s.lin) coef.push_back(a);
    }
    for (std::size_t j = 0; j < s.lin.size(); ++j) {
      const double aj = s.lin[j].second;
      double* row = quad.data() + at[j] * (at[j] + 1) / 2;
      if (consecutive) {
        double* out = row + at.front();
        const double* a = coef.data();
        for (std::size_t i = 0; i < j; ++i) {
          const double x = a[i] * aj;
          double e = 0.0;
          e += x;
          e += x;
          out[i] += w * e;
        }
      } else {
        for (std::size_t i = 0; i < j; ++i) {
          const double x = s.lin[i].second * aj;
          double e = 0.0;
          e += x;
          e += x;
          row[at[i]] += w * e;
        }
      }
      double e = 0.0;
      e += aj * aj;
      row[at[j]] += w * e;
    }
  }
  Compiled f;
  f.tree = tree;
  f.is_poly = true;
  f.c = c;
  for (std::size_t k = 0; k < n; ++k) {
    if (lin[k] != 0.0) f.lin.emplace_back(vars[k], lin[k]);
  }
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a; b < n; ++b) {
      const double q = quad[b * (b + 1) / 2 + a];
      if (q != 0.0) f.quad.push_back({vars[a], vars[b], q});
    }
  }
  f.vars = poly_variables(f);
  return f;
}

int Compiled::degree() const {
  if (!is_poly) return 3;
  if (!quad.empty()) return 2;
  return lin.empty() ? 0 : 1;
}

double Compiled::eval(const ExprPool& pool, const double* x) const {
  if (!is_poly) return pool.eval(tree, x);
  double v = c;
  for (const auto& [i, a] : lin) v += a * x[i];
  for (const auto& q : quad) v += q.a * x[q.u] * x[q.v];
  return v;
}

void Compiled::grad(const ExprPool& pool, const double* x, double w, double* g) const {
  if (!is_poly) {
    pool.eval_grad(tree, x, w, g);
    return;
  }
  for (const auto& [i, a] : lin) g[i] += w * a;
  for (const auto& q : quad) {
    g[q.u] += w * q.a * x[q.v];
    g[q.v] += w * q.a * x[q.u];
  }
}

double objective_value(const Model& m, const std::vector<double>& x) {
  return m.objective < 0 ? 0.0 : m.pool.eval(m.objective, x.data());
}

double max_violation(const Model& m, const std::vector<double>& x, std::string* worst) {
  double most = 0.0;
  auto note = [&](double v, const std::string& what) {
    if (!(v <= most)) {
      most = std::isnan(v) ? kInfinity : v;
      if (worst) *worst = what;
    }
  };
  for (std::size_t j = 0; j < m.vars.size(); ++j) {
    const Variable& v = m.vars[j];
    const double s = 1.0 + std::fabs(x[j]);
    note(std::max(v.lo - x[j], x[j] - v.hi) / s, "bound of " + v.name);
    if (v.binary) note(std::fabs(x[j] - std::round(x[j])), "integrality of " + v.name);
  }
  for (const Row& r : m.rows) {
    const double b = m.pool.eval(r.body, x.data());
    Poly p;
    const double scale = 1.0 + (m.pool.poly(r.body, p) ? std::fabs(p.c) : 0.0);
    double viol = 0.0;
    if (r.sense == Sense::le) viol = b;
    if (r.sense == Sense::ge) viol = -b;
    if (r.sense == Sense::eq) viol = std::fabs(b);
    note(std::isnan(b) ? kInfinity : viol / scale, "row " + r.name);
  }
  return most;
}

namespace {

// Whether the point keeps every bound and integrality and breaks its linear and quadratic rows by
// no more than evaluating them there can round: a row whose terms at the point are some 1e12
// (coefficients driven up along nearly dependent columns) rounds in its last digits whatever
// its value; so does a row of another form whose terms are large (an output of some 1e12 in the
// bounding search), judged by its enclosure at the point.
bool holds_to_rounding(const Model& m, const std::vector<double>& x) {
  for (std::size_t j = 0; j < m.vars.size(); ++j) {
    const Variable& v = m.vars[j];
    if (!(std::max(v.lo - x[j], x[j] - v.hi) / (1.0 + std::fabs(x[j])) <= kRowTol)) return false;
    if (v.binary && !(std::fabs(x[j] - std::round(x[j])) <= kRowTol)) return false;
  }
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  for (const Row& r : m.rows) {
    const double b = m.pool.eval(r.body, x.data());
    Poly p;
    double scale = 1.0, terms = 0.0;
    if (m.pool.poly(r.body, p)) {
      scale += std::fabs(p.c);
      terms = std::fabs(p.c);
      for (const auto& [j, a] : p.lin) terms += std::fabs(a * x[static_cast<std::size_t>(j)]);
      for (const auto& [ij, a] : p.quad) terms += std::fabs(a * x[static_cast<std::size_t>(ij.first)] * x[static_cast<std::size_t>(ij.second)]);
    } else {
      // Rows of another form (negative or fractional powers, quotients, functions): the
      // enclosure of the row at the point, rounded outward, holds its exact value there and the
      // value formed in double alike; the point keeps the row to rounding where some value of
      // the enclosure does. Terms of some 1e12 leave a sum that should be 0 some 1e-5 off.
      const Interval e = m.pool.eval_interval(r.body, x.data(), x.data());
      if (!std::isfinite(e.lo) || !std::isfinite(e.hi)) return false;
      const double lo = e.lo - kRowTol, hi = e.hi + kRowTol;
      if (r.sense != Sense::ge && !(lo <= 0.0)) return false;
      if (r.sense != Sense::le && !(hi >= 0.0)) return false;
      continue;
    }
    const double viol = r.sense == Sense::le ? b : r.sense == Sense::ge ? -b : std::fabs(b);
    if (!(viol <= kRowTol * scale + 64.0 * kEps * terms)) return false;
  }
  return true;
}

}  // namespace

std::vector<double> rounded_binaries(const Model& w, const std::vector<double>& x) {
  std::vector<double> y = x;
  for (std::size_t j = 0; j < w.vars.size(); ++j) {
    if (w.vars[j].binary) y[j] = std::clamp(std::round(x[j]), 0.0, 1.0);
  }
  return y;
}

namespace {

Result solve_working(Model& w, std::vector<std::string>& notes, SubsetMemory* memory) {
  const auto start = std::chrono::steady_clock::now();
  // Bounds first: binaries live in 0..1, contradictory bounds are proven infeasible.
  for (Variable& v : w.vars) {
    // No number lies at or beyond an infinite bound.
    if (v.lo == kInfinity || v.hi == -kInfinity) return infeasible_by_bounds("the bounds of " + v.name + " leave no finite value");
    if (v.binary) {
      v.lo = std::max(v.lo, 0.0);
      v.hi = std::min(v.hi, 1.0);
      v.lo = std::ceil(v.lo);
      v.hi = std::floor(v.hi);
    }
    if (v.lo > v.hi) return infeasible_by_bounds("the bounds of " + v.name + " cannot both hold");
  }

  // A defined variable used nowhere else is replaced by its definition; its bounds become
  // bounds on the definition.
  int32_t def_var = -1, def_tree = -1;
  for (std::size_t r = 0; r < w.rows.size(); ++r) {
    int32_t def = -1;
    const int32_t v = defined_variable(w, r, def);
    if (v < 0) continue;
    const Variable var = w.vars[static_cast<std::size_t>(v)];
    w.rows.erase(w.rows.begin() + static_cast<std::ptrdiff_t>(r));
    if (w.objective >= 0) w.objective = w.pool.substitute(w.objective, v, def);
    if (var.hi < kInfinity) {
      const std::pair<int32_t, double> t[] = {{def, 1.0}, {w.pool.constant(var.hi), -1.0}};
      w.rows.push_back({var.name + " (upper bound)", w.pool.sum(t), Sense::le});
    }
    if (var.lo > -kInfinity) {
      const std::pair<int32_t, double> t[] = {{def, 1.0}, {w.pool.constant(var.lo), -1.0}};
      w.rows.push_back({var.name + " (lower bound)", w.pool.sum(t), Sense::ge});
    }
    notes.push_back("presolve: " + var.name + " eliminated by its definition in a row");
    def_var = v;
    def_tree = def;
    break;
  }

  // Programs with binaries only: the bounding search reads its rows as bounds on the defined
  // variable, and a point where the model is undefined is its own answer there.
  if (std::any_of(w.vars.begin(), w.vars.end(), [](const Variable& v) { return v.binary; })) {
    if (const std::size_t k = invert_monotone_rows(w); k > 0)
      notes.push_back("presolve: " + std::to_string(k) +
                      " rows on an increasing function of an affine expression taken as rows on the expression");
  }

  // Rows that the bounds imply are dropped; a row that the bounds contradict proves the
  // problem infeasible.
  {
    std::vector<double> lo, hi;
    for (const Variable& v : w.vars) {
      lo.push_back(v.lo);
      hi.push_back(v.hi);
    }
    std::vector<Row> kept;
    std::size_t dropped = 0;
    for (const Row& r : w.rows) {
      const Interval b = w.pool.eval_interval(r.body, lo.data(), hi.data());
      if (row_fails(r.sense, b)) return infeasible_by_bounds("row " + r.name + " cannot hold within the bounds");
      if (row_holds(r.sense, b)) {
        ++dropped;
        continue;
      }
      kept.push_back(r);
    }
    w.rows = std::move(kept);
    if (dropped > 0) notes.push_back("presolve: " + std::to_string(dropped) + " rows implied by the bounds dropped");
  }

  const bool has_binary = std::any_of(w.vars.begin(), w.vars.end(), [](const Variable& v) { return v.binary; });
  std::vector<Compiled> rows;
  int row_degree = 0;
  for (const Row& r : w.rows) {
    rows.push_back(Compiled::of(w.pool, r.body));
    row_degree = std::max(row_degree, rows.back().degree());
  }
  // An objective that is a weighted sum of squares of affine functions (the error of a fit) is
  // read as one: its polynomial is summed from the squares.
  std::vector<Compiled> squares;
  std::vector<double> weights;
  const bool least_squares = as_least_squares(w, squares, weights);
  if (!least_squares) {
    std::vector<Compiled>().swap(squares);
    weights.clear();
  }
  Compiled obj = least_squares      ? Compiled::of_squares(w.pool, w.objective, squares, weights)
                 : w.objective >= 0 ? Compiled::of(w.pool, w.objective)
                                    : Compiled{};
  if (w.objective < 0) {
    obj.is_poly = true;
    obj.tree = w.pool.constant(0.0);
  }

  // Least squares: no rows, every variable free, a sum of squares of affine functions.
  {
    if (w.rows.empty() && !has_binary && all_free_continuous(w) && least_squares) {
      Result r = solve_least_squares(w, squares, weights);
      r.problem_class = "unconstrained linear least squares";
      if (def_var >= 0) {
        for (Solution& sol : r.solutions) sol.x[static_cast<std::size_t>(def_var)] = w.pool.eval(def_tree, sol.x.data());
      }
      return r;
    }
  }

  // The bounding search: no binaries, a finite box, and at most the bounds of the eliminated
  // variable on the objective. A row the box implies but for rounding is passed over: the search
  // then answers over the box, which holds every point of the row's region (a proof that no point
  // reaches the bound holds there too), and a point it returns breaks the row by rounding at most.
  {
    const bool finite_box = std::all_of(w.vars.begin(), w.vars.end(), [&](const Variable& v) {
      return std::isfinite(v.lo) && std::isfinite(v.hi);
    });
    std::vector<double> box_lo, box_hi;
    for (const Variable& v : w.vars) {
      box_lo.push_back(v.lo);
      box_hi.push_back(v.hi);
    }
    bool only_def_rows = true;
    double flo = -kInfinity, fhi = kInfinity;
    for (const Row& r : w.rows) {
      const Node& n = w.pool.node(r.body);
      const bool is_def_bound = def_tree >= 0 && n.op == Op::sum && n.count == 2 &&
                                w.pool.kid(n, 0) == def_tree && w.pool.node(w.pool.kid(n, 1)).op == Op::constant;
      if (!is_def_bound && row_holds_to_rounding(r.sense, w.pool.eval_interval(r.body, box_lo.data(), box_hi.data())))
        continue;
      if (!is_def_bound) {
        only_def_rows = false;
        break;
      }
      const double c = w.pool.node(w.pool.kid(n, 1)).value;
      (r.sense == Sense::le ? fhi : flo) = c;
    }
    bool box_vars_ok = finite_box;
    if (!finite_box && def_var >= 0) {
      // The eliminated variable's own bounds are on the objective, not on the box.
      box_vars_ok = true;
      for (std::size_t j = 0; j < w.vars.size(); ++j) {
        if (static_cast<int32_t>(j) == def_var) continue;
        if (!std::isfinite(w.vars[j].lo) || !std::isfinite(w.vars[j].hi)) box_vars_ok = false;
      }
    }
    if (!has_binary && box_vars_ok && only_def_rows && w.objective >= 0 && (obj.degree() > 2 || !w.rows.empty())) {
      Model box = w;
      if (def_var >= 0) {
        // The eliminated variable is no variable of the search: pin it inside the box.
        Variable& v = box.vars[static_cast<std::size_t>(def_var)];
        v.lo = v.hi = 0.0;
      }
      Result r = solve_box(box, flo, fhi);
      r.problem_class = "nonlinear program over a box";
      if (def_var >= 0) {
        for (Solution& s : r.solutions) s.x[static_cast<std::size_t>(def_var)] = w.pool.eval(def_tree, s.x.data());
      }
      return r;
    }
  }

  // The best-subset structure: exact branch and bound over subsets.
  // A weighted sum of squares of affine functions is convex by its form; any other quadratic
  // objective by its eigenvalues.
  const bool sum_of_squares = has_binary && row_degree <= 1 && obj.degree() == 2 && least_squares;
  if (has_binary && row_degree <= 1 &&
      (obj.degree() <= 1 || sum_of_squares || (obj.degree() == 2 && quadratic_convex(obj, 1.0)))) {
    SubsetProblem sp;
    std::string why;
    if (recognize_subset(w, obj, rows, sp, &why)) {
      if (!sp.linear && sum_of_squares) subset_data(w, squares, weights, sp);
      std::vector<Compiled>().swap(squares);  // the search reuses their memory
      SubsetLimits lim;
      const double t = std::clamp(w.options.maxtime, 0.0, 1e9);
      lim.deadline = start + std::chrono::microseconds(static_cast<int64_t>(t * 1e6));
      Result r = solve_subset(w, sp, lim, memory);
      r.problem_class = sp.linear ? "best-subset mixed-integer linear program" : "best-subset mixed-integer quadratic program";
      if (def_var >= 0) {
        for (Solution& sol : r.solutions) sol.x[static_cast<std::size_t>(def_var)] = w.pool.eval(def_tree, sol.x.data());
      }
      return r;
    }
    notes.push_back("not solved over subsets: " + why);
  }

  if (const std::string what = beyond_solver_range(w, obj, rows); !what.empty()) {
    Result r;
    r.status = Status::numerical;
    r.problem_class = "beyond the solvers' range";
    r.proof = what + " is 1e19 or more in magnitude, which the linear and nonlinear solvers take as infinite; "
                     "nothing is solved";
    return r;
  }
  if (obj.degree() <= 1 && row_degree <= 1) {
    Result r = solve_milp(w, obj, rows);
    r.problem_class = has_binary ? "mixed-integer linear program" : "linear program";
    if (def_var >= 0) {
      for (Solution& sol : r.solutions) sol.x[static_cast<std::size_t>(def_var)] = w.pool.eval(def_tree, sol.x.data());
    }
    return r;
  }

  const double s = sense_sign(w);
  bool convex = quadratic_convex(obj, s);
  for (std::size_t i = 0; i < rows.size() && convex; ++i) {
    const Sense se = w.rows[i].sense;
    if (rows[i].degree() <= 1) continue;
    if (se == Sense::eq) convex = false;
    else convex = quadratic_convex(rows[i], se == Sense::le ? 1.0 : -1.0);
  }
  Result r = solve_bonmin(w, obj, rows, convex);
  if (r.needs_fallback) return r;
  {
    const std::chrono::duration<double> used = std::chrono::steady_clock::now() - start;
    review_fallback_claim(w, obj, rows, std::clamp(w.options.maxtime, 0.0, 1e9) - used.count(), r);
  }
  if (convex) {
    r.problem_class = has_binary ? "convex mixed-integer quadratic program" : "convex quadratic program";
  } else {
    r.problem_class = has_binary ? "nonconvex mixed-integer nonlinear program" : "nonconvex nonlinear program";
  }
  if (def_var >= 0) {
    for (Solution& sol : r.solutions) sol.x[static_cast<std::size_t>(def_var)] = w.pool.eval(def_tree, sol.x.data());
  }
  return r;
}

Result out_of_memory_result() {
  Result r;
  r.status = Status::numerical;
  r.out_of_memory = true;
  r.proof = "the problem needs more memory than the optimizer may take";
  return r;
}

}  // namespace

double watched_seconds(double maxtime) {
  if (std::isnan(maxtime) || maxtime > 1e9) return -1.0;
  const double limit = std::max(maxtime, 0.0);
  return limit + 0.1 + 0.005 * limit;
}

Result time_limit_result(const Model& model) {
  Result r;
  const bool has_binary = std::any_of(model.vars.begin(), model.vars.end(), [](const Variable& v) { return v.binary; });
  r.status = has_binary ? Status::subset_none : Status::search_none;
  r.problem_class = "not classified";
  r.proof = "the time limit (maxtime " + fmt(model.options.maxtime) +
            " s of wall time) ended the search before it answered: nothing was found and nothing is proven";
  return r;
}

Result solve(const Model& model) { return solve(model, std::chrono::steady_clock::now()); }

Result solve(const Model& model, std::chrono::steady_clock::time_point started) {
  try {
    Model copy = model;
    return solve_in_place(copy, started);
  } catch (const std::bad_alloc&) {
    return out_of_memory_result();
  }
}

Result solve_in_place(Model& model, std::chrono::steady_clock::time_point started, SubsetMemory* memory) {
  std::vector<std::string> notes;
  Result r;
  // The working model borrows the expression pool (presolve only adds expressions to it, so the
  // model's own stay as they were read) and gives it back below.
  Model w;
  w.pool = std::move(model.pool);
  try {
    w.vars = model.vars;
    w.rows = model.rows;
    w.objective = model.objective;
    w.maximize = model.maximize;
    w.options = model.options;
    // Every back end gets what is left of the limit.
    const std::chrono::duration<double> used = std::chrono::steady_clock::now() - started;
    if (w.options.maxtime < 1e9) w.options.maxtime = std::max(0.0, w.options.maxtime - std::max(0.0, used.count()));
    r = solve_working(w, notes, memory);
  } catch (const std::bad_alloc&) {
    r = out_of_memory_result();
  } catch (const std::exception& e) {
    r = Result{};
    r.status = Status::numerical;
    r.proof = std::string("the back end failed: ") + e.what();
  } catch (...) {
    r = Result{};
    r.status = Status::numerical;
    r.proof = "the back end failed with an exception";
  }
  model.pool = std::move(w.pool);
  notes.insert(notes.end(), r.notes.begin(), r.notes.end());
  r.notes = std::move(notes);

  // Every solution is checked against the model as read and carries its objective there.
  for (Solution& s : r.solutions) {
    s.objective = objective_value(model, s.x);
  }
  if (!r.solutions.empty() && (r.status == Status::optimal || r.status == Status::feasible)) {
    std::string worst;
    const double v = max_violation(model, r.solutions.front().x, &worst);
    if (!(v <= kRowTol)) {
      r.notes.push_back("the back end's point breaks the " + worst + " by " + fmt(v));
      if (holds_to_rounding(model, r.solutions.front().x)) {
        r.status = Status::feasible;
        r.proof = "the best point found keeps the rows only to the rounding of their terms there; not proven";
      } else {
        r.status = Status::numerical;
        r.proof = "the best point found does not satisfy the model; nothing is claimed";
      }
    }
  }
  if ((r.status == Status::optimal || r.status == Status::feasible) && !r.solutions.empty() &&
      !std::isfinite(r.solutions.front().objective)) {
    // A value beyond the range of numbers proves nothing and cannot be compared.
    r.notes.push_back("the objective at the best point is " + fmt(r.solutions.front().objective));
    r.status = Status::numerical;
    r.proof = "the objective at the best point is not a finite number (it overflows); nothing is claimed";
  }
  if (r.status == Status::optimal || r.status == Status::feasible) {
    // Later solutions that break the model are not listed.
    std::vector<Solution> kept;
    for (Solution& s : r.solutions) {
      if (max_violation(model, s.x) <= kRowTol || holds_to_rounding(model, s.x)) kept.push_back(std::move(s));
    }
    r.solutions = std::move(kept);
  }
  return r;
}

}  // namespace trv::solver
