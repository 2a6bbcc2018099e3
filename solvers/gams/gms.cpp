// The interpreter of the `gams` program (see gms.h): a pre-pass over the dollar-control lines,
// a lexer, a parser that declares symbols and set data as it reads (they are compile-time
// matters) and builds the executable statements, and the execution of those statements.
#include "gms.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "util/files.h"
#include "util/process.h"
#include "model.h"
#include "quiet_stdout.h"
#include "solution_file.h"

namespace trv::gms {
namespace {

namespace fs = std::filesystem;
using solver::Op;
using solver::Sense;

// The only exception the interpreter throws. It carries an Error with line, column and message,
// and run() catches it separately around compile and execute to tell the two phases apart.
struct Fault {
  Error e;
};
[[noreturn]] void fault(int line, int col, std::string message) { throw Fault{{line, col, std::move(message)}}; }

// Lowers ASCII letters, casting to unsigned char so bytes above 127 do not reach std::tolower as
// negative values. Identifiers, labels and option keys are all compared in this lowered form.
std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Only `text` is lowered, so `prefix` must already be lower case. For example, "$OffText" matches
// "$offtext".
bool starts_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// Checked in range() on the difference y - x. The range i0*i1000000 (difference 1000000) is
// refused, while i1*i1000000 passes and yields exactly 1000000 labels.
constexpr std::size_t kMaxRange = 1000000;   // elements of one range a*b
// Checked by deep() for expressions and by statement() for nested loop and if bodies. Both parsers
// recurse, so deep input ends in a fault rather than unbounded recursion.
constexpr int kMaxDepth = 200;               // nesting of expressions and statements
// A run's work (statements, loop passes, expression nodes evaluated or instantiated) and the
// parameter values and variable records it keeps: far above what the model files TREVO writes
// need, far below what would hold a machine for hours or fill its memory.
constexpr long long kMaxWork = 2000000000;
// Counted by new_value() only when a parameter value or variable record is first created.
// Overwriting an existing entry costs nothing.
constexpr long long kMaxStored = 5000000;

// ---- Dollar-control lines -------------------------------------------------------------------

struct Echo {
  // The $onecho target. prepass() has already required it to be a plain file name.
  std::string file;
  // True for ">>", which appends; ">" truncates.
  bool append = false;
  // The block's lines, each with its newline, exactly as written.
  std::string text;
};

// prepass() output. Every input line yields one line of `text`, so the lexer's line numbers are
// those of the original program.
struct Source {
  std::string text;            // the program with dollar-control and comment lines blanked
  std::vector<Echo> echoes;    // $onecho blocks, written before execution
};

// Strips dollar-control lines, $ontext blocks, $onecho blocks and "*" comment lines down to empty
// lines, collects the echo blocks, and replaces %gams.scrdir% by `scrdir`. Unknown dollar options,
// stray closing lines and unclosed blocks fault with their line.
Source prepass(std::string_view text, const std::string& scrdir) {
  Source src;
  std::vector<std::string> lines;
  {
    std::size_t b = 0;
    // The `<=` also takes the piece after the last newline, or a final line with none. "a\nb"
    // gives "a" and "b"; "a\n" gives "a" and an empty line.
    while (b <= text.size()) {
      std::size_t e = text.find('\n', b);
      if (e == std::string_view::npos) e = text.size();
      std::string l(text.substr(b, e - b));
      // Drops the carriage return of CRLF line endings so that "$offtext\r" and similar lines
      // still match.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(std::move(l));
      b = e + 1;
    }
  }
  // The two block states exclude each other. `open_line` remembers where the unclosed block began,
  // for the end-of-file faults.
  bool in_text = false, in_echo = false;
  int open_line = 0;
  // Listing switches that are accepted and otherwise ignored. Several may share one line.
  static const std::set<std::string> switches = {"offdigit",   "ondigit",    "offsymxref", "onsymxref", "offsymlist",
                                                  "onsymlist",  "offlisting", "onlisting",  "offupper",  "onupper"};
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const int line = static_cast<int>(n) + 1;
    const std::string& l = lines[n];
    // Inside $ontext every line, including the closing one, becomes empty. Only a line starting
    // with $offtext in column 1 (any case) ends the block.
    if (in_text) {
      if (starts_ci(l, "$offtext")) in_text = false;
      src.text += '\n';
      continue;
    }
    // Echo lines are kept verbatim, even ones starting with "*" or "$". The $offecho line itself
    // is not written.
    if (in_echo) {
      if (starts_ci(l, "$offecho")) in_echo = false;
      else src.echoes.back().text += l + '\n';
      src.text += '\n';
      continue;
    }
    // A dollar-control line needs "$" in column 1.
    if (!l.empty() && l[0] == '$') {
      std::size_t p = 1;
      // Skips blanks, takes the following run of letters and digits, lowers it, and leaves `p`
      // after it. It returns an empty string when no word follows, which ends the switch loop
      // below.
      auto word = [&] {
        while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) ++p;
        const std::size_t b = p;
        while (p < l.size() && std::isalnum(static_cast<unsigned char>(l[p]))) ++p;
        return lower(std::string_view(l).substr(b, p - b));
      };
      const std::string w = word();
      // Everything up to $offtext is ignored.
      if (w == "ontext") {
        in_text = true;
        open_line = line;
      } else if (w == "onecho") {
        while (p < l.size() && l[p] == ' ') ++p;
        Echo e;
        // A single ">" truncates the target; a second ">" switches to appending.
        if (p < l.size() && l[p] == '>') {
          ++p;
          if (p < l.size() && l[p] == '>') {
            e.append = true;
            ++p;
          }
        } else {
          // Columns are 1-based, hence p + 1.
          fault(line, static_cast<int>(p) + 1, "$onecho needs \"> file\"");
        }
        while (p < l.size() && l[p] == ' ') ++p;
        // The rest of the line is the file name, with trailing blanks trimmed.
        std::string name = l.substr(p);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (!plain_file_name(name)) fault(line, static_cast<int>(p) + 1, "$onecho writes only a plain file name in the current directory");
        e.file = name;
        src.echoes.push_back(std::move(e));
        in_echo = true;
        open_line = line;
      } else if (switches.count(w)) {
        // Further switches on the same line must also be known. Example: "$offlisting onupper" is
        // accepted.
        for (std::string more = word(); !more.empty(); more = word()) {
          if (!switches.count(more)) fault(line, static_cast<int>(p - more.size()) + 1, "unknown dollar-control option \"" + more + "\"");
        }
        // word() stops at the first character that is not a letter or digit, so leftover text such
        // as "," or "=x" reaches this fault.
        if (p < l.size() && l.find_first_not_of(" \t", p) != std::string::npos)
          fault(line, static_cast<int>(p) + 1, "unexpected text after a dollar-control option");
      } else if (w == "offtext" || w == "offecho") {
        // A closing line is only consumed inside its block, so reaching it here means there was no
        // opening line.
        fault(line, 2, "$" + w + " without its opening line");
      } else {
        fault(line, 2, "unknown dollar-control option \"$" + w + "\"");
      }
      src.text += '\n';
      continue;
    }
    // Only a "*" in column 1 marks a comment; elsewhere "*" is an operator.
    if (!l.empty() && l[0] == '*') {  // a comment line
      src.text += '\n';
      continue;
    }
    std::string out;
    for (std::size_t p = 0; p < l.size();) {
      // 13 is the length of "%gams.scrdir%", matched in any case. Other "%" text is copied
      // unchanged.
      if (l[p] == '%' && starts_ci(std::string_view(l).substr(p), "%gams.scrdir%")) {
        // compile() passes "scr/" for a dry run without a scratch directory, so this fault only
        // arises in a real run without one.
        if (scrdir.empty()) fault(line, static_cast<int>(p) + 1, "%gams.scrdir% without a scratch directory");
        out += scrdir;
        p += 13;
      } else {
        out += l[p++];
      }
    }
    src.text += out + '\n';
  }
  // Checked only after the last line, reporting the line where the block opened.
  if (in_text) fault(open_line, 1, "$ontext without $offtext");
  if (in_echo) fault(open_line, 1, "$onecho without $offecho");
  return src;
}

// ---- Lexer ------------------------------------------------------------------------------------

enum class T { end, ident, number, string, punct };

// One token. Its line and column are 1-based and point at the token's first character.
struct Tok {
  T k = T::end;
  // Quotes are not kept for strings. Brackets appear as "(" and ")", and relational operators as
  // "=e=", "=l=", "=g=" in lower case.
  std::string s;  // identifier (lower case), number as written, string contents, punctuation
  // Set only for numbers: the parsed value, or HUGE_VAL / 0.0 when it is out of range.
  double v = 0.0;
  int line = 1, col = 1;
};

// Turns the prepass text into tokens. The vector always ends with one T::end token, and the parser
// depends on that: tok() and peek() never index past it.
std::vector<Tok> lex(std::string_view t) {
  std::vector<Tok> out;
  std::size_t p = 0;
  int line = 1, col = 1;
  // Every consumed character goes through adv(), so line and column stay right across newlines.
  auto adv = [&] {
    if (t[p] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
    ++p;
  };
  // Reads past the end as '\0', so lookahead needs no bounds checks.
  auto at = [&](std::size_t q) { return q < t.size() ? t[q] : '\0'; };
  for (;;) {
    while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) adv();
    Tok k;
    k.line = line;
    k.col = col;
    if (p >= t.size()) {
      out.push_back(k);
      return out;
    }
    const char c = t[p];
    const std::size_t b = p;
    // Identifiers are letters, digits and underscores, not starting with a digit, and are stored
    // lowered.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (p < t.size() && (std::isalnum(static_cast<unsigned char>(t[p])) || t[p] == '_')) adv();
      k.k = T::ident;
      k.s = lower(t.substr(b, p - b));
    } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && std::isdigit(static_cast<unsigned char>(at(p + 1))))) {
      while (std::isdigit(static_cast<unsigned char>(at(p)))) adv();
      // A dot followed by a second dot is left for the ".." token. So "2..5" lexes as "2", "..",
      // "5".
      if (at(p) == '.' && at(p + 1) != '.') {
        adv();
        while (std::isdigit(static_cast<unsigned char>(at(p)))) adv();
      }
      // The exponent is taken only when digits follow it, with an optional sign. "2e" lexes as the
      // number 2 and the identifier "e".
      if (at(p) == 'e' || at(p) == 'E') {
        std::size_t q = p + 1;
        if (at(q) == '+' || at(q) == '-') ++q;
        if (std::isdigit(static_cast<unsigned char>(at(q)))) {
          while (p < q) adv();
          while (std::isdigit(static_cast<unsigned char>(at(p)))) adv();
        }
      }
      k.k = T::number;
      k.s = std::string(t.substr(b, p - b));
      // from_chars must consume the whole text, which always parses as a double.
      const auto r = std::from_chars(k.s.data(), k.s.data() + k.s.size(), k.v);
      // Out of range is decided by the exponent's sign: "1e-999" becomes 0.0 and "1e999" becomes
      // HUGE_VAL. The offset b + e + 1 addresses the character after "e" in `t`.
      if (r.ec == std::errc::result_out_of_range) {
        const auto e = k.s.find_first_of("eE");
        k.v = e != std::string::npos && at(b + e + 1) == '-' ? 0.0 : HUGE_VAL;
      } else if (r.ec != std::errc()) {
        fault(k.line, k.col, "malformed number");
      }
    } else if (c == '\'' || c == '"') {
      adv();
      while (p < t.size() && t[p] != c && t[p] != '\n') adv();
      if (p >= t.size() || t[p] != c) fault(k.line, k.col, "a quoted text is not closed on its line");
      k.k = T::string;
      k.s = std::string(t.substr(b + 1, p - b - 1));
      adv();
    } else {
      k.k = T::punct;
      const char c1 = at(p + 1), c2 = at(p + 2);
      const char l1 = static_cast<char>(std::tolower(static_cast<unsigned char>(c1)));
      // Recognises "=e=", "=l=" and "=g=" in any case, so "=E=" becomes "=e=".
      if (c == '=' && c2 == '=' && (l1 == 'e' || l1 == 'l' || l1 == 'g')) {
        k.s = std::string("=") + l1 + "=";
        adv();
        adv();
        adv();
      } else if ((c == '.' && c1 == '.') || (c == '*' && c1 == '*') || (c == '<' && c1 == '=') ||
                 (c == '>' && c1 == '=') || (c == '<' && c1 == '>')) {
        k.s = std::string(1, c) + c1;
        adv();
        adv();
      } else if (std::string_view("()[],;/*+-$.:=<>").find(c) != std::string_view::npos) {
        k.s = std::string(1, c == '[' ? '(' : c == ']' ? ')' : c);
        adv();
      } else {
        // Non-printable characters are reported as "?".
        fault(k.line, k.col, std::string("unexpected character \"") + (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?") + "\"");
      }
    }
    out.push_back(std::move(k));
  }
}

