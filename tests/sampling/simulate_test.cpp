// The simulator exchange, the reserve pool and the initial sample, through whole runs with a test
// simulator whose misbehaviour the environment chooses, and through the routines themselves.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/random.h"
#include "driver/run.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "control/vector_setters.h"
#include "modeling/build.h"
#include "sampling/faure.h"
#include "sampling/sampling.h"
#include "sampling/simulate.h"
#include "sampling/sampling_fixture.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

const std::string kInputs = "ninputs 2\nxlabels x1 x2\nxmin 1 1\nxmax 4 4\nmono 1\nmonomialpower 2\nmaxiter 1\n";
const std::string kOneOutput = "noutputs 1\nzlabels z\n";

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// What Step 0 left in the store, taken when model building starts.
struct AfterStep0 {
  int ndata = -1;
  std::vector<std::vector<double>> x, z;
  std::vector<std::vector<int>> simulated;
  double time_sim = 0;
};

class SimRun : public SamplingRun {
 protected:
  // Runs `trevo case.trv [scratch]` on kHead + body with the test simulator in `mode`.
  int run(const std::string& body, const char* mode, const std::vector<std::string>& extra_args = {},
          const std::string& simulator = TREVO_TESTSIM) {
    reset_store(s);
    out_.str("");
    setenv("TREVO_TESTSIM", mode, 1);
    std::ofstream("case.trv") << kInputs << (simulator.empty() ? "" : "simulator " + simulator + "\n") << body;
    after_ = AfterStep0{};
    RunSteps steps;
    steps.build_all_outputs = [this](Store& st) {
      after_.ndata = st.ndata;
      after_.time_sim = st.trv_time_sim;
      for (int i = 1; i <= st.ndata; ++i) {
        after_.x.push_back({st.xdata(i, 1), st.xdata(i, 2)});
        std::vector<double> z;
        std::vector<int> f;
        for (int k = 1; k <= st.noutputs; ++k) z.push_back(st.zdata(i, k)), f.push_back(st.simulated(i, k));
        after_.z.push_back(z);
        after_.simulated.push_back(f);
      }
      trv_build_all_outputs(st);
    };
    set_run_steps(steps);
    std::vector<std::string> args = {"case.trv"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return trv_main(args);
  }

  bool shown(const std::string& text) const { return out_.str().find(text) != std::string::npos; }

  AfterStep0 after_;
};

TEST_F(SimRun, EveryMisbehaviourEndsWithItsCode) {
  const std::string long_junk = "value=" + std::string(100000, 'x');
  const std::string long_junk_shown = ": \"" + std::string(40, 'x') + "...\" is not a number\n";
  // A two-byte character across the cut at 40 bytes is dropped whole.
  const std::string long_utf8 = "value=" + std::string(39, 'x') + "\xc3\xa9" + std::string(100, 'x');
  const std::string long_utf8_shown = ": \"" + std::string(39, 'x') + "...\" is not a number\n";
  struct Case {
    const char* mode;
    int code;
    int detail;
    const char* line;
  };
  const Case cases[] = {
      {"ok", 0, 0, " Number of points sampled 4\n"},
      {"split", 0, 0, " Number of points sampled 4\n"},
      {"fail", 36, 211, " The simulator ended with exit status 3.\n"},
      {"nofile", 38, 217, " The simulator wrote no output file output.txt in "},
      {"junk", 38, 217, " Simulator output file output.txt, line 2, column "},
      {"outside", 41, 212, " XDATA outside [XMIN, XMAX] range for variable x1 and data point           1\n"},
      // The record's value and the box: a simulator that writes only its outputs learns why.
      {"outside", 41, 212, ", outside [1, 4]: each record holds the point's inputs, then its outputs\n"},
      {"naninput", 42, 213, " Simulator returned a NaN for variable x1 and data point           1\n"},
      {"nanoutput", 43, 214, " Simulator returned a NaN for variable z and data point           1\n"},
      {"short", 0, 0, " Number of points sampled 1\n"},
      // Values too large to fit, however they are written.
      {"value=1e308", 38, 228, " Simulator returned a value too large to fit for variable z and data point           1\n"},
      {"value=-Inf", 38, 228, " Simulator returned a value too large to fit for variable z and data point           1\n"},
      {"value=1e400", 38, 228, " Simulator returned a value too large to fit for variable z and data point           1\n"},
      {"value=1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
       38, 228, " Simulator returned a value too large to fit for variable z and data point           1\n"},
      // What the simulator wrote is quoted short and without control characters (a line of
      // megabytes, terminal escapes).
      {long_junk.c_str(), 38, 217, long_junk_shown.c_str()},
      {"value=\x1b[2J\x07" "bad", 38, 217, ": \"?[2J?bad\" is not a number\n"},
      {"value=\xc3\xa9\x01", 38, 217, ": \"\xc3\xa9?\" is not a number\n"},
      {long_utf8.c_str(), 38, 217, long_utf8_shown.c_str()},
      {"outdir", 38, 217, " Simulator output file output.txt is not a regular file; it is not read.\n"},
      // A device at the name (or a FIFO, which would hold the run) is not read.
      {"outnull", 38, 217, " Simulator output file output.txt is not a regular file; it is not read.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(kOneOutput + "initialpoints 4\n", c.mode), c.code) << c.mode << "\n" << out_.str();
    if (c.code != 0) {
      EXPECT_EQ(s.trv_status_detail, c.detail) << c.mode;
    }
    EXPECT_TRUE(shown(c.line)) << c.mode << "\n" << out_.str();
    // The scratch directory (with the exchange files) is gone at the end of every run.
    EXPECT_FALSE(fs::exists("case.scr")) << c.mode;
  }
  // A simulator that writes its inputs but no output: each record of three values takes its
  // output from the next point's line; the records are read as written, with a warning.
  setenv("TREVO_TESTSIM_OUTPUTS", "0", 1);
  EXPECT_EQ(run(kOneOutput + "initialpoints 4\n", "ok"), 0) << out_.str();
  EXPECT_TRUE(shown(" Number of points sampled 2\n")) << out_.str();
  EXPECT_TRUE(shown(" Warning: a record of the simulator output file output.txt runs on into line 2 and leaves "
                    "numbers there unread: each point needs 3 numbers (2 inputs, 1 output); does the simulator "
                    "write fewer?\n"))
      << out_.str();
  // An odd number of points leaves the last record cut short by the end of the file; a run of
  // one point (as DFO-SNOBFIT makes) gets nothing but this line to say why.
  EXPECT_EQ(run(kOneOutput + "initialpoints 3\n", "ok"), 0) << out_.str();
  EXPECT_TRUE(shown(" Number of points sampled 1\n")) << out_.str();
  EXPECT_TRUE(shown(" Warning: the simulator output file output.txt ends on line 3 inside a record, after 2 of the "
                    "3 numbers a point needs (2 inputs, 1 output); that point gets no values.\n"))
      << out_.str();
  unsetenv("TREVO_TESTSIM_OUTPUTS");
  EXPECT_EQ(run(kOneOutput + "initialpoints 4\n", "split"), 0);
  EXPECT_FALSE(shown("Warning: a record")) << out_.str();
}

TEST_F(SimRun, AnInputFileThatCannotBeWrittenIsNamed) {
  // A directory in SIMIN's name that the work directory does not hold: the code alone said only
  // that the input file could not be written.
  EXPECT_EQ(run(kOneOutput + "initialpoints 4\nsimin no/such/in.txt\n", "ok"), 37) << out_.str();
  EXPECT_EQ(s.trv_status_detail, 216);
  EXPECT_TRUE(shown(" The simulator input file no/such/in.txt cannot be written in ")) << out_.str();
}

TEST_F(SimRun, TheScratchDirectoryGoesEvenWhenItsMarkerDoesNotLast) {
  // A simulator that cleans its working directory, or exchange files named as the marker: the
  // directory is still the one the run made, and goes; the next run finds nothing in its way.
  struct Case {
    const char* mode;
    const char* options;
    int code;
    const char* line;
  };
  const Case cases[] = {
      {"wipe", "", 0, " Number of points sampled 4\n"},
      {"ok", "simin .trevo-scratch\n", 37,
       " The simulator input file .trevo-scratch is the input file, the listing, the trace file, the simulator or "
       "the scratch directory's marker.\n"},
      {"ok", "simin ./sub/../.trevo-scratch\n", 37, " The simulator input file ./sub/../.trevo-scratch is "},
      {"ok", "simout .trevo-scratch\n", 38, " The simulator output file .trevo-scratch is the scratch directory's marker.\n"},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(run(kOneOutput + "initialpoints 4\n" + c.options, c.mode), c.code) << c.options << out_.str();
      EXPECT_TRUE(shown(c.line)) << c.options << out_.str();
      EXPECT_FALSE(fs::exists("case.scr")) << c.mode << " " << c.options;
    }
  }
  // Without a scratch directory a file of the marker's name is no marker of this run's: it is
  // written (the test simulator, which reads only input.txt, then fails).
  EXPECT_EQ(run(kOneOutput + "initialpoints 4\nusescratch 0\nsimin .trevo-scratch\n", "ok"), 36) << out_.str();
  EXPECT_FALSE(shown("marker")) << out_.str();
}

TEST_F(SimRun, ASimulatorThatCannotStartIsToldWhy) {
  // Scripts as a newcomer writes them: without a first line "#!" (a shell would run it), with
  // Windows line ends, naming an interpreter that is not there.
  const std::string body = "awk 'NR > 1 { print $1, $2, $1 + $2 }' input.txt > output.txt\n";
  const struct {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"plain.sh", body, "could not be started: it is neither a program of this system nor a script whose first line "
                         "names its interpreter (such as \"#!/bin/sh\").\n"},
      {"crlf.sh", "#!/bin/sh\r\n" + body,
       "could not be started: its first line \"#!/bin/sh\" ends in a carriage return (Windows line ends), so the "
       "interpreter it names is not found.\n"},
      {"other.sh", "#!/usr/bin/trevo-no-such-interpreter\n" + body,
       "could not be started: the interpreter \"/usr/bin/trevo-no-such-interpreter\" named on its first line does "
       "not exist.\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(c.name) << c.text;
    fs::permissions(c.name, fs::perms(0755));
    EXPECT_EQ(run(kOneOutput + "initialpoints 4\n", "ok", {}, c.name), 36) << out_.str();
    EXPECT_EQ(s.trv_status_detail, 211);
    const std::string program = " The program \"" + fs::absolute(c.name).string() + "\" ";
    EXPECT_TRUE(shown(program + c.why + " The simulator could not be started or was ended by a signal.\n"))
        << out_.str();
  }
}

TEST_F(SimRun, ValuesComeBackAsTheSimulatorWroteThem) {
  ASSERT_EQ(run(kOneOutput + "initialpoints 5\n", "ok"), 0) << out_.str();
  ASSERT_EQ(after_.ndata, 5);
  for (int i = 0; i < 5; ++i) {
    const double x1 = after_.x[i][0], x2 = after_.x[i][1];
    EXPECT_DOUBLE_EQ(after_.z[i][0], x1 * x1 + 2 * x2);
  }
  // The model of the simulated function is found from its points.
  EXPECT_TRUE(shown(" Number of points sampled 5\n"));

  // A point the simulator moves inside the box is taken as moved.
  ASSERT_EQ(run(kOneOutput + "initialpoints 5\n", "moved"), 0) << out_.str();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(after_.x[i][0], std::round(after_.x[i][0]));

  // A value equal to preset is a value the simulator could not compute.
  ASSERT_EQ(run(kOneOutput + "initialpoints 3\n", "missing"), 0) << out_.str();
  EXPECT_EQ(after_.simulated, (std::vector<std::vector<int>>{{0}, {1}, {1}}));

  // The simulator's wall time counts in the run clock.
  ASSERT_EQ(run(kOneOutput + "initialpoints 2\n", "sleep"), 0) << out_.str();
  EXPECT_GE(after_.time_sim, 0.25);
  EXPECT_GE(s.trv_start_time, 0.25);
}

TEST_F(SimRun, EmptyOutputFileWithoutDataEndsTheRun) {
  // Not one point to build a model from is no normal end.
  EXPECT_EQ(run(kOneOutput + "initialpoints 3\n", "empty"), 38) << out_.str();
  EXPECT_EQ(s.trv_status_detail, 239);
  EXPECT_EQ(after_.ndata, -1) << "no model is built";
  EXPECT_TRUE(shown(" Number of points sampled 0\n The simulator returned no point: there is no data to build a "
                    "model from.\n")) << out_.str();
  // With data of its own the run goes on with them.
  ASSERT_EQ(run(kOneOutput + "ndata 2\nbegin_data\n1 1 3\n2 2 8\nend_data\ninitialpoints 4\n", "empty"), 0)
      << out_.str();
  EXPECT_EQ(after_.ndata, 2);
}

TEST_F(SimRun, ASecondLibraryRunWithoutTheResetSaysWhyItIsRefused) {
  auto set_up = [] {
    ASSERT_EQ(trv_set_int("ninputs", 2), 0);
    ASSERT_EQ(trv_set_int("noutputs", 1), 0);
    const double lo[] = {1, 1}, hi[] = {4, 4};
    ASSERT_EQ(trv_set_realvec("xmin", lo), 0);
    ASSERT_EQ(trv_set_realvec("xmax", hi), 0);
    ASSERT_EQ(trv_set_int("initialpoints", 3), 0);
    ASSERT_EQ(trv_set_int("maxiter", 2), 0);
    ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
    ASSERT_EQ(trv_set_string("simulator", TREVO_TESTSIM), 0);
  };
  const std::string why = " The points of the previous run are now data of this one: call trv_c_init to start afresh.\n";
  set_up();
  trv_run();
  ASSERT_TRUE(s.trvstatus == 0 || s.trvstatus == 31) << out_.str();
  ASSERT_GT(s.ndata, 3) << "the adaptive step added points";
  EXPECT_FALSE(shown(why));
  trv_run();
  EXPECT_EQ(s.trvstatus, 88);
  EXPECT_TRUE(shown(why)) << out_.str();
  // After the reset the same settings run again.
  trvinit();
  out_.str("");
  set_up();
  trv_run();
  EXPECT_TRUE(s.trvstatus == 0 || s.trvstatus == 31) << out_.str();
  EXPECT_FALSE(shown(why));
}

TEST_F(SimRun, NamesWithBlanksAndShellCharactersRunLiterally) {
  // The input file allows blanks, parentheses, '*' and '~' in a name; the command line allows
  // anything.
  const fs::path dir = fs::absolute("my sim (x) *");
  fs::create_directory(dir);
  const fs::path sim = dir / "sim ~ (y)";
  fs::copy_file(TREVO_TESTSIM, sim);
  const std::string scratch = "scr $(touch pwned); 'x' & `touch pwned2` | y";
  EXPECT_EQ(run(kOneOutput + "initialpoints 3\n", "ok", {scratch}, sim.string()), 0) << out_.str();
  EXPECT_EQ(after_.ndata, 3);
  for (const char* f : {"pwned", "pwned2"}) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(scratch));
  // Without the scratch directory, the exchange files stand in the start directory while the run
  // lasts and are removed at its end.
  EXPECT_EQ(run(kOneOutput + "initialpoints 3\nusescratch 0\n", "ok", {}, sim.string()), 0) << out_.str();
  EXPECT_EQ(after_.ndata, 3);
  EXPECT_FALSE(fs::exists("input.txt"));
  EXPECT_FALSE(fs::exists("output.txt"));
}

