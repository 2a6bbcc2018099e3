// Test sets and quality metrics, the quality report, predictions and extrapolation: figures of a
// hand-computed fixture, the test-set layout with a fake sampler, the work rows of the
// predictions, and golden ends of whole runs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "util/random.h"
#include "driver/run.h"
#include "control/scratch.h"
#include "control/store.h"
#include "control/timers.h"
#include "util/text.h"
#include "input/checks.h"
#include "input/reader.h"
#include "modeling/metrics.h"
#include "util/numfmt.h"
#include "reports/quality_report.h"
#include "reports/report_fixture.h"
#include "reports/test_metrics.h"
#include "reports/trace.h"

namespace trv {
namespace {

class QualityTest : public ReportRun {
 protected:
  void TearDown() override {
    restore_run_steps();
    ReportRun::TearDown();
  }
  // Reads and checks the input as a run does and sizes the point arrays, up to model building.
  int prepare(const std::string& input) {
    write_file("case.trv", input);
    s.fname = "case.trv";
    s.cmdcount = 1;
    trv_read_input(s);
    if (s.trvstatus) return s.trvstatus;
    s.SCRATCH = s.scratchin;
    trv_setup_dirs(s);
    if (s.trvstatus) return s.trvstatus;
    trv_check_input(s);
    if (s.trvstatus) return s.trvstatus;
    const int capacity = std::max(s.initialpoints, 1) + ((s.npredata_defined && s.initialpoints > 0) ? 1 : 0);
    EXPECT_TRUE(size_point_arrays(s, capacity, true));
    EXPECT_EQ(s.modelfound.ensure({s.noutputs}), 0);
    for (auto& f : s.modelfound) f = 0;
    return s.trvstatus;
  }
  // x in [1, 4] at x = 1..4 with the one candidate x^2 and the constant, and the model
  // z = 2 x^2 + 1 stored: `extra` adds test or prediction points.
  int prepare_squares(const std::string& extra) {
    const int code = prepare("ninputs 1\nnoutputs 1\nxlabels x\nzlabels z\nxmin 1\nxmax 4\nusescratch 0\nlinfcns 0\n"
                             "monomialpower 2\nndata 4\nbegin_data\n1 3\n2 9\n3 19\n4 33\nend_data\n" +
                             extra);
    if (code != 0) return code;
    EXPECT_EQ(s.nbas, 2);
    set_model(1, {2, 1});
    return 0;
  }
  // Stores a model for output k: coefficient beta[b - 1] on basis b, chosen when not 0.
  void set_model(int k, const std::vector<double>& beta) {
    int size = 0;
    for (int b = 1; b <= s.nbas; ++b) {
      const double c = b <= static_cast<int>(beta.size()) ? beta[b - 1] : 0.0;
      s.best_beta(k, b) = c;
      s.best_choice(k, b) = c != 0;
      size += c != 0;
    }
    s.modelsize(k) = size;
    s.modelfound(k) = 1;
  }
};

// One input x in [0, 4] at x = 1..4; the candidates are x and, with `constant`, the constant.
std::string four_points(const double (&z)[4], bool constant, bool integer) {
  std::string in = "ninputs 1\nnoutputs 1\nxlabels x\nzlabels z\nxmin 0\nxmax 4\nusescratch 0\nndata 4\n";
  if (!constant) in += "constant 0\n";
  if (integer) in += "zisint 1\n";
  in += "begin_data\n";
  for (int i = 0; i < 4; ++i) in += std::to_string(i + 1) + " " + std::to_string(z[i]) + "\n";
  return in + "end_data\n";
}

TEST_F(QualityTest, FiguresOfAFourPointFixture) {
  struct Case {
    const char* name;
    double z[4];
    bool constant, integer;
    std::vector<double> beta;  // on x, then the constant
    double sse, rmse, r2, mad;
  };
  // By hand: z = 1.5 2.5 3.5 5 has mean 3.125 and sum of squares 6.6875 about it, 45.75 about 0.
  const Case cases[] = {
      {"constant on", {1.5, 2.5, 3.5, 5}, true, false, {1, 0.5}, 0.25, 0.25, 1 - 0.25 / 6.6875, 10},
      {"constant off: about zero", {1.5, 2.5, 3.5, 5}, false, false, {1}, 1.75, std::sqrt(1.75 / 4),
       1 - 1.75 / 45.75, 100.0 / 3},
      {"a coefficient of 1e-11 adds nothing", {1.5, 2.5, 3.5, 5}, true, false, {1, 1e-11}, 1.75,
       std::sqrt(1.75 / 4), 1 - 1.75 / 6.6875, 100.0 / 3},
      {"percent above 0.001, absolute below", {0.0005, 0.002, 3, 4}, true, false, {0, 0.0015},
       0.000001 + 0.00000025 + 2.9985 * 2.9985 + 3.9985 * 3.9985, -1, -1, 3.9985 / 4 * 100},
      {"all values equal: the sum of squares becomes 1", {2, 2, 2, 2}, true, false, {0, 2.5}, 1, 0.5, 0, 25},
      // By hand: mean 2.75e-5, sum of squares 8.75e-10 about it; the errors 0, 0, 0, 1e-5.
      {"a small output keeps its own sum of squares", {1e-5, 2e-5, 3e-5, 5e-5}, true, false, {1e-5}, 1e-10, 5e-6,
       1 - 1e-10 / 8.75e-10, 1e-5},
      {"integer output: halves away from zero", {2, 3, 4, 5}, true, true, {1, 0.5}, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    reset_store(s);
    ASSERT_EQ(prepare(four_points(c.z, c.constant, c.integer)), 0) << c.name << console();
    set_model(1, c.beta);
    trv_test_metrics(s);
    EXPECT_NEAR(s.sse_data(1), c.sse, 1e-12) << c.name;
    if (c.rmse >= 0) {
      EXPECT_NEAR(s.rmse_data(1), c.rmse, 1e-12) << c.name;
      EXPECT_NEAR(s.r2_data(1), c.r2, 1e-12) << c.name;
    }
    EXPECT_NEAR(s.mad_data(1), c.mad, 1e-9) << c.name;
  }
  // The last fixture's model values: 1.5, 2.5, 3.5, 4.5 rounded away from zero.
  EXPECT_EQ(s.zmodel(2, 1), 3);
  EXPECT_EQ(s.zmodel(4, 1), 5);
}

// R2 does not depend on the output's unit: at 1e-160 the squares keep a few digits, at 1e-300
// every square underflows to 0, at 1e300 it overflows, and the figure is still the one at unit
// scale (not a ratio of a few digits, 0 / 0 or inf / inf).
TEST_F(QualityTest, R2OfOutputsWhoseSquaresUnderflowOrOverflow) {
  for (const double unit : {1.0, 1e-160, 1e-300, 1e300}) {
    reset_store(s);
    const auto z = [&](double v) {
      std::ostringstream o;
      o.precision(17);
      o << v * unit;
      return o.str();
    };
    std::string in = "ninputs 1\nnoutputs 1\nxlabels x\nzlabels z\nxmin 0\nxmax 4\nusescratch 0\nndata 4\nbegin_data\n";
    const double zs[] = {1.5, 2.5, 3.5, 5};
    for (int i = 0; i < 4; ++i) in += std::to_string(i + 1) + " " + z(zs[i]) + "\n";
    in += "end_data\nntestsets 1\nntestdata 2\nbegin_testdata\n1 " + z(1.5) + "\n2 " + z(3) + "\nend_testdata\n";
    ASSERT_EQ(prepare(in), 0) << unit << console();
    s.output_unit = {std::min(unit, 1.0)};  // as model building sets it: coefficients of 1e-300 count
    set_model(1, {unit, 0.5 * unit});
    trv_test_metrics(s);
    // By hand, at unit scale: the sums of squares 6.6875 (training) and 1.125 (test) about the mean.
    EXPECT_DOUBLE_EQ(s.r2_data(1), 1 - 0.25 / 6.6875) << unit;
    EXPECT_DOUBLE_EQ(s.r2_test(1, 1), 1 - 0.25 / 1.125) << unit;
  }
}

TEST_F(QualityTest, PercentAndAbsoluteErrorsOfEachPoint) {
  ASSERT_EQ(prepare(four_points({0.0005, 0.002, 3, 4}, true, false)), 0);
  set_model(1, {0, 0.0015});
  trv_test_metrics(s);
  EXPECT_NEAR(s.trv_point_abserror(1, 1), 0.001, 1e-15);  // |z| <= 0.001: absolute
  EXPECT_NEAR(s.trv_point_abserror(2, 1), 25, 1e-12);     // 0.0005 / 0.002 in percent
  EXPECT_EQ(point_abs_error(2, 1), 50);
}

TEST(ModelValue, IntegerOutputsRoundHalvesAwayFromZeroInDoubles) {
  Store& s = store();
  reset_store(s);
  s.nbas = 1;
  ASSERT_EQ(s.best_choice.ensure({1, 1}), 0);
  ASSERT_EQ(s.best_beta.ensure({1, 1}), 0);
  ASSERT_EQ(s.zisint.ensure({1}), 0);
  Array2<double> v;
  ASSERT_EQ(v.ensure({1, 1}), 0);
  s.best_choice(1, 1) = 1;
  s.zisint(1) = 1;
  const double cases[][2] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {1e300, 1e300}, {-4e12 - 0.5, -4e12 - 1}};
  for (const auto& c : cases) {
    s.best_beta(1, 1) = 1;
    v(1, 1) = c[0];
    EXPECT_EQ(trv_model_value(s, 1, 1, v), c[1]) << c[0];
  }
  reset_store(s);
}

TEST_F(QualityTest, MissingTestValueCountsInNWithZeroError) {
  ASSERT_EQ(prepare(four_points({1.5, 2.5, 3.5, 5}, true, false) +
                    "ntestsets 1\nntestdata 2\nbegin_testdata\n1 -111111\n2 3\nend_testdata\n"),
            0) << console();
  set_model(1, {1, 0.5});
  trv_test_metrics(s);
  EXPECT_EQ(s.trv_test_error(1, 1), 0);
  EXPECT_EQ(s.trv_test_abserror(1, 1), 0);
  EXPECT_EQ(s.trv_test_abserror(2, 1), 0.5);  // signed z - v
  EXPECT_EQ(s.sse_test(1, 1), 0.25);
  EXPECT_DOUBLE_EQ(s.rmse_test(1, 1), std::sqrt(0.25 / 2));
  EXPECT_DOUBLE_EQ(s.mad_test(1, 1), 0.5 / 3 * 100);
  EXPECT_DOUBLE_EQ(s.r2_test(1, 1), 0.75);  // one kept value: its sum of squares about the mean is 1
}

// A fake sampler: point number p (counting calls that succeed) has input p / 100 and output p.
struct FakeSampler {
  int calls = 0, fail_every = 0;
  void operator()(Store& s, int, int first, int last, int& obtained, bool) {
    ++calls;
    s.xdata(last, 1) = calls / 100.0;
    s.zdata(last, 1) = calls;
    obtained = (fail_every > 0 && calls % fail_every != 0) ? first - 1 : last;
  }
};

void use_sampler(FakeSampler& fake) {
  RunSteps steps;
  steps.sample_points = [&fake](Store& st, int a, int b, int c, int& d, bool e) { fake(st, a, b, c, d, e); };
  set_run_steps(steps);
}

std::string two_sets(const std::string& extra) {
  double z[4] = {1.5, 2.5, 3.5, 5};
  return four_points(z, true, false) + "ntestsets 2\nntestdata 3 3\nntestsample 2 2\n" + extra +
         "begin_testdata\n0.5 -1\n0.6 -2\n0.7 -3\n1.5 -4\n1.6 -5\n1.7 -6\nend_testdata\n";
}

TEST_F(QualityTest, SampledTestPointsFollowTheGivenOnesOfTheirSetFirstDrawnLast) {
  ASSERT_EQ(prepare(two_sets("")), 0) << console();
  FakeSampler fake;
  use_sampler(fake);
  set_model(1, {1, 0.5});
  const int cap = s.trv_point_capacity;
  s.xdata(cap, 1) = 77;
  trv_test_metrics(s);
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_EQ(s.ntestdata, 10);
  EXPECT_EQ(s.ntestdata_set(1), 5);
  EXPECT_EQ(s.ntestdata_set(2), 5);
  // Set 2 is sampled first: its draws 1 and 2 land in rows 10 and 9; set 1's draws 3 and 4 in 5, 4.
  const double expected[] = {-1, -2, -3, 4, 3, -4, -5, -6, 2, 1};
  for (int r = 1; r <= 10; ++r) EXPECT_EQ(s.ztestdata(r, 1), expected[r - 1]) << r;
  EXPECT_EQ(s.xdata(cap, 1), 77);  // the borrowed row is back
  const std::string out = console();
  EXPECT_LT(out.find("Sampled 2 points for test set 2"), out.find("Sampled 2 points for test set 1"));
  EXPECT_NE(out.find("Calculating quality metrics"), std::string::npos);
}

TEST_F(QualityTest, SimulatorFailingMaxsimTimesEndsWith124AndRestoresTheRow) {
  ASSERT_EQ(prepare(two_sets("maxsim 3\n")), 0) << console();
  FakeSampler fake;
  fake.fail_every = 1000;
  use_sampler(fake);
  set_model(1, {1, 0.5});
  const int cap = s.trv_point_capacity;
  s.xdata(cap, 1) = 77;
  s.zdata(cap, 1) = 88;
  s.trv_status_detail = 5;
  trv_test_metrics(s);
  EXPECT_EQ(s.trvstatus, 124);
  EXPECT_EQ(s.trv_status_detail, 5);
  EXPECT_EQ(fake.calls, 3);
  EXPECT_EQ(s.xdata(cap, 1), 77);
  EXPECT_EQ(s.zdata(cap, 1), 88);
  EXPECT_EQ(s.ntestdata, 6);  // the counts hold the given points only
  // The given test points keep their rows, and the figures are those of the points there are:
  // the model x + 0.5 at the given points of set 1.
  const double given[] = {-1, -2, -3, -4, -5, -6};
  for (int r = 1; r <= 6; ++r) EXPECT_EQ(s.ztestdata(r, 1), given[r - 1]) << r;
  EXPECT_DOUBLE_EQ(s.sse_test(1, 1), 2.0 * 2.0 + 3.1 * 3.1 + 4.2 * 4.2);
  // No simulator: the points could only come from the reserve pool, and the console says so.
  EXPECT_NE(console().find("No simulator is given and the reserve pool has no point left for test set 2."),
            std::string::npos)
      << console();
}

// A run that ended on its time budget: with no reserve point left nothing can be sampled, and
// the console says so instead of announcing the sampling; with one left the sampling takes it as
// its first attempt and ends there.
TEST_F(QualityTest, TestPointsAfterTheTimeBudgetAreNotPromised) {
  for (const int pool_left : {0, 1}) {
    SCOPED_TRACE(pool_left);
    reset_store(s);
    out_.str("");
    ASSERT_EQ(prepare(two_sets("")), 0) << console();
    FakeSampler fake;
    use_sampler(fake);
    set_model(1, {1, 0.5});
    s.trv_nbank_left = pool_left;
    s.maxtime = 0;
    s.trvstatus = 68;
    trv_test_metrics(s);
    EXPECT_EQ(s.trvstatus, 68);
    EXPECT_EQ(fake.calls, pool_left);
    EXPECT_EQ(s.ntestdata, 6);
    const std::string out = console();
    EXPECT_EQ(out.find("Sampling test data") != std::string::npos, pool_left == 1) << out;
    EXPECT_EQ(out.find("Test data are not sampled: the time budget is used up.") != std::string::npos, pool_left == 0)
        << out;
  }
}

TEST_F(QualityTest, SimulatorThatFailsIsNotSaidToBeMissing) {
  ASSERT_EQ(prepare(two_sets("maxsim 2\n")), 0) << console();
  FakeSampler fake;
  fake.fail_every = 1000;
  use_sampler(fake);
  set_model(1, {1, 0.5});
  s.simulator = "\"/bin/false\"";
  trv_test_metrics(s);
  EXPECT_EQ(s.trvstatus, 124);
  EXPECT_EQ(console().find("No simulator"), std::string::npos) << console();
}

// A test set without a value of the output has no figures: every one holds the missing-value
// marker in the store, the report and the trace record, where its SSE 0, R2 1 and MAD 0 read as a
// perfect fit. The set beside it keeps its own (its one point errs by 0.5). Set 1 is empty (its
// sampling cut short, no point given), or every value in it is missing (a simulator that could not
// compute the output there).
TEST_F(QualityTest, TestSetWithoutAValueHasNoFigures) {
  for (const char* tests : {"ntestdata 0 1\nbegin_testdata\n2 3\nend_testdata\n",
                            "ntestdata 2 1\nbegin_testdata\n1 -111111\n3 -111111\n2 3\nend_testdata\n"}) {
    SCOPED_TRACE(tests);
    reset_store(s);
    out_.str("");
    double z[4] = {1.5, 2.5, 3.5, 5};
    ASSERT_EQ(prepare(four_points(z, true, false) + "ntestsets 2\n" + tests), 0) << console();
    set_model(1, {1, 0.5});
    trv_test_metrics(s);
    for (const Array2<double>* figure : {&s.sse_test, &s.rmse_test, &s.r2_test, &s.mad_test, &s.bic_test, &s.mse_test})
      EXPECT_EQ((*figure)(1, 1), s.preset);
    EXPECT_DOUBLE_EQ(s.rmse_test(2, 1), 0.5);

    trv_report_metrics(s);
    for (const char* line : {"SSE for test set 1:      -111111.000\n", "R2 for test set 1:             -111111.000\n"
                             " R2 adjusted for this set:      -111111.000\n",
                             "MAD for test set 1:      -111111.000\n", "RMSE for test set 2:      0.500\n"})
      EXPECT_NE(console().find(line), std::string::npos) << line << console();

    s.tracefile.open("case.trc");
    trv_trace_records(s, "case.trv");
    s.tracefile.close();
    const std::string trace = read_file("case.trc");
    // The records of output 1: the training points, then sets 1 and 2.
    const std::size_t second = trace.find('\n') + 1;
    const std::string first_set = trace.substr(second, trace.find('\n', second) - second);
    ASSERT_EQ(first_set.rfind("case.trv, 1, 1, 4, 1, 1, ", 0), 0u) << trace;
    const std::string preset = "-111111.000, ";
    std::size_t count = 0;
    for (std::size_t at = first_set.find(preset); at != std::string::npos; at = first_set.find(preset, at + 1)) ++count;
    EXPECT_EQ(count, 11u) << first_set;  // SSE, RMSE, R2 and the eight criteria
  }
}

// z = 2 x^2 + 1 on [1, 4], tested at x = 2 (z 10, an error of 1) and at x = 0, where the power
// fails its safety test: the model has no value there. Its value was 2 * -111111 + 1 = -222221,
// and set 1's SSE about 4.9e10. Such a point counts as one without a value: marker, no error, n
// counted; a set of such points only has no figures.
TEST_F(QualityTest, ATestPointWhereTheModelHasNoValueAddsNoError) {
  ASSERT_EQ(prepare_squares("ntestsets 2\nntestdata 2 1\nbegin_testdata\n2 10\n0 1\n0 5\nend_testdata\n"), 0)
      << console();
  trv_test_metrics(s);
  EXPECT_EQ(s.zmodel_test(1, 1), 9);
  EXPECT_EQ(s.zmodel_test(2, 1), s.preset);
  EXPECT_EQ(s.trv_test_error(2, 1), 0);
  EXPECT_EQ(s.trv_test_abserror(2, 1), 0);
  EXPECT_EQ(s.sse_test(1, 1), 1);
  EXPECT_DOUBLE_EQ(s.rmse_test(1, 1), std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(s.mad_test(1, 1), 10);
  EXPECT_EQ(s.r2_test(1, 1), 0);  // the one value kept: its sum of squares about the mean is 1
  for (const Array2<double>* figure : {&s.sse_test, &s.rmse_test, &s.r2_test, &s.mad_test, &s.bic_test})
    EXPECT_EQ((*figure)(2, 1), s.preset);
  EXPECT_EQ(test_set_values(s, 2, 1), 0);
}

TEST(R2Adjusted, ClosedFormAndTheDegenerateCase) {
  EXPECT_DOUBLE_EQ(trv_r2_adjusted(0.9, 2, 10), 1 - 9 * 0.1 / 7);
  EXPECT_EQ(trv_r2_adjusted(0.9, 3, 4), -1e31);
}

// The extrapolation: W = 5 and E = 4 with 4 points give 4 / 5 * 4 = 3.2, so 4 draws.
std::string extrapolation(const std::string& box) {
  return "ninputs 1\nnoutputs 1\nxlabels x\nzlabels z\nxmin 0\nxmax 5\nusescratch 0\nndata 4\nprintextrap 1\n" +
         box + "npredata 1\nbegin_xpredata\n2.5\nend_xpredata\nbegin_data\n1 2\n2 3\n3 4\n4 5\nend_data\n";
}

TEST_F(QualityTest, ExtrapolationDrawsTheCeilingAndLeavesTheDataRowsAlone) {
  ASSERT_EQ(prepare(extrapolation("extrapxmin -2\nextrapxmax 2\n")), 0) << console();
  set_model(1, {1, 1});
  s.listing.open("case.lst");
  s.listing_open = true;
  trv_test_metrics(s);
  const double x1 = s.xdata(1, 1), z1 = s.zdata(1, 1), xij1 = s.xij(1, 1);
  rand_mcg(s.seed, true);
  rand_mcg(s.seed);  // whatever the run drew before
  trv_report_metrics(s);
  s.listing.close();
  EXPECT_EQ(s.xdata(1, 1), x1);
  EXPECT_EQ(s.zdata(1, 1), z1);
  EXPECT_EQ(s.xij(1, 1), xij1);

  // The same four points, drawn independently: those below 0 are printed with x + 1.
  rand_mcg(s.seed, true);
  std::string rows;
  int m = 0;
  for (int p = 0; p < 4; ++p) {
    const double x = -2 + rand_mcg(s.seed) * 4;
    if (x < 0) {
      ++m;
      rows += "  " + num_to_text(x) + " " + num_to_text(x + 1) + " \n";
    }
  }
  const std::string text = listing();
  EXPECT_NE(text.find(" Predictions at xpredata\n (for each data point: xpredata, zpredata):\n  2.5 3.5 \n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("NUMEXTRAPDATA     =" + std::string(15, ' ') + format_int(m, 10) + "\n" +
                      " Predictions in extrapolation range\n (for each data point: xextrap, zextrap):\n" + rows + "\n"),
            std::string::npos)
      << text;
}

TEST_F(QualityTest, APredictionWhoseBasisHasNoValueThereHasNone) {
  // z = 2 x^2 + 1: at x = 0 the power fails its safety test and at 1e6 its value is beyond the
  // limit; the prediction there was 2 * -111111 + 1 = -222221.
  ASSERT_EQ(prepare_squares("npredata 3\nbegin_xpredata\n2\n0\n1e6\nend_xpredata\n"), 0) << console();
  s.listing.open("case.lst");
  s.listing_open = true;
  trv_report_predictions(s);
  s.listing.close();
  EXPECT_EQ(listing(),
            " Predictions at xpredata\n (for each data point: xpredata, zpredata):\n  2 9 \n  0 -111111 \n"
            "  1000000 -111111 \n\n");
}

TEST_F(QualityTest, ExtrapolationCountEdges) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string zero = "NUMEXTRAPDATA     =" + std::string(15, ' ') + format_int(0, 10) + "\n";
  const Case cases[] = {
      {"box equal to the input box", extrapolation(""), zero},
      {"input box without width",
       "ninputs 1\nnoutputs 1\nxmin 1\nxmax 1\nusescratch 0\nndata 2\nprintextrap 1\nextrapxmax 3\n"
       "begin_data\n1 2\n1 3\nend_data\n",
       zero + " Warning: the extrapolation range gives no number of points to draw; none are drawn\n"},
  };
  for (const Case& c : cases) {
    reset_store(s);
    ASSERT_EQ(prepare(c.input), 0) << c.name << console();
    set_model(1, {0, 1});
    s.listing.open("case.lst");
    s.listing_open = true;
    trv_report_extrapolation(s);
    s.listing.close();
    EXPECT_EQ(listing(), c.expected) << c.name;
  }
}

// An extrapolation box 2000 times as wide as the input box draws 8000 points: with the time
// budget used up the section stops drawing, the run ends with code 68 (a code it had stays), and
// the listing says how far it got. It drew and printed every point, with code 0, whatever the
// clock read.
TEST_F(QualityTest, ExtrapolationStopsWhenTheTimeBudgetRunsOut) {
  struct Case {
    const char* name;
    int code_before;
    bool out_while_printing;  // the budget runs out once the count is written, not before
    int code_after;
  };
  const Case cases[] = {
      {"out before the count", 0, false, 68},
      {"out while printing", 0, true, 68},
      {"a run that ended with a code keeps it", 31, false, 31},
  };
  for (const Case& c : cases) {
    reset_store(s);
    ASSERT_EQ(prepare(extrapolation("extrapxmax 10000\n")), 0) << c.name << console();
    set_model(1, {1, 1});
    s.listing.open("case.lst");
    s.listing_open = true;
    s.trvstatus = c.code_before;
    // The clock looks at the listing: empty while the points are counted.
    set_cpu_clock([&, printing = c.out_while_printing] {
      std::error_code ec;
      s.listing.flush();
      return !printing || std::filesystem::file_size("case.lst", ec) > 0 ? 1e9 : 0.0;
    });
    trv_report_extrapolation(s);
    set_cpu_clock({});
    s.listing.close();
    EXPECT_EQ(s.trvstatus, c.code_after) << c.name;
    const std::string text = listing();
    const size_t cut = text.find(" Warning: MAXTIME ran out after ");
    ASSERT_NE(cut, std::string::npos) << c.name << text;
    EXPECT_NE(text.find(" of 8000 extrapolation points; "), std::string::npos) << c.name << text;
    std::istringstream in(text);
    size_t rows = 0;
    for (std::string line; std::getline(in, line);) rows += line.rfind("  ", 0) == 0;
    if (c.out_while_printing) {
      EXPECT_GT(rows, 0u) << c.name;
      EXPECT_LT(rows, 7000u) << c.name;
    } else {
      EXPECT_EQ(text.find(" Predictions in extrapolation range"), std::string::npos) << c.name << text;
    }
  }
}

TEST_F(QualityTest, BlockOfAModelWithoutTermsAndOfAnOutputWithoutModel) {
  const std::string two_outputs =
      "ninputs 1\nnoutputs 2\nxlabels x\nzlabels z w\nxmin 0\nxmax 4\nusescratch 0\nndata 4\n"
      "begin_data\n1 1 1\n2 2 2\n3 3 3\n4 4 4\nend_data\n";
  ASSERT_EQ(prepare(two_outputs), 0) << console();
  set_model(1, {});
  s.listing.open("case.lst");
  s.listing_open = true;
  trv_test_metrics(s);
  trv_report_metrics(s);
  s.listing.close();
  const std::string text = listing();
  EXPECT_NE(text.find(" MAD:               100.000\n\n BETAS and BASES chosen for this output: None\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" Quality metrics for output w\n ----------------------------\n"
                      " No model has been found for this output\n"),
            std::string::npos);
  // The sum of squares of the output's values about their mean is 5; the model is 0.
  EXPECT_DOUBLE_EQ(s.r2_data(1), 1 - 30.0 / 5);
}

// Whole runs: the end of the listing from the metrics on, and the console, with times masked.
std::string from_metrics(const std::string& text) {
  const auto at = text.find(" Calculating quality metrics");
  return at == std::string::npos ? text : text.substr(at);
}

TEST_F(QualityTest, GoldenEndsOfWholeRuns) {
  const std::string base =
      "ninputs 2\nnoutputs 2\nxlabels x1 x2\nzlabels z w\nxmin 0 0\nxmax 4 4\nmaxterms 2 2\nmono 1\n"
      "monomialpower 2\nnpredata 1\nbegin_xpredata\n1.5 2.5\nend_xpredata\n";
  const std::string data = "begin_data\n0 1 1 3\n1 0 2 4\n1 2 4 7\n2 1 4 5\n3 3 10 13\n4 1 9 6\n2 4 11 11\n3 2 "
                           "8 8.5\nend_data\n";
  struct Case {
    const char* golden;
    std::string input;
  };
  const Case cases[] = {
      {"end_plain.golden", base + "ndata 8\n" + data},
      {"end_bank_one_test_set.golden",
       base + "ndata 8\nnbank 2\nntestsets 1\nntestdata 2\nbegin_testdata\n1 1 2 3\n0 3 4 -111111\nend_testdata\n" +
           data},
      {"end_two_test_sets.golden",
       base + "ndata 8\nntestsets 2\nntestdata 2 1\nignore 0 1\nprintextrap 1\nextrapxmax 5 5\n"
              "begin_testdata\n1 1 2 3\n0 3 4 5\n2 2 5 6\nend_testdata\n" + data},
  };
  for (const Case& c : cases) {
    reset_store(s);
    out_.str("");
    EXPECT_EQ(run_case(c.input), 0) << c.golden << console();
    expect_golden(c.golden, masked(from_metrics(listing())) + "---- console\n" + masked(from_metrics(console())));
  }
}

// A stored model can hold a chosen basis whose coefficient is negligible (the optimizer's route
// gives such coefficients on bases of large values): every value of the run leaves that term out.
// What the reports print must then be the model whose values and figures they report: the
// equation (listing, console, trace), the coefficients, the size and the criteria are those of
// the same run without the term, and the printed equation, evaluated here on its own, gives the
// listed model values. x^3 reaches 6.4e7, so the term -7e-12 x^3 would move a value by 4.5e-4.
TEST_F(QualityTest, ATermOfNegligibleCoefficientIsNotPrintedAsPartOfTheModel) {
  std::string input =
      "ninputs 1\nnoutputs 1\nxlabels x\nzlabels z\nxmin 200\nxmax 400\nmono 1\nmonomialpower 3\n"
      "usescratch 0\ntrace 1\ntracefname case.trc\nndata 6\nbegin_data\n";
  const double xs[] = {200, 240, 290, 330, 370, 400};
  const double noise[] = {0.01, -0.02, 0.015, 0.0, -0.01, 0.005};
  for (int i = 0; i < 6; ++i) input += std::to_string(xs[i]) + " " + std::to_string(2 + 0.5 * xs[i] + noise[i]) + "\n";
  input += "end_data\nntestsets 1\nntestdata 2\nbegin_testdata\n250 127.01\n350 176.98\nend_testdata\n";
  struct Run {
    std::string tail, trace, console;
  };
  auto run = [&](bool add_term) {
    reset_store(s);
    out_.str("");
    std::filesystem::remove("case.trc");
    RunSteps steps;
    steps.build_all_outputs = [real = run_steps().build_all_outputs, add_term](Store& st) {
      real(st);
      if (!add_term || st.trvstatus != 0) return;
      for (int j = 1; j <= st.nbas; ++j) {
        if (trim_blanks(st.bastext_out(j)) != "x^3" || st.best_choice(1, j)) continue;
        st.best_choice(1, j) = 1;
        st.best_beta(1, j) = -7e-12;
        st.modelsize(1) += 1;  // as the search counts a term it chose
      }
    };
    set_run_steps(steps);
    EXPECT_EQ(run_case(input), 0) << console();
    restore_run_steps();
    return Run{masked(from_metrics(listing())), read_file("case.trc"), masked(from_metrics(console()))};
  };
  const Run plain = run(false);
  const Run with_term = run(true);
  EXPECT_EQ(with_term.tail, plain.tail);
  EXPECT_EQ(with_term.console, plain.console);
  // The trace records differ in their times only: compare the fields that are not times.
  auto fields = [](const std::string& text) {
    std::vector<std::vector<std::string>> records;
    for (const std::string& line : split_lines(text)) {
      records.emplace_back();
      std::stringstream in(line);
      for (std::string x; std::getline(in, x, ',');) records.back().push_back(x);
    }
    std::vector<std::string> kept;
    for (const auto& r : records)
      for (std::size_t c = 0; c < r.size(); ++c)
        if (c >= records[0].size() || records[0][c].find("Time") == std::string::npos) kept.push_back(r[c]);
    return kept;
  };
  EXPECT_EQ(fields(with_term.trace), fields(plain.trace)) << with_term.trace;
  EXPECT_EQ(with_term.trace.find("x^3"), std::string::npos) << with_term.trace;

  // The equation as the listing prints it (" z = c1 * x + c0"), evaluated independently at each
  // data point, is the model value of the error table.
  const std::string text = listing();
  const auto at = text.rfind(" withz = ");
  ASSERT_NE(at, std::string::npos) << text;
  std::istringstream eq(text.substr(at + 9, text.find('\n', at) - at - 9));
  double slope = 0, intercept = 0;
  std::string times, basis, plus;
  eq >> slope >> times >> basis >> plus >> intercept;
  ASSERT_EQ(times + basis + plus, "*x+") << eq.str();
  const std::vector<std::string> lines = split_lines(text);
  int rows = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Errors on observed data points") == std::string::npos) continue;
    for (std::size_t r = i + 2; r < i + 8 && r < lines.size(); ++r) {
      std::istringstream row(lines[r]);
      double x = 0, z = 0, zmodel = 0;
      row >> x >> z >> zmodel;
      EXPECT_NEAR(slope * x + intercept, zmodel, 1e-9 * std::fabs(zmodel)) << lines[r];
      ++rows;
    }
  }
  EXPECT_EQ(rows, 6);
  const auto size_at = text.find(" Model size:");
  ASSERT_NE(size_at, std::string::npos);
  EXPECT_EQ(std::stoi(text.substr(size_at + 12)), 2) << from_metrics(text);
}

// Test points sampled through the simulator of the examples: its model is exact, so every test
// point's error is 0, and set 2 is sampled before set 1.
TEST_F(QualityTest, TestPointsSampledThroughTheSimulator) {
  const std::filesystem::path examples = std::filesystem::path(TREVO_TEST_DATA) / ".." / ".." / "examples";
  std::filesystem::copy_file(examples / "quadsim", "quadsim");
  const std::string input = read_file(examples / "simulated.trv") + "ntestsets 2\nntestsample 2 1\n";
  ASSERT_EQ(run_case(input), 0) << console();
  const std::string out = console();
  EXPECT_LT(out.find("Sampled 1 points for test set 2"), out.find("Sampled 2 points for test set 1"));
  const auto lines = split_lines(listing());
  int rows = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(" Errors for test points", 0) != 0) continue;
    for (size_t r = i + 1; r < lines.size() && !lines[r].empty(); ++r) {
      if (lines[r].rfind(" -- Test section", 0) == 0) continue;
      ++rows;
      EXPECT_EQ(lines[r].substr(lines[r].size() - 5), " 0 0 ") << lines[r];
    }
  }
  EXPECT_EQ(rows, 3);
}

}  // namespace
}  // namespace trv