// ---- Program ----------------------------------------------------------------------------------

using Key = std::vector<int>;

// One index position of a reference: either a fixed label id or the name of a controlled set.
struct Arg {
  bool label = false;  // a quoted (or numeric) label, else an index name
  std::string name;    // index name
  int id = -1;         // label id
};

struct Expr;
using P = std::unique_ptr<Expr>;
// The parse tree node. `num` uses v. `ref` uses name, attr and args. `unary` and `binary` use op
// and kids. `call` uses name and kids, with op holding the set of ord/card or, when name is "'",
// display text. `reduce` uses name, over, cond and kids[0].
struct Expr {
  enum K { num, ref, unary, binary, call, reduce } k = num;
  int line = 0, col = 0;
  double v = 0;
  std::string name, attr, op;
  std::vector<Arg> args;
  std::vector<P> kids;
  std::vector<std::string> over;
  P cond;
};

// One put item. `w` and `d` are the ":w:d" width and decimals, -1 when not given.
struct PutItem {
  enum K { expression, literal, newline } k = expression;
  P e;
  std::string text;
  int w = -1, d = -1;
};

// One executable statement. Only the fields of its kind are filled; loop and if statements own
// their bodies, so the program is a tree.
struct Stmt {
  enum K { assign, option, solve, put, putclose, loop, if_, display, execute, execute_load } k = assign;
  int line = 0, col = 0;
  P lhs, cond, rhs;                                     // assign; cond also loop and if
  // Option key and value as written. The value is converted only at execution.
  std::vector<std::pair<std::string, std::string>> options;
  std::string model, var, type, file, text;             // solve, put, execute
  bool maximize = false;
  std::vector<PutItem> items;
  std::vector<std::string> over;                        // loop
  std::vector<Stmt> body, other;                        // loop, if (other: else part)
  std::vector<P> shown;                                 // display
  std::vector<std::pair<std::string, std::string>> loads;  // execute_load target, source
};

// The kind decides which Symbol fields are used and which attributes reference() accepts.
enum class Kind { set, parameter, variable, equation, model, file };
enum class VarType { free, positive, binary };

// The defaults are free bounds. l_set records whether a level was assigned or loaded, so that
// flat_var passes a start value only then.
struct VarRec {
  double l = 0, lo = -HUGE_VAL, up = HUGE_VAL, m = 0;
  bool l_set = false;
};

// The stored definition of one equation: its index names, optional $ condition, both sides and
// sense. exec_solve instantiates it once for each index combination.
struct EqDef {
  std::vector<std::string> idx;
  P cond, lhs, rhs;
  Sense sense = Sense::eq;
  int line = 0, col = 0;
};

// One struct for every kind of symbol. Each field group below is used only by the kind named in
// its comment.
struct Symbol {
  Kind kind = Kind::set;
  std::string name;
  int dim = 0;
  bool dim_open = false;            // an equation declared without its domain
  // One entry per index position. A parameter domain of (i,*) restricts only the first position.
  std::vector<std::string> domain;  // underlying set names, "*" for any label
  // Elements in declaration order. This order drives loops, display and ord().
  std::vector<int> elems;           // set
  // Label id to position in elems. It serves as the membership test and gives ord() its value.
  std::unordered_map<int, int> pos;
  // Only assigned or loaded entries are stored; a missing key reads as 0.
  std::map<Key, double> values;     // parameter
  VarType vtype = VarType::free;    // variable
  // Records created on first assignment or after a solve; a missing key reads as default_rec().
  std::map<Key, VarRec> recs;
  std::unique_ptr<EqDef> def;       // equation
  bool all = false;                 // model
  std::vector<std::string> eqs;
  // Model attributes as assigned or set by a solve. An absent one reads as NaN in num().
  std::map<std::string, double> attrs;
  std::string path;                 // file
  // A put file's pc attribute: 4 makes exec_put separate items with commas.
  double pc = 2;
  std::unique_ptr<std::ofstream> out;
  // The current output line, written only at a newline item, putclose, or close_files().
  std::string pending;
  // Number of items on the pending line, which decides whether a separator is needed.
  int items = 0;
};

// Words that open a statement. end_statement() lets them end the previous statement without a ";",
// and declare() refuses them as names.
const std::set<std::string>& statement_words() {
  static const std::set<std::string> w = {
      "set", "sets", "alias", "parameter", "parameters", "scalar", "scalars", "variable", "variables", "positive",
      "binary", "free", "equation", "equations", "model", "models", "file", "files", "option", "options", "solve",
      "put", "putclose", "loop", "if", "display", "execute", "execute_load"};
  return w;
}

// Operator and keyword names that can never be declared as symbols.
const std::set<std::string>& reserved_words() {
  static const std::set<std::string> w = {"and", "or", "xor", "not", "eq", "ne", "lt", "le", "gt", "ge", "sum",
                                          "prod", "smin", "smax", "inf", "else", "all", "using", "minimizing",
                                          "maximizing"};
  return w;
}

// `arity` is checked when a call is parsed.
struct FunctionInfo {
  int arity;
  Op op;  // Op::constant when it has no counterpart in the solver core
};
// Functions whose op is Op::constant can be evaluated numerically but cannot take a variable
// inside an equation.
const std::map<std::string, FunctionInfo>& functions() {
  static const std::map<std::string, FunctionInfo> f = {
      {"abs", {1, Op::abs}},   {"exp", {1, Op::exp}},     {"log", {1, Op::log}},       {"log10", {1, Op::log10}},
      {"sqrt", {1, Op::sqrt}}, {"sin", {1, Op::sin}},     {"cos", {1, Op::cos}},       {"tan", {1, Op::tan}},
      {"arctan", {1, Op::atan}}, {"arcsin", {1, Op::asin}}, {"arccos", {1, Op::acos}}, {"sinh", {1, Op::sinh}},
      {"cosh", {1, Op::cosh}}, {"tanh", {1, Op::tanh}},   {"sqr", {1, Op::power}},     {"power", {2, Op::power}},
      {"min", {2, Op::constant}}, {"max", {2, Op::constant}}, {"round", {1, Op::constant}},
      {"floor", {1, Op::constant}}, {"ceil", {1, Op::constant}}, {"ord", {1, Op::constant}},
      {"card", {1, Op::constant}}};
  return f;
}

// Both the model types allowed after "using" and the option keys that choose a solver name.
const std::set<std::string>& solver_types() {
  static const std::set<std::string> t = {"lp", "nlp", "mip", "miqcp", "minlp", "qcp", "rmip", "rminlp", "dnlp", "rmiqcp"};
  return t;
}

// Only these types force a discrete model status. Binary variables do the same in exec_solve.
bool discrete_type(const std::string& t) { return t == "mip" || t == "miqcp" || t == "minlp"; }

// The texts for the model status numbers produced by model_status(). Any other number gives an
// empty text.
const char* model_status_text(int s) {
  switch (s) {
    case 1: return "Optimal";
    case 2: return "Locally Optimal";
    case 4: return "Infeasible";
    case 7: return "Feasible Solution";
    case 8: return "Integer Solution";
    case 10: return "Integer Infeasible";
    case 13: return "Error No Solution";
    case 14: return "No Solution Returned";
    case 18: return "Unbounded - No Solution";
    default: return "";
  }
}

// compile() parses the whole program, declaring symbols and set data as it reads, and execute()
// then runs the stored statements. Labels, symbols and control state from the first phase are used
// by the second.
class Interp {
 public:
  // A dry run gets a work limit of 2000000 instead of kMaxWork.
  Interp(const Environment& env) : env_(env) { max_work_ = env.dry_run ? 2000000 : kMaxWork; }

  // In a dry run without a scratch directory "scr/" stands in, so %gams.scrdir% still resolves.
  // Parsing repeats until the final end token, so every statement is parsed before any runs.
  void compile(std::string_view text) {
    src_ = prepass(text, env_.dry_run && env_.scrdir.empty() ? std::string("scr/") : env_.scrdir);
    toks_ = lex(src_.text);
    pos_ = 0;
    while (tok().k != T::end) statement(program_, 0);
  }

  // All echo files are written before the first statement executes; a dry run writes none.
  void execute() {
    if (!env_.dry_run) {
      for (const Echo& e : src_.echoes) {
        std::ofstream out;
        // When clear_write_target refuses, the stream stays unopened, the write fails, and the
        // check below faults.
        if (clear_write_target(e.file)) out.open(e.file, e.append ? std::ios::app : std::ios::trunc);
        out << e.text;
        if (!out) fault(0, 0, "the file \"" + e.file + "\" of $onecho cannot be written");
      }
    }
    // Statements run in program order, then every put file still open is flushed and closed.
    for (const Stmt& s : program_) exec(s);
    close_files();
  }

  // Also called by run() after an execution fault, so partial put output reaches its files. The
  // pending line is written with a newline before closing.
  void close_files() {
    for (auto& [name, s] : symbols_) {
      if (s.kind == Kind::file && s.out) {
        if (!s.pending.empty()) *s.out << s.pending << '\n';
        s.pending.clear();
        s.out->close();
        s.out.reset();
      }
    }
  }

 private:
  // ---- tokens
  const Tok& tok() const { return toks_[pos_]; }
  // Clamped to the last token, which is T::end, so lookahead past the end is harmless.
  const Tok& peek(std::size_t n = 1) const { return toks_[std::min(pos_ + n, toks_.size() - 1)]; }
  // Never moves past the end token, so tok() always stays valid.
  void next() {
    if (pos_ + 1 < toks_.size()) ++pos_;
  }
  bool is(const char* p) const { return tok().k == T::punct && tok().s == p; }
  bool is_word(const char* w) const { return tok().k == T::ident && tok().s == w; }
  // Reports the current token, or "the end of the file" for the end token.
  [[noreturn]] void unexpected(const std::string& wanted) const {
    const Tok& t = tok();
    const std::string found = t.k == T::end ? "the end of the file" : "\"" + t.s + "\"";
    fault(t.line, t.col, wanted + " expected, found " + found);
  }
  void expect(const char* p) {
    if (!is(p)) unexpected(std::string("\"") + p + "\"");
    next();
  }
  // Returns the lowered identifier and advances; anything else faults with `what`.
  std::string ident(const std::string& what) {
    if (tok().k != T::ident) unexpected(what);
    std::string s = tok().s;
    next();
    return s;
  }
  // A ";" is optional before the end of the file, before a ")" closing a loop or if body, and
  // before a statement word. Example: "x.l = 1 display x" parses as two statements.
  void end_statement() {
    if (is(";")) {
      next();
      return;
    }
    if (tok().k == T::end || is(")")) return;
    if (tok().k == T::ident && statement_words().count(tok().s)) return;
    unexpected("\";\"");
  }

  // ---- symbols
  Symbol* find(const std::string& n) {
    auto it = symbols_.find(n);
    return it == symbols_.end() ? nullptr : &it->second;
  }
  // The set an index or set name stands for (aliases followed); null when it is none.
  Symbol* set_of(const std::string& n) {
    auto a = aliases_.find(n);
    Symbol* s = find(a == aliases_.end() ? n : a->second);
    return s && s->kind == Kind::set ? s : nullptr;
  }
  // Refuses reserved, statement and function names, as well as existing symbols and aliases.
  // symbols_ is a std::map, so the returned reference stays valid while later symbols are added.
  Symbol& declare(const Tok& at, Kind k, const std::string& n) {
    if (reserved_words().count(n) || statement_words().count(n) || functions().count(n))
      fault(at.line, at.col, "\"" + n + "\" is a reserved word");
    if (find(n) || aliases_.count(n)) fault(at.line, at.col, "\"" + n + "\" is declared already");
    Symbol& s = symbols_[n];
    s.kind = k;
    s.name = n;
    return s;
  }
  // Labels are case-insensitive. Ids are dense and given in first-seen order, and labels_[id]
  // gives the lower-case text.
  int label_id(const std::string& text) {
    const std::string l = lower(text);
    auto it = label_ids_.find(l);
    if (it != label_ids_.end()) return it->second;
    labels_.push_back(l);
    label_ids_.emplace(l, static_cast<int>(labels_.size()) - 1);
    return static_cast<int>(labels_.size()) - 1;
  }

