#include "driver/run.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string_view>
#include <vector>

#include "util/console.h"
#include "util/files.h"
#include "control/messages.h"
#include "util/process.h"
#include "util/random.h"
#include "control/setters.h"
#include "control/store.h"
#include "util/text.h"
#include "control/timers.h"
#include "control/scratch.h"
#include "formulations/perno_io.h"
#include "input/checks.h"
#include "input/reader.h"
#include "input/work_arrays.h"
#include "modeling/build.h"
#include "modeling/lsei/lsei.h"
#include "reports/finish.h"
#include "reports/listing.h"
#include "util/numfmt.h"
#include "reports/trace.h"
#include "sampling/faure.h"
#include "sampling/sampling.h"
#include "sampling/simulate.h"
#include "sampling/snobfit/uniform.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

RunSteps real_steps() {
  RunSteps r;
  r.read_input = trv_read_input;
  r.setup_dirs = trv_setup_dirs;
  r.check_input = trv_check_input;
  r.sample_points = trv_sample_points;
  r.build_all_outputs = trv_build_all_outputs;
  r.adaptive_sampling = trvadativesampling;
  return r;
}

RunSteps g_steps = real_steps();

// Everything a run holds: the store's arrays and the state of the Faure sequence.
void release_run(Store& s) {
  trv_release_all(s);
  trv_faure_release();
}

const char* const kScreenerNames[] = {"lasso-opti screener", "lasso-path screener", "none", "lasso-screener",
                                      "sure independence screener"};
const char* const kModelerNames[] = {"BIC", "Mallow's Cp", "AICc", "HQC", "MSE", "SSEp", "RIC", "MADp"};
const char* const kSamplerNames[] = {"RANDOM", "DFO-SNOBFIT", "FAURE"};

constexpr long long kMaxCapacity = 2147483647;

// Location of a run ended by a fatal error of the numerical layer in library use.
constexpr int kNumericalStopLocation = 549;
// Location of a run in library use ended by memory running out outside the store's arrays.
constexpr int kMemoryLocation = 550;

bool blank(std::string_view t) { return t.find_first_not_of(' ') == std::string_view::npos; }

// Bytes that one row of the point arrays takes (size_point_arrays), with the row flag.
double point_row_bytes(const Store& s) {
  constexpr double real = 8, flag = 1;
  const double n = std::max(s.ninputs, 0), m = std::max(s.noutputs, 0), b = std::max(s.nbas, 0);
  constexpr double fold = 4;
  double bytes = real * (n + 4 * m + b) + flag * (m + 1) + fold;
  if (s.screener != 0) bytes += real * (m + b);
  return bytes;
}

// The rows the run asks for before it samples: the initial data set and, with adaptive sampling,
// one step's points on top. A count the machine cannot hold is refused at once, as the data
// counts are, and not after the sampling towards it.
bool planned_rows_fit(const Store& s, long long first_capacity) {
  long long rows = std::max<long long>(first_capacity, s.ndata);
  if (s.maxiter != 1) rows += std::max(s.maxpoints, 0);
  if (rows > kMaxCapacity) return false;
  return trv_mem_fits(static_cast<double>(rows - std::max(s.ndata, 0)) * point_row_bytes(s));
}

// The new rows' missing-value marks, a column at a time: the first write of the arrays of very
// many points takes seconds on a busy machine, so for many values the time budget is looked at
// between the columns; when it is used up (code 68) the rest stay as allocated, and the run ends.
void set_new_rows(Store& s, int from, int capacity) {
  constexpr double kValuesWithoutLooks = 1 << 20;
  const double values = (static_cast<double>(capacity) - from + 1) * (5.0 * s.noutputs + s.xij.extent(2));
  const bool look = values > kValuesWithoutLooks;
  BudgetChecks budget;
  auto fill_column = [&](auto& a, int j, auto value) {
    if (look && budget.exceeded(s)) return false;
    for (int p = from; p <= capacity; ++p) a(p, j) = value;
    return true;
  };
  for (int k = 1; k <= s.noutputs; ++k)
    for (auto* a : {&s.zdata, &s.zmodel, &s.trv_point_error, &s.trv_point_abserror})
      if (!fill_column(*a, k, s.preset)) return;
  for (int k = 1; k <= s.noutputs; ++k)
    if (!fill_column(s.simulated, k, std::uint8_t{1})) return;
  for (int j = 1; j <= s.xij.extent(2); ++j)
    if (!fill_column(s.xij, j, s.preset)) return;
}

