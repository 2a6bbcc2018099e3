// Updates of an LDL' factorization, checked by reconstructing L diag(d) L' and comparing it with
// the matrix it should factor; a refusal leaves the factor bit for bit as it was and returns a
// direction of non-positive curvature.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "linalg/ldl.h"
#include "linalg/linalg_fixture.h"
#include "linalg/linalg_reference.h"

namespace trv {
namespace {

using ref::Dense;
using Vec = std::vector<double>;
constexpr double eps = 0x1p-52;

Dense product(const MATRIX& L, const Vec& d) {
  const int n = L.m;
  Dense A(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += L(i, k) * d[k - 1] * L(j, k);
      A(i - 1, j - 1) = s;
    }
  return A;
}

void expect_factors(const MATRIX& L, const Vec& d, const Dense& A, double tol, const char* what) {
  const Dense P = product(L, d);
  for (int i = 0; i < A.m; ++i) {
    EXPECT_EQ(L(i + 1, i + 1), 1.0) << what;
    for (int j = 0; j < A.n; ++j) {
      EXPECT_NEAR(P(i, j), A(i, j), tol) << what << " at " << i << "," << j;
      if (j > i) {
        EXPECT_EQ(L(i + 1, j + 1), 0.0) << what;
      }
    }
  }
}

bool same_bits(const MATRIX& L, const MATRIX& L0, const Vec& d, const Vec& d0) {
  const std::size_t n = d.size();
  return std::memcmp(L.data(), L0.data(), n * n * sizeof(double)) == 0 &&
         std::memcmp(d.data(), d0.data(), n * sizeof(double)) == 0;
}

bool empty(const Vec& p) {
  for (double v : p)
    if (v != linalg_empty) return false;
  return true;
}

// The factor of A, built as the minimiser builds it: from the identity by ldlup of 1, 2, ... n,
// each with the column of A over the indices already in.
void factor_by_updates(const Dense& A, MATRIX& L, Vec& d) {
  const int n = A.m;
  int info = 0;
  create_mat(L, n, n, info);
  d.assign(static_cast<std::size_t>(n), 1.0);
  set_diag(L, d);
  Vec g(static_cast<std::size_t>(n)), p(static_cast<std::size_t>(n));
  for (int j = 1; j <= n; ++j) {
    std::fill(g.begin(), g.end(), 0.0);
    for (int i = 1; i <= j; ++i) g[i - 1] = A(i - 1, j - 1);
    ldlup(L, d, j, g, p, info);
    ASSERT_EQ(info, 0);
    ASSERT_TRUE(empty(p));
  }
}

class LdlTest : public LinalgTest {};

TEST_F(LdlTest, UpdatesAndDowndatesReconstructTheTarget) {
  std::mt19937 rng(3);
  for (int n = 1; n <= 6; ++n) {
    const Dense A = ref::random_spd(n, rng);
    MATRIX L;
    Vec d;
    factor_by_updates(A, L, d);
    expect_factors(L, d, A, 1e-11, "build");
    for (int j = 1; j <= n; ++j) {
      // Down: row and column j become unit ones; the leading rows stay bit for bit.
      MATRIX Lb;
      int info = 0;
      create_mat(Lb, n, n, info);
      Lb = L;
      const Vec db = d;
      ldldown(L, d, j, info);
      ASSERT_EQ(info, 0);
      Dense Aj = A;
      for (int k = 0; k < n; ++k) Aj(j - 1, k) = Aj(k, j - 1) = 0.0;
      Aj(j - 1, j - 1) = 1.0;
      expect_factors(L, d, Aj, 1e-11, "down");
      for (int r = 1; r < j; ++r) {
        EXPECT_EQ(d[r - 1], db[r - 1]);
        for (int c = 1; c <= n; ++c) EXPECT_EQ(L(r, c), Lb(r, c));
      }
      // Up again with the full former column gives back the factor of A.
      Vec g(static_cast<std::size_t>(n)), p(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) g[k] = A(k, j - 1);
      ldlup(L, d, j, g, p, info);
      ASSERT_EQ(info, 0);
      EXPECT_TRUE(empty(p));
      expect_factors(L, d, A, 1e-10, "up");
    }
  }
}

TEST_F(LdlTest, RankOneModification) {
  std::mt19937 rng(8);
  std::normal_distribution<double> N(0.0, 1.0);
  for (int n = 1; n <= 6; ++n) {
    const Dense A = ref::random_spd(n, rng);
    MATRIX L;
    Vec d;
    factor_by_updates(A, L, d);
    Vec u(static_cast<std::size_t>(n)), p(static_cast<std::size_t>(n));
    for (double& v : u) v = N(rng);
    if (n > 2) u[1] = 0.0;  // a zero entry on entry that the sweep makes nonzero

    // Up: always goes through.
    int info = -1;
    ldlrk1(L, d, 0.7, u, p, info);
    EXPECT_EQ(info, 0);
    EXPECT_TRUE(empty(p));
    Dense B = A;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) B(i, j) += 0.7 * u[i] * u[j];
    expect_factors(L, d, B, 1e-10, "rank one up");

    // Down past definiteness: refused, factor unchanged, direction of curvature delta <= n eps.
    const double alp = -2.0 / ref::dotv(u, *ref::solve(B, u));
    MATRIX L0;
    create_mat(L0, n, n, info);
    L0 = L;
    const Vec d0 = d;
    ldlrk1(L, d, alp, u, p, info);
    EXPECT_EQ(info, 0);
    ASSERT_FALSE(empty(p));
    EXPECT_TRUE(same_bits(L, L0, d, d0));
    int k = n;
    while (p[k - 1] == 0.0) --k;
    EXPECT_EQ(p[k - 1], 1.0);
    Dense C = B;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) C(i, j) += alp * u[i] * u[j];
    EXPECT_LE(ref::dotv(p, ref::mul(C, p)), n * eps + 1e-10);
  }
}