  // ---- declarations
  void set_declaration() {
    for (;;) {
      const Tok at = tok();
      const std::string n = ident("a set name");
      Symbol& s = declare(at, Kind::set, n);
      s.dim = 1;
      s.domain = {"*"};
      if (is("(")) {
        next();
        const Tok d = tok();
        const std::string dn = ident("a set name");
        if (dn != "*" && !set_of(dn)) fault(d.line, d.col, "\"" + dn + "\" is not a set");
        s.domain = {set_of(dn)->name};
        expect(")");
      }
      // An optional quoted explanatory text is skipped.
      if (tok().k == T::string) next();  // explanatory text
      if (is("/")) {
        next();
        while (!is("/")) {
          if (is(",")) {
            next();
            continue;
          }
          const Tok a = tok();
          std::string first = label_text("a label");
          std::vector<std::string> add;
          // "a*b" between two labels expands into a numbered range.
          if (is("*")) {
            next();
            const std::string last = label_text("a label");
            range(a, first, last, add);
          } else {
            add.push_back(first);
          }
          for (const std::string& l : add) {
            const int id = label_id(l);
            // With a declared domain, every element must already be a member of that set.
            if (s.domain[0] != "*" && !set_of(s.domain[0])->pos.count(id))
              fault(a.line, a.col, "\"" + l + "\" is not an element of the domain \"" + s.domain[0] + "\"");
            // emplace fails for a label already present, so "/a, b, a/" gives elements a, b.
            if (s.pos.emplace(id, static_cast<int>(s.elems.size())).second) s.elems.push_back(id);
          }
        }
        next();
      }
      // Several sets may share one statement, separated by commas.
      if (!is(",")) break;
      next();
    }
    end_statement();
  }
  // Takes an identifier, a quoted text or a whole number, as written. A number such as "1.5" or
  // "2e3" is refused. Lowering happens later, in label_id().
  std::string label_text(const std::string& what) {
    if (tok().k == T::ident || tok().k == T::number || tok().k == T::string) {
      std::string s = tok().s;
      if (tok().k == T::number && s.find_first_not_of("0123456789") != std::string::npos) unexpected(what);
      next();
      return s;
    }
    unexpected(what);
  }
  // Splits both labels into a prefix and trailing digits. The prefixes must match and the digit
  // parts, at most 9 long, give the bounds. Example: "i1*i3" yields i1, i2, i3.
  void range(const Tok& at, const std::string& a, const std::string& b, std::vector<std::string>& out) {
    auto split = [](const std::string& s, std::string& prefix, std::string& digits) {
      std::size_t e = s.size();
      while (e > 0 && std::isdigit(static_cast<unsigned char>(s[e - 1]))) --e;
      prefix = s.substr(0, e);
      digits = s.substr(e);
    };
    std::string pa, da, pb, db;
    split(lower(a), pa, da);
    split(lower(b), pb, db);
    // The 9-digit limit keeps std::stoll within range.
    if (pa != pb || da.empty() || db.empty() || da.size() > 9 || db.size() > 9)
      fault(at.line, at.col, "a range a*b needs two labels that differ only in their trailing number");
    const long long x = std::stoll(da), y = std::stoll(db);
    if (y < x) fault(at.line, at.col, "the range " + a + "*" + b + " is empty");
    // Two limits apply: the length of one range, and the running total elements_ of all ranges,
    // against max_elements().
    if (static_cast<unsigned long long>(y - x) >= kMaxRange || elements_ + static_cast<std::size_t>(y - x) >= max_elements())
      fault(at.line, at.col, "the range " + a + "*" + b + " is too long");
    elements_ += static_cast<std::size_t>(y - x + 1);
    for (long long v = x; v <= y; ++v) {
      std::string d = std::to_string(v);
      // The width is kept only when the first label has a leading zero: "t08*t10" gives t08, t09,
      // t10, while "t8*t10" gives t8, t9, t10.
      if (da.size() > d.size() && da[0] == '0') d = std::string(da.size() - d.size(), '0') + d;
      out.push_back(pa + d);
    }
  }
  // The budget for the total number of range elements: 200000 in a dry run, 50000000 otherwise.
  std::size_t max_elements() const { return env_.dry_run ? 200000 : 50000000; }

  // The alias name maps to the base set's real name, so an alias of an alias still leads to the
  // original set.
  void alias_statement() {
    expect("(");
    const Tok a = tok();
    const std::string base = ident("a set name");
    Symbol* s = set_of(base);
    if (!s) fault(a.line, a.col, "\"" + base + "\" is not a set");
    expect(",");
    const Tok b = tok();
    const std::string n = ident("an alias name");
    if (find(n) || aliases_.count(n) || reserved_words().count(n)) fault(b.line, b.col, "\"" + n + "\" is declared already");
    aliases_[n] = s->name;
    expect(")");
    end_statement();
  }

  // Declares parameters, scalars, variables and equations. The domain is a list of sets or "*",
  // and its length gives the dimension. An equation declared without a domain stays open until its
  // definition supplies one.
  void symbol_declaration(Kind k, VarType vt) {
    for (;;) {
      const Tok at = tok();
      const std::string n = ident("a name");
      Symbol& s = declare(at, k, n);
      s.vtype = vt;
      // Declaration order is the order of equations in a model declared "/all/".
      if (k == Kind::equation) eq_order_.push_back(n);
      if (is("(")) {
        next();
        for (;;) {
          const Tok d = tok();
          if (is("*")) {
            next();
            s.domain.push_back("*");
          } else {
            const std::string dn = ident("a set name");
            Symbol* ds = set_of(dn);
            if (!ds) fault(d.line, d.col, "\"" + dn + "\" is not a set");
            s.domain.push_back(ds->name);
          }
          if (!is(",")) break;
          next();
        }
        expect(")");
      } else if (k == Kind::equation) {
        s.dim_open = true;
      }
      s.dim = static_cast<int>(s.domain.size());
      // At most 10 indices per symbol.
      if (s.dim > 10) fault(at.line, at.col, "more than 10 indices");
      if (tok().k == T::string) next();
      // Data lists are refused here; values must come from assignments or execute_load.
      if (is("/")) fault(tok().line, tok().col, "data in a declaration is not among the accepted forms; assign the values");
      if (!is(",")) break;
      next();
    }
    end_statement();
  }

  // "/all/" takes every declared equation in declaration order at solve time (eq_order_).
  // Otherwise the listed equations, which must already be declared, are used in the order given.
  void model_declaration() {
    const Tok at = tok();
    const std::string n = ident("a model name");
    Symbol& m = declare(at, Kind::model, n);
    expect("/");
    if (is_word("all")) {
      next();
      m.all = true;
    } else {
      for (;;) {
        const Tok e = tok();
        const std::string en = ident("an equation name");
        Symbol* es = find(en);
        if (!es || es->kind != Kind::equation) fault(e.line, e.col, "\"" + en + "\" is not an equation");
        m.eqs.push_back(en);
        if (!is(",")) break;
        next();
      }
    }
    expect("/");
    end_statement();
  }

  // The output path is always the symbol name plus ".put".
  void file_declaration() {
    for (;;) {
      const Tok at = tok();
      const std::string n = ident("a file name");
      Symbol& f = declare(at, Kind::file, n);
      f.path = n + ".put";
      if (is("/")) fault(tok().line, tok().col, "a file takes the name of its symbol with \".put\"; no other name is accepted");
      if (!is(",")) break;
      next();
    }
    end_statement();
  }

  // ---- statements
  void statement(std::vector<Stmt>& out, int depth) {
    if (depth > kMaxDepth) fault(tok().line, tok().col, "statements nested too deeply");
    const Tok at = tok();
    if (at.k != T::ident) unexpected("a statement");
    const std::string w = at.s;
    // Appends the statement and returns a reference to it. Nested statements go into its body or
    // other vectors, never into `out`, so the reference stays valid while it is being filled.
    auto stmt = [&](Stmt::K k) -> Stmt& {
      out.emplace_back();
      out.back().k = k;
      out.back().line = at.line;
      out.back().col = at.col;
      return out.back();
    };
    auto top_only = [&] {
      if (depth > 0) fault(at.line, at.col, "a declaration inside a loop or if");
    };
    if (w == "set" || w == "sets") {
      top_only();
      next();
      return set_declaration();
    }
    if (w == "alias") {
      top_only();
      next();
      return alias_statement();
    }
    if (w == "parameter" || w == "parameters" || w == "scalar" || w == "scalars") {
      top_only();
      next();
      return symbol_declaration(Kind::parameter, VarType::free);
    }
    if (w == "variable" || w == "variables" || w == "positive" || w == "binary" || w == "free") {
      top_only();
      next();
      VarType vt = VarType::free;
      if (w == "positive") vt = VarType::positive;
      if (w == "binary") vt = VarType::binary;
      // The words "positive", "binary" and "free" must be followed by "variable" or "variables".
      if (w == "positive" || w == "binary" || w == "free") {
        if (!is_word("variable") && !is_word("variables")) unexpected("\"variables\"");
        next();
      }
      return symbol_declaration(Kind::variable, vt);
    }
    if (w == "equation" || w == "equations") {
      top_only();
      next();
      return symbol_declaration(Kind::equation, VarType::free);
    }
    if (w == "model" || w == "models") {
      top_only();
      next();
      return model_declaration();
    }
    if (w == "file" || w == "files") {
      top_only();
      next();
      return file_declaration();
    }
    if (w == "option" || w == "options") {
      next();
      Stmt& s = stmt(Stmt::option);
      for (;;) {
        const Tok k = tok();
        const std::string key = ident("an option name");
        // Options that take a number. A solver type key takes a solver name instead.
        static const std::set<std::string> numeric = {"optca", "optcr", "reslim", "iterlim", "limrow", "limcol",
                                                      "decimals", "seed", "solvelink", "sysout", "solprint"};
        if (!numeric.count(key) && !solver_types().count(key)) fault(k.line, k.col, "unknown option \"" + key + "\"");
        expect("=");
        std::string value;
        if (tok().k == T::number) {
          value = tok().s;
          next();
        } else if (tok().k == T::ident) {
          value = tok().s;
          next();
          // Identifier values are allowed only for solver type keys, solprint and sysout. "option
          // lp = x" chooses the solver name x; "option reslim = abc" faults.
          if (!solver_types().count(key) && key != "solprint" && key != "sysout")
            fault(k.line, k.col, "option \"" + key + "\" takes a number");
        } else {
          unexpected("an option value");
        }
        s.options.emplace_back(key, value);
        if (!is(",")) break;
        next();
      }
      return end_statement();
    }
    // "using" and the sense may come in either order, each once. "min" and "max" are accepted
    // short forms.
    if (w == "solve") {
      next();
      Stmt& s = stmt(Stmt::solve);
      const Tok m = tok();
      s.model = ident("a model name");
      Symbol* ms = find(s.model);
      if (!ms || ms->kind != Kind::model) fault(m.line, m.col, "\"" + s.model + "\" is not a model");
      bool have_sense = false, have_type = false;
      while (!have_sense || !have_type) {
        const Tok k = tok();
        const std::string word = ident("\"using\", \"minimizing\" or \"maximizing\"");
        if (word == "using" && !have_type) {
          const Tok t = tok();
          s.type = ident("a model type");
          if (!solver_types().count(s.type)) fault(t.line, t.col, "unknown model type \"" + s.type + "\"");
          have_type = true;
        } else if ((word == "minimizing" || word == "maximizing" || word == "min" || word == "max") && !have_sense) {
          // The second letter separates "maximizing" or "max" from "minimizing" or "min".
          s.maximize = word[1] == 'a';
          const Tok v = tok();
          s.var = ident("the objective variable");
          Symbol* vs = find(s.var);
          // The objective must be a variable without indices.
          if (!vs || vs->kind != Kind::variable || vs->dim != 0) fault(v.line, v.col, "\"" + s.var + "\" is not a scalar variable");
          have_sense = true;
        } else {
          fault(k.line, k.col, "\"using\", \"minimizing\" or \"maximizing\" expected, found \"" + word + "\"");
        }
      }
      return end_statement();
    }
    if (w == "put" || w == "putclose") {
      next();
      Stmt& s = stmt(w == "put" ? Stmt::put : Stmt::putclose);
      // A leading file symbol chooses the output. Without one, the file chosen by an earlier put
      // applies at execution.
      if (tok().k == T::ident) {
        Symbol* f = find(tok().s);
        if (f && f->kind == Kind::file) {
          s.file = tok().s;
          next();
        }
      }
      put_items(s.items);
      return end_statement();
    }
    // The loop's index names stay under control while its condition and body are parsed; the
    // Control object releases them at return. The condition is a primary, so "$(a and b)" needs
    // parentheses.
    if (w == "loop") {
      next();
      Stmt& s = stmt(Stmt::loop);
      expect("(");
      s.over = index_list();
      Control c(*this, s.over, at);
      if (is("$")) {
        next();
        s.cond = primary(0);
      }
      expect(",");
      while (!is(")")) {
        if (tok().k == T::end) unexpected("\")\"");
        statement(s.body, depth + 1);
      }
      next();
      return end_statement();
    }
    // A bare "else" switches the rest of the body into `other`. A second "else" is parsed as a
    // statement and so faults.
    if (w == "if") {
      next();
      Stmt& s = stmt(Stmt::if_);
      expect("(");
      s.cond = expression(0);
      expect(",");
      bool in_else = false;
      while (!is(")")) {
        if (tok().k == T::end) unexpected("\")\"");
        if (is_word("else") && !in_else) {
          next();
          in_else = true;
          continue;
        }
        statement(in_else ? s.other : s.body, depth + 1);
      }
      next();
      return end_statement();
    }
    // A quoted text is stored as a call Expr named "'" with the text in op. exec_display tells it
    // apart by that kind.
    if (w == "display") {
      next();
      Stmt& s = stmt(Stmt::display);
      for (;;) {
        // Quoted text and symbol names may be mixed in any order, separated by commas.
        if (tok().k == T::string) {
          auto e = std::make_unique<Expr>();
          e->k = Expr::call;
          e->name = "'";
          e->op = tok().s;
          s.shown.push_back(std::move(e));
          next();
        } else {
          const Tok r = tok();
          const std::string n = ident("a symbol to display");
          Symbol* sym = find(n);
          if (!sym || (sym->kind != Kind::parameter && sym->kind != Kind::variable && sym->kind != Kind::set))
            fault(r.line, r.col, "\"" + n + "\" cannot be displayed");
          auto e = std::make_unique<Expr>();
          e->k = Expr::ref;
          e->name = n;
          e->line = r.line;
          e->col = r.col;
          if (is(".")) {
            next();
            e->attr = ident("an attribute");
            if (sym->kind != Kind::variable || !var_attrs().count(e->attr)) fault(r.line, r.col, "unknown attribute \"" + e->attr + "\"");
          }
          s.shown.push_back(std::move(e));
        }
        if (!is(",")) break;
        next();
      }
      return end_statement();
    }
    // The command text is only examined at execution, by exec_execute.
    if (w == "execute") {
      next();
      Stmt& s = stmt(Stmt::execute);
      if (tok().k != T::string) unexpected("a quoted command");
      s.text = tok().s;
      next();
      return end_statement();
    }
    // Each ", target" or ", target=source" names what to load. The source name defaults to the
    // target's own name.
    if (w == "execute_load") {
      next();
      Stmt& s = stmt(Stmt::execute_load);
      if (tok().k != T::string) unexpected("a quoted file name");
      s.text = tok().s;
      next();
      while (is(",")) {
        next();
        const Tok t = tok();
        const std::string target = ident("a symbol name");
        Symbol* ts = find(target);
        if (!ts || (ts->kind != Kind::parameter && ts->kind != Kind::variable))
          fault(t.line, t.col, "\"" + target + "\" is not a parameter or a variable");
        std::string source = target;
        if (is("=")) {
          next();
          source = ident("a symbol name");
        }
        s.loads.emplace_back(target, source);
      }
      return end_statement();
    }
    // Any other identifier must be a declared symbol.
    Symbol* sym = find(w);
    if (!sym) fault(at.line, at.col, "unknown symbol \"" + w + "\"");
    // A statement starting with an equation name must have ".." before its ";". An assignment to
    // an equation faults here.
    if (sym->kind == Kind::equation && !is_definition_ahead()) fault(at.line, at.col, "an equation takes \"..\" and its definition");
    if (sym->kind == Kind::equation) {
      if (depth > 0) fault(at.line, at.col, "an equation definition inside a loop or if");
      return equation_definition(*sym);
    }
    assignment(stmt(Stmt::assign));
  }

