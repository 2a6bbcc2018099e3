// Quadratic programs with linear constraints (through the dual) and bounded least squares,
// against the enumeration of active sets with the KKT conditions and against normal equations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "linalg/linalg_fixture.h"
#include "linalg/linalg_reference.h"
#include "linalg/minq.h"

namespace trv {
namespace {

using ref::Dense;
using Vec = std::vector<double>;
using Flags = std::vector<int>;

// The minimiser of c'x + x'Gx/2 subject to A_i x >= b_i (or = b_i on equality rows), by trying
// every set of active inequality rows: the KKT system of the active rows, primal feasibility of
// the others and nonnegative multipliers of the active inequalities.
Vec kkt_enumeration(const Dense& G, const Vec& c, const Dense& A, const Vec& b, const Flags& eq) {
  const int n = G.m, m = A.m;
  Vec best;
  double fbest = INFINITY;
  for (int mask = 0; mask < (1 << m); ++mask) {
    std::vector<int> act;
    bool skip = false;
    for (int i = 0; i < m; ++i) {
      const bool on = (mask >> i) & 1;
      if (eq[i] && !on) skip = true;
      if (on) act.push_back(i);
    }
    if (skip) continue;
    const int k = static_cast<int>(act.size());
    Dense K(n + k, n + k);
    Vec rhs(static_cast<std::size_t>(n + k));
    for (int i = 0; i < n; ++i) {
      rhs[i] = -c[i];
      for (int j = 0; j < n; ++j) K(i, j) = G(i, j);
      for (int a = 0; a < k; ++a) K(i, n + a) = -A(act[a], i);
    }
    for (int a = 0; a < k; ++a) {
      rhs[n + a] = b[act[a]];
      for (int j = 0; j < n; ++j) K(n + a, j) = A(act[a], j);
    }
    const auto s = ref::solve(K, rhs);
    if (!s) continue;
    Vec x(s->begin(), s->begin() + n);
    bool ok = true;
    for (int a = 0; a < k; ++a)
      if (!eq[act[a]] && (*s)[n + a] < -1e-9) ok = false;
    const Vec ax = ref::mul(A, x);
    for (int i = 0; i < m; ++i)
      if (ax[i] < b[i] - 1e-9) ok = false;
    if (!ok) continue;
    const double f = ref::quad(G, c, x);
    if (f < fbest) {
      fbest = f;
      best = x;
    }
  }
  return best;
}

class QpTest : public LinalgTest {};

// An active constraint with b = 0 and x = 0 at the solution leaves a tolerance of almost nothing:
// the multiplier that minq finds with its enlarged diagonal is off by a few units in the 14th
// digit, and even the refined pair misses the test by about 1e-28, so the status is 1.
TEST_F(QpTest, OneVariableOneInequality) {
  struct Case {
    double c, x, y;
    int ier;
  };
  MATRIX A;
  ref::to_matrix(Dense(1, 1), A);
  A(1, 1) = 1.0;
  for (const Case& k : {Case{1, 0, 1, 1}, Case{-1, 1, 0, 0}}) {
    Vec x(1), y(1);
    int ier = -5;
    minqsep(Vec{k.c}, Vec{1}, A, Vec{0}, Flags{0}, 0, Vec{123}, x, y, ier);
    EXPECT_EQ(ier, k.ier);
    EXPECT_NEAR(x[0], k.x, 1e-13);
    EXPECT_NEAR(y[0], k.y, 1e-13);
  }
  MATRIX G;
  ref::to_matrix(Dense(1, 1), G);
  G(1, 1) = 4.0;
  for (const Case& k : {Case{-4, 1, 0, 0}, Case{4, 0, 4, 1}}) {
    Vec x(1), y(1);
    int ier = -5;
    minqdef(Vec{k.c}, G, A, Vec{0}, Flags{0}, 0, Vec{-9}, x, y, ier);
    EXPECT_EQ(ier, k.ier);
    EXPECT_NEAR(x[0], k.x, 1e-13);
    EXPECT_NEAR(y[0], k.y, 1e-12);
  }
  EXPECT_EQ(text(), "");
}

// Random problems: the solution of the enumeration, multipliers that satisfy G x = A'y - c with
// the right signs; minqdef with G = I agrees with minqsep with d = 1.
TEST_F(QpTest, RandomProblemsAgainstKktEnumeration) {
  std::mt19937 rng(17);
  std::normal_distribution<double> N(0.0, 1.0);
  std::uniform_real_distribution<double> U(0.5, 3.0);
  for (int n = 1; n <= 4; ++n) {
    for (int m = 1; m <= 4; ++m) {
      for (int t = 0; t < 6; ++t) {
        Dense A(m, n), Gd(n, n);
        Vec c(n), d(n), b(m);
        Flags eq(m, 0);
        for (double& v : A.a) v = N(rng);
        for (int j = 0; j < n; ++j) {
          c[j] = N(rng);
          d[j] = U(rng);
          Gd(j, j) = d[j];
        }
        for (int i = 0; i < m; ++i) {
          b[i] = N(rng);
          eq[i] = i < n - 1 && t % 2 == 1;  // fewer equalities than variables: feasible
        }
        const Vec expected = kkt_enumeration(Gd, c, A, b, eq);
        if (expected.empty()) continue;
        MATRIX MA, MG;
        ref::to_matrix(A, MA);
        const Dense G = ref::random_spd(n, rng, 0.5);
        ref::to_matrix(G, MG);
        const Vec expected_def = kkt_enumeration(G, c, A, b, eq);

        Vec x(n), y(m), x0(n, 5.0);
        int ier = -5;
        minqsep(c, d, MA, b, eq, 0, x0, x, y, ier);
        EXPECT_EQ(ier, 0) << n << m << t;
        const Vec aty = [&] {
          Vec v(n, 0.0);
          for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) v[j] += A(i, j) * y[i];
          return v;
        }();
        for (int j = 0; j < n; ++j) {
          EXPECT_NEAR(x[j], expected[j], 1e-8) << n << m << t;
          EXPECT_NEAR(d[j] * x[j], aty[j] - c[j], 1e-8);
        }
        for (int i = 0; i < m; ++i) {
          if (!eq[i]) {
            EXPECT_GE(y[i], 0.0);
          }
        }

        if (expected_def.empty()) continue;
        minqdef(c, MG, MA, b, eq, 0, x0, x, y, ier);
        EXPECT_EQ(ier, 0) << n << m << t;
        for (int j = 0; j < n; ++j) EXPECT_NEAR(x[j], expected_def[j], 1e-7) << n << m << t;
      }
    }
  }
}

// An equality whose dual solution the scaled diagonal of the minimiser misses by a few units in
// the last place: the residual test fails, one refinement step on the unclipped residual mends it.
TEST_F(QpTest, RefinementStepMendsTheResidual) {
  MATRIX A, G;
  ref::to_matrix(Dense(1, 2), A);
  A(1, 1) = 1.0;
  A(1, 2) = 3.0;
  Dense I(2, 2);
  I(0, 0) = I(1, 1) = 1.0;
  ref::to_matrix(I, G);
  Vec x(2), y(1), xd(2), yd(1);
  int ier = -5, ierd = -5;
  minqsep(Vec{0.3, -1}, Vec{1, 1}, A, Vec{7}, Flags{1}, 1, Vec{0, 0}, x, y, ier);
  EXPECT_NE(text().find(" one step of iterative refinement:"), std::string::npos);
  EXPECT_EQ(ier, 0);
  EXPECT_NEAR(x[0] + 3 * x[1], 7.0, 1e-14);
  minqdef(Vec{0.3, -1}, G, A, Vec{7}, Flags{1}, 0, Vec{0, 0}, xd, yd, ierd);
  EXPECT_EQ(ierd, 0);
  EXPECT_NEAR(xd[0], x[0], 1e-13);
  EXPECT_NEAR(yd[0], y[0], 1e-13);
}

TEST_F(QpTest, EdgesAndRejections) {
  MATRIX A;
  ref::to_matrix(Dense(2, 2), A);
  Vec x(2), y(2);
  int ier = 0;
  // Several wrong lengths: only the first message; the solution set to 1e100.
  minqsep(Vec{1}, Vec{1}, A, Vec{1}, Flags{0, 0}, 0, Vec{0, 0}, x, y, ier);
  EXPECT_EQ(text(), " minqsep: wrong dimension of c vector!\n");
  EXPECT_EQ(ier, -1);
  EXPECT_EQ(x[1], 1e100);
  EXPECT_EQ(y[0], 1e100);
  ConsoleCapture c2;
  minqsep(Vec{1, 1}, Vec{1, 0}, A, Vec{1, 1}, Flags{0, 0}, 0, Vec{0, 0}, x, y, ier);
  EXPECT_EQ(c2.text(), " minqsep: diagonal must be positive!\n");
  MATRIX G3;
  ref::to_matrix(Dense(2, 3), G3);
  ConsoleCapture c3;
  minqdef(Vec{1, 1}, G3, A, Vec{1, 1}, Flags{0, 0}, 0, Vec{0, 0}, x, y, ier);
  EXPECT_EQ(c3.text(), " minqdef: wrong dimensions of G matrix!\n");
  EXPECT_EQ(ier, -1);

  // No constraint rows: the free minimiser -c./d; no variables: feasibility of 0 >= b.
  MATRIX none;
  ref::to_matrix(Dense(0, 2), none);
  Vec yy;
  minqsep(Vec{2, -3}, Vec{4, 1}, none, Vec{}, Flags{}, 0, Vec{0, 0}, x, yy, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(x, (Vec{-0.5, 3}));
  MATRIX novars;
  ref::to_matrix(Dense(2, 0), novars);
  Vec x_empty, y2(2, 9.0);
  minqsep(Vec{}, Vec{}, novars, Vec{-1, 0}, Flags{0, 1}, 0, Vec{}, x_empty, y2, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(y2, (Vec{0, 0}));
  minqsep(Vec{}, Vec{}, novars, Vec{1, 0}, Flags{0, 0}, 0, Vec{}, x_empty, y2, ier);
  EXPECT_EQ(ier, 1);
}

struct Rls {
  Vec x;
  double relstep = -1;
  int ier = -5;
};

Rls run_rls(const Dense& A, const Vec& b, std::optional<Vec> x0 = std::nullopt, std::optional<Vec> r = std::nullopt) {
  MATRIX M;
  ref::to_matrix(A, M);
  Rls out;
  out.x.assign(static_cast<std::size_t>(A.n), -7.0);
  std::optional<std::span<const double>> sx0, sr;
  if (x0) sx0 = *x0;
  if (r) sr = *r;
  rls(M, b, out.x, out.relstep, out.ier, sx0, sr);
  return out;
}

TEST_F(QpTest, BoundedLeastSquaresSmallCases) {
  Dense A(1, 1);
  A(0, 0) = 2.0;
  struct Case {
    std::optional<Vec> x0, r;
    double x, relstep;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 2.0, 0.001},
      {Vec{0}, Vec{1}, 1.0, 1.0},
      {Vec{0.5}, std::nullopt, 1.0, 1.0},
  };
  for (const Case& k : cases) {
    const Rls r = run_rls(A, {4}, k.x0, k.r);
    EXPECT_EQ(r.ier, 0);
    EXPECT_NEAR(r.x[0], k.x, 1e-12);
    EXPECT_NEAR(r.relstep, k.relstep, 1e-12);
  }
  // A zero column keeps its start value; all columns zero: the start and relstep 1.
  Dense Z(2, 2);
  Z(0, 0) = 1.0;
  Z(1, 0) = 1.0;
  Rls r = run_rls(Z, {2, 2}, Vec{0.5, 3.0}, Vec{10, 10});
  EXPECT_NEAR(r.x[0], 2.0, 1e-12);
  EXPECT_EQ(r.x[1], 3.0);
  r = run_rls(Dense(2, 2), {1, 1}, Vec{0.5, 3.0}, Vec{1, 1});
  EXPECT_EQ(r.x, (Vec{0.5, 3.0}));
  EXPECT_EQ(r.relstep, 1.0);
  // b = A x0: nothing to do.
  r = run_rls(Z, {1, 1}, Vec{1, 4}, Vec{1, 1});
  EXPECT_EQ(r.x, (Vec{1, 4}));
  EXPECT_EQ(r.relstep, 1.0);
  // A zero half-width pins the component and keeps relstep a number.
  r = run_rls(A, {4}, Vec{0.0});
  EXPECT_EQ(r.x[0], 0.0);
  EXPECT_EQ(r.relstep, 0.0);
  EXPECT_EQ(text(), "");
  // Several wrong lengths: the first message only.
  r = run_rls(A, {4, 5}, Vec{1, 2});
  EXPECT_EQ(text(), " rls: wrong dimension of b vector!\n");
  EXPECT_EQ(r.ier, -1);
  EXPECT_EQ(r.x[0], 1e100);
  EXPECT_EQ(r.relstep, 1e100);
}

TEST_F(QpTest, BoundedLeastSquaresAgainstReferences) {
  std::mt19937 rng(23);
  std::normal_distribution<double> N(0.0, 1.0);
  for (int n = 1; n <= 4; ++n) {
    for (int t = 0; t < 10; ++t) {
      const int m = n + 2;
      Dense A(m, n);
      Vec b(m), x0(n), r(n);
      for (double& v : A.a) v = N(rng);
      for (double& v : b) v = 3 * N(rng);
      for (int j = 0; j < n; ++j) {
        x0[j] = N(rng);
        r[j] = 0.05 + 0.3 * std::fabs(N(rng));
      }
      Dense AtA(n, n);
      Vec atb(n, 0.0), atw(n, 0.0);
      const Vec ax0 = ref::mul(A, x0);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          for (int k = 0; k < m; ++k) AtA(i, j) += A(k, i) * A(k, j);
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < m; ++k) {
          atb[j] += A(k, j) * b[k];
          atw[j] -= A(k, j) * (b[k] - ax0[k]);
        }
      // The wide default box: the normal equations.
      const Vec normal = *ref::solve(AtA, atb);
      Rls wide = run_rls(A, b);
      EXPECT_EQ(wide.ier, 0);
      EXPECT_LT(wide.relstep, 1.0);
      for (int j = 0; j < n; ++j) EXPECT_NEAR(wide.x[j], normal[j], 1e-8);
      // A tight box around x0: the enumeration of the box problem in the correction.
      Vec lo(n), hi(n);
      for (int j = 0; j < n; ++j) {
        lo[j] = -r[j];
        hi[j] = r[j];
      }
      const Vec dy = ref::box_qp(AtA, atw, lo, hi);
      Rls tight = run_rls(A, b, x0, r);
      EXPECT_EQ(tight.ier, 0);
      for (int j = 0; j < n; ++j) EXPECT_NEAR(tight.x[j], x0[j] + dy[j], 1e-8);
    }
  }
}

}  // namespace
}  // namespace trv
