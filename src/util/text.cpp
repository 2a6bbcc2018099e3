/*
 * Helpers for expression and label text: a label check, token replacement in expression text,
 * number formatting, and the shaping of arbitrary bytes for the console. Token replacement keeps a
 * name only as a whole token, judged by the character on each side (token_before, token_after),
 * with "**" matched anywhere. console_text and visible_text turn untrusted bytes into printable
 * text, keeping whole UTF-8 characters and replacing or escaping the rest.
 */
#include "util/text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "util/numfmt.h"

namespace trv {
namespace {

bool is_small_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Strips blanks only; a tab is kept.
std::string_view strip(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// What may stand before and after a token for it to count as a whole token. ")" may follow a
// token but not precede it.
bool token_before(char c) {
  switch (c) {
    case '\t': case '+': case '-': case '*': case '/': case '(': case ' ': case '%': case '=': case '^':
      return true;
    default:
      return false;
  }
}
bool token_after(char c) { return c == ')' || token_before(c); }

// The label rule on one label; 0 when it passes.
int check_label(std::string_view label, int i, int n) {
  if (label.size() > static_cast<std::size_t>(label_length)) label = label.substr(0, label_length);
  const std::size_t end = label.find_last_not_of(' ');
  if (end == std::string_view::npos || !is_small_letter(lower_case(label[0]))) return -i;
  // A one-character label has nothing more to check, so the "trv_" test is skipped.
  if (end >= 1) {
    for (std::size_t p = 1; p <= end; ++p) {
      const char c = lower_case(label[p]);
      if (!is_small_letter(c) && !is_digit(c) && c != '_') return i;
    }
    if (label.size() >= 4 && lower_case(label[0]) == 't' && lower_case(label[1]) == 'r' && lower_case(label[2]) == 'v' &&
        label[3] == '_')
      return n + 1;
  }
  return 0;
}

}  // namespace

void trv_lowercase(std::string& text, int count) {
  // A negative count changes nothing; a count past the end stops at the end.
  const std::size_t m = count < 0 ? 0 : std::min(text.size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < m; ++i) text[i] = lower_case(text[i]);
}

std::string upper_case(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// The first failing label decides the result, checked in order 1..n.
int trv_check_labels(const std::string* labels, int n) {
  for (int i = 1; i <= n; ++i) {
    if (const int r = check_label(labels[i - 1], i, n); r != 0) return r;
  }
  return 0;
}

int trv_check_labels(const Array1<std::string>& labels, int n) {
  // Labels past the end of the array read as blank labels.
  for (int i = 1; i <= n; ++i) {
    const std::string_view label = i <= labels.extent() ? std::string_view(labels(i)) : std::string_view();
    if (const int r = check_label(label, i, n); r != 0) return r;
  }
  return 0;
}

std::string replace_token(std::string& text, std::string_view name, std::string_view replacement) {
  const std::size_t limit = expression_text_length;
  // The text is held to expression_text_length before and after each replacement.
  if (text.size() > limit) text.resize(limit);
  const std::string_view from = strip(name);
  const std::string_view to = strip(replacement);
  if (!from.empty()) {
    const bool anywhere = from == "**";
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t s = text.find(from, pos);
      if (s == std::string::npos) break;
      const char before = s == 0 ? ' ' : text[s - 1];
      const std::size_t next = s + from.size();
      const char after = next < text.size() ? text[next] : ' ';
      // For example, replacing "x" by "v" in "x+xy" gives "v+xy": the second x is followed by 'y',
      // which may not follow a token.
      if (anywhere || (token_before(before) && token_after(after))) {
        text.replace(s, from.size(), to);
        if (text.size() > limit) text.resize(limit);
        pos = s + to.size();  // a replacement holding the name is not replaced again
      } else {
        pos = next;
      }
    }
  }
  const std::size_t end = text.find_last_not_of(' ');
  // Trailing blanks go, so the stored text and the returned copy agree.
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

// One pass with no length limit: at each position the first name in `names` that matches as a
// whole token wins, and the output is never scanned again, so swaps such as a to b and b to a
// work.
std::string replace_tokens(std::string_view text, const std::vector<std::pair<std::string, std::string>>& names) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool done = false;
    for (const auto& [raw, to] : names) {
      const std::string_view from = strip(raw);
      if (from.empty() || text.compare(pos, from.size(), from) != 0) continue;
      const char before = pos == 0 ? ' ' : text[pos - 1];
      const std::size_t next = pos + from.size();
      const char after = next < text.size() ? text[next] : ' ';
      if (from != "**" && !(token_before(before) && token_after(after))) continue;
      out += strip(to);
      pos = next;
      done = true;
      break;
    }
    if (!done) out += text[pos++];
  }
  return out;
}

bool is_integer_value(double x) {
  // A fractional part within 1e-6 counts as whole: 3.0000004 is written as 3 by num_to_text.
  return std::fabs(std::fmod(x, 1.0)) <= 1e-6 && std::fabs(x) <= 2147483647.0;
}

std::string num_to_text(double x) {
  if (is_integer_value(x)) return int_text(std::llround(x));
  return real12_text(x);
}

std::string trim_number_text(std::string& text) {
  text = trim_fixed_zeros(text);
  return text;
}

int int_format_for(int n) {
  int width = 1;
  // The limit is a long long so that 10^10 does not overflow; 12345 gives 5, and any n below 10
  // (negatives too) gives 1.
  for (long long limit = 10; width < 10 && n >= limit; limit *= 10) ++width;
  return width;
}

int trv_binomial_step(int k, int n, int c) {
  if (k < 1 || n < 1 || c < 1 || k > n) return 0;
  // c * (n - k + 1) / k in 64 bits, clamped to INT_MAX: with n = 5, k = 2 and c = 5 it gives 10,
  // the next binomial coefficient.
  const std::int64_t r = static_cast<std::int64_t>(c) * (n - k + 1) / k;
  return r > INT_MAX ? INT_MAX : static_cast<int>(r);
}

void write_real_row(std::ostream& out, const double* values, int n) {
  for (int i = 0; i < n; ++i) out << real_field22(values[i]);
  out << '\n';
}

// `shown` counts bytes. With shown = 5 on "abcd" followed by a three-byte character, only its lead
// byte survives the cut, so it is dropped and "abcd..." results.
std::string console_text(std::string_view text, std::size_t shown) {
  std::string t(text.substr(0, shown));
  if (text.size() > shown) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    std::size_t end = t.size();
    while (end > 0 && (byte(end - 1) & 0xC0) == 0x80) --end;  // continuation bytes
    // A lead byte whose character the cut left incomplete goes with them.
    if (end > 0 && byte(end - 1) >= 0xC0) {
      const std::size_t need = byte(end - 1) >= 0xF0 ? 4 : byte(end - 1) >= 0xE0 ? 3 : 2;
      // A character whose bytes all survived the cut stays whole.
      if (t.size() - (end - 1) < need) t.resize(end - 1);
    }
    t += "...";
  }
  // C0 controls and DEL become '?', so the line cannot move the cursor or change the terminal.
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return t;
}

