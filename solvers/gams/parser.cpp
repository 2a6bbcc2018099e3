// The parser's statements (see parser.h); declarations.cpp reads the declarations and
// expressions.cpp the expressions.
#include <algorithm>
#include <cmath>
#include <set>

#include "fault.h"
#include "parser.h"

namespace trv::gms {

// Maps every statement keyword, singular and plural forms alike, to its handler. The flag marks
// declarations, which statement() rejects inside a loop or an if. The map is a function-local
// static, built once on the first call.
const std::map<std::string, Parser::StatementForm>& Parser::statement_forms() {
  static const std::map<std::string, StatementForm> forms = {
      {"set", {&Parser::set_statement, true}},
      {"sets", {&Parser::set_statement, true}},
      {"alias", {&Parser::alias_statement, true}},
      {"parameter", {&Parser::parameter_statement, true}},
      {"parameters", {&Parser::parameter_statement, true}},
      {"scalar", {&Parser::parameter_statement, true}},
      {"scalars", {&Parser::parameter_statement, true}},
      {"variable", {&Parser::variable_statement, true}},
      {"variables", {&Parser::variable_statement, true}},
      {"positive", {&Parser::variable_statement, true}},
      {"binary", {&Parser::variable_statement, true}},
      {"free", {&Parser::variable_statement, true}},
      {"equation", {&Parser::equation_statement, true}},
      {"equations", {&Parser::equation_statement, true}},
      {"model", {&Parser::model_statement, true}},
      {"models", {&Parser::model_statement, true}},
      {"file", {&Parser::file_statement, true}},
      {"files", {&Parser::file_statement, true}},
      {"option", {&Parser::option_statement, false}},
      {"options", {&Parser::option_statement, false}},
      {"solve", {&Parser::solve_statement, false}},
      {"put", {&Parser::put_statement, false}},
      {"putclose", {&Parser::put_statement, false}},
      {"loop", {&Parser::loop_statement, false}},
      {"if", {&Parser::if_statement, false}},
      {"display", {&Parser::display_statement, false}},
      {"execute", {&Parser::execute_statement, false}},
      {"execute_load", {&Parser::execute_load_statement, false}},
  };
  return forms;
}

// Parses the whole text one top-level statement at a time. The lexer is recreated and the token
// buffer emptied first, so the same Parser can parse another text.
std::vector<Stmt> Parser::parse(std::string_view text) {
  lexer_.emplace(text);
  toks_.clear();
  pos_ = 0;
  std::vector<Stmt> program;
  // Every statement ends at a semicolon: the list is sized once for the files TREVO writes
  // (thousands of data lines), not moved while it grows.
  constexpr std::size_t kMostReserved = std::size_t(1) << 18;
  // The semicolon count is an upper estimate of the number of statements; the cap of 2^18 bounds
  // the reservation for very large texts.
  program.reserve(std::min(static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')), kMostReserved));
  while (tok().k != TokenKind::end) {
    statement(program, 0);
    // The statement holds copies of what it needs of its tokens.
    toks_.erase(toks_.begin(), toks_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  return program;
}

// Reads tokens on demand until index i exists or the end token is buffered. Past the end it
// returns the end token, so lookahead never runs off the buffer: with tokens [a, ;, end],
// token_at(7) returns end.
const Token& Parser::token_at(std::size_t i) const {
  while (toks_.size() <= i && (toks_.empty() || toks_.back().k != TokenKind::end)) toks_.push_back(lexer_->next());
  return toks_[std::min(i, toks_.size() - 1)];
}

// ---- tokens
void Parser::unexpected(const std::string& wanted) const {
  const Token& t = tok();
  // Names the end of the text in words, since the end token has no text of its own.
  const std::string found = t.k == TokenKind::end ? "the end of the file" : "\"" + t.s + "\"";
  fault(t.line, t.col, wanted + " expected, found " + found);
}

void Parser::expect(const char* p) {
  if (!is(p)) unexpected(std::string("\"") + p + "\"");
  next();
}

std::string Parser::ident(const std::string& what) {
  if (tok().k != TokenKind::ident) unexpected(what);
  std::string s = tok().s;
  next();
  return s;
}

// The semicolon may be omitted before the end, before the ')' closing a loop or if body, or before
// a statement keyword. That ')' or keyword is left unread for the caller.
void Parser::end_statement() {
  if (is(";")) {
    next();
    return;
  }
  if (tok().k == TokenKind::end || is(")")) return;
  // Only statement keywords count here; a symbol name that starts an assignment still needs the
  // semicolon before it.
  if (tok().k == TokenKind::ident && statement_forms().count(tok().s)) return;
  unexpected("\";\"");
}

// ---- statements
void Parser::statement(std::vector<Stmt>& out, int depth) {
  // depth counts the loops and ifs around this statement.
  if (depth > kMaxDepth) fault(tok().line, tok().col, "statements nested too deeply");
  const Token at = tok();
  if (at.k != TokenKind::ident) unexpected("a statement");
  const auto form = statement_forms().find(at.s);
  if (form != statement_forms().end()) {
    if (form->second.declaration && depth > 0) fault(at.line, at.col, "a declaration inside a loop or if");
    next();
    // The keyword is consumed before the handler runs; the handler receives its token for
    // positions and, for example, to tell put from putclose.
    return (this->*form->second.handler)(at, out, depth);
  }
  Symbol* sym = table_.find(at.s);
  if (!sym) fault(at.line, at.col, "unknown symbol \"" + at.s + "\"");
  // An equation name may start only a definition; the scan ahead for ".." decides this before any
  // of its tokens is consumed.
  if (sym->kind == Kind::equation && !is_definition_ahead()) fault(at.line, at.col, "an equation takes \"..\" and its definition");
  if (sym->kind == Kind::equation) {
    if (depth > 0) fault(at.line, at.col, "an equation definition inside a loop or if");
    return equation_definition(*sym);
  }
  // Any other known symbol starts an assignment.
  assignment(add(out, Stmt::assign, at));
}

// Returns a reference to the new element, which stays valid only until out grows again. Loop and
// if handlers hold it while they add statements to its own body vectors, not to out.
Stmt& Parser::add(std::vector<Stmt>& out, Stmt::K k, const Token& at) {
  out.emplace_back();
  out.back().k = k;
  out.back().line = at.line;
  out.back().col = at.col;
  return out.back();
}

void Parser::option_statement(const Token& at, std::vector<Stmt>& out, int) {
  Stmt& s = add(out, Stmt::option, at);
  for (;;) {
    const Token k = tok();
    // The key's token is copied before ident() consumes it, so the fault points at the key.
    const std::string key = ident("an option name");
    static const std::set<std::string> numeric = {"optca", "optcr", "reslim", "iterlim", "limrow", "limcol",
                                                  "decimals", "seed", "solvelink", "sysout", "solprint"};
    // A key naming a model type selects the solver for that type.
    if (!numeric.count(key) && !solver_types().count(key)) fault(k.line, k.col, "unknown option \"" + key + "\"");
    expect("=");
    std::string value;
    if (tok().k == TokenKind::number) {
      value = tok().s;
      next();
    } else if (tok().k == TokenKind::ident) {
      value = tok().s;
      next();
      // A word value is allowed only for a model-type key, solprint and sysout; every other key
      // faults.
      if (!solver_types().count(key) && key != "solprint" && key != "sysout")
        fault(k.line, k.col, "option \"" + key + "\" takes a number");
    } else {
      unexpected("an option value");
    }
    // The value is kept as written, since a number token's text is its spelling in the source.
    s.options.emplace_back(key, value);
    if (!is(",")) break;
    next();
  }
  end_statement();
}

void Parser::solve_statement(const Token& at, std::vector<Stmt>& out, int) {
  Stmt& s = add(out, Stmt::solve, at);
  const Token m = tok();
  s.model = ident("a model name");
  Symbol* ms = table_.find(s.model);
  if (!ms || ms->kind != Kind::model) fault(m.line, m.col, "\"" + s.model + "\" is not a model");
  bool have_sense = false, have_type = false;
  // The "using" and objective clauses may come in either order, each only once; the loop ends when
  // both are read. For example, "solve m max z using lp" reads max first, then using.
  while (!have_sense || !have_type) {
    const Token k = tok();
    const std::string word = ident("\"using\", \"minimizing\" or \"maximizing\"");
    if (word == "using" && !have_type) {
      const Token t = tok();
      s.type = ident("a model type");
      if (!solver_types().count(s.type)) fault(t.line, t.col, "unknown model type \"" + s.type + "\"");
      have_type = true;
    } else if ((word == "minimizing" || word == "maximizing" || word == "min" || word == "max") && !have_sense) {
      // The second letter tells max and maximizing ('a') from min and minimizing ('i').
      s.maximize = word[1] == 'a';
      const Token v = tok();
      s.var = ident("the objective variable");
      Symbol* vs = table_.find(s.var);
      if (!vs || vs->kind != Kind::variable || vs->dim != 0) fault(v.line, v.col, "\"" + s.var + "\" is not a scalar variable");
      have_sense = true;
    } else {
      fault(k.line, k.col, "\"using\", \"minimizing\" or \"maximizing\" expected, found \"" + word + "\"");
    }
  }
  end_statement();
}

void Parser::put_statement(const Token& at, std::vector<Stmt>& out, int) {
  Stmt& s = add(out, at.s == "put" ? Stmt::put : Stmt::putclose, at);
  // A leading identifier is taken as the target file only if it names a declared file; otherwise
  // it starts the first item.
  if (tok().k == TokenKind::ident) {
    Symbol* f = table_.find(tok().s);
    if (f && f->kind == Kind::file) {
      s.file = tok().s;
      next();
    }
  }
  put_items(s.items);
  end_statement();
}

void Parser::loop_statement(const Token& at, std::vector<Stmt>& out, int depth) {
  Stmt& s = add(out, Stmt::loop, at);
  expect("(");
  s.over = index_list();
  // The loop's indices stay under control while the condition and body are parsed; Control
  // releases them when the handler returns.
  Control c(*this, s.over);
  if (is("$")) {
    next();
    s.cond = primary(0);
  }
  expect(",");
  // next() never moves past the end token, so reaching the end without ')' must fault here, or the
  // loop would never stop.
  while (!is(")")) {
    if (tok().k == TokenKind::end) unexpected("\")\"");
    statement(s.body, depth + 1);
  }
  next();
  end_statement();
}

void Parser::if_statement(const Token& at, std::vector<Stmt>& out, int depth) {
  Stmt& s = add(out, Stmt::if_, at);
  expect("(");
  s.cond = expression(0);
  expect(",");
  // Only the first "else" switches the remaining statements into s.other.
  bool in_else = false;
  while (!is(")")) {
    if (tok().k == TokenKind::end) unexpected("\")\"");
    if (is_word("else") && !in_else) {
      next();
      in_else = true;
      continue;
    }
    statement(in_else ? s.other : s.body, depth + 1);
  }
  next();
  end_statement();
}

void Parser::display_statement(const Token& at, std::vector<Stmt>& out, int) {
  Stmt& s = add(out, Stmt::display, at);
  for (;;) {
    // A quoted text becomes a call node named "'" that carries the text in op.
    if (tok().k == TokenKind::string) {
      auto e = std::make_unique<Expr>();
      e->k = Expr::call;
      e->name = "'";
      e->op = tok().s;
      s.shown.push_back(std::move(e));
      next();
    } else {
      const Token r = tok();
      const std::string n = ident("a symbol to display");
      Symbol* sym = table_.find(n);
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
        // An attribute is accepted only on a variable, and only one listed in var_attrs().
        if (sym->kind != Kind::variable || !var_attrs().count(e->attr)) fault(r.line, r.col, "unknown attribute \"" + e->attr + "\"");
      }
      s.shown.push_back(std::move(e));
    }
    if (!is(",")) break;
    next();
  }
  end_statement();
}

void Parser::execute_statement(const Token& at, std::vector<Stmt>& out, int) {
  Stmt& s = add(out, Stmt::execute, at);
  if (tok().k != TokenKind::string) unexpected("a quoted command");
  s.text = tok().s;
  next();
  end_statement();
}

void Parser::execute_load_statement(const Token& at, std::vector<Stmt>& out, int) {
  Stmt& s = add(out, Stmt::execute_load, at);
  if (tok().k != TokenKind::string) unexpected("a quoted file name");
  s.text = tok().s;
  next();
  while (is(",")) {
    next();
    const Token t = tok();
    const std::string target = ident("a symbol name");
    Symbol* ts = table_.find(target);
    if (!ts || (ts->kind != Kind::parameter && ts->kind != Kind::variable))
      fault(t.line, t.col, "\"" + target + "\" is not a parameter or a variable");
    // Without "= name", the symbol is loaded from the entry of the same name.
    std::string source = target;
    if (is("=")) {
      next();
      source = ident("a symbol name");
    }
    s.loads.emplace_back(target, source);
  }
  end_statement();
}

// Scans from the token after the equation name to the first ';' or the end, and succeeds only on a
// ".." outside parentheses. So "e(i)$(c(i)).." is found. The tokens read ahead stay buffered and
// are parsed normally afterwards.
bool Parser::is_definition_ahead() const {
  int depth = 0;
  for (std::size_t p = pos_ + 1; token_at(p).k != TokenKind::end; ++p) {
    const Token& t = token_at(p);
    if (t.k != TokenKind::punct) continue;
    if (t.s == "(") ++depth;
    if (t.s == ")") --depth;
    if (t.s == ";") return false;
    if (t.s == ".." && depth == 0) return true;
  }
  return false;
}

void Parser::equation_definition(Symbol& eq) {
  const Token at = tok();
  next();
  auto def = std::make_unique<EqDef>();
  def->line = at.line;
  def->col = at.col;
  if (is("(")) {
    next();
    for (;;) {
      const Token t = tok();
      const std::string n = ident("a set name");
      // Each index must name a set and may appear only once in the list.
      if (!table_.set_of(n)) fault(t.line, t.col, "\"" + n + "\" is not a set");
      if (std::find(def->idx.begin(), def->idx.end(), n) != def->idx.end()) fault(t.line, t.col, "the set \"" + n + "\" is under control already");
      def->idx.push_back(n);
      if (!is(",")) break;
      next();
    }
    expect(")");
  }
  // An equation takes exactly one definition; a second one faults here, before the domain checks.
  if (eq.def) fault(at.line, at.col, "the equation \"" + eq.name + "\" is defined already");
  // An equation declared without a domain takes its dimension and domain from its first
  // definition. For example, "equation e;" then "e(i,j) .." gives dim 2 with the sets of i and j.
  if (eq.dim_open) {
    // Declared without its domain: the definition gives it.
    eq.dim_open = false;
    eq.dim = static_cast<int>(def->idx.size());
    for (const std::string& n : def->idx) eq.domain.push_back(table_.set_of(n)->name);
  } else if (static_cast<int>(def->idx.size()) != eq.dim) {
    fault(at.line, at.col, "the equation \"" + eq.name + "\" has " + std::to_string(eq.dim) + " indices");
  }
  // The definition's indices stay under control through the condition and both sides.
  Control c(*this, def->idx);
  if (is("$")) {
    next();
    def->cond = primary(0);
  }
  expect("..");
  def->lhs = expression(0);
  if (!is("=e=") && !is("=l=") && !is("=g=")) unexpected("\"=e=\", \"=l=\" or \"=g=\"");
  def->sense = tok().s == "=e=" ? solver::Sense::eq : tok().s == "=l=" ? solver::Sense::le : solver::Sense::ge;
  next();
  def->rhs = expression(0);
  eq.def = std::move(def);
  end_statement();
}

void Parser::assignment(Stmt& s) {
  const Token at = tok();
  std::vector<std::string> controlled;
  // Indices of the left side that are not yet controlled are collected in controlled and come
  // under control for the rest of the assignment.
  s.lhs = reference(0, &controlled);
  Symbol& sym = *table_.find(s.lhs->name);
  // These model attributes report solve results and may only be read.
  static const std::set<std::string> read_only = {"modelstat", "solvestat", "objval", "numequ", "numvar", "numdvar", "resusd"};
  if (sym.kind == Kind::set || sym.kind == Kind::equation || (sym.kind == Kind::model && read_only.count(s.lhs->attr)))
    fault(at.line, at.col, "\"" + s.lhs->name + (s.lhs->attr.empty() ? "" : "." + s.lhs->attr) + "\" cannot be assigned");
  // Variables, models and files have no value of their own; only their attributes can be assigned.
  if ((sym.kind == Kind::variable || sym.kind == Kind::model || sym.kind == Kind::file) && s.lhs->attr.empty())
    fault(at.line, at.col, "\"" + s.lhs->name + "\" needs an attribute to be assigned");
  s.over = controlled;
  Control c(*this, controlled);
  if (is("$")) {
    next();
    s.cond = primary(0);
  }
  expect("=");
  s.rhs = expression(0);
  end_statement();
}

void Parser::put_items(std::vector<PutItem>& items) {
  // Items run up to ';', a closing ')' or the end; commas between items are optional and skipped.
  while (!is(";") && tok().k != TokenKind::end && !is(")")) {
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
    if (tok().k == TokenKind::string) {
      it.k = PutItem::literal;
      it.text = tok().s;
      next();
    } else {
      // While put_mode_ is set, the expression parser lets a '/' outside parentheses end the
      // expression, so it reads as a new line.
      put_mode_ = true;
      it.e = expression(0);
      put_mode_ = false;
    }
    if (is(":")) {
      next();
      // ":w" sets the field width, and ":w:d" also sets the number of decimals.
      it.w = small_int();
      if (is(":")) {
        next();
        it.d = small_int();
      }
    }
    items.push_back(std::move(it));
  }
}

int Parser::small_int() {
  // A width must be a whole number no greater than 255; "8.5" and "300" both fault. The lexer
  // never yields a negative number, because '-' is punctuation.
  if (tok().k != TokenKind::number || tok().v > 255 || tok().v != std::floor(tok().v)) unexpected("a field width");
  const int v = static_cast<int>(tok().v);
  next();
  return v;
}

}  // namespace trv::gms
