// The console program end to end: the real binary in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/sanitizers.h"

namespace {
namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out;
};

// Runs trevo with the arguments (already quoted for the shell) in `dir`, after the shell text
// `before` (a limit, an environment setting).
Result run_trevo(const fs::path& dir, const std::string& args, const std::string& before = "") {
  const std::string cmd =
      "cd '" + dir.string() + "' && " + before + "'" + std::string(TREVO_BINARY) + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  Result r{-1, {}};
  if (!p) return r;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int w = pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

// Starts `trevo case.trv` in `dir` with its standard output the write end of the pipe `out`;
// the pid, or -1.
pid_t start_trevo_into(const fs::path& dir, const int (&out)[2]) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (::chdir(dir.c_str()) != 0) std::_Exit(127);
    ::execl(TREVO_BINARY, TREVO_BINARY, "case.trv", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  return pid;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("cli_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Cli, UsageLineExitsZero) {
  const Result r = run_trevo(dir_, "-h");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " Usage: trevo inputfile.trv [scratchdirectory]\n");
}

TEST_F(Cli, MissingInputExitsWithItsCodeAndLeavesNothing) {
  const Result r = run_trevo(dir_, "nosuch");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find(" TREVO version 2025.7.17. Built: LNX-64 "), std::string::npos);
  EXPECT_NE(r.out.find(" TREVO terminated with termination code 3 \n TREVO input file not found.\n"),
            std::string::npos);
  // The names tried, and where a relative one was looked for.
  EXPECT_NE(r.out.find(" No file \"nosuch\" or \"nosuch.trv\" in " + fs::canonical(dir_).string() + ".\n"),
            std::string::npos)
      << r.out;
  const std::string absolute = (dir_ / "sub" / "case").string();
  const Result a = run_trevo(dir_, absolute);
  EXPECT_EQ(a.status, 3);
  EXPECT_NE(a.out.find(" No file \"" + absolute + "\" or \"" + absolute + ".trv\".\n"), std::string::npos) << a.out;
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Cli, ScratchDirectoryOfTheUserIsNeverDeleted) {
  // A second argument naming the start directory itself, or a directory TREVO did not make.
  std::ofstream(dir_ / "case.trv") << "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nndata 2\nbegin_data\n0 1\n1 2\nend_data\n";
  fs::create_directory(dir_ / "mine");
  std::ofstream(dir_ / "mine" / "keep.txt") << "precious\n";
  for (const char* scratch : {"mine", "."}) {
    const Result r = run_trevo(dir_, std::string("case.trv ") + scratch);
    EXPECT_EQ(r.status, 35) << scratch << "\n" << r.out;
  }
  EXPECT_TRUE(fs::exists(dir_ / "mine" / "keep.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "case.trv"));
}

TEST_F(Cli, ScratchArgumentThroughASymbolicLinkRemovesNothing) {
  // The link's target looks like an old scratch directory; no spelling may have it removed.
  std::ofstream(dir_ / "case.trv") << "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nndata 2\nbegin_data\n0 1\n1 2\nend_data\n";
  fs::create_directories(dir_ / "target" / "sub");
  std::ofstream(dir_ / "target" / ".trevo-scratch") << "";
  std::ofstream(dir_ / "target" / "sub" / ".trevo-scratch") << "";
  std::ofstream(dir_ / "target" / "keep.txt") << "precious\n";
  fs::create_directory(dir_ / "work");
  fs::create_directory_symlink(dir_ / "target", dir_ / "work" / "lnk");
  for (const char* scratch : {"work/lnk", "work/lnk/", "work/lnk/.", "./work/lnk/", "work/lnk/sub/"}) {
    const Result r = run_trevo(dir_, std::string("case.trv ") + scratch);
    EXPECT_EQ(r.status, 35) << scratch << "\n" << r.out;
    EXPECT_TRUE(fs::exists(dir_ / "target" / "keep.txt")) << scratch;
    EXPECT_TRUE(fs::exists(dir_ / "target" / "sub" / ".trevo-scratch")) << scratch;
  }
}

}  // namespace

// Huge counts are refused with code 51 before memory is committed; the run is held to a small
// address space (or, under the address sanitizer, to a small largest allocation) so that a
// regression fails instead of taking the machine's memory.
TEST_F(Cli, HugeCountsAreRefusedBeforeMemoryIsCommitted) {
#if TREVO_TEST_ADDRESS_SANITIZER
  const std::string limit = "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024 ";
#else
  const std::string limit = "ulimit -v 3000000 && ";
#endif
  std::string lows, highs;
  for (int i = 0; i < 300; ++i) {
    lows += " 0";
    highs += " 1";
  }
  const std::string small = "xmin 0 0\nxmax 1 1\nndata 3\nbegin_data\n0 0 1\n1 0 2\n0 1 3\nend_data\n";
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"ninputs", "ninputs 1e9\nnoutputs 1\n"},
      {"noutputs", "noutputs 1e9\nninputs 1\n"},
      {"npenl", "ninputs 2\nnoutputs 1\nscreener 1\nnpenl 1e9\n" + small},
      {"multi3 over 300 inputs", "ninputs 300\nnoutputs 1\nmaxtime 5\nxmin" + lows + "\nxmax" + highs +
                                     "\nmulti3power 1 2 3\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir_ / "case.trv") << c.text;
    const Result r = run_trevo(dir_, "case.trv", limit);
    EXPECT_EQ(r.status, 51) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("Insufficient memory to allocate data structures."), std::string::npos) << c.what;
  }
}

