/*
 * Container lifetime, assignment and the library's fatal stop. new_values gives zero-filled
 * storage, or null instead of throwing. create_mat and create_vec demand an uncreated object and
 * turn a null into linalg_no_memory, and destroy_mat makes a matrix creatable again. Assignments
 * check sizes first and stop through linalg_error on a mismatch; copy_values then allocates a
 * missing target, releases it when the source has none, or copies.
 */
#include "linalg/matrix.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "util/console.h"
#include "modeling/lsei/lsei.h"

namespace trv {
namespace {

// Values for a max(m, 0) by max(n, 0) matrix, all 0.0; null when the storage cannot be had.
std::unique_ptr<double[]> new_values(int m, int n) {
  // The product is taken in size_t, so it is not limited to the int range; m = -3, n = 5 gives 0
  // elements.
  const std::size_t count =
      static_cast<std::size_t>(std::max(m, 0)) * static_cast<std::size_t>(std::max(n, 0));
  try {
    // A count of 0 still yields a non-null pointer, so a 0 by n matrix counts as created; the
    // catch turns any bad_alloc into a null as well.
    return std::unique_ptr<double[]>(new (std::nothrow) double[count]());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// target's values become a copy of count source values; released when the source has none.
// A target that holds values already has the same count (the callers test the sizes).
void copy_values(std::unique_ptr<double[]>& target, const std::unique_ptr<double[]>& source,
                 int m, int n) {
  if (!source) {
    target.reset();
    return;
  }
  if (!target) target = new_values(m, n);
  if (!target) return;  // no storage: the target stays without values
  const std::size_t count =
      static_cast<std::size_t>(std::max(m, 0)) * static_cast<std::size_t>(std::max(n, 0));
  // Assigning an object to itself skips the copy.
  if (target != source) std::copy_n(source.get(), count, target.get());
}

}  // namespace

void linalg_error(std::string_view message) {
  while (!message.empty() && message.back() == ' ') message.remove_suffix(1);
  console_line(" error: " + std::string(message));
  console_line(" numerical difficulties; please report to the TREVO maintainers");
  console().flush();
  XERABT(message, static_cast<int>(message.size()));
  // A stop handler that returns cannot let the caller go on with sizes that do not fit.
  std::cout.flush();
  std::fflush(nullptr);
  // _Exit runs no destructors, atexit handlers or stream flushes, hence the explicit flushes
  // before it.
  std::_Exit(EXIT_FAILURE);
}

// ---- MATRIX ----

void create_mat(MATRIX& A, int m, int n, int& info) {
  // Creating twice is fatal; destroy_mat must come first.
  if (A.values) linalg_error("create_mat: matrix is already created!");
  A.m = m;
  A.n = n;
  A.values = new_values(m, n);
  info = A.values ? 0 : linalg_no_memory;
}

void destroy_mat(MATRIX& A) {
  A.m = 0;
  A.n = 0;
  A.values.reset();
}

int size(const MATRIX& A, int dim) {
  if (dim == 1) return A.m;
  if (dim == 2) return A.n;
  linalg_error("size: dimension index must be 1 or 2!");
}

double mat_get(const MATRIX& A, int i, int j) { return A(i, j); }
void mat_set(MATRIX& A, int i, int j, double value) { A(i, j) = value; }

void assign_mat_scalar(MATRIX& A, double value) {
  std::fill_n(A.data(), static_cast<std::size_t>(A.rows()) * A.cols(), value);
}

void assign_mat_diag(MATRIX& A, std::span<const double> a) {
  const int k = std::min(A.m, A.n);
  // k = min(m, n), so a 3 by 5 matrix takes exactly 3 entries.
  if (static_cast<long long>(a.size()) != k) linalg_error("assignment to matrix: dimensions do not match!");
  assign_mat_scalar(A, 0.0);
  for (int i = 1; i <= k; ++i) A(i, i) = a[static_cast<std::size_t>(i - 1)];
  console_line(" warning: matrix is assigned from a vector!");
}

void assign_mat_mat(MATRIX& A, const MATRIX& source) {
  if (A.m != source.m || A.n != source.n)
    linalg_error("assignment to matrix: dimensions do not match!");
  copy_values(A.values, source.values, A.m, A.n);
}

MATRIX& MATRIX::operator=(const MATRIX& source) {
  assign_mat_mat(*this, source);
  return *this;
}

MATRIX& MATRIX::operator=(double value) {
  assign_mat_scalar(*this, value);
  return *this;
}

// ---- VECTOR ----

void create_vec(VECTOR& v, int n, int& info) {
  if (v.values) linalg_error("create_vec: vector is already created!");
  v.n = n;
  v.values = new_values(n, 1);
  info = v.values ? 0 : linalg_no_memory;
}

// Indices are 1-based, with no range check, like the matrix accessors.
double vec_get(const VECTOR& v, int i) { return v.values[static_cast<std::size_t>(i - 1)]; }

void assign_vec_scalar(VECTOR& v, double value) {
  // An uncreated vector stays uncreated, unlike assign_vec_array, which allocates.
  if (v.values) std::fill_n(v.values.get(), v.length(), value);
}

void assign_vec_array(VECTOR& v, std::span<const double> a) {
  if (static_cast<long long>(a.size()) != v.n)
    linalg_error("assignment to vector: dimensions do not match!");
  if (!v.values) v.values = new_values(v.n, 1);
  // If that allocation fails, the vector stays uncreated and nothing is reported.
  if (v.values) std::copy(a.begin(), a.end(), v.values.get());
}

void assign_vec_vec(VECTOR& v, const VECTOR& source) {
  if (v.n != source.n) linalg_error("assignment to vector: dimensions do not match!");
  copy_values(v.values, source.values, v.n, 1);
}

VECTOR& VECTOR::operator=(const VECTOR& source) {
  assign_vec_vec(*this, source);
  return *this;
}

VECTOR& VECTOR::operator=(double value) {
  assign_vec_scalar(*this, value);
  return *this;
}

VECTOR& VECTOR::operator=(std::span<const double> a) {
  assign_vec_array(*this, a);
  return *this;
}

}  // namespace trv
