// The parser's expressions and references (see parser.h).
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "fault.h"
#include "parser.h"

namespace trv::gms {

// Pushes the names onto the controlled list for this object's scope. The destructor pops the same
// count, so controls must end in reverse order, as nested scopes do.
Parser::Control::Control(Parser& parser, const std::vector<std::string>& names) : p(parser), n(names.size()) {
  p.ctl_.insert(p.ctl_.end(), names.begin(), names.end());
}

Parser::Control::~Control() { p.ctl_.resize(p.ctl_.size() - n); }

// Reads one set name or a parenthesised list of them. A name repeated in the list or already under
// control faults, so sum((i,i), …) is refused.
std::vector<std::string> Parser::index_list() {
  std::vector<std::string> names;
  auto one = [&] {
    const Token t = tok();
    const std::string n = ident("a set name");
    if (!table_.set_of(n)) fault(t.line, t.col, "\"" + n + "\" is not a set");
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

// The token's position is kept for faults that name this node.
ExprPtr Parser::make(Expr::K k, const Token& at) {
  auto e = std::make_unique<Expr>();
  e->k = k;
  e->line = at.line;
  e->col = at.col;
  return e;
}
ExprPtr Parser::bin(const Token& at, const std::string& op, ExprPtr a, ExprPtr b) {
  ExprPtr e = make(Expr::binary, at);
  e->op = op;
  e->kids.push_back(std::move(a));
  e->kids.push_back(std::move(b));
  measure(*e, at);
  return e;
}
// depth counts the parser's own recursion; measure bounds the height of the tree, which catches
// long chains like 1+1+…+1 that the loops below build without recursing.
void Parser::deep(int depth) const {
  if (depth > kMaxDepth) fault(tok().line, tok().col, "an expression nested too deeply");
}
// The height of `e` from its operands', once they are all attached.
void Parser::measure(Expr& e, const Token& at) const {
  // Height is one more than the tallest operand or condition: operands of height 2 and 1 give 3.
  int below = e.cond ? e.cond->height : 0;
  for (const ExprPtr& k : e.kids) below = std::max(below, k->height);
  e.height = below + 1;
  if (e.height > kMaxHeight)
    fault(at.line, at.col, "an expression nested too deeply: more than " + std::to_string(kMaxHeight) +
                               " operations each applied to the result of the next");
}

// Precedence from loosest: or/xor, and, not, relations, + -, * /, signs, **. Each binary level is
// left-associative, and or and xor share one level.
ExprPtr Parser::expression(int depth) {
  deep(depth);
  ExprPtr a = conjunction(depth);
  while (is_word("or") || is_word("xor")) {
    const Token at = tok();
    next();
    a = bin(at, at.s, std::move(a), conjunction(depth));
  }
  return a;
}
ExprPtr Parser::conjunction(int depth) {
  ExprPtr a = negation(depth);
  while (is_word("and")) {
    const Token at = tok();
    next();
    a = bin(at, "and", std::move(a), negation(depth));
  }
  return a;
}
ExprPtr Parser::negation(int depth) {
  if (is_word("not")) {
    deep(depth + 1);
    const Token at = tok();
    next();
    ExprPtr e = make(Expr::unary, at);
    e->op = "not";
    e->kids.push_back(negation(depth + 1));
    measure(*e, at);
    return e;
  }
  return relation(depth);
}
// At most one relation is taken; word and symbol forms map to the same names, so "<>" and "ne"
// both become "ne".
ExprPtr Parser::relation(int depth) {
  ExprPtr a = additive(depth);
  static const std::map<std::string, std::string> ops = {{"<", "lt"}, {"<=", "le"}, {">", "gt"}, {">=", "ge"},
                                                         {"<>", "ne"}, {"eq", "eq"}, {"ne", "ne"}, {"lt", "lt"},
                                                         {"le", "le"}, {"gt", "gt"}, {"ge", "ge"}};
  const Token at = tok();
  // The kind test keeps a quoted string such as "lt" from being taken as an operator.
  if ((at.k == TokenKind::punct || at.k == TokenKind::ident) && ops.count(at.s)) {
    next();
    a = bin(at, ops.at(at.s), std::move(a), additive(depth));
  }
  return a;
}
ExprPtr Parser::additive(int depth) {
  ExprPtr a = multiplicative(depth);
  while (is("+") || is("-")) {
    const Token at = tok();
    next();
    a = bin(at, at.s, std::move(a), multiplicative(depth));
  }
  return a;
}
ExprPtr Parser::multiplicative(int depth) {
  ExprPtr a = signed_term(depth);
  // In a put statement outside parentheses "/" is not division; it is left for the put statement
  // to read.
  while (is("*") || (is("/") && !(put_mode_ && paren_ == 0))) {
    const Token at = tok();
    next();
    a = bin(at, at.s, std::move(a), signed_term(depth));
  }
  return a;
}
// A sign binds looser than **: -2**2 parses as -(2**2), which is -4.
ExprPtr Parser::signed_term(int depth) {
  if (is("-") || is("+")) {
    deep(depth + 1);
    const Token at = tok();
    next();
    ExprPtr a = signed_term(depth + 1);
    // A unary plus leaves no node.
    if (at.s == "+") return a;
    ExprPtr e = make(Expr::unary, at);
    e->op = "-";
    e->kids.push_back(std::move(a));
    measure(*e, at);
    return e;
  }
  ExprPtr a = primary(depth);
  while (is("**")) {
    const Token at = tok();
    next();
    ExprPtr b;
    // The exponent may carry one sign, so 2**-1 becomes 2**(-(1)).
    if (is("-") || is("+")) {
      const Token st = tok();
      next();
      b = primary(depth + 1);
      if (st.s == "-") {
        ExprPtr e = make(Expr::unary, st);
        e->op = "-";
        e->kids.push_back(std::move(b));
        measure(*e, st);
        b = std::move(e);
      }
    } else {
      b = primary(depth + 1);
    }
    a = bin(at, "**", std::move(a), std::move(b));
  }
  return a;
}
ExprPtr Parser::primary(int depth) {
  deep(depth);
  const Token at = tok();
  if (at.k == TokenKind::number) {
    next();
    ExprPtr e = make(Expr::num, at);
    e->v = at.v;
    return e;
  }
  if (is("(")) {
    next();
    ++paren_;
    ExprPtr e = expression(depth + 1);
    --paren_;
    expect(")");
    return e;
  }
  if (at.k != TokenKind::ident) unexpected("a number, a name or \"(\"");
  // inf and pi are taken before any symbol lookup, so a symbol of either name cannot be
  // referenced.
  if (at.s == "inf") {
    next();
    ExprPtr e = make(Expr::num, at);
    e->v = HUGE_VAL;
    return e;
  }
  if (at.s == "pi") {
    next();
    ExprPtr e = make(Expr::num, at);
    e->v = 3.14159265358979323846;
    return e;
  }
  // The condition is a single primary, so a compound one needs parentheses. paren_ is raised so
  // "/" divides inside even in a put. The indices stay under control until c ends at the return.
  if (at.s == "sum" || at.s == "prod" || at.s == "smin" || at.s == "smax") {
    next();
    ExprPtr e = make(Expr::reduce, at);
    e->name = at.s;
    expect("(");
    ++paren_;
    e->over = index_list();
    Control c(*this, e->over);
    if (is("$")) {
      next();
      e->cond = primary(depth + 1);
    }
    expect(",");
    e->kids.push_back(expression(depth + 1));
    measure(*e, at);
    --paren_;
    expect(")");
    return e;
  }
  // A function name is a call only when "(" follows; otherwise it is read as a reference.
  if (functions().count(at.s) && peek().k == TokenKind::punct && peek().s == "(") {
    next();
    next();
    ++paren_;
    ExprPtr e = make(Expr::call, at);
    e->name = at.s;
    if (at.s == "ord" || at.s == "card") {
      const Token t = tok();
      const std::string n = ident("a set name");
      if (!table_.set_of(n)) fault(t.line, t.col, "\"" + n + "\" is not a set");
      // ord needs its set under control; card takes any set.
      if (at.s == "ord" && std::find(ctl_.begin(), ctl_.end(), n) == ctl_.end())
        fault(t.line, t.col, "ord of the set \"" + n + "\" outside its control");
      e->op = n;
    } else {
      for (;;) {
        e->kids.push_back(expression(depth + 1));
        if (!is(",")) break;
        next();
      }
      if (static_cast<int>(e->kids.size()) != functions().at(at.s).arity)
        fault(at.line, at.col, at.s + " takes " + std::to_string(functions().at(at.s).arity) + " arguments");
      measure(*e, at);
    }
    --paren_;
    expect(")");
    return e;
  }
  return reference(depth, nullptr);
}

// A symbol with its attribute and indices. With `controlled` (the left side of an assignment)
// index names come under control and are listed there; otherwise they must be controlled.
ExprPtr Parser::reference(int depth, std::vector<std::string>* controlled) {
  deep(depth);
  const Token at = tok();
  const std::string n = ident("a symbol name");
  Symbol* s = table_.find(n);
  if (!s) fault(at.line, at.col, "unknown symbol \"" + n + "\"");
  ExprPtr e = make(Expr::ref, at);
  e->name = n;
  if (is(".")) {
    next();
    const Token a = tok();
    e->attr = ident("an attribute");
    const bool ok = (s->kind == Kind::variable && var_attrs().count(e->attr)) ||
                    (s->kind == Kind::equation && (e->attr == "l" || e->attr == "m" || e->attr == "lo" || e->attr == "up")) ||
                    (s->kind == Kind::model && model_attrs().count(e->attr)) ||
                    (s->kind == Kind::file && (e->attr == "pc" || e->attr == "pw" || e->attr == "nd" || e->attr == "nw"));
    if (!ok) fault(a.line, a.col, "\"" + e->attr + "\" is no attribute of \"" + n + "\"");
    // .fx may appear only on the left side of an assignment.
    if (e->attr == "fx" && !controlled) fault(a.line, a.col, ".fx can only be assigned");
  } else if (s->kind == Kind::model || s->kind == Kind::file) {
    fault(at.line, at.col, "\"" + n + "\" needs an attribute here");
  }
  if (is("(")) {
    next();
    for (;;) {
      const Token t = tok();
      Arg a;
      // A quoted string or an all-digit number is a fixed label, so 2010 and '2010' name the same
      // label.
      if (t.k == TokenKind::string || (t.k == TokenKind::number && t.s.find_first_not_of("0123456789") == std::string::npos)) {
        a.label = true;
        a.id = table_.label_id(t.s);
        next();
      } else {
        a.name = ident("an index");
        if (!table_.set_of(a.name)) fault(t.line, t.col, "\"" + a.name + "\" is not a set");
        const bool known = std::find(ctl_.begin(), ctl_.end(), a.name) != ctl_.end();
        // On the left side an uncontrolled index comes under control and is listed once, even when
        // repeated as in x(i,i).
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
  const int want = s->dim_open ? -1 : s->dim;
  if (static_cast<int>(e->args.size()) != want && !(s->kind == Kind::model || s->kind == Kind::file))
    fault(at.line, at.col, "\"" + n + "\" has " + std::to_string(std::max(want, 0)) + " indices");
  if ((s->kind == Kind::model || s->kind == Kind::file) && !e->args.empty()) fault(at.line, at.col, "\"" + n + "\" has no indices");
  for (std::size_t q = 0; q < e->args.size(); ++q) {
    const Arg& a = e->args[q];
    // Fixed labels are checked against the domain here, unless the domain is "*"; index names are
    // checked only when the statement runs.
    if (a.label && s->domain[q] != "*" && !table_.set_of(s->domain[q])->pos.count(a.id))
      fault(at.line, at.col, "\"" + table_.labels[static_cast<std::size_t>(a.id)] + "\" is outside the domain \"" + s->domain[q] + "\" of \"" + n + "\"");
  }
  return e;
}

}  // namespace trv::gms
