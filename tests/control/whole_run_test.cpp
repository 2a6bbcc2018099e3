// Whole console runs on small input files: what the user sees on the console and the code the
// run ends with, for inputs that are easy to get wrong.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "support/sanitizers.h"
#include "support/store_fixture.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string console;
  // Number of console lines that contain `text`.
  int lines_with(const std::string& text) const {
    int n = 0;
    for (size_t p = console.find(text); p != std::string::npos; p = console.find(text, p + text.size())) ++n;
    return n;
  }
};

class WholeRun : public StoreInTempDir {
 protected:
  Outcome run(const std::string& input, std::vector<std::string> args = {"case.trv"}) {
    if (!input.empty()) std::ofstream("case.trv") << input;
    out_.str("");
    reset_store(s);
    const int code = trv_main(args);
    return {code, out_.str()};
  }
};

// Two inputs on [0, 1]^2 with the output given by f, on a 4 x 4 grid.
template <class F>
std::string grid_problem(const std::string& options, F f) {
  std::string text = "ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\nmaxiter 1\nusescratch 0\n" + options + "ndata 16\nbegin_data\n";
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double x1 = i / 3.0, x2 = j / 3.0;
      char row[128];
      std::snprintf(row, sizeof row, "%.17g %.17g %.17g\n", x1, x2, f(x1, x2));
      text += row;
    }
  return text + "end_data\n";
}

