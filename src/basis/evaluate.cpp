// Basis values at points, with the value limit, the power safety test and the eliminations.
#include "basis/evaluate.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "basis/candidates.h"
#include "basis/expression/expression.h"
#include "control/messages.h"
#include "control/store.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// A custom basis whose evaluation fails gets this value, which the limit turns into `preset`.
constexpr double failed_custom_value = 1e20;

// A basis already eliminated (evaluated because a stored model still holds it) is not eliminated
// again.
void eliminate_basis(Store& s, int k, bool eliminate) {
  if (eliminate && s.numlimitbasis && s.active(k)) trv_warn_eliminate_basis(s, k);
}

// Whether some output's stored model holds basis k.
bool held_by_a_model(const Store& s, int k) {
  if (s.best_choice.extent(2) < k) return false;
  for (int o = 1; o <= s.best_choice.extent(1); ++o)
    if (s.best_choice(o, k)) return true;
  return false;
}

// One row of the destination: entry k is at p[(k - 1) * stride].
struct Row {
  double* p;
  std::ptrdiff_t stride;
  double& operator()(int k) const { return p[static_cast<std::ptrdiff_t>(k - 1) * stride]; }
};

// A point: input j is at p[(j - 1) * stride].
struct Point {
  const double* p;
  std::ptrdiff_t stride;
  double operator()(int j) const { return p[static_cast<std::ptrdiff_t>(j - 1) * stride]; }
};

inline void store_checked(Store& s, const Row& row, int k, double v, bool eliminate) {
  if (std::isnan(v) || std::fabs(v) > power_safety_bound) {
    row(k) = s.preset;
    eliminate_basis(s, k, eliminate);
  } else {
    row(k) = v;
  }
}

inline void pow_checked(Store& s, const Row& row, int k, double b, double p, bool eliminate, PowerRule rule) {
  if (trv_power_unsafe_bound(b, p, power_safety_bound, rule)) {
    row(k) = s.preset;
    eliminate_basis(s, k, eliminate);
  } else {
    row(k) = std::pow(b, p);
  }
}

// Euclidean distance from the point to data point c over the inputs that are not excluded.
inline double distance_to_centre(const Store& s, const Point& x, int c, const std::uint8_t* excl, int nexcl) {
  const double* centre = s.xdata.data() + (c - 1);
  const std::ptrdiff_t ld = s.xdata.ld();
  double sum = 0.0;
  for (int j = 1; j <= s.ninputs; ++j) {
    if (j <= nexcl && excl[j - 1] != 0) continue;
    const double d = x(j) - centre[static_cast<std::ptrdiff_t>(j - 1) * ld];
    sum += d * d;
  }
  return std::sqrt(sum);
}

bool row_matches(const Store& s, const Array2<double>& x, const Array2<double>& values, int i, int r) {
  return i >= 1 && i <= x.extent(1) && x.extent(2) >= s.ninputs && r >= 1 && r <= values.extent(1) &&
         values.extent(2) >= s.nbas && s.active.extent() >= s.nbas;
}

}  // namespace

