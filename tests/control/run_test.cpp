// The run driver: file names, command-line checks, the Step 1 / Step 2 loop and its ends, and the
// growth of the point arrays.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/console.h"
#include "driver/run.h"
#include "control/setters.h"
#include "control/store.h"
#include "reports/termination.h"
#include "support/store_fixture.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

using RunTest = StoreInTempDir;

TEST(RunNames, Table) {
  struct Case {
    const char* fname;
    const char* scratchin;
    bool usescratch;
    const char* base;
    const char* listing;
    const char* scratch;
  };
  const Case cases[] = {
      {"case", "", true, "case", "case.lst", "case.scr"},
      {"case.trv", "", true, "case", "case.lst", "case.scr"},
      {"dir/sub/case.trv", "", true, "dir/sub/case", "case.lst", "case.scr"},
      {"dir/  case.trv", "", true, "dir/  case", "case.lst", "case.scr"},
      {".trv", "", true, ".trv", ".trv.lst", ".trv.scr"},
      {"a.TRV", "", true, "a.TRV", "a.TRV.lst", "a.TRV.scr"},
      {"trvapi", "", true, "trvapi", "trvapi.lst", "trvapi.scr"},
      {"case", "work dir", true, "case", "case.lst", "work dir"},
      {"case", "", false, "case", "case.lst", ""},
      {"dir\\case.trv", "", true, "dir\\case", "dir\\case.lst", "dir\\case.scr"},
  };
  for (const auto& c : cases) {
    const RunNames r = derive_run_names(c.fname, c.scratchin, c.usescratch);
    EXPECT_EQ(r.base, c.base) << c.fname;
    EXPECT_EQ(r.listing, c.listing) << c.fname;
    EXPECT_EQ(r.scratch, c.scratch) << c.fname;
  }
}

TEST(NameTables, OutOfRangeIsUnknown) {
  EXPECT_EQ(screener_name(-2), "lasso-opti screener");
  EXPECT_EQ(screener_name(2), "sure independence screener");
  EXPECT_EQ(screener_name(3), "unknown");
  EXPECT_EQ(modeler_name(2), "Mallow's Cp");
  EXPECT_EQ(modeler_name(0), "unknown");
  EXPECT_EQ(sampler_name(3), "FAURE");
  EXPECT_EQ(sampler_name(9), "unknown");
}

TEST_F(RunTest, CommandLineChecks) {
  std::ofstream("case.trv") << "\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    bool usage;
  };
  const std::vector<Case> cases = {
      {{}, 1, false},
      {{"case", "a.scr", "extra"}, 1, false},
      {{""}, 2, false},
      {{"case", ""}, 2, false},
      {{"nosuch"}, 3, false},
      {{"-h"}, 0, true},
      {{"-help"}, 0, true},
      {{"-H"}, 3, false},
  };
  for (const auto& c : cases) {
    reset_store(s);
    out_.str("");
    s.usescratch = false;
    s.print_to_file = false;
    const int status = trv_main(c.args);
    EXPECT_EQ(status, c.code) << (c.args.empty() ? "(none)" : c.args[0]);
    const std::string text = out_.str();
    if (c.usage) {
      EXPECT_EQ(text, " Usage: trevo inputfile.trv [scratchdirectory]\n");
    } else {
      EXPECT_NE(text.find("TREVO version"), std::string::npos);
      EXPECT_NE(text.find(" TREVO terminated with termination code " + std::to_string(c.code) + " \n"),
                std::string::npos);
    }
  }
  EXPECT_FALSE(fs::exists("case.scr"));
}

// A store with two outputs and a step double for model building and sampling.
struct LoopCase {
  const char* what;
  int maxiter;
  int nbank;
  bool simulator;
  int converge_after;  // Step 2 pass after which every output is converged (0: never)
  bool bank_runs_out;
  double maxtime;
  int code;
  int iterations;
  bool adds_points = true;  // Step 2 adds a point in every pass
};

