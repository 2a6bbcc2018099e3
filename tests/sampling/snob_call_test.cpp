// One call of the sampling method: checks, the space-filling start, the full path with its five
// classes of requested points, and the state it saves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

#include "support/console_capture.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/points.h"
#include "sampling/snobfit/snobfit.h"
#include "sampling/snobfit/state.h"
#include "sampling/snobfit/uniform.h"
#include "sampling/snob_fixture.h"

namespace trv::snob {
namespace {

namespace fs = std::filesystem;

class SnobCall : public ::testing::Test {
 protected:
  void SetUp() override {
    snob_uniform_reset();
    dir_ = fs::temp_directory_path() / ("snob_call_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "test.snob").string();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    snob_uniform_reset();
  }

  // One first call; the request has params.nreq rows (none when nreq <= 0).
  int call(const DMat& x, const DMat& f, const DVec& u, const DVec& v, const DVec& dx, int nreq, double p = 0.5) {
    Parameters params;
    params.create(u, v, nreq, p);
    request = DMat(nreq > 0 ? nreq : 0, u.size() + 2);
    xbest = DVec(u.size());
    int ifail = -7;
    snobfit(file_, x, f, params, request, xbest, fbest, ifail, &dx);
    return ifail;
  }
  State saved() const {
    State s;
    int ifail = 0;
    load_data(file_, s, ifail);
    EXPECT_EQ(ifail, 0);
    return s;
  }

  fs::path dir_;
  std::string file_;
  DMat request;
  DVec xbest;
  double fbest = 0;
  ConsoleCapture console_;
};

bool empty_row(const DMat& r, int q) {
  for (int c = 1; c <= r.cols(); ++c)
    if (r(q, c) != kRemoved) return false;
  return true;
}

TEST_F(SnobCall, FirstRequestWithoutPoints) {
  ASSERT_EQ(call(DMat(0, 1), DMat(0, 2), DVec{0}, DVec{1}, DVec{1e-5}, 1), 0);
  EXPECT_EQ(request(1, 1), 3.920868194323862e-07);
  EXPECT_EQ(request(1, 2), kMissing);
  EXPECT_EQ(request(1, 3), 5.0);
  EXPECT_EQ(fbest, kHuge);
  EXPECT_EQ(xbest, (DVec{kMissing}));
  const State s = saved();
  EXPECT_EQ(s.x.rows(), 0);
  EXPECT_EQ(s.x.cols(), 1);
  EXPECT_EQ(s.near.cols(), 6);
}

// At most n + 5 points, or fewer than two different values: space-filling points only, and a
// state without neighbour lists. Repeated points are merged first.
TEST_F(SnobCall, TooFewPointsGiveSpaceFillingPoints) {
  const DVec u{0, 0}, v{1, 1}, dx{0.01, 0.01};
  std::mt19937 gen(5);
  const DMat x7 = grid_points(gen, 7, u, v, dx);
  DMat f7(7, 2);
  for (int i = 1; i <= 7; ++i) f7(i, 1) = i;
  ASSERT_EQ(call(x7, f7, u, v, dx, 4), 0);
  for (int q = 1; q <= 4; ++q) {
    EXPECT_EQ(request(q, 3), kMissing);
    EXPECT_EQ(request(q, 4), 5.0);
  }
  EXPECT_EQ(fbest, 1.0);
  State s = saved();
  EXPECT_EQ(s.near.rows(), 0);
  for (double d : s.d) EXPECT_EQ(d, kHuge);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(s.f(i, 2), kMinUncertainty);

  // Eight points with one valid value (and a missing one): too few still.
  DMat x8 = grid_points(gen, 8, u, v, dx), f8(8, 2, 3.0);
  f8(8, 1) = kMissing;
  ASSERT_EQ(call(x8, f8, u, v, dx, 2), 0);
  EXPECT_EQ(request(1, 4), 5.0);
  EXPECT_EQ(saved().near.rows(), 0);
  // A second value takes the full path.
  f8(8, 1) = 4.0;
  ASSERT_EQ(call(x8, f8, u, v, dx, 2), 0);
  EXPECT_EQ(saved().near.rows(), 8);

  // Three equal rows with values 1, 2 and 3 are one point with value 2.
  const DMat rep = rows({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.2, 0.2}});
  const DMat frep = rows({{1, 0}, {2, 0}, {3, 0}, {7, 0}});
  ASSERT_EQ(call(rep, frep, u, v, dx, 1), 0);
  s = saved();
  ASSERT_EQ(s.x.rows(), 2);
  EXPECT_EQ(fbest, 2.0);
  EXPECT_EQ(xbest, (DVec{0.5, 0.5}));
}

// nreq 0 or less: no rows, no random number drawn, the state saved, status 0.
TEST_F(SnobCall, NothingRequested) {
  const DVec u{0}, v{1}, dx{0.01};
  for (int nreq : {0, -3}) {
    fs::remove(file_);
    snob_uniform_reset();
    ASSERT_EQ(call(rows({{0.5}}), rows({{1, 0}}), u, v, dx, nreq), 0);
    EXPECT_EQ(request.rows(), 0);
    EXPECT_TRUE(fs::exists(file_));
    const double next = snob_uniform();
    snob_uniform_reset();
    EXPECT_EQ(next, snob_uniform());
  }
  // On the full path too (its local fits draw nothing here: no proposal lands on a point).
  std::mt19937 gen(9);
  const DMat x = grid_points(gen, 12, u, v, dx);
  DMat f(12, 2);
  for (int i = 1; i <= 12; ++i) f(i, 1) = x(i, 1) * x(i, 1);
  ASSERT_EQ(call(x, f, u, v, dx, 0), 0);
  EXPECT_EQ(request.rows(), 0);
  EXPECT_EQ(saved().near.rows(), 12);
  EXPECT_EQ(console_.text(), "");
}

TEST_F(SnobCall, ArgumentChecks) {
  const DVec u{0, 0}, v{1, 1};
  Parameters params;
  params.create(u, DVec{1}, 2, 0.5);
  request = DMat(2, 4);
  xbest = DVec(2);
  int ifail = 0;
  const DVec bad_dx{0.0};
  snobfit(file_, DMat(0, 2), DMat(0, 2), params, request, xbest, fbest, ifail, &bad_dx);
  EXPECT_EQ(ifail, -1);
  EXPECT_EQ(console_.text(),
            " snobfit: dimension of dx does not match to the params data!\n"
            " snobfit: dx should only contain positive entries!\n"
            " snobfit: dimensions of u and v in the params data do not match!\n");
  EXPECT_TRUE(empty_row(request, 1) && empty_row(request, 2));
  EXPECT_EQ(xbest, (DVec{kMissing, kMissing}));
  EXPECT_EQ(fbest, kMissing);
  EXPECT_FALSE(fs::exists(file_));

  // Only the first of the remaining checks speaks.
  const DVec dx{0.1, 0.1};
  struct Case {
    DVec v;
    DMat x, f;
    int rows, cols, nbest;
    const char* message;
  } cases[] = {
      {DVec{1, 0}, DMat(0, 2), DMat(0, 2), 2, 4, 2, "snobfit: condition u(i) < v(i) is violated!"},
      {v, DMat(0, 3), DMat(0, 2), 2, 4, 2, "snobfit: second dimension of x is not n!"},
      {v, DMat(0, 2), DMat(0, 3), 2, 4, 2, "snobfit: second dimension of f is not 2!"},
      {v, DMat(1, 2), DMat(0, 2), 2, 4, 2, "snobfit: first dimension of x and f do not match!"},
      {v, DMat(0, 2), DMat(0, 2), 3, 4, 2, "snobfit: dimensions of request do not match the params data!"},
      {v, DMat(0, 2), DMat(0, 2), 2, 3, 2, "snobfit: dimensions of request do not match the params data!"},
      {v, DMat(0, 2), DMat(0, 2), 2, 4, 1, "snobfit: dimension of xbest is not n!"},
      {DVec{1, INFINITY}, DMat(0, 2), DMat(0, 2), 2, 4, 2, "snobfit: the bounds u(i), v(i) and their difference must be finite!"},
      {DVec{1, NAN}, DMat(0, 2), DMat(0, 2), 2, 4, 2, "snobfit: the bounds u(i), v(i) and their difference must be finite!"},
  };
  for (const auto& c : cases) {
    ConsoleCapture console;
    Parameters p;
    p.create(u, c.v, 2, 0.5);
    DMat r(c.rows, c.cols);
    DVec xb(c.nbest);
    snobfit(file_, c.x, c.f, p, r, xb, fbest, ifail, &dx);
    EXPECT_EQ(ifail, -1) << c.message;
    EXPECT_EQ(console.text(), std::string(" ") + c.message + "\n");
  }

  // A box whose width overflows has no points to offer, nor does a resolution that is no number.
  for (const DVec& d : {dx, DVec{NAN, 0.1}}) {
    ConsoleCapture console;
    Parameters p;
    p.create(DVec{-1e308, 0}, d == dx ? DVec{1e308, 1} : v, 2, 0.5);
    DMat r(2, 4);
    DVec xb(2);
    snobfit(file_, DMat(0, 2), DMat(0, 2), p, r, xb, fbest, ifail, &d);
    EXPECT_EQ(ifail, -1) << console.text();
    EXPECT_TRUE(empty_row(r, 1) && empty_row(r, 2));
  }

  // Without dx the state file must exist; a saved run is not carried on.
  ConsoleCapture console;
  snobfit(file_, DMat(0, 2), DMat(0, 2), params, request, xbest, fbest, ifail);
  EXPECT_EQ(ifail, -1);
  EXPECT_NE(console.text().find(" snobfit: file " + file_ + " does not exist as expected!\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(file_));
}

// A bowl whose centre is on the grid: the class-1 point, the minimiser of the local quadratic
// model around the best point, is the centre.
TEST_F(SnobCall, BowlGivesItsCentreAsTheClassOnePoint) {
  for (int n = 1; n <= 3; ++n) {
    std::mt19937 gen(40 + n);
    const DVec u(n, -1.0), v(n, 1.0), dx(n, 1e-3);
    DVec c(n);
    for (int i = 1; i <= n; ++i) c(i) = 0.25 - 0.125 * i;
    const DMat x = grid_points(gen, (n + 1) * (n + 2) + 8, u, v, dx);
    DMat f(x.rows(), 2);
    for (int r = 1; r <= x.rows(); ++r)
      for (int i = 1; i <= n; ++i) f(r, 1) += (x(r, i) - c(i)) * (x(r, i) - c(i));
    ASSERT_EQ(call(x, f, u, v, dx, 1), 0) << n;
    EXPECT_EQ(request(1, n + 2), 1.0) << n;
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(request(1, i), c(i), 1e-12) << n;
    EXPECT_NEAR(request(1, n + 1), 0.0, 1e-9) << n;
  }
}

// What every call must leave, checked over seeds, dimensions, sizes of the request and of the
// data (too few points and the full path), with some values missing.
TEST_F(SnobCall, RequestInvariants) {
  int full_paths = 0;
  int classes_seen[6] = {};
  for (int n = 1; n <= 5; ++n) {
    for (int seed = 1; seed <= 6; ++seed) {
      std::mt19937 gen(1000 * n + seed);
      std::uniform_real_distribution<double> r(-1.0, 1.0);
      DVec u(n), v(n), dx(n);
      for (int i = 1; i <= n; ++i) {
        u(i) = -1.0 - i;
        v(i) = 2.0 + 0.5 * i;
        dx(i) = seed % 2 ? 1e-3 : 0.05;
      }
      const int m = seed == 1 ? n + 3 : n + 6 + 4 * seed;
      const DMat x = grid_points(gen, m, u, v, dx);
      DVec a(n);
      for (int i = 1; i <= n; ++i) a(i) = r(gen);
      DMat f(m, 2);
      for (int p = 1; p <= m; ++p) {
        double s = 0;
        for (int i = 1; i <= n; ++i) s += a(i) * x(p, i) + std::sin(3 * x(p, i)) * (i + 1);
        f(p, 1) = seed == 4 && p % 5 == 0 ? kMissing : s;
        f(p, 2) = p % 3 == 0 ? 0.0 : 1e-4;
      }
      for (int nreq : {1, 3, n + 6}) {
        const std::string where = "n " + std::to_string(n) + " seed " + std::to_string(seed) + " nreq " +
                                  std::to_string(nreq);
        ASSERT_EQ(call(x, f, u, v, dx, nreq, seed == 3 ? 1.0 : 0.5), 0) << where;
        const State s = saved();
        const int nx = s.x.rows();
        full_paths += s.near.rows() > 0;

        // Rows filled from the top, the rest entirely marked; classes in order.
        int filled = 0;
        while (filled < nreq && request(filled + 1, n + 1) != kRemoved) ++filled;
        for (int q = filled + 1; q <= nreq; ++q) EXPECT_TRUE(empty_row(request, q)) << where;
        EXPECT_GT(filled, 0) << where;
        for (int q = 1; q <= filled; ++q) {
          const double cls = request(q, n + 2);
          ASSERT_TRUE(cls == 1 || cls == 2 || cls == 3 || cls == 4 || cls == 5) << where;
          ++classes_seen[static_cast<int>(cls)];
          // p = 1 keeps every row after class 1 for class 4: no local points.
          if (seed == 3) {
            EXPECT_TRUE(cls != 2 && cls != 3) << where;
          }
          if (q > 1) {
            EXPECT_GE(cls, request(q - 1, n + 2)) << where;
          }
          DVec z(n);
          for (int i = 1; i <= n; ++i) {
            z(i) = request(q, i);
            EXPECT_GE(z(i), u(i)) << where;
            EXPECT_LE(z(i), v(i)) << where;
            EXPECT_NEAR(z(i) / dx(i), std::round(z(i) / dx(i)), 1e-6) << where;
          }
          if (cls == 5) {
            // Never on an evaluated point or on a point requested before.
            EXPECT_GT(snob_spacing(s.x, 1, nx, z, DVec(n, 0.0)), 0.0) << where;
            EXPECT_GT(snob_spacing(request, 1, q - 1, z, DVec(n, 0.0)), 0.0) << where;
            continue;
          }
          // Classes 1-4: dx away from the point of a box that holds the candidate (class 1: from
          // every point); classes 2-4 also dx away from the rows before.
          bool spaced = false;
          for (int b = 1; b <= nx && !spaced; ++b) {
            bool in = true;
            for (int i = 1; i <= n; ++i) in = in && s.xl(b, i) <= z(i) && z(i) <= s.xu(b, i);
            spaced = in && snob_spacing(s.x, b, b, z, dx) >= -kEps;
          }
          EXPECT_TRUE(spaced) << where << " row " << q;
          if (cls == 1) {
            EXPECT_GE(snob_spacing(s.x, 1, nx, z, dx), -kEps) << where;
          } else {
            EXPECT_GE(snob_spacing(request, 1, q - 1, z, dx), -kEps) << where;
          }
          if (cls == 2 || cls == 3) {
            DVec wide(n);
            for (int i = 1; i <= n; ++i) wide(i) = std::max(dx(i), 0.1 * (v(i) - u(i)));
            EXPECT_GE(snob_spacing(request, 1, q - 1, z, wide), -kEps) << where;
          }
        }

        // The best point is the first minimum of the saved values.
        int jbest = 1;
        for (int i = 2; i <= nx; ++i) jbest = s.f(i, 1) < s.f(jbest, 1) ? i : jbest;
        EXPECT_EQ(fbest, s.f(jbest, 1)) << where;
        EXPECT_EQ(xbest, s.x.row(jbest)) << where;
        EXPECT_EQ(s.xbest, xbest) << where;
      }
    }
  }
  EXPECT_GT(full_paths, 40);
  for (int c = 1; c <= 5; ++c) EXPECT_GT(classes_seen[c], 0) << "class " << c;
}

}  // namespace
}  // namespace trv::snob
