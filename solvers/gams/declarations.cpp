// The parser's declarations (see parser.h): they enter their symbols, and the elements of sets,
// in the symbol table as they are read.
#include <cctype>
#include <string>

#include "fault.h"
#include "parser.h"

namespace trv::gms {
namespace {

constexpr std::size_t kMaxRange = 1000000;  // elements of one range a*b

}  // namespace

Symbol& Parser::declare(const Token& at, Kind k, const std::string& n) {
  // A name may not match a reserved word, a statement form, a function or any declared symbol or
  // alias.
  if (reserved_words().count(n) || statement_forms().count(n) || functions().count(n))
    fault(at.line, at.col, "\"" + n + "\" is a reserved word");
  if (table_.find(n) || table_.aliases.count(n)) fault(at.line, at.col, "\"" + n + "\" is declared already");
  // Indexing the table creates the symbol's entry.
  Symbol& s = table_.symbols[n];
  s.kind = k;
  s.name = n;
  return s;
}

// Reads comma-separated set declarations. Each set is one-dimensional over "*" or one parent set,
// with optional explanatory text and an optional /.../ list of labels and ranges.
void Parser::set_statement(const Token&, std::vector<Stmt>&, int) {
  for (;;) {
    const Token at = tok();
    const std::string n = ident("a set name");
    Symbol& s = declare(at, Kind::set, n);
    s.dim = 1;
    s.domain = {"*"};
    if (is("(")) {
      next();
      const Token d = tok();
      const std::string dn = ident("a set name");
      if (dn != "*" && !table_.set_of(dn)) fault(d.line, d.col, "\"" + dn + "\" is not a set");
      s.domain = {table_.set_of(dn)->name};
      expect(")");
    }
    if (tok().k == TokenKind::string) next();  // explanatory text
    if (is("/")) {
      next();
      while (!is("/")) {
        // Commas between elements are optional, and repeated commas are skipped.
        if (is(",")) {
          next();
          continue;
        }
        const Token a = tok();
        std::string first = label_text("a label");
        std::vector<std::string> add;
        if (is("*")) {
          next();
          const std::string last = label_text("a label");
          range(a, first, last, add);
        } else {
          add.push_back(first);
        }
        for (const std::string& l : add) {
          const int id = table_.label_id(l);
          if (s.domain[0] != "*" && !table_.set_of(s.domain[0])->pos.count(id))
            fault(a.line, a.col, "\"" + l + "\" is not an element of the domain \"" + s.domain[0] + "\"");
          // emplace fails for a label already in the set, so a duplicate keeps its first position:
          // /a, b, a/ gives a at 0 and b at 1.
          if (s.pos.emplace(id, static_cast<int>(s.elems.size())).second) s.elems.push_back(id);
        }
      }
      next();
    }
    if (!is(",")) break;
    next();
  }
  end_statement();
}

std::string Parser::label_text(const std::string& what) {
  if (tok().k == TokenKind::ident || tok().k == TokenKind::number || tok().k == TokenKind::string) {
    std::string s = tok().s;
    // A number is accepted as a label only if it is all digits, so 1.5 or 1e3 is refused.
    if (tok().k == TokenKind::number && s.find_first_not_of("0123456789") != std::string::npos) unexpected(what);
    next();
    return s;
  }
  unexpected(what);
}

// Expands a*b into labels that share a prefix and count up the trailing number. Prefixes are
// compared in lower case, and the output uses the lower-cased prefix. At most 9 digits keeps stoll
// in range.
void Parser::range(const Token& at, const std::string& a, const std::string& b, std::vector<std::string>& out) {
  auto split = [](const std::string& s, std::string& prefix, std::string& digits) {
    std::size_t e = s.size();
    while (e > 0 && std::isdigit(static_cast<unsigned char>(s[e - 1]))) --e;
    prefix = s.substr(0, e);
    digits = s.substr(e);
  };
  std::string pa, da, pb, db;
  split(lower(a), pa, da);
  split(lower(b), pb, db);
  if (pa != pb || da.empty() || db.empty() || da.size() > 9 || db.size() > 9)
    fault(at.line, at.col, "a range a*b needs two labels that differ only in their trailing number");
  const long long x = std::stoll(da), y = std::stoll(db);
  if (y < x) fault(at.line, at.col, "the range " + a + "*" + b + " is empty");
  // y - x + 1 labels are added, so up to exactly 1000000 per range. The running count elements_
  // must also stay below max_elements_.
  if (static_cast<unsigned long long>(y - x) >= kMaxRange || elements_ + static_cast<std::size_t>(y - x) >= max_elements_)
    fault(at.line, at.col, "the range " + a + "*" + b + " is too long");
  elements_ += static_cast<std::size_t>(y - x + 1);
  for (long long v = x; v <= y; ++v) {
    std::string d = std::to_string(v);
    // Zero padding is kept only if the first label's digits start with 0, so t01*t10 gives t01 ..
    // t09, t10, while t1*t10 gives t1 .. t10.
    if (da.size() > d.size() && da[0] == '0') d = std::string(da.size() - d.size(), '0') + d;
    out.push_back(pa + d);
  }
}

void Parser::alias_statement(const Token&, std::vector<Stmt>&, int) {
  expect("(");
  const Token a = tok();
  const std::string base = ident("a set name");
  Symbol* s = table_.set_of(base);
  if (!s) fault(a.line, a.col, "\"" + base + "\" is not a set");
  expect(",");
  const Token b = tok();
  const std::string n = ident("an alias name");
  if (table_.find(n) || table_.aliases.count(n) || reserved_words().count(n)) fault(b.line, b.col, "\"" + n + "\" is declared already");
  // The alias stores the name of the symbol set_of returns for the base.
  table_.aliases[n] = s->name;
  expect(")");
  end_statement();
}

void Parser::parameter_statement(const Token&, std::vector<Stmt>&, int) { symbol_declaration(Kind::parameter, VarType::free); }

void Parser::variable_statement(const Token& at, std::vector<Stmt>&, int) {
  VarType vt = VarType::free;
  // The keyword token selects the type; positive, binary and free must be followed by variable or
  // variables, and plain variable(s) gives free.
  if (at.s == "positive") vt = VarType::positive;
  if (at.s == "binary") vt = VarType::binary;
  if (at.s == "positive" || at.s == "binary" || at.s == "free") {
    if (!is_word("variable") && !is_word("variables")) unexpected("\"variables\"");
    next();
  }
  symbol_declaration(Kind::variable, vt);
}

void Parser::equation_statement(const Token&, std::vector<Stmt>&, int) { symbol_declaration(Kind::equation, VarType::free); }

// Reads comma-separated names with an optional index list of sets or "*", up to 10 indices.
// Equations are added to eq_order in declaration order. An equation without an index list is
// marked dim_open.
void Parser::symbol_declaration(Kind k, VarType vt) {
  for (;;) {
    const Token at = tok();
    const std::string n = ident("a name");
    Symbol& s = declare(at, k, n);
    s.vtype = vt;
    if (k == Kind::equation) table_.eq_order.push_back(n);
    if (is("(")) {
      next();
      for (;;) {
        const Token d = tok();
        if (is("*")) {
          next();
          s.domain.push_back("*");
        } else {
          const std::string dn = ident("a set name");
          Symbol* ds = table_.set_of(dn);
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
    // The dimension is the number of listed indices, 0 when there is no list.
    s.dim = static_cast<int>(s.domain.size());
    if (s.dim > 10) fault(at.line, at.col, "more than 10 indices");
    if (tok().k == TokenKind::string) next();
    if (is("/")) fault(tok().line, tok().col, "data in a declaration is not among the accepted forms; assign the values");
    if (!is(",")) break;
    next();
  }
  end_statement();
}

void Parser::model_statement(const Token&, std::vector<Stmt>&, int) {
  const Token at = tok();
  const std::string n = ident("a model name");
  Symbol& m = declare(at, Kind::model, n);
  expect("/");
  // A model takes /all/ or a list of equations already declared.
  if (is_word("all")) {
    next();
    m.all = true;
  } else {
    for (;;) {
      const Token e = tok();
      const std::string en = ident("an equation name");
      Symbol* es = table_.find(en);
      if (!es || es->kind != Kind::equation) fault(e.line, e.col, "\"" + en + "\" is not an equation");
      m.eqs.push_back(en);
      if (!is(",")) break;
      next();
    }
  }
  expect("/");
  end_statement();
}

void Parser::file_statement(const Token&, std::vector<Stmt>&, int) {
  for (;;) {
    const Token at = tok();
    const std::string n = ident("a file name");
    Symbol& f = declare(at, Kind::file, n);
    // The output path is always the symbol's name plus ".put".
    f.path = n + ".put";
    if (is("/")) fault(tok().line, tok().col, "a file takes the name of its symbol with \".put\"; no other name is accepted");
    if (!is(",")) break;
    next();
  }
  end_statement();
}

}  // namespace trv::gms
