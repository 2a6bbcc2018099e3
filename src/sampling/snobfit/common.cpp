/*
 * Keeps a per-thread stop callback that StopTest installs and, on destruction, replaces with the
 * one it displaced, so nested tests unwind in order. look_for_stop asks the callback only on every
 * 16th call and throws Stopped when it answers true.
 */
#include "sampling/snobfit/common.h"

#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "util/console.h"

namespace trv::snob {
namespace {

// Points between two asks of the stop test: the test reads the process's clock.
constexpr unsigned kPointsBetweenLooks = 16;

thread_local std::function<bool()> t_stop;
thread_local unsigned t_since_look = 0;

}  // namespace

StopTest::StopTest(std::function<bool()> stop) : previous_(std::move(t_stop)) {
  t_stop = std::move(stop);
  t_since_look = 0;
}

StopTest::~StopTest() { t_stop = std::move(previous_); }

void look_for_stop() {
  // The constructor zeroes the count, so the first ask comes on the 16th call after a StopTest is
  // made.
  if (!t_stop || ++t_since_look < kPointsBetweenLooks) return;
  t_since_look = 0;
  if (t_stop()) throw Stopped{};
}

void snob_say(std::string_view text) {
  std::string line(" ");
  line += text;
  console_line(line);
}

double nint(double q) { return std::round(q); }

int nint32(double q) {
  if (std::isnan(q)) return 0;
  const double r = std::round(q);
  // For example, 3e9 rounds beyond INT_MAX and is held at INT_MAX.
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(r);
}

}  // namespace trv::snob
