// The instantiation of a model into the flat model (see instantiate.h).
#include "instantiate.h"

#include <algorithm>
#include <cmath>

#include "fault.h"

namespace trv::gms {
namespace {

using solver::Op;

// Wraps a number as a literal expression so that two folded constants can be handed back to the
// evaluator as an ordinary binary expression.
ExprPtr number_expr(double v) {
  auto e = std::make_unique<Expr>();
  e->k = Expr::num;
  e->v = v;
  return e;
}

}  // namespace

// Clears the flat model, its variable index and its keys on each call, so one solve never sees
// another's variables. Every equation is instantiated once per binding of its indices that passes
// its condition, and the row body is lhs minus rhs.
void Instantiator::build(const Stmt& s, Symbol& m) {
  std::vector<std::string> eqs = m.all ? table_.eq_order : m.eqs;
  flat_ = solver::Model();
  flat_index_.clear();
  flat_keys_.clear();
  for (const std::string& name : eqs) {
    Symbol& eq = *table_.find(name);
    if (!eq.def) fault(s.line, s.col, "the equation \"" + name + "\" of model \"" + m.name + "\" has no definition");
    const EqDef& d = *eq.def;
    ev_.each(d.idx, d.cond.get(), [&] {
      Key k;
      for (const std::string& n : d.idx) k.push_back(ev_.bound(n));
      if (!table_.in_domain(eq, k)) fault(d.line, d.col, "\"" + name + "(" + table_.key_text(k) + ")\" is outside its domain");
      const Sym l = sym(*d.lhs);
      const Sym r = sym(*d.rhs);
      solver::Row row;
      row.name = name + (k.empty() ? "" : "(" + table_.key_text(k) + ")");
      row.sense = d.sense;
      // Both sides constant: the body is a single constant, so 3 =e= 5 gives a body of -2.
      if (l.c && r.c) {
        row.body = flat_.pool.constant(l.v - r.v);
      } else {
        // node_of turns a constant side into a pool constant, so the body is always a two-term sum
        // with coefficients 1 and -1.
        const std::pair<int32_t, double> t[] = {{node_of(l), 1.0}, {node_of(r), -1.0}};
        row.body = flat_.pool.sum(t);
      }
      flat_.rows.push_back(row);
    });
  }
  Symbol& objvar = *table_.find(s.var);
  // Gives the objective variable the solve statement's place, so its domain error points there.
  Expr at;
  at.line = s.line;
  at.col = s.col;
  flat_.objective = flat_.pool.variable(flat_var(objvar, {}, at));
  flat_.maximize = s.maximize;
}

// Keyed by symbol name and labels: each record gets one flat variable, created on first reference
// and reused afterwards. flat_keys_ and vars grow together, so keys()[i] names vars[i].
int32_t Instantiator::flat_var(Symbol& v, const Key& k, const Expr& at) {
  auto key = std::make_pair(v.name, k);
  auto it = flat_index_.find(key);
  if (it != flat_index_.end()) return it->second;
  if (!table_.in_domain(v, k)) fault(at.line, at.col, "\"" + v.name + "(" + table_.key_text(k) + ")\" is outside its domain");
  const VarRec r = SymbolTable::var_rec(v, k);
  solver::Variable fv;
  fv.name = v.name + (k.empty() ? "" : "(" + table_.key_text(k) + ")");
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

// Returns a constant for any subtree without a variable and a pool node otherwise; each visited
// node counts as one unit of evaluator work.
Instantiator::Sym Instantiator::sym(const Expr& e) {
  ev_.work();
  switch (e.k) {
    case Expr::num: return constant(e.v);
    case Expr::ref: {
      Symbol& s = *table_.find(e.name);
      // Only a bare variable reference becomes a variable node; an attributed one such as a level
      // is read as a number.
      if (s.kind == Kind::variable && e.attr.empty()) return tree(flat_.pool.variable(flat_var(s, ev_.key_of(e), e)));
      return constant(ev_.num(e));
    }
    case Expr::unary: {
      const Sym a = sym(*e.kids[0]);
      if (e.op == "not") {
        if (!a.c) fault(e.line, e.col, "a variable inside a logical expression");
        return constant(a.v == 0.0 ? 1.0 : 0.0);
      }
      if (a.c) return constant(-a.v);
      const std::pair<int32_t, double> t[] = {{a.node, -1.0}};
      return tree(flat_.pool.sum(t));
    }
    case Expr::binary: {
      const Sym a = sym(*e.kids[0]);
      const Sym b = sym(*e.kids[1]);
      const std::string& op = e.op;
      // The evaluator computes the result, so every operator, relations included, keeps its
      // numeric meaning.
      if (a.c && b.c) {
        Expr folded;
        folded.k = Expr::binary;
        folded.op = op;
        folded.line = e.line;
        folded.col = e.col;
        folded.kids.push_back(number_expr(a.v));
        folded.kids.push_back(number_expr(b.v));
        return constant(ev_.num(folded));
      }
      if (op == "+" || op == "-") {
        const double sb = op == "+" ? 1.0 : -1.0;
        // 0 + x returns x itself, while 0 - x becomes a sum with coefficient -1.
        if (a.c && a.v == 0.0) {
          const std::pair<int32_t, double> t[] = {{b.node, sb}};
          return sb == 1.0 ? b : tree(flat_.pool.sum(t));
        }
        if (b.c && b.v == 0.0) return a;
        const std::pair<int32_t, double> t[] = {{node_of(a), 1.0}, {node_of(b), sb}};
        return tree(flat_.pool.sum(t));
      }
      if (op == "*") {
        if (a.c || b.c) {
          const Sym& c = a.c ? a : b;
          const Sym& x = a.c ? b : a;
          // A zero factor drops the variable side, a factor of 1 returns it unchanged, and 3*x
          // becomes the sum {(x, 3)}.
          if (c.v == 0.0) return constant(0.0);
          const std::pair<int32_t, double> t[] = {{x.node, c.v}};
          return c.v == 1.0 ? x : tree(flat_.pool.sum(t));
        }
        return tree(flat_.pool.binary(Op::product, a.node, b.node));
      }
      if (op == "/") {
        if (b.c) {
          if (b.v == 0.0) fault(e.line, e.col, "division by zero");
          // Division by a constant becomes scaling, so x/4 is the sum {(x, 0.25)}.
          const std::pair<int32_t, double> t[] = {{a.node, 1.0 / b.v}};
          return tree(flat_.pool.sum(t));
        }
        // Only the numerator can still be a constant here.
        return tree(flat_.pool.binary(Op::divide, node_of(a), b.node));
      }
      if (op == "**") return tree(flat_.pool.binary(Op::power, node_of(a), node_of(b)));
      // Any other operator reaching here has a variable operand.
      fault(e.line, e.col, "a variable inside a relation or logical expression");
    }
    case Expr::call: {
      const FunctionInfo fi = functions().at(e.name);
      std::vector<Sym> args;
      bool all_const = true;
      for (const ExprPtr& k : e.kids) {
        args.push_back(sym(*k));
        all_const = all_const && args.back().c;
      }
      // With only constant arguments, the evaluator computes the whole call.
      if (all_const) return constant(ev_.num(e));
      if (fi.op == Op::constant) fault(e.line, e.col, e.name + " of a variable is not accepted in an equation");
      // sqr becomes power with exponent 2; every other function with a pool operator is applied to
      // its first argument.
      if (e.name == "sqr") return tree(flat_.pool.binary(Op::power, args[0].node, flat_.pool.constant(2.0)));
      if (e.name == "power") return tree(flat_.pool.binary(Op::power, node_of(args[0]), node_of(args[1])));
      return tree(flat_.pool.unary(fi.op, args[0].node));
    }
    case Expr::reduce: {
      if (e.name != "sum") {
        // Products and extremes only of constants.
        double acc = e.name == "prod" ? 1.0 : e.name == "smin" ? HUGE_VAL : -HUGE_VAL;
        ev_.each(e.over, e.cond.get(), [&] {
          const Sym v = sym(*e.kids[0]);
          if (!v.c) fault(e.line, e.col, e.name + " of a variable is not accepted in an equation");
          acc = e.name == "prod" ? acc * v.v : e.name == "smin" ? std::min(acc, v.v) : std::max(acc, v.v);
        });
        return constant(acc);
      }
      // Constant bodies add into c and variable ones become terms. If bindings yield 2, 3 and
      // x(a), the result is the sum of x(a) and the constant 5; a lone variable term comes back as
      // its own node.
      std::vector<std::pair<int32_t, double>> terms;
      double c = 0.0;
      ev_.each(e.over, e.cond.get(), [&] {
        const Sym v = sym(*e.kids[0]);
        if (v.c) c += v.v;
        else terms.emplace_back(v.node, 1.0);
      });
      if (terms.empty()) return constant(c);
      if (c != 0.0) terms.emplace_back(flat_.pool.constant(c), 1.0);
      if (terms.size() == 1 && terms[0].second == 1.0) return tree(terms[0].first);
      return tree(flat_.pool.sum(terms));
    }
  }
  // Reached only by an expression kind that none of the cases handles.
  return constant(0.0);
}

}  // namespace trv::gms