bool size_result_arrays_without_data(Store& s) {
  const int n = s.noutputs;
  for (auto* a : {&s.r2_data, &s.rmse_data, &s.sse_data, &s.mad_data})
    if (trv_mem_ensure_r8(*a, n) != 0) return false;
  for (auto* a : {&s.numolrs, &s.numclrs}) {
    if (trv_mem_ensure_i8(*a, n) != 0) return false;
    for (int k = 1; k <= n; ++k) (*a)(k) = 0;
  }
  for (auto* a : {&s.nummips, &s.modelsize, &s.iterconv, &s.ndataconv}) {
    if (trv_mem_ensure_i4(*a, n) != 0) return false;
    for (int k = 1; k <= n; ++k) (*a)(k) = 0;
  }
  for (auto* a : {&s.timeconv, &s.buildtime, &s.olrtime, &s.clrtime, &s.miptime, &s.lassored_sum}) {
    if (trv_mem_ensure_r8(*a, n) != 0) return false;
    for (int k = 1; k <= n; ++k) (*a)(k) = 0.0;
  }
  return true;
}

// Every output ignored (also when there are no outputs).
bool all_outputs_ignored(const Store& s) {
  if (s.noutputs <= 0) return true;
  if (s.ignore.size() < s.noutputs) return false;
  for (int k = 1; k <= s.noutputs; ++k)
    if (!s.ignore(k)) return false;
  return true;
}

bool bank_used_up(const Store& s) { return s.nbank != 0 && s.trv_nbank_left == 0; }

// The models of every output as Step 1 left them, bit for bit.
std::vector<unsigned char> model_state(const Store& s) {
  std::vector<unsigned char> bytes;
  auto add = [&](const auto& a) {
    const auto* p = reinterpret_cast<const unsigned char*>(a.data());
    bytes.insert(bytes.end(), p, p + a.size() * sizeof(*a.data()));
  };
  add(s.best_choice);
  add(s.best_beta);
  return bytes;
}

