#pragma once
// A line on the console when an optimizer program of the best-subset route is still running after
// a few seconds, so that a user who waits sees which output and which model size take the time.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace trv {

struct Store;

// Watches one program run for its lifetime: when it lasts longer than the store's
// `slow_run_notice` seconds, `text` goes out once through the message routine. The caller is
// blocked in the run meanwhile, so the line never meets another write of the run.
class SlowRunNotice {
 public:
  SlowRunNotice(Store& s, std::string text);
  ~SlowRunNotice();
  SlowRunNotice(const SlowRunNotice&) = delete;
  SlowRunNotice& operator=(const SlowRunNotice&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;
};

// The notice of the best-subset program of output k for `terms` terms.
std::string subset_run_text(const Store& s, int k, int terms);

// The warning that a best-subset program answered with a subset it did not prove the best (a limit
// reached, or a proof it could not finish): the model of that size is kept, but it may not be the
// criterion's.
void warn_unproven_subset(Store& s, int k, int terms);

}  // namespace trv
