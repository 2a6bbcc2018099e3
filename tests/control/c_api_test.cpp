// The C entries: bounded texts, pointer checks, forwarding, the model buffer rules, and no
// exception across the boundary.
#include "trevo/trevo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <fenv.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>
#include <string>
#include <vector>

#include "control/store.h"
#include "control/timers.h"
#include "driver/run.h"
#include "linalg/matrix.h"
#include "support/store_fixture.h"
#include "support/text_files.h"
#include "util/console.h"

namespace trv {
namespace {

// Each test in a directory of its own: the runs create the host's default scratch directory
// ("trvapi.scr") in the current one, and the tests run as processes side by side.
class CApiTest : public StoreInTempDir {
 protected:
  void TearDown() override {
    restore_run_steps();
    StoreInTempDir::TearDown();
  }
  // Five points of z = 2x + 1 on [0, 4], one pass; 0 when every setter took its value.
  static int set_line_problem() {
    const double data[] = {0, 1, 1, 3, 2, 5, 3, 7, 4, 9};
    const double xmin = 0, xmax = 4;
    const int one = 1, ndata = 10;
    return trv_c_setint("ninputs", 1) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 5) |
           trv_c_setint("maxiter", 1) | trv_c_setrealvec("xmin", &xmin, &one) |
           trv_c_setrealvec("xmax", &xmax, &one) | trv_c_setrealvec("data", data, &ndata);
  }
  // The model text of output 1 through the C entries ("" when there is none).
  static std::string model_of_output_1() {
    int length = 0;
    std::string model;
    if (trv_c_modellength(1, &length) == 0) {
      model.assign(static_cast<std::size_t>(length), '\0');
      EXPECT_EQ(trv_c_model_n(model.data(), length, 1), 0);
    }
    return model;
  }
};

TEST_F(CApiTest, TextsAreReadWithABound) {
  // A name of 8192 characters without NUL, followed by more memory that must not be read as
  // part of it.
  std::vector<char> name(8192 + 8, 'a');
  name[8192] = 'b';
  name.back() = '\0';
  const int n = 0;
  EXPECT_EQ(trv_c_setintvec(name.data(), nullptr, &n), 51);
  EXPECT_EQ(s.trv_status_detail, 443);
  EXPECT_EQ(trv_c_setrealvec(name.data(), nullptr, &n), 51);
  EXPECT_EQ(s.trv_status_detail, 408);
  EXPECT_EQ(trv_c_setint(name.data(), 1), 143) << "the first 8192 characters are handed on";
  EXPECT_EQ(s.trv_status_detail, 395);

  ASSERT_EQ(trv_c_setstring("simin", "  in.txt"), 0);
  EXPECT_EQ(s.simin, "in.txt");
  ASSERT_EQ(trv_c_setreal("maxtime", 2.5), 0);
  EXPECT_EQ(s.maxtime, 2.5);
  ASSERT_EQ(trv_c_setint("seed", 7), 0);
  EXPECT_EQ(s.seed, 7);
}

TEST_F(CApiTest, PointersAreChecked) {
  EXPECT_EQ(trv_c_setint(nullptr, 1), 142);
  EXPECT_EQ(s.trv_status_detail, 387);
  EXPECT_EQ(trv_c_setstring("simin", nullptr), 149);
  ASSERT_EQ(trv_c_setint("ninputs", 2), 0);
  const double x[] = {1, 2};
  const int two = 2, minus = -1;
  struct Case {
    const double* values;
    const int* n;
  };
  const Case bad[] = {{nullptr, &two}, {x, nullptr}, {x, &minus}};
  for (const auto& c : bad) {
    EXPECT_EQ(trv_c_setrealvec("xmin", c.values, c.n), 146);
    EXPECT_EQ(s.trv_status_detail, 491);
  }
  const int ix[] = {1, 0};
  EXPECT_EQ(trv_c_setintvec("exclude", nullptr, &two), 146);
  EXPECT_EQ(s.trv_status_detail, 490);
  EXPECT_FALSE(s.xmin_defined);
  ASSERT_EQ(trv_c_setrealvec("xmin", x, &two), 0);
  EXPECT_EQ(s.xmin(2), 2.0);
  ASSERT_EQ(trv_c_setintvec("exclude", ix, &two), 0);
  EXPECT_TRUE(s.exclude(1));

  EXPECT_EQ(trv_c_setlabels("xlabels", nullptr, 2), 146);
  EXPECT_EQ(trv_c_setlabels("xlabels", nullptr, -1), 146);
  EXPECT_EQ(s.trv_status_detail, 488);
  EXPECT_EQ(trv_c_modellength(1, nullptr), 147);
  trv_c_version(nullptr, nullptr, nullptr);
}

TEST_F(CApiTest, Labels) {
  ASSERT_EQ(trv_c_setint("ninputs", 2), 0);
  ASSERT_EQ(trv_c_setint("noutputs", 1), 0);
  // The single-label entry serves one member only; the second label is never read.
  EXPECT_EQ(trv_c_setlabel("xlabels", "a"), 146);
  EXPECT_EQ(s.trv_status_detail, 488);
  const char* names[] = {"a", "b"};
  ASSERT_EQ(trv_c_setlabels("xlabels", names, 2), 0);
  EXPECT_EQ(s.xlabels(2), "b");
  EXPECT_EQ(trv_c_setlabel("zlabels", nullptr), 142);
  ASSERT_EQ(trv_c_setlabel("zlabel", "z"), 0);
  EXPECT_EQ(s.zlabels(1), "z");
}

TEST_F(CApiTest, ModelBuffers) {
  ASSERT_EQ(trv_c_setint("noutputs", 1), 0);
  s.nbas = 2;
  s.constant = 1;
  ASSERT_EQ(trv_mem_ensure_c712(s.bastext_out, 2), 0);
  s.bastext_out(1) = "x";
  ASSERT_EQ(trv_mem_zero(s.best_choice, 1, 2), 0);
  ASSERT_EQ(trv_mem_zero(s.best_beta, 1, 2), 0);
  s.best_choice(1, 1) = s.best_choice(1, 2) = 1;
  s.best_beta(1, 1) = 2.0;
  s.best_beta(1, 2) = -0.5;
  const std::string expected = "2.0000000000000000000000 * x - 0.50000000000000000000000";

  int length = 0;
  ASSERT_EQ(trv_c_modellength(1, &length), 0);
  ASSERT_GT(length, static_cast<int>(expected.size()));
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '#');
  EXPECT_EQ(trv_c_model_n(buffer.data(), length - 1, 1), 150);
  EXPECT_EQ(s.trv_status_detail, 471);
  EXPECT_EQ(buffer[0], '#') << "a refused buffer is left as it was";
  ASSERT_EQ(trv_c_model_n(buffer.data(), length, 1), 0);
  EXPECT_EQ(std::string(buffer.data()), expected);
  EXPECT_EQ(buffer[static_cast<size_t>(length)], '#') << "nothing beyond the size is written";
  ASSERT_EQ(trv_c_model(buffer.data(), 1), 0);
  EXPECT_EQ(std::string(buffer.data()), expected);