TEST_F(RunTest, LoopEnds) {
  const LoopCase cases[] = {
      {"maxiter 1", 1, 0, false, 0, false, 1000, 0, 1},
      {"maxiter reached", 3, 0, true, 0, false, 1000, 31, 3},
      {"all converged", 5, 0, true, 2, false, 1000, 0, 2},
      {"bank used up without simulator", 5, 4, false, 0, true, 1000, 0, 1},
      {"bank used up with simulator", 5, 4, true, 0, true, 1000, 0, 2},
      {"time budget", 5, 0, true, 0, false, 0, 68, 1},
      {"no limit until converged", 0, 0, true, 4, false, 1000, 0, 4},
      // Nothing added and the models unchanged: the second pass would repeat the first forever.
      // The outputs are not converged, with or without a limit: code 31, not a normal end.
      {"no limit, nothing added", 0, 3, false, 0, false, 1000, 31, 2, false},
      {"no limit, nothing added, -1", -1, 3, true, 0, false, 1000, 31, 2, false},
      {"limit, nothing added", 5, 3, false, 0, false, 1000, 31, 2, false},
  };
  for (const auto& c : cases) {
    reset_store(s);
    s.usescratch = false;
    s.print_to_file = false;
    ASSERT_EQ(trv_set_int("ninputs", 1), 0);
    ASSERT_EQ(trv_set_int("noutputs", 2), 0);
    s.ndata = 1;  // a point to model (a run without any ends at Step 0)
    s.maxiter = c.maxiter;
    s.nbank = c.nbank;
    s.trv_nbank_left = c.nbank;
    s.maxtime = c.maxtime;
    if (c.simulator) s.simulator = "/bin/true";
    int built = 0, sampled = 0;
    RunSteps steps;
    steps.read_input = [](Store&) {};
    steps.check_input = [](Store&) {};
    steps.build_all_outputs = [&](Store&) { ++built; };
    steps.adaptive_sampling = [&](Store& st) {
      ++sampled;
      if (c.adds_points) ++st.ndata;
      if (c.bank_runs_out) st.trv_nbank_left = 0;
      if (c.converge_after && sampled >= c.converge_after) st.trv_nconverged = st.noutputs;
    };
    set_run_steps(steps);
    trv_run();
    EXPECT_EQ(s.trvstatus, c.code) << c.what;
    EXPECT_EQ(s.trv_iteration, c.iterations) << c.what;
    EXPECT_EQ(built, c.iterations) << c.what;
  }
}

TEST_F(RunTest, RunWideChecks) {
  s.usescratch = false;
  s.print_to_file = false;
  RunSteps steps;
  steps.read_input = [](Store&) {};
  steps.check_input = [](Store&) {};
  set_run_steps(steps);
  trv_run();  // no outputs: every output counts as ignored
  EXPECT_EQ(s.trvstatus, 76);

  reset_store(s);
  s.usescratch = false;
  s.print_to_file = false;
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  s.maxiter = 2;
  trv_run();
  EXPECT_EQ(s.trvstatus, 136);
  EXPECT_EQ(s.trv_status_detail, 255);
}

TEST_F(RunTest, ListingThatCannotBeOpenedEndsTheRun) {
  s.usescratch = false;
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  fs::create_directory("trvapi.lst");  // a directory where the listing should go
  int built = 0;
  RunSteps steps;
  steps.read_input = [](Store&) {};
  steps.check_input = [](Store&) {};
  steps.build_all_outputs = [&](Store&) { ++built; };
  set_run_steps(steps);
  trv_run();
  EXPECT_EQ(s.trvstatus, 30);
  EXPECT_EQ(built, 0);
}

TEST_F(RunTest, CapacityAndGrowthKeepRows) {
  ASSERT_EQ(trv_set_int("ninputs", 2), 0);
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  s.nbas = 3;
  s.ndata = 6;
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xdata, 6, 2), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.zdata, 6, 1), 0);
  for (int p = 1; p <= 6; ++p) {
    s.xdata(p, 1) = 0.1 * p;
    s.xdata(p, 2) = 1.0 / 3.0 + p;
    s.zdata(p, 1) = -p;
  }
  ASSERT_TRUE(size_point_arrays(s, 6, true));
  ASSERT_EQ(trv_mem_ensure_log(s.rows, 6), 0);
  for (int p = 1; p <= 6; ++p) s.xij(p, 2) = 7.0 * p;
  ASSERT_TRUE(size_point_arrays(s, 12, false));
  EXPECT_EQ(s.trv_point_capacity, 12);
  EXPECT_EQ(s.xdata.extent(1), 12);
  for (int p = 1; p <= 6; ++p) {
    EXPECT_EQ(s.xdata(p, 1), 0.1 * p);
    EXPECT_EQ(s.xdata(p, 2), 1.0 / 3.0 + p);
    EXPECT_EQ(s.zdata(p, 1), -p);
    EXPECT_EQ(s.xij(p, 2), 7.0 * p);
  }
  for (int p = 7; p <= 12; ++p) {
    EXPECT_EQ(s.zdata(p, 1), s.preset);
    EXPECT_EQ(s.xij(p, 3), s.preset);
    EXPECT_TRUE(s.simulated(p, 1));
    EXPECT_FALSE(s.rows(p));
  }
}

