// Local models of the sampling method: the point inside a box, the soft merit, the local fits.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/console_capture.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/local.h"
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

}  // namespace
}  // namespace trv::snob
