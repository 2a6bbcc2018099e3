#pragma once
// Numerical safety of the candidate bases: the test that decides whether x^p may be used, the
// routine that removes a basis and says so, and the per-family rules that apply the test at the
// corners of the input box before any model is built.
#include <cstdint>

namespace trv {

struct Store;

// Which rule set a power follows. A monomial of power 1 would duplicate the linear basis, so the
// monomial rules refuse it; a product or ratio of power 1 (x1*x2, x1/x2) is an ordinary basis.
enum class PowerRule : std::uint8_t { monomial, product };

// True when x^p must not be used with values bounded by `bound` in magnitude: any argument not a
// number, x = 0 (it guards negative and fractional powers), p = 0, p = 1 under the monomial rule,
// bound <= 0, a negative x with a power that is not a whole 32-bit number, and |x|^p above the
// bound (p * ln|x| > ln(bound)).
bool trv_power_unsafe_bound(double x, double p, double bound, PowerRule rule);
// The same test against power_safety_bound.
bool trv_power_unsafe(double x, double p, PowerRule rule);

// Removes basis j (1-based) from the candidates: active(j) false, one usable basis fewer, and
// "Warning: eliminating basis <text>". Callers test that the basis is active first.
void trv_warn_eliminate_basis(Store& s, int j);

// Which inputs may have a logarithm basis: those whose lower bound is above 0. With
// numlimitbasis on each refused input is reported; with it off the flag is simply false.
// Needs log_allowed sized to nlogbas.
void trv_log_rule(Store& s);

// The eliminations at the corners of the (scaled) input box, in the order exp, monomial,
// two-input product, three-input product, ratio; nothing when numlimitbasis is off. Needs the
// basis texts, active, the family counts and the scaled bounds.
void trv_power_eliminations(Store& s);

}  // namespace trv
