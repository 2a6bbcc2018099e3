// Expression trees: construction, values, gradients, interval enclosures, polynomial extraction.
#include "expr.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "interval_arith.h"

namespace trv::solver {
namespace {

// Marks undefined values; callers test results with isfinite, which NaN fails.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Sums of at least this many terms take their polynomial on tables (DenseSum).
constexpr int32_t kDenseSumTerms = 8;
using iv::as_bi;
using iv::BI;
using iv::is_whole;
using iv::kInf;
using iv::of;
using iv::whole;
namespace bn = iv::bn;

// The library's transcendental functions are not correctly rounded: widen them by two ulps.
Interval widen(double lo, double hi) {
  // A NaN end gives the whole line, since NaN compares false with everything.
  if (std::isnan(lo) || std::isnan(hi)) return whole();
  // Two nextafter steps per end give the two-ulp margin.
  lo = std::nextafter(std::nextafter(lo, -kInf), -kInf);
  hi = std::nextafter(std::nextafter(hi, kInf), kInf);
  return {lo, hi};
}

double apply1(Op op, double v) {
  switch (op) {
    case Op::negate: return -v;
    case Op::abs: return std::fabs(v);
    case Op::exp: return std::exp(v);
    // Arguments outside the domain give NaN instead of calling the function.
    case Op::log10: return v > 0.0 ? std::log10(v) : kNaN;
    case Op::log: return v > 0.0 ? std::log(v) : kNaN;
    case Op::sqrt: return v >= 0.0 ? std::sqrt(v) : kNaN;
    case Op::sinh: return std::sinh(v);
    case Op::cosh: return std::cosh(v);
    case Op::tanh: return std::tanh(v);
    case Op::sin: return std::sin(v);
    case Op::cos: return std::cos(v);
    case Op::tan: return std::tan(v);
    case Op::asin: return (v >= -1.0 && v <= 1.0) ? std::asin(v) : kNaN;
    case Op::acos: return (v >= -1.0 && v <= 1.0) ? std::acos(v) : kNaN;
    case Op::atan: return std::atan(v);
    // Ops that are not functions of one argument have no value here.
    default: return kNaN;
  }
}

// Derivative of a function of one argument at v.
double deriv1(Op op, double v) {
  switch (op) {
    case Op::negate: return -1.0;
    // At 0 the slope of abs is taken as 0.
    case Op::abs: return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0);
    case Op::exp: return std::exp(v);
    case Op::log10: return 1.0 / (v * std::log(10.0));
    case Op::log: return 1.0 / v;
    case Op::sqrt: return 0.5 / std::sqrt(v);
    case Op::sinh: return std::cosh(v);
    case Op::cosh: return std::sinh(v);
    case Op::tanh: { const double t = std::tanh(v); return 1.0 - t * t; }
    case Op::sin: return std::cos(v);
    case Op::cos: return -std::sin(v);
    case Op::tan: { const double c = std::cos(v); return 1.0 / (c * c); }
    case Op::asin: return 1.0 / std::sqrt(1.0 - v * v);
    case Op::acos: return -1.0 / std::sqrt(1.0 - v * v);
    case Op::atan: return 1.0 / (1.0 + v * v);
    default: return kNaN;
  }
}

// A negative base takes only whole exponents; zero to a negative power is undefined.
double power(double t, double s) {
  // pow would give infinity for 0 to a negative power; NaN keeps it undefined.
  if (t == 0.0 && s < 0.0) return kNaN;
  // Example: (-8)^(1/3) is NaN, while (-2)^3 goes on to pow and gives -8.
  if (t < 0.0 && !whole_exponent(s)) return kNaN;
  return std::pow(t, s);
}

using LinTerm = std::pair<int32_t, double>;
using QuadTerm = std::pair<std::pair<int32_t, int32_t>, double>;

// Adds `terms` (in any order, a key may repeat) into the sorted list `to` and empties `terms`.
// Each key's sum starts from the value `to` holds (or zero) and takes the terms in their order,
// so the result does not depend on how the terms were batched.
template <class Term>
void merge_terms(std::vector<Term>& to, std::vector<Term>& terms) {
  if (terms.empty()) return;
  const auto by_key = [](const Term& x, const Term& y) { return x.first < y.first; };
  // A stable sort keeps equal keys in their arrival order, so each key's summation order is fixed.
  if (!std::is_sorted(terms.begin(), terms.end(), by_key)) std::stable_sort(terms.begin(), terms.end(), by_key);
  std::vector<Term> out;
  out.reserve(to.size() + terms.size());
  std::size_t i = 0, j = 0;
  // Example: to = [(1,2),(3,1)] and terms = [(3,0.5),(2,4),(3,0.25)] sort to
  // [(2,4),(3,0.5),(3,0.25)] and give [(1,2),(2,4),(3,1.75)]; keys that sum to zero are kept.
  while (i < to.size() || j < terms.size()) {
    if (j == terms.size() || (i < to.size() && to[i].first < terms[j].first)) {
      out.push_back(to[i++]);
      continue;
    }
    Term e{terms[j].first, 0.0};
    if (i < to.size() && to[i].first == e.first) e.second = to[i++].second;
    for (; j < terms.size() && terms[j].first == e.first; ++j) e.second += terms[j].second;
    out.push_back(e);
  }
  to.swap(out);
  terms.clear();
}

// Sums w * q into p through the pending lists `lin` and `quad`, which are merged into p once they
// are as long as p's own (each term is merged once, and a long sum of short terms stays
// O(n log n)); flush() merges what is left.
struct PolySum {
  Poly& p;
  std::vector<LinTerm> lin;
  std::vector<QuadTerm> quad;

