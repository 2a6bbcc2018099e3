// Step 2, adaptive sampling: whole runs with the test simulator, the decision table of the
// DFO-SNOBFIT branch with a stub requester and the reserve pool, and the error measures.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "util/random.h"
#include "driver/run.h"
#include "control/store.h"
#include "modeling/build.h"
#include "sampling/faure.h"
#include "sampling/sampling.h"
#include "sampling/snobfit_points.h"
#include "sampling/sampling_fixture.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What each Step 2 left in the store.
struct AfterStep2 {
  int iteration, ndata, nconverged, iterconv, ndataconv;
  double timeconv;
};

class Adaptive : public SamplingRun {
 protected:
  // Runs `trevo case.trv` on `text`; `model` (when set) replaces model building.
  int run(const std::string& text, const char* mode = "ok", std::function<void(Store&)> model = {}) {
    reset_store(s);
    out_.str("");
    steps_.clear();
    setenv("TREVO_TESTSIM", mode, 1);
    std::ofstream("case.trv") << text;
    RunSteps steps;
    if (model) steps.build_all_outputs = model;
    steps.adaptive_sampling = [this](Store& st) {
      trvadativesampling(st);
      steps_.push_back({st.trv_iteration, st.ndata, st.trv_nconverged, st.iterconv(1), st.ndataconv(1), st.timeconv(1)});
    };
    set_run_steps(steps);
    return trv_main({"case.trv"});
  }
  bool shown(const std::string& t) const { return out_.str().find(t) != std::string::npos; }

  std::vector<AfterStep2> steps_;
};

// The points of each input file the test simulator logged, file by file.
std::vector<std::vector<std::vector<double>>> logged_files(const fs::path& log) {
  std::ifstream in(log);
  std::vector<std::vector<std::vector<double>>> files;
  for (std::string head; std::getline(in, head);) {
    int count = 0;
    std::istringstream(head) >> count;
    auto& points = files.emplace_back();
    for (int k = 0; k < count; ++k) {
      std::string line;
      std::getline(in, line);
      std::istringstream row(line);
      auto& p = points.emplace_back();
      for (double v; row >> v;) p.push_back(v);
    }
    std::string flags;
    std::getline(in, flags);
  }
  return files;
}

std::string problem(const std::string& extra) {
  return "ninputs 2\nnoutputs 1\nxlabels x1 x2\nzlabels z\nxmin 1 1\nxmax 4 4\nmono 1\nmonomialpower 2\n"
         "simulator " TREVO_TESTSIM "\nminpoints 2\ntolmaxerror 1e-6\n" + extra;
}

TEST_F(Adaptive, FaureAndRandomConvergeOnAModelOfTheCandidates) {
  // z = x1^2 + 2 x2: three initial points cannot pin it down, more can.
  for (const char* sampler : {"3", "1", "2"}) {
    ASSERT_EQ(run(problem(std::string("initialpoints 3\nmaxpoints 5\nmaxiter 10\nsampler ") + sampler + "\n")), 0)
        << sampler << out_.str();
    ASSERT_FALSE(steps_.empty());
    const AfterStep2& end = steps_.back();
    EXPECT_EQ(end.nconverged, 1) << sampler;
    EXPECT_EQ(end.iterconv, end.iteration) << sampler;
    EXPECT_EQ(s.trv_iteration, end.iteration) << sampler;
    // The last step added a full block (DFO-SNOBFIT converges only once its budget is spent);
    // the point count before it is recorded. The block samplers add full blocks every time.
    EXPECT_EQ(end.ndata, end.ndataconv + 5) << sampler;
    if (sampler[0] != '2') {
      EXPECT_EQ(end.ndataconv, 3 + 5 * (end.iteration - 1)) << sampler;
    }
    EXPECT_GT(end.timeconv, 0.0) << sampler;
    EXPECT_TRUE(shown(" Converged model for output z with max error 0.00\n")) << sampler << out_.str();
  }
}