void trv_eval_bases(Store& s, const Array2<double>& x, Array2<double>& values, int i, bool eliminate,
                    bool to_first_row) {
  const int r = to_first_row ? 1 : i;
  if (s.nbas < 1 || !row_matches(s, x, values, i, r)) return;
  const BasisLayout L = basis_layout(s);
  if (!L.consistent) return;

  const Row out{values.data() + (r - 1), values.ld()};
  const Point xp{x.data() + (i - 1), x.ld()};
  const int n = s.ninputs;
  const std::uint8_t* active = s.active.data();
  const std::uint8_t* excl = s.exclude.data();
  const int nexcl = s.exclude.extent();
  // The tested families skip an eliminated basis so that it is eliminated once, unless a stored
  // model holds it. A call that eliminates nothing (the test, banked, prediction and extrapolation
  // points) evaluates every basis: a model may still hold a basis that a later point eliminated (a
  // bounding point on an input's 0, say), and its value at every point, the sampled and bounding
  // rows included, must be the basis's, not what the row held.
  auto is_active = [&](int k) { return !eliminate || active[k - 1] != 0 || held_by_a_model(s, k); };

  // Linear, logarithm, sine and cosine: plain loops without tests. A logarithm is allowed only
  // where the input box is above 0, but a bounding point may lie anywhere in the extrapolation
  // box: where the logarithm has no value there, it is `preset` and the basis is eliminated, as a
  // power that fails its test is. A call that eliminates nothing keeps the value as it comes.
  for (int j = 1; j <= s.nlinbas; ++j) out(j) = xp(j);
  const int nlog = s.nlogbas <= s.log_allowed.extent() ? s.nlogbas : s.log_allowed.extent();
  for (int j = 1; j <= nlog; ++j) {
    if (!s.log_allowed(j)) continue;
    const double v = std::log(xp(j));
    if (eliminate && !std::isfinite(v)) store_checked(s, out, s.nlinbas + j, v, eliminate);
    else out(s.nlinbas + j) = v;
  }
  int k = s.nlinbas + s.nlogbas;
  for (int j = 1; j <= s.nexpbas; ++j) {
    ++k;
    if (is_active(k)) store_checked(s, out, k, std::exp(xp(j)), eliminate);
  }
  for (int j = 1; j <= s.nsinbas; ++j) out(k + j) = std::sin(xp(j));
  k += s.nsinbas;
  for (int j = 1; j <= s.ncosbas; ++j) out(k + j) = std::cos(xp(j));
  k += s.ncosbas;

  if (s.nmonobas > 0) {
    for (int m = 1; m <= s.mono; ++m) {
      const double p = s.monomialpower(m);
      for (int j = 1; j <= n; ++j) {
        ++k;
        if (is_active(k)) pow_checked(s, out, k, xp(j), p, eliminate, PowerRule::monomial);
      }
    }
  }

  // Pair and triple products are formed once per point and shared by all powers; without their
  // work arrays they are formed where they are used, with the same operations.
  const bool pairs_cached = s.nmulti2bas + s.nmulti3bas > 0 && s.xpairprod.extent() >= input_pairs(n);
  if (pairs_cached) {
    double* pp = s.xpairprod.data();
    for (int a = 1; a <= n; ++a)
      for (int b = a + 1; b <= n; ++b) *pp++ = xp(a) * xp(b);
  }
  if (s.nmulti2bas > 0) {
    for (int m = 1; m <= s.multi2; ++m) {
      const double p = s.multi2power(m);
      int q = 0;
      for (int a = 1; a <= n; ++a) {
        for (int b = a + 1; b <= n; ++b) {
          ++k;
          ++q;
          if (!is_active(k)) continue;
          const double base = pairs_cached ? s.xpairprod(q) : xp(a) * xp(b);
          pow_checked(s, out, k, base, p, eliminate, PowerRule::product);
        }
      }
    }
  }
  if (s.nmulti3bas > 0) {
    const bool triples_cached = s.xtripleprod.extent() >= input_triples(n);
    if (triples_cached) {
      double* tp = s.xtripleprod.data();
      for (int a = 1; a <= n; ++a)
        for (int b = a + 1; b <= n; ++b) {
          const double ab = xp(a) * xp(b);
          for (int c = b + 1; c <= n; ++c) *tp++ = ab * xp(c);
        }
    }
    for (int m = 1; m <= s.multi3; ++m) {
      const double p = s.multi3power(m);
      int t = 0;
      for (int a = 1; a <= n; ++a) {
        for (int b = a + 1; b <= n; ++b) {
          for (int c = b + 1; c <= n; ++c) {
            ++k;
            ++t;
            if (!is_active(k)) continue;
            const double base = triples_cached ? s.xtripleprod(t) : (xp(a) * xp(b)) * xp(c);
            pow_checked(s, out, k, base, p, eliminate, PowerRule::product);
          }
        }
      }
    }
  }
  if (s.nratiobas > 0) {
    for (int m = 1; m <= s.ratios; ++m) {
      const double p = s.ratiopower(m);
      for (int a = 1; a <= n; ++a) {
        for (int b = 1; b <= n; ++b) {
          if (b == a) continue;
          ++k;
          if (is_active(k)) pow_checked(s, out, k, xp(a) / xp(b), p, eliminate, PowerRule::product);
        }
      }
    }
  }

  for (int c = 1; c <= s.ngrbfbas; ++c) {
    ++k;
    if (!is_active(k)) continue;
    const double d = distance_to_centre(s, xp, c, excl, nexcl);
    store_checked(s, out, k, std::exp(-s.rbfparam * d), eliminate);
  }

  if (s.nprbfbas > 0) {
    const int centres = s.nprbfbas / s.prbf;
    for (int m = 1; m <= s.prbf; ++m) {
      const int p = s.prbfpower(m);
      for (int c = 1; c <= centres; ++c) {
        ++k;
        if (!is_active(k)) continue;
        const double d = distance_to_centre(s, xp, c, excl, nexcl);
        if (p % 2 != 0) {
          pow_checked(s, out, k, d, p, eliminate, PowerRule::product);
        } else {
          // d^p ln d, written for d < 1 so that it tends to 0 at the centre. p - 1 is formed in
          // doubles: the smallest 32-bit power has no 32-bit predecessor.
          const double v =
              d >= 1.0 ? std::pow(d, p) * std::log(d) : std::pow(d, p - 1.0) * std::log(std::pow(d, d));
          store_checked(s, out, k, v, eliminate);
        }
      }
    }
  }

  for (int c = 1; c <= s.nlkbas; ++c) {
    ++k;
    if (!is_active(k)) continue;
    const double* centre = s.xdata.data() + (c - 1);
    const std::ptrdiff_t ld = s.xdata.ld();
    double v = 0.0;
    for (int j = 1; j <= n; ++j) {
      if (j <= nexcl && excl[j - 1] != 0) continue;
      v += xp(j) * centre[static_cast<std::ptrdiff_t>(j - 1) * ld];
    }
    store_checked(s, out, k, v, eliminate);
  }

  fs_expr_table& table = s.expr_table;
  for (int m = 1; m <= s.ncustombas; ++m) {
    ++k;
    if (!is_active(k)) continue;
    double v = failed_custom_value;
    if (m <= table.size() && !table.entry(m).ops.empty()) {
      v = fs_eval(table, m, xp.p, xp.stride);
      if (table.fs_eval_error >= 1) v = failed_custom_value;
    }
    store_checked(s, out, k, v, eliminate);
  }

  if (s.constant == 1) out(s.nbas) = 1.0;
}

