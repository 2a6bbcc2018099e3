// Model building for every output, whole runs on small given-data problems whose true form is known.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/console.h"
#include "driver/run.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/vector_setters.h"
#include "modeling/build.h"
#include "support/store_fixture.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

class BuildTest : public StoreInTempDir {
 protected:
  // A problem on the box [1, 3]^n sampled on a grid, outputs from the given functions.
  void problem(int ninputs, const std::vector<std::function<double(const std::vector<double>&)>>& outputs,
               int per_axis = 5) {
    const int noutputs = static_cast<int>(outputs.size());
    ASSERT_EQ(trv_set_int("ninputs", ninputs), 0);
    ASSERT_EQ(trv_set_int("noutputs", noutputs), 0);
    ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>(ninputs, 1.0)), 0);
    ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>(ninputs, 3.0)), 0);
    std::vector<double> block;
    int npoints = 1;
    for (int i = 0; i < ninputs; ++i) npoints *= per_axis;
    for (int p = 0; p < npoints; ++p) {
      std::vector<double> x(ninputs);
      int q = p;
      for (int i = 0; i < ninputs; ++i) {
        x[i] = 1.0 + 2.0 * (q % per_axis) / (per_axis - 1);
        q /= per_axis;
      }
      block.insert(block.end(), x.begin(), x.end());
      for (const auto& f : outputs) block.push_back(f(x));
    }
    ASSERT_EQ(trv_set_int("ndata", npoints), 0);
    ASSERT_EQ(trv_set_realvec("data", block), 0);
    ASSERT_EQ(trv_set_int("usescratch", 0), 0);
    ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
    ASSERT_EQ(trv_set_realvec("tolmeanerror", std::vector<double>(noutputs, 1e-9)), 0);
  }

  // The stored model of output k as main basis text -> coefficient.
  std::map<std::string, double> model(int k) {
    Store& s = store();
    std::map<std::string, double> m;
    for (int j = 1; j <= s.nbas; ++j)
      if (s.best_choice(k, j)) m[std::string(s.bastext_f(j))] = s.best_beta(k, j);
    return m;
  }

  void expect_model(int k, const std::map<std::string, double>& expected) {
    const auto got = model(k);
    std::ostringstream all;
    for (const auto& [t, c] : got) all << t << " = " << c << "; ";
    ASSERT_EQ(got.size(), expected.size()) << all.str() << "\n" << out_.str();
    for (const auto& [t, c] : expected) {
      ASSERT_TRUE(got.count(t)) << t << " missing from " << all.str();
      EXPECT_NEAR(got.at(t), c, 1e-9 * std::max(1.0, std::fabs(c))) << t;
    }
  }

  // Runs the problem set up with a clock that reads 0 until reading `at` and from there on each
  // reading 1000 s later than the one before; the console's text.
  std::string run_out_of_time_at(long long at) {
    long long readings = 0;
    set_cpu_clock([&] { return ++readings >= at ? 1e3 * static_cast<double>(readings - at + 1) : 0.0; });
    trv_run();
    set_cpu_clock({});
    return out_.str();
  }
};

TEST_F(BuildTest, PolynomialWithProductsIsFoundExactly) {
  problem(2, {[](const std::vector<double>& x) { return 2 * x[0] + 3 * x[1] * x[1] - 1.5 * x[0] * x[1] + 4; }});
  ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2, 3}), 0);
  ASSERT_EQ(trv_set_realvec("multi2power", std::vector<double>{1}), 0);
  ASSERT_EQ(trv_set_realvec("ratiopower", std::vector<double>{1}), 0);
  ASSERT_EQ(trv_set_int("logfcns", 1), 0);
  trv_run();
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  expect_model(1, {{"X1", 2.0}, {"X2**2", 3.0}, {"X1*X2", -1.5}, {"1.00", 4.0}});
  EXPECT_NE(out_.str().find(" ----\n BIC = "), std::string::npos);
}