TEST_F(SimRun, ExchangeFilesOfOthersAreNeverDeletedOrWrittenThrough) {
  // A file of the output file's name that the run did not write stays, whatever the simulator
  // does, and is not read as its answer when the simulator leaves it as it was; one the simulator wrote and that could not be read stays for the user to inspect;
  // a link planted at the input file's name is replaced, its target left alone.
  struct Case {
    const char* mode;
    const char* options;
    bool users_output;     // a file "output.txt" of the user's stands in the start directory
    int code;
    const char* kept;      // the output file left at the end ("" none)
  };
  const Case cases[] = {
      {"fail", "usescratch 0\n", true, 36, "output.txt"},
      {"nofile", "usescratch 0\n", true, 38, "output.txt"},
      {"ok", "usescratch 0\n", true, 0, ""},
      {"junk", "usescratch 0\n", false, 38, "output.txt"},
      {"nanoutput", "usescratch 0\n", false, 43, "output.txt"},
      {"junk", "keepscratch 1\n", false, 38, "case.scr/output.txt"},
      {"ok", "usescratch 0\n", false, 0, ""},
  };
  // Numbers, as a simulator's answer is written: left unchanged, they are no answer of this run.
  const std::string users_text = "1 1 5\n2 2 9\n3 3 13\n";
  for (const auto& c : cases) {
    fs::remove_all("case.scr");
    fs::remove("output.txt");
    fs::remove("input.txt");
    if (c.users_output) std::ofstream("output.txt") << users_text;
    std::ofstream("victim") << "not TREVO's\n";
    fs::create_symlink("victim", "input.txt");
    EXPECT_EQ(run(kOneOutput + "initialpoints 3\n" + c.options, c.mode), c.code) << c.mode << "\n" << out_.str();
    EXPECT_EQ(read_file("victim"), "not TREVO's\n") << c.mode;
    if (*c.kept) {
      EXPECT_TRUE(fs::is_regular_file(c.kept)) << c.mode << " " << c.options;
      if (c.users_output) {
        EXPECT_EQ(read_file(c.kept), users_text) << c.mode;
        if (c.code == 38) {
          EXPECT_TRUE(shown(" The simulator did not write its output file output.txt in ")) << out_.str();
        }
      }
    } else {
      EXPECT_FALSE(fs::exists("output.txt")) << c.mode;
    }
    // The input file outside a scratch directory was this run's own: it goes at the end.
    if (std::string(c.options) == "usescratch 0\n") {
      EXPECT_FALSE(fs::exists(fs::symlink_status("input.txt"))) << c.mode;
    }
  }
}

