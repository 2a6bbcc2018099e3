// The step-length rule and the bound-constrained quadratic minimiser: exact small cases, and
// random problems against the enumeration of all active sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
constexpr double big = linalg_inf;
constexpr double inf = std::numeric_limits<double>::infinity();

class GetalpTest : public LinalgTest {};

TEST_F(GetalpTest, Table) {
  struct Case {
    double alpu, alpo, gTp, pTGp;
    double alp;
    bool lba, uba;
    int ier;
  };
  const Case cases[] = {
      {-1, 2, 1, 1, -1, true, false, 0},
      {-1, 2, -1, 1, 1, false, false, 0},
      {-1, 2, 0, -1, 2, false, true, 0},
      {-1, 1, 0, -1, 1, false, true, 0},  // equal values at both ends: the upper end
      {-3, 5, 2, 0, -3, true, false, 0},
      {1, 2, 0, 0, 0, false, false, 0},
      {-big, 1, 1, 0, 1e100, true, false, 1},
      {-big, big, 0, -1, 1e100, true, true, 1},
      {-big, 5, -1, 0, 5, false, true, 0},
      {0, -1, 1, 1, -1, true, true, 0},  // empty interval: the upper end wins
      {-inf, 1, 1, 0, 1e100, true, false, 1},  // an IEEE infinity is an open end too
      {-1, inf, -1, 0, 1e100, false, true, 1},
  };
  for (const Case& c : cases) {
    double alp = 0;
    bool lba = false, uba = false;
    int ier = -5;
    getalp(c.alpu, c.alpo, c.gTp, c.pTGp, alp, lba, uba, ier);
    EXPECT_EQ(alp, c.alp) << c.alpu << " " << c.alpo << " " << c.gTp << " " << c.pTGp;
    EXPECT_EQ(lba, c.lba) << c.alpu << " " << c.alpo << " " << c.gTp << " " << c.pTGp;
    EXPECT_EQ(uba, c.uba) << c.alpu << " " << c.alpo << " " << c.gTp << " " << c.pTGp;
    EXPECT_EQ(ier, c.ier);
  }
  EXPECT_EQ(text(), "");
  // A step that overflows lands on the open end, which the diagnostic line reports.
  double alp = 0;
  bool lba = false, uba = false;
  int ier = 0;
  getalp(-big, 1, 1e10, 1e-300, alp, lba, uba, ier);
  EXPECT_EQ(alp, -big);
  EXPECT_TRUE(lba);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(text().rfind(" getalp: ", 0), 0u);
}

// The minimum of q on a finite interval around 0, by comparing the ends and the clamped
// stationary point.
TEST_F(GetalpTest, AgainstClosedForm) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> U(-3, 3);
  for (int t = 0; t < 2000; ++t) {
    const double alpu = -std::fabs(U(rng)), alpo = std::fabs(U(rng));
    const double gTp = U(rng), pTGp = t % 5 == 0 ? 0.0 : U(rng);
    const auto q = [&](double a) { return a * gTp + 0.5 * a * a * pTGp; };
    double best = std::min(q(alpu), q(alpo));
    if (pTGp > 0) best = std::min(best, q(std::clamp(-gTp / pTGp, alpu, alpo)));
    double alp = 0;
    bool lba = false, uba = false;
    int ier = 1;
    getalp(alpu, alpo, gTp, pTGp, alp, lba, uba, ier);
    EXPECT_EQ(ier, 0);
    EXPECT_GE(alp, alpu);
    EXPECT_LE(alp, alpo);
    EXPECT_LE(q(alp), best + 1e-12);
    if (lba) {
      EXPECT_EQ(alp, uba ? alpo : alpu);
    }
    if (uba) {
      EXPECT_EQ(alp, alpo);
    }
  }
}

struct Result {
  Vec x;
  double fct = 0;
  int ier = -5, nsub = -5;
};

Result run_minq(const Dense& G, const Vec& c, const Vec& lo, const Vec& hi, const Vec& start,
                int prt = 0, double gam = 0.0) {
  MATRIX M;
  ref::to_matrix(G, M);
  Result r;
  r.x.assign(start.size(), -7.0);
  minq(gam, c, M, lo, hi, prt, start, r.x, r.fct, r.ier, r.nsub);
  return r;
}

Dense one(double g) {
  Dense G(1, 1);
  G(0, 0) = g;
  return G;
}

class MinqTest : public LinalgTest {};

