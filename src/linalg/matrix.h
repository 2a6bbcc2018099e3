#pragma once
// The small dense linear-algebra library under the sampling method's local fits and the
// bound-constrained quadratic minimiser: the matrix and vector containers, products and norms,
// factorizations and solves over the reference LAPACK and BLAS.
//
// Conventions of the whole library:
// - Indices count from 1; matrices are column-major with the row count as leading dimension, so
//   their values go to BLAS and LAPACK as they stand.
// - A one-dimensional array argument is a span; its length is its element count.
// - Operations that can fail without stopping report in `info`: 0 success, `linalg_no_memory`
//   when an array could not be allocated, `linalg_lapack_status` + INFO when a LAPACK routine
//   returned INFO other than 0. Callers test only whether it is 0.
// - Inconsistent sizes, illegal flags and a few LAPACK failures are fatal: `linalg_error` writes
//   its two lines on the console and stops the program through the stop handler of the
//   constrained least-squares package (`set_xer_stop_handler`; exit status 1 by default).
// - Console lines of the library go straight to the console, never to the listing.
#include <memory>
#include <span>
#include <string_view>

namespace trv {

// The largest finite double: stands for an infinite bound or step, tested by exact comparison.
inline constexpr double linalg_inf = 1.7976931348623157e308;
// Every entry of a direction output equal to this (2^666) means "no direction".
inline constexpr double linalg_empty = 0x1p666;
inline constexpr int linalg_no_memory = 100;
inline constexpr int linalg_lapack_status = 1073741824;  // 2^30

// A dense real matrix. It counts as created while its values are present; m and n keep the sizes
// asked of `create_mat` even when the storage could not be had.
struct MATRIX {
  int m = 0;
  int n = 0;
  std::unique_ptr<double[]> values;

  MATRIX() = default;
  MATRIX(const MATRIX&) = delete;
  MATRIX(MATRIX&&) noexcept = default;
  // The defined assignments (`assign_mat_mat`, `assign_mat_scalar`).
  MATRIX& operator=(const MATRIX& source);
  MATRIX& operator=(double value);

  bool created() const { return values != nullptr; }
  int rows() const { return m > 0 ? m : 0; }
  int cols() const { return n > 0 ? n : 0; }
  double* data() { return values.get(); }
  const double* data() const { return values.get(); }
  double& operator()(int i, int j) {
    return values[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * rows()];
  }
  double operator()(int i, int j) const {
    return values[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * rows()];
  }
};

// A real vector, with the same design in one dimension.
struct VECTOR {
  int n = 0;
  std::unique_ptr<double[]> values;

  VECTOR() = default;
  VECTOR(const VECTOR&) = delete;
  VECTOR(VECTOR&&) noexcept = default;
  VECTOR& operator=(const VECTOR& source);      // `assign_vec_vec`
  VECTOR& operator=(double value);              // `assign_vec_scalar`
  VECTOR& operator=(std::span<const double> a);  // `assign_vec_array`

  bool created() const { return values != nullptr; }
  int length() const { return n > 0 ? n : 0; }
};

// Writes " error: " and the message, then a line asking for a report, and stops the program.
[[noreturn]] void linalg_error(std::string_view message);

void create_mat(MATRIX& A, int m, int n, int& info);
void destroy_mat(MATRIX& A);
int size(const MATRIX& A, int dim);
double mat_get(const MATRIX& A, int i, int j);
void mat_set(MATRIX& A, int i, int j, double value);

void create_vec(VECTOR& v, int n, int& info);
double vec_get(const VECTOR& v, int i);

void assign_vec_scalar(VECTOR& v, double value);
void assign_vec_array(VECTOR& v, std::span<const double> a);
void assign_vec_vec(VECTOR& v, const VECTOR& source);
void assign_mat_scalar(MATRIX& A, double value);
// The matrix becomes zero with the array on its diagonal; a warning line is written.
void assign_mat_diag(MATRIX& A, std::span<const double> a);
void assign_mat_mat(MATRIX& A, const MATRIX& source);

// ---- Products, norms and diagonals (fatal on every size mismatch or illegal selector). ----

// y = alpha op(A) x + beta y0, op by flag: 'N' A, 'T' A', 'A' the entrywise |A|. An empty A
// leaves y untouched.
void gemv(double alpha, double beta, char flag, const MATRIX& A, std::span<const double> x,
          std::span<const double> y0, std::span<double> y);
// Y = alpha op(A) op(B) + beta Y0, flags 'N' or 'T'.
void gemm(double alpha, double beta, char flagA, char flagB, const MATRIX& A, const MATRIX& B,
          const MATRIX& Y0, MATRIX& Y);
void trans(const MATRIX& A, MATRIX& B);
void set_diag(MATRIX& A, std::span<const double> d);
void get_diag(const MATRIX& A, std::span<double> d);
int matrix_nnz(const MATRIX& A);
// Norm selector 1 (sum of magnitudes), 2 (Euclidean), 3 (largest magnitude).
double array_norm(std::span<const double> x, int n);
double vector_norm(const VECTOR& v, int n);
// 1 largest column sum, 3 largest row sum, -1 sum of all magnitudes, -2 Frobenius, -3 largest
// magnitude.
double matrix_norm(const MATRIX& A, int n);
double dot(const VECTOR& x, const VECTOR& y);
void vector_add(double alpha, const VECTOR& x, double beta, const VECTOR& y, VECTOR& z);
void matrix_add(double alpha, const MATRIX& A, double beta, const MATRIX& B, MATRIX& Y);

// ---- Factorizations and solves. Outputs are created by the caller with the sizes required;
// inputs are never changed. ----

// x solves A x = b ('N') or A' x = b ('T').
void gesv(char flag, const MATRIX& A, std::span<const double> b, std::span<double> x, int& info);
void mldivide(const MATRIX& A, const MATRIX& B, MATRIX& X, int& info);  // A X = B
void mrdivide(const MATRIX& B, const MATRIX& A, MATRIX& X, int& info);  // X A = B
// The minimum-norm least-squares solution (rank threshold 1e-10).
void backslash(const MATRIX& A, std::span<const double> b, std::span<double> x, int& info);
// Eigenvalues of the symmetric A, ascending; only the upper triangle is read.
void syev(const MATRIX& A, std::span<double> w, int& info);
void chol(const MATRIX& A, MATRIX& R, int& info);  // R upper triangular, R'R = A
void svd(const MATRIX& A, MATRIX& U, MATRIX& S, MATRIX& VT, int& info);
void qr(const MATRIX& A, MATRIX& R, int& info);  // the triangular factor only
void inv(const MATRIX& A, MATRIX& B, int& info);

}  // namespace trv
