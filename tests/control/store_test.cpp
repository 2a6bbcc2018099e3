// The problem store: option table, defaults, defined flags, reset, messages and timers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "util/console.h"
#include "control/messages.h"
#include "control/options.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "driver/run.h"
#include "support/store_fixture.h"

namespace trv {
namespace {

using StoreTest = StoreFixture;

TEST_F(StoreTest, DefaultsAreExact) {
  const Store& s = store();
  EXPECT_EQ(s.tolesterror, 0.009999999776482582);
  EXPECT_EQ(s.mipoptca, 0.05000000074505806);
  EXPECT_EQ(s.mipoptcr, 9.999999747378752e-05);
  EXPECT_EQ(olroptca, 0.0010000000474974513);
  EXPECT_TRUE(s.sigma_given);
  EXPECT_EQ(s.seed, 19631963);
  EXPECT_EQ(s.sampler, 2);
  EXPECT_EQ(s.initializer, 3);
  EXPECT_EQ(s.enumall, -2);
  EXPECT_EQ(s.cmdcount, -1);
  EXPECT_EQ(s.preset, -111111.0);
  EXPECT_EQ(s.snobfitpath, "C:\\SNOBFIT\\");
  EXPECT_EQ(s.gams, "gams");
  EXPECT_EQ(s.SCRATCH, "trvscr");
  EXPECT_EQ(s.gamsopts1, "Sys12=1 ExecErr=1e9");
  EXPECT_TRUE(s.removescratch);
  EXPECT_TRUE(s.linfcns);
  EXPECT_FALSE(s.logfcns);
  EXPECT_TRUE(s.greedybuilder);
  EXPECT_EQ(s.nterms, -1);
  EXPECT_EQ(s.groups_capacity, 10);
}

TEST_F(StoreTest, TableRowsAreUniqueAndBoundToOneField) {
  std::set<std::string_view> names;
  std::set<std::string> fields;
  for (const auto& d : option_table()) {
    EXPECT_TRUE(names.insert(d.name).second) << "duplicate row " << d.name;
    EXPECT_LE(d.name.size(), 17u);
    if (d.kind == OptionKind::check_only) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(d.field)) << d.name;
      continue;
    }
    EXPECT_FALSE(std::holds_alternative<std::monostate>(d.field)) << d.name;
    // Two rows must never write the same variable: compare the addresses the fields reach.
    Store& s = store();
    const void* addr = std::visit(
        [&](auto f) -> const void* {
          if constexpr (std::is_same_v<decltype(f), std::monostate>) return nullptr;
          else return &(s.*f);
        },
        d.field);
    std::ostringstream key;
    key << addr;
    EXPECT_TRUE(fields.insert(key.str()).second) << "two rows share the field of " << d.name;
    if (d.bounded) {
      EXPECT_LE(d.minimum, d.maximum) << d.name;
    }
  }
  for (const auto& a : alias_table()) EXPECT_FALSE(names.count(a.alias)) << a.alias;
}

