#include "input/lexer.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "util/console.h"
#include "control/store.h"
#include "util/numfmt.h"
#include "util/text.h"

namespace trv {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The characters a value part may hold; "!", "#" and "%" only start comments, and "=", ",",
// "'", ";" and "$" never stand in one.
bool is_allowed(char c) {
  if (is_letter(c) || is_digit(c)) return true;
  switch (c) {
    case ' ': case '\t': case '"': case '.': case '-': case '+': case '_': case '^': case ':':
    case '/': case '*': case '~': case '(': case ')': case '\\': case '&':
      return true;
    default:
      return false;
  }
}

}  // namespace


std::streambuf::int_type InputSource::next_byte() {
  using traits = std::streambuf::traits_type;
  if (at_start_) {
    // A file saved as UTF-8 by some Windows editors begins with a byte-order mark, which no
    // keyword holds and which no message could show: it is dropped, as a CR before a line end is.
    at_start_ = false;
    static constexpr char mark[] = "\xEF\xBB\xBF";
    std::string first;
    for (int i = 0; i < 3; ++i) {
      const auto c = buf_->sbumpc();
      if (traits::eq_int_type(c, traits::eof())) break;
      first.push_back(traits::to_char_type(c));
      if (first.back() != mark[i]) break;
    }
    if (first != mark) ahead_.assign(first.rbegin(), first.rend());
  }
  if (!ahead_.empty()) {
    const char c = ahead_.back();
    ahead_.pop_back();
    return traits::to_int_type(c);
  }
  return buf_->sbumpc();
}

int InputSource::get() {
  using traits = std::streambuf::traits_type;
  const auto c = next_byte();
  if (traits::eq_int_type(c, traits::eof())) {
    if (line_open_) {
      line_open_ = false;
      return end_of_line;
    }
    return end_of_file;
  }
  const char ch = traits::to_char_type(c);
  if (ch == '\n') {
    line_open_ = false;
    return end_of_line;
  }
  if (ch == '\r') {
    const auto next = ahead_.empty() ? buf_->sgetc() : traits::to_int_type(ahead_.back());
    if (traits::eq_int_type(next, traits::eof()) || traits::to_char_type(next) == '\n') {
      if (!traits::eq_int_type(next, traits::eof())) next_byte();
      line_open_ = false;
      return end_of_line;
    }
  }
  line_open_ = true;
  return static_cast<unsigned char>(ch);
}

void InputSource::skip_line() {
  while (get() >= 0) {
  }
}

void Lexer::say(std::string_view text) {
  std::string line(" ");
  line += text;
  console_line(line);
}

void Lexer::set_strbuf(long long line) { strbuf_ = int_text(line); }

long long Lexer::message_column(long long p) const {
  return p + keyword_indent + (keyword_length != 0 ? keyword_length + 1 : 0);
}

std::string_view Lexer::rest_of_line() const {
  if (column > line_length) return {};
  return std::string_view(line_buffer).substr(static_cast<size_t>(column - 1));
}

int Lexer::read_logical_line() {
  if (continuation_flag) {
    ++line_number;
    keyword_length = 0;
    column = 0;
    continuation_flag = false;
  }
  line_length = 0;
  line_buffer.clear();

  int c = src_.get();
  if (c == InputSource::end_of_file) {
    say("Premature end of input file at line " + strbuf_);
    fail(s_, 55, 196);
    return 1;
  }
  // The logical line ends before a comment mark or just after an "&"; the rest of the physical
  // line is dropped either way.
  while (c >= 0) {
    const char ch = static_cast<char>(c);
    if (ch == '!' || ch == '#' || ch == '%') {
      src_.skip_line();
      break;
    }
    if (line_length == max_line_length) {
      say("More than 10000 characters read in input file at line " + strbuf_);
      fail(s_, 85, 197);
      return -1;
    }
    line_buffer.push_back(ch);
    ++line_length;
    if (ch == '&') {
      src_.skip_line();
      break;
    }
    c = src_.get();
  }

  for (char& ch : line_buffer)
    if (ch == '\t') ch = ' ';
  // A line of blanks keeps one of them.
  while (line_length > 1 && line_buffer[static_cast<size_t>(line_length - 1)] == ' ') --line_length;
  line_buffer.resize(static_cast<size_t>(line_length));

  column = 1;
  while (column <= line_length && at(column) == ' ') ++column;

  if (!comment_mode) {
    for (int p = column; p <= line_length; ++p) {
      const char ch = at(p);
      if (is_allowed(ch)) continue;
      // A character of several bytes is shown whole; a control character or a stray byte by its
      // code, so that the line neither acts on the terminal nor breaks its text.
      const size_t width = std::max<size_t>(1, utf8_length(line_buffer, static_cast<size_t>(p - 1)));
      std::string text = "Disallowed character \"";
      text += visible_text(std::string_view(line_buffer).substr(static_cast<size_t>(p - 1), width));
      text += "\" found in input file (line " + strbuf_ + " column " + int_text(message_column(p)) + ")";
      say(text);
      if (ch == ',' || ch == ';') say("Hint: separate values by blanks or tabs, and write decimals with a point");
      if (ch == '=') say("Hint: \"=\" may join a keyword to its values only when no blank stands before it");
      fail(s_, 86, 198);
      return -1;
    }
  }
  return 0;
}

int Lexer::token_end() const {
  int end = column;
  while (end <= line_length && at(end) != ' ') ++end;
  return end;
}

