// The run of the `gams` command and the deletion of its exchange files.
#include <filesystem>
#include <sstream>
#include <system_error>

#include "util/process.h"
#include "control/store.h"
#include "util/text.h"
#include "control/timers.h"
#include "formulations/gams_files.h"
#include "formulations/perno_io.h"
#include "util/numfmt.h"

namespace trv {
namespace fs = std::filesystem;
namespace {

// Longest command line the system hands to the command interpreter.
constexpr std::size_t command_line_length = 2047;

}  // namespace

// Builds the command from the `gams` option, the quoted stem, each whitespace-separated word of
// `options` and, unless output is printed, "lo=2". It rejects an overlong line before anything
// runs, then runs the command timed in the work directory under the child wait limit.
int run_gams(Store& s, const std::string& stem, const std::string& options, double& seconds) {
  seconds = 0;
  std::string command = standin_command(trim_blanks(s.gams), "gams") + " " + shell_quote(stem);
  std::istringstream words(options);
  for (std::string w; words >> w;) command += " " + shell_quote(w);
  if (!s.print_gams_out) command += " " + shell_quote("lo=2");
  // Nothing has run here, so `seconds` stays 0, which callers check through code -2.
  if (command.size() > command_line_length) return -2;
  const fs::path dir = work_dir(s);
  // Records the directory of this run in `perno_dir` before the child starts.
  s.perno_dir = dir.string();
  const TimedRun run = run_timed([&] { return run_shell_command(command, dir, child_wait_limit(s, true)); });
  seconds = run.seconds;
  return run.exit_code;
}

// Function names are replaced first as whole tokens. Then each '^' becomes "**", so "asin(x)^2"
// turns into "arcsin(x)**2".
std::string gams_spelling(std::string_view expression) {
  std::string text = replace_tokens(expression, {{"asin", "arcsin"}, {"acos", "arccos"}, {"atan", "arctan"}});
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += c == '^' ? std::string("**") : std::string(1, c);
  return out;
}

bool gams_solution_status(int st) {
  return st == 1 || st == 2 || st == 3 || st == 7 || st == 8 || st == 15 || st == 16 || st == 17;
}

void delete_gams_file(Store& s, const std::string& name) {
  // Another run's files stay: the writing of this run's input file then fails and says why.
  if (!may_delete_exchange_files(s) || !exchange_files_held(s, false)) return;
  const fs::path file = work_file(s, name);
  std::error_code ec;
  // `symlink_status` does not follow a link, so only a plain file by that name is removed. Errors
  // land in `ec` and are ignored.
  if (fs::is_regular_file(fs::symlink_status(file, ec))) fs::remove(file, ec);
}

int copy_gams_listing(const Store& s, const std::string& stem, int n) {
  const std::string base = stem + std::to_string(n);
  if (!copy_exchange_file(s, stem + ".lst", base + ".lst")) return 1;
  std::error_code ec;
  // The listing copy is required, while the log is copied only when it exists.
  if (fs::exists(work_file(s, stem + ".log"), ec) && !copy_exchange_file(s, stem + ".log", base + ".log")) return 2;
  return 0;
}

}  // namespace trv
