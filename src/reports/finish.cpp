#include "reports/finish.h"

#include <algorithm>
#include <filesystem>

#include "util/console.h"
#include "util/files.h"
#include "control/messages.h"
#include "control/scratch.h"
#include "control/store.h"
#include "control/timers.h"
#include "util/numfmt.h"
#include "reports/quality_report.h"
#include "reports/termination.h"
#include "reports/test_metrics.h"
#include "reports/trace.h"

namespace trv {
namespace {

std::string seconds_text(double t) { return trim_blanks(format_fixed(t, 12, 2)); }

void timing_summary(Store& s) {
  stop_run_clock(s);
  trv_message(s, " ");
  trv_message(s, "Total execution time " + seconds_text(s.trv_start_time) + " s");
  trv_message(s, "Times breakdown");
  trv_message(s, "    OLR time:        " + seconds_text(s.trv_time_olr) + " s in " + int_text(s.trv_nolr) +
                     " ordinary linear regression problems");
  if (s.zbounds_given)
    trv_message(s, "    CLR time:        " + seconds_text(s.trv_time_clr) + " s in " + int_text(s.trv_nclr) +
                       " constrained linear regression problems");
  trv_message(s, "    MINLP time:      " + seconds_text(s.trv_time_mip_gms + s.trv_time_mip_pno) + " s in " +
                     int_text(s.trv_nmip) + " optimization problems");
  if (s.screener == 1)
    trv_message(s, "    Lasso time:      " + seconds_text(s.trv_time_lasso) + " s in " + int_text(s.trv_nlasso) +
                       " nonlinear problems");
  if (s.nbank > 0)
    trv_message(s, "    Sampling time:   " + seconds_text(s.trv_time_sample) + " s to sample " +
                       int_text(s.nbank - s.trv_nbank_left) + " from NBANK = " + int_text(s.nbank) + " points");
  trv_message(s, "    Simulation time: " + seconds_text(s.trv_time_sim) + " s to simulate " +
                     int_text(s.trv_nsimulated) + " points");
  const double other = s.trv_start_time - s.trv_time_mip_gms - s.trv_time_mip_pno - s.trv_time_sim -
                       s.trv_time_sample - s.trv_time_olr - s.trv_time_clr - s.trv_time_lasso;
  trv_message(s, "    All other time:  " + seconds_text(other) + " s in " + int_text(s.trv_iteration) +
                     " iterations");
}

// A file of the run that could not be written in full (a full disk or quota, an I/O error) is
// cut short: the console names it, and a run that had not failed otherwise ends with code 127, so
// that neither the file nor the exit status passes for a complete result.
void report_cut_file(Store& s, const std::string& what, int detail) {
  console_line(" " + what + " could not be written in full; it is incomplete.");
  if (s.trvstatus == 0) fail(s, 127, detail);
}

// The trace file flushed (or closed); records appended after a failed write are cut back to the
// last whole line, so the next run's records start on a line of their own.
void finish_trace(Store& s, bool close) {
  if (!s.trace_open) return;
  if (close) {
    s.tracefile.close();
    s.trace_open = false;
  } else {
    s.tracefile.flush();
  }
  if (!s.tracefile.fail()) return;
  const std::string name = trim_blanks(s.tracefname);
  drop_unfinished_line(name);
  report_cut_file(s, "The trace file " + name, 911);
}

}  // namespace

void trv_finish(Store& s) {
  bool listing_cut = false;
  auto check_listing = [&] {
    if (!s.listing_open || listing_cut) return;
    s.listing.flush();
    if (s.listing) return;
    listing_cut = true;
    report_cut_file(s, "The listing " + trim_blanks(s.trv_listing_name), 910);
  };
  if (s.modelfound.allocated()) {
    trv_test_metrics(s);
    bool any_model = false;
    for (int k = 1; k <= std::min(s.noutputs, s.modelfound.extent()); ++k) any_model = any_model || s.modelfound(k);
    if (any_model) trv_report_metrics(s);
    timing_summary(s);
    // Checked before the trace records, which carry the run's code.
    check_listing();
    if (s.trace_open) trv_trace_records(s, s.fname);
    finish_trace(s, true);
  } else {
    // The run clock still stops, so the time getters see the run's total.
    stop_run_clock(s);
    // A run that ends before model building leaves its header line alone in the trace file.
    finish_trace(s, false);
  }
  check_listing();
  trv_message(s, " ");
  if (s.print_to_screen) trv_report_termination(s, console());
  if (s.listing_open) {
    trv_report_termination(s, s.listing);
    if (s.trvstatus != 0) s.listing << " Termination occured at location " << int_text(s.trv_status_detail) << '\n';
    // The report itself may be what the disk could not hold: the code then goes to the exit
    // status after the console's report.
    check_listing();
  }
  release_write_lock();
  // The simulator's input file outside a scratch directory is this run's own and goes. Its output
  // file was deleted after a complete read of what the simulator wrote; any other file of that
  // name (the user's, or one that could not be read) stays. Before the lock on the start
  // directory goes: a run started there next may write its own.
  if (s.simin_outside_scratch) {
    std::error_code ec;
    std::filesystem::remove(work_file(s, trim_blanks(s.simin)), ec);
    s.simin_outside_scratch = false;
  }
  remove_run_scratch(s);
}

}  // namespace trv
