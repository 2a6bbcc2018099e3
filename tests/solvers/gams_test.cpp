// The gams interpreter and gdxmerge: errors with their place, the limits of execute, put files,
// model statuses from the solver core, solution files and their merge and load.
#include <gtest/gtest.h>
#include <sys/stat.h>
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
      // gdxmerge reads and writes only plain names in the working directory.
      "execute 'gdxmerge a.gdx output=/tmp/KEEP > scr/m';",
      "execute 'gdxmerge a.gdx OUTPUT=../user/KEEP';",
      "execute 'gdxmerge a.gdx o=sub/KEEP';",
      "execute 'gdxmerge /abs/victim/*';",
      "execute 'gdxmerge ../*.gdx output=m.gdx';",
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

TEST(GdxmergeNames, TheFileEachArgumentNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"multsol*.gdx", "multsol*.gdx"}, {"output=m.gdx", "m.gdx"}, {"O=../x", "../x"},
      {"Output=/abs/K", "/abs/K"},      {"output=", ""},           {"id=x", "id=x"},
  };
  for (const auto& [arg, name] : cases) EXPECT_EQ(gdxmerge_file_name(arg), name) << arg;
}

TEST_F(Gams, GdxmergeRefusesNamesOutsideItsDirectory) {
  fs::create_directories("work");
  ASSERT_TRUE(write_solution_file("work/a.gdx", {{"x", {}, 1}}));
  ASSERT_TRUE(write_solution_file("victim.gdx", {{"v", {}, 2}}));
  const std::string victim = read_file("victim.gdx");
  const std::vector<std::vector<std::string>> refused = {
      {"a.gdx", "output=../victim.gdx"},
      {"a.gdx", "o=" + (dir_ / "victim.gdx").string()},
      {"../*.gdx", "output=m.gdx"},
      {(dir_ / "*.gdx").string(), "output=m.gdx"},
  };
  for (const auto& args : refused) {
    std::vector<std::string> argv = {GDXMERGE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(run_program(argv, dir_ / "work", ChildStreams{{}, dir_ / "merge.out"}), 2) << args[0] << " " << args[1];
    EXPECT_EQ(read_file("victim.gdx"), victim);
    EXPECT_FALSE(fs::exists("work/m.gdx"));
  }
  // The output is written anew, never through a link at its name.
  fs::create_symlink(dir_ / "victim.gdx", "work/merged.gdx");
  EXPECT_EQ(run_program({GDXMERGE_PROGRAM, "a.gdx"}, dir_ / "work", ChildStreams{{}, dir_ / "merge.out"}), 0);
  EXPECT_EQ(read_file("victim.gdx"), victim);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("work/merged.gdx")));
}

TEST_F(Gams, ProgramWritesNoFileThroughALinkAndReadsOnlyRegularFiles) {
  std::ofstream("victim") << "not ours\n";
  for (const char* name : {"m.lst", "m.log", "res.put", "x.opt"}) fs::create_symlink(dir_ / "victim", name);
  std::ofstream("m.gms") << "$onecho > x.opt\nline\n$offecho\nfile res;\nput res;\nput 'answer' /;\nputclose res;\n";
  EXPECT_EQ(run_program({GAMS_PROGRAM, "m", "lo=2"}, dir_), 0) << read_file("m.lst");
  EXPECT_EQ(read_file("victim"), "not ours\n");
  for (const char* name : {"m.lst", "m.log", "res.put", "x.opt"}) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << name;
  EXPECT_EQ(read_file("res.put"), "answer\n");
  EXPECT_EQ(read_file("x.opt"), "line\n");

  // A FIFO (which would block), a device that never ends and a directory are no model files.
  ASSERT_EQ(mkfifo("fifo.gms", 0600), 0);
  fs::create_symlink("/dev/zero", "zero.gms");
  fs::create_directory("dir.gms");
  for (const char* name : {"fifo.gms", "zero.gms", "dir.gms"}) {
    EXPECT_EQ(run_program({GAMS_PROGRAM, name, "lo=0"}, dir_), 5) << name;
    EXPECT_NE(read_file(fs::path(name).stem().string() + ".lst").find("is not a regular file"), std::string::npos) << name;
  }
}

// A file of a few bytes that asks for 10^12 values stops at the limit of stored values (about half a
// gigabyte) with an execution error that names it, instead of filling the memory.
TEST_F(Gams, ARunawayModelStopsAtTheLimitOfStoredValues) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "five million stored values: release builds only";
#endif
  std::ofstream("big.gms") << "set i/1*999999/;alias(i,j);parameter p(i,j);p(i,j)=1;\n";
  EXPECT_EQ(run_program({GAMS_PROGRAM, "big", "lo=0"}, dir_), 3);
  EXPECT_NE(read_file("big.lst").find("Execution error at big.gms(1): the limit of 5000000 stored parameter values and "
                                      "variable records is reached"),
            std::string::npos)
      << read_file("big.lst").substr(0, 2000);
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
