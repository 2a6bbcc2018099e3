// Exact best-subset search. A node fixes some binaries; its coefficients are those whose binary
// is not fixed at 0. Minimising over more coefficients never gives a larger value, with or
// without linear rows on them, so the exact minimum over a node's coefficients bounds every
// subset below it. Nodes are fitted from the Gram matrix of the objective: a Cholesky factor
// of the node's part, and, when a row or a bound is broken, the exact convex quadratic program
// by a dual active-set method. The search is depth first, so its memory is bounded by the
// number of binaries. Where a count limits the subsets, it starts from a good subset found by
// exchanges, and a node one or two coefficients short of the count scores all its last choices
// from a forward sweep of the coefficients it holds instead of branching on them.
#include "subset.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>
#include <span>
#include <string_view>
#include <type_traits>

#include <ClpSimplex.hpp>
#include <CoinPackedMatrix.hpp>

namespace trv::solver {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// Arithmetic of 113 bits for the few fits that decide a set holding a column nearly spanned by
// the others, where double leaves its distance to their span in doubt.
using Quad = __float128;
template <class T>
T num_sqrt(T x) {
  return std::sqrt(x);
}
template <>
Quad num_sqrt(Quad x) {
  if (!(x > 0)) return 0;
  Quad y = std::sqrt(static_cast<long double>(x));
  for (int i = 0; i < 3; ++i) y = 0.5 * (y + x / y);
  return y;
}
template <class T>
T num_abs(T x) {
  return x < 0 ? -x : x;
}
template <class T>
constexpr double num_eps() {
  if constexpr (std::is_same_v<T, Quad>) return 0x1p-112;
  else return static_cast<double>(std::numeric_limits<T>::epsilon());
}

// Half a unit in the last digit of x as a model file holds it: of the shortest decimal that reads
// back as x, and no coarser than 15 significant digits (a number written with trailing zeros,
// 1.00000000000000, reads back as a shorter one). 0 for 0.
double written_rounding(double x) {
  if (x == 0.0 || !std::isfinite(x)) return 0.0;
  std::array<char, 64> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  if (ec != std::errc()) return 0.0;
  const std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) return 0.0;
  int digits = 0;
  for (std::size_t i = 0; i < e; ++i) digits += text[i] >= '0' && text[i] <= '9' ? 1 : 0;
  std::size_t from = e + 1;
  if (from < text.size() && text[from] == '+') ++from;
  int exponent = 0;
  std::from_chars(text.data() + from, text.data() + text.size(), exponent);
  return 0.5 * std::pow(10.0, exponent - (std::max(digits, 15) - 1));
}
// Largest set whose inverse a node keeps for its children (at most about 11 MB over a dive).
constexpr int kKeptInverse = 160;
// Nodes this many coefficients or more short of the count are also bounded by their own fit
// under the rows where the best subset's multipliers leave them open (lower, a fit per node
// costs more than it saves).
constexpr int64_t kOwnFitLeft = 4;
// A search that keeps its record for the next program (see SubsetMemory) keeps the subsets within
// this share of the best value, and at most this many of them (the level falls to keep fewer).
constexpr double kKeepAbove = 0.1;
// A linear program is solved to Clp's tolerances: its value is taken where the duals bound it
// from below to this fraction of it (or to the search's margin).
constexpr double kLpCertified = 1e-6;
constexpr std::size_t kMostRecorded = 20000;
// The data rows are reduced in long double at the first close fit in long double where that
// costs no more than this many steps (points x candidates^2).
constexpr double kLongReductionAtOnce = 1.6e7;
// Where data rows decide close calls, the margin follows the best value down to this share of
// it (no lower than the rounding of the output's sum of squares).
constexpr double kMarginOfBest = 1e-6;

// The record's bytes: numbers as their bits, in the machine's order (the record never leaves the
// directory and the machine it was written on; a foreign one fails its checks).
class Bytes {
 public:
  explicit Bytes(std::string& out) : out_(out) {}
  template <class T>
  void put(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out_.append(b, sizeof(T));
  }
  template <class T>
  void put(const std::vector<T>& v) {
    put<uint64_t>(v.size());
    for (const T& x : v) put(x);
  }
  void put(const SubsetProblem::Row& r) {
    put<uint64_t>(r.a.size());
    for (const auto& [j, a] : r.a) put_all(j, a);
    put_all(r.c, static_cast<int32_t>(r.sense));
  }
  template <class... T>
  void put_all(const T&... v) {
    (put(v), ...);
  }

 private:
  std::string& out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class T>
  bool get(T& v) {
    if (in_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&v, in_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  template <class T>
  bool get(std::vector<T>& v, uint64_t most) {
    uint64_t n = 0;
    if (!get(n) || n > most || n > (in_.size() - at_) / sizeof(T)) return false;
    v.resize(n);
    for (T& x : v) {
      if (!get(x)) return false;
    }
    return true;
  }
  // The next n bytes as they are.
  bool take(uint64_t n, std::string_view& part) {
    if (n > in_.size() - at_) return false;
    part = in_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool done() const { return at_ == in_.size(); }

 private:
  std::string_view in_;
  std::size_t at_ = 0;
};

constexpr std::string_view kRecordHead = "best-subset record 1\n";

// Everything of the problem but its coefficient rows and the coefficients' bounds, which a later
// program may add to and tighten; with the number of variables and the sense of the model.
std::string problem_bytes(const Model& w, const SubsetProblem& p) {
  std::string out;
  Bytes b(out);
  b.put_all(static_cast<uint64_t>(w.vars.size()), static_cast<int32_t>(w.maximize), p.binary, p.cost, p.fixed, p.coef_of,
            p.coef, static_cast<uint64_t>(p.binary_rows.size()));
  for (const SubsetProblem::Row& r : p.binary_rows) b.put(r);
  b.put_all(p.free_var, p.free_lo, p.free_hi, p.free_cost, static_cast<int32_t>(p.linear), p.max_terms, p.Q, p.q, p.c0,
            p.data_a, p.data_z);
  return out;
}

std::string row_bytes(const SubsetProblem::Row& r) {
  std::string out;
  Bytes(out).put(r);
  return out;
}

// Cholesky factor (lower, row-major) of the m x m matrix g. A pivot that the earlier columns
// leave at rounding level marks its column dependent: with `ridge` 0 the column is dropped (its
// factor column zero), else its pivot becomes sqrt(ridge).
// In double, and in long double where a bound must be worked out again more closely.
template <class Real>
bool cholesky(const std::vector<Real>& g, int m, Real ridge, std::vector<Real>& l, std::vector<char>& dropped) {
  l.assign(static_cast<std::size_t>(m) * m, 0.0);
  dropped.assign(static_cast<std::size_t>(m), 0);
  for (int k = 0; k < m; ++k) {
    const Real gkk = g[static_cast<std::size_t>(k * m + k)];
    Real d = gkk;
    for (int t = 0; t < k; ++t) d -= l[static_cast<std::size_t>(k * m + t)] * l[static_cast<std::size_t>(k * m + t)];
    if (!std::isfinite(d)) return false;
    if (d <= 1e-11 * std::fabs(gkk) || d <= 0.0) {
      if (d < -1e-8 * (1.0 + std::fabs(gkk))) return false;  // not positive semidefinite
      if (ridge <= 0.0) {
        dropped[static_cast<std::size_t>(k)] = 1;
        continue;
      }
      d = ridge;
    }
    const Real r = std::sqrt(d);
    l[static_cast<std::size_t>(k * m + k)] = r;
    // The entries below the pivot, four rows side by side: each row's sum runs over t in the
    // same order as alone (the same numbers), but the four chains of additions overlap.
    const std::size_t n = static_cast<std::size_t>(m), kk = static_cast<std::size_t>(k);
    const Real* lk = l.data() + kk * n;
    std::size_t i = kk + 1;
    for (; i + 4 <= n; i += 4) {
      const Real* l0 = l.data() + i * n;
      const Real *l1 = l0 + n, *l2 = l1 + n, *l3 = l2 + n;
      Real s0 = g[i * n + kk], s1 = g[(i + 1) * n + kk], s2 = g[(i + 2) * n + kk], s3 = g[(i + 3) * n + kk];
      for (std::size_t t = 0; t < kk; ++t) {
        const Real a = lk[t];
        s0 -= l0[t] * a;
        s1 -= l1[t] * a;
        s2 -= l2[t] * a;
        s3 -= l3[t] * a;
      }
      l[i * n + kk] = s0 / r;
      l[(i + 1) * n + kk] = s1 / r;
      l[(i + 2) * n + kk] = s2 / r;
      l[(i + 3) * n + kk] = s3 / r;
    }
    for (; i < n; ++i) {
      Real s = g[i * n + kk];
      for (std::size_t t = 0; t < kk; ++t) s -= l[i * n + t] * lk[t];
      l[i * n + kk] = s / r;
    }
  }
  return true;
}

// x = (L L')^-1 b, dropped columns held at 0.
template <class Real>
void chol_solve(const std::vector<Real>& l, const std::vector<char>& dropped, int m, std::vector<Real>& x) {
  if (std::none_of(dropped.begin(), dropped.begin() + m, [](char c) { return c != 0; })) {
    // No column dropped: L y = b by rows, then L' x = y by columns (both over contiguous rows
    // of L).
    const std::size_t n = static_cast<std::size_t>(m);
    Real* v = x.data();
    for (std::size_t i = 0; i < n; ++i) {
      const Real* li = l.data() + i * n;
      Real s = v[i];
      for (std::size_t t = 0; t < i; ++t) s -= li[t] * v[t];
      v[i] = s / li[i];
    }
    for (std::size_t i = n; i-- > 0;) {
      const Real* li = l.data() + i * n;
      const Real xi = v[i] / li[i];
      v[i] = xi;
      for (std::size_t t = 0; t < i; ++t) v[t] -= li[t] * xi;
    }
    return;
  }
  for (int i = 0; i < m; ++i) {
    if (dropped[static_cast<std::size_t>(i)]) {
      x[static_cast<std::size_t>(i)] = 0.0;
      continue;
    }
    Real s = x[static_cast<std::size_t>(i)];
    for (int t = 0; t < i; ++t) s -= l[static_cast<std::size_t>(i * m + t)] * x[static_cast<std::size_t>(t)];
    x[static_cast<std::size_t>(i)] = s / l[static_cast<std::size_t>(i * m + i)];
  }
  for (int i = m - 1; i >= 0; --i) {
    if (dropped[static_cast<std::size_t>(i)]) continue;
    Real s = x[static_cast<std::size_t>(i)];
    for (int t = i + 1; t < m; ++t) s -= l[static_cast<std::size_t>(t * m + i)] * x[static_cast<std::size_t>(t)];
    x[static_cast<std::size_t>(i)] = s / l[static_cast<std::size_t>(i * m + i)];
  }
}

// Householder QR of the rows x cols matrix a (column-major), in place: the first `lead` columns
// are triangularised and every reflection is applied to all columns, so the columns after
// `lead` come out as Q' times themselves. R is left in the upper triangle (zeros below it).
// With `end`, leading column j is known to be zero from row end[j] on, once the columns before
// it are triangularised (a staircase, end nondecreasing): its reflection then spans only the
// rows before that. False when a leading column is exactly spanned by those before it.
// In double, and in long double for the reduction the close fits in long double start from.
template <class Real>
bool householder(std::vector<Real>& a, std::size_t rows, std::size_t cols, std::size_t lead,
                 const std::vector<std::size_t>* end = nullptr) {
  std::vector<Real> v;
  for (std::size_t j = 0; j < lead && j < rows; ++j) {
    Real* col = a.data() + j * rows;
    const std::size_t stop = end ? std::min(rows, std::max(j + 1, (*end)[j])) : rows;
    Real s = 0.0;
    for (std::size_t i = j; i < stop; ++i) s += col[i] * col[i];
    const Real norm = std::sqrt(s);
    if (!(norm > 0.0) || !std::isfinite(norm)) return false;
    const Real alpha = col[j] > 0.0 ? -norm : norm;
    v.assign(col + j, col + stop);
    v[0] -= alpha;
    Real vv = 0.0;
    for (Real x : v) vv += x * x;
    for (std::size_t c = j; c < cols; ++c) {
      Real* ac = a.data() + c * rows;
      Real d = 0.0;
      for (std::size_t i = j; i < stop; ++i) d += v[i - j] * ac[i];
      d = 2.0 * d / vv;
      for (std::size_t i = j; i < stop; ++i) ac[i] -= d * v[i - j];
    }
    col[j] = alpha;
    for (std::size_t i = j + 1; i < stop; ++i) col[i] = 0.0;
  }
  return true;
}

// out[i] = sum over j of a[i * cols + j] v[j] for i < rows (a row-major): four rows side by
// side, each row's sum adding its products in the order j = 0, 1, ... as a sum of its own would
// (the same numbers), while the four chains of additions overlap.
void rows_times(const double* a, std::size_t rows, std::size_t cols, const double* v, double* out) {
  std::size_t i = 0;
  for (; i + 4 <= rows; i += 4) {
    const double* a0 = a + i * cols;
    const double *a1 = a0 + cols, *a2 = a1 + cols, *a3 = a2 + cols;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::size_t j = 0; j < cols; ++j) {
      const double e = v[j];
      s0 += a0[j] * e;
      s1 += a1[j] * e;
      s2 += a2[j] * e;
      s3 += a3[j] * e;
    }
    out[i] = s0;
    out[i + 1] = s1;
    out[i + 2] = s2;
    out[i + 3] = s3;
  }
  for (; i < rows; ++i) {
    const double* ai = a + i * cols;
    double s = 0.0;
    for (std::size_t j = 0; j < cols; ++j) s += ai[j] * v[j];
    out[i] = s;
  }
}

// A constraint n'x >= b of a node's program (an equality when `eq`).
struct Con {
  std::vector<double> n;
  double b = 0.0;
  bool eq = false;
  int row = -1;        // the coefficient row it comes from, or -1 for a bound
  int var = -1;        // for a bound, the coefficient it holds (n is +-1 there, 0 elsewhere)
  double sign = 1.0;   // n and b are the row's (a, -c) times this
  // A row's normal is formed where it is first used (a program that stops at its start uses
  // few): from the row laid out dense over every coefficient, at the set's columns.
  const double* dense = nullptr;
  const int32_t* cols = nullptr;
  bool formed = true;
};

void form(Con& c) {
  if (c.formed) return;
  for (std::size_t i = 0; i < c.n.size(); ++i) {
    const double v = c.dense[static_cast<std::size_t>(c.cols[i])];
    // A zero stays +0.0 (not -0.0 for a row "<=").
    c.n[i] = v == 0.0 ? 0.0 : c.sign * v;
  }
  c.formed = true;
}

// The slack of x in c, and with `scale` the size it is measured against: a row's own (its
// constant and its terms at x, however small: rows on outputs of 1e-8 have constants of 1e-9,
// and a share of one would pass their breaks as kept), a bound's with 1 beside it.
double slack(const Con& c, const std::vector<double>& x, double* scale) {
  if (c.var >= 0) {
    const double v = c.n[static_cast<std::size_t>(c.var)] * x[static_cast<std::size_t>(c.var)];
    if (scale) *scale = 1.0 + std::fabs(c.b) + std::fabs(v);
    return v - c.b;
  }
  double s = -c.b, a = std::fabs(c.b);
  for (std::size_t j = 0; j < x.size(); ++j) {
    s += c.n[j] * x[j];
    a += std::fabs(c.n[j] * x[j]);
  }
  if (scale) *scale = a;
  return s;
}

// spanned: a violated constraint lies in the span of the active ones to rounding and none of
// them can make way; the constraints are then infeasible or feasible only to rounding.
// stopped: the value reached `stop_above` before the minimum (the value there bounds it).
enum class QpEnd { optimal, infeasible, spanned, failed, stopped };

// Minimises x'Gx + a'x subject to the constraints by the dual active-set method: from the
// unconstrained minimum, the most violated constraint is added while the multipliers of the
// active ones stay nonnegative (a constraint whose multiplier would turn negative leaves).
// G is given by its positive definite factor l.
// `mult`: the multipliers of the constraints at the minimum (0 for those not active).
// Each point after a constraint joins is the minimum with the active ones held as equalities,
// their multipliers nonnegative: its value bounds the minimum from below, and with `value_of`
// the method stops where that reaches `stop_above`.
// `g_inverse`: the inverse of G where it is known (then used in place of the factor's solves).
// `warm`: constraints likely to be active at the minimum (those of a similar program). The
// method then starts from the minimum with them held as equalities, less those whose
// multipliers come out negative (one at a time, the most negative first): a point of the same
// kind, from which fewer constraints have to join, and whose value already bounds the minimum
// (the method may stop there).
// At a stop, `mult` holds the multipliers of the point reached.

QpEnd dual_active_set(const std::vector<double>& l, int m, const std::vector<double>& a, std::span<Con> cons,
                      std::vector<double>& x, std::vector<double>& mult,
                      const std::function<double(const std::vector<double>&)>* value_of = nullptr,
                      double stop_above = kInfinity, const std::vector<int>* warm = nullptr,
                      const std::vector<double>* g_inverse = nullptr) {
  // Work space kept from call to call (the search solves many small programs).
  thread_local std::vector<char> none, is_active;
  thread_local std::vector<double> l2, w, r, mm, ml, z, gn, nw, sl, scl;
  thread_local std::vector<std::size_t> batch;
  thread_local std::vector<char> md;
  const std::size_t ms = static_cast<std::size_t>(m);
  none.assign(ms, 0);
  is_active.assign(cons.size(), 0);
  // The factor is of 2G: the objective is 1/2 x'(2G)x + a'x.
  l2 = l;
  for (double& v : l2) v *= std::sqrt(2.0);
  auto ginv = [&](const std::vector<double>& v, std::vector<double>& out) {
    if (g_inverse) {
      // (2G)^-1 v from the inverse of G.
      out.resize(ms);
      rows_times(g_inverse->data(), ms, ms, v.data(), out.data());
      for (double& e : out) e *= 0.5;
      return;
    }
    out = v;
    chol_solve(l2, none, m, out);
  };
  ginv(a, x);
  for (double& v : x) v = -v;
  std::vector<int> active;
  std::vector<double> u;  // multipliers of the active constraints
  // A stop where the value reaches `stop_above`, with the multipliers of the point reached.
  auto stop = [&] {
    mult.assign(cons.size(), 0.0);
    for (std::size_t i = 0; i < active.size(); ++i) mult[static_cast<std::size_t>(active[i])] = u[i];
    return QpEnd::stopped;
  };
  // G^-1 n of each active constraint (one after the other, m each), and the matrix N' G^-1 N
  // of the active ones (row-major, `dim` wide), kept as constraints join and leave.
  gn.clear();
  std::size_t dim = 0;
  mm.clear();
  auto dot = [&](const std::vector<double>& p, const double* q) {
    double s = 0.0;
    for (int t = 0; t < m; ++t) s += p[static_cast<std::size_t>(t)] * q[static_cast<std::size_t>(t)];
    return s;
  };
  if (warm && !warm->empty() && warm->size() <= ms) {
    std::vector<int> start = *warm;
    std::vector<double> rhs, slacks;
    // G^-1 n and the slack of each constraint of the start, and N' G^-1 N, formed once: a
    // constraint that leaves takes its row (and column) with it.
    {
      const std::size_t d = start.size();
      gn.resize(d * ms);
      slacks.resize(d);
      for (std::size_t i = 0; i < d; ++i) {
        form(cons[static_cast<std::size_t>(start[i])]);
        ginv(cons[static_cast<std::size_t>(start[i])].n, w);
        std::copy(w.begin(), w.end(), gn.begin() + static_cast<std::ptrdiff_t>(i * ms));
      }
      mm.resize(d * d);
      for (std::size_t i = 0; i < d; ++i) {
        const Con& ci = cons[static_cast<std::size_t>(start[i])];
        rows_times(gn.data(), d, ms, ci.n.data(), mm.data() + i * d);
        slacks[i] = -slack(ci, x, nullptr);
      }
    }
    while (!start.empty()) {
      // The start's multipliers: (N' G^-1 N) u = b - N' x0.
      const std::size_t d = start.size();
      rhs = slacks;
      if (!cholesky(mm, static_cast<int>(d), 0.0, ml, md) || std::any_of(md.begin(), md.end(), [](char c) { return c != 0; })) break;
      chol_solve(ml, md, static_cast<int>(d), rhs);
      std::size_t worst = d;
      for (std::size_t i = 0; i < d; ++i) {
        if (cons[static_cast<std::size_t>(start[i])].eq || rhs[i] >= 0.0) continue;
        if (worst == d || rhs[i] < rhs[worst]) worst = i;
      }
      if (worst < d) {
        start.erase(start.begin() + static_cast<std::ptrdiff_t>(worst));
        slacks.erase(slacks.begin() + static_cast<std::ptrdiff_t>(worst));
        gn.erase(gn.begin() + static_cast<std::ptrdiff_t>(worst * ms), gn.begin() + static_cast<std::ptrdiff_t>((worst + 1) * ms));
        std::size_t o = 0;
        for (std::size_t i = 0; i < d; ++i) {
          if (i == worst) continue;
          for (std::size_t j = 0; j < d; ++j) {
            if (j != worst) mm[o++] = mm[i * d + j];
          }
        }
        mm.resize((d - 1) * (d - 1));
        continue;
      }
      for (std::size_t i = 0; i < d; ++i) {
        const double* gi = gn.data() + i * ms;
        for (int t = 0; t < m; ++t) x[static_cast<std::size_t>(t)] += rhs[i] * gi[t];
        is_active[static_cast<std::size_t>(start[i])] = 1;
      }
      active = start;
      u = rhs;
      dim = d;
      if (value_of && (*value_of)(x) >= stop_above) return stop();
      break;
    }
    if (active.empty()) {
      gn.clear();
      mm.clear();
    }
  }
  const int cap = 20 * (m + static_cast<int>(cons.size())) + 100;
  for (int iter = 0; iter < cap; ++iter) {
    // The most violated constraint, each measured relative to its scale.
    int p = -1;
    double worst = 0.0;
    // The slacks of the rows not active, four side by side (each as slack() forms it).
    sl.resize(cons.size());
    scl.resize(cons.size());
    batch.clear();
    for (std::size_t i = 0; i < cons.size(); ++i) {
      if (is_active[i] || cons[i].var >= 0) continue;
      form(cons[i]);
      batch.push_back(i);
    }
    {
      const double* xs = x.data();
      std::size_t q = 0;
      for (; q + 4 <= batch.size(); q += 4) {
        const double* n0 = cons[batch[q]].n.data();
        const double* n1 = cons[batch[q + 1]].n.data();
        const double* n2 = cons[batch[q + 2]].n.data();
        const double* n3 = cons[batch[q + 3]].n.data();
        double s0 = -cons[batch[q]].b, s1 = -cons[batch[q + 1]].b, s2 = -cons[batch[q + 2]].b, s3 = -cons[batch[q + 3]].b;
        double a0 = std::fabs(cons[batch[q]].b), a1 = std::fabs(cons[batch[q + 1]].b), a2 = std::fabs(cons[batch[q + 2]].b),
               a3 = std::fabs(cons[batch[q + 3]].b);
        for (std::size_t j = 0; j < ms; ++j) {
          const double xj = xs[j];
          const double p0 = n0[j] * xj, p1 = n1[j] * xj, p2 = n2[j] * xj, p3 = n3[j] * xj;
          s0 += p0;
          a0 += std::fabs(p0);
          s1 += p1;
          a1 += std::fabs(p1);
          s2 += p2;
          a2 += std::fabs(p2);
          s3 += p3;
          a3 += std::fabs(p3);
        }
        sl[batch[q]] = s0;
        sl[batch[q + 1]] = s1;
        sl[batch[q + 2]] = s2;
        sl[batch[q + 3]] = s3;
        scl[batch[q]] = a0;
        scl[batch[q + 1]] = a1;
        scl[batch[q + 2]] = a2;
        scl[batch[q + 3]] = a3;
      }
      for (; q < batch.size(); ++q) sl[batch[q]] = slack(cons[batch[q]], x, &scl[batch[q]]);
    }
    for (std::size_t i = 0; i < cons.size(); ++i) {
      if (is_active[i]) continue;
      double sc = 1.0;
      double s = 0.0;
      if (cons[i].var >= 0) {
        form(cons[i]);
        s = slack(cons[i], x, &sc);
      } else {
        s = sl[i];
        sc = scl[i];
      }
      if (cons[i].eq && s > 0.0) {
        for (double& v : cons[i].n) v = -v;
        cons[i].b = -cons[i].b;
        cons[i].sign = -cons[i].sign;
        s = -s;
      }
      if (!(s < 0.0)) continue;  // held: -s / sc is no more than 0
      const double v = -s / sc;
      if (v > 1e-10 && v > worst) {
        worst = v;
        p = static_cast<int>(i);
      }
    }
    if (p < 0) {
      mult.assign(cons.size(), 0.0);
      for (std::size_t i = 0; i < active.size(); ++i) mult[static_cast<std::size_t>(active[i])] = u[i];
      return QpEnd::optimal;
    }
    const Con& cp = cons[static_cast<std::size_t>(p)];
    ginv(cp.n, w);
    // n_i' G^-1 n_p of the active ones: the column p would add to N' G^-1 N.
    nw.resize(active.size());
    for (std::size_t i = 0; i < active.size(); ++i) nw[i] = dot(cons[static_cast<std::size_t>(active[i])].n, w.data());
    double up = 0.0;  // multiplier of the constraint being added
    for (int inner = 0;; ++inner) {
      if (inner > cap) return QpEnd::failed;
      const std::size_t na = active.size();
      // r = (N' G^-1 N)^-1 N' G^-1 n_p; z = G^-1 n_p - G^-1 N r.
      r.assign(nw.begin(), nw.begin() + static_cast<std::ptrdiff_t>(na));
      if (na > 0) {
        if (!cholesky(mm, static_cast<int>(na), 0.0, ml, md)) return QpEnd::failed;
        if (std::any_of(md.begin(), md.end(), [](char c) { return c != 0; })) return QpEnd::failed;
        chol_solve(ml, md, static_cast<int>(na), r);
      }
      z = w;
      for (std::size_t i = 0; i < na; ++i) {
        const double* gi = gn.data() + i * ms;
        for (int t = 0; t < m; ++t) z[static_cast<std::size_t>(t)] -= r[i] * gi[t];
      }
      double zn = 0.0, wn = 0.0;
      for (int t = 0; t < m; ++t) {
        zn += z[static_cast<std::size_t>(t)] * cp.n[static_cast<std::size_t>(t)];
        wn += w[static_cast<std::size_t>(t)] * cp.n[static_cast<std::size_t>(t)];
      }
      // Partial step: the first active inequality whose multiplier reaches zero.
      double t1 = kInfinity;
      std::size_t k = na;
      for (std::size_t i = 0; i < na; ++i) {
        if (cons[static_cast<std::size_t>(active[i])].eq || !(r[i] > 0.0)) continue;
        const double ratio = u[i] / r[i];
        if (ratio < t1) {
          t1 = ratio;
          k = i;
        }
      }
      // Full step: the constraint being added becomes active.
      // A constraint that the active ones span (to rounding; with m active, every one) adds no
      // direction: only an active constraint may make way for it.
      const bool dependent = na >= ms || !(zn > 1e-9 * std::fabs(wn));
      const double t2 = dependent ? kInfinity : -slack(cp, x, nullptr) / zn;
      if (t1 == kInfinity && t2 == kInfinity) return zn == 0.0 ? QpEnd::infeasible : QpEnd::spanned;
      const double t = std::min(t1, t2);
      if (!dependent) {
        for (int j = 0; j < m; ++j) x[static_cast<std::size_t>(j)] += t * z[static_cast<std::size_t>(j)];
      }
      for (std::size_t i = 0; i < na; ++i) u[i] -= t * r[i];
      up += t;
      if (t2 <= t1) {
        // p joins: N' G^-1 N grows by its row and column.
        const std::size_t nd = dim + 1;
        std::vector<double>& grown = ml;
        grown.assign(nd * nd, 0.0);
        for (std::size_t i = 0; i < dim; ++i) {
          for (std::size_t j = 0; j < dim; ++j) grown[i * nd + j] = mm[i * dim + j];
        }
        for (std::size_t i = 0; i < dim; ++i) grown[i * nd + dim] = nw[i];
        rows_times(gn.data(), dim, ms, cp.n.data(), grown.data() + dim * nd);
        grown[dim * nd + dim] = dot(cp.n, w.data());
        mm.swap(grown);
        dim = nd;
        active.push_back(p);
        u.push_back(up);
        gn.insert(gn.end(), w.begin(), w.end());
        is_active[static_cast<std::size_t>(p)] = 1;
        if (value_of && (*value_of)(x) >= stop_above) return stop();
        break;
      }
      // The k-th active one leaves: its row and column go.
      is_active[static_cast<std::size_t>(active[k])] = 0;
      {
        std::size_t o = 0;
        for (std::size_t i = 0; i < dim; ++i) {
          if (i == k) continue;
          for (std::size_t j = 0; j < dim; ++j) {
            if (j != k) mm[o++] = mm[i * dim + j];
          }
        }
        --dim;
        mm.resize(dim * dim);
      }
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(k));
      u.erase(u.begin() + static_cast<std::ptrdiff_t>(k));
      gn.erase(gn.begin() + static_cast<std::ptrdiff_t>(k * ms), gn.begin() + static_cast<std::ptrdiff_t>((k + 1) * ms));
      nw.erase(nw.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  return QpEnd::failed;
}

// The values of the pairs of last choices k, l (l from `from` to `to`) without rows on the
// coefficients, less their rounding allowances, in place of what the sweep left of their Gram
// entries `c`; `rest` what is left of l's diagonal above its threshold (at most 0: l nearly
// spanned, the pair decided on its own fit). The other arrays are l's figures: what the sweep left
// of its diagonal and linear term, its threshold, its binary's cost and its regression's size
// (see Search::last_choices). Separate arrays, so that the loop runs in vector steps: whole
// blocks of kLanes from `from` on, the arrays padded past `to` with figures that score no pair (a
// Gram entry and linear term 0, a diagonal 1, a threshold 0 and a cost of +infinity). Returns
// whether a pair is below `limit` or nearly spanned (else none needs a closer look). With
// `fresh`, the Gram entries are formed here, g0[z] less rk times r[z] (one level's part), and `c`
// only takes the values.
constexpr std::size_t kLanes = 8;
template <bool fresh>
inline bool pair_values(std::size_t from, std::size_t to, double* __restrict c, double* __restrict rest,
                        const double* __restrict dl0, const double* __restrict tl0, const double* __restrict th0,
                        const double* __restrict cl0, const double* __restrict lean, double vk, double tk, double hk,
                        double lean_k, double part, double ge, double le, double scale, double shift, double limit,
                        const double* __restrict g0 = nullptr, const double* __restrict r = nullptr, double rk = 0.0) {
  int any[kLanes] = {};  // per lane, so that the blocks need no reduction
  for (std::size_t z0 = from; z0 < to; z0 += kLanes)
  for (std::size_t j = 0; j < kLanes; ++j) {
    const std::size_t z = z0 + j;
    const double g = fresh ? g0[z] - rk * r[z] : c[z];
    const double dl = dl0[z] - g * g * hk;
    const double hl = 1.0 / dl;
    const double tl = tl0[z] - g * tk * hk;
    const double bl = -0.5 * tl * hl, bk = (-0.5 * tk - g * bl) * hk;
    const double b = scale * (part + lean_k * std::fabs(bk) + lean[z] * std::fabs(bl)) + shift;
    const double v = vk - 0.25 * tl * tl * hl + cl0[z] - (ge * b + le) * b;
    const double r = dl - th0[z];
    c[z] = v;
    rest[z] = r;
    any[j] |= static_cast<int>(!(r > 0.0)) | static_cast<int>(v < limit);
  }
  int hit = 0;
  for (const int a : any) hit |= a;
  return hit != 0;
}

// lean[z] += s |w[z] - on[z] wa| for z < n: a level's part in the sizes of the open columns'
// regressions once a first choice joins (see Search::last_choices), in vector steps.
inline void add_lean(std::size_t n, double* __restrict lean, const double* __restrict on, const double* __restrict w,
                     double wa, double s) {
  for (std::size_t z = 0; z < n; ++z) lean[z] += s * std::fabs(w[z] - on[z] * wa);
}

// The exact minimum over one set of coefficients.
struct Fit {
  bool feasible = false;
  bool exact = true;        // false: the program could not be solved, the value is only a bound
  double value = 0.0;       // c0 + q'b + b'Qb at the minimum
  // How far rounding may put `value` above the least value (or below it, at a point taken as
  // the answer), beyond that of c0 (see value_err); from the data rows, their fit's bound.
  double err = 0.0;
  std::vector<int32_t> set; // coefficient positions, increasing
  std::vector<double> b;    // their values
  std::vector<double> importance;  // growth of the value when each one leaves (no rows active)
  std::vector<double> free;  // values of the free variables (linear programs)
  // Where rows bind: the multiplier of each coefficient row at the minimum, signed so that
  // value - sum w_r (a_r'b + c_r) is the Lagrangian.
  std::vector<double> row_mult;
  // With `drop`, where the search has multipliers of the rows: the Lagrangian's minimiser over
  // the set, its least value and how much that grows when each coefficient leaves (lower bounds
  // of every smaller set's fit under the rows, as the unconstrained ones are without them).
  std::vector<double> lag_b, lag_drop;
  double lag_value = 0.0;
  // The minimum without rows and bounds, and how much it grows when each coefficient leaves
  // (exact; empty when not known): lower bounds of every smaller set, rows or not.
  double unconstrained = 0.0;
  std::vector<double> drop;
  // With `drop`: the unconstrained minimiser and the inverse of the set's Gram matrix, from
  // which the set without one coefficient follows in O(m^2).
  // The inverse is formed only when a child needs it: until then `inv_from` names the set it is
  // downdated from (alive while this one is) and `inv_gone` the position that left.
  std::vector<double> free_b;
  mutable std::vector<double> inv;
  mutable const Fit* inv_from = nullptr;
  std::size_t inv_gone = 0;
  bool downdated = false;  // derived from another set's inverse (rounding may have grown)
  // The value is that of a point only (an upper bound of the set's least value): a column the
  // factor dropped that the data rows keep, where no fit from them could be had.
  bool upper_only = false;
  mutable bool own_tried = false;  // the set's own fit under the rows was tried as a bound
  // Where that fit was had: how much its Lagrangian (with the fit's multipliers, whose least
  // value over the set is the fit's) grows when each coefficient leaves.
  mutable std::vector<double> own_growth;
  // A bound on the norm of the inverse of the set's Gram matrix scaled to a unit diagonal (from
  // the factor; a subset's is no larger), which bounds how far the minimiser of the Gram matrix
  // as rounded may lie from the set's own (see value_err). Negative where not known.
  mutable double inv_norm = -1.0;
  bool has_inverse() const { return !inv.empty() || inv_from != nullptr; }
};

class Search {
 public:
  // `cutoff` is the model's, in the units of `p` (see solve_subset).
  Search(const Model& w, const SubsetProblem& p, const SubsetLimits& lim, SubsetMemory* memory, double cutoff)
      : w_(w), p_(p), lim_(lim), memory_(memory), cutoff_(cutoff) {
    nb_ = static_cast<int>(p.binary.size());
    nc_ = static_cast<int>(p.coef.size());
    // The margin follows the objective's own magnitude (c0 is the error of the empty model), so
    // that an output of small magnitude is searched as exactly as one near 1.
    double scale = std::fabs(p.c0);
    // A linear program is solved to its feasibility tolerance: its value to about 1e-7.
    if (p.linear) scale = (scale + 1.0) * 1e3;
    for (double c : p.cost) scale += std::fabs(c);
    tol_ = 1e-10 * scale;
    first_tol_ = tol_;
    // Values far below that margin (near interpolation) would all tie "to rounding" by it, though
    // the fits from the data rows still tell them apart: there the margin falls with the best
    // value (see follow_margin), to no less than the rounding of c0 and the costs, which every
    // value formed from the Gram matrix carries beyond its own bound.
    if (!p.linear && !p.data_z.empty()) {
      double sizes = std::fabs(p.c0);
      for (double c : p.cost) sizes += std::fabs(c);
      floor_tol_ = std::min(tol_, 16.0 * (static_cast<double>(p.data_z.size()) + 2.0) * kEps * sizes);
    }
    incumbent_ = cutoff_ < kInfinity ? cutoff_ : kInfinity;
    follow_margin(incumbent_);
    binary_of_.assign(static_cast<std::size_t>(nc_), -1);
    for (int i = 0; i < nb_; ++i) {
      if (p.coef_of[static_cast<std::size_t>(i)] >= 0) binary_of_[static_cast<std::size_t>(p.coef_of[static_cast<std::size_t>(i)])] = i;
    }
    all_switch_ = std::all_of(p.coef_of.begin(), p.coef_of.end(), [](int32_t c) { return c >= 0; });
    if (!p.linear) {
      row_dense_.assign(p.coef_rows.size() * static_cast<std::size_t>(nc_), 0.0);
      for (std::size_t r = 0; r < p.coef_rows.size(); ++r) {
        for (const auto& [j, a] : p.coef_rows[r].a) {
          if (j < nc_) row_dense_[r * static_cast<std::size_t>(nc_) + static_cast<std::size_t>(j)] += a;
        }
      }
    }
    any_cost_ = std::any_of(p.cost.begin(), p.cost.end(), [](double c) { return c != 0.0; });
    // The rounding of a value formed from the Gram matrix (see last_choices): relative to the
    // columns' sizes, from the sums over the points that formed it and from the factor.
    col_size_.assign(static_cast<std::size_t>(nc_), 0.0);
    if (!p.linear) {
      for (int j = 0; j < nc_; ++j) col_size_[static_cast<std::size_t>(j)] = std::sqrt(std::max(0.0, p.Q[static_cast<std::size_t>(j) * (static_cast<std::size_t>(nc_) + 1)]));
    }
    const double points = static_cast<double>(p.data_z.size());
    const double widest = static_cast<double>(std::min<int64_t>(p.max_terms, nc_));
    gram_err_ = 2.0 * (points + widest + 6.0) * kEps;
    lin_err_ = 2.0 * (points + 2.0) * kEps * std::sqrt(std::max(0.0, p.c0));
    double q_part = 0.0;
    for (int j = 0; j < nc_ && !p.linear; ++j) {
      const double d = col_size_[static_cast<std::size_t>(j)];
      if (d > 0.0) q_part = std::max(q_part, 2.0 * kEps * std::fabs(p.q[static_cast<std::size_t>(j)]) / d);
    }
    lin_err_ += q_part;
    // What the written digits leave of each column: the length of its entries' roundings.
    written_.assign(static_cast<std::size_t>(nc_), 0.0);
    if (!p.linear && p.data_a.size() == p.data_z.size() * static_cast<std::size_t>(nc_)) {
      for (std::size_t i = 0; i < p.data_z.size(); ++i) {
        for (int j = 0; j < nc_; ++j) {
          const double q = written_rounding(p.data_a[i * static_cast<std::size_t>(nc_) + static_cast<std::size_t>(j)]);
          written_[static_cast<std::size_t>(j)] += q * q;
        }
      }
      for (double& w : written_) w = std::sqrt(w);
    }
    copy_of_.assign(static_cast<std::size_t>(nc_), -1);
    twins_ = !p.linear && has_twins();
  }

  Result run() {
    std::vector<int8_t> val = p_.fixed;
    // A dive fixes one binary per level: its depth stays below their number plus one.
    vals_.assign(static_cast<std::size_t>(nb_) + 2, {});
    own_rows_.assign(static_cast<std::size_t>(nb_) + 3, {});
    own_mult_.assign(static_cast<std::size_t>(nb_) + 3, {});
    // A record of the same problem with fewer rows may settle it without a tree.
    keeping_ = memory_ && !p_.linear && all_switch_ && p_.max_terms < nc_ && !w_.options.firstfeas && !twins_;
    const bool recalled = keeping_ && recall();
    if (!recalled) {
      start_from_exchanges();
      // The level of the record follows the first subset found; without one none is kept.
      if (keeping_ && !has_point_ && keep_level_ == kInfinity) keeping_ = false;
      dive(val, nullptr, 0);
    }
    Result r;
    r.backend = Backend::subset_bnb;
    r.nodes = nodes_;
    const bool closed = !stopped_;
    // Subsets passed over for less than the margin are decided on fits from the data, else
    // nothing is claimed.
    // Without a point the margin is measured from the cutoff: where it exceeds the cutoff itself
    // (an output far from zero makes the margin large), every subset is passed over, and only
    // the fits from the data tell whether one beats the cutoff.
    // With twin columns the tree's values could not be trusted anywhere: all of it is searched
    // again on fits from the data; so too where a last choice's Gram factor failed.
    if (closed && !inexact_ && (twins_ || spanned_)) {
      close_ = true;
      passed_over_all_ = true;
      passed_over_.clear();
    }
    bool settled = true;
    if (closed && !inexact_ && !overflowed_ && close_ && !p_.data_z.empty()) settled = settle_close_calls();
    const PointRows kept_rows = has_point_ ? keep_rows_at_point() : PointRows::held;
    if (has_point_) r.solutions.push_back({point_, 0.0});
    if (memory_) {
      memory_->after.clear();
      if (keeping_ && closed && !inexact_ && !overflowed_ && settled && !rough_ && !inc_upper_) memory_->after = record();
    }
    if (closed && !inexact_ && overflowed_) {
      // A value that overflowed compares as no better than any other: the nodes and subsets
      // passed over on it were never weighed, and a closed tree proves nothing.
      r.status = has_point_ ? Status::feasible : Status::numerical;
      r.proof = has_point_ ? "a subset's value overflowed double arithmetic; not proven"
                           : "a subset's value overflowed double arithmetic; nothing is proven";
    } else if (closed && !inexact_ && !settled) {
      r.status = has_point_ ? Status::feasible : Status::subset_none;
      r.proof = has_point_ ? "values within rounding of the best subset's could not be decided by fits from the data; not proven"
                           : "values within rounding of the cutoff could not be decided by fits from the data; nothing is proven";
    } else if (closed && !inexact_ && inc_upper_) {
      // The best subset's own least value was not found (its fit under the rows could not be
      // had): the subset may be the best, its value is not proven.
      r.status = Status::feasible;
      r.proof = "the best subset's fit under its rows could not be solved, its value is that of a point; not proven";
    } else if (closed && !inexact_ && rough_) {
      // Without data rows, a best value or a close call whose rounding exceeds the margin is
      // not decided.
      r.status = has_point_ ? Status::feasible : Status::subset_none;
      r.proof = has_point_ ? "values formed from the Gram matrix carry more rounding than the margin and no fit from the data "
                             "decided them; not proven"
                           : "values formed from the Gram matrix carry more rounding than the margin and no fit from the data "
                             "decided them; nothing is proven";
    } else if (closed && !inexact_ && kept_rows == PointRows::above) {
      r.status = Status::feasible;
      r.proof = "the best subset's point had to be moved to keep its rows, to a value above the one its search "
                "proved; not proven";
    } else if (closed && !inexact_ && has_point_ && point_above_cutoff()) {
      r.status = Status::feasible;
      r.proof = "the best subset's point lies above the cutoff by more than its rounding; not proven";
    } else if (closed && !inexact_) {
      if (has_point_) {
        r.status = Status::optimal;
        r.proof = recalled ? "the subsets the same problem with fewer rows kept refitted under these rows: the best "
                             "of them is below the level every other subset was at there, and rows never lower a "
                             "value: no subset is better (to rounding)"
                  : close_ && !p_.data_z.empty()
                      ? "branch and bound over subsets closed its tree, subsets within rounding of the best decided by "
                        "fits from the data: no subset is better (to rounding)"
                      : "branch and bound over subsets closed its tree: no subset is better (to rounding)";
      } else {
        r.status = Status::infeasible;
        r.proof = recalled ? "the subsets the same problem with fewer rows kept refitted under these rows: none "
                             "beats the cutoff, which is below the level every other subset was at there"
                  : cutoff_ < kInfinity
                      ? "branch and bound over subsets closed its tree: no subset is feasible and beats the cutoff"
                      : "branch and bound over subsets closed its tree: no subset is feasible";
      }
    } else {
      r.status = has_point_ ? Status::feasible : Status::subset_none;
      if (inexact_) {
        r.proof = "a node's constrained fit could not be solved; nothing is proven";
      } else if (first_) {
        r.proof = "the first feasible subset, as asked (firstfeas); not proven optimal";
      } else {
        r.proof = "limit reached, not proven";
      }
    }
    return r;
  }

 private:
  // Where nodes and choices are passed over: the best value, or the level of the record while
  // that is higher (every subset below it is to be found).
  // (A best value whose rounding exceeds the margin raises it by that much.)
  double level() const { return (keeping_ ? std::max(incumbent_, keep_level_) : incumbent_) + inc_err_; }

  // A fit from the Gram matrix that cannot be solved: columns so nearly dependent that the factor
  // of their Gram matrix fails its test. The values the tree formed from that matrix elsewhere
  // (bounds of sets holding them) cannot be trusted either. With data rows the tree is searched
  // again on fits from them, as with twins, and no record is kept; without them nothing is
  // proven.
  void unsolved_fit() {
    if (p_.data_z.empty()) {
      inexact_ = true;
      return;
    }
    spanned_ = true;
    keeping_ = false;
    kept_.clear();
  }

  // The level of the record follows a new best value. Where the margin of rounding is not far
  // below a tenth of that value (an output far from zero with a close fit), no level above it
  // would mean anything: no record is kept.
  void follow(double value) {
    if (!keeping_) return;
    if (!(kKeepAbove * std::fabs(value) >= 1e4 * first_tol_)) {
      keeping_ = false;
      kept_.clear();
      return;
    }
    keep_level_ = std::min(keep_level_, value + kKeepAbove * std::fabs(value));
  }

  // A new best value (or the cutoff): where the data rows decide close calls, the margin falls to
  // a share of it, so that "no subset is better" holds to that share of the value and not only
  // to a share of the output's sum of squares. Nodes and subsets passed over at a wider margin
  // before were kept as close calls wherever they came within it, and the settling looks again
  // at those within the margin as it ends.
  void follow_margin(double value) {
    if (!(floor_tol_ > 0.0) || !(value < kInfinity)) return;
    tol_ = std::min(tol_, std::max(floor_tol_, kMarginOfBest * std::max(0.0, value)));
  }

  // A subset fitted at `value`, which rounding may put `err` above its least value: kept for the
  // record while below its level.
  void keep(const std::vector<int32_t>& set, double value, double err) {
    if (!keeping_ || !(value < keep_level_)) return;
    kept_.push_back({value, err, set});
    if (kept_.size() < 2 * kMostRecorded) return;
    // Too many: the level falls to the least value any of those left out may have.
    std::nth_element(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(kMostRecorded), kept_.end(),
                     [](const Kept& a, const Kept& b) { return a.value < b.value; });
    for (std::size_t i = kMostRecorded; i < kept_.size(); ++i) {
      keep_level_ = std::min(keep_level_, kept_[i].value - kept_[i].err);
    }
    kept_.resize(kMostRecorded);
  }

  // The record of a closed search: the problem, the rows it had, the level below which every
  // subset was kept (less the margin, so that rounding cannot put a subset left out below it)
  // and those subsets.
  std::string record() {
    std::string out(kRecordHead);
    Bytes b(out);
    const std::string problem = problem_bytes(w_, p_);
    b.put<uint64_t>(problem.size());
    out += problem;
    b.put<uint64_t>(p_.coef_rows.size());
    for (const SubsetProblem::Row& r : p_.coef_rows) b.put(r);
    b.put(p_.lo);
    b.put(p_.hi);
    b.put(keep_level_ - 1e3 * first_tol_);
    uint64_t n = 0;
    for (const Kept& k : kept_) n += k.value < keep_level_ ? 1 : 0;
    b.put(n);
    for (const Kept& k : kept_) {
      if (k.value < keep_level_) b.put(k.set);
    }
    return out;
  }

  // Reads the record the previous program left. Where it is of this problem but for rows added
  // and bounds tightened (checked exactly; anything else is ignored), its subsets are refitted
  // under this problem's rows: none of them can have fallen, and every other subset was at least
  // its level there, so where the best of them is clearly below that level it is the best of
  // all (true). Otherwise the record's subsets have set the first best value and the record's
  // level, and the tree decides.
  bool recall() {
    Reader in(memory_->before);
    std::string_view head, part;
    if (!in.take(kRecordHead.size(), head) || head != kRecordHead) return false;
    uint64_t n = 0;
    if (!in.get(n) || !in.take(n, part) || part != problem_bytes(w_, p_)) return false;
    uint64_t rows = 0;
    if (!in.get(rows) || rows > p_.coef_rows.size()) return false;
    for (uint64_t r = 0; r < rows; ++r) {
      const std::string mine = row_bytes(p_.coef_rows[r]);
      if (!in.take(mine.size(), part) || part != mine) return false;
    }
    std::vector<double> lo, hi;
    if (!in.get(lo, p_.lo.size()) || !in.get(hi, p_.hi.size()) || lo.size() != p_.lo.size() ||
        hi.size() != p_.hi.size())
      return false;
    for (int j = 0; j < nc_; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      if (!(p_.lo[u] >= lo[u]) || !(p_.hi[u] <= hi[u])) return false;
    }
    double claim = 0.0;
    uint64_t count = 0;
    if (!in.get(claim) || !std::isfinite(claim) || !in.get(count) || count > kMostRecorded) return false;
    std::vector<std::vector<int32_t>> sets(count);
    for (std::vector<int32_t>& set : sets) {
      if (!in.get(set, static_cast<uint64_t>(nc_))) return false;
      for (std::size_t k = 0; k < set.size(); ++k) {
        if (set[k] < 0 || set[k] >= nc_ || (k > 0 && set[k] <= set[k - 1])) return false;
      }
    }
    if (!in.done()) return false;
    // Every subset it left out was at least `claim` there.
    keep_level_ = claim;
    std::vector<int8_t> val(static_cast<std::size_t>(nb_));
    for (const std::vector<int32_t>& set : sets) {
      if (out_of_limits()) {
        stopped_ = true;
        return false;
      }
      ++nodes_;
      if (!rows_hold_for(set, val)) continue;
      // A fit that cannot come below the level nor beat the best one is a bound only.
      stop_above_ = level() + 1e3 * tol_;
      const Fit f = fit(set, false);
      stop_above_ = kInfinity;
      if (!f.exact) {
        // Nothing follows from the record; the tree decides.
        kept_.clear();
        keep_level_ = kInfinity;
        return false;
      }
      if (!f.feasible) continue;
      double value = f.value;
      for (int32_t c : set) value += p_.cost[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])];
      judge(val, f, value);
    }
    if (incumbent_ < claim - 1e3 * tol_) return true;
    // The tree finds every subset below its own level again, from the best subset so far.
    kept_.clear();
    keep_level_ = kInfinity;
    if (has_point_) follow(incumbent_);
    return false;
  }

  // The least value over the coefficients of `set` without rows and bounds (dependent columns
  // left out), plus the binaries' costs; infinite when rounding leaves it in doubt. With `lin`
  // and `c0`, of the objective with that linear term and constant instead (a Lagrangian).
  double ls_value(const std::vector<int32_t>& set, const std::vector<double>* lin = nullptr, double c0 = 0.0) {
    const std::vector<double>& q = lin ? *lin : p_.q;
    const int m = static_cast<int>(set.size());
    std::vector<double>& g = heur_g_;
    g.resize(static_cast<std::size_t>(m) * m);
    std::vector<double> x(static_cast<std::size_t>(m));
    double cost = 0.0;
    for (int i = 0; i < m; ++i) {
      const std::size_t pi = static_cast<std::size_t>(set[static_cast<std::size_t>(i)]);
      x[static_cast<std::size_t>(i)] = -0.5 * q[pi];
      cost += p_.cost[static_cast<std::size_t>(binary_of_[pi])];
      for (int j = 0; j < m; ++j) {
        g[static_cast<std::size_t>(i * m + j)] = p_.Q[pi * static_cast<std::size_t>(nc_) + static_cast<std::size_t>(set[static_cast<std::size_t>(j)])];
      }
    }
    std::vector<double> l;
    std::vector<char> dropped;
    if (!cholesky(g, m, 0.0, l, dropped)) return kInfinity;
    chol_solve(l, dropped, m, x);
    // At the minimiser c0 + q'b + b'Qb = c0 + q'b / 2.
    double v = lin ? c0 : p_.c0;
    for (int i = 0; i < m; ++i) v += 0.5 * q[static_cast<std::size_t>(set[static_cast<std::size_t>(i)])] * x[static_cast<std::size_t>(i)];
    return std::isfinite(v) ? v + cost : kInfinity;
  }

  // Whether the binary rows hold with the coefficients of `set` switched on and all others off.
  bool rows_hold_for(const std::vector<int32_t>& set, std::vector<int8_t>& val) const {
    std::fill(val.begin(), val.end(), static_cast<int8_t>(0));
    for (int32_t c : set) val[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])] = 1;
    for (int i = 0; i < nb_; ++i) {
      const int8_t f = p_.fixed[static_cast<std::size_t>(i)];
      if (f >= 0 && f != val[static_cast<std::size_t>(i)]) return false;
    }
    return propagate(val);
  }

