// Whole runs through the optimizer program trvperno that sits beside the tests: the best-subset
// program is checked against the full enumeration of every subset, and the first example problem
// is solved with the program alone (no build-up).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "modeling/build.h"
#include "modeling/search.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/vector_setters.h"
#include "input/reader.h"
#include "control/scratch.h"
#include "support/sanitizers.h"
#include "support/store_fixture.h"
#include "support/text_files.h"
#include "util/text.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

// The bases of output 1's stored model, by their main text.
std::set<std::string> chosen() {
  Store& s = store();
  std::set<std::string> m;
  for (int j = 1; j <= s.nbas; ++j)
    if (s.best_choice(1, j)) m.insert(std::string(s.bastext_f(j)));
  return m;
}

class OptimizerRuns : public StoreInTempDir {
 protected:
  // z = 1 + 2 x1 - x2^2 + 0.5 x1 x3 plus a deterministic noise of the given spread, on a 4 x 4 x 4
  // grid of [1, 3]^3; the candidates are the constant, the inputs, their squares and the pairwise
  // products (10 bases, 1023 subsets).
  void problem(double spread, double offset = 0) {
    reset_store(store());
    out_.str("");
    ASSERT_EQ(trv_set_int("ninputs", 3), 0);
    ASSERT_EQ(trv_set_int("noutputs", 1), 0);
    ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>(3, 1.0)), 0);
    ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>(3, 3.0)), 0);
    std::vector<double> block;
    std::uint32_t seed = 12345;
    int n = 0;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        for (int c = 0; c < 4; ++c) {
          const double x1 = 1 + a * 2.0 / 3, x2 = 1 + b * 2.0 / 3, x3 = 1 + c * 2.0 / 3;
          seed = seed * 1664525u + 1013904223u;
          const double noise = spread * (static_cast<double>(seed >> 8) / (1 << 24) - 0.5);
          block.insert(block.end(), {x1, x2, x3, offset + 1 + 2 * x1 - x2 * x2 + 0.5 * x1 * x3 + noise});
          ++n;
        }
    ASSERT_EQ(trv_set_int("ndata", n), 0);
    ASSERT_EQ(trv_set_realvec("data", block), 0);
    ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2}), 0);
    ASSERT_EQ(trv_set_realvec("multi2power", std::vector<double>{1}), 0);
    ASSERT_EQ(trv_set_int("usescratch", 0), 0);
    ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
    ASSERT_EQ(trv_set_realvec("tolmeanerror", std::vector<double>{1e-9}), 0);
  }

};

std::string joined(const std::set<std::string>& m) {
  std::string t;
  for (const auto& b : m) t += b + " ";
  return t;
}

// With enumeration and build-up off every size goes to the mixed-integer program; its subset is
// the one the enumeration of every subset of every size chooses under the same criterion. MADp
// asks the program for the smallest largest deviation but judges the least-squares fit of the
// subset, as the enumeration does, so its case has exact data (and a penalty per term), where
// both agree on the subset.
TEST_F(OptimizerRuns, BestSubsetProgramChoosesTheSubsetOfFullEnumeration) {
  TREVO_RELEASE_ONLY("five whole runs through the optimizer program, each against full enumeration");
  const struct {
    int modeler;
    const char* name;
    double spread, convpen;
    bool cvxbic;
  } cases[] = {{1, "BIC", 0.3, 0, false}, {1, "BIC with cvxbic", 3, 0, true}, {3, "AICc", 3, 0, false},
               {2, "Cp", 3, 0, false}, {8, "MADp", 0, 0.5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto set_up = [&] {
      problem(c.spread);
      ASSERT_EQ(trv_set_int("modeler", c.modeler), 0);
      ASSERT_EQ(trv_set_real("convepen", c.convpen), 0);  // the setter's name of the penalty
      ASSERT_EQ(trv_set_int("cvxbic", c.cvxbic), 0);
    };
    set_up();
    ASSERT_EQ(trv_set_int("enumall", -1), 0);
    // Every size is enumerated: no size ends the enumeration for a lack of improvement.
    ASSERT_EQ(trv_set_realvec("tolabsmetric", std::vector<double>{-1e30}), 0);
    ASSERT_EQ(trv_set_realvec("tolrelmetric", std::vector<double>{-1e30}), 0);
    trv_run();
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    ASSERT_EQ(store().trv_nmip, 0);
    const std::set<std::string> reference = chosen();
    ASSERT_FALSE(reference.empty());

    set_up();
    ASSERT_EQ(trv_set_int("builder", 0), 0);
    ASSERT_EQ(trv_set_int("enum1", 0), 0);
    ASSERT_EQ(trv_set_real("maxtime", 600), 0);
    trv_run();
    // The time budget bounds the case on a slow machine: a run that used it up has shown nothing.
    if (store().trvstatus == 68) GTEST_SKIP() << c.name << ": time budget used up";
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    EXPECT_GT(store().trv_nmip, 0) << out_.str();
    EXPECT_EQ(joined(chosen()), joined(reference)) << out_.str();
  }
}

// Runs trevo on `file` in `dir`; the exit status and the console.
std::pair<int, std::string> run_trevo(const fs::path& dir, const std::string& file) {
  const std::string cmd = "cd '" + dir.string() + "' && '" + std::string(TREVO_BINARY) + "' " + file + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return {-1, out};
  std::array<char, 4096> buf{};
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  const int w = pclose(p);
  return {WIFEXITED(w) ? WEXITSTATUS(w) : -1, out};
}

// The lines of a console text that report a model (" BIC = ... with...").
std::vector<std::string> model_reports(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find(" with") != std::string::npos && line.find(" = ") != std::string::npos) lines.push_back(line);
  return lines;
}

// The first example problem with build-up and enumeration off: every size goes to trvperno, one
// program a size, and the route reports the very models, coefficients and criterion values of
// enumeration, up to the model it was made from.
TEST_F(OptimizerRuns, ProgramAloneReportsTheModelsOfEnumerationOnTheQuadraticExample) {
  TREVO_RELEASE_ONLY("every size of the example through the optimizer program");
  fs::copy_file(fs::path(TREVO_EXAMPLES) / "quadratic.trv", dir_ / "enumerated.trv");
  const auto [enum_status, enumerated] = run_trevo(dir_, "enumerated.trv");
  ASSERT_EQ(enum_status, 0) << enumerated;
  fs::copy_file(fs::path(TREVO_EXAMPLES) / "quadratic.trv", dir_ / "quadratic.trv");
  std::ofstream(dir_ / "quadratic.trv", std::ios::app) << "builder 0\nenum1 0\n";
  const auto [status, out] = run_trevo(dir_, "quadratic.trv");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(model_reports(out), model_reports(enumerated)) << out << enumerated;
  EXPECT_NE(out.find(" withz = 2.00 * x1 + 3.00 * x2^2 - 1.50 * x1*x2 + 4.00\n"), std::string::npos) << out;
  EXPECT_NE(out.find("MINLP time:"), std::string::npos);
  EXPECT_NE(out.find(" in 4 optimization problems\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Normal termination"), std::string::npos);
}

// ---- The program route against enumeration ---------------------------------------------------

// Runs TREVO in this process on an input text (so that the store can be looked at afterwards).
void run_text(const std::string& input) {
  RunSteps steps;
  steps.read_input = [&input](Store& st) {
    std::istringstream in(input);
    read_input_stream(st, in);
  };
  set_run_steps(steps);
  reset_store(store());
  trv_run();
  restore_run_steps();
}

// A random problem of three inputs on [1, 3]^3 and 24 points: two to four random terms of the
// constant, the inputs, their squares and their pairwise products (10 candidates), with a noise
// of the given spread (0: exact data), the output multiplied by the scale.
std::string random_problem(std::uint32_t seed, double spread, double scale = 1.0) {
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24);
  };
  double c[10] = {};
  const int terms = 2 + static_cast<int>(next() * 3);
  for (int t = 0; t < terms; ++t) c[static_cast<int>(next() * 10) % 10] = (next() < 0.5 ? -1 : 1) * (0.5 + 2 * next());
  std::ostringstream f;
  f.precision(17);
  f << "ninputs 3\nnoutputs 1\nxmin 1 1 1\nxmax 3 3 3\nmonomialpower 2\nmulti2power 1\nmaxiter 1\nusescratch 0\n"
       "print_to_file 0\nenumall 0\ntolmeanerror 1e-9\nmaxtime 600\nndata 24\nbegin_data\n";
  for (int i = 0; i < 24; ++i) {
    const double x1 = 1 + 2 * next(), x2 = 1 + 2 * next(), x3 = 1 + 2 * next();
    const double b[10] = {1, x1, x2, x3, x1 * x1, x2 * x2, x3 * x3, x1 * x2, x1 * x3, x2 * x3};
    double z = spread * (next() - 0.5);
    for (int j = 0; j < 10; ++j) z += c[j] * b[j];
    f << x1 << ' ' << x2 << ' ' << x3 << ' ' << z * scale << '\n';
  }
  f << "end_data\n";
  return f.str();
}

// No more than one square: a rule that the unconstrained best subsets often break.
const char* const one_square = "ngroups 1\nbegin_groups\n1 mono -1 2\nend_groups\nbegin_groupcon\n1 1 nmt 1\nend_groupcon\n";

struct StoredModel {
  std::vector<int> choice;
  std::vector<double> beta;
  std::vector<std::string> reports;
};

StoredModel stored_model(const std::string& console) {
  Store& s = store();
  StoredModel m;
  for (int j = 1; j <= s.nbas; ++j) {
    m.choice.push_back(s.best_choice(1, j));
    m.beta.push_back(s.best_beta(1, j));
  }
  m.reports = model_reports(console);
  return m;
}

// With build-up and enumeration off every size goes to the program: for every criterion, on
// random problems with and without a group rule and with noise from none to heavy, the route
// reports and stores the very models, coefficients and criterion values of the enumeration of
// every subset of every size (`enum1 -1`). MADp asks the program for the smallest largest
// deviation but judges the least-squares fit of the subset, as enumeration does: it is compared
// on exact data, where both agree on the subset. The gaps are 0 so that an optimizer that only
// proves its answer within them cannot pass for exact.
TEST_F(OptimizerRuns, ProgramRouteReportsTheModelsOfEnumeration) {
  // The last one an output near 1e-7, whose errors are all far below 1.
  const struct {
    std::uint32_t seed;
    double spread, scale;
  } problems[] = {{11, 0, 1}, {12, 0.05, 1}, {13, 1, 1}, {14, 4, 1}, {15, 1, 1e-7}};
  int cases = 0;
  for (const auto& p : problems)
    for (int modeler = 1; modeler <= 8; ++modeler)
      for (const bool groups : {false, true}) {
        if (modeler == 8 && p.spread > 0) continue;
        // The program runs many times slower under the sanitizers: there a few cases only.
#if TREVO_TEST_ADDRESS_SANITIZER
        if (p.seed != 12 || (modeler != 1 && modeler != 3)) continue;
#endif
        SCOPED_TRACE(testing::Message() << "seed " << p.seed << ", spread " << p.spread << ", scale " << p.scale
                                        << ", modeler " << modeler << (groups ? ", one square at most" : ""));
        const std::string input = random_problem(p.seed, p.spread, p.scale) + "modeler " + std::to_string(modeler) +
                                  "\nconvpen 2\n" + (groups ? one_square : "");
        out_.str("");
        run_text(input + "enum1 -1\n");
        ASSERT_EQ(store().trvstatus, 0) << out_.str();
        ASSERT_EQ(store().trv_nmip, 0);
        const StoredModel reference = stored_model(out_.str());
        ASSERT_FALSE(reference.reports.empty()) << out_.str();

        out_.str("");
        run_text(input + "builder 0\nenum1 0\nmipoptca 0\nmipoptcr 0\n");
        ASSERT_EQ(store().trvstatus, 0) << out_.str();
        EXPECT_GT(store().trv_nmip, 0);
        const StoredModel route = stored_model(out_.str());
        EXPECT_EQ(route.reports, reference.reports) << out_.str();
        EXPECT_EQ(route.choice, reference.choice);
        ASSERT_EQ(route.beta.size(), reference.beta.size());
        for (std::size_t j = 0; j < route.beta.size(); ++j) EXPECT_DOUBLE_EQ(route.beta[j], reference.beta[j]) << j;
        ++cases;
      }
  EXPECT_GT(cases, 0);
}

