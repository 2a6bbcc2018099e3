#include "basis/evaluate.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "basis/candidates.h"
#include "basis/expression/expression.h"
#include "basis_fixture.h"
#include "control/store.h"

#include "support/allocation_counter.h"

namespace trv::test {
namespace {

constexpr double preset = -111111.0;

// The set-up around the evaluation: texts, compiled custom bases, scaled points, xij full of
// preset and the product work arrays.
void prepare(Store& s, const Problem& p) {
  load(s, p);
  trv_basis_text(s);
  if (s.ncustombas > 0) {
    ASSERT_EQ(trv_expr_alloc(s.expr_table, s.ncustombas), 0);
    std::vector<std::string> names;
    for (int i = 1; i <= s.ninputs; ++i) names.push_back(s.xlabels_lc(i));
    for (int m = 1; m <= s.ncustombas; ++m) {
      std::string text = s.custombas(m);
      trv_lowercase(text, static_cast<int>(text.size()));
      ASSERT_EQ(fs_parse(s.expr_table, m, text, names), 0) << text;
    }
  }
  if (s.xscaling) {
    for (int r = 1; r <= s.ndata; ++r)
      for (int i = 1; i <= s.ninputs; ++i) s.xdata(r, i) /= s.xfactors(i);
  }
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xij, s.ndata, s.nbas), 0);
  for (double& v : s.xij) v = s.preset;
  if (s.nmulti2bas + s.nmulti3bas > 0) {
    ASSERT_EQ(trv_mem_ensure_r8(s.xpairprod, s.npairs), 0);
  }
  if (s.nmulti3bas > 0) {
    ASSERT_EQ(trv_mem_ensure_r8(s.xtripleprod, s.ntriples), 0);
  }
}

void eval_all(Store& s, bool eliminate = true) {
  for (int r = 1; r <= s.ndata; ++r) trv_eval_bases(s, s.xdata, s.xij, r, eliminate);
}

TEST(EvalBases, SingleInputFamilies) {
  Store& s = store();
  Problem p;
  p.log = p.exp = p.sin = p.cos = true;
  p.log_allowed = {1, 0};
  p.points = {{2, 0.5}, {25, -1}};
  ConsoleCapture console;
  prepare(s, p);
  eval_all(s);
  const double want1[] = {2,
                          0.5,
                          std::log(2.0),
                          preset,
                          std::exp(2.0),
                          std::exp(0.5),
                          std::sin(2.0),
                          std::sin(0.5),
                          std::cos(2.0),
                          std::cos(0.5),
                          1};
  for (int k = 1; k <= 11; ++k) EXPECT_DOUBLE_EQ(s.xij(1, k), want1[k - 1]) << k;
  // e^25 is above 1e10: preset, and the basis is eliminated once.
  EXPECT_EQ(s.xij(2, 5), preset);
  EXPECT_DOUBLE_EQ(s.xij(2, 6), std::exp(-1.0));
  EXPECT_FALSE(s.active(5));
  EXPECT_EQ(console.text(), " Warning: eliminating basis exp(X1)\n");
  // Later points leave the eliminated basis untouched.
  s.xij(1, 5) = 42;
  trv_eval_bases(s, s.xdata, s.xij, 1, true);
  EXPECT_EQ(s.xij(1, 5), 42);
}

// A logarithm is allowed where the input box is above 0, but a bounding point may lie below it,
// in the extrapolation box: there it has no value, which is preset and eliminates the basis as a
// power without a value does. A point that eliminates nothing keeps the value as it comes.
TEST(EvalBases, ALogarithmWithoutAValueIsPresetAndEliminatedWhereThePointMayEliminate) {
  Store& s = store();
  Problem p;
  p.log = true;
  p.log_allowed = {1, 0};
  p.points = {{2, 0.5}, {-1, 0.5}};
  {
    ConsoleCapture console;
    prepare(s, p);
    eval_all(s, false);
    EXPECT_TRUE(std::isnan(s.xij(2, 3)));
    EXPECT_TRUE(s.active(3));
    EXPECT_EQ(console.text(), "");
  }
  ConsoleCapture console;
  prepare(s, p);
  eval_all(s);
  EXPECT_DOUBLE_EQ(s.xij(1, 3), std::log(2.0));
  EXPECT_EQ(s.xij(2, 3), preset);
  EXPECT_FALSE(s.active(3));
  EXPECT_EQ(console.text(), " Warning: eliminating basis log(X1)\n");
}

