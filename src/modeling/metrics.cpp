#include "modeling/metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "control/messages.h"
#include "control/setters.h"
#include "control/store.h"
#include "util/numfmt.h"

namespace trv {
namespace {

constexpr std::array<std::string_view, 8> criterion_names = {"BIC", "Cp",   "AICc", "HQC",
                                                             "MSE", "SSEp", "RIC",  "MADp"};

// Stands for an exact fit: it beats every other value in the searches, which all minimise.
constexpr double exact_fit_metric = -1e30;
// Coefficients this small take no part in a model value of an output of magnitude 1 or more;
// for a smaller output the bound shrinks with it.
constexpr double negligible_at_unit_scale = 1e-10;
// Output values this small are judged by their absolute error, larger ones in percent.
constexpr double small_output = 0.001;

// Runs `visit(z, v)` for every fitting point i of output k, with z its output value and v the
// model value `value(i)`.
template <class Value, class Visit>
void for_fitting_points(const Store& s, int k, Value value, Visit visit) {
  for (int i = 1; i <= s.ndata; ++i) {
    if (!s.rows(i) || !s.simulated(i, k)) continue;
    visit(s.zdata(i, k), value(i));
  }
}

double value_over(const Store& s, int i, std::span<const int> cols, double negligible) {
  double v = 0;
  for (const int j : cols) {
    const double b = s.thisbeta(j);
    if (std::fabs(b) > negligible) v += b * s.xij(i, j);
  }
  return v;
}

template <class Value>
double sse_of(const Store& s, int k, Value value) {
  double sse = 0;
  for_fitting_points(s, k, value, [&](double z, double v) { sse += (z - v) * (z - v); });
  return sse;
}

// True when the columns of A (m rows, n >= m columns of unit length, column c at A[c * m]) surely
// have full row rank: the least singular value sigma_m(A) is then positive, and every vector of
// values lies in their span. Householder QR of A' (n by m): the computed R is exact for A' moved
// by at most gamma |A'|_F, so sigma_m(A) >= sigma_min(R) - gamma sqrt(n). The computed inverse X
// of R has |R X - I| <= gamma |R| |X| entrywise (each column solves R x = e_j backward stably),
// so with e = gamma |R|_F |X|_F < 1, |R^{-1}|_2 <= |X|_F / (1 - e). Certified when the bound on
// sigma_m(A) exceeds gamma sqrt(n) (twice the allowance, as a margin).
bool full_row_rank(const std::vector<double>& A, std::size_t m, std::size_t n, double gamma) {
  // A' column by column: column i of A' is row i of A, entry c at At[i * n + c].
  std::vector<double> At(n * m), R(m * m, 0.0), X(m * m, 0.0);
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t i = 0; i < m; ++i) At[i * n + c] = A[c * m + i];
  for (std::size_t j = 0; j < m; ++j) {
    double* v = At.data() + j * n;
    double ss = 0;
    for (std::size_t c = j; c < n; ++c) ss += v[c] * v[c];
    if (!(ss > 0) || !std::isfinite(ss)) return false;
    const double alpha = v[j] > 0 ? -std::sqrt(ss) : std::sqrt(ss);
    v[j] -= alpha;
    double vv = 0;
    for (std::size_t c = j; c < n; ++c) vv += v[c] * v[c];
    R[j * m + j] = alpha;
    for (std::size_t l = j + 1; l < m; ++l) {
      double* u = At.data() + l * n;
      double d = 0;
      for (std::size_t c = j; c < n; ++c) d += v[c] * u[c];
      const double f = 2 * d / vv;
      for (std::size_t c = j; c < n; ++c) u[c] -= f * v[c];
      R[l * m + j] = u[j];
    }
  }
  // R is column-major (entry (i, l) at R[l * m + i]); X = R^{-1} column by column.
  double rr = 0, xx = 0;
  for (std::size_t l = 0; l < m; ++l) {
    for (std::size_t i = 0; i <= l; ++i) rr += R[l * m + i] * R[l * m + i];
    X[l * m + l] = 1 / R[l * m + l];
    for (std::size_t i = l; i-- > 0;) {
      double d = 0;
      for (std::size_t t = i + 1; t <= l; ++t) d += R[t * m + i] * X[l * m + t];
      X[l * m + i] = -d / R[i * m + i];
    }
    for (std::size_t i = 0; i <= l; ++i) xx += X[l * m + i] * X[l * m + i];
  }
  const double e = gamma * std::sqrt(rr) * std::sqrt(xx), allowance = gamma * std::sqrt(static_cast<double>(n));
  return std::isfinite(xx) && e < 0.5 && (1 - e) / std::sqrt(xx) > 2 * allowance;
}

// True when the model under examination, on the bases `cols`, is an exact fit of output k that
// only rounding keeps from showing as one: at least as many bases as fitting points, columns of
// full rank on them (so they interpolate the points), and errors within the rounding of an
// interpolating fit. What a fit leaves of zero errors is the rounding of its arithmetic, which
// would otherwise rank the interpolating models among themselves and hide from a search the
// exact fit its tolerance stops at. A backward stable fit (Householder QR) gives coefficients b
// exact for columns and values moved by at most gamma times their lengths, so its errors r
// satisfy |r| <= gamma (|z| + sum |b_j| |x_j|), the rounding of the model values included.
// Columns of lower rank (or too near it to tell) keep the errors their fit leaves.
bool interpolates(const Store& s, int k, std::span<const int> cols) {
  std::size_t m = 0;
  for (int i = 1; i <= s.ndata; ++i) m += s.rows(i) && s.simulated(i, k);
  if (m == 0 || cols.size() < m) return false;
  std::vector<int> rows;
  rows.reserve(m);
  for (int i = 1; i <= s.ndata; ++i)
    if (s.rows(i) && s.simulated(i, k)) rows.push_back(i);
  const auto n = static_cast<double>(cols.size());
  const double gamma = 16 * (static_cast<double>(m) + n + 2) * (n + 2) * std::numeric_limits<double>::epsilon();

  double zz = 0, rr = 0;
  const double negligible = negligible_coefficient(s, k);
  for_fitting_points(s, k, [&](int i) { return value_over(s, i, cols, negligible); },
                     [&](double z, double v) {
                       zz += z * z;
                       rr += (z - v) * (z - v);
                     });
  // The columns over the fitting points, scaled to unit length; columns of zeros add no rank.
  std::vector<double> A;
  A.reserve(cols.size() * m);
  double scale = std::sqrt(zz);
  for (const int j : cols) {
    double xx = 0;
    for (const int i : rows) xx += s.xij(i, j) * s.xij(i, j);
    const double b = s.thisbeta(j), norm = std::sqrt(xx);
    if (std::fabs(b) > negligible) scale += std::fabs(b) * norm;
    if (norm > 0)
      for (const int i : rows) A.push_back(s.xij(i, j) / norm);
  }
  if (!std::isfinite(rr) || !std::isfinite(scale) || !(std::sqrt(rr) <= gamma * scale)) return false;
  return A.size() >= m * m && full_row_rank(A, m, A.size() / m, gamma);
}

template <class Value>
double max_error_of(const Store& s, int k, Value value) {
  double worst = 0;
  for_fitting_points(s, k, value, [&](double z, double v) {
    const double e = std::fabs(z) <= small_output ? std::fabs(z - v)
                                                  : 100 * std::fabs(z - v) / std::fabs(z);
    if (e > worst) worst = e;
  });
  return worst;
}

}  // namespace