TEST_F(WholeRun, TextRowLongerThanItsFieldIsRefusedNotCut) {
  // 8192 characters fit exactly; one more used to be cut silently (an ending x2^2 became x2).
  auto text_of = [](size_t length) {
    const std::string tail = "+x2^2";
    return "x1" + std::string(length - 2 - tail.size(), ' ') + tail;
  };
  struct Case {
    const char* what;
    std::string section;
    int code;
    const char* line;
  };
  const std::string base = "ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\nusescratch 0\nmaxiter 1\n";
  const Case cases[] = {
      {"custom basis", "ncustombas 1\nbegin_custombas\n" + text_of(8193) + "\nend_custombas\n", 79,
       " Custom basis function in line 9 is longer than 8192 characters"},
      {"custom constraint", "crncustom 1\nbegin_customcon\n1 " + text_of(8193) + "\nend_customcon\n", 84,
       " Custom constraint in line 9 is longer than 8192 characters"},
      {"transformation", "ntrans 1\nbegin_transforms\n" + text_of(8193) + "\nend_transforms\n", 95,
       " Output transformation in line 9 is longer than 8192 characters"},
      {"custom basis of 8192 characters",
       "ncustombas 1\nbegin_custombas\n" + text_of(8192) + "\nend_custombas\nndata 2\nbegin_data\n0.5 0.5 1\n0.25 0.75 2\nend_data\n",
       0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(base + c.section);
    EXPECT_EQ(r.code, c.code) << r.console;
    if (c.line) {
      EXPECT_EQ(r.lines_with(std::string(c.line) + "\n"), 1) << r.console;
    }
  }
}

// The time budget runs out while the least-squares chain handles a fit it rejects (x1, x2 and the
// custom basis x1 + x2): the full enumeration ends there, and the model it stored stands, that of the
// sizes before.
TEST_F(WholeRun, TimeUpAtARejectedFitOfTheFullEnumerationKeepsItsModel) {
  auto problem = [](int maxterms) {
    return grid_problem("ncustombas 1\nbegin_custombas\nx1 + x2\nend_custombas\nenumall -1\ntolabsmetric -1e30\n"
                        "maxterms " + std::to_string(maxterms) + "\n",
                        [](double x1, double x2) { return 2 + x1 + 3 * x2 + 0.3 * std::sin(9 * x1 + 5 * x2); });
  };
  // The quality report of the output's model.
  auto report = [](const std::string& console) {
    const size_t from = console.find("Quality metrics for output");
    return from == std::string::npos ? std::string() : console.substr(from, console.find(" MAD:", from) - from);
  };
  const Outcome sizes_before = run(problem(2));
  ASSERT_EQ(sizes_before.code, 0) << sizes_before.console;
  ASSERT_FALSE(report(sizes_before.console).empty());

  // The clock passes the budget at the first fit of the enumeration that the chain's first method
  // rejects (the full fit before it is rejected too).
  const Store& s = store();
  long long before = 0;
  set_cpu_clock([&s, &before] {
    if (s.trv_nsubsets == 0) before = s.trv_olrdgels_fails;
    return s.trv_olrdgels_fails > before ? 1e9 : 0.0;
  });
  const Outcome cut = run(problem(3));
  set_cpu_clock({});
  EXPECT_EQ(cut.code, 68) << cut.console;
  EXPECT_EQ(report(cut.console), report(sizes_before.console)) << cut.console;
}

TEST_F(WholeRun, OutputTooLargeOrTooSmallToFitIsNamedInOneWarning) {
  struct Case {
    double unit;
    const char* warning;  // nullptr: none
  };
  // Squares of 1e160 overflow, squares of 1e-160 underflow (every model then fits "exactly").
  const Case cases[] = {{1e160, " Warning: the values of output Z1 are too large to fit"},
                        {1e-160, " Warning: the values of output Z1 are too small to fit"},
                        {1e150, nullptr},
                        {1e-150, nullptr}};
  for (const Case& c : cases) {
    const Outcome r = run(grid_problem("", [&](double x1, double x2) { return c.unit * (2 + x1 + 3 * x2); }));
    EXPECT_EQ(r.code, 0) << c.unit << r.console;
    if (c.warning) {
      EXPECT_EQ(r.lines_with(c.warning), 1) << c.unit << r.console;
      EXPECT_NE(r.console.find("scalez"), std::string::npos) << c.unit;
    } else {
      EXPECT_EQ(r.lines_with("to fit (their squares"), 0) << c.unit << r.console;
    }
  }
}

TEST_F(WholeRun, OutputWhoseErrorSumsReachNoModelIsNamedInOneWarning) {
  // A plane plus a wave no candidate follows: every error sum of an output of some 1e16 is above
  // 1e30, which the criteria that take it as it is read as "no model".
  const auto at = [](double scale) {
    return [scale](double x1, double x2) { return scale * (2 + x1 + 3 * x2 + 0.3 * std::sin(9 * x1 + 5 * x2)); };
  };
  const std::string warning = " Warning: no model has been found for output Z1: its error sums reach 1e30";
  struct Case {
    const char* options;
    double scale;
    bool warned;
  };
  // Under MSE at 1e16 the plane of three terms scores 6.1e30: below the 1e31 the search starts from,
  // it is kept (the sizes before it score more and do not end the search); at 1e17 nothing is.
  const Case cases[] = {
      {"modeler 5\n", 1e17, true},           {"modeler 2\n", 1e16, true},
      {"modeler 1\ncvxbic 1\n", 1e16, true}, {"modeler 1\n", 1e16, false},  // a logarithm: a model
      {"modeler 5\n", 1e16, false},          {"modeler 5\n", 1e13, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " at " + std::to_string(c.scale));
    const Outcome r = run(grid_problem(c.options, at(c.scale)));
    EXPECT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(r.lines_with(warning), c.warned ? 1 : 0) << r.console;
    EXPECT_EQ(r.console.find("Quality metrics for output Z1") == std::string::npos, c.warned) << r.console;
  }
}

TEST_F(WholeRun, GroupConstraintNoChoiceCanMeetIsNamedInOneWarning) {
  struct Case {
    const char* constraint;
    const char* named;  // nullptr: the constraint can be met
  };
  const Case cases[] = {
      {"1 1 nmt -5", "group 1 nmt -5"},
      {"1 -1 atl 1000000000", "group 1 atl 1000000000"},
      {"1 1 atl 3", "group 1 atl 3"},  // the group has two members
      {"1 1 atl 2", nullptr},
      {"1 1 nmt 0", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constraint);
    const Outcome r = run(grid_problem("ngroups 1\n", [](double x1, double x2) { return 1 + x1 + 2 * x2; }) +
                          "begin_groups\n1 lin -1\nend_groups\nbegin_groupcon\n" + c.constraint + "\nend_groupcon\n");
    EXPECT_EQ(r.code, 0) << r.console;
    if (c.named) {
      EXPECT_EQ(r.lines_with(" Warning: no choice of bases can meet the group constraint \"" + std::string(c.named) +
                             "\" of output Z1"),
                1)
          << r.console;
    } else {
      EXPECT_EQ(r.lines_with("can meet the group constraint"), 0) << r.console;
    }
  }
}

TEST_F(WholeRun, GroupConstraintsThatTogetherRuleOutEveryChoiceAreNamedInOneWarning) {
  // Group 1 (x1) must have a member, requires group 2 (x2) and excludes it: no choice meets all
  // three, though each can be met; without the first rule the model leaves both groups out.
  const char* warning = " Warning: no choice of bases meets the group constraints of output Z1 together";
  struct Case {
    const char* constraints;
    bool warned;
  };
  const Case cases[] = {
      {"1 1 atl 1\n1 1 req 2\n1 1 xcl 2\n", true},
      {"1 1 req 2\n1 1 xcl 2\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constraints);
    const Outcome r = run(grid_problem("ngroups 2\n", [](double x1, double x2) { return 1 + x1 + 2 * x2; }) +
                          "begin_groups\n1 lin 1\n2 lin 2\nend_groups\nbegin_groupcon\n" + c.constraints +
                          "end_groupcon\n");
    EXPECT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(r.lines_with(warning), c.warned ? 1 : 0) << r.console;
    EXPECT_EQ(r.console.find("Quality metrics for output Z1") == std::string::npos, c.warned) << r.console;
  }
}

// Group 3 (x1 and x2) must have both members: every choice of one basis breaks the rule, so the
// build-up alone (enum1 0), which adds one basis at a time from the empty model, finds none and
// says so, naming the searches that look at whole choices; it does not claim that no choice meets
// the rules (before, it did). The back-step, which drops bases from the full model, the
// enumeration and the best-subset program find a model.
TEST_F(WholeRun, AnAtLeastRuleTheBuildUpCannotReachIsNotSaidToRuleOutEveryChoice) {
  const char* none = " Warning: no choice of bases meets the group constraints of output Z1 together";
  const char* stepwise = " Warning: adding or dropping one basis at a time, the search found no choice of bases that "
                         "meets the group constraints of output Z1; its model stays empty.";
  struct Case {
    const char* route;
    bool modelled;
  };
  const Case cases[] = {{"enum1 0\n", false}, {"enum1 0\nbackstepper 1\n", true}, {"", true}, {"builder 0\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    if (*c.route == 'b' && test::release_only("the best-subset program")) continue;
    const Outcome r =
        run(grid_problem(std::string("ngroups 3\nmaxtime 600\n") + c.route,
                         [](double x1, double x2) { return 1 + x1 + 2 * x2 + 0.1 * std::sin(7 * x1 * x2); }) +
            "begin_groups\n1 lin 1\n2 lin 2\n3 lin 1 2\nend_groups\nbegin_groupcon\n3 1 atl 2\nend_groupcon\n");
    if (r.code == 68) GTEST_SKIP() << "time budget used up";
    EXPECT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(r.lines_with(none), 0) << r.console;
    EXPECT_EQ(r.lines_with(stepwise), c.modelled ? 0 : 1) << r.console;
    EXPECT_EQ(r.console.find("Quality metrics for output Z1") != std::string::npos, c.modelled) << r.console;
  }
}

TEST_F(WholeRun, MessagesBlameWhatIsWrong) {
  struct Case {
    const char* what;
    std::string input;
    int code;
    std::vector<std::string> lines;
  };
  const std::string head = "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\n";
  const Case cases[] = {
      {"ntrans above noutputs, before the data", head + "ntrans 3\nndata 2\nbegin_data\n0 1\n1 2\nend_data\n", 96,
       {" NTRANS found in line 5"}},
      {"fewer data rows than ndata", head + "ndata 3\nbegin_data\n0 1\n1 2\nend_data\n", 86,
       {" Unexpected character in input file at line 9", " The section ends in line 9 after 2 of its 3 rows"}},
      {"ntestsets after ntestdata", head + "ntestdata 2\nntestsets 2\n", 8,
       {" NTESTSETS found in line 6 after NTESTDATA or NTESTSAMPLE; it must come before them"}},
      {"negative ncustombas", head + "ncustombas -2\n", 8, {" Negative NCUSTOMBAS found in line 5"}},
      {"negative crncustom", head + "crncustom -1\n", 8, {" Negative CRNCUSTOM found in line 5"}},
      {"negative ntestsets", head + "ntestsets -1\n", 8, {" Negative NTESTSETS found in line 5"}},
      {"nbank below -1", head + "ndata 5\nnbank -2\n", 8, {" Negative NBANK found in line 6"}},
      {"reserved label prefix", "ninputs 2\nnoutputs 1\nxlabels a trv_b\n", 133,
       {" Syntax error in XLABEL for variable 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.input);
    EXPECT_EQ(r.code, c.code) << r.console;
    for (const auto& line : c.lines) EXPECT_EQ(r.lines_with(line + "\n"), 1) << line << "\n" << r.console;
    EXPECT_EQ(r.lines_with("Insufficient memory"), 0) << r.console;
  }
}

TEST_F(WholeRun, InputThatIsNoFileCannotBeOpened) {
  fs::create_directory("dir.trv");
  ASSERT_EQ(mkfifo("fifo.trv", 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"dir.trv"}, 4},
      {{"dir"}, 4},
      {{"fifo.trv"}, 4},  // a FIFO would wait for a writer for ever
      {{"/dev/null"}, 4},
      {{"nosuch.trv"}, 3},
  };
  for (const auto& c : cases) {
    const Outcome r = run("", c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << "\n" << r.console;
  }
  // A name that exists only with a trailing blank: blanks are dropped, and the user is told.
  std::ofstream("spaced.trv ") << "\n";
  const Outcome r = run("", {"spaced.trv "});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.lines_with(" Blanks before and after the input file argument are not part of the file name.\n"), 1)
      << r.console;
}

// The listing of the last run, line by line.
std::vector<std::string> listing_lines(const std::string& name = "case.lst") {
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& head) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(head, 0) == 0) out.push_back(l);
  return out;
}

// The console lines of the models found for output `label` ("Cp = ... withZ2 = ...").
std::vector<std::string> model_lines(const std::string& console, const std::string& label) {
  std::vector<std::string> out;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);)
    if (line.find("with" + label + " = ") != std::string::npos) out.push_back(line);
  return out;
}

