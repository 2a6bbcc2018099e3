#include "control/timers.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "util/process.h"
#include "control/store.h"

namespace trv {
namespace {
std::function<double()> g_clock;

// The CPU clock of the thread that runs the run, bound when the run clock starts: every reading,
// on whichever thread it is taken (a helper thread that starts a stretch of parallel work, below),
// is of that thread's CPU time. Not the whole process's: a program that embeds the library may
// keep other threads of its own busy meanwhile, and their time is not the run's. Before any run,
// and where the bound thread's clock cannot be read (that thread has ended), the calling thread's.
std::atomic<bool> g_run_thread_bound{false};
std::atomic<clockid_t> g_run_thread_clock{};

double seconds_of(const timespec& t) { return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec); }

double run_thread_cpu_seconds() {
  timespec t{};
  if (g_run_thread_bound.load(std::memory_order_acquire) &&
      clock_gettime(g_run_thread_clock.load(std::memory_order_relaxed), &t) == 0)
    return seconds_of(t);
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0.0;
  return seconds_of(t);
}

void bind_cpu_clock_to_this_thread() {
  clockid_t c{};
  if (pthread_getcpuclockid(pthread_self(), &c) != 0) {
    g_run_thread_bound.store(false, std::memory_order_release);
    return;
  }
  g_run_thread_clock.store(c, std::memory_order_relaxed);
  g_run_thread_bound.store(true, std::memory_order_release);
}

// The stretches of work on several threads: while one lasts, the clock reads its CPU time at
// the start plus the wall time since; afterwards the difference between the run thread's CPU time
// over the stretch and its wall time is left out of every reading, so that the clock goes on from
// where the stretch left it.
struct Stretches {
  std::mutex mu;
  bool on = false;
  double at_start = 0.0;
  std::chrono::steady_clock::time_point since;
  double left_out = 0.0;
};
Stretches& stretches() {
  static Stretches s;
  return s;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double wall_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

double trv_cpu_time() {
  if (g_clock) return g_clock();
  Stretches& st = stretches();
  std::lock_guard lock(st.mu);
  if (st.on) return st.at_start + wall_since(st.since);
  return run_thread_cpu_seconds() - st.left_out;
}

ParallelStretch::ParallelStretch() {
  if (g_clock) return;
  const double now = trv_cpu_time();
  Stretches& st = stretches();
  std::lock_guard lock(st.mu);
  if (st.on) return;
  st.on = true;
  st.at_start = now;
  st.since = std::chrono::steady_clock::now();
  counting_ = true;
}

ParallelStretch::~ParallelStretch() {
  if (!counting_) return;
  Stretches& st = stretches();
  std::lock_guard lock(st.mu);
  st.left_out = run_thread_cpu_seconds() - (st.at_start + wall_since(st.since));
  st.on = false;
}

void set_cpu_clock(std::function<double()> clock) { g_clock = std::move(clock); }

double trv_timer_start(double t) { return t - trv_cpu_time(); }
double trv_elapsed(double t) { return t + trv_cpu_time(); }

void trv_timers_start(std::initializer_list<double*> timers) {
  const double now = trv_cpu_time();
  for (double* t : timers)
    if (t != nullptr) *t -= now;
}

void trv_timers_stop(std::initializer_list<double*> timers) {
  const double now = trv_cpu_time();
  for (double* t : timers)
    if (t != nullptr) *t += now;
}

void start_run_clock(Store& s) {
  bind_cpu_clock_to_this_thread();
  s.trv_start_time = trv_timer_start(s.trv_start_time);
  s.run_wall_time -= wall_seconds();
  s.run_clock_running = true;
}

void stop_run_clock(Store& s) {
  if (!s.run_clock_running) return;
  s.trv_start_time = trv_elapsed(s.trv_start_time);
  s.run_wall_time += wall_seconds();
  s.run_clock_running = false;
}

double time_left(const Store& s) {
  const double left = s.maxtime - trv_elapsed(s.trv_start_time);
  // The run clock counts the run's CPU time, which on a busy machine falls behind the wall
  // clock between the programs it runs; the budget ends by whichever of the two reaches it first,
  // so that a run ends within its margin of maxtime in wall time too. A test clock stands alone.
  if (!s.run_clock_running || g_clock) return left;
  const double wall_left = s.maxtime - (s.run_wall_time + wall_seconds());
  return wall_left < left ? wall_left : left;
}

bool trv_time_exceeded(Store& s) {
  // Only a budget that is used up ends the run (a budget that is not a number never is).
  if (!(time_left(s) <= 0)) return false;
  fail(s, 68, 89);
  return true;
}

bool BudgetChecks::exceeded(Store& s) {
  constexpr std::chrono::microseconds kBetweenReadings{100};
  if (!g_clock) {
    const auto now = std::chrono::steady_clock::now();
    if (read_ && now - last_ < kBetweenReadings) return false;
    read_ = true;
    last_ = now;
  }
  return trv_time_exceeded(s);
}

bool BudgetChecks::exceeded(Store& s, long long n, long long& made) {
  made = 0;
  if (n < 1) return false;
  if (!g_clock) {
    made = n;
    return exceeded(s);
  }
  while (made < n) {
    ++made;
    if (exceeded(s)) return true;
  }
  return false;
}

double child_wait_limit(const Store& s, bool keeps_own_limit) {
  const double left = std::max(time_left(s), 0.0);
  // The grace and the few tenths a stopped program may take to end keep a run within a second
  // plus 2% of its budget.
  return keeps_own_limit ? left + 0.4 + 0.01 * left : left;
}

bool child_ended_at_time_limit(Store& s, int exit_code) {
  if (exit_code != child_timed_out) return false;
  fail(s, 68, 89);
  return true;
}

void add_wall_time(Store& s, double seconds, double* accumulator) {
  // Stop the run clock, add the wall time, start it again: its accumulated value grows.
  s.trv_start_time = trv_timer_start(trv_elapsed(s.trv_start_time) + seconds);
  if (accumulator) *accumulator += seconds;
}

void trv_memory_used(int& bytes) {
  bytes = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    const unsigned long long kb = std::strtoull(line.c_str() + 6, nullptr, 10);
    bytes = static_cast<int>(static_cast<std::uint32_t>(kb * 1024u));
    return;
  }
}

}  // namespace trv