TEST_F(Adaptive, AnOutputThatCannotConvergeEndsAtTheBudget) {
  // Without x1^2 among the candidates the model stays wrong.
  const std::string p = "ninputs 2\nnoutputs 1\nxlabels x1 x2\nzlabels z\nxmin 1 1\nxmax 4 4\nmono 0\n"
                        "simulator " TREVO_TESTSIM "\nmaxpoints 4\nminpoints 1\ntolmaxerror 1e-8\ninitialpoints 4\n";
  for (const char* sampler : {"1", "2", "3"}) {
    EXPECT_EQ(run(p + "maxiter 3\nsampler " + sampler + "\n"), 31) << sampler << out_.str();
    EXPECT_EQ(s.trv_iteration, 3);
    ASSERT_EQ(steps_.size(), 3u);
    EXPECT_EQ(steps_.back().nconverged, 0);
    EXPECT_EQ(steps_.back().iterconv, 0);
  }
  EXPECT_EQ(run(p + "maxiter 20\nsampler 3\nmaxtime 0.5\n", "sleep"), 68) << out_.str();
  EXPECT_LT(s.trv_iteration, 20);
}

TEST_F(Adaptive, PointCountsTheMachineCannotHoldAreRefusedBeforeSampling) {
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  for (const char* counts : {"initialpoints 1000000000\nmaxiter 1\n", "initialpoints 3\nmaxpoints 1000000000\nmaxiter 2\n"}) {
    EXPECT_EQ(run(problem(counts)), 51) << counts << out_.str();
    EXPECT_FALSE(shown("Step 0")) << counts;
    EXPECT_FALSE(fs::exists(log)) << counts;  // the simulator never ran
  }
}

TEST_F(Adaptive, IgnoredOutputCountsAsConverged) {
  setenv("TREVO_TESTSIM_OUTPUTS", "2", 1);
  const std::string p = "ninputs 2\nnoutputs 2\nxlabels x1 x2\nzlabels z w\nignore 0 1\nxmin 1 1\nxmax 4 4\n"
                        "mono 1\nmonomialpower 2\nsimulator " TREVO_TESTSIM "\nmaxpoints 5\nminpoints 2\n"
                        "tolmaxerror 1e-6 1e-6\ninitialpoints 8\nmaxiter 5\nsampler 1\n";
  ASSERT_EQ(run(p), 0) << out_.str();
  EXPECT_EQ(steps_.size(), 1u);
  EXPECT_EQ(steps_.back().nconverged, 2);
  EXPECT_FALSE(shown("output w"));
}

TEST_F(Adaptive, SimulatorThatReturnsNothingEnds) {
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  const std::string data = "ndata 4\nbegin_data\n1 1 3\n2 2 8\n3 3 15\n4 1 18\nend_data\n";
  // The DFO-SNOBFIT branch gives up after maxsim passes that obtain nothing.
  ASSERT_EQ(run(problem(data + "initialpoints 4\nmaxpoints 100\nmaxsim 2\nmaxiter 2\nsampler 2\n"), "empty"), 31)
      << out_.str();
  EXPECT_TRUE(shown(" New points added: 0\n"));
  ASSERT_EQ(steps_.size(), 2u);
  EXPECT_EQ(steps_.back().ndata, 4);
  // Two passes of n + 6 = 8 requests per Step 2, each simulated alone: 3 lines of input file each.
  std::ifstream in(log);
  int lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  EXPECT_EQ(lines, 2 * 2 * 8 * 3);
  // A lost point uses up the budget: with maxpoints 5 each of the two steps asks five times.
  fs::remove(log);
  ASSERT_EQ(run(problem(data + "initialpoints 4\nmaxpoints 5\nmaxsim 50\nmaxiter 2\nsampler 2\n"), "empty"), 31);
  std::ifstream in2(log);
  lines = 0;
  for (std::string l; std::getline(in2, l);) ++lines;
  EXPECT_EQ(lines, 2 * 5 * 3);
  // RANDOM: the step adds nothing and the loop ends at maxiter.
  ASSERT_EQ(run(problem(data + "initialpoints 4\nmaxiter 3\nsampler 1\n"), "empty"), 31);
  EXPECT_EQ(steps_.back().ndata, 4);
}