  // A good subset before the tree, so that its cutoff is near the best value from the first
  // node: forward selection up to the count, then exchanges of one coefficient for another while
  // the least-squares value falls; the subset found is fitted exactly (under its rows and
  // bounds) and becomes the first incumbent. It only sets a starting cutoff: the tree decides
  // every answer, so the heuristic changes what is pruned, never what is proven. Taken where
  // every binary switches a coefficient and a count row limits the subsets.
  void start_from_exchanges() {
    if (p_.linear || nb_ == 0 || p_.max_terms < 1 || p_.max_terms >= nc_) return;
    if (!all_switch_ || std::chrono::steady_clock::now() >= lim_.deadline) return;
    std::vector<int8_t> val = p_.fixed;
    if (!propagate(val)) return;
    const std::size_t s = static_cast<std::size_t>(p_.max_terms);
    std::vector<int32_t> set, trial;
    std::vector<char> in(static_cast<std::size_t>(nc_), 0);
    for (int c = 0; c < nc_; ++c) {
      if (val[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])] == 1) {
        set.push_back(c);
        in[static_cast<std::size_t>(c)] = 1;
      }
    }
    if (set.size() > s) return;
    auto allowed = [&](int c) { return val[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])] < 0; };
    std::vector<int8_t> check(val.size());
    // Forward: the coefficient that lowers the value most while the binary rows can still hold.
    std::vector<std::pair<double, int>> gains;
    while (set.size() < s) {
      gains.clear();
      for (int c = 0; c < nc_; ++c) {
        if (in[static_cast<std::size_t>(c)] || !allowed(c)) continue;
        trial = set;
        trial.push_back(c);
        gains.emplace_back(ls_value(trial), c);
      }
      std::sort(gains.begin(), gains.end());
      int pick = -1;
      for (const auto& [v, c] : gains) {
        check = val;
        for (int32_t k : set) check[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(k)])] = 1;
        check[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])] = 1;
        if (std::isfinite(v) && propagate(check)) {
          pick = c;
          break;
        }
      }
      if (pick < 0) return;
      set.push_back(pick);
      in[static_cast<std::size_t>(pick)] = 1;
    }
    if (!rows_hold_for(set, check)) return;
    // Exchanges of one coefficient for another: the first one that lowers `score` by more than
    // the margin is taken, until none does (or the time is up). `set` stays in the order of its
    // exchanges; each trial is scored sorted.
    auto exchange = [&](double best, auto&& score) {
      for (int sweep = 0; sweep < 100; ++sweep) {
        bool better = false;
        for (std::size_t i = 0; i < set.size(); ++i) {
          if (!allowed(set[i])) continue;
          if (std::chrono::steady_clock::now() >= lim_.deadline) return false;
          for (int c = 0; c < nc_; ++c) {
            if (in[static_cast<std::size_t>(c)] || !allowed(c)) continue;
            trial = set;
            trial[i] = c;
            std::sort(trial.begin(), trial.end());
            if (!rows_hold_for(trial, check)) continue;
            const double v = score(best);
            if (!(v < best - tol_)) continue;
            best = v;
            better = true;
            in[static_cast<std::size_t>(set[i])] = 0;
            in[static_cast<std::size_t>(c)] = 1;
            set[i] = c;
          }
        }
        if (!better) break;
      }
      return true;
    };
    // On the least-squares value first.
    if (!exchange(ls_value(set), [&](double) { return ls_value(trial); })) return;
    trial = set;
    std::sort(trial.begin(), trial.end());
    if (!rows_hold_for(trial, check)) return;
    const Fit f = fit(trial, false);
    if (!f.exact || !f.feasible) return;
    double v = f.value;
    for (int32_t c : trial) v += p_.cost[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])];
    judge(check, f, v, false);
    if (stopped_ || !has_point_ || p_.coef_rows.empty()) return;
    // Then, where rows on the coefficients bind, on the fit under them: the least-squares value
    // and the rows' Lagrangian (with the best subset's multipliers) pass over the trials that
    // cannot beat the best one, the others are fitted. The best subset under the rows is often
    // far from the best one without them, and its multipliers are what the tree prunes on.
    exchange(incumbent_, [&](double best) {
      if (!(ls_value(trial) < best - tol_)) return kInfinity;
      if (lagrangian_ && !(ls_value(trial, &lag_q_, lag_c0_) < best - tol_)) return kInfinity;
      const Fit g = fit(trial, false);
      if (!g.exact || !g.feasible) return kInfinity;
      double u = g.value;
      for (int32_t c : trial) u += p_.cost[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])];
      u = judge(check, g, u, false);
      return stopped_ ? -kInfinity : u;
    });
  }

  // Multipliers w of the coefficient rows (w_r <= 0 for a row "<= 0", >= 0 for ">= 0"): the
  // Lagrangian c0 + q'b + b'Qb - sum w_r (a_r'b + c_r) of any set is no larger than its value
  // under the rows wherever they hold, so its least value over the set bounds that set's fit
  // under the rows from below, whatever the multipliers (weak duality). Those of the best
  // subset's fit are kept: its rows are likely to bind for the subsets near it.
  void shift_by(const std::vector<double>& w) {
    lag_w_ = w;
    lagrangian_terms(w, best_terms_);
    lag_q_ = best_terms_.q;
    lag_c0_ = best_terms_.c0;
    lagrangian_ = true;
  }

  // The Lagrangian of the rows with multipliers w: its linear term and constant, and what their
  // rounding adds to the allowance of a value formed with them (see last_choices).
  struct LagTerms {
    std::vector<double> q;
    double c0 = 0.0, lin_err = 0.0, c0_err = 0.0;
  };
  void lagrangian_terms(const std::vector<double>& w, LagTerms& t) const {
    t.q = p_.q;
    t.c0 = p_.c0;
    // What each linear term and the constant may carry of the rounding of these sums.
    std::vector<double> spread(static_cast<std::size_t>(nc_));
    for (int j = 0; j < nc_; ++j) spread[static_cast<std::size_t>(j)] = std::fabs(p_.q[static_cast<std::size_t>(j)]);
    double c_spread = std::fabs(p_.c0);
    for (std::size_t r = 0; r < w.size(); ++r) {
      if (w[r] == 0.0) continue;
      const SubsetProblem::Row& row = p_.coef_rows[r];
      t.c0 -= w[r] * row.c;
      c_spread += std::fabs(w[r] * row.c);
      for (const auto& [j, a] : row.a) {
        if (j >= nc_) continue;
        t.q[static_cast<std::size_t>(j)] -= w[r] * a;
        spread[static_cast<std::size_t>(j)] += std::fabs(w[r] * a);
      }
    }
    const double gamma = static_cast<double>(w.size() + 2) * kEps;
    t.lin_err = lin_err_;
    for (int j = 0; j < nc_; ++j) {
      const double d = col_size_[static_cast<std::size_t>(j)];
      if (d > 0.0) t.lin_err = std::max(t.lin_err, lin_err_ + gamma * spread[static_cast<std::size_t>(j)] / d);
    }
    t.c0_err = gamma * c_spread;
  }

  // The least value over the coefficients of `set` of the Lagrangian with terms t, plus the
  // binaries' costs, less the allowance for its rounding (see last_choices): no more than the
  // set's fit under the rows. -infinity where a column is nearly spanned by the others (the
  // value would be that of a smaller set).
  double lagrangian_floor(const std::vector<int32_t>& set, const LagTerms& t) {
    const std::size_t m = set.size(), n = static_cast<std::size_t>(nc_);
    std::vector<double>& g = heur_g_;
    g.resize(m * m);
    std::vector<double>& y = floor_y_;
    y.resize(m);
    double value = t.c0;
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t pi = static_cast<std::size_t>(set[i]);
      y[i] = t.q[pi];
      value += p_.cost[static_cast<std::size_t>(binary_of_[pi])];
      for (std::size_t j = 0; j < m; ++j) g[i * m + j] = p_.Q[pi * n + static_cast<std::size_t>(set[j])];
    }
    std::vector<double>& l = floor_l_;
    std::vector<char>& dropped = floor_dropped_;
    if (!cholesky(g, static_cast<int>(m), 0.0, l, dropped) ||
        std::any_of(dropped.begin(), dropped.end(), [](char c) { return c != 0; })) {
      return -kInfinity;
    }
    // L u = q: the value is c0 - |u|^2 / 4, as the sweep forms it; then L' x = -u / 2 the
    // minimiser, whose size bounds the rounding.
    for (std::size_t i = 0; i < m; ++i) {
      const double* li = l.data() + i * m;
      double v = y[i];
      for (std::size_t k = 0; k < i; ++k) v -= li[k] * y[k];
      y[i] = v / li[i];
      value -= 0.25 * y[i] * y[i];
    }
    for (double& v : y) v *= -0.5;
    double size = 0.0;
    for (std::size_t i = m; i-- > 0;) {
      const double* li = l.data() + i * m;
      const double xi = y[i] / li[i];
      for (std::size_t k = 0; k < i; ++k) y[k] -= li[k] * xi;
      size += col_size_[static_cast<std::size_t>(set[i])] * std::fabs(xi);
    }
    size = b_scale_ * size + b_unit_ * t.lin_err;  // (at the set's own minimiser: see scale_allowances)
    const double floor = value - ((gram_err_ * size + t.lin_err) * size + t.c0_err);
    return std::isfinite(floor) ? floor : -kInfinity;
  }

  // lagrangian_floor of the set of the sweep's first m levels and a last choice's columns (those
  // of `cols` that are not -1; `cost` the levels' binaries' costs), from the sweep in place of a
  // factor of the set's own: the levels' rows are the factor's first m columns, each choice adds
  // a row from its coordinates on them and what they leave of the choices' Gram entries, and the
  // minimiser's part on the levels is the levels' own less the choices' regressions on them
  // (`w`, level by level over the u open columns at their places in floor_at_) times the
  // choices' coefficients. The same rounding allowance: the factor is one of the set's Gram
  // matrix all the same. What depends on the levels and terms alone is formed once a node and
  // terms. NaN where a choice's pivot falls to the rounding level at which a factor drops its
  // column (the set's own factor then decides).
  double floor_from_sweep(std::size_t m, const std::array<int32_t, 3>& cols, double cost, const std::vector<double>& w,
                          std::size_t u, const LagTerms& t) {
    const std::size_t n = static_cast<std::size_t>(nc_);
    const std::vector<std::vector<double>>& row = sweep_.row;
    if (!floor_on_) {
      // L u = q over the levels, and L' x = -u / 2: the levels' minimiser without a choice.
      floor_u_.resize(m);
      floor_x_.resize(m);
      floor_sq_ = 0.0;
      for (std::size_t i = 0; i < m; ++i) {
        const std::size_t j = static_cast<std::size_t>(sweep_.coef[i]);
        double v = t.q[j];
        for (std::size_t h = 0; h < i; ++h) v -= row[h][j] * floor_u_[h];
        floor_u_[i] = v / row[i][j];
        floor_sq_ += floor_u_[i] * floor_u_[i];
      }
      for (std::size_t i = m; i-- > 0;) {
        double v = -0.5 * floor_u_[i];
        for (std::size_t h = i + 1; h < m; ++h) v -= row[i][static_cast<std::size_t>(sweep_.coef[h])] * floor_x_[h];
        floor_x_[i] = v / row[i][static_cast<std::size_t>(sweep_.coef[i])];
      }
      floor_on_ = true;
    }
    std::array<std::size_t, 3> c{};
    std::size_t k = 0;
    for (const int32_t col : cols) {
      if (col < 0) continue;
      c[k++] = static_cast<std::size_t>(col);
      cost += p_.cost[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(col)])];
    }
    // The choices' rows of the factor: their part beyond the levels (lc, lower) and their
    // linear terms' part (uc).
    double lc[3][3] = {}, uc[3] = {}, xc[3] = {};
    for (std::size_t a = 0; a < k; ++a) {
      double y = t.q[c[a]];
      for (std::size_t h = 0; h < m; ++h) y -= row[h][c[a]] * floor_u_[h];
      for (std::size_t b = 0; b < a; ++b) {
        double g = p_.Q[c[a] * n + c[b]];
        for (std::size_t h = 0; h < m; ++h) g -= row[h][c[a]] * row[h][c[b]];
        for (std::size_t e = 0; e < b; ++e) g -= lc[a][e] * lc[b][e];
        lc[a][b] = g / lc[b][b];
      }
      double d = sweep_.diag[m][c[a]];
      for (std::size_t e = 0; e < a; ++e) d -= lc[a][e] * lc[a][e];
      if (!(d > 1e-11 * std::fabs(p_.Q[c[a] * n + c[a]])) || !(d > 0.0)) return std::numeric_limits<double>::quiet_NaN();
      lc[a][a] = std::sqrt(d);
      for (std::size_t e = 0; e < a; ++e) y -= lc[a][e] * uc[e];
      uc[a] = y / lc[a][a];
    }
    double value = t.c0 + cost - 0.25 * floor_sq_;
    for (std::size_t a = 0; a < k; ++a) value -= 0.25 * uc[a] * uc[a];
    double size = 0.0;
    for (std::size_t a = k; a-- > 0;) {
      double v = -0.5 * uc[a];
      for (std::size_t b = a + 1; b < k; ++b) v -= lc[b][a] * xc[b];
      xc[a] = v / lc[a][a];
      size += col_size_[c[a]] * std::fabs(xc[a]);
    }
    for (std::size_t i = 0; i < m; ++i) {
      double x = floor_x_[i];
      for (std::size_t a = 0; a < k; ++a) x -= w[i * u + floor_at_[c[a]]] * xc[a];
      size += col_size_[static_cast<std::size_t>(sweep_.coef[i])] * std::fabs(x);
    }
    size = b_scale_ * size + b_unit_ * t.lin_err;  // (at the set's own minimiser: see scale_allowances)
    const double floor = value - ((gram_err_ * size + t.lin_err) * size + t.c0_err);
    return std::isfinite(floor) ? floor : -kInfinity;
  }

  // The inverse of the Gram matrix of `set` (row-major); false where its factor drops a column.
  bool set_inverse(const std::vector<int32_t>& set, std::vector<double>& inv) const {
    const std::size_t m = set.size(), n = static_cast<std::size_t>(nc_);
    std::vector<double> g(m * m), l, e(m);
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < m; ++j) g[i * m + j] = p_.Q[static_cast<std::size_t>(set[i]) * n + static_cast<std::size_t>(set[j])];
    }
    std::vector<char> dropped;
    if (!cholesky(g, static_cast<int>(m), 0.0, l, dropped) || std::any_of(dropped.begin(), dropped.end(), [](char c) { return c != 0; })) {
      return false;
    }
    inv.assign(m * m, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
      std::fill(e.begin(), e.end(), 0.0);
      e[i] = 1.0;
      chol_solve(l, dropped, static_cast<int>(m), e);
      std::copy(e.begin(), e.end(), inv.begin() + static_cast<std::ptrdiff_t>(i * m));
    }
    return true;
  }

  // Brings the forward sweep to the coefficients switched on in `val`: the levels whose
  // coefficients are all still on are kept, the others swept in. False when one of them is
  // nearly spanned by those before it (the sweep then ends there).
  bool sweep_to(const std::vector<int8_t>& val) {
    const std::size_t n = static_cast<std::size_t>(nc_);
    if (sweep_.base.empty()) {
      sweep_.base.push_back(p_.c0);
      sweep_.diag.emplace_back(n);
      sweep_.lin.emplace_back(p_.q);
      sweep_.lag_base.push_back(p_.c0);
      sweep_.lag_lin.emplace_back(p_.q);
      sweep_.lag2_base.push_back(p_.c0);
      sweep_.lag2_lin.emplace_back(p_.q);
      for (std::size_t k = 0; k < n; ++k) sweep_.diag[0][k] = p_.Q[k * n + k];
    }
    auto on = [&](int32_t c) { return val[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])] == 1; };
    std::size_t h = 0;
    while (h < sweep_.coef.size() && on(sweep_.coef[h])) ++h;
    sweep_.in.resize(n);
    for (std::size_t i = h; i < sweep_.coef.size(); ++i) sweep_.in[static_cast<std::size_t>(sweep_.coef[i])] = 0;
    sweep_.coef.resize(h);
    // New multipliers: the levels kept are swept again for the Lagrangian's linear term.
    auto resweep = [&](const LagTerms& t, std::vector<std::vector<double>>& lin, std::vector<double>& base) {
      base[0] = t.c0;
      lin[0] = t.q;
      for (std::size_t i = 0; i < h; ++i) {
        const std::size_t j = static_cast<std::size_t>(sweep_.coef[i]);
        const std::vector<double>& row = sweep_.row[i];
        const double e = lin[i][j] / row[j];
        for (std::size_t k = 0; k < n; ++k) lin[i + 1][k] = lin[i][k] - row[k] * e;
        base[i + 1] = base[i] - 0.25 * e * e;
      }
    };
    if (lag_changed_) {
      resweep(best_terms_, sweep_.lag_lin, sweep_.lag_base);
      lag_changed_ = false;
    }
    if (lag2_changed_) {
      resweep(above_terms_, sweep_.lag2_lin, sweep_.lag2_base);
      lag2_changed_ = false;
    }
    for (int32_t c = 0; c < nc_; ++c) {
      if (!on(c) || sweep_.in[static_cast<std::size_t>(c)]) continue;
      if (!push_level(c)) return false;
    }
    return true;
  }

  // Whether coefficient c is nearly spanned by those of the sweep's levels.
  bool nearly_spanned(int32_t c) const {
    const std::size_t j = static_cast<std::size_t>(c), n = static_cast<std::size_t>(nc_);
    return !(sweep_.diag[sweep_.coef.size()][j] > 1e-9 * std::fabs(p_.Q[j * n + j]));
  }

  // Sweeps coefficient c in as the next level; false when those before nearly span it. With
  // `only`, the level's figures are formed for those coefficients alone (the others are left as
  // they were, for a level taken off again before anything else reads it).
  bool push_level(int32_t c, std::span<const int32_t> only = {}) {
    const std::size_t n = static_cast<std::size_t>(nc_), h = sweep_.coef.size();
    const std::size_t j = static_cast<std::size_t>(c);
    if (nearly_spanned(c)) return false;
    const double r = std::sqrt(sweep_.diag[h][j]);
    if (sweep_.row.size() <= h) sweep_.row.emplace_back(n);
    if (sweep_.diag.size() <= h + 1) {
      sweep_.diag.emplace_back(n);
      sweep_.lin.emplace_back(n);
      sweep_.base.push_back(0.0);
      sweep_.lag_lin.emplace_back(n);
      sweep_.lag_base.push_back(0.0);
      sweep_.lag2_lin.emplace_back(n);
      sweep_.lag2_base.push_back(0.0);
    }
    std::vector<double>& row = sweep_.row[h];
    const double e = sweep_.lin[h][j] / r, el = sweep_.lag_lin[h][j] / r, el2 = sweep_.lag2_lin[h][j] / r;
    auto form = [&](std::size_t k) {
      double v = p_.Q[j * n + k];
      for (std::size_t i = 0; i < h; ++i) v -= sweep_.row[i][j] * sweep_.row[i][k];
      row[k] = v / r;
      sweep_.diag[h + 1][k] = sweep_.diag[h][k] - row[k] * row[k];
      sweep_.lin[h + 1][k] = sweep_.lin[h][k] - row[k] * e;
      sweep_.lag_lin[h + 1][k] = sweep_.lag_lin[h][k] - row[k] * el;
      sweep_.lag2_lin[h + 1][k] = sweep_.lag2_lin[h][k] - row[k] * el2;
    };
    if (only.empty()) {
      for (std::size_t k = 0; k < n; ++k) form(k);
    } else {
      for (int32_t k : only) form(static_cast<std::size_t>(k));
    }
    sweep_.base[h + 1] = sweep_.base[h] - 0.25 * e * e;
    sweep_.lag_base[h + 1] = sweep_.lag_base[h] - 0.25 * el * el;
    sweep_.lag2_base[h + 1] = sweep_.lag2_base[h] - 0.25 * el2 * el2;
    sweep_.coef.push_back(c);
    sweep_.in[j] = 1;
    return true;
  }

  // Takes the last level off the sweep.
  void pop_level() {
    sweep_.in[static_cast<std::size_t>(sweep_.coef.back())] = 0;
    sweep_.coef.pop_back();
  }

  // The last choices of a node whose coefficients switched on are one, two or three short of the
  // count: every subset below is those coefficients with at most that many free ones. The least-squares value of each follows from the forward sweep
  // of the coefficients on: the value falls by t_k^2 / 4d_k when k joins (t_k and d_k what the
  // sweep left of k's linear term and diagonal), and by (t_l - c t_k / d_k)^2 / 4(d_l - c^2 / d_k)
  // more when l joins too (c what it left of their Gram entry, O(number on) to form); with three
  // to choose, each first one is swept in as a level of its own and the pairs after it scored
  // from there. A subset whose value is above the best one by more than rounding is passed over
  // (its fit under rows and bounds is no lower); the others are fitted afresh, under their rows
  // and bounds, as candidates. False when the node is not of this kind (the tree then goes on as
  // usual).
  bool last_choices(const std::vector<int8_t>& val, const Fit* node) {
    if (p_.linear || !all_switch_ || p_.max_terms == INT64_MAX) return false;
    std::vector<int32_t>& fixed_in = last_in_;
    std::vector<int32_t>& open = last_open_;
    fixed_in.clear();
    open.clear();
    double cost = 0.0;
    for (int c = 0; c < nc_; ++c) {
      const int b = binary_of_[static_cast<std::size_t>(c)];
      const int8_t v = val[static_cast<std::size_t>(b)];
      if (v == 1) {
        fixed_in.push_back(c);
        cost += p_.cost[static_cast<std::size_t>(b)];
      } else if (v < 0) {
        open.push_back(c);
      }
    }
    const std::size_t m = fixed_in.size();
    const int64_t left = p_.max_terms - static_cast<int64_t>(m);
    const bool triples = left == 3;
    if (left != 1 && left != 2 && !triples) return false;
    // The sweep carries the rows' Lagrangian with the best subset's multipliers and, where the
    // last own fit above the node has others, with those too (they mostly bound the choices
    // below more closely): each choice is scored on the largest of its values.
    two_ = false;
    if (lagrangian_) {
      if (swept_w_ != lag_w_) {
        swept_w_ = lag_w_;
        lag_changed_ = true;
      }
      if (above_terms()) {
        two_ = true;
        if (swept2_w_ != above_w_) {
          swept2_w_ = above_w_;
          lag2_changed_ = true;
        }
      }
    }
    // The choices' values are passed over on allowances at the sweep's minimisers, grown to what
    // they may be at the choices' own where the node's inverse bounds that (see
    // scale_allowances).
    if (node) scale_allowances(*node);
    if (!sweep_to(val)) return false;
    // A first choice that those on nearly span gets no level: the tree decides such a node.
    if (triples && std::any_of(open.begin(), open.end(), [&](int32_t c) { return nearly_spanned(c); })) return false;
    if (triples && node && !node->drop.empty() && node->set.size() == m + open.size()) {
      // The first choices in the order of their growths in the node's fit, largest first: the
      // fit of those left then rises fastest.
      std::vector<double>& growth = last_growth_;
      growth.assign(static_cast<std::size_t>(nc_), 0.0);
      for (std::size_t k = 0; k < node->set.size(); ++k) growth[static_cast<std::size_t>(node->set[k])] = node->drop[k];
      // (An insertion sort, stable: a node's few open ones need no buffer of a merge sort.)
      for (std::size_t i = 1; i < open.size(); ++i) {
        const int32_t x = open[i];
        const double gx = growth[static_cast<std::size_t>(x)];
        std::size_t j = i;
        for (; j > 0 && growth[static_cast<std::size_t>(open[j - 1])] < gx; --j) open[j] = open[j - 1];
        open[j] = x;
      }
    }
    const double base = sweep_.base[m] + cost, lag_base = sweep_.lag_base[m] + cost, lag2_base = sweep_.lag2_base[m] + cost;
    const double margin = 1e3 * tol_;
    // Rounding. The values are those of the Gram matrix and of a factor of it: the exact least
    // values for a matrix G + E and linear terms q + e with |E_ij| <= gram_err_ s_i s_j and
    // |e_j| <= lin_err_ s_j (s_j the size of column j: the backward errors of the sums over the
    // points and of the factor and its solves). The least value over b for G + E and q + e is
    // at most that for G and q at their own minimiser b plus b'Eb + e'b, that is plus
    // gram_err_ B^2 + lin_err_ B with B = sum s_j |b_j|: a value can come out too high by no
    // more. That is small beside the margin while the minimiser keeps to the data's scale, but
    // the rows' Lagrangian leans on directions that nearly dependent columns barely hold, where
    // B is large; a choice is passed over only on its value less that allowance. B is bounded
    // from the minimiser of the chosen part alone: the chosen part of a choice's minimiser is
    // that less the choice's coefficients times their regressions on the chosen part, whose
    // sizes (`lean`) are formed once a node.
    const double* size = col_size_.data();
    double part = 0.0, lag_part = 0.0, lag2_part = 0.0;
    std::vector<double>& bf = last_bf_;
    {
      bf.assign(3 * m, 0.0);
      for (std::size_t a = m; a-- > 0;) {
        const std::size_t ja = static_cast<std::size_t>(sweep_.coef[a]);
        const std::vector<double>& ra = sweep_.row[a];
        double yp = -0.5 * sweep_.lin[a][ja] / ra[ja], yl = -0.5 * sweep_.lag_lin[a][ja] / ra[ja];
        double y2 = -0.5 * sweep_.lag2_lin[a][ja] / ra[ja];
        for (std::size_t i = a + 1; i < m; ++i) {
          const double e = ra[static_cast<std::size_t>(sweep_.coef[i])];
          yp -= e * bf[i];
          yl -= e * bf[m + i];
          y2 -= e * bf[2 * m + i];
        }
        bf[a] = yp / ra[ja];
        bf[m + a] = yl / ra[ja];
        bf[2 * m + a] = y2 / ra[ja];
        part += size[ja] * std::fabs(bf[a]);
        lag_part += size[ja] * std::fabs(bf[m + a]);
        lag2_part += size[ja] * std::fabs(bf[2 * m + a]);
      }
    }
    std::vector<double>& lean = last_lean_;
    const std::size_t u = open.size();
    std::vector<double>& wv = last_w_;
    {
      // The regressions of the open columns on the chosen part, level by level from the last
      // (side by side over the open columns).
      lean.assign(u + kLanes, 0.0);  // a block of pairs past the last (see pair_values)
      for (std::size_t z = 0; z < u; ++z) lean[z] = size[static_cast<std::size_t>(open[z])];
      wv.resize(m * u);
      for (std::size_t a = m; a-- > 0;) {
        const double* ra = sweep_.row[a].data();
        double* wa = wv.data() + a * u;
        for (std::size_t z = 0; z < u; ++z) wa[z] = ra[open[z]];
        for (std::size_t i = a + 1; i < m; ++i) {
          const double e = ra[sweep_.coef[i]];
          const double* wi = wv.data() + i * u;
          for (std::size_t z = 0; z < u; ++z) wa[z] -= e * wi[z];
        }
        const double inv = 1.0 / ra[sweep_.coef[a]], sa = size[sweep_.coef[a]];
        for (std::size_t z = 0; z < u; ++z) {
          wa[z] *= inv;
          lean[z] += sa * std::fabs(wa[z]);
        }
      }
    }
    std::vector<Choice>& close = last_close_;
    close.clear();
    {
      double v = base - allow(part);
      if (lagrangian_) v = std::max(v, lag_base - lag_allow(lag_part));
      if (two_) v = std::max(v, lag2_base - lag2_allow(lag2_part));
      close.push_back({v, {-1, -1, -1}});
    }
    if (triples) {
      // What the levels on leave of the Gram entries of every pair of open coefficients, so that
      // each first choice subtracts its own level's part only.
      const std::size_t n = static_cast<std::size_t>(nc_);
      // (Each row has room for a block of pairs past the last, held at 0: see pair_values.)
      std::vector<double>& gram = last_gram_;
      const std::size_t gs = u + kLanes;
      gram.assign(u * gs, 0.0);
      std::vector<double>& at = last_fig_;  // the levels' coordinates of the open ones, side by side
      at.resize(m * u);
      for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t x = 0; x < u; ++x) at[i * u + x] = sweep_.row[i][static_cast<std::size_t>(open[x])];
      }
      for (std::size_t x = 0; x < u; ++x) {
        const std::size_t ox = static_cast<std::size_t>(open[x]);
        double* gx = gram.data() + x * gs;
        for (std::size_t y = x + 1; y < u; ++y) gx[y] = p_.Q[ox * n + static_cast<std::size_t>(open[y])];
        for (std::size_t i = 0; i < m; ++i) {
          const double* ai = at.data() + i * u;
          const double rx = ai[x];
          for (std::size_t y = x + 1; y < u; ++y) gx[y] -= rx * ai[y];
        }
        for (std::size_t y = x + 1; y < u; ++y) gram[y * gs + x] = gx[y];
      }
      // Open coefficient p takes position a (the figures formed over the open ones follow it).
      auto bring = [&](std::size_t a, std::size_t p) {
        if (p == a) return;
        std::swap(open[a], open[p]);
        std::swap_ranges(gram.begin() + static_cast<std::ptrdiff_t>(a * gs), gram.begin() + static_cast<std::ptrdiff_t>(a * gs + u),
                         gram.begin() + static_cast<std::ptrdiff_t>(p * gs));
        for (std::size_t r = 0; r < u; ++r) std::swap(gram[r * gs + a], gram[r * gs + p]);
        for (std::size_t i = 0; i < m; ++i) std::swap(wv[i * u + a], wv[i * u + p]);
      };
      Shrinking& rest = last_rest_;
      const bool bounded = rest.start(*this, node, open, cost);
      std::vector<double>& lean_a = last_lean_a_;
      for (std::size_t a = 0; a < u && !stopped_; ++a) {
        // The triples left are those of the open coefficients after this one: none beats the
        // best where the fit of all of them with those on, grown by the fourth largest of their
        // growths (at most three stay), is clearly above it. The next first choice is the one
        // of largest growth in that fit.
        if (bounded && a > 0) {
          int32_t next = -1;
          if (!rest.drop(open[a - 1], u - a, level() + margin, next)) break;
          for (std::size_t q = a; q < u && next >= 0; ++q) {
            if (open[q] == next) {
              bring(a, q);
              break;
            }
          }
        }
        const int32_t first = open[a];
        const std::size_t jf = static_cast<std::size_t>(first);
        const double with_first = cost + p_.cost[static_cast<std::size_t>(binary_of_[jf])];
        // The chosen part with the first choice: its coefficient -t / 2d, those of the levels on
        // less it times its regression on them; an open column's regression on the levels on
        // less its coordinate on the first choice's level times the first choice's.
        const double bfirst = -0.5 * sweep_.lin[m][jf] / sweep_.diag[m][jf];
        double part_a = size[jf] * std::fabs(bfirst);
        for (std::size_t i = 0; i < m; ++i) {
          part_a += size[static_cast<std::size_t>(sweep_.coef[i])] * std::fabs(bf[i] - wv[i * u + a] * bfirst);
        }
        // The same for the minimisers of the rows' Lagrangians.
        auto lag_part_of = [&](const std::vector<std::vector<double>>& lin, std::size_t at) {
          const double lfirst = -0.5 * lin[m][jf] / sweep_.diag[m][jf];
          double v = size[jf] * std::fabs(lfirst);
          for (std::size_t i = 0; i < m; ++i) {
            v += size[static_cast<std::size_t>(sweep_.coef[i])] * std::fabs(bf[at + i] - wv[i * u + a] * lfirst);
          }
          return v;
        };
        const double lag_part_a = lagrangian_ ? lag_part_of(sweep_.lag_lin, m) : 0.0;
        const double lag2_part_a = two_ ? lag_part_of(sweep_.lag2_lin, 2 * m) : 0.0;
        push_level(first, std::span<const int32_t>(open).subspan(a + 1));
        const double rf = std::sqrt(sweep_.diag[m][jf]);  // the level's pivot (its own entry is not formed)
        const std::size_t after = u - a - 1;
        lean_a.assign(after + kLanes, 0.0);  // a block of pairs past the last (see pair_values)
        std::vector<double>& on_first = last_on_first_;  // the open columns' regressions on the first choice
        on_first.resize(after);
        for (std::size_t z = 0; z < after; ++z) {
          const std::size_t l = static_cast<std::size_t>(open[a + 1 + z]);
          const double w = sweep_.row[m][l] / rf;
          on_first[z] = w;
          lean_a[z] = size[l] + size[jf] * std::fabs(w);
        }
        for (std::size_t i = 0; i < m; ++i) {
          add_lean(after, lean_a.data(), on_first.data(), wv.data() + i * u + a + 1, wv[i * u + a],
                   size[static_cast<std::size_t>(sweep_.coef[i])]);
        }
        double alone = sweep_.base[m + 1] + with_first - allow(part_a);
        if (lagrangian_) alone = std::max(alone, sweep_.lag_base[m + 1] + with_first - lag_allow(lag_part_a));
        if (two_) alone = std::max(alone, sweep_.lag2_base[m + 1] + with_first - lag2_allow(lag2_part_a));
        if (alone < level() + margin) close.push_back({alone, {first, -1, -1}});
        score_pairs(m + 1, std::span<const int32_t>(open).subspan(a + 1), first, with_first, true, part_a, lag_part_a,
                    lag2_part_a, lean_a.data(), gram.data() + (a + 1) * (gs + 1), gs, m);
        pop_level();
      }
    } else {
      score_pairs(m, open, -1, cost, left == 2, part, lag_part, lag2_part, lean.data());
    }
    if (stopped_) return true;
    std::sort(close.begin(), close.end(), [](const Choice& x, const Choice& y) {
      return std::tie(x.value, x.cols) < std::tie(y.value, y.cols);
    });
    std::vector<int8_t>& assign = last_assign_;
    std::vector<int32_t>& set = last_set_;
    floor_map_ = false;
    floor_on_ = false;
    for (const Choice& ch : close) {
      if (ch.value >= level() + margin) break;
      assign = val;
      for (int8_t& a : assign) {
        if (a < 0) a = 0;
      }
      set = fixed_in;
      for (const int c : ch.cols) {
        if (c < 0) continue;
        assign[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])] = 1;
        set.insert(std::upper_bound(set.begin(), set.end(), c), c);
      }
      if (!propagate(assign)) continue;
      // A choice whose Lagrangian with the multipliers of the last choice fitted (mostly a
      // neighbour in the list, one or two columns apart) shows that it cannot beat the best one
      // needs no fit.
      if (!choice_w_.empty()) {
        if (choice_w_ != choice_terms_w_) {
          choice_terms_w_ = choice_w_;
          lagrangian_terms(choice_terms_w_, choice_terms_);
          floor_on_ = false;
        }
        if (!floor_map_) {
          floor_at_.resize(static_cast<std::size_t>(nc_));
          for (std::size_t z = 0; z < u; ++z) floor_at_[static_cast<std::size_t>(open[z])] = z;
          floor_map_ = true;
        }
        const double floor = floor_from_sweep(m, ch.cols, cost, wv, u, choice_terms_);
        if ((std::isnan(floor) ? lagrangian_floor(set, choice_terms_) : floor) >= level() + margin) continue;
      }
      // A choice whose fit cannot beat the best one needs no more than a bound that shows it.
      // Choices fitted one after the other differ by a column or two and mostly meet the same
      // rows: each starts from the rows active where the one before ended.
      stop_above_ = level() + margin;
      active_rows_.clear();
      warm_rows_ = &choice_rows_;
      const Fit f = fit(set, false);
      warm_rows_ = nullptr;
      stop_above_ = kInfinity;
      if (f.exact) choice_rows_ = active_rows_;
      if (f.exact && f.feasible && std::any_of(f.row_mult.begin(), f.row_mult.end(), [](double w) { return w != 0.0; })) {
        choice_w_ = f.row_mult;
      }
      if (!f.exact) {
        unsolved_fit();
        continue;
      }
      if (!f.feasible) continue;
      double value = f.value;
      for (int32_t c : set) value += p_.cost[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])];
      judge(assign, f, value);
      if (stopped_) return true;
    }
    return true;
  }

  // The Lagrangian terms of the multipliers of the last own fit above the node being searched
  // (formed again only where those changed); none where there are none or they are the best
  // subset's.
  const LagTerms* above_terms() {
    if (!above_mult_ || above_mult_->empty() || *above_mult_ == lag_w_) return nullptr;
    if (std::all_of(above_mult_->begin(), above_mult_->end(), [](double w) { return w == 0.0; })) return nullptr;
    if (*above_mult_ != above_w_) {
      above_w_ = *above_mult_;
      lagrangian_terms(above_w_, above_terms_);
    }
    return &above_terms_;
  }

  // The rounding allowance of a value whose minimiser has B = sum s_j |b_j| (see last_choices),
  // without and with the rows' Lagrangian.
  double allow(double b) const { return allow_at(b_scale_ * b + b_unit_ * lin_err_); }
  double allow_at(double b) const { return (gram_err_ * b + lin_err_) * b; }

  // The rounding of a value c0 + b'(q + Gb) formed from the Gram matrix at the minimiser b of a
  // factor of it (beyond that of c0, which the margin covers): the factor's minimiser is the
  // exact one for G + E and q + e (see last_choices), so the least value for G and q lies
  // within allow(B) of it at either minimiser (B = sum s_j |b_j|, taken at the computed one),
  // and forming the sum in double adds (m + 2) eps (|b|'|q| + B^2). Small beside the margin
  // while the coefficients keep to the data's scale; near interpolation (nearly dependent
  // columns cancelling to a small residual with large coefficients) it is not, and the value
  // can even come out below zero.
  //
  // B at the set's own minimiser is not B at the computed one: where columns of different sizes
  // nearly cancel, the rounding of the large ones' entries swamps what the Gram matrix holds of
  // the small one's distance to their span, and the computed minimiser (coefficients near 1) may
  // lie far from the set's own (coefficients of 1e5 and more), whose value is far lower. In units
  // of the columns' sizes (y = s b, the Gram matrix H scaled to a unit diagonal, |E| <= m
  // gram_err_, |e| <= sqrt(m) lin_err_), H (y* - y) = E y + e / 2, so |y* - y| <= |H^-1|
  // (m gram_err_ |y| + sqrt(m) lin_err_ / 2), and |H^-1| follows from `inv_norm`, the norm of
  // the inverse of the rounded matrix, while that times |E| stays below one half. Beyond that
  // the value bounds nothing.
  double value_err(const std::vector<int32_t>& set, const std::vector<double>& b, double inv_norm) const {
    double big = 0.0, lin = 0.0;
    for (std::size_t i = 0; i < set.size() && i < b.size(); ++i) {
      const std::size_t c = static_cast<std::size_t>(set[i]);
      big += col_size_[c] * std::fabs(b[i]);
      lin += std::fabs(p_.q[c] * b[i]);
    }
    const double sum = (static_cast<double>(set.size()) + 2.0) * kEps * (lin + big * big);
    const double own = inv_norm < 0.0 ? big : own_size(set.size(), big, inv_norm);
    const double e = allow_at(big) + allow_at(own) + sum;
    return std::isfinite(e) ? e : kInfinity;
  }
  // The allowances of the last choices below a node (see last_choices): B at the sweep's
  // minimiser b is at most b_scale_ b + b_unit_ e at the choice's own (see own_size; e the
  // rounding of the linear term, the Lagrangians' their own), from the node's inverse, a bound of
  // those of its subsets.
  // Where the node's Gram matrix does not keep clear of its rounding (or its factor drops a
  // column), nothing bounds it, and the allowances stay at the sweep's minimisers: deciding such
  // nodes by the tree instead costs four to seven times the time on sets of 41 powers, roots,
  // logarithms and exponentials of four inputs (near interpolation by nearly dependent columns,
  // where the data rows' fit of a subset lies far below its value from the Gram matrix, is met
  // by the nodes' own bounds, see value_err, and the settling from the data rows).
  void scale_allowances(const Fit& f) {
    b_scale_ = 1.0;
    b_unit_ = 0.0;
    double t = f.inv_norm;
    if (t < 0.0) {
      const std::size_t m = f.set.size(), n = static_cast<std::size_t>(nc_);
      std::vector<double> g(m * m), l;
      std::vector<char> dropped;
      for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < m; ++j) g[i * m + j] = p_.Q[static_cast<std::size_t>(f.set[i]) * n + static_cast<std::size_t>(f.set[j])];
      }
      if (!cholesky(g, static_cast<int>(m), 0.0, l, dropped) ||
          std::any_of(dropped.begin(), dropped.end(), [](char c) { return c != 0; })) {
        return;
      }
      t = scaled_inverse_trace(l, dropped, f.set);
      f.inv_norm = t;
    }
    const double m = static_cast<double>(f.set.size());
    const double rho = 2.0 * t * m * gram_err_;
    if (!(rho < 0.5)) return;
    const double h = std::sqrt(m) * 2.0 * t / (1.0 - rho);
    b_scale_ = 1.0 + h * m * gram_err_;
    b_unit_ = h * 0.5 * std::sqrt(m);
  }
  // B at the set's own minimiser, given B at the computed one and `inv_norm` (see value_err);
  // infinite where the rounding of the Gram matrix may reach its least eigenvalue.
  double own_size(std::size_t set_size, double big, double inv_norm) const {
    const double m = static_cast<double>(set_size);
    // (Twice the norm: the inverse it is formed from carries rounding of its own.)
    const double rho = 2.0 * inv_norm * m * gram_err_;
    if (!(rho < 0.5)) return kInfinity;
    const double h = 2.0 * inv_norm / (1.0 - rho);
    return big + std::sqrt(m) * h * (m * gram_err_ * big + 0.5 * std::sqrt(m) * lin_err_);
  }
  // The trace of the inverse of a set's Gram matrix scaled to a unit diagonal (a bound on its
  // norm), from its factor l (columns the factor dropped left out): the squares of L^-1 S.
  double scaled_inverse_trace(const std::vector<double>& l, const std::vector<char>& dropped,
                              const std::vector<int32_t>& set) const {
    const std::size_t m = set.size();
    std::vector<double>& w = trace_w_;
    double t = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      if (dropped[i]) continue;
      w.assign(m, 0.0);
      w[i] = col_size_[static_cast<std::size_t>(set[i])];
      for (std::size_t r = i; r < m; ++r) {
        if (dropped[r]) continue;
        double x = w[r];
        for (std::size_t c = i; c < r; ++c) x -= l[r * m + c] * w[c];
        w[r] = x / l[r * m + r];
        t += w[r] * w[r];
      }
    }
    return std::isfinite(t) ? t : kInfinity;
  }
  double lag_allow(double b) const {
    b = b_scale_ * b + b_unit_ * best_terms_.lin_err;
    return (gram_err_ * b + best_terms_.lin_err) * b + best_terms_.c0_err;
  }
  double lag2_allow(double b) const {
    b = b_scale_ * b + b_unit_ * above_terms_.lin_err;
    return (gram_err_ * b + above_terms_.lin_err) * b + above_terms_.c0_err;
  }

  // The fit of a node's set as its free coefficients leave one by one, from the node's minimiser
  // and inverse: the inverse of the set left is the node's less one rank-one term for each
  // coefficient gone, so a coefficient's column of it costs O(set x gone). With the growths of
  // those left, this bounds the subsets of the open coefficients not yet gone.
  struct Shrinking {
    const std::vector<double>* inv = nullptr;
    std::vector<std::size_t> at;       // position in the node's set of each coefficient
    std::vector<double> b, hd;         // minimiser and diagonal of the inverse, of the set left
    std::vector<double> gone;          // the rank-one terms' columns (scaled by 1 / sqrt(d)), m each
    std::size_t ngone = 0;
    std::vector<char> left;            // whether each position is still in the set
    std::vector<int32_t> free;         // positions of the open coefficients
    std::vector<int32_t> coef;         // the coefficient at each position
    double value = 0.0, extra = 0.0;   // the fit's value; the binaries' costs that stay
    std::size_t m = 0;

    bool start(Search& s, const Fit* node, const std::vector<int32_t>& open, double cost) {
      if (!node || node->drop.empty() || !node->has_inverse() || node->free_b.size() != node->set.size()) return false;
      inv = &inverse(*node);
      m = node->set.size();
      at.assign(static_cast<std::size_t>(s.nc_), m);
      for (std::size_t k = 0; k < m; ++k) at[static_cast<std::size_t>(node->set[k])] = k;
      coef = node->set;
      free.clear();
      for (int32_t c : open) {
        if (at[static_cast<std::size_t>(c)] == m) return false;
        free.push_back(static_cast<int32_t>(at[static_cast<std::size_t>(c)]));
      }
      b = node->free_b;
      hd.resize(m);
      for (std::size_t k = 0; k < m; ++k) hd[k] = (*inv)[k * m + k];
      ngone = 0;
      left.assign(m, 1);
      value = node->unconstrained;
      extra = cost;
      for (int32_t c : open) extra += std::min(0.0, s.p_.cost[static_cast<std::size_t>(s.binary_of_[static_cast<std::size_t>(c)])]);
      return true;
    }

    // Takes coefficient c out; true while the subsets of the `remaining` open ones left may beat
    // `level` (also where the inverse's diagonal has lost its sign to rounding), with `next` the
    // one of them of largest growth (-1 where not known).
    bool drop(int32_t c, std::size_t remaining, double level, int32_t& next) {
      const std::size_t t = at[static_cast<std::size_t>(c)];
      if (gone.size() < (ngone + 1) * m) gone.resize((ngone + 1) * m);
      double* col = gone.data() + ngone * m;
      std::copy(inv->begin() + static_cast<std::ptrdiff_t>(t * m), inv->begin() + static_cast<std::ptrdiff_t>((t + 1) * m), col);
      for (std::size_t h = 0; h < ngone; ++h) {
        const double* g = gone.data() + h * m;
        const double gt = g[t];
        for (std::size_t k = 0; k < m; ++k) col[k] -= g[k] * gt;
      }
      const double d = col[t];
      next = -1;
      if (!(d > 0.0) || !std::isfinite(d)) return true;
      const double bt = b[t];
      value += bt * bt / d;
      const double scale = 1.0 / std::sqrt(d);
      for (std::size_t k = 0; k < m; ++k) {
        b[k] -= col[k] * bt / d;
        col[k] *= scale;
        hd[k] -= col[k] * col[k];
      }
      left[t] = 0;
      ++ngone;
      // At most three of the remaining stay: the fourth largest growth at least is added.
      double top[4] = {0.0, 0.0, 0.0, 0.0}, most = -1.0;
      std::size_t counted = 0;
      for (int32_t k : free) {
        const std::size_t q = static_cast<std::size_t>(k);
        if (!left[q]) continue;
        ++counted;
        if (!(hd[q] > 0.0)) return true;
        double g = b[q] * b[q] / hd[q];
        if (g > most) {
          most = g;
          next = coef[q];
        }
        for (double& x : top) {
          if (g > x) std::swap(g, x);
        }
      }
      const double bound = value + extra + (counted == remaining && remaining >= 4 ? top[3] : 0.0);
      return !(bound >= level);
    }
  };

  // A last choice: the lower bound of its value and the free coefficients it adds (-1 for none).
  struct Choice {
    double value;
    std::array<int32_t, 3> cols;
  };

  // Scores the subsets that add to the sweep's `level` levels one or, with `pairs`, two of the
  // coefficients `open`, and keeps in the close list those that may beat the best one (with
  // `first`, the coefficient of the last level, beside them; `cost` the binaries' costs of the
  // levels). `part`, `lag_part`, `lag2_part` and `lean` (one per open coefficient) are the
  // figures of the rounding allowance (see last_choices) for the levels. The second Lagrangian is
  // formed only for a choice the others leave below the level. With `gram`, what the levels
  // before `from` leave of the Gram entry of open[x] and open[y] is at gram[x * stride + y]
  // (x < y), and only the levels from there on are subtracted. Stops the search at the node limit or the time
  // limit.
  [[gnu::target_clones("avx512f", "avx2", "default")]] void score_pairs(std::size_t level, std::span<const int32_t> open,
                                                                       int32_t first, double cost, bool pairs, double part,
                   double lag_part, double lag2_part, const double* lean, const double* gram = nullptr,
                   std::size_t stride = 0, std::size_t from = 0) {
    const std::size_t n = static_cast<std::size_t>(nc_), m = level;
    const std::size_t lv0 = gram ? from : 0, nl = m - lv0;  // the levels whose parts are subtracted here
    const double base = sweep_.base[m] + cost, lag_base = sweep_.lag_base[m] + cost, lag2_base = sweep_.lag2_base[m] + cost;
    const std::vector<double>& diag = sweep_.diag[m];
    const std::vector<double>& lin = sweep_.lin[m];
    const std::vector<double>& lag_lin = sweep_.lag_lin[m];
    const std::vector<double>& lag2_lin = sweep_.lag2_lin[m];
    const double margin = 1e3 * tol_;
    std::vector<Choice>& close = last_close_;
    // For the pairs, the free columns' figures side by side (level by level for the sweep's
    // coordinates), so that a column's pairs are scored in vector loops.
    const std::size_t u = open.size();
    std::vector<double>& fig = last_fig_;
    // Each row has room for a block of pairs past the last (see pair_values).
    const std::size_t su = u + kLanes;
    if (pairs) {
      fig.resize((nl + 8) * su);
      for (std::size_t z = 0; z < u; ++z) {
        const std::size_t l = static_cast<std::size_t>(open[z]);
        for (std::size_t i = 0; i < nl; ++i) fig[i * su + z] = sweep_.row[lv0 + i][l];
        fig[nl * su + z] = diag[l];
        fig[(nl + 1) * su + z] = lin[l];
        fig[(nl + 2) * su + z] = lag_lin[l];
        fig[(nl + 3) * su + z] = 1e-9 * std::fabs(p_.Q[l * n + l]);
        fig[(nl + 4) * su + z] = p_.cost[static_cast<std::size_t>(binary_of_[l])];
        fig[(nl + 7) * su + z] = lag2_lin[l];
      }
      for (std::size_t z = u; z < su; ++z) {
        for (std::size_t i = 0; i < nl; ++i) fig[i * su + z] = 0.0;
        fig[nl * su + z] = 1.0;
        fig[(nl + 1) * su + z] = 0.0;
        fig[(nl + 2) * su + z] = 0.0;
        fig[(nl + 3) * su + z] = 0.0;
        fig[(nl + 4) * su + z] = kInfinity;
        fig[(nl + 7) * su + z] = 0.0;
      }
    }
    // The rows of the figures, which are formed and used for the pairs alone (without them the
    // list may hold nothing, and no pointer into it is formed).
    const auto fig_row = [&](std::size_t r) { return pairs ? fig.data() + r * su : nullptr; };
    const double* dl0 = fig_row(nl);
    const double* tl0 = fig_row(nl + 1);
    const double* sl0 = fig_row(nl + 2);
    const double* th0 = fig_row(nl + 3);
    const double* cl0 = fig_row(nl + 4);
    double* c0 = fig_row(nl + 5);  // what the sweep left of the pair's Gram entries
    const double* s2l0 = fig_row(nl + 7);  // the second Lagrangian's linear terms
    const double ge = gram_err_, le = lin_err_;
    for (std::size_t a = 0; a < u; ++a) {
      // Each subset scored counts as a node.
      const int64_t scored = pairs ? static_cast<int64_t>(u - a) : 1;
      if (out_of_limits(scored)) {
        stopped_ = true;
        return;
      }
      nodes_ += scored;
      const std::size_t k = static_cast<std::size_t>(open[a]);
      const double dk = diag[k], tk = lin[k], sk = lag_lin[k], s2k = lag2_lin[k];
      // A column that those before nearly span is decided on its own fit.
      const bool kept = dk > 1e-9 * std::fabs(p_.Q[k * n + k]);
      const double ck = p_.cost[static_cast<std::size_t>(binary_of_[k])];
      const double vk = kept ? base - 0.25 * tk * tk / dk + ck : -kInfinity;
      const double lk = kept ? lag_base - 0.25 * sk * sk / dk + ck : -kInfinity;
      const double l2k = kept ? lag2_base - 0.25 * s2k * s2k / dk + ck : -kInfinity;
      if (!kept) {
        close.push_back({-kInfinity, {first, open[a], -1}});
      } else {
        // The single choice, less its allowance (its coefficient -t / 2d).
        const double wk = lean[a] * 0.5 / dk;
        const double one = vk - allow(part + wk * std::fabs(tk));
        double v = lagrangian_ ? std::max(one, lk - lag_allow(lag_part + wk * std::fabs(sk))) : one;
        if (two_ && v < this->level() + margin) v = std::max(v, l2k - lag2_allow(lag2_part + wk * std::fabs(s2k)));
        if (v < this->level() + margin) close.push_back({v, {first, open[a], -1}});
      }
      if (!pairs) continue;
      if (!kept) {
        for (std::size_t z = a + 1; z < u; ++z) close.push_back({-kInfinity, {first, open[a], open[z]}});
        continue;
      }
      // With the Gram table and one level of the sweep after it (the last three choices), the
      // pairs' Gram entries are formed with their values.
      const bool fresh = gram && nl == 1 && !lagrangian_;
      if (gram) {
        if (!fresh) std::copy(gram + a * stride + a + 1, gram + a * stride + u, c0 + a + 1);
      } else {
        const double* qk = p_.Q.data() + k * n;
        for (std::size_t z = a + 1; z < u; ++z) c0[z] = qk[open[z]];
      }
      for (std::size_t i = 0; i < nl && !fresh; ++i) {
        const double* ri = fig.data() + i * su;
        const double rk = ri[a];
        for (std::size_t z = a + 1; z < u; ++z) c0[z] -= rk * ri[z];
      }
      // The pairs' values, less their allowances, in place of their Gram entries, then those
      // that may beat the best. The pair's coefficients: b_l = -t_l / 2d_l (what the sweep and
      // k left of l), b_k = (-t_k / 2 - c b_l) / d_k.
      const double hk = 1.0 / dk, lk_lean = lean[a];
      const double limit = this->level() + margin;
      if (!lagrangian_) {
        // The same without the rows' Lagrangian, in a vector loop: a pair whose second column k
        // nearly spans (dl at most its threshold) is marked by `rest` and decided on its own fit.
        double* rest = c0 + su;
        const std::size_t blocks = (u - a - 1 + kLanes - 1) / kLanes;
        const std::size_t to = a + 1 + blocks * kLanes;
        if (fresh) {
          if (!pair_values<true>(a + 1, to, c0, rest, dl0, tl0, th0, cl0, lean, vk, tk, hk, lk_lean, part, ge, le, b_scale_, b_unit_ * le, limit,
                                 gram + a * stride, fig.data(), fig[a]))
            continue;
        } else {
          std::fill(c0 + u, c0 + su, 0.0);
          if (!pair_values<false>(a + 1, to, c0, rest, dl0, tl0, th0, cl0, lean, vk, tk, hk, lk_lean, part, ge, le, b_scale_, b_unit_ * le, limit))
            continue;
        }
        for (std::size_t z = a + 1; z < u; ++z) {
          if (!(rest[z] > 0.0)) {
            close.push_back({-kInfinity, {first, open[a], open[z]}});
          } else if (c0[z] < limit) {
            close.push_back({c0[z], {first, open[a], open[z]}});
          }
        }
        continue;
      } else {
        for (std::size_t z = a + 1; z < u; ++z) {
          const double c = c0[z];
          const double dl = dl0[z] - c * c * hk;
          const bool second = dl > th0[z];  // else decided on the pair's own fit
          const double hl = 1.0 / (second ? dl : 1.0);
          const double tl = tl0[z] - c * tk * hk;
          const double bl = -0.5 * tl * hl, bk = (-0.5 * tk - c * bl) * hk;
          double v = vk - 0.25 * tl * tl * hl + cl0[z] - allow(part + lk_lean * std::fabs(bk) + lean[z] * std::fabs(bl));
          const double sl = sl0[z] - c * sk * hk;
          const double gl = -0.5 * sl * hl, gk = (-0.5 * sk - c * gl) * hk;
          v = std::max(v, lk - 0.25 * sl * sl * hl + cl0[z] - lag_allow(lag_part + lk_lean * std::fabs(gk) + lean[z] * std::fabs(gl)));
          if (two_ && v < limit) {
            const double s2l = s2l0[z] - c * s2k * hk;
            const double g2l = -0.5 * s2l * hl, g2k = (-0.5 * s2k - c * g2l) * hk;
            v = std::max(v, l2k - 0.25 * s2l * s2l * hl + cl0[z] -
                                lag2_allow(lag2_part + lk_lean * std::fabs(g2k) + lean[z] * std::fabs(g2l)));
          }
          c0[z] = second ? v : -kInfinity;
        }
      }
      for (std::size_t z = a + 1; z < u; ++z) {
        if (c0[z] < limit) close.push_back({c0[z], {first, open[a], open[z]}});
      }
    }
  }

  // The least-squares fit of a set from the data rows by Householder reflections, and a bound on
  // the rounding of its value (which grows with the residual and the set's conditioning, not
  // with the output's own magnitude). Dependent columns are left out (held at 0).
  struct DataFit {
    double value = 0.0, err = 0.0;
    std::vector<double> b;
    std::vector<char> kept;  // the columns not spanned by those before them
    // Where every column is kept: R (k x k, row-major, upper), the head of Q' times the target
    // (-data_z) and the squares of its tail (the least value), and the rounding unit of the
    // residual (err is 2 |r| d + d^2 for a residual r).
    std::vector<double> r, head;
    double tail = 0.0, d = 0.0;
    // Where a column was taken for spanned: R of the kept columns (rank x rank, row-major, upper),
    // the head of Q' times the target, and each column's coordinates on the kept ones (k x rank,
    // row-major; a kept column's are its unit vector), from which its fit under the rows follows
    // (data_fit_under_rows).
    std::vector<double> kept_r, kept_head, on_kept;
    // Fitted in 113-bit arithmetic keeping every column the others do not span exactly (see
    // data_fit_in). Where every column is kept, its factor (the identity) is that of the
    // coefficients w = R x, x = S w (`shift`, S = R^-1, k x k row-major, upper triangular, in 113
    // bits): see data_fit_under_rows.
    bool precise = false;
    std::vector<Quad> shift;
    std::vector<Quad> exact_b;  // its coefficients in 113 bits (those in `b` rounded)
  };
  // `reduced`: from the data rows reduced once to the candidates' triangle (reduce_data), whose
  // rows beyond a set's last candidate are zero in its columns: the same fit on min(points,
  // candidates) rows or fewer, from a nearby problem as the fit from every point is (the
  // reduction's backward error is allowed for in the rounding bound).
  DataFit data_fit(const std::vector<int32_t>& set, bool reduced = false) { return data_fit_in<double>(set, reduced); }
  // The fit that decides a value close to the best one: where the margin has followed the best
  // value down (near interpolation) and the rounding of the fit in double exceeds it, the fit in
  // long double, whose bound is some two thousand times smaller: from the data rows reduced once
  // in long double (reduce_data_long), a few times cheaper than from every point. Not under rows
  // on the coefficients: the fit under them works on its factor in double, where a point from one
  // in long double can break a row by far more than rounding.
  DataFit close_fit(const std::vector<int32_t>& set) {
    DataFit f = data_fit(set);
    if (!(f.err > tol_) || !(tol_ < first_tol_) || !p_.coef_rows.empty()) return f;
    DataFit g = data_fit_in<long double>(set, true);
    return g.err < f.err ? g : f;
  }
  // The same in arithmetic of type T (long double for the fits that decide values close to the
  // best one on columns so ill-conditioned that double leaves their values in doubt).
  //
  // A column is taken for spanned by those before it within `spanned` of its length. Columns
  // written to 15 digits as copies, multiples or sums of others stay within some 1e-14 of them;
  // one 1e-13 to 1e-12 of its length off the others' span is resolved by the rows and may fit far
  // better than the set without it, but only with coefficients of 1e9 and more, whose rows and
  // bounds hold only to a share of their terms. Such a column is kept where the fit keeps the
  // rows and bounds as tightly as the answer's point must; else it is taken for spanned.
  // A column is taken for spanned only where it is so to the written digits of the columns (see
  // spanned_by_digits): one further off, however near, is resolved by the file's numbers, and the
  // set may fit far better with it (with coefficients of 1e12 and more) than the set without it,
  // whose value is then no bound of the set's. Such a set is fitted again with `resolve`, in
  // 113-bit arithmetic from the data rows, keeping every column that those before it do not span
  // to the rounding of that work: its value is the set's least to far below the margin, and
  // bounds every subset's from below. Its fit under rows is had from the factor of the
  // coefficients R b (see DataFit::shift).
  template <class T>
  DataFit data_fit_in(const std::vector<int32_t>& set, bool reduced, double spanned = 1e-13, bool resolve = false) {
    // The reduction is in double, and once more in long double for the fits in long double (a
    // reduction in double would carry the rounding of double into them).
    constexpr bool wide = std::is_same_v<T, long double>;
    if constexpr (!std::is_same_v<T, double> && !wide) reduced = false;
    if (reduced && !wide && !reduced_done_) reduce_data();
    if (reduced && wide && !reduced_long_done_) {
      // The reduction costs some points x candidates^2 steps in long double: made at once where
      // that is small, else once the fits from every point have cost as much.
      const double n = static_cast<double>(p_.data_z.size()), nc = static_cast<double>(nc_);
      if (n * nc * nc <= kLongReductionAtOnce || long_fits_work_ >= n * nc * nc) {
        reduce_data_long();
      } else {
        long_fits_work_ += n * static_cast<double>(set.size() * set.size());
        reduced = false;
      }
    }
    if ((wide ? reduced_long_rows_ : reduced_rows_) == 0) reduced = false;
    const std::size_t n = p_.data_z.size(), nc = static_cast<std::size_t>(nc_), k = set.size();
    // The set's columns one after the other (column-major), the rows at and beyond each one's
    // stop zero in it, and the target -z: the fit sets the coefficients so that data_z + A b is
    // least.
    const std::size_t rows = !reduced ? n : wide ? reduced_long_rows_ : reduced_rows_;
    std::vector<T> a(rows * k), z(rows);
    std::vector<std::size_t> diag(k, 0);
    std::vector<std::size_t> stop(k, rows);
    std::vector<char> kept(k, 0);
    double zn = 0.0;
    for (double v : p_.data_z) zn += v * v;
    zn = std::sqrt(zn);
    T beyond = 0.0;  // the squares of the target in rows no column reaches
    if (reduced) {
      auto from = [&](const auto& src, auto tail) {
        std::size_t reach = 0;
        for (std::size_t j = 0; j < k; ++j) {
          const std::size_t c = static_cast<std::size_t>(set[j]);
          std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(c * rows), rows, a.begin() + static_cast<std::ptrdiff_t>(j * rows));
          reach = std::max(reach, std::min(rows, c + 1));
          stop[j] = reach;
        }
        for (std::size_t i = 0; i < rows; ++i) z[i] = -src[nc * rows + i];
        beyond = tail;
      };
      if constexpr (wide) from(reduced_long_, reduced_long_tail_);
      else from(reduced_, reduced_tail_);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        z[i] = -p_.data_z[i];
        for (std::size_t j = 0; j < k; ++j) a[j * n + i] = p_.data_a[i * nc + static_cast<std::size_t>(set[j])];
      }
    }
    std::size_t r = 0;  // rows of R so far
    double rmax = 0.0, rmin = kInfinity;
    std::vector<T> colnorm(k, 0.0);
    for (std::size_t j = 0; j < k; ++j) {
      const T* aj = a.data() + j * rows;
      for (std::size_t i = 0; i < stop[j]; ++i) colnorm[j] += aj[i] * aj[i];
      colnorm[j] = num_sqrt(colnorm[j]);
    }
    std::vector<T> v, t;
    std::vector<int32_t> before;  // the columns kept so far
    std::vector<std::size_t> at;  // and their positions in the set
    bool nearly = false;  // a column kept 1e-13 to 1e-12 of its length off the span before it
    for (std::size_t j = 0; j < k && r < rows; ++j) {
      T* aj = a.data() + j * rows;
      const std::size_t end = std::max(stop[j], r + 1);
      T s = 0.0;
      for (std::size_t i = r; i < end; ++i) s += aj[i] * aj[i];
      const T norm = num_sqrt(s);
      if (resolve) {
        // Spanned only where its distance to the kept columns' span is within the rounding of
        // the work (its coordinates on them, R t = the head of the column, times their lengths):
        // the value is then the set's least one, which bounds every subset's from below.
        t.assign(r, 0.0);
        for (std::size_t i = r; i-- > 0;) {
          T x = aj[i];
          for (std::size_t c = i + 1; c < r; ++c) x -= a[at[c] * rows + i] * t[c];
          t[i] = x / a[at[i] * rows + i];
        }
        T sizes = colnorm[j];
        for (std::size_t c = 0; c < r; ++c) sizes += num_abs(t[c]) * colnorm[at[c]];
        if (!(norm > 8.0 * static_cast<double>(rows + k) * num_eps<T>() * sizes)) continue;
      } else if (!(norm > spanned * colnorm[j])) {
        // Spanned by the columns before it, to their written digits; else the set is fitted again
        // keeping it.
        if (!spanned_by_digits(before, set[j])) return data_fit_in<Quad>(set, false, spanned, true);
        continue;
      }
      before.push_back(set[j]);
      at.push_back(j);
      if (!(norm > 1e-12 * colnorm[j])) nearly = true;
      const T alpha = aj[r] > 0.0 ? -norm : norm;
      v.assign(aj + r, aj + end);
      v[0] -= alpha;
      T vv = 0.0;
      for (T x : v) vv += x * x;
      if (vv > 0.0) {
        auto reflect = [&](T* col) {
          T d = 0.0;
          for (std::size_t i = r; i < end; ++i) d += v[i - r] * col[i];
          d = 2.0 * d / vv;
          for (std::size_t i = r; i < end; ++i) col[i] -= d * v[i - r];
        };
        for (std::size_t c = j; c < k; ++c) reflect(a.data() + c * rows);
        reflect(z.data());
      }
      kept[j] = 1;
      diag[j] = r;
      // The residual does not change with the columns' scales: their conditioning is taken on
      // columns of unit length.
      rmax = std::max(rmax, static_cast<double>(num_abs(aj[r]) / colnorm[j]));
      rmin = std::min(rmin, static_cast<double>(num_abs(aj[r]) / colnorm[j]));
      ++r;
    }
    DataFit f;
    f.kept = kept;
    T value = beyond;
    for (std::size_t i = r; i < rows; ++i) value += z[i] * z[i];
    f.value = static_cast<double>(value);
    // R b = the head of Q'z, from the last kept column up.
    std::vector<T> b(k, 0.0);
    for (std::size_t jj = k; jj-- > 0;) {
      if (!kept[jj]) continue;
      const std::size_t row = diag[jj];
      T s = z[row];
      for (std::size_t c = jj + 1; c < k; ++c) s -= a[c * rows + row] * b[c];
      b[jj] = s / a[jj * rows + row];
    }
    f.b.assign(b.begin(), b.end());
    if (resolve) f.exact_b.assign(b.begin(), b.end());
    // The computed residual is that of a nearby problem: off by about eps (1 + 2 kappa) |z|
    // (the reduction's rows one more such problem).
    const double kappa = r == 0 ? 1.0 : static_cast<double>(k) * rmax / rmin;
    const std::size_t length = reduced ? n + nc + rows + k : n + k;
    const double d = 8.0 * static_cast<double>(length) * num_eps<T>() * (1.0 + 2.0 * kappa) * zn;
    f.err = 2.0 * std::sqrt(f.value) * d + d * d;
    f.d = d;
    if (resolve) {
      // And the value's own rounding to double.
      f.err += 2.0 * kEps * f.value;
      f.precise = true;
      if (r == k && k > 0) {
        // For its fit under rows, the coefficients w = R x, x = S w with S = R^-1 (upper
        // triangular, formed in 113 bits, as are the rows and bounds in w): the objective is
        // tail + |w - head|^2, a factor (the identity) whose figures in double hold the value to
        // the rounding of a fit on orthogonal columns, however nearly dependent the set's own
        // columns are.
        f.shift.assign(k * k, 0.0);
        for (std::size_t c = 0; c < k; ++c) {
          // Column c of R^-1: R s = e_c.
          for (std::size_t i = c + 1; i-- > 0;) {
            T x = i == c ? T(1.0) : T(0.0);
            for (std::size_t q = i + 1; q <= c; ++q) x -= a[q * rows + i] * f.shift[q * k + c];
            f.shift[i * k + c] = x / a[i * rows + i];
          }
        }
        f.r.assign(k * k, 0.0);
        for (std::size_t i = 0; i < k; ++i) f.r[i * k + i] = 1.0;
        f.head.assign(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(k));
        f.tail = f.value;
        f.d = 8.0 * static_cast<double>(length) * kEps * (1.0 + 2.0 * static_cast<double>(k)) * zn;
      }
      return f;
    }
    if (r < k && r > 0) {
      f.kept_r.assign(r * r, 0.0);
      f.kept_head.assign(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(r));
      f.tail = f.value;
      f.on_kept.assign(k * r, 0.0);
      std::vector<std::size_t> at;  // the kept columns' positions in the set, in order
      for (std::size_t j = 0; j < k; ++j) {
        if (kept[j]) at.push_back(j);
      }
      for (std::size_t i = 0; i < r; ++i) {
        for (std::size_t c = i; c < r; ++c) f.kept_r[i * r + c] = static_cast<double>(a[at[c] * rows + i]);
      }
      for (std::size_t j = 0, seen = 0; j < k; ++j) {
        if (kept[j]) {
          f.on_kept[j * r + seen++] = 1.0;
          continue;
        }
        // Spanned by the `seen` kept columns before it: R t = its head (rows below are rounding).
        std::vector<T> t(seen, 0.0);
        for (std::size_t i = seen; i-- > 0;) {
          T v = a[j * rows + i];
          for (std::size_t c = i + 1; c < seen; ++c) v -= a[at[c] * rows + i] * t[c];
          t[i] = v / a[at[i] * rows + i];
        }
        for (std::size_t i = 0; i < seen; ++i) f.on_kept[j * r + i] = static_cast<double>(t[i]);
      }
    }
    if (r == k) {
      f.r.assign(k * k, 0.0);
      for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t c = i; c < k; ++c) f.r[i * k + c] = a[c * rows + i];
      }
      f.head.assign(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(k));
      f.tail = f.value;
      f.d = d;
    }
    if (nearly && !data_fit_holds(set, f, true)) return data_fit_in<T>(set, reduced, 1e-12);
    return f;
  }

  // Whether column `col` lies within what the written digits of the columns account for of the
  // span of `before` (columns of the data): its distance to their span, worked out in long double
  // from the data, is at most the length of its entries' roundings plus those of the others times
  // its coordinates on them (every column within that may be an exact combination of the others,
  // written to the file's digits), and the rounding of the work. A column further off is resolved
  // by the file's numbers however near it lies: the sets holding it may fit far better with it.
  bool spanned_by_digits(const std::vector<int32_t>& before, int32_t col) const {
    const std::size_t n = p_.data_z.size(), nc = static_cast<std::size_t>(nc_), m = before.size();
    if (n == 0 || written_.size() != nc || m >= n) return true;
    // The columns side by side (column-major), `col` last.
    std::vector<long double> a(n * (m + 1));
    std::vector<long double> len(m + 1, 0.0L);
    for (std::size_t j = 0; j <= m; ++j) {
      const std::size_t c = static_cast<std::size_t>(j < m ? before[j] : col);
      for (std::size_t i = 0; i < n; ++i) {
        a[j * n + i] = p_.data_a[i * nc + c];
        len[j] += a[j * n + i] * a[j * n + i];
      }
      len[j] = std::sqrt(len[j]);
    }
    std::vector<long double> v;
    for (std::size_t j = 0; j < m; ++j) {
      long double* aj = a.data() + j * n;
      long double s = 0.0L;
      for (std::size_t i = j; i < n; ++i) s += aj[i] * aj[i];
      const long double norm = std::sqrt(s);
      if (!(norm > 0.0L)) return false;
      const long double alpha = aj[j] > 0.0L ? -norm : norm;
      v.assign(aj + j, aj + n);
      v[0] -= alpha;
      long double vv = 0.0L;
      for (long double x : v) vv += x * x;
      if (!(vv > 0.0L)) continue;
      for (std::size_t c = j; c <= m; ++c) {
        long double* col_c = a.data() + c * n;
        long double d = 0.0L;
        for (std::size_t i = j; i < n; ++i) d += v[i - j] * col_c[i];
        d = 2.0L * d / vv;
        for (std::size_t i = j; i < n; ++i) col_c[i] -= d * v[i - j];
      }
    }
    const long double* last = a.data() + m * n;
    long double off = 0.0L;
    for (std::size_t i = m; i < n; ++i) off += last[i] * last[i];
    off = std::sqrt(off);
    // Its coordinates on the others: R t = the head of the reflected column.
    std::vector<long double> t(m, 0.0L);
    for (std::size_t i = m; i-- > 0;) {
      long double x = last[i];
      for (std::size_t c = i + 1; c < m; ++c) x -= a[c * n + i] * t[c];
      t[i] = x / a[i * n + i];
    }
    long double digits = written_[static_cast<std::size_t>(col)], sizes = len[m];
    for (std::size_t j = 0; j < m; ++j) {
      if (!std::isfinite(t[j])) return false;
      digits += std::fabs(t[j]) * written_[static_cast<std::size_t>(before[j])];
      sizes += std::fabs(t[j]) * len[j];
    }
    const long double work = 8.0L * static_cast<long double>(n + m + 1) * std::numeric_limits<long double>::epsilon() * sizes;
    return off <= digits + work;
  }

  // The fit of a set under its rows and bounds from the data rows, given its fit without them
  // (`free`): min tail + |R b - head|^2 by the dual active-set method on the factor R, its value
  // evaluated from the residual R b - head rather than from the Gram matrix, so that its rounding
  // grows with the residual and the columns' conditioning, as the free fit's. `state`: 0 a fit,
  // 1 no point keeps the rows and bounds, 2 not decided (a dependent column, a program that
  // cannot be solved), 3 the program's minimum, whose value bounds the set's from below (the
  // method ends at the minimum with the active rows held as equalities, their multipliers
  // nonnegative), but whose point breaks a row or bound beyond what the answer may.
  // With `at_least`, the method may stop where the value of its point, less its rounding, reaches
  // that level: the value there bounds the minimum from below (state 3).
  DataFit data_fit_under_rows(const std::vector<int32_t>& set, const DataFit& free, int& state, double at_least = kInfinity) {
    state = 2;
    if (free.precise && free.shift.empty()) {
      // No factor to fit it under the rows from: its value without them bounds the set's from
      // below (rows and bounds only raise it).
      state = 3;
      return free;
    }
    const std::size_t k = set.size();
    // v - (2 sqrt(v) d + d^2) >= at_least where v >= (sqrt(at_least + 2 d^2) + d)^2 (and 1e-9 of
    // it beyond, so that a value stopped there clears the level past the rounding of the test).
    const double stop_above = at_least >= 0.0 && at_least < kInfinity
                                  ? std::pow(std::sqrt(at_least + 2.0 * free.d * free.d) + free.d, 2) * (1.0 + 1e-9)
                                  : kInfinity;
    if (k > 0 && free.r.size() != k * k && !free.kept_r.empty()) return spanned_fit_under_rows(set, free, state, stop_above);
    if (free.r.size() != k * k || k == 0) return free;
    const int m = static_cast<int>(k);
    // Objective b'(R'R)b + a'b + const with a = -2 R' head; the factor of R'R is R'.
    std::vector<double> l(k * k, 0.0), a(k, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
      for (std::size_t j = 0; j <= i; ++j) l[i * k + j] = free.r[j * k + i];
      for (std::size_t j = 0; j <= i; ++j) a[i] -= 2.0 * free.r[j * k + i] * free.head[j];
    }
    std::span<Con> cons = constraints_of(set);
    std::vector<Con> in_w;
    if (free.precise) {
      // The rows and bounds n'x >= b in the coefficients w of the factor (x = S w): n'S w >= b,
      // each of unit length.
      in_w.resize(cons.size());
      std::vector<Quad> nw(k);
      for (std::size_t e = 0; e < cons.size(); ++e) {
        form(cons[e]);
        Quad len = 0;
        for (std::size_t j = 0; j < k; ++j) {
          Quad v = 0;
          for (std::size_t i = 0; i <= j; ++i) v += static_cast<Quad>(cons[e].n[i]) * free.shift[i * k + j];
          nw[j] = v;
          len += v * v;
        }
        len = num_sqrt(len);
        if (!(len > 0)) len = 1;
        in_w[e].n.assign(k, 0.0);
        for (std::size_t j = 0; j < k; ++j) in_w[e].n[j] = static_cast<double>(nw[j] / len);
        in_w[e].b = static_cast<double>(static_cast<Quad>(cons[e].b) / len);
        in_w[e].eq = cons[e].eq;
        in_w[e].row = cons[e].row;
      }
      cons = std::span<Con>(in_w);
    }
    std::vector<double> x, mult;
    const std::function<double(const std::vector<double>&)> value_of = [&](const std::vector<double>& at) {
      return factor_value(free.r, free.head, free.tail, at);
    };
    QpEnd end = dual_active_set(l, m, a, cons, x, mult, stop_above < kInfinity ? &value_of : nullptr, stop_above);
    if (end == QpEnd::infeasible || (end == QpEnd::spanned && !feasible_lp(m, cons))) {
      state = 1;
      return free;
    }
    std::vector<Con> eased;
    if (end == QpEnd::spanned && x.size() == k) {
      // Rows parallel to rounding that leave between them a band thinner than their rounding (an
      // output's bound and a custom constraint that meet where the data touch both): solved again
      // with each row eased by a tenth of what a fit's point may break it by (data_fit_holds), so
      // that the band is wide enough for the method; its point keeps the rows as a fit's must,
      // or is no fit.
      eased.assign(cons.begin(), cons.end());
      for (Con& c : eased) {
        if (c.row < 0 || c.var >= 0 || c.eq) continue;
        form(c);
        double terms = 0.0;
        for (std::size_t j = 0; j < k; ++j) terms += std::fabs(c.n[j] * x[j]);
        c.b -= 1e-10 * std::max(std::fabs(c.b), terms);
      }
      end = dual_active_set(l, m, a, std::span<Con>(eased), x, mult, stop_above < kInfinity ? &value_of : nullptr, stop_above);
      if (end != QpEnd::optimal) return free;
    }
    if (end != QpEnd::optimal && end != QpEnd::stopped) return free;
    DataFit g;
    g.b = x;
    if (free.precise) {
      for (std::size_t i = 0; i < k; ++i) {
        Quad v = 0;
        for (std::size_t j = i; j < k; ++j) v += free.shift[i * k + j] * static_cast<Quad>(x[j]);
        g.b[i] = static_cast<double>(v);
      }
    }
    g.value = value_of(x);
    g.err = 2.0 * std::sqrt(g.value) * free.d + free.d * free.d;
    if (end == QpEnd::optimal && !free.precise) {
      // The point put on its bounds, and where a row still does not hold as the answer's point
      // must, on its active rows and bounds; the value becomes that of the moved point and its
      // rounding grows by the change, so that less its rounding it still bounds the program's
      // minimum from below.
      snap_to_bounds(set, g.b);
      if (!data_fit_holds(set, g, true)) {
        std::vector<double> y = x;
        if (onto_active(free.r, cons, mult, y)) {
          snap_to_bounds(set, y);
          std::swap(g.b, y);
          if (!data_fit_holds(set, g, true)) std::swap(g.b, y);
        }
      }
      if (g.b != x) {
        const double at = value_of(g.b);
        g.err += std::fabs(at - g.value);
        g.value = at;
      }
    }
    // The program keeps its rows to a share of their terms: where coefficients of 1e9 and more
    // nearly cancel in a row (nearly dependent columns), that breaks it by whole units. Its point
    // is the set's only where each row holds as the answer's point must (data_fit_holds, tight);
    // else the program is solved once more on the factor of a fit in 113 bits (its rows in the
    // well-scaled coefficients R b), and where that point does not hold either, the minimum is a
    // bound only.
    if (end == QpEnd::optimal && !data_fit_holds(set, g, true) && !free.precise) {
      const DataFit closer = data_fit_in<Quad>(set, false, 1e-13, true);
      if (closer.precise && closer.shift.size() == k * k) {
        int again = 2;
        DataFit h = data_fit_under_rows(set, closer, again, at_least);
        if (again == 0 || again == 1) {
          state = again;
          return again == 0 ? h : free;
        }
      }
    }
    state = end == QpEnd::optimal && data_fit_holds(set, g, true) ? 0 : 3;
    return g;
  }

  // A minimum on a coefficient's bound comes out of the program within rounding of the bound, on
  // either side of it: a bound held as an equality is not checked again, and the factor of nearly
  // dependent columns keeps it only to some 1e-9 of its size. Such a coefficient is put on its
  // bound (a point past one is no point of the set).
  void snap_to_bounds(const std::vector<int32_t>& set, std::vector<double>& b) const {
    for (std::size_t j = 0; j < set.size() && j < b.size(); ++j) {
      const std::size_t c = static_cast<std::size_t>(set[j]);
      if (b[j] < p_.lo[c] && p_.lo[c] - b[j] <= 1e-9 * (1.0 + std::fabs(p_.lo[c]))) b[j] = p_.lo[c];
      else if (b[j] > p_.hi[c] && b[j] - p_.hi[c] <= 1e-9 * (1.0 + std::fabs(p_.hi[c]))) b[j] = p_.hi[c];
    }
  }

  // The same for the active rows: the factor of nearly dependent columns leaves a row held as an
  // equality off by some 1e-10 of its terms, and where terms of 1e4 and more cancel to a constant
  // of a few units, that is more than the answer's point may break it by. The point is moved onto
  // the active rows and bounds (those with a multiplier) by the least change d in the fit's own
  // metric (|R d| least; R upper, k x k, row-major), worked out in long double: with W = R^-T N
  // (N the active ones' normals), R d = y, the least y with W'y = the residuals. False (x left
  // as it is) where the active ones are nearly dependent in that metric or the change is not
  // small beside the point.
  static bool onto_active(const std::vector<double>& r, std::span<const Con> cons, const std::vector<double>& mult,
                          std::vector<double>& x) {
    using L = long double;
    const std::size_t k = x.size();
    std::vector<std::size_t> act;
    for (std::size_t i = 0; i < cons.size() && i < mult.size(); ++i) {
      if (mult[i] != 0.0) act.push_back(i);
    }
    const std::size_t p = act.size();
    if (p == 0 || p > k || r.size() != k * k) return false;
    // W (k x p, column-major) and the residuals b - n'x.
    std::vector<L> w(k * p), res(p), len(p);
    for (std::size_t q = 0; q < p; ++q) {
      const Con& c = cons[act[q]];
      if (!c.formed || c.n.size() != k) return false;
      L* wq = w.data() + q * k;
      L s = -static_cast<L>(c.b), n2 = 0.0L;
      for (std::size_t i = 0; i < k; ++i) {
        L v = c.n[i];
        for (std::size_t j = 0; j < i; ++j) v -= static_cast<L>(r[j * k + i]) * wq[j];
        wq[i] = v / static_cast<L>(r[i * k + i]);
        n2 += wq[i] * wq[i];
        s += static_cast<L>(c.n[i]) * static_cast<L>(x[i]);
      }
      res[q] = -s;
      len[q] = std::sqrt(n2);
      if (!std::isfinite(len[q]) || !(len[q] > 0.0L)) return false;
    }
    // W = Q [U; 0] by Householder reflections (kept in v); then y = Q [U^-T res; 0].
    std::vector<L> v(k * p, 0.0L), vv(p, 0.0L), diag(p);
    for (std::size_t q = 0; q < p; ++q) {
      L* wq = w.data() + q * k;
      L n2 = 0.0L;
      for (std::size_t i = q; i < k; ++i) n2 += wq[i] * wq[i];
      const L norm = std::sqrt(n2);
      if (!(norm > 1e-10L * len[q])) return false;
      const L alpha = wq[q] > 0.0L ? -norm : norm;
      L* vq = v.data() + q * k;
      for (std::size_t i = q; i < k; ++i) vq[i] = wq[i];
      vq[q] -= alpha;
      for (std::size_t i = q; i < k; ++i) vv[q] += vq[i] * vq[i];
      diag[q] = alpha;
      if (!(vv[q] > 0.0L)) continue;
      for (std::size_t c = q + 1; c < p; ++c) {
        L* wc = w.data() + c * k;
        L d = 0.0L;
        for (std::size_t i = q; i < k; ++i) d += vq[i] * wc[i];
        d = 2.0L * d / vv[q];
        for (std::size_t i = q; i < k; ++i) wc[i] -= d * vq[i];
      }
    }
    std::vector<L> y(k, 0.0L);
    for (std::size_t q = 0; q < p; ++q) {
      L t = res[q];
      for (std::size_t c = 0; c < q; ++c) t -= w[q * k + c] * y[c];
      y[q] = t / diag[q];
    }
    for (std::size_t q = p; q-- > 0;) {
      if (!(vv[q] > 0.0L)) continue;
      const L* vq = v.data() + q * k;
      L d = 0.0L;
      for (std::size_t i = q; i < k; ++i) d += vq[i] * y[i];
      d = 2.0L * d / vv[q];
      for (std::size_t i = q; i < k; ++i) y[i] -= d * vq[i];
    }
    // d = R^-1 y, small beside the point.
    std::vector<L> d(k, 0.0L);
    L size = 1.0L, moved = 0.0L;
    for (std::size_t i = k; i-- > 0;) {
      L t = y[i];
      for (std::size_t j = i + 1; j < k; ++j) t -= static_cast<L>(r[i * k + j]) * d[j];
      d[i] = t / static_cast<L>(r[i * k + i]);
      size = std::max(size, std::fabs(static_cast<L>(x[i])));
      moved = std::max(moved, std::fabs(d[i]));
    }
    if (!(moved <= 1e-6L * size)) return false;
    for (std::size_t i = 0; i < k; ++i) x[i] = static_cast<double>(static_cast<L>(x[i]) + d[i]);
    return true;
  }

  // tail + |R x - head|^2 for R (k x k, row-major, upper).
  static double factor_value(const std::vector<double>& r, const std::vector<double>& head, double tail,
                             const std::vector<double>& x) {
    const std::size_t k = head.size();
    double sq = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      double e = -head[i];
      for (std::size_t j = i; j < k; ++j) e += r[i * k + j] * x[j];
      sq += e * e;
    }
    return tail + sq;
  }

  // The least value of a set under its rows and bounds where its fit from the data took columns
  // for spanned by the kept ones: each such column's coefficient s moves the kept ones' by -t s
  // (t its coordinates on them) and leaves the fit as it is, so the rows and bounds in the kept
  // coefficients and those s are projected onto the kept ones (s eliminated pair by pair) and the
  // fit of the kept columns is solved under the projection. Its minimum bounds the set's value
  // from below (state 3: no point is formed), or no point keeps the rows (state 1); 2 where the
  // projection grows beyond some thousands of rows or its program cannot be solved.
  DataFit spanned_fit_under_rows(const std::vector<int32_t>& set, const DataFit& free, int& state, double stop_above) {
    constexpr std::size_t kMostRows = 4000;
    state = 2;
    const std::size_t k = set.size(), r = free.kept_head.size();
    std::vector<std::size_t> kept_at, spanned_at;
    for (std::size_t j = 0; j < k; ++j) (free.kept[j] ? kept_at : spanned_at).push_back(j);
    const std::size_t ns = spanned_at.size(), w = r + ns;
    // Each row n'x >= b in the variables (the kept coefficients c, then the s): a kept column's
    // coefficient is its c less the t s of the spanned columns, a spanned one's its s.
    std::vector<std::vector<double>> rows;
    std::vector<double> b;
    const std::span<Con> cons = constraints_of(set);
    for (Con& c : cons) {
      form(c);
      std::vector<double> v(w, 0.0);
      for (std::size_t i = 0; i < r; ++i) v[i] = c.n[kept_at[i]];
      for (std::size_t q = 0; q < ns; ++q) {
        const std::size_t j = spanned_at[q];
        double e = c.n[j];
        for (std::size_t i = 0; i < r; ++i) e -= c.n[kept_at[i]] * free.on_kept[j * r + i];
        v[r + q] = e;
      }
      rows.push_back(v);
      b.push_back(c.b);
      if (c.eq) {
        for (double& x : v) x = -x;
        rows.push_back(v);
        b.push_back(-c.b);
      }
    }
    // The s eliminated from the last: a row with a positive and one with a negative coefficient
    // of it make one without it; rows without it stay.
    for (std::size_t q = ns; q-- > 0;) {
      const std::size_t at = r + q;
      std::vector<std::vector<double>> next;
      std::vector<double> nb;
      std::vector<std::size_t> pos, neg;
      for (std::size_t e = 0; e < rows.size(); ++e) {
        const double v = rows[e][at];
        if (v > 0.0) pos.push_back(e);
        else if (v < 0.0) neg.push_back(e);
        else {
          next.push_back(rows[e]);
          nb.push_back(b[e]);
        }
      }
      if (next.size() + pos.size() * neg.size() > kMostRows) return free;
      for (std::size_t p : pos) {
        for (std::size_t n : neg) {
          const double fp = -rows[n][at], fn = rows[p][at];
          std::vector<double> v(w, 0.0);
          double big = 0.0;
          for (std::size_t i = 0; i < at; ++i) {
            v[i] = fp * rows[p][i] + fn * rows[n][i];
            big = std::max(big, std::fabs(v[i]));
          }
          double rhs = fp * b[p] + fn * b[n];
          if (!(big > 0.0)) {
            // No coefficient left: the pair holds or not by its constants (to rounding).
            const double scale = std::fabs(fp * b[p]) + std::fabs(fn * b[n]);
            if (rhs > 1e-9 * scale) return free;  // not decided: rounding may cause it
            continue;
          }
          for (double& x : v) x /= big;
          rhs /= big;
          next.push_back(std::move(v));
          nb.push_back(rhs);
        }
      }
      rows = std::move(next);
      b = std::move(nb);
    }
    // The fit of the kept columns under the projected rows.
    std::vector<Con> proj(rows.size());
    for (std::size_t e = 0; e < rows.size(); ++e) {
      proj[e].n.assign(rows[e].begin(), rows[e].begin() + static_cast<std::ptrdiff_t>(r));
      proj[e].b = b[e];
    }
    const int m = static_cast<int>(r);
    std::vector<double> l(r * r, 0.0), a(r, 0.0);
    for (std::size_t i = 0; i < r; ++i) {
      for (std::size_t j = 0; j <= i; ++j) l[i * r + j] = free.kept_r[j * r + i];
      for (std::size_t j = 0; j <= i; ++j) a[i] -= 2.0 * free.kept_r[j * r + i] * free.kept_head[j];
    }
    std::vector<double> x, mult;
    const std::function<double(const std::vector<double>&)> value_of = [&](const std::vector<double>& at) {
      return factor_value(free.kept_r, free.kept_head, free.tail, at);
    };
    const QpEnd end = dual_active_set(l, m, a, std::span<Con>(proj), x, mult, stop_above < kInfinity ? &value_of : nullptr, stop_above);
    if (end == QpEnd::infeasible || (end == QpEnd::spanned && !feasible_lp(m, std::span<Con>(proj)))) {
      state = 1;
      return free;
    }
    if (end != QpEnd::optimal && end != QpEnd::stopped) return free;
    DataFit g;
    g.value = value_of(x);
    g.err = 2.0 * std::sqrt(g.value) * free.d + free.d * free.d;
    state = 3;
    return g;
  }

  // The error of the data at the coefficients b of `set`, summed in long double, plus the
  // binaries' costs: the value of that point to far below the rounding of any fit. With
  // `rounding`, also a bound on how far the error sum is off: each residual by at most (terms + 2)
  // rounding units of the sizes summed into it.
  long double point_value(const std::vector<int32_t>& set, const std::vector<double>& b,
                          long double* rounding = nullptr) const {
    const std::size_t n = p_.data_z.size(), nc = static_cast<std::size_t>(nc_);
    const long double u = static_cast<long double>(set.size() + 2) * std::numeric_limits<long double>::epsilon();
    long double sum = 0.0L, off = 0.0L;
    for (int32_t c : set) sum += p_.cost[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])];
    for (std::size_t i = 0; i < n; ++i) {
      long double r = p_.data_z[i], size = std::fabs(r);
      for (std::size_t j = 0; j < set.size(); ++j) {
        const long double t = static_cast<long double>(p_.data_a[i * nc + static_cast<std::size_t>(set[j])]) * b[j];
        r += t;
        if (rounding) size += std::fabs(t);
      }
      sum += r * r;
      if (rounding) {
        const long double e = u * size;
        off += 2.0L * std::fabs(r) * e + e * e;
      }
    }
    if (rounding) *rounding = off;
    return sum;
  }

  // Whether a set's fit from the data keeps the coefficients' bounds and rows: each row to 1e-9
  // of its scale with its terms at the fit, or with `tight` to no more than half of what the
  // answer's point is allowed besides, and what summing its terms can round. (Where the terms are
  // coefficients driven up along nearly dependent columns that nearly cancel in the row, a share
  // of them lets the row be broken by whole units, far beyond what the answer's point is allowed.)
  bool data_fit_holds(const std::vector<int32_t>& set, const DataFit& f, bool tight = false) const {
    std::vector<double> b(static_cast<std::size_t>(nc_), 0.0);
    for (std::size_t j = 0; j < set.size(); ++j) {
      const std::size_t c = static_cast<std::size_t>(set[j]);
      if (f.b[j] < p_.lo[c] || f.b[j] > p_.hi[c]) return false;
      b[c] = f.b[j];
    }
    if (f.exact_b.size() == set.size()) {
      // A fit in 113 bits: its rows summed from its own coefficients in 113 bits, each to 1e-9 of
      // its constant's scale (its coefficients in double, of 1e10 and more nearly cancelling in
      // a row, would keep it only to a share of their terms, whatever the fit's own point does).
      std::vector<Quad> x(static_cast<std::size_t>(nc_), 0);
      for (std::size_t j = 0; j < set.size(); ++j) x[static_cast<std::size_t>(set[j])] = f.exact_b[j];
      for (const SubsetProblem::Row& row : p_.coef_rows) {
        Quad s = row.c;
        for (const auto& [i, a] : row.a) {
          if (i >= nc_) return false;
          s += static_cast<Quad>(a) * x[static_cast<std::size_t>(i)];
        }
        const double v = static_cast<double>(s), tol = 1e-9 * std::fabs(row.c);
        if ((row.sense == Sense::le && v > tol) || (row.sense == Sense::ge && v < -tol) ||
            (row.sense == Sense::eq && std::fabs(v) > tol)) {
          return false;
        }
      }
      return true;
    }
    for (const SubsetProblem::Row& row : p_.coef_rows) {
      double s = row.c, scale = std::fabs(row.c);
      for (const auto& [i, a] : row.a) {
        if (i >= nc_) return false;
        s += a * b[static_cast<std::size_t>(i)];
        scale += std::fabs(a * b[static_cast<std::size_t>(i)]);
      }
      const double tol = tight ? std::min(1e-9 * scale, 0.5 * kRowTol * (1.0 + std::fabs(row.c))) + 32.0 * kEps * scale
                               : 1e-9 * scale;
      if ((row.sense == Sense::le && s > tol) || (row.sense == Sense::ge && s < -tol) ||
          (row.sense == Sense::eq && std::fabs(s) > tol)) {
        return false;
      }
    }
    return true;
  }

  // The switching binaries of a set (those of other coefficients 0, the other binaries open);
  // false when a fixed binary disagrees.
  bool assign_for(const std::vector<int32_t>& set, std::vector<int8_t>& val) const {
    for (int i = 0; i < nb_; ++i) val[static_cast<std::size_t>(i)] = p_.coef_of[static_cast<std::size_t>(i)] >= 0 ? 0 : -1;
    for (int32_t c : set) val[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])] = 1;
    for (int i = 0; i < nb_; ++i) {
      const int8_t f = p_.fixed[static_cast<std::size_t>(i)];
      if (f >= 0 && val[static_cast<std::size_t>(i)] >= 0 && f != val[static_cast<std::size_t>(i)]) return false;
      if (f >= 0) val[static_cast<std::size_t>(i)] = f;
    }
    return true;
  }

  // Completes an assignment of the switching binaries with the others so that the binary rows
  // hold; false when none does.
  bool complete(std::vector<int8_t>& val) const {
    if (!propagate(val)) return false;
    const auto open = std::find(val.begin(), val.end(), static_cast<int8_t>(-1));
    if (open == val.end()) return true;
    for (const int8_t v : {1, 0}) {
      std::vector<int8_t> t = val;
      t[static_cast<std::size_t>(open - val.begin())] = v;
      if (complete(t)) {
        val = std::move(t);
        return true;
      }
    }
    return false;
  }

  // Whether two columns of the data are twins: apart by a direction of less than 1e-5 of their
  // length (sine of their angle), yet not by rounding alone (1e-12, below which the fits from
  // the data take one as spanned by the other: such a copy is noted in copy_of_). The Gram matrix holds such a pair's difference
  // in its last few digits: its factor takes the second for dependent on the first (a pivot
  // below 1e-11 of the diagonal) and a set holding both gets the value of the set without it,
  // where the data fit both with large coefficients of opposite sign and may leave a far
  // smaller error; such a set could be passed over for a value far above its own.
  bool has_twins() {
    const std::size_t n = p_.data_z.size(), nc = static_cast<std::size_t>(nc_);
    if (n == 0 || p_.data_a.size() != n * nc) return false;
    // The columns of unit length, one after the other (zero where a column is zero).
    std::vector<double> u(n * nc, 0.0);
    for (std::size_t j = 0; j < nc; ++j) {
      double s = 0.0;
      for (std::size_t r = 0; r < n; ++r) s += p_.data_a[r * nc + j] * p_.data_a[r * nc + j];
      if (!(s > 0.0) || !std::isfinite(s)) continue;
      const double len = std::sqrt(s);
      for (std::size_t r = 0; r < n; ++r) u[j * n + r] = p_.data_a[r * nc + j] / len;
    }
    std::vector<double> v(n);
    bool twins = false;
    for (std::size_t i = 0; i < nc; ++i) {
      const double* a = &u[i * n];
      for (std::size_t j = i + 1; j < nc; ++j) {
        const double* b = &u[j * n];
        double t = 0.0;
        for (std::size_t r = 0; r < n; ++r) t += a[r] * b[r];
        // Only nearly parallel columns (a sine below 1e-5 has a cosine within 5e-11 of 1) are
        // looked at closely: the part of one off the other, projected twice.
        if (!(std::fabs(t) > 1.0 - 1e-9)) continue;
        for (std::size_t r = 0; r < n; ++r) v[r] = b[r] - t * a[r];
        double t2 = 0.0;
        for (std::size_t r = 0; r < n; ++r) t2 += a[r] * v[r];
        double off = 0.0;
        for (std::size_t r = 0; r < n; ++r) {
          v[r] -= t2 * a[r];
          off += v[r] * v[r];
        }
        const double sine = std::sqrt(off);
        if (sine <= 1e-12 && spanned_by_digits({static_cast<int32_t>(i)}, static_cast<int32_t>(j))) {
          if (copy_of_[j] < 0) copy_of_[j] = copy_of_[i] >= 0 ? copy_of_[i] : static_cast<int32_t>(i);
        } else if (sine < 1e-5) {
          twins = true;
        }
      }
    }
    return twins;
  }

  // Whether every column the Gram factor of `set` dropped is a copy (see has_twins) of one
  // before it in the set: the data rows take it for spanned too, and the factor's value is the
  // set's.
  bool drops_are_copies(const std::vector<int32_t>& set, const std::vector<char>& dropped) const {
    auto first = [&](int32_t c) { return copy_of_[static_cast<std::size_t>(c)] >= 0 ? copy_of_[static_cast<std::size_t>(c)] : c; };
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (!dropped[i]) continue;
      const int32_t c = first(set[i]);
      bool copy = false;
      for (std::size_t k = 0; k < i && !copy; ++k) copy = first(set[k]) == c;
      if (!copy) return false;
    }
    return true;
  }

  // The fit of a set from the data rows (`d`, its fit without rows and bounds), where the Gram
  // factor dropped a column they keep: under the rows and bounds where the fit breaks them, no
  // growths (the subsets below are fitted on their own). False where the fit under the rows
  // cannot be decided; `floor` then gets the least value the set may have where its program's
  // minimum gives one (its point breaking a row or bound). With `stop_above` (as the Gram
  // matrix's program has it), a program whose value less its rounding reaches that level is
  // stopped there: the fit is then only a bound of the set's value (its point breaks a row),
  // as a stopped program from the Gram matrix is. Not for a fit resolved in 113 bits (columns
  // apart only to the file's digits), whose program in double is decided to the end.
  bool fit_from_data(Fit& f, const DataFit& d, double* floor = nullptr, double stop_above = kInfinity) {
    const std::size_t m = f.set.size();
    DataFit g = d;
    // Whether the rows bind is decided tightly: a fit under them is then sought, not a free one
    // that breaks a row by whole units taken.
    if (!data_fit_holds(f.set, d, true)) {
      int state = 2;
      const double stop = d.precise ? kInfinity : stop_above;
      g = data_fit_under_rows(f.set, d, state, stop);
      if (state == 1) return true;
      if (state == 3 && floor) *floor = g.value - g.err;
      if (state == 3 && g.value - g.err >= stop) {
        f.feasible = true;
        f.value = g.value;
        f.err = g.err;
        if (g.b.size() == m) f.b = g.b;
        return true;
      }
      if (state != 0) return false;
    }
    f.feasible = true;
    f.value = g.value;
    f.err = g.err;
    f.b = g.b;
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t c = static_cast<std::size_t>(f.set[i]);
      f.importance[i] = f.b[i] * f.b[i] * p_.Q[c * static_cast<std::size_t>(nc_) + c];
    }
    return true;
  }

  // A subset or node passed over for less than the margin: kept to be settled from the data.
  void pass_over(const std::vector<int8_t>& val, double value) {
    constexpr std::size_t kMostKept = 100000;
    close_ = true;
    if (passed_over_all_) return;
    if (passed_over_.size() >= kMostKept) {
      passed_over_all_ = true;
      passed_over_.clear();
      passed_over_.shrink_to_fit();
      return;
    }
    passed_over_.push_back({val, value});
  }

  // The search passed over subsets or nodes for less than the margin, which covers the rounding
  // of values formed from the Gram matrix, not a true difference. Those subsets (all of the tree
  // when too many were passed over) are then searched again on fits from the data rows, whose
  // rounding grows with the residual and the columns' conditioning rather than with the output's
  // own magnitude: a branch is passed over only when the fit of all the columns it may take
  // cannot beat the best one by more than the rounding of both, and the best subset, where it is
  // better than the incumbent by more than that, becomes the answer. A subset whose fit breaks
  // a row or bound is decided on its fit under them, from the data rows as well. False when that
  // cannot be decided: the work would exceed that of fitting 200,000 subsets, the time is up, or
  // such a fit cannot be solved.
  bool settle_close_calls() {
    constexpr double kMostSubsets = 2e5;
    for (int c = 0; c < nc_; ++c) {
      if (binary_of_[static_cast<std::size_t>(c)] < 0) return false;
    }
    const double rows = static_cast<double>(p_.data_z.size());
    const double widest = static_cast<double>(std::min<int64_t>(p_.max_terms, nc_));
    const double budget = kMostSubsets * rows * widest * widest;
    double work = 0.0;
    auto fit_rows = [&](const std::vector<int32_t>& set) {
      work += rows * static_cast<double>(set.size() * set.size());
      DataFit f = close_fit(set);
      // (A fit in 113 bits costs some fifty in double.)
      if (f.precise) work += 50.0 * rows * static_cast<double>(set.size() * set.size());
      return f;
    };
    // Whether the fit in double from the reduced rows (a few times cheaper than fit_rows) alone
    // places the set's least value at `level` or above. Without rows on the coefficients only:
    // under them a free fit's value says less.
    auto reaches = [&](const std::vector<int32_t>& set, double level) {
      if (!p_.coef_rows.empty() || !(level > -kInfinity)) return false;
      const DataFit d = data_fit(set, true);
      work += static_cast<double>(reduced_rows_ > 0 ? reduced_rows_ : p_.data_z.size()) * static_cast<double>(set.size() * set.size());
      if (d.precise) work += 50.0 * rows * static_cast<double>(set.size() * set.size());
      return d.value - d.err >= level;
    };
    // The incumbent's own fit from the data, where it keeps its rows and bounds; without one, the
    // cutoff, which a subset must beat by more than its rounding.
    std::vector<int32_t> best_set;
    for (int c = 0; c < nc_ && has_point_; ++c) {
      if (point_[static_cast<std::size_t>(p_.binary[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])])] > 0.5) {
        best_set.push_back(c);
      }
    }
    DataFit best;
    // Whether all that is known of the best subset's value is its answer's point (its fit under
    // the rows could not be had).
    bool at_point = false;
    if (has_point_) best = close_fit(best_set);
    else best.value = incumbent_;
    if (has_point_ && !data_fit_holds(best_set, best, true)) {
      // The rows bind: its fit under them from the data rows. Where that cannot be had, the
      // margin is all that is known of it; where the best value itself carries more rounding
      // than the margin, nothing is (a value from the Gram matrix of nearly dependent columns,
      // even below zero, would leave every subset above it), and nothing is decided.
      int state = 2;
      best = data_fit_under_rows(best_set, best, state);
      if (state != 0) {
        if (inc_err_ > 0.0) return false;
        best.value = incumbent_;
        best.err = tol_;
        at_point = true;
      }
    }
    // The best subset's own point, where its fit keeps the rows and bounds, evaluated closely;
    // another point is lower only by more than the rounding of residuals formed in double from
    // the output (exact fits tie at rounding level, and the first one found stays). Without a
    // point, the cutoff: a subset whose own point is below it by more than that rounding beats it,
    // however wide the bound of its fit (columns so ill-conditioned that the bound dwarfs values
    // near the cutoff leave nothing clear of it, and every subset would be taken to lie above).
    long double best_point = !has_point_ && incumbent_ < kInfinity ? static_cast<long double>(incumbent_) : -kInfinity;
    double zz = 0.0;
    for (double z : p_.data_z) zz += z * z;
    const double unit = 8.0 * (rows + widest) * kEps * std::sqrt(zz);
    if (has_point_ && best.b.size() == best_set.size() && data_fit_holds(best_set, best, true)) {
      best_point = point_value(best_set, best.b);
      // With twin columns the incumbent's coefficients, from the Gram matrix, may leave one twin
      // out: its fit from the data becomes the answer's point where that is lower.
      if (twins_ || spanned_) {
        std::vector<double> now;
        for (int32_t c : best_set) now.push_back(point_[static_cast<std::size_t>(p_.coef[static_cast<std::size_t>(c)])]);
        if (best_point < point_value(best_set, now)) {
          for (std::size_t k = 0; k < best_set.size(); ++k) {
            const std::size_t c = static_cast<std::size_t>(best_set[k]);
            point_[static_cast<std::size_t>(p_.coef[c])] = best.b[k];
          }
        }
      }
    }
    // How far below the best subset's point another point must lie to be lower: the rounding of
    // residuals formed in double from the output.
    auto tie_at = [&](long double point) {
      return 2.0L * std::sqrt(std::max(0.0L, point)) * unit + unit * unit;
    };
    // The best subset fitted in 113 bits (under its rows where its free fit breaks them); false
    // where that fit cannot be had. Without a point the cutoff stands as it is.
    bool best_in_113 = !has_point_, best_fails_113 = false;
    auto precise_best = [&]() {
      if (best_in_113 || best_fails_113) return best_in_113;
      DataFit g = data_fit_in<Quad>(best_set, false, 1e-13, true);
      work += 50.0 * rows * static_cast<double>(best_set.size() * best_set.size());
      if (!data_fit_holds(best_set, g)) {
        int state = 2;
        const DataFit free = g;
        g = data_fit_under_rows(best_set, free, state);
        if (state != 0) {
          best_fails_113 = true;
          return false;
        }
      }
      best = std::move(g);
      best_in_113 = true;
      return true;
    };
    if (at_point) {
      // The best subset's fit under its rows could not be had in double, and the margin, which
      // follows the output's sum of squares, may lie far above every value near the best one:
      // its fit in 113 bits decides, or else the answer's own point, evaluated closely, is the
      // value to beat, where it keeps the rows and bounds as a fit must (else nothing is decided).
      DataFit own;
      for (int32_t c : best_set) own.b.push_back(point_[static_cast<std::size_t>(p_.coef[static_cast<std::size_t>(c)])]);
      const bool own_holds = data_fit_holds(best_set, own, true);
      if (own_holds) best_point = point_value(best_set, own.b);
      if (precise_best()) at_point = false;
      else if (!own_holds) return false;
    }
    // What a branch must reach to be passed over: the best value less its rounding, where that
    // is within the margin, and no lower than where a subset's point would beat the best one's
    // (a subset whose point is lower is the better answer, however far below its range the best
    // value's rounding reaches). A best value whose rounding exceeds the margin (columns so
    // ill-conditioned that the bound of their fit in double dwarfs the values, as near
    // interpolation gives) is first fitted in 113 bits, whose rounding is far below the margin:
    // the margin, which follows the output's sum of squares, may lie far above every value near
    // the best one, and a branch passed over within it may hold a subset that fits many times
    // better. Only where that fit cannot be had: the best subset's value at its own point, or
    // the top of its fit's range, less twice the margin, so that no branch is passed over that
    // may beat the answer by more than that.
    auto bar = [&]() -> double {
      if (best.err > tol_) precise_best();
      if (best.err <= tol_) {
        const double least = best.value - best.err;
        return best_point > -kInfinity ? std::max(least, static_cast<double>(best_point - tie_at(best_point))) : least;
      }
      double top = best.value + best.err;
      if (best_point > -kInfinity) {
        top = std::min(top, static_cast<double>(best_point + tie_at(best_point)));
      }
      return top - 2.0 * tol_;
    };
    // The most the best subset's least value may be: the top of its fit's range, or its point's
    // value where lower.
    auto best_top = [&]() -> double {
      const double top = best.value + best.err;
      return best_point > -kInfinity ? std::min(top, static_cast<double>(best_point)) : top;
    };
    bool undecided = false;
    std::vector<int8_t> val(static_cast<std::size_t>(nb_));
    std::vector<int32_t> open, in, set, all;
    std::vector<std::size_t> pick;
    int64_t most = 0;
    // Subsets of the open coefficients (with those in) up to the count, in lexicographic order of
    // positions.
    auto visit = [&](auto&& self, std::size_t from) -> bool {
      if (out_of_limits() || work > budget) return false;
      set = in;
      for (std::size_t i : pick) set.push_back(open[i]);
      std::sort(set.begin(), set.end());
      // A subset whose least value is no lower than the top of the best one's range and its point
      // can be neither better nor in doubt.
      const double above = std::max(best.value + best.err, static_cast<double>(best_point));
      if (assign_for(set, val) && complete(val) && !reaches(set, above)) {
        DataFit f = fit_rows(set);
        const bool clear = f.value + f.err < best.value - best.err;
        // Within rounding of the best one all the same, a subset whose own point is lower than
        // the best one's, both evaluated closely, is the better answer.
        bool holds = data_fit_holds(set, f, true);
        if (!holds && (clear || f.value - f.err < best_point)) {
          // Its fit under the rows, which may not beat the best one.
          int state = 2;
          work += rows * static_cast<double>(set.size());
          const DataFit free = f;
          f = data_fit_under_rows(set, free, state, bar());
          // A minimum whose point is not kept still bounds the subset's value from below: where
          // that reaches what a branch must, the subset is not better; else it is not decided.
          if (state == 3 && f.value - f.err >= bar()) state = 1;
          if (state == 3) {
            state = 2;
            f = free;
          }
          // Not decided under its rows: a tie where its free fit lies within the best value's
          // range and both are within the margin; otherwise it may be the better subset wherever
          // its free fit may lie below that range (below what a branch must reach, where the
          // best value's range is wider than the margin: its fit in 113 bits could not be had).
          // Where the best value is its answer's point, the margin says nothing of ties: below
          // that point less its rounding.
          const double below = at_point ? bar() : (best.err > tol_ ? bar() : best.value - best.err) - 2.0 * tol_;
          if (state == 2 && (clear || free.value - free.err < below)) {
            undecided = true;
            return false;
          }
          if (state == 1) f.value = kInfinity;
          holds = state == 0;
        }
        long double at = holds ? point_value(set, f.b) : kInfinity;
        const long double tie = tie_at(best_point);
        // (Against a best subset fitted in 113 bits, a point in double lower than its point is
        // no sign of a lower least value: that point may lie far above its least value. Nor,
        // under rows, where the subset's fit carries rounding beyond the margin: its point keeps
        // the rows only to a share of their terms, which coefficients that nearly cancel make
        // large, and may lie below the subset's least value by more than the margin. Its fit in
        // 113 bits then decides, below.)
        const bool point_decides = p_.coef_rows.empty() || f.err <= tol_;
        bool better = f.value + f.err < best.value - best.err ||
                      (point_decides && at < best_point - tie &&
                       (!best_in_113 || !has_point_ || at < best.value - best.err));
        if (!better && holds && (f.err > tol_ || best.err > tol_) && f.value - f.err < best_top() - tol_) {
          // Rounding beyond the margin leaves the subset below the best one by more than the
          // margin or not (points in double may come near neither least value): decided on
          // both sets' fits in 113 bits, and left undecided where those do not decide it.
          DataFit g;
          int state = precise_best() ? 0 : 2;
          if (state == 0) {
            g = data_fit_in<Quad>(set, false, 1e-13, true);
            work += 50.0 * rows * static_cast<double>(set.size() * set.size());
            if (!data_fit_holds(set, g)) {
              const DataFit free = g;
              g = data_fit_under_rows(set, free, state, bar());
              if (state == 3 && g.value - g.err >= bar()) state = 1;
            }
          }
          if (state == 0 && g.value + g.err < best.value - best.err) {
            better = true;
            f = std::move(g);
            at = point_value(set, f.b);
          } else if (!(state == 1 || (state == 0 && g.value - g.err >= best_top() - tol_))) {
            undecided = true;
            return false;
          }
        }
        if (better) {
          at_point = false;
          best_in_113 = f.precise;
          best_fails_113 = false;
          best = f;
          best_set = set;
          best_point = at;
          Fit fit_of;
          fit_of.feasible = true;
          fit_of.set = set;
          fit_of.b = f.b;
          fit_of.err = f.err;
          leaf(val, fit_of, f.value);
        }
      }
      if (static_cast<int64_t>(pick.size()) >= most || from >= open.size()) return true;
      // Every subset below adds some of the open coefficients from `from` on: none fits better
      // than all of them together (rows and bounds only raise a fit).
      all = set;
      all.insert(all.end(), open.begin() + static_cast<std::ptrdiff_t>(from), open.end());
      std::sort(all.begin(), all.end());
      if (reaches(all, bar())) return true;
      const DataFit below = fit_rows(all);
      if (below.value - below.err >= bar()) return true;
      for (std::size_t i = from; i < open.size(); ++i) {
        pick.push_back(i);
        const bool ok = self(self, i + 1);
        pick.pop_back();
        if (!ok) return false;
      }
      return true;
    };
    // The subsets below an assignment of the binaries: those of its coefficients set to 1 with
    // any of its open ones.
    auto settle_below = [&](const std::vector<int8_t>& at) {
      open.clear();
      in.clear();
      for (int c = 0; c < nc_; ++c) {
        const int8_t f = at[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])];
        if (f < 0) open.push_back(c);
        else if (f == 1) in.push_back(c);
      }
      most = std::min<int64_t>(p_.max_terms, nc_) - static_cast<int64_t>(in.size());
      if (most < 0) return true;
      return visit(visit, 0) && !undecided;
    };
    bool done = true;
    if (passed_over_all_) {
      done = settle_below(p_.fixed);
    } else {
      // Those passed over at a value the final best undercuts are no longer close.
      for (const PassedOver& o : passed_over_) {
        if (o.value >= incumbent_ + tol_ + inc_err_) continue;
        if (!settle_below(o.val)) {
          done = false;
          break;
        }
      }
    }
    stopped_ = false;
    return done && !undecided;
  }

  // Whether the answer's point lies above the cutoff by more than the rounding of its value (its
  // residuals summed in long double) and the margin: the search took its subset for one that
  // beats the cutoff on a value that rounding, or a fit the point does not reach, put below it.
  // Every answer must beat the cutoff, so such a point proves nothing: its subset may be the best
  // one, or none may beat the cutoff. (Unless the subset's least value, fitted in 113 bits, beats
  // the cutoff by more than that fit's rounding, whatever the margin: its columns so nearly
  // dependent that no coefficients in double come near that value.)
  bool point_above_cutoff() {
    const double cutoff = cutoff_;
    if (!(cutoff < kInfinity) || p_.linear || p_.data_z.empty()) return false;
    std::vector<int32_t> set;
    std::vector<double> b;
    for (int c = 0; c < nc_; ++c) {
      const int32_t bi = binary_of_[static_cast<std::size_t>(c)];
      if (bi < 0 || !(point_[static_cast<std::size_t>(p_.binary[static_cast<std::size_t>(bi)])] > 0.5)) continue;
      set.push_back(c);
      b.push_back(point_[static_cast<std::size_t>(p_.coef[static_cast<std::size_t>(c)])]);
    }
    long double rounding = 0.0L;
    const long double at = point_value(set, b, &rounding);
    if (!(at - 2.0L * rounding > static_cast<long double>(cutoff) + tol_)) return false;
    DataFit f = data_fit_in<Quad>(set, false, 1e-13, true);
    if (!data_fit_holds(set, f)) {
      int state = 2;
      f = data_fit_under_rows(set, f, state);
      if (state != 0) return true;
    }
    double cost = 0.0;
    for (int32_t c : set) cost += p_.cost[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])];
    return !(f.value + cost + f.err < cutoff);
  }

  // What became of the answer's point against its rows (keep_rows_at_point).
  enum class PointRows { held, moved, above };

  // The answer's coefficients, where they break a row on them beyond what the point is allowed:
  // a fit solved in double on nearly dependent columns keeps its rows only to a share of their
  // terms, and where coefficients of some 1e10 nearly cancel in a row that breaks it by whole
  // units. Such rows are made to hold exactly by the least change of the coefficients in units
  // of their columns' lengths (the rows' residuals and the change worked out in long double, and
  // again from the coefficients as rounded to double): the row broken most for its allowance
  // first, then in turn the row the change breaks most, each against what holding the others
  // leaves (nearly parallel rows, from points close together in a narrow box, that the point
  // breaks together mostly hold once the worst of them does, where asking every one of them to
  // hold gave more rows than coefficients or rows that depend on one another). A coefficient the
  // change would take past its bound stays where it is. The moved point is taken only where it
  // keeps every bound and every row to half of what the answer's check allows; `above` where its
  // value then exceeds the one the search proved by more than the margin (the subset is then not
  // proven).
  PointRows keep_rows_at_point() {
    if (p_.linear) return linear_point_value();
    if (p_.coef_rows.empty()) return PointRows::held;
    const std::size_t nc = static_cast<std::size_t>(nc_);
    std::vector<int32_t> set;
    for (int c = 0; c < nc_; ++c) {
      const int32_t bi = binary_of_[static_cast<std::size_t>(c)];
      if (bi >= 0 && point_[static_cast<std::size_t>(p_.binary[static_cast<std::size_t>(bi)])] > 0.5) set.push_back(c);
    }
    const std::size_t k = set.size();
    std::vector<int> pos(nc, -1);
    for (std::size_t j = 0; j < k; ++j) pos[static_cast<std::size_t>(set[j])] = static_cast<int>(j);
    std::vector<double> b(k);
    for (std::size_t j = 0; j < k; ++j) b[j] = point_[static_cast<std::size_t>(p_.coef[static_cast<std::size_t>(set[j])])];
    // A row's value at x in long double where it exceeds what the answer's check allows (with
    // `close`, half of that), else 0; `off` for a row on other variables.
    auto row_at = [&](const SubsetProblem::Row& row, const std::vector<double>& x, bool close, bool& off) {
      long double s = row.c;
      off = false;
      for (const auto& [i, a] : row.a) {
        if (i >= nc_) {
          off = true;
          return 0.0L;
        }
        const int j = pos[static_cast<std::size_t>(i)];
        if (j < 0) continue;
        s += static_cast<long double>(a) * x[static_cast<std::size_t>(j)];
      }
      const long double tol = close ? 0.5 * kRowTol * (1.0 + std::fabs(row.c)) : kRowTol * (1.0 + std::fabs(row.c));
      const long double viol = row.sense == Sense::le ? s : row.sense == Sense::ge ? -s : std::fabs(s);
      return viol > tol ? s : 0.0L;
    };
    std::vector<std::size_t> on;
    // The row that x breaks most for its allowance, of those not yet made to hold (the number of
    // rows where there is none).
    auto worst_row = [&](const std::vector<double>& x, bool close, bool& off) {
      std::size_t worst = p_.coef_rows.size();
      long double most = 0.0L;
      for (std::size_t r = 0; r < p_.coef_rows.size(); ++r) {
        const SubsetProblem::Row& row = p_.coef_rows[r];
        const long double s = row_at(row, x, close, off);
        if (off) return p_.coef_rows.size();
        if (s == 0.0L || std::find(on.begin(), on.end(), r) != on.end()) continue;
        const long double share = std::fabs(s) / (1.0L + std::fabs(row.c));
        if (share > most) {
          most = share;
          worst = r;
        }
      }
      return worst;
    };
    bool off = false;
    const std::size_t first = worst_row(b, false, off);
    if (off || first == p_.coef_rows.size() || k == 0) return PointRows::held;
    on.push_back(first);
    // The columns' squared lengths: a change d moves the fit's residuals by at most sqrt(k) times
    // the length of d in these units.
    std::vector<long double> w(k);
    for (std::size_t j = 0; j < k; ++j) {
      const double q = p_.Q[static_cast<std::size_t>(set[j]) * (nc + 1)];
      w[j] = q > 0.0 ? 1.0L / q : 1.0L;
    }
    std::vector<double> x = b;
    std::vector<bool> fixed(k, false);
    for (std::size_t round = 0; round <= p_.coef_rows.size() + k && on.size() <= k; ++round) {
      x = b;
      const std::size_t m = on.size();
      // A_W D^-1 A_W' y = -s_W, d = D^-1 A_W' y; repeated on what the rounded x leaves.
      std::vector<long double> A(m * k, 0.0L);
      for (std::size_t e = 0; e < m; ++e) {
        for (const auto& [i, a] : p_.coef_rows[on[e]].a) {
          const int j = pos[static_cast<std::size_t>(i)];
          if (j >= 0) A[e * k + static_cast<std::size_t>(j)] += a;
        }
      }
      bool solved = true;
      for (int step = 0; step < 3 && solved; ++step) {
        std::vector<long double> M(m * (m + 1), 0.0L);
        for (std::size_t e = 0; e < m; ++e) {
          const SubsetProblem::Row& row = p_.coef_rows[on[e]];
          long double s = row.c;
          for (std::size_t j = 0; j < k; ++j) s += A[e * k + j] * x[j];
          // An inequality is made to hold a quarter of its allowance inside, so that rows nearly
          // parallel to it hold as well.
          const long double inside = 0.25L * kRowTol * (1.0L + std::fabs(static_cast<long double>(row.c)));
          M[e * (m + 1) + m] = row.sense == Sense::le ? -(s + inside) : row.sense == Sense::ge ? inside - s : -s;
          for (std::size_t f = 0; f < m; ++f) {
            long double g = 0.0L;
            for (std::size_t j = 0; j < k; ++j)
              if (!fixed[j]) g += A[e * k + j] * w[j] * A[f * k + j];
            M[e * (m + 1) + f] = g;
          }
        }
        // Gaussian elimination with partial pivoting; rows that depend on the others fail it.
        for (std::size_t c = 0; c < m && solved; ++c) {
          std::size_t piv = c;
          for (std::size_t e = c + 1; e < m; ++e) {
            if (std::fabs(M[e * (m + 1) + c]) > std::fabs(M[piv * (m + 1) + c])) piv = e;
          }
          long double big = 0.0L;
          for (std::size_t f = 0; f < m; ++f) big = std::max(big, std::fabs(M[c * (m + 1) + f]));
          if (!(std::fabs(M[piv * (m + 1) + c]) > 1e-14L * big)) solved = false;
          if (!solved) break;
          for (std::size_t f = 0; f <= m; ++f) std::swap(M[c * (m + 1) + f], M[piv * (m + 1) + f]);
          for (std::size_t e = c + 1; e < m; ++e) {
            const long double t = M[e * (m + 1) + c] / M[c * (m + 1) + c];
            for (std::size_t f = c; f <= m; ++f) M[e * (m + 1) + f] -= t * M[c * (m + 1) + f];
          }
        }
        if (!solved) break;
        std::vector<long double> y(m);
        for (std::size_t c = m; c-- > 0;) {
          long double v = M[c * (m + 1) + m];
          for (std::size_t f = c + 1; f < m; ++f) v -= M[c * (m + 1) + f] * y[f];
          y[c] = v / M[c * (m + 1) + c];
        }
        for (std::size_t j = 0; j < k; ++j) {
          if (fixed[j]) continue;
          long double d = 0.0L;
          for (std::size_t e = 0; e < m; ++e) d += A[e * k + j] * y[e];
          x[j] = static_cast<double>(x[j] + w[j] * d);
        }
      }
      if (!solved) return PointRows::held;
      // A coefficient taken past its bound stays where it was, and the rows are made to hold
      // again from the point as it was.
      bool past = false;
      for (std::size_t j = 0; j < k; ++j) {
        const std::size_t c = static_cast<std::size_t>(set[j]);
        if (!fixed[j] && !(x[j] >= p_.lo[c] && x[j] <= p_.hi[c])) fixed[j] = past = true;
      }
      if (past) continue;
      // The row the move breaks most joins those made to hold, from the point as it was.
      const std::size_t next = worst_row(x, true, off);
      if (next == p_.coef_rows.size()) break;
      on.push_back(next);
    }
    // Every row within half of what the answer is allowed, every bound kept.
    for (std::size_t r = 0; r < p_.coef_rows.size(); ++r) {
      if (row_at(p_.coef_rows[r], x, true, off) != 0.0L) return PointRows::held;
    }
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t c = static_cast<std::size_t>(set[j]);
      if (!(x[j] >= p_.lo[c] && x[j] <= p_.hi[c])) return PointRows::held;
    }
    // The value of each point, in long double.
    auto value = [&](const std::vector<double>& c) {
      if (!p_.data_z.empty()) return point_value(set, c);
      long double v = p_.c0;
      for (int32_t s : set) v += p_.cost[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(s)])];
      for (std::size_t i = 0; i < k; ++i) {
        const std::size_t ci = static_cast<std::size_t>(set[i]);
        v += static_cast<long double>(p_.q[ci]) * c[i];
        for (std::size_t j = 0; j < k; ++j) v += static_cast<long double>(p_.Q[ci * nc + static_cast<std::size_t>(set[j])]) * c[i] * c[j];
      }
      return v;
    };
    const long double moved = value(x);
    for (std::size_t j = 0; j < k; ++j) point_[static_cast<std::size_t>(p_.coef[static_cast<std::size_t>(set[j])])] = x[j];
    return moved <= static_cast<long double>(incumbent_) + tol_ + inc_err_ ? PointRows::moved : PointRows::above;
  }

  // A linear program's answer: its free variables were moved to keep their rows at the
  // coefficients found (free_to_rows), which may raise the point's value above the one its
  // search proved; `above` where it does by more than a linear program's value is proven to.
  PointRows linear_point_value() const {
    long double v = p_.c0;
    for (int i = 0; i < nb_; ++i) {
      if (point_[static_cast<std::size_t>(p_.binary[static_cast<std::size_t>(i)])] > 0.5) v += p_.cost[static_cast<std::size_t>(i)];
    }
    for (int c = 0; c < nc_; ++c) v += static_cast<long double>(p_.q[static_cast<std::size_t>(c)]) * point_[static_cast<std::size_t>(p_.coef[static_cast<std::size_t>(c)])];
    for (std::size_t k = 0; k < p_.free_var.size(); ++k) {
      v += static_cast<long double>(p_.free_cost[k]) * point_[static_cast<std::size_t>(p_.free_var[k])];
    }
    const double allowed = std::max(tol_, kLpCertified * std::fabs(incumbent_)) + inc_err_;
    return v <= static_cast<long double>(incumbent_) + allowed ? PointRows::held : PointRows::above;
  }

  // Whether `more` nodes would pass the node limit, or the time is up (looked at every 16 calls).
  bool out_of_limits(int64_t more = 1) {
    if (nodes_ > lim_.max_nodes - more) return true;
    if ((checks_++ & 15) == 0 && std::chrono::steady_clock::now() >= lim_.deadline) return true;
    return false;
  }

  // Fixes what the binary rows force; false when a row cannot hold.
  bool propagate(std::vector<int8_t>& val) const {
    for (bool changed = true; changed;) {
      changed = false;
      for (const SubsetProblem::Row& row : p_.binary_rows) {
        for (int side = 0; side < 2; ++side) {
          // side 0: row <= 0; side 1: -row <= 0.
          if (side == 0 && row.sense == Sense::ge) continue;
          if (side == 1 && row.sense == Sense::le) continue;
          const double sg = side == 0 ? 1.0 : -1.0;
          double least = sg * row.c;
          for (const auto& [i, a] : row.a) {
            const int8_t v = val[static_cast<std::size_t>(i)];
            least += v < 0 ? std::min(0.0, sg * a) : sg * a * v;
          }
          if (least > 1e-9) return false;
          for (const auto& [i, a] : row.a) {
            if (val[static_cast<std::size_t>(i)] >= 0) continue;
            const double sa = sg * a;
            if (sa > 0.0 && least + sa > 1e-9) {
              val[static_cast<std::size_t>(i)] = 0;
              changed = true;
            } else if (sa < 0.0 && least - sa > 1e-9) {
              val[static_cast<std::size_t>(i)] = 1;
              changed = true;
            }
          }
        }
      }
    }
    return true;
  }

  // The node as a linear program over its coefficients and the free variables, by Clp.
  Fit fit_lp(const std::vector<int32_t>& set) {
    Fit f;
    f.set = set;
    const int m = static_cast<int>(set.size());
    const int nf = static_cast<int>(p_.free_var.size());
    std::vector<int32_t> col(static_cast<std::size_t>(nc_ + nf), -1);
    for (int i = 0; i < m; ++i) col[static_cast<std::size_t>(set[static_cast<std::size_t>(i)])] = i;
    for (int k = 0; k < nf; ++k) col[static_cast<std::size_t>(nc_ + k)] = m + k;
    const double inf = COIN_DBL_MAX;
    auto finite = [&](double v) { return v == kInfinity ? inf : v == -kInfinity ? -inf : v; };
    CoinPackedMatrix mat(false, 0, 0);
    mat.setDimensions(0, m + nf);
    std::vector<double> rlo, rhi, clo, chi, cost;
    for (const SubsetProblem::Row& row : p_.coef_rows) {
      std::vector<int> idx;
      std::vector<double> val;
      for (const auto& [j, v] : row.a) {
        const int32_t c = col[static_cast<std::size_t>(j)];
        if (c < 0 || v == 0.0) continue;
        idx.push_back(c);
        val.push_back(v);
      }
      if (idx.empty()) {
        const double tol = 1e-9 * std::fabs(row.c);
        const bool holds = row.sense == Sense::le ? row.c <= tol : row.sense == Sense::ge ? row.c >= -tol : std::fabs(row.c) <= tol;
        if (!holds) return f;
        continue;
      }
      mat.appendRow(static_cast<int>(idx.size()), idx.data(), val.data());
      rlo.push_back(row.sense == Sense::le ? -inf : -row.c);
      rhi.push_back(row.sense == Sense::ge ? inf : -row.c);
    }
    for (int i = 0; i < m; ++i) {
      const std::size_t c = static_cast<std::size_t>(set[static_cast<std::size_t>(i)]);
      clo.push_back(finite(p_.lo[c]));
      chi.push_back(finite(p_.hi[c]));
      cost.push_back(p_.q[c]);
    }
    // A column that the earlier ones span over every row (a candidate repeated, or a multiple of
    // another on the points) adds nothing the program can use, but leaves it a direction along
    // which the coefficients are free: the simplex ends at their bounds there (1e12 and more),
    // where the rows' values lose their digits and the point breaks them. Such a column is held
    // at 0 (as the least-squares fits drop it). Spanned to rounding is not spanned: a column some
    // 1e-12 of its length from the others' span can still lower the value where its coefficient
    // may reach 1e12 and more, so that the program with it held is another program, whose
    // value bounds nothing: its answer is a point only.
    bool held = false;
    if (m > 1) {
      std::vector<std::vector<double>> basis;
      const CoinPackedMatrix by_col(mat, 0, 0, true);
      const int nrows = mat.getNumRows();
      for (int i = 0; i < m; ++i) {
        std::vector<double> v(static_cast<std::size_t>(nrows), 0.0);
        const CoinBigIndex start = by_col.getVectorStarts()[i];
        for (int k = 0; k < by_col.getVectorLengths()[i]; ++k) {
          v[static_cast<std::size_t>(by_col.getIndices()[start + k])] = by_col.getElements()[start + k];
        }
        double before = 0.0;
        for (double x : v) before += x * x;
        for (int pass = 0; pass < 2; ++pass) {
          for (const std::vector<double>& u : basis) {
            double dot = 0.0;
            for (std::size_t k = 0; k < v.size(); ++k) dot += u[k] * v[k];
            for (std::size_t k = 0; k < v.size(); ++k) v[k] -= dot * u[k];
          }
        }
        double after = 0.0;
        for (double x : v) after += x * x;
        if (!(after > 1e-24 * before)) {
          if (clo[static_cast<std::size_t>(i)] <= 0.0 && chi[static_cast<std::size_t>(i)] >= 0.0) {
            clo[static_cast<std::size_t>(i)] = chi[static_cast<std::size_t>(i)] = 0.0;
            held = true;
          }
          continue;
        }
        const double norm = std::sqrt(after);
        for (double& x : v) x /= norm;
        basis.push_back(std::move(v));
      }
    }
    for (int k = 0; k < nf; ++k) {
      clo.push_back(finite(p_.free_lo[static_cast<std::size_t>(k)]));
      chi.push_back(finite(p_.free_hi[static_cast<std::size_t>(k)]));
      cost.push_back(p_.free_cost[static_cast<std::size_t>(k)]);
    }
    ClpSimplex first;
    first.setLogLevel(0);
    first.messageHandler()->setLogLevel(0);
    first.loadProblem(mat, clo.data(), chi.data(), cost.data(), rlo.data(), rhi.data());
    first.dual();
    if (first.isProvenPrimalInfeasible()) return f;
    // "Optimal" is Clp's judgement within its tolerances; on nearly dependent columns with wide
    // bounds it can stop far above the minimum (7 points, 5 polynomial columns on [1, 1.05]:
    // 15.3 where 1.1e-4 is reached), and a node's value too high passes over the best subset.
    // The value is taken only where its point keeps the rows and the duals bound it from below.
    // Otherwise the program is solved again with every coefficient measured in units of its
    // bound (the reduced costs Clp tolerates are then relative to how far a coefficient may
    // move; as far as its column's entries stay below 1e8), first without Clp's own scaling and
    // then with it, and only a certified optimum of
    // those counts (an infeasibility they report is not taken). Where none is certified the node
    // has no bound, and the lowest point that keeps the rows only stands for a subset found.
    std::unique_ptr<ClpSimplex> again;
    std::vector<double> unscale(static_cast<std::size_t>(m + nf), 1.0);
    if (held || !first.isProvenOptimal() || !lp_certified(first, mat, clo, chi, cost, rlo, rhi)) {
      auto attempt = [&](std::unique_ptr<ClpSimplex> lp, const CoinPackedMatrix& a, const std::vector<double>& lo,
                         const std::vector<double>& hi, const std::vector<double>& c, bool clp_scaling) {
        lp->scaling(clp_scaling ? 3 : 0);
        lp->setPrimalTolerance(1e-10);
        lp->setDualTolerance(1e-10);
        lp->setMaximumIterations(20 * (a.getNumRows() + a.getNumCols()) + 100);
        if (lim_.deadline != std::chrono::steady_clock::time_point::max()) {
          const std::chrono::duration<double> left = lim_.deadline - std::chrono::steady_clock::now();
          lp->setMaximumSeconds(std::max(left.count(), 0.01));
        }
        lp->dual();
        const bool ok = lp->isProvenOptimal() && lp_certified(*lp, a, lo, hi, c, rlo, rhi);
        return std::make_pair(ok, std::move(lp));
      };
      {
        CoinPackedMatrix scaled(mat, 0, 0, true);
        std::vector<double> slo = clo, shi = chi, scost = cost;
        for (int i = 0; i < m; ++i) {
          const std::size_t u = static_cast<std::size_t>(i);
          double size = 0.0;
          const CoinBigIndex start = scaled.getVectorStarts()[i];
          for (int k = 0; k < scaled.getVectorLengths()[i]; ++k) size = std::max(size, std::fabs(scaled.getElements()[start + k]));
          const double reach = std::min(std::max(std::fabs(clo[u]), std::fabs(chi[u])), 1e8 / std::max(size, 1e-300));
          if (!(reach > 1.0) || reach >= inf) continue;
          unscale[u] = reach;
          slo[u] /= reach;
          shi[u] /= reach;
          scost[u] *= reach;
          double* e = scaled.getMutableElements();
          for (int k = 0; k < scaled.getVectorLengths()[i]; ++k) e[start + k] *= reach;
        }
        auto fresh = [&] {
          auto lp = std::make_unique<ClpSimplex>();
          lp->setLogLevel(0);
          lp->messageHandler()->setLogLevel(0);
          lp->loadProblem(scaled, slo.data(), shi.data(), scost.data(), rlo.data(), rhi.data());
          return lp;
        };
        auto [ok2, lp2] = attempt(fresh(), scaled, slo, shi, scost, false);
        ok2 = ok2 && !held;
        std::unique_ptr<ClpSimplex> lp1;
        if (!ok2 && !held) {
          bool ok1 = false;
          std::tie(ok1, lp1) = attempt(fresh(), scaled, slo, shi, scost, true);
          if (ok1) std::swap(lp1, lp2), ok2 = true;
        }
        if (!ok2) {
          // The lowest answer that Clp calls optimal and whose point keeps the rows, as a point
          // only.
          f.exact = false;
          std::vector<double> x;
          auto offer = [&](const ClpSimplex* lp, bool in_units) {
            if (!lp || !lp->isProvenOptimal()) return;
            const double* at = lp->primalColumnSolution();
            std::vector<double> v(at, at + m + nf);
            if (in_units) {
              for (int i = 0; i < m; ++i) v[static_cast<std::size_t>(i)] *= unscale[static_cast<std::size_t>(i)];
            }
            free_to_rows(m, mat, clo, chi, rlo, rhi, cost, v);
            if (!lp_keeps_rows(v.data(), mat, clo, chi, rlo, rhi)) return;
            long double at_v = p_.c0;
            for (std::size_t j = 0; j < v.size(); ++j) at_v += static_cast<long double>(cost[j]) * v[j];
            const double value = static_cast<double>(at_v);
            if (f.feasible && value >= f.value) return;
            f.feasible = true;
            f.value = value;
            x = std::move(v);
          };
          offer(&first, false);
          offer(lp1.get(), true);
          offer(lp2.get(), true);
          if (f.feasible) {
            f.b.assign(x.begin(), x.begin() + m);
            f.free.assign(x.begin() + m, x.end());
          }
          return f;
        }
        again = std::move(lp2);
      }
    }
    const ClpSimplex& lp = again ? *again : first;
    const double* x = lp.primalColumnSolution();
    std::vector<double> at(x, x + m + nf);
    for (int i = 0; i < m; ++i) at[static_cast<std::size_t>(i)] *= unscale[static_cast<std::size_t>(i)];
    free_to_rows(m, mat, clo, chi, rlo, rhi, cost, at);
    f.b.assign(at.begin(), at.begin() + m);
    f.free.assign(at.begin() + m, at.end());
    f.importance.assign(static_cast<std::size_t>(m), 0.0);
    const CoinPackedMatrix by_col(mat, 0, 0, true);
    for (int i = 0; i < m; ++i) {
      double norm = 0.0;
      const CoinBigIndex start = by_col.getVectorStarts()[i];
      for (int k = 0; k < by_col.getVectorLengths()[i]; ++k) norm += std::fabs(by_col.getElements()[start + k]);
      f.importance[static_cast<std::size_t>(i)] = std::fabs(f.b[static_cast<std::size_t>(i)]) * norm;
    }
    f.value = p_.c0 + lp.objectiveValue();
    f.feasible = true;
    return f;
  }

  // The variables after the first m (the free ones: the largest or the absolute errors) moved,
  // with the coefficients held, to the least change of their cost that keeps the rows they are in
  // (worked out in long double, each rounded outward): a vertex that Clp keeps to its tolerance
  // may break a row beyond the rounding of its terms where coefficients of some 1e6 nearly cancel,
  // and at the coefficients found the least error that holds is what the answer is worth. Only
  // a variable whose rows bound it on one side is moved (an equality or two sides that meet
  // leave it).
  static void free_to_rows(int m, const CoinPackedMatrix& mat, const std::vector<double>& clo,
                           const std::vector<double>& chi, const std::vector<double>& rlo,
                           const std::vector<double>& rhi, const std::vector<double>& cost, std::vector<double>& x) {
    const int nr = mat.getNumRows(), ncol = static_cast<int>(clo.size());
    if (ncol <= m) return;
    const double inf = COIN_DBL_MAX;
    const CoinPackedMatrix by_row(mat, 0, 0, mat.isColOrdered());
    // The least (`up`) and the most (`down`) each free variable may take for its rows.
    std::vector<long double> up(static_cast<std::size_t>(ncol), -static_cast<long double>(inf)),
        down(static_cast<std::size_t>(ncol), static_cast<long double>(inf));
    for (int r = 0; r < nr; ++r) {
      const CoinBigIndex start = by_row.getVectorStarts()[r];
      int own = -1, count = 0;
      long double rest = 0.0L, a = 0.0L;
      for (int k = 0; k < by_row.getVectorLengths()[r]; ++k) {
        const int j = by_row.getIndices()[start + k];
        const long double e = by_row.getElements()[start + k];
        if (j >= m) {
          own = j;
          a = e;
          ++count;
        } else {
          rest += e * x[static_cast<std::size_t>(j)];
        }
      }
      if (count != 1 || a == 0.0L) continue;
      const std::size_t u = static_cast<std::size_t>(own), w = static_cast<std::size_t>(r);
      // rlo <= rest + a f <= rhi.
      if (rlo[w] > -inf) {
        const long double t = (rlo[w] - rest) / a;
        if (a > 0) up[u] = std::max(up[u], t); else down[u] = std::min(down[u], t);
      }
      if (rhi[w] < inf) {
        const long double t = (rhi[w] - rest) / a;
        if (a > 0) down[u] = std::min(down[u], t); else up[u] = std::max(up[u], t);
      }
    }
    for (int j = m; j < ncol; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      if (cost[u] >= 0 && x[u] < up[u] && down[u] >= inf && up[u] <= chi[u]) {
        double v = static_cast<double>(up[u]);
        if (v < up[u]) v = std::nextafter(v, inf);
        x[u] = std::min(v, chi[u]);
      } else if (cost[u] <= 0 && x[u] > down[u] && up[u] <= -inf && down[u] >= clo[u]) {
        double v = static_cast<double>(down[u]);
        if (v > down[u]) v = std::nextafter(v, -inf);
        x[u] = std::max(v, clo[u]);
      }
    }
  }

  // Whether the point of Clp's answer keeps the rows and bounds, each to 1e-9 of its terms' size
  // (formed in long double).
  static bool lp_keeps_rows(const double* x, const CoinPackedMatrix& mat, const std::vector<double>& clo,
                            const std::vector<double>& chi, const std::vector<double>& rlo, const std::vector<double>& rhi) {
    const int nr = mat.getNumRows(), ncol = static_cast<int>(clo.size());
    const double inf = COIN_DBL_MAX;
    for (int j = 0; j < ncol; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      const double t = 1e-9 * (1.0 + std::fabs(x[j]));
      if (x[j] < clo[u] - t || x[j] > chi[u] + t) return false;
    }
    const CoinPackedMatrix by_row(mat, 0, 0, mat.isColOrdered());
    for (int r = 0; r < nr; ++r) {
      long double act = 0.0L, size = 0.0L;
      const CoinBigIndex start = by_row.getVectorStarts()[r];
      for (int k = 0; k < by_row.getVectorLengths()[r]; ++k) {
        const long double v = static_cast<long double>(by_row.getElements()[start + k]) * x[by_row.getIndices()[start + k]];
        act += v;
        size += std::fabs(v);
      }
      const std::size_t u = static_cast<std::size_t>(r);
      const long double t =
          1e-9L * (1.0L + size + (rlo[u] > -inf ? std::fabs(rlo[u]) : 0.0) + (rhi[u] < inf ? std::fabs(rhi[u]) : 0.0));
      if ((rlo[u] > -inf && act < rlo[u] - t) || (rhi[u] < inf && act > rhi[u] + t)) return false;
    }
    return true;
  }

  // The bounds lo, hi of the variables narrowed where the rows hold them closer: the variables
  // whose bounds reach beyond 1e12 (coefficients on nearly dependent columns, where no bound could
  // be shown) against the others at their bounds. Two rows on the same combination of the wide
  // variables (with opposite signs: a point's error below and above) hold it within an interval;
  // with as many independent such combinations as wide variables, A v = mid + e (|e_i| <= half_i)
  // gives v = P (mid + e) - E v for any P with P A = I + E, so that with |E| < 1 each
  // |v_j| <= r_j + E_j |v| and |v| <= max r / (1 - |E|), r_j = |P mid|_j + |P|_j half. P is the
  // pseudo-inverse by Gram-Schmidt in long double; E is formed from it, so the bound holds
  // whatever its accuracy. Prices whose reduced costs on such columns are of rounding size then
  // bound the program closely, where the bounds of 1e31 turn them into nothing.
  static void level_box(const CoinPackedMatrix& mat, const std::vector<double>& rlo, const std::vector<double>& rhi,
                        std::vector<long double>& lo, std::vector<long double>& hi) {
    const long double inf = COIN_DBL_MAX;
    const std::size_t n = lo.size();
    std::vector<int> wide_at(n, -1);
    std::vector<std::size_t> wide;
    for (std::size_t j = 0; j < n; ++j) {
      if (std::max(std::fabs(lo[j]), std::fabs(hi[j])) > 1e12L) {
        wide_at[j] = static_cast<int>(wide.size());
        wide.push_back(j);
      }
    }
    const std::size_t w = wide.size();
    if (w == 0) return;
    const CoinPackedMatrix by_row(mat, 0, 0, mat.isColOrdered());
    // Each row's part on the wide variables, its sign made so that its first entry is positive,
    // and the interval the rest leaves that part.
    struct Part {
      std::vector<std::pair<int, double>> a;
      long double low, high;
    };
    std::vector<Part> parts;
    for (int r = 0; r < by_row.getNumRows(); ++r) {
      Part q;
      long double rest_lo = 0.0L, rest_hi = 0.0L;
      const CoinBigIndex start = by_row.getVectorStarts()[r];
      for (int k = 0; k < by_row.getVectorLengths()[r]; ++k) {
        const std::size_t j = static_cast<std::size_t>(by_row.getIndices()[start + k]);
        const double e = by_row.getElements()[start + k];
        if (e == 0.0) continue;
        if (wide_at[j] >= 0) {
          q.a.emplace_back(wide_at[j], e);
        } else {
          rest_lo += e > 0 ? e * lo[j] : e * hi[j];
          rest_hi += e > 0 ? e * hi[j] : e * lo[j];
        }
      }
      if (q.a.empty()) continue;
      const std::size_t u = static_cast<std::size_t>(r);
      q.low = rlo[u] > -inf && std::isfinite(rest_hi) ? rlo[u] - rest_hi : -inf;
      q.high = rhi[u] < inf && std::isfinite(rest_lo) ? rhi[u] - rest_lo : inf;
      std::sort(q.a.begin(), q.a.end());
      if (q.a.front().second < 0) {
        for (auto& [j, e] : q.a) e = -e;
        q.low = -q.low;
        q.high = -q.high;
        std::swap(q.low, q.high);
      }
      parts.push_back(std::move(q));
    }
    std::sort(parts.begin(), parts.end(), [](const Part& x, const Part& y) { return x.a < y.a; });
    std::vector<Part> held;
    for (std::size_t i = 0; i < parts.size();) {
      Part q = parts[i];
      std::size_t k = i + 1;
      for (; k < parts.size() && parts[k].a == q.a; ++k) {
        q.low = std::max(q.low, parts[k].low);
        q.high = std::min(q.high, parts[k].high);
      }
      i = k;
      if (q.low > -inf && q.high < inf && q.low <= q.high) held.push_back(std::move(q));
    }
    const std::size_t p = held.size();
    if (p < w) return;
    // A (p x w) column by column, and its Q R by Gram-Schmidt, twice over.
    std::vector<long double> A(p * w, 0.0L), Q, R(w * w, 0.0L);
    for (std::size_t i = 0; i < p; ++i) {
      for (const auto& [j, e] : held[i].a) A[static_cast<std::size_t>(j) * p + i] = e;
    }
    Q = A;
    for (std::size_t c = 0; c < w; ++c) {
      long double* q = &Q[c * p];
      long double before = 0.0L;
      for (std::size_t i = 0; i < p; ++i) before += q[i] * q[i];
      for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t d = 0; d < c; ++d) {
          const long double* o = &Q[d * p];
          long double dot = 0.0L;
          for (std::size_t i = 0; i < p; ++i) dot += o[i] * q[i];
          R[d * w + c] += dot;
          for (std::size_t i = 0; i < p; ++i) q[i] -= dot * o[i];
        }
      }
      long double len = 0.0L;
      for (std::size_t i = 0; i < p; ++i) len += q[i] * q[i];
      if (!(len > 1e-36L * before)) return;
      len = std::sqrt(len);
      R[c * w + c] = len;
      for (std::size_t i = 0; i < p; ++i) q[i] /= len;
    }
    // P = R^-1 Q' (w x p), row by row from the last.
    std::vector<long double> P(w * p, 0.0L);
    for (std::size_t c = w; c-- > 0;) {
      for (std::size_t i = 0; i < p; ++i) {
        long double v = Q[c * p + i];
        for (std::size_t d = c + 1; d < w; ++d) v -= R[c * w + d] * P[d * p + i];
        P[c * p + i] = v / R[c * w + c];
      }
    }
    std::vector<long double> r(w, 0.0L), e(w, 0.0L);
    long double most_e = 0.0L, most_r = 0.0L;
    for (std::size_t c = 0; c < w; ++c) {
      // Each sum with the rounding it may carry: (p + 2) units of long double of its terms' size.
      const long double round = static_cast<long double>(p + 2) * std::numeric_limits<long double>::epsilon();
      long double at_mid = 0.0L, spread = 0.0L, size = 0.0L;
      for (std::size_t i = 0; i < p; ++i) {
        const long double mid = 0.5L * held[i].low + 0.5L * held[i].high;
        const long double half = 0.5L * held[i].high - 0.5L * held[i].low;
        at_mid += P[c * p + i] * mid;
        spread += std::fabs(P[c * p + i]) * half;
        size += std::fabs(P[c * p + i]) * (std::fabs(mid) + half);
      }
      for (std::size_t d = 0; d < w; ++d) {
        long double pa = c == d ? -1.0L : 0.0L, terms = 1.0L;
        for (std::size_t i = 0; i < p; ++i) {
          pa += P[c * p + i] * A[d * p + i];
          terms += std::fabs(P[c * p + i] * A[d * p + i]);
        }
        e[c] += std::fabs(pa) + round * terms;
      }
      r[c] = std::fabs(at_mid) + spread + round * size;
      most_e = std::max(most_e, e[c]);
      most_r = std::max(most_r, r[c]);
    }
    if (!(most_e < 0.5L) || !std::isfinite(most_r)) return;
    const long double all = most_r / (1.0L - most_e) * (1.0L + 1e-12L);
    for (std::size_t c = 0; c < w; ++c) {
      const long double reach = (r[c] + e[c] * all) * (1.0L + 1e-12L);
      const std::size_t j = wide[c];
      lo[j] = std::max(lo[j], -reach);
      hi[j] = std::min(hi[j], reach);
    }
  }

  // Whether the duals of Clp's answer prove its value a lower bound to the search's margin. For
  // any row prices y, every point x of the program has
  //   c'x = y'Ax + (c - A'y)'x >= sum_r min(y_r rlo_r, y_r rhi_r) + sum_j min(d_j clo_j, d_j chi_j)
  // with d = c - A'y (a price whose side of its row is open counts 0), formed here in long double
  // from the program's own data. A variable without an upper bound whose reduced cost is below 0
  // (an error variable, by rounding) is held by the value itself: where every cost is at least 0
  // and every costed variable has a lower bound, a point below a value L has c_j x_j at most
  // L - sum_k c_k lo_k, so min(L, bound) is a lower bound of the program; L is Clp's value.
  // Clp's prices leave the basic columns reduced costs of rounding size, which the coefficients'
  // wide bounds (1e9 and more) turn into a loose bound; where that falls short, the prices are
  // solved again in long double from the basis (the basic columns' reduced costs 0 over the rows
  // whose slack is not basic). The bound is formed from the prices as they come out, so that
  // it holds whatever their accuracy.
  bool lp_certified(ClpSimplex& lp, const CoinPackedMatrix& mat, const std::vector<double>& clo,
                    const std::vector<double>& chi, const std::vector<double>& cost, const std::vector<double>& rlo,
                    const std::vector<double>& rhi) const {
    const int nr = mat.getNumRows(), ncol = static_cast<int>(cost.size());
    const long double value = lp.objectiveValue();
    const double inf = COIN_DBL_MAX;
    const CoinPackedMatrix by_col(mat, 0, 0, !mat.isColOrdered());
    bool capped = true;
    long double floor = 0.0L;
    for (int j = 0; j < ncol; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      if (cost[u] < 0 || (cost[u] > 0 && clo[u] <= -inf)) capped = false;
      if (cost[u] > 0 && clo[u] > -inf) floor += static_cast<long double>(cost[u]) * clo[u];
    }
    // Where every point below the value keeps its variables: their bounds, a costed variable
    // without an upper bound capped by the value, and coefficients whose bounds are far wider
    // than what the rows leave them held to that (see level_box).
    std::vector<long double> lo(clo.begin(), clo.end()), hi(chi.begin(), chi.end());
    for (int j = 0; j < ncol; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      if (chi[u] >= inf && capped && cost[u] > 0) hi[u] = (value - floor) / cost[u] + clo[u];
    }
    level_box(mat, rlo, rhi, lo, hi);
    auto bound_from = [&](std::vector<long double> y) {
      long double bound = 0.0L;
      for (int r = 0; r < nr; ++r) {
        long double& v = y[static_cast<std::size_t>(r)];
        if (v > 0 && rlo[static_cast<std::size_t>(r)] <= -inf) v = 0;
        if (v < 0 && rhi[static_cast<std::size_t>(r)] >= inf) v = 0;
        if (v != 0) bound += v * (v > 0 ? rlo[static_cast<std::size_t>(r)] : rhi[static_cast<std::size_t>(r)]);
      }
      for (int j = 0; j < ncol; ++j) {
        const std::size_t u = static_cast<std::size_t>(j);
        long double dj = cost[u];
        const CoinBigIndex start = by_col.getVectorStarts()[j];
        for (int k = 0; k < by_col.getVectorLengths()[j]; ++k)
          dj -= y[static_cast<std::size_t>(by_col.getIndices()[start + k])] * by_col.getElements()[start + k];
        if (dj > 0) {
          if (lo[u] <= -inf) return -static_cast<long double>(kInfinity);
          bound += dj * lo[u];
        } else if (dj < 0) {
          if (hi[u] >= inf) return -static_cast<long double>(kInfinity);
          bound += dj * hi[u];
        }
      }
      return std::min(value, bound);
    };
    // Clp's point keeps the rows and bounds, so that the value is reached and the bound brackets
    // the minimum.
    if (!lp_keeps_rows(lp.primalColumnSolution(), mat, clo, chi, rlo, rhi)) return false;
    auto enough = [&](long double bound) {
      return static_cast<double>(bound) >= static_cast<double>(value) - std::max(tol_, kLpCertified * std::fabs(static_cast<double>(value)));
    };
    const double* price = lp.dualRowSolution();
    std::vector<long double> y(price, price + nr);
    if (enough(bound_from(y))) return true;
    // The prices from the basis: the tight rows T (slack not basic) and the basic columns B,
    // A_TB' y_T = c_B, solved by Gaussian elimination with partial pivoting in long double.
    std::vector<int> tight, basic;
    for (int r = 0; r < nr; ++r) {
      if (lp.getRowStatus(r) != ClpSimplex::basic) tight.push_back(r);
    }
    for (int j = 0; j < ncol; ++j) {
      if (lp.getColumnStatus(j) == ClpSimplex::basic) basic.push_back(j);
    }
    const std::size_t m = tight.size();
    if (m == 0 || basic.size() != m) return false;
    std::vector<int> slot(static_cast<std::size_t>(nr), -1);
    for (std::size_t t = 0; t < m; ++t) slot[static_cast<std::size_t>(tight[t])] = static_cast<int>(t);
    std::vector<long double> M(m * (m + 1), 0.0L);  // row e: basic column e, then its cost
    for (std::size_t e = 0; e < m; ++e) {
      const int j = basic[e];
      const CoinBigIndex start = by_col.getVectorStarts()[j];
      for (int k = 0; k < by_col.getVectorLengths()[j]; ++k) {
        const int s = slot[static_cast<std::size_t>(by_col.getIndices()[start + k])];
        if (s >= 0) M[e * (m + 1) + static_cast<std::size_t>(s)] = by_col.getElements()[start + k];
      }
      M[e * (m + 1) + m] = cost[static_cast<std::size_t>(j)];
    }
    for (std::size_t c = 0; c < m; ++c) {
      std::size_t piv = c;
      for (std::size_t e = c + 1; e < m; ++e) {
        if (std::fabs(M[e * (m + 1) + c]) > std::fabs(M[piv * (m + 1) + c])) piv = e;
      }
      if (M[piv * (m + 1) + c] == 0.0L) return false;
      if (piv != c) {
        for (std::size_t k = 0; k <= m; ++k) std::swap(M[c * (m + 1) + k], M[piv * (m + 1) + k]);
      }
      for (std::size_t e = c + 1; e < m; ++e) {
        const long double f = M[e * (m + 1) + c] / M[c * (m + 1) + c];
        if (f == 0.0L) continue;
        for (std::size_t k = c; k <= m; ++k) M[e * (m + 1) + k] -= f * M[c * (m + 1) + k];
      }
    }
    std::vector<long double> sol(m);
    for (std::size_t c = m; c-- > 0;) {
      long double v = M[c * (m + 1) + m];
      for (std::size_t k = c + 1; k < m; ++k) v -= M[c * (m + 1) + k] * sol[k];
      sol[c] = v / M[c * (m + 1) + c];
    }
    std::fill(y.begin(), y.end(), 0.0L);
    for (std::size_t t = 0; t < m; ++t) y[static_cast<std::size_t>(tight[t])] = sol[t];
    return enough(bound_from(y));
  }

  // Whether some point meets the constraints (false only when the linear program proves that none
  // does).
  static bool feasible_lp(int m, std::span<Con> cons) {
    const double inf = COIN_DBL_MAX;
    // The linear program keeps its rows to an absolute tolerance (1e-7): rows whose constants are
    // some 1e-8 (an unscaled output of that size) would all pass for kept, however far apart. The
    // coefficients are measured in units of the rows' own size (x = unit y), which keeps the
    // question and makes the rows' constants of order 1.
    double unit = 0.0;
    for (Con& c : cons) {
      if (c.var >= 0) continue;
      form(c);
      double len = 0.0;
      for (double v : c.n) len = std::max(len, std::fabs(v));
      if (len > 0.0 && std::isfinite(c.b)) unit = std::max(unit, std::fabs(c.b) / len);
    }
    if (!(unit > 0.0) || !std::isfinite(unit)) unit = 1.0;
    CoinPackedMatrix mat(false, 0, 0);
    mat.setDimensions(0, m);
    std::vector<double> rlo, rhi, clo(static_cast<std::size_t>(m), -inf), chi(static_cast<std::size_t>(m), inf),
        cost(static_cast<std::size_t>(m), 0.0);
    std::vector<int> idx;
    std::vector<double> val;
    for (Con& c : cons) {
      form(c);
      idx.clear();
      val.clear();
      for (int j = 0; j < m; ++j) {
        if (c.n[static_cast<std::size_t>(j)] == 0.0) continue;
        idx.push_back(j);
        val.push_back(c.n[static_cast<std::size_t>(j)]);
      }
      mat.appendRow(static_cast<int>(idx.size()), idx.data(), val.data());
      rlo.push_back(c.b / unit);
      rhi.push_back(c.eq ? c.b / unit : inf);
    }
    ClpSimplex lp;
    lp.setLogLevel(0);
    lp.messageHandler()->setLogLevel(0);
    lp.loadProblem(mat, clo.data(), chi.data(), cost.data(), rlo.data(), rhi.data());
    lp.dual();
    return !lp.isProvenPrimalInfeasible();
  }

  // Whether the coefficients b of the set keep their bounds and the rows.
  bool holds_at(const std::vector<int32_t>& set, const std::vector<double>& b) const {
    for (std::size_t i = 0; i < set.size(); ++i) {
      const std::size_t c = static_cast<std::size_t>(set[i]);
      const double t = 1e-10 * (1.0 + std::fabs(b[i]));
      if (b[i] < p_.lo[c] - t || b[i] > p_.hi[c] + t) return false;
    }
    if (p_.coef_rows.empty()) return true;
    std::vector<double> full(static_cast<std::size_t>(nc_), 0.0);
    for (std::size_t i = 0; i < set.size(); ++i) full[static_cast<std::size_t>(set[i])] = b[i];
    for (const SubsetProblem::Row& row : p_.coef_rows) {
      double v = row.c, sc = std::fabs(row.c);
      for (const auto& [j, a] : row.a) {
        v += a * full[static_cast<std::size_t>(j)];
        sc += std::fabs(a * full[static_cast<std::size_t>(j)]);
      }
      const double t = 1e-10 * sc;
      if (row.sense == Sense::le ? v > t : row.sense == Sense::ge ? v < -t : std::fabs(v) > t) return false;
    }
    return true;
  }

  // The inverse of f's Gram matrix, downdated from its source's when first asked for.
  static const std::vector<double>& inverse(const Fit& f) {
    if (f.inv.empty() && f.inv_from) {
      const Fit& parent = *f.inv_from;
      const std::vector<double>& pinv = inverse(parent);
      const std::size_t t = f.inv_gone, pm = parent.set.size(), m = pm - 1;
      const double itt = pinv[t * pm + t];
      f.inv.resize(m * m);
      for (std::size_t i = 0, ri = 0; i < pm; ++i) {
        if (i == t) continue;
        const double it = pinv[i * pm + t] / itt;
        for (std::size_t j = 0, rj = 0; j < pm; ++j) {
          if (j == t) continue;
          f.inv[ri * m + rj] = pinv[i * pm + j] - it * pinv[t * pm + j];
          ++rj;
        }
        ++ri;
      }
      f.inv_from = nullptr;
    }
    return f.inv;
  }

  // The parent's set without its coefficient at position t, from the parent's inverse: the
  // minimiser and the growths in O(m) from the inverse's column t; the inverse itself only
  // when a child asks for it.
  Fit fit_without(const Fit& parent, std::size_t t, const std::vector<int32_t>& set) {
    const std::size_t pm = parent.set.size(), m = pm - 1;
    const std::vector<double>& pinv = inverse(parent);
    const double itt = pinv[t * pm + t];
    if (!(itt > 0.0)) return fit(set);
    Fit f;
    f.set = set;
    f.downdated = true;
    f.inv_from = &parent;
    f.inv_gone = t;
    f.free_b.assign(m, 0.0);
    f.drop.assign(m, 0.0);
    // The Lagrangian's minimiser and growths follow the same way as the unconstrained ones.
    const bool lag = !parent.lag_b.empty();
    if (lag) {
      f.lag_b.assign(m, 0.0);
      f.lag_drop.assign(m, 0.0);
    }
    const double bt = parent.free_b[t], st = lag ? parent.lag_b[t] : 0.0;
    for (std::size_t i = 0, ri = 0; i < pm; ++i) {
      if (i == t) continue;
      const double ci = pinv[i * pm + t];
      f.free_b[ri] = parent.free_b[i] - ci / itt * bt;
      const double d = pinv[i * pm + i] - ci * ci / itt;
      if (!(d > 0.0) || !std::isfinite(d)) return fit(set);
      f.drop[ri] = f.free_b[ri] * f.free_b[ri] / d;
      if (lag) {
        f.lag_b[ri] = parent.lag_b[i] - ci / itt * st;
        f.lag_drop[ri] = f.lag_b[ri] * f.lag_b[ri] / d;
      }
      ++ri;
    }
    f.unconstrained = parent.unconstrained + bt * bt / itt;
    f.inv_norm = parent.inv_norm;
    f.err = parent.err + value_err(set, f.free_b, f.inv_norm);
    if (lag) f.lag_value = parent.lag_value + st * st / itt;
    if (!holds_at(set, f.free_b) && static_cast<int64_t>(set.size()) > p_.max_terms) {
      // A set larger than the count allows is no candidate: its unconstrained minimum bounds
      // every subset below as well (less tightly, and without the constrained program).
      f.value = f.unconstrained;
      f.feasible = true;
      return f;
    }
    if (!holds_at(set, f.free_b)) {
      // The rows bind: the exact program from the start, the bounds kept from here.
      Fit g = fit(set);
      if (g.drop.empty()) {
        g.drop = f.drop;
        g.unconstrained = f.unconstrained;
        g.free_b = f.free_b;
        g.inv_from = f.inv_from;
        g.inv_gone = f.inv_gone;
        g.lag_b = std::move(f.lag_b);
        g.lag_drop = std::move(f.lag_drop);
        g.lag_value = f.lag_value;
        g.downdated = true;
      }
      return g;
    }
    // No candidate keeps a downdated fit (it is fitted afresh), so b is not needed.
    f.value = f.unconstrained;
    f.feasible = true;
    return f;
  }

  // The exact minimum over `set` under the rows and bounds, whatever the count (a bound of
  // every subset of it).
  Fit fit_under_rows(const std::vector<int32_t>& set) {
    under_rows_ = true;
    Fit g = fit(set, false);
    under_rows_ = false;
    return g;
  }

  // The constraints of a set's program: the coefficients' bounds and the rows restricted to the
  // set. Their storage is kept from one program to the next.
  std::span<Con> constraints_of(const std::vector<int32_t>& set) {
    const std::size_t m = set.size();
    const std::size_t nc = static_cast<std::size_t>(nc_);
    std::size_t used = 0;
    auto next = [&](double b, bool eq) -> Con& {
      if (used == cons_.size()) cons_.emplace_back();
      Con& c = cons_[used++];
      c.n.resize(m);
      c.b = b;
      c.eq = eq;
      c.row = -1;
      c.var = -1;
      c.sign = 1.0;
      c.formed = true;
      return c;
    };
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t pi = static_cast<std::size_t>(set[i]);
      if (p_.lo[pi] > -kInfinity) {
        Con& c = next(p_.lo[pi], false);
        std::fill(c.n.begin(), c.n.end(), 0.0);
        c.n[i] = 1.0;
        c.var = static_cast<int>(i);
      }
      if (p_.hi[pi] < kInfinity) {
        Con& c = next(-p_.hi[pi], false);
        std::fill(c.n.begin(), c.n.end(), 0.0);
        c.n[i] = -1.0;
        c.var = static_cast<int>(i);
      }
    }
    // A row without a coefficient of the set is left out; the others' normals are formed where
    // the program first uses them.
    for (std::size_t r = 0; r < p_.coef_rows.size(); ++r) {
      const double* dense = row_dense_.data() + r * nc;
      if (std::none_of(set.begin(), set.end(), [&](int32_t j) { return dense[static_cast<std::size_t>(j)] != 0.0; })) continue;
      const SubsetProblem::Row& row = p_.coef_rows[r];
      const double sg = row.sense == Sense::le ? -1.0 : 1.0;
      Con& c = next(-sg * row.c, row.sense == Sense::eq);
      c.row = static_cast<int>(r);
      c.sign = sg;
      c.dense = dense;
      c.cols = set.data();
      c.formed = false;
    }
    return std::span<Con>(cons_.data(), used);
  }

  // `growths`: also the growths and the inverse that bound the subsets below (not needed where
  // nothing is left to choose).
  Fit fit(const std::vector<int32_t>& set, bool growths = true) {
    if (p_.linear) return fit_lp(set);
    Fit f;
    f.set = set;
    const int m = static_cast<int>(set.size());
    f.b.assign(static_cast<std::size_t>(m), 0.0);
    f.importance.assign(static_cast<std::size_t>(m), 0.0);
    std::vector<double> g(static_cast<std::size_t>(m) * m), a(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
      const std::size_t pi = static_cast<std::size_t>(set[static_cast<std::size_t>(i)]);
      a[static_cast<std::size_t>(i)] = p_.q[pi];
      for (int j = 0; j < m; ++j) {
        g[static_cast<std::size_t>(i * m + j)] = p_.Q[pi * static_cast<std::size_t>(nc_) + static_cast<std::size_t>(set[static_cast<std::size_t>(j)])];
      }
    }
    // A row's coefficients of the set, from the rows laid out dense.
    const std::size_t nc = static_cast<std::size_t>(nc_);
    auto row_at = [&](std::size_t r, int i) { return row_dense_[r * nc + static_cast<std::size_t>(set[static_cast<std::size_t>(i)])]; };
    // A row left with its constant alone holds or not whatever the coefficients.
    for (std::size_t r = 0; r < p_.coef_rows.size(); ++r) {
      const SubsetProblem::Row& row = p_.coef_rows[r];
      bool any = false;
      for (int i = 0; i < m && !any; ++i) any = row_at(r, i) != 0.0;
      if (any) continue;
      const double tol = 1e-9 * std::fabs(row.c);
      const bool holds = row.sense == Sense::le ? row.c <= tol : row.sense == Sense::ge ? row.c >= -tol : std::fabs(row.c) <= tol;
      if (!holds) return f;
    }
    // Whether x keeps the bounds and rows (each to 1e-10 of its scale: a row's its constant and
    // terms alone, however small).
    auto keeps = [&](const std::vector<double>& x) {
      for (int i = 0; i < m; ++i) {
        const std::size_t pi = static_cast<std::size_t>(set[static_cast<std::size_t>(i)]);
        const double v = x[static_cast<std::size_t>(i)];
        if (p_.lo[pi] > -kInfinity && v - p_.lo[pi] < -1e-10 * (1.0 + std::fabs(p_.lo[pi]) + std::fabs(v))) return false;
        if (p_.hi[pi] < kInfinity && p_.hi[pi] - v < -1e-10 * (1.0 + std::fabs(p_.hi[pi]) + std::fabs(v))) return false;
      }
      for (std::size_t r = 0; r < p_.coef_rows.size(); ++r) {
        const SubsetProblem::Row& row = p_.coef_rows[r];
        double s = row.c, sc = std::fabs(row.c);
        bool any = false;
        for (int i = 0; i < m; ++i) {
          const double a = row_at(r, i);
          if (a == 0.0) continue;
          s += a * x[static_cast<std::size_t>(i)];
          sc += std::fabs(a * x[static_cast<std::size_t>(i)]);
          any = true;
        }
        if (!any) continue;
        const bool ok = row.sense == Sense::le ? -s >= -1e-10 * sc : row.sense == Sense::ge ? s >= -1e-10 * sc : std::fabs(s) <= 1e-10 * sc;
        if (!ok) return false;
      }
      return true;
    };

    std::vector<double> l;
    std::vector<char> dropped;
    if (!cholesky(g, m, 0.0, l, dropped)) {
      f.exact = false;
      return f;
    }
    // The factor took a column for dependent on those before it (a pivot below 1e-11 of its
    // diagonal), and the value would be that of the set without it. The data rows resolve a
    // column's distance to the others down to about 1e-13 of its length, where the Gram matrix
    // loses it near 3e-6: the set may fit far better than the set without it (three or more
    // nearly dependent columns, which no pair shows). Unless the column is a copy of one before
    // it, a set larger than the count gets no bound from the factor (the subsets below are
    // fitted on their own), and another set's fit is taken from the data rows where they keep
    // the column. (Where that fit cannot be decided under the rows, the program below keeps the
    // column on a ridge, as it does for any dropped column, and its value is only a point's.)
    bool unresolved = false;
    if (!p_.data_z.empty() && std::any_of(dropped.begin(), dropped.end(), [](char c) { return c != 0; }) &&
        !drops_are_copies(set, dropped)) {
      if (static_cast<int64_t>(m) > p_.max_terms && !under_rows_) {
        unresolved = true;
      } else {
        const DataFit d = data_fit(set, true);
        bool kept = false;
        for (int i = 0; i < m && !kept; ++i) kept = dropped[static_cast<std::size_t>(i)] && d.kept[static_cast<std::size_t>(i)];
        if (kept && fit_from_data(f, d, nullptr, stop_above_)) return f;
        // The program below leaves that column on a ridge or out: the value of a point.
        f.upper_only = kept;
      }
    }
    // (Of the columns kept; where the factor dropped some, the norm is the fit's own, no bound of
    // the sets that keep them.)
    const double inv_norm = scaled_inverse_trace(l, dropped, set);
    if (std::none_of(dropped.begin(), dropped.end(), [](char c) { return c != 0; })) f.inv_norm = inv_norm;
    std::vector<double> x(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) x[static_cast<std::size_t>(i)] = -0.5 * a[static_cast<std::size_t>(i)];
    chol_solve(l, dropped, m, x);
    // A dependent column must leave the gradient at zero; else the minimum lies on the bounds.
    bool stationary = true;
    for (int i = 0; i < m && stationary; ++i) {
      if (!dropped[static_cast<std::size_t>(i)]) continue;
      double s = 0.5 * a[static_cast<std::size_t>(i)], sc = std::fabs(s);
      for (int j = 0; j < m; ++j) {
        s += g[static_cast<std::size_t>(i * m + j)] * x[static_cast<std::size_t>(j)];
        sc += std::fabs(g[static_cast<std::size_t>(i * m + j)] * x[static_cast<std::size_t>(j)]);
      }
      stationary = std::fabs(s) <= 1e-9 * (1.0 + sc);
    }
    const bool holds = stationary && keeps(x);
    std::vector<double> gb(static_cast<std::size_t>(m));
    auto value_at = [&](const std::vector<double>& b) {
      rows_times(g.data(), gb.size(), gb.size(), b.data(), gb.data());
      double v = p_.c0;
      for (std::size_t i = 0; i < gb.size(); ++i) v += b[i] * (a[i] + gb[i]);
      return v;
    };
    if (growths && stationary && std::none_of(dropped.begin(), dropped.end(), [](char c) { return c != 0; })) {
      // Growth of the unconstrained minimum when one coefficient leaves: b_i^2 / (G^-1)_ii.
      f.unconstrained = value_at(x);
      f.drop.assign(static_cast<std::size_t>(m), 0.0);
      f.inv.assign(static_cast<std::size_t>(m) * m, 0.0);
      std::vector<double> e(static_cast<std::size_t>(m));
      for (int i = 0; i < m; ++i) {
        std::fill(e.begin(), e.end(), 0.0);
        e[static_cast<std::size_t>(i)] = 1.0;
        chol_solve(l, dropped, m, e);
        std::copy(e.begin(), e.end(), f.inv.begin() + static_cast<std::ptrdiff_t>(i) * m);
        const double d = e[static_cast<std::size_t>(i)];
        if (d > 0.0) f.drop[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)] / d;
      }
      f.free_b = x;
      f.importance = f.drop;
      if (lagrangian_) {
        // The Lagrangian's minimiser -G^-1 a' / 2 and least value c0' + a'b / 2.
        f.lag_b.assign(static_cast<std::size_t>(m), 0.0);
        f.lag_drop.assign(static_cast<std::size_t>(m), 0.0);
        f.lag_value = lag_c0_;
        for (int i = 0; i < m; ++i) {
          double v = 0.0;
          for (int j = 0; j < m; ++j) v -= 0.5 * f.inv[static_cast<std::size_t>(i * m + j)] * lag_q_[static_cast<std::size_t>(set[static_cast<std::size_t>(j)])];
          f.lag_b[static_cast<std::size_t>(i)] = v;
          f.lag_value += 0.5 * lag_q_[static_cast<std::size_t>(set[static_cast<std::size_t>(i)])] * v;
        }
        for (int i = 0; i < m; ++i) {
          const double d = f.inv[static_cast<std::size_t>(i * m + i)];
          if (d > 0.0) f.lag_drop[static_cast<std::size_t>(i)] = f.lag_b[static_cast<std::size_t>(i)] * f.lag_b[static_cast<std::size_t>(i)] / d;
        }
      }
      // Each level of the dive may hold one inverse: kept for sets small enough that all of them
      // together stay within some megabytes.
      if (m > kKeptInverse) f.inv.clear();
    }
    if (holds) {
      if (f.drop.empty()) {
        for (int i = 0; i < m; ++i) {
          f.importance[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)] * g[static_cast<std::size_t>(i * m + i)];
        }
      }
    } else if (static_cast<int64_t>(m) > p_.max_terms && !under_rows_) {
      // A set larger than the count allows is no candidate: its unconstrained minimum bounds
      // every subset below (none when rounding leaves a dependent column off stationary).
      for (int i = 0; i < m; ++i) {
        f.importance[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)] * g[static_cast<std::size_t>(i * m + i)];
      }
      f.feasible = true;
      f.value = stationary && !unresolved ? value_at(x) : -kInfinity;
      f.err = value_err(set, x, inv_norm);
      f.b = std::move(x);
      return f;
    } else {
      double ridge = 0.0;
      for (int i = 0; i < m; ++i) ridge = std::max(ridge, g[static_cast<std::size_t>(i * m + i)]);
      ridge = std::max(ridge, 1.0) * 1e-12;
      // The factor with a ridge differs from the one above only where a pivot was dropped.
      const bool any_dropped = std::any_of(dropped.begin(), dropped.end(), [](char c) { return c != 0; });
      if (any_dropped && !cholesky(g, m, ridge, l, dropped)) {
        f.exact = false;
        return f;
      }
      const std::span<Con> cons = constraints_of(set);
      std::vector<double>& mult = mult_;
      const std::function<double(const std::vector<double>&)> value_of = value_at;
      // An own fit under the rows starts from the rows active in the last one above it, a last
      // choice from those of the last choice fitted before it.
      std::vector<int>& warm = warm_at_;
      warm.clear();
      if (warm_rows_) {
        for (std::size_t i = 0; i < cons.size(); ++i) {
          if (cons[i].row >= 0 && std::binary_search(warm_rows_->begin(), warm_rows_->end(), cons[i].row)) warm.push_back(static_cast<int>(i));
        }
      }
      const QpEnd end = dual_active_set(l, m, a, cons, x, mult, &value_of, stop_above_, &warm, under_rows_ ? own_inv_ : nullptr);
      if (end == QpEnd::infeasible) return f;
      // The multipliers of the rows where the method ended (at a stop, those of the point reached:
      // nonnegative for the inequalities all the same, so their Lagrangian bounds other sets).
      auto row_multipliers = [&] {
        f.row_mult.assign(p_.coef_rows.size(), 0.0);
        for (std::size_t i = 0; i < cons.size(); ++i) {
          if (cons[i].row >= 0) f.row_mult[static_cast<std::size_t>(cons[i].row)] += mult[i] * cons[i].sign;
        }
      };
      if (end == QpEnd::stopped || end == QpEnd::optimal) {
        active_rows_.clear();
        for (std::size_t i = 0; i < cons.size(); ++i) {
          if (cons[i].row >= 0 && mult[i] != 0.0) active_rows_.push_back(cons[i].row);
        }
        std::sort(active_rows_.begin(), active_rows_.end());
      }
      if (end == QpEnd::stopped) {
        // Only a bound of the minimum, at or above the level asked for.
        row_multipliers();
        f.feasible = true;
        f.value = value_of(x);
        f.err = value_err(set, x, inv_norm);
        f.b = std::move(x);
        return f;
      }
      // Constraints that hold at most to rounding: a linear program decides whether they hold.
      if (end == QpEnd::spanned && !feasible_lp(m, cons)) return f;
      if (end == QpEnd::failed || end == QpEnd::spanned) {
        f.exact = false;
        return f;
      }
      for (int i = 0; i < m; ++i) {
        f.importance[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)] * g[static_cast<std::size_t>(i * m + i)];
      }
      row_multipliers();
    }
    f.feasible = true;
    f.value = unresolved ? -kInfinity : value_at(x);
    f.err = value_err(set, x, inv_norm);
    f.b = std::move(x);
    return f;
  }

  // A subset fitted at `value` (its binaries' costs in): the best one so far where it is lower
  // than the best by more than the margin, passed over where rounding may put it within the
  // margin of the best, else left. A value formed from the Gram matrix whose rounding exceeds
  // the margin is taken from the data rows first, so that the best value the search compares
  // with is one whose error is bounded; so is one at or above the record's level that its
  // rounding may put below it (from the data rows reduced once), where the level would otherwise
  // fall that far. Without `pass` (a start before the tree) nothing is passed over. The value
  // judged (infinite where no point keeps the rows and bounds).
  double judge(const std::vector<int8_t>& val, const Fit& f, double value, bool pass = true) {
    if (!(value < kInfinity)) overflowed_ = true;  // (-infinity: no bound, a set beyond the count)
    const Fit* at = &f;
    Fit g;
    const bool close = value - f.err < incumbent_ + tol_ + inc_err_;
    const bool near_level = keeping_ && !(value < keep_level_) && value - (f.err - tol_) < keep_level_;
    // Where no fit from the data is had, the least value its program's minimum leaves the subset.
    double floor = -kInfinity;
    if ((f.upper_only || (f.err > tol_ && (close || near_level))) && !p_.data_z.empty() && !f.set.empty() &&
        std::isfinite(f.value)) {
      if (close && !f.upper_only && p_.coef_rows.empty()) {
        // A close call on the Gram matrix's rounding alone: the fit in double from the reduced
        // rows (a few times cheaper than the fit from every point, and than the closer one in
        // long double that a close call takes) often places the subset's least value clearly
        // above the best value and the record's level. It is then neither better nor close,
        // and nothing is kept of it.
        const DataFit d = data_fit(f.set, true);
        const double least = d.value - d.err + (value - f.value);
        if (least >= incumbent_ + tol_ + inc_err_ && (!keeping_ || least >= keep_level_)) {
          return d.value + (value - f.value);
        }
      }
      g.set = f.set;
      g.b.assign(f.set.size(), 0.0);
      g.importance.assign(f.set.size(), 0.0);
      if (fit_from_data(g, !close && !f.upper_only ? data_fit(f.set, true) : close_fit(f.set), &floor)) {
        if (!g.feasible) return kInfinity;  // no point keeps its rows and bounds
        // (The binaries' costs carried over: the two values may lie far apart, and the sum
        // formed the other way round loses the lower one to rounding.)
        value = g.value + (value - f.value);
        at = &g;
      } else if (std::isfinite(floor)) {
        floor += value - f.value;  // the binaries' costs
      }
    }
    // A value that is only a point's may lie anywhere below: never a reason to leave the subset.
    const double err = at->upper_only ? kInfinity : at->err;
    keep(at->set, value, err);
    if (!(value < keep_level_)) beyond_margin(value, err, floor);
    if (value < incumbent_ - tol_) leaf(val, *at, value);
    else if (pass && value - err < incumbent_ + tol_ + inc_err_) close_call(val, value, err);
    return value;
  }

  // A subset or node whose value less its rounding beyond the margin may come within the margin
  // of the best value: passed over, to be decided from the data rows. Without them, where that
  // rounding exceeds the margin, nothing decides it.
  void close_call(const std::vector<int8_t>& val, double value, double err) {
    if (err > tol_ && p_.data_z.empty()) rough_ = true;
    pass_over(val, value - err);
  }

  // A value left out of the record (at or above its level) whose rounding beyond the margin may
  // put it below that level: the level falls to the least value it may have (or to `floor`, a
  // bound of it from below known otherwise, where that is higher), so that every subset left out
  // still lies at or above it (the margin is allowed for where the record is written).
  void beyond_margin(double value, double err, double floor = -kInfinity) {
    if (!keeping_ || !(err > tol_)) return;
    keep_level_ = std::min(keep_level_, std::max(value - err, floor));
  }

  void leaf(const std::vector<int8_t>& val, const Fit& f, double value) {
    // A best value whose rounding exceeds the margin: what is within that of it is passed over,
    // to be decided from the data rows; without them nothing decides it.
    follow_margin(value);
    inc_err_ = std::max(0.0, f.err - tol_);
    if (inc_err_ > 0.0 && p_.data_z.empty()) rough_ = true;
    inc_upper_ = f.upper_only;
    if (!f.row_mult.empty()) shift_by(f.row_mult);
    incumbent_ = value;
    follow(value);
    has_point_ = true;
    point_.assign(w_.vars.size(), 0.0);
    for (int i = 0; i < nb_; ++i) point_[static_cast<std::size_t>(p_.binary[static_cast<std::size_t>(i)])] = val[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < f.set.size(); ++k) {
      const std::size_t c = static_cast<std::size_t>(f.set[k]);
      point_[static_cast<std::size_t>(p_.coef[c])] = std::clamp(f.b[k], p_.lo[c], p_.hi[c]);
    }
    for (std::size_t k = 0; k < f.free.size(); ++k) {
      point_[static_cast<std::size_t>(p_.free_var[k])] = std::clamp(f.free[k], p_.free_lo[k], p_.free_hi[k]);
    }
    if (w_.options.firstfeas) {
      first_ = true;
      stopped_ = true;
    }
  }

  void dive(std::vector<int8_t>& val, const Fit* parent, std::size_t depth) {
    if (stopped_) return;
    if (out_of_limits()) {
      stopped_ = true;
      return;
    }
    ++nodes_;
    if (!propagate(val)) return;
    // Buffers shared by all nodes (used before the children run) or kept per depth.
    std::vector<int32_t>& set = set_;
    set.clear();
    for (int c = 0; c < nc_; ++c) {
      const int b = binary_of_[static_cast<std::size_t>(c)];
      if (b < 0 || val[static_cast<std::size_t>(b)] != 0) set.push_back(c);
    }
    Fit own;
    const Fit* f = parent;
    if (!f || f->set != set) {
      // One coefficient fewer than the parent's: downdated from its inverse.
      std::size_t gone = 0;
      const bool one_less = f && f->has_inverse() && f->set.size() == set.size() + 1 &&
                            [&] {
                              while (gone < set.size() && f->set[gone] == set[gone]) ++gone;
                              return std::equal(set.begin() + static_cast<std::ptrdiff_t>(gone), set.end(),
                                                f->set.begin() + static_cast<std::ptrdiff_t>(gone) + 1);
                            }();
      // Where nothing is left to choose, no growths are needed.
      const bool open = std::any_of(val.begin(), val.end(), [](int8_t v) { return v < 0; });
      if (!one_less && fits_every_point(set)) {
        // As many coefficients as points or more: the fit is exact or nearly so, its value
        // (a sum of squares) no bound beyond 0, so none is formed. Marked as derived, so that a
        // close call or a candidate is fitted afresh.
        own = Fit{};
        own.set = set;
        own.feasible = true;
        own.downdated = true;
      } else {
        own = one_less ? fit_without(*f, gone, set) : fit(set, open);
      }
      f = &own;
    }
    if (!f->exact) {
      // Without the exact minimum (more free columns than data rows, say) the node has no bound
      // and is not pruned: its children are searched, whose smaller sets can be fitted. A
      // candidate that cannot be fitted leaves nothing proven.
      int pick = -1;
      for (int i = 0; i < nb_ && pick < 0; ++i) {
        if (val[static_cast<std::size_t>(i)] < 0) pick = i;
      }
      if (pick < 0) {
        // A linear program whose optimum could not be certified: its point still stands for a
        // subset found (nothing is proven).
        if (p_.linear && f->feasible) {
          double value = f->value;
          for (int32_t c : set) value += p_.cost[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])];
          if (value < incumbent_) leaf(val, *f, value);
        }
        unsolved_fit();
        return;
      }
      // The child that switches the binary on keeps the same set: a linear program's answer
      // depends on the set alone, and is handed down rather than solved again (an uncertified
      // program is the costly kind: every attempt of fit_lp failed to certify it).
      branch(val, pick, p_.linear ? f : nullptr, depth);
      return;
    }
    if (!f->feasible) return;
    if (!(f->value < kInfinity)) overflowed_ = true;
    // The least value of any subset below: the node's own minimum, and with more coefficients
    // than the count allows, every subset below leaves out at least r of the free ones, so its
    // fit is no better than that of the set without any one of them: at least the r-th smallest
    // growth. Plus the binaries' costs.
    const int64_t r = static_cast<int64_t>(set.size()) - p_.max_terms;
    // Whether the bound reaches the best value only through the rows' Lagrangian.
    bool by_lagrangian = false;
    double prune_level = 0.0;  // where by_lagrangian: the level its bound reached
    auto least_below = [&](const Fit& n) {
      by_lagrangian = false;
      double bound = n.value, fixed_cost = 0.0, free_cost = 0.0;
      for (int i = 0; i < nb_ && any_cost_; ++i) {
        const int8_t v = val[static_cast<std::size_t>(i)];
        const double c = p_.cost[static_cast<std::size_t>(i)];
        if (v == 1) fixed_cost += c;
        if (v < 0) free_cost += std::min(0.0, c);
      }
      if (r >= 1 && !n.drop.empty()) {
        std::vector<std::size_t>& free = free_at_;
        free.clear();
        for (std::size_t k = 0; k < n.set.size(); ++k) {
          if (val[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(n.set[k])])] < 0) free.push_back(k);
        }
        // `base` plus the r-th smallest of the free coefficients' growths, where there are r. The
        // node is pruned only where the bound reaches the best value less the margin: a growth
        // with r free ones below that level cannot raise it there, so only one with fewer is
        // ranked (then exactly, for the close calls).
        const double level = this->level() - tol_ - fixed_cost - free_cost;
        auto rth_growth = [&](double base, const std::vector<double>& growth) {
          if (static_cast<int64_t>(free.size()) < r) return;
          const double below = level - base;
          int64_t under = 0;
          for (std::size_t k : free) under += growth[k] < below ? 1 : 0;
          if (under >= r) return;
          std::vector<double>& grow = grow_;
          grow.clear();
          for (std::size_t k : free) grow.push_back(growth[k]);
          std::nth_element(grow.begin(), grow.begin() + (r - 1), grow.end());
          bound = std::max(bound, base + grow[static_cast<std::size_t>(r - 1)]);
        };
        rth_growth(n.unconstrained, n.drop);
        // The same from the Lagrangian of the rows, where the free fit does not reach the level:
        // a value of it formed from the Gram matrix is certain only once certified, and where
        // the free fit prunes, the free fit's bound alone tells whether the node is a close call.
        const bool free_fit_reaches = bound >= level;
        if (!free_fit_reaches && !n.lag_b.empty()) rth_growth(n.lag_value, n.lag_drop);
        by_lagrangian = !free_fit_reaches && bound >= level;
        prune_level = level;
      }
      bound += fixed_cost;
      return std::pair{bound, bound + free_cost};
    };
    // (Plain variables, not a structured binding: the lambdas below capture them by reference.)
    double bound = 0.0, lowest = 0.0;
    std::tie(bound, lowest) = least_below(*f);
    if (f->downdated && lowest >= level() - tol_ &&
        (lowest - f->err < level() + 1e3 * tol_ || (by_lagrangian && p_.data_z.empty()))) {
      // Values downdated through many sets carry more rounding than a fresh fit: a close call
      // is decided on the node's own fit. So is a node pruned by the rows' Lagrangian alone where
      // no data rows certify that bound: its minimiser leans on the directions the Gram matrix
      // barely holds (the multipliers push it off the span of the data), where downdates from a
      // nearly singular superset can put its value whole units too high.
      const bool open = std::any_of(val.begin(), val.end(), [](int8_t v) { return v < 0; });
      own = fit(set, open);
      f = &own;
      if (!f->exact) {
        unsolved_fit();
        return;
      }
      if (!f->feasible) return;
      std::tie(bound, lowest) = least_below(*f);
    }
    if (f->upper_only) {
      // A value that is only a point's bounds nothing below it: the subsets below are fitted on
      // their own, and the set itself, a candidate, is judged as one.
      int pick = -1;
      for (int i = 0; i < nb_ && pick < 0; ++i) {
        if (val[static_cast<std::size_t>(i)] < 0) pick = i;
      }
      if (pick < 0) judge(val, *f, bound);
      else branch(val, pick, nullptr, depth);
      return;
    }
    // A node that the rows' Lagrangian alone prunes is pruned only when that bound is certain:
    // from the data rows where the objective is given by them (a value formed from the Gram
    // matrix can be whole units too high), else worked out again in long double from the node's
    // own Gram matrix.
    bool prune = lowest >= level() - tol_;
    double lowest_err = f->err;  // the rounding of `lowest` beyond the margin (none once certified)
    if (prune && by_lagrangian) {
      lowest_err = 0.0;
      if (p_.data_z.empty()) {
        prune = lagrangian_reaches(set, val, r, prune_level);
      } else {
        // The certified bound in place of the computed one, the binaries' costs as before.
        const double sure = lagrangian_certain(set, val, r, prune_level, prune_level + tol_);
        prune = sure >= prune_level;
        lowest = sure + (level() - tol_ - prune_level);
      }
    }
    // A node high in the tree that the best subset's multipliers leave open is bounded by its
    // own fit under the rows: the rows often bind for all of a large set's columns, and the
    // Lagrangian with that fit's multipliers (its value there is the fit's) plus the r-th
    // growth bounds every subset below. Pruned only on that bound certified from the data rows.
    // A child on the same set (a binary switched on) shares the fit and is not tried again.
    bool own_done = false;  // an own fit here set the start of those below
    if (!prune && r >= 1 && !f->own_tried && !f->drop.empty() && !p_.data_z.empty() && !p_.coef_rows.empty() &&
        all_switch_ && p_.max_terms != INT64_MAX) {
      int64_t on = 0;
      for (int32_t c : set) on += val[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(c)])] == 1 ? 1 : 0;
      const std::size_t m = set.size();
      // A set larger than the inverses kept has none of its own: one is formed for this node.
      const std::vector<double>* kept = p_.max_terms - on >= kOwnFitLeft ? &inverse(*f) : nullptr;
      if (kept && kept->size() != m * m) kept = set_inverse(set, own_inv_here_) ? &own_inv_here_ : nullptr;
      if (kept) {
        f->own_tried = true;
        const std::vector<double>& inv = *kept;
        // The r-th smallest growth of the free coefficients at the Lagrangian's minimiser b
        // (b_k^2 / (G^-1)_kk), from the set's inverse.
        auto rth_growth = [&](const std::vector<double>& b) {
          std::vector<double>& grow = grow_;
          grow.clear();
          for (std::size_t k = 0; k < m; ++k) {
            if (val[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(set[k])])] >= 0) continue;
            const double d = inv[k * m + k];
            grow.push_back(d > 0.0 ? b[k] * b[k] / d : 0.0);
          }
          if (static_cast<int64_t>(grow.size()) < r) return -kInfinity;
          std::nth_element(grow.begin(), grow.begin() + (r - 1), grow.end());
          return grow[static_cast<std::size_t>(r - 1)];
        };
        // Pruned on the multipliers w, where the bound in double reaches the level, once it is
        // certified.
        auto certify = [&](const std::vector<double>& w) {
          const double sure = lagrangian_certain(set, val, r, prune_level, prune_level + tol_, &w);
          if (sure >= prune_level) {
            prune = true;
            lowest = sure + (level() - tol_ - prune_level);
            lowest_err = 0.0;
          }
        };
        // First the multipliers of the last own fit above, which a set one or a few columns
        // smaller often leaves high enough: the Lagrangian's minimiser over the set from its
        // inverse, without a program of its own.
        const std::vector<double>& above = own_mult_[depth];
        if (!above.empty()) {
          std::vector<double>& lq = own_lq_;
          std::vector<double>& lb = own_lb_;
          lq.assign(m, 0.0);
          lb.assign(m, 0.0);
          double c = p_.c0;
          const std::size_t nc = static_cast<std::size_t>(nc_);
          for (std::size_t k = 0; k < m; ++k) lq[k] = p_.q[static_cast<std::size_t>(set[k])];
          for (std::size_t q = 0; q < above.size(); ++q) {
            if (above[q] == 0.0) continue;
            c -= above[q] * p_.coef_rows[q].c;
            const double* row = row_dense_.data() + q * nc;
            for (std::size_t k = 0; k < m; ++k) lq[k] -= above[q] * row[set[k]];
          }
          double value = c;
          for (std::size_t i = 0; i < m; ++i) {
            double v = 0.0;
            const double* ii = inv.data() + i * m;
            for (std::size_t j = 0; j < m; ++j) v -= 0.5 * ii[j] * lq[j];
            lb[i] = v;
            value += 0.5 * lq[i] * v;
          }
          if (std::isfinite(value) && value + rth_growth(lb) >= prune_level) certify(above);
        }
        if (!prune) {
          warm_rows_ = &own_rows_[depth];
          own_inv_ = inv.size() == m * m ? &inv : nullptr;
          const Fit g = fit_under_rows(set);
          warm_rows_ = nullptr;
          own_inv_ = nullptr;
          // Its multipliers and the rows active in it, for the own fits below.
          std::vector<int>& below = own_rows_[depth + 1];
          below.clear();
          for (std::size_t q = 0; q < g.row_mult.size(); ++q) {
            if (g.row_mult[q] != 0.0) below.push_back(static_cast<int>(q));
          }
          own_mult_[depth + 1] = g.row_mult;
          own_done = true;
          if (g.exact && g.feasible && g.b.size() == m) {
            f->own_growth.assign(m, 0.0);
            for (std::size_t k = 0; k < m; ++k) {
              const double d = inv[k * m + k];
              if (d > 0.0) f->own_growth[k] = g.b[k] * g.b[k] / d;
            }
          }
          // The bound in double first, then certified.
          if (g.exact && g.feasible && !g.row_mult.empty() && g.value + rth_growth(g.b) >= prune_level) certify(g.row_mult);
        }
      }
    }
    if (prune && lowest_err > tol_ && !p_.data_z.empty() && (keeping_ || lowest - lowest_err < incumbent_ + tol_ + inc_err_)) {
      // A bound whose rounding exceeds the margin (columns the Gram matrix barely tells apart):
      // the fit of the node's set from the data rows (rows and bounds only raise it) bounds every
      // subset below, to its own rounding. Where that reaches the level the node is pruned as
      // surely; else it stays a close call, and the record's level falls no lower than it.
      const DataFit d = data_fit(set, true);
      double costs = 0.0;
      for (int i = 0; i < nb_ && any_cost_; ++i) {
        const int8_t v = val[static_cast<std::size_t>(i)];
        const double c = p_.cost[static_cast<std::size_t>(i)];
        costs += v == 1 ? c : v < 0 ? std::min(0.0, c) : 0.0;
      }
      double floor = d.value - d.err;
      const std::size_t k = set.size();
      if (r >= 1 && !d.precise && d.r.size() == k * k && d.b.size() == k) {
        // Every subset below leaves out r of the free coefficients or more: its value is at
        // least the r-th least of the set's values without one of them, each the value plus
        // b_j^2 / (R^-1 R^-T)_jj, less its rounding (that of a fit whose residual is so much
        // larger).
        std::vector<double>& inv = data_inv_;
        inv.assign(k * k, 0.0);
        for (std::size_t c = 0; c < k; ++c) {
          for (std::size_t i = c + 1; i-- > 0;) {
            double x = i == c ? 1.0 : 0.0;
            for (std::size_t q = i + 1; q <= c; ++q) x -= d.r[i * k + q] * inv[q * k + c];
            inv[i * k + c] = x / d.r[i * k + i];
          }
        }
        std::vector<double>& lows = grow_;
        lows.clear();
        for (std::size_t j = 0; j < k; ++j) {
          if (val[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(set[j])])] >= 0) continue;
          double w = 0.0;
          for (std::size_t c = j; c < k; ++c) w += inv[j * k + c] * inv[j * k + c];
          const double without = d.value + (w > 0.0 ? d.b[j] * d.b[j] / w : 0.0);
          lows.push_back(without - (2.0 * std::sqrt(without) * d.d + d.d * d.d) - d.err);
        }
        if (static_cast<int64_t>(lows.size()) >= r) {
          std::nth_element(lows.begin(), lows.begin() + (r - 1), lows.end());
          if (std::isfinite(lows[static_cast<std::size_t>(r - 1)])) floor = std::max(floor, lows[static_cast<std::size_t>(r - 1)]);
        }
      }
      floor += costs;
      if (!(floor >= level() - tol_) && !p_.coef_rows.empty()) {
        // Where the rows bind, the set's fit from the data under them bounds every subset below
        // as well, far above its free fit; it is sought until it reaches the level.
        int state = 2;
        const DataFit u = data_fit_under_rows(set, d, state, level() - tol_ - costs);
        if (state == 1) return;  // no point keeps the set's rows and bounds, nor a subset's
        if ((state == 0 || state == 3) && u.value - u.err > floor - costs) floor = u.value - u.err + costs;
      }
      if (std::isfinite(floor) && floor > lowest - lowest_err) {
        if (floor >= level() - tol_) {
          lowest = floor;
          lowest_err = 0.0;
        } else {
          beyond_margin(lowest, lowest_err, floor);
          if (floor < incumbent_ + tol_ + inc_err_) close_call(val, floor, 0.0);
          return;
        }
      }
    }
    if (prune) {
      beyond_margin(lowest, lowest_err);
      // Within its rounding of the best value, a node is decided from the data.
      if (lowest - lowest_err < incumbent_ + tol_ + inc_err_) close_call(val, lowest, lowest_err);
      return;
    }
    above_mult_ = &own_mult_[depth];
    const bool chosen = last_choices(val, f);
    above_mult_ = nullptr;
    if (chosen) return;
    // Branch on the free binary whose coefficient matters most; binaries without one last. Where
    // rows on the coefficients bind, that is the growth of the rows' Lagrangian when the
    // coefficient leaves: the dive then follows the coefficients the constrained fits lean on,
    // not those of the free fit, which the rows may rule out. With the multipliers of the set's
    // own fit where it was had (the growth is then the least rise of that fit's bound without
    // the coefficient, so the node without it is the likeliest to be pruned at once), else with
    // the best subset's.
    int pick = -1;
    double most = -1.0;
    const std::vector<double>& importance = f->own_growth.size() == f->set.size() ? f->own_growth
                                            : !f->lag_drop.empty()               ? f->lag_drop
                                            : f->importance.empty()              ? f->drop
                                                                                 : f->importance;
    for (std::size_t k = 0; k < f->set.size() && !importance.empty(); ++k) {
      const int b = binary_of_[static_cast<std::size_t>(f->set[k])];
      if (b < 0 || val[static_cast<std::size_t>(b)] >= 0) continue;
      if (importance[k] > most) {
        most = importance[k];
        pick = b;
      }
    }
    if (pick < 0) {
      for (int i = 0; i < nb_ && pick < 0; ++i) {
        if (val[static_cast<std::size_t>(i)] < 0) pick = i;
      }
    }
    if (pick < 0) {
      if (f->downdated) {
        // A candidate is fitted afresh: its value must not carry the downdates' rounding.
        own = fit(set, false);
        if (!own.exact) {
          unsolved_fit();
          return;
        }
        if (!own.feasible) return;
        double v = own.value;
        for (int i = 0; i < nb_; ++i) {
          if (val[static_cast<std::size_t>(i)] == 1) v += p_.cost[static_cast<std::size_t>(i)];
        }
        judge(val, own, v);
        return;
      }
      // Below the level kept for the record, a leaf may not beat the best one.
      judge(val, *f, bound);
      return;
    }
    // The children's own fits start from the rows of the last one on the way down.
    if (!own_done) {
      own_rows_[depth + 1] = own_rows_[depth];
      own_mult_[depth + 1] = own_mult_[depth];
    }
    branch(val, pick, f, depth);
  }

  // The bound of a node with r coefficients more than the count allows from the rows'
  // Lagrangian (its least value over `set` plus the r-th smallest growth of the free
  // coefficients), in long double from the node's own Gram matrix: the minimiser leans on the
  // directions a nearly singular set barely holds, where the rounding of double can put the
  // bound whole units too high. True when it reaches `level` (the best value less the margin
  // and the binaries' costs).
  bool lagrangian_reaches(const std::vector<int32_t>& set, const std::vector<int8_t>& val, int64_t r, double level) {
    using Real = long double;
    const int m = static_cast<int>(set.size());
    const std::size_t n = static_cast<std::size_t>(nc_);
    std::vector<Real> g(static_cast<std::size_t>(m) * m), l, b(static_cast<std::size_t>(m)), e(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < m; ++j) {
        g[static_cast<std::size_t>(i * m + j)] = p_.Q[static_cast<std::size_t>(set[static_cast<std::size_t>(i)]) * n + static_cast<std::size_t>(set[static_cast<std::size_t>(j)])];
      }
    }
    std::vector<char> dropped;
    if (!cholesky<Real>(g, m, 0.0L, l, dropped) || std::any_of(dropped.begin(), dropped.end(), [](char c) { return c != 0; })) {
      return false;
    }
    // b = -Q^-1 q / 2 with the Lagrangian's linear term q, and its least value c0 + q'b / 2.
    for (int i = 0; i < m; ++i) b[static_cast<std::size_t>(i)] = -0.5L * lag_q_[static_cast<std::size_t>(set[static_cast<std::size_t>(i)])];
    chol_solve(l, dropped, m, b);
    Real value = lag_c0_;
    for (int i = 0; i < m; ++i) value += 0.5L * lag_q_[static_cast<std::size_t>(set[static_cast<std::size_t>(i)])] * b[static_cast<std::size_t>(i)];
    // Growth when a free coefficient i leaves: b_i^2 / (Q^-1)_ii.
    std::vector<Real> grow;
    for (int i = 0; i < m; ++i) {
      if (val[static_cast<std::size_t>(binary_of_[static_cast<std::size_t>(set[static_cast<std::size_t>(i)])])] >= 0) continue;
      std::fill(e.begin(), e.end(), 0.0L);
      e[static_cast<std::size_t>(i)] = 1.0L;
      chol_solve(l, dropped, m, e);
      grow.push_back(b[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)] / e[static_cast<std::size_t>(i)]);
    }
    if (static_cast<int64_t>(grow.size()) < r) return false;
    std::nth_element(grow.begin(), grow.begin() + (r - 1), grow.end());
    const Real bound = value + grow[static_cast<std::size_t>(r - 1)];
    return std::isfinite(static_cast<double>(bound)) && bound >= level;
  }

  // The rows of the data reduced once to the candidates' triangle: [A z] = Q [R y] by Householder
  // reflections, so that a node's columns are triangularised from `reduced_` (min(points,
  // candidates) rows) instead of from every point. Column-major, the reduced z last. Also the
  // data rows' columns themselves, column-major, and their norms.
  void reduce_data() {
    reduced_done_ = true;
    const std::size_t n = p_.data_z.size(), nc = static_cast<std::size_t>(nc_);
    std::vector<double> a((nc + 1) * n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < nc; ++j) a[j * n + i] = p_.data_a[i * nc + j];
      a[nc * n + i] = p_.data_z[i];
    }
    data_cols_.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(nc * n));
    reduced_rows_ = std::min(n, nc);
    if (!householder(a, n, nc + 1, nc)) {
      // A candidate of zeros (or no finite value): no certificates, so the Lagrangian alone
      // prunes nothing.
      reduced_rows_ = 0;
      return;
    }
    reduced_.assign((nc + 1) * reduced_rows_, 0.0);
    for (std::size_t j = 0; j <= nc; ++j) {
      for (std::size_t i = 0; i < reduced_rows_; ++i) reduced_[j * reduced_rows_ + i] = a[j * n + i];
    }
    reduced_tail_ = 0.0;
    for (std::size_t i = reduced_rows_; i < n; ++i) reduced_tail_ += a[nc * n + i] * a[nc * n + i];
    col_norm_.assign(nc, 0.0);
    for (std::size_t j = 0; j < nc; ++j) {
      double s = 0.0;
      for (std::size_t i = 0; i < n; ++i) s += p_.data_a[i * nc + j] * p_.data_a[i * nc + j];
      col_norm_[j] = std::sqrt(s);
    }
  }
  // The same reduction in long double, for the fits in long double that decide close calls: the
  // same fit on min(points, candidates) rows, from a problem as near as the fit from every point
  // in long double is.
  void reduce_data_long() {
    reduced_long_done_ = true;
    const std::size_t n = p_.data_z.size(), nc = static_cast<std::size_t>(nc_);
    std::vector<long double> a((nc + 1) * n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < nc; ++j) a[j * n + i] = p_.data_a[i * nc + j];
      a[nc * n + i] = p_.data_z[i];
    }
    reduced_long_rows_ = std::min(n, nc);
    if (!householder(a, n, nc + 1, nc)) {
      reduced_long_rows_ = 0;
      return;
    }
    reduced_long_.assign((nc + 1) * reduced_long_rows_, 0.0L);
    for (std::size_t j = 0; j <= nc; ++j) {
      for (std::size_t i = 0; i < reduced_long_rows_; ++i) reduced_long_[j * reduced_long_rows_ + i] = a[j * n + i];
    }
    reduced_long_tail_ = 0.0L;
    for (std::size_t i = reduced_long_rows_; i < n; ++i) reduced_long_tail_ += a[nc * n + i] * a[nc * n + i];
  }

  // The bound of a node with r coefficients more than the count allows from the rows' Lagrangian
  // L(b) = |z + A b|^2 + g'b + h (the data rows of its set, the rows' multipliers folded into g
  // and h), certified from the data rows rather than the Gram matrix, whose rounding grows with
  // the square of the columns' conditioning. For any b~ with gradient t = grad L(b~) and G = A'A:
  //   min L over the set        = L(b~) - t'G^-1 t / 4,
  //   min L with b_i held at 0  = that + (b~_i + d_i)^2 / (G^-1)_ii,  d = -G^-1 t / 2,
  // exactly. b~ is solved from a QR of the node's columns, L(b~) and t are evaluated on the data
  // rows with a bound on their rounding (in double, and where that falls short after a step of
  // refinement in long double), and G^-1 is bounded through the computed R (the exact factor of
  // a matrix within eta of A, so G^-1 <= (1 + eta / sigma)^2 (R'R)^-1 with sigma the least
  // singular value of A, bounded below by 1 / |R^-1|_F less eta). Where those bounds are loose
  // (eta not well below sigma) nothing is certified. Returns the certified bound, the least
  // value plus the r-th smallest growth of the free coefficients (-infinity when none is): the
  // best value is at least this for every subset below. Worked out more closely where it falls
  // short of `clear`.
  double lagrangian_certain(const std::vector<int32_t>& set, const std::vector<int8_t>& val, int64_t r, double level,
                            double clear, const std::vector<double>* multipliers = nullptr) {
    const std::vector<double>& lag_w = multipliers ? *multipliers : lag_w_;
    using Long = long double;
    if (!reduced_done_) reduce_data();
    const std::size_t n = p_.data_z.size(), nc = static_cast<std::size_t>(nc_), m = set.size(), k = reduced_rows_;
    if (col_norm_.empty() || m == 0 || m > k) return -kInfinity;
    // The node's columns of the reduced rows, then the reduced z, triangularised.
    std::vector<double>& t = cert_a_;
    t.assign((m + 1) * k, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
      std::copy_n(reduced_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(set[j]) * k), k, t.begin() + static_cast<std::ptrdiff_t>(j * k));
    }
    std::copy_n(reduced_.begin() + static_cast<std::ptrdiff_t>(nc * k), k, t.begin() + static_cast<std::ptrdiff_t>(m * k));
    // Candidate c's column of the reduced rows is zero from row c + 1 on, and the set is
    // increasing: a staircase.
    std::vector<std::size_t>& stair = cert_stair_;
    stair.resize(m);
    for (std::size_t j = 0; j < m; ++j) stair[j] = static_cast<std::size_t>(set[j]) + 1;
    if (!householder(t, k, m + 1, m, &stair)) return -kInfinity;
    auto rr = [&](std::size_t i, std::size_t j) { return t[j * k + i]; };
    // g and h from the multipliers, in long double.
    std::vector<int32_t>& pos = where_;
    pos.assign(nc, -1);
    for (std::size_t j = 0; j < m; ++j) pos[static_cast<std::size_t>(set[j])] = static_cast<int32_t>(j);
    std::vector<Long> g(m, 0.0L);
    Long h = 0.0L;
    for (std::size_t q = 0; q < lag_w.size(); ++q) {
      if (lag_w[q] == 0.0) continue;
      const SubsetProblem::Row& row = p_.coef_rows[q];
      h -= static_cast<Long>(lag_w[q]) * row.c;
      for (const auto& [j, a] : row.a) {
        if (j < nc_ && pos[static_cast<std::size_t>(j)] >= 0) g[static_cast<std::size_t>(pos[static_cast<std::size_t>(j)])] -= static_cast<Long>(lag_w[q]) * a;
      }
    }
    // R^-1 (upper triangular), its Frobenius norm and the squared norms of its rows, (R'R)^-1_ii.
    // Column j of R^-1 (column-major, inv[j * m + i]) by back substitution over R's columns.
    std::vector<double>& inv = cert_inv_;
    inv.assign(m * m, 0.0);
    double inv_norm = 0.0, r_norm = 0.0;
    std::vector<double>& recip = cert_recip_;
    recip.resize(m);
    for (std::size_t j = 0; j < m; ++j) recip[j] = 1.0 / rr(j, j);
    for (std::size_t j = 0; j < m; ++j) {
      double* x = inv.data() + j * m;
      x[j] = 1.0;
      for (std::size_t l = j + 1; l-- > 0;) {
        const double* rl = t.data() + l * k;
        x[l] *= recip[l];
        const double xl = x[l];
        for (std::size_t i = 0; i < l; ++i) x[i] -= xl * rl[i];
      }
      for (std::size_t i = 0; i <= j; ++i) {
        inv_norm += x[i] * x[i];
        r_norm += rr(i, j) * rr(i, j);
      }
    }
    inv_norm = std::sqrt(inv_norm);
    // eta: the backward errors of the two reductions (columnwise, 2 m n eps each) and of the
    // triangular inverse, on the node's columns.
    double a_norm = 0.0;
    for (int32_t c : set) a_norm += col_norm_[static_cast<std::size_t>(c)] * col_norm_[static_cast<std::size_t>(c)];
    a_norm = std::sqrt(a_norm);
    const double eta = 2.0 * kEps * (static_cast<double>(nc * n + m * k + m) * a_norm + static_cast<double>(m) * std::sqrt(r_norm));
    const double sigma_r = 1.0 / inv_norm;
    // The computed inverse differs from the exact one by about m eps |R| |R^-1| relatively, which
    // eta / sigma_r bounds; twice that is allowed for it, to first order, which eta < sigma_r / 100
    // keeps valid.
    if (!(eta < 0.01 * sigma_r) || !std::isfinite(sigma_r)) return -kInfinity;
    const double sigma = sigma_r - 3.0 * eta;
    const double widen = (1.0 + 4.0 * eta / sigma) * (1.0 + 4.0 * eta / sigma);
    std::vector<std::size_t>& free = cert_free_;
    std::vector<double>& rho = cert_rho_;
    free.clear();
    rho.clear();
    for (std::size_t i = 0; i < m; ++i) {
      const int bi = binary_of_[static_cast<std::size_t>(set[i])];
      if (bi < 0 || val[static_cast<std::size_t>(bi)] >= 0) continue;
      double v = 0.0;
      for (std::size_t j = i; j < m; ++j) v += inv[j * m + i] * inv[j * m + i];
      free.push_back(i);
      rho.push_back(v * widen);
    }
    if (static_cast<int64_t>(free.size()) < r) return -kInfinity;
    // x = R^-T x and x = R^-1 x in place.
    auto solve_rt = [&](std::vector<double>& x) {
      for (std::size_t i = 0; i < m; ++i) {
        double s = x[i];
        for (std::size_t l = 0; l < i; ++l) s -= rr(l, i) * x[l];
        x[i] = s / rr(i, i);
      }
    };
    auto solve_r = [&](std::vector<double>& x) {
      for (std::size_t i = m; i-- > 0;) {
        double s = x[i];
        for (std::size_t l = i + 1; l < m; ++l) s -= rr(i, l) * x[l];
        x[i] = s / rr(i, i);
      }
    };
    // b~: R b = -(y + R^-T g / 2).
    std::vector<double>& b = cert_b_;
    b.resize(m);
    for (std::size_t j = 0; j < m; ++j) b[j] = 0.5 * static_cast<double>(g[j]);
    solve_rt(b);
    // At b~ the reduced rows' residual is -R^-T g / 2 on the node's rows, the rest of the
    // reduced z below them, and what the reduction left of z beyond its rows.
    double sq_reduced = reduced_tail_;
    for (std::size_t j = 0; j < m; ++j) sq_reduced += b[j] * b[j];
    for (std::size_t j = m; j < k; ++j) sq_reduced += t[m * k + j] * t[m * k + j];
    for (std::size_t j = 0; j < m; ++j) b[j] = -(t[m * k + j] + b[j]);
    solve_r(b);
    {
      // The bound at b~ from the reduced rows, without any allowance: where even that falls
      // clearly short of the level, the data rows cannot certify it (this only saves their work).
      double lin = static_cast<double>(h), scale = std::fabs(static_cast<double>(h)) + sq_reduced;
      for (std::size_t j = 0; j < m; ++j) {
        lin += static_cast<double>(g[j]) * b[j];
        scale += std::fabs(static_cast<double>(g[j]) * b[j]);
      }
      std::vector<double>& plain = cert_plain_;
      plain.clear();
      for (std::size_t q = 0; q < free.size(); ++q) plain.push_back(b[free[q]] * b[free[q]] / rho[q]);
      const auto at = static_cast<std::ptrdiff_t>(r - 1);
      std::nth_element(plain.begin(), plain.begin() + at, plain.end());
      const double ideal = sq_reduced + lin + plain[static_cast<std::size_t>(at)] * widen;
      if (ideal < level - 1e-6 * (scale + std::fabs(level) + std::fabs(p_.c0))) return -kInfinity;
    }
    // Column j of the node's data rows.
    auto col = [&](std::size_t j) { return data_cols_.data() + static_cast<std::size_t>(set[j]) * n; };
    std::vector<double>& grad = cert_grad_;
    grad.resize(m);
    // L(b~) and its gradient on the data rows in the number type Real, with bounds on their
    // rounding; then the certified bound and the same bound without any allowance (what the
    // point can prove at best).
    struct Bound {
      double certified, ideal;
    };
    auto bound_at = [&]<class Real>(Real) {
      const Real u = std::numeric_limits<Real>::epsilon();
      auto gamma = [&](std::size_t c) { return static_cast<Real>(c) * u / (1 - static_cast<Real>(c) * u); };
      std::vector<Real> e(n), ta(n);
      for (std::size_t i = 0; i < n; ++i) {
        e[i] = p_.data_z[i];
        ta[i] = std::fabs(static_cast<Real>(p_.data_z[i]));
      }
      for (std::size_t j = 0; j < m; ++j) {
        const double* cj = col(j);
        const Real bj = b[j], bja = std::fabs(bj);
        for (std::size_t i = 0; i < n; ++i) {
          e[i] += static_cast<Real>(cj[i]) * bj;
          ta[i] += std::fabs(static_cast<Real>(cj[i])) * bja;
        }
      }
      Real sq = 0, prop = 0;
      const Real ge = gamma(m + 1);
      for (std::size_t i = 0; i < n; ++i) {
        ta[i] *= ge;  // now the bound on e_i's rounding
        sq += e[i] * e[i];
        prop += (2 * std::fabs(e[i]) + ta[i]) * ta[i];
      }
      // The multipliers' part in long double whatever Real is: the Lagrangian is the one of g.
      Long lin = h, lin_abs = std::fabs(h);
      for (std::size_t j = 0; j < m; ++j) {
        lin += g[j] * b[j];
        lin_abs += std::fabs(g[j] * b[j]);
      }
      const Real value = sq + static_cast<Real>(lin);
      const Real verr = 2 * (gamma(n + m + 4) * (sq + static_cast<Real>(lin_abs)) + prop);
      Real gnorm = 0, gerr = 0;
      for (std::size_t j = 0; j < m; ++j) {
        const double* cj = col(j);
        Real s = 0, sa = 0, pe = 0;
        for (std::size_t i = 0; i < n; ++i) {
          const Real a = cj[i];
          s += a * e[i];
          sa += std::fabs(a * e[i]);
          pe += std::fabs(a) * ta[i];
        }
        const Real gj = static_cast<Real>(2 * static_cast<Long>(s) + g[j]);
        const Real ej = 2 * (gamma(n + 2) * (2 * sa + static_cast<Real>(std::fabs(g[j]))) + 2 * pe);
        grad[j] = static_cast<double>(gj);
        gnorm += gj * gj;
        gerr += ej * ej;
      }
      if (!std::isfinite(static_cast<double>(value)) || !std::isfinite(static_cast<double>(gnorm))) return Bound{-kInfinity, -kInfinity};
      const Real tn = std::sqrt(gnorm) + std::sqrt(gerr);
      const Real least = value - verr - tn * tn / (4 * static_cast<Real>(sigma) * sigma);
      const Real d = tn / (2 * static_cast<Real>(sigma) * sigma);  // bounds every |d_i|
      std::vector<double>& sure = grow_;
      std::vector<double>& plain = cert_plain_;
      sure.clear();
      plain.clear();
      for (std::size_t q = 0; q < free.size(); ++q) {
        const Real bi = std::fabs(static_cast<Real>(b[free[q]]));
        const Real lean = std::max(static_cast<Real>(0), bi - d);
        sure.push_back(static_cast<double>(lean * lean / static_cast<Real>(rho[q])));
        plain.push_back(static_cast<double>(bi * bi / static_cast<Real>(rho[q])));
      }
      const auto at = static_cast<std::ptrdiff_t>(r - 1);
      std::nth_element(sure.begin(), sure.begin() + at, sure.end());
      std::nth_element(plain.begin(), plain.begin() + at, plain.end());
      return Bound{static_cast<double>(least) + sure[static_cast<std::size_t>(at)],
                   static_cast<double>(value) + plain[static_cast<std::size_t>(at)] * widen};
    };
    const Bound first = bound_at(0.0);
    if (first.certified >= clear) return first.certified;
    if (!(first.ideal >= level)) return -kInfinity;
    // Short of the level, or of `clear` (the level where the subsets below are not even a close
    // call): one step of refinement (b~ - G^-1 t / 2), worked out in long double.
    std::vector<double>& step = cert_step_;
    step.resize(m);
    for (std::size_t j = 0; j < m; ++j) step[j] = -0.5 * grad[j];
    solve_rt(step);
    solve_r(step);
    for (std::size_t j = 0; j < m; ++j) b[j] += step[j];
    return std::max(first.certified, bound_at(0.0L).certified);
  }

  // Whether the objective is the error over the data rows and `set` holds at least as many
  // coefficients as there are rows, more than the count allows (so it is no candidate itself).
  bool fits_every_point(const std::vector<int32_t>& set) const {
    return !p_.data_z.empty() && set.size() >= p_.data_z.size() && static_cast<int64_t>(set.size()) > p_.max_terms;
  }

  // The two children of a node, the binary `pick` fixed each way (switched on first where it
  // switches a coefficient on or costs nothing).
  void branch(const std::vector<int8_t>& val, int pick, const Fit* f, std::size_t depth) {
    const bool one_first = p_.coef_of[static_cast<std::size_t>(pick)] >= 0 || p_.cost[static_cast<std::size_t>(pick)] <= 0.0;
    for (int side = 0; side < 2 && !stopped_; ++side) {
      std::vector<int8_t>& child = vals_[depth + 1];
      child = val;
      child[static_cast<std::size_t>(pick)] = static_cast<int8_t>((side == 0) == one_first ? 1 : 0);
      dive(child, f, depth + 1);
    }
  }

  const Model& w_;
  const SubsetProblem& p_;
  SubsetLimits lim_;
  int nb_ = 0, nc_ = 0;
  std::vector<int32_t> binary_of_;
  std::vector<int32_t> where_;  // position of each coefficient in the set being certified, or -1
  std::vector<int32_t> set_;    // the node's set of coefficients
  std::vector<Con> cons_;       // the constraints of the node being fitted
  std::vector<double> row_dense_;  // the coefficient rows, one after the other, over every coefficient
  std::vector<double> grow_;    // the growths of its free coefficients
  std::vector<std::size_t> free_at_;  // positions of its free coefficients in its set
  std::vector<double> heur_g_;  // Gram part of a set tried before the tree
  std::vector<double> floor_y_, floor_l_;  // buffers of lagrangian_floor
  std::vector<char> floor_dropped_;
  // The multipliers of the last own fit above the node in last_choices, and the Lagrangian
  // terms last formed (from above_w_).
  const std::vector<double>* above_mult_ = nullptr;
  std::vector<double> above_w_;
  LagTerms above_terms_;
  // Buffers of the last choices.
  std::vector<int32_t> last_in_, last_open_, last_set_;
  std::vector<Choice> last_close_;
  std::vector<double> last_fig_, last_gram_, last_growth_, last_lean_a_, last_on_first_;
  Shrinking last_rest_;
  // The forward sweep of the coefficients switched on, one level per coefficient: its
  // coordinates of every column, and after each level what is left of every column's diagonal
  // and linear term and the least value over the levels' coefficients.
  // The linear term and the constant swept the same way for the Lagrangian of the rows.
  struct Sweep {
    std::vector<int32_t> coef;
    std::vector<char> in;  // whether each coefficient has a level
    std::vector<std::vector<double>> row, diag, lin, lag_lin;
    std::vector<double> base, lag_base;
    std::vector<std::vector<double>> lag2_lin;  // the same for the multipliers of the own fit above
    std::vector<double> lag2_base;
  } sweep_;
  std::vector<double> lag_q_, mult_;
  std::vector<double> lag_w_;  // the multipliers of the coefficient rows in the Lagrangian
  LagTerms best_terms_;        // their terms
  // The multipliers the sweep's two Lagrangians were formed with (best_terms_, above_terms_),
  // whether the second one is in use, and whether each is to be swept again.
  std::vector<double> swept_w_, swept2_w_;
  bool two_ = false, lag2_changed_ = false;
  // The rounding of a value from the Gram matrix at a minimiser b is at most
  // gram_err_ B^2 + lin_err_ B with B = sum |b_j| col_size_[j] (the terms' lin_err and c0_err
  // more for the Lagrangian's value): see last_choices.
  std::vector<double> col_size_;
  std::vector<double> written_;  // per column, the length of its entries' written roundings
  double gram_err_ = 0.0, lin_err_ = 0.0;
  std::vector<double> last_lean_, last_bf_, last_w_;  // the last choices' rounding (see there)
  mutable std::vector<double> trace_w_;  // a column of scaled_inverse_trace
  std::vector<double> data_inv_;  // the inverse of a data fit's R (a node's bound from the data)
  // How B at the last choices' own minimisers follows from B at the sweep's (scale_allowances).
  double b_scale_ = 1.0, b_unit_ = 0.0;
  // The data rows reduced to the candidates' triangle (column-major, reduced_rows_ rows, the
  // reduced z last), the candidates' column norms, and the certificate's work space.
  std::vector<double> reduced_, col_norm_, cert_a_, cert_inv_, cert_rho_, cert_b_, cert_grad_, cert_plain_, cert_step_;
  std::vector<double> data_cols_;  // the data rows' candidate columns, one after the other
  std::vector<double> cert_recip_;
  std::vector<std::size_t> cert_free_, cert_stair_;
  std::size_t reduced_rows_ = 0;
  double reduced_tail_ = 0.0;  // the squares of the reduced z beyond those rows
  bool reduced_done_ = false;
  // The same in long double (reduce_data_long).
  std::vector<long double> reduced_long_;
  std::size_t reduced_long_rows_ = 0;
  long double reduced_long_tail_ = 0.0L;
  bool reduced_long_done_ = false;
  double long_fits_work_ = 0.0;  // the steps of the fits in long double from every point so far
  double lag_c0_ = 0.0;
  bool lagrangian_ = false, lag_changed_ = false;
  std::vector<int8_t> last_assign_;
  std::vector<std::vector<int8_t>> vals_;  // the binaries' values, one vector per depth
  // The rows active in the last own fit under the rows on the way to each depth (increasing),
  // the start of the next one.
  std::vector<std::vector<int>> own_rows_;
  std::vector<std::vector<double>> own_mult_;  // the multipliers of that fit
  std::vector<double> own_lq_, own_lb_;
  std::vector<double> own_inv_here_;  // the inverse formed for an own fit where the set keeps none
  const std::vector<int>* warm_rows_ = nullptr;
  // The rows active where the last program under the rows ended (at its minimum or its stop),
  // and those of the last choice fitted (the next one's start).
  std::vector<int> active_rows_, choice_rows_;
  // The multipliers of the rows in the last choice fitted with any active, and the Lagrangian
  // terms last formed from them (from choice_terms_w_).
  std::vector<double> choice_w_, choice_terms_w_;
  LagTerms choice_terms_;
  // floor_from_sweep's figures of a node's levels and the terms (while floor_on_), and the
  // places of the node's open columns (while floor_map_).
  std::vector<double> floor_u_, floor_x_;
  double floor_sq_ = 0.0;
  std::vector<std::size_t> floor_at_;
  bool floor_on_ = false, floor_map_ = false;
  const std::vector<double>* own_inv_ = nullptr;  // the inverse of that fit's Gram matrix
  std::vector<int> warm_at_;
  // The margin of rounding: subsets within it of the best one are decided on fits from the data
  // rows, or tie. It only falls (follow_margin); `first_tol_` is where it began.
  double tol_ = 0.0, first_tol_ = 0.0;
  double floor_tol_ = 0.0;  // where the margin may follow the best value: its least (else 0)
  double incumbent_ = kInfinity;
  SubsetMemory* memory_ = nullptr;
  // The record for the next program: while keeping_, every subset below keep_level_ is found
  // and kept (with its value), and only nodes that cannot hold one are passed over.
  bool keeping_ = false;
  double keep_level_ = kInfinity;
  struct Kept {
    double value;
    double err;  // how far rounding may put `value` above the subset's least value
    std::vector<int32_t> set;
  };
  std::vector<Kept> kept_;
  bool has_point_ = false;
  std::vector<double> point_;
  int64_t nodes_ = 0, checks_ = 0;
  bool stopped_ = false, inexact_ = false, first_ = false;
  bool close_ = false;  // a subset or a node was passed over for less than the margin
  // Those passed over, with the value they were passed over at, while there are few enough to
  // be settled one by one (else all of the tree is settled).
  struct PassedOver {
    std::vector<int8_t> val;
    double value;
  };
  std::vector<PassedOver> passed_over_;
  bool passed_over_all_ = false;
  const double cutoff_;  // the model's cutoff in the units of p_
  bool twins_ = false;  // two columns that the Gram matrix cannot tell apart (has_twins)
  bool spanned_ = false;  // a last choice whose Gram factor failed, with data rows to fit it from
  bool rough_ = false;    // a best value whose rounding exceeds the margin (no data rows decided it)
  double inc_err_ = 0.0;  // the rounding of the best value beyond the margin
  bool inc_upper_ = false;  // the best value is only its point's (see Fit::upper_only)
  // Of each column, the first column it is a copy of over the data (apart by rounding alone),
  // or -1.
  std::vector<int32_t> copy_of_;
  bool all_switch_ = false;  // every binary switches a coefficient
  bool any_cost_ = false;    // some binary has a cost in the objective
  bool under_rows_ = false;  // fit solves the program under the rows whatever the set's size
  // A value of a feasible fit came out +infinity or NaN (see run).
  bool overflowed_ = false;
  // A fit under the rows may stop once its value reaches this (it is then a bound only).
  double stop_above_ = kInfinity;
};

