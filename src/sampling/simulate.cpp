#include "sampling/simulate.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "basis/expression/expression.h"
#include "util/files.h"
#include "control/messages.h"
#include "control/scratch.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "sampling/free_format.h"
#include "input/setup.h"
#include "util/console.h"
#include "util/numfmt.h"
#include "util/process.h"
#include "util/text.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

// The largest output value a model can be fitted to: sums of the squares of such values over
// any number of points stay finite.
constexpr double kLargestOutput = 1e150;

// Input values outside the box, NaN inputs and NaN outputs name the variable and the point's
// position in the block; these lines reach the console whatever print_to_screen says.
void point_message(const std::string& text, int position) { console_line(FreeLine().text(text).integer(position).str()); }

// A number in the fewest digits that read back as it: an input just outside the box differs from
// its bound in the last digits.
std::string exact_text(double x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

bool missing_value(const Store& s, double z) { return std::fabs(z - s.preset) < 1e-4; }

// Checks, transformations and missing-value marks of one record just read into row i.
// Returns false after setting the code.
bool accept_record(Store& s, int i, int position, bool mark_missing) {
  for (int j = 1; j <= s.ninputs; ++j) {
    double x = s.xdata(i, j);
    // An excluded input gets no bases and its bounds are held to no order: its values lie between
    // them, whichever is the larger (the samplers draw them there).
    double lo = s.xmin(j), hi = s.xmax(j);
    if (lo > hi && j <= s.exclude.extent() && s.exclude(j)) std::swap(lo, hi);
    // The simulator reads each input as the input file writes it, to 12 significant digits: a
    // point on a bound that needs more digits comes back just beyond it. A value written as the
    // bound is written is the bound.
    if (x < lo && real_field22(x) == real_field22(lo)) x = s.xdata(i, j) = lo;
    if (x > hi && real_field22(x) == real_field22(hi)) x = s.xdata(i, j) = hi;
    // A NaN passes the range test and is caught by the next one.
    if (x < lo || x > hi) {
      point_message("XDATA outside [XMIN, XMAX] range for variable " + trim_blanks(s.xlabels(j)) + " and data point",
                    position);
      // The line above reads as if the data were at fault; the simulator's file is, and a record
      // that leaves out the inputs is the usual cause.
      console_line(" Record " + int_text(position) + " of the simulator output file " + trim_blanks(s.simout) +
                   " gives " + trim_blanks(s.xlabels(j)) + " = " + exact_text(x) + ", outside [" +
                   exact_text(lo) + ", " + exact_text(hi) +
                   "]: each record holds the point's inputs, then its outputs");
      return fail(s, 41, 212);
    }
    if (std::isnan(x)) {
      point_message("Simulator returned a NaN for variable " + trim_blanks(s.xlabels(j)) + " and data point", position);
      return fail(s, 42, 213);
    }
  }
  for (int k = 1; k <= s.trv_nbase_outputs; ++k) {
    if (std::isnan(s.zdata(i, k))) {
      point_message("Simulator returned a NaN for variable " + trim_blanks(s.zlabels(k)) + " and data point", position);
      return fail(s, 43, 214);
    }
    // An infinite value (or one written too large for a double) or one whose square overflows
    // cannot be fitted: the output file cannot be used.
    if (!(std::fabs(s.zdata(i, k)) <= kLargestOutput)) {
      point_message("Simulator returned a value too large to fit for variable " + trim_blanks(s.zlabels(k)) +
                        " and data point",
                    position);
      return fail(s, 38, 228);
    }
  }
  if (s.ntrans > 0) {
    const int n = s.ninputs;
    for (int j = 1; j <= n; ++j) s.trans_vals(j) = s.xdata(i, j);
    for (int k = 1; k <= s.trv_nbase_outputs; ++k) s.trans_vals(n + k) = s.zdata(i, k);
    const int first_entry = s.ncustombas + s.crncustom;
    for (int t = 1; t <= s.ntrans; ++t) {
      const int o = s.trv_nbase_outputs + t;
      if (s.ignore(o)) continue;
      if (trv_transform_reads_missing(s, s.zdata, i, t)) {
        s.zdata(i, o) = s.preset;
        continue;
      }
      const double v = fs_eval(s.expr_table, first_entry + t, s.trans_vals.data());
      if (s.expr_table.fs_eval_error > 0) {
        trv_message(s, "Simulation point " + int_text(i) + " cannot be evaluated.");
        trv_message(s, trv_transform_failure_line(s, t));
        return fail(s, 126, 215);
      }
      s.zdata(i, o) = v;
    }
  }
  if (mark_missing) {
    // A row read now may have been cleared by an earlier short file: its values are present again.
    for (int k = 1; k <= s.noutputs; ++k) s.simulated(i, k) = 1;
    for (int k = 1; k <= s.trv_nbase_outputs; ++k)
      if (missing_value(s, s.zdata(i, k))) s.simulated(i, k) = 0;
    for (int t = 1; t <= s.ntrans; ++t)
      if (trv_transform_reads_missing(s, s.zdata, i, t)) s.simulated(i, s.trv_nbase_outputs + t) = 0;
  }
  return true;
}

// What identifies the file at a name and its last change: a file the simulator wrote differs from
// the one that stood there before (a new file, or the old one rewritten).
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  long long size = 0, mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, static_cast<long long>(st.st_size),
          static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec),
          static_cast<long long>(st.st_ctim.tv_sec), static_cast<long long>(st.st_ctim.tv_nsec)};
}

