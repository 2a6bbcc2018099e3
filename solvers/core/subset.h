#pragma once
// Best-subset programs: binaries that switch coefficients on, rows over the binaries alone
// (a count, group rules), linear rows over the coefficients alone, and a convex quadratic
// objective in the coefficients plus a cost per binary; or, with further continuous variables
// that no binary switches (the largest or the absolute errors), everything linear. Recognised from the flat model, never
// from names, and solved exactly by branch and bound over subsets.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backends.h"

namespace trv::solver {

struct SubsetProblem {
  // A linear row over local indices: sum a_i v_i + c, sense 0.
  struct Row {
    std::vector<std::pair<int32_t, double>> a;
    double c = 0.0;
    Sense sense = Sense::le;
  };
  std::vector<int32_t> binary;   // model variable of each binary
  std::vector<double> cost;      // objective coefficient of each binary
  std::vector<int8_t> fixed;     // -1 free, else the value the bounds leave
  std::vector<int32_t> coef_of;  // coefficient switched on by each binary, or -1
  std::vector<int32_t> coef;     // model variable of each coefficient
  std::vector<double> lo, hi;    // bounds of each coefficient while switched on
  std::vector<Row> binary_rows;  // over binary positions
  std::vector<Row> coef_rows;    // over coefficient positions, then the free variables'
  // Continuous variables no binary switches (linear programs only): model variable, bounds and
  // objective coefficient; position coef.size() + k in the coefficient rows.
  std::vector<int32_t> free_var;
  std::vector<double> free_lo, free_hi, free_cost;
  bool linear = false;           // every node a linear program (Q is empty)
  int64_t max_terms = INT64_MAX; // most coefficients a count row allows
  std::vector<double> Q;         // objective: c0 + q'b + b'Qb (Q symmetric, row-major)
  std::vector<double> q;
  double c0 = 0.0;
  // The objective as data, when it is nothing but a weighted sum of squares of affine functions
  // of the coefficients: point i contributes (data_z[i] + sum_j data_a[i * coef.size() + j] b_j)^2,
  // its weight folded in. Close calls are then decided on fits from these rows. Empty otherwise.
  std::vector<double> data_a, data_z;
};

// The structure of the working model, or false (with the reason) when it is not this one.
bool recognize_subset(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows,
                      SubsetProblem& p, std::string* why = nullptr);

// What a best-subset search leaves for the next program of the same problem with more rows on the
// coefficients (the refits of one size as bounding points are added): the problem, and every
// subset whose value was below a level with that value. Rows only raise a subset's value, so
// where the best of those subsets refitted under the new rows is clearly below the level, it is
// the best of all without a tree. A record of any other problem is ignored.
struct SubsetMemory {
  std::string before;  // the previous program's record ("" none)
  std::string after;   // this program's ("" none: the search was not closed, or keeps none)
};

// Whether `text` is such a record (by its head: what it is of is checked where it is used).
bool is_subset_record(std::string_view text);

struct SubsetLimits {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  int64_t max_nodes = INT64_MAX;
};

// Branch and bound over subsets: "optimal" only when the tree is closed, "infeasible" only when
// it is closed without a point that beats the cutoff; at a limit the best subset found (3) or
// none (5), with "limit reached, not proven". With `memory`, the record of the previous program
// is used where it is of the same problem but for rows added, and this one's is handed back
// (see SubsetMemory).
Result solve_subset(const Model& w, const SubsetProblem& p, const SubsetLimits& limits, SubsetMemory* memory = nullptr);

}  // namespace trv::solver