  // Scans forward from the token after the name, tracking parenthesis depth. A ".." at depth 0
  // before any ";" means a definition. Example: "e(i)$(ord(i) > 1).." gives true.
  bool is_definition_ahead() const {
    std::size_t p = pos_ + 1;
    int depth = 0;
    for (; p < toks_.size() && toks_[p].k != T::end; ++p) {
      const Tok& t = toks_[p];
      if (t.k != T::punct) continue;
      if (t.s == "(") ++depth;
      if (t.s == ")") --depth;
      if (t.s == ";") return false;
      if (t.s == ".." && depth == 0) return true;
    }
    return false;
  }

  // One set name, or a parenthesized list of them. Each must be a set that is neither repeated in
  // the list nor already under control.
  std::vector<std::string> index_list() {
    std::vector<std::string> names;
    auto one = [&] {
      const Tok t = tok();
      const std::string n = ident("a set name");
      if (!set_of(n)) fault(t.line, t.col, "\"" + n + "\" is not a set");
      if (std::find(names.begin(), names.end(), n) != names.end() || std::find(ctl_.begin(), ctl_.end(), n) != ctl_.end())
        fault(t.line, t.col, "the set \"" + n + "\" is under control already");
      names.push_back(n);
    };
    if (is("(")) {
      next();
      for (;;) {
        one();
        if (!is(",")) break;
        next();
      }
      expect(")");
    } else {
      one();
    }
    return names;
  }

  // Puts index names under control for its lifetime.
  struct Control {
    Interp& in;
    std::size_t n;
    Control(Interp& i, const std::vector<std::string>& names, const Tok&) : in(i), n(names.size()) {
      in.ctl_.insert(in.ctl_.end(), names.begin(), names.end());
    }
    ~Control() { in.ctl_.resize(in.ctl_.size() - n); }
  };

  // Parses "name(idx)$cond.. lhs =e= rhs". The index names are controlled for the condition and
  // both sides, and each equation accepts only one definition.
  void equation_definition(Symbol& eq) {
    const Tok at = tok();
    next();
    auto def = std::make_unique<EqDef>();
    def->line = at.line;
    def->col = at.col;
    if (is("(")) {
      next();
      for (;;) {
        const Tok t = tok();
        const std::string n = ident("a set name");
        if (!set_of(n)) fault(t.line, t.col, "\"" + n + "\" is not a set");
        // Repeating a name within one definition is refused.
        if (std::find(def->idx.begin(), def->idx.end(), n) != def->idx.end()) fault(t.line, t.col, "the set \"" + n + "\" is under control already");
        def->idx.push_back(n);
        if (!is(",")) break;
        next();
      }
      expect(")");
    }
    if (eq.def) fault(at.line, at.col, "the equation \"" + eq.name + "\" is defined already");
    if (eq.dim_open) {
      // Declared without its domain: the definition gives it.
      eq.dim_open = false;
      eq.dim = static_cast<int>(def->idx.size());
      for (const std::string& n : def->idx) eq.domain.push_back(set_of(n)->name);
    } else if (static_cast<int>(def->idx.size()) != eq.dim) {
      fault(at.line, at.col, "the equation \"" + eq.name + "\" has " + std::to_string(eq.dim) + " indices");
    }
    Control c(*this, def->idx, at);
    if (is("$")) {
      next();
      // The condition is a primary, like a loop condition.
      def->cond = primary(0);
    }
    expect("..");
    def->lhs = expression(0);
    // The relation must be one of the three typed forms; plain "=" is refused here.
    if (!is("=e=") && !is("=l=") && !is("=g=")) unexpected("\"=e=\", \"=l=\" or \"=g=\"");
    def->sense = tok().s == "=e=" ? Sense::eq : tok().s == "=l=" ? Sense::le : Sense::ge;
    next();
    def->rhs = expression(0);
    eq.def = std::move(def);
    end_statement();
  }

  // Attributes accepted on variables. scale and prior read as 1.0 in num(), and fx can only be
  // assigned.
  static const std::set<std::string>& var_attrs() {
    static const std::set<std::string> a = {"l", "lo", "up", "fx", "m", "scale", "prior"};
    return a;
  }
  // Attributes accepted on models. assignment() refuses writes to those produced by a solve.
  static const std::set<std::string>& model_attrs() {
    static const std::set<std::string> a = {"modelstat", "solvestat", "objval", "optfile", "cutoff", "reslim",
                                            "iterlim", "optca", "optcr", "holdfixed", "limrow", "limcol",
                                            "solprint", "numequ", "numvar", "numdvar", "resusd", "nodlim", "cheat",
                                            "tolinfrep", "workspace", "scaleopt"};
    return a;
  }

  // Index names on the left side that are not already controlled become an implicit loop, stored
  // in s.over: "p(i) = 2" assigns for every element of i. Sets, equations and read-only model
  // attributes cannot be assigned, and variables, models and files need an attribute.
  void assignment(Stmt& s) {
    const Tok at = tok();
    std::vector<std::string> controlled;
    s.lhs = reference(0, &controlled);
    Symbol& sym = *find(s.lhs->name);
    static const std::set<std::string> read_only = {"modelstat", "solvestat", "objval", "numequ", "numvar", "numdvar", "resusd"};
    if (sym.kind == Kind::set || sym.kind == Kind::equation || (sym.kind == Kind::model && read_only.count(s.lhs->attr)))
      fault(at.line, at.col, "\"" + s.lhs->name + (s.lhs->attr.empty() ? "" : "." + s.lhs->attr) + "\" cannot be assigned");
    if ((sym.kind == Kind::variable || sym.kind == Kind::model || sym.kind == Kind::file) && s.lhs->attr.empty())
      fault(at.line, at.col, "\"" + s.lhs->name + "\" needs an attribute to be assigned");
    s.over = controlled;
    // The implicit indices are controlled for the condition and the right side.
    Control c(*this, controlled, at);
    if (is("$")) {
      next();
      s.cond = primary(0);
    }
    expect("=");
    s.rhs = expression(0);
    end_statement();
  }

  // Reads items up to ";", the end of the file, or a ")" closing an enclosing body. "/" is a
  // newline, a quoted text a literal, and anything else an expression, each optionally followed by
  // ":width" or ":width:decimals".
  void put_items(std::vector<PutItem>& items) {
    while (!is(";") && tok().k != T::end && !is(")")) {
      if (is(",")) {
        next();
        continue;
      }
      PutItem it;
      if (is("/")) {
        next();
        it.k = PutItem::newline;
        items.push_back(std::move(it));
        continue;
      }
      if (tok().k == T::string) {
        it.k = PutItem::literal;
        it.text = tok().s;
        next();
      } else {
        // Here a "/" outside parentheses ends the expression and acts as a newline item. "put x /
        // y" writes x, a newline, then y, while "put (x/y)" divides.
        put_mode_ = true;
        it.e = expression(0);
        put_mode_ = false;
      }
      if (is(":")) {
        next();
        it.w = small_int();
        if (is(":")) {
          next();
          it.d = small_int();
        }
      }
      items.push_back(std::move(it));
    }
  }
  // The lexer yields no signed numbers, so the accepted values are whole numbers from 0 to 255.
  int small_int() {
    if (tok().k != T::number || tok().v > 255 || tok().v != std::floor(tok().v)) unexpected("a field width");
    const int v = static_cast<int>(tok().v);
    next();
    return v;
  }

  // ---- expressions
  P make(Expr::K k, const Tok& at) {
    auto e = std::make_unique<Expr>();
    e->k = k;
    e->line = at.line;
    e->col = at.col;
    return e;
  }
  P bin(const Tok& at, const std::string& op, P a, P b) {
    P e = make(Expr::binary, at);
    e->op = op;
    e->kids.push_back(std::move(a));
    e->kids.push_back(std::move(b));
    return e;
  }
  // Called at each nesting step. Its position comes from the current token.
  void deep(int depth) const {
    if (depth > kMaxDepth) fault(tok().line, tok().col, "an expression nested too deeply");
  }

