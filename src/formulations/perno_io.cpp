/*
 * Runs the optimizer program and reads the files it leaves in the work directory: deleting and
 * checking its result files, a timed run whose wall time is charged to the run's budget, debug
 * copies of the results, the grouping of its status codes and a line reader for its answers.
 * ResultReader only reads forward, and each find, skip or read consumes lines, so callers must
 * call them in the order the lines appear in the file. Numbers must parse whole, a leading plus is
 * allowed, and reals accept D or d as the exponent letter.
 */
#include "formulations/perno_io.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "util/process.h"
#include "control/store.h"
#include "control/timers.h"

namespace trv {
namespace fs = std::filesystem;
namespace {

// Longest command line the system hands to the command interpreter.
constexpr std::size_t command_line_length = 2047;

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// Splits a line into its values.
void split_values(const std::string& line, std::vector<std::string>& out) {
  // Appends rather than replaces, which lets read_record gather one record over several lines;
  // runs of separators count as one, so "a, ,b" gives just "a" and "b".
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_separator(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t e = i;
    while (e < line.size() && !is_separator(line[e])) ++e;
    out.push_back(line.substr(i, e - i));
    i = e;
  }
}

// A trailing carriage return is dropped so that lines ending in CRLF compare like the others.
bool get_line(std::ifstream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

bool solver_listing_name(std::string_view name) {
  for (const std::string_view n : {perno_res, perno_sum, perno_tim, "olr.lst", "surrogate.lst", "conreg.lst"})
    if (name == n) return true;
  return false;
}

bool may_delete_exchange_files(const Store& s) {
  // Deletion is allowed only in a scratch directory or in the directory that run_perno last
  // recorded in perno_dir.
  return (s.usescratch && !s.SCRATCH.empty()) || work_dir(s).string() == s.perno_dir;
}

void delete_perno_results(Store& s) {
  // Another run's files stay: the writing of this run's input file then fails and says why.
  if (!may_delete_exchange_files(s) || !exchange_files_held(s, false)) return;
  for (const char* name : {perno_res, perno_sum, perno_tim}) {
    std::error_code ec;
    const fs::path file = work_file(s, name);
    // symlink_status keeps a link from being followed; only regular files are removed, and
    // failures are swallowed by ec.
    if (fs::is_regular_file(fs::symlink_status(file, ec))) fs::remove(file, ec);
  }
}

bool perno_results_present(Store& s, int code, int detail) {
  std::error_code ec;
  // A missing .tim file is reported as detail + 1, so a single code from the caller still tells
  // the two files apart.
  if (!fs::is_regular_file(work_file(s, perno_res), ec)) return fail(s, code, detail);
  if (!fs::is_regular_file(work_file(s, perno_tim), ec)) return fail(s, code, detail + 1);
  return true;
}

int run_perno(Store& s, const std::string& input_file, double* accumulator, double* seconds) {
  std::string exe = s.PERNOEXE;
  while (!exe.empty() && exe.back() == ' ') exe.pop_back();
  // The executable, one blank and the file name must fit the limit, so a 2040-character executable
  // with a 10-character file name (2051) returns -2 without running anything.
  if (exe.size() + 1 + input_file.size() > command_line_length) return -2;
  const fs::path dir = work_dir(s);
  // Recorded so that may_delete_exchange_files later accepts this directory.
  s.perno_dir = dir.string();
  const TimedRun run = run_timed([&] { return run_program({exe, input_file}, dir, {}, child_wait_limit(s, true)); });
  // The wall time is charged whatever the exit code.
  add_wall_time(s, run.seconds, accumulator);
  if (seconds) *seconds = run.seconds;
  return run.exit_code;
}

bool copy_exchange_file(const Store& s, const std::string& from, const std::string& to) {
  const fs::path source = work_file(s, from);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec) || !clear_write_target(work_file(s, to))) return false;
  fs::copy_file(source, work_file(s, to), fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// Stops at the first failed copy and returns 1, 2 or 3 for .res, .sum or .tim, which lets callers
// add it to a detail number.
int copy_perno_results(const Store& s, const std::string& stem, int n) {
  const std::string base = stem + std::to_string(n);
  if (!copy_exchange_file(s, perno_res, base + ".res")) return 1;
  if (!copy_exchange_file(s, perno_sum, base + ".sum")) return 2;
  if (!copy_exchange_file(s, perno_tim, base + ".tim")) return 3;
  return 0;
}

// Status 2 is infeasible, 5 and above failed, and every other value, including 0, 1, 3, 4 and
// negatives, counts as a solution.
PernoStatus perno_status_class(int status) {
  if (status == 2) return PernoStatus::infeasible;
  if (status >= 5) return PernoStatus::failed;
  return PernoStatus::solution;
}

// from_chars rejects a leading plus, so it is skipped; all of the text must be consumed, so "12x"
// fails.
bool parse_int(const std::string& text, int& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  const auto [p, ec] = std::from_chars(b, e, value);
  return ec == std::errc() && p == e;
}

bool parse_real(const std::string& text, double& value) {
  std::string t = text;
  // "1.5D3" becomes "1.5E3" and parses as 1500.
  for (char& c : t)
    if (c == 'D' || c == 'd') c = 'E';
  const char* b = t.data();
  const char* e = b + t.size();
  if (b != e && *b == '+') ++b;
  const auto [p, ec] = std::from_chars(b, e, value);
  // A value beyond the range of doubles is still a value: the optimizer's answer, out of range.
  return (ec == std::errc() || ec == std::errc::result_out_of_range) && p == e && p != b;
}

// The record is ten values spread over as many lines as needed; values 1 to 9 must all parse, but
// only the second real (value 6) becomes the objective and the middle one of the last three
// integers (value 8) the status.
bool read_tim(const Store& s, TimRecord& tim) {
  ResultReader r;
  if (!r.open(s, perno_tim)) return false;
  std::vector<std::string> v;
  if (!r.read_record(10, v)) return false;
  int ints[4];
  double reals[2];
  int last[3];
  for (int q = 0; q < 4; ++q)
    if (!parse_int(v[1 + q], ints[q])) return false;
  for (int q = 0; q < 2; ++q)
    if (!parse_real(v[5 + q], reals[q])) return false;
  for (int q = 0; q < 3; ++q)
    if (!parse_int(v[7 + q], last[q])) return false;
  tim.objective = reals[1];
  tim.status = last[1];
  return r.close();
}

bool ResultReader::open(const Store& s, const std::string& name) {
  in_.open(work_file(s, name));
  return in_.is_open();
}

bool ResultReader::close() {
  if (!in_.is_open()) return true;
  // A read that ran into the end of the file is no failure of the close.
  in_.clear();
  in_.close();
  return !in_.fail();
}

bool ResultReader::find_line_starting(const std::string& text) {
  for (std::string line; get_line(in_, line);) {
    if (line.compare(0, text.size(), text) == 0) return true;
  }
  return false;
}

// Only the first width characters of each line are searched, so a match that starts later is
// missed.
bool ResultReader::find_line_containing(const std::string& text, std::size_t width) {
  for (std::string line; get_line(in_, line);) {
    if (line.size() > width) line.resize(width);
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool ResultReader::skip_line() {
  std::string line;
  return get_line(in_, line);
}

// Reads whole lines until at least count values are held, drops any extras from the last line, and
// fails at end of file if fewer were found.
bool ResultReader::read_record(std::size_t count, std::vector<std::string>& values) {
  values.clear();
  std::string line;
  while (values.size() < count) {
    if (!get_line(in_, line)) return false;
    split_values(line, values);
  }
  values.resize(count);
  return true;
}

bool ResultReader::read_variable(double& value) {
  std::vector<std::string> v;
  int unused = 0;
  // The first value is never checked, the second must be an integer and is discarded, and the
  // third is the value returned.
  return read_record(3, v) && parse_int(v[1], unused) && parse_real(v[2], value);
}

bool ResultReader::read_first_value(std::string& value) {
  std::vector<std::string> v;
  if (!read_record(1, v)) return false;
  value = v[0];
  return true;
}

}  // namespace trv
