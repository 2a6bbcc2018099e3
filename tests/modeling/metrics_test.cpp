// Fit measures and the eight model-selection criteria.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "control/store.h"
#include "modeling/metrics.h"

namespace trv {
namespace {

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_store(s); }
  void TearDown() override { reset_store(s); }
  Store& s = store();
};

// Hand-computed values for S = 2, k = 3, n = 10, sigma = 0.5, convpen = 0.25, 20 usable bases.
TEST_F(MetricsTest, CriteriaFollowTheirFormulas) {
  s.sigma = 0.5;
  s.convpen = 0.25;
  s.nbas_usable = 20;
  struct Case {
    int modeler;
    bool cvxbic;
    double S;
    int k, n;
    double want;
  };
  const Case cases[] = {
      {1, false, 2, 3, 10, -9.186623845358866},   // 10 ln 0.2 + 3 ln 10
      {1, true, 2, 3, 10, 10.907755278982137},    // 3 ln 10 + 2 / 0.5
      {2, false, 2, 3, 10, 0.0},                  // 2 / 0.5 + 6 - 10
      {3, false, 2, 3, 10, -6.094379124341003},   // 10 ln 0.2 + 6 + 24 / 6
      {3, false, 2, 3, 4, 3.227411277760219},     // k + 1 = n: 4 ln 0.5 + 6, no correction
      {4, false, 2, 3, 10, -11.090184452853268},  // 10 ln 0.2 + 6 ln ln 10
      {5, false, 2, 3, 10, 1.0 / 3.0},            // 2 / 6
      {5, false, 2, 3, 4, 2.0},                   // k + 1 = n: the SSE itself
      {6, false, 2, 3, 10, 2.75},                 // 2 + 3 x 0.25
      {7, false, 2, 3, 10, 21.974393641323946},   // 2 / 0.5 + 6 ln 20
      {8, false, 2, 3, 10, 2.75},                 // maximum error 2 + 3 x 0.25
      // exact fits
      {1, false, 0, 3, 10, -1e30},
      {1, true, 0, 3, 10, -1e30},
      {2, false, 0, 3, 10, -4.0},
      {3, false, 0, 3, 10, -1e30},
      {4, false, 0, 3, 10, -1e30},
      {5, false, 0, 3, 10, 0.0},
      {6, false, 0, 3, 10, 0.75},
      // a model without terms pays no penalty, also on a single point (ln ln 1 is -infinity)
      {4, false, 2, 0, 1, 0.6931471805599453},  // 1 ln 2
      {4, false, 2, 1, 1, -INFINITY},
  };
  for (const Case& c : cases) {
    s.cvxbic = c.cvxbic;
    const double got = model_metric(s, c.S, c.k, c.n, c.modeler);
    if (std::isinf(c.want)) {
      EXPECT_EQ(got, c.want) << "modeler " << c.modeler << " S " << c.S << " n " << c.n;
    } else {
      EXPECT_NEAR(got, c.want, 1e-12) << "modeler " << c.modeler << " S " << c.S << " n " << c.n;
    }
  }
  // RIC of the empty model with no usable basis (ln 0): the SSE alone.
  s.nbas_usable = 0;
  EXPECT_EQ(model_metric(s, 2, 0, 10, 7), 4.0);
}

