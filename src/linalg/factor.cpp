// Factorizations and solves: each operation tests its sizes, works on private copies, calls
// LAPACK, and reports the library's failure through `info` or by stopping, as fits the
// operation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "util/console.h"
#include "linalg/lapack.h"
#include "linalg/matrix.h"
#include "linalg/work.h"

namespace trv {
namespace {

using linalg_detail::work_alloc;

long long len(std::span<const double> a) { return static_cast<long long>(a.size()); }
// Element count of A, taken in size_t so that rows times cols is not formed in int.
std::size_t count(const MATRIX& A) { return static_cast<std::size_t>(A.rows()) * A.cols(); }

// A copy of A's values (A's layout), or its transpose; false when the storage cannot be had.
bool copy_of(const MATRIX& A, std::vector<double>& w, bool transposed = false) {
  if (!work_alloc(w, count(A))) return false;
  if (!transposed) {
    std::copy_n(A.data(), count(A), w.data());
    return true;
  }
  // The transpose is kept n by m, column-major like A: element (i, j) of A, at i + j*m, goes to j
  // + i*n. For a 2 by 3 A, element (0, 1) moves from index 2 to index 1.
  const std::size_t m = A.rows(), n = A.cols();
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < m; ++i) w[j + i * n] = A.values[i + j * m];
  return true;
}

void line(const std::string& text) { console_line(" " + text); }

// The returned form of a LAPACK failure: the status and the operation's line.
void report(int lapack_info, int& info, const std::string& text) {
  // A positive LAPACK info lands above linalg_lapack_status and a negative one below it, so the
  // caller can still tell which pivot or argument failed.
  info = linalg_lapack_status + lapack_info;
  line(text);
}

// Both factors of the query-then-call protocol: the routine is called once with lwork = -1 to
// learn the optimal size, then with a workspace of that size. false: no storage (info = 100).
template <class Call>
bool with_workspace(Call call, int& info) {
  double query = 0.0;
  int lwork = -1;
  int lapack_info = 0;
  call(&query, lwork, lapack_info);
  // The query leaves the optimal size in work[0] as a double. It is rounded to the lwork of the
  // second call, and a negative result allocates nothing.
  lwork = static_cast<int>(std::lround(query));
  std::vector<double> work;
  if (!work_alloc(work, static_cast<std::size_t>(std::max(lwork, 0)))) {
    info = linalg_no_memory;
    return false;
  }
  info = 0;
  call(work.data(), lwork, lapack_info);
  // The query's own info is dropped; only the second call's reaches the caller.
  info = lapack_info;  // the caller turns it into the library's status
  return true;
}

}  // namespace

void gesv(char flag, const MATRIX& A, std::span<const double> b, std::span<double> x, int& info) {
  info = 0;
  const int n = static_cast<int>(x.size());
  if (A.m != n || A.n != n || len(b) != n) linalg_error("gesv: dimensions do not match!");
  // 'T' solves the transposed system by factoring a transposed copy, so dgesv itself always solves
  // the untransposed system on its copy.
  if (flag != 'N' && flag != 'T') linalg_error("gesv: illegal value of flag!");
  std::vector<int> pivots;
  std::vector<double> w;
  if (!work_alloc(pivots, static_cast<std::size_t>(n)) || !copy_of(A, w, flag == 'T')) {
    info = linalg_no_memory;
    return;
  }
  // dgesv overwrites its right-hand side with the solution, so b is first copied into x; when both
  // are the same storage the copy is skipped.
  if (x.data() != b.data()) std::copy(b.begin(), b.end(), x.begin());
  const int nrhs = 1;
  int lapack_info = 0;
  dgesv_(&n, &nrhs, w.data(), &n, pivots.data(), x.data(), &n, &lapack_info);
  // A positive info names the first exactly zero diagonal of U: the factorization finished, but x
  // holds no solution.
  if (lapack_info < 0) report(lapack_info, info, "gesv: illegal values of input arguments!");
  if (lapack_info > 0)
    report(lapack_info, info, "gesv: failed to find solution of linear system: singular matrix!");
}

void mldivide(const MATRIX& A, const MATRIX& B, MATRIX& X, int& info) {
  info = 0;
  const int n = B.m, k = B.n;
  if (A.m != n || A.n != n || X.m != n || X.n != k) linalg_error("mldivide: dimensions do not match!");
  std::vector<int> pivots;
  std::vector<double> w;
  if (!work_alloc(pivots, static_cast<std::size_t>(std::max(n, 0))) || !copy_of(A, w)) {
    info = linalg_no_memory;
    return;
  }
  // All k right-hand sides are solved in one dgesv call, in place in X, which therefore starts as
  // a copy of B.
  assign_mat_mat(X, B);
  int lapack_info = 0;
  dgesv_(&n, &k, w.data(), &n, pivots.data(), X.data(), &n, &lapack_info);
  if (lapack_info < 0) report(lapack_info, info, "mldivide: illegal values of input arguments!");
  if (lapack_info > 0)
    report(lapack_info, info, "mldivide: failed to find solution of linear system: singular matrix!");
}