// A run that ends in the middle of a Step 2 (a failing simulator here; the time budget ends a step
// the same way) keeps the points the step obtained before: DFO-SNOBFIT simulates each point by a
// run of its own, and a block of random or Faure points keeps the records read before the bad
// one. The listing's error table reports them.
TEST_F(Adaptive, PointsObtainedBeforeAFailureInTheStepAreKept) {
  struct Case {
    const char* sampler;
    const char* fail_at;  // run 1 is Step 0
    int code, ndata;
  };
  const Case cases[] = {
      {"2", "7", 36, 9},            // runs 2-6 give five points, run 7 fails
      {"1", "2 x nanlast", 43, 8},  // a block of 5 whose last value is NaN
      {"3", "2 x nanlast", 43, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampler);
    const std::string counter = fs::absolute("runs.count").string();
    fs::remove(counter);
    std::string fail_at = c.fail_at;
    if (const auto x = fail_at.find(" x"); x != std::string::npos) fail_at.replace(x + 1, 1, counter);
    else fail_at += " " + counter;
    setenv("TREVO_TESTSIM_FAIL_AT", fail_at.c_str(), 1);
    ASSERT_EQ(run(problem("initialpoints 4\nmaxpoints " + std::string(*c.sampler == '2' ? "20" : "5") +
                          "\nmaxiter 3\nsampler " + c.sampler + "\n")),
              c.code)
        << out_.str();
    ASSERT_EQ(steps_.size(), 1u);
    EXPECT_EQ(steps_.back().ndata, c.ndata);
    EXPECT_TRUE(shown("to simulate " + std::to_string(c.ndata) + " points")) << out_.str();
    std::ifstream listing("case.lst");
    std::string line;
    while (std::getline(listing, line) && line != " Errors on observed data points ") {
    }
    std::getline(listing, line);  // the column titles
    int rows = 0;
    for (; std::getline(listing, line) && line.rfind(" Maximum", 0) != 0; ++rows) {
      std::istringstream row(line);
      double x1 = 0, x2 = 0, z = 0;
      row >> x1 >> x2 >> z;
      EXPECT_TRUE(x1 >= 1 && x1 <= 4 && x2 >= 1 && x2 <= 4) << line;
      EXPECT_NEAR(z, x1 * x1 + 2 * x2, 1e-9 * z) << line;  // the simulator's value, not a marker
    }
    EXPECT_EQ(rows, c.ndata);
  }
}

TEST_F(Adaptive, BlockStepsTestAnOutputOnlyOnValuesItHas) {
  // From its second run on, the simulator marks output 1 missing at every point (allmissing) or at
  // the first point of each block (missing). The model of the first points is exact; a block of 5
  // tests it on the values it has, and not at all without one.
  struct Case {
    const char* sampler;
    const char* late_mode;
    int minpoints, code, nconverged;
  };
  const Case cases[] = {
      {"1", "allmissing", 2, 31, 0},  // no value: nothing tests the model
      {"3", "allmissing", 2, 31, 0},
      {"1", "missing", 4, 0, 1},  // a block of 5 points, 4 of them with a value
      {"3", "missing", 4, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sampler) + " " + c.late_mode + " " + std::to_string(c.minpoints));
    const std::string counter = fs::absolute("runs.count").string();
    fs::remove(counter);
    setenv("TREVO_TESTSIM_FAIL_AT", ("2 " + counter + " " + c.late_mode).c_str(), 1);
    const std::string text = "ninputs 2\nnoutputs 1\nxlabels x1 x2\nzlabels z\nxmin 1 1\nxmax 4 4\nmono 1\n"
                             "monomialpower 2\nsimulator " TREVO_TESTSIM "\ntolmaxerror 1e-6\ninitialpoints 6\n"
                             "maxpoints 5\nmaxiter 3\nsampler " +
                             std::string(c.sampler) + "\nminpoints " + std::to_string(c.minpoints) + "\n";
    EXPECT_EQ(run(text), c.code) << out_.str();
    unsetenv("TREVO_TESTSIM_FAIL_AT");
    ASSERT_FALSE(steps_.empty());
    EXPECT_EQ(steps_.back().nconverged, c.nconverged);
    EXPECT_EQ(shown("Converged model for output z"), c.nconverged == 1) << out_.str();
  }
}