// The build-up over tens of thousands of candidates (three-input products of 40 inputs): it keeps
// the time limit and a small address space (it once formed the candidates-squared Gram matrix and
// aborted, or ran long past the limit). The run ends normally, on the time limit, or refuses what
// it cannot hold.
TEST_F(Cli, BuildUpOverManyCandidatesKeepsTimeAndMemory) {
#if TREVO_TEST_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer reserves more address space than the cap of this case allows";
#else
  std::string lows, highs, data;
  for (int i = 0; i < 40; ++i) {
    lows += " 0";
    highs += " 1";
  }
  unsigned state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xffff) / 65536.0;
  };
  for (int p = 0; p < 60; ++p) {
    double x[40];
    for (double& v : x) v = next();
    for (double v : x) data += std::to_string(v) + " ";
    data += std::to_string(1 + x[0] * x[1] * x[2] + 2 * x[3]) + "\n";
  }
  std::ofstream(dir_ / "case.trv") << "ninputs 40\nnoutputs 1\nmaxtime 5\nxmin" << lows << "\nxmax" << highs
                                   << "\nmulti3power 1 2 3\nndata 60\nbegin_data\n"
                                   << data << "end_data\n";
  const auto start = std::chrono::steady_clock::now();
  const Result r = run_trevo(dir_, "case.trv", "ulimit -v 3000000 && ");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(r.status == 0 || r.status == 68 || r.status == 51) << r.status << "\n" << r.out;
  EXPECT_LT(seconds, 60.0) << "maxtime 5";
#endif
}


TEST_F(Cli, TimeBudgetHoldsDuringSetUp) {
  std::ofstream(dir_ / "case.trv") << "ninputs 2\nnoutputs 1\nmaxtime 1e-9\nmonomialpower 2 3\nxmin 0 0\n"
                                      "xmax 1 1\nndata 3\nbegin_data\n0 0 1\n1 0 2\n0 1 3\nend_data\n";
  const Result r = run_trevo(dir_, "case.trv");
  EXPECT_EQ(r.status, 68) << r.out;
  EXPECT_EQ(r.out.find("Step 0"), std::string::npos) << r.out;
}