TEST_F(BuildTest, LogarithmAndExponentialAreFoundExactly) {
  problem(2, {[](const std::vector<double>& x) { return 3 * std::log(x[0]) - 0.5 * std::exp(x[1]) + 1; }});
  ASSERT_EQ(trv_set_int("logfcns", 1), 0);
  ASSERT_EQ(trv_set_int("expfcns", 1), 0);
  trv_run();
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  expect_model(1, {{"log(X1)", 3.0}, {"exp(X2)", -0.5}, {"1.00", 1.0}});
}

TEST_F(BuildTest, IgnoredOutputGetsNoModel) {
  problem(2, {[](const std::vector<double>& x) { return x[0] + x[1]; },
              [](const std::vector<double>& x) { return 2 * x[0] - x[1] + 7; }});
  ASSERT_EQ(trv_set_intvec("ignore", std::vector<int>{1, 0}), 0);
  trv_run();
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  EXPECT_TRUE(model(1).empty());
  expect_model(2, {{"X1", 2.0}, {"X2", -1.0}, {"1.00", 7.0}});
}

TEST_F(BuildTest, BuilderOffWithoutAMixedIntegerRouteEndsWith132) {
  problem(3, {[](const std::vector<double>& x) { return x[0] * x[1] + x[2]; }}, 4);
  ASSERT_EQ(trv_set_realvec("multi2power", std::vector<double>{1, 2}), 0);
  ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2, 3}), 0);
  ASSERT_EQ(trv_set_int("builder", 0), 0);
  ASSERT_EQ(trv_set_int("enum1", 0), 0);
  ASSERT_EQ(trv_set_int("mippno", 0), 0);  // the optimizer program sits beside the tests
  trv_run();
  EXPECT_EQ(store().trvstatus, 132) << out_.str();
}

// A bound the model keeps: the bounding search (trvperno beside the tests) finds no point and
// the size settles.
TEST_F(BuildTest, ConstrainedOutputEndsCleanly) {
  problem(1, {[](const std::vector<double>& x) { return x[0]; }});
  ASSERT_EQ(trv_set_realvec("zmin", std::vector<double>{0.0}), 0);
  trv_run();
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  EXPECT_NE(out_.str().find(" --   Constraints guaranteed within tolerance\n"), std::string::npos) << out_.str();
  expect_model(1, {{"X1", 1.0}});
}

// The time budget running out at any reading of the clock of a run of a bounded output (the
// best-subset program and the bounding search beside the tests): until a size is settled against
// the bounds the model left is the empty one, which breaks zmin, and the console says that no
// model of the output was settled; once a size is settled its model stands.
TEST_F(BuildTest, BudgetUsedUpBeforeTheBoundsAreCheckedSaysNoModelIsSettled) {
  const std::string warning =
      " Warning: the time budget ran out before a model of output Z1 was checked against its bounds: no model of "
      "it is settled.\n";
  int warned = 0;
  for (long long at = 2;; ++at) {
    SCOPED_TRACE(at);
    reset_store(s);
    out_.str("");
    problem(1, {[](const std::vector<double>& x) { return x[0] + 5; }});
    ASSERT_EQ(trv_set_realvec("zmin", std::vector<double>{1.0}), 0);
    ASSERT_EQ(trv_set_int("builder", 0), 0);
    ASSERT_EQ(trv_set_int("enum1", 0), 0);
    const std::string said = run_out_of_time_at(at);
    if (s.trvstatus == 0) break;
    ASSERT_EQ(s.trvstatus, 68) << said;
    const bool built = said.find("Model building for variable Z1") != std::string::npos;
    const bool settled = said.find("--   Constraints") != std::string::npos;
    const bool empty = model(1).empty();
    EXPECT_EQ(said.find(warning) != std::string::npos, built && !settled) << said;
    EXPECT_EQ(empty, !settled) << said;
    warned += built && !settled;
  }
  EXPECT_GE(warned, 1);
}