TEST_F(MinqTest, ExactOneDimensionalCases) {
  struct Case {
    double g, c, lo, hi, start;
    double x, fct;
    int ier, nsub;
  };
  const Case cases[] = {
      {1, 1, 0, 5, 3, 0, 0, 0, 0},                     // to the lower bound, exactly
      {1, 0, 1, 0, 0, 1, 0.5000000000000111, 0, 0},    // lower bound above the upper one
      {-1, 0, -big, big, 0, -1, 0, 1, 0},              // unbounded both ways: -e_1
      {-1, 0, -inf, inf, 0, -1, 0, 1, 0},              // IEEE infinite bounds alike
      {1, 0, 0, 1, 5, 0, 0, 0, 0},                     // start above the box
  };
  for (const Case& k : cases) {
    const Result r = run_minq(one(k.g), {k.c}, {k.lo}, {k.hi}, {k.start});
    EXPECT_EQ(r.x[0], k.x) << k.g << " " << k.c;
    EXPECT_EQ(r.fct, k.fct) << k.g << " " << k.c;
    EXPECT_EQ(r.ier, k.ier);
    EXPECT_EQ(r.nsub, k.nsub);
  }
  // An interior minimiser: one coordinate step, one subspace step, the scaled diagonal.
  const Result r = run_minq(one(2), {-4}, {0}, {10}, {0});
  EXPECT_EQ(r.x[0], 1.9999999999999556);
  EXPECT_NEAR(r.fct, -4.0, 1e-13);  // -2 x with the scaled diagonal
  EXPECT_EQ(r.ier, 0);
  EXPECT_EQ(r.nsub, 1);
  EXPECT_EQ(text(), "");

  // n = 0: the iteration limit 3n is met at once.
  const Result e = run_minq(Dense(0, 0), {}, {}, {}, {}, 0, 2.5);
  EXPECT_EQ(e.ier, 99);
  EXPECT_EQ(e.fct, 2.5);
  EXPECT_EQ(e.nsub, 0);
}

TEST_F(MinqTest, TraceOfTheEnd) {
  (void)run_minq(one(1), {1}, {0}, {5}, {3}, 1);
  const std::string t = text();
  const auto last = t.rfind(" terminate:");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(t.substr(last, t.find('\n', last) - last), " terminate: no improvement in coordinate search");
  EXPECT_NE(t.find(" minq: minimum found fct =", last), std::string::npos);
  EXPECT_NE(t.find(" csrch : 0 array has"), std::string::npos);
}

TEST_F(MinqTest, Rejections) {
  Result r = run_minq(one(1), {1, 2}, {0}, {1}, {0});
  EXPECT_EQ(text(), " minq: linear term has wrong dimension\n");
  EXPECT_EQ(r.ier, -1);
  EXPECT_EQ(r.x[0], 1e100);
  EXPECT_EQ(r.fct, 1e100);
  EXPECT_EQ(r.nsub, -1);
  r = run_minq(Dense(2, 3), {0, 0}, {0, 0}, {1, 1}, {0, 0});
  EXPECT_EQ(r.ier, -1);
  EXPECT_NE(text().find(" minq: Hessian has wrong dimensions\n"), std::string::npos);
}

// A trial point that is not finite ends the call with a status of its own, never with 0.
TEST_F(MinqTest, InfiniteTrialPointIsAFailure) {
  Result r = run_minq(one(1), {0}, {-big}, {big}, {big});
  EXPECT_EQ(text(), " minq: error: infinite value in xx\n");
  EXPECT_EQ(r.ier, minq_infinite_point);
  EXPECT_EQ(r.fct, big);
  EXPECT_EQ(r.nsub, 0);
  EXPECT_EQ(r.x[0], -7.0);  // not written
}