  // Precedence from lowest to highest: or/xor, and, not, relation, + and -, * and /, sign, **,
  // primary. Example: "a + b * c ** 2" parses as a + (b * (c ** 2)).
  P expression(int depth) {
    deep(depth);
    P a = conjunction(depth);
    while (is_word("or") || is_word("xor")) {
      const Tok at = tok();
      next();
      a = bin(at, at.s, std::move(a), conjunction(depth));
    }
    return a;
  }
  P conjunction(int depth) {
    P a = negation(depth);
    while (is_word("and")) {
      const Tok at = tok();
      next();
      a = bin(at, "and", std::move(a), negation(depth));
    }
    return a;
  }
  // Only "not" raises the depth at this level; the binary levels loop and pass the same depth on.
  P negation(int depth) {
    if (is_word("not")) {
      deep(depth + 1);
      const Tok at = tok();
      next();
      P e = make(Expr::unary, at);
      e->op = "not";
      e->kids.push_back(negation(depth + 1));
      return e;
    }
    return relation(depth);
  }
  // Takes at most one relational operator, mapping symbol forms such as "<=" to the word names
  // num() tests ("le").
  P relation(int depth) {
    P a = additive(depth);
    static const std::map<std::string, std::string> ops = {{"<", "lt"}, {"<=", "le"}, {">", "gt"}, {">=", "ge"},
                                                           {"<>", "ne"}, {"eq", "eq"}, {"ne", "ne"}, {"lt", "lt"},
                                                           {"le", "le"}, {"gt", "gt"}, {"ge", "ge"}};
    const Tok at = tok();
    if ((at.k == T::punct || at.k == T::ident) && ops.count(at.s)) {
      next();
      a = bin(at, ops.at(at.s), std::move(a), additive(depth));
    }
    return a;
  }
  P additive(int depth) {
    P a = multiplicative(depth);
    while (is("+") || is("-")) {
      const Tok at = tok();
      next();
      a = bin(at, at.s, std::move(a), multiplicative(depth));
    }
    return a;
  }
  P multiplicative(int depth) {
    P a = signed_term(depth);
    // A "/" counts as division unless it is a put newline: in put mode at parenthesis depth 0.
    while (is("*") || (is("/") && !(put_mode_ && paren_ == 0))) {
      const Tok at = tok();
      next();
      a = bin(at, at.s, std::move(a), signed_term(depth));
    }
    return a;
  }
  // A sign binds more loosely than "**": "-2**2" is -(2**2) = -4. The exponent may carry its own
  // sign, as in "2**-1".
  P signed_term(int depth) {
    if (is("-") || is("+")) {
      deep(depth + 1);
      const Tok at = tok();
      next();
      P a = signed_term(depth + 1);
      if (at.s == "+") return a;
      P e = make(Expr::unary, at);
      e->op = "-";
      e->kids.push_back(std::move(a));
      return e;
    }
    P a = primary(depth);
    // "**" groups to the left: "2**3**2" is (2**3)**2 = 64.
    while (is("**")) {
      const Tok at = tok();
      next();
      P b;
      if (is("-") || is("+")) {
        const Tok st = tok();
        next();
        b = primary(depth + 1);
        if (st.s == "-") {
          P e = make(Expr::unary, st);
          e->op = "-";
          e->kids.push_back(std::move(b));
          b = std::move(e);
        }
      } else {
        b = primary(depth + 1);
      }
      a = bin(at, "**", std::move(a), std::move(b));
    }
    return a;
  }
  P primary(int depth) {
    deep(depth);
    const Tok at = tok();
    if (at.k == T::number) {
      next();
      P e = make(Expr::num, at);
      e->v = at.v;
      return e;
    }
    if (is("(")) {
      next();
      // paren_ counts open parentheses, so a "/" inside them is division even in put mode.
      ++paren_;
      P e = expression(depth + 1);
      --paren_;
      expect(")");
      return e;
    }
    if (at.k != T::ident) unexpected("a number, a name or \"(\"");
    // "inf" and "pi" are fixed constants.
    if (at.s == "inf") {
      next();
      P e = make(Expr::num, at);
      e->v = HUGE_VAL;
      return e;
    }
    if (at.s == "pi") {
      next();
      P e = make(Expr::num, at);
      e->v = 3.14159265358979323846;
      return e;
    }
    // The index names are controlled only inside the reduction, for its condition and body.
    if (at.s == "sum" || at.s == "prod" || at.s == "smin" || at.s == "smax") {
      next();
      P e = make(Expr::reduce, at);
      e->name = at.s;
      expect("(");
      ++paren_;
      e->over = index_list();
      Control c(*this, e->over, at);
      if (is("$")) {
        next();
        e->cond = primary(depth + 1);
      }
      expect(",");
      e->kids.push_back(expression(depth + 1));
      --paren_;
      expect(")");
      return e;
    }
    // A function name is treated as a call only when "(" follows it. Otherwise it falls through to
    // reference().
    if (functions().count(at.s) && peek().k == T::punct && peek().s == "(") {
      next();
      next();
      ++paren_;
      P e = make(Expr::call, at);
      e->name = at.s;
      // ord and card take a set name rather than an expression. ord also needs that set under
      // control at this point.
      if (at.s == "ord" || at.s == "card") {
        const Tok t = tok();
        const std::string n = ident("a set name");
        if (!set_of(n)) fault(t.line, t.col, "\"" + n + "\" is not a set");
        if (at.s == "ord" && std::find(ctl_.begin(), ctl_.end(), n) == ctl_.end())
          fault(t.line, t.col, "ord of the set \"" + n + "\" outside its control");
        e->op = n;
      } else {
        for (;;) {
          e->kids.push_back(expression(depth + 1));
          if (!is(",")) break;
          next();
        }
        // All other functions must receive exactly the number of arguments in functions().
        if (static_cast<int>(e->kids.size()) != functions().at(at.s).arity)
          fault(at.line, at.col, at.s + " takes " + std::to_string(functions().at(at.s).arity) + " arguments");
      }
      --paren_;
      expect(")");
      return e;
    }
    return reference(depth, nullptr);
  }

  // A symbol with its attribute and indices. With `controlled` (the left side of an assignment)
  // index names come under control and are listed there; otherwise they must be controlled.
  P reference(int depth, std::vector<std::string>* controlled) {
    deep(depth);
    const Tok at = tok();
    const std::string n = ident("a symbol name");
    Symbol* s = find(n);
    if (!s) fault(at.line, at.col, "unknown symbol \"" + n + "\"");
    P e = make(Expr::ref, at);
    e->name = n;
    if (is(".")) {
      next();
      const Tok a = tok();
      e->attr = ident("an attribute");
      // Equations accept l, m, lo and up; files accept pc, pw, nd and nw.
      const bool ok = (s->kind == Kind::variable && var_attrs().count(e->attr)) ||
                      (s->kind == Kind::equation && (e->attr == "l" || e->attr == "m" || e->attr == "lo" || e->attr == "up")) ||
                      (s->kind == Kind::model && model_attrs().count(e->attr)) ||
                      (s->kind == Kind::file && (e->attr == "pc" || e->attr == "pw" || e->attr == "nd" || e->attr == "nw"));
      if (!ok) fault(a.line, a.col, "\"" + e->attr + "\" is no attribute of \"" + n + "\"");
      // .fx is allowed only on the left side of an assignment, where `controlled` is given.
      if (e->attr == "fx" && !controlled) fault(a.line, a.col, ".fx can only be assigned");
    } else if (s->kind == Kind::model || s->kind == Kind::file) {
      fault(at.line, at.col, "\"" + n + "\" needs an attribute here");
    }
    if (is("(")) {
      next();
      for (;;) {
        const Tok t = tok();
        Arg a;
        // A quoted text or whole number is a fixed label and gets its id at parse time.
        if (t.k == T::string || (t.k == T::number && t.s.find_first_not_of("0123456789") == std::string::npos)) {
          a.label = true;
          a.id = label_id(t.s);
          next();
        } else {
          a.name = ident("an index");
          if (!set_of(a.name)) fault(t.line, t.col, "\"" + a.name + "\" is not a set");
          // Names already under control are used as they are. New ones are allowed only on a left
          // side, where each is listed once.
          const bool known = std::find(ctl_.begin(), ctl_.end(), a.name) != ctl_.end();
          if (!known) {
            if (!controlled) fault(t.line, t.col, "the set \"" + a.name + "\" is not under control here");
            if (std::find(controlled->begin(), controlled->end(), a.name) == controlled->end()) controlled->push_back(a.name);
          }
        }
        e->args.push_back(std::move(a));
        if (!is(",")) break;
        next();
      }
      expect(")");
    }
    // An equation still without a domain wants -1 indices, which no reference has, so using it
    // before its definition faults.
    const int want = s->dim_open ? -1 : s->dim;
    if (static_cast<int>(e->args.size()) != want && !(s->kind == Kind::model || s->kind == Kind::file))
      fault(at.line, at.col, "\"" + n + "\" has " + std::to_string(std::max(want, 0)) + " indices");
    if ((s->kind == Kind::model || s->kind == Kind::file) && !e->args.empty()) fault(at.line, at.col, "\"" + n + "\" has no indices");
    // Fixed labels are checked against the domain now. Indices bound to set names are checked at
    // execution by in_domain().
    for (std::size_t q = 0; q < e->args.size(); ++q) {
      const Arg& a = e->args[q];
      if (a.label && s->domain[q] != "*" && !set_of(s->domain[q])->pos.count(a.id))
        fault(at.line, at.col, "\"" + labels_[static_cast<std::size_t>(a.id)] + "\" is outside the domain \"" + s->domain[q] + "\" of \"" + n + "\"");
    }
    return e;
  }

  // ---- execution
  void work() {
    if (++work_ > max_work_) {
      if (env_.dry_run) fault(0, 0, "work limit of a dry run reached");
      fault(line_, 0, "the work limit of " + std::to_string(kMaxWork) + " operations is reached");
    }
  }
  // Before a new parameter value or variable record is stored.
  void new_value() {
    if (++stored_ > kMaxStored)
      fault(line_, 0, "the limit of " + std::to_string(kMaxStored) + " stored parameter values and variable records is reached");
  }

  // Builds the concrete key: fixed label ids as they are, set names replaced by the element
  // currently bound in bound_.
  Key key_of(const Expr& e) {
    Key k;
    k.reserve(e.args.size());
    for (const Arg& a : e.args) {
      if (a.label) {
        k.push_back(a.id);
      } else {
        auto it = bound_.find(a.name);
        if (it == bound_.end()) fault(e.line, e.col, "the set \"" + a.name + "\" is not under control here");
        k.push_back(it->second);
      }
    }
    return k;
  }
  // True when each position is "*" or its label is a member of that position's domain set.
  bool in_domain(const Symbol& s, const Key& k) {
    for (std::size_t q = 0; q < k.size(); ++q)
      if (s.domain[q] != "*" && !set_of(s.domain[q])->pos.count(k[q])) return false;
    return true;
  }
  // Joins label texts with commas, as in "a,b".
  std::string key_text(const Key& k) const {
    std::string t;
    for (std::size_t q = 0; q < k.size(); ++q) t += (q ? "," : "") + labels_[static_cast<std::size_t>(k[q])];
    return t;
  }

  // Runs f for every combination of the index names' elements that meets the condition.
  void each(const std::vector<std::string>& names, const Expr* cond, const std::function<void()>& f, std::size_t q = 0) {
    if (q == names.size()) {
      work();
      if (!cond || num(*cond) != 0.0) f();
      return;
    }
    const Symbol* s = set_of(names[q]);
    const std::vector<int> elems = s->elems;
    for (const int id : elems) {
      bound_[names[q]] = id;
      each(names, cond, f, q + 1);
    }
    // The binding is dropped after the loop, so the name counts as unbound again.
    bound_.erase(names[q]);
  }

  // Positive variables get lower bound 0 and binaries get bounds 0 and 1. Free variables keep the
  // VarRec defaults.
  VarRec default_rec(const Symbol& v) const {
    VarRec r;
    if (v.vtype == VarType::positive) r.lo = 0;
    if (v.vtype == VarType::binary) {
      r.lo = 0;
      r.up = 1;
    }
    return r;
  }
  // Reads a record without creating it, so reading a variable does not count toward kMaxStored.
  VarRec var_rec(const Symbol& v, const Key& k) const {
    auto it = v.recs.find(k);
    return it == v.recs.end() ? default_rec(v) : it->second;
  }