void trv_bank_null_scan(Store& s) {
  if (s.nbank <= 0 || s.nbas < 1) return;
  if (s.bank_null.extent() < s.nbas || s.xijbank.extent(2) < s.nbas || s.xbank.extent(1) < s.nbank) return;
  for (int k = 1; k <= s.nbas; ++k) s.bank_null(k) = 1;
  for (int p = 1; p <= s.nbank; ++p) {
    trv_eval_bases(s, s.xbank, s.xijbank, p, true, true);
    for (int k = 1; k <= s.nbas; ++k) {
      if (s.bank_null(k) && s.active(k)) {
        const double v = s.xijbank(1, k);
        if (v * v > s.nulltol) s.bank_null(k) = 0;
      }
    }
  }
}

void trv_eliminate_null_bases(Store& s) {
  if (s.ndata != s.initialpoints || s.maxiter != 1 || !s.numlimitbasis) return;
  if (s.active.extent() < s.nbas || s.xij.extent(1) < s.ndata || s.xij.extent(2) < s.nbas) return;
  const bool use_bank = s.nbank >= 1 && s.bank_null.extent() >= s.nbas;
  for (int k = 1; k <= s.nbas; ++k) {
    if (!s.active(k)) continue;
    bool null = true;
    for (int i = 1; i <= s.ndata && null; ++i) {
      const double v = s.xij(i, k);
      if (v * v > s.nulltol) null = false;
    }
    if (!null || (s.nbank >= 1 && !(use_bank && s.bank_null(k)))) continue;
    s.active(k) = 0;
    --s.nbas_usable;
    trv_message(s, "Warning: eliminating null basis " + trim_blanks(s.bastext_f(k)));
  }
}

}  // namespace trv