  void add(const Poly& q, double w) {
    p.c += w * q.c;
    for (const auto& [v, a] : q.lin) lin.emplace_back(v, w * a);
    for (const auto& [uv, a] : q.quad) quad.emplace_back(uv, w * a);
    // p's lists start empty, so the first add merges at once; later a pending list waits until it
    // is as long as p's.
    if (lin.size() >= p.lin.size()) merge_terms(p.lin, lin);
    if (quad.size() >= p.quad.size()) merge_terms(p.quad, quad);
  }
  void flush() {
    merge_terms(p.lin, lin);
    merge_terms(p.quad, quad);
  }
};

// Sums w * q into p as PolySum does, on tables over the variables met so far instead of term
// lists: every key's sum still starts from zero and takes its terms in the order they come, so the
// result is the same bit for bit, while a long sum of squares (the error of a fit over many points)
// no longer sorts and merges their products. Declines a term (add() false) once more than
// kMaxVariables variables have come; finish() then leaves p as far as summed.
class DenseSum {
 public:
  static constexpr std::size_t kMaxVariables = 256;

  bool add(const Poly& q, double w) {
    for (const auto& [v, a] : q.lin) {
      // Every variable of q must get a slot before anything is summed, so a declined term leaves
      // the sums unchanged; slots it took on the way keep their flags off.
      if (!has(v) && slot(v) < 0) return false;
    }
    for (const auto& [uv, a] : q.quad) {
      if ((!has(uv.first) && slot(uv.first) < 0) || (!has(uv.second) && slot(uv.second) < 0)) return false;
    }
    c_ += w * q.c;
    for (const auto& [v, a] : q.lin) {
      const std::size_t s = static_cast<std::size_t>(slot_[static_cast<std::size_t>(v)]);
      lin_[s] += w * a;
      lin_on_[s] = 1;
    }
    // The triangle grows only when quadratic terms need it; old cells keep their places because a
    // pair's index depends on its two slots alone.
    if (!q.quad.empty() && quad_.size() < cells(var_.size())) {
      quad_.resize(cells(var_.size()), 0.0);
      quad_on_.resize(cells(var_.size()), 0);
    }
    // The keys come by their first variable: its slot is looked up once for each run.
    int32_t u = -1;
    std::size_t su = 0;
    for (const auto& [uv, a] : q.quad) {
      // Keys sorted by first variable make this lookup rare; unsorted keys would only mean more
      // lookups.
      if (uv.first != u) {
        u = uv.first;
        su = static_cast<std::size_t>(slot_[static_cast<std::size_t>(u)]);
      }
      const std::size_t sv = static_cast<std::size_t>(slot_[static_cast<std::size_t>(uv.second)]);
      // The same index cell() gives: slots 0, 1, 2 map (0,0)=0, (0,1)=1, (1,1)=2, (0,2)=3,
      // (1,2)=4, (2,2)=5.
      const std::size_t s = su < sv ? cells(sv) + su : cells(su) + sv;
      quad_[s] += w * a;
      // The flag records that the pair was met, so a pair that cancels to zero still yields an
      // entry.
      quad_on_[s] = 1;
    }
    return true;
  }

  // The sum so far into p (which holds nothing yet), its lists sorted by key.
  void finish(Poly& p) const {
    p.c = c_;
    // Variables are emitted in ascending order, and pairs as i <= j over that order, so both lists
    // come out sorted by key.
    std::vector<int32_t> by_var(var_);
    std::sort(by_var.begin(), by_var.end());
    for (int32_t v : by_var) {
      const std::size_t s = static_cast<std::size_t>(slot_[static_cast<std::size_t>(v)]);
      if (lin_on_[s]) p.lin.emplace_back(v, lin_[s]);
    }
    if (quad_.empty()) return;
    for (std::size_t i = 0; i < by_var.size(); ++i) {
      for (std::size_t j = i; j < by_var.size(); ++j) {
        const std::size_t s = cell(by_var[i], by_var[j]);
        // Variables slotted after the last resize have no cells, and the size check skips them.
        if (s < quad_on_.size() && quad_on_[s]) p.quad.push_back({{by_var[i], by_var[j]}, quad_[s]});
      }
    }
  }