// Past the blank that ended the token and the blanks after it; an "&" there continues the value
// list on the next physical line.
void Lexer::move_past_token(int end) {
  column = end + 1;
  while (column <= line_length && at(column) == ' ') ++column;
  if (column > line_length + 1) column = line_length + 1;
  if (column <= line_length && at(column) == '&') continuation_flag = true;
}

int Lexer::read_token(bool quiet) {
  if (column > line_length) {
    if (!quiet) {
      say("Premature end of input file at line " + strbuf_);
      fail(s_, 55, 199);
    }
    return -1;
  }
  const int end = token_end();
  const std::string_view token = std::string_view(line_buffer).substr(static_cast<size_t>(column - 1),
                                                                      static_cast<size_t>(end - column));
  double value = 0.0;
  if (!parse_number(token, value)) {
    if (!quiet) {
      say("Unexpected character in input file at line " + strbuf_);
      // Which value, and where: a row of many values does not show it otherwise. An end keyword
      // met among the values is named by the section that reads them.
      if (!starts_with_end_keyword(token)) {
        say("The value \"" + console_text(token, 40) + "\" in column " + int_text(message_column(column)) +
            " is not a number");
      }
      fail(s_, 86, 200);
    }
    return -1;
  }
  option_value = value;
  move_past_token(end);
  return 0;
}

int Lexer::read_token_text(bool quiet, std::string& target, int length) {
  if (column > line_length) {
    if (!quiet) {
      say("Premature end of input file at line " + strbuf_);
      fail(s_, 55, 199);
    }
    return -1;
  }
  const int end = token_end();
  const int n = std::min(end - column, length);
  target.assign(line_buffer, static_cast<size_t>(column - 1), static_cast<size_t>(n));
  move_past_token(end);
  return 0;
}

int Lexer::read_rest_of_line(std::string& target, int length) {
  if (column > line_length) {
    say("Premature end of input file at line " + strbuf_);
    fail(s_, 55, 201);
    return -1;
  }
  target = std::string(rest_of_line().substr(0, static_cast<size_t>(length)));
  while (!target.empty() && target.back() == ' ') target.pop_back();
  column = line_length + 1;
  return 0;
}

int Lexer::count_tokens() const {
  int n = 0;
  bool in_token = false;
  for (int p = column; p <= line_length; ++p) {
    const bool blank = at(p) == ' ';
    if (!blank && !in_token) ++n;
    in_token = !blank;
  }
  return n;
}

int Lexer::check_line_end() {
  if (column > line_length) return 0;
  const char c = at(column);
  // One character may stand after the last value only as a closing "&"; any other would be a
  // value silently dropped.
  if (c == '&' && column == line_length) return 0;
  if (c == '!' || c == '#') return 0;
  say("Extraneous characters found in input file (line " + strbuf_ + " column " +
      int_text(message_column(column)) + ")");
  fail(s_, 87, 202);
  return -1;
}

int Lexer::check_member_index(long long line, int index, int limit, std::string_view type) {
  if (index == -1 || (index >= 1 && index <= limit)) return 0;
  set_strbuf(line);
  say("Unacceptable Member-index in line " + strbuf_);
  if (type == "grbf" || type == "prbf") fail(s_, 115, 204);
  else if (type == "cust") fail(s_, 116, 205);
  else if (type == "grp") fail(s_, 117, 206);
  else fail(s_, 114, 203);
  return -1;
}

bool starts_with_end_keyword(std::string_view text) {
  std::string head(text.substr(0, 4));
  trv_lowercase(head, static_cast<int>(head.size()));
  return head == "end_";
}

bool parse_number(std::string_view t, double& value) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const size_t int_start = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  const std::string_view int_digits = t.substr(int_start, i - int_start);
  std::string_view frac_digits;
  bool point = false;
  if (i < t.size() && t[i] == '.') {
    point = true;
    const size_t frac_start = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    frac_digits = t.substr(frac_start, i - frac_start);
  }
  if (int_digits.empty() && frac_digits.empty()) return false;

  // The exponent saturates far beyond the range of a double, so that its digits cannot overflow.
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    const size_t exp_start = i;
    while (i < t.size() && is_digit(t[i])) {
      if (exponent < 100000000) exponent = exponent * 10 + (t[i] - '0');
      ++i;
    }
    if (i == exp_start) return false;
    if (exp_negative) exponent = -exponent;
  }
  if (i != t.size()) return false;

  std::string text;
  if (negative) text += '-';
  text.append(int_digits);
  if (point) {
    text += '.';
    text.append(frac_digits);
  }
  text += 'e';
  text += std::to_string(exponent);

  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && end == text.data() + text.size()) {
    value = v;
    return true;
  }
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range: too large is refused, too small reads as zero. The decimal exponent of the
  // leading nonzero digit tells which.
  long long lead = 0;
  bool nonzero = false;
  for (size_t k = 0; k < int_digits.size() && !nonzero; ++k) {
    if (int_digits[k] != '0') {
      nonzero = true;
      lead = exponent + static_cast<long long>(int_digits.size() - k - 1);
    }
  }
  for (size_t k = 0; k < frac_digits.size() && !nonzero; ++k) {
    if (frac_digits[k] != '0') {
      nonzero = true;
      lead = exponent - static_cast<long long>(k + 1);
    }
  }
  if (nonzero && lead > 0) return false;
  value = negative ? -0.0 : 0.0;
  return true;
}

}  // namespace trv
