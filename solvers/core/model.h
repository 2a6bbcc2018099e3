#pragma once
// The flat model the optimizer programs solve: scalar variables, rows, one objective, options;
// its presolve and classification, and the one entry point that picks a back end.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "expr.h"

namespace trv::solver {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Largest relative violation of a row or bound that a point may show and still be taken.
inline constexpr double kRowTol = 1e-6;

struct Variable {
  std::string name;
  bool binary = false;
  double lo = -kInfinity, hi = kInfinity;
  double start = 0.0;
  bool has_start = false;
};

enum class Sense { le, ge, eq };

// A row: body sense 0, the body being the left side minus the right side.
struct Row {
  std::string name;
  int32_t body = -1;
  Sense sense = Sense::le;
};

struct Options {
  double epsa = 1e-6;        // absolute optimality gap
  double epsr = 1e-4;        // relative optimality gap
  double maxtime = 1e30;     // seconds
  double cutoff = kInfinity; // only solutions better than this count (in the objective's sense)
  bool firstfeas = false;    // stop at the first feasible point
  int32_t numsol = 1;        // distinct solutions asked for
  double isoltol = 0.01;     // distance below which two solutions are one, relative to the box
  double abs_int_tol = 1e-9; // integrality tolerances as written
  double rel_int_tol = 0.0;
  int32_t prlevel = 1;       // 0: nothing on standard output
  std::vector<std::string> ignored;  // options read and not used, in file order
};

struct Model {
  ExprPool pool;
  std::vector<Variable> vars;  // declaration order
  std::vector<Row> rows;       // file order
  int32_t objective = -1;      // -1: none (a feasibility problem)
  bool maximize = false;
  Options options;
};

// The status table of the result files.
enum class Status : int32_t {
  optimal = 1,         // proven optimal (within the gaps)
  infeasible = 2,      // proven infeasible, also: nothing beats the cutoff, no point violates
  feasible = 3,        // a feasible point, limit reached or nonconvex, nothing proven
  search_none = 4,     // search without binaries found no feasible point and proved nothing
  subset_none = 5,     // problem with binaries: nothing found, nothing proven
  numerical = 6,       // numerical failure
  unbounded = 7,       // the objective improves without limit (proven by the back end)
};

enum class Backend : int32_t {
  none = 0,
  least_squares = 1,  // LAPACK dgelsd
  milp = 2,           // Cbc
  convex_miqp = 3,    // Bonmin B-BB on a convex problem
  box_nlp = 4,        // multistart local search with an interval certificate
  nonconvex = 5,      // Bonmin B-BB as a heuristic
  subset_bnb = 6,     // branch and bound over subsets (best-subset structure)
};

const char* backend_name(Backend b);

struct Solution {
  std::vector<double> x;  // one value per variable of the model as read
  double objective = 0.0;
};

struct Result {
  Status status = Status::numerical;
  Backend backend = Backend::none;
  std::string problem_class;   // words for the summary
  std::string proof;           // what stands behind the status
  std::vector<Solution> solutions;  // best first; empty when none
  int64_t nodes = 0;           // branch-and-bound nodes or certificate boxes
  std::vector<std::string> notes;   // presolve and back-end remarks for the summary
  bool out_of_memory = false;  // status 6 because an allocation failed
  // Nothing solved: the problem needs a fall-back on Cbc or Bonmin, and this program was built
  // without them (see backends.h).
  bool needs_fallback = false;
};

// Presolves, classifies and solves the model. Never throws; failures become status 6. The time
// limit `maxtime` counts from `started` (a program passes its own start, so that reading its
// file counts), or from the call.
Result solve(const Model& model, std::chrono::steady_clock::time_point started);
Result solve(const Model& model);
// The same without a copy of the model: its variables, rows, objective and options stay as they
// are, and its pool keeps every expression it holds (presolve may add more).
// With `memory`, a best-subset search reads the record a previous program left in `before`
// and leaves its own in `after` (see SubsetMemory in subset.h).
struct SubsetMemory;
Result solve_in_place(Model& model, std::chrono::steady_clock::time_point started, SubsetMemory* memory = nullptr);

// The answer when the time limit `maxtime` ends a back end that has not answered by then:
// nothing found, nothing proven.
Result time_limit_result(const Model& model);

// How long a program waits for a back end bound by `maxtime` before it answers with the time
// limit itself: the limit (a negative one leaves no time, as the solver takes it) and the seconds
// past it that a back end may take to stop on its own, well within the grace the program's caller
// waits past the same limit. Negative where the limit is not watched (none given, not a number).
double watched_seconds(double maxtime);

// Largest violation of the rows and bounds at x, each row's violation relative to 1 + |its scale|.
double max_violation(const Model& m, const std::vector<double>& x, std::string* worst = nullptr);

// Objective value at x (0 without an objective).
double objective_value(const Model& m, const std::vector<double>& x);

}  // namespace trv::solver