 private:
  // Cells in a triangle over n slots, diagonal included: cells(3) = 6.
  static std::size_t cells(std::size_t n) { return n * (n + 1) / 2; }
  // The table entry of the pair of variables, in either order.
  std::size_t cell(int32_t u, int32_t v) const {
    std::size_t a = static_cast<std::size_t>(slot_[static_cast<std::size_t>(u)]);
    std::size_t b = static_cast<std::size_t>(slot_[static_cast<std::size_t>(v)]);
    if (a > b) std::swap(a, b);
    return cells(b) + a;
  }
  bool has(int32_t v) const {
    return static_cast<std::size_t>(v) < slot_.size() && slot_[static_cast<std::size_t>(v)] >= 0;
  }
  // The variable's place in the tables (given one when it first comes), or -1 when they are full.
  int32_t slot(int32_t v) {
    const std::size_t i = static_cast<std::size_t>(v);
    // The variable-indexed table at least doubles, so growing it costs amortized O(1) per
    // variable.
    if (i >= slot_.size()) slot_.resize(std::max(i + 1, 2 * slot_.size()), -1);
    if (slot_[i] >= 0) return slot_[i];
    // At 256 variables no new slot is given, and add() declines.
    if (var_.size() >= kMaxVariables) return -1;
    slot_[i] = static_cast<int32_t>(var_.size());
    var_.push_back(v);
    lin_.push_back(0.0);
    lin_on_.push_back(0);
    return slot_[i];
  }

  double c_ = 0.0;
  std::vector<int32_t> slot_;  // by variable
  std::vector<int32_t> var_;   // by slot, in the order met
  std::vector<double> lin_;
  std::vector<char> lin_on_;
  std::vector<double> quad_;   // by pair of slots a <= b at b (b + 1) / 2 + a
  std::vector<char> quad_on_;
};

void add_to(Poly& p, const Poly& q, double w) {
  PolySum s{p, {}, {}};
  s.add(q, w);
  s.flush();
}

bool multiply(const Poly& p, const Poly& q, Poly& out) {
  // Only results up to degree two are represented; a higher product returns false with out
  // untouched.
  if (p.degree() + q.degree() > 2) return false;
  out = Poly{};
  out.c = p.c * q.c;
  std::vector<LinTerm> lin;
  lin.reserve(p.lin.size() + q.lin.size());
  // Linear terms are each side's linear part times the other's constant.
  for (const auto& [v, a] : p.lin) lin.emplace_back(v, a * q.c);
  for (const auto& [v, a] : q.lin) lin.emplace_back(v, a * p.c);
  merge_terms(out.lin, lin);
  // Taken only when both arguments are the same object and p has no quadratic part, as for
  // poly_rec()'s power of 2.
  if (&p == &q && p.quad.empty()) {
    // A square of a linear part: its products come in key order, (u, v) and (v, u) summed as the
    // general case below sums them.
    out.quad.reserve(p.lin.size() * (p.lin.size() + 1) / 2);
    for (std::size_t i = 0; i < p.lin.size(); ++i) {
      for (std::size_t j = i; j < p.lin.size(); ++j) {
        const double x = p.lin[i].second * p.lin[j].second;
        double e = 0.0;
        // Zero plus x, then its mirror, matches merge_terms, which sums the general loop's entry
        // from outer index i before the one from j.
        e += x;
        if (j != i) e += p.lin[j].second * p.lin[i].second;
        out.quad.push_back({{p.lin[i].first, p.lin[j].first}, e});
      }
    }
    return true;
  }
  std::vector<QuadTerm> quad;
  quad.reserve(p.quad.size() + q.quad.size() + p.lin.size() * q.lin.size());
  for (const auto& [uv, a] : p.quad) quad.emplace_back(uv, a * q.c);
  for (const auto& [uv, a] : q.quad) quad.emplace_back(uv, a * p.c);
  for (const auto& [u, a] : p.lin) {
    // The smaller variable goes first, so (u, v) and (v, u) meet as one key.
    for (const auto& [v, b] : q.lin) quad.push_back({{std::min(u, v), std::max(u, v)}, a * b});
  }
  merge_terms(out.quad, quad);
  return true;
}

}  // namespace

bool whole_exponent(double s) {
  // Example: 2.5 rounds to 3, and 3 != 2.5 gives false; 1e10 is outside int32, so k stays
  // INT32_MIN and the test fails; NaN fails too.
  const double r = std::round(s);
  int32_t k = INT32_MIN;
  if (r >= -2147483648.0 && r <= 2147483647.0) k = static_cast<int32_t>(r);
  return static_cast<double>(k) == s;
}

int Poly::degree() const {
  // Zero coefficients do not count, so only-zero quadratic entries leave degree 1 or 0.
  for (const auto& [uv, a] : quad) {
    if (a != 0.0) return 2;
  }
  for (const auto& [v, a] : lin) {
    if (a != 0.0) return 1;
  }
  return 0;
}