// Two bounded outputs, the budget running out at any reading of the clock: an output whose build
// never started (the budget spent on the one before) is left with the empty model too, and says so.
TEST_F(BuildTest, BudgetUsedUpBeforeALaterBoundedOutputIsBuiltSaysNoModelIsSettled) {
  const std::string warning =
      " Warning: the time budget ran out before a model of output Z2 was checked against its bounds: no model of "
      "it is settled.\n";
  int unbuilt = 0;
  for (long long at = 2;; ++at) {
    SCOPED_TRACE(at);
    reset_store(s);
    out_.str("");
    problem(1, {[](const std::vector<double>& x) { return x[0] + 5; }, [](const std::vector<double>& x) { return x[0] + 6; }});
    ASSERT_EQ(trv_set_realvec("zmin", std::vector<double>{1.0, 1.0}), 0);
    const std::string said = run_out_of_time_at(at);
    if (s.trvstatus == 0) break;
    ASSERT_EQ(s.trvstatus, 68) << said;
    const bool building = said.find("Model building for variable Z1") != std::string::npos;
    const bool built_second = said.find("Model building for variable Z2") != std::string::npos;
    if (building && !built_second) {
      ++unbuilt;
      EXPECT_TRUE(model(2).empty()) << said;
      EXPECT_NE(said.find(warning), std::string::npos) << said;
    }
    if (!model(2).empty()) {
      EXPECT_EQ(said.find(warning), std::string::npos) << said;
    }
  }
  EXPECT_GE(unbuilt, 1);
}

// The enumeration finds the exact model z = 2 x1 + 3 and leaves by the full-fit exit; the pending
// lasso model (worse) must be weighed against that model's metric, not the previous size's.
TEST_F(BuildTest, PendingLassoModelDoesNotReplaceABetterModelFoundLast) {
  ASSERT_EQ(trv_set_int("ninputs", 2), 0);
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>{1, 1}), 0);
  ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>{3, 3}), 0);
  ASSERT_EQ(trv_set_int("ndata", 3), 0);
  ASSERT_EQ(trv_set_realvec("data", std::vector<double>{1, 1, 5, 2, 3, 7, 3, 2, 9}), 0);
  ASSERT_EQ(trv_set_int("screener", 1), 0);
  ASSERT_EQ(trv_set_int("lassopath", 1), 0);
  ASSERT_EQ(trv_set_int("usescratch", 0), 0);
  ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
  trv_run();
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  EXPECT_EQ(store().lassosuccess(1), 0);
  expect_model(1, {{"X1", 2.0}, {"1.00", 3.0}});
}

}  // namespace
}  // namespace trv

namespace trv {
namespace {

// A host may run twice without a reset: the second run writes its listing anew and builds again.
TEST_F(BuildTest, SecondRunWithoutResetWritesItsListingAgain) {
  problem(2, {[](const std::vector<double>& x) { return x[0] - 2 * x[1]; }});
  ASSERT_EQ(trv_set_int("print_to_file", 1), 0);
  trv_run();
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  trv_run();
  EXPECT_EQ(store().trvstatus, 0) << out_.str();
  expect_model(1, {{"X1", 1.0}, {"X2", -2.0}});
  EXPECT_TRUE(fs::exists("trvapi.lst"));
}

}  // namespace
}  // namespace trv

namespace trv {
namespace {

// Counts the lines of `text` that hold `what`.
int lines_with(const std::string& text, const std::string& what) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
  return n;
}

// Lines that are exactly `what` (the model reports' " ----", not the quality report's hyphens).
int lines_equal(const std::string& text, const std::string& what) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line == what;
  return n;
}

// The loop over outputs, driven on the store a finished run left: output 1 is z = x1 - 2 x2,
// output 2 is z = 3 x1 + 1.
class BuildAllOutputsTest : public BuildTest {
 protected:
  void SetUp() override {
    BuildTest::SetUp();
    problem(2, {[](const std::vector<double>& x) { return x[0] - 2 * x[1]; },
                [](const std::vector<double>& x) { return 3 * x[0] + 1; }});
    trv_run();
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    out_.str("");
  }
  bool stored_model_is_empty(int k) {
    Store& s = store();
    for (int j = 1; j <= s.nbas; ++j)
      if (s.best_choice(k, j) || s.best_beta(k, j) != 0.0) return false;
    return true;
  }
};

