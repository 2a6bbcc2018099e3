// The sampling method as a minimiser, called the way the program calls it (every call a first
// call with all points so far, n + 6 points asked, p = 0.5, resolution 1e-5 of the box): it finds
// the minimum of two standard test functions within a few hundred evaluations, far closer than as
// many random points. The evaluation counts are regression values: a change in the method moves
// them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "support/console_capture.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/snobfit.h"
#include "sampling/snobfit/uniform.h"

namespace trv::snob {
namespace {

namespace fs = std::filesystem;

using Function = std::function<double(double, double)>;

double branin(double x1, double x2) {
  const double pi = 3.14159265358979323846;
  const double b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
  const double q = x2 - b * x1 * x1 + c * x1 - 6;
  return q * q + 10 * (1 - t) * std::cos(x1) + 10;
}

double camel(double x1, double x2) {
  const double x1s = x1 * x1;
  return (4 - 2.1 * x1s + x1s * x1s / 3) * x1s + x1 * x2 + (-4 + 4 * x2 * x2) * x2 * x2;
}

struct Outcome {
  int reached = 0;      // evaluations when the best value first came within 1e-2 of the minimum
  double gap = 0;       // best value minus the minimum after the whole budget
  double random_gap = 0;  // the same for as many uniform random points
};

Outcome minimise(const Function& fun, const DVec& u, const DVec& v, double fmin, int budget) {
  const fs::path file = fs::temp_directory_path() / ("snob_harness_" + std::to_string(::getpid()));
  const int n = 2;
  DVec dx(n);
  for (int i = 1; i <= n; ++i) dx(i) = (v(i) - u(i)) * 1e-5;
  DMat x(0, n), f(0, 2);
  Outcome out;
  double best = kHuge;
  int evals = 0;
  while (evals < budget) {
    Parameters params;
    params.create(u, v, n + 6, 0.5);
    DMat request(n + 6, n + 2);
    DVec xbest(n);
    double fbest = 0;
    int ifail = -7;
    snobfit(file.string(), x, f, params, request, xbest, fbest, ifail, &dx);
    EXPECT_EQ(ifail, 0);
    if (ifail != 0) break;
    int got = 0;
    for (int q = 1; q <= request.rows() && evals < budget; ++q) {
      if (request(q, n + 1) == kRemoved) continue;
      x.resize_rows(x.rows() + 1);
      f.resize_rows(f.rows() + 1);
      for (int i = 1; i <= n; ++i) x(x.rows(), i) = request(q, i);
      f(f.rows(), 1) = fun(request(q, 1), request(q, 2));
      best = std::min(best, f(f.rows(), 1));
      ++evals;
      ++got;
      if (out.reached == 0 && best - fmin <= 1e-2) out.reached = evals;
    }
    EXPECT_GT(got, 0);
    if (got == 0) break;
  }
  fs::remove(file);
  out.gap = best - fmin;
  std::mt19937 gen(2024);
  std::uniform_real_distribution<double> r1(u(1), v(1)), r2(u(2), v(2));
  double rbest = kHuge;
  for (int k = 0; k < budget; ++k) rbest = std::min(rbest, fun(r1(gen), r2(gen)));
  out.random_gap = rbest - fmin;
  return out;
}

class SnobHarness : public ::testing::Test {
 protected:
  void SetUp() override { snob_uniform_reset(); }
  void TearDown() override { snob_uniform_reset(); }
  ConsoleCapture console_;  // the shortfall lines of the early space-filling calls
};

TEST_F(SnobHarness, FindsTheMinimumOfTestFunctions) {
  struct Case {
    const char* name;
    Function fun;
    DVec u, v;
    double fmin;
    int reached;  // regression value
  } cases[] = {
      {"Branin", branin, DVec{-5, 0}, DVec{10, 15}, 0.397887357729739, 49},
      {"six-hump camel", camel, DVec{-3, -2}, DVec{3, 2}, -1.031628453489877, 73},
  };
  for (const auto& c : cases) {
    snob_uniform_reset();
    const Outcome o = minimise(c.fun, c.u, c.v, c.fmin, 300);
    std::cout << c.name << ": within 1e-2 after " << o.reached << " evaluations; gap after 300 " << o.gap
              << ", random " << o.random_gap << "\n";
    EXPECT_GT(o.reached, 0) << c.name;
    EXPECT_LE(o.reached, 300) << c.name;
    EXPECT_LE(10 * o.gap, o.random_gap) << c.name;
    EXPECT_EQ(o.reached, c.reached) << c.name << ": regression value";
  }
}

}  // namespace
}  // namespace trv::snob
