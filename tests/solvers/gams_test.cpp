// The gams interpreter and gdxmerge: errors with their place, the limits of execute, put files,
// model statuses from the solver core, solution files and their merge and load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/process.h"
#include "gms.h"
#include "solution_file.h"

namespace trv::gms {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Gams : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = fs::current_path();
    dir_ = fs::path(::testing::TempDir()) / ("trevo_gms_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "scr");
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(start_);
    fs::remove_all(dir_);
  }
  Outcome run_text(const std::string& text, Error& e) {
    listing_.str("");
    Environment env;
    env.scrdir = "scr/";
    env.program_dir = fs::path(GDXMERGE_PROGRAM).parent_path().string();
    env.listing = &listing_;
    return run(text, env, e);
  }
  fs::path start_, dir_;
  std::ostringstream listing_;
};

TEST_F(Gams, CompilationErrorsNameTheirPlace) {
  struct Case {
    std::string text;
    int line, column;
    std::string words;
  };
  const Case cases[] = {
      {"set i /1*3/;\nparameter p(i);\np('4') = 1;", 3, 1, "outside the domain"},
      {"set i /1*3/;\nvariable x(i);\nequation e;\ne .. sum(j, x(j)) =e= 0;", 4, 10, "\"j\" is not a set"},
      {"set i /1*3/;\nparameter p(i);\nscalar s;\ns = p(i);", 4, 7, "not under control"},
      {"set i /1*3/\nparameter p(i)\np(i) = 1;", 3, 1, "\";\" expected"},
      {"$offdigit\n$foo\n", 2, 2, "unknown dollar-control option"},
      {"$onecho > ../x.opt\nline\n$offecho\n", 1, 11, "plain file name"},
      {"$onecho > x.opt\nline\n", 1, 1, "$onecho without $offecho"},
      {"set i /1*2/;\ndisplay 'abc;\n", 2, 9, "not closed"},
      {"option foo = 1;", 1, 8, "unknown option"},
      {"set i /a1*b3/;", 1, 8, "range"},
      {"set i /5*3/;", 1, 8, "empty"},
      {"scalar x;\nx = 1 +;", 2, 8, "a number, a name or \"(\" expected"},
      {"set i /1*2/;\nvariable x(i), z;\nequation e(i);\ne(i) .. x(i) =x= 0;", 4, 14, "\"=e=\", \"=l=\" or \"=g=\""},
      {"variable z;\nmodel m /all/;\nsolve m using nlp;", 3, 18, "\"using\", \"minimizing\" or \"maximizing\""},
      {"set i /1*2/;\nparameter i;", 2, 11, "declared already"},
      {"scalar sum;", 1, 8, "reserved word"},
      {"scalar x;\nx = " + std::string(300, '(') + "1" + std::string(300, ')') + ";", 2, 0, "nested too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Error e;
    EXPECT_EQ(run_text(c.text, e), Outcome::compile_error);
    EXPECT_EQ(e.line, c.line);
    if (c.column > 0) {
      EXPECT_EQ(e.column, c.column);
    }
    EXPECT_NE(e.message.find(c.words), std::string::npos) << e.message;
  }
}

TEST_F(Gams, ExecuteRunsOnlyGdxmergeAndRemovesOnlyScratchFiles) {
  std::ofstream("keep.txt") << "x\n";
  const std::string refused[] = {
      "execute 'ls';",
      "execute 'rm keep.txt';",
      "execute 'rm scr/../keep.txt';",
      "execute 'rm scr/a scr/b';",
      "execute 'gdxmerge a.gdx > keep.txt';",
      "execute 'gdxmerge a.gdx > scr/sub/x';",
      "execute '/bin/sh -c true';",
  };
  for (const std::string& t : refused) {
    SCOPED_TRACE(t);
    Error e;
    EXPECT_EQ(run_text("scalar x;\n" + t, e), Outcome::execution_error);
    EXPECT_EQ(e.line, 2);
    EXPECT_TRUE(fs::exists("keep.txt"));
  }
  std::ofstream("scr/merge.scr") << "x\n";
  Error e;
  EXPECT_EQ(run_text("execute 'rm scr/merge.scr';", e), Outcome::normal) << e.message;
  EXPECT_FALSE(fs::exists("scr/merge.scr"));
}

TEST_F(Gams, PutFilesHoldSeventeenDigitsAndStatusesComeFromTheSolverCore) {
  const std::string text =
      "set j /1*2/;\n"
      "parameter c(j);\nc('1') = 0.1; c('2') = 3;\n"
      "variables x(j), z;\nbinary variable y;\n"
      "equations obj, cap, link;\n"
      "obj .. z =e= sum(j, power(x(j) - c(j), 2));\n"
      "cap .. sum(j, x(j)) =l= 10;\n"
      "link .. x('2') =l= 2 + 8*y;\n"
      "model qp /obj, cap/;\nmodel mi /all/;\n"
      "x.lo(j) = -5; x.up(j) = 5;\n"
      "solve qp minimizing z using nlp;\n"
      "file res;\nput res;\nres.pc=4;\n"
      "put qp.modelstat:3:0 /;\nput c('1') /;\nloop(j, put x.l(j) /;);\n"
      "x.fx('1') = 1; x.lo('2') = 4;\n"
      "y.up = 0;\n"
      "solve mi minimizing z using miqcp;\n"
      "put mi.modelstat:3:0 /;\n"
      "putclose res;\n";
  Error e;
  ASSERT_EQ(run_text(text, e), Outcome::normal) << e.message << listing_.str();
  std::istringstream put(read_file("res.put"));
  std::string status, c1, x1, x2, infeasible;
  put >> status >> c1 >> x1 >> x2 >> infeasible;
  EXPECT_EQ(status, "1");
  EXPECT_EQ(c1, "0.10000000000000001");  // the nearest double to 0.1, in 17 digits
  EXPECT_NEAR(std::stod(x1), 0.1, 1e-6);
  EXPECT_NEAR(std::stod(x2), 3.0, 1e-6);
  EXPECT_EQ(infeasible, "10");  // x(2) >= 4 but <= 2 with y fixed at 0: proven integer infeasible
}

TEST_F(Gams, SolutionFilesAreMergedAndLoadedByTheirStems) {
  ASSERT_TRUE(write_solution_file("multsol1.gdx", {{"x", {}, 1.5}, {"v", {"2"}, -0.25}}));
  ASSERT_TRUE(write_solution_file("multsol2.gdx", {{"x", {}, 2.5}, {"v", {"2"}, 0.75}}));
  ASSERT_TRUE(write_solution_file("merged.gdx", {{"stale", {}, 9}}));
  ASSERT_EQ(run_program({GDXMERGE_PROGRAM, "multsol*.gdx"}, dir_, ChildStreams{{}, "merge.out"}), 0);
  std::vector<SolutionRecord> merged;
  std::string error;
  ASSERT_TRUE(read_solution_file("merged.gdx", merged, error)) << error;
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].labels, std::vector<std::string>{"multsol1"});
  EXPECT_EQ(merged[3].labels, (std::vector<std::string>{"multsol2", "2"}));
  EXPECT_EQ(merged[3].value, 0.75);
  // Nothing to merge, or an input that is no solution file: exit 1 and no output.
  EXPECT_EQ(run_program({GDXMERGE_PROGRAM, "none*.gdx", "output=m2.gdx"}, dir_, ChildStreams{{}, "merge.out"}), 1);
  std::ofstream("bad.gdx") << "not a solution\n";
  EXPECT_EQ(run_program({GDXMERGE_PROGRAM, "bad.gdx", "output=m2.gdx"}, dir_, ChildStreams{{}, "merge.out"}), 1);
  EXPECT_FALSE(fs::exists("m2.gdx"));

  // Loaded by their stems; a solution whose stem is outside the domain is not loaded.
  const std::string text =
      "set s /multsol1*multsol1/;\nvariable xs(s);\nvariable x;\n"
      "execute_load 'merged.gdx', xs=x;\n"
      "file res;\nput res;\nloop(s, put xs.l(s) /;);\n";
  Error e;
  ASSERT_EQ(run_text(text, e), Outcome::normal) << e.message;
  EXPECT_EQ(read_file("res.put"), "1.5\n");
  // A load of a file that is not there is an execution error.
  EXPECT_EQ(run_text("variable x;\nexecute_load 'nothere.gdx', x;", e), Outcome::execution_error);
  EXPECT_EQ(e.line, 2);
}