// The reach against the closed forms in 50-digit arithmetic (tests/data/modeling/
// generate_criterion_reach.py): for the criterion value a run holds for an error sum E0, the
// reach lies at the exact inverse within the criterion's own rounding, the criterion scores the
// reach above the value, and the tie itself (E0 under the value the run computes for it) is never
// at or above the reach.
TEST_F(MetricsTest, ReachInvertsTheCriteriaAndKeepsTheTie) {
  struct Case {
    int modeler;
    bool cvxbic;
    double sigma;
    int usable, t, n;
    double e0, value, exact;
  };
  const Case cases[] = {
      {1, false, 1.0, 65, 7, 200, 3.1567275317768346, -792.6680717849937, 3.1567275317768337881559503e+0},
      {1, false, 1.0, 65, 8, 500, 9.41234, -1936.5763872689413, 9.4123399999999994771633820e+0},
      {1, false, 1.0, 10, 3, 24, 1e-20, -1171.9799750744487, 1.0000000000000034809387927e-20},
      {1, true, 0.37, 10, 3, 24, 2.5, 16.290918247800594, 2.5000000000000000500824870e+0},
      {2, false, 0.8, 10, 4, 64, 41.25, -4.437500000000003, 4.1250000000000000158206781e+1},
      {2, false, 1.0, 65, 3, 200, 0.123456789, -193.876543211, 1.2345678899998802080517635e-1},
      {2, false, 1000000.0, 10, 2, 30, 3.3, -25.9999967, 3.2999999994842710293596610e+0},
      {3, false, 1.0, 10, 2, 10, 7.5, 2.837464989767905, 7.5000000000000001241655661e+0},
      {3, false, 1.0, 10, 3, 4, 0.75, -0.6959057342866862, 7.4999999999999999188936170e-1},
      {4, false, 1.0, 65, 7, 200, 3.1567275317768346, -806.4128432608495, 3.1567275317768337456026670e+0},
      {5, false, 1.0, 10, 3, 20, 12.0, 0.75, 1.2000000000000000000000000e+1},
      {5, false, 1.0, 10, 3, 4, 2.0, 2.0, 2.0000000000000000000000000e+0},
      {7, false, 0.5, 20, 3, 10, 2.0, 21.974393641323946, 2.0000000000000000265439503e+0},
      {7, false, 2.0, 65, 6, 200, 523.75, 311.96764723874765, 5.2374999999999999961053157e+2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "modeler " << c.modeler << (c.cvxbic ? " (convex)" : "") << ", E0 " << c.e0);
    s.modeler = c.modeler;
    s.cvxbic = c.cvxbic;
    s.sigma = c.sigma;
    s.nbas_usable = c.usable;
    const double r = criterion_reach(s, c.value, c.t, c.n);
    // A criterion linear in the error sum resolves it only to the rounding of its sum of terms.
    const bool linear = c.modeler == 2 || c.modeler == 7 || c.cvxbic;
    const double resolution = linear ? 8 * 2.2e-16 * c.sigma * (std::fabs(c.value) + c.n + 2 * c.t * std::log(c.usable)) : 0;
    EXPECT_NEAR(r, c.exact, 1e-13 * c.exact + resolution);
    EXPECT_GT(model_metric(s, r, c.t, c.n, c.modeler), c.value);
    const double tie = model_metric(s, c.e0, c.t, c.n, c.modeler);
    EXPECT_GT(criterion_reach(s, tie, c.t, c.n), c.e0);
  }
}

// Where there is nothing to reach: no value yet, criteria that do not invert, an exact fit, and a
// Cp value below that of a model without error.
TEST_F(MetricsTest, ReachAtItsEnds) {
  s.sigma = 1;
  s.nbas_usable = 10;
  s.modeler = 1;
  EXPECT_EQ(criterion_reach(s, 1e31, 3, 20), 1e30);
  EXPECT_EQ(criterion_reach(s, std::nan(""), 3, 20), 1e30);
  for (const int m : {6, 8}) {
    s.modeler = m;
    EXPECT_EQ(criterion_reach(s, 5.0, 3, 20), 1e30) << m;
  }
  // An exact fit (-1e30) is reached by no error but 0 itself.
  for (const int m : {1, 3, 4}) {
    s.modeler = m;
    const double r = criterion_reach(s, -1e30, 3, 20);
    EXPECT_GT(r, 0.0) << m;
    EXPECT_LT(r, 1e-300) << m;
  }
  s.modeler = 2;
  EXPECT_EQ(criterion_reach(s, -20.0, 3, 20), 0.0);  // every error scores at least 6 - 20
}

TEST_F(MetricsTest, CriterionNames) {
  const char* names[] = {"BIC", "Cp", "AICc", "HQC", "MSE", "SSEp", "RIC", "MADp"};
  for (int m = 1; m <= 8; ++m) EXPECT_EQ(criterion_name(m), names[m - 1]);
  EXPECT_EQ(criterion_name(0), "");
}