// The body of a run up to the end report; returns when the run ends, with or without a code.
void run_body(Store& s) {
  const bool console_use = s.cmdcount >= 0;
  if (console_use) {
    if (s.cmdcount != 1 && s.cmdcount != 2) return void(fail(s, 1, 46));
    if (s.cmdlength < 1 || s.cmdlength > 1000) return void(fail(s, 2, 47));
    std::error_code ec;
    const std::string name(trim_right(s.fname));
    if (!fs::is_regular_file(name, ec)) {
      std::string with_ext = name + ".trv";
      if (!fs::is_regular_file(with_ext, ec)) {
        // A directory, FIFO or device exists but is no input file: it cannot be read (a FIFO
        // would wait for a writer), which is not the same as not being there.
        if (fs::exists(name, ec) || fs::exists(with_ext, ec)) return void(fail(s, 4, 547));
        // The name lost blanks of the argument; the user may have meant a name that holds them.
        if (s.cmdlength > static_cast<int>(name.size()))
          console_line(" Blanks before and after the input file argument are not part of the file name.");
        const fs::path tried(name);
        const std::string where = tried.is_absolute() ? std::string() : " in " + fs::current_path(ec).string();
        console_line(" No file \"" + name + "\" or \"" + with_ext + "\"" + (ec ? std::string() : where) + ".");
        return void(fail(s, 3, 48));
      }
      s.fname = with_ext;
    }
  }

  if (trv_mem_ensure_r8(s.rwork, 100) != 0) return void(fail(s, 51, 53));
  g_steps.read_input(s);
  if (s.grps.is_open()) s.grps.close();
  if (s.trvstatus != 0) return;
  s.SCRATCH = s.scratchin;
  g_steps.setup_dirs(s);
  if (s.trvstatus != 0) return;
  g_steps.check_input(s);
  if (s.trvstatus != 0) return;

  if (s.print_to_file) {
    // A second run without a reset in between writes its listing anew.
    if (s.listing.is_open()) s.listing.close();
    // A listing name that leads to the input file (a link) would empty it.
    if (same_existing_file(s.trv_listing_name, std::string(trim_right(s.fname)))) {
      console_line(" The listing " + s.trv_listing_name + " is the input file; it is not written.");
      return void(fail(s, 30, 49));
    }
    // Without a scratch directory the optimizer program and GAMS write their listings and results
    // in the start directory, where the listing is: a listing of such a name would be written
    // over by them and deleted before their next run.
    if (!s.usescratch && solver_listing_name(s.trv_listing_name)) {
      console_line(" The listing " + s.trv_listing_name +
                   " has the name of a file that the optimizer program or GAMS writes in the start directory"
                   " with USESCRATCH 0; rename the input file or use a scratch directory.");
      return void(fail(s, 30, 49));
    }
    switch (hold_write_lock(s.trv_listing_name)) {
      case WriteLock::in_use:
        console_line(" The listing " + s.trv_listing_name +
                     " is being written by another run of TREVO; it is not written.");
        return void(fail(s, 30, 49));
      case WriteLock::failed:
        return void(fail(s, 30, 49));
      case WriteLock::held:
        break;
    }
    s.listing.open(s.trv_listing_name, std::ios::out | std::ios::trunc);
    if (!s.listing) return void(fail(s, 30, 49));
    s.listing_open = true;
    trv_write_listing(s);
  }
  if (s.trace) {
    if (s.tracefile.is_open()) s.tracefile.close();
    const std::string trace_name(trim_right(s.tracefname));
    // Records appended to the input file or the simulator program would spoil them for the next
    // run, and the listing is rewritten by the next run.
    if (same_existing_file(trace_name, std::string(trim_right(s.fname))) ||
        (s.listing_open && same_existing_file(trace_name, s.trv_listing_name)) ||
        (!s.simulator_path.empty() && same_existing_file(trace_name, s.simulator_path))) {
      console_line(" The trace file " + trace_name +
                   " is the input file, the listing or the simulator; it is not written to.");
      return void(fail(s, 63, 50));
    }
    // The scratch directory goes with everything in it, the records too: at the end of the run, or
    // when it is kept, at the start of the next run that uses it, which would begin the file anew.
    if (s.usescratch && lies_within(trace_name, work_dir(s))) {
      console_line(" The trace file " + trace_name + " lies in the scratch directory, which is removed " +
                   (s.removescratch ? "at the end of the run" : "by the next run") + "; it is not written.");
      return void(fail(s, 63, 50));
    }
    s.tracefile.open(trace_name, std::ios::out | std::ios::app);
    if (!s.tracefile) return void(fail(s, 63, 50));
    s.trace_open = true;
    trv_trace_header(s);
  }
  if (s.trvstatus != 0) return;

  if (all_outputs_ignored(s)) return void(fail(s, 76, 51));
  if (s.maxiter != 1 && s.nbank == 0 && blank(s.simulator)) return void(fail(s, 136, 255));

  // Counts set by a host are not bounded: a capacity beyond the 32-bit range cannot be held.
  const long long first_capacity =
      std::max(s.initialpoints, 1) + ((s.npredata_defined && s.initialpoints > 0) ? 1LL : 0LL);
  if (first_capacity > kMaxCapacity || !planned_rows_fit(s, first_capacity)) return void(fail(s, 51, 53));
  s.trv_point_capacity = static_cast<int>(first_capacity);
  if (!size_point_arrays(s, s.trv_point_capacity, true)) return void(fail(s, 51, 53));
  if (s.trvstatus != 0) return;
  if (trv_size_work_arrays(s)) return void(fail(s, 51, 53));

  // Step 0: the initial data set.
  trv_message(s, " ");
  trv_message(s, "Step 0: Initializing data set");
  if (s.ndata > 0)
    trv_message(s, "User provided an initial data set of " + int_text(s.ndata + s.nbank) + " data points");
  else
    trv_message(s, "User provided no initial data set");
  if (s.initialpoints > s.ndata) {
    const int n = s.initialpoints - s.ndata;
    trv_message(s, "We will sample " + int_text(n) +
                       (s.ndata > 0 ? " data points to add to the initial set" : " data points to form the initial set"));
  } else {
    trv_message(s, "We will sample no more data points at this stage");
  }
  s.trv_time_step0 = trv_timer_start(s.trv_time_step0);
  if (s.initialpoints > s.ndata) {
    int count = s.ndata;
    const int before = s.ndata;
    g_steps.sample_points(s, s.initializer, s.ndata + 1, s.initialpoints, count, true);
    if (s.trvstatus != 0) return;
    s.ndata = count;
    trv_message(s, "Number of points sampled " + int_text(count - before));
    // Not one point to build a model from: the simulator answered with none.
    if (s.ndata == 0 && simulator_given(s)) {
      trv_message(s, "The simulator returned no point: there is no data to build a model from.");
      return void(fail(s, 38, 239));
    }
  }
  // Neither data nor a simulator (nor a reserve pool to sample): the models would be empty, and
  // the run would end as if it had built them.
  if (s.ndata == 0) {
    trv_message(s, "There is no data point to build a model from: give NDATA and a DATA section, or a SIMULATOR.");
    return void(fail(s, 22, 909));
  }
  s.trv_time_step0 = trv_elapsed(s.trv_time_step0);

  if (trv_mem_ensure_log(s.crchoice, s.nbas) != 0 || trv_mem_ensure_r8(s.crbeta, s.nbas) != 0 ||
      trv_mem_ensure_log(s.rows, s.trv_point_capacity) != 0 || trv_mem_ensure_log(s.modelfound, s.noutputs) != 0)
    return void(fail(s, 51, 53));
  for (int p = 1; p <= s.rows.size(); ++p) s.rows(p) = p <= s.ndata;
  for (int k = 1; k <= s.modelfound.size(); ++k) s.modelfound(k) = 0;

  // The Step 1 / Step 2 loop.
  std::vector<unsigned char> last_models;
  for (;;) {
    ++s.trv_iteration;
    trv_message(s, std::string(75, '*'));
    trv_message(s, "Iteration " + trim_blanks(format_int(s.trv_iteration, 5)) + " (Approx. elapsed time " +
                       trim_blanks(format_fixed(trv_elapsed(s.trv_start_time), 12, 2)) + " s)");
    trv_message(s, " ");
    if (s.screener != 0)
      trv_message(s, "Step 1: Model building using " + screener_name(s.screener) + " and " + modeler_name(s.modeler));
    else
      trv_message(s, "Step 1: Model building using " + modeler_name(s.modeler));
    s.trv_time_step1 = trv_timer_start(s.trv_time_step1);
    g_steps.build_all_outputs(s);
    s.trv_time_step1 = trv_elapsed(s.trv_time_step1);
    if (s.trvstatus != 0 || s.maxiter == 1 || bank_used_up(s)) return;
    std::vector<unsigned char> models = model_state(s);
    const bool models_changed = s.trv_iteration == 1 || models != last_models;
    last_models = std::move(models);
    const int points_before = s.ndata, bank_before = s.trv_nbank_left;

    trv_message(s, " ");
    trv_message(s, "Step 2: Adaptive sampling using " + sampler_name(s.sampler) + " sampler");
    const long long needed = static_cast<long long>(s.maxpoints) + s.ndata;
    if (s.trv_point_capacity < needed) {
      const long long capacity = std::max(std::min(2LL * s.trv_point_capacity, kMaxCapacity), needed);
      if (capacity > kMaxCapacity || !size_point_arrays(s, static_cast<int>(capacity), false))
        return void(fail(s, 51, 53));
      if (s.trvstatus != 0) return;
      if (trv_size_work_arrays(s)) return void(fail(s, 51, 53));
    }
    s.trv_time_step2 = trv_timer_start(s.trv_time_step2);
    g_steps.adaptive_sampling(s);
    s.trv_time_step2 = trv_elapsed(s.trv_time_step2);
    if (s.trvstatus != 0) return;
    const bool pool_done = bank_used_up(s) && blank(s.simulator);
    if (pool_done) s.maxiter = s.trv_iteration;
    if (s.trv_nconverged == s.noutputs) return;
    if (trv_time_exceeded(s)) return;
    trv_message(s, " ");
    // An iteration that added no point and changed no model would be repeated as it is until
    // the limit or the time budget: end now, as the limit would. Without a limit too: outputs are
    // left unconverged, which a normal end would hide.
    if (s.ndata == points_before && s.trv_nbank_left == bank_before && !models_changed) {
      trv_message(s, "No point was added and no model changed in this iteration; the iterations end.");
      if (!pool_done) fail(s, 31, 52);
      return;
    }
    // maxiter <= 0 sets no limit on the passes.
    if (s.maxiter > 0 && s.trv_iteration >= s.maxiter) {
      if (!pool_done) fail(s, 31, 52);
      return;
    }
  }
}

}  // namespace