int32_t ExprPool::push(const Node& n) {
  nodes_.push_back(n);
  return static_cast<int32_t>(nodes_.size() - 1);
}
int32_t ExprPool::constant(double v) {
  Node n;
  n.op = Op::constant;
  n.value = v;
  return push(n);
}
int32_t ExprPool::variable(int32_t var) {
  Node n;
  n.op = Op::variable;
  n.var = var;
  return push(n);
}
int32_t ExprPool::unary(Op op, int32_t a) {
  Node n;
  n.op = op;
  n.a = a;
  return push(n);
}
int32_t ExprPool::binary(Op op, int32_t a, int32_t b) {
  Node n;
  n.op = op;
  n.a = a;
  n.b = b;
  return push(n);
}
int32_t ExprPool::sum(std::span<const std::pair<int32_t, double>> terms) {
  Node n;
  n.op = Op::sum;
  // A sum's kids and coefficients live in shared flat arrays; the node records where its run
  // starts and its length.
  n.first = static_cast<int32_t>(kids_.size());
  n.count = static_cast<int32_t>(terms.size());
  for (const auto& [k, c] : terms) {
    kids_.push_back(k);
    coefs_.push_back(c);
  }
  return push(n);
}

double ExprPool::value_rec(int32_t i, const double* x, std::vector<double>* cache) const {
  const Node& n = node(i);
  double v = kNaN;
  switch (n.op) {
    case Op::constant: v = n.value; break;
    case Op::variable: v = x[n.var]; break;
    case Op::sum:
      v = 0.0;
      for (int32_t k = 0; k < n.count; ++k) v += kid_coef(n, k) * value_rec(kid(n, k), x, cache);
      break;
    case Op::product: v = value_rec(n.a, x, cache) * value_rec(n.b, x, cache); break;
    case Op::divide: {
      const double t = value_rec(n.a, x, cache);
      const double d = value_rec(n.b, x, cache);
      // Only an exact zero divisor gives NaN.
      v = d == 0.0 ? kNaN : t / d;
      break;
    }
    case Op::power: {
      const double t = value_rec(n.a, x, cache);
      v = power(t, value_rec(n.b, x, cache));
      break;
    }
    default: v = apply1(n.op, value_rec(n.a, x, cache)); break;
  }
  // With a cache, each visited node's value is stored at its index for grad_rec().
  if (cache) (*cache)[static_cast<std::size_t>(i)] = v;
  return v;
}

double ExprPool::eval(int32_t root, const double* x) const { return value_rec(root, x, nullptr); }

void ExprPool::grad_rec(int32_t i, double adj, const std::vector<double>& c, double* grad) const {
  // A zero adjoint prunes the subtree, which can add nothing.
  if (adj == 0.0) return;
  const Node& n = node(i);
  auto val = [&](int32_t k) { return c[static_cast<std::size_t>(k)]; };
  switch (n.op) {
    case Op::constant: return;
    case Op::variable: grad[n.var] += adj; return;
    case Op::sum:
      for (int32_t k = 0; k < n.count; ++k) grad_rec(kid(n, k), adj * kid_coef(n, k), c, grad);
      return;
    case Op::product:
      grad_rec(n.a, adj * val(n.b), c, grad);
      grad_rec(n.b, adj * val(n.a), c, grad);
      return;
    case Op::divide: {
      const double d = val(n.b);
      grad_rec(n.a, adj / d, c, grad);
      grad_rec(n.b, -adj * val(n.a) / (d * d), c, grad);
      return;
    }
    case Op::power: {
      const double t = val(n.a);
      const double s = val(n.b);
      // The zero exponent is special-cased so t^(s-1) at t = 0, which would be infinite or NaN,
      // never meets a zero factor: x^0 gets slope 0.
      grad_rec(n.a, adj * (s == 0.0 ? 0.0 : s * power(t, s - 1.0)), c, grad);
      // The slope in the exponent, t^s ln t, reuses the cached t^s and exists only for a positive
      // base and a non-constant exponent.
      if (node(n.b).op != Op::constant && t > 0.0) grad_rec(n.b, adj * val(i) * std::log(t), c, grad);
      return;
    }
    default: grad_rec(n.a, adj * deriv1(n.op, val(n.a)), c, grad); return;
  }
}

double ExprPool::eval_grad(int32_t root, const double* x, double w, double* grad) const {
  // Per-thread scratch reused across calls and sized to the whole pool; only nodes under root are
  // written before grad_rec() reads them.
  static thread_local std::vector<double> cache;
  cache.resize(nodes_.size());
  const double v = value_rec(root, x, &cache);
  // w seeds the adjoint; gradients are added into grad, which is not cleared here.
  grad_rec(root, w, cache, grad);
  return v;
}