TEST_F(SimRun, ABoxTooWideToSampleIsRefusedBeforeTheSimulatorRuns) {
  // Points of [-1e308, 1e308] would be written as Infinity and then blamed on the simulator.
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  reset_store(s);
  std::ofstream("wide.trv") << "ninputs 2\nxlabels x1 x2\nxmin -1e308 1\nxmax 1e308 4\nmono 1\nmonomialpower 2\n"
                            << kOneOutput << "simulator " << TREVO_TESTSIM << "\ninitialpoints 3\nmaxiter 1\n";
  EXPECT_EQ(trv_main({"wide.trv"}), 8) << out_.str();
  EXPECT_EQ(s.trv_status_detail, 536);
  EXPECT_TRUE(shown(" XMIN and XMAX of variable x1 must be finite numbers whose difference is finite\n")) << out_.str();
  EXPECT_FALSE(fs::exists(log)) << "the simulator never ran";
}

TEST_F(SimRun, SimulatorWorksInTheScratchDirectoryWhileTheProcessStaysWhereItWas) {
  const fs::path start = fs::current_path();
  const fs::path log = start / "where.log";
  setenv("TREVO_TESTSIM_WHERE", log.c_str(), 1);
  const int code = run(kOneOutput + "initialpoints 3\n", "ok", {"scr"});
  unsetenv("TREVO_TESTSIM_WHERE");
  ASSERT_EQ(code, 0) << out_.str();
  std::istringstream lines(read_file(log));
  int starts = 0;
  for (std::string own, parent; lines >> own >> parent; ++starts) {
    EXPECT_EQ(own, (start / "scr").string());
    EXPECT_EQ(parent, start.string());
  }
  EXPECT_GE(starts, 1);
  EXPECT_EQ(fs::current_path(), start);
}