RunSteps& run_steps() { return g_steps; }

void set_run_steps(const RunSteps& steps) {
  RunSteps r = real_steps();
  if (steps.read_input) r.read_input = steps.read_input;
  if (steps.setup_dirs) r.setup_dirs = steps.setup_dirs;
  if (steps.check_input) r.check_input = steps.check_input;
  if (steps.sample_points) r.sample_points = steps.sample_points;
  if (steps.build_all_outputs) r.build_all_outputs = steps.build_all_outputs;
  if (steps.adaptive_sampling) r.adaptive_sampling = steps.adaptive_sampling;
  g_steps = r;
}

void restore_run_steps() { g_steps = real_steps(); }

std::string screener_name(int screener) {
  return (screener >= -2 && screener <= 2) ? kScreenerNames[screener + 2] : "unknown";
}
std::string modeler_name(int modeler) { return (modeler >= 1 && modeler <= 8) ? kModelerNames[modeler - 1] : "unknown"; }
std::string sampler_name(int sampler) { return (sampler >= 1 && sampler <= 3) ? kSamplerNames[sampler - 1] : "unknown"; }

RunNames derive_run_names(const std::string& fname, const std::string& scratchin, bool usescratch) {
  RunNames r;
  const std::string_view f = trim_right(fname);
  const size_t L = f.size();
  r.base = (L >= 5 && f.substr(L - 4) == ".trv") ? std::string(f.substr(0, L - 4)) : std::string(f);
  r.listing = r.base + ".lst";
  const auto slash = r.listing.rfind('/');
  if (slash != std::string::npos) {
    // The file part is left-adjusted: blanks after the last '/' are not part of the name.
    r.listing = r.listing.substr(slash + 1);
    r.listing.erase(0, r.listing.find_first_not_of(' '));
  }
  if (!blank(scratchin))
    r.scratch = scratchin;
  else if (usescratch)
    r.scratch = r.listing.substr(0, r.listing.size() - 3) + "scr";
  return r;
}

