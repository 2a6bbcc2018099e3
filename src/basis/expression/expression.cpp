// Expression texts: preprocessing, syntax check with its console reports, and the compiler
// to stack code. Positions below count from 1 in the blank-free text, as the reports do.
#include "basis/expression/expression.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <string>
#include <system_error>

#include "util/console.h"

namespace trv {
namespace {

// Declared length of an expression text; the marker of a report is drawn for any position up
// to it (a longer text is handled all the same).
constexpr std::size_t kExprTextLength = 8192;

constexpr double kPi = 3.141592653589793;

// Function names in table order: log10 before log and sinh before sin, since the test is by
// prefix. Code = index + fs_op_abs.
constexpr std::string_view kFunctionNames[14] = {"abs",  "exp",  "log10", "log", "sqrt",
                                                 "sinh", "cosh", "tanh",  "sin", "cos",
                                                 "tan",  "asin", "acos",  "atan"};

constexpr std::string_view kOperators = "+-*/^";

bool is_operator(char c) { return kOperators.find(c) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_exponent_letter(char c) { return c == 'e' || c == 'E' || c == 'd' || c == 'D'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_trailing(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string_view trim(std::string_view s) {
  s = trim_trailing(s);
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

struct FunctionMatch {
  int32_t code = 0;  // 0: no function name here
  int32_t length = 0;
};

// Function recognition: a case-blind prefix test of `rest` against the names in table order.
FunctionMatch fs_function_index(std::string_view rest) {
  for (int k = 0; k < 14; ++k) {
    std::string_view name = kFunctionNames[k];
    if (rest.size() < name.size()) continue;  // a shorter remainder, padded, cannot equal it
    bool same = true;
    for (std::size_t c = 0; c < name.size() && same; ++c) same = lower(rest[c]) == name[c];
    if (same) return {fs_op_abs + k, static_cast<int32_t>(name.size())};
  }
  return {};
}

struct VariableMatch {
  int32_t number = 0;   // 0: no name matches
  int32_t length = 0;   // length of the element
};

// Variable recognition: the element runs up to the first of +-*/^) or blank; the first name
// equal to it gives its number. An empty element names nothing, so a blank name can never be
// referenced (it would otherwise let "()" through the check as a variable of no characters).
VariableMatch fs_variable_index(std::string_view rest, std::span<const std::string> names) {
  std::size_t len = rest.find_first_of("+-*/^) ");
  if (len == std::string_view::npos) len = rest.size();
  VariableMatch m;
  m.length = static_cast<int32_t>(len);
  if (len == 0) return m;
  std::string_view element = rest.substr(0, len);
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (trim_trailing(names[n]) == element) {
      m.number = static_cast<int32_t>(n) + 1;
      return m;
    }
  }
  return m;
}

struct NumberRead {
  bool ok = false;
  double value = 0.0;
  std::size_t start = 0;  // first character taken
  std::size_t end = 0;    // position after the last character taken
};

// Decimal order of a number that the conversion found out of range: positive for an overflow,
// negative or zero for an underflow. `digits` is the text without its sign, with 'e' as the
// exponent letter.
long long decimal_order(std::string_view digits) {
  std::size_t epos = digits.find('e');
  std::string_view mant = digits.substr(0, epos);
  long long exponent = 0;
  if (epos != std::string_view::npos) {
    std::string_view ex = digits.substr(epos + 1);
    bool negative = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
    for (char c : ex) exponent = std::min(exponent * 10 + (c - '0'), 1000000000LL);
    if (negative) exponent = -exponent;
  }
  long long before_point = 0;  // digits before the point
  long long first = -1;        // index of the first nonzero digit among all digits
  long long index = 0;
  bool point = false;
  for (char c : mant) {
    if (c == '.') {
      point = true;
      continue;
    }
    if (!point) ++before_point;
    if (first < 0 && c != '0') first = index;
    ++index;
  }
  if (first < 0) return 0;
  return before_point - first + exponent;
}

// Number reading from the first character of `s`: an optional sign, digits with at most one
// point, and an exponent letter (e, E, d, D) with an optional sign and digits. Leading blanks
// are skipped. The characters taken are converted as a correctly rounded decimal; a number too
// large for a double fails, one too small becomes zero.
NumberRead fs_real_number(std::string_view s) {
  enum State { kBegin, kMantissa, kAfterLetter, kExponent };
  State state = kBegin;
  bool point_seen = false, mantissa_digit = false, exponent_digit = false, letter = false;
  NumberRead r;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ') {
      if (state != kBegin) break;
      r.start = i + 1;
    } else if (c == '+' || c == '-') {
      if (state == kBegin) {
        state = kMantissa;
      } else if (state == kAfterLetter) {
        state = kExponent;
      } else {
        break;
      }
    } else if (is_digit(c)) {
      if (state == kBegin) state = kMantissa;
      if (state == kAfterLetter) state = kExponent;
      if (state == kMantissa) mantissa_digit = true;
      if (state == kExponent) exponent_digit = true;
    } else if (c == '.') {
      if (state == kBegin) {
        point_seen = true;
        state = kMantissa;
      } else if (state == kMantissa && !point_seen) {
        point_seen = true;
      } else {
        break;
      }
    } else if (is_exponent_letter(c)) {
      if (state != kMantissa) break;
      state = kAfterLetter;
      letter = true;
    } else {
      break;
    }
  }
  r.end = i;
  if (r.end <= r.start || !mantissa_digit || (letter && !exponent_digit)) return r;

  std::string digits(s.substr(r.start, r.end - r.start));
  for (char& c : digits) {
    if (is_exponent_letter(c)) c = 'e';
  }
  bool negative = false;
  std::size_t from = 0;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    from = 1;
  }
  std::string_view body(digits.data() + from, digits.size() - from);
  double v = 0.0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (res.ptr != body.data() + body.size()) return r;
  if (res.ec == std::errc::result_out_of_range) {
    if (decimal_order(body) > 0) return r;
    v = 0.0;
  } else if (res.ec != std::errc()) {
    return r;
  }
  r.ok = true;
  r.value = negative ? -v : v;
  return r;
}

// Syntax check of the blank-free text, with the console reports.
class SyntaxCheck {
 public:
  SyntaxCheck(std::string_view original, std::string_view w, const std::vector<int32_t>& positions,
              std::span<const std::string> names, bool print)
      : original_(original), w_(w), positions_(positions), names_(names), print_(print) {}