// BIC, Cp and RIC give the program the error at which a subset of its size reaches the best
// value so far as its cutoff, as AICc, HQC and MSE do: the size that cannot improve is closed by
// the program's "infeasible" (said under `debug`) and not by a subset scored and turned down, on
// the optimizer program's route and on the GAMS route. Both end with the models, coefficients and
// criterion values of the enumeration of every subset.
TEST_F(OptimizerRuns, SizeThatCannotImproveIsAnsweredInfeasibleUnderEveryCriterion) {
  const struct {
    const char* name;
    const char* options;
  } criteria[] = {{"BIC", "modeler 1\n"},
                  {"BIC, convex form", "modeler 1\ncvxbic 1\n"},
                  {"Cp", "modeler 2\n"},
                  {"RIC", "modeler 7\n"}};
  const char* const routes[] = {"builder 0\nenum1 0\n", "builder 0\nenum1 0\nmipgms 1\nmippno 0\n"};
  for (const auto& c : criteria)
    for (const char* route : routes) {
      // The program runs many times slower under the sanitizers: there BIC on its own route only.
      const bool small = &c == &criteria[0] && route == routes[0];
      if (!small && test::release_only(std::string(c.name) + (route == routes[0] ? "" : " through GAMS"))) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + route);
      const std::string input = random_problem(13, 1) + c.options;
      out_.str("");
      run_text(input + "enum1 -1\n");
      ASSERT_EQ(store().trvstatus, 0) << out_.str();
      const StoredModel reference = stored_model(out_.str());
      ASSERT_FALSE(reference.reports.empty()) << out_.str();

      out_.str("");
      run_text(input + route + "mipoptca 0\nmipoptcr 0\ndebug 1\n");
      ASSERT_EQ(store().trvstatus, 0) << out_.str();
      const int terms = store().modelsize(1);
      EXPECT_LT(terms, 9) << out_.str();
      const std::string console = out_.str();
      const auto infeasible = console.find(" Infeasible MIQP");
      EXPECT_NE(infeasible, std::string::npos) << console;
      EXPECT_EQ(console.find(" Infeasible MIQP", infeasible + 1), std::string::npos) << console;
      EXPECT_EQ(console.find("Diminishing or worsening metric"), std::string::npos) << console;
      const StoredModel found = stored_model(console);
      EXPECT_EQ(found.reports, reference.reports) << console;
      EXPECT_EQ(found.choice, reference.choice);
      ASSERT_EQ(found.beta.size(), reference.beta.size());
      for (std::size_t j = 0; j < found.beta.size(); ++j) EXPECT_DOUBLE_EQ(found.beta[j], reference.beta[j]) << j;
    }
}

// The program route on one problem in other units of the output, 1e-12 to 1e12: the same subsets
// and, scaled, the same coefficients as at scale 1. At 1e-12 every coefficient had counted as
// none in the model values, and the route kept the one-term model of nothing.
TEST_F(OptimizerRuns, ProgramRouteKeepsItsModelsInOtherUnits) {
  for (const int modeler : {1, 4}) {
    StoredModel unit;
    for (const double scale : {1.0, 1e-12, 1e-6, 1e6, 1e12}) {
#if TREVO_TEST_ADDRESS_SANITIZER
      if (modeler != 1 || (scale != 1.0 && scale != 1e-12)) continue;
#endif
      SCOPED_TRACE(testing::Message() << "modeler " << modeler << ", scale " << scale);
      // The tolerance of the mean error is in the output's units: none here.
      std::string input = random_problem(12, 0.05, scale);
      input.replace(input.find("tolmeanerror 1e-9"), 17, "tolmeanerror 0");
      out_.str("");
      run_text(input + "modeler " + std::to_string(modeler) + "\nbuilder 0\nenum1 0\n");
      ASSERT_EQ(store().trvstatus, 0) << out_.str();
      EXPECT_GT(store().trv_nmip, 0);
      const StoredModel m = stored_model(out_.str());
      if (scale == 1.0) {
        unit = m;
        continue;
      }
      EXPECT_EQ(m.choice, unit.choice) << out_.str();
      ASSERT_EQ(m.beta.size(), unit.beta.size());
      for (std::size_t j = 0; j < m.beta.size(); ++j)
        EXPECT_NEAR(m.beta[j] / scale, unit.beta[j], 1e-8 * std::fabs(unit.beta[j])) << j;
    }
  }
}

// Stored problems on which the program route once reported other models than enumeration, each
// run both ways:
// - an output near 1e-7 whose sixteen-term full fit leaves a larger error than the best subset
//   of three terms (its coefficients below 1e-10 count as none): the route took the subset for
//   the full fit and stopped at three terms, where enumeration goes on to a fourth;
// - AICc with group rules, where the best four-term subset's coefficients (on the bases' scales)
//   exceed 1.25 times the sum of the full fit's: with that bound the program proved another
//   subset optimal, 3x the error;
// - SSEp on an output of some 1e16 (7 points, 13 candidates, a penalty of 4.2e28 a term), where
//   every one-term fit leaves an error sum above 1e31 and the sizes from two on fall below it:
//   enumeration found nothing better than no model at size 1 and ended without a model, where the
//   program's route went on to four terms. Both now keep the four terms that are the best subset
//   of every size in 60-digit arithmetic (criterion 1.18e30, 2.46e29, 1.74e29 at sizes 2 to 4;
//   2.12e29 at size 5).
TEST_F(OptimizerRuns, ProgramRouteMatchesEnumerationOnStoredProblems) {
  const struct {
    const char* file;
    std::size_t sizes;
    std::set<std::string> terms;  // the kept model's, where an independent reference gave them
  } cases[] = {{"full_fit_rounding.trv", 4, {}},
               {"coefficient_bound.trv", 5, {}},
               {"error_sums_past_1e30.trv", 3, {"exp(x1)", "exp(x2)", "x1**-1", "(x1*x2)**2"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream file(fs::path(TREVO_TEST_DATA) / "formulations" / c.file);
    ASSERT_TRUE(file);
    const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    out_.str("");
    run_text(input + "enum1 -1\n");
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    const StoredModel reference = stored_model(out_.str());
    ASSERT_EQ(reference.reports.size(), c.sizes) << out_.str();

    out_.str("");
    run_text(input + "builder 0\nenum1 0\n");
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    EXPECT_GE(store().trv_nmip, static_cast<int>(c.sizes));
    const StoredModel route = stored_model(out_.str());
    EXPECT_EQ(route.reports, reference.reports) << out_.str();
    EXPECT_EQ(route.choice, reference.choice);
    if (!c.terms.empty()) {
      std::set<std::string> kept;
      for (int j = 1; j <= store().nbas; ++j)
        if (route.choice[static_cast<std::size_t>(j - 1)]) kept.insert(trim_blanks(store().bastext_f(j)));
      EXPECT_EQ(kept, c.terms);
    }
  }
}

// An output with a bound that no model comes near: every bounding search finds nothing, the fits
// under the rows are the least-squares fits, and the program route settles the models that
// enumeration finds without the bound. The program's coefficient bound used to stay the full
// fit's sum for an output with bounds, which cut off the best subsets of this file (AICc 2.420
// with five terms where enumeration reaches -13.531 with four).
TEST_F(OptimizerRuns, ABoundNoModelMeetsLeavesTheProgramRouteAsEnumeration) {
  std::ifstream file(fs::path(TREVO_TEST_DATA) / "formulations" / "coefficient_bound.trv");
  ASSERT_TRUE(file);
  const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The stored model's error sum over the data.
  auto fitted_sse = [](Store& s) {
    double sse = 0;
    for (int i = 1; i <= s.ndata; ++i) {
      double v = 0;
      for (int j = 1; j <= s.nbas; ++j)
        if (s.best_choice(1, j)) v += s.best_beta(1, j) * s.xij(i, j);
      sse += (v - s.zdata(i, 1)) * (v - s.zdata(i, 1));
    }
    return sse;
  };
  out_.str("");
  run_text(input + "enum1 -1\n");
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  std::vector<std::uint8_t> reference_choice;
  for (int j = 1; j <= store().nbas; ++j) reference_choice.push_back(store().best_choice(1, j));
  const double reference_sse = fitted_sse(store());

  out_.str("");
  run_text(input + "builder 0\nenum1 0\nzmin -1e9\n");
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  ASSERT_TRUE(store().constrained(1));
  std::vector<std::uint8_t> choice;
  for (int j = 1; j <= store().nbas; ++j) choice.push_back(store().best_choice(1, j));
  EXPECT_EQ(choice, reference_choice) << out_.str();
  EXPECT_NEAR(fitted_sse(store()), reference_sse, 1e-9 * reference_sse) << out_.str();
}

// An optimizer (a user's own) that answers "infeasible" at every size: the output ends without a
// model and so without its quality report, and a warning says why instead of nothing.
TEST_F(OptimizerRuns, EverySizeAnsweredInfeasibleIsSaid) {
  const fs::path fake = dir_ / "fake";
  fs::create_directories(fake);
  ::setenv("FAKE_PERNO_DIR", fake.c_str(), 1);
  test::leave_answer(fake,
                     {{"tim.lst", "trvperno 2 0 1 1 0 0 1 2 2\n"},
                      {"res.lst", " *** trvperno results for surrogate.pno ***\n Status 2\n"},
                      {"sum.lst", "summary\n"}},
                     0);
  const std::string input = random_problem(21, 0.1) + "builder 0\nenum1 0\n";
  RunSteps steps;
  steps.read_input = [&input](Store& st) {
    std::istringstream in(input);
    read_input_stream(st, in);
  };
  steps.setup_dirs = [](Store& st) {
    trv_setup_dirs(st);
    st.PERNOEXE = (fs::path(TREVO_TEST_DATA) / "formulations" / "fake_perno").string();
  };
  set_run_steps(steps);
  out_.str("");
  reset_store(store());
  trv_run();
  restore_run_steps();
  ::unsetenv("FAKE_PERNO_DIR");
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  EXPECT_TRUE(fs::exists(fake / "input.seen"));
  EXPECT_FALSE(store().modelfound(1));
  const std::string& out = out_.str();
  const std::string warning = " Warning: no model has been found for output ";
  const std::size_t at = out.find(warning);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(warning, at + 1), std::string::npos) << out;
  EXPECT_NE(out.find(": the optimizer answered \"infeasible\" at every model size it was given (", at), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Quality metrics for output"), std::string::npos) << out;
}

// Exact data and sigma 0 under BIC: the full fit leaves no error, and the program route still
// finds the model the data were made from (it used to pick the empty model "z = 0.00").
TEST_F(OptimizerRuns, ExactDataWithSigmaZeroGivesTheExactModel) {
  const std::string input = random_problem(21, 0) + "modeler 1\nsigma 0\nbuilder 0\nenum1 0\n";
  out_.str("");
  run_text(input);
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  Store& s = store();
  EXPECT_FALSE(s.fit_has_error);
  EXPECT_GT(s.modelsize(1), 0) << out_.str();
  double worst = 0;
  for (int i = 1; i <= s.ndata; ++i) {
    double v = 0;
    for (int j = 1; j <= s.nbas; ++j)
      if (s.best_choice(1, j)) v += s.best_beta(1, j) * s.xij(i, j);
    worst = std::max(worst, std::fabs(v - s.zdata(i, 1)));
  }
  EXPECT_LT(worst, 1e-8) << out_.str();
}

// A budget far too small for the program route on 65 candidates of pure noise (every size asked,
// none easy to prove): the run ends with code 68, the program given the time left each time.
// How far past its budget such a run ends is measured by bench/maxtime-margin.
TEST_F(OptimizerRuns, SmallBudgetEndsTheProgramRouteWithCode68) {
  std::ostringstream f;
  f.precision(17);
  f << "ninputs 4\nnoutputs 1\nxmin 1 1 1 1\nxmax 3 3 3 3\nmonomialpower 2 3 -1 0.5 -2 -0.5\n"
       "multi2power 1 2 -1 0.5\nmulti3power 1\nlogfcns 1\nexpfcns 1\nmaxiter 1\nusescratch 0\nprint_to_file 0\n"
       "builder 0\nenum1 0\ntolabsmetric -1e30\ntolrelmetric -1e30\nmodeler 3\nmaxtime 2\nndata 200\nbegin_data\n";
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24);
  };
  for (int i = 0; i < 200; ++i) {
    for (int d = 0; d < 4; ++d) f << 1 + 2 * next() << ' ';
    f << next() << '\n';
  }
  f << "end_data\n";
  run_text(f.str());
  EXPECT_EQ(store().nbas, 65);
  EXPECT_EQ(store().trvstatus, 68) << out_.str();
  EXPECT_GT(store().trv_nmip, 0) << out_.str();
}

// AICc keeps the size of each program: a size that a group rule rules out ("at least 2" of the
// squares, size 1) is infeasible, and the larger sizes must still be tried.
TEST_F(OptimizerRuns, SizeThatTheGroupRulesRuleOutDoesNotEndTheSearch) {
  TREVO_RELEASE_ONLY("every size through the optimizer program");
  std::ostringstream text;
  text << "ninputs 2\nnoutputs 1\nxmin 1 1\nxmax 2 2\nmonomialpower 2\nmodeler 3\nbuilder 0\nenum1 0\n"
          "maxiter 1\nusescratch 0\nngroups 1\nndata 16\nbegin_data\n";
  text.precision(17);
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) {
      const double x1 = 1 + a / 3.0, x2 = 1 + b / 3.0;
      text << x1 << ' ' << x2 << ' ' << 1 + 2 * x1 - x2 * x2 + 0.05 * std::sin(7.0 * (a * 4 + b)) << '\n';
    }
  text << "end_data\nbegin_groups\n1 mono -1 2\nend_groups\nbegin_groupcon\n1 1 atl 2\nend_groupcon\n";
  std::ofstream(dir_ / "groups.trv") << text.str();
  const auto [status, out] = run_trevo(dir_, "groups.trv");
  ASSERT_EQ(status, 0) << out;
  const size_t last = out.rfind(" withZ1 = ");
  ASSERT_NE(last, std::string::npos) << out;
  const std::string model = out.substr(last, out.find('\n', last) - last);
  EXPECT_NE(model.find("X1^2"), std::string::npos) << model;
  EXPECT_NE(model.find("X2^2"), std::string::npos) << model;
}