bool size_point_arrays(Store& s, int capacity, bool first) {
  s.trv_point_capacity = capacity;
  const bool keep = !first || s.ndata > 0;
  auto r8 = [&](Array2<double>& a, int cols) {
    return keep ? trv_mem_resize_r8_2d(a, capacity, cols) == 0 : trv_mem_ensure_r8_2d(a, capacity, cols) == 0;
  };
  auto log2 = [&](Array2<uint8_t>& a, int cols) {
    return keep ? trv_mem_resize_log_2d(a, capacity, cols) == 0 : trv_mem_ensure_log_2d(a, capacity, cols) == 0;
  };
  if (trv_mem_ensure_i4(s.cvfold, capacity) != 0) return false;
  if (s.screener != 0 && (trv_mem_ensure_r8_2d(s.zcentred, capacity, s.noutputs) != 0 ||
                          trv_mem_ensure_r8_2d(s.xijstd, capacity, s.nbas) != 0))
    return false;
  if (first && s.screener == 2 &&
      (trv_mem_ensure_r8(s.siscorr, s.nbas) != 0 || trv_mem_ensure_i4(s.sisindex, s.nbas) != 0))
    return false;
  if (!r8(s.xdata, s.ninputs) || !r8(s.zdata, s.noutputs)) return false;
  if (first && s.ndata == 0 && !size_result_arrays_without_data(s)) return false;
  if (!r8(s.zmodel, s.noutputs) || !r8(s.trv_point_error, s.noutputs) || !r8(s.trv_point_abserror, s.noutputs) ||
      !log2(s.simulated, s.noutputs) || !r8(s.xij, s.nbas))
    return false;
  if (!first) {
    if (trv_mem_resize_log(s.rows, capacity) != 0) return false;
    for (int p = s.ndata + 1; p <= capacity; ++p) s.rows(p) = 0;
  }
  set_new_rows(s, s.ndata + 1, capacity);
  return true;
}

