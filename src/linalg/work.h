#pragma once
// Work storage of the linear-algebra routines: per-call vectors whose allocation failure is a
// status (`linalg_no_memory`), never an exception that ends the program.
#include <algorithm>
#include <cstddef>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "util/console.h"
#include "linalg/matrix.h"
#include "util/numfmt.h"

namespace trv::linalg_detail {

// Gives v exactly n value-initialised elements; false when the storage cannot be had.
template <class T>
bool work_alloc(std::vector<T>& v, std::size_t n) {
  try {
    v.assign(n, T{});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Copies of row and column blocks of a matrix, element by element: target(1.., 1..) =
// source(r0 + .., c0 + ..) over the target's sizes.
inline void copy_block(const MATRIX& source, int r0, int c0, MATRIX& target) {
  for (int j = 1; j <= target.cols(); ++j)
    for (int i = 1; i <= target.rows(); ++i) target(i, j) = source(r0 + i - 1, c0 + j - 1);
}
inline void put_block(const MATRIX& block, MATRIX& target, int r0, int c0) {
  for (int j = 1; j <= block.cols(); ++j)
    for (int i = 1; i <= block.rows(); ++i) target(r0 + i - 1, c0 + j - 1) = block(i, j);
}

// One free-format console record of the library's traces: texts and values separated by
// whitespace (a text that follows a value gets one blank before it).
class Record {
 public:
  Record& text(std::string_view t) {
    if (after_value_) line_.text(" ");
    line_.text(t);
    after_value_ = false;
    return *this;
  }
  Record& real(double x) { return value(line_.real(x)); }
  Record& integer(long long v) { return value(line_.integer(v)); }
  Record& logical(bool v) { return value(line_.logical(v)); }
  Record& reals(std::span<const double> xs) {
    for (double x : xs) real(x);
    return *this;
  }
  void write() const { console_line(line_.str()); }

 private:
  Record& value(FreeLine&) {
    after_value_ = true;
    return *this;
  }
  FreeLine line_;
  bool after_value_ = false;
};

inline std::span<double> sub(std::vector<double>& v, std::size_t first, std::size_t count) {
  return std::span<double>(v).subspan(first, count);
}

}  // namespace trv::linalg_detail
