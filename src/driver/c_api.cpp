// The C entries of the callable interface. Each reads its texts with a bound, checks its
// pointers, and forwards to the setters, the run, the reset or the getters. No C++ exception
// leaves an entry: whatever escapes the code behind it is reported as code 51. One entry at a
// time: an entry called while another thread is inside one is refused and changes nothing.
#include "trevo/trevo.h"

#include <pthread.h>

#include <atomic>
#include <cfenv>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "driver/getters.h"
#include "driver/run.h"
#include "control/scratch.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "control/vector_setters.h"
#include "modeling/lsei/lsei.h"
#include "util/files.h"

namespace {

using namespace trv;

// Texts of the C entries are read into work texts of this many characters.
constexpr int kWorkLength = 8192;

// Locations of the C entries' own refusals.
constexpr int kBoundaryLocation = 479;   // an exception stopped at the C boundary
constexpr int kIntVecLocation = 443;     // integer vector: name without NUL, no memory
constexpr int kRealVecLocation = 408;    // real vector: name without NUL, no memory
constexpr int kIntVecPointers = 490;     // integer vector: null values or count, negative count
constexpr int kRealVecPointers = 491;    // real vector: likewise
constexpr int kLabelListLocation = 478;  // the label list cannot be created
constexpr int kLabelCountLocation = 488; // labels: null list or negative count
constexpr int kModelLocation = 471;      // model text: no buffer, buffer too small, no memory

// The answer of an entry called while another thread is inside one (a run, most often): the
// problem store is the process's one, and a second caller would set, reset or read it under the
// first. Nothing of the store is touched, not even the location of the refusal.
constexpr int kInUse = 148;

std::atomic_flag entry_in_use = ATOMIC_FLAG_INIT;

// Holds the library for the life of one entry. Not held: another thread is inside an entry.
// Entries that follow one another may come from different threads: the release and the next
// hold order what the first wrote before what the next reads.
// While held, the calling thread computes in the default floating-point environment (round to
// nearest, no traps, denormals kept), as a fresh process does: a host that traps on division by
// zero, rounds upwards or flushes denormals would otherwise be stopped by a signal, or get other
// models and proofs that rest on rounding to nearest. The host's environment, its exception
// flags included, is back when the entry returns. (Threads the run starts take the default from
// the thread that starts them.)
class EntryHold {
 public:
  EntryHold() noexcept : held_(!entry_in_use.test_and_set(std::memory_order_acquire)) {
    if (!held_) return;
    std::fegetenv(&host_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~EntryHold() {
    if (!held_) return;
    std::fesetenv(&host_);
    entry_in_use.clear(std::memory_order_release);
  }
  EntryHold(const EntryHold&) = delete;
  EntryHold& operator=(const EntryHold&) = delete;
  bool held() const noexcept { return held_; }

 private:
  bool held_;
  std::fenv_t host_{};
};

// A child made by fork() has the library to itself: the thread that was inside an entry when the
// parent forked does not exist there. (The store is as that call left it: trv_c_init first.)
[[maybe_unused]] const int free_in_children = [] {
  pthread_atfork(nullptr, nullptr, [] { entry_in_use.clear(std::memory_order_relaxed); });
  return 0;
}();

void note_location(int detail) noexcept {
  try {
    store().trv_status_detail = detail;
  } catch (...) {
  }
}

// A run or reset stopped by an exception ends with code 51.
void fail_at_boundary() noexcept {
  try {
    fail(store(), 51, kBoundaryLocation);
  } catch (...) {
  }
}

int refuse(int code, int detail) noexcept {
  note_location(detail);
  return code;
}

// Runs an entry's body; an exception becomes code 51 at the given location. A fatal error of the
// numerical layer, which would end a console program, is such an exception here: no entry ends
// the host's process.
template <class Body>
int guarded(int location, Body&& body) noexcept {
  const EntryHold hold;
  if (!hold.held()) return kInUse;
  try {
    NumericalStopThrows stop_throws;
    return body();
  } catch (...) {
    return refuse(51, location);
  }
}

std::string read_text(const char* c) {
  std::string text;
  trv_cstr_to_text(c, kWorkLength, text);
  return text;
}

template <class T>
int vector_entry(const char* name, const T* values, const int* n, int name_location, int pointer_location,
                 int (*setter)(std::string_view, std::span<const T>)) {
  std::string work;
  if (trv_cstr_to_text(name, kWorkLength, work) < 0) return refuse(51, name_location);
  if (!n || *n < 0 || (!values && *n > 0)) return refuse(146, pointer_location);
  return setter(work, std::span<const T>(values, static_cast<std::size_t>(*n)));
}

int labels_entry(const char* name, const char* const* labels, int n) {
  if (n < 0 || (!labels && n > 0)) return refuse(146, kLabelCountLocation);
  const std::string work = read_text(name);
  std::vector<std::string> list;
  try {
    list.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) list.push_back(read_text(labels[i]));
  } catch (const std::bad_alloc&) {
    return refuse(51, kLabelListLocation);
  }
  return trv_set_labels(work, list);
}

// The model text of output k into a buffer of `size` bytes (size < 0: trust the caller to hold
// the model length).
int model_entry(char* buffer, long long size, int k) {
  int length = 0;
  if (const int code = trv_model_length(k, length); code != 0) return code;
  if (!buffer || (size >= 0 && size < length)) return refuse(150, kModelLocation);
  std::string text(static_cast<std::size_t>(length), ' ');
  if (const int code = trv_model_text(text, k); code != 0) return code;
  trv_text_to_cstr(text, buffer, static_cast<std::size_t>(length));
  return 0;
}

}  // namespace

extern "C" {

int trv_c_setint(const char* name, int value) {
  return guarded(442, [&] { return trv_set_int(read_text(name), value); });
}

int trv_c_setreal(const char* name, double value) {
  return guarded(kBoundaryLocation, [&] { return trv_set_real(read_text(name), value); });
}

int trv_c_setstring(const char* name, const char* value) {
  return guarded(kBoundaryLocation, [&] { return trv_set_string(read_text(name), read_text(value)); });
}

int trv_c_setintvec(const char* name, const int* values, const int* n) {
  return guarded(kIntVecLocation,
                 [&] { return vector_entry<int>(name, values, n, kIntVecLocation, kIntVecPointers, trv_set_intvec); });
}

int trv_c_setrealvec(const char* name, const double* values, const int* n) {
  return guarded(kRealVecLocation, [&] {
    return vector_entry<double>(name, values, n, kRealVecLocation, kRealVecPointers, trv_set_realvec);
  });
}

int trv_c_setlabels(const char* name, const char* const* labels, int n) {
  return guarded(kLabelListLocation, [&] { return labels_entry(name, labels, n); });
}

int trv_c_setlabel(const char* name, const char* label) {
  return guarded(kLabelListLocation, [&] { return labels_entry(name, &label, 1); });
}

void trv_c_run(void) {
  const EntryHold hold;
  if (!hold.held()) return;
  try {
    NumericalStopThrows stop_throws;
    trv_run();
  } catch (...) {
    // The run cannot go on; the host reads the code through trv_c_status, and the time of the
    // run so far through trv_c_time. What the end of the run would have released goes: the
    // scratch directory this run made, and the locks on it and on the listing.
    fail_at_boundary();
    try {
      stop_run_clock(store());
    } catch (...) {
    }
    try {
      remove_run_scratch(store());
      release_write_lock();
    } catch (...) {
    }
  }
}

void trv_c_init(void) {
  const EntryHold hold;
  if (!hold.held()) return;
  try {
    NumericalStopThrows stop_throws;
    trvinit();
  } catch (...) {
    fail_at_boundary();
  }
}

void trv_c_noop(void) {}

void trv_c_version(int* year, int* month, int* day) {
  int y = 0, m = 0, d = 0;
  trv_version(y, m, d);
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = d;
}

double trv_c_time(void) {
  const EntryHold hold;
  if (!hold.held()) return 0.0;
  try {
    return trv_get_time();
  } catch (...) {
    return 0.0;
  }
}

int trv_c_status(void) {
  const EntryHold hold;
  if (!hold.held()) return kInUse;
  try {
    return trv_get_status();
  } catch (...) {
    return 51;
  }
}

int trv_c_modellength(int k, int* length) {
  return guarded(kModelLocation, [&] {
    int n = 0;
    const int code = trv_model_length(k, n);
    if (length) *length = n;
    return code;
  });
}

int trv_c_model_n(char* buffer, int size, int k) {
  return guarded(kModelLocation, [&] { return model_entry(buffer, size < 0 ? 0 : size, k); });
}

int trv_c_model(char* buffer, int k) {
  return guarded(kModelLocation, [&] { return model_entry(buffer, -1, k); });
}

}  // extern "C"