// Random convex problems with up to 7 variables against the enumeration of the 3^n active
// sets; a variable that the reference puts at a bound with a nonzero gradient sits exactly there.
TEST_F(MinqTest, ConvexProblemsAgainstEnumeration) {
  std::mt19937 rng(42);
  std::normal_distribution<double> N(0.0, 1.0);
  std::uniform_real_distribution<double> U(0.1, 2.0);
  for (int n = 1; n <= 7; ++n) {
    for (int t = 0; t < (n <= 4 ? 40 : 12); ++t) {
      const Dense G = ref::random_spd(n, rng, t % 3 == 0 ? 1e-3 : 0.5);
      Vec c(n), lo(n), hi(n), start(n);
      for (int i = 0; i < n; ++i) {
        c[i] = 3.0 * N(rng);
        lo[i] = -U(rng);
        hi[i] = U(rng);
        if (t % 4 == 1 && i % 2 == 0) lo[i] = -inf;
        if (t % 4 == 2 && i % 3 == 0) hi[i] = inf;
        start[i] = N(rng);
      }
      std::vector<int> at;
      const Vec expected = ref::box_qp(G, c, lo, hi, &at);
      ASSERT_EQ(expected.size(), static_cast<std::size_t>(n));
      Vec lo_big = lo, hi_big = hi;
      for (double& v : lo_big) v = std::isinf(v) ? -big : v;
      for (double& v : hi_big) v = std::isinf(v) ? big : v;
      const Result r = run_minq(G, c, t % 2 ? lo : lo_big, t % 2 ? hi : hi_big, start);
      ASSERT_EQ(r.ier, 0) << n << "/" << t;
      const Vec g = [&] {
        Vec v = ref::mul(G, expected);
        for (int i = 0; i < n; ++i) v[i] += c[i];
        return v;
      }();
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(r.x[i], expected[i], 1e-7 * (1 + std::fabs(expected[i]))) << n << "/" << t << " " << i;
        if (at[i] == -1 && g[i] > 1e-6) {
          EXPECT_EQ(r.x[i], lo[i]);
        }
        if (at[i] == 1 && g[i] < -1e-6) {
          EXPECT_EQ(r.x[i], hi[i]);
        }
      }
      EXPECT_NEAR(r.fct, ref::quad(G, c, r.x), 1e-9 * (1 + std::fabs(r.fct)));
    }
  }
}

// Indefinite Hessians in a finite box: a point where every coordinate is minimised (a KKT point)
// and no worse than the projected start.
TEST_F(MinqTest, IndefiniteProblemsEndAtKktPoints) {
  std::mt19937 rng(7);
  std::normal_distribution<double> N(0.0, 1.0);
  for (int n = 1; n <= 6; ++n) {
    for (int t = 0; t < 25; ++t) {
      Dense G(n, n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) G(i, j) = G(j, i) = N(rng);
      Vec c(n), lo(n, -1.0), hi(n, 1.0), start(n), proj(n);
      for (int i = 0; i < n; ++i) {
        c[i] = N(rng);
        start[i] = 2 * N(rng);
        proj[i] = std::clamp(start[i], lo[i], hi[i]);
      }
      const Result r = run_minq(G, c, lo, hi, start);
      ASSERT_TRUE(r.ier == 0 || r.ier == 99) << r.ier;
      EXPECT_LE(ref::quad(G, c, r.x), ref::quad(G, c, proj) + 1e-9);
      if (r.ier != 0) continue;
      Vec g = ref::mul(G, r.x);
      for (int i = 0; i < n; ++i) {
        g[i] += c[i];
        EXPECT_GE(r.x[i], lo[i]);
        EXPECT_LE(r.x[i], hi[i]);
        if (r.x[i] > lo[i] && r.x[i] < hi[i]) {
          EXPECT_NEAR(g[i], 0.0, 1e-7) << n << "/" << t;
        }
        if (r.x[i] == lo[i]) {
          EXPECT_GE(g[i], -1e-7);
        }
        if (r.x[i] == hi[i]) {
          EXPECT_LE(g[i], 1e-7);
        }
      }
    }
  }
}

// Unbounded problems return ier 1 and a direction in the recession cone of the box along which
// the curvature is negative (or zero with a descending slope).
TEST_F(MinqTest, UnboundedProblemsReturnADirection) {
  std::mt19937 rng(9);
  std::normal_distribution<double> N(0.0, 1.0);
  for (int n = 1; n <= 6; ++n) {
    for (int t = 0; t < 20; ++t) {
      Dense G(n, n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) G(i, j) = G(j, i) = N(rng);
      G(n - 1, n - 1) = -std::fabs(G(n - 1, n - 1)) - 1.0;  // surely indefinite
      Vec c(n), lo(n), hi(n), start(n, 0.0);
      for (int i = 0; i < n; ++i) {
        c[i] = N(rng);
        lo[i] = t % 2 ? -inf : -1.0;
        hi[i] = big;
      }
      lo[n - 1] = -big;
      const Result r = run_minq(G, c, lo, hi, start);
      ASSERT_EQ(r.ier, 1) << n << "/" << t;
      for (int i = 0; i < n; ++i)
        if (std::isfinite(lo[i]) && lo[i] != -big) {
          EXPECT_GE(r.x[i], 0.0);
        }
      const double curvature = ref::dotv(r.x, ref::mul(G, r.x));
      EXPECT_LE(curvature, 1e-9 * ref::dotv(r.x, r.x));
    }
  }
}

}  // namespace
}  // namespace trv
