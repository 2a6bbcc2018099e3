// Point requests of the adaptive step through the built-in sampling method: what it hands over,
// what it writes back, its fall-backs, and fatal numerical errors in library use.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "control/store.h"
#include "control/timers.h"
#include "linalg/matrix.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/state.h"
#include "sampling/snobfit/uniform.h"
#include "sampling/snobfit_points.h"
#include "support/store_fixture.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

class SnobPort : public StoreInTempDir {
 protected:
  void SetUp() override {
    StoreInTempDir::SetUp();
    snob::snob_uniform_reset();
  }
  void TearDown() override {
    snob::snob_uniform_reset();
    StoreInTempDir::TearDown();
  }
  // n inputs on [0, 4] with resolution dx, two outputs (the second ignored), room for `rows` points.
  void problem(int n, double dx, int rows) {
    s.ninputs = n;
    s.noutputs = 2;
    s.usescratch = false;
    s.trv_snob_nreq = n + 6;
    s.snobfitp = 0.5;
    ASSERT_EQ(trv_mem_ensure_r8(s.xmin, n), 0);
    ASSERT_EQ(trv_mem_ensure_r8(s.xmax, n), 0);
    ASSERT_EQ(trv_mem_ensure_r8(s.snob_dx, n), 0);
    ASSERT_EQ(trv_mem_ensure_r8(s.snob_xbest, n), 0);
    ASSERT_EQ(trv_mem_ensure_r8_2d(s.xdata, rows, n), 0);
    ASSERT_EQ(trv_mem_ensure_log_2d(s.simulated, rows, 2), 0);
    ASSERT_EQ(trv_mem_ensure_r8_2d(s.trv_point_error, rows, 2), 0);
    ASSERT_EQ(trv_mem_ensure_log(s.ignore, 2), 0);
    s.ignore(1) = 0;
    s.ignore(2) = 1;
    for (int j = 1; j <= n; ++j) {
      s.xmin(j) = 0;
      s.xmax(j) = 4;
      s.snob_dx(j) = dx;
    }
    for (int i = 1; i <= rows; ++i) {
      s.simulated(i, 1) = s.simulated(i, 2) = 1;
      s.trv_point_error(i, 2) = 1e6;  // ignored: must not count
    }
  }
  snob::State saved() const {
    snob::State st;
    int ifail = 0;
    snob::load_data("test.snob", st, ifail);
    EXPECT_EQ(ifail, 0);
    return st;
  }
};

// Every row carries its own value, minus its squared error over the outputs not ignored; a row
// whose value is missing goes over as missing. Errors large in one corner draw the requests there.
TEST_F(SnobPort, EachRowHandsItsOwnErrorAndTheRequestsFollowIt) {
  const int m = 40;
  problem(2, 1e-3, m + 20);
  for (int i = 1; i <= m; ++i) {
    // A 5 x 8 lattice, shifted a little from row to row.
    s.xdata(i, 1) = 0.2 + 0.9 * ((i - 1) % 5) + 0.01 * (i % 3);
    s.xdata(i, 2) = 0.1 + 0.5 * ((i - 1) / 5);
    const bool corner = s.xdata(i, 1) > 3 && s.xdata(i, 2) > 3;
    s.trv_point_error(i, 1) = corner ? 4.0 + i : 0.001 * i;
  }
  s.simulated(7, 1) = 0;
  int reqend = 0;
  trv_snobfit_port_points(s, m + 20, reqend, m, true);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(reqend, m + 8);

  const snob::State st = saved();
  ASSERT_EQ(st.x.rows(), m);
  ASSERT_EQ(st.fnan.size(), 1);
  for (int r = 1; r <= m; ++r) {
    int i = 1;
    while (i <= m && !(s.xdata(i, 1) == st.x(r, 1) && s.xdata(i, 2) == st.x(r, 2))) ++i;
    ASSERT_LE(i, m);
    if (i == 7) {
      EXPECT_EQ(st.fnan(1), r);
    } else {
      EXPECT_EQ(st.f(r, 1), -s.trv_point_error(i, 1)) << i;
    }
  }
  int in_corner = 0;
  for (int i = m + 1; i <= reqend; ++i) {
    EXPECT_GE(s.xdata(i, 1), 0.0);
    EXPECT_LE(s.xdata(i, 1), 4.0);
    in_corner += s.xdata(i, 1) >= 2.5 && s.xdata(i, 2) >= 2.5;
  }
  // The corner [2.5, 4]^2 is a seventh of the box; the local models put half the points there.
  EXPECT_GE(in_corner, 4) << in_corner;
}