// A model may keep a basis that a later point eliminated (a bounding point on an input's 0 takes
// out its powers). The points that eliminate nothing (test, banked and prediction points) must
// get that basis's value, not what their row held before.
TEST(EvalBases, PointsThatEliminateNothingGetEliminatedBasesToo) {
  Store& s = store();
  Problem p;
  p.labels = {"A", "B"};
  p.exp = true;
  p.mono = {2};
  p.ratio = {1};
  p.points = {{0.5, -1.5}, {0, 30}};
  ConsoleCapture console;
  prepare(s, p);
  eval_all(s);  // point 2 eliminates exp(B), A**2 and the ratios over A
  ASSERT_FALSE(s.active(4));
  ASSERT_FALSE(s.active(5));
  ASSERT_FALSE(s.active(8));
  Array2<double> row;
  ASSERT_EQ(trv_mem_ensure_r8_2d(row, 1, s.nbas), 0);
  for (double& v : row) v = preset;
  s.xdata(1, 1) = 0.25;
  s.xdata(1, 2) = -1.5;
  trv_eval_bases(s, s.xdata, row, 1, false, true);
  EXPECT_DOUBLE_EQ(row(1, 4), std::exp(-1.5));
  EXPECT_DOUBLE_EQ(row(1, 5), 0.0625);        // A**2
  EXPECT_DOUBLE_EQ(row(1, 6), 2.25);          // B**2
  EXPECT_DOUBLE_EQ(row(1, 7), 0.25 / -1.5);   // A/B
  EXPECT_DOUBLE_EQ(row(1, 8), -1.5 / 0.25);   // B/A
  EXPECT_FALSE(s.active(5));                  // nothing is brought back
  const int usable = s.nbas_usable;
  // A value that cannot be computed there is still preset, and eliminates nothing.
  s.xdata(1, 1) = 0;
  trv_eval_bases(s, s.xdata, row, 1, false, true);
  EXPECT_EQ(row(1, 5), preset);
  EXPECT_EQ(s.nbas_usable, usable);
}

// The points that do eliminate (sampled and bounding rows) still skip an eliminated basis, but not
// one that an output's stored model holds: that model is valued at those rows as at any other.
TEST(EvalBases, EliminatingPointsGetTheBasesAStoredModelHolds) {
  Store& s = store();
  Problem p;
  p.labels = {"A", "B"};
  p.mono = {-1};
  p.points = {{0.5, 2}, {0, 3}};
  ConsoleCapture console;
  prepare(s, p);
  ASSERT_EQ(trv_mem_ensure_log_2d(s.best_choice, 2, s.nbas), 0);
  for (auto& c : s.best_choice) c = 0;
  s.best_choice(2, 3) = 1;  // output 2's model holds A**-1, which point 2 eliminates
  eval_all(s);
  ASSERT_FALSE(s.active(3));
  EXPECT_EQ(s.xij(2, 3), preset);
  EXPECT_EQ(console.text(), " Warning: eliminating basis A**-1\n");
  const int usable = s.nbas_usable;
  Array2<double> row;
  ASSERT_EQ(trv_mem_ensure_r8_2d(row, 1, s.nbas), 0);
  for (double& v : row) v = 42;
  s.xdata(1, 1) = 0.25;
  s.xdata(1, 2) = 4;
  trv_eval_bases(s, s.xdata, row, 1, true, true);
  EXPECT_DOUBLE_EQ(row(1, 3), 4.0);   // A**-1, held by the model
  EXPECT_DOUBLE_EQ(row(1, 4), 0.25);  // B**-1
  EXPECT_FALSE(s.active(3));          // nothing is brought back
  // Where the held basis cannot be computed it is preset, and not eliminated (or warned) twice.
  s.xdata(1, 1) = 0;
  trv_eval_bases(s, s.xdata, row, 1, true, true);
  EXPECT_EQ(row(1, 3), preset);
  EXPECT_EQ(s.nbas_usable, usable);
  EXPECT_EQ(console.text(), " Warning: eliminating basis A**-1\n");
  // Once no model holds it, the row keeps what it held.
  s.best_choice(2, 3) = 0;
  row(1, 3) = 42;
  s.xdata(1, 1) = 0.25;
  trv_eval_bases(s, s.xdata, row, 1, true, true);
  EXPECT_EQ(row(1, 3), 42);
}

