// Whole console runs on small input files: what the user sees on the console and the code the
// run ends with, for inputs that are easy to get wrong.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/run.h"
#include "control/store.h"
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
      {"custom basis of 8192 characters", "ncustombas 1\nbegin_custombas\n" + text_of(8192) + "\nend_custombas\n", 0,
       nullptr},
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

TEST_F(WholeRun, OutputTooLargeToFitIsNamedInOneWarning) {
  const Outcome r = run(grid_problem("", [](double x1, double x2) { return 1e160 * (2 + x1 + 3 * x2); }));
  EXPECT_EQ(r.code, 0) << r.console;
  EXPECT_EQ(r.lines_with(" Warning: the values of output Z1 are too large to fit"), 1) << r.console;
  EXPECT_NE(r.console.find("scalez"), std::string::npos);

  const Outcome fine = run(grid_problem("", [](double x1, double x2) { return 1e150 * (2 + x1 + 3 * x2); }));
  EXPECT_EQ(fine.lines_with("too large to fit"), 0) << fine.console;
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

}  // namespace
}  // namespace trv