// Fewer points than asked: reqend counts those returned, each point once (the space-filling
// points of an exhausted grid repeat the last free one). None at all (every grid point taken):
// random points of the box for every row asked.
TEST_F(SnobPort, FewerPointsOrNone) {
  problem(1, 1.0, 20);
  s.debug = 1;
  for (int i = 1; i <= 4; ++i) s.xdata(i, 1) = i - 1;  // 0, 1, 2, 3: only 4 is left
  int reqend = 0;
  trv_snobfit_port_points(s, 20, reqend, 4, true);
  EXPECT_EQ(reqend, 5);
  EXPECT_EQ(s.xdata(5, 1), 4.0);
  EXPECT_EQ(console().find("Failure in SNOBFIT"), std::string::npos);

  s.xdata(5, 1) = 4;
  for (int i = 6; i <= 20; ++i) s.xdata(i, 1) = -1;
  trv_snobfit_port_points(s, 12, reqend, 5, true);
  EXPECT_EQ(reqend, 12);
  std::set<double> drawn;
  for (int i = 6; i <= 12; ++i) {
    EXPECT_GE(s.xdata(i, 1), 0.0);
    EXPECT_LE(s.xdata(i, 1), 4.0);
    drawn.insert(s.xdata(i, 1));
  }
  EXPECT_EQ(drawn.size(), 7u);
  EXPECT_NE(console().find(" snobfit: the algorithm was not able to generate the desired number of points\n"
                           " snobfit: change the search region or refine dx\n"
                           " Failure in SNOBFIT; temporarily switched to random sampler\n"),
            std::string::npos);
  EXPECT_EQ(s.trvstatus, 0);
}

// An integer input whose whole numbers are all taken: the random points of the fall-back are whole
// numbers of the box too (they were any number of it), the bounds of a box that does not begin or
// end on one included.
TEST_F(SnobPort, TheFallBackGivesAnIntegerInputWholeNumbers) {
  struct Box {
    double lo, hi;
  };
  for (const Box box : {Box{0, 4}, Box{0.5, 3.5}}) {
    SCOPED_TRACE(box.lo);
    problem(1, 1.0, 40);
    ASSERT_EQ(trv_mem_ensure_log(s.xisint, 1), 0);
    s.xisint(1) = 1;
    s.xmin(1) = box.lo;
    s.xmax(1) = box.hi;
    int nobt = 0;
    for (double x = std::ceil(box.lo); x <= box.hi; ++x) s.xdata(++nobt, 1) = x;
    int reqend = 0;
    trv_snobfit_port_points(s, nobt + 7, reqend, nobt, true);
    ASSERT_EQ(reqend, nobt + 7);
    std::set<double> drawn;
    for (int i = nobt + 1; i <= reqend; ++i) {
      EXPECT_EQ(s.xdata(i, 1), std::round(s.xdata(i, 1))) << i;
      EXPECT_GE(s.xdata(i, 1), box.lo);
      EXPECT_LE(s.xdata(i, 1), box.hi);
      drawn.insert(s.xdata(i, 1));
    }
    EXPECT_GE(drawn.size(), 2u);  // random, not one value
  }
}

// The fall-back on a box of integer inputs with whole numbers to spare gives points that repeat
// neither the data nor one another. Eight points within a unit of each other leave the method
// without the neighbours its local fits need (it fails and the fall-back draws); four corners of
// [0, 4]^2 are whole-number points already simulated. Before, the eight draws among the 25 whole
// numbers repeated points.
TEST_F(SnobPort, TheFallBackOnIntegerInputsRepeatsNoPoint) {
  problem(2, 1.0, 30);
  ASSERT_EQ(trv_mem_ensure_log(s.xisint, 2), 0);
  s.xisint(1) = s.xisint(2) = 1;
  const int nobt = 12;
  for (int i = 1; i <= 8; ++i) {
    s.xdata(i, 1) = 1.1 + 0.1 * i;
    s.xdata(i, 2) = 1.05 + 0.05 * i;
    s.trv_point_error(i, 1) = 0.1 * i;
  }
  const double corners[4][2] = {{0, 0}, {0, 4}, {4, 0}, {4, 4}};
  for (int c = 0; c < 4; ++c) {
    s.xdata(9 + c, 1) = corners[c][0];
    s.xdata(9 + c, 2) = corners[c][1];
    s.trv_point_error(9 + c, 1) = 2.0 + c;
  }
  int reqend = 0;
  trv_snobfit_port_points(s, nobt + 8, reqend, nobt, true);
  ASSERT_EQ(reqend, nobt + 8);
  std::set<std::pair<double, double>> points;
  for (int i = 1; i <= reqend; ++i) {
    if (i > nobt) {
      EXPECT_EQ(s.xdata(i, 1), std::round(s.xdata(i, 1))) << i;
      EXPECT_EQ(s.xdata(i, 2), std::round(s.xdata(i, 2))) << i;
    }
    EXPECT_TRUE(points.insert({s.xdata(i, 1), s.xdata(i, 2)}).second) << "row " << i << " repeats a point";
  }
}

