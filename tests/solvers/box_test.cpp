// The bounding search over a box: its answers against dense grids, its certificate proving that
// no point breaks the bound, and its honesty when the certificate cannot close.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <nlopt.h>

#include "interval_arith.h"
#include "model.h"
#include "pno_fixture.h"
#include "pno_reader.h"
#include "support/sanitizers.h"

namespace {

using trv::solver::Model;
using trv::solver::Result;
using trv::solver::Status;
using trv::test::BoxCase;

Result solve_case(const BoxCase& c, Model& m) {
  trv::perno::ReadError e;
  EXPECT_TRUE(trv::perno::read_model(trv::test::conreg_text(c), m, e)) << e.message;
  return trv::solver::solve(m);
}

struct GridCase {
  const char* name;
  BoxCase c;
  double (*f)(double, double);
};

class BoxGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(BoxGrid, BestPointMatchesADenseGrid) {
  const GridCase& g = GetParam();
  Model m;
  const Result r = solve_case(g.c, m);
  const bool two = g.c.labels.size() == 2;
  const int steps = two ? 600 : 200000;
  double best = g.c.maximize ? -INFINITY : INFINITY;
  for (int a = 0; a <= steps; ++a) {
    for (int b = 0; b <= (two ? steps : 0); ++b) {
      const double x = g.c.lo[0] + (g.c.hi[0] - g.c.lo[0]) * a / steps;
      const double y = two ? g.c.lo[1] + (g.c.hi[1] - g.c.lo[1]) * b / steps : 0.0;
      const double v = g.f(x, y);
      best = g.c.maximize ? std::max(best, v) : std::min(best, v);
    }
  }
  ASSERT_EQ(r.status, Status::optimal) << r.proof;
  ASSERT_FALSE(r.solutions.empty());
  const double found = r.solutions[0].objective;
  // Never worse than the grid beyond the gap, and the point itself gives the value written.
  const double tol = 1e-6 * (1 + std::fabs(best));
  if (g.c.maximize) EXPECT_GE(found, best - tol);
  else EXPECT_LE(found, best + tol);
  const auto& x = r.solutions[0].x;
  EXPECT_NEAR(found, g.f(x[1], two ? x[2] : 0.0), 1e-12 * (1 + std::fabs(found)));
  EXPECT_EQ(x[0], found);  // trv_z is the model's value at the point
}

INSTANTIATE_TEST_SUITE_P(
    Functions, BoxGrid,
    ::testing::Values(
        GridCase{"one_input_max",
                 {{"x1"}, {0.0}, {4.0}, "(sin(3*x1) + (0.5)*x1)", true, 0.5, 1, 100, 1e-9},
                 [](double x, double) { return std::sin(3 * x) + 0.5 * x; }},
        GridCase{"two_inputs_min",
                 {{"x1", "x2"}, {-1.0, -1.0}, {1.0, 1.0},
                  "(exp ( -1.*( ((x1-0.3)^2+(x2+0.2)^2 )^0.5 ) )*cos(2*x1) + (0.1)*x2)", false, 0.2, 1, 100, 1e-9},
                 [](double x, double y) {
                   return std::exp(-std::sqrt((x - 0.3) * (x - 0.3) + (y + 0.2) * (y + 0.2))) * std::cos(2 * x) + 0.1 * y;
                 }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(BoxSearch, CertificateProvesThatNoPointBreaksTheBound) {
  // x - x^2 stays below 0.25; its enclosure term by term on [0, 1] reaches 1, the collected
  // one (a function of x alone) stays near the true range. A product of two inputs beside their
  // own terms (at most 0 on [0, 1]^2, enclosed in [-1, 1] at first) needs the bisection.
  Model m;
  Result r = solve_case({{"x1"}, {0.0}, {1.0}, "(x1 - x1^2)", true, 0.3}, m);
  EXPECT_EQ(r.status, Status::infeasible) << r.proof;
  EXPECT_TRUE(r.solutions.empty());
  Model m2;
  r = solve_case({{"x1", "x2"}, {0.0, 0.0}, {1.0, 1.0}, "(x1*x2 - (0.5)*x1 - (0.5)*x2)", true, 0.01}, m2);
  EXPECT_EQ(r.status, Status::infeasible) << r.proof;
  EXPECT_GT(r.nodes, 0);
}

// The enclosures of the value and the gradient over boxes, against the function's values and
// central differences at points of each box: every function of the language, products,
// quotients and powers, on boxes where a derivative is unbounded or a function undefined too.
TEST(BoxSearch, GradientEnclosureHoldsTheDerivativesOfEveryPoint) {
  struct Case {
    const char* model;
    double lo, hi;  // the box of both inputs
  };
  const Case cases[] = {
      {"exp(x1)*log(x2) + (0.3)*x1^3 - x2^-2", 0.2, 2.0},
      {"log10(x1 + x2) / (x1 + 0.5) + sqrt(x1*x2) + x1^0.5", 0.0, 1.5},
      {"sinh(x1) - cosh(x2) + tanh(x1 - x2) + (x1*x2)^2", -2.0, 2.0},
      {"sin(3*x1) * cos(x2) + tan(0.5*x1) + atan(x1*x2)", -1.0, 1.0},
      {"asin(0.9*x1) + acos(0.5*x2) + abs(x1 - x2) - x1^1.5", 0.0, 1.0},
      {"x1^2.5 * x2 + exp(x1) / (1 + x2^2)", 0.0, 2.0},
  };
  uint64_t seed = 7;
  auto u = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Model m;
    trv::perno::ReadError e;
    ASSERT_TRUE(trv::perno::read_model(trv::test::conreg_text({{"x1", "x2"}, {c.lo, c.lo}, {c.hi, c.hi}, c.model}), m, e))
        << e.message;
    ASSERT_EQ(m.rows.size(), 1u);
    const int32_t body = m.rows[0].body;  // - trv_z + the model: trv_z is variable 0
    const std::vector<int32_t> wrt{1, 2};
    int finite_grads = 0;
    for (int box = 0; box < 200; ++box) {
      std::vector<double> lo(3, 0.0), hi(3, 0.0);
      for (std::size_t k = 1; k < 3; ++k) {
        const double a = c.lo + (c.hi - c.lo) * u(), b = c.lo + (c.hi - c.lo) * u() * (box % 4 == 0 ? 1.0 : 0.1);
        lo[k] = std::min(a, box % 4 == 0 ? b : a);
        hi[k] = std::min(c.hi, box % 4 == 0 ? std::max(a, b) : a + b - c.lo);
      }
      trv::solver::Interval g[2];
      const trv::solver::Interval v = m.pool.eval_interval_grad(body, lo.data(), hi.data(), wrt, g);
      const trv::solver::Interval plain = m.pool.eval_interval(body, lo.data(), hi.data());
      EXPECT_EQ(v.lo, plain.lo);
      EXPECT_EQ(v.hi, plain.hi);
      for (int q = 0; q < 2; ++q) finite_grads += std::isfinite(g[q].lo) && std::isfinite(g[q].hi);
      for (int p = 0; p < 20; ++p) {
        std::vector<double> x{0.0, lo[1] + (hi[1] - lo[1]) * u(), lo[2] + (hi[2] - lo[2]) * u()};
        const double f = m.pool.eval(body, x.data());
        if (std::isnan(f)) {
          EXPECT_TRUE(v.lo == -INFINITY && v.hi == INFINITY);  // undefined somewhere: the whole line
          continue;
        }
        EXPECT_GE(f, v.lo);
        EXPECT_LE(f, v.hi);
        for (int q = 0; q < 2; ++q) {
          const std::size_t k = static_cast<std::size_t>(q) + 1;
          // A central difference within the box (one-sided at its ends).
          const double h = 1e-6 * (hi[k] - lo[k]);
          if (!(h > 0.0)) continue;
          std::vector<double> a = x, b = x;
          a[k] = std::max(lo[k], x[k] - h);
          b[k] = std::min(hi[k], x[k] + h);
          const double fa = m.pool.eval(body, a.data()), fb = m.pool.eval(body, b.data());
          if (std::isnan(fa) || std::isnan(fb)) continue;
          const double diff = (fb - fa) / (b[k] - a[k]);
          const double slack = 1e-4 * (1.0 + std::fabs(diff));
          EXPECT_GE(diff, g[q].lo - slack) << "d/dx" << k << " at " << x[1] << ", " << x[2];
          EXPECT_LE(diff, g[q].hi + slack) << "d/dx" << k << " at " << x[1] << ", " << x[2];
        }
      }
    }
    EXPECT_GT(finite_grads, 100);  // the enclosures say something on most boxes
  }
}

// The largest value of f over the box by a dense grid and by a global optimizer of another kind
// (NLopt's DIRECT-L, polished by a derivative-free local search): the larger of the two.
double reference_max(const std::vector<double>& lo, const std::vector<double>& hi,
                     const std::function<double(const double*)>& f) {
  const std::size_t n = lo.size();
  const int steps = n == 1 ? 20000 : n == 2 ? 400 : 60;
  double best = -INFINITY;
  std::vector<double> x(n);
  std::vector<int> at(n, 0);
  for (;;) {
    for (std::size_t d = 0; d < n; ++d) x[d] = lo[d] + (hi[d] - lo[d]) * at[d] / steps;
    best = std::max(best, f(x.data()));
    std::size_t d = 0;
    while (d < n && ++at[d] > steps) at[d++] = 0;
    if (d == n) break;
  }
  auto call = [](unsigned, const double* z, double*, void* data) {
    return (*static_cast<const std::function<double(const double*)>*>(data))(z);
  };
  for (const nlopt_algorithm a : {NLOPT_GN_DIRECT_L, NLOPT_LN_BOBYQA}) {
    nlopt_opt opt = nlopt_create(a, static_cast<unsigned>(n));
    nlopt_set_lower_bounds(opt, lo.data());
    nlopt_set_upper_bounds(opt, hi.data());
    nlopt_set_max_objective(opt, call, const_cast<std::function<double(const double*)>*>(&f));
    nlopt_set_maxeval(opt, 20000);
    nlopt_set_xtol_rel(opt, 1e-10);
    double v = -INFINITY;
    if (nlopt_optimize(opt, x.data(), &v) > 0 || std::isfinite(v)) best = std::max(best, v);
    nlopt_destroy(opt);
  }
  return best;
}

// Models of a few terms in one to three inputs, as the bounding search poses them (a custom
// constraint with the model put in for the output): with the bound a little above the largest
// value the certificate closes within its default budget; with it a little below, where the
// grid finds points that break it, it never claims that none does.
TEST(BoxSearch, CertificateClosesOnSmallModelsAndNeverDeniesAViolation) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    std::vector<double> lo, hi;
    std::string model;
    std::function<double(const double*)> f;
    int64_t most_boxes;  // the linear case closes at the first box
  };
  const Case cases[] = {
      {"linear custom constraint",
       {"x1", "x2", "x3"},
       {0, 0, 0},
       {1, 1, 1},
       "((-0.0757)*1 + (0.9)*x1 + (1.1)*x2 + (0.95)*x3) - x1 - x2 - x3 - 0.05",
       [](const double* x) { return -0.0757 + 0.9 * x[0] + 1.1 * x[1] + 0.95 * x[2] - x[0] - x[1] - x[2] - 0.05; },
       1},
      {"quadratic in two inputs",
       {"x1", "x2"},
       {1, 1},
       {3, 3},
       "((0.5)*1 + (1.2)*x1 + (-0.3)*x1^2 + (0.25)*x1*x2 + (-0.2)*x2^2)",
       [](const double* x) { return 0.5 + 1.2 * x[0] - 0.3 * x[0] * x[0] + 0.25 * x[0] * x[1] - 0.2 * x[1] * x[1]; },
       200000},
      {"exponential, logarithm and a product in three inputs",
       {"x1", "x2", "x3"},
       {0.5, 0.5, 0.5},
       {2, 2, 2},
       "((1)*1 + (0.3)*exp(x1) + (-0.8)*x1 + (0.5)*log(x2) + (-0.1)*x2*x3 + (0.2)*x3^2 + (-0.4)*x3)",
       [](const double* x) {
         return 1 + 0.3 * std::exp(x[0]) - 0.8 * x[0] + 0.5 * std::log(x[1]) - 0.1 * x[1] * x[2] + 0.2 * x[2] * x[2] -
                0.4 * x[2];
       },
       200000},
      {"peak in one input",
       {"x1"},
       {1},
       {3},
       "((0.02)*1 + (4.1)*x1 + (-1.05)*x1^2 + (0.01)*x1^3)",
       [](const double* x) { return 0.02 + 4.1 * x[0] - 1.05 * x[0] * x[0] + 0.01 * x[0] * x[0] * x[0]; },
       200000},
      // A fitted model of the benchmark data (negated: its least value), the extreme inside the
      // box in x1 and at corners in the others: 1e-3 apart, the enclosures of wide boxes are not
      // enough, and halving every input in turn never closed in 200000 boxes.
      {"interior extreme in one input of four",
       {"x1", "x2", "x3", "x4"},
       {1, 1, 1, 1},
       {3, 3, 3, 3},
       "-((-42.4209003187755)*log(x1) + (83.3303886358477)*x1^0.5 + (-0.115093437482920)*x3^2 + "
       "(0.313724048027633)*x2*x4 + (-77.1333675399425)*1.00)",
       [](const double* x) {
         return -(-42.4209003187755 * std::log(x[0]) + 83.3303886358477 * std::sqrt(x[0]) -
                  0.115093437482920 * x[2] * x[2] + 0.313724048027633 * x[1] * x[3] - 77.1333675399425);
       },
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if TREVO_TEST_ADDRESS_SANITIZER
    // The reference grid of four inputs is slow under the sanitizers: there up to three.
    if (c.labels.size() > 3) continue;
#endif
    const double top = reference_max(c.lo, c.hi, c.f);
    const double margin = 1e-3;
    Model above;
    const Result r = solve_case({c.labels, c.lo, c.hi, c.model, true, top + margin}, above);
    EXPECT_EQ(r.status, Status::infeasible) << r.proof;
    EXPECT_LE(r.nodes, c.most_boxes);
    Model below;
    const Result v = solve_case({c.labels, c.lo, c.hi, c.model, true, top - margin}, below);
    EXPECT_NE(v.status, Status::infeasible) << v.proof;
    ASSERT_FALSE(v.solutions.empty()) << v.proof;
    EXPECT_GE(v.solutions[0].objective, top - margin);
  }
}

TEST(BoxSearch, SeveralDistinctSolutions) {
  Model m;
  const Result r = solve_case({{"x1"}, {0.0}, {3.0}, "cos(2*pi*x1)", true, 0.5, 3}, m);
  ASSERT_EQ(r.status, Status::optimal) << r.proof;
  ASSERT_EQ(r.solutions.size(), 3u);
  for (std::size_t a = 0; a < 3; ++a) {
    EXPECT_GE(r.solutions[a].objective, 0.5);
    for (std::size_t b = a + 1; b < 3; ++b) EXPECT_GT(std::fabs(r.solutions[a].x[1] - r.solutions[b].x[1]), 0.03);
  }
  EXPECT_NEAR(r.solutions[0].objective, 1.0, 1e-9);
}

TEST(BoxSearch, AnUnfinishedCertificateClaimsNothing) {
  // Points that break the bound, but no time for the certificate: feasible, not proven.
  Model m;
  Result r = solve_case({{"x1", "x2"}, {0.0, 0.0}, {1.0, 1.0}, "(x1*x2 - (0.4)*x1 - (0.5)*x2)", true, -0.3, 1, 0.0}, m);
  EXPECT_EQ(r.status, Status::feasible) << r.proof;
  ASSERT_FALSE(r.solutions.empty());
  EXPECT_GE(r.solutions[0].objective, -0.3);
  // No point breaks the bound and no time to prove it: nothing found, nothing proven.
  Model m1;
  r = solve_case({{"x1", "x2"}, {0.0, 0.0}, {1.0, 1.0}, "(x1*x2 - (0.4)*x1 - (0.5)*x2)", true, 0.11, 1, 0.0}, m1);
  EXPECT_EQ(r.status, Status::search_none) << r.proof;
  // No point breaks the bound, but the model is undefined on half the box, where no enclosure
  // can prune: the search lists its best points and proves nothing.
  Model m2;
  r = solve_case({{"x1"}, {-1.0}, {1.0}, "(sqrt(x1) - 2)", true, 0.0, 2}, m2);
  EXPECT_EQ(r.status, Status::search_none) << r.proof;
  ASSERT_FALSE(r.solutions.empty());
  EXPECT_NEAR(r.solutions[0].x[1], 1.0, 1e-9);
}

TEST(BoxSearch, IntervalEndsAreTheExactResultRoundedOutward) {
  // Each end must be the exact result rounded toward its side: never inside it (checked through
  // the exact error of the rounding to nearest, two-sum or fma, whose sign says on which side of
  // the rounded value the exact one lies), and no wider than one step (an exact result stays a
  // point: a sum of squares near zero that dipped below zero had no square root).
  namespace iv = trv::solver::iv;
  uint64_t seed = 11;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed;
  };
  auto number = [&] {
    const double m = 1.0 + static_cast<double>(next() >> 11) / 9007199254740992.0;
    const int e = static_cast<int>(next() % 400) - 200;
    return (next() & 1 ? -1.0 : 1.0) * std::ldexp(m, e);
  };
  auto rounded = [](const iv::BI& v, double r, double err) {
    return v.lower() == (err < 0.0 ? iv::next_down(r) : r) && v.upper() == (err > 0.0 ? iv::next_up(r) : r);
  };
  for (int k = 0; k < 200000; ++k) {
    double x = number(), y = number();
    if (k % 7 == 0) y = x * (1.0 + 1e-15 * static_cast<double>(next() % 9));  // near cancellation
    if (k % 11 == 0) y = std::ldexp(y, static_cast<int>(next() % 60) - 30) + x;
    if (k % 13 == 0) y = std::ldexp(1.0, static_cast<int>(next() % 20) - 10);  // exact products
    const iv::BI a(x), b(y);
    const double s = x + y, bb = s - x, se = (x - (s - bb)) + (y - bb);
    ASSERT_TRUE(rounded(a + b, s, se)) << x << " + " << y;
    const double d = x - y, db = d - x, de = (x - (d - db)) + (-y - db);
    ASSERT_TRUE(rounded(a - b, d, de)) << x << " - " << y;
    const double p = x * y;
    ASSERT_TRUE(rounded(a * b, p, std::fma(x, y, -p))) << x << " * " << y;
    const double q = x / y;
    ASSERT_TRUE(rounded(a / b, q, std::fma(-q, y, x) * (y > 0.0 ? 1.0 : -1.0))) << x << " / " << y;
    const double ax = std::fabs(x), r = std::sqrt(ax);
    ASSERT_TRUE(rounded(boost::numeric::sqrt(iv::BI(ax)), r, std::fma(-r, r, ax))) << "sqrt " << ax;
  }
  const double tiny = 4.5e-14;
  const iv::BI sq = boost::numeric::square(iv::BI(-tiny, tiny)) + boost::numeric::square(iv::BI(-tiny, 2 * tiny));
  EXPECT_EQ(sq.lower(), 0.0);
  EXPECT_EQ(boost::numeric::sqrt(sq).lower(), 0.0);
  // Near the ends of the range both ends move outward; the whole line stays whole; the
  // processor's rounding is left to nearest.
  const iv::BI big = iv::BI(std::numeric_limits<double>::max()) * iv::BI(2.0);
  EXPECT_EQ(big.lower(), std::numeric_limits<double>::max());
  EXPECT_EQ(big.upper(), iv::kInf);
  const iv::BI small = iv::BI(1e-300) * iv::BI(1e-300);
  EXPECT_TRUE(small.lower() == 0.0 && small.upper() > 0.0);
  EXPECT_TRUE(iv::is_whole(iv::of(iv::as_bi(iv::whole()) + iv::BI(1.0))));
  EXPECT_TRUE(iv::is_whole(iv::of(iv::as_bi(iv::whole()) * iv::BI(2.0, 3.0))));
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(BoxSearch, AModelWithoutTermsCannotBreakAPositiveBound) {
  Model m;
  EXPECT_EQ(solve_case({{"x1"}, {0.0}, {1.0}, "0", true, 1e-6}, m).status, Status::infeasible);
}

}  // namespace