TEST(EvalBases, PowerFamiliesWithSafetyLimits) {
  Store& s = store();
  Problem p;
  p.labels = {"A", "B", "C"};
  p.lin = false;
  p.mono = {2, -1.5};
  p.multi2 = {2};
  p.multi3 = {2};
  p.ratio = {0.5};
  p.points = {{4, 2, 3}, {0, 1e3, 1e4}};
  p.constant = 0;
  ConsoleCapture console;
  prepare(s, p);
  trv_eval_bases(s, s.xdata, s.xij, 1, true);
  const double want[] = {16,
                         4,
                         9,
                         std::pow(4, -1.5),
                         std::pow(2, -1.5),
                         std::pow(3, -1.5),
                         64,
                         144,
                         36,
                         576,
                         std::sqrt(2.0),
                         std::sqrt(4.0 / 3),
                         std::sqrt(0.5),
                         std::sqrt(2.0 / 3),
                         std::sqrt(0.75),
                         std::sqrt(1.5)};
  for (int k = 1; k <= 16; ++k) EXPECT_DOUBLE_EQ(s.xij(1, k), want[k - 1]) << k;
  EXPECT_EQ(console.text(), "");

  // Point 2: a base of 0 fails the safety test; (1e3 * 1e4)^2 = 1e14 is above the bound.
  trv_eval_bases(s, s.xdata, s.xij, 2, true);
  for (int k : {1, 4, 7, 8, 9, 10, 11, 12, 13, 15}) EXPECT_EQ(s.xij(2, k), preset) << k;
  EXPECT_DOUBLE_EQ(s.xij(2, 2), 1e6);
  EXPECT_DOUBLE_EQ(s.xij(2, 16), std::sqrt(10.0));  // C / B
  EXPECT_FALSE(s.active(9));                        // (B*C)**2
  EXPECT_TRUE(s.active(2));
  EXPECT_EQ(s.nbas_usable, 16 - 10);
}

TEST(EvalBases, WithoutEliminationNothingChanges) {
  Store& s = store();
  Problem p;
  p.exp = true;
  p.points = {{1, 30}};
  ConsoleCapture console;
  prepare(s, p);
  trv_eval_bases(s, s.xdata, s.xij, 1, false);
  EXPECT_EQ(s.xij(1, 4), preset);
  EXPECT_TRUE(s.active(4));
  s.numlimitbasis = false;
  trv_eval_bases(s, s.xdata, s.xij, 1, true);
  EXPECT_EQ(s.xij(1, 4), preset);
  EXPECT_TRUE(s.active(4));
  EXPECT_EQ(console.text(), "");

  // To the first row of a one-row matrix.
  Array2<double> one;
  ASSERT_EQ(trv_mem_ensure_r8_2d(one, 1, s.nbas), 0);
  for (double& v : one) v = 7;
  s.xdata(1, 2) = 1;
  trv_eval_bases(s, s.xdata, one, 1, false, true);
  EXPECT_DOUBLE_EQ(one(1, 4), std::exp(1.0));
  EXPECT_EQ(one(1, 5), 1);
  // A point outside the point matrix writes nothing.
  s.xdata(1, 1) = 3;
  trv_eval_bases(s, s.xdata, one, 2, false, true);
  EXPECT_EQ(one(1, 1), 1);
}

