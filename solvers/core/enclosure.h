#pragma once
// Enclosures of a function over the boxes of a search, with the function first collected into
// its terms per variable, so that a variable occurring in several terms is not counted as many
// independent ones:
//   f = c + sum_i a_i x_i + sum_i g_i(x_i) + sum_t b_t h_t(x),
// the linear part enclosed exactly, each g_i (every term in x_i alone, its linear term included)
// through a table of enclosures on a fine partition of x_i's range, and each h_t (terms in
// several variables) by its natural interval extension, in which sums are collected alike.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "expr.h"

namespace trv::solver {

class CollectedEnclosure {
 public:
  // For tree `root` of `pool` over boxes within lo..hi (one entry per variable).
  CollectedEnclosure(const ExprPool& pool, int32_t root, const std::vector<double>& lo, const std::vector<double>& hi);

  // An outward-rounded enclosure of the function over the box lo..hi (within the box given to
  // the constructor).
  Interval operator()(const double* lo, const double* hi) const;

 private:
  // g_i: the terms in variable `var` alone, and the table of their enclosure on pieces of the
  // variable's range: a tree of hulls over `cuts.size() - 1` pieces (a power of two).
  struct Univariate {
    int32_t var = -1;
    double a = 0.0;  // coefficient of the variable itself
    std::vector<std::pair<int32_t, double>> terms;
    std::vector<double> cuts;
    std::vector<Interval> hull;  // 2 * pieces entries; leaves from `pieces` on
  };
  struct Collected {
    int32_t node = -1;
    bool finite = true;  // every constant and coefficient is a number: else the plain enclosure
    double c = 0.0;
    std::vector<std::pair<int32_t, double>> lin;   // variables enclosed exactly
    std::vector<Univariate> uni;
    std::vector<std::pair<int32_t, double>> rest;  // terms in several variables
  };

  int collect(int32_t root);
  void flatten(int32_t node, double coef, Collected& into, std::unordered_map<int32_t, std::size_t>& uni_of);
  void prepare(int32_t node);
  void tabulate(Univariate& u, int pieces);
  Interval enclose(int32_t node, const double* lo, const double* hi) const;
  Interval enclose_collected(const Collected& c, const double* lo, const double* hi) const;
  Interval univariate(const Univariate& u, double a, double b, const double* lo, const double* hi) const;
  Interval univariate_direct(const Univariate& u, const double* lo, const double* hi) const;

  const ExprPool& pool_;
  int32_t root_;
  std::vector<double> lo_, hi_;
  std::vector<Collected> sums_;
  std::unordered_map<int32_t, int> sum_index_;  // sum node -> its collected form
  int root_sum_ = -1;
};

}  // namespace trv::solver
