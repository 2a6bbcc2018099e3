// Tokenizer and parser of the optimizer input language (see pno_reader.h).
#include "pno_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>

namespace trv::perno {
namespace {

using solver::Model;
using solver::Op;
using solver::Sense;

// Kinds of token; `end` has no text, and `next()` keeps returning it once the text is used up.
enum class Tok { end, ident, number, punct };

struct Token {
  Tok kind = Tok::end;
  std::string_view text;  // in the file's text: identifier, number or punctuation ("^" for "**")
  // Set only for `number` tokens: the converted value, or 0 or HUGE_VAL when the conversion is out
  // of range.
  double value = 0.0;
  // One-based position of the token's first character, as used in error messages.
  int line = 1, column = 1;
};

// Lower-cases byte by byte for case-insensitive keyword matching; the cast to unsigned char keeps
// bytes above 127 from reaching `tolower` as negative values.
std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Wraps a ReadError so it can be thrown from anywhere in the parser; only `read_model` catches it.
struct Fault {
  ReadError e;
};

// Names are looked up as views of the file's text.
struct NameHash {
  using is_transparent = void;
  // `is_transparent` lets `var_index_.find` take a string_view directly, so looking up a name from
  // the text builds no std::string.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class Lexer {
 public:
  // Tokens are views into `t`, so the text must outlive the lexer and every token it hands out.
  explicit Lexer(std::string_view t) : t_(t) {}

  // Tokens never hold a line break (nor does anything skip() leaves), so a token moves the
  // column by its length only.
  Token next() {
    skip();
    Token k;
    k.line = line_;
    k.column = col_;
    // At the end of the text, the returned token keeps kind `end` and the position just past the
    // last character.
    if (p_ >= t_.size()) return k;
    const std::size_t b = p_;
    const char c = t_[p_];
    // Identifiers are ASCII letters or underscore, followed by letters, digits or underscores.
    if (is_alpha(c) || c == '_') {
      ++p_;
      while (p_ < t_.size() && (is_alnum(t_[p_]) || t_[p_] == '_')) ++p_;
      k.kind = Tok::ident;
      k.text = t_.substr(b, p_ - b);
      col_ += static_cast<int>(p_ - b);
      return k;
    }
    // A number may start with a dot only if a digit follows (".5"); "5." is also a number, since
    // the digits after the dot may be empty.
    if (is_digit(c) || (c == '.' && p_ + 1 < t_.size() && is_digit(t_[p_ + 1]))) {
      skip_digits();
      if (p_ < t_.size() && t_[p_] == '.') {
        ++p_;
        skip_digits();
      }
      bool d_exponent = false;
      // The exponent letter is consumed only when digits follow, so "2e" lexes as the number 2
      // followed by the identifier "e".
      if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E' || t_[p_] == 'd' || t_[p_] == 'D')) {
        std::size_t q = p_ + 1;
        if (q < t_.size() && (t_[q] == '+' || t_[q] == '-')) ++q;
        if (q < t_.size() && is_digit(t_[q])) {
          d_exponent = t_[p_] == 'd' || t_[p_] == 'D';
          p_ = q;
          skip_digits();
        }
      }
      k.kind = Tok::number;
      k.text = t_.substr(b, p_ - b);
      col_ += static_cast<int>(p_ - b);
      // from_chars does not accept a "d" exponent, so "1d5" is rewritten to "1e5" and converted to
      // 100000.
      const std::string converted = d_exponent ? shown(k) : std::string();  // a copy only for "d"
      const std::string_view s = converted.empty() ? k.text : std::string_view(converted);
      const auto r = std::from_chars(s.data(), s.data() + s.size(), k.value);
      // On overflow or underflow, a negative exponent ("1e-999") gives 0 and anything else gives
      // HUGE_VAL, which the parser later rejects inside expressions.
      if (r.ec == std::errc::result_out_of_range) {
        k.value = s.find_first_of("eE") != std::string_view::npos && s[s.find_first_of("eE") + 1] == '-' ? 0.0 : HUGE_VAL;
      }
      return k;
    }
    k.kind = Tok::punct;
    const char d = p_ + 1 < t_.size() ? t_[p_ + 1] : '\0';
    // Recognizes the two-character operators "<=", ">=", "==" and "**". A lone "=" or "<" falls
    // through and becomes a one-character token.
    if (((c == '<' || c == '>' || c == '=') && d == '=') || (c == '*' && d == '*')) {
      // "**" is given the text "^", which is not in the file, so the parser only has to handle one
      // spelling of power.
      k.text = c == '*' ? std::string_view("^") : t_.substr(p_, 2);
      p_ += 2;
      col_ += 2;
      return k;
    }
    // Any other character, including ones the language does not use, becomes a one-character punct
    // token; the parser rejects it where it does not fit.
    k.text = t_.substr(p_, 1);
    ++p_;
    ++col_;
    return k;
  }