void clear_rows(Store& s, int from, int to) {
  for (int i = from; i <= to; ++i)
    for (int k = 1; k <= s.noutputs; ++k) s.simulated(i, k) = 0;
}

// Whether the file `name` of the run's work directory is the marker of the run's scratch
// directory (whether it is still there or not): written over or deleted, it would no longer show
// the directory as TREVO's, and the lock on it would guard nothing.
bool names_scratch_marker(const Store& s, const std::string& name) {
  if (!s.usescratch) return false;
  const fs::path file = work_file(s, name), marker = work_dir(s) / scratch_marker_name;
  return file.lexically_normal() == marker.lexically_normal() || same_existing_file(file, marker);
}

// Whether the file `name` of the run's work directory is one of the files the run reads, runs or
// reports into: the input file, the listing, the trace file, the simulator program or the
// scratch directory's marker.
bool names_run_file(const Store& s, const std::string& name) {
  if (names_scratch_marker(s, name)) return true;
  const fs::path start(s.execution_dir), file = work_file(s, name);
  if (same_existing_file(file, start / trim_blanks(s.fname))) return true;
  if (s.listing_open && same_existing_file(file, start / s.trv_listing_name)) return true;
  if (!s.simulator_path.empty() && same_existing_file(file, s.simulator_path)) return true;
  return s.trace_open && same_existing_file(file, start / trim_blanks(s.tracefname));
}

