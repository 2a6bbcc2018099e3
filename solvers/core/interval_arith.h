#pragma once
// Outward-rounded interval arithmetic on Boost.Interval, shared by the enclosures of expression
// trees. An undefined part of a domain gives the whole line.
//
// The rounding leaves the processor in its rounding to nearest (see NearestOutward): no operation
// switches the rounding mode, which cost far more than the arithmetic. The library's
// transcendental functions are not correctly rounded; their callers widen them further.
#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/numeric/interval.hpp>

#include "expr.h"

namespace trv::solver::iv {

namespace bi = boost::numeric::interval_lib;
namespace bn = boost::numeric;

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The next double above x (x itself for +infinity and NaN), and below.
inline double next_up(double x) { return std::nextafter(x, kInf); }
inline double next_down(double x) { return std::nextafter(x, -kInf); }

// The rounding policy. Each result is formed to nearest together with the exact error of that
// rounding (two-sum, or one fma), and an end moves one ulp outward only where the exact result
// lies beyond it: the ends are those of rounding toward either infinity, exact results stay
// exact. Where the error term itself may not be exact (results near the underflow or overflow
// threshold), both ends move outward.
struct NearestOutward {
  using unprotected_rounding = NearestOutward;  // nothing to protect: the mode is never changed

  static constexpr double kSmall = 0x1p-900;  // below this, error terms may underflow
  // The rounded value r of an exact value r + e, toward minus and plus infinity.
  static double below(double r, double e) { return e < 0.0 ? next_down(r) : r; }
  static double above(double r, double e) { return e > 0.0 ? next_up(r) : r; }
  static bool finite(double r) { return std::fabs(r) < kInf; }
  // r = x * y rounded: the error of the rounding, or NaN where it cannot be formed exactly.
  static double mul_err(double x, double y, double r) {
    if (x == 0.0 || y == 0.0) return 0.0;
    if (!finite(r) || std::fabs(r) < kSmall) return kNaN;
    return std::fma(x, y, -r);
  }
  static double sum_err(double x, double y, double r) {
    if (!finite(r)) return kNaN;
    const double b = r - x;
    return (x - (r - b)) + (y - b);
  }
  // x / y - q has the sign of the remainder x - q y times that of y.
  static double div_err(double x, double y, double q) {
    if (x == 0.0 && y != 0.0) return 0.0;
    if (!finite(q) || std::fabs(q) < kSmall || std::fabs(x) < kSmall || !finite(y)) return kNaN;
    const double rem = std::fma(-q, y, x);
    return y > 0.0 ? rem : -rem;
  }
  static double down(double r, double e) { return std::isnan(e) ? next_down(r) : below(r, e); }
  static double up(double r, double e) { return std::isnan(e) ? next_up(r) : above(r, e); }

  template <class U>
  double conv_down(const U& v) {
    const double d = static_cast<double>(v);
    return static_cast<U>(d) <= v ? d : next_down(d);
  }
  template <class U>
  double conv_up(const U& v) {
    const double d = static_cast<double>(v);
    return static_cast<U>(d) >= v ? d : next_up(d);
  }
  double add_down(double x, double y) {
    const double r = x + y;
    return down(r, sum_err(x, y, r));
  }
  double add_up(double x, double y) {
    const double r = x + y;
    return up(r, sum_err(x, y, r));
  }
  double sub_down(double x, double y) { return add_down(x, -y); }
  double sub_up(double x, double y) { return add_up(x, -y); }
  // The exact product or quotient of two nonzero numbers has a sign, also where it rounds to zero.
  static double down_signed(double r, double e, bool positive) {
    const double v = down(r, e);
    return positive ? std::max(v, 0.0) : v;
  }
  static double up_signed(double r, double e, bool negative) {
    const double v = up(r, e);
    return negative ? std::min(v, -0.0) : v;
  }
  static bool same_sign(double x, double y) { return (x > 0.0 && y > 0.0) || (x < 0.0 && y < 0.0); }
  static bool opposite_sign(double x, double y) { return (x > 0.0 && y < 0.0) || (x < 0.0 && y > 0.0); }
  double mul_down(double x, double y) {
    const double r = x * y;
    return down_signed(r, mul_err(x, y, r), same_sign(x, y));
  }
  double mul_up(double x, double y) {
    const double r = x * y;
    return up_signed(r, mul_err(x, y, r), opposite_sign(x, y));
  }
  double div_down(double x, double y) {
    const double q = x / y;
    return down_signed(q, div_err(x, y, q), same_sign(x, y));
  }
  double div_up(double x, double y) {
    const double q = x / y;
    return up_signed(q, div_err(x, y, q), opposite_sign(x, y));
  }
  double median(double x, double y) { return 0.5 * (x + y); }
  double sqrt_down(double x) {
    const double r = std::sqrt(x);
    if (x == 0.0) return r;
    return down(r, x >= kSmall && finite(x) ? std::fma(-r, r, x) : kNaN);
  }
  double sqrt_up(double x) {
    const double r = std::sqrt(x);
    if (x == 0.0) return r;
    return up(r, x >= kSmall && finite(x) ? std::fma(-r, r, x) : kNaN);
  }
  double int_down(double x) { return std::floor(x); }
  double int_up(double x) { return std::ceil(x); }
#define TRV_IV_TRANSC(f)                                     \
  double f##_down(double x) { return next_down(std::f(x)); } \
  double f##_up(double x) { return next_up(std::f(x)); }
  TRV_IV_TRANSC(exp)
  TRV_IV_TRANSC(log)
  TRV_IV_TRANSC(sin)
  TRV_IV_TRANSC(cos)
  TRV_IV_TRANSC(tan)
  TRV_IV_TRANSC(asin)
  TRV_IV_TRANSC(acos)
  TRV_IV_TRANSC(atan)
  TRV_IV_TRANSC(sinh)
  TRV_IV_TRANSC(cosh)
  TRV_IV_TRANSC(tanh)
  TRV_IV_TRANSC(asinh)
  TRV_IV_TRANSC(acosh)
  TRV_IV_TRANSC(atanh)
#undef TRV_IV_TRANSC
};

using BI = boost::numeric::interval<double, bi::policies<NearestOutward, bi::checking_base<double>>>;

inline Interval whole() { return {-kInf, kInf}; }
inline bool is_whole(const Interval& v) { return v.lo == -kInf && v.hi == kInf; }
inline Interval of(const BI& v) {
  if (std::isnan(v.lower()) || std::isnan(v.upper())) return whole();
  return {v.lower(), v.upper()};
}
inline BI as_bi(const Interval& v) { return BI(v.lo, v.hi); }

}  // namespace trv::solver::iv
