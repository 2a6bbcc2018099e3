#pragma once
// Outward-rounded interval arithmetic on Boost.Interval, shared by the enclosures of expression
// trees. An undefined part of a domain gives the whole line.
#include <cmath>
#include <limits>

#include <boost/numeric/interval.hpp>

#include "expr.h"

namespace trv::solver::iv {

namespace bi = boost::numeric::interval_lib;
namespace bn = boost::numeric;
using BI = boost::numeric::interval<
    double, bi::policies<bi::save_state<bi::rounded_transc_std<double>>, bi::checking_base<double>>>;

inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline Interval whole() { return {-kInf, kInf}; }
inline bool is_whole(const Interval& v) { return v.lo == -kInf && v.hi == kInf; }
inline Interval of(const BI& v) {
  if (std::isnan(v.lower()) || std::isnan(v.upper())) return whole();
  return {v.lower(), v.upper()};
}
inline BI as_bi(const Interval& v) { return BI(v.lo, v.hi); }

}  // namespace trv::solver::iv
