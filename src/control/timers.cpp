#include "control/timers.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "util/process.h"
#include "control/store.h"

namespace trv {
namespace {
std::function<double()> g_clock;

double process_cpu_seconds() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0.0;
  const double user = u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6;
  const double sys = u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
  return user + sys;
}
}  // namespace

double trv_cpu_time() { return g_clock ? g_clock() : process_cpu_seconds(); }

void set_cpu_clock(std::function<double()> clock) { g_clock = std::move(clock); }

double trv_timer_start(double t) { return t - trv_cpu_time(); }
double trv_elapsed(double t) { return t + trv_cpu_time(); }

void start_run_clock(Store& s) {
  s.trv_start_time = trv_timer_start(s.trv_start_time);
  s.run_clock_running = true;
}

void stop_run_clock(Store& s) {
  if (!s.run_clock_running) return;
  s.trv_start_time = trv_elapsed(s.trv_start_time);
  s.run_clock_running = false;
}

double time_left(const Store& s) { return s.maxtime - trv_elapsed(s.trv_start_time); }

bool trv_time_exceeded(Store& s) {
  // Only a budget that is used up ends the run (a budget that is not a number never is).
  if (!(time_left(s) <= 0)) return false;
  fail(s, 68, 89);
  return true;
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