// One run of the simulator on rows first..last; its exchange files lie in the run's work
// directory, where the simulator runs.
// Returns the last row read; sets the code on failure.
int run_simulator(Store& s, int first, int last, bool mark_missing) {
  const std::string simin = trim_blanks(s.simin), simout = trim_blanks(s.simout);
  const std::string simout_file = work_file(s, simout);
  if (names_run_file(s, simin)) {
    // It would be replaced by the points and deleted at the end of the run.
    console_line(" The simulator input file " + simin +
                 " is the input file, the listing, the trace file, the simulator or the scratch "
                 "directory's marker.");
    fail(s, 37, 216);
    return first - 1;
  }
  if (names_scratch_marker(s, simout)) {
    // Read and then deleted, it would leave the directory without its marker.
    console_line(" The simulator output file " + simout + " is the scratch directory's marker.");
    fail(s, 38, 217);
    return first - 1;
  }
  if (!exchange_files_held(s)) {
    fail(s, 35, 210);
    return first - 1;
  }
  {
    // Written whole and renamed into place: a link planted at the name is replaced, not followed.
    std::ostringstream in;
    // Without the missing-value marks the points are test points. Many points take a while to
    // write: a step's points stop there when the time budget runs out, as the simulator would be
    // stopped at once.
    BudgetChecks budget;
    if (!write_simulator_input(s, in, first, last, !mark_missing, [&] { return mark_missing && budget.exceeded(s); }))
      return first - 1;
    if (!replace_file(work_file(s, simin), in.str())) {
      // SIMIN may name a directory that does not exist in the work directory.
      console_line(" The simulator input file " + simin + " cannot be written in " + work_dir(s).string() + ".");
      fail(s, 37, 216);
      return first - 1;
    }
  }
  if (!s.usescratch) s.simin_outside_scratch = true;
  // What stands at the output file's name before the simulator runs is not this run's to delete.
  const FileStamp before = file_stamp(simout_file);

  std::string why;
  const TimedRun run = run_timed([&] {
    if (s.simulator_path.empty()) return -1;
    const int code = run_program({s.simulator_path}, work_dir(s), {}, child_wait_limit(s));
    why = last_run_failure();
    return code;
  });
  // The simulator's time counts against the budget whether or not it succeeded.
  add_wall_time(s, run.seconds, &s.trv_time_sim);
  if (child_ended_at_time_limit(s, run.exit_code)) return first - 1;
  if (run.exit_code != 0) {
    if (run.exit_code < 0 && !why.empty()) console_line(" " + why);
    console_line(run.exit_code > 0 ? " The simulator ended with exit status " + int_text(run.exit_code) + "."
                                   : " The simulator could not be started or was ended by a signal.");
    fail(s, 36, 211);
    return first - 1;
  }

  // A file the simulator left as it stood before it ran holds no answer of this run: its values
  // would be taken for the new points. It stays, as it is not this run's.
  if (before.exists && file_stamp(simout_file) == before) {
    console_line(" The simulator did not write its output file " + simout + " in " + work_dir(s).string() +
                 ": the file there is the one that stood there before it ran.");
    fail(s, 38, 217);
    return first - 1;
  }

  // Only a regular file (or a link to one) is read: a FIFO at the name would hold the run for ever,
  // past its time limit, and a device such as /dev/zero would be read without end.
  {
    std::error_code ec;
    const fs::file_status st = fs::status(simout_file, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) {
      console_line(" Simulator output file " + simout + " is not a regular file; it is not read.");
      fail(s, 38, 217);
      return first - 1;
    }
  }

  int r = first - 1;
  {
    std::ifstream out(simout_file);
    if (!out) {
      console_line(file_stamp(simout_file).exists
                       ? " Simulator output file " + simout + " cannot be opened."
                       : " The simulator wrote no output file " + simout + " in " + work_dir(s).string() + ".");
      fail(s, 38, 217);
      return first - 1;
    }
    FreeFormReader reader(out);
    const int n = s.ninputs, m = s.trv_nbase_outputs;
    std::vector<double> record(static_cast<std::size_t>(n + m));
    for (int i = first; i <= last; ++i) {
      const FreeFormReader::Result got = reader.next(record.data(), n + m);
      if (got == FreeFormReader::Result::end) break;
      if (got == FreeFormReader::Result::error) {
        // No place: the file could not be read at all (a directory at its name, say).
        console_line(reader.error_line() == 0
                         ? " Simulator output file " + simout + " cannot be read."
                         : " Simulator output file " + simout + ", line " + int_text(reader.error_line()) +
                               ", column " + int_text(reader.error_column()) + ": \"" +
                               console_text(reader.error_token(), 40) + "\" is not a number");
        fail(s, 38, 217);
        break;
      }
      for (int j = 1; j <= n; ++j) s.xdata(i, j) = record[static_cast<std::size_t>(j - 1)];
      for (int k = 1; k <= m; ++k) s.zdata(i, k) = record[static_cast<std::size_t>(n + k - 1)];
      if (!accept_record(s, i, i - first + 1, mark_missing)) break;
      r = i;
    }
    // What a record holds, as the warnings below say it: "(n inputs, m outputs)".
    const std::string record_parts = "(" + int_text(n) + (n == 1 ? " input, " : " inputs, ") + int_text(m) +
                                     (m == 1 ? " output)" : " outputs)");
    // Read as written, but a simulator that writes one value too few per point gives records
    // that take their last values from the next point's line and drop the rest of it.
    if (reader.spill_line() != 0)
      trv_message(s, "Warning: a record of the simulator output file " + simout + " runs on into line " +
                         int_text(reader.spill_line()) + " and leaves numbers there unread: each point needs " +
                         int_text(n + m) + " numbers " + record_parts + "; does the simulator write fewer?");
    // The file ends inside a record: that point gets no values, nor do those after it. A DFO-SNOBFIT
    // run has one point, so a simulator that writes one value too few lost every point unsaid.
    if (reader.cut_values() != 0 && s.trvstatus == 0)
      trv_message(s, "Warning: the simulator output file " + simout + " ends on line " +
                         int_text(reader.cut_line()) + " inside a record, after " + int_text(reader.cut_values()) +
                         " of the " + int_text(n + m) + " numbers a point needs " + record_parts +
                         "; that point gets no values.");
  }
  // A failed read keeps the file for the user to inspect; the records read before the failure
  // are the simulator's answers all the same, and stand as they would after a full read.
  if (s.trvstatus == 0) {
    // The output file has been read: it goes, so that a simulator that writes none next time
    // fails; but only when the simulator wrote it, never a file that stood there before.
    if (file_stamp(simout_file) != before) {
      std::error_code ec;
      fs::remove(simout_file, ec);
    }
    if (r < last && mark_missing) clear_rows(s, r + 1, last);
  }
  s.trv_nsimulated += r - first + 1;
  if (s.xscaling) {
    for (int i = first; i <= r; ++i)
      for (int j = 1; j <= s.ninputs; ++j) s.xdata(i, j) /= s.xfactors(j);
  }
  return r;
}

}  // namespace