// Nor does the fall-back draw a point the simulator returned nothing for: with the four corners of
// [0, 4]^2 simulated and the 12 whole-number points of the rows x2 = 1, 2, 3 but x1 = 2 returned
// nothing, six draws are six of the nine whole-number points left. A run whose simulator gave
// nothing in part of a 6 x 4 box of whole numbers simulated three of its whole-number points 12
// times (one of them six times) and no other.
TEST_F(SnobPort, TheFallBackDrawsNoPointTheSimulatorReturnedNothingFor) {
  problem(2, 1.0, 30);
  ASSERT_EQ(trv_mem_ensure_log(s.xisint, 2), 0);
  s.xisint(1) = s.xisint(2) = 1;
  std::set<std::pair<double, double>> taken = {{0, 0}, {0, 4}, {4, 0}, {4, 4}};
  int nobt = 0;
  for (const auto& [a, b] : taken) {
    s.xdata(++nobt, 1) = a;
    s.xdata(nobt, 2) = b;
  }
  for (double b = 1; b <= 3; ++b)
    for (double a : {0.0, 1.0, 3.0, 4.0}) {
      s.snob_unreturned.insert(s.snob_unreturned.end(), {a, b});
      taken.insert({a, b});
    }
  random_request_rows(s, nobt, 6);
  for (int i = nobt + 1; i <= nobt + 6; ++i)
    EXPECT_TRUE(taken.insert({s.xdata(i, 1), s.xdata(i, 2)}).second)
        << "row " << i << " repeats (" << s.xdata(i, 1) << ", " << s.xdata(i, 2) << ")";
}

// The time budget runs out while the method passes over the points (seconds each at some ten
// thousand points): the call ends there with code 68 and no point, neither the method's nor the
// random fall-back's, and writes no state.
TEST_F(SnobPort, TheTimeBudgetHoldsWithinTheMethod) {
  const int m = 40;
  problem(2, 1e-3, m + 20);
  for (int i = 1; i <= m; ++i) {
    s.xdata(i, 1) = 0.1 * i;
    s.xdata(i, 2) = 4.0 - 0.09 * i;
    s.trv_point_error(i, 1) = std::sin(i);
  }
  int looks = 0;
  // Used up after the look that starts the call.
  set_cpu_clock([&looks] { return ++looks > 1 ? 1e9 : 0.0; });
  int reqend = 0;
  trv_snobfit_port_points(s, m + 20, reqend, m, true);
  set_cpu_clock({});
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(s.trv_status_detail, 89);
  EXPECT_EQ(reqend, m);
  EXPECT_FALSE(fs::exists("test.snob"));
  EXPECT_EQ(console().find("Failure"), std::string::npos);
}

// No room left: nothing asked, nothing written, the method not called.
TEST_F(SnobPort, NoRoomAsksNothing) {
  problem(1, 0.01, 5);
  int reqend = -1;
  trv_snobfit_port_points(s, 5, reqend, 5, true);
  EXPECT_EQ(reqend, 5);
  EXPECT_FALSE(fs::exists("test.snob"));
  EXPECT_EQ(console(), "");
}

// An input whose range is one value is not handed over; the points keep its value.
TEST_F(SnobPort, AFixedInputKeepsItsValue) {
  problem(2, 0.01, 30);
  s.xmin(2) = s.xmax(2) = 2.5;
  s.snob_dx(2) = 0;
  for (int i = 1; i <= 12; ++i) {
    s.xdata(i, 1) = 0.3 * i;
    s.xdata(i, 2) = 2.5;
    s.trv_point_error(i, 1) = std::sin(i);
  }
  int reqend = 0;
  trv_snobfit_port_points(s, 30, reqend, 12, true);
  EXPECT_EQ(reqend, 12 + 8);  // the method ran with one input: n + 6 = 8 requests asked
  EXPECT_EQ(saved().x.cols(), 1);
  for (int i = 13; i <= reqend; ++i) EXPECT_EQ(s.xdata(i, 2), 2.5);
  EXPECT_EQ(console().find("Failure"), std::string::npos);
}

// In library use a fatal error of the numerical layer ends the run with code 66, not the host;
// the command-line program stops there with status 1.
TEST_F(SnobPort, FatalNumericErrorInLibraryUse) {
  s.cmdcount = -1;
  bool after = false;
  EXPECT_FALSE(run_sampling_numerics(s, [&] {
    linalg_error("svd: decomposition could not be completed!");
    after = true;
  }));
  EXPECT_FALSE(after);
  EXPECT_NE(console().find(" error: svd: decomposition could not be completed!\n"), std::string::npos);
  EXPECT_TRUE(run_sampling_numerics(s, [] {}));
  s.cmdcount = 1;
  EXPECT_EXIT(run_sampling_numerics(s, [] { linalg_error("qr: dimensions do not match!"); }),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace trv
