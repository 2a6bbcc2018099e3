// gams NAME [key=value ...]: runs the model file NAME (NAME.gms when NAME itself is no file) of
// the statement forms TREVO writes, solves each model with TREVO's solver core, and writes the
// listing NAME.lst and, with lo=2, the log NAME.log into the current directory (lo=3, the
// default, puts the log on the standard output; lo=0 writes none).
//
// Exit status: 0 normal completion, 2 compilation error, 3 execution error, 5 the model file
// cannot be read or the listing not written, 6 a command-line error.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "util/files.h"
#include "util/process.h"
#include "util/text.h"
#include "backends.h"
#include "heap.h"
#include "gms.h"

namespace fs = std::filesystem;

namespace {

// The model files TREVO writes stay far below this size.
constexpr std::size_t kMaxModelFile = std::size_t(256) << 20;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string program_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// The scratch directory of one run, created in the current directory and removed at the end.
class Scratch {
 public:
  bool make() {
    char name[] = "gamsscr.XXXXXX";
    if (!mkdtemp(name)) return false;
    dir_ = name;
    return true;
  }
  ~Scratch() { remove(); }
  void remove() {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
      dir_.clear();
    }
  }
  std::string text() const { return dir_.empty() ? "" : dir_ + "/"; }

 private:
  std::string dir_;
};

}  // namespace

// The program built with the fall-back solvers (Cbc, Bonmin), beside this one: `gams` is built
// without them, so that the runs TREVO makes do not wait for their libraries to load, and hands
// a model that needs one over to it.
constexpr const char* kFallbackProgram = "gams-solvers";

int main(int argc, char** argv) {
  // As trvperno: a model's linear programs refactorise often, and a heap handed back and taken
  // again at each one cost the stand-in some twenty times trvperno's time on the same model.
  trv::solver::large_heap_pages();
  // The time limit of a solve counts from here: reading and executing the file use it too (in the
  // program with the fall-backs, from the start of the program that handed the model over).
  const auto now = std::chrono::steady_clock::now();
  const auto started = trv::solver::fallbacks_built_in() ? trv::process_start_time(now) : now;
  // Ends with TREVO; a signal that ends it ends the gdxmerge it waits for too.
  trv::end_with_parent();
  trv::end_children_on_signals();
  std::string input;
  int lo = 3;
  std::vector<std::string> ignored;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) {
      if (!input.empty() || arg.empty()) {
        std::cerr << "gams: one model file and key=value options expected; found \"" << arg << "\"\n";
        return 6;
      }
      input = arg;
      continue;
    }
    const std::string key = lower(arg.substr(0, eq)), value = arg.substr(eq + 1);
    if (key == "lo" || key == "logoption") {
      if (value.size() != 1 || value[0] < '0' || value[0] > '4') {
        std::cerr << "gams: lo takes 0, 2 or 3\n";
        return 6;
      }
      lo = value[0] - '0';
    } else {
      ignored.push_back(arg);
    }
  }
  if (input.empty()) {
    std::cerr << "usage: gams NAME [key=value ...]\n";
    return 6;
  }
  std::string file = input;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) && fs::path(file).extension() != ".gms") file += ".gms";
  const std::string stem = fs::path(file).stem().string();

  std::ofstream log_file;
  std::ostream* log = nullptr;
  // A link or FIFO planted at the name of the log or the listing is removed, never written through.
  if (lo == 2) {
    if (trv::clear_write_target(stem + ".log")) log_file.open(stem + ".log", std::ios::out | std::ios::trunc);
    if (log_file) log = &log_file;
  } else if (lo == 3 || lo == 4) {
    log = lo == 3 ? &std::cout : &std::cerr;
  }
  std::ofstream listing;
  if (trv::clear_write_target(stem + ".lst")) listing.open(stem + ".lst", std::ios::out | std::ios::trunc);
  if (!listing) {
    if (log) *log << "*** The listing file " << stem << ".lst cannot be written\n";
    return 5;
  }

  // Only a regular file is a model file: a FIFO would block the program and /dev/zero never end.
  std::string text;
  const trv::ReadStatus read = trv::read_regular_file(file, text, kMaxModelFile);
  if (read != trv::ReadStatus::ok) {
    const std::string why = read == trv::ReadStatus::cannot_open ? "cannot be read" : trv::read_status_text(read);
    listing << "*** The model file " << file << " " << why << "\n";
    if (log) *log << "*** The model file " << file << " " << why << "\n";
    return 5;
  }

  listing << "TREVO gams  " << file << "\n\n";
  {
    std::istringstream lines(text);
    std::string l;
    for (int n = 1; std::getline(lines, l); ++n) listing << std::string(n < 10000 ? 4 - std::to_string(n).size() % 5 : 0, ' ') << n << "  " << l << '\n';
  }
  for (const std::string& a : ignored) listing << "\n     command-line option " << a << " accepted, not used";
  listing << '\n';
  if (log) *log << "--- Starting compilation of " << file << '\n';

  Scratch scratch;
  trv::gms::Environment env;
  if (text.find("%gams.scrdir%") != std::string::npos || text.find("%GAMS.SCRDIR%") != std::string::npos) {
    if (!scratch.make()) {
      listing << "*** The scratch directory cannot be created\n";
      if (log) *log << "*** The scratch directory cannot be created\n";
      return 5;
    }
    env.scrdir = scratch.text();
  }
  env.started = started;
  env.program_dir = program_dir();
  env.listing = &listing;
  env.log = log;
  const std::string fallback = (fs::path(env.program_dir) / kFallbackProgram).string();
  std::vector<char*> args(argv, argv + argc);
  args[0] = const_cast<char*>(fallback.c_str());
  args.push_back(nullptr);
  // The program with the fall-backs runs the whole command again and writes every file anew;
  // this one's scratch directory goes first, as its end would remove it.
  env.hand_over = [&]() -> std::string {
    scratch.remove();
    listing.flush();
    if (log) log->flush();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::execv(fallback.c_str(), args.data());
    return fallback + " (" + std::strerror(errno) + ")";
  };
  trv::gms::Error err;
  const trv::gms::Outcome outcome = trv::gms::run(text, env, err);
  int code = 0;
  if (outcome != trv::gms::Outcome::normal) {
    const bool compile = outcome == trv::gms::Outcome::compile_error;
    const std::string where = file + "(" + std::to_string(err.line) + (err.column > 0 ? ":" + std::to_string(err.column) : "") + ")";
    listing << "\n*** " << (compile ? "Compilation" : "Execution") << " error at " << where << ": " << err.message << '\n';
    // The log is the console with lo=3: the message, which quotes the file's own text, is shown
    // short and without control characters there (the listing holds it whole).
    if (log) *log << "*** " << where << " " << trv::console_text(err.message, 300) << "\n*** Status: " << (compile ? "Compilation" : "Execution") << " error(s)\n";
    code = compile ? 2 : 3;
  } else if (log) {
    *log << "*** Status: Normal completion\n";
  }
  listing << "\n**** FILE SUMMARY\n\nInput      " << file << "\nOutput     " << stem << ".lst\n";
  listing.close();
  if (trv::gms::solver_left_running_at_limit()) {
    scratch.remove();
    if (log_file.is_open()) log_file.close();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