Interval ExprPool::eval_interval(int32_t i, const double* lo, const double* hi) const {
  const Node& n = node(i);
  switch (n.op) {
    case Op::constant: return {n.value, n.value};
    case Op::variable: return {lo[n.var], hi[n.var]};
    case Op::sum: {
      BI s(0.0);
      for (int32_t k = 0; k < n.count; ++k) {
        const Interval t = eval_interval(kid(n, k), lo, hi);
        // An unbounded term makes the sum unbounded, so the rest is not enclosed.
        if (is_whole(t)) return whole();
        s += BI(kid_coef(n, k)) * as_bi(t);
      }
      return of(s);
    }
    default: break;
  }
  const Interval a = eval_interval(n.a, lo, hi);
  const Interval b = n.b >= 0 ? eval_interval(n.b, lo, hi) : Interval{};
  return apply_interval(i, a, b);
}

namespace {

// The enclosure of a^s for a constant exponent s.
Interval power_interval(const Interval& a, double s) {
  if (is_whole(a)) return whole();
  // whole_exponent() bounds s to int32, so this cast is exact.
  if (whole_exponent(s)) {
    const int k = static_cast<int>(s);
    // A negative power of an interval holding zero is unbounded.
    if (k < 0 && a.lo <= 0.0 && a.hi >= 0.0) return whole();
    // A power of 2 goes through bn::square, as apply_interval() does for a product of a node with
    // itself.
    if (k == 2) return of(bn::square(as_bi(a)));
    return of(bn::pow(as_bi(a), k));
  }
  // A non-integer power needs a nonnegative base, and a positive one for negative s, so it is
  // monotone and finite over a.
  if (a.lo >= 0.0 && (s > 0.0 || a.lo > 0.0)) {
    // Monotone in the base: the powers of the two ends, widened for the library's rounding.
    const double p = std::pow(a.lo, s), q = std::pow(a.hi, s);
    // Overflow to infinity gives the whole line.
    if (!std::isfinite(p) || !std::isfinite(q)) return whole();
    return widen(std::min(p, q), std::max(p, q));
  }
  return whole();
}

// The enclosure of a function of one argument over a.
Interval unary_interval(Op op, const Interval& a) {
  if (is_whole(a)) return whole();
  const BI x = as_bi(a);
  switch (op) {
    case Op::negate: return of(-x);
    case Op::abs: return of(bn::abs(x));
    case Op::exp: {
      // exp overflows a double just above 709.78, so higher upper ends give up.
      if (a.hi > 709.0) return whole();
      const BI r = bn::exp(x);
      return widen(r.lower(), r.upper());
    }
    case Op::log:
    case Op::log10: {
      if (a.lo <= 0.0) return whole();
      BI r = bn::log(x);
      Interval w = widen(r.lower(), r.upper());
      if (op == Op::log10) {
        // log10 is ln divided by an interval around ln 10 whose ends step one ulp each way.
        const BI q = BI(w.lo, w.hi) / BI(std::nextafter(std::log(10.0), 0.0), std::nextafter(std::log(10.0), 10.0));
        w = of(q);
      }
      return w;
    }
    case Op::sqrt: {
      if (a.lo < 0.0) return whole();
      const BI r = bn::sqrt(x);
      return widen(std::max(0.0, r.lower()), r.upper());
    }
    case Op::sinh:
    case Op::cosh: {
      if (std::max(std::fabs(a.lo), std::fabs(a.hi)) > 709.0) return whole();
      const BI r = op == Op::sinh ? bn::sinh(x) : bn::cosh(x);
      return widen(r.lower(), r.upper());
    }
    case Op::tanh: {
      const BI r = bn::tanh(x);
      // Clamped to tanh's range [-1, 1] before widening.
      return widen(std::max(-1.0, r.lower()), std::min(1.0, r.upper()));
    }
    case Op::sin:
    case Op::cos: {
      // Spans over 1e6 or ends beyond 1e9 in size return [-1, 1] without evaluation.
      if (a.hi - a.lo > 1e6 || std::fabs(a.lo) > 1e9 || std::fabs(a.hi) > 1e9) return {-1.0, 1.0};
      const BI r = op == Op::sin ? bn::sin(x) : bn::cos(x);
      const Interval w = widen(r.lower(), r.upper());
      return {std::max(-1.0, w.lo), std::min(1.0, w.hi)};
    }
    case Op::tan: {
      // Spans of 3 or more, near the period pi, and huge ends give up; a pole inside shows as an
      // infinite end.
      if (a.hi - a.lo >= 3.0 || std::fabs(a.lo) > 1e9 || std::fabs(a.hi) > 1e9) return whole();
      const BI r = bn::tan(x);
      if (std::isinf(r.lower()) || std::isinf(r.upper())) return whole();
      return widen(r.lower(), r.upper());
    }
    case Op::asin:
    case Op::acos: {
      if (a.lo < -1.0 || a.hi > 1.0) return whole();
      const BI r = op == Op::asin ? bn::asin(x) : bn::acos(x);
      return widen(r.lower(), r.upper());
    }
    case Op::atan: {
      const BI r = bn::atan(x);
      return widen(r.lower(), r.upper());
    }
    default: return whole();
  }
}

Interval reciprocal(const Interval& a) {
  // An interval touching zero has an unbounded reciprocal.
  if (is_whole(a) || (a.lo <= 0.0 && a.hi >= 0.0)) return whole();
  return of(BI(1.0) / as_bi(a));
}

// The enclosure of the derivative of a function of one argument over a.
Interval unary_derivative(Op op, const Interval& a) {
  if (is_whole(a)) return whole();
  const BI x = as_bi(a);
  switch (op) {
    case Op::negate: return {-1.0, -1.0};
    // Over an interval holding 0 both slopes of abs are possible.
    case Op::abs: return a.lo >= 0.0 ? Interval{1.0, 1.0} : a.hi <= 0.0 ? Interval{-1.0, -1.0} : Interval{-1.0, 1.0};
    case Op::exp: return unary_interval(Op::exp, a);
    case Op::log: return a.lo > 0.0 ? reciprocal(a) : whole();
    case Op::log10: {
      if (a.lo <= 0.0) return whole();
      const BI l10(std::nextafter(std::log(10.0), 0.0), std::nextafter(std::log(10.0), 10.0));
      return reciprocal(of(x * l10));
    }
    case Op::sqrt: {
      // 1/(2 sqrt x) is unbounded near 0, so the interval must be strictly positive.
      if (a.lo <= 0.0) return whole();
      const Interval r = reciprocal(unary_interval(Op::sqrt, a));
      return is_whole(r) ? r : of(BI(0.5) * as_bi(r));
    }
    case Op::sinh: return unary_interval(Op::cosh, a);
    case Op::cosh: return unary_interval(Op::sinh, a);
    case Op::sin: return unary_interval(Op::cos, a);
    case Op::cos: {
      const Interval s = unary_interval(Op::sin, a);
      // The derivative of cos is -sin, whose ends swap under negation.
      return {-s.hi, -s.lo};
    }
    case Op::tanh:
    case Op::tan: {
      const Interval t = unary_interval(op, a);
      if (is_whole(t)) return whole();
      const BI t2 = bn::square(as_bi(t));
      // tanh' = 1 - tanh^2 and tan' = 1 + tan^2, built on the function's own enclosure.
      return of(op == Op::tanh ? BI(1.0) - t2 : BI(1.0) + t2);
    }
    case Op::asin:
    case Op::acos: {
      // The slopes are unbounded at -1 and 1, so the interval must lie strictly inside.
      if (a.lo <= -1.0 || a.hi >= 1.0) return whole();
      const BI q = BI(1.0) - bn::square(x);
      // Rounding may still leave 1 - x^2 touching zero.
      if (!(q.lower() > 0.0)) return whole();
      const Interval r = reciprocal(unary_interval(Op::sqrt, of(q)));
      if (is_whole(r) || op == Op::asin) return r;
      return {-r.hi, -r.lo};
    }
    case Op::atan: return reciprocal(of(BI(1.0) + bn::square(x)));
    default: return whole();
  }
}

}  // namespace

