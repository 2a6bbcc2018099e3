#include "formulations/run_notice.h"

#include <chrono>

#include "control/messages.h"
#include "control/setters.h"
#include "control/store.h"
#include "util/text.h"
#include "util/numfmt.h"

namespace trv {

SlowRunNotice::SlowRunNotice(Store& s, std::string text) {
  const double seconds = s.slow_run_notice;
  if (!(seconds >= 0)) return;
  watcher_ = std::thread([this, &s, seconds, text = std::move(text)] {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; }))
      trv_message(s, text);
  });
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

std::string subset_run_text(const Store& s, int k, int terms) {
  const std::string label = s.zlabels.extent() >= k ? std::string(trim_right(s.zlabels(k))) : int_text(k);
  return "The optimizer is choosing the best " + int_text(terms) + "-term model of " + label + " ...";
}

}  // namespace trv
