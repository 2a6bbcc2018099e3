#pragma once
// Helpers shared by the tests of the sampling method.
#include <initializer_list>
#include <ostream>
#include <random>
#include <set>
#include <vector>

#include "sampling/snobfit/arrays.h"
#include "sampling/snobfit/points.h"

namespace trv::snob {

// A matrix written row by row.
inline DMat rows(std::initializer_list<std::initializer_list<double>> r) {
  const int m = static_cast<int>(r.size());
  const int n = m ? static_cast<int>(r.begin()->size()) : 0;
  DMat a(m, n);
  int i = 1;
  for (const auto& row : r) {
    int j = 1;
    for (double v : row) a(i, j++) = v;
    ++i;
  }
  return a;
}

// Readable failure output for the method's arrays.
template <class T>
void PrintTo(const Vec<T>& a, std::ostream* os) {
  *os << "(";
  for (int i = 1; i <= a.size(); ++i) *os << (i > 1 ? ", " : "") << a(i);
  *os << ")";
}
template <class T>
void PrintTo(const Mat<T>& a, std::ostream* os) {
  *os << a.rows() << "x" << a.cols() << " [";
  for (int i = 1; i <= a.rows(); ++i) {
    for (int j = 1; j <= a.cols(); ++j) *os << (j > 1 ? " " : "") << a(i, j);
    *os << (i < a.rows() ? "; " : "");
  }
  *os << "]";
}

// Random distinct grid points in [u, v] (resolution dx), as the method's own points are.
inline DMat grid_points(std::mt19937& gen, int m, const DVec& u, const DVec& v, const DVec& dx) {
  const int n = u.size();
  std::uniform_real_distribution<double> r(0.0, 1.0);
  DMat x(m, n);
  std::set<std::vector<double>> seen;
  for (int k = 1; k <= m;) {
    DVec p(n), q;
    for (int i = 1; i <= n; ++i) p(i) = u(i) + r(gen) * (v(i) - u(i));
    snob_round_to_grid(p, u, v, dx, q);
    if (!seen.insert({q.begin(), q.end()}).second) continue;
    x.set_row(k++, q);
  }
  return x;
}

}  // namespace trv::snob