  // Returns 1 when any report was made.
  int32_t run();

 private:
  char at(int32_t j) const { return w_[static_cast<std::size_t>(j) - 1]; }
  std::string_view from(int32_t j) const { return w_.substr(static_cast<std::size_t>(j) - 1); }
  void fs_syntax_error(std::string_view message, int32_t p);

  std::string_view original_;
  std::string_view w_;
  // Entry p (from 1) is the place in `original_` of character p of the blank-free text.
  const std::vector<int32_t>& positions_;
  std::span<const std::string> names_;
  bool print_;
  std::string text_line_;  // the text as reported, made at the first report
  int32_t error_ = 0;
};

void SyntaxCheck::fs_syntax_error(std::string_view message, int32_t p) {
  error_ = 1;
  if (!print_) return;
  if (message.empty()) {
    console_line(" *** Error in syntax of function string:");
  } else {
    console_line(std::string(" *** Error in syntax of function string: ") + std::string(message));
  }
  console_line("");
  if (text_line_.empty()) text_line_ = std::string(" ") + std::string(trim(original_));
  console_line(text_line_);
  // The marker is drawn for any position within the declared length of the text; past the
  // last non-blank character it stands at the first column.
  const std::size_t declared = std::max(original_.size(), kExprTextLength);
  if (p >= 1 && static_cast<std::size_t>(p) <= declared) {
    const std::size_t at = static_cast<std::size_t>(p) < positions_.size()
                               ? static_cast<std::size_t>(positions_[static_cast<std::size_t>(p)])
                               : 0;
    std::string marker(at, ' ');
    marker += '?';
    console_line(marker);
  }
}

int32_t SyntaxCheck::run() {
  const int32_t L = static_cast<int32_t>(w_.size());
  int32_t j = 1;
  int32_t depth = 0;
  for (;;) {
    // An operand is expected at j.
    if (j > L) {
      fs_syntax_error("", j);
      break;
    }
    char c = at(j);
    if (c == '+' || c == '-') {
      ++j;
      if (j > L) {
        fs_syntax_error("Missing operand", j);
        break;
      }
      c = at(j);
      if (is_operator(c)) {
        fs_syntax_error("Multiple operators", j);
        break;
      }
    }
    FunctionMatch f = fs_function_index(from(j));
    if (f.code != 0) {
      j += f.length;
      if (j > L) {
        fs_syntax_error("Missing function argument", j);
        break;
      }
      c = at(j);
      if (c != '(') {
        fs_syntax_error("Missing opening parenthesis", j);
        break;
      }
    }
    if (c == '(') {
      ++depth;
      ++j;
      continue;
    }
    if (is_digit(c) || c == '.') {
      NumberRead n = fs_real_number(from(j));
      if (!n.ok) {
        fs_syntax_error(std::string("Invalid number format:  ") + std::string(from(j).substr(0, n.end)), j);
        break;
      }
      j += static_cast<int32_t>(n.end);
    } else {
      VariableMatch v = fs_variable_index(from(j), names_);
      if (v.number != 0) {
        j += v.length;
      } else if (from(j).starts_with("pi")) {
        j += 2;
      } else {
        std::string_view rest = from(j);
        std::size_t len = rest.find_first_of("+-*/^)");
        fs_syntax_error(std::string("Invalid element: ") + std::string(rest.substr(0, len)), j);
        break;
      }
    }
    // Closing parentheses after the operand.
    if (j > L) break;
    bool at_end = false;
    while (at(j) == ')') {
      if (depth < 1) fs_syntax_error("Mismatched parenthesis", j);
      --depth;
      ++j;
      if (j > L) {
        at_end = true;
        break;
      }
    }
    if (at_end) break;
    // An operator is expected at j.
    if (is_operator(at(j))) {
      if (j == L) {
        fs_syntax_error("", j);
      } else if (is_operator(at(j + 1))) {
        fs_syntax_error("Multiple operators", j + 1);
      }
    } else {
      fs_syntax_error("Missing operator", j);
    }
    ++j;
  }
  if (depth > 0) fs_syntax_error("Missing )", j);
  return error_;
}

// The text after `**` replacement and blank removal, with the place of each of its characters
// in the original text (entry 0 unused).
struct Preprocessed {
  std::string text;
  std::vector<int32_t> positions;
};

// Throws std::bad_alloc when the position map cannot be had.
Preprocessed preprocess(std::string_view text) {
  Preprocessed p;
  std::string_view used = trim_trailing(text);
  p.positions.assign(used.size() + 1, 0);
  std::string work(used);
  for (std::size_t k = 0; k + 1 < work.size(); ++k) {
    if (work[k] == '*' && work[k + 1] == '*') {
      work[k] = '^';
      work[k + 1] = ' ';
    }
  }
  p.text.reserve(work.size());
  for (std::size_t k = 0; k < work.size(); ++k) {
    if (work[k] == ' ') continue;
    p.text.push_back(work[k]);
    p.positions[p.text.size()] = static_cast<int32_t>(k) + 1;
  }
  return p;
}

// Compiler from the blank-free text to stack code. The text is split recursively (lowest-
// priority operator first, rightmost occurrence); the recursion is kept on an explicit work
// list so that a deeply nested text cannot exhaust the call stack.
class Compiler {
 public:
  Compiler(std::string_view w, std::span<const std::string> names) : w_(w), names_(names) {}