  // Evaluates an expression to a number. A missing parameter entry reads 0 and a set reads 1 or 0
  // for membership. A variable reads the chosen attribute, an equation reads 0, an unset model
  // attribute reads NaN, and a file reads its pc.
  double num(const Expr& e) {
    work();
    switch (e.k) {
      case Expr::num: return e.v;
      case Expr::ref: {
        Symbol& s = *find(e.name);
        const Key k = key_of(e);
        switch (s.kind) {
          case Kind::set: return k.size() == 1 && s.pos.count(k[0]) ? 1.0 : 0.0;
          case Kind::parameter: {
            auto it = s.values.find(k);
            return it == s.values.end() ? 0.0 : it->second;
          }
          case Kind::variable: {
            const VarRec r = var_rec(s, k);
            if (e.attr == "lo") return r.lo;
            if (e.attr == "up") return r.up;
            if (e.attr == "m") return r.m;
            if (e.attr == "l" || e.attr.empty()) return r.l;
            // A variable read without an attribute gives its level; the remaining attributes,
            // scale and prior, read 1.0.
            return 1.0;
          }
          case Kind::equation: return 0.0;
          case Kind::model: {
            auto it = s.attrs.find(e.attr);
            return it == s.attrs.end() ? std::nan("") : it->second;
          }
          case Kind::file: return e.attr == "pc" ? s.pc : 0.0;
        }
        return 0.0;
      }
      case Expr::unary: {
        const double a = num(*e.kids[0]);
        return e.op == "-" ? -a : (a == 0.0 ? 1.0 : 0.0);
      }
      case Expr::binary: {
        const std::string& op = e.op;
        // "and" and "or" skip the second operand once the first decides: in "p ne 0 and 1/p > 2",
        // 1/p is not evaluated when p is 0.
        if (op == "and") return num(*e.kids[0]) != 0.0 && num(*e.kids[1]) != 0.0 ? 1.0 : 0.0;
        if (op == "or") return num(*e.kids[0]) != 0.0 || num(*e.kids[1]) != 0.0 ? 1.0 : 0.0;
        const double a = num(*e.kids[0]), b = num(*e.kids[1]);
        if (op == "xor") return (a != 0.0) != (b != 0.0) ? 1.0 : 0.0;
        if (op == "+") return a + b;
        if (op == "-") return a - b;
        if (op == "*") return a * b;
        if (op == "/") {
          // Division by zero faults instead of yielding an infinity.
          if (b == 0.0) fault(e.line, e.col, "division by zero");
          return a / b;
        }
        if (op == "**") return power(e, a, b, false);
        // Relations give 1.0 or 0.0.
        if (op == "eq") return a == b;
        if (op == "ne") return a != b;
        if (op == "lt") return a < b;
        if (op == "le") return a <= b;
        if (op == "gt") return a > b;
        if (op == "ge") return a >= b;
        return 0.0;
      }
      case Expr::call: return call_num(e);
      case Expr::reduce: {
        const std::string& n = e.name;
        // Start values: sum 0, prod 1, smin +inf and smax -inf. These are also the results over an
        // empty domain.
        double acc = n == "sum" ? 0.0 : n == "prod" ? 1.0 : n == "smin" ? HUGE_VAL : -HUGE_VAL;
        each(e.over, e.cond.get(), [&] {
          const double v = num(*e.kids[0]);
          if (n == "sum") acc += v;
          else if (n == "prod") acc *= v;
          else if (n == "smin") acc = std::min(acc, v);
          else acc = std::max(acc, v);
        });
        return acc;
      }
    }
    return 0.0;
  }

  // "**" allows fractional exponents of bases that are not negative; power() also needs a whole
  // exponent. Examples: (-2)**3 = -8, while (-8)**(1/3) and 0**(-1) fault.
  double power(const Expr& e, double a, double b, bool integer_only) {
    if (integer_only && b != std::floor(b)) fault(e.line, e.col, "power takes a whole exponent");
    if (a < 0 && b != std::floor(b)) fault(e.line, e.col, "a negative number to a fractional power");
    if (a == 0 && b < 0) fault(e.line, e.col, "zero to a negative power");
    return std::pow(a, b);
  }

  // ord is the 1-based position of the bound element in its set's order: with i = /a, b, c/ and i
  // bound to b it gives 2. card is the number of elements.
  double call_num(const Expr& e) {
    const std::string& f = e.name;
    if (f == "ord") {
      const Symbol* s = set_of(e.op);
      auto it = bound_.find(e.op);
      if (it == bound_.end()) fault(e.line, e.col, "ord outside the control of its set");
      return s->pos.at(it->second) + 1.0;
    }
    if (f == "card") return static_cast<double>(set_of(e.op)->elems.size());
    const double a = num(*e.kids[0]);
    // One-argument functions ignore b.
    const double b = e.kids.size() > 1 ? num(*e.kids[1]) : 0.0;
    auto domain = [&](bool ok) {
      if (!ok) fault(e.line, e.col, f + " outside its domain");
    };
    if (f == "abs") return std::fabs(a);
    if (f == "exp") return std::exp(a);
    // The comma operator checks the domain first, then returns the value.
    if (f == "log") return domain(a > 0), std::log(a);
    if (f == "log10") return domain(a > 0), std::log10(a);
    if (f == "sqrt") return domain(a >= 0), std::sqrt(a);
    if (f == "sin") return std::sin(a);
    if (f == "cos") return std::cos(a);
    if (f == "tan") return std::tan(a);
    if (f == "arctan") return std::atan(a);
    if (f == "arcsin") return domain(std::fabs(a) <= 1), std::asin(a);
    if (f == "arccos") return domain(std::fabs(a) <= 1), std::acos(a);
    if (f == "sinh") return std::sinh(a);
    if (f == "cosh") return std::cosh(a);
    if (f == "tanh") return std::tanh(a);
    if (f == "sqr") return a * a;
    if (f == "power") return power(e, a, b, true);
    if (f == "min") return std::min(a, b);
    if (f == "max") return std::max(a, b);
    if (f == "round") return std::round(a);
    if (f == "floor") return std::floor(a);
    if (f == "ceil") return std::ceil(a);
    return 0.0;
  }

  // ---- instantiation into the flat model
  struct Sym {
    bool c = true;
    double v = 0.0;
    int32_t node = -1;
  };
  // Puts a constant into the pool when an operation needs a node.
  int32_t node_of(const Sym& s) { return s.c ? flat_.pool.constant(s.v) : s.node; }
  Sym constant(double v) { return Sym{true, v, -1}; }
  Sym tree(int32_t n) { return Sym{false, 0.0, n}; }

  // Each distinct (name, key) becomes a solver variable once, carrying bounds and start value from
  // its record or the defaults. flat_index_ finds it again, and flat_keys_ maps solver positions
  // back to records after the solve.
  int32_t flat_var(Symbol& v, const Key& k, const Expr& at) {
    auto key = std::make_pair(v.name, k);
    auto it = flat_index_.find(key);
    if (it != flat_index_.end()) return it->second;
    if (!in_domain(v, k)) fault(at.line, at.col, "\"" + v.name + "(" + key_text(k) + ")\" is outside its domain");
    const VarRec r = var_rec(v, k);
    solver::Variable fv;
    fv.name = v.name + (k.empty() ? "" : "(" + key_text(k) + ")");
    fv.binary = v.vtype == VarType::binary;
    fv.lo = r.lo;
    fv.hi = r.up;
    fv.start = r.l;
    fv.has_start = r.l_set;
    const int32_t idx = static_cast<int32_t>(flat_.vars.size());
    flat_.vars.push_back(fv);
    flat_keys_.push_back(key);
    flat_index_.emplace(key, idx);
    return idx;
  }

  // Builds the pool expression of one equation side. A variable without an attribute becomes a
  // node; every other reference, including variable attributes, is evaluated by num() as a
  // constant. Constants are folded and trivial sums and products simplified.
  Sym sym(const Expr& e) {
    work();
    switch (e.k) {
      case Expr::num: return constant(e.v);
      case Expr::ref: {
        Symbol& s = *find(e.name);
        if (s.kind == Kind::variable && e.attr.empty()) return tree(flat_.pool.variable(flat_var(s, key_of(e), e)));
        return constant(num(e));
      }
      case Expr::unary: {
        const Sym a = sym(*e.kids[0]);
        if (e.op == "not") {
          if (!a.c) fault(e.line, e.col, "a variable inside a logical expression");
          return constant(a.v == 0.0 ? 1.0 : 0.0);
        }
        if (a.c) return constant(-a.v);
        // Negation is a one-term sum with coefficient -1.
        const std::pair<int32_t, double> t[] = {{a.node, -1.0}};
        return tree(flat_.pool.sum(t));
      }
      case Expr::binary: {
        const Sym a = sym(*e.kids[0]);
        const Sym b = sym(*e.kids[1]);
        const std::string& op = e.op;
        // With two constants a temporary Expr with number children is built and evaluated by
        // num(). Folding thus keeps num's rules for division by zero, powers and relations.
        if (a.c && b.c) {
          Expr folded;
          folded.k = Expr::binary;
          folded.op = op;
          folded.line = e.line;
          folded.col = e.col;
          folded.kids.push_back(number_expr(a.v));
          folded.kids.push_back(number_expr(b.v));
          return constant(num(folded));
        }
        if (op == "+" || op == "-") {
          const double sb = op == "+" ? 1.0 : -1.0;
          // 0 + b gives b itself, and 0 - b gives a sum with coefficient -1.
          if (a.c && a.v == 0.0) {
            const std::pair<int32_t, double> t[] = {{b.node, sb}};
            return sb == 1.0 ? b : tree(flat_.pool.sum(t));
          }
          // a + 0 and a - 0 give a.
          if (b.c && b.v == 0.0) return a;
          const std::pair<int32_t, double> t[] = {{node_of(a), 1.0}, {node_of(b), sb}};
          return tree(flat_.pool.sum(t));
        }
        if (op == "*") {
          // A constant factor becomes a coefficient: 3*x gives a sum with (x, 3), 1*x gives x, and
          // 0*x gives the constant 0, dropping x.
          if (a.c || b.c) {
            const Sym& c = a.c ? a : b;
            const Sym& x = a.c ? b : a;
            if (c.v == 0.0) return constant(0.0);
            const std::pair<int32_t, double> t[] = {{x.node, c.v}};
            return c.v == 1.0 ? x : tree(flat_.pool.sum(t));
          }
          return tree(flat_.pool.binary(Op::product, a.node, b.node));
        }
        if (op == "/") {
          // Dividing by a constant becomes a coefficient of its reciprocal: x/4 gives a sum with
          // (x, 0.25).
          if (b.c) {
            if (b.v == 0.0) fault(e.line, e.col, "division by zero");
            const std::pair<int32_t, double> t[] = {{a.node, 1.0 / b.v}};
            return tree(flat_.pool.sum(t));
          }
          return tree(flat_.pool.binary(Op::divide, node_of(a), b.node));
        }
        if (op == "**") return tree(flat_.pool.binary(Op::power, node_of(a), node_of(b)));
        // Relational and logical operators refuse a variable operand.
        fault(e.line, e.col, "a variable inside a relation or logical expression");
      }
      case Expr::call: {
        const FunctionInfo fi = functions().at(e.name);
        std::vector<Sym> args;
        bool all_const = true;
        for (const P& k : e.kids) {
          args.push_back(sym(*k));
          all_const = all_const && args.back().c;
        }
        // When every argument is constant, num() evaluates the whole call.
        if (all_const) return constant(num(e));
        if (fi.op == Op::constant) fault(e.line, e.col, e.name + " of a variable is not accepted in an equation");
        // sqr is built as power with exponent 2.
        if (e.name == "sqr") return tree(flat_.pool.binary(Op::power, args[0].node, flat_.pool.constant(2.0)));
        if (e.name == "power") return tree(flat_.pool.binary(Op::power, node_of(args[0]), node_of(args[1])));
        return tree(flat_.pool.unary(fi.op, args[0].node));
      }
      case Expr::reduce: {
        if (e.name != "sum") {
          // Products and extremes only of constants.
          double acc = e.name == "prod" ? 1.0 : e.name == "smin" ? HUGE_VAL : -HUGE_VAL;
          each(e.over, e.cond.get(), [&] {
            const Sym v = sym(*e.kids[0]);
            if (!v.c) fault(e.line, e.col, e.name + " of a variable is not accepted in an equation");
            acc = e.name == "prod" ? acc * v.v : e.name == "smin" ? std::min(acc, v.v) : std::max(acc, v.v);
          });
          return constant(acc);
        }
        // Constant terms collect into c; every variable term enters with coefficient 1. With i =
        // {a, b}, sum(i, x(i)) gives a two-term sum, and a single term with no constant gives
        // x(a)'s node itself.
        std::vector<std::pair<int32_t, double>> terms;
        double c = 0.0;
        each(e.over, e.cond.get(), [&] {
          const Sym v = sym(*e.kids[0]);
          if (v.c) c += v.v;
          else terms.emplace_back(v.node, 1.0);
        });
        if (terms.empty()) return constant(c);
        // The collected constant enters as one extra term.
        if (c != 0.0) terms.emplace_back(flat_.pool.constant(c), 1.0);
        if (terms.size() == 1 && terms[0].second == 1.0) return tree(terms[0].first);
        return tree(flat_.pool.sum(terms));
      }
    }
    return constant(0.0);
  }
  static P number_expr(double v) {
    auto e = std::make_unique<Expr>();
    e->k = Expr::num;
    e->v = v;
    return e;
  }