// A model exact everywhere but in the corner [3, 4]^2 (a ninth of the box), where the simulator
// adds a bump: the default sampler puts its points where the model errs.
TEST_F(Adaptive, RequestsGoWhereTheModelErrs) {
  auto exact_model = [](Store& st) {
    for (int b = 1; b <= st.nbas; ++b) {
      const std::string t = st.bastext_f(b);
      st.best_choice(1, b) = t == "x1^2" || t == "x2";
      st.best_beta(1, b) = t == "x1^2" ? 1.0 : t == "x2" ? 2.0 : 0.0;
    }
  };
  const std::string p = "ninputs 2\nnoutputs 1\nxlabels x1 x2\nzlabels z\nxmin 1 1\nxmax 4 4\nmono 1\n"
                        "monomialpower 2\nsimulator " TREVO_TESTSIM "\ninitialpoints 30\nmaxpoints 24\n"
                        "minpoints 23\ntolmaxerror 1e-6\nmaxiter 2\nsampler 2\n";
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  ASSERT_EQ(run(p, "corner", exact_model), 31) << out_.str();
  ASSERT_GE(steps_.size(), 1u);
  EXPECT_EQ(steps_.front().ndata, 54);
  // The simulator's input files: the 30 initial points in one, then each new point alone (the
  // first Step 2 gives the next 24).
  std::vector<std::vector<double>> points;
  for (const auto& file : logged_files(log)) points.insert(points.end(), file.begin(), file.end());
  ASSERT_GE(points.size(), 54u);
  int initial = 0, added = 0;
  for (std::size_t i = 0; i < 54; ++i) {
    const bool corner = points[i][0] > 3 && points[i][1] > 3;
    (i < 30 ? initial : added) += corner;
  }
  // The corner is a ninth of the box: one initial point lies there, a third of the new ones do
  // (three times its share; the rest go to the large unexplored boxes and space filling).
  EXPECT_LE(initial, 3);
  EXPECT_GE(added, 7) << added;
}

// A point the simulator returns nothing for is not asked for again: the method learns that it has
// no value. The model 0 errs most in the corner x1, x2 > 3, where the simulator gives no record;
// knowing nothing of the refused points, the method asked for one of them again in a later step
// (and, on other problems, for one point four times).
TEST_F(Adaptive, APointTheSimulatorDoesNotReturnIsNotRequestedAgain) {
  auto no_terms = [](Store& st) {
    for (int b = 1; b <= st.nbas; ++b) {
      st.best_choice(1, b) = 0;
      st.best_beta(1, b) = 0.0;
    }
  };
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  ASSERT_EQ(run(problem("initialpoints 6\nmaxpoints 10\nmaxiter 4\nsampler 2\n"), "hole", no_terms), 31)
      << out_.str();
  std::vector<std::vector<double>> points;
  for (const auto& file : logged_files(log)) points.insert(points.end(), file.begin(), file.end());
  int in_hole = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    in_hole += points[i][0] > 3 && points[i][1] > 3;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(points[i], points[j]) << "point " << i << " repeats point " << j;
  }
  EXPECT_GE(in_hole, 1);  // the corner was tried
}