  // A number as the program reads it, its exponent always written with "e" ("1d5" is "1e5");
  // empty when the token's own text is that already.
  static std::string shown(const Token& k) {
    // Only number tokens containing "d" or "D" need rewriting. Identifiers that contain a "d" are
    // left alone.
    if (k.kind != Tok::number || k.text.find_first_of("dD") == std::string_view::npos) return {};
    std::string s(k.text);
    for (char& ch : s) {
      if (ch == 'd' || ch == 'D') ch = 'e';
    }
    return s;
  }

 private:
  // Character classes of the C locale, whatever locale the program runs in: a table of bits.
  enum : unsigned char { kBlank = 1, kDigit = 2, kLetter = 4 };
  static constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> c{};
    // '\n' is deliberately not a blank, so that `skip()` can count lines when it meets one.
    for (const unsigned char b : {' ', '\t', '\r', '\f', '\v'}) c[b] = kBlank;
    for (int b = '0'; b <= '9'; ++b) c[static_cast<std::size_t>(b)] = kDigit;
    for (int b = 'a'; b <= 'z'; ++b) c[static_cast<std::size_t>(b)] = kLetter;
    for (int b = 'A'; b <= 'Z'; ++b) c[static_cast<std::size_t>(b)] = kLetter;
    return c;
  }();
  // The unsigned cast maps bytes above 127 to table entries 128–255, and every one of those is 0,
  // so such a byte belongs to no class.
  static unsigned char class_of(char c) { return kClass[static_cast<unsigned char>(c)]; }
  static bool is_digit(char c) { return (class_of(c) & kDigit) != 0; }
  static bool is_alpha(char c) { return (class_of(c) & kLetter) != 0; }
  static bool is_alnum(char c) { return (class_of(c) & (kLetter | kDigit)) != 0; }
  void skip_digits() {
    while (p_ < t_.size() && is_digit(t_[p_])) ++p_;
  }
  void skip() {
    while (p_ < t_.size()) {
      const char c = t_[p_];
      if (class_of(c) & kBlank) {
        // A run of blanks at once.
        const std::size_t b = p_;
        do ++p_;
        while (p_ < t_.size() && (class_of(t_[p_]) & kBlank));
        col_ += static_cast<int>(p_ - b);
      } else if (c == '\n') {
        ++p_;
        ++line_;
        col_ = 1;
      } else if (c == '/' && p_ + 1 < t_.size() && t_[p_ + 1] == '/') {
        // A comment runs to the end of its line.
        const std::size_t e = std::min(t_.find('\n', p_), t_.size());
        col_ += static_cast<int>(e - p_);
        p_ = e;
      } else {
        break;
      }
    }
  }

  // `p_` is the byte offset of the next unread character. `line_` and `col_` are its one-based
  // position.
  std::string_view t_;
  std::size_t p_ = 0;
  int line_ = 1, col_ = 1;
};

// The keys are lower-case and are looked up by exact match on the lower-cased name, so "log10" and
// "log" do not clash.
const std::map<std::string, Op>& functions() {
  static const std::map<std::string, Op> f = {
      {"abs", Op::abs},   {"exp", Op::exp},   {"log10", Op::log10}, {"log", Op::log},   {"sqrt", Op::sqrt},
      {"sinh", Op::sinh}, {"cosh", Op::cosh}, {"tanh", Op::tanh},   {"sin", Op::sin},   {"cos", Op::cos},
      {"tan", Op::tan},   {"asin", Op::asin}, {"acos", Op::acos},   {"atan", Op::atan}};
  return f;
}

