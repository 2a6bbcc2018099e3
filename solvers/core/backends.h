#pragma once
// The back ends behind solve(). Each gets the presolved working model and returns its result
// with the solutions in the working model's variables (the same as the model read).
#include <vector>

#include "model.h"

namespace trv::solver {

// A function of the variables in the form a back end evaluates fast: its polynomial when it is
// one of degree <= 2, else its tree.
struct Compiled {
  bool is_poly = false;
  double c = 0.0;
  std::vector<std::pair<int32_t, double>> lin;
  struct Quad { int32_t u, v; double a; };
  std::vector<Quad> quad;  // u <= v
  int32_t tree = -1;
  std::vector<int32_t> vars;  // every variable used, sorted

  static Compiled of(const ExprPool& pool, int32_t root);
  // The polynomial of `tree`, the sum of weights[k] * squares[k]^2 over affine squares[k] (a
  // single square of weight 1 when the tree is one), the same bit for bit as of() forms it from
  // the tree: every key sums its terms from zero in the order of the squares. Sums on a table
  // over the variables instead of expanding each square into its own list of products (over very
  // many variables, of() itself).
  // The polynomial of `root` as of() forms it, the same bit for bit, read in one pass without a
  // list of terms for every node where the tree is an affine function written as sums of
  // constants, variables, negations and products of a constant with either (the error of a fit
  // at one point); of() itself for any other tree.
  static Compiled of_affine(const ExprPool& pool, int32_t root);
  static Compiled of_squares(const ExprPool& pool, int32_t tree, const std::vector<Compiled>& squares, const std::vector<double>& weights);
  int degree() const;  // 0..2, or 3 for a general tree
  double eval(const ExprPool& pool, const double* x) const;
  // Adds w * gradient into grad (dense, one entry per variable).
  void grad(const ExprPool& pool, const double* x, double w, double* grad) const;
};

// Minimises sum of squares of affine functions (rows of A x - b); every variable free.
Result solve_least_squares(const Model& w, const std::vector<Compiled>& squares,
                           const std::vector<double>& weights);

// The fall-backs on Cbc and Bonmin (solvers/fallback/). Their libraries take longer to load than
// most problems take to solve, so the optimizer program is built without them: there these
// answer with `Result::needs_fallback` and nothing solved, and the program hands the file over to
// the one built with them.

// Whether this program was built with the fall-backs.
bool fallbacks_built_in();

// Linear objective and rows, binaries allowed.
Result solve_milp(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows);

// Bonmin B-BB; `convex` says whether a closed search proves anything.
Result solve_bonmin(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows, bool convex);

// Checks a claim of the Bonmin fall-back before it is passed on: an optimal or feasible point
// is re-checked against the rows and bounds (none found when it breaks them); for a claim that
// nothing is feasible (or beats the cutoff) a point is sought, from the start point with the
// continuous part solved and by a second search without the cutoff within `seconds` (the claim
// becomes "feasible" with the point found).
void review_fallback_claim(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows, double seconds,
                           Result& r);

// Objective over a finite box, optionally with rows that bound the objective itself
// (lo <= f <= hi, from a defined variable's bounds).
Result solve_box(const Model& w, double f_lo, double f_hi);

// Minimum-sense objective with its cutoff: s = +1 or -1 so that s * f is minimised.
inline double sense_sign(const Model& m) { return m.maximize ? -1.0 : 1.0; }

// Polishing after a branch-and-bound: the binaries fixed at their rounded values.
std::vector<double> rounded_binaries(const Model& w, const std::vector<double>& x);

}  // namespace trv::solver