// A bounded output whose group rules leave a size no subset (at least 2 of {x, x^p} at size 1):
// no bounding round runs there and nothing is left unsettled, so the size says nothing of its
// bounds (it warned "Maximum iterations reached - Constraints could not be guaranteed"), and the
// next size settles the model of both members. Where the rules leave no subset of any size (x^-2
// is null on [1000, 1200], so the rule can hold only x), the output is told so, as an output
// without bounds is, instead of one warning of unguaranteed bounds per size.
TEST_F(OptimizerRuns, BoundedOutputWhoseGroupRulesRuleOutASizeDoesNotWarnOfItsBounds) {
  TREVO_RELEASE_ONLY("every size through the optimizer program");
  const struct {
    const char* name;
    double lo, hi;
    const char* power;
    bool some_model;
  } cases[] = {{"sizes from 2", 1, 3, "2", true}, {"no size", 1000, 1200, "-2", false}};
  for (const auto& c : cases) {
    std::ostringstream text;
    text.precision(17);
    text << "ninputs 1\nnoutputs 1\nxlabels x\nzlabels z\nxmin " << c.lo << "\nxmax " << c.hi
         << "\nmonomialpower " << c.power << "\nmaxterms 3\nzmin -100\nbuilder 0\nmaxiter 1\nusescratch 0\n"
         << "ngroups 1\nndata 12\nbegin_data\n";
    for (int i = 0; i < 12; ++i) {
      const double x = c.lo + (c.hi - c.lo) * i / 11.0, u = (x - c.lo) / (c.hi - c.lo);
      text << x << ' ' << 2 + u + 0.6 * u * u + 0.02 * std::sin(3.0 * i) << '\n';
    }
    text << "end_data\nbegin_groups\n1 lin 1\n1 mono 1 " << c.power
         << "\nend_groups\nbegin_groupcon\n1 1 atl 2\nend_groupcon\n";
    std::ofstream(dir_ / "groups.trv") << text.str();
    const auto [status, out] = run_trevo(dir_, "groups.trv");
    ASSERT_EQ(status, 0) << c.name << '\n' << out;
    EXPECT_EQ(out.find("could not be guaranteed"), std::string::npos) << c.name << '\n' << out;
    const bool told = out.find(" Warning: no choice of bases meets the group constraints of output z together") !=
                      std::string::npos;
    EXPECT_EQ(told, !c.some_model) << c.name << '\n' << out;
    const size_t last = out.rfind(" withz = ");
    ASSERT_NE(last, std::string::npos) << c.name << '\n' << out;
    const std::string model = out.substr(last, out.find('\n', last) - last);
    if (c.some_model) {
      EXPECT_NE(model.find("* x "), std::string::npos) << c.name << '\n' << model;
      EXPECT_NE(model.find("x^2"), std::string::npos) << c.name << '\n' << model;
      EXPECT_NE(out.find(" --   Constraints guaranteed within tolerance"), std::string::npos) << c.name << '\n' << out;
    } else {
      EXPECT_NE(model.find("z = 0.00"), std::string::npos) << c.name << '\n' << model;
    }
  }
}

// A rule on a group none of whose members is a candidate of the program (the constant group
// with `constant 0`): the program counts the group as 0, so "at least 1" rules every subset out
// and "no more than 0" none, as enumeration finds. The optimizer file had an empty left-hand side
// there, which the program refused, and the run ended with code 33.
TEST_F(OptimizerRuns, RuleOnAGroupWithoutCandidatesIsCountedAsZero) {
  for (const char* rule : {"1 1 atl 1", "1 1 nmt 0"}) {
    std::vector<std::string> models;
    for (const char* route : {"enum1 -1\n", "builder 0\nenum1 0\n"}) {
      SCOPED_TRACE(std::string(rule) + ", " + route);
      std::ostringstream text;
      text << "ninputs 2\nnoutputs 1\nxmin 1 1\nxmax 2 2\nmonomialpower 2\nconstant 0\nmaxiter 1\n"
           << route << "usescratch 0\nngroups 1\nndata 9\nbegin_data\n";
      text.precision(17);
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          const double x1 = 1 + a / 2.0, x2 = 1 + b / 2.0;
          text << x1 << ' ' << x2 << ' ' << 2 * x1 - x2 * x2 + 0.01 * std::sin(5.0 * (a * 3 + b)) << '\n';
        }
      text << "end_data\nbegin_groups\n1 const\nend_groups\nbegin_groupcon\n" << rule << "\nend_groupcon\n";
      std::ofstream(dir_ / "empty_group.trv") << text.str();
      const auto [status, out] = run_trevo(dir_, "empty_group.trv");
      ASSERT_EQ(status, 0) << out;
      const auto reports = model_reports(out);
      models.push_back(reports.empty() ? "" : reports.back());
    }
    EXPECT_EQ(models[0], models[1]) << rule;
    EXPECT_EQ(models[0].empty(), std::string(rule).find("atl") != std::string::npos) << models[0];
  }
}

// AICc, HQC and MSE through the program, the output's values some hundredths (scalez divides them
// by their mean magnitude, relerror makes the errors relative): the cutoff, an error sum in the
// output's units, was written for an objective in other units, the program proved size 2
// infeasible, and the route ended at size 1 (AICc -82.3 where enumeration reaches -122.9).
TEST_F(OptimizerRuns, CutoffKeepsToTheUnitsOfTheObjective) {
  for (const char* option : {"scalez 1\n", "relerror 1\n"}) {
    for (const char* modeler : {"modeler 3\n", "modeler 4\n", "modeler 5\n"}) {
      std::vector<std::string> models;
      for (const char* route : {"enum1 -1\n", "builder 0\nenum1 0\n"}) {
        SCOPED_TRACE(std::string(option) + modeler + route);
        std::ostringstream text;
        text << "ninputs 2\nnoutputs 1\nxmin 1 1\nxmax 2 2\nmonomialpower 2\nmaxiter 1\nusescratch 0\n" << option
             << modeler << route << "ndata 16\nbegin_data\n";
        text.precision(17);
        for (int a = 0; a < 4; ++a)
          for (int b = 0; b < 4; ++b) {
            const double x1 = 1 + a / 3.0, x2 = 1 + b / 3.0;
            text << x1 << ' ' << x2 << ' ' << 0.05 * (2 * x1 - x2 * x2) + 0.03 * std::sin(5.0 * (a * 4 + b)) << '\n';
          }
        text << "end_data\n";
        std::ofstream(dir_ / "small_output.trv") << text.str();
        const auto [status, out] = run_trevo(dir_, "small_output.trv");
        ASSERT_EQ(status, 0) << out;
        const auto reports = model_reports(out);
        ASSERT_FALSE(reports.empty()) << out;
        models.push_back(reports.back());
      }
      EXPECT_EQ(models[0], models[1]) << option << modeler;
      EXPECT_NE(models[0].find("X1 - 0.06 * X2^2"), std::string::npos) << models[0];
    }
  }
}

// MADp through the program with `ratiopower 1 -1`, which makes x1/x2 and (x2/x1)^-1, the same
// column twice: a node holding both left its linear program a direction of free coefficients, the
// simplex ended at their bounds (some 1e12), the point broke the rows by rounding there, and the
// program's "numerical failure" ended the run with code 33 at size 3.
TEST_F(OptimizerRuns, MadpWithARepeatedCandidateEndsNormally) {
  // Under the sanitizers up to the size that failed (the program's linear programs run slowly there).
  const bool all_sizes = !trv::test::release_only("the fourth size");
  const std::string text =
      "ninputs 2\nnoutputs 1\nxmin 0.001 0.5\nxmax 1 2\nmonomialpower 2 -1 -2\nlogfcns 1\nratiopower 1 -1\n"
      "modeler 8\nconvpen 0.1\n" + std::string(all_sizes ? "maxterms 4\n" : "maxterms 3\n") +
      "builder 0\nenum1 0\nmaxiter 1\nusescratch 0\nndata 18\nbegin_data\n"
      "0.62278264127616334 0.5653443286811306 1.2953604397108109\n"
      "0.1091065038334689 1.0687985838822207 -1.2789043752724756\n"
      "0.072931936402548483 0.58634186801802346 -0.91343834482825503\n"
      "0.57568045208033702 1.6135064370765966 0.06695873391411894\n"
      "0.87857866162878318 0.70149930950219441 1.2956603660781976\n"
      "0.43223883200694868 0.97185442990224558 0.19053995859073938\n"
      "0.60061741151626646 1.2343696432568456 0.30103776946372102\n"
      "0.93859947431458957 1.0612973077013512 0.87761530538461874\n"
      "0.056695469201312458 1.5459444183266637 -2.2228492587780662\n"
      "0.15195809872507707 1.447018899149602 -1.1940785102415572\n"
      "0.50633825936873489 1.8656338111531465 -0.14382021164249753\n"
      "0.55533597682665103 1.4313167395508732 0.1095057624802673\n"
      "0.26398347626718088 1.3275129486132295 -0.57967064532427681\n"
      "0.25493606717717138 1.6258679213014493 -0.75240374228987084\n"
      "0.51747870977318189 0.70067127579482813 0.76835390035826145\n"
      "0.23518589310079158 1.0568211874366353 -0.50214662229932105\n"
      "0.73701614005502103 0.7689805827794538 0.99549042695466916\n"
      "0.71358301294351056 1.4825206139117955 0.33721904657523322\n"
      "end_data\n";
  std::ofstream(dir_ / "repeated.trv") << text;
  const auto [status, out] = run_trevo(dir_, "repeated.trv");
  ASSERT_EQ(status, 0) << out;
  const auto reports = model_reports(out);
  ASSERT_FALSE(reports.empty()) << out;
  EXPECT_NE(reports.back().find("ln(X1)"), std::string::npos) << reports.back();
}