// With enumall 0 the full enumeration is asked for from the first unconstrained output whose term
// limit is 1 on, for every later output too.
TEST_F(BuildTest, FullEnumerationOnceAskedStaysOnForTheLaterOutputs) {
  const struct {
    std::vector<int> maxterms;
    int size_loops;
  } cases[] = {{{1, 3}, 0}, {{3, 1}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxterms[0]);
    reset_store(store());
    out_.str("");
    problem(2, {[](const std::vector<double>& x) { return x[0] + 0.01 * std::sin(7 * x[0] * x[1]); },
                [](const std::vector<double>& x) { return x[1] + 0.01 * std::sin(5 * x[0] * x[1]); }});
    ASSERT_EQ(trv_set_intvec("maxterms", c.maxterms), 0);
    ASSERT_EQ(trv_set_int("debug", 1), 0);
    trv_run();
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    EXPECT_EQ(lines_with(out_.str(), "Terms, Metric, FIT, MeanErr"), c.size_loops) << out_.str();
  }
}

TEST_F(BuildAllOutputsTest, NoUsableBasisGivesEveryOutputTheEmptyModelAndChangesNoDirectory) {
  Store& s = store();
  s.nbas_usable = 0;
  s.usescratch = true;
  s.SCRATCH = "no-such-directory";  // entering it would fail with a status
  trv_build_all_outputs(s);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(out_.str(), " No basis functions are numerically acceptable.  Terminating with null model(s).\n");
  for (int k = 1; k <= 2; ++k) {
    EXPECT_TRUE(stored_model_is_empty(k)) << k;
    EXPECT_TRUE(s.trv_converged(k)) << k;
  }
}

TEST_F(BuildAllOutputsTest, ConvergedOutputIsNotRebuiltAndIgnoredOutputIsSkipped) {
  Store& s = store();
  s.trv_converged(1) = 1;
  s.ignore(2) = 1;
  const auto before = model(1);
  trv_build_all_outputs(s);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(out_.str(), " We have already converged the model for variable Z1\n");
  EXPECT_EQ(model(1), before);
}

TEST_F(BuildAllOutputsTest, OutputWithoutAValidPointGetsTheEmptyModelAndAWarning) {
  Store& s = store();
  for (int i = 1; i <= s.ndata; ++i) s.simulated(i, 2) = 0;
  trv_build_all_outputs(s);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_TRUE(stored_model_is_empty(2));
  EXPECT_EQ(s.modelsize(2), 0);
  EXPECT_EQ(lines_with(out_.str(), " Warning: "), 1) << out_.str();
  expect_model(1, {{"X1", 1.0}, {"X2", -2.0}});
}

// A used-up time budget ends the loop after the output it stopped; the current directory never moved.
TEST_F(BuildAllOutputsTest, TimeBudgetUsedUpBuildsNoFurtherOutputAndReturnsFromScratch) {
  Store& s = store();
  const auto start = fs::current_path();
  fs::create_directory("scr");
  s.usescratch = true;
  s.SCRATCH = "scr";
  s.execution_dir = start.string();
  s.maxtime = -1;
  trv_build_all_outputs(s);
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(fs::current_path(), start);
  EXPECT_EQ(lines_with(out_.str(), "Model building for variable Z1"), 1);
  EXPECT_EQ(lines_with(out_.str(), "Model building for variable Z2"), 0);
}

TEST_F(BuildAllOutputsTest, ScratchDirectoryThatCannotBeEnteredStopsBeforeAnyOutput) {
  Store& s = store();
  const auto start = fs::current_path();
  s.usescratch = true;
  s.SCRATCH = "no-such-directory";
  trv_build_all_outputs(s);
  EXPECT_EQ(s.trvstatus, 35);
  EXPECT_EQ(s.trv_status_detail, 68);
  EXPECT_EQ(fs::current_path(), start);
  EXPECT_EQ(lines_with(out_.str(), "Model building for variable"), 0);
}

}  // namespace
}  // namespace trv