  // ---- statements
  void exec_all(const std::vector<Stmt>& body) {
    for (const Stmt& s : body) exec(s);
  }

  void exec(const Stmt& s) {
    work();
    line_ = s.line;
    switch (s.k) {
      case Stmt::assign: return exec_assign(s);
      case Stmt::option:
        for (const auto& [k, v] : s.options) {
          // Solver type keys choose a solver name; solprint and sysout are ignored. Other values
          // are parsed with strtod and read by exec_solve's settings and by display's decimals.
          if (solver_types().count(k)) solvers_[k] = v;
          else if (k == "solprint" || k == "sysout") continue;
          else options_[k] = std::strtod(v.c_str(), nullptr);
        }
        return;
      case Stmt::solve: return exec_solve(s);
      case Stmt::put:
      case Stmt::putclose: return exec_put(s);
      case Stmt::loop: {
        // Each combination meeting the condition runs the whole body.
        each(s.over, s.cond.get(), [&] { exec_all(s.body); });
        return;
      }
      case Stmt::if_:
        // Any nonzero value, NaN included, chooses the body.
        if (num(*s.cond) != 0.0) exec_all(s.body);
        else exec_all(s.other);
        return;
      case Stmt::display: return exec_display(s);
      case Stmt::execute: return exec_execute(s);
      case Stmt::execute_load: return exec_load(s);
    }
  }

  // For each combination meeting the condition, the right side is evaluated first, then the key is
  // built and checked against the domain. A new entry is counted by new_value(), and assigning 0
  // still stores it.
  void exec_assign(const Stmt& s) {
    const Expr& l = *s.lhs;
    Symbol& sym = *find(l.name);
    each(s.over, s.cond.get(), [&] {
      const double v = num(*s.rhs);
      const Key k = key_of(l);
      if (!in_domain(sym, k)) fault(l.line, l.col, "\"" + l.name + "(" + key_text(k) + ")\" is outside its domain");
      switch (sym.kind) {
        case Kind::parameter: {
          auto it = sym.values.find(k);
          if (it == sym.values.end()) {
            new_value();
            it = sym.values.emplace(k, v).first;
          }
          it->second = v;
          break;
        }
        case Kind::variable: {
          auto it = sym.recs.find(k);
          if (it == sym.recs.end()) {
            new_value();
            it = sym.recs.emplace(k, default_rec(sym)).first;
          }
          VarRec& r = it->second;
          if (l.attr == "l") {
            r.l = v;
            r.l_set = true;
          } else if (l.attr == "lo") {
            r.lo = v;
          } else if (l.attr == "up") {
            r.up = v;
          } else if (l.attr == "fx") {
            // .fx fixes the variable: both bounds and the level take the value.
            r.lo = r.up = r.l = v;
            r.l_set = true;
          } else if (l.attr == "m") {
            r.m = v;
          }
          break;
        }
        // Any accepted model attribute can be stored; the read-only ones were refused when
        // parsing.
        case Kind::model: sym.attrs[l.attr] = v; break;
        case Kind::file:
          if (l.attr == "pc") sym.pc = v;
          break;
        default: break;
      }
    });
  }

  // ---- put files
  std::string put_number(double v, int w, int d) const {
    std::string t;
    if (d == 0 && std::isfinite(v) && std::fabs(v) < 1e15) t = std::to_string(std::llround(v));
    else t = number_text(v);
    if (w > 0 && static_cast<int>(t.size()) < w) t = std::string(static_cast<std::size_t>(w) - t.size(), ' ') + t;
    return t;
  }

  // A put file is opened and truncated by its first put, or by the first put after a putclose.
  // current_file_ persists, so later puts without a file name keep writing to it.
  void exec_put(const Stmt& s) {
    if (!s.file.empty()) current_file_ = s.file;
    if (current_file_.empty()) fault(s.line, s.col, "put without a file");
    Symbol& f = *find(current_file_);
    // A dry run never opens the file, but items are still evaluated and formatted into the pending
    // line.
    if (!env_.dry_run && !f.out) {
      if (!plain_file_name(f.path)) fault(s.line, s.col, "the put file name is not a plain file name");
      f.out = std::make_unique<std::ofstream>();
      if (clear_write_target(f.path)) f.out->open(f.path, std::ios::out | std::ios::trunc);
      if (!*f.out) fault(s.line, s.col, "the put file \"" + f.path + "\" cannot be opened");
      f.pending.clear();
      f.items = 0;
    }
    for (const PutItem& it : s.items) {
      if (it.k == PutItem::newline) {
        if (f.out) *f.out << f.pending << '\n';
        f.pending.clear();
        f.items = 0;
        continue;
      }
      std::string t;
      bool number = false;
      if (it.k == PutItem::literal) {
        t = it.text;
      } else {
        t = put_number(num(*it.e), it.w, it.d);
        number = true;
      }
      // With pc 4 items are separated by commas. Otherwise only a number not already starting with
      // a blank gets a space before it, and literals are joined directly: "put 'x=' 5" gives "x=
      // 5", and "put 'a' 'b'" gives "ab".
      if (f.items > 0) {
        if (f.pc == 4) f.pending += ',';
        else if (number && !t.empty() && t[0] != ' ') f.pending += ' ';
      }
      f.pending += t;
      ++f.items;
    }
    // putclose writes the pending line, closes the file and drops the stream, so the next put
    // reopens and truncates it.
    if (s.k == Stmt::putclose && f.out) {
      if (!f.pending.empty()) *f.out << f.pending << '\n';
      f.pending.clear();
      f.items = 0;
      f.out->close();
      if (f.out->fail()) fault(s.line, s.col, "the put file \"" + f.path + "\" cannot be written");
      f.out.reset();
    }
  }

