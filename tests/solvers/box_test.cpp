// The bounding search over a box: its answers against dense grids, its certificate proving that
// no point breaks the bound, and its honesty when the certificate cannot close.
#include <gtest/gtest.h>

#include <cmath>

#include "model.h"
#include "pno_fixture.h"
#include "pno_reader.h"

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
  // x - x^2 stays below 0.25; its natural enclosure on [0, 1] reaches 1, so only the
  // certificate's bisection can show that 0.3 is never reached.
  Model m;
  const Result r = solve_case({{"x1"}, {0.0}, {1.0}, "(x1 - x1^2)", true, 0.3}, m);
  EXPECT_EQ(r.status, Status::infeasible) << r.proof;
  EXPECT_TRUE(r.solutions.empty());
  EXPECT_GT(r.nodes, 0);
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
  Result r = solve_case({{"x1"}, {0.0}, {1.0}, "(x1 - x1^2)", true, 0.1, 1, 0.0}, m);
  EXPECT_EQ(r.status, Status::feasible) << r.proof;
  ASSERT_FALSE(r.solutions.empty());
  EXPECT_GE(r.solutions[0].objective, 0.1);
  // No point breaks the bound, but the model is undefined on half the box, where no enclosure
  // can prune: the search lists its best points and proves nothing.
  Model m2;
  r = solve_case({{"x1"}, {-1.0}, {1.0}, "(sqrt(x1) - 2)", true, 0.0, 2}, m2);
  EXPECT_EQ(r.status, Status::search_none) << r.proof;
  ASSERT_FALSE(r.solutions.empty());
  EXPECT_NEAR(r.solutions[0].x[1], 1.0, 1e-9);
}

TEST(BoxSearch, AModelWithoutTermsCannotBreakAPositiveBound) {
  Model m;
  EXPECT_EQ(solve_case({{"x1"}, {0.0}, {1.0}, "0", true, 1e-6}, m).status, Status::infeasible);
}

}  // namespace