Interval ExprPool::apply_interval(int32_t i, const Interval& a, const Interval& b) const {
  const Node& n = node(i);
  switch (n.op) {
    case Op::constant: return {n.value, n.value};
    case Op::product: {
      if (is_whole(a) || is_whole(b)) return whole();
      // The same node on both sides is a square, not two independent factors.
      if (n.a == n.b) return of(bn::square(as_bi(a)));
      return of(as_bi(a) * as_bi(b));
    }
    case Op::divide: {
      // A divisor touching zero gives the whole line.
      if (is_whole(a) || is_whole(b) || (b.lo <= 0.0 && b.hi >= 0.0)) return whole();
      return of(as_bi(a) / as_bi(b));
    }
    case Op::power: {
      if (is_whole(a)) return whole();
      const Node& e = node(n.b);
      // A constant exponent goes to power_interval() when whole or when the base allows
      // monotonicity; other cases use exp(s log a).
      if (e.op == Op::constant && (whole_exponent(e.value) || (a.lo >= 0.0 && (e.value > 0.0 || a.lo > 0.0)))) {
        return power_interval(a, e.value);
      }
      const Interval& s = b;
      // The exp-log route needs a strictly positive base.
      if (is_whole(s) || a.lo <= 0.0) return whole();
      const BI l = bn::log(as_bi(a));
      const Interval lw = widen(l.lower(), l.upper());
      const BI p = as_bi(s) * as_bi(lw);
      // The same overflow bound as for exp.
      if (p.upper() > 709.0) return whole();
      const BI r = bn::exp(p);
      return widen(r.lower(), r.upper());
    }
    default: break;
  }
  return unary_interval(n.op, a);
}

