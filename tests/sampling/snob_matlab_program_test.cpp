// TREVO's `matlab` program, and the exchange script run by GNU Octave: the requests of the MATLAB
// route answered by TREVO's own sampling method, the program's refusals and fault modes, and whole
// runs with `matsnob 1` through both.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "util/process.h"
#include "driver/run.h"
#include "matlab/ems.h"
#include "sampling/faure.h"
#include "sampling/matlab_fixture.h"
#include "sampling/snobfit/state.h"
#include "support/sanitizers.h"

namespace trv {
namespace {

bool octave_available() { return where_available("octave"); }

// Rows 4 .. reqend lie in the box.
void expect_in_box(const Store& s, int reqend) {
  for (int r = 4; r <= reqend; ++r) {
    for (int j = 1; j <= s.ninputs; ++j) {
      EXPECT_GE(s.xdata(r, j), s.xmin(j)) << r;
      EXPECT_LE(s.xdata(r, j), s.xmax(j)) << r;
    }
  }
}

class MatlabProgram : public MatlabRoute {
 protected:
  void SetUp() override {
    MatlabRoute::SetUp();
    use_program(TREVO_MATLAB);
  }
  void TearDown() override {
    unsetenv("TREVO_MATLAB_FAULT");
    MatlabRoute::TearDown();
  }
};

TEST_F(MatlabProgram, AnswersWithTheMethodAndCarriesItsStateOn) {
  const int reqend = request(10, 3);
  EXPECT_EQ(s.trvstatus, 0) << console();
  // 3 points of 2 inputs are too few for models: space-filling points, as many as asked for
  EXPECT_EQ(reqend, 7);
  expect_in_box(s, reqend);
  EXPECT_TRUE(fs::exists("scr/test.mat"));
  EXPECT_TRUE(fs::exists("scr/temp"));

  // A later request of the step carries the saved state on: the points handed over again are
  // repeats of the state's points and are merged into them.
  for (int r = 4; r <= 12; ++r) s.trv_point_error(r, 1) = 0.1 * r;
  const int again = request(12, 7);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_GT(again, 7);
  expect_in_box(s, again);
  snob::State st;
  int ifail = -7;
  snob::load_data("scr/test.mat", st, ifail);
  ASSERT_EQ(ifail, 0);
  EXPECT_EQ(st.x.rows(), 7);
  int merged = 0;
  for (int i = 1; i <= st.np.size(); ++i) merged += st.np(i) == 2;
  EXPECT_EQ(merged, 3);
}

// The fault switch lives in a test-only build of the program; the installed one ignores it.
TEST_F(MatlabProgram, FaultModes) {
  setenv("TREVO_MATLAB_FAULT", "exit1", 1);
  EXPECT_EQ(request(10, 3), 7);
  EXPECT_EQ(s.trvstatus, 0);
  use_program(TREVO_MATLAB_FAULTY);

  struct Case {
    const char* fault;
    int status;
    bool fallback;
    std::function<void(const Store&)> check;
  } cases[] = {
      {"exit1", 66, false, [](const Store& st) { EXPECT_EQ(st.trv_status_detail, 60); }},
      {"no-output", 0, true, {}},
      {"junk", 0, true, {}},
      {"count-too-large", 0, false, {}},
      {"outside", 0, false,
       [](const Store& st) {
         for (int j = 1; j <= 2; ++j) {
           EXPECT_EQ(st.xdata(4, j), st.xmax(j));
           EXPECT_EQ(st.xdata(5, j), st.xmin(j));
         }
       }},
      {"nan", 0, false, [](const Store& st) { EXPECT_EQ(st.xdata(4, 1), st.xmin(1)); }},
  };
  s.debug = true;
  for (const Case& c : cases) {
    s.trvstatus = 0;
    out_.str("");
    setenv("TREVO_MATLAB_FAULT", c.fault, 1);
    const int reqend = request(10, 3);
    EXPECT_EQ(s.trvstatus, c.status) << c.fault;
    EXPECT_EQ(reqend, c.status ? 3 : 7) << c.fault;
    EXPECT_EQ(console().find("Failure in SNOBFIT") != std::string::npos, c.fallback) << c.fault;
    if (!c.status) expect_in_box(s, reqend);
    if (c.check) c.check(s);
  }
}

TEST_F(MatlabProgram, RefusesAnythingButTheExchange) {
  const std::vector<std::string> good{TREVO_MATLAB, "-nojvm", "-nodisplay", "-nosplash", "-r", "run('trvems.m');quit"};
  fs::create_directories("x");
  const fs::path x = dir_ / "x";
  std::ofstream(x / "trvems.m") << ems_script_text();
  std::ofstream(x / "ems.in") << read_file(data_dir / "ems_first.in.golden");
  const ChildStreams quiet{"/dev/null", x / "log"};
  EXPECT_EQ(run_program(good, x, quiet), 0);
  EXPECT_TRUE(fs::exists(x / "ems.out"));

  std::vector<std::string> other = good;
  other[5] = "system('touch pwned');quit";
  EXPECT_EQ(run_program(other, x, quiet), 1);
  EXPECT_EQ(run_program({TREVO_MATLAB, "-batch", "run('trvems.m')"}, x, quiet), 1);

  // The state file and the answer are written anew, never through links planted at their names.
  std::ofstream(x / "victim") << "not ours\n";
  fs::remove(x / "test.mat");
  fs::remove(x / "ems.out");
  fs::create_symlink(x / "victim", x / "test.mat");
  fs::create_symlink(x / "victim", x / "ems.out");
  EXPECT_EQ(run_program(good, x, quiet), 0);
  EXPECT_EQ(read_file(x / "victim"), "not ours\n");
  for (const char* name : {"test.mat", "ems.out"}) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(x / name))) << name;
  // Only regular files are read: a FIFO in place of "ems.in" (which would block) is refused.
  fs::rename(x / "ems.in", x / "ems.in.saved");
  ASSERT_EQ(mkfifo((x / "ems.in").c_str(), 0600), 0);
  EXPECT_EQ(run_program(good, x, quiet), 1);
  fs::remove(x / "ems.in");
  fs::rename(x / "ems.in.saved", x / "ems.in");

