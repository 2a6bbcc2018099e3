#include "basis/power_safety.h"

#include <cmath>
#include <string>

#include "control/messages.h"
#include "control/store.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// A power counts as whole when it equals its truncation to a 32-bit integer; beyond the 32-bit
// range only -2^31 itself is whole.
bool whole_32bit(double p) {
  if (!(p >= -2147483648.0 && p < 2147483648.0)) return false;
  return p == std::trunc(p);
}

bool unsafe_at_corners(const double* corners, int n, double p, PowerRule rule) {
  for (int c = 0; c < n; ++c) {
    if (trv_power_unsafe(corners[c], p, rule)) return true;
  }
  return false;
}

// The ratio rules for numerator i over denominator j, in their order; the quotients are formed
// only once the denominator is known to be nonzero at both bounds.
bool ratio_unsafe(const Store& s, int i, int j, double p) {
  const double a1 = s.xmin_scaled(i), a2 = s.xmax_scaled(i);
  const double b1 = s.xmin_scaled(j), b2 = s.xmax_scaled(j);
  if (b1 == 0.0 || b2 == 0.0) return true;
  if (p > 0.0 && s.xmin(j) <= 0.0 && 0.0 <= s.xmax(j)) return true;
  if (p < 0.0 && s.xmin(i) <= 0.0 && 0.0 <= s.xmax(i)) return true;
  const double c[4] = {a1 / b1, a1 / b2, a2 / b1, a2 / b2};
  return unsafe_at_corners(c, 4, p, PowerRule::product);
}

}  // namespace

bool trv_power_unsafe_bound(double x, double p, double bound, PowerRule rule) {
  if (std::isnan(x) || std::isnan(p) || std::isnan(bound)) return true;
  if (x == 0.0) return true;
  if (p == 0.0) return true;
  if (p == 1.0 && rule == PowerRule::monomial) return true;
  if (bound <= 0.0) return true;
  // A negative base has a real power only for whole powers; its magnitude is then |x|^p, which
  // must stay within the bound as for a positive base.
  if (x < 0.0 && !whole_32bit(p)) return true;
  return p * std::log(std::fabs(x)) > std::log(bound);
}

bool trv_power_unsafe(double x, double p, PowerRule rule) {
  return trv_power_unsafe_bound(x, p, power_safety_bound, rule);
}

void trv_warn_eliminate_basis(Store& s, int j) {
  s.active(j) = 0;
  // A basis eliminated while a model is being built (at a bounding point, where its value is beyond
  // the limit) is no longer a candidate of that build either: its values there are not its own.
  if (j <= s.screened.extent()) s.screened(j) = 0;
  --s.nbas_usable;
  trv_message(s, "Warning: eliminating basis " + trim_blanks(s.bastext_f(j)));
}

void trv_log_rule(Store& s) {
  for (int i = 1; i <= s.nlogbas; ++i) {
    if (s.xmin(i) > 0.0) {
      s.log_allowed(i) = 1;
      continue;
    }
    // Without the safety rules the flag is still defined: a logarithm of an input that can be
    // 0 or negative is never a usable basis.
    s.log_allowed(i) = 0;
    if (s.numlimitbasis) trv_message(s, "Warning: eliminating basis log(" + trim_blanks(s.xlabels(i)) + ")");
  }
}

void trv_power_eliminations(Store& s) {
  if (!s.numlimitbasis) return;
  const int n = s.ninputs;
  const double log_bound = std::log(power_safety_bound);
  auto lo = [&](int i) { return s.xmin_scaled(i); };
  auto hi = [&](int i) { return s.xmax_scaled(i); };

  // Exponentials.
  int k = s.nlinbas + s.nlogbas;
  for (int i = 1; i <= s.nexpbas; ++i) {
    ++k;
    if (!s.active(k)) continue;
    if (hi(i) > log_bound || std::isnan(hi(i))) trv_warn_eliminate_basis(s, k);
  }

  // Monomials.
  k = s.nlinbas + s.nlogbas + s.nexpbas + s.nsinbas + s.ncosbas;
  if (s.nmonobas > 0) {
    for (int m = 1; m <= s.mono; ++m) {
      const double p = s.monomialpower(m);
      for (int i = 1; i <= n; ++i) {
        ++k;
        if (!s.active(k)) continue;
        const double c[2] = {lo(i), hi(i)};
        if (unsafe_at_corners(c, 2, p, PowerRule::monomial)) trv_warn_eliminate_basis(s, k);
      }
    }
  }

  // Products of two inputs.
  if (s.nmulti2bas > 0) {
    for (int m = 1; m <= s.multi2; ++m) {
      const double p = s.multi2power(m);
      for (int i = 1; i <= n; ++i) {
        for (int j = i + 1; j <= n; ++j) {
          ++k;
          if (!s.active(k)) continue;
          const double c[4] = {lo(i) * lo(j), lo(i) * hi(j), hi(i) * lo(j), hi(i) * hi(j)};
          if (unsafe_at_corners(c, 4, p, PowerRule::product)) trv_warn_eliminate_basis(s, k);
        }
      }
    }
  }

  // Products of three inputs.
  if (s.nmulti3bas > 0) {
    for (int m = 1; m <= s.multi3; ++m) {
      const double p = s.multi3power(m);
      for (int i = 1; i <= n; ++i) {
        for (int j = i + 1; j <= n; ++j) {
          for (int l = j + 1; l <= n; ++l) {
            ++k;
            if (!s.active(k)) continue;
            double c[8];
            int q = 0;
            for (double a : {lo(i), hi(i)})
              for (double b : {lo(j), hi(j)})
                for (double d : {lo(l), hi(l)}) c[q++] = a * b * d;
            if (unsafe_at_corners(c, 8, p, PowerRule::product)) trv_warn_eliminate_basis(s, k);
          }
        }
      }
    }
  }

  // Ratios: numerator i, denominator j.
  if (s.nratiobas > 0) {
    for (int m = 1; m <= s.ratios; ++m) {
      const double p = s.ratiopower(m);
      for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
          if (j == i) continue;
          ++k;
          if (!s.active(k)) continue;
          if (ratio_unsafe(s, i, j, p)) trv_warn_eliminate_basis(s, k);
        }
      }
    }
  }
}

}  // namespace trv