  // Writes to the listing. Each shown item gets a heading with the statement's line and is
  // followed by its stored entries, using the "decimals" option (default 3, clamped to 0..17).
  void exec_display(const Stmt& s) {
    std::ostream& L = *env_.listing;
    const int decimals = static_cast<int>(options_.count("decimals") ? options_.at("decimals") : 3);
    for (const P& e : s.shown) {
      if (e->k == Expr::call) {
        L << "\n----" << std::string(6, ' ') << s.line << " " << e->op << "\n";
        continue;
      }
      const Symbol& sym = *find(e->name);
      L << "\n----" << std::string(6, ' ') << s.line << " " << (sym.kind == Kind::variable ? "VARIABLE " : sym.kind == Kind::set ? "SET " : "PARAMETER ")
        << sym.name << (e->attr.empty() ? "" : "." + e->attr) << "\n";
      auto value = [&](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 17), v);
        return std::string(buf);
      };
      if (sym.kind == Kind::set) {
        for (const int id : sym.elems) L << "    " << labels_[static_cast<std::size_t>(id)] << '\n';
      } else if (sym.kind == Kind::parameter) {
        for (const auto& [k, v] : sym.values) L << "    " << key_text(k) << "  " << value(v) << '\n';
      } else {
        for (const auto& [k, r] : sym.recs) {
          // Variables show the chosen attribute, or the level when none or another is given.
          const double v = e->attr == "lo" ? r.lo : e->attr == "up" ? r.up : e->attr == "m" ? r.m : r.l;
          L << "    " << key_text(k) << "  " << value(v) << '\n';
        }
      }
    }
  }

  // ---- execute and execute_load
  bool in_scratch(const std::string& path) const {
    if (env_.scrdir.empty() || path.size() <= env_.scrdir.size() || path.compare(0, env_.scrdir.size(), env_.scrdir) != 0)
      return false;
    return plain_file_name(path.substr(env_.scrdir.size()));
  }

  // Splits the command at whitespace. Either "> file" or ">file" sets the output redirection, and
  // no word may follow it. Only gdxmerge and a single-file rm in the scratch directory are run.
  void exec_execute(const Stmt& s) {
    std::vector<std::string> words;
    std::string redirect;
    {
      std::istringstream in(s.text);
      std::string w;
      bool to_file = false;
      while (in >> w) {
        if (to_file) {
          redirect = w;
          to_file = false;
        } else if (w == ">") {
          to_file = true;
        } else if (w[0] == '>') {
          redirect = w.substr(1);
        } else if (!redirect.empty()) {
          fault(s.line, s.col, "execute: nothing may follow the output redirection");
        } else {
          words.push_back(w);
        }
      }
      if (to_file) fault(s.line, s.col, "execute: \">\" without a file");
    }
    const std::string program = words.empty() ? "" : words[0];
    // Every gdxmerge argument must name a plain file of the current directory, and the report may
    // be redirected only into the scratch directory.
    if (program == "gdxmerge") {
      if (!redirect.empty() && !in_scratch(redirect))
        fault(s.line, s.col, "execute: gdxmerge writes its report only into the scratch directory");
      for (std::size_t w = 1; w < words.size(); ++w) {
        if (!plain_file_name(gdxmerge_file_name(words[w])))
          fault(s.line, s.col, "execute: gdxmerge reads and writes only plain file names in the current directory: \"" + words[w] + "\"");
      }
      if (env_.dry_run) return;
      std::vector<std::string> argv = words;
      argv[0] = env_.program_dir + "/gdxmerge";
      // The log and listing are flushed first so their text precedes anything the child process
      // writes.
      if (env_.log) env_.log->flush();
      env_.listing->flush();
      // A nonzero exit code is only reported, not a fault, so the run continues.
      const int code = trv::run_program(argv, {}, trv::ChildStreams{{}, redirect});
      if (env_.log) *env_.log << "--- execute gdxmerge: exit code " << code << '\n';
      *env_.listing << "\n---- execute gdxmerge: exit code " << code << '\n';
      return;
    }
    // A remove error is ignored through the error_code.
    if (program == "rm" && words.size() == 2 && redirect.empty() && in_scratch(words[1])) {
      if (env_.dry_run) return;
      std::error_code ec;
      fs::remove(words[1], ec);
      return;
    }
    fault(s.line, s.col, "execute runs only gdxmerge, and rm of one file in the scratch directory: \"" + s.text + "\"");
  }

  // For each target, takes records whose lowered name equals the source and whose label count
  // equals the target's dimension. Labels are looked up, never created, so a record with a label
  // unknown to the program is skipped. Parameters receive the value; variables receive it as their
  // level.
  void exec_load(const Stmt& s) {
    if (!plain_file_name(s.text)) fault(s.line, s.col, "execute_load reads only a plain file name in the current directory");
    if (env_.dry_run) return;
    std::vector<SolutionRecord> records;
    std::string error;
    if (!read_solution_file(s.text, records, error)) fault(s.line, s.col, "execute_load: " + error);
    for (const auto& [target, source] : s.loads) {
      Symbol& t = *find(target);
      for (const SolutionRecord& r : records) {
        if (lower(r.name) != source || static_cast<int>(r.labels.size()) != t.dim) continue;
        Key k;
        bool known = true;
        for (const std::string& l : r.labels) {
          auto it = label_ids_.find(lower(l));
          if (it == label_ids_.end()) {
            known = false;
            break;
          }
          k.push_back(it->second);
        }
        if (!known || !in_domain(t, k)) continue;  // records outside the domain are not loaded
        if (t.kind == Kind::parameter) {
          if (!t.values.count(k)) new_value();
          t.values[k] = r.value;
        } else {
          auto it = t.recs.find(k);
          if (it == t.recs.end()) {
            new_value();
            it = t.recs.emplace(k, default_rec(t)).first;
          }
          it->second.l = r.value;
          it->second.l_set = true;
        }
      }
    }
  }

  // ---- solve
  struct SolverOptions {
    std::string gdxout;
    // Listing notes, one per option-file line read or per read problem.
    std::vector<std::string> listed;  // what the option file said, for the listing
  };

  // A missing or unreadable file adds a note and leaves the defaults. In each line "=", ":" and
  // tabs become blanks, and "*" starts a comment line. A leading word "secret" is skipped and the
  // next word is the key. Values go through strtod, so text reads as 0.
  void read_option_file(const std::string& name, solver::Options& o, SolverOptions& so) {
    std::string text;
    const ReadStatus read = read_regular_file(name, text);
    if (read != ReadStatus::ok) {
      so.listed.push_back("option file " + name + (read == ReadStatus::cannot_open ? " not found" : std::string(" ") + read_status_text(read)) + "; defaults used");
      return;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (char& c : line)
        if (c == '=' || c == ':' || c == '\t') c = ' ';
      std::istringstream w(line);
      std::string key, value;
      w >> key;
      if (key.empty() || key[0] == '*') continue;
      key = lower(key);
      if (key == "secret") {
        w >> key;
        key = lower(key);
      }
      w >> value;
      const double v = std::strtod(value.c_str(), nullptr);
      bool used = true;
      if (key == "firstfeas") o.firstfeas = v != 0;
      else if (key == "numsol") o.numsol = std::clamp(static_cast<int>(v), 1, 1000);
      else if (key == "isoltol") o.isoltol = v;
      else if (key == "absintfeastol") o.abs_int_tol = v;
      else if (key == "relintfeastol") o.rel_int_tol = v;
      else if (key == "gdxout") {
        // The check is made on "<value>1.gdx", the first name written later from this prefix.
        if (!plain_file_name(value + "1.gdx") || value.empty()) fault(line_, 1, "the option gdxout of " + name + " is not a plain file name");
        so.gdxout = value;
      } else {
        used = false;
        o.ignored.push_back(key);
      }
      so.listed.push_back(name + ": " + key + " " + value + (used ? "" : " (accepted, not used)"));
    }
  }

  // Maps the solver result to a model status number: discrete models report 8 and 10 instead of 7
  // and 4. A feasible continuous result from the nonconvex back end reports 2.
  static int model_status(const solver::Result& r, bool discrete) {
    switch (r.status) {
      case solver::Status::optimal: return 1;
      case solver::Status::infeasible: return discrete ? 10 : 4;
      case solver::Status::feasible:
        if (discrete) return 8;
        return r.backend == solver::Backend::nonconvex ? 2 : 7;
      case solver::Status::search_none:
      case solver::Status::subset_none: return 14;
      case solver::Status::numerical: return 13;
      case solver::Status::unbounded: return 18;
    }
    return 13;
  }

  // Rebuilds the flat model from nothing on each solve. Every equation of the model is
  // instantiated for each index combination meeting its condition, as lhs - rhs with its sense.
  // The objective variable is added, and settings come from model attributes, then options, then
  // defaults. Results flow back into variable levels, model attributes, optional solution files
  // and the listing.
  void exec_solve(const Stmt& s) {
    Symbol& m = *find(s.model);
    std::vector<std::string> eqs = m.all ? eq_order_ : m.eqs;
    flat_ = solver::Model();
    flat_index_.clear();
    flat_keys_.clear();
    for (const std::string& name : eqs) {
      Symbol& eq = *find(name);
      // Every equation of the model needs a definition.
      if (!eq.def) fault(s.line, s.col, "the equation \"" + name + "\" of model \"" + m.name + "\" has no definition");
      const EqDef& d = *eq.def;
      each(d.idx, d.cond.get(), [&] {
        Key k;
        // The key is read from the bindings that each() has just made.
        for (const std::string& n : d.idx) k.push_back(bound_.at(n));
        if (!in_domain(eq, k)) fault(d.line, d.col, "\"" + name + "(" + key_text(k) + ")\" is outside its domain");
        const Sym l = sym(*d.lhs);
        const Sym r = sym(*d.rhs);
        solver::Row row;
        row.name = name + (k.empty() ? "" : "(" + key_text(k) + ")");
        row.sense = d.sense;
        // A constant equation still becomes a row: "3 =l= 5" has body -2.
        if (l.c && r.c) {
          row.body = flat_.pool.constant(l.v - r.v);
        } else {
          const std::pair<int32_t, double> t[] = {{node_of(l), 1.0}, {node_of(r), -1.0}};
          row.body = flat_.pool.sum(t);
        }
        flat_.rows.push_back(row);
      });
    }
    Symbol& objvar = *find(s.var);
    Expr at;
    at.line = s.line;
    at.col = s.col;
    flat_.objective = flat_.pool.variable(flat_var(objvar, {}, at));
    flat_.maximize = s.maximize;

    // Without an option for this model type the solver name is "perno". The name is used for the
    // option file and in the listing.
    const std::string solver_name = solvers_.count(s.type) ? solvers_.at(s.type) : "perno";
    // A model attribute wins unless it is NaN, then the option, then `fallback`.
    auto setting = [&](const char* model_attr, const char* option, double fallback) {
      auto a = m.attrs.find(model_attr);
      if (a != m.attrs.end() && !std::isnan(a->second)) return a->second;
      auto o = options_.find(option);
      return o != options_.end() ? o->second : fallback;
    };
    solver::Options& o = flat_.options;
    o.epsa = setting("optca", "optca", 0.0);
    o.epsr = setting("optcr", "optcr", 1e-4);
    // Negative limits are clamped to 0.
    o.maxtime = std::max(0.0, setting("reslim", "reslim", 1000.0));
    o.prlevel = 0;
    if (m.attrs.count("cutoff") && std::isfinite(m.attrs.at("cutoff"))) o.cutoff = m.attrs.at("cutoff");
    SolverOptions so;
    // optfile 1 or above reads "<solver name>.opt", except in a dry run.
    if (m.attrs.count("optfile") && m.attrs.at("optfile") >= 1 && !env_.dry_run) read_option_file(solver_name + ".opt", o, so);

    // Any binary variable also makes the model discrete.
    const bool discrete = discrete_type(s.type) ||
                          std::any_of(flat_.vars.begin(), flat_.vars.end(), [](const solver::Variable& v) { return v.binary; });
    if (env_.dry_run) {
      // A dry run stops here with model status 14 and solver status 1.
      m.attrs["modelstat"] = 14;
      m.attrs["solvestat"] = 1;
      return;
    }
    solver::Result r;
    {
      if (env_.log) env_.log->flush();
      // Standard output is quieted only while the solver runs; the log is flushed before that.
      solver::QuietStdout quiet;
      r = solver::solve(flat_);
    }
    const int ms = model_status(r, discrete);
    // A numerical failure gives solver status 10; every other result gives 1.
    const int ss = r.status == solver::Status::numerical ? 10 : 1;
    m.attrs["modelstat"] = ms;
    m.attrs["solvestat"] = ss;
    m.attrs["numequ"] = static_cast<double>(flat_.rows.size());
    m.attrs["numvar"] = static_cast<double>(flat_.vars.size());
    // objval is NaN when no solution came back.
    m.attrs["objval"] = r.solutions.empty() ? std::nan("") : r.solutions.front().objective;
    if (!r.solutions.empty()) {
      const solver::Solution& best = r.solutions.front();
      // Only the best solution's values become levels, in flat_keys_ order. Missing records are
      // created, and these are not counted by new_value().
      for (std::size_t q = 0; q < flat_keys_.size(); ++q) {
        Symbol& v = *find(flat_keys_[q].first);
        auto it = v.recs.find(flat_keys_[q].second);
        if (it == v.recs.end()) it = v.recs.emplace(flat_keys_[q].second, default_rec(v)).first;
        it->second.l = best.x[q];
      }
    }
    if (!so.gdxout.empty()) {
      for (std::size_t n = 0; n < r.solutions.size(); ++n) {
        std::vector<SolutionRecord> recs;
        for (std::size_t q = 0; q < flat_keys_.size(); ++q) {
          SolutionRecord rec;
          rec.name = flat_keys_[q].first;
          for (const int id : flat_keys_[q].second) rec.labels.push_back(labels_[static_cast<std::size_t>(id)]);
          rec.value = r.solutions[n].x[q];
          recs.push_back(std::move(rec));
        }
        // Solution n goes to "<gdxout><n>.gdx", counting from 1.
        const std::string file = so.gdxout + std::to_string(n + 1) + ".gdx";
        if (!write_solution_file(file, recs)) fault(s.line, s.col, "the solution file \"" + file + "\" cannot be written");
      }
    }

    std::ostream& L = *env_.listing;
    std::string type = s.type;
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The solve summary in the listing.
    L << "\n               S O L V E      S U M M A R Y\n\n"
      << "     MODEL   " << m.name << "\n     OBJECTIVE  " << s.var << "\n     TYPE    " << type
      << "\n     DIRECTION  " << (s.maximize ? "MAXIMIZE" : "MINIMIZE") << "\n     SOLVER  " << solver_name
      << " (answered by TREVO's solver core)\n     FROM LINE  " << s.line << "\n\n"
      << "**** SOLVER STATUS     " << ss << (ss == 1 ? " Normal Completion" : " Solver Failure") << '\n'
      << "**** MODEL STATUS      " << ms << ' ' << model_status_text(ms) << '\n';
    if (!r.solutions.empty()) L << "**** OBJECTIVE VALUE   " << number_text(r.solutions.front().objective) << '\n';
    L << "\n     " << flat_.vars.size() << " variables, " << flat_.rows.size() << " equations, "
      << r.solutions.size() << " solutions\n"
      << "     class: " << r.problem_class << "\n     back end: " << solver::backend_name(r.backend)
      << "\n     proof: " << r.proof << '\n';
    for (const std::string& n : r.notes) L << "     " << n << '\n';
    for (const std::string& n : so.listed) L << "     " << n << '\n';
    if (env_.log)
      *env_.log << "--- solve " << m.name << " (line " << s.line << "): model status " << ms << " " << model_status_text(ms)
                << ", solver status " << ss << '\n';
  }

 public:
  int line() const { return line_; }

 private:
  const Environment& env_;
  Source src_;
  std::vector<Tok> toks_;
  std::size_t pos_ = 0;
  // Top-level statements from compile(), run by execute().
  std::vector<Stmt> program_;
  // All symbols by lowered name. A std::map keeps Symbol references stable across insertions.
  std::map<std::string, Symbol> symbols_;
  std::map<std::string, std::string> aliases_;
  // Equation names in declaration order, used for models declared "/all/".
  std::vector<std::string> eq_order_;
  // Label text by id; label_ids_ is the reverse map.
  std::vector<std::string> labels_;
  std::unordered_map<std::string, int> label_ids_;
  // Index names under control during parsing, kept in a stack by Control.
  std::vector<std::string> ctl_;
  // Bindings of controlled names to label ids during execution, managed by each().
  std::unordered_map<std::string, int> bound_;
  std::map<std::string, double> options_;
  std::map<std::string, std::string> solvers_;
  std::string current_file_;
  // Set while parsing a put expression, so that multiplicative() treats "/" outside parentheses as
  // a newline.
  bool put_mode_ = false;
  int paren_ = 0;
  // Running total of range elements, limited by max_elements().
  std::size_t elements_ = 0;
  long long work_ = 0, max_work_ = 0;
  long long stored_ = 0;
  int line_ = 0;
  solver::Model flat_;
  // (variable name, key) to solver variable index for the model being built.
  std::map<std::pair<std::string, Key>, int32_t> flat_index_;
  // Solver variable index to (variable name, key), used to copy solution values back.
  std::vector<std::pair<std::string, Key>> flat_keys_;
};

}  // namespace

// Compile faults return compile_error and execution faults return execution_error, both with
// `error` filled in. After an execution fault, put files are closed so their partial output is
// written.
Outcome run(std::string_view text, const Environment& env, Error& error) {
  Interp in(env);
  try {
    in.compile(text);
  } catch (const Fault& f) {
    error = f.e;
    return Outcome::compile_error;
  }
  try {
    in.execute();
  } catch (const Fault& f) {
    error = f.e;
    // A fault without a line takes the line of the statement that was running.
    if (error.line == 0) error.line = in.line();
    in.close_files();
    return Outcome::execution_error;
  }
  return Outcome::normal;
}

}  // namespace trv::gms