// The largest deviation (MADp) and the sum of absolute errors (`linearerror`) as the program's
// objective: a coefficient bound far below the coefficients of the best subsets (1e-3) is raised
// where it would cut them, and each size's answer is that of the program under an ample bound.
// (The output is kept away from zero, where every model's largest deviation in percent is 100.)
TEST_F(OptimizerRuns, ASmallCoefficientBoundDoesNotCutTheLargestDeviationOrAbsoluteErrors) {
  TREVO_RELEASE_ONLY("a run and six programs for each error measure");
  const struct {
    const char* name;
    int modeler;
    bool linearerror;
  } cases[] = {{"MADp", 8, false}, {"absolute errors", 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    problem(0.3, 20);
    ASSERT_EQ(trv_set_int("modeler", c.modeler), 0);
    ASSERT_EQ(trv_set_int("linearerror", c.linearerror), 0);
    ASSERT_EQ(trv_set_int("builder", 0), 0);
    ASSERT_EQ(trv_set_int("enum1", 0), 0);
    ASSERT_EQ(trv_set_int("maxterms", 3), 0);
    ASSERT_EQ(trv_set_real("maxtime", 600), 0);
    trv_run();
    if (store().trvstatus == 68) GTEST_SKIP() << c.name << ": time budget used up";
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    Store& s = store();
    for (int size = 1; size <= 3; ++size) {
      SCOPED_TRACE("size " + std::to_string(size));
      std::vector<std::set<std::string>> answers;
      for (const double given : {1e4, 1e-3}) {
        int result = -1;
        solve_subset_miqp(s, size, 1, given, 1e31, result);
        ASSERT_EQ(s.trvstatus, 0);
        ASSERT_EQ(result, 0);
        std::set<std::string> m;
        for (int j = 1; j <= s.nbas; ++j)
          if (s.thischoice(j)) m.insert(std::string(s.bastext_f(j)));
        answers.push_back(m);
      }
      EXPECT_EQ(answers[1], answers[0]);
    }
  }
}

// MADp through the program on an input in [1000, 1001] with its square, cube and logarithm: those
// columns are nearly dependent, the program's linear programs drive their coefficients to some
// 1e12, and the answer kept its rows only to the rounding of terms that large. It was called a
// numerical failure and the run ended with code 33 at size 3; it is an unproven subset, which the
// run refits and weighs as any other.
TEST_F(OptimizerRuns, MadpOnNearlyDependentColumnsEndsNormally) {
  std::ostringstream text;
  text.precision(17);
  text << "ninputs 2\nnoutputs 1\nxmin 1000 1\nxmax 1001 2\nmonomialpower 2 3\nlogfcns 1\nmodeler 8\n"
          "builder 0\nenum1 0\nmaxiter 1\nusescratch 0\n";
  // Under the sanitizers up to the size that failed (the program's linear programs run slowly there).
  if (trv::test::release_only("the sizes past the third")) text << "maxterms 3\n";
  text << "ndata 20\nbegin_data\n";
  for (int i = 0; i < 20; ++i) {
    const double a = 1000 + (0.5 + 0.5 * std::sin(12.9898 * (i + 1))), b = 1 + (0.5 + 0.5 * std::sin(78.233 * (i + 1) + 1));
    text << a << ' ' << b << ' ' << 100 * (a - 1000.5) * (a - 1000.5) + b + 0.001 * std::sin(3.0 * i + 1) << '\n';
  }
  text << "end_data\n";
  std::ofstream(dir_ / "narrow.trv") << text.str();
  const auto [status, out] = run_trevo(dir_, "narrow.trv");
  ASSERT_EQ(status, 0) << out;
  EXPECT_GE(model_reports(out).size(), 3u) << out;
}

// Two bounded outputs on nine points with a custom basis that nearly repeats x1 (x1 + 1e-9 x1^2)
// beside it: the program's fits holding both take coefficients of some 5e9 that nearly cancel.
// Size 3 of z2 was answered with a point breaking a bounding row by 13.6 and the run ended with
// code 33 on both routes; the build-up finished. Both routes now end normally with the build-up's
// final models.
TEST_F(OptimizerRuns, BoundedOutputsWithANearlyRepeatedCustomBasisEndNormally) {
  std::ifstream file(fs::path(TREVO_TEST_DATA) / "formulations" / "bounded_nearly_repeated_custom_basis.trv");
  std::ostringstream text;
  text << file.rdbuf();
  // The last model reported for each output: the run's final one.
  auto finals = [](const std::string& out) {
    std::map<std::string, std::string> last;
    for (const std::string& line : model_reports(out)) last[line.substr(line.find(" with") + 5, 2)] = line;
    return last;
  };
  std::ofstream(dir_ / "near.trv") << text.str();
  const auto [built_status, built] = run_trevo(dir_, "near.trv");
  ASSERT_EQ(built_status, 0) << built;
  ASSERT_EQ(finals(built).size(), 2u) << built;
  for (const char* route : {"builder 0\n", "builder 0\nusegams 1\n"}) {
    SCOPED_TRACE(route);
    std::ofstream(dir_ / "near.trv") << text.str() << route;
    const auto [status, out] = run_trevo(dir_, "near.trv");
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(finals(out), finals(built)) << out;
  }
}

// MADp on one input in [1000, 1010] with its square and cube, an integer output and a real one:
// the program's linear programs hold coefficients of some 1e6 that cancel in every row. Size 3's
// answer broke a row past the answer's check and the run ended with code 33 on both routes, and
// size 2's was not proven (coefficient bounds of 1e31 left the duals no bound); enumeration
// finished. Both routes now report enumeration's models.
TEST_F(OptimizerRuns, LargestErrorsOfPowersOnANarrowRangeKeepEnumerationsModels) {
  std::ifstream file(fs::path(TREVO_TEST_DATA) / "formulations" / "largest_errors_of_powers_on_a_narrow_range.trv");
  std::ostringstream text;
  text << file.rdbuf();
  std::ofstream(dir_ / "narrow.trv") << text.str() << "enum1 -1\n";
  const auto [enum_status, enumerated] = run_trevo(dir_, "narrow.trv");
  ASSERT_EQ(enum_status, 0) << enumerated;
  ASSERT_EQ(model_reports(enumerated).size(), 7u) << enumerated;
  for (const char* route : {"builder 0\nenum1 0\n", "builder 0\nenum1 0\nusegams 1\n"}) {
    SCOPED_TRACE(route);
    std::ofstream(dir_ / "narrow.trv") << text.str() << route;
    const auto [status, out] = run_trevo(dir_, "narrow.trv");
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(model_reports(out), model_reports(enumerated)) << out;
    EXPECT_EQ(out.find("not prove"), std::string::npos) << out;
  }
}

// Custom bases and a custom constraint written with "^", asin, acos and atan: the GAMS routes
// spell them "**", arcsin, arccos and arctan (GAMS knows no other), and end with the models of the
// optimizer program's routes. The texts went into conreg.gms and surrogate.gms as written, gams
// refused them ('unexpected character "^"', 'unknown symbol "asin"') and the runs ended with code
// 73 (bounding points) or 33 (best subset).
TEST_F(OptimizerRuns, CustomExpressionsReachGamsInItsSpelling) {
  TREVO_RELEASE_ONLY("bounding searches through both programs");
  std::ostringstream text;
  text << "ninputs 2\nnoutputs 1\nxlabels a b\nzlabels z\nxmin 0.2 0.2\nxmax 0.9 0.9\nmaxiter 1\n"
          "usescratch 0\nncustombas 3\nbegin_custombas\na^2.5\nasin(b)\natan(a*b)\nend_custombas\n"
          "crncustom 1\nbegin_customcon\n1 z - 2.9 - a^2 - acos(b)\nend_customcon\nndata 16\nbegin_data\n";
  text.precision(17);
  double lo = 1e9, hi = -1e9;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double a = 0.2 + 0.7 * i / 3, b = 0.2 + 0.7 * j / 3;
      const double z = 1 + 2 * std::pow(a, 2.5) + 0.5 * std::asin(b) + 0.01 * std::sin(3.0 * (4 * i + j));
      lo = std::min(lo, z);
      hi = std::max(hi, z);
      text << a << ' ' << b << ' ' << z << '\n';
    }
  text << "end_data\nzmin " << lo << "\nzmax " << hi << '\n';
  const std::pair<const char*, const char*> routes[] = {
      {"", "crgms 1\ncrpno 0\n"},
      {"builder 0\nenum1 0\n", "builder 0\nenum1 0\nmipgms 1\nmippno 0\ncrgms 1\ncrpno 0\n"}};
  for (const auto& [program, gams] : routes) {
    std::string last[2];
    for (const int g : {0, 1}) {
      SCOPED_TRACE(g ? gams : program);
      std::ofstream(dir_ / "custom.trv") << text.str() << (g ? gams : program);
      const auto [status, out] = run_trevo(dir_, "custom.trv");
      ASSERT_EQ(status, 0) << out;
      const auto reports = model_reports(out);
      ASSERT_FALSE(reports.empty()) << out;
      last[g] = reports.back();
    }
    EXPECT_EQ(last[0], last[1]);
    EXPECT_NE(last[0].find("a^2.5"), std::string::npos) << last[0];
  }
}

// ---- Constrained outputs ---------------------------------------------------------------------

// One input on [1, 3], 13 points of z = a + b (x - 2)^2 with a small deterministic noise; the
// candidates x, x^2, x^3 and the constant; Cp with the noise estimated (sigma 0).
class BoundedRuns : public StoreInTempDir {
 protected:
  void problem(double a, double b) {
    std::vector<double> z;
    for (int i = 0; i <= 12; ++i) {
      const double x = 1 + i / 6.0;
      z.push_back(a + b * (x - 2) * (x - 2) + 0.02 * ((i * 7) % 5 - 2));
    }
    problem(z);
    ASSERT_EQ(trv_set_int("modeler", 2), 0);
    ASSERT_EQ(trv_set_real("sigma", 0), 0);
  }
  // The values z at the 13 points 1, 7/6, ..., 3 of the box [1, 3]; candidates x, x^2, x^3, 1.
  void problem(const std::vector<double>& z) {
    reset_store(store());
    out_.str("");
    ASSERT_EQ(trv_set_int("ninputs", 1), 0);
    ASSERT_EQ(trv_set_int("noutputs", 1), 0);
    ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>{1}), 0);
    ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>{3}), 0);
    std::vector<double> block;
    for (int i = 0; i <= 12; ++i) block.insert(block.end(), {1 + i / 6.0, z[static_cast<std::size_t>(i)]});
    ASSERT_EQ(trv_set_int("ndata", 13), 0);
    ASSERT_EQ(trv_set_realvec("data", block), 0);
    ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2, 3}), 0);
    ASSERT_EQ(trv_set_int("usescratch", 0), 0);
    ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
    ASSERT_EQ(trv_set_real("maxtime", 600), 0);
  }
  // Output 1's stored model at x (in the model's coordinates: under xscaling the basis texts
  // spell the input as "X1/<factor>").
  double value(double x) {
    Store& s = store();
    double v = 0;
    for (int j = 1; j <= s.nbas; ++j) {
      if (!s.best_choice(1, j)) continue;
      std::string t(s.bastext_f(j));
      if (const auto at = t.find("X1/"); at != std::string::npos) {
        t.erase(at + 2, t.find_first_of(")*", at) - at - 2);
        if (t.front() == '(') t = "X1" + t.substr(t.find(')') + 1);
      }
      const double b = t == "X1" ? x : t == "X1**2" ? x * x : t == "X1**3" ? x * x * x : 1.0;
      EXPECT_TRUE(t == "X1" || t == "X1**2" || t == "X1**3" || t == "1.00") << t;
      v += s.best_beta(1, j) * b;
    }
    return v;
  }
  // The model's extremes on a grid of 401 points of the box, the inputs divided by `factor`.
  std::pair<double, double> range(double factor = 1) {
    double lo = 1e300, hi = -1e300;
    for (int i = 0; i <= 400; ++i) {
      const double v = value((1 + i / 200.0) / factor);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    return {lo, hi};
  }
  // z = 0.1 exp(x) + c x^2 on [1, 3] with candidates exp(x) and x^2 (and the options given), held
  // within [-1e12, 1e12] over [1, 30], where exp(x) goes beyond the value limit above x = 23.
  void run_exp_within_bounds(const std::string& options, double c) {
    std::string input =
        "ninputs 1\nnoutputs 1\nxlabels x\nzlabels z\nxmin 1\nxmax 3\nexpfcns 1\nmonomialpower 2\nzmin -1e12\n"
        "zmax 1e12\nextrapxmin 1\nextrapxmax 30\nmaxiter 1\nndata 9\n" + options + "begin_data\n";
    for (int i = 0; i <= 8; ++i) {
      const double x = 1 + i / 4.0;
      input += num_to_text(x) + " " + num_to_text(0.1 * std::exp(x) + c * x * x) + "\n";
    }
    reset_store(store());
    run_input(input + "end_data\n");
  }
  // Runs an input text in this process without a scratch folder or printed files, so that the
  // store can be looked at after the run.
  void run_input(const std::string& input) {
    out_.str("");
    run_text(input + "usescratch 0\nprint_to_file 0\n");
  }
  // The constrained fit's error sum of output 1 on the subset `cols`, under the bounding points
  // of the store, or infinity when it cannot meet them.
  double constrained_fit_error(const std::vector<int>& cols) {
    Store& s = store();
    for (int j = 1; j <= s.nbas; ++j) s.thischoice(j) = 0;
    for (int j : cols) s.thischoice(j) = 1;
    bool failed = false;
    fit_subset(s, 1, cols, failed);
    if (failed) return std::numeric_limits<double>::infinity();
    double e = 0;
    for (int i = 1; i <= s.ndata; ++i) {
      double v = s.zdata(i, 1);
      for (int j : cols) v -= s.thisbeta(j) * s.xij(i, j);
      e += v * v;
    }
    return e;
  }
  // The least of those errors over every subset of `size` screened bases that `allowed` admits.
  template <class Allowed>
  double best_constrained_fit(int size, const Allowed& allowed) {
    Store& s = store();
    std::vector<int> cand;
    for (int j = 1; j <= s.nbas; ++j)
      if (s.screened(j)) cand.push_back(j);
    const int nc = static_cast<int>(cand.size());
    double best = std::numeric_limits<double>::infinity();
    for (std::uint32_t mask = 0; mask < (1u << nc); ++mask) {
      if (std::popcount(mask) != size) continue;
      std::vector<int> cols;
      for (int q = 0; q < nc; ++q)
        if (mask & (1u << q)) cols.push_back(cand[static_cast<std::size_t>(q)]);
      if (allowed(cols)) best = std::min(best, constrained_fit_error(cols));
    }
    return best;
  }
  // The bases of the model under examination.
  std::vector<int> chosen_now() {
    std::vector<int> cols;
    for (int j = 1; j <= store().nbas; ++j)
      if (store().thischoice(j)) cols.push_back(j);
    return cols;
  }
  // Points of the bounding set that came from the random trials (2) or the optimizer (3).
  int points_from(int origin) {
    const CRELEM& r = store().crset[0];
    int n = 0;
    for (int p = 1; p <= r.crndata; ++p) n += r.crflag(p) == origin;
    return n;
  }
};

