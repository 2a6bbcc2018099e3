// The collected form of a function and its enclosures over boxes.
#include "enclosure.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "interval_arith.h"

namespace trv::solver {
namespace {

using iv::as_bi;
using iv::BI;
using iv::is_whole;
using iv::of;
using iv::whole;

// Enclosures of the univariate parts cost this many evaluations of their terms at most, shared
// among the parts; no part gets fewer than 16 pieces or more than 1024.
constexpr int kTableBudget = 1 << 17;
// Pieces stay a power of two because the constructor only halves from 1024; 1024 pieces mean a
// tree of 2048 hulls per group.
constexpr int kMinPieces = 16, kMaxPieces = 1024;

Interval hull(const Interval& a, const Interval& b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

}  // namespace

// The root is collected first, and through prepare() so is every sum reached under its terms;
// tables come only after that, because they enclose terms through those collected sums.
CollectedEnclosure::CollectedEnclosure(const ExprPool& pool, int32_t root, const std::vector<double>& lo,
                                       const std::vector<double>& hi)
    : pool_(pool), root_(root), lo_(lo), hi_(hi) {
  root_sum_ = collect(root);
  std::size_t groups = 0;
  for (const Collected& c : sums_) groups += c.uni.size();
  // Example: with 200 groups, 1024 * 200 = 204800 exceeds 131072, so 512 pieces (102400) are used;
  // with 128 groups or none, 1024 stay.
  int pieces = kMaxPieces;
  while (pieces > kMinPieces && static_cast<std::size_t>(pieces) * groups > static_cast<std::size_t>(kTableBudget)) pieces /= 2;
  // Inner sums first: a table of an outer part evaluates its terms through them.
  for (std::size_t k = sums_.size(); k-- > 0;) {
    // collect() pushes a sum's entry before preparing its terms, so sums beneath get higher
    // indices and this reverse walk reaches them first.
    for (Univariate& u : sums_[k].uni) tabulate(u, pieces);
  }
}

int CollectedEnclosure::collect(int32_t root) {
  // Maps a variable to its group's position in c.uni, so each variable has at most one group per
  // sum.
  std::unordered_map<int32_t, std::size_t> uni_of;
  Collected c;
  c.node = root;
  flatten(root, 1.0, c, uni_of);
  // A variable with terms of its own takes its linear term along: both move together.
  std::vector<std::pair<int32_t, double>> lin;
  // Example: for 3x + sin(x) + 2y, x's 3 becomes the a of the group holding sin(x), so 3x + sin(x)
  // is enclosed together, while 2y stays linear.
  for (const auto& [v, a] : c.lin) {
    const auto u = uni_of.find(v);
    if (u != uni_of.end()) c.uni[u->second].a += a;
    else lin.emplace_back(v, a);
  }
  c.lin = std::move(lin);
  // Any non-finite constant or coefficient sends enclose_collected() to the pool's plain enclosure
  // of the node.
  c.finite = std::isfinite(c.c);
  for (const auto& e : c.lin) c.finite = c.finite && std::isfinite(e.second);
  for (const Univariate& u : c.uni) {
    c.finite = c.finite && std::isfinite(u.a);
    for (const auto& e : u.terms) c.finite = c.finite && std::isfinite(e.second);
  }
  for (const auto& e : c.rest) c.finite = c.finite && std::isfinite(e.second);
  // Leaves are copied out before c is moved, because prepare() may collect more sums and grow
  // sums_.
  std::vector<int32_t> leaves;
  for (const Univariate& u : c.uni)
    for (const auto& [t, b] : u.terms) leaves.push_back(t);
  for (const auto& [t, b] : c.rest) leaves.push_back(t);
  // Taken before the push, the index names this entry even after nested collections append theirs.
  const int index = static_cast<int>(sums_.size());
  sums_.push_back(std::move(c));
  for (const int32_t t : leaves) prepare(t);
  return index;
}

void CollectedEnclosure::flatten(int32_t node, double coef, Collected& into,
                                 std::unordered_map<int32_t, std::size_t>& uni_of) {
  const Node& n = pool_.node(node);
  auto constant_of = [&](int32_t k, double& v) {
    const Node& m = pool_.node(k);
    // Only finite constants count, so a product or quotient by an infinite or NaN constant is not
    // folded into a coefficient.
    if (m.op != Op::constant || !std::isfinite(m.value)) return false;
    v = m.value;
    return true;
  };
  double v = 0.0;
  switch (n.op) {
    case Op::constant:
      if (std::isfinite(n.value)) {
        into.c += coef * n.value;
        return;
      }
      // A non-finite constant falls through and, having no variables, lands in rest.
      break;
    case Op::variable: {
      // A repeated variable adds to its existing coefficient: x + 2x gives one entry of 3.
      auto it = std::find_if(into.lin.begin(), into.lin.end(), [&](const auto& e) { return e.first == n.var; });
      if (it == into.lin.end()) into.lin.emplace_back(n.var, coef);
      else it->second += coef;
      return;
    }
    case Op::sum:
      // Each kid's weight is the running coefficient times its own, so nested sums flatten into
      // one.
      for (int32_t k = 0; k < n.count; ++k) flatten(pool_.kid(n, k), coef * pool_.kid_coef(n, k), into, uni_of);
      return;
    case Op::negate: flatten(n.a, -coef, into, uni_of); return;
    case Op::product:
      // A product of a node with itself is not split this way and goes on below as a term.
      if (n.a != n.b && constant_of(n.a, v)) return flatten(n.b, coef * v, into, uni_of);
      if (n.a != n.b && constant_of(n.b, v)) return flatten(n.a, coef * v, into, uni_of);
      break;
    case Op::divide:
      // Division by a finite nonzero constant becomes a scale; by zero it stays a term.
      if (constant_of(n.b, v) && v != 0.0) return flatten(n.a, coef / v, into, uni_of);
      break;
    default: break;
  }
  std::vector<int32_t> vars;
  pool_.variables(node, vars);
  // A subtree in exactly one variable joins that variable's group, created when the variable is
  // first met; subtrees in no variable or several go to rest.
  if (vars.size() == 1) {
    auto [it, fresh] = uni_of.emplace(vars[0], into.uni.size());
    if (fresh) {
      into.uni.emplace_back();
      into.uni.back().var = vars[0];
    }
    into.uni[it->second].terms.emplace_back(node, coef);
    return;
  }
  into.rest.emplace_back(node, coef);
}

void CollectedEnclosure::prepare(int32_t node) {
  // A sum node met on the walk is collected on its own, and its kids are left to collect().
  std::vector<int32_t> todo{node};
  while (!todo.empty()) {
    const int32_t i = todo.back();
    todo.pop_back();
    const Node& n = pool_.node(i);
    if (n.op == Op::sum) {
      if (!sum_index_.count(i)) {
        sum_index_[i] = -1;  // taken, so that a shared subtree is collected once
        const int k = collect(i);
        sum_index_[i] = k;
      }
      continue;
    }
    if (n.a >= 0) todo.push_back(n.a);
    if (n.b >= 0) todo.push_back(n.b);
  }
}

void CollectedEnclosure::tabulate(Univariate& u, int pieces) {
  // With a non-finite own coefficient or an empty, reversed or unbounded range there is no table,
  // and univariate() uses the direct enclosure.
  if (!std::isfinite(u.a)) return;
  const std::size_t v = static_cast<std::size_t>(u.var);
  const double L = lo_[v], H = hi_[v];
  if (!(L < H) || !std::isfinite(L) || !std::isfinite(H)) return;
  u.cuts.resize(static_cast<std::size_t>(pieces) + 1);
  for (int k = 0; k <= pieces; ++k) u.cuts[static_cast<std::size_t>(k)] = L + (H - L) * k / pieces;
  // Set to H exactly so rounding in the formula cannot leave the top of the range uncovered.
  u.cuts.back() = H;
  // Copies of the constructor's box; only this group's variable is narrowed to each piece.
  std::vector<double> lo = lo_, hi = hi_;
  std::vector<Interval> hulls(2 * static_cast<std::size_t>(pieces));
  for (int k = 0; k < pieces; ++k) {
    lo[v] = u.cuts[static_cast<std::size_t>(k)];
    hi[v] = u.cuts[static_cast<std::size_t>(k) + 1];
    // Leaf k sits at pieces + k; node k below holds the hull of nodes 2k and 2k+1, so node 1
    // covers the whole range and node 0 is unused.
    hulls[static_cast<std::size_t>(pieces + k)] = univariate_direct(u, lo.data(), hi.data());
  }
  for (int k = pieces - 1; k >= 1; --k)
    hulls[static_cast<std::size_t>(k)] = hull(hulls[2 * static_cast<std::size_t>(k)], hulls[2 * static_cast<std::size_t>(k) + 1]);
  u.hull = std::move(hulls);
}

Interval CollectedEnclosure::operator()(const double* lo, const double* hi) const {
  return enclose_collected(sums_[static_cast<std::size_t>(root_sum_)], lo, hi);
}

Interval CollectedEnclosure::enclose(int32_t node, const double* lo, const double* hi) const {
  const Node& n = pool_.node(node);
  switch (n.op) {
    case Op::constant: return {n.value, n.value};
    case Op::variable: return {lo[n.var], hi[n.var]};
    case Op::sum: {
      const auto it = sum_index_.find(node);
      // A sum absent from sum_index_ or still marked -1 gets the pool's plain extension.
      if (it == sum_index_.end() || it->second < 0) return pool_.eval_interval(node, lo, hi);
      return enclose_collected(sums_[static_cast<std::size_t>(it->second)], lo, hi);
    }
    default: break;
  }
  // Other operators recurse through this function so sums deeper down still use their collected
  // forms.
  const Interval a = enclose(n.a, lo, hi);
  const Interval b = n.b >= 0 ? enclose(n.b, lo, hi) : Interval{};
  return pool_.apply_interval(node, a, b);
}

Interval CollectedEnclosure::enclose_collected(const Collected& c, const double* lo, const double* hi) const {
  if (!c.finite) return pool_.eval_interval(c.node, lo, hi);
  BI s(c.c);
  for (const auto& [v, a] : c.lin) s += BI(a) * BI(lo[v], hi[v]);
  for (const Univariate& u : c.uni) {
    const Interval t = univariate(u, lo[u.var], hi[u.var], lo, hi);
    // One unbounded part makes the whole sum unbounded, so the remaining parts are skipped.
    if (is_whole(t)) return whole();
    s += as_bi(t);
  }
  for (const auto& [t, b] : c.rest) {
    const Interval e = enclose(t, lo, hi);
    if (is_whole(e)) return whole();
    s += BI(b) * as_bi(e);
  }
  return of(s);
}

Interval CollectedEnclosure::univariate_direct(const Univariate& u, const double* lo, const double* hi) const {
  BI s = BI(u.a) * BI(lo[u.var], hi[u.var]);
  for (const auto& [t, b] : u.terms) {
    const Interval e = enclose(t, lo, hi);
    if (is_whole(e)) return whole();
    s += BI(b) * as_bi(e);
  }
  return of(s);
}

Interval CollectedEnclosure::univariate(const Univariate& u, double a, double b, const double* lo,
                                        const double* hi) const {
  // Always computed; a box reaching beyond the tabulated range can only use it.
  const Interval direct = univariate_direct(u, lo, hi);
  if (u.hull.empty() || a < u.cuts.front() || b > u.cuts.back()) return direct;
  const int pieces = static_cast<int>(u.cuts.size()) - 1;
  // The pieces that cover a..b: from the last cut at or below a to the first at or above b.
  int first = static_cast<int>(std::upper_bound(u.cuts.begin(), u.cuts.end(), a) - u.cuts.begin()) - 1;
  // Example: 16 pieces on 0..16 (cut k at k) and a..b = 2.5..5.2 give first = 3 - 1 = 2 and last =
  // 6, pieces 2 to 5 covering 2..6; a = b = 2 gives first 2, last clamped to 3.
  int last = static_cast<int>(std::lower_bound(u.cuts.begin(), u.cuts.end(), b) - u.cuts.begin());
  first = std::clamp(first, 0, pieces - 1);
  last = std::clamp(last, first + 1, pieces);
  // Starts empty, so the first hull taken returns its node unchanged.
  Interval t{iv::kInf, -iv::kInf};
  // Bottom-up walk over leaves first..last-1: a left bound that is a right child, or a right bound
  // past a left child, is taken alone before both move to their parents, so O(log pieces) nodes
  // are read.
  for (int l = first + pieces, r = last + pieces; l < r; l >>= 1, r >>= 1) {
    if (l & 1) t = hull(t, u.hull[static_cast<std::size_t>(l++)]);
    if (r & 1) t = hull(t, u.hull[static_cast<std::size_t>(--r)]);
  }
  // Both enclose the same range: their intersection does too.
  const Interval both{std::max(t.lo, direct.lo), std::min(t.hi, direct.hi)};
  // If rounding leaves the two disjoint, the direct enclosure is returned.
  return both.lo <= both.hi ? both : direct;
}

}  // namespace trv::solver
