// The matrix library: containers, assignments, products, norms, factorizations and solves,
// checked against plain arithmetic and closed forms; fatal errors print and stop.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <iostream>
#include <random>
#include <vector>

#include "linalg/linalg_fixture.h"
#include "linalg/linalg_reference.h"

namespace trv {
namespace {

using ref::Dense;
using Vec = std::vector<double>;

// Copies the given values into the first slots of fresh storage in column-major order; an empty
// list leaves the storage as create_mat set it, which the tests read as zeros.
MATRIX make(int m, int n, const Vec& column_major) {
  MATRIX A;
  int info = 0;
  create_mat(A, m, n, info);
  EXPECT_EQ(info, 0);
  for (std::size_t k = 0; k < column_major.size(); ++k) A.values[k] = column_major[k];
  return A;
}

class MatrixTest : public LinalgTest {};

TEST_F(MatrixTest, CreationAndSizes) {
  MATRIX A;
  int info = -1;
  create_mat(A, 0, 3, info);
  EXPECT_EQ(info, 0);
  EXPECT_TRUE(A.created());
  EXPECT_EQ(size(A, 1), 0);
  EXPECT_EQ(size(A, 2), 3);
  destroy_mat(A);
  create_mat(A, -2, 2, info);  // the negative size is kept, no rows are allocated
  EXPECT_EQ(info, 0);
  EXPECT_EQ(size(A, 1), -2);
  destroy_mat(A);
  EXPECT_EQ(size(A, 1), 0);
  create_mat(A, 2, 2, info);
  EXPECT_EQ(mat_get(A, 2, 2), 0.0);
  mat_set(A, 2, 1, 4.5);
  EXPECT_EQ(A.values[1], 4.5);  // column-major

  // Storage that cannot be had: info 100, sizes kept, a later creation allowed.
  MATRIX H;
  // INT_MAX by INT_MAX cannot be allocated: info is linalg_no_memory and the sizes stay recorded,
  // yet the matrix counts as not created, so the next create_mat is accepted rather than stopping
  // with the already-created error.
  create_mat(H, INT_MAX, INT_MAX, info);
  EXPECT_EQ(info, linalg_no_memory);
  EXPECT_FALSE(H.created());
  EXPECT_EQ(size(H, 1), INT_MAX);
  create_mat(H, 1, 1, info);
  EXPECT_EQ(info, 0);

  MATRIX never;
  destroy_mat(never);
  EXPECT_EQ(never.m, 0);
}

TEST_F(MatrixTest, Assignments) {
  MATRIX A = make(2, 3, {});
  const Vec diag = {5, 7};
  // Filling a 2 by 3 matrix from a diagonal of length 2 writes a warning line but goes on:
  // column-major storage puts 5 at slot 0 and 7 at slot 3.
  assign_mat_diag(A, diag);
  EXPECT_EQ(text(), " warning: matrix is assigned from a vector!\n");
  const Vec expected = {5, 0, 0, 7, 0, 0};
  EXPECT_EQ(Vec(A.values.get(), A.values.get() + 6), expected);

  MATRIX B = make(2, 3, {});
  B = A;
  EXPECT_EQ(Vec(B.values.get(), B.values.get() + 6), expected);
  MATRIX empty;
  empty.m = 2;
  empty.n = 3;
  B = empty;  // a source without values empties the target, sizes kept
  EXPECT_FALSE(B.created());
  EXPECT_EQ(B.m, 2);
  B = A;  // and an empty target gets storage of its own
  EXPECT_EQ(B(2, 2), 7.0);
  B = 1.5;
  EXPECT_EQ(B(1, 3), 1.5);

  VECTOR v, w;
  int info = 0;
  create_vec(v, 2, info);
  create_vec(w, 2, info);
  v = Vec{1.0, 2.0};
  w = v;
  EXPECT_EQ(vec_get(w, 2), 2.0);
  w = 3.0;
  EXPECT_EQ(vec_get(w, 1), 3.0);
  EXPECT_EQ(dot(v, w), 9.0);
  VECTOR z;
  create_vec(z, 2, info);
  // z = 2v - w = {2 - 3, 4 - 3} = {-1, 1}.
  vector_add(2.0, v, -1.0, w, z);
  EXPECT_EQ(vec_get(z, 1), -1.0);
  EXPECT_EQ(vec_get(z, 2), 1.0);
  EXPECT_EQ(vector_norm(z, 2), std::sqrt(2.0));
}

// Each statement runs under fatal(), which catches the exception the fixture's stop handler throws
// and returns the text after " error: ", so all cases run in one process.
TEST_F(MatrixTest, FatalErrorsPrintTwoLinesAndStop) {
  MATRIX A = make(2, 3, {}), B = make(3, 2, {}), S = make(2, 2, {});
  const Vec two = {1, 2}, three = {1, 2, 3};
  Vec out2(2), out3(3);
  int info = 0;
  struct Case {
    std::function<void()> run;
    const char* message;
  };
  const Case cases[] = {
      {[&] { create_mat(A, 1, 1, info); }, "create_mat: matrix is already created!"},
      {[&] { (void)size(A, 3); }, "size: dimension index must be 1 or 2!"},
      {[&] { B = A; }, "assignment to matrix: dimensions do not match!"},
      {[&] { assign_mat_diag(A, three); }, "assignment to matrix: dimensions do not match!"},
      {[&] { gemv(1, 0, 'n', S, two, two, out2); }, "gemv: dimensions do not match!"},
      {[&] { gemv(1, 0, 'N', A, two, two, out2); }, "gemv: dimensions do not match!"},
      {[&] { gemm(1, 0, 'N', 'X', A, B, S, S); }, "gemm: illegal values of flagA or flagB!"},
      {[&] { gemm(1, 0, 'N', 'T', A, B, S, S); }, "gemm: dimensions do not match!"},
      {[&] { set_diag(A, three); }, "set_diag: dimensions do not match!"},
      {[&] { (void)array_norm(two, 0); }, "array_norm: n must be 1 or 2 or 3!"},
      {[&] { (void)matrix_norm(S, 2); }, "matrix_norm: case n = 2 is not yet implemented (can be done by svd)!"},
      {[&] { (void)matrix_norm(S, 4); }, "matrix_norm: abs(n) must be 1 or 2 or 3!"},
      {[&] { gesv('n', S, two, out2, info); }, "gesv: illegal value of flag!"},
      {[&] { gesv('N', S, three, out2, info); }, "gesv: dimensions do not match!"},
      {[&] { syev(S, std::span<double>(out2).first(1), info); }, "syev: dimensions do not match!"},
      {[&] { chol(S, S, info); }, "chol: factorization could not be completed!"},
      {[&] { inv(A, S, info); }, "inv: dimensions do not match!"},
  };
  for (const Case& c : cases) EXPECT_EQ(fatal(c.run), c.message) << c.message;
}

// Outside the fixture the stop handler is not replaced, so the stop ends the process with status
// 1; the console goes to stderr so both lines of the message can be matched.
TEST(MatrixDeathTest, FatalErrorEndsTheProgramWithFailureStatus) {
  EXPECT_EXIT(
      {
        set_console(&std::cerr);
        MATRIX A;
        (void)size(A, 0);
      },
      ::testing::ExitedWithCode(1),
      " error: size: dimension index must be 1 or 2!\n numerical difficulties; please report to ");
}

TEST_F(MatrixTest, Products) {
  const MATRIX A = make(2, 2, {1, 3, -2, -4});  // [1 -2; 3 -4]
  const Vec x = {1, 1}, zero = {0, 0};
  Vec y(2);
  struct Case {
    char flag;
    Vec expected;
  };
  // With x = {1, 1}: 'N' gives the row sums of A, {-1, -1}; 'T' the column sums, {4, -6}; 'A'
  // gives {3, 7}, the row sums of magnitudes.
  for (const Case& c : {Case{'A', {3, 7}}, Case{'N', {-1, -1}}, Case{'T', {4, -6}}}) {
    gemv(1, 0, c.flag, A, x, zero, y);
    EXPECT_EQ(y, c.expected) << c.flag;
  }
  // y = 2 A x - y0 = 2{-1, -1} - {1, 1} = {-3, -3}.
  gemv(2, -1, 'N', A, x, Vec{1, 1}, y);
  EXPECT_EQ(y, (Vec{-3, -3}));

  // An empty matrix leaves y as it was, not even copied from y0.
  const MATRIX E = make(3, 0, {});
  Vec y3 = {7, 8, 9};
  gemv(1, 1, 'N', E, Vec{}, Vec{1, 1, 1}, y3);
  EXPECT_EQ(y3, (Vec{7, 8, 9}));

  // gemm against plain products for every flag pair.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> U(-1, 1);
  Dense a(2, 3), b(3, 4);
  for (double& v : a.a) v = U(rng);
  for (double& v : b.a) v = U(rng);
  MATRIX Ma, Mb, Mat = make(3, 2, {}), Mbt = make(4, 3, {});
  ref::to_matrix(a, Ma);
  ref::to_matrix(b, Mb);
  trans(Ma, Mat);
  trans(Mb, Mbt);
  EXPECT_EQ(Mat(3, 1), a(0, 2));
  for (char fa : {'N', 'T'})
    for (char fb : {'N', 'T'}) {
      MATRIX Y0 = make(2, 4, Vec(8, 1.0)), Y = make(2, 4, {});
      // Each operand is passed in the shape its flag turns back into a or b, so every pair must
      // give 2 a b + 0.5 Y0 with Y0 all ones.
      gemm(2.0, 0.5, fa, fb, fa == 'N' ? Ma : Mat, fb == 'N' ? Mb : Mbt, Y0, Y);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j) {
          double s = 0.5;
          for (int k = 0; k < 3; ++k) s += 2.0 * a(i, k) * b(k, j);
          EXPECT_NEAR(Y(i + 1, j + 1), s, 1e-14);
        }
    }
}

TEST_F(MatrixTest, NormsDiagonalsAndCounts) {
  const MATRIX A = make(2, 2, {1, 3, -2, 4});  // [1 -2; 3 4]
  // For [1 -2; 3 4]: order 1 is the largest column sum of magnitudes (6), order 3 the largest row
  // sum (7); negative orders treat the entries as one vector: sum 10, root of squares sqrt(30),
  // largest 4.
  EXPECT_EQ(matrix_norm(A, 1), 6.0);
  EXPECT_EQ(matrix_norm(A, 3), 7.0);
  EXPECT_EQ(matrix_norm(A, -1), 10.0);
  EXPECT_EQ(matrix_norm(A, -2), std::sqrt(30.0));
  EXPECT_EQ(matrix_norm(A, -3), 4.0);
  const Vec v = {3, -4};
  EXPECT_EQ(array_norm(v, 1), 7.0);
  EXPECT_EQ(array_norm(v, 2), 5.0);
  EXPECT_EQ(array_norm(v, 3), 4.0);
  EXPECT_EQ(array_norm(Vec{}, 2), 0.0);
  EXPECT_EQ(array_norm(Vec{NAN, 2.0}, 3), 2.0);

  MATRIX B = make(2, 3, {1, 2, 3, 4, 5, 6});
  set_diag(B, Vec{9, 8});
  Vec d(2);
  get_diag(B, d);
  EXPECT_EQ(d, (Vec{9, 8}));
  EXPECT_EQ(B(1, 3), 5.0);  // the third column is untouched
  // -0.0 equals zero and is not counted; NaN is, so the count is 2.
  const MATRIX C = make(2, 2, {0.0, -0.0, NAN, 1.5});
  EXPECT_EQ(matrix_nnz(C), 2);
}

TEST_F(MatrixTest, SolvesAndFactorizations) {
  int info = -1;
  const MATRIX A = make(2, 2, {1, 0, 2, 1});  // [1 2; 0 1]
  Vec x(2);
  // 'T' solves A'x = b with A' = [1 0; 2 1]: x1 = 1, then 2 + x2 = 3.
  gesv('T', A, Vec{1, 3}, x, info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(x, (Vec{1, 1}));
  gesv('N', A, Vec{1, 3}, x, info);
  EXPECT_EQ(x, (Vec{-5, 3}));

  const MATRIX S = make(2, 2, {0, 0, 0, 1});
  gesv('N', S, Vec{1, 1}, x, info);
  // A singular system is reported through info with a console line, without stopping.
  EXPECT_EQ(info, linalg_lapack_status + 1);
  EXPECT_EQ(text(), " gesv: failed to find solution of linear system: singular matrix!\n");
  MATRIX B = make(2, 2, {5, 5, 5, 5});
  inv(S, B, info);
  EXPECT_EQ(info, linalg_lapack_status + 1);
  EXPECT_EQ(B(1, 1), 5.0);
  inv(A, B, info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(B(1, 2), -2.0);

  // syev reads only the upper triangle.
  const MATRIX Sy = make(2, 2, {2, 99, 1, 2});
  Vec w(2);
  // The upper triangle [2 1; 1 2] has eigenvalues 1 and 3, returned ascending; the 99 below the
  // diagonal is ignored.
  syev(Sy, w, info);
  EXPECT_NEAR(w[0], 1.0, 1e-15);
  EXPECT_NEAR(w[1], 3.0, 1e-15);

  std::mt19937 rng(11);
  const Dense G = ref::random_spd(4, rng);
  MATRIX MG, R = make(4, 4, {});
  ref::to_matrix(G, MG);
  chol(MG, R, info);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 4; ++k) s += R(k, i) * R(k, j);
      EXPECT_NEAR(s, G(i - 1, j - 1), 1e-12);
      if (i > j) {
        EXPECT_EQ(R(i, j), 0.0);
      }
    }

  // qr: R'R = A'A, zeros below the diagonal; svd: U S VT = A.
  std::uniform_real_distribution<double> U(-1, 1);
  Dense a(3, 2);
  for (double& v : a.a) v = U(rng);
  MATRIX Ma, Rq = make(3, 2, {});
  ref::to_matrix(a, Ma);
  qr(Ma, Rq, info);
  EXPECT_EQ(Rq(2, 1), 0.0);
  EXPECT_EQ(Rq(3, 2), 0.0);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) {
      double s = 0.0, t = 0.0;
      for (int k = 1; k <= 3; ++k) {
        s += Rq(k, i) * Rq(k, j);
        t += a(k - 1, i - 1) * a(k - 1, j - 1);
      }
      EXPECT_NEAR(s, t, 1e-14);
    }
  Dense a23(2, 3);
  for (double& v : a23.a) v = U(rng);
  // Ss starts at 9 everywhere so that its zero off-diagonal entry shows svd wrote it.
  MATRIX M23, Uu = make(2, 2, {}), Ss = make(2, 3, Vec(6, 9.0)), Vt = make(3, 3, {});
  ref::to_matrix(a23, M23);
  svd(M23, Uu, Ss, Vt, info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(Ss(1, 2), 0.0);
  EXPECT_GE(Ss(1, 1), Ss(2, 2));
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 2; ++k) s += Uu(i, k) * Ss(k, k) * Vt(k, j);
      EXPECT_NEAR(s, a23(i - 1, j - 1), 1e-14);
    }

  // backslash: least squares with full rank; the minimum-norm solution with equal columns.
  const MATRIX L = make(3, 2, {1, 1, 1, 0, 1, 2});
  Vec xl(2);
  // The normal equations [3 3; 3 5] x = {7, 10} give slope 1.5 and intercept (7 - 4.5) / 3 = 5/6.
  backslash(L, Vec{1, 2, 4}, xl, info);
  EXPECT_NEAR(xl[0], 5.0 / 6.0, 1e-14);  // the line through (0,1), (1,2), (2,4)
  EXPECT_NEAR(xl[1], 1.5, 1e-14);
  const MATRIX Eq = make(2, 2, {1, 1, 1, 1});
  // The columns are equal, so x1 + x2 = 2 has many solutions; the one of least norm is {1, 1}.
  backslash(Eq, Vec{2, 2}, xl, info);
  EXPECT_NEAR(xl[0], 1.0, 1e-14);
  EXPECT_NEAR(xl[1], 1.0, 1e-14);

  // mldivide and mrdivide.
  const MATRIX Bm = make(2, 2, {1, 3, 2, 4});
  MATRIX X = make(2, 2, {});
  mldivide(A, Bm, X, info);  // A X = B
  EXPECT_EQ(X(1, 1), 1.0 - 2 * 3.0);
  EXPECT_EQ(X(2, 2), 4.0);
  mrdivide(Bm, A, X, info);  // X A = B
  EXPECT_EQ(X(1, 1), 1.0);
  EXPECT_EQ(X(1, 2), 2.0 - 2 * 1.0);
}

}  // namespace
}  // namespace trv
