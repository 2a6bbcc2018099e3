// Widening the search box and adding new points to a saved state of the sampling method.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "support/console_capture.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/points.h"
#include "sampling/snobfit/snobfit.h"
#include "sampling/snobfit/state.h"
#include "sampling/snobfit/update.h"
#include "sampling/snobfit/uniform.h"
#include "sampling/snob_fixture.h"

namespace trv::snob {
namespace {

// A state of points with their boxes as a first call leaves it: one value each, no neighbours.
struct Boxes {
  // Fields mirror the saved state. f has 3 columns, near has n + 5 columns per point, and np
  // counts how many values were merged into a point.
  DMat x, f, xl, xu;
  IMat nsplit, near;
  IVec small, np, fnan;
  DVec d, t, u, v, dx;
};

// Builds what a first call leaves. f column 1 holds the given values, column 2 kMinUncertainty and
// column 3 kMissing. snobsplit gives each point its own box in [u, v], with u and v passed as both
// old and call bounds. near gets zero rows, and each point gets d kHuge, np 1 and t 0.
Boxes make_state(DMat x, const DVec& fvals, const DVec& u, const DVec& v, const DVec& dx) {
  Boxes s;
  const int m = x.rows(), n = u.size();
  s.f.assign(m, 3, kMissing);
  for (int i = 1; i <= m; ++i) {
    s.f(i, 1) = fvals(i);
    s.f(i, 2) = kMinUncertainty;
  }
  // m is read from x before x is moved into the state.
  s.x = std::move(x);
  s.u = u;
  s.v = v;
  s.dx = dx;
  int ifail = -7;
  // ifail starts at -7, so the check proves snobsplit set it.
  snobsplit(s.x, s.f, u, v, IVec(n, 0), u, v, s.xl, s.xu, s.nsplit, s.small, ifail);
  EXPECT_EQ(ifail, 0);
  s.near.assign(0, n + 5, 0);
  s.d.assign(m, kHuge);
  s.np.assign(m, 1);
  s.t.assign(m, 0.0);
  return s;
}

// Hands every state field to snobupdt by reference in its argument order; xnew and fnew are the
// new points and their rows of f, and u1 and v1 are the call's bounds.
void update(Boxes& s, const DMat& xnew, const DMat& fnew, const DVec& u1, const DVec& v1, IVec& inew,
            int& ifail) {
  snobupdt(s.xl, s.xu, s.x, s.f, s.nsplit, s.small, s.near, s.d, s.np, s.t, xnew, fnew, s.fnan, s.u, s.v,
           u1, v1, s.dx, inew, ifail);
}

// The uniform stream is reset before and after each test, so any random choice inside an update is
// repeatable and does not carry into other tests.
class SnobUpdate : public ::testing::Test {
 protected:
  void SetUp() override { snob_uniform_reset(); }
  void TearDown() override { snob_uniform_reset(); }
  ConsoleCapture console_;
};

// Two boxes [0, 0.5] and [0.5, 1] lie in [0, 1]. Each case gives new points and call bounds and
// expects bounds, boxes and small afterwards. In the first case the bounds become [0, 1.5], and
// small is -round(log2(0.5/1.5)) = 2 for box 1 and -round(log2(1/1.5)) = 1 for box 2.
TEST_F(SnobUpdate, NewBoundsExamples) {
  struct Case {
    DMat xnew;
    DVec u1, v1;
    DVec u, v;
    DMat xl, xu;
    IVec small;
  } cases[] = {
      // a new point beyond the upper bound stretches the box that touched it
      {rows({{1.5}}), {0}, {1}, {0}, {1.5}, rows({{0}, {0.5}}), rows({{0.5}, {1.5}}), {2, 1}},
      // a call box reaching below the lower bound stretches the box that touched it
      {DMat(0, 1), {-1}, {1}, {-1}, {1}, rows({{-1}, {0.5}}), rows({{0.5}, {1}}), {0, 2}},
      // everything inside: nothing moves and small keeps even values it would not recompute
      {rows({{0.25}, {1}}), {0.1}, {0.9}, {0}, {1}, rows({{0}, {0.5}}), rows({{0.5}, {1}}), {7, 9}},
      // a NaN coordinate of a new point widens nothing
      {rows({{std::nan("")}}), {0}, {1}, {0}, {1}, rows({{0}, {0.5}}), rows({{0.5}, {1}}), {7, 9}},
  };
  for (const Case& c : cases) {
    DMat xl = rows({{0}, {0.5}}), xu = rows({{0.5}, {1}});
    // Cases expecting {7, 9} start from those untouched values; the others start from 1,1, which
    // widths of 0.5 in 1 give.
    IVec small{c.small(1) == 7 ? 7 : 1, c.small(1) == 7 ? 9 : 1};
    DVec u{0}, v{1};
    int ifail = -7;
    snobnewb(c.xnew, xl, xu, small, u, v, c.u1, c.v1, ifail);
    EXPECT_EQ(ifail, 0);
    EXPECT_EQ(u, c.u);
    EXPECT_EQ(v, c.v);
    EXPECT_EQ(xl, c.xl);
    EXPECT_EQ(xu, c.xu);
    EXPECT_EQ(small, c.small);
  }
}

// Only box sides lying exactly on an old bound follow it outward. Box 2's upper side sits one step
// below 1, so it stays when v grows to 2, while u1 = -1 moves both lower sides in coordinate 2 to
// -1.
TEST_F(SnobUpdate, NewBoundsMoveOnlySidesExactlyOnTheOldBound) {
  // two coordinates; box 2's upper side in coordinate 1 is a hair inside the old bound
  DMat xl = rows({{0, 0}, {0.5, 0}}), xu = rows({{0.5, 1}, {std::nextafter(1.0, 0.0), 1}});
  IVec small{1, 1};
  DVec u{0, 0}, v{1, 1};
  int ifail = -7;
  snobnewb(rows({{2, 0.5}}), xl, xu, small, u, v, DVec{0, -1}, DVec{1, 1}, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(u, (DVec{0, -1}));
  EXPECT_EQ(v, (DVec{2, 1}));
  EXPECT_EQ(xl, rows({{0, -1}, {0.5, -1}}));
  EXPECT_EQ(xu, rows({{0.5, 1}, {std::nextafter(1.0, 0.0), 1}}));
  // widths 0.5 of 2 and 2 of 2; (1 - 0.5 - tiny) of 2 and 2 of 2
  EXPECT_EQ(small, (IVec{2, 2}));

  // no boxes yet: only the bounds widen
  DMat el(0, 1), eu(0, 1);
  IVec es;
  DVec u0{0}, v0{1};
  // With no boxes, the point -3 lowers u to -3 and v1 raises v to 4.
  snobnewb(rows({{-3}}), el, eu, es, u0, v0, DVec{0}, DVec{4}, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(u0, (DVec{-3}));
  EXPECT_EQ(v0, (DVec{4}));
}

// Each case spoils one argument: xl and xu column counts, u and v sizes, u1 and v1 sizes, or the
// length of small. snobnewb must then set ifail -1, print that one message and change no argument.
TEST_F(SnobUpdate, NewBoundsArgumentChecksChangeNothing) {
  const DMat xl = rows({{0}, {0.5}}), xu = rows({{0.5}, {1}});
  struct Case {
    DMat xu;
    DVec v, u1;
    IVec small;
    const char* message;
  } cases[] = {
      {rows({{0.5, 1}, {1, 1}}), {1}, {-1}, {1, 1}, " snobnewb: dimensions of xl & xu do not match!\n"},
      {xu, {1, 2}, {-1}, {1, 1}, " snobnewb: dimensions of u & v do not match!\n"},
      {xu, {1}, {-1, 0}, {1, 1}, " snobnewb: dimensions of u1 & v1 do not match!\n"},
      {xu, {1}, {-1}, {1}, " snobnewb: wrong dimension of small array!\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture out;
    DMat l = xl, h = c.xu;
    IVec small = c.small;
    DVec u{0}, v = c.v;
    int ifail = 0;
    // The point 5 and u1 -1 would widen the bounds if the call went on, so unchanged u and v show
    // it stopped at the check.
    snobnewb(rows({{5}}), l, h, small, u, v, c.u1, DVec{1}, ifail);
    EXPECT_EQ(ifail, -1);
    EXPECT_EQ(out.text(), c.message);
    EXPECT_EQ(u, DVec{0});
    EXPECT_EQ(v, c.v);
    EXPECT_EQ(l, xl);
    EXPECT_EQ(h, c.xu);
    EXPECT_EQ(small, c.small);
  }
}

// Four points of [0, 1]^2 in their boxes.
Boxes four_points() {
  return make_state(rows({{0.2, 0.2}, {0.8, 0.3}, {0.3, 0.7}, {0.9, 0.9}}), DVec{1, 2, 3, 4}, DVec{0, 0},
                    DVec{1, 1}, DVec{1e-3, 1e-3});
}

// A repeat of an existing point adds no row; it updates that point's count and values and is
// listed in inew.
TEST_F(SnobUpdate, RepeatsRefineTheOldPoint) {
  {  // no new points: nothing but inew changes
    Boxes s = four_points();
    const Boxes before = s;
    IVec inew{9};
    int ifail = -7;
    // inew starts with a stale 9, so the check shows it is cleared.
    update(s, DMat(0, 2), DMat(0, 3), s.u, s.v, inew, ifail);
    EXPECT_EQ(ifail, 0);
    EXPECT_TRUE(inew.empty());
    EXPECT_EQ(s.x, before.x);
    EXPECT_EQ(s.f, before.f);
    EXPECT_EQ(s.xl, before.xl);
    EXPECT_EQ(s.small, before.small);
  }
  {  // one repeat: mean, spread and uncertainty as the running formulas give them
    Boxes s = four_points();
    // Point 3 gets old value 2, and a repeat brings value 4: np becomes 2, the mean is 3, and t
    // becomes 2, which equals (2-3)^2 + (4-3)^2.
    const int i = 3;
    s.f(i, 1) = 2;
    s.f(i, 2) = 0.1;
    DMat xnew(1, 2);
    xnew.set_row(1, s.x.row(i));
    IVec inew;
    int ifail = -7;
    update(s, xnew, rows({{4, 0.2, kMissing}}), s.u, s.v, inew, ifail);
    EXPECT_EQ(ifail, 0);
    EXPECT_EQ(s.x.rows(), 4);
    EXPECT_EQ(s.np(i), 2);
    EXPECT_EQ(s.f(i, 1), 3.0);
    EXPECT_EQ(s.t(i), 2.0);
    EXPECT_DOUBLE_EQ(s.f(i, 2), 1.0124228365658292);
    EXPECT_EQ(inew, IVec{i});
  }
  {  // two repeats of one point, a repeat without a value, and a missing old value filled
    Boxes s = four_points();
    // fnan lists point 2 twice and point 4 once.
    s.fnan = IVec{2, 4, 2};
    s.f(2, 1) = 9;
    DMat xnew(5, 2);
    xnew.set_row(1, s.x.row(1));
    xnew.set_row(2, s.x.row(4));
    xnew.set_row(3, s.x.row(1));
    xnew.set_row(4, s.x.row(2));
    xnew.set_row(5, s.x.row(3));
    const DMat fnew = rows({{5, 0.1, kMissing}, {kMissing, 1, kMissing}, {9, 0.1, kMissing},
                            {6, 0.5, kMissing}, {kMissing, 0.1, kMissing}});
    const DVec f3 = s.f.row(3);
    IVec inew;
    int ifail = -7;
    // Point 1 averages 1, 5 and 9 with np 3. Point 2, listed in fnan, takes the new value 6 and
    // uncertainty 0.5 outright, keeps np 1 and leaves fnan. Repeats without a value change nothing
    // for points 3 and 4, and point 4 stays in fnan.
    update(s, xnew, fnew, s.u, s.v, inew, ifail);
    EXPECT_EQ(ifail, 0);
    EXPECT_EQ(s.np(1), 3);
    EXPECT_EQ(s.f(1, 1), 5.0);  // (1 + 5 + 9) / 3
    EXPECT_EQ(s.f(2, 1), 6.0);
    EXPECT_EQ(s.f(2, 2), 0.5);
    EXPECT_EQ(s.np(2), 1);
    EXPECT_EQ(s.fnan, IVec{4});
    EXPECT_EQ(s.f.row(3), f3);
    // Point 1 appears once for each of its two valued repeats; points 3 and 4 are absent because
    // their repeats had no value.
    EXPECT_EQ(inew, (IVec{1, 1, 2}));
  }
}

TEST_F(SnobUpdate, NewPointsGetBoxesFromTheirParents) {
  // two equal new points on the common face x1 = 0.5 of two equal boxes: merged, and given to
  // the lower-numbered box
  Boxes s = make_state(rows({{0.25}, {0.75}}), DVec{1, 2}, DVec{0}, DVec{1}, DVec{1e-3});
  // The boxes are [0, 0.5] and [0.5, 1], so 0.5 lies on their shared face.
  ASSERT_EQ(s.xu(1, 1), 0.5);
  IVec inew;
  int ifail = -7;
  // The two points at 0.5 with values 3 and 5 merge into point 3 with np 2, mean 4 and t (3-4)^2 +
  // (5-4)^2 = 2. Box 1 is split midway between 0.25 and 0.5, at 0.375.
  update(s, rows({{0.5}, {0.5}}), rows({{3, 0, 0}, {5, 0, 0}}), DVec{0}, DVec{1}, inew, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(s.x, rows({{0.25}, {0.75}, {0.5}}));
  EXPECT_EQ(s.np, (IVec{1, 1, 2}));
  EXPECT_EQ(s.t, (DVec{0, 0, 2}));
  EXPECT_EQ(s.f(3, 1), 4.0);
  EXPECT_EQ(s.xl, rows({{0}, {0.5}, {0.375}}));
  EXPECT_EQ(s.xu, rows({{0.375}, {1}, {0.5}}));
  EXPECT_EQ(s.small, (IVec{1, 1, 3}));  // widths 0.375, 0.5 and 0.125
  EXPECT_EQ(inew, (IVec{3, 1}));  // too few points for neighbours: not sorted

  // a point beyond the box widens it first; box 2, stretched to [0.5, 1.5], is split
  update(s, rows({{1.5}}), rows({{1, 0, 0}}), DVec{0}, DVec{1}, inew, ifail);
  // With call bounds still [0, 1], the point 1.5 raises v to 1.5. Box 2, stretched to [0.5, 1.5],
  // is split midway between 0.75 and 1.5, at 1.125.
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(s.v, DVec{1.5});
  EXPECT_EQ(s.xl, rows({{0}, {0.5}, {0.375}, {1.125}}));
  EXPECT_EQ(s.xu, rows({{0.375}, {1.125}, {0.5}, {1.5}}));
  EXPECT_EQ(inew, (IVec{4, 2}));
  // Four 1-D points are fewer than n + 6 = 7, so no neighbour rows exist and d stays kHuge; n + 5
  // distinct neighbours other than the point itself need that many points.
  EXPECT_EQ(s.near.count(), 0u);
  EXPECT_EQ(s.d, DVec(4, kHuge));
}

// In two dimensions, 8 points reach n + 6 and 7 do not; with all values 0.5 no neighbours are
// computed, even from 8 points.
TEST_F(SnobUpdate, NeighboursOnlyWithEnoughPointsAndTwoValues) {
  struct Case {
    int points;
    double value;
    bool computed;
  } cases[] = {{8, 5.0, true}, {8, 0.5, false}, {7, 5.0, false}};
  for (const Case& c : cases) {
    // an empty state, then all points at once: the whole box is split among them
    Boxes s = make_state(DMat(0, 2), DVec{}, DVec{0, 0}, DVec{1, 1}, DVec{1e-3, 1e-3});
    // The second coordinate fmod(0.37 i, 1) scatters the points, so none coincide.
    DMat xnew(c.points, 2), fnew(c.points, 3, kMissing);
    for (int i = 1; i <= c.points; ++i) {
      xnew(i, 1) = 0.1 * i;
      xnew(i, 2) = std::fmod(0.37 * i, 1.0);
      fnew(i, 1) = c.value;
      fnew(i, 2) = 0.0;
    }
    IVec inew;
    int ifail = -7;
    update(s, xnew, fnew, DVec{0, 0}, DVec{1, 1}, inew, ifail);
    EXPECT_EQ(ifail, 0);
    // near has one row per point only when computed, and d(1) stays kHuge exactly when not.
    EXPECT_EQ(s.near.rows(), c.computed ? c.points : 0) << c.points << " " << c.value;
    EXPECT_EQ(s.d(1) == kHuge, !c.computed);
    EXPECT_EQ(inew.size(), c.points);
  }
}

TEST_F(SnobUpdate, AStateWithoutNeighbourListsIsCarriedOn) {
  // a first call with too few points saved no neighbour lists; the next points make enough
  Boxes s = make_state(rows({{0.1}, {0.5}, {0.9}}), DVec{1, 2, 3}, DVec{0}, DVec{1}, DVec{1e-3});
  // The three old points plus new points at 0.13, 0.33, 0.53 and 0.73 make 7 = n + 6 in 1-D,
  // enough for six neighbours each.
  DMat xnew(4, 1), fnew(4, 3, kMissing);
  for (int i = 1; i <= 4; ++i) {
    xnew(i, 1) = 0.2 * i - 0.07;
    fnew(i, 1) = i;
    fnew(i, 2) = 0;
  }
  IVec inew;
  int ifail = -7;
  update(s, xnew, fnew, DVec{0}, DVec{1}, inew, ifail);
  ASSERT_EQ(ifail, 0) << console_.text();
  // Every point gets neighbour distances below the box width 1 and six valid neighbour indices.
  ASSERT_EQ(s.near.rows(), 7);
  for (int p = 1; p <= 7; ++p) {
    EXPECT_LT(s.d(p), 1.0) << p;
    for (int c = 1; c <= 6; ++c) EXPECT_GE(s.near(p, c), 1);
  }
  EXPECT_EQ(inew, (IVec{1, 1, 2, 2, 3, 3, 4, 5, 6, 7}));  // the old points also as split parents
}

// Each case spoils one input. snobupdt must print that one message, set ifail -1, empty inew and
// leave x, u and v as they were.
TEST_F(SnobUpdate, ArgumentChecks) {
  const Boxes good = four_points();
  struct Case {
    // The third argument is xcols, whose single entry sets xnew's column count, because xnew is
    // built after spoiling.
    void (*spoil)(Boxes&, DVec&, DVec&);
    const char* message;
  } cases[] = {
      {[](Boxes& s, DVec&, DVec&) { s.v = DVec{1}; }, "snobupdt: dimensions of u & v do not match!"},
      {[](Boxes& s, DVec&, DVec&) { s.xu = DMat(4, 3); }, "snobupdt: wrong second dimension of xl or xu array!"},
      {[](Boxes& s, DVec&, DVec&) { s.x = DMat(4, 1); }, "snobupdt: wrong second dimension of x array!"},
      {[](Boxes& s, DVec&, DVec&) { s.f = DMat(3, 3); }, "snobupdt: dimensions of x & f do not match!"},
      {[](Boxes& s, DVec&, DVec&) { s.nsplit = IMat(4, 1); }, "snobupdt: wrong dimensions of nsplit array!"},
      {[](Boxes& s, DVec&, DVec&) { s.small = IVec(3); }, "snobupdt: wrong dimension of small array!"},
      {[](Boxes& s, DVec&, DVec&) { s.near = IMat(3, 7); },
       "snobupdt: dimension of near does not match to the first dimension of x!"},
      {[](Boxes& s, DVec&, DVec&) { s.d = DVec(5); }, "snobupdt: wrong dimension of d array!"},
      {[](Boxes& s, DVec&, DVec&) { s.np = IVec(5); }, "snobupdt: wrong dimension of np array!"},
      {[](Boxes& s, DVec&, DVec&) { s.t = DVec(5); }, "snobupdt: wrong dimension of t array!"},
      {[](Boxes&, DVec& u1, DVec&) { u1 = DVec{0}; }, "snobupdt: wrong dimension of u1 or v1 vectors!"},
      {[](Boxes& s, DVec&, DVec&) { s.dx = DVec{1}; }, "snobupdt: wrong dimension of dx vector!"},
      {[](Boxes&, DVec&, DVec& xcols) { xcols = DVec{3}; },
       "snobupdt: wrong dimensions of xnew, fnew, xl or xu array!"},
      {[](Boxes& s, DVec&, DVec&) { s.xl = DMat(2, 2); },
       "snobupdt: wrong dimensions of xnew, fnew, xl or xu array!"},
  };
  for (const Case& c : cases) {
    Boxes s = good;
    DVec u1 = s.u, v1 = s.v, xcols{2};
    c.spoil(s, u1, xcols);
    // The copy is taken after spoiling, so the comparison is against the bad inputs, not the good
    // state.
    const Boxes spoilt = s;
    ConsoleCapture out;
    IVec inew{4};
    int ifail = 0;
    // xnew is one row of xcols(1) entries, all 3.0, and fnew has one row.
    update(s, DMat(1, static_cast<int>(xcols(1)), 3.0), rows({{1, 0, 0}}), u1, v1, inew, ifail);
    EXPECT_EQ(ifail, -1);
    EXPECT_EQ(out.text(), std::string(" ") + c.message + "\n");
    EXPECT_TRUE(inew.empty());
    EXPECT_EQ(s.x, spoilt.x);
    EXPECT_EQ(s.u, spoilt.u);
    EXPECT_EQ(s.v, spoilt.v);
  }
}

// Random states and new points, some beyond the box: afterwards the boxes partition the widened
// search box, each holds its own point, the smallness follows its definition, the counts stay
// with their points, and the neighbour rows are consistent.
TEST_F(SnobUpdate, PartitionProperty) {
  // Each of 10 seeds runs every dimension from 1 to 5.
  for (int seed = 1; seed <= 10; ++seed) {
    std::mt19937 gen(static_cast<unsigned>(seed));
    std::uniform_real_distribution<double> r(0.0, 1.0);
    for (int n = 1; n <= 5; ++n) {
      DVec u(n, 0.0), v(n), dx(n);
      for (int i = 1; i <= n; ++i) {
        // Each upper bound is 1 to 4 away from u = 0, and dx is 1e-4 of that width.
        v(i) = 1.0 + static_cast<double>(gen() % 4);
        dx(i) = v(i) * 1e-4;
      }
      // Draws m points at fractions lo..hi of [u, v] in each coordinate and rounds them onto the
      // dx grid within that same stretch, so lo < 0 or hi > 1 yields points outside the box.
      auto draw = [&](int m, double lo, double hi) {
        DMat x(m, n);
        for (int k = 1; k <= m; ++k) {
          DVec p(n), q;
          for (int i = 1; i <= n; ++i) p(i) = u(i) + (lo + (hi - lo) * r(gen)) * (v(i) - u(i));
          DVec bu(n), bv(n);
          for (int i = 1; i <= n; ++i) {
            bu(i) = u(i) + lo * (v(i) - u(i));
            bv(i) = u(i) + hi * (v(i) - u(i));
          }
          snob_round_to_grid(p, bu, bv, dx, q);
          x.set_row(k, q);
        }
        return x;
      };
      // Every third seed starts with no points; the others start with 1 to n + 8 points.
      const int m0 = seed % 3 == 0 ? 0 : 1 + static_cast<int>(gen() % (n + 8));
      DMat x0 = draw(m0, 0.0, 1.0);
      IVec np0;
      DVec t0;
      DMat f0(m0, 2);
      for (int k = 1; k <= m0; ++k) f0(k, 1) = k;
      int ifail = -7;
      // Rows that rounding made equal are merged first, so make_state gets distinct points, and
      // vals keeps their merged values.
      snob_merge_duplicates(x0, f0, np0, t0, ifail);
      DVec vals(x0.rows());
      for (int k = 1; k <= x0.rows(); ++k) vals(k) = f0(k, 1);
      Boxes s = make_state(x0, vals, u, v, dx);

      const int m1 = 1 + static_cast<int>(gen() % (n + 10));
      // Odd seeds draw new points over -0.3..1.2 of the box, so some lie outside and force
      // widening.
      DMat xnew = draw(m1, seed % 2 ? -0.3 : 0.0, seed % 2 ? 1.2 : 1.0);
      // a few repeats among the new points and of old points
      if (m1 >= 3) xnew.set_row(3, xnew.row(1));
      // Row 3 repeats row 1 among the new points, and row 2 repeats old point 1.
      if (m1 >= 2 && s.x.rows() >= 1) xnew.set_row(2, s.x.row(1));
      DMat fnew(m1, 3, kMissing);
      for (int k = 1; k <= m1; ++k) {
        fnew(k, 1) = 100.0 + k;
        fnew(k, 2) = 0.0;
      }
      // Rows 1 and 3 then carry 101 and 105, whose merge gives 103, the only value of 100 or more
      // with np 2. Old values are at most 13, so row 2 averaged with its old point stays below
      // 100.
      if (m1 >= 3) fnew(3, 1) = 105.0;
      // Seeds 1, 5 and 9 use call lower bound -0.5, which must widen u.
      const DVec u1 = seed % 4 == 1 ? DVec(n, -0.5) : u;
      IVec inew;
      update(s, xnew, fnew, u1, v, inew, ifail);
      ASSERT_EQ(ifail, 0) << seed << " " << n << console_.text();

      const int nx = s.x.rows();
      double total = 1.0, sum = 0.0;
      // total is the volume of the widened search box.
      for (int i = 1; i <= n; ++i) total *= s.v(i) - s.u(i);
      std::multiset<double> counted;
      for (int b = 1; b <= nx; ++b) {
        double vol = 1.0;
        int want_small = 0;
        for (int i = 1; i <= n; ++i) {
          EXPECT_LE(s.xl(b, i), s.x(b, i));
          EXPECT_GE(s.xu(b, i), s.x(b, i));
          EXPECT_GE(s.xl(b, i), s.u(i));
          EXPECT_LE(s.xu(b, i), s.v(i));
          EXPECT_LE(s.u(i), u1(i));
          vol *= s.xu(b, i) - s.xl(b, i);
          // small sums -round(log2(width / range)) over coordinates; a width of 0.25 of the range
          // adds 2.
          want_small -= static_cast<int>(std::round(std::log2((s.xu(b, i) - s.xl(b, i)) / (s.v(i) - s.u(i)))));
        }
        sum += vol;
        EXPECT_EQ(s.small(b), want_small);
        for (int c = b + 1; c <= nx; ++c) {
          bool apart = false;
          // Two boxes are disjoint when, in some coordinate, one ends at or before the other
          // starts, so touching faces count as apart.
          for (int i = 1; i <= n && !apart; ++i) apart = s.xu(b, i) <= s.xl(c, i) || s.xu(c, i) <= s.xl(b, i);
          EXPECT_TRUE(apart) << "boxes " << b << " and " << c << " overlap";
        }
        // a value of 100 + k came from one new row, 103 from rows 1 and 3 merged
        if (s.f(b, 1) >= 100.0) {
          EXPECT_EQ(s.np(b) == 2, s.f(b, 1) == 103.0) << s.f(b, 1);
        }
      }
      // Together with no overlaps, volumes summing to the box volume mean the boxes partition it.
      EXPECT_NEAR(sum, total, 1e-12 * total) << seed << " " << n;
      if (s.near.count() > 0) {
        ASSERT_EQ(s.near.rows(), nx);
        for (int b = 1; b <= nx; ++b) {
          std::set<int> distinct;
          // Each neighbour row holds n + 5 distinct indices, none equal to the point itself, all
          // at least 1.
          for (int c = 1; c <= n + 5; ++c) distinct.insert(s.near(b, c));
          EXPECT_EQ(static_cast<int>(distinct.size()), n + 5);
          EXPECT_EQ(distinct.count(b), 0u);
          EXPECT_GE(*distinct.begin(), 1);
        }
      }
      // inew is checked to be non-decreasing only when neighbours exist; the 1-D test above shows
      // an unsorted inew without them.
      for (int k = 2; k <= inew.size() && s.near.count() > 0; ++k) EXPECT_LE(inew(k - 1), inew(k));
    }
  }
}

// A first call, then continuations with the requested points evaluated (the last one in a wider
// box): the saved boxes partition the widened search box and hold their points.
TEST_F(SnobUpdate, ContinuationsPartitionTheWidenedBox) {
  // There is one state file per process in the temp directory, removed at the end.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("snob_update_" + std::to_string(::getpid()) + ".snob")).string();
  for (int n = 1; n <= 4; ++n) {
    snob_uniform_reset();
    // A quadratic plus a linear tilt gives every point a finite value.
    auto value = [](const DVec& p) {
      double s = 0;
      for (int i = 1; i <= p.size(); ++i) s += (p(i) - 0.3) * (p(i) - 0.3) + 0.1 * i * p(i);
      return s;
    };
    DVec u(n, 0.0), v(n, 1.0), dx(n, 1e-4);
    const int m = n + 8;
    DMat x(m, n), f(m, 2);
    for (int k = 1; k <= m; ++k) {
      // fmod spreads the n + 8 start points over [0, 1) without randomness.
      for (int i = 1; i <= n; ++i) x(k, i) = std::fmod(0.137 * k * (i + 1) + 0.05 * i, 1.0);
      f(k, 1) = value(x.row(k));
    }
    Parameters params;
    // create asks for n + 6 points per call, with 0.5 as its last argument.
    ASSERT_EQ(params.create(u, v, n + 6, 0.5), 0);
    // request has n + 2 columns: the coordinates, then column n + 1, which marks unused rows with
    // kRemoved.
    DMat request(n + 6, n + 2);
    DVec xbest(n);
    double fbest = 0;
    int ifail = -7;
    // Only the first call passes dx; later calls leave it out.
    snobfit(file, x, f, params, request, xbest, fbest, ifail, &dx);
    ASSERT_EQ(ifail, 0) << console_.text();
    int total_points = m;
    for (int round = 1; round <= 3; ++round) {
      DMat xn(0, n), fn(0, 2);
      for (int q = 1; q <= request.rows(); ++q) {
        // Rows marked kRemoved are skipped, and every other requested point is evaluated and sent
        // back.
        if (request(q, n + 1) == kRemoved) continue;
        xn.resize_rows(xn.rows() + 1);
        fn.resize_rows(fn.rows() + 1);
        for (int i = 1; i <= n; ++i) xn(xn.rows(), i) = request(q, i);
        fn(fn.rows(), 1) = value(xn.row(xn.rows()));
      }
      ASSERT_GT(xn.rows(), 0);
      total_points += xn.rows();
      if (round == 3) {  // a wider box for the last call
        params.destroy();
        // create refuses while already created, so round 3 destroys first and then sets bounds
        // [-0.5, 1.25].
        ASSERT_EQ(params.create(DVec(n, -0.5), DVec(n, 1.25), n + 6, 0.5), 0);
      }
      snobfit(file, xn, fn, params, request, xbest, fbest, ifail);
      ASSERT_EQ(ifail, 0) << n << " " << round << console_.text();
      State st;
      load_data(file, st, ifail);
      ASSERT_EQ(ifail, 0);
      const int nx = st.x.rows();
      // Merged repeats can leave fewer saved points than points sent.
      EXPECT_LE(nx, total_points);
      EXPECT_EQ(st.xl.rows(), nx);
      // Since the first call already has n + 8 points, every saved state has one neighbour row per
      // point.
      EXPECT_EQ(st.near.rows(), nx);
      double vol = 1.0, sum = 0.0;
      for (int i = 1; i <= n; ++i) {
        vol *= st.v(i) - st.u(i);
        if (round == 3) {
          EXPECT_EQ(st.u(i), -0.5);
          EXPECT_EQ(st.v(i), 1.25);
        }
      }
      for (int b = 1; b <= nx; ++b) {
        double w = 1.0;
        for (int i = 1; i <= n; ++i) {
          EXPECT_LE(st.xl(b, i), st.x(b, i));
          EXPECT_GE(st.xu(b, i), st.x(b, i));
          w *= st.xu(b, i) - st.xl(b, i);
        }
        sum += w;
        for (int c = b + 1; c <= nx; ++c) {
          bool apart = false;
          for (int i = 1; i <= n && !apart; ++i) apart = st.xu(b, i) <= st.xl(c, i) || st.xu(c, i) <= st.xl(b, i);
          EXPECT_TRUE(apart);
        }
      }
      // Each round, the saved boxes must hold their points, not overlap and fill the saved search
      // box.
      EXPECT_NEAR(sum, vol, 1e-12 * vol) << n << " " << round;
    }
    params.destroy();
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace trv::snob