TEST_F(Adaptive, TestPointsAreSampledAfterTheIterationLimit) {
  // The model z = 3 x1 never converges; the run ends at maxiter and then samples two test points.
  auto fixed_model = [](Store& st) {
    for (int b = 1; b <= st.nbas; ++b) {
      st.best_choice(1, b) = st.bastext_f(b) == "x1";
      st.best_beta(1, b) = st.best_choice(1, b) ? 3.0 : 0.0;
    }
    st.modelfound(1) = 1;
    st.modelsize(1) = 1;
  };
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  ASSERT_EQ(run(problem("initialpoints 4\nmaxpoints 3\nmaxiter 2\nsampler 1\nntestsets 1\nntestsample 2\n"), "ok",
                fixed_model),
            31)
      << out_.str();
  EXPECT_FALSE(shown("MAXSIM")) << out_.str();
  // Initial points, a block per iteration, then each test point alone.
  const auto files = logged_files(log);
  ASSERT_EQ(files.size(), 5u);
  double sse = 0, sum = 0, sumsq = 0;
  for (std::size_t f = 3; f < 5; ++f) {
    ASSERT_EQ(files[f].size(), 1u);
    const double x1 = files[f][0][0], x2 = files[f][0][1];
    const double z = x1 * x1 + 2 * x2;
    sse += (z - 3 * x1) * (z - 3 * x1);
    sum += z;
    sumsq += z * z;
  }
  const double total = sumsq - sum * sum / 2;
  auto printed = [&](const std::string& label) {
    const std::size_t at = out_.str().find(label);
    return at == std::string::npos ? NAN : std::strtod(out_.str().c_str() + at + label.size(), nullptr);
  };
  EXPECT_NEAR(printed(" SSE for test set:"), sse, 5e-4 + 1e-9 * sse) << out_.str();
  EXPECT_NEAR(printed(" R2 for test set:"), 1 - sse / total, 5e-4 + 1e-9 * std::fabs(sse / total));
}

// The T/F line of each input file asks for every value a model still needs: an ignored output that
// a modelled transformation reads (t = 2 z beside an ignored z), and at the test points, sampled
// after every model has converged, every output that is not ignored. A simulator that computes
// only the outputs flagged T gave t no value at all, and the test set none.
TEST_F(Adaptive, TheFlagsAskForEveryValueTheModelsNeed) {
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  setenv("TREVO_TESTSIM_OUTPUTS", "2", 1);
  const std::string text =
      "ninputs 2\nnoutputs 3\nntrans 1\nxlabels x1 x2\nzlabels z w t\nxmin 1 1\nxmax 4 4\nmono 1\n"
      "monomialpower 2\nsimulator " TREVO_TESTSIM "\nignore 1 0 0\nbegin_transforms\nz*2\nend_transforms\n"
      "initialpoints 4\nsampler 1\nminpoints 2\nmaxpoints 4\nmaxiter 5\ntolmaxerror 1e-6 1e-6 1e-6\n"
      "ntestsets 1\nntestsample 1\n";
  const int code = run(text);
  unsetenv("TREVO_TESTSIM_OUTPUTS");
  ASSERT_EQ(code, 0) << out_.str();
  ASSERT_EQ(steps_.size(), 1u);  // w and t converge in the first Step 2
  std::ifstream in(log);
  std::vector<std::string> flags;
  for (std::string head; std::getline(in, head);) {
    int count = 0;
    std::istringstream(head) >> count;
    for (std::string line; count-- > 0;) std::getline(in, line);
    std::getline(in, flags.emplace_back());
  }
  // Step 0, the Step 2 block, the test point.
  EXPECT_EQ(flags, (std::vector<std::string>{" T  T  T ", " T  T  T ", " T  T  T "})) << out_.str();
}

TEST_F(Adaptive, ScaledInputsAreSampledWhereUnscaledOnesAre) {
  // The simulator sees the box's coordinates whatever the scaling: with factors that are powers
  // of two every stored value and fit is exactly scaled, so the built-in method must ask for the
  // very same points.
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  std::vector<std::vector<std::vector<double>>> unscaled;
  for (const char* factors : {"1 1", "0.5 0.5", "2 2", "0.5 2"}) {
    fs::remove(log);
    rand_reset_states();
    trv_faure_release();
    ASSERT_EQ(run(problem(std::string("initialpoints 10\nmaxpoints 6\nmaxiter 2\nsampler 2\nxfactor ") +
                          factors + "\n"),
                  "corner"),
              31)
        << factors << out_.str();
    const auto files = logged_files(log);
    ASSERT_GT(files.size(), 2u) << factors;
    if (unscaled.empty()) unscaled = files;
    else EXPECT_EQ(files, unscaled) << factors;
  }
}

// ---- The DFO-SNOBFIT decisions on the reserve pool, with a fixed model z = x1 ------------------