// Five points, two bases: point 2 is not a fitting point, point 4 has no valid output; point 5
// has an output near zero (absolute error) and the others a percentage error.
class FitMeasuresTest : public MetricsTest {
 protected:
  void SetUp() override {
    MetricsTest::SetUp();
    s.ndata = 5;
    s.nbas = 3;
    ASSERT_EQ(s.xij.zero({5, 3}), 0);
    ASSERT_EQ(s.zdata.zero({5, 2}), 0);
    ASSERT_EQ(s.simulated.zero({5, 2}), 0);
    ASSERT_EQ(s.rows.zero({5}), 0);
    ASSERT_EQ(s.thischoice.zero({3}), 0);
    ASSERT_EQ(s.thisbeta.zero({3}), 0);
    const double x1[] = {1, 2, 3, 4, 0.0005};
    const double z[] = {2.5, 100, 5, 100, 0.0002};
    for (int i = 1; i <= 5; ++i) {
      s.xij(i, 1) = x1[i - 1];
      s.xij(i, 2) = 1;
      s.xij(i, 3) = 1000;
      s.zdata(i, 2) = z[i - 1];
      s.rows(i) = i != 2;
      s.simulated(i, 2) = i != 4;
    }
    // Model 2 x1, with basis 3 chosen at a negligible coefficient and basis 2 not chosen.
    s.thischoice(1) = 1;
    s.thischoice(3) = 1;
    s.thisbeta(1) = 2;
    s.thisbeta(2) = 50;
    s.thisbeta(3) = 1e-10;
  }
  const std::vector<int> cols = {1, 3};
};

TEST_F(FitMeasuresTest, SseAndMaximumErrorOverFittingPoints) {
  // Errors: point 1: 2.5 - 2 = 0.5; point 3: 5 - 6 = -1; point 5: 0.0002 - 0.001 = -0.0008.
  const double sse = 0.25 + 1 + 0.0008 * 0.0008;
  // Percent where |z| > 0.001: 20 and 20; absolute at point 5: 0.0008.
  EXPECT_NEAR(model_sse(s, 2), sse, 1e-15);
  EXPECT_NEAR(model_sse(s, 2, cols), sse, 1e-15);
  EXPECT_NEAR(model_max_error(s, 2), 20.0, 1e-12);
  EXPECT_NEAR(model_max_error(s, 2, cols), 20.0, 1e-12);
  EXPECT_NEAR(model_value(s, 3, 2, s.xij), 6.0, 1e-15);

  s.modeler = 8;
  EXPECT_NEAR(fit_error(s, 2), 20.0, 1e-12);
  EXPECT_NEAR(fit_error(s, 2, cols), 20.0, 1e-12);
  EXPECT_EQ(mean_error(s, 20.0), 20.0);
  s.modeler = 1;
  EXPECT_NEAR(fit_error(s, 2, cols), sse, 1e-15);
  EXPECT_EQ(mean_error(s, 16.0), 4.0 / 5.0);  // sqrt(SSE) / ndata
}

// Three fitting points (x1 = 1, 3, 0.0005) and three bases 1, x1, x1^2: the quadratic through
// them (Lagrange's form, in long double) is an exact fit, fit error 0 under either measure;
// the same bases with a coefficient off by a millionth keep their errors.
TEST_F(FitMeasuresTest, AModelThroughEveryFittingPointIsAnExactFit) {
  const long double x[] = {1, 3, 0.0005L}, z[] = {2.5L, 5, 0.0002L};
  long double c[3] = {0, 0, 0};  // coefficients of 1, x, x^2
  for (int p = 0; p < 3; ++p) {
    const long double u = x[(p + 1) % 3], v = x[(p + 2) % 3], w = z[p] / ((x[p] - u) * (x[p] - v));
    c[0] += w * u * v;
    c[1] -= w * (u + v);
    c[2] += w;
  }
  const int rows[] = {1, 3, 5};
  for (int r = 0; r < 3; ++r) {
    s.xij(rows[r], 1) = 1;
    s.xij(rows[r], 2) = static_cast<double>(x[r]);
    s.xij(rows[r], 3) = static_cast<double>(x[r] * x[r]);
  }
  const std::vector<int> all = {1, 2, 3};
  for (int j = 1; j <= 3; ++j) {
    s.thischoice(j) = 1;
    s.thisbeta(j) = static_cast<double>(c[j - 1]);
  }
  for (const int modeler : {1, 8}) {
    s.modeler = modeler;
    EXPECT_GT(s.modeler == 8 ? model_max_error(s, 2) : model_sse(s, 2), 0.0);
    EXPECT_EQ(fit_error(s, 2), 0.0) << modeler;
    EXPECT_EQ(fit_error(s, 2, all), 0.0) << modeler;
  }
  s.modeler = 1;
  s.thisbeta(3) *= 1 + 1e-6;
  EXPECT_EQ(fit_error(s, 2), model_sse(s, 2));
  EXPECT_GT(fit_error(s, 2, all), 0.0);
}

