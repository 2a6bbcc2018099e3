// Space-filling points, neighbours, classification and box splitting of the sampling method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "support/console_capture.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/points.h"
#include "sampling/snobfit/sort.h"
#include "sampling/snobfit/uniform.h"
#include "sampling/snob_fixture.h"

namespace trv::snob {
namespace {

double dist(const DMat& x, int a, const DVec& p) {
  double s = 0;
  for (int i = 1; i <= x.cols(); ++i) s += (x(a, i) - p(i)) * (x(a, i) - p(i));
  return std::sqrt(s);
}

bool on_grid(double z, double dx) { return std::fabs(z / dx - std::round(z / dx)) < 1e-6; }

class SnobGeometry : public ::testing::Test {
 protected:
  void SetUp() override { snob_uniform_reset(); }
  void TearDown() override { snob_uniform_reset(); }
  ConsoleCapture console_;
};

TEST_F(SnobGeometry, SpaceFillingWithoutPointsStartsAtTheFirstDraw) {
  DMat x1;
  int ifail = -7;
  snob5(DMat(), DVec{0}, DVec{1}, DVec{1e-5}, 1, x1, ifail);
  EXPECT_EQ(ifail, 0);
  ASSERT_EQ(x1.rows(), 1);
  EXPECT_EQ(x1(1, 1), 3.920868194323862e-07);

  // Resolution 1 (within 1e-6): integers only; once every integer of [0, 2] is taken the choices
  // repeat values.
  snob_uniform_reset();
  snob5(DMat(), DVec{0}, DVec{2}, DVec{1.0000005}, 5, x1, ifail);
  EXPECT_EQ(ifail, 0);
  ASSERT_EQ(x1.rows(), 5);
  std::set<double> first3;
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(x1(i, 1), std::round(x1(i, 1)));
  for (int i = 1; i <= 3; ++i) first3.insert(x1(i, 1));
  EXPECT_EQ(first3, (std::set<double>{0, 1, 2}));
}

TEST_F(SnobGeometry, SpaceFillingExhaustsASmallGrid) {
  DMat x1;
  int ifail = -7;
  snob5(rows({{0}, {1}, {2}}), DVec{0}, DVec{2}, DVec{1}, 3, x1, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(x1.rows(), 0);
  // Two free grid points of nine: both are found first; candidates that landed on the same grid
  // point stay, at distance 0, and come next.
  snob5(rows({{0}, {1}, {2}, {4}, {5}, {7}, {8}}), DVec{0}, DVec{8}, DVec{1}, 4, x1, ifail);
  EXPECT_EQ(ifail, 0);
  ASSERT_EQ(x1.rows(), 4);
  EXPECT_EQ(std::set<double>({x1(1, 1), x1(2, 1)}), (std::set<double>{3, 6}));
  EXPECT_EQ(std::set<double>({x1(1, 1), x1(2, 1), x1(3, 1), x1(4, 1)}), (std::set<double>{3, 6}));
}

TEST_F(SnobGeometry, SpaceFillingKeepsToTheGridAndAwayFromPoints) {
  std::mt19937 gen(11);
  for (int n = 1; n <= 4; ++n) {
    DVec u(n), v(n), dx(n);
    for (int i = 1; i <= n; ++i) {
      u(i) = -1.0 - i;
      v(i) = 2.0 * i;
      dx(i) = (v(i) - u(i)) * 1e-3;
    }
    const DMat x = grid_points(gen, 3 * n, u, v, dx);
    DMat x1;
    int ifail = -7;
    snob5(x, u, v, dx, n + 2, x1, ifail);
    ASSERT_EQ(ifail, 0);
    ASSERT_EQ(x1.rows(), n + 2);
    for (int r = 1; r <= x1.rows(); ++r) {
      const DVec p = x1.row(r);
      for (int i = 1; i <= n; ++i) {
        EXPECT_GE(p(i), u(i));
        EXPECT_LE(p(i), v(i));
        EXPECT_TRUE(on_grid(p(i), dx(i)));
      }
      for (int k = 1; k <= x.rows(); ++k) EXPECT_GT(dist(x, k, p), 0.0);
      for (int q = 1; q < r; ++q) EXPECT_GT(dist(x1, q, p), 0.0);
    }
  }
}

TEST_F(SnobGeometry, SpaceFillingArgumentChecks) {
  DMat x1;
  int ifail = 0;
  snob5(DMat(), DVec{0, 0}, DVec{1}, DVec{1, 1}, 1, x1, ifail);
  EXPECT_EQ(ifail, -1);
  snob5(DMat(), DVec{0}, DVec{1}, DVec{1, 1}, 1, x1, ifail);
  EXPECT_EQ(ifail, -1);
  snob5(rows({{1, 2}}), DVec{0}, DVec{1}, DVec{1}, 1, x1, ifail);
  EXPECT_EQ(ifail, -1);
  EXPECT_EQ(console_.text(),
            " snob5: dimensions of u & v do not match!\n snob5: wrong dimension of dx vector!\n"
            " snob5: wrong second dimension of x array!\n");
  snob5(DMat(), DVec{0}, DVec{1}, DVec{1}, 0, x1, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(x1.rows(), 0);
}

TEST_F(SnobGeometry, LocalPoints) {
  // Neighbour values 1, 2, 6: the threshold is 1 - 0.2 × 5 = 0.
  DVec f{-0.5, 0.0, 0.5, 1, 2, 6, 3, 3, 3, 2.9, 3.0};
  IMat near(11, 3);
  for (int k = 1; k <= 3; ++k) {
    near(k, 1) = 4;
    near(k, 2) = 5;
    near(k, 3) = 6;
  }
  for (int k = 4; k <= 11; ++k) {
    near(k, 1) = 7;
    near(k, 2) = 8;
    near(k, 3) = 9;
  }
  IVec local, nonlocal;
  int ifail = -7;
  snoblp(f, near, IVec{3, 1, 2, 10, 11}, local, nonlocal, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(local, (IVec{1, 10}));  // equal neighbours: local exactly below their value
  EXPECT_EQ(nonlocal, (IVec{3, 2, 11}));
  snoblp(DVec{1, 2}, near, IVec{1}, local, nonlocal, ifail);
  EXPECT_EQ(ifail, -1);
  EXPECT_EQ(console_.text(), " snoblp: dimensions of f & near do not match!\n");
}

TEST_F(SnobGeometry, MissingValuesFromNeighbours) {
  // Point 1 lacks a value; its neighbours 2, 3, 4 hold 3, 5, 5 (uncertainties 0.1, 0.2, 0.3).
  // Point 5 lacks one and has only missing neighbours: the default from all points with a value
  // (1 and 11, the point holding 11 has uncertainty 0.4). Point 6 lacks one but is not new.
  DMat f = rows({{kMissing, 9}, {3, 0.1}, {5, 0.2}, {5, 0.3}, {kMissing, 9}, {kMissing, 9}, {1, 0.5}, {11, 0.4}});
  f(3, 1) = 5;
  IMat near(8, 3, 1);
  near(1, 1) = 2;
  near(1, 2) = 3;
  near(1, 3) = 4;
  near(5, 1) = 1;
  near(5, 2) = 6;
  near(5, 3) = 1;
  f(2, 1) = 3;
  f(7, 1) = 1;
  int ifail = -7;
  // values 3, 5, 5, 1, 11 among the points with one: default 11 + 0.001 × 10
  snobnan(IVec{1, 5, 6}, f, near, IVec{5, 1}, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_DOUBLE_EQ(f(1, 1), 5.002);
  EXPECT_EQ(f(1, 2), 0.2);
  EXPECT_DOUBLE_EQ(f(5, 1), 11.01);
  EXPECT_EQ(f(5, 2), 0.4);
  EXPECT_EQ(f(6, 1), kMissing);
  EXPECT_EQ(f(6, 2), 9.0);

  DMat none = rows({{kMissing, 1}, {kMissing, 2}});
  snobnan(IVec{1, 2}, none, IMat(2, 1, 2), IVec{1, 2}, ifail);
  EXPECT_EQ(none(1, 1), kMissing);
  EXPECT_EQ(none(1, 2), kMissing);

  snobnan(IVec{1}, none, IMat(3, 1, 1), IVec{1}, ifail);
  EXPECT_EQ(ifail, -1);
  snobnan(IVec{1, 1, 1}, none, IMat(2, 1, 1), IVec{1}, ifail);
  EXPECT_EQ(ifail, -1);
  EXPECT_EQ(console_.text(),
            " snobnan: dimensions of f & near do not match!\n snobnan: dimensions of f & fnan do not match!\n");
}

TEST_F(SnobGeometry, NeighboursSafeguarded) {
  // x0 = (0, 0). Point 2 coincides with it; point 3 is nearest but within dx in both
  // coordinates; point 4 differs only in coordinate 1, point 5 only in coordinate 2.
  const DMat x = rows({{0, 0}, {0, 0}, {0.05, 0.05}, {0.3, 0}, {0, 0.5}, {1, 1}, {-1, 2}, {2, -2}, {3, 3}, {-3, -3}});
  const DVec dx{0.1, 0.1};
  IVec near(7);
  double d = 0;
  int ifail = -7;
  snobnn(x.row(1), x, 7, dx, near, d, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(near, (IVec{4, 5, 6, 7, 8, 9, 10}));
  EXPECT_DOUBLE_EQ(d, std::sqrt(18.0));

  // m = n: only the per-coordinate choices, ordered by distance.
  IVec two(2);
  snobnn(x.row(1), x, 2, dx, two, d, ifail);
  EXPECT_EQ(two, (IVec{4, 5}));

  // A coordinate in which nothing differs enough contributes nothing; the fill-up makes the count.
  const DMat flat = rows({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  IVec three(2);
  snobnn(flat.row(1), flat, 2, dx, three, d, ifail);
  EXPECT_EQ(three, (IVec{2, 3}));

  IVec many(9);
  snobnn(x.row(1), x, 9, dx, many, d, ifail);  // only 7 qualify
  EXPECT_EQ(ifail, 10);
  IVec one(1);
  snobnn(x.row(1), x, 1, dx, one, d, ifail);
  EXPECT_EQ(ifail, -1);
  EXPECT_EQ(console_.text(), " snobnn: algorithm error!\n snobnn: wrong value of m!\n");
}

// The neighbour choice as it reads, over the points sorted in full.
IVec reference_neighbours(const DVec& x0, const DMat& x, int m, const DVec& dx) {
  const int n = x0.size(), npts = x.rows();
  DVec to(npts);
  for (int k = 1; k <= npts; ++k) to(k) = dist(x, k, x0);
  IVec ind;
  sort_real_perm(to, ind);
  if (to(ind(1)) == 0.0) ind(1) = 0;
  IVec near(m);
  for (int q = 1; q <= m; ++q) near(q) = -1;
  int k = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= npts; ++j)
      if (ind(j) != 0 && std::fabs(x(ind(j), i) - x0(i)) >= dx(i)) {
        near(++k) = ind(j);
        ind(j) = 0;
        break;
      }
  for (int j = 1; j <= npts && k < m; ++j) {
    if (ind(j) == 0) continue;
    bool differs = false;
    for (int i = 1; i <= n; ++i) differs = differs || std::fabs(x0(i) - x(ind(j), i)) >= dx(i);
    if (differs) near(++k) = ind(j);
  }
  DVec dn(m);
  for (int q = 1; q <= m; ++q) dn(q) = to(near(q));
  IVec perm;
  sort_real_perm(dn, perm);
  IVec sorted(m);
  for (int q = 1; q <= m; ++q) sorted(q) = near(perm(q));
  return sorted;
}

TEST_F(SnobGeometry, NeighboursOnAGridAreThoseOfTheFullSort) {
  // A grid holds many points at equal distances: which of them are neighbours, and in which
  // order, is the full sort's order among ties. Also a coordinate where nothing differs by dx.
  for (int n : {2, 3}) {
    const int side = n == 2 ? 12 : 6;
    int npts = 1;
    for (int i = 0; i < n; ++i) npts *= side;
    DMat x(npts, n);
    for (int k = 1; k <= npts; ++k) {
      int c = k - 1;
      for (int i = 1; i <= n; ++i, c /= side) x(k, i) = c % side;
    }
    for (const double dx1 : {0.5, 100.0}) {
      DVec dx(n);
      for (int i = 1; i <= n; ++i) dx(i) = 0.5;
      dx(1) = dx1;
      for (int j = 1; j <= npts; ++j) {
        IVec near(n + 5);
        double d = 0;
        int ifail = -7;
        snobnn(x.row(j), x, n + 5, dx, near, d, ifail);
        ASSERT_EQ(ifail, 0);
        ASSERT_EQ(near, reference_neighbours(x.row(j), x, n + 5, dx)) << n << " " << dx1 << " " << j;
      }
    }
  }
}

TEST_F(SnobGeometry, NeighboursAmongScatteredPointsAreThoseOfTheFullSort) {
  // Distinct distances (the nearest points found by selection), with ties mixed in: repeated
  // points, a repeated point at the edge of the first points looked at, a cluster that leaves
  // the coordinates differing by dx further out (the points looked at are widened), and a point
  // with a NaN coordinate.
  std::mt19937 gen(45);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int n = 4, npts = 700;
  DMat x(npts, n);
  for (int k = 1; k <= npts; ++k)
    for (int i = 1; i <= n; ++i) x(k, i) = k <= 80 ? 0.5 + 1e-4 * unit(gen) : unit(gen);
  for (int k = 600; k <= 620; ++k) x.set_row(k, x.row(k - 500));
  x(650, 2) = NAN;
  DVec dx(n, 1e-3);
  for (int j = 1; j <= npts; j += j < 100 ? 1 : 7) {
    IVec near(n + 5);
    double d = 0;
    int ifail = -7;
    snobnn(x.row(j), x, n + 5, dx, near, d, ifail);
    ASSERT_EQ(ifail, 0);
    ASSERT_EQ(near, reference_neighbours(x.row(j), x, n + 5, dx)) << j;
  }
}

TEST_F(SnobGeometry, SpacingIsTheLeastOverRowsOfTheLargestOverCoordinates) {
  // Against the definition row by row: ranges across blocks of rows, one row, none; a NaN in a
  // row's first coordinate sets the row aside, one in a later coordinate is passed over.
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const int n = 3, npts = 700;
  DMat pts(npts, n);
  for (int k = 1; k <= npts; ++k)
    for (int i = 1; i <= n; ++i) pts(k, i) = unit(gen);
  const DVec z{0.1, -0.2, 0.3}, s{0.01, 0.03, 0.02};
  pts(300, 1) = NAN;
  pts(301, 3) = NAN;
  pts.set_row(302, DVec{0.1, -0.2, 0.3});
  auto defined = [&](int first, int last) {
    double least = kHuge;
    for (int q = first; q <= last; ++q) {
      double most = std::fabs(pts(q, 1) - z(1)) - s(1);
      for (int i = 2; i <= n; ++i) most = std::max(most, std::fabs(pts(q, i) - z(i)) - s(i));
      if (most < least) least = most;
    }
    return least;
  };
  const std::pair<int, int> ranges[] = {{1, npts}, {2, 600}, {257, 513}, {300, 300}, {301, 301}, {300, 301}, {302, 302}, {5, 4}};
  for (const auto& [first, last] : ranges)
    EXPECT_EQ(snob_spacing(pts, first, last, z, s), defined(first, last)) << first << ".." << last;
  EXPECT_EQ(snob_spacing(pts, 300, 300, z, s), kHuge);
  EXPECT_EQ(snob_spacing(pts, 302, 302, z, s), -0.01);
}

TEST_F(SnobGeometry, OfBoxesWithEqualCountsTheFirstIsCutFirst) {
  // The first cut leaves two points each side (x1 < 0.5 and x1 > 0.5); box 1 (the low side) is
  // cut before box 2, so box 3 is the high part of box 1 and box 4 that of box 2.
  DMat x = rows({{0.1, 0.2}, {0.9, 0.3}, {0.15, 0.8}, {0.85, 0.9}});
  DMat f = rows({{1, 0}, {2, 0}, {3, 0}, {4, 0}});
  struct {
    DMat xl, xu;
    IMat nsplit;
    IVec small;
    int ifail = -7;
  } box;
  const DVec lower{0, 0}, upper{1, 1};
  snobsplit(x, f, lower, upper, IVec{0, 0}, lower, upper, box.xl, box.xu, box.nsplit, box.small, box.ifail);
  ASSERT_EQ(box.ifail, 0);
  EXPECT_EQ(x, rows({{0.1, 0.2}, {0.9, 0.3}, {0.15, 0.8}, {0.85, 0.9}}));
  EXPECT_EQ(f, rows({{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  EXPECT_LE(box.xu(3, 1), 0.5);
  EXPECT_GE(box.xl(4, 1), 0.5);
}

TEST_F(SnobGeometry, SplitTwoPoints) {
  DMat x = rows({{0.2, 0.7}, {0.6, 0.8}}), f = rows({{1, 0}, {2, 0}});
  DMat xl, xu;
  IMat nsplit;
  IVec small;
  int ifail = -7;
  snobsplit(x, f, DVec{0, 0}, DVec{1, 1}, IVec{0, 0}, DVec{0, 0}, DVec{1, 1}, xl, xu, nsplit, small, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(xl, rows({{0, 0}, {0.4, 0}}));
  EXPECT_EQ(xu, rows({{0.4, 1}, {1, 1}}));
  EXPECT_EQ(nsplit(1, 1), 1);
  EXPECT_EQ(nsplit(2, 1), 1);
  EXPECT_EQ(nsplit(1, 2) + nsplit(2, 2), 0);
  EXPECT_EQ(small, (IVec{1, 1}));

  DMat y = rows({{0.6, 0.8}, {0.2, 0.7}});
  snobsplit(y, f, DVec{0, 0}, DVec{1, 1}, IVec{0, 0}, DVec{0, 0}, DVec{1, 1}, xl, xu, nsplit, small, ifail);
  EXPECT_EQ(xl, rows({{0.4, 0}, {0, 0}}));
  EXPECT_EQ(y, rows({{0.6, 0.8}, {0.2, 0.7}}));

  // Equal largest scaled distances: the lower coordinate is cut.
  DMat z = rows({{0.2, 0.2}, {0.6, 0.6}});
  snobsplit(z, f, DVec{0, 0}, DVec{1, 1}, IVec{3, 4}, DVec{0, 0}, DVec{1, 1}, xl, xu, nsplit, small, ifail);
  EXPECT_EQ(xu(1, 1), 0.4);
  EXPECT_EQ(nsplit(1, 1), 4);
  EXPECT_EQ(nsplit(1, 2), 4);

  // One point: the whole box.
  DMat w = rows({{0.5, 0.5}}), fw = rows({{1, 0}});
  snobsplit(w, fw, DVec{0, 0}, DVec{1, 1}, IVec{2, 0}, DVec{0, 0}, DVec{1, 1}, xl, xu, nsplit, small, ifail);
  EXPECT_EQ(xl, rows({{0, 0}}));
  EXPECT_EQ(xu, rows({{1, 1}}));
  EXPECT_EQ(nsplit(1, 1), 2);
  EXPECT_EQ(small, (IVec{0}));
}

TEST_F(SnobGeometry, SplitThreePoints) {
  DMat x = rows({{0.1, 0.5}, {0.2, 0.5}, {0.9, 0.5}});
  DMat f = rows({{1, 0.1, 7}, {2, 0.2, 8}, {3, 0.3, 9}});
  DMat xl, xu;
  IMat nsplit;
  IVec small;
  int ifail = -7;
  snobsplit(x, f, DVec{0, 0}, DVec{1, 1}, IVec{0, 0}, DVec{0, 0}, DVec{1, 1}, xl, xu, nsplit, small, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(x, rows({{0.1, 0.5}, {0.9, 0.5}, {0.2, 0.5}}));
  EXPECT_EQ(f, rows({{1, 0.1, 7}, {3, 0.3, 9}, {2, 0.2, 8}}));
  EXPECT_EQ(xl, rows({{0, 0}, {0.55, 0}, {0.15000000000000002, 0}}));
  EXPECT_EQ(xu, rows({{0.15000000000000002, 1}, {1, 1}, {0.55, 1}}));
  IMat want(3, 2, 0);
  want(1, 1) = 2;
  want(2, 1) = 1;
  want(3, 1) = 2;
  EXPECT_EQ(nsplit, want);
  EXPECT_EQ(small, (IVec{3, 1, 1}));
}

TEST_F(SnobGeometry, SplitAtAGapBetweenAdjacentDoubles) {
  // The midpoint of 1 and the next double equals the upper value: both points still get a box.
  const double up = std::nextafter(1.0, 2.0);
  DMat x = rows({{0.0}, {1.0}, {up}}), f = rows({{1, 0}, {2, 0}, {3, 0}});
  DMat xl, xu;
  IMat nsplit;
  IVec small;
  int ifail = -7;
  snobsplit(x, f, DVec{0}, DVec{2}, IVec{0}, DVec{0}, DVec{2}, xl, xu, nsplit, small, ifail);
  ASSERT_EQ(ifail, 0);
  for (int b = 1; b <= 3; ++b) {
    EXPECT_LE(xl(b, 1), x(b, 1));
    EXPECT_GE(xu(b, 1), x(b, 1));
  }
  EXPECT_EQ(std::set<double>({x(1, 1), x(2, 1), x(3, 1)}), (std::set<double>{0.0, 1.0, up}));
}

TEST_F(SnobGeometry, SplitArgumentChecks) {
  DMat x = rows({{1, 2}}), f = rows({{1, 0}});
  DMat xl, xu;
  IMat nsplit;
  IVec small;
  int ifail = 0;
  snobsplit(x, f, DVec{0, 0}, DVec{1, 1}, IVec{0, 0}, DVec{0, 0}, DVec{1}, xl, xu, nsplit, small, ifail);
  EXPECT_EQ(ifail, -1);
  snobsplit(x, f, DVec{0}, DVec{1, 1}, IVec{0, 0}, DVec{0, 0}, DVec{1, 1}, xl, xu, nsplit, small, ifail);
  EXPECT_EQ(ifail, -1);
  snobsplit(x, f, DVec{0, 0}, DVec{1, 1}, IVec{0}, DVec{0, 0}, DVec{1, 1}, xl, xu, nsplit, small, ifail);
  EXPECT_EQ(ifail, -1);
  DMat x3 = rows({{1, 2, 3}});
  snobsplit(x3, f, DVec{0, 0}, DVec{1, 1}, IVec{0, 0}, DVec{0, 0}, DVec{1, 1}, xl, xu, nsplit, small, ifail);
  EXPECT_EQ(ifail, -1);
  DMat f2 = rows({{1, 0}, {2, 0}});
  snobsplit(x, f2, DVec{0, 0}, DVec{1, 1}, IVec{0, 0}, DVec{0, 0}, DVec{1, 1}, xl, xu, nsplit, small, ifail);
  EXPECT_EQ(ifail, -1);
  EXPECT_EQ(console_.text(),
            " snobsplit: dimensions of u & v do not match!\n snobsplit: wrong dimension of xl0 or xu0!\n"
            " snobsplit: wrong dimension of nspl array!\n snobsplit: wrong second dimension of x array!\n"
            " snobsplit: dimensions of x & f do not match!\n");
  EXPECT_EQ(xl.rows(), 0);
}

// Random point sets: the boxes partition the search box, each holds its point, smallness follows
// its definition, and every neighbour row is n + 5 distinct points sorted by distance.
TEST_F(SnobGeometry, PartitionAndNeighbourProperties) {
  for (int seed = 1; seed <= 12; ++seed) {
    std::mt19937 gen(static_cast<unsigned>(seed));
    for (int n = 1; n <= 5; ++n) {
      DVec u(n), v(n), dx(n);
      for (int i = 1; i <= n; ++i) {
        u(i) = -static_cast<double>(gen() % 5);
        v(i) = u(i) + 0.5 + static_cast<double>(gen() % 7);
        dx(i) = (v(i) - u(i)) * (seed % 2 ? 1e-5 : 1e-2);
      }
      const int m = n + 6 + static_cast<int>(gen() % 40);
      DMat x = grid_points(gen, m, u, v, dx);
      DMat f(m, 3);
      for (int k = 1; k <= m; ++k) f(k, 1) = k;
      const DMat x_in = x;
      DMat xl, xu;
      IMat nsplit;
      IVec small;
      int ifail = -7;
      snobsplit(x, f, u, v, IVec(n, 0), u, v, xl, xu, nsplit, small, ifail);
      ASSERT_EQ(ifail, 0) << seed << " " << n;
      double total = 1.0, sum = 0.0;
      for (int i = 1; i <= n; ++i) total *= v(i) - u(i);
      for (int b = 1; b <= m; ++b) {
        // f(:,1) follows its point: row b of x is the input row f(b,1)
        EXPECT_EQ(x.row(b), x_in.row(static_cast<int>(f(b, 1))));
        double vol = 1.0;
        int want_small = 0;
        for (int i = 1; i <= n; ++i) {
          EXPECT_LE(xl(b, i), x(b, i));
          EXPECT_GE(xu(b, i), x(b, i));
          EXPECT_GE(xl(b, i), u(i));
          EXPECT_LE(xu(b, i), v(i));
          EXPECT_TRUE(on_grid(x(b, i), dx(i)));
          vol *= xu(b, i) - xl(b, i);
          want_small -= static_cast<int>(std::round(std::log2((xu(b, i) - xl(b, i)) / (v(i) - u(i)))));
        }
        sum += vol;
        EXPECT_EQ(small(b), want_small);
        for (int c = b + 1; c <= m; ++c) {
          bool apart = false;
          for (int i = 1; i <= n && !apart; ++i) apart = xu(b, i) <= xl(c, i) || xu(c, i) <= xl(b, i);
          EXPECT_TRUE(apart) << "boxes " << b << " and " << c << " overlap";
        }
      }
      EXPECT_NEAR(sum, total, 1e-12 * total);

      for (int j = 1; j <= m; ++j) {
        IVec near(n + 5);
        double d = 0;
        snobnn(x.row(j), x, n + 5, dx, near, d, ifail);
        ASSERT_EQ(ifail, 0);
        std::set<int> distinct(near.begin(), near.end());
        EXPECT_EQ(static_cast<int>(distinct.size()), n + 5);
        EXPECT_EQ(distinct.count(j), 0u);
        const DVec x0 = x.row(j);
        for (int q = 2; q <= n + 5; ++q) EXPECT_LE(dist(x, near(q - 1), x0), dist(x, near(q), x0));
        EXPECT_EQ(d, dist(x, near(n + 5), x0));
      }
    }
  }
}

}  // namespace
}  // namespace trv::snob