std::string_view criterion_name(int modeler) {
  return modeler >= 1 && modeler <= 8 ? criterion_names[modeler - 1] : std::string_view{};
}

double metric_sigma(const Store& s) { return s.sigma > 0 ? s.sigma : 1.0; }

bool warn_sigma_fallback(Store& s, int k) {
  const bool divides = s.modeler == 2 || s.modeler == 7 || (s.modeler == 1 && s.cvxbic);
  if (!divides || s.sigma > 0) return false;
  if (s.sigma_fallback_warned != k) {
    const std::string label = s.zlabels.extent() >= k ? std::string(trim_right(s.zlabels(k))) : std::string();
    trv_message(s, "Warning: sigma is not positive and no estimate is at hand; sigma = 1 is used for output " +
                       label + ".");
    s.sigma_fallback_warned = k;
  }
  return true;
}

// The penalty of k terms at `per_term` each: a model without terms pays none, also where the
// rate is not finite (ln ln 1 of a one-point test set, ln 0 with no usable basis), which would
// otherwise make 0 x infinity a NaN in the reports.
namespace {
double term_penalty(int k, double per_term) { return k == 0 ? 0.0 : k * per_term; }
}  // namespace

double model_metric(const Store& s, double fit, int k, int n, int modeler) {
  const double S = fit;
  const double kk = k;
  const double nn = n;
  switch (modeler) {
    case 1:  // BIC
      if (S <= 0) return exact_fit_metric;
      if (s.cvxbic) return kk * std::log(nn) + S / metric_sigma(s);
      return nn * std::log(S / nn) + kk * std::log(nn);
    case 2:  // Mallows' Cp
      return S / metric_sigma(s) + 2 * kk - nn;
    case 3: {  // AICc
      if (S <= 0) return exact_fit_metric;
      double v = nn * std::log(S / nn) + 2 * kk;
      if (k + 1 < n) v += 2 * kk * (kk + 1) / (nn - kk - 1);
      return v;
    }
    case 4:  // HQC
      if (S <= 0) return exact_fit_metric;
      return nn * std::log(S / nn) + term_penalty(k, 2 * std::log(std::log(nn)));
    case 5:  // MSE
      if (S <= 0) return 0;
      if (k + 1 >= n) return S;
      return S / (nn - kk - 1);
    case 6:  // SSEp
    case 8:  // MADp (S is the maximum error)
      return S + kk * s.convpen;
    case 7:  // RIC
      return S / metric_sigma(s) + term_penalty(k, 2 * std::log(static_cast<double>(s.nbas_usable)));
    default:
      return S;
  }
}

