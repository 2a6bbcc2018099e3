// The evaluation of expressions (see evaluator.h).
#include "evaluator.h"

#include <algorithm>
#include <cmath>

#include "fault.h"

namespace trv::gms {
namespace {

// A run's work (statements, loop passes, expression nodes evaluated or instantiated) and the
// parameter values and variable records it keeps: far above what the model files TREVO writes
// need, far below what would hold a machine for hours or fill its memory.
constexpr long long kMaxWork = 2000000000;
constexpr long long kMaxStored = 5000000;

}  // namespace

Evaluator::Evaluator(SymbolTable& table, bool dry_run) : table_(table), dry_run_(dry_run) {
  // A dry run gets a limit of 2000000 work units instead of kMaxWork.
  max_work_ = dry_run ? 2000000 : kMaxWork;
}

void Evaluator::work() {
  // Each call counts one unit; a dry run faults with its own message and no line.
  if (++work_ > max_work_) {
    if (dry_run_) fault(0, 0, "work limit of a dry run reached");
    fault(line_, 0, "the work limit of " + std::to_string(kMaxWork) + " operations is reached");
  }
}

void Evaluator::new_value() {
  // Each call counts one stored parameter value or variable record against kMaxStored.
  if (++stored_ > kMaxStored)
    fault(line_, 0, "the limit of " + std::to_string(kMaxStored) + " stored parameter values and variable records is reached");
}

// Builds the lookup key: a label argument gives its id, and a set argument gives the element its
// loop currently binds. An unbound set faults.
Key Evaluator::key_of(const Expr& e) {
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

// Binds names[q] to each element in turn and recurses. For example, names {i, j} with 2 and 3
// elements give 6 innermost calls, each counting work and calling f only where cond is nonzero.
// The loop runs over a copy of elems, so f may change the set.
void Evaluator::each(const std::vector<std::string>& names, const Expr* cond, const std::function<void()>& f, std::size_t q) {
  if (q == names.size()) {
    work();
    if (!cond || num(*cond) != 0.0) f();
    return;
  }
  const Symbol* s = table_.set_of(names[q]);
  const std::vector<int> elems = s->elems;
  for (const int id : elems) {
    bound_[names[q]] = id;
    each(names, cond, f, q + 1);
  }
  // The binding is removed once the set's loop ends.
  bound_.erase(names[q]);
}

double Evaluator::num(const Expr& e) {
  work();
  switch (e.k) {
    case Expr::num: return e.v;
    case Expr::ref: {
      Symbol& s = *table_.find(e.name);
      const Key k = key_of(e);
      switch (s.kind) {
        // A set reference is 1 when its one-index key is an element and 0 otherwise.
        case Kind::set: return k.size() == 1 && s.pos.count(k[0]) ? 1.0 : 0.0;
        case Kind::parameter: {
          auto it = s.values.find(k);
          // An unassigned parameter value reads as 0.
          return it == s.values.end() ? 0.0 : it->second;
        }
        case Kind::variable: {
          const VarRec r = SymbolTable::var_rec(s, k);
          if (e.attr == "lo") return r.lo;
          if (e.attr == "up") return r.up;
          if (e.attr == "m") return r.m;
          // "l" or no attribute gives the level; any other attribute reads as 1.
          if (e.attr == "l" || e.attr.empty()) return r.l;
          return 1.0;
        }
        case Kind::equation: return 0.0;
        case Kind::model: {
          auto it = s.attrs.find(e.attr);
          // An unknown model attribute gives NaN.
          return it == s.attrs.end() ? std::nan("") : it->second;
        }
        case Kind::file: return e.attr == "pc" ? s.pc : 0.0;
      }
      return 0.0;
    }
    case Expr::unary: {
      const double a = num(*e.kids[0]);
      // "-" negates; any other unary operator is logical not, giving 1 for 0 and 0 otherwise.
      return e.op == "-" ? -a : (a == 0.0 ? 1.0 : 0.0);
    }
    case Expr::binary: {
      const std::string& op = e.op;
      // and/or use && and ||, so the second operand is not evaluated when the first decides the
      // result.
      if (op == "and") return num(*e.kids[0]) != 0.0 && num(*e.kids[1]) != 0.0 ? 1.0 : 0.0;
      if (op == "or") return num(*e.kids[0]) != 0.0 || num(*e.kids[1]) != 0.0 ? 1.0 : 0.0;
      const double a = num(*e.kids[0]), b = num(*e.kids[1]);
      if (op == "xor") return (a != 0.0) != (b != 0.0) ? 1.0 : 0.0;
      if (op == "+") return a + b;
      if (op == "-") return a - b;
      if (op == "*") return a * b;
      if (op == "/") {
        if (b == 0.0) fault(e.line, e.col, "division by zero");
        return a / b;
      }
      if (op == "**") return power(e, a, b, false);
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
      // Starting values: sum 0, prod 1, smin +inf; any other name is a maximum starting at -inf.
      // These are also the results over an empty domain.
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

// "**" allows fractional exponents of nonnegative bases, while the power() function requires a
// whole exponent. For example, (-2)**3 = -8, but (-8)**(1/3) faults.
double Evaluator::power(const Expr& e, double a, double b, bool integer_only) {
  if (integer_only && b != std::floor(b)) fault(e.line, e.col, "power takes a whole exponent");
  if (a < 0 && b != std::floor(b)) fault(e.line, e.col, "a negative number to a fractional power");
  if (a == 0 && b < 0) fault(e.line, e.col, "zero to a negative power");
  return std::pow(a, b);
}

double Evaluator::call_num(const Expr& e) {
  const std::string& f = e.name;
  if (f == "ord") {
    const Symbol* s = table_.set_of(e.op);
    auto it = bound_.find(e.op);
    if (it == bound_.end()) fault(e.line, e.col, "ord outside the control of its set");
    // ord is the 1-based position of the element its set currently binds; e.op holds the set's
    // name for ord and card.
    return s->pos.at(it->second) + 1.0;
  }
  if (f == "card") return static_cast<double>(table_.set_of(e.op)->elems.size());
  const double a = num(*e.kids[0]);
  // A second argument defaults to 0 for one-argument functions.
  const double b = e.kids.size() > 1 ? num(*e.kids[1]) : 0.0;
  auto domain = [&](bool ok) {
    if (!ok) fault(e.line, e.col, f + " outside its domain");
  };
  if (f == "abs") return std::fabs(a);
  if (f == "exp") return std::exp(a);
  // The comma operator runs the domain check before the value is computed.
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
  // An unrecognised function gives 0.
  return 0.0;
}

}  // namespace trv::gms