namespace trv {
namespace {

// z = 2 x1 + 3 x2^2 - 1.5 x1 x2 + 4 with a small wiggle that no candidate carries, so that no model
// reaches the tolerance and the stopping rules decide; eight candidates.
class BuilderRulesTest : public BuildTest {
 protected:
  void SetUp() override {
    BuildTest::SetUp();
    wiggly();
  }
  // A fresh store holding the problem (for each case of a table).
  void wiggly() {
    reset_store(store());
    out_.str("");
    problem(2, {[](const std::vector<double>& x) {
      return 2 * x[0] + 3 * x[1] * x[1] - 1.5 * x[0] * x[1] + 4 + 0.01 * std::sin(7 * x[0] * x[1]);
    }});
    ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2, 3}), 0);
    ASSERT_EQ(trv_set_realvec("multi2power", std::vector<double>{1}), 0);
  }
};

TEST_F(BuilderRulesTest, SSEpWithoutPenaltyTakesTheFullFitWithoutASizeLoop) {
  ASSERT_EQ(trv_set_int("modeler", 6), 0);
  ASSERT_EQ(trv_set_int("debug", 1), 0);
  trv_run();
  Store& s = store();
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  ASSERT_TRUE(s.fullsse_valid);
  int full = 0;
  for (int j = 1; j <= s.nbas; ++j) {
    EXPECT_EQ(s.best_choice(1, j), s.fullchoice(j)) << j;
    EXPECT_EQ(s.best_beta(1, j), s.fullbeta(j)) << j;
    full += s.fullchoice(j) != 0;
  }
  EXPECT_EQ(full, 8);
  EXPECT_EQ(lines_equal(out_.str(), " ----"), 1);
  EXPECT_EQ(lines_with(out_.str(), "Terms, Metric, FIT, MeanErr"), 0);
}

// Without enumeration of a size, the build-up searches up to the term limit at once, except under
// AICc, HQC and MSE, which keep the size; either way the build ends after that one search.
TEST_F(BuilderRulesTest, WithoutEnumerationTheCriterionDecidesTheSpanOfTheOneSearch) {
  const struct {
    int modeler;
    bool one_term;
  } cases[] = {{1, false}, {2, false}, {7, false}, {3, true}, {4, true}, {5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modeler);
    wiggly();
    ASSERT_EQ(trv_set_int("modeler", c.modeler), 0);
    ASSERT_EQ(trv_set_int("enum1", 0), 0);
    trv_run();
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    if (c.one_term)
      EXPECT_EQ(store().modelsize(1), 1);
    else
      EXPECT_GT(store().modelsize(1), 2);
    EXPECT_EQ(lines_equal(out_.str(), " ----"), 1) << out_.str();
  }
}

// The stop test ends the build at the first size that gains less than tolabsmetric on the size
// before; under MADp it never stops the build.
TEST_F(BuilderRulesTest, StopTestOnTooSmallAGain) {
  const struct {
    int modeler;
    int terms;
    int stop_messages;
  } cases[] = {{1, 2, 1}, {8, 8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modeler);
    wiggly();
    ASSERT_EQ(trv_set_int("modeler", c.modeler), 0);
    ASSERT_EQ(trv_set_int("debug", 1), 0);
    ASSERT_EQ(trv_set_realvec("tolabsmetric", std::vector<double>{1e6}), 0);
    trv_run();
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    EXPECT_EQ(store().modelsize(1), c.terms) << out_.str();
    EXPECT_EQ(lines_with(out_.str(), "Diminishing or worsening metric with additional term"),
              c.stop_messages);
  }
}