Interval ExprPool::grad_interval_rec(int32_t i, const double* lo, const double* hi, std::span<const int32_t> wrt,
                                     std::vector<Interval>& g, std::size_t at) const {
  // g is scratch in blocks of d: this node's gradient goes to [at, at+d), its first operand's to
  // the next block, its second's to the one after, so deeper calls never overwrite a block still
  // needed.
  const std::size_t d = wrt.size();
  const Node& n = node(i);
  auto fill = [&](std::size_t from, const Interval& v) { std::fill(g.begin() + static_cast<std::ptrdiff_t>(from), g.begin() + static_cast<std::ptrdiff_t>(from + d), v); };
  auto unknown = [&]() {
    fill(at, whole());
    return whole();
  };
  switch (n.op) {
    case Op::constant:
      fill(at, {0.0, 0.0});
      return {n.value, n.value};
    case Op::variable: {
      fill(at, {0.0, 0.0});
      // wrt must be sorted for this search; a variable not in wrt gets a zero gradient.
      const auto it = std::lower_bound(wrt.begin(), wrt.end(), n.var);
      if (it != wrt.end() && *it == n.var) g[at + static_cast<std::size_t>(it - wrt.begin())] = {1.0, 1.0};
      return {lo[n.var], hi[n.var]};
    }
    case Op::sum: {
      // Every kid writes the block at+d, which is added into this node's block before the next kid
      // reuses it.
      if (g.size() < at + 2 * d) g.resize(at + 2 * d);
      BI s(0.0);
      fill(at, {0.0, 0.0});
      for (int32_t k = 0; k < n.count; ++k) {
        const Interval t = grad_interval_rec(kid(n, k), lo, hi, wrt, g, at + d);
        if (is_whole(t)) return unknown();
        const BI c(kid_coef(n, k));
        s += c * as_bi(t);
        for (std::size_t q = 0; q < d; ++q) {
          const Interval e = g[at + d + q];
          Interval& sum = g[at + q];
          // A zero kid gradient adds nothing and is skipped.
          if (e.lo == 0.0 && e.hi == 0.0) continue;
          sum = is_whole(e) || is_whole(sum) ? whole() : of(as_bi(sum) + c * as_bi(e));
        }
      }
      return of(s);
    }
    default: break;
  }
  // Room for this block and both operand blocks before recursing.
  if (g.size() < at + 3 * d) g.resize(at + 3 * d);
  const Interval a = grad_interval_rec(n.a, lo, hi, wrt, g, at + d);
  if (is_whole(a)) return unknown();
  Interval b{};
  // A power's exponent is only enclosed, not differentiated; a non-constant one makes the gradient
  // unknown below.
  const bool binary = n.b >= 0 && n.op != Op::power;
  if (binary) {
    b = grad_interval_rec(n.b, lo, hi, wrt, g, at + 2 * d);
    if (is_whole(b)) return unknown();
  } else if (n.b >= 0) {
    b = eval_interval(n.b, lo, hi);
  }
  const Interval v = apply_interval(i, a, b);
  if (is_whole(v)) return unknown();
  // The chain rule: g = da * ga (+ db * gb), whole where a factor is unknown.
  auto chain = [&](const Interval& da, const Interval& db) {
    for (std::size_t q = 0; q < d; ++q) {
      const Interval ga = g[at + d + q];
      const Interval gb = binary ? g[at + 2 * d + q] : Interval{0.0, 0.0};
      auto term = [](const Interval& f, const Interval& e) {
        // A zero gradient gives zero even when the factor is unbounded, e.g. sqrt over [0, 1] of
        // an expression free of the wrt variables.
        if (e.lo == 0.0 && e.hi == 0.0) return BI(0.0);
        if (is_whole(f) || is_whole(e)) return BI::whole();
        return as_bi(f) * as_bi(e);
      };
      const BI t = term(da, ga) + term(db, gb);
      g[at + q] = of(t);
    }
  };
  switch (n.op) {
    case Op::product:
      // The slope of a*a is 2a.
      if (n.a == n.b) chain(of(BI(2.0) * as_bi(a)), {0.0, 0.0});
      else chain(b, a);
      break;
    case Op::divide: {
      // (ga - v gb) / b
      const Interval rb = reciprocal(b);
      // For v = a/b the factors are 1/b on ga and -v/b on gb.
      chain(rb, of(-(as_bi(v) * as_bi(rb))));
      break;
    }
    case Op::power: {
      const Node& e = node(n.b);
      if (e.op != Op::constant) return unknown();
      // x^0 is constant, so its gradient is zero.
      if (e.value == 0.0) {
        chain({0.0, 0.0}, {0.0, 0.0});
        break;
      }
      const Interval p = power_interval(a, e.value - 1.0);
      chain(is_whole(p) ? whole() : of(BI(e.value) * as_bi(p)), {0.0, 0.0});
      break;
    }
    default: chain(unary_derivative(n.op, a), {0.0, 0.0}); break;
  }
  return v;
}

Interval ExprPool::eval_interval_grad(int32_t root, const double* lo, const double* hi, std::span<const int32_t> wrt,
                                      Interval* grad) const {
  // Per-thread scratch that grows as deeper trees need more blocks; only the first block is copied
  // out.
  static thread_local std::vector<Interval> g;
  if (g.size() < wrt.size()) g.resize(wrt.size());
  const Interval v = grad_interval_rec(root, lo, hi, wrt, g, 0);
  std::copy(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(wrt.size()), grad);
  return v;
}