// The unconstrained model of the peak 1 - (x - 2)^2 overshoots zmax 0.9 (and the valley
// (x - 2)^2 - 1 undershoots zmin -0.9): the final model keeps the bound over the whole box, with
// bounding points from the random trials or, without trials, from the optimizer; likewise with
// the input scaled by `xfactors`.
TEST_F(BoundedRuns, ModelKeepsItsBoundOverTheBox) {
  const struct {
    const char* name;
    double a, b;
    const char* bound;
    double value;
    int trials, origin, usegams;
    double factor;  // of the input under xscaling; 0 without
  } cases[] = {{"zmax", 1, -1, "zmax", 0.9, 100, 2, 0, 0},
               {"zmax through the optimizer", 1, -1, "zmax", 0.9, 0, 3, 0, 0},
               {"zmax through GAMS", 1, -1, "zmax", 0.9, 0, 3, 1, 0},
               {"zmin", -1, 1, "zmin", -0.9, 100, 2, 0, 0},
               {"zmax, inputs scaled", 1, -1, "zmax", 0.9, 100, 2, 0, 10},
               {"zmax through the optimizer, inputs scaled", 1, -1, "zmax", 0.9, 0, 3, 0, 10}};
  for (const auto& c : cases) {
    // The first case only under the sanitizers.
    if (&c != &cases[0] && test::release_only(c.name)) continue;
    SCOPED_TRACE(c.name);
    problem(c.a, c.b);
    ASSERT_EQ(trv_set_realvec(c.bound, std::vector<double>{c.value}), 0);
    ASSERT_EQ(trv_set_int("crntrials", c.trials), 0);
    ASSERT_EQ(trv_set_int("usegams", c.usegams), 0);
    for (const char* f : {"conreg.gms", "surrogate.gms"}) fs::remove(f);
    if (c.factor > 0) {
      ASSERT_EQ(trv_set_realvec("xfactors", std::vector<double>{c.factor}), 0);
    }
    trv_run();
    if (store().trvstatus == 68) GTEST_SKIP() << c.name << ": time budget used up";
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    const double f = c.factor > 0 ? c.factor : 1;
    const auto [lo, hi] = range(f);
    // The record keeps the points in the model's coordinates: the inputs divided by the factor.
    const CRELEM& r = store().crset[0];
    for (int p = 1; p <= r.crndata; ++p) {
      EXPECT_GE(r.crxdata(p, 1) * f, 1 - 1e-9) << p;
      EXPECT_LE(r.crxdata(p, 1) * f, 3 + 1e-9) << p;
    }
    if (c.b < 0) EXPECT_LE(hi, c.value + store().crtol) << out_.str();
    else EXPECT_GE(lo, c.value - store().crtol) << out_.str();
    EXPECT_GT(chosen().size(), 1u) << out_.str();
    EXPECT_GT(points_from(c.origin), 0) << out_.str();
    EXPECT_NE(out_.str().find(" --   Constraints guaranteed within tolerance\n"), std::string::npos) << out_.str();
    // The GAMS route ran TREVO's own gams on its model files.
    EXPECT_EQ(fs::exists("conreg.gms"), c.usegams == 1);
    EXPECT_EQ(fs::exists("surrogate.gms"), c.usegams == 1);
  }
}

// Exchange files in the start directory (usescratch 0), which others may share: a symbolic link
// planted at the name of an optimizer file is replaced by the file, never written through, on the
// program's route and on the GAMS route.
TEST_F(BoundedRuns, ALinkAtAnExchangeFileNameIsNotWrittenThrough) {
  for (const int usegams : {0, 1}) {
    SCOPED_TRACE(usegams);
    problem(1, -1);
    ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{0.9}), 0);
    ASSERT_EQ(trv_set_int("crntrials", 0), 0);
    ASSERT_EQ(trv_set_int("builder", 0), 0);
    ASSERT_EQ(trv_set_int("usegams", usegams), 0);
    test::write_file("victim.txt", "kept\n");
    const std::vector<std::string> names = {"surrogate.pno", "conreg.pno", "surrogate.gms", "conreg.gms"};
    for (const std::string& name : names) {
      fs::remove(name);
      fs::create_symlink("victim.txt", name);
    }
    trv_run();
    if (store().trvstatus == 68) GTEST_SKIP() << "time budget used up";
    EXPECT_EQ(store().trvstatus, 0) << out_.str();
    EXPECT_EQ(test::read_file("victim.txt"), "kept\n");
    // The files of the route taken stand in place of their links.
    for (const std::string& name : names) {
      const bool written = (name.find(".gms") != std::string::npos) == (usegams == 1);
      EXPECT_EQ(fs::is_regular_file(fs::symlink_status(name)), written) << name;
    }
  }
}

// Without the optimizer program the set-up sends the search for bounding points to GAMS; where
// GAMS fails too (here: not installed), the run ends with the GAMS route's code, and a line names
// the program that is missing, which the shell's "not found" for GAMS does not.
TEST_F(BoundedRuns, AMissingOptimizerProgramIsNamedWhenTheGamsRouteFails) {
  problem(1, -1);
  ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{0.9}), 0);
  ASSERT_EQ(trv_set_int("crntrials", 0), 0);
  ASSERT_EQ(trv_set_string("gams", "trevo-no-gams-anywhere"), 0);
  const std::string missing = (dir_ / "bin" / "trvperno").string();
  RunSteps steps;
  steps.setup_dirs = [missing](Store& st) {
    trv_setup_dirs(st);
    st.PERNOEXE = missing;
  };
  set_run_steps(steps);
  trv_run();
  restore_run_steps();
  EXPECT_EQ(store().trvstatus, 73) << out_.str();
  EXPECT_NE(out_.str().find(" The optimizer program " + missing +
                            " was not found, so the search for bounding points ran through GAMS "
                            "(trevo-no-gams-anywhere), which failed.\n"),
            std::string::npos)
      << out_.str();
}

// Without the optimizer program and without a GAMS on PATH, the default command "gams" of the
// search for bounding points that stands in for the program is TREVO's own program beside trevo
// (libexec/trevo/), as an installed TREVO whose trvperno is gone needs: the search runs and proves
// the bound, which every model here keeps.
TEST_F(BoundedRuns, WithoutTheOptimizerProgramTheDefaultGamsIsTrevosOwn) {
  problem(1, -1);
  ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{10}), 0);
  ASSERT_EQ(trv_set_int("crntrials", 0), 0);
  const fs::path empty = dir_ / "nothing-on-path";
  fs::create_directories(empty);
  const char* was = std::getenv("PATH");
  const std::string path = was != nullptr ? was : "";
  ::setenv("PATH", empty.c_str(), 1);
  RunSteps steps;
  steps.setup_dirs = [this](Store& st) {
    trv_setup_dirs(st);
    st.PERNOEXE = (dir_ / "bin" / "trvperno").string();
  };
  set_run_steps(steps);
  trv_run();
  restore_run_steps();
  ::setenv("PATH", path.c_str(), 1);
  if (store().trvstatus == 68) GTEST_SKIP() << "time budget used up";
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  EXPECT_TRUE(fs::exists("conreg.gms"));
  EXPECT_EQ(out_.str().find("Constraints hold at every point tried; not proven"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find(" --   Constraints guaranteed within tolerance\n"), std::string::npos) << out_.str();
}

// A yield of small magnitude held to [0, 1] under the default criterion (BIC): the model keeps
// its bounds over the whole range and is not a one-term model (it once ended as 1.5e-8 * T^3).
TEST_F(BoundedRuns, YieldInTheUnitIntervalKeepsItsBoundsAndIsNotOneTerm) {
  reset_store(store());
  out_.str("");
  ASSERT_EQ(trv_set_int("ninputs", 1), 0);
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>{300}), 0);
  ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>{400}), 0);
  std::vector<double> block, z;
  for (int i = 0; i < 15; ++i) {
    const double t = 300 + i * 100.0 / 14;
    z.push_back(1 / (1 + std::exp(-(t - 350) / 12)));
    block.insert(block.end(), {t, z.back()});
  }
  ASSERT_EQ(trv_set_int("ndata", 15), 0);
  ASSERT_EQ(trv_set_realvec("data", block), 0);
  ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2, 3}), 0);
  ASSERT_EQ(trv_set_realvec("zmin", std::vector<double>{0}), 0);
  ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{1}), 0);
  ASSERT_EQ(trv_set_int("usescratch", 0), 0);
  ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
  ASSERT_EQ(trv_set_real("maxtime", 600), 0);
  trv_run();
  if (store().trvstatus == 68) GTEST_SKIP() << "time budget used up";
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  EXPECT_GT(chosen().size(), 1u) << out_.str();
  const double tol = store().crtol;
  for (int i = 0; i <= 1000; ++i) {
    const double v = value(300 + i * 0.1);
    EXPECT_GE(v, -tol) << i;
    EXPECT_LE(v, 1 + tol) << i;
  }
  double sse = 0, sst = 0, mean = 0;
  for (double v : z) mean += v / 15;
  for (int i = 0; i < 15; ++i) {
    sse += std::pow(z[static_cast<std::size_t>(i)] - value(300 + i * 100.0 / 14), 2);
    sst += std::pow(z[static_cast<std::size_t>(i)] - mean, 2);
  }
  EXPECT_GT(1 - sse / sst, 0.9) << out_.str();
}

// exp(x) is beyond the value limit at the bounding points of the extrapolation box past x = 23
// and is eliminated there; its entries in their rows are the missing-value marker. It was still
// chosen afterwards, and 0.1 exp(x), which reaches 1.07e12 at x = 30, passed for a model within
// zmax 1e12: the marker stood for its values at the bounding points.
TEST_F(BoundedRuns, ABasisEliminatedAtABoundingPointIsNotChosenAfterwards) {
  run_exp_within_bounds("", 0);
  if (store().trvstatus == 68) GTEST_SKIP() << "time budget used up";
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  ASSERT_NE(out_.str().find(" Warning: eliminating basis exp(x)\n"), std::string::npos) << out_.str();
  EXPECT_EQ(chosen().count("exp(x)"), 0u) << out_.str();
  // Every model shown after the elimination is one without it.
  const std::string after = out_.str().substr(out_.str().find("eliminating basis exp(x)"));
  EXPECT_EQ(after.find("exp(x)", 30), std::string::npos) << out_.str();
}

// A model that already holds exp(x) when a bounding point at x > 23 eliminates it has no value
// there (the basis is beyond the value limit): the point holds the model to both bounds, so the
// size is fitted again without it. Before, the point counted the model's value as its coefficient
// times the missing-value marker, and 0.1 exp(x) + 0.01 x^2, 1.07e12 at x = 30, passed for a model
// within zmax 1e12.
TEST_F(BoundedRuns, AModelHoldingABasisEliminatedAtABoundingPointIsFittedAgainWithoutIt) {
  run_exp_within_bounds("linfcns 0\nconstant 0\n", 0.01);
  if (store().trvstatus == 68) GTEST_SKIP() << "time budget used up";
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  ASSERT_NE(out_.str().find(" Warning: eliminating basis exp(x)\n"), std::string::npos) << out_.str();
  ASSERT_EQ(chosen(), std::set<std::string>{"x**2"}) << out_.str();
  // The model within its bounds at the end of the box, by the closed form of x^2.
  Store& s = store();
  for (int j = 1; j <= s.nbas; ++j) {
    if (s.best_choice(1, j)) {
      EXPECT_LE(std::fabs(s.best_beta(1, j) * 900.0), 1e12) << out_.str();
    }
  }
  EXPECT_EQ(out_.str().find("not proven"), std::string::npos) << out_.str();
}

// With one bounding round a size (no random trials), every size's model breaks zmin 0.5 where
// the optimizer looks and no size settles: the model that stands is the empty one, 0 everywhere,
// below zmin. The run ended normally with that model and only the warnings of each size, which
// speak of the models tried. It now says that the output's model stays empty; with the default
// ten rounds a model settles and nothing is said.
TEST_F(BoundedRuns, RoundsThatSettleNoSizeSayTheModelStaysEmpty) {
  const std::string input =
      "ninputs 1\nnoutputs 1\nxmin 0\nxmax 4\nmonomialpower 2 3\nzmin 0.5\nzmax 20\ncrntrials 0\nmaxiter 1\n"
      "usescratch 0\nprint_to_file 0\nmaxtime 600\nndata 8\nbegin_data\n0.5 1.2\n1 1.0\n1.5 1.1\n2 2.0\n2.5 3.5\n"
      "3 5.1\n3.5 8.0\n4 12.5\nend_data\n";
  const std::string warning = "Warning: no model of output Z1 kept its bounds within the 1 bounding round (CRMAXITER) "
                              "of any size; its model stays empty.";
  for (const bool one_round : {true, false}) {
    SCOPED_TRACE(one_round ? "crmaxiter 1" : "crmaxiter 10");
    out_.str("");
    run_text(input + (one_round ? "crmaxiter 1\n" : ""));
    if (store().trvstatus == 68) GTEST_SKIP() << "time budget used up";
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    EXPECT_EQ(chosen().empty(), one_round) << out_.str();
    EXPECT_EQ(out_.str().find(warning) != std::string::npos, one_round) << out_.str();
    EXPECT_EQ(out_.str().find("kept its bounds within"), out_.str().rfind("kept its bounds within")) << out_.str();
  }
}

