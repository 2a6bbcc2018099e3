#include "sampling/free_format.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "util/text.h"

namespace trv {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// `word` is lower case. Letters are folded in ASCII, whatever the host's locale.
bool equals_nocase(const std::string& a, std::size_t from, const char* word) {
  std::size_t n = 0;
  while (word[n] != '\0') ++n;
  if (a.size() - from != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (lower_case(a[from + i]) != word[i]) return false;
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The power of ten of the first nonzero digit of a number text [-]digits[.digits][e[+-]digits]
// holding one: "1000" gives 3, "0.05" gives -2, "12e-400" gives -399. Saturates far beyond the
// range of a double; a text without a nonzero digit gives the lowest value.
long long leading_exponent(const std::string& text) {
  constexpr long long cap = 1000000000;
  std::size_t i = text[0] == '-' ? 1 : 0;
  long long position = 0;  // power of ten of the digit at i
  const std::size_t dot = text.find('.');
  const std::size_t epos = text.find('e');
  const std::size_t end = epos == std::string::npos ? text.size() : epos;
  position = static_cast<long long>((dot == std::string::npos ? end : dot) - i) - 1;
  long long lead = -cap;
  for (; i < end; ++i) {
    if (text[i] == '.') continue;
    if (text[i] != '0') {
      lead = position;
      break;
    }
    --position;
  }
  long long e = 0;
  if (epos != std::string::npos) {
    std::size_t k = epos + 1;
    const bool minus = text[k] == '-';
    if (text[k] == '+' || text[k] == '-') ++k;
    for (; k < text.size(); ++k) e = std::min(cap, e * 10 + (text[k] - '0'));
    if (minus) e = -e;
  }
  return lead == -cap ? -cap : lead + e;
}

}  // namespace

bool parse_free_real(const std::string& token, double& value) {
  if (token.empty()) return false;
  std::size_t i = 0;
  bool negative = false;
  if (token[0] == '+' || token[0] == '-') {
    negative = token[0] == '-';
    i = 1;
  }
  if (equals_nocase(token, i, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (equals_nocase(token, i, "inf") || equals_nocase(token, i, "infinity")) {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // digits [. digits] | . digits, then an optional exponent letter, sign and digits.
  std::string text = negative ? "-" : "";
  std::size_t mantissa_digits = 0;
  while (i < token.size() && digit(token[i])) text += token[i++], ++mantissa_digits;
  if (i < token.size() && token[i] == '.') {
    text += token[i++];
    while (i < token.size() && digit(token[i])) text += token[i++], ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < token.size()) {
    const char e = token[i];
    if (e != 'e' && e != 'E' && e != 'd' && e != 'D') return false;
    text += 'e';
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) text += token[i++];
    std::size_t exp_digits = 0;
    while (i < token.size() && digit(token[i])) text += token[i++], ++exp_digits;
    if (exp_digits == 0 || i != token.size()) return false;
  }
  double v = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ptr != text.data() + text.size()) return false;
  // Out of range: from_chars leaves v alone; the number is then too large or too small, as the
  // decimal exponent of its first significant digit tells.
  if (r.ec == std::errc::result_out_of_range) {
    v = leading_exponent(text) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) v = -v;
  } else if (r.ec != std::errc()) {
    return false;
  }
  value = v;
  return true;
}

bool FreeFormReader::fail_at(std::size_t column, std::string token) {
  error_line_ = line_no_;
  error_column_ = static_cast<int>(column) + 1;
  error_token_ = std::move(token);
  return false;
}

FreeFormReader::Result FreeFormReader::next(double* values, int count) {
  std::vector<double> got;
  got.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count <= 0) {
    // A record of no values still takes one line.
    std::string line;
    if (!std::getline(in_, line)) return in_.bad() ? Result::error : Result::end;
    ++line_no_;
    return Result::record;
  }
  std::string line;
  int lines = 0;
  std::size_t p = 0;
  while (static_cast<int>(got.size()) < count) {
    if (!std::getline(in_, line)) {
      if (in_.bad()) return Result::error;
      if (!got.empty()) {
        cut_values_ = static_cast<int>(got.size());
        cut_line_ = line_no_;
      }
      return Result::end;
    }
    ++line_no_;
    ++lines;
    p = 0;
    bool value_before = false;  // a value stands before the next comma on this line
    while (p < line.size() && static_cast<int>(got.size()) < count) {
      while (p < line.size() && is_blank(line[p])) ++p;
      if (p >= line.size()) break;
      if (line[p] == ',') {
        if (!value_before) return fail_at(p, ","), Result::error;
        value_before = false;
        ++p;
        continue;
      }
      const std::size_t start = p;
      while (p < line.size() && !is_blank(line[p]) && line[p] != ',') ++p;
      std::string token = line.substr(start, p - start);
      double v = 0.0;
      if (!parse_free_real(token, v)) return fail_at(start, std::move(token)), Result::error;
      got.push_back(v);
      value_before = true;
    }
  }
  if (lines > 1 && spill_line_ == 0) {
    while (p < line.size() && (is_blank(line[p]) || line[p] == ',')) ++p;
    std::size_t e = p;
    while (e < line.size() && !is_blank(line[e]) && line[e] != ',') ++e;
    double v = 0.0;
    if (e > p && parse_free_real(line.substr(p, e - p), v)) spill_line_ = line_no_;
  }
  for (int k = 0; k < count; ++k) values[k] = got[static_cast<std::size_t>(k)];
  return Result::record;
}

}  // namespace trv