  EXPECT_EQ(trv_c_model(nullptr, 1), 150);
  EXPECT_EQ(trv_c_model_n(buffer.data(), length, 2), 147);
  EXPECT_EQ(trv_c_modellength(0, &length), 147);
  EXPECT_EQ(length, 0);
}

TEST_F(CApiTest, ResultsVersionAndReset) {
  int y = 0, m = 0, d = 0;
  trv_c_version(&y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20250717);
  s.trvstatus = 31;
  s.trv_start_time = 4.25;
  EXPECT_EQ(trv_c_status(), 31);
  EXPECT_EQ(trv_c_time(), 4.25);
  trv_c_noop();
  EXPECT_EQ(trv_c_status(), 31);

  s.trv_run_started = false;
  trv_c_init();
  EXPECT_EQ(trv_c_status(), 31) << "before the first run the reset does nothing";
  s.trv_run_started = true;
  ASSERT_EQ(trv_c_setint("ninputs", 3), 0);
  trv_c_init();
  EXPECT_EQ(trv_c_status(), 0);
  EXPECT_EQ(trv_c_time(), 0.0);
  EXPECT_EQ(trv_c_setint("ninputs", 2), 0) << "the size can be given again";
}

TEST_F(CApiTest, NoExceptionCrossesTheBoundary) {
  RunSteps steps;
  steps.read_input = [](Store&) { throw std::runtime_error("not expected"); };
  set_run_steps(steps);
  ASSERT_EQ(trv_c_setint("print_to_screen", 0), 0);
  double cpu = 7.0;
  set_cpu_clock([&cpu] { return cpu += 0.25; });
  trv_c_run();
  EXPECT_EQ(trv_c_status(), 51);
  EXPECT_EQ(s.trv_status_detail, 479);
  // The run clock stopped where the run was cut short: the time of the run so far.
  const double t = trv_c_time();
  EXPECT_GE(t, 0.25);
  EXPECT_EQ(trv_c_time(), t);
  set_cpu_clock({});
}