  // Returns false when some piece of the text is neither a number, a name nor pi, or the split
  // leaves an empty piece; nothing is then kept.
  bool fs_compile();

  std::vector<int32_t> ops;
  std::vector<double> consts;
  int32_t stack_depth = 0;

 private:
  struct Task {
    int32_t b = 0, e = 0;  // compile positions b..e
    int32_t emit = 0;      // or, when nonzero, emit this code
    int32_t first_op = 0;  // operators before this one (in +-*/^) are known to be absent
  };

  char at(int32_t k) const { return w_[static_cast<std::size_t>(k) - 1]; }
  bool fs_enclosed(int32_t b, int32_t e) const;
  bool fs_is_binary_operator(int32_t j) const;
  int32_t first_open(int32_t b, int32_t e) const;
  bool fs_compile_substring(const Task& t);
  bool fs_item_code(int32_t b, int32_t e);
  void emit(int32_t code);

  std::string_view w_;
  std::span<const std::string> names_;
  std::vector<Task> work_;
  std::vector<int32_t> match_;  // matching parenthesis of each parenthesis (0: none)
  int32_t stack_top_ = 0;
};

// Positions b..e are one parenthesised group: the parenthesis at b is closed at e (and not
// before), which is the count over b+1..e-1 never going below 0 and ending at 0.
bool Compiler::fs_enclosed(int32_t b, int32_t e) const {
  return b < e && at(b) == '(' && match_[static_cast<std::size_t>(b)] == e;
}

// A + or - is a sign at the start of the text, after an operator or an opening parenthesis,
// and inside a number's exponent (1.5e-3). The exponent case needs a run of digits (and at most
// one point) before the letter that starts the text or follows an operator or parenthesis; a
// run that reaches the first character counts only when that character is a digit or a point,
// so a leading name such as x1e in x1e-3*y keeps its minus as an operator.
bool Compiler::fs_is_binary_operator(int32_t j) const {
  const char c = at(j);
  if (c == '*' || c == '/' || c == '^') return true;
  if (c != '+' && c != '-') return false;
  if (j == 1) return false;
  const char prev = at(j - 1);
  if (is_operator(prev) || prev == '(') return false;
  const int32_t L = static_cast<int32_t>(w_.size());
  if (is_exponent_letter(prev) && j < L && is_digit(at(j + 1))) {
    bool digit = false, point = false;
    int32_t k = j - 2;
    for (; k >= 1; --k) {
      const char d = at(k);
      if (is_digit(d)) {
        digit = true;
      } else if (d == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (digit && (k < 1 || is_operator(at(k)) || at(k) == '(')) return false;
  }
  return true;
}

int32_t Compiler::first_open(int32_t b, int32_t e) const {
  for (int32_t k = b; k <= e; ++k) {
    if (at(k) == '(') return k;
  }
  return 0;
}

void Compiler::emit(int32_t code) { ops.push_back(code); }

// Item: a number, a variable or pi, the whole of positions b..e.
bool Compiler::fs_item_code(int32_t b, int32_t e) {
  std::string_view item = w_.substr(static_cast<std::size_t>(b) - 1, static_cast<std::size_t>(e - b) + 1);
  const char c = item[0];
  if (is_digit(c) || c == '.') {
    NumberRead n = fs_real_number(item);
    if (!n.ok || n.start != 0 || n.end != item.size()) return false;
    consts.push_back(n.value);
    emit(fs_op_const);
    return true;
  }
  VariableMatch v = fs_variable_index(item, names_);
  if (v.number != 0 && static_cast<std::size_t>(v.length) == item.size()) {
    emit(fs_op_variable + v.number);
    return true;
  }
  if (item == "pi") {
    consts.push_back(kPi);
    emit(fs_op_const);
    return true;
  }
  return false;
}

// One range of the text: pushes the work it splits into (in reverse order of execution), or
// emits an item. The first case that applies is taken.
bool Compiler::fs_compile_substring(const Task& t) {
  const int32_t b = t.b, e = t.e;
  if (b > e) return false;
  // A leading plus sign changes nothing.
  if (at(b) == '+') {
    work_.push_back({b + 1, e, 0, t.first_op});
    return true;
  }
  if (fs_enclosed(b, e)) {
    work_.push_back({b + 1, e - 1, 0, 0});
    return true;
  }
  if (is_letter(at(b))) {
    FunctionMatch f = fs_function_index(w_.substr(static_cast<std::size_t>(b) - 1, static_cast<std::size_t>(e - b) + 1));
    if (f.code != 0) {
      int32_t p = first_open(b, e);
      if (p != 0 && fs_enclosed(p, e)) {
        work_.push_back({0, 0, f.code, 0});
        work_.push_back({p + 1, e - 1, 0, 0});
        return true;
      }
    }
  }
  if (at(b) == '-' && b < e) {
    if (fs_enclosed(b + 1, e)) {
      work_.push_back({0, 0, fs_op_negate, 0});
      work_.push_back({b + 2, e - 1, 0, 0});
      return true;
    }
    if (is_letter(at(b + 1))) {
      FunctionMatch f = fs_function_index(w_.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b)));
      if (f.code != 0) {
        int32_t p = first_open(b + 1, e);
        if (p != 0 && fs_enclosed(p, e)) {
          work_.push_back({0, 0, fs_op_negate, 0});
          work_.push_back({0, 0, f.code, 0});
          work_.push_back({p + 1, e - 1, 0, 0});
          return true;
        }
      }
    }
  }
  // Operator search: for each operator in the order + - * / ^, the rightmost binary occurrence
  // at parenthesis level 0 (the level rises on ")" and falls on "(" while scanning leftwards).
  // A closing parenthesis met at level 0 whose partner lies in the range is jumped over: the
  // group between cannot hold a level-0 position. The ranges split off here keep the same
  // levels, so they start their search at the operator that split them; with both, a long
  // text compiles in time close to its length.
  for (int32_t op = t.first_op; op < 5; ++op) {
    const char wanted = kOperators[static_cast<std::size_t>(op)];
    int32_t j = e;
    int32_t level = 0;
    for (; j >= b; --j) {
      const char c = at(j);
      if (c == ')') {
        const int32_t partner = match_[static_cast<std::size_t>(j)];
        if (level == 0 && partner >= b) {
          j = partner;
        } else {
          ++level;
        }
        continue;
      }
      if (c == '(') {
        --level;
        continue;
      }
      if (level == 0 && c == wanted && fs_is_binary_operator(j)) break;
    }
    if (j < b) continue;
    if (op >= 2 && at(b) == '-') {
      // A leading minus applies to the whole product, quotient or power.
      work_.push_back({0, 0, fs_op_negate, 0});
      work_.push_back({b + 1, e, 0, op});
    } else {
      work_.push_back({0, 0, fs_op_add + op, 0});
      work_.push_back({j + 1, e, 0, op + 1});
      work_.push_back({b, j - 1, 0, op});
    }
    return true;
  }
  // Item, with its sign.
  const int32_t b2 = at(b) == '-' ? b + 1 : b;
  if (b2 > e || !fs_item_code(b2, e)) return false;
  ++stack_top_;
  stack_depth = std::max(stack_depth, stack_top_);
  if (b2 > b) emit(fs_op_negate);
  return true;
}

bool Compiler::fs_compile() {
  ops.clear();
  consts.clear();
  stack_depth = 0;
  stack_top_ = 0;
  const int32_t L = static_cast<int32_t>(w_.size());
  match_.assign(static_cast<std::size_t>(L) + 1, 0);
  std::vector<int32_t> open;
  for (int32_t k = 1; k <= L; ++k) {
    if (at(k) == '(') {
      open.push_back(k);
    } else if (at(k) == ')' && !open.empty()) {
      match_[static_cast<std::size_t>(k)] = open.back();
      match_[static_cast<std::size_t>(open.back())] = k;
      open.pop_back();
    }
  }
  work_.clear();
  work_.push_back({1, L, 0, 0});
  while (!work_.empty()) {
    const Task t = work_.back();
    work_.pop_back();
    if (t.emit != 0) {
      emit(t.emit);
      if (t.emit >= fs_op_add && t.emit <= fs_op_power) --stack_top_;
      continue;
    }
    if (!fs_compile_substring(t)) return false;
  }
  return stack_top_ == 1;
}

}  // namespace

int32_t trv_expr_alloc(fs_expr_table& table, int32_t n) {
  trv_expr_free(table);
  try {
    table.entries.resize(static_cast<std::size_t>(std::max(n, 0)));
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::length_error&) {
    return 1;
  }
  return 0;
}

void trv_expr_free(fs_expr_table& table) {
  std::vector<fs_expr>().swap(table.entries);
}

std::string_view fs_function_prefix(std::string_view name) {
  const FunctionMatch f = fs_function_index(name);
  return f.code == 0 ? std::string_view() : kFunctionNames[f.code - fs_op_abs];
}

int32_t fs_check_only(std::string_view text, std::span<const std::string> names, bool print) {
  try {
    Preprocessed p = preprocess(text);
    return SyntaxCheck(text, p.text, p.positions, names, print).run();
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

int32_t fs_parse(fs_expr_table& table, int32_t i, std::string_view text,
                 std::span<const std::string> names, bool print) {
  if (i < 1 || i > table.size()) return 1;
  table.fs_eval_error = 0;
  table.fs_parse_error = 0;
  Preprocessed p;
  try {
    p = preprocess(text);
    table.fs_parse_error = SyntaxCheck(text, p.text, p.positions, names, print).run();
  } catch (const std::bad_alloc&) {
    return 2;
  }
  if (table.fs_parse_error != 0) return 1;

  // A new compilation replaces the entry's code whatever its outcome.
  fs_expr& x = table.entry(i);
  x = fs_expr{};
  try {
    Compiler c(p.text, names);
    if (!c.fs_compile()) {
      table.fs_parse_error = 1;
      return 1;
    }
    // Exact sizes: the entry holds its code for the whole run.
    x.ops.assign(c.ops.begin(), c.ops.end());
    x.consts.assign(c.consts.begin(), c.consts.end());
    x.stack.assign(static_cast<std::size_t>(c.stack_depth), 0.0);
    x.stack_depth = c.stack_depth;
  } catch (const std::bad_alloc&) {
    x = fs_expr{};
    return 1;
  }
  return 0;
}

}  // namespace trv