double criterion_reach(const Store& s, double value, int terms, int points) {
  constexpr double none = 1e30;
  if (!(value < none) || points < 1) return none;
  const double n = points, t = terms;
  double reach = 0;
  switch (s.modeler) {
    case 1:
      reach = s.cvxbic ? metric_sigma(s) * (value - t * std::log(n)) : n * std::exp((value - t * std::log(n)) / n);
      break;
    case 2:
      reach = metric_sigma(s) * (value - 2 * t + n);
      break;
    case 3: {
      double v = value - 2 * t;
      if (terms + 1 < points) v -= 2 * t * (t + 1) / (n - t - 1);
      reach = n * std::exp(v / n);
      break;
    }
    case 4:
      reach = n * std::exp((value - 2 * t * std::log(std::log(n))) / n);
      break;
    case 5:
      reach = terms + 1 >= points ? value : value * (n - t - 1);
      break;
    case 7:
      reach = metric_sigma(s) * (value - 2 * t * std::log(static_cast<double>(s.nbas_usable)));
      break;
    default:
      return none;
  }
  if (std::isnan(reach)) return none;
  reach = std::max(reach, 0.0);
  // The formula is rounded, and so is the criterion at the reach: raised until the criterion
  // scores it above `value` (steps from one unit in the last place, doubling).
  double step = reach > 0 ? reach * std::numeric_limits<double>::epsilon() : std::numeric_limits<double>::denorm_min();
  while (reach < none && !(model_metric(s, reach, terms, points, s.modeler) > value)) {
    reach += step;
    step *= 2;
  }
  return reach < none ? reach : none;
}

double output_unit(const Store& s, int k) {
  const auto& t = s.output_unit;
  return k >= 1 && static_cast<std::size_t>(k) <= t.size() ? t[static_cast<std::size_t>(k - 1)] : 1.0;
}

double negligible_coefficient(const Store& s, int k) { return negligible_at_unit_scale * output_unit(s, k); }

void set_output_unit(Store& s, int k) {
  if (k < 1) return;
  double sum = 0;
  int count = 0;
  for (int i = 1; i <= s.ndata; ++i) {
    if (!s.rows(i) || !s.simulated(i, k)) continue;
    sum += std::fabs(s.zdata(i, k));
    ++count;
  }
  const double scale = count > 0 ? sum / count : 0.0;
  // An output without a fitting point, of zeros only, or of values too large to sum has unit 1.
  auto& t = s.output_unit;
  const auto n = static_cast<std::size_t>(std::max(k, s.noutputs));
  if (t.size() < n) t.resize(n, 1.0);
  t[static_cast<std::size_t>(k - 1)] = scale > 0 && scale < 1 ? scale : 1.0;
}