// Length of the well-formed UTF-8 character that begins at t[i] (2 to 4 bytes), 0 when none does.
std::size_t utf8_length(std::string_view t, std::size_t i) {
  // Bytes past the end read as 0, so a sequence cut short is not well formed.
  const auto byte = [&](std::size_t k) { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
  const unsigned lead = byte(i);
  std::size_t n = 0;
  // The tightened second-byte ranges reject overlong forms, surrogates and code points above
  // U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  }
  if (n == 0 || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

std::string visible_text(std::string_view t) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    const auto b = static_cast<unsigned char>(t[i]);
    // Any byte that does not begin a kept character is written as \xHH on its own, and the scan
    // resumes at the next byte.
    std::size_t n = b >= 0x20 && b < 0x7F ? 1 : utf8_length(t, i);
    // The C1 controls (U+0080 to U+009F) act on a terminal as the C0 ones do, and a byte-order
    // mark shows nothing.
    if (n == 2 && b == 0xC2 && static_cast<unsigned char>(t[i + 1]) < 0xA0) n = 0;
    if (n == 3 && t.substr(i, 3) == "\xEF\xBB\xBF") n = 0;
    if (n > 0) {
      out.append(t.substr(i, n));
      i += n;
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
      ++i;
    }
  }
  return out;
}

}  // namespace trv