TEST_F(StoreTest, KeywordDefinedKnowsItsNames) {
  Store& s = store();
  struct Case {
    const char* name;
    bool DefinedFlags::*flag;
  };
  const Case known[] = {
      {"ninputs", &DefinedFlags::ninputs_defined},     {"nvars", &DefinedFlags::ninputs_defined},
      {"nvaldata", &DefinedFlags::ntestdata_defined},  {"begin_valdata", &DefinedFlags::testdata_defined},
      {"xdata", &DefinedFlags::xdata_defined},         {"keepscratch", &DefinedFlags::removescratch_defined},
      {"prbfcns", &DefinedFlags::prbfcns_defined},     {"convpen", &DefinedFlags::convpen_defined},
      {"begin_zmax", &DefinedFlags::zmax_defined},     {"tracefname", &DefinedFlags::tracefname_defined},
      {"grbfcns", &DefinedFlags::grbfcns_defined},     {"begin_custombas", &DefinedFlags::custombas_defined},
  };
  for (const auto& c : known) {
    EXPECT_FALSE(trv_keyword_defined(s, c.name)) << c.name;
    s.*(c.flag) = true;
    EXPECT_TRUE(trv_keyword_defined(s, c.name)) << c.name;
    s.*(c.flag) = false;
  }
  // Names the look-up does not know, whatever their flags say.
  s.ngroups_defined = s.ncustombas_defined = s.screener_defined = s.snobfitresolution_defined = true;
  s.ntestsample_defined = s.xpredata_defined = s.groups_defined = s.trace_defined = true;
  s.xmin_defined = true;
  for (const char* name : {"ngroups", "ncustombas", "regularizer", "ncvl", "snobfitresolution", "ntestsample",
                           "nvalsample", "begin_xpredata", "begin_groups", "trace", "XMIN", "gamsmiqcpsolver"})
    EXPECT_FALSE(trv_keyword_defined(s, name)) << name;
  EXPECT_TRUE(trv_keyword_defined(s, "xmin"));
  // Blanks after the name do not count, also when the 16 characters compared end in them.
  EXPECT_TRUE(trv_keyword_defined(s, "xmin   "));
  EXPECT_TRUE(trv_keyword_defined(s, "xmin            x"));
  EXPECT_FALSE(trv_keyword_defined(s, " xmin"));
}

TEST_F(StoreTest, LogicalOfRoundsHalvesAwayFromZero) {
  const std::pair<double, bool> cases[] = {{1.49, true}, {1.5, false}, {0.5, true}, {-0.5, false},
                                           {0.0, false}, {2.0, false}, {-1.0, false}, {1.0, true}};
  for (auto [v, expect] : cases) EXPECT_EQ(trv_logical_of(v), expect) << v;
}

TEST_F(StoreTest, ResetReturnsAUsedStoreToItsFreshState) {
  Store& s = store();
  const double total_before = trv_mem_total;
  ASSERT_EQ(trv_set_int("ninputs", 3), 0);
  ASSERT_EQ(trv_set_int("noutputs", 2), 0);
  ASSERT_EQ(trv_set_real("maxtime", 5.0), 0);
  ASSERT_EQ(trv_set_string("simulator", "sim"), 0);
  ASSERT_EQ(trv_set_int("allowcplex", 1), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xdata, 10, 3), 0);
  s.trvstatus = 12;
  s.trv_time_step1 = 4.0;
  EXPECT_GT(trv_mem_total, total_before);

  // Before any run trvinit keeps what the setters did.
  s.trv_run_started = false;
  trvinit();
  EXPECT_EQ(s.ninputs, 3);

  s.trv_run_started = true;
  trvinit();
  EXPECT_EQ(s.ninputs, 0);
  EXPECT_FALSE(s.ninputs_defined);
  EXPECT_EQ(s.maxtime, 1000.0);
  EXPECT_EQ(s.simulator, "");
  EXPECT_FALSE(s.allowcplex);
  EXPECT_FALSE(s.allowcplex_defined);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(s.trv_time_step1, 0.0);
  EXPECT_FALSE(s.xdata.allocated());
  EXPECT_FALSE(s.xmin.allocated());
  EXPECT_FALSE(s.zlabels.allocated());
  EXPECT_TRUE(s.trv_run_started);
  EXPECT_NEAR(trv_mem_total, total_before, 1e-12);
  // A second release frees nothing more.
  trv_release_all(s);
  EXPECT_NEAR(trv_mem_total, total_before, 1e-12);
}