TEST_F(FitMeasuresTest, NoFittingPointGivesZero) {
  for (int i = 1; i <= 5; ++i) s.rows(i) = 0;
  EXPECT_EQ(model_sse(s, 2), 0.0);
  EXPECT_EQ(model_max_error(s, 2), 0.0);
  s.ndata = 0;
  EXPECT_EQ(model_sse(s, 2, cols), 0.0);
}

// The model 2 x1 with basis 3 (value 1000) chosen at 1e-10, the output's values and both
// coefficients times c. Up to scale 1 the bound of negligible coefficients shrinks with the output
// (its mean magnitude at the fitting points, 2.5 c), so basis 3 stays out and the errors are c times
// those of scale 1; from scale 1 on the bound is 1e-10, and 1e-10 c is above it. The stored model's
// value uses the same bound; an output of zeros, or one not yet set, has 1e-10.
TEST_F(FitMeasuresTest, NegligibleCoefficientsFollowTheOutputsUnits) {
  EXPECT_EQ(negligible_coefficient(s, 2), 1e-10);
  ASSERT_EQ(s.best_choice.zero({2, 3}), 0);
  ASSERT_EQ(s.best_beta.zero({2, 3}), 0);
  const double z[] = {2.5, 100, 5, 100, 0.0002};
  const struct {
    double c;
    bool kept;
  } cases[] = {{1e-15, false}, {1e-12, false}, {1e-9, false}, {1e-6, false}, {1e-3, false},
               {0.5, false},   {1, false},      {1e3, true},   {1e12, true}};
  for (const auto& [c, kept] : cases) {
    SCOPED_TRACE(c);
    for (int i = 1; i <= 5; ++i) s.zdata(i, 2) = c * z[i - 1];
    s.thisbeta(1) = 2 * c;
    s.thisbeta(3) = 1e-10 * c;
    set_output_unit(s, 2);
    EXPECT_NEAR(negligible_coefficient(s, 2), 1e-10 * std::min(1.0, 2.5000666666666667 * c), 1e-24 * c);
    const double added = kept ? 1e-7 : 0.0;  // (over c) 1e-10 c times 1000 at every point
    const double want = (0.5 - added) * (0.5 - added) + (1 + added) * (1 + added) +
                        (0.0008 + added) * (0.0008 + added);
    EXPECT_NEAR(model_sse(s, 2), c * c * want, 1e-12 * c * c);
    EXPECT_NEAR(model_sse(s, 2, cols), c * c * want, 1e-12 * c * c);
    s.best_choice(2, 1) = s.best_choice(2, 3) = 1;
    s.best_beta(2, 1) = s.thisbeta(1);
    s.best_beta(2, 3) = s.thisbeta(3);
    EXPECT_NEAR(trv_model_value(s, 3, 2, s.xij), c * (6 + added), 1e-14 * c);
  }
  for (int i = 1; i <= 5; ++i) s.zdata(i, 2) = 0;
  set_output_unit(s, 2);
  EXPECT_EQ(negligible_coefficient(s, 2), 1e-10);
}

TEST_F(MetricsTest, PrintMetricBeginsTheModelLine) {
  struct Case {
    int modeler;
    double metric;
    const char* want;
  };
  const Case cases[] = {
      {1, 12.3456, " ----\n BIC = 12.346 with"},
      {6, -0.5, " ----\n SSEp = -0.500 with"},
      {3, -1e30, " ----\n AICc = *************** with"},
  };
  for (const Case& c : cases) {
    s.modeler = c.modeler;
    std::ostringstream out;
    print_metric(s, c.metric, out);
    EXPECT_EQ(out.str(), c.want);
  }
}

}  // namespace
}  // namespace trv