// Memory running out in the middle of a run (a text of the listing, a work vector) ended it at the
// boundary: no termination report, and the scratch directory and the locks of the run were left
// behind. It now ends the run as an array that cannot be made does (code 51, location 550), with
// the report; any other exception still ends at the boundary (location 479), which now releases
// what the run held. The next problem runs as before.
TEST_F(CApiTest, MemoryRunningOutEndsTheRunWithItsReportAndWithoutItsScratch) {
  const std::vector<double> data = {0, 1, 1, 3, 2, 5, 3, 7, 4, 9};
  const double xmin = 0, xmax = 4;
  const int one = 1, ndata = static_cast<int>(data.size());
  auto run_problem = [&] {
    trv_c_init();
    EXPECT_EQ(trv_c_setint("ninputs", 1) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 5) |
                  trv_c_setint("maxiter", 1) | trv_c_setrealvec("xmin", &xmin, &one) |
                  trv_c_setrealvec("xmax", &xmax, &one) | trv_c_setrealvec("data", data.data(), &ndata),
              0);
    out_.str("");
    trv_c_run();
  };
  struct Case {
    std::function<void(Store&)> step;
    int detail;
    bool report;
  };
  const Case cases[] = {
      {[](Store& st) {
         EXPECT_TRUE(std::filesystem::is_directory("trvapi.scr"));
         st.trv_status_detail = 0;
         throw std::bad_alloc();
       },
       550, true},
      {[](Store&) { throw std::runtime_error("not expected"); }, 479, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    RunSteps steps;
    steps.build_all_outputs = c.step;
    set_run_steps(steps);
    run_problem();
    EXPECT_EQ(trv_c_status(), 51);
    EXPECT_EQ(s.trv_status_detail, c.detail);
    EXPECT_FALSE(std::filesystem::exists("trvapi.scr"));
    const std::string report = " TREVO terminated with termination code 51";
    EXPECT_EQ(out_.str().find(report) != std::string::npos, c.report) << out_.str();
    std::ifstream listing("trvapi.lst");
    const std::string text((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(report) != std::string::npos, c.report);
    restore_run_steps();
    run_problem();
    EXPECT_EQ(trv_c_status(), 0) << out_.str();
    EXPECT_FALSE(std::filesystem::exists("trvapi.scr"));
  }
}

// A host without standard descriptors (a daemon that closed them): no file of the run takes their
// numbers, or the simulator would get it as its standard input, output or error and write into
// it (the groups file, held open through the run). After the run they are closed again.
TEST_F(CApiTest, AHostWithoutStandardDescriptorsLendsNoFileOfTheRunToItsPrograms) {
  test::write_file("noisy",
                   "#!/bin/sh\n"
                   "for fd in 0 1 2; do echo \"$fd $(readlink /proc/$$/fd/$fd)\" >> streams.txt; done\n"
                   "echo simulator output\n"
                   "echo simulator diagnostics >&2\n"
                   "awk 'NR == 1 { n = $1; next } NR <= n + 1 { print $1, 2 * $1 + 1 }' input.txt > output.txt\n");
  std::filesystem::permissions("noisy", std::filesystem::perms::owner_all);
  const double xmin = 0, xmax = 4;
  const int one = 1;
  ASSERT_EQ(trv_c_setint("ninputs", 1) | trv_c_setint("noutputs", 1) | trv_c_setrealvec("xmin", &xmin, &one) |
                trv_c_setrealvec("xmax", &xmax, &one) | trv_c_setint("initialpoints", 4) |
                trv_c_setint("maxiter", 1) | trv_c_setint("removescratch", 0) |
                trv_c_setstring("scratchin", "held.scr") |
                trv_c_setstring("simulator", (dir_ / "noisy").c_str()),
            0);
  int saved[3];
  bool closed_after[3];
  std::fflush(nullptr);
  for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  trv_c_run();
  for (int fd = 0; fd < 3; ++fd) closed_after[fd] = ::fcntl(fd, F_GETFD) == -1;
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  EXPECT_EQ(trv_c_status(), 0) << out_.str();
  const std::string streams = test::read_file("held.scr/streams.txt");
  EXPECT_EQ(streams, "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
  EXPECT_EQ(test::read_file("held.scr/grps.txt"), " BEGIN_GROUPS\n");
  for (int fd = 0; fd < 3; ++fd) EXPECT_TRUE(closed_after[fd]) << fd;
}

// A host's other thread that starts a program while a run lasts must not hand it the run's files:
// the listing, the groups file and the trace are open close-on-exec for the whole run.
TEST_F(CApiTest, TheRunsOpenFilesAreNotInheritedByAProgramTheHostStarts) {
  ASSERT_EQ(set_line_problem() | trv_c_setint("trace", 1) | trv_c_setstring("tracefname", "run.trc"), 0);
  // During model building: every descriptor of this process on a file of the run, and its flags.
  std::vector<std::pair<std::string, bool>> seen;
  RunSteps steps;
  steps.build_all_outputs = [real = run_steps().build_all_outputs, &seen](Store& st) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(e.path(), ec).filename().string();
      if (ec || (target != "trvapi.lst" && target != "grps.txt" && target != "run.trc")) continue;
      const int flags = ::fcntl(std::stoi(e.path().filename().string()), F_GETFD);
      seen.emplace_back(target, flags >= 0 && (flags & FD_CLOEXEC) != 0);
    }
    real(st);
  };
  set_run_steps(steps);
  trv_c_run();
  EXPECT_EQ(trv_c_status(), 0) << out_.str();
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"grps.txt", true}, {"run.trc", true}, {"trvapi.lst", true}, {"trvapi.lst", true}};
  EXPECT_EQ(seen, expected);  // the listing twice: the file and the lock held on it
}

