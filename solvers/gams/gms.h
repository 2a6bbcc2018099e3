#pragma once
// The interpreter of the `gams` program: exactly the statement forms of the model files TREVO
// writes (parser.h lists them), compiled with line and column in every error, executed statement
// by statement; each `solve` instantiates the model's equations into the solver core's flat model
// and solves it there.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace trv::gms {

struct Error {
  int line = 0, column = 0;
  std::string message;
};

struct Environment {
  std::string scrdir;        // what %gams.scrdir% stands for ("" when there is none)
  std::string program_dir;   // directory of the running program: gdxmerge is looked for there
  std::ostream* listing = nullptr;  // NAME.lst (required)
  std::ostream* log = nullptr;      // the log, or null
  // The time limit of every solve (`reslim`) counts from here: the program passes its own start,
  // so that what it took to read and execute the file before the solve counts too.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // A dry run touches no file and runs no program or solver: every solve only instantiates its
  // model, and a work budget bounds the whole run (for the fuzz target).
  bool dry_run = false;
  // A solve that needs the fall-back solvers, which this program is built without, calls this:
  // it executes the program built with them on the same command in this one's place and returns
  // only when that cannot be started, with the reason.
  std::function<std::string()> hand_over;
};

enum class Outcome { normal = 0, compile_error = 2, execution_error = 3 };

// Compiles and runs the text. On an error `error` holds its place and message, which are also
// written to the listing and the log.
Outcome run(std::string_view text, const Environment& env, Error& error);

// True once a solve answered at its time limit while its back end was still searching (a back
// end that does not look at the clock): that search still runs on a thread of its own, so the
// program ends without returning from main, where the solver libraries' statics would be
// destroyed under it.
bool solver_left_running_at_limit();

}  // namespace trv::gms