// One input on [1, 2]; rows "x z1 ... " from the given columns.
std::string one_input_problem(const std::string& options, const std::vector<std::vector<double>>& outputs) {
  const int n = static_cast<int>(outputs.front().size());
  std::string text = "ninputs 1\nnoutputs " + std::to_string(outputs.size()) +
                     "\nxmin 1\nxmax 2\nmaxiter 1\nusescratch 0\n" + options + "ndata " + std::to_string(n) +
                     "\nbegin_data\n";
  for (int i = 0; i < n; ++i) {
    char cell[64];
    std::snprintf(cell, sizeof cell, "%.17g", 1.0 + i / (n - 1.0));
    text += cell;
    for (const auto& z : outputs) {
      std::snprintf(cell, sizeof cell, " %.17g", z[static_cast<size_t>(i)]);
      text += cell;
    }
    text += "\n";
  }
  return text + "end_data\n";
}

TEST_F(WholeRun, SigmaFallbackOfOneOutputIsNotTheNextOutputsSigma) {
  // Output 1 cannot be fitted at all (values at the edge of the double range), so Cp with
  // sigma 0 falls back to 1 for it; output 2 must still estimate its own sigma, exactly as in a
  // run of output 2 alone.
  std::vector<double> huge, z;
  for (int i = 0; i < 20; ++i) {
    const double x = 1.0 + i / 19.0;
    huge.push_back(i % 2 ? -1.7e308 : 1.7e308);
    z.push_back(1 + 2 * x + 0.1 * std::sin(7.0 * i));
  }
  const std::string options = "modeler 2\nsigma 0\nenum1 0\nmonomialpower 2\n";
  const Outcome both = run(one_input_problem(options + "zlabels Z1 Z2\n", {huge, z}));
  ASSERT_EQ(both.code, 0) << both.console;
  EXPECT_EQ(both.lines_with(" Warning: sigma is not positive"), 1) << both.console;
  const auto both_sigma = lines_starting(listing_lines(), " sigma in trvsurr1 = ");
  const Outcome alone = run(one_input_problem(options + "zlabels Z2\n", {z}));
  ASSERT_EQ(alone.code, 0) << alone.console;
  EXPECT_EQ(alone.lines_with(" Warning: sigma"), 0) << alone.console;
  const auto alone_sigma = lines_starting(listing_lines(), " sigma in trvsurr1 = ");
  ASSERT_EQ(both_sigma.size(), 2u);
  ASSERT_EQ(alone_sigma.size(), 1u);
  EXPECT_EQ(both_sigma[1], alone_sigma[0]);
  EXPECT_EQ(model_lines(both.console, "Z2"), model_lines(alone.console, "Z2"));
  EXPECT_FALSE(model_lines(alone.console, "Z2").empty());
}