TEST_F(StoreTest, MessagesFollowScreenAndListing) {
  Store& s = store();
  const std::string path = ::testing::TempDir() + "/store_test_listing_" + std::to_string(getpid()) + ".lst";
  struct Case {
    bool screen, listing;
    std::string console, file;
  };
  const Case cases[] = {{true, false, " hello\n", ""}, {false, true, "", " hello\n"},
                        {true, true, " hello\n", " hello\n"}, {false, false, "", ""}};
  for (const auto& c : cases) {
    out_.str("");
    s.print_to_screen = c.screen;
    if (c.listing) {
      s.listing.open(path, std::ios::trunc);
      s.listing_open = true;
    }
    trv_message(s, "hello   ");
    if (c.listing) {
      s.listing.close();
      s.listing_open = false;
    }
    EXPECT_EQ(out_.str(), c.console);
    if (c.listing) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_EQ(text.str(), c.file);
    }
  }
  std::remove(path.c_str());
  s.print_to_screen = true;
  out_.str("");
  trv_message(s, std::string(20, ' '));
  EXPECT_EQ(out_.str(), " \n");
}

TEST_F(StoreTest, TimersAccumulateOnAFakeClock) {
  double now = 10.0;
  set_cpu_clock([&] { return now; });
  double t = 0;
  t = trv_timer_start(t);
  now += 2;
  t = trv_elapsed(t);
  EXPECT_DOUBLE_EQ(t, 2.0);
  t = trv_timer_start(t);
  now += 3;
  EXPECT_DOUBLE_EQ(trv_elapsed(t), 5.0);  // reading a running timer does not change it
  t = trv_elapsed(t);
  EXPECT_DOUBLE_EQ(t, 5.0);

  Store& s = store();
  s.trv_start_time = trv_timer_start(0.0);
  s.maxtime = 10;
  now += 4;
  add_wall_time(s, 1.5, &s.trv_time_sim);
  EXPECT_DOUBLE_EQ(trv_elapsed(s.trv_start_time), 5.5);
  EXPECT_DOUBLE_EQ(s.trv_time_sim, 1.5);
  EXPECT_DOUBLE_EQ(time_left(s), 4.5);
  EXPECT_FALSE(trv_time_exceeded(s));
  EXPECT_EQ(s.trvstatus, 0);
  s.maxtime = std::nan("");  // a budget that is not a number is never used up
  EXPECT_FALSE(trv_time_exceeded(s));
  EXPECT_EQ(s.trvstatus, 0);
  s.maxtime = 0;
  EXPECT_TRUE(trv_time_exceeded(s));
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(s.trv_status_detail, 89);
}

// Checks after many small pieces of work read the process clock at the first check and then at
// most every tenth of a millisecond: a budget used up is seen within that much wall time, with
// code 68. A test clock is read at every check.
TEST_F(StoreTest, BudgetChecksSeeABudgetUsedUpWithinATenthOfAMillisecond) {
  s.trv_start_time = trv_timer_start(0.0);
  s.maxtime = 1e9;
  BudgetChecks checks;
  EXPECT_FALSE(checks.exceeded(s));
  s.maxtime = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(checks.exceeded(s));
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(s.trv_status_detail, 89);
  // A used-up budget is seen at the first check.
  s.trvstatus = 0;
  EXPECT_TRUE(BudgetChecks().exceeded(s));

  int readings = 0;
  set_cpu_clock([&] { return ++readings >= 3 ? 1e9 : 0.0; });
  s.trvstatus = 0;
  s.maxtime = 10;
  s.trv_start_time = 0;
  BudgetChecks on_test_clock;
  EXPECT_FALSE(on_test_clock.exceeded(s));
  EXPECT_FALSE(on_test_clock.exceeded(s));
  EXPECT_TRUE(on_test_clock.exceeded(s));
  set_cpu_clock({});
}

