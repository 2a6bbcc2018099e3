// Matrix products, norms and diagonals: the operations that need no factorization.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/matrix.h"

namespace trv {
namespace {

// Span length as a signed count, for comparison with int dimensions.
long long len(std::span<const double> a) { return static_cast<long long>(a.size()); }
// The number of stored entries, rows times columns.
std::size_t count(const MATRIX& A) { return static_cast<std::size_t>(A.rows()) * A.cols(); }

// Sum of |v|^p with the p-th root, or the largest |v| for p = 3 (a NaN leaves it unchanged).
template <class Get>
double power_norm(std::size_t n, Get get, int p) {
  double s = 0.0;
  // p = 3 selects the largest magnitude.
  if (p == 3) {
    for (std::size_t i = 0; i < n; ++i) {
      const double a = std::fabs(get(i));
      if (a > s) s = a;
    }
    return s;
  }
  // For p = 2 and v = (3, 4): 9 + 16 = 25, whose square root is 5.
  for (std::size_t i = 0; i < n; ++i) s += std::pow(std::fabs(get(i)), p);
  return std::pow(s, 1.0 / p);
}

}  // namespace

// Computes y = alpha op(A) x + beta y0, where 'A' uses |A|. With no rows or columns it returns
// before y0 is copied, so y is left as it was.
void gemv(double alpha, double beta, char flag, const MATRIX& A, std::span<const double> x,
          std::span<const double> y0, std::span<double> y) {
  const int m = A.m, n = A.n;
  const bool plain = flag == 'N' || flag == 'A';
  const bool valid = (plain && n == len(x) && m == len(y0)) || (flag == 'T' && m == len(x) && n == len(y0));
  if (!valid || y.size() != y0.size()) linalg_error("gemv: dimensions do not match!");
  if (m == 0 || n == 0) return;
  // dgemv scales y in place by beta, so y must hold y0 first unless both spans share their data.
  // The trailing 1 is the length of the Fortran character argument.
  if (y.data() != y0.data()) std::copy(y0.begin(), y0.end(), y.begin());
  const int one = 1;
  if (flag != 'A') {
    dgemv_(&flag, &m, &n, &alpha, A.data(), &m, x.data(), &one, &beta, y.data(), &one, 1);
    return;
  }
  // The magnitude product runs on a copy of A with each entry replaced by its absolute value.
  std::vector<double> absolute(A.data(), A.data() + count(A));
  for (double& v : absolute) v = std::fabs(v);
  const char plain_flag = 'N';
  dgemv_(&plain_flag, &m, &n, &alpha, absolute.data(), &m, x.data(), &one, &beta, y.data(), &one, 1);
}

// Computes Y = alpha op(A) op(B) + beta Y0; Y0 is copied into Y before dgemm overwrites it.
void gemm(double alpha, double beta, char flagA, char flagB, const MATRIX& A, const MATRIX& B,
          const MATRIX& Y0, MATRIX& Y) {
  if ((flagA != 'N' && flagA != 'T') || (flagB != 'N' && flagB != 'T'))
    linalg_error("gemm: illegal values of flagA or flagB!");
  const int m = flagA == 'N' ? A.m : A.n;
  const int n = flagB == 'N' ? B.n : B.m;
  const int k = flagA == 'N' ? A.n : A.m;
  if (m != Y0.m || n != Y0.n || Y0.m != Y.m || Y0.n != Y.n) linalg_error("gemm: dimensions do not match!");
  if (k != (flagB == 'N' ? B.m : B.n)) linalg_error("gemm: dimensions do not match!");
  assign_mat_mat(Y, Y0);
  dgemm_(&flagA, &flagB, &m, &n, &k, &alpha, A.data(), &A.m, B.data(), &B.m, &beta, Y.data(), &Y.m,
         1, 1);
}

// The transpose is built in a temporary before B's values are replaced, so B may be A itself.
void trans(const MATRIX& A, MATRIX& B) {
  if (A.m != B.n || A.n != B.m) linalg_error("trans: dimensions do not match!");
  MATRIX T;
  int info = 0;
  create_mat(T, A.n, A.m, info);
  if (info != 0) return;
  for (int j = 1; j <= A.cols(); ++j)
    for (int i = 1; i <= A.rows(); ++i) T(j, i) = A(i, j);
  B.values = std::move(T.values);
}

// Only the leading min(m, n) diagonal entries change.
void set_diag(MATRIX& A, std::span<const double> d) {
  const int k = std::min(A.m, A.n);
  if (len(d) != k) linalg_error("set_diag: dimensions do not match!");
  for (int i = 1; i <= k; ++i) A(i, i) = d[static_cast<std::size_t>(i - 1)];
}

void get_diag(const MATRIX& A, std::span<double> d) {
  const int k = std::min(A.m, A.n);
  if (static_cast<long long>(d.size()) != k) linalg_error("get_diag: dimensions do not match!");
  for (int i = 1; i <= k; ++i) d[static_cast<std::size_t>(i - 1)] = A(i, i);
}

int matrix_nnz(const MATRIX& A) {
  // A matrix without values counts as having no nonzeros.
  if (!A.created()) return 0;
  return static_cast<int>(std::count_if(A.data(), A.data() + count(A), [](double v) { return v != 0.0; }));
}

double array_norm(std::span<const double> x, int n) {
  if (n < 1 || n > 3) linalg_error("array_norm: n must be 1 or 2 or 3!");
  return power_norm(x.size(), [&](std::size_t i) { return x[i]; }, n);
}

double vector_norm(const VECTOR& v, int n) {
  if (n < 1 || n > 3) linalg_error("vector_norm: n must be 1 or 2 or 3!");
  return power_norm(static_cast<std::size_t>(v.length()), [&](std::size_t i) { return v.values[i]; }, n);
}

// Negative n treats all entries as one vector (-3 gives the largest magnitude). n = 1 and n = 3
// give the largest column and row magnitude sums: for [[1, -2], [3, 4]] these are 6 and 7, and -3
// gives 4.
double matrix_norm(const MATRIX& A, int n) {
  if (n == 2) linalg_error("matrix_norm: case n = 2 is not yet implemented (can be done by svd)!");
  if (n == 0 || n < -3 || n > 3) linalg_error("matrix_norm: abs(n) must be 1 or 2 or 3!");
  if (n < 0)
    return power_norm(count(A), [&](std::size_t i) { return A.values[i]; }, n == -3 ? 3 : -n);
  // Largest column sums (n = 1) or row sums (n = 3) of magnitudes.
  const int lines = n == 1 ? A.cols() : A.rows();
  const int along = n == 1 ? A.rows() : A.cols();
  double best = 0.0;
  for (int a = 1; a <= lines; ++a) {
    double s = 0.0;
    for (int b = 1; b <= along; ++b) s += std::fabs(n == 1 ? A(b, a) : A(a, b));
    if (s > best) best = s;
  }
  return best;
}

double dot(const VECTOR& x, const VECTOR& y) {
  if (x.n != y.n) linalg_error("dot: dimensions do not match!");
  double s = 0.0;
  for (int i = 0; i < x.length(); ++i) s += x.values[i] * y.values[i];
  return s;
}

void vector_add(double alpha, const VECTOR& x, double beta, const VECTOR& y, VECTOR& z) {
  if (x.n != y.n || x.n != z.n) linalg_error("vector_add: dimensions do not match!");
  // The sum is formed in a temporary, so z may be the same object as x or y.
  std::vector<double> sum(static_cast<std::size_t>(x.length()));
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = alpha * x.values[i] + beta * y.values[i];
  z = std::span<const double>(sum);
}

void matrix_add(double alpha, const MATRIX& A, double beta, const MATRIX& B, MATRIX& Y) {
  if (A.m != B.m || A.n != B.n || A.m != Y.m || A.n != Y.n) linalg_error("matrix_add: dimensions do not match!");
  // The result goes to a temporary and is then moved into Y, so Y may alias A or B.
  MATRIX T;
  int info = 0;
  create_mat(T, A.m, A.n, info);
  if (info != 0) return;
  for (std::size_t i = 0; i < count(A); ++i) T.values[i] = alpha * A.values[i] + beta * B.values[i];
  Y.values = std::move(T.values);
}

}  // namespace trv