// z = 1 + 3 x1 with a little noise and an unrelated x2, under Cp with sigma 0 (to be estimated).
std::string lasso_problem(const std::string& options) {
  std::string text = "ninputs 2\nnoutputs 1\nxmin 1 1\nxmax 2 2\nmaxiter 1\nusescratch 0\nmodeler 2\nsigma 0\n" +
                     options + "ndata 25\nbegin_data\n";
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      const double x1 = 1 + i / 4.0, x2 = 1 + ((j * 3 + i) % 5) / 4.0;
      text += std::to_string(x1) + " " + std::to_string(x2) + " " +
              std::to_string(1 + 3 * x1 + 0.01 * ((i * 7 + j * 3) % 5 - 2)) + "\n";
    }
  return text + "end_data\n";
}

TEST_F(WholeRun, LassoScreenerWithoutSigmaScoresItsPathWithTheFallback) {
  // With sigma 0 the path used to score every penalty as infinite and keep only the constant.
  const Outcome r = run(lasso_problem("screener 1\n"));
  ASSERT_EQ(r.code, 0) << r.console;
  EXPECT_EQ(r.lines_with(" Warning: sigma is not positive and no estimate is at hand; sigma = 1 is used for output Z1.\n"),
            1)
      << r.console;
  EXPECT_EQ(r.lines_with(" Screener eliminated 1 out of 3 active bases\n"), 1) << r.console;
  const auto models = model_lines(r.console, "Z1");
  ASSERT_FALSE(models.empty());
  EXPECT_NE(models.back().find("3.00 * X1 + 1.00"), std::string::npos) << r.console;
}