TEST_F(SimRun, ReservePoolIsUsedBeforeTheSimulator) {
  // Three data points and a pool of two: Step 0 takes both pool points, then simulates one.
  const std::string data = kOneOutput +
      "ndata 5\nnbank 2\ninitialpoints 6\nbegin_data\n1 1 3\n2 2 8\n3 3 15\n4 1 18\n1 4 9\nend_data\n";
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  ASSERT_EQ(run(data, "ok"), 0) << out_.str();
  EXPECT_EQ(after_.ndata, 6);
  EXPECT_EQ(after_.z[3][0] + after_.z[4][0], 27.0);  // the pool's two points, in some order
  std::istringstream lines(read_file(log));
  int count = 0;
  lines >> count;
  EXPECT_EQ(count, 1) << read_file(log);

  // Without a simulator the pool alone serves: two points of the three asked for.
  ASSERT_EQ(run(data, "ok", {}, ""), 0) << out_.str();
  EXPECT_EQ(after_.ndata, 5);
  EXPECT_TRUE(shown(" Number of points sampled 2\n")) << out_.str();
}

TEST_F(SimRun, TestPointsGiveUpAfterMaxsimFailures) {
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  const std::string data = kOneOutput + "ndata 4\nbegin_data\n1 1 3\n2 2 8\n3 3 15\n4 1 18\nend_data\n"
                                        "initialpoints 4\nntestsets 1\nntestsample 2\n";
  for (int maxsim : {3, 0}) {
    fs::remove(log);
    EXPECT_EQ(run(data + "maxsim " + std::to_string(maxsim) + "\n", "empty"), 124) << out_.str();
    std::ifstream in(log);
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    EXPECT_EQ(lines, std::max(maxsim, 1) * 3) << maxsim;  // three lines of input file per attempt
  }
}

