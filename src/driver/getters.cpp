#include "driver/getters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "control/setters.h"
#include "control/store.h"
#include "modeling/model_text.h"
#include "util/numfmt.h"
#include "util/version.h"

namespace trv {
namespace {

// Width that the model length counts for one coefficient.
constexpr std::int64_t kNumberWidth = 30;
// A coefficient this close to 1 in magnitude is not written.
constexpr double kUnitTolerance = 1e-10;

// The bases 1..n whose choice and coefficient exist for output k. Before model building has
// written them (or when they do not cover the output) there are none, and the output has the
// empty model.
int model_bases(const Store& s, int k) {
  const auto& choice = s.best_choice;
  const auto& beta = s.best_beta;
  if (!choice.allocated() || !beta.allocated() || choice.extent(1) < k || beta.extent(1) < k) return 0;
  return std::max(0, std::min({s.nbas, choice.extent(2), beta.extent(2)}));
}

bool integer_output(const Store& s, int k) { return s.zisint.extent() >= k && s.zisint(k) != 0; }

bool constant_basis(const Store& s, int j) { return j == s.nbas && s.constant != 0; }

std::string_view basis_text(const Store& s, int j) {
  return j <= s.bastext_out.extent() ? std::string_view(s.bastext_out(j)) : std::string_view{};
}

bool unit_coefficient(double c) { return std::fabs(std::fabs(c) - 1.0) <= kUnitTolerance; }

// The length rule, for an output index already known to be valid.
int model_length(const Store& s, int k) {
  const bool integer = integer_output(s, k);
  std::int64_t length = integer ? 7 : 0;
  bool any = false;
  const int n = model_bases(s, k);
  for (int j = 1; j <= n; ++j) {
    if (!s.best_choice(k, j)) continue;
    const double c = s.best_beta(k, j);
    if (c < 0 || any) length += 3;
    const auto text = static_cast<std::int64_t>(trim_right(basis_text(s, j)).size());
    if (constant_basis(s, j))
      length += kNumberWidth;
    else if (unit_coefficient(c))
      length += text;
    else
      length += kNumberWidth + 3 + text;
    any = true;
  }
  if (!any) return 5;
  length += (integer ? 2 : 0) + 1;
  return static_cast<int>(std::min<std::int64_t>(length, INT_MAX));
}

// The model text without padding.
std::string model_string(const Store& s, int k) {
  const std::string terms = model_terms(s, k, model_bases(s, k), EquationForm::file, kUnitTolerance);
  if (terms.empty()) return "0.00";
  return integer_output(s, k) ? " nint( " + terms + " )" : terms;
}

}  // namespace

void trv_version(int& year, int& month, int& day) {
  int y2, m2, d2;
  trv_version_date(year, month, day, y2, m2, d2);
}

double trv_get_time() { return store().trv_start_time; }

int trv_get_status() { return store().trvstatus; }

int trv_model_length(int k, int& length) {
  Store& s = store();
  length = 0;
  if (k < 1 || k > s.noutputs) return refuse_setting(s, 147, 471);
  length = model_length(s, k);
  return 0;
}

int trv_model_text(std::string& text, int k) {
  Store& s = store();
  if (k < 1 || k > s.noutputs) return refuse_setting(s, 147, 484);
  if (static_cast<std::int64_t>(text.size()) < model_length(s, k)) return refuse_setting(s, 150, 471);
  const std::string model = model_string(s, k);
  const std::size_t size = text.size();
  text = model;
  text.resize(size, ' ');
  return 0;
}

int trv_cstr_to_text(const char* c, int limit, std::string& text) {
  text.clear();
  if (!c) return 0;
  int n = 0;
  while (n < limit && c[n] != '\0') ++n;
  text.assign(c, static_cast<std::size_t>(n));
  return n < limit ? n : -1;
}

void trv_text_to_cstr(std::string_view text, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return;
  const std::string_view t = trim_right(text);
  const std::size_t n = std::min(t.size(), size - 1);
  std::copy_n(t.data(), n, buffer);
  buffer[n] = '\0';
}

}  // namespace trv