// Each size the program is asked for, with the bounding points a bounded run ended with and a
// group rule, gets the subset that the constrained fit of every allowed subset finds best, also
// where the coefficient bound it is given would cut that subset's fit.
TEST_F(BoundedRuns, ProgramSubsetOfEachSizeIsTheBestConstrainedFit) {
  TREVO_RELEASE_ONLY("a bounded run and one program per size");
  out_.str("");
  std::ostringstream f;
  f.precision(17);
  // No more than one cube.
  f << "ninputs 2\nnoutputs 1\nxmin 1 1\nxmax 3 3\nmonomialpower 2 3\nmulti2power 1\nzmax 2\ncrntrials 0\n"
       "builder 0\nmaxiter 1\nusescratch 0\nprint_to_file 0\nmaxtime 600\nngroups 1\nndata 25\nbegin_data\n";
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b) {
      const double x1 = 1 + a * 0.5, x2 = 1 + b * 0.5;
      f << x1 << ' ' << x2 << ' '
        << 1 - (x1 - 2) * (x1 - 2) - 0.5 * (x2 - 2) * (x2 - 2) + 0.3 * x1 * x2 + 0.03 * std::sin(3.0 * (a * 5 + b))
        << '\n';
    }
  f << "end_data\nbegin_groups\n1 mono -1 3\nend_groups\nbegin_groupcon\n1 1 nmt 1\nend_groupcon\n";
  run_text(f.str());
  if (store().trvstatus == 68) GTEST_SKIP() << "time budget used up";
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  Store& s = store();
  ASSERT_GT(s.crset[0].crndata, 0) << out_.str();
  // The run removed its scratch directory (the group rule asked for one): the programs asked
  // below exchange their files in the start directory.
  s.usescratch = false;
  auto cubes = [&](const std::vector<int>& cols) {
    int n = 0;
    for (int j : cols) n += std::string(s.bastext_f(j)).find("**3") != std::string::npos;
    return n;
  };
  for (const double given : {1e4, 0.1}) {
    for (int size = 1; size <= 5; ++size) {
      SCOPED_TRACE("size " + std::to_string(size) + ", bound " + std::to_string(given));
      const double best = best_constrained_fit(size, [&](const std::vector<int>& cols) { return cubes(cols) <= 1; });
      int result = -1;
      solve_subset_miqp(s, size, 1, given, 1e31, result);
      ASSERT_EQ(s.trvstatus, 0);
      if (!std::isfinite(best)) {
        EXPECT_EQ(result, 1);
        continue;
      }
      ASSERT_EQ(result, 0);
      const std::vector<int> cols = chosen_now();
      EXPECT_EQ(static_cast<int>(cols.size()), size);
      EXPECT_LE(cubes(cols), 1);
      EXPECT_NEAR(constrained_fit_error(cols), best, 1e-9 * (1 + best));
    }
  }
}

// A scaled output over a narrow box, whose seven candidates are dependent to some 1e-13 of their
// length, so that no bound on the coefficients of their subsets' fits can be shown: the program is
// given none. On both routes, each size's subset, under the bounding points the run ended with
// and the bound the run gives the program, is the one the constrained fit of every subset finds
// best, and the run settles on that of its last size. (The bound from the full fit's coefficients cut off the best
// subset of four terms, the run ending with an error sum of 145.1 where 137.2 exists.)
TEST_F(BoundedRuns, NearlyDependentCandidatesOfAScaledOutputKeepEachSizesBestSubset) {
  TREVO_RELEASE_ONLY("two bounded runs and one program per size each");
  std::ifstream file(fs::path(TREVO_TEST_DATA) / "formulations" / "bounded_scaled_narrow.trv");
  ASSERT_TRUE(file);
  const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const char* route : {"", "usegams 1\n"}) {
    SCOPED_TRACE(*route ? "GAMS" : "optimizer program");
    run_input(input + route);
    if (store().trvstatus == 68) GTEST_SKIP() << "time budget used up";
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    Store& s = store();
    ASSERT_GT(s.crset[0].crndata, 0) << out_.str();
    double final_sse = 0;
    for (int i = 1; i <= s.ndata; ++i) {
      double v = s.zdata(i, 1);
      for (int j = 1; j <= s.nbas; ++j)
        if (s.best_choice(1, j)) v -= s.best_beta(1, j) * s.xij(i, j);
      final_sse += v * v;
    }
    const int final_size = s.modelsize(1);
    EXPECT_EQ(final_size, 4) << out_.str();
    const double bound = estimate_sigma(s, 1);
    for (int size = 1; size <= 4; ++size) {
      SCOPED_TRACE("size " + std::to_string(size));
      const double best = best_constrained_fit(size, [](const std::vector<int>&) { return true; });
      ASSERT_TRUE(std::isfinite(best));
      int result = -1;
      solve_subset_miqp(s, size, 1, bound, 1e31, result);
      ASSERT_EQ(s.trvstatus, 0);
      ASSERT_EQ(result, 0);
      EXPECT_NEAR(constrained_fit_error(chosen_now()), best, 1e-6 * best);
      if (size == final_size) {
        EXPECT_NEAR(final_sse, best, 1e-6 * best) << out_.str();
      }
    }
  }
}

// A search that finds no violating point without proving that none exists (status 4 of the
// stand-in program, its point within the bound) leaves the bounds checked, not guaranteed.
TEST_F(BoundedRuns, AnUnprovenSearchDoesNotGuaranteeTheBounds) {
  const fs::path fake = dir_ / "fake";
  fs::create_directories(fake);
  ::setenv("FAKE_PERNO_DIR", fake.c_str(), 1);
  test::leave_answer(fake,
                     {{"tim.lst", "trvperno 2 0 1 1 0 0.5 1 4 4\n"},
                      {"res.lst", " *** trvperno results for conreg.pno ***\n Status 4\n\n Solution 1 of 1\n"
                                  " >>> Objective value is: 0.5\n Variable  Index  Value\n ---\n trv_z 1 0.5\n"
                                  " x1 2 2.5\n"},
                      {"sum.lst", "summary\n"}},
                     0);
  problem(1, -1);
  ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{100}), 0);
  ASSERT_EQ(trv_set_int("crntrials", 0), 0);
  RunSteps steps;
  steps.setup_dirs = [](Store& st) {
    trv_setup_dirs(st);
    st.PERNOEXE = (fs::path(TREVO_TEST_DATA) / "formulations" / "fake_perno").string();
  };
  set_run_steps(steps);
  trv_run();
  restore_run_steps();
  ::unsetenv("FAKE_PERNO_DIR");
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  EXPECT_TRUE(fs::exists(fake / "input.seen"));
  EXPECT_NE(out_.str().find(" --   Constraints hold at every point tried; not proven\n"), std::string::npos) << out_.str();
  EXPECT_EQ(out_.str().find("Constraints guaranteed"), std::string::npos) << out_.str();
}

// The model line printed last before `pos` in a console text, and the first one after it.
std::pair<std::string, std::string> model_lines_around(const std::string& out, std::size_t pos, const char* head) {
  const auto before = out.rfind(head, pos), after = out.find(head, pos);
  auto line = [&](std::size_t at) { return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at); };
  return {line(before), line(after)};
}

// One bounding round a size: a size whose round finds violations leaves no round to refit and
// is not settled (the warning); the output keeps the model of the last size that was settled.
TEST_F(BoundedRuns, RoundLimitReachedKeepsTheLastSettledModel) {
  problem(1, -1);
  ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{0.9}), 0);
  ASSERT_EQ(trv_set_int("crmaxiter", 1), 0);
  trv_run();
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  const std::string out = out_.str();
  const auto warned = out.rfind(" --  Warning: Maximum iterations reached - Constraints could not be guaranteed at this "
                                "point\n");
  ASSERT_NE(warned, std::string::npos) << out;
  const auto settled = out.rfind(" --   Constraints guaranteed within tolerance\n");
  ASSERT_NE(settled, std::string::npos) << out;
  ASSERT_LT(settled, warned) << out;
  // The final report is the last model line.
  EXPECT_EQ(model_lines_around(out, out.size(), " Cp = ").first, model_lines_around(out, settled, " Cp = ").first)
      << out;
  EXPECT_FALSE(chosen().empty()) << out;
}

// The Step 1 of a later iteration builds the model anew on the points it has, as the first one
// did: a bounded output (never enumerated) and an output whose sizes are not enumerated used to
// start their build-up from the model of the earlier build, and with as many terms as their limit
// that model was kept with the coefficients of the earlier points. The bounding points of the
// earlier build lie where the new model is far from the bound, so a first build on the new points
// is the reference.
TEST_F(BoundedRuns, ALaterBuildFitsThePointsItHas) {
  const struct {
    const char* name;
    bool bounded;
  } cases[] = {{"no bound, sizes not enumerated", false}, {"zmax", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = [&] {
      if (c.bounded) ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{0.9}), 0);
      else ASSERT_EQ(trv_set_int("enum1", 0), 0);
    };
    problem(1, -1);  // the peak 1 - (x - 2)^2
    settings();
    trv_run();
    Store& s = store();
    ASSERT_EQ(s.trvstatus, 0) << out_.str();
    const int terms = s.modelsize(1);
    ASSERT_GT(terms, 1) << out_.str();
    std::vector<double> earlier;
    for (int j = 1; j <= s.nbas; ++j) earlier.push_back(s.best_beta(1, j));
    // The valley (x - 2)^2 - 1 at the same points, with the same wiggle.
    for (int i = 0; i <= 12; ++i) {
      const double x = s.xdata(i + 1, 1);
      s.zdata(i + 1, 1) = -1 + (x - 2) * (x - 2) + 0.02 * ((i * 7) % 5 - 2);
    }
    trvsurr1(s, 1, terms, false);
    ASSERT_EQ(s.trvstatus, 0) << out_.str();
    std::map<std::string, double> later;
    for (int j = 1; j <= s.nbas; ++j)
      if (s.best_choice(1, j)) later[std::string(s.bastext_f(j))] = s.best_beta(1, j);

    problem(-1, 1);
    settings();
    ASSERT_EQ(trv_set_intvec("maxterms", std::vector<int>{terms}), 0);
    trv_run();
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    std::map<std::string, double> first;
    for (int j = 1; j <= store().nbas; ++j)
      if (store().best_choice(1, j)) first[std::string(store().bastext_f(j))] = store().best_beta(1, j);
    ASSERT_EQ(later.size(), first.size()) << out_.str();
    for (const auto& [t, b] : first) {
      ASSERT_TRUE(later.count(t)) << t;
      EXPECT_NEAR(later.at(t), b, 1e-9 * std::max(1.0, std::fabs(b))) << t;
    }
  }
}

// A later build of a bounded output that runs out of time before any of its sizes is settled
// keeps the model the earlier build settled, which keeps its bound over the box whatever the
// points, not the unchecked model of its first round.
TEST_F(BoundedRuns, ALaterBuildOutOfTimeKeepsTheEarlierSettledModel) {
  problem(1, -1);
  ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{0.9}), 0);
  trv_run();
  Store& s = store();
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  const std::set<std::string> earlier = chosen();
  std::vector<double> beta;
  for (int j = 1; j <= s.nbas; ++j) beta.push_back(s.best_beta(1, j));
  for (int i = 1; i <= s.ndata; ++i) s.zdata(i, 1) += 0.5;  // the peak lifted over the bound
  s.maxtime = -1;
  trvsurr1(s, 1, s.modelsize(1), false);
  ASSERT_EQ(s.trvstatus, 68) << out_.str();
  EXPECT_EQ(chosen(), earlier) << out_.str();
  for (int j = 1; j <= s.nbas; ++j)
    if (s.best_choice(1, j)) {
      EXPECT_EQ(s.best_beta(1, j), beta[static_cast<std::size_t>(j) - 1]) << j;
    }
  EXPECT_LE(range().second, 0.9 + s.crtol) << out_.str();
}

// An integer output's model value is rounded, so with a lower bound of 0.5 the model breaks it
// wherever it dips below 0.5, which the bounding search only looked for below 0.499 (the bound
// less crtol): the run said "Constraints guaranteed within tolerance" of a model whose rounded
// value was 0 around x = 2.1. The search looks from the rounding threshold of the first whole
// number the bound allows, so the rounded model keeps its bound, and is guaranteed only so.
TEST_F(BoundedRuns, IntegerOutputKeepsItsBoundAfterRounding) {
  problem({3, 3, 2, 1, 1, 0, 0, 0, 0, 1, 1, 2, 3});  // about 3 (x - 2.1)^2
  ASSERT_EQ(trv_set_intvec("zisint", std::vector<int>{1}), 0);
  ASSERT_EQ(trv_set_realvec("zmin", std::vector<double>{0.5}), 0);
  trv_run();
  Store& s = store();
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  ASSERT_FALSE(chosen().empty()) << out_.str();
  for (int i = 0; i <= 2000; ++i)
    ASSERT_GE(std::round(value(1 + i / 1000.0)), 0.5 - s.crtol) << "x = " << 1 + i / 1000.0 << "\n" << out_.str();
}