bool simulator_given(const Store& s) { return !trim_right(s.simulator).empty(); }

bool write_simulator_input(const Store& s, std::ostream& out, int first, int last, bool test_points,
                           const std::function<bool()>& stop) {
  constexpr int kRowsBetweenLooks = 256;
  out << FreeLine().integer(last - first + 1).integer(s.trv_pid).str() << '\n';
  std::vector<double> row(static_cast<std::size_t>(s.ninputs));
  for (int i = first; i <= last; ++i) {
    if (stop && (i - first) % kRowsBetweenLooks == 0 && stop()) return false;
    for (int j = 1; j <= s.ninputs; ++j) row[static_cast<std::size_t>(j - 1)] = s.xdata(i, j);
    write_real_row(out, row.data(), s.ninputs);
  }
  // The models that still need values: those not converged, and at test points every one that is
  // not ignored (the quality figures measure them all).
  auto needs_values = [&](int k) {
    return test_points ? !(k <= s.ignore.extent() && s.ignore(k)) : !s.trv_converged(k);
  };
  std::vector<bool> wanted(static_cast<std::size_t>(s.noutputs) + 1);
  for (int k = 1; k <= s.noutputs; ++k) wanted[static_cast<std::size_t>(k)] = needs_values(k);
  // An output the simulator returns is wanted also where a transformation of a wanted output reads
  // it (an ignored output z beside a modelled log(z)): without its value the other has none.
  if (s.ntrans > 0 && s.fs_table_allocated) {
    for (int t = 1; t <= s.ntrans; ++t) {
      if (!needs_values(s.trv_nbase_outputs + t)) continue;
      const int entry = s.ncustombas + s.crncustom + t;
      for (int k = 1; k <= s.trv_nbase_outputs; ++k)
        if (fs_uses_variable(s.expr_table, entry, s.ninputs + k)) wanted[static_cast<std::size_t>(k)] = true;
    }
  }
  for (int k = 1; k <= s.noutputs; ++k) out << format_logical(wanted[static_cast<std::size_t>(k)], 2) << ' ';
  out << '\n';
  return true;
}