struct DecisionCase {
  const char* what;
  std::vector<double> errors;  // error of the model at the pool points, in the order requested
  double tolesterror;
  bool converged;
  int added;
  const char* line;
};

TEST_F(Adaptive, SnobfitDecisionTable) {
  const DecisionCase cases[] = {
      {"all within", {0.1, 0.1, 0.1, 0.1}, 0.3, true, 4, " Converged model for output z with max error 0.10\n"},
      {"max violated early", {0.1, 0.9, 0.1, 0.1}, 0.3, false, 2,
       "  z: (0.45,0.90) - Model rejected, max error violation\n"},
      {"the point before the last decides nothing", {0.1, 0.1, 0.9, 0.1}, 0.3, false, 4,
       "  z: (0.23,0.90) - Model rejected, max error violation\n"},
      {"waits for more than minpoints", {0.9, 0.1, 0.1, 0.1}, 0.3, false, 2, "max error violation"},
      {"mean violated at the end", {0.3, 0.3, 0.3, 0.3}, 0.1, false, 4,
       "  z: (0.15,0.30) - Model rejected, mean error violation\n"},
      // sqrt(0.02) / 2 = 0.0707 for two errors of 0.1; here four
      {"mean within", {0.45, 0.45, 0.45, 0.45}, 0.3, true, 4, " Converged model for output z with max error 0.45\n"},
      {"a NaN error is a violation", {0.1, kNaN, 0.1, 0.1}, 0.3, false, 2, "max error violation"},
      {"a NaN error at the end is not convergence", {0.1, 0.1, 0.1, kNaN}, 0.3, false, 4, "max error violation"},
  };
  const std::string text =
      "ninputs 1\nnoutputs 1\nxlabels x1\nzlabels z\nxmin 0\nxmax 10\nmaxiter 3\nsampler 2\nmaxpoints 4\n"
      "minpoints 1\ntolmaxerror 0.5\ndebug 1\nprint_to_file 0\nndata 6\nnbank 4\n"
      "begin_data\n1 1\n2 2\n3 3\n4 4\n5 5\n6 6\nend_data\n";
  for (const auto& c : cases) {
    int requests = 0, all_requests = 0;
    set_snobfit_request([&](Store& st, int, int& reqend, int nobt) {
      // One point per request, the pool's points in order.
      st.xdata(nobt + 1, 1) = 3 + all_requests++;
      if (st.trv_iteration == 1) ++requests;
      reqend = nobt + 1;
    });
    bool first = true;
    auto model = [&](Store& st) {
      if (!first) return;
      first = false;
      for (int b = 1; b <= st.nbas; ++b) {
        st.best_choice(1, b) = st.bastext_f(b) == "x1";
        st.best_beta(1, b) = st.best_choice(1, b) ? 1.0 : 0.0;
      }
      for (int k = 1; k <= 4; ++k) st.zbank(k, 1) = 2 + k + c.errors[static_cast<std::size_t>(k - 1)];
      st.tolesterror = c.tolesterror;
    };
    const int code = run(text, "ok", model);
    EXPECT_EQ(code, 0) << c.what << out_.str();
    ASSERT_FALSE(steps_.empty()) << c.what;
    const AfterStep2& step = steps_.front();
    EXPECT_EQ(step.nconverged == 1, c.converged) << c.what;
    EXPECT_EQ(step.ndata, 2 + c.added) << c.what;
    EXPECT_EQ(requests, c.added) << c.what;
    EXPECT_TRUE(shown(c.line)) << c.what << "\n" << out_.str();
    EXPECT_TRUE(shown(" New points added: " + std::to_string(c.added) + "\n")) << c.what;
    if (c.converged) {
      EXPECT_EQ(step.iterconv, 1) << c.what;
      EXPECT_EQ(step.ndataconv, 2) << c.what;
      EXPECT_GT(step.timeconv, 0.0) << c.what;
    }
  }
}

// ---- The error measures on a small store ------------------------------------------------------