// A trace file that is a FIFO whose reader goes away during the run: the write fails, and the run
// ends with the file named cut short instead of SIGPIPE ending the host. The host's signal mask
// is as before, with no SIGPIPE left pending.
TEST_F(CApiTest, ATraceFifoWhoseReaderLeavesEndsTheRunNotTheHost) {
  ASSERT_EQ(::mkfifo("trace.fifo", 0600), 0);
  const int reader = ::open("trace.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(set_line_problem() | trv_c_setstring("tracefname", "trace.fifo"), 0);
  RunSteps steps;
  steps.build_all_outputs = [real = run_steps().build_all_outputs, reader](Store& st) {
    ::close(reader);
    real(st);
  };
  set_run_steps(steps);
  sigset_t before, after, pending;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  trv_c_run();
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(trv_c_status(), 127);
  EXPECT_NE(out_.str().find(" The trace file trace.fifo could not be written in full"), std::string::npos)
      << out_.str();
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// A host whose file-size limit (RLIMIT_FSIZE) the listing outgrows: the write fails and the run
// ends with the listing named cut short (code 127), its scratch directory removed, instead of
// SIGXFSZ ending the host. The host's signal mask is as before, with no SIGXFSZ left pending.
TEST_F(CApiTest, AFileSizeLimitEndsTheRunNotTheHost) {
  ASSERT_EQ(set_line_problem(), 0);
  rlimit before_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before_limit), 0);
  rlimit small = before_limit;
  small.rlim_cur = 2000;  // the listing's header alone is longer
  sigset_t before, after, pending;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  trv_c_run();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before_limit), 0);
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(trv_c_status(), 127);
  EXPECT_NE(out_.str().find(" The listing trvapi.lst could not be written in full"), std::string::npos)
      << out_.str();
  EXPECT_EQ(std::filesystem::file_size("trvapi.lst"), 2000u);
  EXPECT_FALSE(std::filesystem::exists("trvapi.scr"));
  EXPECT_EQ(sigismember(&after, SIGXFSZ), sigismember(&before, SIGXFSZ));
  EXPECT_FALSE(sigismember(&pending, SIGXFSZ));
}