void take_pool_point(Store& s, int i) {
  int choice = 0;
  if (s.ninputs >= 1) {
    double best = 1e30;
    for (int k = 1; k <= s.nbank; ++k) {
      if (!s.bank_available(k)) continue;
      double d = 0.0;
      for (int j = 1; j <= s.ninputs; ++j) {
        // The request is in the simulator's coordinates, the banked points are scaled.
        const double e = s.xdata(i, j) / input_scale(s, j) - s.xbank(k, j);
        d += e * e;
      }
      if (d < best) {
        best = d;
        choice = k;
        if (d <= 1e-6) break;
      }
    }
  }
  // No inputs, or no distance below 1e30 (a NaN request): the first available point.
  for (int k = 1; choice == 0 && k <= s.nbank; ++k)
    if (s.bank_available(k)) choice = k;
  if (choice == 0) return;
  for (int j = 1; j <= s.ninputs; ++j) s.xdata(i, j) = s.xbank(choice, j);
  for (int k = 1; k <= s.noutputs; ++k) s.zdata(i, k) = s.zbank(choice, k);
  s.bank_available(choice) = 0;
  --s.trv_nbank_left;
}

namespace {

void simulate_block(Store& s, int first, int last, int& nobtained, bool mark_missing) {
  nobtained = first - 1;
  if (last < first) return;
  int start = first;
  if (s.trv_nbank_left > 0) {
    s.trv_time_sample = trv_timer_start(s.trv_time_sample);
    // Each point takes the nearest of the pool's points, so many points from a large pool take
    // long: a step's points stop when the time budget runs out, keeping those taken before.
    BudgetChecks budget;
    for (int i = first; i <= last; ++i) {
      if (mark_missing && budget.exceeded(s)) {
        nobtained = i - 1;
        s.trv_time_sample = trv_elapsed(s.trv_time_sample);
        return;
      }
      take_pool_point(s, i);
      // A reserve value equal to the missing-value marker is no data, as in the data section.
      if (mark_missing)
        for (int k = 1; k <= s.noutputs; ++k) s.simulated(i, k) = missing_value(s, s.zdata(i, k)) ? 0 : 1;
      if (s.trv_nbank_left == 0) {
        s.trv_time_sample = trv_elapsed(s.trv_time_sample);
        if (i == last || !simulator_given(s)) {
          nobtained = i;
          return;
        }
        start = i + 1;
        break;
      }
    }
    if (s.trv_nbank_left > 0) {
      nobtained = last;
      s.trv_time_sample = trv_elapsed(s.trv_time_sample);
      return;
    }
  }
  nobtained = start - 1;
  // Without a simulator there is nothing to run and no file to write.
  if (!simulator_given(s)) {
    if (mark_missing) clear_rows(s, start, last);
    return;
  }

  if (!work_dir_usable(s)) return void(fail(s, 35, 210));
  // After a failure: the last row read before it.
  nobtained = run_simulator(s, start, last, mark_missing);
}

}  // namespace

void trv_simulate(Store& s, int first, int last, int& nobtained, bool mark_missing) {
  // A code that ended the main loop (the iteration limit, the time budget) is no failure of this
  // block: the test points sampled after it are kept (after the time budget only those of the
  // reserve pool: a simulator gets no time), and the code stays unless the block itself fails.
  const int carried = s.trvstatus, carried_detail = s.trv_status_detail;
  s.trvstatus = 0;
  simulate_block(s, first, last, nobtained, mark_missing);
  if (s.trvstatus == 0) {
    s.trvstatus = carried;
    s.trv_status_detail = carried_detail;
  }
}

}  // namespace trv