  // A malformed "ems.in" is refused with its place; the file's own text in the message (a token of
  // 100,000 characters, a terminal escape) reaches the console short and without control characters.
  fs::rename(x / "ems.in", x / "ems.in.saved");
  for (const std::string& token : {std::string(100000, '9') + "x", std::string("\x1b[2J\x07")}) {
    std::ofstream(x / "ems.in") << "7\n2\n" << token << " 1.0\n";
    const std::string cmd = "cd '" + x.string() + "' && '" + TREVO_MATLAB +
                            "' -nojvm -nodisplay -nosplash -r \"run('trvems.m');quit\" 2>err.txt";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
    const std::string err = read_file(x / "err.txt");
    EXPECT_LT(err.size(), 600u);
    EXPECT_NE(err.find("ems.in:3:1: xmin: not a number"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  }
  fs::rename(x / "ems.in.saved", x / "ems.in");

  std::ofstream(x / "trvems.m", std::ios::app) << " system('touch pwned');\n";
  fs::remove(x / "ems.out");
  EXPECT_EQ(run_program(good, x, quiet), 1);
  EXPECT_FALSE(fs::exists(x / "ems.out"));
  EXPECT_FALSE(fs::exists(x / "pwned"));
}

// More requested points than memory holds: the method fails (no "ems.out", exit 0, a line on the
// console), so TREVO takes its fall-back. 20000 inputs and the most points a call asks for
// (ninputs + 6), under an address-space limit of 2 GB: the request array alone takes 3.2 GB. (The
// address sanitizer needs far more address space than that.) A count beyond ninputs + 6 is
// refused as read, with its place, before anything is allocated for it.
TEST_F(MatlabProgram, ARequestBeyondMemoryFailsAsTheMethodDoes) {
#if TREVO_TEST_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer cannot run under a limit of the address space";
#else
  const int n = 20000;
  std::string lo, hi;
  for (int j = 0; j < n; ++j) {
    lo += " 0";
    hi += " 1";
  }
  fs::create_directories("x");
  const fs::path x = dir_ / "x";
  std::ofstream(x / "trvems.m") << ems_script_text();
  const std::string command = "ulimit -v 2000000 && exec " + shell_quote(TREVO_MATLAB) +
                              " -nojvm -nodisplay -nosplash -r \"run('trvems.m');quit\"";
  for (const long long nreq : {n + 6LL, n + 7LL, 999999999LL}) {
    SCOPED_TRACE(nreq);
    std::ofstream(x / "ems.in") << " 0\n " << n << "\n" << lo << "\n" << hi << "\n 1\n t.mat\n 0.01\n " << nreq
                                << "\n 0.5\n p\n q\n";
    const int code = run_program({"/bin/sh", "-c", command}, x, ChildStreams{"/dev/null", x / "temp"});
    EXPECT_FALSE(fs::exists(x / "ems.out"));
    if (nreq == n + 6) {
      EXPECT_EQ(code, 0);
      EXPECT_NE(read_file(x / "temp").find("not enough memory for 20006 requested points"), std::string::npos)
          << read_file(x / "temp");
    } else {
      EXPECT_EQ(code, 1);  // refused: "ems.in:8:2: snobfitnreq: ..." on its error stream
    }
  }
#endif
}

TEST(MatlabEmsInput, MalformedLinesAreReportedWithTheirPlace) {
  const std::string good = read_file(data_dir / "ems_first.in.golden");
  matlab::EmsInput in;
  matlab::EmsError err;
  ASSERT_TRUE(matlab::read_ems_input(good, in, err)) << err.message;
  EXPECT_EQ(in.ndata, 3);
  EXPECT_EQ(in.xmax[0], 1e-6);
  EXPECT_EQ(in.state_file, "test.mat");
  EXPECT_EQ(in.snobfitpath, "C:\\SNOBFIT\\");
  EXPECT_EQ(in.rows[2][2], 10000000002.0);
  EXPECT_TRUE(matlab::read_ems_input(good.substr(0, good.rfind(" 10000")) + " NaN\n", in, err)) << err.message;
  EXPECT_TRUE(std::isnan(in.rows[2][2]));

  auto replace_line = [&](int line, const std::string& text, const std::string& from = "") {
    std::istringstream is(from.empty() ? good : from);
    std::string out, l;
    for (int k = 1; std::getline(is, l); ++k) out += (k == line ? text : l) + "\n";
    return out;
  };
  struct Case {
    std::string text;
    int line, column;
  } cases[] = {
      {replace_line(1, " 2.5"), 1, 2},
      {replace_line(2, " 0"), 2, 2},
      {replace_line(3, " 1 x"), 3, 4},
      {replace_line(4, " 1"), 4, 3},
      {replace_line(8, " -1"), 8, 2},
      {replace_line(8, " 9"), 8, 2},  // more points than the 2 inputs plus 6
      {replace_line(13, " 1 2"), 13, 5},
      {good.substr(0, good.rfind(" 0.1")), 14, 1},
      {replace_line(1, " 999999999"), 15, 1},  // a count far beyond the rows is a missing row
      {replace_line(6, "  ../test.mat"), 6, 3},  // the state file stays in the current directory
      {replace_line(6, " /tmp/x"), 6, 2},
      {replace_line(6, "  .. "), 6, 3},
      {replace_line(6, " "), 6, 1},
      // the sampling method needs finite bounds a finite width apart
      {replace_line(4, " Inf 3"), 4, 1},
      {replace_line(4, " NaN 3"), 4, 1},
      {replace_line(4, " 1e308 3", replace_line(3, " -1e308 -2")), 4, 1},
      // a point's coordinates are finite numbers; its value may be anything
      {replace_line(13, " NaN 0.125 0.001"), 13, 2},
      {replace_line(14, " 1e-6 -Inf 10"), 14, 7},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(matlab::read_ems_input(c.text, in, err));
    EXPECT_EQ(err.line, c.line) << err.message;
    EXPECT_EQ(err.column, c.column) << err.message;
  }
}

TEST(MatlabEmsOutput, SeventeenDigitsAndMatlabSpellings) {
  EXPECT_EQ(matlab::ems_output({{1e-7, std::nan("")}, {HUGE_VAL, -HUGE_VAL}}, 2),
            "2\n9.9999999999999995e-08 NaN\nInf -Inf\n");
  EXPECT_EQ(matlab::ems_output({}, 3), "0\n");
}

// ---- The exchange script in a real interpreter of the language ----------------------------------

class OctaveRoute : public MatlabRoute {
 protected:
  void SetUp() override {
    if (!octave_available()) GTEST_SKIP() << "GNU Octave is not installed";
    MatlabRoute::SetUp();
    use_program(data_dir / "octave_matlab");
    setenv("SNOBFIT_FORWARD", TREVO_SNOBFIT_FORWARD, 1);
    s.snobfitpath = data_dir.string();  // holds the test's snobfit.m
  }
  void TearDown() override {
    unsetenv("SNOBFIT_FORWARD");
    unsetenv("SNOBFIT_TEST_NAN");
    if (!IsSkipped()) MatlabRoute::TearDown();
  }
  std::vector<std::string> calls() {
    std::istringstream in(read_file("scr/snobfit_calls.log"));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(OctaveRoute, TheScriptReadsTheExchangeAndPrintsThePoints) {
  int reqend = request(10, 3);
  ASSERT_EQ(s.trvstatus, 0) << read_file("scr/temp");
  EXPECT_EQ(reqend, 7);
  expect_in_box(s, reqend);
  // A fresh call (5 arguments) with the 1x2 struct array of parameters, the 3 points in the
  // 22-character fields (12 digits) and minus each point's summed error.
  std::vector<std::string> log = calls();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "5 1 2 2 3 4 9.9999999999999995e-07 3 -10000000002 1.0000000000000001e-05");

  // A later request carries on: four arguments.
  reqend = request(10, 5);
  ASSERT_EQ(s.trvstatus, 0) << read_file("scr/temp");
  log = calls();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].substr(0, 8), "4 1 2 2 ");

  // NaN printed as MATLAB prints it, and read back as the lower bound.
  setenv("SNOBFIT_TEST_NAN", "1", 1);
  reqend = request(10, 3);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(read_file("scr/ems.out").substr(0, 6), "4\nNaN ");
  EXPECT_EQ(s.xdata(4, 1), s.xmin(1));
}

TEST_F(OctaveRoute, OneInput) {
  s.ninputs = 1;
  const int reqend = request(10, 3);
  ASSERT_EQ(s.trvstatus, 0) << read_file("scr/temp");
  EXPECT_EQ(reqend, 3 + 4);
  expect_in_box(s, reqend);
  const std::vector<std::string> log = calls();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].substr(0, 12), "5 1 2 1 3 4 ");
}