// What of the problem is no finite number (nullptr when all is): every value, bound and margin
// of the search is formed from these, and an infinite one compares as "no better" everywhere,
// so that a search on it would close as if no subset were feasible. The objective's constant is
// the output's sum of squares, which overflows long before the outputs themselves do.
const char* beyond_double(const SubsetProblem& p) {
  auto finite = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  };
  if (!std::isfinite(p.c0)) return "the objective's constant (the outputs' sum of squares)";
  if (!finite(p.q) || !finite(p.Q) || !finite(p.cost) || !finite(p.free_cost)) return "a coefficient of the objective";
  if (!finite(p.data_a) || !finite(p.data_z)) return "a data row of the objective";
  for (const auto* rows : {&p.coef_rows, &p.binary_rows}) {
    for (const SubsetProblem::Row& r : *rows) {
      if (!std::isfinite(r.c) || !std::all_of(r.a.begin(), r.a.end(), [](const auto& t) { return std::isfinite(t.second); })) {
        return "a row's coefficient or constant";
      }
    }
  }
  for (std::size_t k = 0; k < p.lo.size(); ++k) {
    if (std::isnan(p.lo[k]) || std::isnan(p.hi[k])) return "a coefficient's bound";
  }
  return nullptr;
}

// The unit of a linear program's values: the power of two at the magnitude of the constants of
// its rows on the error variables (the outputs at the points), where they are below 1/2; else 1.
double linear_unit(const SubsetProblem& p) {
  if (!p.linear) return 1.0;
  const std::size_t nc = p.coef.size();
  double top = 0.0;
  for (const SubsetProblem::Row& r : p.coef_rows) {
    const bool on_errors =
        std::any_of(r.a.begin(), r.a.end(), [&](const auto& t) { return static_cast<std::size_t>(t.first) >= nc; });
    if (on_errors) top = std::max(top, std::fabs(r.c));
  }
  if (!(top > 0.0) || !(top < 0.5)) return 1.0;
  int e = 0;
  std::frexp(top, &e);
  // Far enough from the smallest doubles that the bounds and costs divided by it stay finite.
  return std::ldexp(1.0, std::max(e, -600));
}

