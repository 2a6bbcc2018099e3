#include "modeling/metrics.h"

#include <array>
#include <cmath>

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
// Coefficients this small take no part in a model value.
constexpr double negligible_coefficient = 1e-10;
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

double value_over(const Store& s, int i, std::span<const int> cols) {
  double v = 0;
  for (const int j : cols) {
    const double b = s.thisbeta(j);
    if (std::fabs(b) > negligible_coefficient) v += b * s.xij(i, j);
  }
  return v;
}

template <class Value>
double sse_of(const Store& s, int k, Value value) {
  double sse = 0;
  for_fitting_points(s, k, value, [&](double z, double v) { sse += (z - v) * (z - v); });
  return sse;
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
      return nn * std::log(S / nn) + 2 * kk * std::log(std::log(nn));
    case 5:  // MSE
      if (S <= 0) return 0;
      if (k + 1 >= n) return S;
      return S / (nn - kk - 1);
    case 6:  // SSEp
    case 8:  // MADp (S is the maximum error)
      return S + kk * s.convpen;
    case 7:  // RIC
      return S / metric_sigma(s) + 2 * kk * std::log(static_cast<double>(s.nbas_usable));
    default:
      return S;
  }
}

double model_value(const Store& s, int i, const Array2<double>& x) {
  double v = 0;
  for (int j = 1; j <= s.nbas; ++j) {
    if (!s.thischoice(j)) continue;
    const double b = s.thisbeta(j);
    if (std::fabs(b) > negligible_coefficient) v += b * x(i, j);
  }
  return v;
}

double model_sse(const Store& s, int k) {
  return sse_of(s, k, [&](int i) { return model_value(s, i, s.xij); });
}

double model_sse(const Store& s, int k, std::span<const int> cols) {
  return sse_of(s, k, [&](int i) { return value_over(s, i, cols); });
}

double model_max_error(const Store& s, int k) {
  return max_error_of(s, k, [&](int i) { return model_value(s, i, s.xij); });
}

double model_max_error(const Store& s, int k, std::span<const int> cols) {
  return max_error_of(s, k, [&](int i) { return value_over(s, i, cols); });
}

double fit_error(const Store& s, int k) {
  return s.modeler == 8 ? model_max_error(s, k) : model_sse(s, k);
}

double fit_error(const Store& s, int k, std::span<const int> cols) {
  return s.modeler == 8 ? model_max_error(s, k, cols) : model_sse(s, k, cols);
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