// ---- Whole runs ---------------------------------------------------------------------------------

class MatsnobRun : public StoreInTempDir {
 protected:
  void SetUp() override {
    StoreInTempDir::SetUp();
    rand_reset_states();
    trv_faure_release();
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("SNOBFIT_FORWARD");
    StoreInTempDir::TearDown();
  }
  int run(const std::string& extra) {
    reset_store(s);
    out_.str("");
    std::ofstream("case.trv") << "ninputs 2\nnoutputs 1\nxlabels x1 x2\nzlabels z\nxmin 1 1\nxmax 4 4\nmono 1\n"
                                 "monomialpower 2\nsimulator " TREVO_TESTSIM "\nminpoints 2\ntolmaxerror 1e-6\n"
                                 "sampler 2\nmatsnob 1\nkeepscratch 1\n"
                              << extra;
    return trv_main({"case.trv"});
  }
  std::string old_path_;
};

TEST_F(MatsnobRun, ThroughTrevosOwnMatlab) {
  // No MATLAB on PATH: the program beside trevo answers.
  setenv("PATH", "/usr/bin:/bin", 1);
  ASSERT_EQ(run("initialpoints 9\nmaxpoints 6\nmaxiter 6\n"), 0) << out_.str();
  EXPECT_GT(s.ndata, 9);
  EXPECT_TRUE(fs::exists("case.scr/ems.out"));
  EXPECT_TRUE(fs::exists("case.scr/test.mat"));
  EXPECT_EQ(out_.str().find("Failure in SNOBFIT"), std::string::npos);
}

