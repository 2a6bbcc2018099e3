#pragma once
// The optimizer program `trvperno` as every route uses it: the run on one input file in the
// run's work directory (`work_dir`), the handling of its result files "tim.lst", "res.lst" and "sum.lst", and
// the readers of "tim.lst" (the solver status and objective) and of "res.lst" (the best solution,
// or a list of solutions). What a route does with the values, and the termination codes it sets,
// belong to the route.
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "control/scratch.h"
#include "util/files.h"

namespace trv {

struct Store;

inline constexpr const char* perno_res = "res.lst";
inline constexpr const char* perno_sum = "sum.lst";
inline constexpr const char* perno_tim = "tim.lst";

// Every exchange file lies in the run's work directory (`work_dir`): the names below are taken
// from there.

// Whether `name` (a plain file name) is a listing or result file that the optimizer program or
// GAMS writes in the work directory, and that TREVO deletes there before each of their runs:
// "res.lst", "sum.lst", "tim.lst" and the GAMS listings "olr.lst", "surrogate.lst", "conreg.lst".
bool solver_listing_name(std::string_view name);

// Whether the exchange files of the work directory are TREVO's to delete: always in the
// scratch directory; elsewhere only where this process ran an optimizer (`perno_dir`).
bool may_delete_exchange_files(const Store& s);

// Removes the result files before a run, so that a run that leaves none is never read from the
// files of an earlier one. Only files TREVO may delete go: in the scratch directory all of them,
// elsewhere those of an earlier optimizer run of this process.
void delete_perno_results(Store& s);

// The result files after a run: true when "res.lst" and "tim.lst" are both there. Otherwise sets
// `code` with `detail` ("res.lst" missing) or `detail` + 1 ("tim.lst" missing).
bool perno_results_present(Store& s, int code, int detail);

// Runs the optimizer on `input_file` in the work directory and waits, at most a grace past
// the time left. Its wall time is added to the run clock and to `accumulator` (may be null). The
// exit code, or -1 when it cannot start; -2 (nothing run) when the command line would exceed the
// system's length of 2047 characters; child_timed_out when it was ended at the wait limit.
int run_perno(Store& s, const std::string& input_file, double* accumulator, double* seconds = nullptr);

// Writes the exchange file `name` anew through `write(out)`; false when another run holds the
// start directory (exchange_files_held), a link or special file at the name cannot be removed
// (it is never written through), the file cannot be opened, the writer fails, or the file does
// not close cleanly.
template <class Write>
bool write_exchange_file(const Store& s, const std::string& name, Write write) {
  if (!exchange_files_held(s) || !clear_write_target(work_file(s, name))) return false;
  std::ofstream out(work_file(s, name), std::ios::out | std::ios::trunc);
  if (!out.is_open() || !write(out)) return false;
  out.close();
  return !out.fail();
}

// Copies `from` to `to`, replacing `to`; false on failure (a missing `from` included).
bool copy_exchange_file(const Store& s, const std::string& from, const std::string& to);
// The debug copies of the three result files under `stem` + n + ".res", ".sum", ".tim", in this
// order; 0 when all were copied, else 1, 2 or 3 for the first that failed.
int copy_perno_results(const Store& s, const std::string& stem, int n);

// Classes of the solver status.
enum class PernoStatus { infeasible, failed, solution };
PernoStatus perno_status_class(int status);

// The first record of "tim.lst": the objective of the best solution (7th value) and the solver
// status (9th). False when the file cannot be opened or the record cannot be read.
struct TimRecord {
  double objective = 0;
  int status = 0;
};
bool read_tim(const Store& s, TimRecord& tim);

// A free-form reader of a result file: values separated by blanks or commas, a record continued
// on the next lines when it holds fewer values than are read, the rest of its last line dropped.
class ResultReader {
 public:
  // Opens the result file `name` of the work directory.
  bool open(const Store& s, const std::string& name);
  bool close();
  // Reads whole lines, keeping the first `width` characters, until one satisfies the test:
  // `prefix` (the line starts with the text) or contains (the text stands within the kept part).
  bool find_line_starting(const std::string& text);
  bool find_line_containing(const std::string& text, std::size_t width);
  // Skips one whole line; false at the end of the file.
  bool skip_line();
  // Reads a record of `count` values as text.
  bool read_record(std::size_t count, std::vector<std::string>& values);
  // A record of three values: a name, an integer and a real; the real into `value`.
  bool read_variable(double& value);
  // Reads one value and drops the rest of its line.
  bool read_first_value(std::string& value);

 private:
  std::ifstream in_;
};

// Conversions of a result value, as the free-form reader takes them: an integer must be written
// as one, a real may carry a Fortran exponent letter (E or D) and be NaN or infinite.
bool parse_int(const std::string& text, int& value);
bool parse_real(const std::string& text, double& value);

}  // namespace trv