// Work on several threads counts on the clock by its wall time, not by the CPU time every thread
// adds to the process, and the clock goes on from there afterwards.
TEST(Timers, WorkOnSeveralThreadsCountsItsWallTime) {
  set_cpu_clock({});
  auto burn = [] {
    // Each thread spends a tenth of a second of its own CPU time.
    timespec t{};
    do {
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    } while (t.tv_sec == 0 && t.tv_nsec < 100000000);
  };
  rusage u{};
  auto process_cpu = [&u] {
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
  };
  const double clock_before = trv_cpu_time(), cpu_before = process_cpu();
  const auto wall_before = std::chrono::steady_clock::now();
  {
    const ParallelStretch stretch;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(burn);
    for (std::thread& t : threads) t.join();
    // The nested stretch of a caller inside counts nothing of its own.
    const ParallelStretch inner;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double clock_after = trv_cpu_time(), cpu_after = process_cpu();
  EXPECT_GE(cpu_after - cpu_before, 0.39);
  EXPECT_GE(clock_after - clock_before, 0.0);
  EXPECT_LE(clock_after - clock_before, wall + 0.01);
  // Afterwards the clock follows the process's own CPU time again.
  const double clock_later = trv_cpu_time();
  EXPECT_GE(clock_later, clock_after);
  EXPECT_LE(clock_later - clock_after, process_cpu() - cpu_after + 0.01);
}

// The clock is the CPU time of the thread that reads it: a host program's other threads, busy
// while the library runs on one of its threads, spend none of the run's budget.
TEST(Timers, OtherThreadsOfTheProcessDoNotCountOnTheClock) {
  set_cpu_clock({});
  rusage u{};
  auto process_cpu = [&u] {
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
  };
  const double clock_before = trv_cpu_time(), cpu_before = process_cpu();
  // Another thread spends a fifth of a second of its own CPU time while this one waits for it.
  std::thread([] {
    timespec t{};
    do {
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    } while (t.tv_sec == 0 && t.tv_nsec < 200000000);
  }).join();
  const double clock_after = trv_cpu_time(), cpu_after = process_cpu();
  EXPECT_GE(cpu_after - cpu_before, 0.19);
  EXPECT_GE(clock_after - clock_before, 0.0);
  EXPECT_LT(clock_after - clock_before, 0.1);
}

// Every reading during a run is of the run thread's CPU clock, whichever thread takes it: a stretch
// of parallel work that a helper thread starts (the build-up's trials judged ahead) goes on from the
// run's clock, not from the helper's own CPU time.
TEST_F(StoreTest, AStretchStartedOnAHelperThreadGoesOnFromTheRunsClock) {
  set_cpu_clock({});
  Store& s = store();
  s.maxtime = 1000;
  start_run_clock(s);
  timespec t{};
  do {
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  } while (t.tv_sec == 0 && t.tv_nsec < 200000000);
  const double before = trv_cpu_time();
  std::atomic<int> step{0};
  std::thread helper([&step] {
    const ParallelStretch stretch;
    step = 1;
    while (step != 2) std::this_thread::yield();
  });
  while (step != 1) std::this_thread::yield();
  const double during = trv_cpu_time();
  step = 2;
  helper.join();
  const double after = trv_cpu_time();
  EXPECT_GE(during, before);
  EXPECT_GE(after, during);
  stop_run_clock(s);
}

// While a run is under way its budget is held to the wall clock as well: time the process spends
// neither computing nor running a timed program (a busy machine gives it no processor) ends the
// budget, though the run clock, which counts the process's CPU time, reports what it counts.
TEST_F(StoreTest, TheBudgetOfARunEndsByTheWallClockToo) {
  set_cpu_clock({});
  Store& s = store();
  s.maxtime = 0.5;
  start_run_clock(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_LE(time_left(s), 0.0);
  EXPECT_TRUE(trv_time_exceeded(s));
  EXPECT_EQ(s.trvstatus, 68);
  stop_run_clock(s);
  EXPECT_LT(s.trv_start_time, 0.5);
  // Outside a run only the run clock counts.
  s.trvstatus = 0;
  s.trv_start_time = trv_timer_start(0.0);
  EXPECT_GT(time_left(s), 0.0);
  EXPECT_FALSE(trv_time_exceeded(s));
}

TEST_F(StoreTest, MemoryUsedIsTheResidentSet) {
  int bytes = -1;
  trv_memory_used(bytes);
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(bytes % 1024, 0);
}

}  // namespace
}  // namespace trv