TEST_F(WholeRun, LassoCandidateScoredWithTheFallbackCompetesWithTheEstimate) {
  // The lasso candidate is scored before sigma is estimated (with 1 in its place); it used to keep
  // that score against models scored with the estimate, and the one-term lasso model won.
  const Outcome r = run(lasso_problem("lassopath 1\n"));
  ASSERT_EQ(r.code, 0) << r.console;
  EXPECT_EQ(r.lines_with(" Warning: sigma is not positive and no estimate is at hand; sigma = 1 is used for output Z1.\n"),
            1)
      << r.console;
  const auto models = model_lines(r.console, "Z1");
  ASSERT_FALSE(models.empty());
  EXPECT_NE(models.back().find("3.00 * X1 + 1.00"), std::string::npos) << r.console;
}

TEST_F(WholeRun, MaxtermsBelowMinusOneMeansNoLimitForEveryOutput) {
  std::vector<double> z1, z2;
  for (int i = 0; i < 12; ++i) {
    const double x = 1.0 + i / 11.0;
    z1.push_back(1 + 2 * x + 3 * x * x);
    z2.push_back(4 - x * x * x);
  }
  const std::string options = "monomialpower 2 3\nlogfcns 1\ntolmeanerror 1e-9 1e-9\n";
  const Outcome limitless = run(one_input_problem(options + "maxterms -1 -1\n", {z1, z2}));
  ASSERT_EQ(limitless.code, 0) << limitless.console;
  const Outcome below = run(one_input_problem(options + "maxterms -3 -3\n", {z1, z2}));
  ASSERT_EQ(below.code, 0) << below.console;
  for (const char* label : {"Z1", "Z2"}) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(model_lines(below.console, label).empty()) << below.console;
    EXPECT_EQ(model_lines(below.console, label), model_lines(limitless.console, label));
  }
}

