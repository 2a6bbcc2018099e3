#include "util/numfmt.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace trv {
namespace {

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

std::string right(std::string_view s, int w) {
  std::string out(static_cast<std::size_t>(w) - s.size(), ' ');
  out.append(s);
  return out;
}

// NaN and the infinities in a field of w columns.
std::string non_finite(double x, int w) {
  if (std::isnan(x)) return w < 3 ? stars(w) : right("NaN", w);
  if (x < 0) {
    if (w < 4) return stars(w);
    return right(w >= 9 ? "-Infinity" : "-Inf", w);
  }
  if (w < 3) return stars(w);
  return right(w >= 8 ? "Infinity" : "Inf", w);
}

// printf is the digit source: glibc prints the exact binary value rounded to the requested
// digits, ties to even. The decimal separator is never taken from its output (only digits are),
// so a locale set elsewhere cannot change the result.
std::string print_e(int prec, double v) {
  char buf[128];
  const int len = std::snprintf(buf, sizeof buf, "%.*e", prec, v);
  if (len < 0) return {};
  if (len < static_cast<int>(sizeof buf)) return std::string(buf, static_cast<std::size_t>(len));
  std::string s(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(s.data(), s.size(), "%.*e", prec, v);
  s.resize(static_cast<std::size_t>(len));
  return s;
}

std::string print_f(int prec, double v) {
  char buf[128];
  const int len = std::snprintf(buf, sizeof buf, "%.*f", prec, v);
  if (len < 0) return {};
  if (len < static_cast<int>(sizeof buf)) return std::string(buf, static_cast<std::size_t>(len));
  std::string s(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(s.data(), s.size(), "%.*f", prec, v);
  s.resize(static_cast<std::size_t>(len));
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A non-negative finite value rounded to n significant digits: the n digits and the exponent X
// with value = 0.digits x 10^X. Zero gives n zeros and X = 0.
struct Significant {
  std::string digits;
  int exp = 0;
};

using Wide = unsigned __int128;

// base^i for i = 0 .. N - 1.
template <std::size_t N>
constexpr std::array<Wide, N> powers(unsigned base) {
  std::array<Wide, N> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < N; ++i) p[i] = p[i - 1] * base;
  return p;
}
// The powers of ten and of five below 2^128.
constexpr auto powers_of_ten = powers<39>(10);
constexpr auto powers_of_five = powers<56>(5);

int bit_length(Wide v) {
  const auto high = static_cast<std::uint64_t>(v >> 64), low = static_cast<std::uint64_t>(v);
  if (high != 0) return 128 - __builtin_clzll(high);
  return low != 0 ? 64 - __builtin_clzll(low) : 0;
}

// The n significant digits of a positive finite value from its exact binary value in 128-bit
// integers: round(ax * 10^k) for the k that leaves n digits, the exact remainder deciding the
// rounding (an exact tie goes to the even digit). False, with nothing set, when the numbers do not
// fit (a very large or small value, or many digits): printf's digits are then taken.
bool round_significant_exact(double ax, int n, Significant& s) {
  if (n < 1 || n > 38) return false;
  // ax = mantissa * 2^e2 exactly, from the fields of the double (a subnormal has no hidden bit).
  const auto bits = std::bit_cast<std::uint64_t>(ax);
  const int field = static_cast<int>(bits >> 52);
  std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
  if (field != 0) mantissa |= std::uint64_t(1) << 52;
  const int e2 = (field != 0 ? field : 1) - 1075;
  // ax lies in [2^(b - 1), 2^b) for b = e2 + the mantissa's bit length: its decimal exponent X
  // (ax in [10^(X-1), 10^X)) is within one of this guess (78913 / 2^18 is log10(2) to six digits).
  const int b = e2 + 64 - __builtin_clzll(mantissa);
  int x = (((b - 1) * 78913) >> 18) + 1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The digits are round(ax * 10^k) = round(mantissa * 5^k * 2^(e2 + k)).
    const int k = n - x;
    if (k >= static_cast<int>(powers_of_five.size()) || -k >= static_cast<int>(powers_of_five.size())) return false;
    const int shift = e2 + k;
    Wide num = mantissa, den = 1;
    if (k >= 0) {
      if (bit_length(num) + bit_length(powers_of_five[static_cast<std::size_t>(k)]) > 127) return false;
      num *= powers_of_five[static_cast<std::size_t>(k)];
    } else {
      den = powers_of_five[static_cast<std::size_t>(-k)];
    }
    if (shift >= 0) {
      if (bit_length(num) + shift > 127) return false;
      num <<= shift;
    } else {
      if (bit_length(den) - shift > 127) return false;
      den <<= -shift;
    }
    // A divisor that is a power of two divides by a shift.
    Wide q, r;
    if (k >= 0 && shift < 0) {
      q = num >> -shift;
      r = num & (den - 1);
    } else {
      q = num / den;
      r = num % den;
    }
    // q is the integer part of ax * 10^k: at least 10^n when ax >= 10^x, below 10^(n-1) when
    // ax < 10^(x-1).
    if (q >= powers_of_ten[static_cast<std::size_t>(n)]) {
      ++x;
      continue;
    }
    if (q < powers_of_ten[static_cast<std::size_t>(n) - 1]) {
      --x;
      continue;
    }
    const Wide twice = r << 1;  // r < den < 2^127
    if (twice > den || (twice == den && (q & 1) != 0)) ++q;
    s.exp = x;
    if (q == powers_of_ten[static_cast<std::size_t>(n)]) {  // rounded up to the next power of ten
      q = powers_of_ten[static_cast<std::size_t>(n) - 1];
      ++s.exp;
    }
    // The n digits, last first: two at a time while the rest fits in a machine word.
    s.digits.assign(static_cast<std::size_t>(n), '0');
    char* at = s.digits.data() + n;
    while (q > ~std::uint64_t(0)) {
      *--at = static_cast<char>('0' + static_cast<int>(q % 10));
      q /= 10;
    }
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    for (auto u = static_cast<std::uint64_t>(q); u != 0;) {
      if (u < 10) {
        *--at = static_cast<char>('0' + u);
        break;
      }
      const std::size_t pair = 2 * (u % 100);
      *--at = pairs[pair + 1];
      *--at = pairs[pair];
      u /= 100;
    }
    return true;
  }
  return false;
}

Significant round_significant(double ax, int n) {
  Significant s;
  if (ax == 0) {
    s.digits.assign(static_cast<std::size_t>(n), '0');
    return s;
  }
  if (round_significant_exact(ax, n, s)) return s;
  // std::to_chars gives exactly printf's digits (it is defined as printf in the C locale) several
  // times faster; printf for a precision beyond its buffer.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific, n - 1);
  const std::string long_form = ec == std::errc() ? std::string() : print_e(n - 1, ax);
  const std::string_view p = ec == std::errc() ? std::string_view(buf, static_cast<std::size_t>(end - buf))
                                               : std::string_view(long_form);
  const std::size_t at_e = p.find('e');
  const std::string_view mantissa = p.substr(0, at_e);
  if (ec == std::errc()) {
    // "d.ddde-xx" (or "de-xx" for one digit): the first digit and those after the point.
    s.digits.assign(mantissa.substr(0, 1));
    if (mantissa.size() > 2) s.digits.append(mantissa.substr(2));
  } else {
    for (const char c : mantissa) {
      if (is_digit(c)) s.digits += c;
    }
  }
  int sign = 1, e = 0;
  for (std::size_t i = at_e + 1; i < p.size(); ++i) {
    if (p[i] == '-') sign = -1;
    else if (is_digit(p[i])) e = e * 10 + (p[i] - '0');
  }
  s.exp = sign * e + 1;
  return s;
}

// Places sign and body right-aligned in w columns. `zero_optional`: the body starts with a zero
// before the point that may be dropped when the field is one column short. Returns false when
// the text does not fit.
bool place(bool neg, std::string body, bool zero_optional, int w, std::string& out) {
  std::size_t len = body.size() + (neg ? 1 : 0);
  if (len > static_cast<std::size_t>(w) && zero_optional) {
    body.erase(0, 1);
    --len;
  }
  if (len > static_cast<std::size_t>(w)) return false;
  out.assign(static_cast<std::size_t>(w) - len, ' ');
  if (neg) out.push_back('-');
  out.append(body);
  return true;
}

// The fixed-notation branch of the G form from the digits already rounded to d significant
// digits (0 <= exp <= d): exp digits before the point, d - exp after, right-aligned in wf
// columns and appended to `out` (as place() sets them; the zero before the point is dropped when
// the field is one column short). Appends nothing and returns false when they do not fit.
bool general_fixed(bool neg, const Significant& s, int wf, std::string& out) {
  const std::size_t x = static_cast<std::size_t>(s.exp);
  const bool zero_optional = x == 0 && s.digits.size() > x;
  bool zero = x == 0;
  std::size_t len = (x > 0 ? x : 1) + 1 + (s.digits.size() - x) + (neg ? 1 : 0);
  if (len > static_cast<std::size_t>(wf) && zero_optional) {
    zero = false;
    --len;
  }
  if (len > static_cast<std::size_t>(wf)) return false;
  out.append(static_cast<std::size_t>(wf) - len, ' ');
  if (neg) out.push_back('-');
  if (zero) out.push_back('0');
  out.append(s.digits, 0, x);
  out.push_back('.');
  out.append(s.digits, x);
  return true;
}

// The G form of format_general appended to `out`.
void append_general(std::string& out, double x, int w, int d, int e, int k) {
  if (w < 1) return;
  if (d < 1 || e < 0 || e > 9) {
    out += stars(w);
    return;
  }
  if (!std::isfinite(x)) {
    out += non_finite(x, w);
    return;
  }
  const int blanks = e > 0 ? e + 2 : 4;
  const int wf = w - blanks;
  if (x == 0) {
    if (wf < 1) {
      out += stars(w);
      return;
    }
    const std::string f = format_fixed(x, wf, d - 1);
    if (f[0] == '*') {
      out += stars(w);
      return;
    }
    out += f;
    out.append(static_cast<std::size_t>(blanks), ' ');
    return;
  }
  const Significant s = round_significant(std::fabs(x), d);
  if (s.exp >= 0 && s.exp <= d) {
    if (wf < 1 || !general_fixed(std::signbit(x), s, wf, out)) {
      out += stars(w);
      return;
    }
    out.append(static_cast<std::size_t>(blanks), ' ');
    return;
  }
  out += format_exp(x, w, d, e, k);
}

// The free form of a double appended to `out`.
void append_free_form_double(std::string& out, double x) {
  if (x == 0) {
    out += format_exp(x, 24, 15, 3, 1);
    return;
  }
  append_general(out, x, 24, 15, 3, 1);
}

}  // namespace

std::string format_int(long long v, int w) {
  if (w < 1) return {};
  const std::string s = std::to_string(v);
  if (s.size() > static_cast<std::size_t>(w)) return stars(w);
  return right(s, w);
}

std::string format_fixed(double x, int w, int d) {
  if (w < 1) return {};
  if (d < 0) return stars(w);
  if (!std::isfinite(x)) return non_finite(x, w);
  if (d + 1 > w) return stars(w);  // the point and the decimals alone do not fit
  const std::string p = print_f(d, std::fabs(x));
  std::size_t i = 0;
  std::string body;
  for (; i < p.size() && is_digit(p[i]); ++i) body.push_back(p[i]);
  body.push_back('.');
  for (; i < p.size(); ++i) {
    if (is_digit(p[i])) body.push_back(p[i]);
  }
  // "0." alone keeps its zero: a lone point is no number.
  const bool zero_optional = body.size() > 2 && body[0] == '0' && body[1] == '.';
  std::string out;
  if (!place(std::signbit(x), body, zero_optional, w, out)) return stars(w);
  return out;
}

std::string format_exp(double x, int w, int d, int e, int k) {
  if (w < 1) return {};
  if (d < 0 || e < 0 || e > 9) return stars(w);
  if (k <= 0 ? d + k <= 0 : k >= d + 2) return stars(w);  // scale factor out of range
  if (!std::isfinite(x)) return non_finite(x, w);
  if (d + 1 > w) return stars(w);
  const int n = k > 0 ? d + 1 : d + k;
  const Significant s = round_significant(std::fabs(x), n);
  const int ex = x == 0 ? 0 : s.exp - k;

  std::string body;
  bool zero_optional = false;
  if (k > 0) {
    body = s.digits.substr(0, static_cast<std::size_t>(k));
    body.push_back('.');
    body.append(s.digits, static_cast<std::size_t>(k));
  } else {
    body = "0.";
    body.append(static_cast<std::size_t>(-k), '0');
    body.append(s.digits);
    zero_optional = true;
  }

  const int mag = std::abs(ex);
  const char sign = ex < 0 ? '-' : '+';
  std::string digits = std::to_string(mag);
  if (e > 0) {
    if (digits.size() > static_cast<std::size_t>(e)) return stars(w);
    body.push_back('E');
    body.push_back(sign);
    body.append(static_cast<std::size_t>(e) - digits.size(), '0');
  } else if (mag <= 99) {
    body.push_back('E');
    body.push_back(sign);
    if (mag < 10) body.push_back('0');
  } else if (mag <= 999) {
    body.push_back(sign);
  } else {
    return stars(w);
  }
  body.append(digits);

  std::string out;
  if (!place(std::signbit(x), body, zero_optional, w, out)) return stars(w);
  return out;
}

std::string format_general(double x, int w, int d, int e, int k) {
  std::string out;
  append_general(out, x, w, d, e, k);
  return out;
}

std::string format_logical(bool v, int w) {
  if (w < 1) return {};
  std::string out(static_cast<std::size_t>(w) - 1, ' ');
  out.push_back(v ? 'T' : 'F');
  return out;
}

std::string free_form_int(long long v) { return format_int(v, 12); }

std::string free_form_logical(bool v) { return format_logical(v, 2); }

std::string free_form_single(double x) {
  // The value as the single-precision real it stands for, rounded to nearest; beyond the
  // largest float plus half its spacing it is an infinity.
  constexpr double overflow = static_cast<double>(FLT_MAX) + 0x1p103;
  float f;
  if (std::isnan(x)) f = static_cast<float>(x);
  else if (std::fabs(x) >= overflow) f = x < 0 ? -HUGE_VALF : HUGE_VALF;
  else f = static_cast<float>(x);
  if (f == 0) return format_exp(f, 15, 7, 2, 1);
  return format_general(f, 15, 7, 2, 1);
}

std::string free_form_double(double x) {
  std::string out;
  append_free_form_double(out, x);
  return out;
}

FreeLine& FreeLine::integer(long long v) {
  line_ += free_form_int(v);
  empty_ = false;
  return *this;
}

FreeLine& FreeLine::logical(bool v) {
  line_ += free_form_logical(v);
  empty_ = false;
  return *this;
}

FreeLine& FreeLine::single(double x) {
  line_ += free_form_single(x);
  empty_ = false;
  return *this;
}

FreeLine& FreeLine::real(double x) {
  append_free_form_double(line_, x);
  empty_ = false;
  return *this;
}

FreeLine& FreeLine::text(std::string_view t) {
  line_ += t;
  empty_ = false;
  return *this;
}

std::string FreeLine::str() const { return empty_ ? std::string() : line_; }

std::string format_g19(double x) { return format_general(x, 19, 12, 3); }

std::string trim_fixed_zeros(std::string_view t) {
  std::size_t end = t.find_last_not_of(' ');
  if (end == std::string_view::npos) return {};
  std::string s(t.substr(0, end + 1));
  if (s.find_first_of("Ee") != std::string::npos || s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  return s;
}

std::string real12_text(double x) { return trim_blanks(trim_fixed_zeros(format_g19(x))); }

std::string model_number_text(double c) { return trim_blanks(format_general(c, 30, 23, 3)); }

std::string real_field22(double x) { return format_general(x, 20, 12, 3) + "  "; }

std::string list_real_text(double x) { return trim_blanks(free_form_double(x)); }

std::string int_text(long long v) { return std::to_string(v); }

std::string_view trim_right(std::string_view text) {
  const auto n = text.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : text.substr(0, n + 1);
}

std::string trim_blanks(std::string_view t) {
  const std::size_t b = t.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const std::size_t e = t.find_last_not_of(' ');
  return std::string(t.substr(b, e - b + 1));
}

std::string short_real_text(double x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 7);
  std::string t(buf, r.ptr);
  const auto e = t.find('e');
  if (e == std::string::npos) return t;
  std::string exponent = t.substr(e + 1);
  const bool negative = exponent[0] == '-';
  exponent.erase(0, exponent.find_first_not_of("+-0"));
  return t.substr(0, e + 1) + (negative ? "-" : "") + (exponent.empty() ? "0" : exponent);
}

}  // namespace trv
