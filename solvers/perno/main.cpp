// trvperno FILE: TREVO's optimizer program. Reads one model file in the optimizer input
// language, solves it with the back end its class calls for, and writes "tim.lst", "res.lst"
// and "sum.lst" in the current directory.
//
// Built twice: `trvperno` without the fall-backs on Cbc and Bonmin, which hands a file that needs
// one over to `trvperno-solvers` (the same program with them, in ../libexec/trevo/ beside
// trvperno's directory) by executing it in its place, same file, same directory; and that one.
//
// Exit status: 0 when the result files were written (whatever the status inside them);
// 2 when the file cannot be read or holds an input error (message on stderr and in "sum.lst");
// 3 when the result files cannot be written; 4 when the problem needs more memory than the
// program may take (message on stderr and in "sum.lst"); 5 when the file needs a fall-back and
// trvperno-solvers cannot be started (message on stderr and in "sum.lst").
//
// The program ends with the process that started it, and keeps its time limit `maxtime` in
// wall time from its own start (reading the file counts; for trvperno-solvers, the start of the
// trvperno it replaced) whatever its back end counts: a back end still running shortly after the
// limit is cut off, and the result files then say that the limit ended the search.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "util/files.h"
#include "util/process.h"
#include "util/text.h"
#include "util/version.h"
#include "backends.h"
#include "heap.h"
#include "model.h"
#include "pno_reader.h"
#include "quiet_stdout.h"
#include "results.h"
#include "subset.h"