// Bounds the recursion of `expression` and `unary`, and the length of product and power chains,
// measured in levels.
constexpr int kMaxDepth = 200;

class Parser {
 public:
  Parser(std::string_view text, Model& m) : lex_(text), m_(m) {
    // A node takes at least a dozen characters of text ("(  0.9572 ) * trv_beta_1" is three).
    m_.pool.reserve(m_.pool.size() + text.size() / 12);
    // Primes `tok_`. From here on, `tok_` is always the current, not yet consumed token.
    tok_ = lex_.next();
  }

  void file() {
    while (tok_.kind != Tok::end) statement();
    // Runs after every statement has been read, so a missing body is reported at its declaration.
    // The map iterates in name order, so the first missing name alphabetically is reported, not
    // the first in the file.
    for (const auto& [name, where] : declared_eq_) {
      if (!defined_eq_.count(name)) fail_at(where.first, where.second, "equation \"" + name + "\" is declared but has no body");
    }
  }

 private:
  // The throw unwinds the whole parse to `read_model`, and nothing is rolled back on the way.
  [[noreturn]] void fail_at(int line, int col, const std::string& msg) { throw Fault{{line, col, msg}}; }
  [[noreturn]] void fail(const std::string& msg) { fail_at(tok_.line, tok_.column, msg); }
  [[noreturn]] void unexpected(const std::string& wanted) {
    // Number tokens are shown with a "d" exponent spelled as "e"; the end of the file is described
    // in words.
    std::string got = tok_.kind == Tok::end ? "the end of the file" : "\"" + text_of(tok_) + "\"";
    fail("expected " + wanted + ", found " + got);
  }

  void next() { tok_ = lex_.next(); }
  static std::string text_of(const Token& k) {
    std::string s = Lexer::shown(k);
    return s.empty() ? std::string(k.text) : s;
  }
  // Punct tokens are one or two characters long, so comparing the length and at most two
  // characters is enough.
  bool is(std::string_view p) const {
    return tok_.kind == Tok::punct && tok_.text.size() == p.size() && tok_.text[0] == p[0] &&
           (p.size() == 1 || tok_.text[1] == p[1]);
  }
  void expect(std::string_view p) {
    if (!is(p)) unexpected("\"" + std::string(p) + "\"");
    next();
  }
  std::string name() {
    if (tok_.kind != Tok::ident) unexpected("a name");
    std::string n(tok_.text);
    next();
    return n;
  }

  // A number in an option, bound or start value: an optional sign, digits or Infinity.
  double signed_number() {
    double sign = 1.0;
    // Repeated signs combine, so "- -2" gives 2 and "+-2" gives -2.
    while (is("+") || is("-")) {
      if (is("-")) sign = -sign;
      next();
    }
    double v = 0.0;
    // No finiteness check here, so an overflowing literal such as "1e999" is read as an infinite
    // option, bound or start value (a start value is then rejected in `values`).
    if (tok_.kind == Tok::number) {
      v = tok_.value;
    } else if (tok_.kind == Tok::ident && (lower(tok_.text) == "infinity" || lower(tok_.text) == "inf")) {
      v = solver::kInfinity;
    } else if (tok_.kind == Tok::ident && lower(tok_.text) == "nan") {
      fail("a number that is not a number (NaN)");
    } else {
      unexpected("a number");
    }
    next();
    return sign * v;
  }

  // Reports an unknown name at the position given by the caller, which is where the name was read,
  // not the current token.
  int32_t variable_index(std::string_view n, int line, int col) {
    const auto it = var_index_.find(n);
    if (it == var_index_.end()) fail_at(line, col, "unknown name \"" + std::string(n) + "\"");
    return it->second;
  }

  void statement() {
    if (tok_.kind != Tok::ident) unexpected("a statement");
    const int line = tok_.line, col = tok_.column;
    const std::string word(tok_.text);
    // Keywords are case-insensitive, but `word` keeps its case, so equation names are matched
    // case-sensitively.
    const std::string key = lower(word);
    next();
    if (key == "options") return options();
    if (key == "binary_variables") return declare_vars(true, 0.0);
    if (key == "positive_variables") return declare_vars(false, 0.0);
    if (key == "variables" || key == "variable") return declare_vars(false, -solver::kInfinity);
    if (key == "lower_bounds" || key == "upper_bounds" || key == "starting_point") return values(key);
    if (key == "equations" || key == "equation") return declare_equations();
    // A word that is not a keyword must be followed by ":" to be an equation body or the
    // objective; otherwise it is reported at the word itself.
    if (!is(":")) {
      fail_at(line, col, "unknown statement \"" + word + "\"");
    }
    next();
    // Any capitalization of "obj" names the objective, so it can never be an equation name.
    if (key == "obj") return objective(line, col);
    equation(word, line, col);
  }

