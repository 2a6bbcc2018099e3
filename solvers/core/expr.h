#pragma once
// Expression trees of the optimizer programs: the functions of TREVO's expression language over
// the variables of a flat model, with values, exact gradients, interval enclosures and the
// extraction of polynomials of degree at most two.
//
// All expressions of one model live in one pool; an expression is the index of its root node.
// Sums are n-ary (a long sum of squares is one node with many children), so the depth of a tree
// is the nesting depth of its text, which the reader bounds.
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace trv::solver {

enum class Op : uint8_t {
  constant,  // value
  variable,  // var
  sum,       // sum over children of coef[k] * child k
  product,   // child a * child b
  divide,    // child a / child b
  power,     // child a ^ child b
  negate,
  abs, exp, log10, log, sqrt, sinh, cosh, tanh, sin, cos, tan, asin, acos, atan,
};

struct Node {
  Op op = Op::constant;
  int32_t a = -1, b = -1;   // operands of binary and unary nodes
  int32_t first = 0, count = 0;  // children of a sum: kids[first .. first + count)
  int32_t var = -1;         // variable index of a variable node
  double value = 0.0;       // value of a constant node
};

// A polynomial of degree at most two: c + sum lin[v] x_v + sum quad[(u, v)] x_u x_v with u <= v.
// Both lists are sorted by their keys and hold each key once.
struct Poly {
  double c = 0.0;
  std::vector<std::pair<int32_t, double>> lin;
  std::vector<std::pair<std::pair<int32_t, int32_t>, double>> quad;
  int degree() const;
};

// A closed interval; lo > hi never occurs, an undefined part of a domain gives the whole line.
struct Interval {
  double lo = 0.0, hi = 0.0;
};

class ExprPool {
 public:
  int32_t constant(double v);
  int32_t variable(int32_t var);
  int32_t unary(Op op, int32_t a);
  int32_t binary(Op op, int32_t a, int32_t b);
  // An n-ary sum of the terms with their coefficients.
  int32_t sum(std::span<const std::pair<int32_t, double>> terms);

  const Node& node(int32_t i) const { return nodes_[static_cast<std::size_t>(i)]; }
  int32_t kid(const Node& n, int32_t k) const { return kids_[static_cast<std::size_t>(n.first + k)]; }
  double kid_coef(const Node& n, int32_t k) const { return coefs_[static_cast<std::size_t>(n.first + k)]; }
  std::size_t size() const { return nodes_.size(); }
  // Room for about n nodes, so that a large model is not copied as its pool grows.
  void reserve(std::size_t n) { nodes_.reserve(n); }

  // Value at x (NaN where a function is undefined: the domains are those of TREVO's language).
  double eval(int32_t root, const double* x) const;
  // Value and gradient; `grad` (one entry per variable, n of them) is added to, scaled by w.
  double eval_grad(int32_t root, const double* x, double w, double* grad) const;
  // Enclosure over the box lo..hi of the variables; outward-rounded.
  Interval eval_interval(int32_t root, const double* lo, const double* hi) const;
  // The enclosure of node i (neither a variable nor a sum) from the enclosures of its operands
  // a and b (b unused by functions of one argument).
  Interval apply_interval(int32_t i, const Interval& a, const Interval& b) const;
  // Enclosure over the box lo..hi, with an enclosure of the gradient with respect to the variables
  // `wrt` (sorted) in grad[0 .. wrt.size()): the whole line where a derivative is unknown (a
  // function undefined or not differentiable somewhere in the box, an exponent that varies). Every
  // entry is the whole line when the value's enclosure is.
  Interval eval_interval_grad(int32_t root, const double* lo, const double* hi, std::span<const int32_t> wrt,
                              Interval* grad) const;
  // The polynomial of the expression, or false when it is not one of degree <= 2.
  bool poly(int32_t root, Poly& out) const;
  // Variables the expression uses, added to `out` (sorted, unique on return).
  void variables(int32_t root, std::vector<int32_t>& out) const;
  // A copy of the tree `root` with every occurrence of variable v replaced by tree `with`.
  int32_t substitute(int32_t root, int32_t v, int32_t with);

 private:
  int32_t push(const Node& n);
  double value_rec(int32_t i, const double* x, std::vector<double>* cache) const;
  void grad_rec(int32_t i, double adj, const std::vector<double>& cache, double* grad) const;
  bool poly_rec(int32_t i, Poly& out) const;
  // The value's enclosure; the gradient's in g[at .. at + wrt.size()), scratch above it.
  Interval grad_interval_rec(int32_t i, const double* lo, const double* hi, std::span<const int32_t> wrt,
                             std::vector<Interval>& g, std::size_t at) const;

  std::vector<Node> nodes_;
  std::vector<int32_t> kids_;
  std::vector<double> coefs_;
};

// Whole-number test of an exponent as TREVO's language makes it (a negative or zero base takes
// only whole exponents).
bool whole_exponent(double s);

}  // namespace trv::solver
