#pragma once
// Helpers shared by the tests of the sampling method.
#include <initializer_list>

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

}  // namespace trv::snob