// The program with every continuous variable (coefficients and errors) measured in `unit`: the
// rows on them and the objective divided by it. Its minimisers are the program's divided by it.
SubsetProblem in_unit(const SubsetProblem& p, double unit) {
  SubsetProblem q = p;
  for (double& v : q.lo) v /= unit;
  for (double& v : q.hi) v /= unit;
  for (double& v : q.free_lo) v /= unit;
  for (double& v : q.free_hi) v /= unit;
  for (SubsetProblem::Row& r : q.coef_rows) r.c /= unit;
  for (double& c : q.cost) c /= unit;
  q.c0 /= unit;
  return q;
}

}  // namespace

bool recognize_subset(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows, SubsetProblem& p,
                      std::string* why) {
  auto no = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  p = SubsetProblem{};
  if (w.objective < 0 || w.maximize) return no("no objective to minimise");
  if (!obj.is_poly) return no("the objective is not quadratic");
  const std::size_t nv = w.vars.size();
  std::vector<int32_t> pos(nv, -1);
  for (std::size_t j = 0; j < nv; ++j) {
    if (w.vars[j].binary) {
      pos[j] = static_cast<int32_t>(p.binary.size());
      p.binary.push_back(static_cast<int32_t>(j));
    }
  }
  if (p.binary.empty()) return no("no binaries");
  // Link rows: one binary and one continuous variable, linear.
  std::vector<int32_t> link(nv, -1);
  std::vector<char> is_link(rows.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Compiled& c = rows[r];
    if (c.degree() > 1) return no("a row is not linear");
    if (c.lin.size() != 2) continue;
    const int32_t u = c.lin[0].first, v = c.lin[1].first;
    if (w.vars[static_cast<std::size_t>(u)].binary == w.vars[static_cast<std::size_t>(v)].binary) continue;
    const int32_t y = w.vars[static_cast<std::size_t>(u)].binary ? u : v;
    const int32_t b = y == u ? v : u;
    if (link[static_cast<std::size_t>(b)] >= 0 && link[static_cast<std::size_t>(b)] != y) return no("a coefficient is switched by two binaries");
    link[static_cast<std::size_t>(b)] = y;
    is_link[r] = 1;
  }
  std::vector<int32_t> coef_pos(nv, -1);
  p.coef_of.assign(p.binary.size(), -1);
  std::vector<int32_t> free_of(nv, -1);
  // A variable used nowhere (one a row defined, replaced by its definition) is left alone.
  std::vector<char> used(nv, 0);
  for (const Compiled& c : rows) {
    for (int32_t v : c.vars) used[static_cast<std::size_t>(v)] = 1;
  }
  for (int32_t v : obj.vars) used[static_cast<std::size_t>(v)] = 1;
  for (std::size_t j = 0; j < nv; ++j) {
    if (w.vars[j].binary || !used[j]) continue;
    const int32_t y = link[j];
    if (y < 0) {
      free_of[j] = static_cast<int32_t>(p.free_var.size());
      p.free_var.push_back(static_cast<int32_t>(j));
      p.free_lo.push_back(w.vars[j].lo);
      p.free_hi.push_back(w.vars[j].hi);
      continue;
    }
    int32_t& slot = p.coef_of[static_cast<std::size_t>(pos[static_cast<std::size_t>(y)])];
    if (slot >= 0) return no("a binary switches two coefficients");
    coef_pos[j] = static_cast<int32_t>(p.coef.size());
    slot = coef_pos[j];
    p.coef.push_back(static_cast<int32_t>(j));
  }
  if (p.coef.empty()) return no("no coefficients");
  // Each coefficient's range with its binary at 0 (must be 0 alone) and at 1.
  const std::size_t nc = p.coef.size();
  std::vector<double> lo0(nc), hi0(nc);
  p.lo.resize(nc);
  p.hi.resize(nc);
  for (std::size_t k = 0; k < nc; ++k) {
    const Variable& v = w.vars[static_cast<std::size_t>(p.coef[k])];
    lo0[k] = p.lo[k] = v.lo;
    hi0[k] = p.hi[k] = v.hi;
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!is_link[r]) continue;
    const Compiled& c = rows[r];
    const bool first_binary = w.vars[static_cast<std::size_t>(c.lin[0].first)].binary;
    const auto [yv, ay] = first_binary ? c.lin[0] : c.lin[1];
    const auto [bv, ab] = first_binary ? c.lin[1] : c.lin[0];
    (void)yv;
    if (ab == 0.0) return no("a link row without its coefficient");
    const std::size_t k = static_cast<std::size_t>(coef_pos[static_cast<std::size_t>(bv)]);
    for (int y = 0; y < 2; ++y) {
      // ab * b + (ay * y + c) sense 0.
      const double t = -(ay * y + c.c) / ab;
      double& lo = y == 0 ? lo0[k] : p.lo[k];
      double& hi = y == 0 ? hi0[k] : p.hi[k];
      const Sense s = w.rows[r].sense;
      if (s == Sense::eq) {
        lo = std::max(lo, t);
        hi = std::min(hi, t);
      } else if ((s == Sense::le) == (ab > 0.0)) {
        hi = std::min(hi, t);
      } else {
        lo = std::max(lo, t);
      }
    }
  }
  for (std::size_t k = 0; k < nc; ++k) {
    if (!(lo0[k] == 0.0 && hi0[k] == 0.0)) return no("a coefficient is not held at 0 by its binary");
    if (!(p.lo[k] <= p.hi[k])) return no("a coefficient has no room when switched on");
  }
  // The other rows: over binaries alone or over coefficients alone.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (is_link[r]) continue;
    const Compiled& c = rows[r];
    SubsetProblem::Row row;
    row.c = c.c;
    row.sense = w.rows[r].sense;
    int kinds = 0;
    for (const auto& [v, a] : c.lin) {
      const std::size_t u = static_cast<std::size_t>(v);
      const bool bin = w.vars[u].binary;
      kinds |= bin ? 1 : 2;
      const int32_t at = bin ? pos[u] : coef_pos[u] >= 0 ? coef_pos[u] : static_cast<int32_t>(nc) + free_of[u];
      row.a.emplace_back(at, a);
    }
    if (kinds == 3) return no("a row mixes binaries and coefficients");
    (kinds == 1 ? p.binary_rows : p.coef_rows).push_back(std::move(row));
  }
  // The objective: quadratic in the coefficients, linear in the binaries.
  p.cost.assign(p.binary.size(), 0.0);
  p.q.assign(nc, 0.0);
  p.free_cost.assign(p.free_var.size(), 0.0);
  p.c0 = obj.c;
  p.linear = obj.degree() <= 1;
  if (!p.free_var.empty() && !p.linear) return no("continuous variables that no binary switches in a quadratic program");
  if (p.linear) {
    if (p.free_var.empty()) return no("a linear objective without error variables");
  } else {
    p.Q.assign(nc * nc, 0.0);
  }
  for (const auto& [v, a] : obj.lin) {
    const std::size_t u = static_cast<std::size_t>(v);
    if (w.vars[u].binary) p.cost[static_cast<std::size_t>(pos[u])] += a;
    else if (coef_pos[u] >= 0) p.q[static_cast<std::size_t>(coef_pos[u])] += a;
    else p.free_cost[static_cast<std::size_t>(free_of[u])] += a;
  }
  for (const auto& t : obj.quad) {
    if (w.vars[static_cast<std::size_t>(t.u)].binary || w.vars[static_cast<std::size_t>(t.v)].binary) {
      return no("the objective has a product with a binary");
    }
    const std::size_t u = static_cast<std::size_t>(coef_pos[static_cast<std::size_t>(t.u)]);
    const std::size_t v = static_cast<std::size_t>(coef_pos[static_cast<std::size_t>(t.v)]);
    if (u == v) {
      p.Q[u * nc + u] += t.a;
    } else {
      p.Q[u * nc + v] += 0.5 * t.a;
      p.Q[v * nc + u] += 0.5 * t.a;
    }
  }
  // The count: a row over the switching binaries alone, all with one positive coefficient.
  for (const SubsetProblem::Row& row : p.binary_rows) {
    if (row.sense == Sense::ge || row.a.size() != nc) continue;
    const double a = row.a.front().second;
    const bool count = a > 0.0 && std::all_of(row.a.begin(), row.a.end(), [&](const auto& t) {
      return t.second == a && p.coef_of[static_cast<std::size_t>(t.first)] >= 0;
    });
    if (count) p.max_terms = std::min(p.max_terms, static_cast<int64_t>(std::floor(-row.c / a + 1e-9)));
  }
  p.fixed.assign(p.binary.size(), -1);
  for (std::size_t i = 0; i < p.binary.size(); ++i) {
    const Variable& v = w.vars[static_cast<std::size_t>(p.binary[i])];
    if (v.lo == v.hi) p.fixed[i] = static_cast<int8_t>(v.lo);
    else if (!used[static_cast<std::size_t>(p.binary[i])]) p.fixed[i] = static_cast<int8_t>(v.lo);
  }
  return true;
}