TEST_F(SimRun, RandomSampleIsReproducibleFromTheSeed) {
  ASSERT_EQ(run(kOneOutput + "initialpoints 3\ninitializer 1\nseed 12345\n", "ok"), 0) << out_.str();
  const auto first = after_.x;
  // The first coordinate is the first number of the generator, mapped onto [0, 4].
  // (read back from the simulator's file, where it stands with 12 significant digits).
  EXPECT_NEAR(first[0][0], 1 + 3.0 * ((12345LL * 65539) % 2147483648LL) / 2147483648.0, 1e-11);
  rand_reset_states();
  ASSERT_EQ(run(kOneOutput + "initialpoints 3\ninitializer 1\nseed 12345\n", "ok"), 0) << out_.str();
  EXPECT_EQ(after_.x, first);
  rand_reset_states();
  ASSERT_EQ(run(kOneOutput + "initialpoints 3\ninitializer 1\nseed 54321\n", "ok"), 0) << out_.str();
  EXPECT_NE(after_.x, first);
}

TEST_F(SimRun, FaureSampleStartsAgainAfterTheRelease) {
  ASSERT_EQ(run(kOneOutput + "initialpoints 3\n", "ok"), 0) << out_.str();
  const auto first = after_.x;
  EXPECT_DOUBLE_EQ(first[0][0], 1 + 3 * 0.03125);
  EXPECT_DOUBLE_EQ(first[0][1], 1 + 3 * 0.53125);
  // The console run released the store: the next run starts the sequence again.
  ASSERT_EQ(run(kOneOutput + "initialpoints 3\n", "ok"), 0) << out_.str();
  EXPECT_EQ(after_.x, first);
}

TEST_F(SimRun, TransformationThatCannotBeEvaluatedNamesThePoint) {
  const std::string body = "noutputs 2\nzlabels z w\nntrans 1\nbegin_transforms\nlog(x1 - 5)\nend_transforms\n"
                           "initialpoints 2\n";
  EXPECT_EQ(run(body, "ok"), 126) << out_.str();
  EXPECT_TRUE(shown(" Simulation point 1 cannot be evaluated.\n The transformation of output w has no value there.\n"))
      << out_.str();
  // An ignored transformed output is not evaluated.
  EXPECT_EQ(run(body + "ignore 0 1\n", "ok"), 0) << out_.str();
}

TEST_F(SimRun, TransformedOutputIsMissingWhereAnOutputItReadsIsMissing) {
  // t = 2 z: where the simulator gives z no value, t has none either (it is not 2 * preset).
  const std::string body = "noutputs 3\nzlabels z w t\nntrans 1\nbegin_transforms\nz*2\nend_transforms\n"
                           "initialpoints 3\n";
  setenv("TREVO_TESTSIM_OUTPUTS", "2", 1);
  ASSERT_EQ(run(body, "missing"), 0) << out_.str();
  EXPECT_EQ(after_.simulated, (std::vector<std::vector<int>>{{0, 1, 0}, {1, 1, 1}, {1, 1, 1}}));
  EXPECT_EQ(after_.z[0][2], -111111.0);
  EXPECT_EQ(after_.z[1][2], 2 * after_.z[1][0]);
  // A transformation that does not read the missing output keeps its value.
  ASSERT_EQ(run("noutputs 3\nzlabels z w t\nntrans 1\nbegin_transforms\nw+x1\nend_transforms\ninitialpoints 2\n",
                "missing"),
            0)
      << out_.str();
  EXPECT_EQ(after_.simulated, (std::vector<std::vector<int>>{{0, 1, 1}, {1, 1, 1}}));
  // No point with a value of z: no model of t is made from the mark.
  run(body, "allmissing");
  EXPECT_EQ(after_.simulated, (std::vector<std::vector<int>>{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}));
  EXPECT_FALSE(shown("222222")) << out_.str();
}

// ---- The routines on a small store ------------------------------------------------------------