// A problem with neither data nor a simulator has nothing to build a model from: an error, not a
// normal end with empty models.
TEST_F(Cli, AProblemWithoutDataOrSimulatorIsNoNormalEnd) {
  std::ofstream(dir_ / "case.trv") << "ninputs 2\nnoutputs 1\nxmin 1 1\nxmax 3 3\n";
  const Result r = run_trevo(dir_, "case.trv");
  EXPECT_EQ(r.status, 22) << r.out;
  EXPECT_NE(r.out.find(" There is no data point to build a model from: give NDATA and a DATA section, or a "
                       "SIMULATOR.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Normal termination"), std::string::npos) << r.out;
}

// A list or a data row of the wrong length keeps its code and first line, and a second line names
// the list and both counts; words after a full list are the comment hint's case, not a count.
TEST(CliMessages, ListsOfTheWrongLengthNameTheirCounts) {
  struct Case {
    const char* what;
    std::string lines;  // after "ninputs 3" / "noutputs 1"
    int code;
    const char* second;  // expected second line, "" when none may appear
  };
  const std::string data = "ndata 2\nbegin_data\n1 1 1 1\n2 2 2 2\nend_data\n";
  const Case cases[] = {
      {"xmin short", "xmin 1 0.5\nxmax 3 2 4\n" + data, 55, "XMIN needs 3 values (NINPUTS 3); line 3 holds 2"},
      {"xmax long", "xmin 1 1 1\nxmax 3 2 4 5\n" + data, 87, "XMAX needs 3 values (NINPUTS 3); line 4 holds 4"},
      {"xmax words", "xmin 1 1 1\nxmax 3 2 4 upper bounds\n" + data, 87, ""},
      {"zlabels long", "zlabels a b\nxmin 1 1 1\nxmax 3 3 3\n" + data, 87, ""},
      {"data row short", "xmin 1 1 1\nxmax 3 3 3\nndata 2\nbegin_data\n1 1 1 1\n2 2 2\nend_data\n", 55,
       "Row 2 of the section needs 4 values (3 inputs, 1 output); line 8 holds 3"},
      {"data row long", "xmin 1 1 1\nxmax 3 3 3\nndata 2\nbegin_data\n1 1 1 1 7\n2 2 2 2\nend_data\n", 87,
       "Row 1 of the section needs 4 values (3 inputs, 1 output); line 7 holds 5"},
  };
  const fs::path dir = fs::path(::testing::TempDir()) / ("climsg_" + std::to_string(getpid()));
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "case.trv") << "ninputs 3\nnoutputs 1\n" << c.lines;
    const Result r = run_trevo(dir, "case.trv");
    EXPECT_EQ(r.status, c.code) << c.what << "\n" << r.out;
    if (*c.second) EXPECT_NE(r.out.find(c.second), std::string::npos) << c.what << "\n" << r.out;
    else EXPECT_EQ(r.out.find(" needs "), std::string::npos) << c.what << "\n" << r.out;
  }
  fs::remove_all(dir);
}

// A model with as many terms as its points is said to interpolate them.
TEST(CliMessages, AModelWithAsManyTermsAsPointsIsSaidToInterpolate) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("cliint_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "case.trv") << "ninputs 1\nnoutputs 1\nxmin 1\nxmax 3\nmonomialpower 2\nndata 2\n"
                                     "begin_data\n1 3\n2 5.5\nend_data\n";
  const Result r = run_trevo(dir, "case.trv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Warning: the model of Z1 has 2 terms for 2 points: it interpolates its points"),
            std::string::npos)
      << r.out;
  fs::remove_all(dir);
}