void mrdivide(const MATRIX& B, const MATRIX& A, MATRIX& X, int& info) {
  info = 0;
  const int m = B.m, n = B.n;
  if (A.m != n || A.n != n || X.m != m || X.n != n) linalg_error("mrdivide: dimensions do not match!");
  std::vector<int> pivots;
  std::vector<double> bt, at;
  if (!work_alloc(pivots, static_cast<std::size_t>(std::max(n, 0))) || !copy_of(B, bt, true) ||
      !copy_of(A, at, true)) {
    info = linalg_no_memory;
    return;
  }
  int lapack_info = 0;
  // X A = B is solved as its transpose, A^T X^T = B^T: at and bt are transposed copies, and dgesv
  // leaves X^T in bt, n by m.
  dgesv_(&n, &m, at.data(), &n, pivots.data(), bt.data(), &n, &lapack_info);
  // X(i, j) is X^T(j, i), at (j-1) + (i-1)*n in bt; X is written before the status is tested.
  for (int j = 1; j <= X.cols(); ++j)
    for (int i = 1; i <= X.rows(); ++i) X(i, j) = bt[static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(i - 1) * n];
  if (lapack_info < 0) report(lapack_info, info, "mrdivide: illegal values of input arguments!");
  if (lapack_info > 0)
    report(lapack_info, info, "mrdivide: failed to find solution of linear system: singular matrix!");
}

void backslash(const MATRIX& A, std::span<const double> b, std::span<double> x, int& info) {
  info = 0;
  const int m = A.m, n = A.n;
  if (len(b) != m || len(x) != n) linalg_error("backslash: dimensions do not match!");
  // dgelsy reads b from c and writes the solution back into it, so c needs max(m, n) entries: m on
  // entry, n on exit.
  const int ldb = std::max(m, n);
  std::vector<double> w, c;
  std::vector<int> pivots;
  if (!copy_of(A, w) || !work_alloc(c, static_cast<std::size_t>(std::max(ldb, 0))) ||
      !work_alloc(pivots, static_cast<std::size_t>(std::max(n, 0)))) {
    info = linalg_no_memory;
    return;
  }
  std::copy(b.begin(), b.end(), c.begin());
  const int nrhs = 1;
  // dgelsy drops columns that would push the estimated condition past 1/rcond, which gives a
  // minimum-norm least-squares solution for a rank-deficient A; rank receives the effective rank.
  const double rcond = 1e-10;
  int rank = 0;
  const bool done = with_workspace(
      [&](double* work, int lwork, int& lapack_info) {
        dgelsy_(&m, &n, &nrhs, w.data(), &m, c.data(), &ldb, pivots.data(), &rcond, &rank, work,
                &lwork, &lapack_info);
      },
      info);
  if (!done) return;
  // dgelsy reports no positive info, so only argument errors are checked. The first n entries of c
  // hold the solution.
  const int lapack_info = info;
  info = 0;
  std::copy_n(c.begin(), x.size(), x.begin());
  if (lapack_info < 0) report(lapack_info, info, "backslash: illegal values of input arguments!");
}