class Exchange : public StoreInTempDir {
 protected:
  void SetUp() override {
    StoreInTempDir::SetUp();
    s.ninputs = 2;
    s.noutputs = 2;
    s.trv_nbase_outputs = 2;
    s.usescratch = false;
    ASSERT_EQ(trv_mem_ensure_r8(s.xmin, 2), 0);
    ASSERT_EQ(trv_mem_ensure_r8(s.xmax, 2), 0);
    ASSERT_EQ(trv_mem_ensure_c128(s.xlabels, 2), 0);
    ASSERT_EQ(trv_mem_ensure_c128(s.zlabels, 2), 0);
    ASSERT_EQ(trv_mem_ensure_log(s.trv_converged, 2), 0);
    ASSERT_EQ(trv_mem_ensure_log(s.ignore, 2), 0);
    for (int j = 1; j <= 2; ++j) s.xmin(j) = 0, s.xmax(j) = 4, s.trv_converged(j) = 0, s.ignore(j) = 0;
    s.trv_converged(2) = 1;
    ASSERT_EQ(trv_mem_ensure_r8_2d(s.xdata, 5, 2), 0);
    ASSERT_EQ(trv_mem_ensure_r8_2d(s.zdata, 5, 2), 0);
    ASSERT_EQ(trv_mem_ensure_log_2d(s.simulated, 5, 2), 0);
    for (int i = 1; i <= 5; ++i) {
      s.xdata(i, 1) = 0.5 * i, s.xdata(i, 2) = 1.0 / 3.0;
      s.simulated(i, 1) = s.simulated(i, 2) = 1;
    }
    s.trv_pid = 4321;
    setenv("TREVO_TESTSIM_OUTPUTS", "2", 1);
  }
  void TearDown() override {
    unsetenv("TREVO_TESTSIM");
    unsetenv("TREVO_TESTSIM_OUTPUTS");
    StoreInTempDir::TearDown();
  }
  // A reserve pool of two available points, values left to the test.
  void two_point_pool() {
    s.nbank = 2;
    s.trv_nbank_left = 2;
    ASSERT_EQ(trv_mem_ensure_r8_2d(s.xbank, 2, 2), 0);
    ASSERT_EQ(trv_mem_ensure_r8_2d(s.zbank, 2, 2), 0);
    ASSERT_EQ(trv_mem_ensure_log(s.bank_available, 2), 0);
    s.bank_available(1) = s.bank_available(2) = 1;
  }
  void use_simulator() {
    s.simulator_path = TREVO_TESTSIM;
    s.simulator = "\"" + s.simulator_path + "\"";
  }
};

TEST_F(Exchange, InputFileLayout) {
  std::ostringstream out;
  s.xdata(2, 1) = 123.456;
  s.xdata(2, 2) = -0.123456789012e15;
  write_simulator_input(s, out, 2, 3);
  EXPECT_EQ(out.str(),
            "            2        4321\n"
            "  123.456000000       -0.123456789012E+015  \n"
            "  1.50000000000        0.333333333333       \n"
            " T  F \n");
  // Test points need every output that is not ignored, converged or not.
  for (const int ignored : {0, 1}) {
    s.ignore(2) = ignored;
    std::ostringstream test;
    write_simulator_input(s, test, 2, 2, true);
    const std::string file = test.str();
    EXPECT_EQ(file.substr(file.rfind('\n', file.size() - 2) + 1), ignored ? " T  F \n" : " T  T \n");
  }
}

TEST_F(Exchange, RowsOfAShortFileAreMissingUntilReadAgain) {
  use_simulator();
  int got = 0;
  setenv("TREVO_TESTSIM", "short", 1);
  trv_simulate(s, 2, 4, got, true);
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(s.trv_nsimulated, 1);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_TRUE(s.simulated(2, k));
    EXPECT_FALSE(s.simulated(3, k));
    EXPECT_FALSE(s.simulated(4, k));
  }
  // Read later, the rows hold values again for every output.
  setenv("TREVO_TESTSIM", "ok", 1);
  trv_simulate(s, 3, 4, got, true);
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_EQ(got, 4);
  for (int i = 3; i <= 4; ++i)
    for (int k = 1; k <= 2; ++k) EXPECT_TRUE(s.simulated(i, k)) << i << "," << k;
  EXPECT_NEAR(s.zdata(4, 2), 4 + 2.0 / 3.0 + 2, 1e-11);
  EXPECT_FALSE(fs::exists("output.txt"));

  // Without mark_missing no flag changes.
  setenv("TREVO_TESTSIM", "missing", 1);
  trv_simulate(s, 1, 1, got, false);
  EXPECT_TRUE(s.simulated(1, 1));
  EXPECT_EQ(s.zdata(1, 1), -111111.0);

  // Scaled inputs: the stored inputs are the returned ones divided by their factors.
  ASSERT_EQ(trv_mem_ensure_r8(s.xfactors, 2), 0);
  s.xfactors(1) = 2, s.xfactors(2) = 4;
  s.xscaling = true;
  s.xdata(5, 1) = 3, s.xdata(5, 2) = 2;
  setenv("TREVO_TESTSIM", "ok", 1);
  trv_simulate(s, 5, 5, got, true);
  EXPECT_DOUBLE_EQ(s.xdata(5, 1), 1.5);
  EXPECT_DOUBLE_EQ(s.xdata(5, 2), 0.5);
  EXPECT_DOUBLE_EQ(s.zdata(5, 1), 9 + 4);
}