// Seven points and ten candidates: every size up to seven is enumerated, and size 7 stops at
// its first subset, which interpolates the points (an exact fit, whose criterion value does not
// fit its field): the sizes below fit 847 subsets, the full fit of every candidate one more.
TEST(CliMessages, TheSizeThatInterpolatesStopsAtItsFirstExactFit) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("cliexact_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "case.trv") << "ninputs 2\nnoutputs 1\nxmin 0.5 0.5\nxmax 2.5 2.5\nmonomialpower 2 3\n"
                                     "multi2power 1\nratiopower 1\nndata 7\nbegin_data\n"
                                     "1.7458 1.9836 3.46906\n2.0904 2.3849 4.258147\n1.9798 2.3446 4.095603\n"
                                     "0.558 1.4312 0.860504\n2.3867 1.7979 5.164656\n2.3018 0.7264 5.302882\n"
                                     "1.4381 0.9931 3.257383\nend_data\n";
  const Result r = run_trevo(dir, "case.trv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" BIC = *************** withZ1 = "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" in 849 ordinary linear regression problems"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("has 7 terms for 7 points"), std::string::npos) << r.out;
  fs::remove_all(dir);
}

// A listing or trace file the disk cannot hold (here /dev/full, where every write fails for want
// of space) is no result: the run names the file and ends with code 127, never "Normal termination".
TEST_F(Cli, ListingOrTraceTheDiskCannotHoldIsNoNormalEnd) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string data = "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nndata 3\nbegin_data\n0 1\n0.5 2\n1 3\nend_data\n";
  std::ofstream(dir_ / "trace.trv") << data << "tracefname /dev/full\n";
  const Result trace = run_trevo(dir_, "trace.trv");
  EXPECT_EQ(trace.status, 127) << trace.out;
  EXPECT_NE(trace.out.find(" The trace file /dev/full could not be written in full; it is incomplete.\n"),
            std::string::npos)
      << trace.out;
  EXPECT_EQ(trace.out.find("Normal termination"), std::string::npos);
  std::ofstream(dir_ / "listing.trv") << data;
  fs::create_symlink("/dev/full", dir_ / "listing.lst");
  const Result listing = run_trevo(dir_, "listing.trv");
  EXPECT_EQ(listing.status, 127) << listing.out;
  EXPECT_NE(listing.out.find(" The listing listing.lst could not be written in full; it is incomplete.\n"),
            std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find(" TREVO terminated with termination code 127 \n"), std::string::npos);
  // The same case with files that take what is written ends normally.
  fs::remove(dir_ / "listing.lst");
  const Result plain = run_trevo(dir_, "listing.trv");
  EXPECT_EQ(plain.status, 0) << plain.out;
}

// Without a scratch directory the optimizer program and GAMS write their listings and results
// beside the listing: a case named like one of them would lose its listing to them (a bounded
// output named res.trv ended "Normal termination" with no res.lst left). Such a case is refused
// before anything is written; with a scratch directory it runs.
TEST_F(Cli, ListingNamedLikeASolverFileIsRefusedWithoutAScratchDirectory) {
  const std::string data = "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nndata 3\nbegin_data\n0 1\n0.5 2\n1 3\nend_data\n";
  for (const char* name : {"res", "sum", "tim", "olr", "surrogate", "conreg"}) {
    const std::string input = std::string(name) + ".trv";
    std::ofstream(dir_ / input) << data << "usescratch 0\n";
    const Result r = run_trevo(dir_, input);
    EXPECT_EQ(r.status, 30) << name << "\n" << r.out;
    EXPECT_NE(r.out.find(" The listing " + std::string(name) + ".lst has the name of a file that the optimizer"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(dir_ / (std::string(name) + ".lst"))) << name;
  }
  std::ofstream(dir_ / "res.trv") << data;
  const Result scratch = run_trevo(dir_, "res.trv");
  EXPECT_EQ(scratch.status, 0) << scratch.out;
  std::ifstream lst(dir_ / "res.lst");
  const std::string listing((std::istreambuf_iterator<char>(lst)), std::istreambuf_iterator<char>());
  EXPECT_NE(listing.find(" Normal termination\n"), std::string::npos);
  std::ofstream(dir_ / "case.trv") << data << "usescratch 0\n";
  EXPECT_EQ(run_trevo(dir_, "case.trv").status, 0);
}

// A trace file in the scratch directory would go with it at the end of the run, or with
// removescratch 0 at the start of the next run, which began the file anew and lost the records
// appended before: it is not written (code 63).
TEST_F(Cli, TraceInTheScratchDirectoryThatGoesIsRefused) {
  const std::string data = "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nndata 3\nbegin_data\n0 1\n0.5 2\n1 3\nend_data\n";
  std::ofstream(dir_ / "case.trv") << data << "tracefname case.scr/t.trc\n";
  const Result r = run_trevo(dir_, "case.trv");
  EXPECT_EQ(r.status, 63) << r.out;
  EXPECT_NE(r.out.find(" The trace file case.scr/t.trc lies in the scratch directory, which is removed at the end of "
                       "the run; it is not written.\n"),
            std::string::npos)
      << r.out;
  std::ofstream(dir_ / "kept.trv") << data << "tracefname out.scr/t.trc\nremovescratch 0\n";
  const Result kept = run_trevo(dir_, "kept.trv out.scr");
  EXPECT_EQ(kept.status, 63) << kept.out;
  EXPECT_NE(kept.out.find(" The trace file out.scr/t.trc lies in the scratch directory, which is removed by the "
                          "next run; it is not written.\n"),
            std::string::npos)
      << kept.out;
  EXPECT_FALSE(fs::exists(dir_ / "out.scr" / "t.trc"));
  // Beside the kept directory the records of both runs stay.
  std::ofstream(dir_ / "beside.trv") << data << "tracefname t.trc\nremovescratch 0\n";
  for (int run = 0; run < 2; ++run) EXPECT_EQ(run_trevo(dir_, "beside.trv").status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "beside.scr"));
  std::ifstream trace(dir_ / "t.trc");
  int records = 0;
  for (std::string line; std::getline(trace, line);) records += line.rfind("beside.trv,", 0) == 0;
  EXPECT_EQ(records, 2);
}