// A pending lasso candidate equal in metric and fit to the model the search kept replaces it at
// the finish.
TEST_F(BuilderRulesTest, PendingLassoModelThatTiesTheKeptModelReplacesItAtTheFinish) {
  trv_run();
  Store& s = store();
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  const auto kept = model(1);
  ASSERT_EQ(kept.size(), 4u);
  s.lassopath = true;  // the lasso's choice is the model just kept
  for (int j = 1; j <= s.nbas; ++j) s.lasso_beta(j) = s.best_beta(1, j);
  out_.str("");
  trvsurr1(s, 1, s.nbas_usable, false);
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  EXPECT_TRUE(s.lassosuccess(1)) << out_.str();
  EXPECT_EQ(model(1), kept);
}

// The same problem in other units of the output, from 1e-15 to 1e15: the stored model has the same
// terms and its coefficients scale with the output, through the enumeration of every size (by the
// kernel and by the chain alone), through the build-up, and with the lasso screening the candidates.
// At 1e-9 and below every coefficient had been left out of the model values as negligible, and
// the one-term model of nothing was kept; the lasso had counted every coefficient of an output of
// 1e-9 or less as zero and screened every candidate out.
TEST_F(BuilderRulesTest, AnOutputsUnitsLeaveItsModelUnchanged) {
  const struct {
    const char* route;
    int enum1;
    EnumPath path;
    int screener;
  } routes[] = {{"enumeration", -1, EnumPath::fast, 0},
                {"chain", -1, EnumPath::reference, 0},
                {"build-up", 0, EnumPath::automatic, 0},
                {"lasso screening", -1, EnumPath::automatic, 1}};
  for (const auto& r : routes) {
    SCOPED_TRACE(r.route);
    std::map<std::string, double> unit;
    for (const double c : {1.0, 1e-15, 1e-12, 1e-9, 1e-6, 1e-3, 1e3, 1e6, 1e9, 1e12, 1e15}) {
      SCOPED_TRACE(c);
      reset_store(store());
      out_.str("");
      problem(2, {[c](const std::vector<double>& x) {
        return c * (2 * x[0] + 3 * x[1] * x[1] - 1.5 * x[0] * x[1] + 4 + 0.01 * std::sin(7 * x[0] * x[1]));
      }});
      ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2, 3}), 0);
      ASSERT_EQ(trv_set_realvec("multi2power", std::vector<double>{1}), 0);
      ASSERT_EQ(trv_set_realvec("tolmeanerror", std::vector<double>{0}), 0);
      ASSERT_EQ(trv_set_int("enum1", r.enum1), 0);
      ASSERT_EQ(trv_set_int("screener", r.screener), 0);
      store().enum_path = r.path;
      trv_run();
      ASSERT_EQ(store().trvstatus, 0) << out_.str();
      const auto got = model(1);
      if (c == 1.0) {
        unit = got;
        ASSERT_GE(unit.size(), 4u) << out_.str();
        continue;
      }
      ASSERT_EQ(got.size(), unit.size()) << out_.str();
      for (const auto& [term, coef] : unit) {
        ASSERT_TRUE(got.count(term)) << term << "\n" << out_.str();
        EXPECT_NEAR(got.at(term) / c, coef, 1e-9 * std::fabs(coef)) << term;
      }
    }
  }
}

// The enumeration keeps the Gram matrix of an output over the sizes of one build only: a later
// build of the same output on changed values (the same points, columns and rows) gets the models
// the chain gives the new values.
TEST_F(BuilderRulesTest, ANewBuildOfAnOutputSeesItsChangedValues) {
  trv_run();
  Store& s = store();
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  for (int i = 1; i <= s.ndata; ++i) s.zdata(i, 1) = -2 * s.zdata(i, 1) + 7 * std::sin(3.0 * i);
  std::map<std::string, double> got[2];
  for (const EnumPath path : {EnumPath::fast, EnumPath::reference}) {
    s.enum_path = path;
    trvsurr1(s, 1, s.nbas_usable, false);
    ASSERT_EQ(s.trvstatus, 0) << out_.str();
    got[path == EnumPath::fast ? 0 : 1] = model(1);
  }
  EXPECT_FALSE(got[1].empty());
  EXPECT_EQ(got[0], got[1]);
}

}  // namespace
}  // namespace trv
