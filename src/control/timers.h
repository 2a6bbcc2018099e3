#pragma once
// CPU time and the timers of a run. A running timer holds its accumulated seconds minus the CPU
// time at which it was started; a stopped one holds its accumulated seconds. The timers are
// started, read and stopped on the thread that runs the run.
#include <chrono>
#include <functional>
#include <initializer_list>

namespace trv {

struct Store;

// CPU seconds (user + system) of the thread that runs the run (from start_run_clock on; before
// any run, of the calling thread), in double precision, on whichever thread it is read: the other
// threads of the process (a host program's own, when the library runs inside one) do not count,
// and a stretch of work on several threads counts by its wall time (below).
double trv_cpu_time();

// While one lives, work spread over several threads (the subset scan) counts on the CPU clock by
// its wall time, as an external program counts on the run clock: the clock reads the run thread's
// CPU time alone, which leaves out what the helper threads do, and counting every thread's time
// would spend a time budget several times faster than the work takes. Stretches do not nest (an
// inner one counts nothing of its own); a test clock set by set_cpu_clock is read as it is.
class ParallelStretch {
 public:
  ParallelStretch();
  ~ParallelStretch();
  ParallelStretch(const ParallelStretch&) = delete;
  ParallelStretch& operator=(const ParallelStretch&) = delete;

 private:
  bool counting_ = false;
};
// Replace the CPU clock (tests); an empty function restores the process clock.
void set_cpu_clock(std::function<double()> clock);

double trv_timer_start(double t);
double trv_elapsed(double t);
// The timers given (null ones left out) started, or stopped, at one reading of the CPU clock: a
// reading is a system call of a microsecond or two, as long as a small least-squares fit.
void trv_timers_start(std::initializer_list<double*> timers);
void trv_timers_stop(std::initializer_list<double*> timers);
// The run clock `trv_start_time`: started when a run starts, on the thread that runs it (whose CPU
// clock every reading takes from then on); stopped once, at its end or when the run is cut short
// (an exception at the library's boundary), so that it then holds the run's total.
void start_run_clock(Store& s);
void stop_run_clock(Store& s);
// Seconds left of the time budget `maxtime`: by the run clock, and while a run is under way by
// its wall time as well, whichever has less left.
double time_left(const Store& s);
// True when the budget is used up, after setting code 68 (location 89).
bool trv_time_exceeded(Store& s);
// trv_time_exceeded for a check after each of many small pieces of work (the fits of an
// enumeration): the clock is read at the first check and then only once a tenth of a millisecond
// of wall time (about the resolution the budget is kept in) has passed since it was last read by
// one, so that a run goes at most that far past its budget before a check ends it. A test clock
// set by set_cpu_clock is read at every check.
class BudgetChecks {
 public:
  bool exceeded(Store& s);
  // The checks after n pieces of work done at once (that took no time of their own): up to the
  // first that finds the budget used up. True when one does; `made` the checks made. Without a
  // test clock that is one check (the clock is read once at most).
  bool exceeded(Store& s, long long n, long long& made);

 private:
  bool read_ = false;
  std::chrono::steady_clock::time_point last_{};
};
// Wall seconds to wait for an external program: the time left of the budget. A program that
// keeps a time limit of its own (the optimizer, GAMS: the time left when its file was written)
// gets a grace to answer at that limit before it is ended.
double child_wait_limit(const Store& s, bool keeps_own_limit = false);
// True, after setting code 68 (location 89), when `exit_code` says that the program was ended
// at its wait limit.
bool child_ended_at_time_limit(Store& s, int exit_code);
// Adds the wall seconds of an external program to the run clock and to an accumulator.
void add_wall_time(Store& s, double seconds, double* accumulator);
// Memory the process holds (its resident set), in bytes cut to 32 bits; 0 when it cannot be
// read. For diagnostics of the tracked arrays only.
void trv_memory_used(int& bytes);

}  // namespace trv
