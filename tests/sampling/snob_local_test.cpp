// Local models of the sampling method: the point inside a box, the soft merit, the local fits.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/console_capture.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/local.h"
#include "sampling/snobfit/points.h"
#include "sampling/snobfit/uniform.h"
#include "sampling/snob_fixture.h"

namespace trv::snob {
namespace {

TEST(SnobPoint, HalfwayToTheFartherFace) {
  DVec y;
  double fy = 0;
  int ifail = -7;
  snobpoint(DVec{0.25}, DVec{0}, DVec{1}, DVec{2, 0.5}, DVec{1}, 2, DVec{0}, DVec{1}, DVec{0.25}, y, fy, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(y, (DVec{0.75}));
  EXPECT_EQ(fy, 7.5);

  // The centre moves up; a box beyond the search box stays within the intersection.
  snobpoint(DVec{0.5, 3}, DVec{0, 2}, DVec{1, 5}, DVec{1, 0.1}, DVec{0, 0}, 1, DVec{0, 0}, DVec{1, 3.5}, DVec{0.01, 0.01},
            y, fy, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_DOUBLE_EQ(y(1), 0.75);
  EXPECT_GE(y(2), 2.0);
  EXPECT_LE(y(2), 3.5);

  // No step: the value plus sigma times the uncertainty.
  snobpoint(DVec{1}, DVec{0.5}, DVec{1.5}, DVec{3, 0.5}, DVec{7}, 2, DVec{1}, DVec{1}, DVec{1}, y, fy, ifail);
  EXPECT_EQ(y, (DVec{1}));
  EXPECT_EQ(fy, 4.0);
}

TEST(SnobPoint, ArgumentChecks) {
  ConsoleCapture console;
  DVec y;
  double fy = 0;
  int ifail = 0;
  const DVec one{0.5}, two{0, 1};
  struct Case {
    DVec xl, g, u, dx, f0;
  } cases[] = {{one, one, two, one, two}, {two, one, one, one, two}, {one, two, one, one, two},
               {one, one, one, two, two}, {one, one, one, one, one}};
  for (const auto& c : cases) {
    snobpoint(one, c.xl, one, c.f0, c.g, 1, c.u, one, c.dx, y, fy, ifail);
    EXPECT_EQ(ifail, -1);
    EXPECT_EQ(y.size(), 1);
  }
  EXPECT_EQ(console.text(),
            " snobpoint: dimensions of u & v do not match!\n snobpoint: dimensions of xl & xu do not match!\n"
            " snobpoint: wrong dimension of g array!\n snobpoint: wrong dimension of dx array!\n"
            " snobpoint: wrong dimension of f0 array!\n");
}

TEST(SnobSoftMerit, Cases) {
  ConsoleCapture console;
  double fm = 0;
  int ifail = -7;
  softmerit(2, DVec{1, 2}, DVec{0, 0}, DVec{3, 3}, 1, 1, DVec{1, 1}, fm, ifail);
  EXPECT_EQ(fm, 0.5);  // within bounds: q = 1 / (1 + 1)
  softmerit(1, DVec{4}, DVec{0}, DVec{3}, 1, 1, DVec{1}, fm, ifail);
  EXPECT_EQ(fm, 1.0);  // violated by exactly sigma: r = 1
  softmerit(1e100, DVec{4}, DVec{}, DVec{3, 4}, 1, 1, DVec{}, fm, ifail);
  EXPECT_EQ(fm, 3.0);
  EXPECT_EQ(ifail, 0);
  softmerit(0, DVec{kHuge}, DVec{}, DVec{}, 1, 1, DVec{}, fm, ifail);
  EXPECT_EQ(fm, 3.0);
  softmerit(-1, DVec{}, DVec{}, DVec{}, 1, 2, DVec{}, fm, ifail);
  EXPECT_EQ(fm, -0.5);
  softmerit(0, DVec{1}, DVec{0}, DVec{}, 1, 1, DVec{1}, fm, ifail);
  EXPECT_EQ(ifail, -1);
  softmerit(0, DVec{1}, DVec{0}, DVec{2}, 1, 1, DVec{}, fm, ifail);
  EXPECT_EQ(ifail, -1);
  EXPECT_EQ(console.text(),
            " softmerit: dimensions of F1 & F2 do not match!\n softmerit: wrong dimension of sigma array!\n");
}

TEST(SnobQuadMin, Cases) {
  struct Case {
    double a, b, lo, hi, want;
  } cases[] = {
      {0, 1, -1, 1, -1}, {0, -1, -1, 1, 1}, {0, 0, -1, 1, 1}, {1, -1, -1, 1, 0.5},
      {1, -10, -1, 1, 1}, {1, 10, -1, 1, -1}, {-1, 0, -1, 2, 2}, {1, 0, 2, 1, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(quad_min_interval(c.a, c.b, c.lo, c.hi), c.want) << c.a << " " << c.b;
}

// The neighbour lists of every point, n + 5 each, as the method builds them.
IMat neighbours(const DMat& x, const DVec& dx) {
  const int n = x.cols();
  IMat near(x.rows(), n + 5);
  IVec row(n + 5);
  double d = 0;
  int ifail = 0;
  for (int j = 1; j <= x.rows(); ++j) {
    snobnn(x.row(j), x, n + 5, dx, row, d, ifail);
    EXPECT_EQ(ifail, 0);
    near.set_row(j, row);
  }
  return near;
}

int best_row(const DVec& f) {
  int b = 1;
  for (int i = 2; i <= f.size(); ++i) b = f(i) < f(b) ? i : b;
  return b;
}

class SnobLocalFit : public ::testing::Test {
 protected:
  void SetUp() override { snob_uniform_reset(); }
  void TearDown() override { snob_uniform_reset(); }
};

// Linear data are fitted exactly: sigma vanishes, the gradient is the true one, every coordinate
// steps to the downhill end of its step interval, and f1 is the true value there.
TEST_F(SnobLocalFit, LinearDataFitExactly) {
  for (int n = 1; n <= 4; ++n) {
    std::mt19937 gen(100 + n);
    const DVec u(n, 0.0), v(n, 1.0), dx(n, 1e-3);
    const DMat x = grid_points(gen, 3 * n + 8, u, v, dx);
    DVec c(n);
    for (int i = 1; i <= n; ++i) c(i) = (i % 2 ? 1.0 : -2.0) * i;
    DMat f(x.rows(), 3);
    auto truth = [&](const DVec& p) {
      double s = 2.0;
      for (int i = 1; i <= n; ++i) s += c(i) * p(i);
      return s;
    };
    for (int r = 1; r <= x.rows(); ++r) {
      f(r, 1) = truth(x.row(r));
      f(r, 2) = r % 3 ? kMinUncertainty : 0.01;  // the weights must not matter for exact data
    }
    const IMat near = neighbours(x, dx);
    int corners = 0;
    for (int j = 1; j <= x.rows(); j += 3) {
      DVec y(n), g(n);
      double f1 = 0, sigma = -1;
      int ifail = -7;
      snoblocf(j, x, f, near, dx, u, v, y, f1, g, sigma, ifail);
      ASSERT_EQ(ifail, 0);
      EXPECT_LT(sigma, 1e-9) << n << " " << j;
      for (int i = 1; i <= n; ++i) EXPECT_NEAR(g(i), c(i), 1e-9 * std::fabs(c(i)));
      EXPECT_NEAR(f1, truth(y), 1e-9);
      if (snob_spacing(x, 1, x.rows(), y, dx) < 0) continue;  // redrawn: no corner to check
      ++corners;
      for (int i = 1; i <= n; ++i) {
        // The step interval: half the farthest neighbour's distance (at least dx), within [u, v].
        double rad = dx(i);
        for (int k = 1; k <= near.cols(); ++k) rad = std::max(rad, 0.5 * std::fabs(x(near(j, k), i) - x(j, i)));
        const double end = c(i) > 0 ? std::max(u(i), x(j, i) - rad) : std::min(v(i), x(j, i) + rad);
        EXPECT_NEAR(y(i), end, dx(i) / 2 + 1e-12) << n << " " << j << " " << i;
      }
    }
    EXPECT_GT(corners, 2) << n;
  }
}

// Points on a line leave the design rank deficient: the floor on the singular values keeps the
// gradient finite, and the slope along the line is still right.
TEST_F(SnobLocalFit, NeighboursOnALineStillGiveAFiniteGradient) {
  const int m = 9;
  DMat x(m, 2), f(m, 3);
  for (int r = 1; r <= m; ++r) {
    x(r, 1) = x(r, 2) = 0.1 * r;
    f(r, 1) = 3 * x(r, 1) + x(r, 2);
    f(r, 2) = kMinUncertainty;
  }
  const DVec u{0, 0}, v{1, 1}, dx{1e-3, 1e-3};
  const IMat near = neighbours(x, dx);
  DVec y(2), g(2);
  double f1 = 0, sigma = 0;
  int ifail = -7;
  snoblocf(5, x, f, near, dx, u, v, y, f1, g, sigma, ifail);
  ASSERT_EQ(ifail, 0);
  EXPECT_TRUE(std::isfinite(g(1)) && std::isfinite(g(2)));
  EXPECT_NEAR(g(1) + g(2), 4.0, 1e-9);
  EXPECT_TRUE(std::isfinite(f1));
}

// A proposed point on x0 itself (no slope, sigma > 0: no step) is replaced by random points of the
// step box; K = n + 1 divides the residual by 1.
TEST_F(SnobLocalFit, APointOnAnEvaluatedOneIsRedrawn) {
  // Values symmetric about x0 = 0.5: the weighted slope is 0 and the fit leaves a residual.
  const DMat x = rows({{0.5}, {0.4}, {0.6}, {0.3}, {0.7}, {0.2}, {0.8}});
  DMat f(7, 3);
  for (int r = 1; r <= 7; ++r) {
    f(r, 1) = (x(r, 1) - 0.5) * (x(r, 1) - 0.5);
    f(r, 2) = kMinUncertainty;
  }
  const DVec u{0}, v{1}, dx{0.01};
  IMat near(7, 2);  // K = n + 1 = 2: the neighbours at distance 0.1 on either side
  for (int r = 1; r <= 7; ++r) {
    near(r, 1) = 2;
    near(r, 2) = 3;
  }
  DVec y(1), g(1);
  double f1 = 0, sigma = 0;
  int ifail = -7;
  snoblocf(1, x, f, near, dx, u, v, y, f1, g, sigma, ifail);
  ASSERT_EQ(ifail, 0);
  EXPECT_NEAR(g(1), 0.0, 1e-12);
  // Residuals b = 0.01 / c(k) on both rows, c = 2^-26 (1 + 0.01 / 1e-4): sigma = sqrt(2) b.
  const double ck = kMinUncertainty * (1 + 0.01 / 1e-4);
  EXPECT_NEAR(sigma, std::sqrt(2.0) * 0.01 / ck, 1e-6 * sigma);
  EXPECT_NE(y(1), 0.5);
  EXPECT_GE(y(1), 0.45 - 1e-12);  // rad = 0.05: the step box is [0.45, 0.55]
  EXPECT_LE(y(1), 0.55 + 1e-12);
}

TEST_F(SnobLocalFit, LinearFitArgumentErrors) {
  ConsoleCapture console;
  const DMat x = rows({{0.1}, {0.2}, {0.3}});
  const DMat f = rows({{1, 1}, {2, 1}, {3, 1}});
  const IMat near(3, 2, 1), near2(2, 2, 1), thin(3, 1, 1);
  const DVec one{0.5}, two{0, 1};
  DVec y1(1), g1(1), y2(2);
  double f1 = 0, sigma = 0;
  int ifail = 0;
  struct Case {
    int j;
    const DMat& x;
    const DMat& f;
    const IMat& near;
    const DVec &dx, &v;
    DVec *y, *g;
    const char* message;
  } cases[] = {
      {1, x, f, near, one, two, &y1, &g1, "snoblocf: dimensions of u & v do not match!"},
      {1, x, f, near, two, one, &y1, &g1, "snoblocf: wrong dimension of dx vector!"},
      {1, x, f, near, one, one, &y2, &g1, "snoblocf: wrong dimension of y vector!"},
      {1, x, f, near, one, one, &y1, &y2, "snoblocf: wrong dimension of g vector!"},
      {1, f, f, near, one, one, &y1, &g1, "snoblocf: wrong second dimension of x array!"},
      {1, x, rows({{1, 1}}), near, one, one, &y1, &g1, "snoblocf: dimensions of x & f do not match!"},
      {1, x, f, near2, one, one, &y1, &g1,
       "snoblocf: first dimension of near does not match to the first dimension of x!"},
      {4, x, f, near, one, one, &y1, &g1, "snoblocf: j is outside the first dimension of x & f!"},
      {1, x, f, thin, one, one, &y1, &g1, "snoblocf: algorithm error: K <= n!"},
  };
  for (const auto& c : cases) {
    snoblocf(c.j, c.x, c.f, c.near, c.dx, one, c.v, *c.y, f1, *c.g, sigma, ifail);
    EXPECT_EQ(ifail, -1) << c.message;
    EXPECT_NE(console.text().find(std::string(" ") + c.message + "\n"), std::string::npos) << c.message;
  }
}

// A bowl with its centre on the grid: the quadratic model is exact, minq finds the centre and the
// model's value there is 0.
TEST_F(SnobLocalFit, QuadraticFitFindsTheCentreOfABowl) {
  for (int n = 1; n <= 4; ++n) {
    std::mt19937 gen(200 + n);
    const DVec u(n, -1.0), v(n, 1.0), dx(n, 1e-3);
    DVec c(n);
    for (int i = 1; i <= n; ++i) c(i) = 0.125 * i - 0.3;  // multiples of dx
    DMat x = grid_points(gen, (n + 1) * (n + 2) + 6, u, v, dx);
    DVec f(x.rows());
    for (int r = 1; r <= x.rows(); ++r) {
      double s = 0;
      for (int i = 1; i <= n; ++i) s += (x(r, i) - c(i)) * (x(r, i) - c(i)) * i;
      f(r) = s;
    }
    const IMat near = neighbours(x, dx);
    const int j = best_row(f);
    DVec y(n);
    double f1 = -1;
    int ifail = -7;
    snobqfit(j, x, f, near, dx, u, v, y, f1, ifail);
    ASSERT_EQ(ifail, 0) << n;
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(y(i), c(i), 1e-12) << n << " " << i;
    EXPECT_NEAR(f1, 0.0, 1e-9) << n;

    // With only n + 1 points the fit is the minimum-norm one; a grid point inside [u, v] still
    // comes out.
    const DMat few = grid_points(gen, n + 1, u, v, dx);
    DVec ff(n + 1, 1.0);
    ff(1) = 0.0;
    snobqfit(1, few, ff, IMat(n + 1, n, 1), dx, u, v, y, f1, ifail);
    EXPECT_EQ(ifail, 0) << n;
    for (int i = 1; i <= n; ++i) {
      EXPECT_GE(y(i), u(i));
      EXPECT_LE(y(i), v(i));
      EXPECT_NEAR(y(i) / dx(i), std::round(y(i) / dx(i)), 1e-6);
    }
  }
}

// Steps that do not span every direction leave the leading triangular block singular: the
// status is 2^30 plus the first zero pivot.
TEST_F(SnobLocalFit, QuadraticFitReportsASingularFactor) {
  const DMat x = rows({{0, 0}, {1, 0}, {2, 0}});
  const IMat near(3, 2, 1);
  DVec y(2);
  double f1 = 0;
  int ifail = 0;
  snobqfit(1, x, DVec{0, 1, 4}, near, DVec{0.1, 0.1}, DVec{0, 0}, DVec{2, 2}, y, f1, ifail);
  EXPECT_EQ(ifail, 1073741824 + 2);
}

TEST_F(SnobLocalFit, QuadraticFitArgumentErrors) {
  ConsoleCapture console;
  const DMat x = rows({{0.1}, {0.2}, {0.3}});
  const DVec f{1, 2, 3}, one{0.5}, two{0, 1};
  const IMat near(3, 1, 1), near2(2, 1, 1), none(3, 0, 1);
  DVec y1(1), y2(2);
  double f1 = 0;
  int ifail = 0;
  struct Case {
    int j;
    const DMat& x;
    const DVec& f;
    const IMat& near;
    const DVec &dx, &v;
    DVec* y;
    const char* message;
  } cases[] = {
      {1, x, f, near, one, two, &y1, "snobqfit: dimensions of u & v do not match!"},
      {1, x, f, near, two, one, &y1, "snobqfit: wrong dimension of dx vector!"},
      {1, x, f, near, one, one, &y2, "snobqfit: wrong dimension of y vector!"},
      {1, rows({{1, 1}, {2, 2}, {3, 3}}), f, near, one, one, &y1, "snobqfit: wrong second dimension of x array!"},
      {1, x, two, near, one, one, &y1, "snobqfit: dimensions of x & f do not match!"},
      {1, x, f, near2, one, one, &y1, "snobqfit: dimension of near does not match to the first dimension of x!"},
      {1, x, f, none, one, one, &y1, "snobqfit: nneigh is less than the problem dimension!"},
      {0, x, f, near, one, one, &y1, "snobqfit: j is outside the first dimension of x & f!"},
      {1, rows({{0.1}}), DVec{1}, IMat(1, 1, 1), one, one, &y1, "snobqfit: x holds fewer than n + 1 points!"},
  };
  for (const auto& c : cases) {
    snobqfit(c.j, c.x, c.f, c.near, c.dx, one, c.v, *c.y, f1, ifail);
    EXPECT_EQ(ifail, -1) << c.message;
    EXPECT_NE(console.text().find(std::string(" ") + c.message + "\n"), std::string::npos) << c.message;
  }
}

}  // namespace
}  // namespace trv::snob