namespace {

// The model files TREVO writes stay far below this size.
constexpr std::size_t kMaxModelFile = std::size_t(256) << 20;

// The record a best-subset search keeps for the next program: "NAME.subsets" in the current
// directory for the file NAME.EXT (empty where the name is not a plain one).
constexpr std::size_t kMaxRecord = std::size_t(64) << 20;
// A record carries, after its head line, the build of the program that wrote it. The claim of a
// record of another build is not trusted: without a scratch directory the exchange files, and the
// records, stay in the start directory from run to run, and one left by an earlier build could
// carry a level that build got wrong. It is replaced as a record of this problem would be.
std::string build_line() { return std::string("built ") + trv::kBuildStamp + "\n"; }

// The record as the search reads it (the build line taken out), or "" when it is of another build.
std::string record_of_this_build(const std::string& text) {
  const std::size_t head = text.find('\n') + 1;
  const std::string line = build_line();
  if (head == 0 || text.compare(head, line.size(), line) != 0) return {};
  return text.substr(0, head) + text.substr(head + line.size());
}

// The search's record with this build's line after its head.
std::string with_build_line(const std::string& record) {
  const std::size_t head = record.find('\n') + 1;
  return record.substr(0, head) + build_line() + record.substr(head);
}

// Bytes of an input error shown on the console and in "sum.lst".
constexpr std::size_t kShownMessage = 300;
std::filesystem::path record_name(const std::string& file) {
  const std::string stem = std::filesystem::path(file).stem().string();
  if (stem.empty() || !trv::plain_file_name(stem + ".subsets")) return {};
  return stem + ".subsets";
}

// The message quotes the file's own text (a name, a token): it is shown short and without control
// characters, so a token of megabytes or a terminal escape never reaches the console.
int input_error(const std::string& file, const std::string& message) {
  const std::string text = file + ": " + trv::console_text(message, kShownMessage);
  std::cerr << "trvperno: " << text << '\n';
  if (!trv::perno::write_error_summary(file, text)) return 3;
  return 2;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRVPERNO_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TRVPERNO_ADDRESS_SANITIZER 1
#endif

// The most memory the program takes: half the machine's physical memory, or less when the
// program was started with a lower limit on its address space.
std::size_t memory_limit_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  std::size_t limit = pages > 0 && size > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(size) / 2
                                            : static_cast<std::size_t>(8) << 30;
  limit = std::max(limit, static_cast<std::size_t>(1) << 30);
  rlimit current{};
  if (::getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_cur != RLIM_INFINITY)
    limit = std::min<std::size_t>(limit, current.rlim_cur);
  return limit;
}

// A problem too large for the machine ends in an allocation failure that the program reports,
// not in swapping. (The address sanitizer reserves far more address space than it uses: there
// the limit would stop every run.)
void limit_memory() {
#ifndef TRVPERNO_ADDRESS_SANITIZER
  rlimit l{};
  if (::getrlimit(RLIMIT_AS, &l) != 0) return;
  const std::size_t cap = memory_limit_bytes();
  if (l.rlim_cur == RLIM_INFINITY || l.rlim_cur > cap) {
    l.rlim_cur = cap;
    ::setrlimit(RLIMIT_AS, &l);
  }
#endif
}

int resource_error(const std::string& file) {
  const std::string text = file + ": the problem needs more memory than the optimizer may take (" +
                           std::to_string(memory_limit_bytes() >> 20) + " MB)";
  std::cerr << "trvperno: " << text << '\n';
  if (!trv::perno::write_error_summary(file, text, "Resource error")) return 3;
  return 4;
}

// Writes the answer of a search that the time limit cut off, unless the solver's own answer is
// being written already, and ends the program.
class Watchdog {
 public:
  Watchdog(const std::string& file, const trv::solver::Model& model, std::chrono::steady_clock::time_point started)
      : file_(file), model_(model) {
    const double wait = trv::solver::watched_seconds(model.options.maxtime);
    if (wait < 0) return;
    const auto until =
        started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
    // A system that refuses the thread (a limit on the number of processes or threads) leaves
    // the search unwatched: it answers when it ends, and the caller's own wait ends it at the
    // same limit.
    try {
      thread_ = std::thread([this, until] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (done_.wait_until(lock, until, [this] { return finished_; })) return;
        trv::perno::write_results(file_, model_, trv::solver::time_limit_result(model_));
        std::_Exit(0);  // the lock is held: the solver's own answer is never written over this one
      });
    } catch (const std::system_error&) {
    }
  }
  ~Watchdog() { finish(); }
  // The solver answered: from here on the watchdog writes nothing.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  const std::string& file_;
  const trv::solver::Model& model_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

constexpr const char* kFallbackProgram = "trvperno-solvers";

// Runs trvperno-solvers on the same file in place of this program. Returns only when it cannot be
// started: the message goes to stderr and "sum.lst".
int hand_over(const std::string& file) {
  const std::filesystem::path program = trv::own_libexec_path(kFallbackProgram);
  int error = ENOENT;
  if (!program.empty()) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const std::string name = program.string();
    char* const args[] = {const_cast<char*>(name.c_str()), const_cast<char*>(file.c_str()), nullptr};
    ::execv(name.c_str(), args);
    error = errno;
  }
  const std::string text = file + ": the problem needs the solvers of " +
                           (program.empty() ? std::string(kFallbackProgram) : program.string()) +
                           ", which cannot be started (" + std::strerror(error) + ")";
  std::cerr << "trvperno: " << text << '\n';
  if (!trv::perno::write_error_summary(file, text, "Installation error")) return 3;
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  // The time limit counts from here: reading a large file uses it too.
  const auto started = trv::solver::fallbacks_built_in() ? trv::process_start_time(std::chrono::steady_clock::now())
                                                         : std::chrono::steady_clock::now();
  trv::end_with_parent();
  limit_memory();
  trv::solver::large_heap_pages();
  if (argc != 2 || argv[1][0] == '\0') {
    std::cerr << "usage: trvperno FILE\n";
    return 2;
  }
  const std::string file = argv[1];
  if (!trv::perno::remove_result_files()) {
    std::cerr << "trvperno: the result files of an earlier run cannot be removed\n";
    return 3;
  }
  try {
    // Only a regular file is a model file: a FIFO would block the program and /dev/zero never end.
    std::string text;
    const trv::ReadStatus read = trv::read_regular_file(file, text, kMaxModelFile);
    if (read != trv::ReadStatus::ok) return input_error(file, trv::read_status_text(read));
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return input_error(file, "is empty: it holds no model");
    trv::solver::Model model;
    trv::perno::ReadError err;
    if (!trv::perno::read_model(text, model, err)) {
      return input_error(file, std::to_string(err.line) + ":" + std::to_string(err.column) + ": " + err.message);
    }
    // Comments and options alone (a file cut short after its head, or whose line ends a comment
    // does not see) leave nothing to solve: no answer can stand for the model that is missing.
    if (model.vars.empty() && model.rows.empty() && model.objective < 0)
      return input_error(file, "holds no model: no variable, equation or objective");
    // Every model file ends with its objective: without one the file was cut short before it, and
    // a point of the rows alone, answered "optimal" at 0, would pass for the model's optimum.
    if (model.objective < 0) return input_error(file, "holds no objective (\"OBJ:\"): the file ends before it");
    text = std::string();
    trv::solver::Result result;
    // A best-subset search leaves a record beside the file for the next program on the same
    // problem with more rows (the refits of one size): that one may then need no tree.
    // Only a record of its own is read, replaced or removed: a file of any other kind at that
    // name is left as it is, and no record is kept.
    std::filesystem::path record = record_name(file);
    trv::solver::SubsetMemory memory;
    if (std::error_code ec; !record.empty() && std::filesystem::exists(std::filesystem::symlink_status(record, ec))) {
      if (trv::read_regular_file(record, memory.before, kMaxRecord) != trv::ReadStatus::ok ||
          !trv::solver::is_subset_record(memory.before)) {
        memory.before.clear();
        record.clear();
      } else {
        memory.before = record_of_this_build(memory.before);
      }
    }
    {
      Watchdog watchdog(file, model, started);
      {
        trv::solver::QuietStdout quiet;
        result = trv::solver::solve_in_place(model, started, record.empty() ? nullptr : &memory);
      }
      watchdog.finish();
    }
    if (result.needs_fallback) return hand_over(file);
    if (!record.empty()) {
      // A record that could not be written is no fault: the next program searches its tree.
      std::error_code ec;
      if (!memory.after.empty()) {
        if (!trv::replace_file(record, with_build_line(memory.after))) std::filesystem::remove(record, ec);
      } else if (std::filesystem::exists(std::filesystem::symlink_status(record, ec))) {
        std::filesystem::remove(record, ec);
      }
    }
    if (result.status == trv::solver::Status::numerical && result.out_of_memory) return resource_error(file);
    if (!trv::perno::write_results(file, model, result)) {
      std::cerr << "trvperno: the result files cannot be written\n";
      return 3;
    }
    if (model.options.prlevel > 0) {
      std::cout << " trvperno: " << file << ": status " << static_cast<int>(result.status) << " ("
                << trv::perno::status_text(result.status) << ")\n";
    }
  } catch (const std::bad_alloc&) {
    return resource_error(file);
  }
  return 0;
}