TEST_F(Adaptive, ErrorMeasures) {
  s.nbas = 1;
  s.noutputs = 1;
  ASSERT_EQ(trv_mem_ensure_log_2d(s.best_choice, 1, 1), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.best_beta, 1, 1), 0);
  s.best_choice(1, 1) = 1;
  s.best_beta(1, 1) = 2.0;
  const double x[] = {1, 1, 0.0004, 3, 1};
  const double z[] = {2.2, -1, 0.0009, 3, 5};
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xij, 5, 1), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.zdata, 5, 1), 0);
  ASSERT_EQ(trv_mem_ensure_log_2d(s.simulated, 5, 1), 0);
  for (int i = 1; i <= 5; ++i) s.xij(i, 1) = x[i - 1], s.zdata(i, 1) = z[i - 1], s.simulated(i, 1) = 1;
  // Relative where |z| > 0.001, absolute otherwise.
  EXPECT_DOUBLE_EQ(max_sq_rel_error(s, 1, 1, 1, 1e30), std::pow(1 - 2 / 2.2, 2));
  EXPECT_DOUBLE_EQ(max_sq_rel_error(s, 2, 2, 1, 1e30), 9.0);
  EXPECT_NEAR(max_sq_rel_error(s, 3, 3, 1, 1e30), 0.0001 * 0.0001, 1e-20);
  EXPECT_DOUBLE_EQ(max_sq_error(s, 2, 2, 1, 1e30), 9.0);
  EXPECT_DOUBLE_EQ(sq_rel_error(2.2, 2), std::pow(1 - 2 / 2.2, 2));
  // The scan stops once past the threshold; at or below it the value is the true maximum.
  EXPECT_DOUBLE_EQ(max_sq_error(s, 1, 5, 1, 1e30), 9.0);
  EXPECT_DOUBLE_EQ(max_sq_error(s, 1, 5, 1, 0.5), 9.0);
  // A missing value is skipped.
  s.simulated(2, 1) = 0;
  EXPECT_DOUBLE_EQ(max_sq_error(s, 1, 5, 1, 1e30), 9.0);  // row 4: (3 - 6)^2
  s.simulated(4, 1) = 0;
  EXPECT_NEAR(max_sq_error(s, 1, 5, 1, 1e30), 9.0, 1e-12);  // row 5: (5 - 2)^2
  // Empty range, negative or NaN threshold: 0; a NaN error ends the scan as NaN.
  EXPECT_EQ(max_sq_error(s, 3, 2, 1, 1e30), 0.0);
  EXPECT_EQ(max_sq_error(s, 1, 5, 1, -1), 0.0);
  EXPECT_EQ(max_sq_error(s, 1, 5, 1, kNaN), 0.0);
  s.zdata(1, 1) = kNaN;
  EXPECT_TRUE(std::isnan(max_sq_rel_error(s, 1, 5, 1, 1e30)));
}

// The convergence test values the model as every report does: a chosen term whose coefficient
// counts as zero (0.5e-10 on a basis worth 1e8 at the point, 0.005 in value) is no part of it, so
// a model the printed equation matches exactly has no error.
TEST_F(Adaptive, ErrorsLeaveOutATermWhoseCoefficientCountsAsZero) {
  s.nbas = 2;
  s.noutputs = 1;
  ASSERT_EQ(trv_mem_ensure_log_2d(s.best_choice, 1, 2), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.best_beta, 1, 2), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xij, 1, 2), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.zdata, 1, 1), 0);
  ASSERT_EQ(trv_mem_ensure_log_2d(s.simulated, 1, 1), 0);
  s.best_choice(1, 1) = s.best_choice(1, 2) = 1;
  s.best_beta(1, 1) = 2.0;
  s.best_beta(1, 2) = 0.5e-10;
  s.xij(1, 1) = 1.5;
  s.xij(1, 2) = 1e8;
  s.zdata(1, 1) = 3.0;
  s.simulated(1, 1) = 1;
  EXPECT_EQ(max_sq_rel_error(s, 1, 1, 1, 1e30), 0.0);
  EXPECT_EQ(max_sq_error(s, 1, 1, 1, 1e30), 0.0);
}

}  // namespace
}  // namespace trv