void trv_run() {
  Store& s = store();
  // Before any file of the run is opened.
  const StandardDescriptorsHeld standard_descriptors;
  start_run_clock(s);
  s.trv_run_started = true;
  const bool console_use = s.cmdcount >= 0;
  // No entry ends the host: a broken pipe or the host's file-size limit fails the write instead.
  const WriteSignalsHeld write_signals(!console_use);
  if (!console_use && blank(s.fname)) s.fname = "trvapi";
  s.trv_pid = static_cast<int>(getpid());
  // A run starts as in a fresh process: the random streams and the numerical layer's error
  // tables hold nothing of an earlier run of a host.
  rand_reset_states();
  snob::snob_uniform_reset();
  xer_reset();
  // Whatever the run has written reaches its files before any external program starts.
  set_flush_hook([] { flush_outputs(store()); });

  if (console_use && s.fname.rfind("-h", 0) == 0) {
    trv_message(s, "Usage: trevo inputfile.trv [scratchdirectory]");
    return;
  }
  const RunNames names = derive_run_names(s.fname, s.scratchin, s.usescratch);
  s.trv_listing_name = names.listing;
  s.scratchin = names.scratch;
  if (s.print_to_screen) trv_banner(console());

  const bool after_library_run = s.library_run_done;
  // The host ran again without the reset after a run that failed: the code stands and ends this
  // run at its first test, and the report repeats a cause the host may have mended since.
  if (!console_use && after_library_run && s.trvstatus != 0)
    trv_message(s, "The code of the previous run stands: call trv_c_init to start afresh.");
  if (console_use) {
    // A fatal error of the numerical layer ends the console program (non-zero exit status).
    run_body(s);
  } else {
    // In a host it ends the run instead: the termination report, the listing and the removal of
    // the scratch directory follow as after any other failure, and the host reads the code.
    try {
      NumericalStopThrows stop_throws;
      run_body(s);
    } catch (const NumericalStop&) {
      fail(s, 89, kNumericalStopLocation);
    } catch (const std::bad_alloc&) {
      // Memory ran out outside the store's arrays (a text, a work vector): the run ends as one
      // whose array cannot be made, with its report and without its scratch directory.
      fail(s, 51, kMemoryLocation);
    }
  }
  // The host ran again without the reset: the points of its last run are data of this one.
  if (after_library_run && s.trvstatus == 88)
    trv_message(s, "The points of the previous run are now data of this one: call trv_c_init to start afresh.");
  if (!console_use) s.library_run_done = true;
  trv_finish(s);
  if (console_use) release_run(s);
}

void trvinit() {
  Store& s = store();
  if (!s.trv_run_started) return;
  reset_store(s);
  trv_faure_release();
}

int trv_main(const std::vector<std::string>& args) {
  Store& s = store();
  // A console run stopped by a signal takes the program it waits for along.
  end_children_on_signals();
  // The run's files must not be lost because the console went away or a file reached the
  // file-size limit: the write fails and the run names the file cut short.
  failed_writes_do_not_end_the_program();
  const int n = static_cast<int>(args.size());
  if (trv_set_int("cmdcount", n) == 0) {
    bool ok = true;
    // The command line cuts the scratch directory to its field (the directory then cannot be made
    // and the run says so); only a host's own call is refused a name that long.
    if (n >= 2) ok = trv_set_string("scratchin", trim_blanks(args[1]).substr(0, path_text_length)) == 0;
    if (ok && n >= 1) {
      if (trv_set_int("cmdlength", static_cast<int>(std::min<size_t>(args[0].size(), 2147483647u))) == 0)
        trv_set_string("fname", trim_blanks(args[0]));
    }
  }
  trv_run();
  return s.trvstatus;
}

}  // namespace trv