TEST_F(WholeRun, OnlyAClosingAmpersandMayFollowTheLastValue) {
  struct Case {
    const char* what;
    const char* lines;
    int code;
  };
  const Case cases[] = {
      {"closing & (the next line continues the list)", "xmin 0 0 0 &\n\n", 0},
      {"comment", "xmin 0 0 0 ! 5\n", 0},
      {"a fourth value", "xmin 0 0 0 5\n", 87},
      {"a letter", "xmin 0 0 0 x\n", 87},
      {"a power beyond the count", "mono 1\nmonomialpower 2 3\nxmin 0 0 0\n", 87},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run("ninputs 3\nnoutputs 1\n" + std::string(c.lines) + "xmax 1 1 1\n");
    EXPECT_EQ(r.code == 87, c.code == 87) << r.console;
    EXPECT_EQ(r.lines_with(" Extraneous characters found in input file (line "), c.code == 87 ? 1 : 0) << r.console;
  }
}

TEST_F(WholeRun, LongScratchArgumentIsCutOnTheCommandLine) {
  std::ofstream("case.trv") << "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nndata 2\nbegin_data\n0 1\n1 2\nend_data\n";
  const Outcome r = run("", {"case.trv", std::string(1500, 's')});
  // The name, cut to its 1024 characters, cannot be made: the scratch directory's code, not a
  // complaint about the input file.
  EXPECT_EQ(r.code, 35) << r.console;
  EXPECT_EQ(r.lines_with(" Scratch directory \""), 1) << r.console;
  // A host's own call is still refused.
  reset_store(s);
  EXPECT_EQ(trv_set_string("scratchin", std::string(1500, 's')), 149);
}

TEST_F(WholeRun, NegativeScaleFactorHasItsOwnLine) {
  const Outcome r = run("ninputs 2\nnoutputs 1\nxfactors -1 1\n");
  EXPECT_EQ(r.code, 39);
  EXPECT_EQ(r.lines_with(" A negative XFACTOR found in line 3\n"), 1) << r.console;
}

TEST_F(WholeRun, DebugBlocksShowZeroForBasesOutsideTheSubset) {
  std::vector<double> z;
  for (int i = 0; i < 10; ++i) {
    const double x = 1.0 + i / 9.0;
    z.push_back(1 + 2 * x + 0.5 * x * x + 0.01 * std::sin(5.0 * i));
  }
  const Outcome r = run(one_input_problem("debug 1\nmonomialpower 2 3\nlogfcns 1\n", {z}));
  ASSERT_EQ(r.code, 0) << r.console;
  const auto lines = listing_lines();
  // Each fit's entry block names the chosen bases; its exit block lists one coefficient a line.
  int blocks = 0;
  std::vector<bool> chosen;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("    chosen    = ") != std::string::npos) {
      chosen.clear();
      std::istringstream in(lines[i].substr(lines[i].find('=') + 1));
      for (std::string flag; in >> flag;) chosen.push_back(flag == "T");
    } else if (lines[i].find("    beta      = ") != std::string::npos && !chosen.empty()) {
      ++blocks;
      for (size_t j = 0; j < chosen.size() && i + 1 + j < lines.size(); ++j)
        if (!chosen[j]) {
          EXPECT_EQ(std::stod(lines[i + 1 + j]), 0.0) << "line " << i + 2 + j;
        }
    }
  }
  EXPECT_GT(blocks, 3);
}

}  // namespace
}  // namespace trv