TEST_F(LdlTest, RankOneEdges) {
  MATRIX L;
  int info = -1;
  create_mat(L, 2, 2, info);
  Vec d = {2.0, 3.0}, p(2, 0.0);
  set_diag(L, Vec{1, 1});
  ldlrk1(L, d, 1.0, Vec{}, p, info);  // empty u: nothing at all, not even the size test
  EXPECT_EQ(info, 0);
  EXPECT_EQ(p[0], 0.0);
  ldlrk1(L, d, 0.0, Vec{1, 1}, p, info);
  EXPECT_TRUE(empty(p));
  EXPECT_EQ(d, (Vec{2.0, 3.0}));
  // A pivot exactly at n eps gives up (the test is <=): e_1.
  d = {2 * eps + 1.0, 1.0};
  ldlrk1(L, d, -1.0, Vec{1, 0}, p, info);
  EXPECT_EQ(p, (Vec{1.0, 0.0}));
  EXPECT_EQ(fatal([&] { ldlrk1(L, d, 1.0, Vec{1, 2, 3}, p, info); }), "ldlrk1: dimensions do not match!");
  EXPECT_EQ(fatal([&] { ldlup(L, d, 1, Vec{1}, p, info); }), "ldlup: dimensions do not match!");
  Vec d3(3);
  EXPECT_EQ(fatal([&] { ldldown(L, d3, 1, info); }), "ldldown: dimensions do not match!");
}

TEST_F(LdlTest, UpdateRefusedWhenNotPositiveDefinite) {
  std::mt19937 rng(21);
  std::normal_distribution<double> N(0.0, 1.0);
  const int n = 5;
  for (int j = 1; j <= n; ++j) {
    for (int trailing = 0; trailing < 2; ++trailing) {
      // Factor of A with j out (a unit row and column); the new column makes A' indefinite, either
      // at the new pivot or only in the trailing block.
      const Dense A = ref::random_spd(n, rng, 0.5);
      MATRIX L;
      Vec d;
      factor_by_updates(A, L, d);
      int info = 0;
      ldldown(L, d, j, info);
      Vec g(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) g[k] = A(k, j - 1);
      Dense Aj = A;
      if (trailing && j < n) {
        for (int k = j; k < n; ++k) g[k] = 10.0 * (k + 1);  // large off-diagonal coupling
      } else {
        g[j - 1] = -1.0;  // a negative diagonal fails at the pivot
      }
      for (int k = 0; k < n; ++k) Aj(k, j - 1) = Aj(j - 1, k) = g[k];
      MATRIX L0;
      create_mat(L0, n, n, info);
      L0 = L;
      const Vec d0 = d;
      Vec p(static_cast<std::size_t>(n));
      ldlup(L, d, j, g, p, info);
      ASSERT_EQ(info, 0);
      ASSERT_FALSE(empty(p)) << j;
      EXPECT_TRUE(same_bits(L, L0, d, d0));
      const double curvature = ref::dotv(p, ref::mul(Aj, p));
      EXPECT_LE(curvature, n * eps + 1e-9 * ref::dotv(p, p)) << j;
      if (!trailing || j == n) {
        EXPECT_EQ(p[j - 1], j == 1 ? 1.0 : -1.0);
        for (int k = j; k < n; ++k) EXPECT_EQ(p[k], 0.0);
      }
    }
  }
}

TEST_F(LdlTest, FirstIndexUpdateOnUnitRows) {
  // j = 1 with every other row a unit row and no coupling: only d(1) changes.
  MATRIX L;
  int info = 0;
  create_mat(L, 3, 3, info);
  Vec d = {1, 1, 1}, p(3);
  set_diag(L, d);
  ldlup(L, d, 1, Vec{4, 0, 0}, p, info);
  EXPECT_EQ(d, (Vec{4, 1, 1}));
  EXPECT_EQ(L(2, 1), 0.0);
  // g(1) <= n eps gives e_1 (+1).
  Vec d2 = {1, 1, 1};
  ldldown(L, d2, 1, info);
  ldlup(L, d2, 1, Vec{3 * eps, 1, 0}, p, info);
  EXPECT_EQ(p, (Vec{1, 0, 0}));
}

}  // namespace
}  // namespace trv