// The run's time runs out while the program refits a size whose model broke the bound: the
// output keeps the model of the last settled size, not the program's answer, which no bounding
// search has checked. The stand-in optimizer waits out the run's time (the limit its file gives)
// before the second best-subset program answers.
TEST_F(BoundedRuns, TimeRunningOutInARoundKeepsTheLastSettledModel) {
  if (test::release_only("a run timed to end in a program")) GTEST_SKIP();
  problem(1, -1);
  ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{0.9}), 0);
  ASSERT_EQ(trv_set_real("maxtime", 4), 0);
  const fs::path wrapper = dir_ / "slow_perno", count = dir_ / "programs";
  RunSteps steps;
  steps.setup_dirs = [&](Store& st) {
    trv_setup_dirs(st);
    const std::string real(trim_right(st.PERNOEXE));
    std::ofstream(wrapper) << "#!/bin/sh\ncount='" << count.string() << "'\nreal='" << real << "'\n"
                           << R"sh(if [ "$1" = surrogate.pno ]; then
  echo x >> "$count"
  if [ "$(wc -l < "$count")" -eq 2 ]; then
    sleep "$(sed -n 's/^ *maxtime: *\([0-9.eE+-]*\).*/\1/p' "$1")"
    sleep 0.05
  fi
fi
exec "$real" "$@"
)sh";
    fs::permissions(wrapper, fs::perms::owner_all);
    st.PERNOEXE = wrapper.string();
  };
  set_run_steps(steps);
  trv_run();
  restore_run_steps();
  ASSERT_EQ(store().trvstatus, 68) << out_.str();
  const std::string out = out_.str();
  const auto settled = out.rfind(" --   Constraints guaranteed within tolerance\n");
  ASSERT_NE(settled, std::string::npos) << out;
  // The program's answer was reported after the last settled size; the final report is the
  // settled model again.
  const auto [checked, answer] = model_lines_around(out, settled, " Cp = ");
  ASSERT_FALSE(answer.empty()) << out;
  EXPECT_NE(answer, checked) << out;
  EXPECT_EQ(model_lines_around(out, out.size(), " Cp = ").first, checked) << out;
  for (int i = 0; i <= 200; ++i) EXPECT_LE(value(1 + i / 100.0), 0.9 + store().crtol) << out;
}

// A bound the data never come near settles the first round of every size: the output keeps the
// model the searches stored and the bounding search checked (the last model reported before the
// last constraints line), not the last model tried after it (by the back-step, or the program's
// answer that was not taken).
TEST_F(BoundedRuns, SettledSizeKeepsTheCheckedModel) {
  for (const char* option : {"backstepper", "solvemip"}) {
    if (std::string(option) == "solvemip" && test::release_only("the run with solvemip")) continue;
    SCOPED_TRACE(option);
    problem(1, -1);
    ASSERT_EQ(trv_set_int("enum1", 0), 0);
    ASSERT_EQ(trv_set_int(option, 1), 0);
    ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{100}), 0);
    trv_run();
    if (store().trvstatus == 68) GTEST_SKIP() << option << ": time budget used up";
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    const std::string out = out_.str();
    const auto settled = out.rfind(" --   Constraints guaranteed within tolerance\n");
    ASSERT_NE(settled, std::string::npos) << out;
    const auto [checked, kept] = model_lines_around(out, settled, " Cp = ");
    ASSERT_FALSE(checked.empty()) << out;
    EXPECT_EQ(kept, checked) << out;
    EXPECT_GT(chosen().size(), 1u) << out;
  }
}

// The custom constraint z - x1 - x2 - 0.05 <= 0 on 25 points of the square [1, 3]^2, with the
// three candidates x1, x2 and 1 (so that size 3 is the term limit): size 2 settles at BIC 134.46,
// and the refit of size 3 after its bounding round scores 137.64. The output keeps the size-2
// model, as a worse refit of any smaller size would leave it; the run used to settle the
// worse size because the term limit skipped the comparison.
TEST_F(BoundedRuns, TheLastSizeIsKeptOnlyWhenItBettersTheCriterion) {
  std::ostringstream f;
  f << "ninputs 2\nnoutputs 1\nxmin 1 1\nxmax 3 3\nzlabels z\nmaxiter 1\nusescratch 0\nprint_to_file 0\n"
       "maxtime 600\ncrncustom 1\nbegin_customcon\n1 z - x1 - x2 - 0.05\nend_customcon\nndata 25\nbegin_data\n";
  const double z[25] = {7.5, 10.5,   15,   21,     28.5,  7.75, 10.375, 14.5, 20.125, 27.25, 8,  10.25, 14,
                        19.25, 26, 8.25, 10.125, 13.5, 18.375, 24.75, 8.5,  10,   13,     17.5, 23.5};
  for (int i = 0; i < 25; ++i) f << 1 + (i / 5) / 2.0 << ' ' << 1 + (i % 5) / 2.0 << ' ' << z[i] << '\n';
  f << "end_data\n";
  run_text(f.str());
  Store& s = store();
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  const std::string out = out_.str();
  // Every settled size's model, and the one the output keeps.
  std::vector<std::pair<std::string, double>> settled;
  for (auto at = out.find(" --   Constraints guaranteed within tolerance\n"); at != std::string::npos;
       at = out.find(" --   Constraints guaranteed within tolerance\n", at + 1)) {
    const std::string line = model_lines_around(out, at, " BIC = ").first;
    settled.emplace_back(line, std::stod(line.substr(6)));
  }
  ASSERT_GE(settled.size(), 2u) << out;
  const auto best = std::min_element(settled.begin(), settled.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(model_lines_around(out, out.size(), " BIC = ").first, best->first) << out;
  EXPECT_EQ(s.modelsize(1), 2) << out;
}

// The last model line of output `label` in a listing (" ... with<label> = ..."), or "".
std::string last_listed_model(const std::filesystem::path& listing, const std::string& label) {
  std::ifstream lst(listing);
  std::string line, model;
  while (std::getline(lst, line))
    if (line.find(" with" + label + " = ") != std::string::npos) model = line;
  return model;
}

// The value of a basis as the listing prints it, over the inputs given by label: products of
// factors "v", "v^p", "ln(v)" and "exp(v)".
double listed_basis_value(const std::string& basis, const std::map<std::string, double>& inputs) {
  double v = 1;
  std::istringstream factors(basis);
  for (std::string f; std::getline(factors, f, '*');) {
    if (f.rfind("ln(", 0) == 0 || f.rfind("exp(", 0) == 0) {
      const bool ln = f[0] == 'l';
      const double x = inputs.at(f.substr(ln ? 3 : 4, f.size() - (ln ? 4 : 5)));
      v *= ln ? std::log(x) : std::exp(x);
    } else if (const auto hat = f.find('^'); hat != std::string::npos) {
      v *= std::pow(inputs.at(f.substr(0, hat)), std::stod(f.substr(hat + 1)));
    } else {
      v *= inputs.at(f);
    }
  }
  return v;
}

// The value of a model line of the listing ("... with z = c1 * x1 + c2 * x1*x2^2 - c3") at the
// inputs given by label.
double listed_model_value(const std::string& line, const std::map<std::string, double>& inputs) {
  std::string rhs = line.substr(line.find(" = ", line.find(" with")) + 3);
  double v = 0, sign = 1;
  std::istringstream in(rhs);
  for (std::string w; in >> w;) {
    if (w == "+" || w == "-") {
      sign = w == "-" ? -1 : 1;
      continue;
    }
    const double c = std::stod(w);
    std::string star, basis;
    const auto at = in.tellg();
    if (in >> star && star == "*" && in >> basis) {
      v += sign * c * listed_basis_value(basis, inputs);
    } else {
      in.clear();
      in.seekg(at);
      v += sign * c;
    }
    sign = 1;
  }
  return v;
}

// The value at x of a model line of one input labelled x.
double listed_model_value(const std::string& line, double x) { return listed_model_value(line, {{"x", x}}); }

// The last model line of the integer output z in a listing with its rounding taken off
// ("... with z =  nint( c1 * x - c2 )" becomes "... with z =   c1 * x - c2 "); "" without one.
std::string rounded_listed_model(const std::filesystem::path& listing) {
  std::string model = last_listed_model(listing, "z");
  const auto open = model.find("nint(");
  if (open == std::string::npos) return "";
  model.erase(model.rfind(')'));
  model.erase(open, 5);
  return model;
}

// A custom constraint z - 0.9 + 0.2 (x - 2) <= 0 on the peak: the model of the real program
// keeps it over the whole box.
TEST_F(OptimizerRuns, CustomConstraintHoldsOverTheBox) {
  TREVO_RELEASE_ONLY("a bounded whole run through the optimizer program");
  std::ostringstream f;
  f << "ninputs 1\nnoutputs 1\nxlabels x\nzlabels z\nxmin 1\nxmax 3\nmonomialpower 2 3\nmaxiter 1\nmodeler 2\n"
       "sigma 0\ncrncustom 1\nbegin_customcon\n1 z - 0.9 + 0.2*(x-2)\nend_customcon\nndata 13\nbegin_data\n";
  for (int i = 0; i <= 12; ++i) {
    const double x = 1 + i / 6.0;
    f << x << " " << 1 - (x - 2) * (x - 2) + 0.02 * ((i * 7) % 5 - 2) << "\n";
  }
  f << "end_data\n";
  std::ofstream(dir_ / "custom.trv") << f.str();
  const auto [status, out] = run_trevo(dir_, "custom.trv");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" --   Constraints guaranteed within tolerance\n"), std::string::npos) << out;
  const std::string model = last_listed_model(dir_ / "custom.lst", "z");
  ASSERT_FALSE(model.empty());
  double worst = -1e300;
  for (int i = 0; i <= 400; ++i) {
    const double x = 1 + i / 200.0;
    worst = std::max(worst, listed_model_value(model, x) - 0.9 + 0.2 * (x - 2));
  }
  EXPECT_LE(worst, 0.001) << model;
  EXPECT_LT(worst, 0.1) << model;  // not a model far below the bound: it still fits the data
  EXPECT_NE(model.find("x^2"), std::string::npos) << model;
}

// An integer output, z = round(1.35 x) on [0, 2], under the custom constraint z <= 2.9: its value
// is the model rounded, so the model must stay below 2.5 wherever it rounds. The program's rows
// held the model itself to 2.9 at the points where the rounded value broke it, so every round
// found those points again, and the run ended with the empty model. Every route now keeps a
// model of x whose rounded values keep the constraint over the box; so too under (z - 2)^2 <= 1,
// whose whole numbers 1 to 3 bound the model's value on both sides.
TEST_F(OptimizerRuns, IntegerOutputKeepsItsCustomConstraintAfterRounding) {
  TREVO_RELEASE_ONLY("bounded whole runs through the optimizer program and the GAMS stand-in");
  struct Case {
    const char* constraint;
    double least, greatest;  // the whole numbers that keep it
  };
  for (const Case c : {Case{"z - 2.9", -1e9, 2}, Case{"(z-2)^2 - 1", 1, 3}})
    for (const char* route : {"", "usegams 1\n", "builder 0\n", "builder 0\nusegams 1\n"}) {
      SCOPED_TRACE(std::string(c.constraint) + " " + route);
      std::ostringstream f;
      f << "ninputs 1\nnoutputs 1\nxlabels x\nzlabels z\nxmin 0\nxmax 2\nzisint 1\nmaxiter 1\n" << route
        << "crncustom 1\nbegin_customcon\n1 " << c.constraint << "\nend_customcon\nndata 21\nbegin_data\n";
      for (int i = 0; i <= 20; ++i) f << i / 10.0 << " " << std::round(1.35 * i / 10.0) << "\n";
      f << "end_data\n";
      std::ofstream(dir_ / "whole.trv") << f.str();
      const auto [status, out] = run_trevo(dir_, "whole.trv");
      ASSERT_EQ(status, 0) << out;
      const std::string model = rounded_listed_model(dir_ / "whole.lst");
      ASSERT_NE(model.find("* x"), std::string::npos) << model << out;
      for (int i = 0; i <= 2000; ++i) {
        const double x = i / 1000.0, z = std::round(listed_model_value(model, x));
        ASSERT_LE(z, c.greatest) << "x = " << x << ": " << model;
        ASSERT_GE(z, c.least) << "x = " << x << ": " << model;
      }
    }
}