// Two runs of one case at once, each with a scratch directory of its own, would write one listing
// from two places. The run in progress holds a lock on it (taken here by the test), and the
// second run neither cuts nor writes it: code 30. Once the lock is gone the case runs.
TEST_F(Cli, ListingInUseByAnotherRunIsNotWritten) {
  std::ofstream(dir_ / "case.trv") << "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nndata 3\nbegin_data\n0 1\n0.5 2\n1 3\nend_data\n";
  const std::string other = " the listing of the run in progress\n";
  std::ofstream(dir_ / "case.lst") << other;
  const int fd = ::open((dir_ / "case.lst").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const Result second = run_trevo(dir_, "case.trv second.scr");
  EXPECT_EQ(second.status, 30) << second.out;
  EXPECT_NE(second.out.find(" The listing case.lst is being written by another run of TREVO; it is not written.\n"),
            std::string::npos)
      << second.out;
  std::ifstream kept(dir_ / "case.lst");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), other);
  ::close(fd);
  const Result after = run_trevo(dir_, "case.trv second.scr");
  EXPECT_EQ(after.status, 0) << after.out;
}

// Without a scratch directory two runs in one directory, of different cases, wrote and deleted
// each other's exchange files under their fixed names (a run took the other's simulator output
// for its own points). A run holds the start directory (here the test, for the run in progress)
// from its first exchange file on; a second one writes none there (code 35), and a run that
// writes none (data alone) goes on. Once the lock is gone the case runs.
TEST_F(Cli, StartDirectoryInUseByAnotherRunWithoutScratchIsNotWritten) {
  std::ofstream(dir_ / "sim") << "#!/bin/sh\nLC_ALL=C exec awk 'NR == 1 { n = $1; next } NR <= n + 1 "
                                 "{ print $1, 2 * $1 + 1 }' input.txt > output.txt\n";
  fs::permissions(dir_ / "sim", fs::perms::owner_all);
  std::ofstream(dir_ / "case.trv") << "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nsimulator sim\nusescratch 0\n"
                                      "initialpoints 4\n";
  std::ofstream(dir_ / "data.trv") << "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nndata 3\nbegin_data\n0 1\n0.5 2\n"
                                      "1 3\nend_data\nusescratch 0\n";
  const std::string other = "2 4242\n 0.5\n 0.25\nT\n";
  std::ofstream(dir_ / "input.txt") << other;
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const Result second = run_trevo(dir_, "case.trv");
  EXPECT_EQ(second.status, 35) << second.out;
  EXPECT_NE(second.out.find(" holds the exchange files of another run of TREVO without a scratch directory "
                            "(USESCRATCH 0); this run's are not written.\n"),
            std::string::npos)
      << second.out;
  std::ifstream kept(dir_ / "input.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), other);
  EXPECT_EQ(run_trevo(dir_, "data.trv").status, 0);
  ::close(fd);
  fs::remove(dir_ / "input.txt");
  const Result after = run_trevo(dir_, "case.trv");
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_FALSE(fs::exists(dir_ / "input.txt"));
}

// A console run stopped by a signal during its own computation (no program of its own running,
// before which its files are flushed) leaves a listing that holds every line the console showed
// up to the signal: the progress lines reach the listing as they reach the console (they waited
// in its buffer, and the listing ended in the middle of the candidates' list).
TEST_F(Cli, AStoppedRunLeavesEveryProgressLineInTheListing) {
  // 60 inputs and their products (1891 candidates) over 200 points: the enumeration's sizes 2
  // and 3 take seconds after the first model is shown.
  std::ofstream in(dir_ / "case.trv");
  in << "ninputs 60\nnoutputs 1\nxmin";
  for (int j = 0; j < 60; ++j) in << " 1";
  in << "\nxmax";
  for (int j = 0; j < 60; ++j) in << " 3";
  in << "\nmulti2 1\nmulti2power 1\nenum1 -1\nndata 200\nbegin_data\n";
  unsigned state = 7;
  for (int i = 0; i < 200; ++i) {
    double z = 0;
    for (int j = 0; j < 60; ++j) {
      state = state * 1103515245u + 12345u;
      const double x = 1 + 2 * ((state >> 8) % 10000) / 10000.0;
      z += (j % 5) * x;
      in << x << ' ';
    }
    in << z << '\n';
  }
  in << "end_data\n";
  in.close();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = start_trevo_into(dir_, out);
  ASSERT_GE(pid, 0);
  ::close(out[1]);
  // The first model line, read as the console shows it; the run is stopped right after.
  std::string text, shown;
  char c = 0;
  while (shown.empty() && ::read(out[0], &c, 1) == 1) {
    text += c;
    if (c != '\n') continue;
    const auto start = text.rfind('\n', text.size() - 2);
    const std::string line = text.substr(start == std::string::npos ? 0 : start + 1);
    if (line.rfind(" BIC = ", 0) == 0) shown = line;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(out[0]);
  ASSERT_FALSE(shown.empty()) << text;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The listing gives the model's coefficients in full: the line up to the model.
  const std::string head = shown.substr(0, shown.find(" with") + 5);
  std::ifstream lst(dir_ / "case.lst");
  const std::string listing((std::istreambuf_iterator<char>(lst)), std::istreambuf_iterator<char>());
  EXPECT_NE(listing.find("\n ----\n" + head), std::string::npos) << head;
}

// The console piped into a program that has stopped reading (`trevo case.trv | head -c 100`): the
// run still ends normally, with its code, its listing and report, and its scratch directory gone.
TEST_F(Cli, AConsoleWhoseReaderHasGoneLosesNoFileOfTheRun) {
  std::ofstream(dir_ / "case.trv") << "ninputs 1\nnoutputs 1\nxmin 0\nxmax 4\nndata 5\nbegin_data\n"
                                      "0 1\n1 3.1\n2 4.9\n3 7.2\n4 9\nend_data\n";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = start_trevo_into(dir_, out);
  ASSERT_GE(pid, 0);
  // No reader is left: the console's first line already meets a broken pipe.
  ::close(out[0]);
  ::close(out[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream lst(dir_ / "case.lst");
  const std::string listing((std::istreambuf_iterator<char>(lst)), std::istreambuf_iterator<char>());
  EXPECT_NE(listing.find("\n Normal termination\n"), std::string::npos) << listing;
  EXPECT_FALSE(fs::exists(dir_ / "case.scr"));
}

// A listing that outgrows the file-size limit (`ulimit -f`): the run names it cut short and ends
// with code 127, its report on the console and its scratch directory gone, instead of SIGXFSZ
// ending the program.
TEST_F(Cli, AListingPastTheFileSizeLimitEndsTheRunWithItsCode) {
  std::ofstream(dir_ / "case.trv") << "ninputs 1\nnoutputs 1\nxmin 0\nxmax 4\nndata 5\nbegin_data\n"
                                      "0 1\n1 3.1\n2 4.9\n3 7.2\n4 9\nend_data\n";
  const Result r = run_trevo(dir_, "case.trv", "ulimit -f 2 && ");
  EXPECT_EQ(r.status, 127) << r.out;
  EXPECT_NE(r.out.find(" The listing case.lst could not be written in full; it is incomplete."), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" TREVO terminated with termination code 127 "), std::string::npos) << r.out;
  EXPECT_LE(fs::file_size(dir_ / "case.lst"), 2048u);  // blocks of 512 or 1024 bytes, as the shell counts
  EXPECT_FALSE(fs::exists(dir_ / "case.scr"));
}

// The trace file and the simulator's input file are written, and the latter deleted at the end:
// neither may be the input file or the listing, which would be spoilt or lost.
TEST(CliFiles, RunFilesAreNeverWrittenOverByTraceOrSimulatorInput) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("clifiles_" + std::to_string(getpid()));
  const std::string data = "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nndata 3\nbegin_data\n0 1\n0.5 2\n1 3\nend_data\n";
  const std::string simulated = "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nsimulator sim\nusescratch 0\n";
  struct Case {
    const char* what;
    std::string text;
    int code;
  };
  const Case cases[] = {
      {"trace into the input file", data + "tracefname case.trv\n", 63},
      {"trace into the listing", data + "tracefname case.lst\n", 63},
      {"simulator input over the input file", simulated + "simin case.trv\n", 37},
      {"simulator input over the listing", simulated + "simin case.lst\n", 37},
      {"simulator input over the simulator", simulated + "simin sim\n", 37},
      {"simulator input over the simulator, from the scratch directory",
       "ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nsimulator sim\nsimin ../sim\n", 37},
      {"trace into the simulator", simulated + "tracefname sim\n", 63},
  };
  const std::string simulator = "#!/bin/sh\nexit 0\n";
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "case.trv") << c.text;
    std::ofstream(dir / "sim") << simulator;
    fs::permissions(dir / "sim", fs::perms::owner_all);
    const Result r = run_trevo(dir, "case.trv");
    EXPECT_EQ(r.status, c.code) << c.what << "\n" << r.out;
    std::ifstream in(dir / "case.trv");
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, c.text) << c.what;
    std::ifstream program(dir / "sim");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>()), simulator)
        << c.what;
    std::ifstream lst(dir / "case.lst");
    const std::string listing((std::istreambuf_iterator<char>(lst)), std::istreambuf_iterator<char>());
    EXPECT_NE(listing.find("termination code " + std::to_string(c.code)), std::string::npos) << c.what;
  }
  // A listing name that is a link to the input file leaves the input file as it was.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "case.trv") << data;
  fs::create_symlink("case.trv", dir / "case.lst");
  const Result linked = run_trevo(dir, "case.trv");
  EXPECT_EQ(linked.status, 30) << linked.out;
  std::ifstream in(dir / "case.trv");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), data);
  // The same names elsewhere are written as before.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "case.trv") << data + "tracefname other.trc\n";
  const Result r = run_trevo(dir, "case.trv");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir / "other.trc"));
  fs::remove_all(dir);
}