// A host that runs again after a failed run, without the reset, gets the old code again (the run
// ends at its first test); the console says why, as the report repeats the old cause.
TEST_F(CApiTest, ARunAfterAFailedRunWithoutTheResetSaysWhyItEndsAtOnce) {
  const std::vector<double> data = {0, 1, 1, 3, 2, 5};
  const double xmin = 0, bad_xmax = -1, xmax = 4;
  const int one = 1, ndata = static_cast<int>(data.size());
  ASSERT_EQ(trv_c_setint("ninputs", 1) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 3) |
                trv_c_setint("maxiter", 1) | trv_c_setrealvec("xmin", &xmin, &one) |
                trv_c_setrealvec("xmax", &bad_xmax, &one) | trv_c_setrealvec("data", data.data(), &ndata) |
                trv_c_setint("print_to_file", 0),
            0);
  const std::string hint = "The code of the previous run stands: call trv_c_init to start afresh.";
  trv_c_run();
  EXPECT_EQ(trv_c_status(), 40);
  EXPECT_EQ(out_.str().find(hint), std::string::npos);
  ASSERT_EQ(trv_c_setrealvec("xmax", &xmax, &one), 0);
  out_.str("");
  trv_c_run();
  EXPECT_EQ(trv_c_status(), 40);
  EXPECT_NE(out_.str().find(hint), std::string::npos) << out_.str();
  trv_c_init();
  EXPECT_EQ(trv_c_setint("ninputs", 1) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 3) |
                trv_c_setint("maxiter", 1) | trv_c_setrealvec("xmin", &xmin, &one) |
                trv_c_setrealvec("xmax", &xmax, &one) | trv_c_setrealvec("data", data.data(), &ndata) |
                trv_c_setint("print_to_file", 0),
            0);
  out_.str("");
  trv_c_run();
  EXPECT_EQ(trv_c_status(), 0) << out_.str();
  EXPECT_EQ(out_.str().find(hint), std::string::npos);
}

