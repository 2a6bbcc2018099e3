#pragma once
// The evaluation of expressions at run time: the labels the index names under control are bound
// to, the values of references, operators and functions, and the budget of a run (its work and
// the values it stores), which stops a runaway model with an execution error.
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gms.h"
#include "symbols.h"
#include "syntax.h"

namespace trv::gms {

class Evaluator {
 public:
  Evaluator(SymbolTable& table, bool dry_run);

  // The line of the statement being run, named by the faults of the budget.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

  // One unit of work; a fault when the budget is spent.
  void work();
  // Before a new parameter value or variable record is stored.
  void new_value();

  // The labels of a reference, its index names read from their bindings.
  Key key_of(const Expr& e);
  // The label an index name under control is bound to (it must be bound).
  int bound(const std::string& name) const { return bound_.at(name); }
  // Runs f for every combination of the index names' elements that meets the condition.
  void each(const std::vector<std::string>& names, const Expr* cond, const std::function<void()>& f, std::size_t q = 0);

  // The value of an expression (a variable reference stands for its level).
  double num(const Expr& e);

 private:
  double power(const Expr& e, double a, double b, bool integer_only);
  double call_num(const Expr& e);

  SymbolTable& table_;
  const bool dry_run_;
  std::unordered_map<std::string, int> bound_;
  long long work_ = 0, max_work_ = 0;
  long long stored_ = 0;
  int line_ = 0;
};

}  // namespace trv::gms