TEST(EvalBases, RadialFamilies) {
  Store& s = store();
  Problem p;
  p.labels = {"A", "B", "C"};
  p.lin = false;
  p.exclude = {0, 0, 1};
  p.grbf = true;
  p.prbf = {2, 3};
  p.lk = true;
  p.rbfparam = 0.5;
  p.points = {{0, 0, 9}, {3, 4, -9}};
  ConsoleCapture console;
  prepare(s, p);
  ASSERT_EQ(s.nbas, 2 + 4 + 2 + 1);
  eval_all(s);
  // At its own centre a Gaussian basis is 1 and an even polyharmonic basis 0; the odd one has a
  // base of 0 and is eliminated.
  EXPECT_DOUBLE_EQ(s.xij(1, 1), 1);
  EXPECT_DOUBLE_EQ(s.xij(1, 2), std::exp(-0.5 * 5));  // the excluded input does not count
  EXPECT_DOUBLE_EQ(s.xij(1, 3), 0);
  EXPECT_DOUBLE_EQ(s.xij(1, 4), 25 * std::log(5.0));
  EXPECT_EQ(s.xij(1, 5), preset);
  EXPECT_EQ(s.xij(2, 6), preset);
  EXPECT_FALSE(s.active(5));
  EXPECT_FALSE(s.active(6));
  EXPECT_EQ(s.xij(1, 7), preset);  // linear kernels are never active
  EXPECT_EQ(s.xij(2, 9), 1);

  // A test point is measured from the data points: d = 0.5 from centre 1, sqrt(3.7^2 + 4.6^2)
  // from centre 2.
  Array2<double> point, row;
  ASSERT_EQ(trv_mem_ensure_r8_2d(point, 1, 3), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(row, 1, s.nbas), 0);
  point(1, 1) = 0.3;
  point(1, 2) = 0.4;
  point(1, 3) = 100;
  trv_eval_bases(s, point, row, 1, false, true);
  const double d = std::hypot(0.3 - 3, 0.4 - 4);
  EXPECT_DOUBLE_EQ(row(1, 1), std::exp(-0.25));
  EXPECT_DOUBLE_EQ(row(1, 2), std::exp(-0.5 * d));
  EXPECT_NEAR(row(1, 3), 0.25 * std::log(0.5), 1e-15);  // d^2 ln d for d < 1
  EXPECT_NEAR(row(1, 4), d * d * std::log(d), 1e-12);
}

// The smallest 32-bit power is even and has no 32-bit predecessor: d^p ln d is formed in doubles
// and, being infinite or undefined near the centres, becomes preset.
TEST(EvalBases, PolyharmonicSmallestPower) {
  Store& s = store();
  Problem p;
  p.lin = false;
  p.constant = 0;
  p.prbf = {INT_MIN};
  p.points = {{0, 0}, {0.5, 0}};
  prepare(s, p);
  eval_all(s, false);
  for (int r = 1; r <= 2; ++r)
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(s.xij(r, k), preset) << r << ' ' << k;
}

TEST(EvalBases, CustomBases) {
  Store& s = store();
  Problem p;
  p.lin = false;
  p.custom = {"1/x1", "x1*x2+exp(x2)", "sqrt(x1)"};
  p.points = {{2, 3}, {0, 1}};
  ConsoleCapture console;
  prepare(s, p);
  trv_eval_bases(s, s.xdata, s.xij, 1, true);
  EXPECT_DOUBLE_EQ(s.xij(1, 1), 0.5);
  EXPECT_DOUBLE_EQ(s.xij(1, 2), 6 + std::exp(3.0));
  EXPECT_DOUBLE_EQ(s.xij(1, 3), std::sqrt(2.0));
  EXPECT_EQ(s.xij(1, 4), 1);
  trv_eval_bases(s, s.xdata, s.xij, 2, false);
  EXPECT_EQ(s.xij(2, 1), preset);  // 1/0 fails to evaluate
  EXPECT_TRUE(s.active(1));
  s.xdata(2, 1) = -1;
  trv_eval_bases(s, s.xdata, s.xij, 2, true);
  EXPECT_EQ(s.xij(2, 3), preset);
  EXPECT_FALSE(s.active(3));
  EXPECT_EQ(console.text(), " Warning: eliminating basis sqrt(x1)\n");
}

TEST(EvalBases, NullBases) {
  Store& s = store();
  Problem p;
  p.lin = true;
  p.custom = {"x1*0", "x2-1"};
  p.points = {{1, 1}, {2, 1}};
  ConsoleCapture console;
  prepare(s, p);
  s.maxiter = 1;
  eval_all(s);
  // X2 is 1 at every data point; x1*0 and x2-1 are 0 there.
  trv_eliminate_null_bases(s);
  EXPECT_FALSE(s.active(3));
  EXPECT_FALSE(s.active(4));
  EXPECT_TRUE(s.active(2));
  EXPECT_EQ(console.text(), " Warning: eliminating null basis x1*0\n Warning: eliminating null basis x2-1\n");

  // With a bank point where x2-1 is not null, only x1*0 goes.
  prepare(s, p);
  s.maxiter = 1;
  s.nbank = 1;
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xbank, 1, 2), 0);
  s.xbank(1, 1) = 5;
  s.xbank(1, 2) = 3;
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xijbank, 1, s.nbas), 0);
  ASSERT_EQ(trv_mem_ensure_log(s.bank_null, s.nbas), 0);
  eval_all(s);
  trv_bank_null_scan(s);
  EXPECT_TRUE(s.bank_null(3));
  EXPECT_FALSE(s.bank_null(4));
  trv_eliminate_null_bases(s);
  EXPECT_FALSE(s.active(3));
  EXPECT_TRUE(s.active(4));

  // Points sampled before the first model, or more than one iteration: nothing is eliminated.
  prepare(s, p);
  eval_all(s);
  s.maxiter = 2;
  trv_eliminate_null_bases(s);
  s.maxiter = 1;
  s.initialpoints = 5;
  trv_eliminate_null_bases(s);
  EXPECT_TRUE(s.active(3));
}