  void options() {
    expect("{");
    // Every entry is "name : number ;". A repeated option overwrites the earlier value.
    while (!is("}")) {
      const std::string n = lower(name());
      expect(":");
      const double v = signed_number();
      expect(";");
      auto& o = m_.options;
      if (n == "epsa") o.epsa = v;
      else if (n == "epsr") o.epsr = v;
      else if (n == "maxtime") o.maxtime = v;
      else if (n == "cutoff") o.cutoff = v;
      else if (n == "firstfeas") o.firstfeas = v != 0.0;
      else if (n == "numsol") o.numsol = std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, -1e9, 1e9)) : 1;
      else if (n == "isoltol") o.isoltol = v;
      else if (n == "absintfeastol") o.abs_int_tol = v;
      else if (n == "relintfeastol") o.rel_int_tol = v;
      else if (n == "prlevel") o.prlevel = std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, -1e9, 1e9)) : 1;
      else o.ignored.push_back(n);
    }
    next();
  }

  // Binary variables get [0,1], positive ones [0,∞) and free ones [-∞,∞). Bounds given later in
  // `values` overwrite these.
  void declare_vars(bool binary, double lo) {
    for (;;) {
      const int line = tok_.line, col = tok_.column;
      const std::string n = name();
      if (var_index_.count(n)) fail_at(line, col, "variable \"" + n + "\" is declared twice");
      solver::Variable v;
      v.name = n;
      v.binary = binary;
      v.lo = lo;
      v.hi = binary ? 1.0 : solver::kInfinity;
      // The index counts the variables already in the model, so it stays valid as an index into
      // `m_.vars` even when the model was not empty before reading.
      var_index_[n] = static_cast<int32_t>(m_.vars.size());
      // Keeps `var_node_` parallel to `m_.vars`, one entry per variable.
      var_node_.push_back(-1);
      m_.vars.push_back(v);
      if (is(";")) break;
      expect(",");
    }
    next();
  }

  void values(const std::string& key) {
    expect("{");
    while (!is("}")) {
      const int line = tok_.line, col = tok_.column;
      const std::string n = name();
      const int32_t j = variable_index(n, line, col);
      expect(":");
      const double v = signed_number();
      expect(";");
      solver::Variable& var = m_.vars[static_cast<std::size_t>(j)];
      // Bounds may be infinite and are not checked against each other, and a later entry for the
      // same variable overwrites an earlier one.
      if (key == "lower_bounds") var.lo = v;
      else if (key == "upper_bounds") var.hi = v;
      else {
        if (!std::isfinite(v)) fail_at(line, col, "the start value of \"" + n + "\" is not finite");
        var.start = v;
        var.has_start = true;
      }
    }
    next();
  }

  void declare_equations() {
    for (;;) {
      const int line = tok_.line, col = tok_.column;
      const std::string n = name();
      if (declared_eq_.count(n)) fail_at(line, col, "equation \"" + n + "\" is declared twice");
      // The declaration position is kept so that `file()` can report a body that never came.
      declared_eq_[n] = {line, col};
      if (is(";")) break;
      expect(",");
    }
    next();
  }

  void objective(int line, int col) {
    // `objective` is negative until an objective has been read.
    if (m_.objective >= 0) fail_at(line, col, "a second objective");
    const std::string sense = lower(name());
    if (sense == "minimize" || sense == "minimise") m_.maximize = false;
    else if (sense == "maximize" || sense == "maximise") m_.maximize = true;
    else fail("expected minimize or maximize");
    m_.objective = expression(0);
    expect(";");
  }

  void equation(const std::string& n, int line, int col) {
    // A body must come after its declaration in the file.
    if (!declared_eq_.count(n)) fail_at(line, col, "unknown name \"" + n + "\": the equation is not declared");
    if (defined_eq_.count(n)) fail_at(line, col, "equation \"" + n + "\" has a second body");
    defined_eq_.insert(n);
    const int32_t lhs = expression(0);
    Sense s = Sense::le;
    if (is("<=")) s = Sense::le;
    else if (is(">=")) s = Sense::ge;
    else if (is("==")) s = Sense::eq;
    else unexpected("\"<=\", \">=\" or \"==\"");
    next();
    const int32_t rhs = expression(0);
    expect(";");
    // The row is stored as lhs − rhs compared with 0. For example, "x + 1 <= 3" becomes sum{(x+1,
    // 1), (3, −1)} with sense le; with a right side of literal 0, lhs is used unchanged.
    int32_t body = lhs;
    const solver::Node& r = m_.pool.node(rhs);
    if (!(r.op == Op::constant && r.value == 0.0)) {
      const std::pair<int32_t, double> t[] = {{lhs, 1.0}, {rhs, -1.0}};
      body = m_.pool.sum(t);
    }
    m_.rows.push_back({n, body, s});
  }

  // expression := [sign] term { sign term }
  // The terms of the expressions being read stand on one stack, each expression's above those
  // of the expressions it is part of.
  int32_t expression(int depth) {
    // The bound is checked before anything is read. Each parenthesis, bar or function call adds
    // one level.
    if (depth > kMaxDepth) fail("the expression is nested too deeply");
    const std::size_t base = terms_.size();
    double sign = 1.0;
    bool first = true;
    for (;;) {
      // Only the first term may go without a sign; after that, the loop ends at the first token
      // that is neither "+" nor "-".
      if (is("+") || is("-")) {
        sign = is("-") ? -1.0 : 1.0;
        next();
      } else if (!first) {
        break;
      }
      const int32_t t = term(depth);
      terms_.emplace_back(t, sign);
      first = false;
      sign = 1.0;
    }
    // `base` marks where this expression's terms start. Inner expressions read during `term()`
    // have already popped their own terms back to their bases.
    const std::span<const std::pair<int32_t, double>> terms(terms_.data() + base, terms_.size() - base);
    int32_t e = -1;
    // A single positive term is returned as is, and a single negated constant is folded: "-3"
    // gives the constant -3, not a sum.
    if (terms.size() == 1 && terms[0].second == 1.0) {
      e = terms[0].first;
    } else if (terms.size() == 1 && m_.pool.node(terms[0].first).op == Op::constant) {
      e = m_.pool.constant(-m_.pool.node(terms[0].first).value);
    } else {
      e = m_.pool.sum(terms);
    }
    // Pops this expression's terms, restoring the stack for the expression that contains it.
    terms_.resize(base);
    return e;
  }

  // A chain of products (or powers) is a tree as deep as it is long: each factor counts as one
  // level of nesting, so that no tree outgrows the stack of its evaluators.
  void chain_link(int depth, int& chain) {
    // At depth 0, the 200th "*" or "^" in one chain is accepted and the 201st fails.
    if (depth + ++chain > kMaxDepth) fail("the product or power has too many factors");
  }

  int32_t term(int depth) {
    int32_t a = unary(depth);
    int chain = 0;
    while (is("*") || is("/")) {
      const Op op = is("*") ? Op::product : Op::divide;
      chain_link(depth, chain);
      next();
      // Folds from the left, so "a/b/c" is (a/b)/c. Each further factor is read one level deeper.
      a = m_.pool.binary(op, a, own_operand(a, unary(depth + chain)));
    }
    return a;
  }

  // Every use of a variable is one node of the pool, but an operation on a variable and itself
  // (x*x) gets a second node for it: the pool takes an operation whose operands are one node for
  // a square, and reading keeps that to what was written as one.
  int32_t own_operand(int32_t a, int32_t b) {
    // With "x*x", both operands would be x's shared node; the second gets a fresh variable node
    // for the same variable.
    return a == b ? m_.pool.variable(m_.pool.node(b).var) : b;
  }

  int32_t variable_node(int32_t v) {
    int32_t& node = var_node_[static_cast<std::size_t>(v)];
    // The node is created on first use and then shared by every later use of that variable.
    if (node < 0) node = m_.pool.variable(v);
    return node;
  }

  // A signed operand: a sign binds looser than "^" (-2^2 is -4), and an exponent may carry
  // its own sign (x^-1.5).
  int32_t unary(int depth, bool exponent = false) {
    if (depth > kMaxDepth) fail("the expression is nested too deeply");
    if (is("-") || is("+")) {
      const bool neg = is("-");
      next();
      // The sign binds looser than "^" because the operand, power included, is read before the
      // sign is applied.
      const int32_t a = unary(depth + 1, exponent);
      if (!neg) return a;
      const solver::Node& n = m_.pool.node(a);
      if (n.op == Op::constant) return m_.pool.constant(-n.value);
      return m_.pool.unary(Op::negate, a);
    }
    int32_t a = primary(depth);
    // Inside an exponent, the primary is returned without taking "^", so the loop of the enclosing
    // `unary` continues the chain left to right.
    if (exponent) return a;
    // Powers group from the left, as in TREVO's own expression language: 2^3^2 is 64.
    int chain = 0;
    while (is("^")) {
      chain_link(depth, chain);
      next();
      // The exponent may carry its own signs, so "x^-1.5" becomes x^(constant -1.5).
      a = m_.pool.binary(Op::power, a, unary(depth + chain, true));
    }
    return a;
  }

  int32_t primary(int depth) {
    if (tok_.kind == Tok::number) {
      // Catches overflowed literals, which the lexer gave the value HUGE_VAL.
      if (!std::isfinite(tok_.value)) fail("the number " + text_of(tok_) + " is too large");
      const int32_t c = m_.pool.constant(tok_.value);
      next();
      return c;
    }
    if (is("(")) {
      next();
      const int32_t a = expression(depth + 1);
      expect(")");
      return a;
    }
    // "|e|" is read like a parenthesis but wrapped in abs.
    if (is("|")) {
      next();
      const int32_t a = expression(depth + 1);
      expect("|");
      return m_.pool.unary(Op::abs, a);
    }
    if (tok_.kind == Tok::ident) {
      const int line = tok_.line, col = tok_.column;
      const std::string_view n = tok_.text;  // a view of the file's text, which outlives the parser
      next();
      // A name is a function only if it is in `functions()` and is followed by "(". Otherwise the
      // name falls through to the variable lookup and the "(" is left for the caller to reject.
      if (is("(")) {
        const auto f = functions().find(lower(n));
        if (f != functions().end()) {
          next();
          const int32_t a = expression(depth + 1);
          expect(")");
          return m_.pool.unary(f->second, a);
        }
      }
      // Declared variables are checked before "pi", so a variable named pi takes precedence.
      if (const auto v = var_index_.find(n); v != var_index_.end()) return variable_node(v->second);
      const std::string key = lower(n);
      if (key == "pi") return m_.pool.constant(3.14159265358979323846);
      if (key == "nan") fail_at(line, col, "a number that is not a number (NaN)");
      if (key == "infinity" || key == "inf") fail_at(line, col, "an infinite number inside an expression");
      fail_at(line, col, "unknown name \"" + std::string(n) + "\"");
    }
    // `unexpected` does not return, so no value is needed after it.
    unexpected("a number, a name or \"(\"");
  }

  Lexer lex_;
  Model& m_;
  Token tok_;
  // Maps a variable name to its index in `m_.vars`; `find` accepts string_views through NameHash.
  std::unordered_map<std::string, int32_t, NameHash, std::equal_to<>> var_index_;
  std::vector<int32_t> var_node_;  // the node of each variable, -1 until it is used
  std::vector<std::pair<int32_t, double>> terms_;  // see expression()
  // Maps each declared equation name to the line and column of its declaration.
  std::map<std::string, std::pair<int, int>> declared_eq_;
  std::set<std::string> defined_eq_;
};

}  // namespace

bool read_model(std::string_view text, solver::Model& model, ReadError& error) {
  try {
    // On a fault, the model keeps whatever variables, options and rows were added before it.
    Parser p(text, model);
    p.file();
  } catch (const Fault& f) {
    error = f.e;
    return false;
  }
  // NaN cannot be written as a number token; bounds with infinities are fine.
  return true;
}

}  // namespace trv::perno
