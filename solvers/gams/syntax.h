#pragma once
// The syntax tree the parser builds and the executor runs: expressions, the executable
// statements and the equation definitions, with the line and column each starts at; and the
// built-in names of the language (reserved words, functions, attributes, model types).
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model.h"

namespace trv::gms {

// The labels of one record of a symbol, as label ids.
using Key = std::vector<int>;

// One index of a reference: a label, or the name of a set under control.
struct Arg {
  bool label = false;  // a quoted (or numeric) label, else an index name
  std::string name;    // index name
  int id = -1;         // label id
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// num: the number v. ref: the symbol `name`, its attribute `attr` and indices `args`.
// unary, binary: the operator `op` of `kids`. call: the function `name` of `kids` (ord and card:
// of the set `op`; in a display, name "'" shows the text `op`). reduce: sum, prod, smin or smax
// (`name`) of kids[0] over the index names `over` where `cond` holds. `height`: the nodes on the
// longest path from this one down to a leaf (1 for a leaf), which is how deep every walk of the
// tree recurses.
struct Expr {
  enum K { num, ref, unary, binary, call, reduce } k = num;
  int line = 0, col = 0;
  int height = 1;
  double v = 0;
  std::string name, attr, op;
  std::vector<Arg> args;
  std::vector<ExprPtr> kids;
  std::vector<std::string> over;
  ExprPtr cond;
};

// One item of a put statement: an expression with its width and decimals (-1: not given), a
// quoted text, or the end of a line.
struct PutItem {
  enum K { expression, literal, newline } k = expression;
  ExprPtr e;
  std::string text;
  int w = -1, d = -1;
};

struct Stmt {
  enum K { assign, option, solve, put, putclose, loop, if_, display, execute, execute_load } k = assign;
  int line = 0, col = 0;
  ExprPtr lhs, cond, rhs;                                   // assign; cond also loop and if
  std::vector<std::pair<std::string, std::string>> options;
  std::string model, var, type, file, text;                 // solve, put, execute
  bool maximize = false;
  std::vector<PutItem> items;
  std::vector<std::string> over;                            // loop, and the indices an assignment controls
  std::vector<Stmt> body, other;                            // loop, if (other: else part)
  std::vector<ExprPtr> shown;                               // display
  std::vector<std::pair<std::string, std::string>> loads;   // execute_load target, source
};

// The definition of an equation: lhs `sense` rhs for every combination of the index names `idx`
// where `cond` holds.
struct EqDef {
  std::vector<std::string> idx;
  ExprPtr cond, lhs, rhs;
  solver::Sense sense = solver::Sense::eq;
  int line = 0, col = 0;
};

// Words that name no symbol.
const std::set<std::string>& reserved_words();

struct FunctionInfo {
  int arity;
  solver::Op op;  // Op::constant when it has no counterpart in the solver core
};
const std::map<std::string, FunctionInfo>& functions();

const std::set<std::string>& var_attrs();
const std::set<std::string>& model_attrs();

// The model types of a solve, which are also the option keys that choose a solver.
const std::set<std::string>& solver_types();
bool discrete_type(const std::string& t);

}  // namespace trv::gms