// A fatal error of the numerical layer, which ends the console program, ends only the run of a
// host: the end report follows with its code, and the next problem runs as before.
TEST_F(CApiTest, FatalNumericalErrorEndsTheRunNotTheHost) {
  auto run_problem = [] {
    const std::vector<double> data = {0, 1, 1, 3, 2, 5, 3, 7, 4, 9};
    const double xmin = 0, xmax = 4;
    const int one = 1, ndata = static_cast<int>(data.size());
    trv_c_init();
    EXPECT_EQ(trv_c_setint("ninputs", 1) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 5) |
                  trv_c_setint("maxiter", 1) | trv_c_setrealvec("xmin", &xmin, &one) |
                  trv_c_setrealvec("xmax", &xmax, &one) | trv_c_setrealvec("data", data.data(), &ndata) |
                  trv_c_setint("print_to_file", 0),
              0);
    trv_c_run();
    return model_of_output_1();
  };
  const std::string before = run_problem();
  ASSERT_EQ(trv_c_status(), 0) << out_.str();

  RunSteps steps;
  steps.build_all_outputs = [](Store&) { linalg_error("qr: dimensions do not match!"); };
  set_run_steps(steps);
  out_.str("");
  run_problem();
  EXPECT_EQ(trv_c_status(), 89);
  EXPECT_EQ(s.trv_status_detail, 549);
  EXPECT_NE(out_.str().find(" error: qr: dimensions do not match!\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find(" TREVO terminated with termination code 89"), std::string::npos) << out_.str();

  restore_run_steps();
  EXPECT_EQ(run_problem(), before);
  EXPECT_EQ(trv_c_status(), 0) << out_.str();
}


// A second thread that calls in while a run is on is refused and changes nothing: the run ends
// with its own options and results, and the entries serve any thread once it has returned.
TEST_F(CApiTest, AnEntryCalledWhileAnotherThreadIsInsideOneIsRefused) {
  const std::vector<double> data = {0, 1, 1, 3, 2, 5, 3, 7, 4, 9};
  const double xmin = 0, xmax = 4;
  const int one = 1, ndata = static_cast<int>(data.size());
  auto set_problem = [&] {
    return trv_c_setint("ninputs", 1) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 5) |
           trv_c_setint("maxiter", 1) | trv_c_setrealvec("xmin", &xmin, &one) |
           trv_c_setrealvec("xmax", &xmax, &one) | trv_c_setrealvec("data", data.data(), &ndata) |
           trv_c_setint("print_to_screen", 0) | trv_c_setint("print_to_file", 0);
  };
  auto model = [] {
    int length = 0;
    if (trv_c_modellength(1, &length) != 0) return std::string("none");
    std::string text(static_cast<std::size_t>(length), '\0');
    EXPECT_EQ(trv_c_model_n(text.data(), length, 1), 0);
    return std::string(text.c_str());
  };
  ASSERT_EQ(set_problem(), 0);
  trv_c_run();
  ASSERT_EQ(trv_c_status(), 0) << out_.str();
  const std::string alone = model();
  trv_c_init();
  ASSERT_EQ(set_problem(), 0);

  // The run waits inside its model building until the other thread has made its calls.
  std::promise<void> inside, go;
  std::shared_future<void> released = go.get_future().share();
  RunSteps steps;
  steps.build_all_outputs = [real = run_steps().build_all_outputs, &inside, released](Store& st) {
    inside.set_value();
    released.wait();
    real(st);
  };
  set_run_steps(steps);
  std::thread runner([] { trv_c_run(); });
  inside.get_future().wait();

  const double x[] = {9};
  const int ix[] = {1};
  const char* label = "w";
  std::vector<char> buffer(64, '#');
  int length = -1;
  EXPECT_EQ(trv_c_setint("maxiter", 5), 148);
  EXPECT_EQ(trv_c_setreal("maxtime", 1), 148);
  EXPECT_EQ(trv_c_setstring("scratchin", "other.scr"), 148);
  EXPECT_EQ(trv_c_setrealvec("xmax", x, &one), 148);
  EXPECT_EQ(trv_c_setintvec("exclude", ix, &one), 148);
  EXPECT_EQ(trv_c_setlabels("xlabels", &label, 1), 148);
  EXPECT_EQ(trv_c_setlabel("zlabels", label), 148);
  EXPECT_EQ(trv_c_status(), 148);
  EXPECT_EQ(trv_c_time(), 0.0);
  EXPECT_EQ(trv_c_modellength(1, &length), 148);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(trv_c_model_n(buffer.data(), 64, 1), 148);
  EXPECT_EQ(trv_c_model(buffer.data(), 1), 148);
  EXPECT_EQ(buffer[0], '#');
  // Neither starts a second run on the store nor resets it under the first.
  trv_c_run();
  trv_c_init();
  // A child forked meanwhile has the library to itself: after the reset its own problem runs.
  const pid_t child = fork();
  if (child == 0) {
    restore_run_steps();
    trv_c_init();
    const bool ran = set_problem() == 0 && trv_c_setstring("scratchin", "child.scr") == 0 &&
                     (trv_c_run(), trv_c_status() == 0) && model() == alone;
    _exit(ran ? 0 : 1);
  }
  int child_status = -1;
  if (child > 0) waitpid(child, &child_status, 0);
  EXPECT_TRUE(child > 0 && WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << child_status;
  go.set_value();
  runner.join();
  restore_run_steps();

  EXPECT_EQ(s.maxiter, 1);
  EXPECT_EQ(s.maxtime, 1000.0);
  EXPECT_EQ(s.xmax(1), 4.0);
  EXPECT_EQ(trv_c_status(), 0) << out_.str();
  EXPECT_EQ(model(), alone);
  EXPECT_FALSE(std::filesystem::exists("trvapi.scr"));
  // Calls that follow one another may come from any thread.
  std::thread([] { trv_c_init(); }).join();
  EXPECT_EQ(trv_c_status(), 0);
  EXPECT_EQ(trv_c_modellength(1, &length), 147);
  EXPECT_EQ(trv_c_setint("ninputs", 2), 0);
}

// A host that traps floating-point exceptions, rounds upwards and flushes denormals to zero (as a
// program built with fast-math does): the run computes as in a fresh process (under the host's
// traps the subset enumeration's division by zero stopped the host with SIGFPE; under its
// rounding the models came out otherwise), and the host has its settings back after each entry.
TEST_F(CApiTest, TheHostsFloatingPointSettingsNeitherReachTheRunNorAreLost) {
  std::vector<double> data;  // z = 2 x1 + 3 x2^2 - 1.5 x1 x2 + 4 on a 4 x 4 grid of [1, 3]^2
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const double x1 = 1 + i * 2.0 / 3, x2 = 1 + j * 2.0 / 3;
      data.insert(data.end(), {x1, x2, 2 * x1 + 3 * x2 * x2 - 1.5 * x1 * x2 + 4});
    }
  }
  auto run_problem = [&data] {
    const double xmin[] = {1, 1}, xmax[] = {3, 3}, power = 2;
    const int one = 1, two = 2, ndata = static_cast<int>(data.size());
    trv_c_init();
    EXPECT_EQ(trv_c_setint("ninputs", 2) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 16) |
                  trv_c_setrealvec("xmin", xmin, &two) | trv_c_setrealvec("xmax", xmax, &two) |
                  trv_c_setint("mono", 1) | trv_c_setrealvec("monomialpower", &power, &one) |
                  trv_c_setint("multi2", 1) | trv_c_setrealvec("multi2power", &power, &one) |
                  trv_c_setint("maxiter", 1) | trv_c_setrealvec("data", data.data(), &ndata) |
                  trv_c_setint("print_to_screen", 0) | trv_c_setint("print_to_file", 0),
              0);
    trv_c_run();
    return model_of_output_1();
  };
  const std::string fresh = run_problem();
  ASSERT_EQ(trv_c_status(), 0) << out_.str();

  std::fenv_t own;
  std::fegetenv(&own);
  constexpr int kTraps = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;
  constexpr unsigned kFlushDenormals = 0x8040;  // MXCSR: flush to zero, denormals are zero
  feenableexcept(kTraps);
  std::fesetround(FE_UPWARD);
  _mm_setcsr(_mm_getcsr() | kFlushDenormals);
  const std::string got = run_problem();
  const int status = trv_c_status(), traps = fegetexcept(), rounding = std::fegetround();
  const unsigned csr = _mm_getcsr();
  std::fesetenv(&own);

  EXPECT_EQ(status, 0) << out_.str();
  EXPECT_EQ(got, fresh);
  EXPECT_EQ(traps, kTraps);
  EXPECT_EQ(rounding, FE_UPWARD);
  EXPECT_EQ(csr & kFlushDenormals, kFlushDenormals);
}

}  // namespace
}  // namespace trv