bool is_subset_record(std::string_view text) { return text.starts_with(kRecordHead); }

Result solve_subset(const Model& w, const SubsetProblem& p, const SubsetLimits& limits, SubsetMemory* memory) {
  if (const char* what = beyond_double(p)) {
    Result r;
    r.backend = Backend::subset_bnb;
    r.status = Status::numerical;
    r.proof = std::string(what) + " overflows double arithmetic (is not finite); nothing is solved";
    return r;
  }
  // A linear program's errors are measured against absolute tolerances (Clp's, the margin of
  // rounding, the rows a point must keep), all of some 1e-7 and below. Those of an output of
  // small magnitude lie below them: every subset then ties "to rounding" and the tree closes on
  // the first subset it meets (errors of 1e-8 on outputs of 1e-6, where the best subset's are
  // 1e-11). Such a program is solved in units in which its errors are near 1, a power of two
  // apart from the model's, so that its point is carried back exactly.
  const double unit = linear_unit(p);
  const double cutoff = w.options.cutoff < kInfinity ? w.options.cutoff / unit : kInfinity;
  if (unit == 1.0) {
    Search s(w, p, limits, memory, cutoff);
    return s.run();
  }
  const SubsetProblem scaled = in_unit(p, unit);
  Search s(w, scaled, limits, memory, cutoff);
  Result r = s.run();
  for (Solution& sol : r.solutions) {
    for (const int32_t v : p.coef) sol.x[static_cast<std::size_t>(v)] *= unit;
    for (const int32_t v : p.free_var) sol.x[static_cast<std::size_t>(v)] *= unit;
  }
  return r;
}

}  // namespace trv::solver