void syev(const MATRIX& A, std::span<double> w, int& info) {
  info = 0;
  // A w too short for the eigenvalues would be written past its end: refused like a mismatch.
  if (A.m != A.n || static_cast<long long>(w.size()) < A.rows()) linalg_error("syev: dimensions do not match!");
  const int n = A.m;
  const int lwork = n > 0 ? 3 * n - 1 : 1;
  std::vector<double> a, work;
  if (!copy_of(A, a) || !work_alloc(work, static_cast<std::size_t>(lwork))) {
    info = linalg_no_memory;
    return;
  }
  int lapack_info = 0;
  // "N" asks for eigenvalues only, returned in w in ascending order, and only the upper triangle
  // of the copy is read. lwork 3n - 1 is the least that dsyev accepts, and the two trailing 1s are
  // the lengths of the character arguments.
  dsyev_("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &lapack_info, 1, 1);
  if (lapack_info > 0) report(lapack_info, info, "syev: algorithm failed to converge!");
  if (lapack_info < 0) report(lapack_info, info, "syev: illegal values of input arguments!");
}

void chol(const MATRIX& A, MATRIX& R, int& info) {
  info = 0;
  const int n = A.m;
  if (A.n != n || R.m != n || R.n != n) linalg_error("chol: dimensions do not match!");
  // R starts as A's upper triangle with zeros below it, and dpotrf factors it in place into the
  // upper factor with A = R^T R. A's lower triangle is never read.
  for (int j = 1; j <= R.cols(); ++j)
    for (int i = 1; i <= R.rows(); ++i) R(i, j) = i <= j ? A(i, j) : 0.0;
  int lapack_info = 0;
  dpotrf_("U", &n, R.data(), &n, &lapack_info, 1);
  if (lapack_info == 0) return;
  // A positive info k means that the leading minor of order k is not positive definite. info is
  // set before the error line is reported.
  info = linalg_lapack_status + lapack_info;
  if (lapack_info < 0) linalg_error("chol: illegal values of input arguments!");
  linalg_error("chol: factorization could not be completed!");
}

void svd(const MATRIX& A, MATRIX& U, MATRIX& S, MATRIX& VT, int& info) {
  info = 0;
  const int m = A.m, n = A.n;
  if (U.m != m || U.n != m || VT.m != n || VT.n != n || S.m != m || S.n != n)
    linalg_error("svd: dimensions do not match!");
  std::vector<double> w, s;
  if (!copy_of(A, w) || !work_alloc(s, static_cast<std::size_t>(std::max(std::min(m, n), 0)))) {
    info = linalg_no_memory;
    return;
  }
  const bool done = with_workspace(
      [&](double* work, int lwork, int& lapack_info) {
        dgesvd_("A", "A", &m, &n, w.data(), &m, s.data(), U.data(), &m, VT.data(), &n, work,
                &lwork, &lapack_info, 1, 1);
      },
      info);
  if (!done) return;
  const int lapack_info = info;
  info = 0;
  // dgesvd returns the min(m, n) singular values in descending order in s. S is zeroed and gets
  // them on its diagonal before the status is tested.
  assign_mat_scalar(S, 0.0);
  for (std::size_t i = 0; i < s.size(); ++i) S(static_cast<int>(i) + 1, static_cast<int>(i) + 1) = s[i];
  if (lapack_info == 0) return;
  info = linalg_lapack_status + lapack_info;
  if (lapack_info < 0) linalg_error("svd: illegal values of input arguments!");
  linalg_error("svd: decomposition could not be completed!");
}

void qr(const MATRIX& A, MATRIX& R, int& info) {
  info = 0;
  const int m = A.m, n = A.n;
  if (R.m != m || R.n != n) linalg_error("qr: dimensions do not match!");
  std::vector<double> w, tau;
  if (!copy_of(A, w) || !work_alloc(tau, static_cast<std::size_t>(std::max(std::min(m, n), 0)))) {
    info = linalg_no_memory;
    return;
  }
  const bool done = with_workspace(
      [&](double* work, int lwork, int& lapack_info) {
        dgeqrf_(&m, &n, w.data(), &m, tau.data(), work, &lwork, &lapack_info);
      },
      info);
  if (!done) return;
  const int lapack_info = info;
  info = 0;
  // dgeqrf leaves R in the upper triangle of the copy and the Householder vectors below it. Only R
  // is taken and Q is never formed; for m < n, R is upper trapezoidal.
  for (int j = 1; j <= R.cols(); ++j)
    for (int i = 1; i <= R.rows(); ++i)
      R(i, j) = i <= j ? w[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * m] : 0.0;
  if (lapack_info < 0) {
    info = linalg_lapack_status + lapack_info;
    linalg_error("qr: illegal values of input arguments!");
  }
}

void inv(const MATRIX& A, MATRIX& B, int& info) {
  info = 0;
  const int n = A.m;
  if (A.n != n || B.m != n || B.n != n) linalg_error("inv: dimensions do not match!");
  std::vector<double> w;
  std::vector<int> pivots;
  if (!copy_of(A, w) || !work_alloc(pivots, static_cast<std::size_t>(std::max(n, 0)))) {
    info = linalg_no_memory;
    return;
  }
  int lapack_info = 0;
  // LU factorization with partial pivoting. dgetri then turns the factors and pivots into the
  // inverse, in place in w.
  dgetrf_(&n, &n, w.data(), &n, pivots.data(), &lapack_info);
  if (lapack_info < 0) linalg_error("inv: dgetrf: illegal values of input arguments!");
  if (lapack_info > 0) {
    info = linalg_lapack_status + lapack_info;  // exactly singular: B stays as it was
    return;
  }
  const bool done = with_workspace(
      [&](double* work, int lwork, int& getri_info) {
        dgetri_(&n, w.data(), &n, pivots.data(), work, &lwork, &getri_info);
      },
      info);
  if (!done) return;
  lapack_info = info;
  info = 0;
  std::copy(w.begin(), w.end(), B.data());
  if (lapack_info == 0) return;
  info = linalg_lapack_status + lapack_info;
  if (lapack_info < 0) linalg_error("inv: dgetri: illegal values of input arguments!");
}

}  // namespace trv