// An integer output under a ceiling z <= 409.586 - 10.288 x: the search over the model's value
// shifted by up to a half finds points whose rounded value keeps the ceiling, while the rounded
// model broke it by 0.48 near x = 3.99, beside the points the program held; the probe of the box
// with the rounded value finds such breaks, and the model keeps the ceiling on a dense grid.
TEST_F(OptimizerRuns, IntegerOutputKeepsACeilingBetweenTheSearchedPoints) {
  TREVO_RELEASE_ONLY("a bounded whole run through the optimizer program");
  std::ostringstream f;
  f << "ninputs 1\nnoutputs 1\nxlabels x\nzlabels z\nxmin 1.512\nxmax 4.115\nlinfcns 1\nconstant 1\n"
       "logfcns 1\nexpfcns 1\nmonomialpower -2 2\nmodeler 2\nmaxiter 1\nzisint 1\nzmin 156.0\nbuilder 0\n"
       "crncustom 1\nbegin_customcon\n1 z - (409.5860903) - (-10.28815982)*x\nend_customcon\nndata 18\nbegin_data\n";
  const double data[][2] = {{2.1256701968823757, 142}, {3.4394183897345743, 299}, {3.996399251799944, 410},
                            {3.7519963222475616, 357}, {2.7342639935014312, 200}, {2.1552946806166235, 144},
                            {3.3890265057557896, 291}, {1.6870276565158406, 110}, {3.317654585904565, 279},
                            {2.2917102016608606, 156}, {2.7818449158931995, 206}, {2.3660986878517276, 162},
                            {2.63083141210422, 189},    {3.5924928240671585, 326}, {3.072539038581516, 243},
                            {2.835693271281988, 212},   {2.112716559810943, 141},  {3.76432162970914, 360}};
  for (const auto& p : data) f << std::setprecision(17) << p[0] << " " << p[1] << "\n";
  f << "end_data\n";
  std::ofstream(dir_ / "ceiling.trv") << f.str();
  const auto [status, out] = run_trevo(dir_, "ceiling.trv");
  ASSERT_EQ(status, 0) << out;
  const std::string model = rounded_listed_model(dir_ / "ceiling.lst");
  ASSERT_NE(model.find("* x"), std::string::npos) << model << out;
  // The last size's end says whether the constraint was settled.
  const std::string last_end = out.substr(out.rfind(" --  "));
  ASSERT_EQ(last_end.find("could not be guaranteed"), std::string::npos) << out;
  double worst = -1e300, at = 0;
  for (int i = 0; i <= 40000; ++i) {
    const double x = 1.512 + (4.115 - 1.512) * i / 40000;
    const double g = std::round(listed_model_value(model, x)) - 409.5860903 + 10.28815982 * x;
    if (g > worst) worst = g, at = x;
  }
  EXPECT_LE(worst, 0.001) << "x = " << at << ": " << model << "\n" << out;
}

// An integer output of two inputs under a floor z >= 113.58 + 4.709 x1 - 42.81 x2. Its rounded
// model broke the floor by 0.12 in strips far narrower than any grid of the box, beside the points
// where the program held the model at the rounding's threshold, and every size ended "not proven".
// The rows now hold the model where whatever it rounds to keeps the floor, which the search over
// the model's value shifted by up to a half can prove: every size ends guaranteed, and the model
// less a half keeps the floor over a dense grid (a smooth function, so no strip is missed: the
// rounded value is never below it).
TEST_F(OptimizerRuns, IntegerOutputOfTwoInputsKeepsAFloorWhateverItRoundsTo) {
  TREVO_RELEASE_ONLY("a bounded whole run through the optimizer program");
  fs::copy_file(fs::path(TREVO_TEST_DATA) / "formulations" / "integer_floor_two_inputs.trv", dir_ / "floor.trv");
  const auto [status, out] = run_trevo(dir_, "floor.trv");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("not proven"), std::string::npos) << out;
  EXPECT_EQ(out.find("could not be guaranteed"), std::string::npos) << out;
  const std::string model = rounded_listed_model(dir_ / "floor.lst");
  ASSERT_NE(model.find("* x"), std::string::npos) << model << out;
  double shifted = -1e300, rounded = -1e300;
  std::map<std::string, double> at;
  for (int i = 0; i <= 400; ++i)
    for (int j = 0; j <= 400; ++j) {
      const double x1 = 1.608 + (3.75 - 1.608) * i / 400, x2 = 1.839 + (4.172 - 1.839) * j / 400;
      const double m = listed_model_value(model, {{"x1", x1}, {"x2", x2}});
      const double floor = 113.5804065 + 4.70868845 * x1 - 42.81112954 * x2;
      shifted = std::max(shifted, floor - (m - 0.5));
      if (floor - std::round(m) > rounded) rounded = floor - std::round(m), at = {{"x1", x1}, {"x2", x2}};
    }
  EXPECT_LE(shifted, 0.001) << model;
  EXPECT_LE(rounded, 0.001) << "x1 = " << at["x1"] << ", x2 = " << at["x2"] << ": " << model;
}

// A custom constraint on a logarithm of the output, log(w + 1) <= 2.2, which the exact law
// w = A b - 1 keeps: the bounding rounds give the program rows nonlinear in the coefficients, and
// the run still ends normally with the law, its constraint guaranteed.
TEST_F(OptimizerRuns, CustomConstraintOnALogarithmOfTheOutput) {
  TREVO_RELEASE_ONLY("a bounded whole run through the optimizer program");
  std::ostringstream f;
  f << "ninputs 2\nnoutputs 1\nxlabels A b\nzlabels w\nxmin 1 1\nxmax 3 3\nmonomialpower 2\nmulti2power 1\n"
       "maxiter 1\ncrncustom 1\nbegin_customcon\n1 log(w + 1) - 2.2\nend_customcon\nndata 12\nbegin_data\n";
  for (const double a : {1.0, 1.7, 2.4, 3.0})
    for (const double b : {1.0, 2.0, 3.0}) f << a << " " << b << " " << a * b - 1 << "\n";
  f << "end_data\n";
  std::ofstream(dir_ / "logcon.trv") << f.str();
  const auto [status, out] = run_trevo(dir_, "logcon.trv");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find(" --   Constraints guaranteed within tolerance\n"), std::string::npos) << out;
  const std::string model = last_listed_model(dir_ / "logcon.lst", "w");
  const auto at = model.find(" * A*b");
  ASSERT_NE(at, std::string::npos) << model;
  EXPECT_NEAR(std::stod(model.substr(model.rfind(' ', at - 1) + 1)), 1.0, 1e-6) << model;
}

// An output of some -1e8 on three inputs (44 points, AICc, sigma 0) under zmin and a custom
// constraint z <= -2.9e6: at 7 terms the best subset's coefficients are some 1e10 and cancel in
// the bounding rows, and the program's answer broke one of them by 4.89 (1.7e-6 of its
// constant): "numerical failure", and the run ended with code 33, by enumeration's route and the
// program's alike. Now both end normally, the final model within both bounds over a grid of the
// box.
TEST_F(BoundedRuns, CoefficientsThatCancelInTheBoundingRowsEndNormally) {
  TREVO_RELEASE_ONLY("bounded whole runs through the optimizer program");
  std::ifstream file(fs::path(TREVO_TEST_DATA) / "formulations" / "cancelling_row.trv");
  ASSERT_TRUE(file);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const double zmin = -713618256.30431867, zmax = -2900789.17192087;
  for (const char* route : {"", "builder 0\nenum1 0\n"}) {
    SCOPED_TRACE(*route ? "builder 0" : "enum1 -1");
    const std::string input = text + route;
    run_input(input);
    Store& s = store();
    if (s.trvstatus == 68) GTEST_SKIP() << "time budget used up";
    ASSERT_EQ(s.trvstatus, 0) << out_.str();
    EXPECT_GT(s.trv_nmip, 0);
    // The stored model on a grid of 21^3 points of [0.5, 3]^3, each basis worked out here.
    double lo = 1e300, hi = -1e300;
    for (int a = 0; a <= 20; ++a)
      for (int b = 0; b <= 20; ++b)
        for (int c = 0; c <= 20; ++c) {
          const double x[3] = {0.5 + a / 8.0, 0.5 + b / 8.0, 0.5 + c / 8.0};
          double v = 0;
          for (int j = 1; j <= s.nbas; ++j) {
            if (!s.best_choice(1, j)) continue;
            const std::string t(s.bastext_f(j));
            double f = t == "1.00" ? 1.0 : -1.0;
            for (int i = 0; i < 3; ++i) {
              const std::string in = "x" + std::to_string(i + 1);
              if (t == in) f = x[i];
              if (t == "log(" + in + ")") f = std::log(x[i]);
              if (t == in + "**0.5") f = std::sqrt(x[i]);
              if (t == in + "**3") f = x[i] * x[i] * x[i];
            }
            ASSERT_NE(f, -1.0) << t;
            v += s.best_beta(1, j) * f;
          }
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
    EXPECT_GE(lo, zmin - 1e-6 * std::fabs(zmin)) << out_.str();
    EXPECT_LE(hi, zmax + 1e-6 * std::fabs(zmax)) << out_.str();
    EXPECT_LT(lo, 0.5 * zmin);  // the model spans the output's range, it is no constant
  }
}

// The custom constraint z1 - 0.9 + 0.2 (x1 - 2) <= 0 on the peak, with the input scaled by 10:
// the constraint is the user's, in the user's units. It holds at every bounding point with the
// point's input multiplied back, and over the whole box.
TEST_F(BoundedRuns, CustomConstraintHoldsInTheUsersUnitsUnderScaling) {
  TREVO_RELEASE_ONLY("a bounded whole run through the optimizer program");
  std::ostringstream f;
  f << "ninputs 1\nnoutputs 1\nxmin 1\nxmax 3\nxfactors 10\nmonomialpower 2 3\nmaxiter 1\nmodeler 2\n"
       "sigma 0\nmaxtime 600\ncrncustom 1\nbegin_customcon\n1 z1 - 0.9 + 0.2*(x1-2)\nend_customcon\n"
       "ndata 13\nbegin_data\n";
  for (int i = 0; i <= 12; ++i) {
    const double x = 1 + i / 6.0;
    f << x << " " << 1 - (x - 2) * (x - 2) + 0.02 * ((i * 7) % 5 - 2) << "\n";
  }
  f << "end_data\n";
  // The input is read in this process, so that the bounding set can be looked at after the run.
  const std::string input = f.str();
  run_input(input);
  Store& s = store();
  if (s.trvstatus == 68) GTEST_SKIP() << "time budget used up";
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  ASSERT_EQ(s.crset.size(), 1u);
  ASSERT_TRUE(s.xscaling);
  EXPECT_NE(out_.str().find(" --   Constraints guaranteed within tolerance\n"), std::string::npos) << out_.str();
  const auto limit = [](double x) { return 0.9 - 0.2 * (x - 2); };
  const CRELEM& r = s.crset[0];
  int custom = 0;
  for (int p = 1; p <= r.crndata; ++p) {
    if (!(r.crtype(p) & 4)) continue;
    ++custom;
    double z = 0;
    for (int j = 1; j <= s.nbas; ++j)
      if (s.best_choice(1, j)) z += s.best_beta(1, j) * r.crxij(p, j);
    const double x = r.crxdata(p, 1) * 10;
    EXPECT_LE(z, limit(x) + s.crtol) << "point " << p << " at x = " << x;
  }
  EXPECT_GT(custom, 0) << out_.str();
  double worst = -1e300;
  for (int i = 0; i <= 400; ++i) {
    const double x = 1 + i / 200.0;
    worst = std::max(worst, value(x / 10) - limit(x));
  }
  EXPECT_LE(worst, s.crtol) << out_.str();
  EXPECT_GT(worst, -0.1) << out_.str();  // not a model far below the limit: it still fits the data
}

}  // namespace
// The bound holds over the extrapolation box, which reaches below 0 where the input box does not:
// the logarithm of x1, a candidate on the input box, has no value at the bounding points there.
// It is eliminated there as a power without a value is, on the build-up's route and on the
// best-subset program's, and the run ends normally; no bounding point holds a value that is not
// a number (before, the program's file held NaN and the run ended with code 33).
TEST_F(BoundedRuns, ALogarithmWithoutAValueAtABoundingPointIsEliminated) {
  TREVO_RELEASE_ONLY("bounded whole runs through the optimizer program");
  std::ostringstream f;
  f << std::setprecision(12) << "ninputs 2\nnoutputs 1\nxmin 1 1\nxmax 3 3\nlogfcns 1\nmaxiter 1\nmaxtime 600\n"
       "zmin 0.5\nextrapxmin -1 1\nextrapxmax 3 3\nndata 15\nbegin_data\n";
  for (int i = 1; i <= 15; ++i) {
    const double x1 = 1 + 2 * std::fmod(i * 0.6180339887, 1.0), x2 = 1 + 2 * std::fmod(i * 0.4142135624, 1.0);
    f << x1 << " " << x2 << " " << 2 * std::log(x1) + 0.5 * x2 << "\n";
  }
  f << "end_data\n";
  for (const char* route : {"", "builder 0\nenum1 0\n"}) {
    SCOPED_TRACE(*route ? "builder 0" : "build-up");
    run_input(f.str() + route);
    Store& s = store();
    if (s.trvstatus == 68) GTEST_SKIP() << "time budget used up";
    ASSERT_EQ(s.trvstatus, 0) << out_.str();
    EXPECT_NE(out_.str().find("Warning: eliminating basis log(X1)\n"), std::string::npos) << out_.str();
    const CRELEM& r = s.crset[0];
    ASSERT_GT(r.crndata, 0);
    bool below_zero = false;
    for (int p = 1; p <= r.crndata; ++p) {
      below_zero = below_zero || r.crxdata(p, 1) <= 0;
      for (int j = 1; j <= s.nbas; ++j) EXPECT_FALSE(std::isnan(r.crxij(p, j))) << "point " << p << " basis " << j;
    }
    EXPECT_TRUE(below_zero);
  }
}

}  // namespace trv