bool ExprPool::poly_rec(int32_t i, Poly& out) const {
  const Node& n = node(i);
  out = Poly{};
  switch (n.op) {
    // A constant is a polynomial only when finite.
    case Op::constant: out.c = n.value; return std::isfinite(n.value);
    case Op::variable: out.lin.emplace_back(n.var, 1.0); return true;
    case Op::sum: {
      Poly t;
      int32_t k = 0;
      bool declined = false;  // t holds term k, which the tables declined
      // DenseSum first for long sums; if a term would exceed its 256 slots, the part summed so far
      // is written to out and PolySum goes on from there.
      if (n.count >= kDenseSumTerms) {
        // A long sum on tables; should its variables outgrow them, the rest goes on below.
        DenseSum dense;
        for (; k < n.count && !declined; ++k) {
          if (!poly_rec(kid(n, k), t)) return false;
          declined = !dense.add(t, kid_coef(n, k));
        }
        dense.finish(out);
        if (!declined) return true;
        // Back to the declined term, whose polynomial is still in t and is added without being
        // rebuilt.
        --k;
      }
      PolySum s{out, {}, {}};
      for (; k < n.count; ++k) {
        if (!declined && !poly_rec(kid(n, k), t)) return false;
        declined = false;
        s.add(t, kid_coef(n, k));
      }
      s.flush();
      return true;
    }
    case Op::negate: {
      Poly t;
      if (!poly_rec(n.a, t)) return false;
      add_to(out, t, -1.0);
      return true;
    }
    case Op::product: {
      Poly p, q;
      return poly_rec(n.a, p) && poly_rec(n.b, q) && multiply(p, q, out);
    }
    case Op::divide: {
      Poly p, q;
      // Division only by a nonzero constant polynomial, as a scale by its reciprocal.
      if (!poly_rec(n.a, p) || !poly_rec(n.b, q) || q.degree() != 0 || q.c == 0.0) return false;
      add_to(out, p, 1.0 / q.c);
      return true;
    }
    case Op::power: {
      const Node& e = node(n.b);
      if (e.op != Op::constant) return false;
      Poly p;
      if (!poly_rec(n.a, p)) return false;
      if (e.value == 0.0 && p.degree() == 0) return false;  // 0^0 stays with the evaluator
      // x^1 is the base itself.
      if (e.value == 1.0) { out = p; return true; }
      if (e.value == 2.0) return multiply(p, p, out);
      // A constant base with any other constant exponent folds to its value, if finite.
      if (p.degree() == 0) { out.c = power(p.c, e.value); return std::isfinite(out.c); }
      // Other powers, such as x^3 or x^0.5, are not quadratic.
      return false;
    }
    default: {
      Poly p;
      // A function of one argument is a polynomial only of a constant, folded through apply1().
      if (!poly_rec(n.a, p) || p.degree() != 0) return false;
      out.c = apply1(n.op, p.c);
      return std::isfinite(out.c);
    }
  }
}

bool ExprPool::poly(int32_t root, Poly& out) const {
  if (!poly_rec(root, out)) return false;
  // Terms that summed to zero are kept while building and dropped only here.
  std::erase_if(out.lin, [](const auto& e) { return e.second == 0.0; });
  std::erase_if(out.quad, [](const auto& e) { return e.second == 0.0; });
  return true;
}

void ExprPool::variables(int32_t root, std::vector<int32_t>& out) const {
  // A shared node is visited once per path; the sort and unique below remove the duplicates.
  std::vector<int32_t> todo{root};
  while (!todo.empty()) {
    const int32_t i = todo.back();
    todo.pop_back();
    const Node& n = node(i);
    if (n.op == Op::variable) out.push_back(n.var);
    if (n.op == Op::sum) {
      for (int32_t k = 0; k < n.count; ++k) todo.push_back(kid(n, k));
    }
    if (n.a >= 0) todo.push_back(n.a);
    if (n.b >= 0) todo.push_back(n.b);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

int32_t ExprPool::substitute(int32_t root, int32_t v, int32_t with) {
  // Copied because building nodes pushes into the pool, which can move stored nodes.
  const Node n = node(root);
  switch (n.op) {
    case Op::constant: return root;
    case Op::variable: return n.var == v ? with : root;
    case Op::sum: {
      std::vector<std::pair<int32_t, double>> t;
      for (int32_t k = 0; k < n.count; ++k) t.emplace_back(substitute(kid(n, k), v, with), kid_coef(n, k));
      return sum(t);
    }
    // Every operator node is rebuilt, even where v does not occur beneath, and a shared subtree
    // once per path.
    default: {
      const int32_t a = n.a >= 0 ? substitute(n.a, v, with) : -1;
      const int32_t b = n.b >= 0 ? substitute(n.b, v, with) : -1;
      return n.b >= 0 ? binary(n.op, a, b) : unary(n.op, a);
    }
  }
}

}  // namespace trv::solver
