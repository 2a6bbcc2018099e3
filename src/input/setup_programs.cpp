// Set-up of the external programs (simulator, GAMS, the PERNO executable), the term limits, the
// enumeration limits and switch, and the size of the initial sample.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "control/messages.h"
#include "util/process.h"
#include "control/scratch.h"
#include "control/setters.h"
#include "control/store.h"
#include "util/text.h"
#include "input/setup.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// Solver names are written into command lines and model files, so only a plain name passes.
bool plain_solver_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool check_solver_name(Store& s, const char* option, const std::string& value, int detail) {
  const std::string name(trim_right(value));
  if (plain_solver_name(name)) return true;
  trv_screen_line(s, std::string(option) + " must be a solver name of letters, digits and underscores; found \"" +
                         name + "\"");
  return fail(s, 8, detail);
}

// A program name as the set-up stores it (the simulator's full path between double quotes) or as
// a user may give it (a path as one shell word) is looked up as the path itself, so that a second
// run of the same problem in one process finds the program the first run found.
std::string unquoted(const std::string& name) {
  const std::size_t n = name.size();
  for (const char q : {'"', '\''})
    if (n >= 2 && name.front() == q && name.find(q, 1) == n - 1) return name.substr(1, n - 2);
  return name;
}

// GAMS is looked for on PATH first, so that a real installation wins; the default command "gams"
// also runs TREVO's own stand-in in libexec/trevo/ (run_gams resolves it so wherever a route runs
// it, also the search for bounding points that stands in for a missing optimizer program).
bool gams_available(const Store& s) {
  const std::string command(trim_blanks(s.gams));
  if (where_available(unquoted(command), s.execution_dir)) return true;
  return standin_command(command, "gams") != command;
}

// The line before code 123: the name looked up, and a file of that name that stands in the
// scratch or start directory but may not be run (a script without its execute permission).
std::string simulator_not_found_line(const Store& s, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path start(s.execution_dir.empty() ? fs::current_path(ec).string() : s.execution_dir);
  std::vector<fs::path> places;
  if (s.usescratch) places.push_back(start / std::string(trim_right(s.SCRATCH)) / name);
  places.push_back(start / name);
  for (const fs::path& p : places) {
    if (fs::is_regular_file(p, ec))
      return "Simulator \"" + name + "\": the file " + p.string() + " may not be executed (no execute permission).";
  }
  std::string line = "Simulator \"" + name + "\" is no executable file in the scratch or start directory" +
                     (name.find('/') == std::string::npos ? ", nor a program on PATH." : ".");
  // "python3 sim.py" is one file name here: the program is started without a shell.
  if (name.find(' ') != std::string::npos)
    line += " It is run without arguments and without a shell: name a script that runs the command.";
  // A case run from another directory: names are not taken from the input file's directory.
  if (!s.fname.empty() && fs::path(name).is_relative()) {
    const fs::path beside = fs::absolute(std::string(trim_blanks(s.fname)), ec).parent_path();
    if (!ec && !fs::equivalent(beside, start, ec) && fs::is_regular_file(beside / name, ec))
      line += " A file of that name stands beside the input file, in " + beside.string() +
              ", but a relative name is taken from the directory TREVO was started in: give the "
              "simulator's path, or start TREVO in that directory.";
  }
  return line;
}

void gams_routes(Store& s, bool on) {
  s.olrgms = s.crgms = s.mipgms = s.lassogms = on;
}
void perno_routes(Store& s, bool on) {
  s.olrpno = s.crpno = s.mippno = s.lassopno = on;
}

}  // namespace

bool trv_enumeration_switch_applies(const Store& s) {
  const int n = s.nbas_usable;
  if (s.enumall == -1 || n > 31 || s.enum1 == 0 || s.enum1 == -1) return false;
  const std::int64_t subsets = n < 0 ? 0 : (std::int64_t{1} << n) - 1;
  if (subsets <= s.enumall) return false;
  int c = 1;  // binom(n, 0)
  if (n >= 2) {
    for (int k = 1; k <= n / 2; ++k) c = trv_binomial_step(k, n, c);
  }
  return c > 0 && c > s.enum1;
}

int trv_enumall_terms(int enumall) {
  const double ln_budget = static_cast<double>(std::log(static_cast<float>(enumall)));
  return static_cast<int>(std::lround(ln_budget / std::log(2.0)));
}

void trv_setup_programs(Store& s) {
  // The simulator is resolved once, to the absolute path of an executable file.
  if (s.simulator_defined) {
    const std::string name = unquoted(trim_blanks(s.simulator));
    const std::string path = find_executable(s, name);
    if (s.trvstatus != 0) return;
    if (path.empty()) {
      trv_screen_line(s, simulator_not_found_line(s, name));
      return void(fail(s, 123, 87));
    }
    s.simulator_path = path;
    s.simulator = "\"" + path + "\"";
    // The default of one pass builds models from the initial points only: say so, as a user who
    // names a simulator usually wants it to sample until the models are good.
    if (s.maxiter == 1)
      trv_message(s, "Warning: MAXITER is 1, so the simulator runs only on the initial points and no new point "
                     "will be sampled; give MAXITER (and INITIALPOINTS) for adaptive sampling.");
  }

  for (int j = 1; j <= s.noutputs; ++j) {
    if (s.maxterms(j) == -1) s.maxterms(j) = s.nbas_usable;
  }

  if (!check_solver_name(s, "GAMSSOLVER", s.gamssolver, 905)) return;
  if (!check_solver_name(s, "GAMSNLPSOLVER", s.gamsnlpsolver, 906)) return;

  if (s.enumall == -2) s.enumall = 0;
  if (s.enum1 == -2) s.enum1 = s.builder > 0 ? 16384 : 262144;

  if (s.usegams) {
    s.usegams = gams_available(s);
    if (s.usegams) {
      gams_routes(s, true);
      perno_routes(s, false);
    } else {
      trv_message(s, "Warning: GAMS is not available for optimization.");
      perno_routes(s, true);
      gams_routes(s, false);
    }
  } else if ((s.olrgms || s.crgms || s.mipgms || s.lassogms) && !gams_available(s)) {
    trv_message(s, "Warning: GAMS is not available for optimization.");
    gams_routes(s, false);
  }

  if (trv_enumeration_switch_applies(s)) {
    if (!s.solvemip) trv_message(s, "Turning on enumeration.");
    s.enum1 = -1;
  }
  if (s.enumall > 0) s.enumall = trv_enumall_terms(s.enumall);
}

void trv_setup_gams_and_sample(Store& s) {
  // Without the PERNO solver the GAMS runs take no extra options.
  if (trim_right(s.gamssolver) != "perno") s.gamsopts1.clear();
  if (trim_right(s.gamsnlpsolver) != "perno") s.gamsopts2.clear();
  if (!s.usegams && !where_available(std::string(trim_right(s.PERNOEXE)), s.execution_dir)) {
    s.solvemip = s.olrpno = s.crpno = s.mippno = false;
  }
  if (s.nsample == 0 && s.ndata == 0) {
    const int v = std::max(s.minpoints, s.ninputs);
    s.initialpoints = v;
    s.nsample = v;
    trv_message(s, "Setting INITIALPOINTS and NSAMPLE equal to " + int_text(v));
  }
}

}  // namespace trv