TEST_F(Gams, ProgramReportsErrorsInItsListingAndExitStatus) {
  std::ofstream("bad.gms") << "scalar x;\nx = 1 / 0;\n";
  EXPECT_EQ(run_program({GAMS_PROGRAM, "bad", "lo=2"}, dir_), 3);
  EXPECT_NE(read_file("bad.lst").find("Execution error at bad.gms(2"), std::string::npos) << read_file("bad.lst");
  EXPECT_NE(read_file("bad.log").find("division by zero"), std::string::npos);
  std::ofstream("worse.gms") << "scalar x\nx = ;\n";
  EXPECT_EQ(run_program({GAMS_PROGRAM, "worse", "lo=0"}, dir_), 2);
  EXPECT_EQ(run_program({GAMS_PROGRAM, "missing", "lo=0"}, dir_), 5);
  EXPECT_EQ(run_program({GAMS_PROGRAM, "a", "b", "lo=0"}, dir_), 6);
  // No scratch directory is left behind.
  std::ofstream("scr.gms") << "execute 'rm %gams.scrdir%x';\n";
  EXPECT_EQ(run_program({GAMS_PROGRAM, "scr", "lo=0"}, dir_), 0);
  for (const auto& f : fs::directory_iterator(dir_)) EXPECT_EQ(f.path().filename().string().rfind("gamsscr", 0), std::string::npos);
}

}  // namespace
}  // namespace trv::gms