TEST_F(Exchange, AnExcludedInputsValuesLieBetweenItsBoundsInEitherOrder) {
  // An excluded input's bounds may be reversed; the simulator that hands back the points it was
  // given (between them) was refused for every point.
  use_simulator();
  setenv("TREVO_TESTSIM", "ok", 1);
  ASSERT_EQ(trv_mem_ensure_log(s.exclude, 2), 0);
  s.exclude(1) = 0, s.exclude(2) = 1;
  s.xmin(2) = 4, s.xmax(2) = 0;
  int got = 0;
  trv_simulate(s, 1, 2, got, true);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(got, 2);
  // Beyond both bounds it is refused as any input is.
  s.xdata(3, 2) = 5;
  trv_simulate(s, 3, 3, got, true);
  EXPECT_EQ(s.trvstatus, 41);
}

TEST_F(Exchange, APointOnABoundThatTheFileRoundsComesBackAsTheBound) {
  // Bounds of more than 12 significant digits (a host's 1/3): the input file writes a point on
  // them rounded, the simulator hands that back, and the point was refused with code 41.
  use_simulator();
  setenv("TREVO_TESTSIM", "ok", 1);
  s.xmin(1) = 1.0 / 3, s.xmax(2) = 4 - 1e-13;
  s.xdata(1, 1) = s.xmin(1), s.xdata(1, 2) = s.xmax(2);
  int got = 0;
  trv_simulate(s, 1, 1, got, true);
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(s.xdata(1, 1), 1.0 / 3);
  EXPECT_EQ(s.xdata(1, 2), 4 - 1e-13);
  // Beyond the rounding of the bound's digits it is refused as before.
  s.xdata(2, 1) = 0.3333333333;
  trv_simulate(s, 2, 2, got, true);
  EXPECT_EQ(s.trvstatus, 41);
}

TEST_F(Exchange, BlankSimulatorWithEmptyPoolRunsNothing) {
  int got = 7;
  trv_simulate(s, 2, 4, got, true);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(got, 1);
  EXPECT_TRUE(fs::is_empty("."));
  // A block with no rows obtains nothing.
  use_simulator();
  trv_simulate(s, 3, 2, got, true);
  EXPECT_EQ(got, 2);
  EXPECT_TRUE(fs::is_empty("."));
}

TEST_F(Exchange, PoolPointChoice) {
  s.nbank = 4;
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xbank, 4, 2), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.zbank, 4, 2), 0);
  ASSERT_EQ(trv_mem_ensure_log(s.bank_available, 4), 0);
  const double bank[4][2] = {{3, 3}, {1, 1.0005}, {1, 1}, {1, 0.999}};
  auto refill = [&] {
    for (int k = 1; k <= 4; ++k) {
      s.xbank(k, 1) = bank[k - 1][0], s.xbank(k, 2) = bank[k - 1][1];
      s.zbank(k, 1) = 10 * k, s.zbank(k, 2) = -k;
      s.bank_available(k) = 1;
    }
    s.trv_nbank_left = 4;
  };
  struct Case {
    double x1, x2;
    int taken;
  };
  const Case cases[] = {
      {1, 1, 2},       // within 1e-3 of point 2: taken at once though point 3 is exact
      {2.9, 2.9, 1},   // nearest
      {NAN, 1, 1},     // no distance: the first available point
      {1, 0.99, 4},    // nearest of the rest
  };
  for (const auto& c : cases) {
    refill();
    s.xdata(1, 1) = c.x1, s.xdata(1, 2) = c.x2;
    take_pool_point(s, 1);
    EXPECT_EQ(s.zdata(1, 1), 10 * c.taken) << c.x1 << " " << c.x2;
    EXPECT_EQ(s.zdata(1, 2), -c.taken);
    EXPECT_EQ(s.xdata(1, 1), bank[c.taken - 1][0]);
    EXPECT_FALSE(s.bank_available(c.taken));
    EXPECT_EQ(s.trv_nbank_left, 3);
  }
  // Two at the same distance: the lower number.
  refill();
  s.bank_available(2) = 0;
  s.xbank(1, 1) = 1, s.xbank(1, 2) = 1.5;
  s.xbank(3, 1) = 1, s.xbank(3, 2) = 0.5;
  s.xbank(4, 1) = 1, s.xbank(4, 2) = 0.5;
  s.xdata(1, 1) = 1, s.xdata(1, 2) = 1;
  take_pool_point(s, 1);
  EXPECT_EQ(s.zdata(1, 1), 10);

  // With scaled inputs the request is in the simulator's coordinates and the pool is scaled:
  // (1.5, 1.5) with factors 0.5 is the stored (3, 3).
  refill();
  s.xscaling = true;
  ASSERT_EQ(trv_mem_ensure_r8(s.xfactors, 2), 0);
  s.xfactors(1) = s.xfactors(2) = 0.5;
  s.xdata(1, 1) = s.xdata(1, 2) = 1.5;
  take_pool_point(s, 1);
  EXPECT_EQ(s.zdata(1, 1), 10);
  s.xscaling = false;

  // A pool of three and a block of five with a simulator: the simulator gets the last two.
  refill();
  s.bank_available(4) = 0;
  s.trv_nbank_left = 3;
  use_simulator();
  setenv("TREVO_TESTSIM", "ok", 1);
  for (int i = 1; i <= 5; ++i) s.xdata(i, 1) = 0.5 * i, s.xdata(i, 2) = 0.25;
  int got = 0;
  trv_simulate(s, 1, 5, got, true);
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(s.trv_nbank_left, 0);
  EXPECT_EQ(s.trv_nsimulated, 2);
  EXPECT_DOUBLE_EQ(s.zdata(5, 1), 6.25 + 0.5);
}