// The missing-value marks of very many new rows are written a column at a time, within the time
// budget: when it runs out meanwhile the sizing ends there with code 68, the columns before
// written; with time left every column is.
TEST_F(RunTest, MarksOfManyNewRowsStopAtTheTimeBudget) {
  const int rows = 200000;
  for (const int at : {3, 1000}) {
    SCOPED_TRACE(at);
    reset_store(s);
    ASSERT_EQ(trv_set_int("ninputs", 2), 0);
    ASSERT_EQ(trv_set_int("noutputs", 1), 0);
    s.nbas = 6;
    s.maxtime = 10;
    int readings = 0;
    set_cpu_clock([&] { return ++readings >= at ? 1e3 * readings : 0.0; });
    ASSERT_TRUE(size_point_arrays(s, rows, true));
    set_cpu_clock({});
    // The output's four columns, its flags, then the basis values.
    const bool out = at < 1000;
    EXPECT_EQ(s.trvstatus, out ? 68 : 0);
    EXPECT_EQ(s.zdata(rows, 1), s.preset);
    EXPECT_EQ(s.zmodel(rows, 1), s.preset);
    EXPECT_EQ(s.trv_point_error(rows, 1), out ? 0.0 : s.preset);
    EXPECT_EQ(s.xij(rows, 1), out ? 0.0 : s.preset);
    EXPECT_EQ(s.xij(1, 6), out ? 0.0 : s.preset);
  }
}

// The cross-validation fold of a point is one number, however many folds: the largest `ncvf`
// the checks allow sizes the arrays of 5000 points (a table of every fold for every point would
// ask for 5e12 flags).
TEST_F(RunTest, ManyFoldsTakeNoMoreRoomThanFew) {
  ASSERT_EQ(trv_set_int("ninputs", 2), 0);
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  ASSERT_EQ(trv_set_int("screener", 1), 0);
  ASSERT_EQ(trv_set_int("ncvf", 1000000000), 0);
  s.nbas = 3;
  ASSERT_TRUE(size_point_arrays(s, 5000, true));
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(s.cvfold.extent(), 5000);
}

TEST_F(RunTest, CapacityBeyondTheIntegerRangeIsAMemoryFailure) {
  // Counts a host sets are unbounded; the capacity they ask for must not wrap around.
  struct Case {
    const char* what;
    int initialpoints, maxpoints;
    bool npredata;
  };
  const Case cases[] = {{"first sizing", 2147483647, 0, true}, {"growth", 0, 2147483647, false}};
  for (const auto& c : cases) {
    reset_store(s);
    s.usescratch = false;
    s.print_to_file = false;
    ASSERT_EQ(trv_set_int("ninputs", 1), 0);
    ASSERT_EQ(trv_set_int("noutputs", 1), 0);
    s.initialpoints = c.initialpoints;
    s.maxpoints = c.maxpoints;
    s.npredata_defined = c.npredata;
    s.maxiter = 2;
    s.simulator = "/bin/true";
    int built = 0;
    RunSteps steps;
    steps.read_input = [](Store& st) {
      st.ndata = 1;
      ASSERT_EQ(trv_mem_ensure_r8_2d(st.xdata, 1, 1), 0);
      ASSERT_EQ(trv_mem_ensure_r8_2d(st.zdata, 1, 1), 0);
    };
    steps.check_input = [](Store&) {};
    steps.build_all_outputs = [&](Store&) { ++built; };
    set_run_steps(steps);
    trv_run();
    EXPECT_EQ(s.trvstatus, 51) << c.what;
    EXPECT_EQ(s.trv_status_detail, 53) << c.what;
    EXPECT_EQ(built, 0) << c.what;  // refused before the first step, growth included
  }
}

TEST_F(RunTest, StartDirectoryThatNoLongerExists) {
  // The end of the run must not need the current directory.
  const fs::path gone = dir_ / "gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  fs::remove(gone);
  int status = -1;
  EXPECT_NO_THROW(status = trv_main({"nosuch"}));
  EXPECT_EQ(status, 3);
  fs::current_path(dir_);
}

TEST(TerminationReport, Texts) {
  Store& s = store();
  reset_store(s);
  struct Case {
    int code;
    const char* text;
  };
  const std::string stars = " " + std::string(75, '*') + "\n";
  const Case cases[] = {
      {0, " Normal termination\n"},
      {3, " TREVO terminated with termination code 3 \n TREVO input file not found.\n"},
      {43, " TREVO terminated with termination code 43 \n Simulator should not return NaN for output variable "
           "values.\nFor any variable that the simulator cannot compute, return the value of -111111\n"},
      {63, " TREVO terminated with termination code 63 \n Unable to open trace file trace.trc.\n"},
      {124, " TREVO terminated with termination code 124 \n "},
      {133, " TREVO terminated with termination code 133 \n Variable labels may not start with the string "
            "'trv_'\n"},
      {72, " TREVO terminated with termination code 72 \n Unknown termination code.\n"},
      {151, " TREVO terminated with termination code 151 \n Unknown termination code.\n"},
  };
  for (const auto& c : cases) {
    s.trvstatus = c.code;
    std::ostringstream out;
    trv_report_termination(s, out);
    EXPECT_EQ(out.str().rfind(c.text, 0), 0u) << c.code << "\n" << out.str();
    EXPECT_EQ(out.str().substr(out.str().size() - stars.size()), stars);
  }
  EXPECT_EQ(termination_message(85).size(), 209u);
  reset_store(s);
}

}  // namespace
}  // namespace trv
