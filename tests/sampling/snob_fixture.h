#pragma once
// Helpers shared by the tests of the sampling method.
#include <initializer_list>
#include <ostream>

#include "sampling/snobfit/arrays.h"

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

}  // namespace trv::snob