// Every printed text that the expression language can read gives, at the unscaled point, the value
// the evaluation computes at the scaled point.
TEST(EvalBases, PrintedTextsGiveTheBasisValues) {
  Problem p;
  p.labels = {"U", "V", "W"};
  p.factors = {2, 1, 0.5};
  p.xscaling = true;
  p.log = p.exp = p.sin = p.cos = true;
  p.mono = {0.5, 2};
  p.multi2 = {1, 2};
  p.multi3 = {2};
  p.ratio = {1, 2};
  p.grbf = true;
  p.custom = {"u-w", "U*v+1", "(u+v)*w"};
  p.points = {{1.5, 2, 3}, {4, 5, 6}, {2.5, 1.2, 0.7}};
  for (int funform : {1, 3}) {
    SCOPED_TRACE(funform);
    p.funform = funform;
    Store& s = store();
    prepare(s, p);
    // Points other than the centres (the language refuses 0 to the power 0.5 there), as given and
    // as the evaluation sees them.
    const std::vector<std::vector<double>> raw = {{1.7, 2.2, 2.9}, {3, 4.5, 5}, {0.9, 1.1, 0.4}};
    Array2<double> scaled, values;
    ASSERT_EQ(trv_mem_ensure_r8_2d(scaled, 3, 3), 0);
    ASSERT_EQ(trv_mem_ensure_r8_2d(values, 3, s.nbas), 0);
    for (int r = 1; r <= 3; ++r) {
      for (int i = 1; i <= 3; ++i) scaled(r, i) = raw[r - 1][i - 1] / s.xfactors(i);
      trv_eval_bases(s, scaled, values, r, false);
    }
    std::vector<std::string> names;
    for (int i = 1; i <= s.ninputs; ++i) names.push_back(s.xlabels_lc(i));
    fs_expr_table table;
    ASSERT_EQ(trv_expr_alloc(table, 1), 0);
    int checked = 0;
    for (int k = 1; k <= s.nbas; ++k) {
      // Products and ratios of power 1 may be refused by the power test.
      if (!s.active(k)) continue;
      for (std::string text : {s.bastext_out(k), s.bastext_pno(k)}) {
        trv_lowercase(text, static_cast<int>(text.size()));
        ASSERT_EQ(fs_parse(table, 1, text, names, false), 0) << "basis " << k << ": " << text;
        for (int r = 1; r <= 3; ++r) {
          const double v = fs_eval(table, 1, raw[r - 1].data());
          ASSERT_EQ(table.fs_eval_error, 0) << "basis " << k << ": " << text;
          EXPECT_NEAR(v, values(r, k), 1e-9 * std::max(1.0, std::fabs(v))) << "basis " << k << ": " << text;
        }
        ++checked;
      }
    }
    EXPECT_GE(checked, 2 * (s.nbas - 6));
    trv_expr_free(table);
  }
}

TEST(EvalBases, AllocatesNothingPerCall) {
  Store& s = store();
  Problem p;
  p.labels = {"A", "B", "C"};
  p.log = p.exp = p.sin = p.cos = true;
  p.mono = {2};
  p.multi2 = {2};
  p.multi3 = {2};
  p.ratio = {1};
  p.grbf = true;
  p.prbf = {2};
  p.custom = {"a*b+c"};
  p.points = {{1, 2, 3}, {2, 3, 4}};
  prepare(s, p);
  const long long before = g_allocations;
  for (int rep = 0; rep < 10; ++rep) eval_all(s, false);
  EXPECT_EQ(g_allocations, before);
}

}  // namespace
}  // namespace trv::test
