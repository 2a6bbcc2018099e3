/*
 * Times a running optimizer program and builds its console texts. SlowRunNotice starts a watcher
 * thread that waits on `ended_` for the store's `slow_run_notice` seconds and posts the text
 * unless the destructor has set `done_` first. The destructor then wakes and joins it. The text
 * functions name the output by its trimmed label, or by its number.
 */
#include "formulations/run_notice.h"

#include <chrono>
#include <system_error>

#include "control/messages.h"
#include "control/setters.h"
#include "control/store.h"
#include "util/text.h"
#include "util/numfmt.h"

namespace trv {

SlowRunNotice::SlowRunNotice(Store& s, std::string text) {
  const double seconds = s.slow_run_notice;
  // A negative or NaN delay starts no thread, so the destructor finds nothing joinable.
  if (!(seconds >= 0)) return;
  // A system that refuses the thread (a limit on the number of processes or threads) costs only
  // the notice, not the run.
  try {
    watcher_ = std::thread([this, &s, seconds, text = std::move(text)] {
      std::unique_lock lock(mutex_);
      // The predicate also covers a `done_` set before the wait begins, and spurious wakeups.
      if (!ended_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; }))
        trv_message(s, text);
    });
  } catch (const std::system_error&) {
  }
}

SlowRunNotice::~SlowRunNotice() {
  if (!watcher_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_one();
  watcher_.join();
}

namespace {

std::string output_label(const Store& s, int k) {
  // With fewer than k labels stored, the number stands in: k = 3 with two labels gives "3".
  return s.zlabels.extent() >= k ? std::string(trim_right(s.zlabels(k))) : int_text(k);
}

}  // namespace

std::string subset_run_text(const Store& s, int k, int terms) {
  return "The optimizer is choosing the best " + int_text(terms) + "-term model of " + output_label(s, k) + " ...";
}

void warn_unproven_subset(Store& s, int k, int terms) {
  trv_message(s, "Warning: the optimizer did not prove its " + int_text(terms) + "-term model of " + output_label(s, k) +
                     " the best of that size (not proven); a better subset of that size may exist.");
}

}  // namespace trv