bool reported_term(const Store& s, int k, int j) {
  return s.best_choice(k, j) && std::fabs(s.best_beta(k, j)) > negligible_coefficient(s, k);
}

int reported_model_size(const Store& s, int k) {
  if (k < 1 || s.modelsize.extent() < k) return 0;
  int size = s.modelsize(k);
  if (!s.best_choice.allocated() || !s.best_beta.allocated() || s.best_choice.extent(1) < k ||
      s.best_beta.extent(1) < k)
    return size;
  const int nb = std::min({s.nbas, s.best_choice.extent(2), s.best_beta.extent(2)});
  for (int j = 1; j <= nb; ++j)
    if (s.best_choice(k, j) && s.best_beta(k, j) != 0 && !reported_term(s, k, j)) --size;
  return std::max(size, 0);
}

double stored_model_metric(const Store& s, int k) {
  const auto value = [&](int i) { return unrounded_model_value(s, i, k, s.xij); };
  const double fit = s.modeler == 8 ? max_error_of(s, k, value) : sse_of(s, k, value);
  return model_metric(s, fit, reported_model_size(s, k), s.ndata, s.modeler);
}

double model_value(const Store& s, int i, int k, const Array2<double>& x) {
  const double negligible = negligible_coefficient(s, k);
  double v = 0;
  for (int j = 1; j <= s.nbas; ++j) {
    if (!s.thischoice(j)) continue;
    const double b = s.thisbeta(j);
    if (std::fabs(b) > negligible) v += b * x(i, j);
  }
  return v;
}

double unrounded_model_value(const Store& s, int row, int k, const Array2<double>& values) {
  const double negligible = negligible_coefficient(s, k);
  double v = 0;
  for (int b = 1; b <= s.nbas; ++b) {
    if (!s.best_choice(k, b)) continue;
    const double c = s.best_beta(k, b);
    if (std::fabs(c) > negligible) v += c * values(row, b);
  }
  return v;
}

double trv_model_value(const Store& s, int point, int k, const Array2<double>& values, bool single) {
  double v = unrounded_model_value(s, single ? 1 : point, k, values);
  // std::round takes halves away from zero and stays in double, so no value is out of range.
  if (k <= s.zisint.extent() && s.zisint(k)) v = std::round(v);
  return v;
}

double model_sse(const Store& s, int k) {
  return sse_of(s, k, [&](int i) { return model_value(s, i, k, s.xij); });
}

double model_sse(const Store& s, int k, std::span<const int> cols) {
  const double negligible = negligible_coefficient(s, k);
  return sse_of(s, k, [&](int i) { return value_over(s, i, cols, negligible); });
}

double model_max_error(const Store& s, int k) {
  return max_error_of(s, k, [&](int i) { return model_value(s, i, k, s.xij); });
}

double model_max_error(const Store& s, int k, std::span<const int> cols) {
  const double negligible = negligible_coefficient(s, k);
  return max_error_of(s, k, [&](int i) { return value_over(s, i, cols, negligible); });
}

double fit_error(const Store& s, int k) {
  const double f = s.modeler == 8 ? model_max_error(s, k) : model_sse(s, k);
  if (!(f > 0)) return f;
  std::vector<int> cols;
  for (int j = 1; j <= s.nbas; ++j)
    if (s.thischoice(j)) cols.push_back(j);
  return interpolates(s, k, cols) ? 0.0 : f;
}

double fit_error(const Store& s, int k, std::span<const int> cols) {
  const double f = s.modeler == 8 ? model_max_error(s, k, cols) : model_sse(s, k, cols);
  return f > 0 && interpolates(s, k, cols) ? 0.0 : f;
}

double mean_error(const Store& s, double fit) {
  if (s.modeler == 8) return fit;
  return std::sqrt(fit) / s.ndata;
}

void print_metric(const Store& s, double metric, std::ostream& out) {
  out << " ----\n";
  out << ' ' << criterion_name(s.modeler) << " = " << trim_blanks(format_fixed(metric, 15, 3))
      << " with";
}

}  // namespace trv