// A reserve value equal to the missing-value marker is no data for that output of the point.
TEST_F(Exchange, MissingReserveValuesAreNoData) {
  two_point_pool();
  s.xbank(1, 1) = 1, s.xbank(1, 2) = 1, s.zbank(1, 1) = 3, s.zbank(1, 2) = s.preset;
  s.xbank(2, 1) = 2, s.xbank(2, 2) = 2, s.zbank(2, 1) = 4, s.zbank(2, 2) = 5;
  s.simulated(2, 2) = 0;  // left from an earlier point: a fresh value counts again
  for (int i = 1; i <= 2; ++i) s.xdata(i, 1) = s.xbank(i, 1), s.xdata(i, 2) = s.xbank(i, 2);
  int got = 0;
  trv_simulate(s, 1, 2, got, true);
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(s.simulated(1, 1), 1);
  EXPECT_EQ(s.simulated(1, 2), 0);
  EXPECT_EQ(s.simulated(2, 1), 1);
  EXPECT_EQ(s.simulated(2, 2), 1);
}

// A step's points stop where the time budget runs out: those obtained before stay, the rest are
// not obtained (the nearest-point search of a large pool, and the input file of many points for
// the simulator, take long). Test points, which a run obtains after its budget is spent, are not
// cut.
TEST_F(Exchange, AStepsPointsStopWhereTheTimeBudgetRunsOut) {
  two_point_pool();
  for (int k = 1; k <= 2; ++k) s.xbank(k, 1) = s.xbank(k, 2) = k, s.zbank(k, 1) = 10 * k, s.zbank(k, 2) = -k;
  // The budget runs out once the first pool point is taken.
  set_cpu_clock([this] { return s.trv_nbank_left < 2 ? 1e9 : 0.0; });
  int got = 0;
  trv_simulate(s, 1, 2, got, true);
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(s.trv_nbank_left, 1);
  EXPECT_EQ(s.zdata(1, 1), 10);

  // Spent before the simulator's points are written: no input file, no run.
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  use_simulator();
  setenv("TREVO_TESTSIM", "ok", 1);
  s.trv_nbank_left = 0;
  s.trvstatus = 0;
  trv_simulate(s, 3, 5, got, true);
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(got, 2);
  EXPECT_FALSE(fs::exists("input.txt"));
  EXPECT_FALSE(fs::exists(log));

  // Test points are taken from the pool all the same.
  s.trv_nbank_left = 1;
  s.trvstatus = 68;
  trv_simulate(s, 1, 1, got, false);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(s.trv_nbank_left, 0);
  EXPECT_EQ(s.zdata(1, 1), 20);
  set_cpu_clock({});
  unsetenv("TREVO_TESTSIM_LOG");
}

// Drawing very many points of a step takes a while: the draws stop where the time budget runs
// out (looked at every 64 points), and none of them goes to the simulator.
TEST_F(Exchange, AStepsDrawsStopAtTheTimeBudget) {
  const int n = 200;
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xdata, n, 2), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.zdata, n, 2), 0);
  ASSERT_EQ(trv_mem_ensure_log_2d(s.simulated, n, 2), 0);
  const fs::path log = fs::absolute("sim.log");
  setenv("TREVO_TESTSIM_LOG", log.c_str(), 1);
  use_simulator();
  setenv("TREVO_TESTSIM", "ok", 1);
  for (const int sampler : {sampler_random, sampler_faure}) {
    SCOPED_TRACE(sampler);
    for (int i = 1; i <= n; ++i) s.xdata(i, 1) = s.xdata(i, 2) = -1;
    s.trvstatus = 0;
    // Out at the second look: after the first 64 draws.
    int readings = 0;
    set_cpu_clock([&] { return ++readings >= 2 ? 1e3 * readings : 0.0; });
    int got = -1;
    trv_sample_points(s, sampler, 1, n, got, true);
    set_cpu_clock({});
    EXPECT_EQ(s.trvstatus, 68);
    EXPECT_EQ(got, 0);
    EXPECT_NE(s.xdata(64, 1), -1);
    EXPECT_EQ(s.xdata(65, 1), -1);
    EXPECT_FALSE(fs::exists("input.txt"));
    EXPECT_FALSE(fs::exists(log));
  }
  unsetenv("TREVO_TESTSIM_LOG");
}

TEST_F(Exchange, PoolCutWithoutSimulatorKeepsTheCallersBounds) {
  two_point_pool();
  s.nbas = 0;
  int got = 0;
  const int first = 1, last = 5;
  trv_sample_points(s, sampler_random, first, last, got, false);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(s.trv_nbank_left, 0);
}

}  // namespace
}  // namespace trv