// Without a scratch directory the exchange files lie in the start directory, which others may
// share: a symbolic link planted at their names is replaced, never written through.
TEST_F(MatsnobRun, ALinkAtAnExchangeFileNameIsNotWrittenThrough) {
  setenv("PATH", "/usr/bin:/bin", 1);
  std::ofstream("victim.txt") << "kept\n";
  for (const char* name : {"trvems.m", "ems.in"}) fs::create_symlink("victim.txt", name);
  ASSERT_EQ(run("initialpoints 5\nmaxpoints 3\nmaxiter 2\nusescratch 0\n"), 0) << out_.str();
  EXPECT_EQ(read_file("victim.txt"), "kept\n");
  for (const char* name : {"trvems.m", "ems.in"}) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << name;
}

TEST_F(MatsnobRun, ThroughOctave) {
  if (!octave_available()) GTEST_SKIP() << "GNU Octave is not installed";
  fs::create_directories("bin");
  fs::create_symlink(data_dir / "octave_matlab", "bin/matlab");
  setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  setenv("SNOBFIT_FORWARD", TREVO_SNOBFIT_FORWARD, 1);
  ASSERT_EQ(run("initialpoints 3\nmaxpoints 3\nmaxiter 2\nsnobfitpath " + data_dir.string() + "\n"), 0)
      << out_.str();
  EXPECT_GT(s.ndata, 3);
  EXPECT_TRUE(fs::exists("case.scr/snobfit_calls.log"));
  EXPECT_EQ(out_.str().find("Failure in SNOBFIT"), std::string::npos);
}

}  // namespace
}  // namespace trv
