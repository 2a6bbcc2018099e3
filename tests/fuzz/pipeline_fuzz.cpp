// Whole input files through the whole run on given data: reading, the consistency checks and the
// problem set-up, and model building, then the end report. Any bytes must end in a termination
// code or in models, never in a crash, a hang or a sanitizer report.
//
// The run is the real run driver in callable use, with the input taken from the buffer. Nothing
// may leave the process: no scratch directory, no listing or trace file, no simulator. The
// listing is still written, to the null device, so that everything the run writes into it is
// formatted. Model building runs only on small problems, so that one input stays well inside the
// fuzzer's time limit.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "util/arrays.h"
#include "util/console.h"
#include "driver/run.h"
#include "control/store.h"
#include "input/checks.h"
#include "input/reader.h"
#include "modeling/build.h"
#include "reports/listing.h"

// Allocations above 64 MB fail (the nothrow allocations of the tracked arrays then return null
// and the run reports the memory code), as in the reader's target.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Largest problem that is still modelled: candidates, data points and inputs.
constexpr int kMaxBases = 40;
constexpr int kMaxData = 200;
constexpr int kMaxInputs = 10;
// Seconds one run may take before it stops with the time code.
constexpr double kMaxTime = 1.0;

std::string g_text;

// The options that would reach outside the process or take long are overridden after reading,
// whatever the file says.
void read_from_buffer(trv::Store& s) {
  // Read as the console program reads, with the reader's own messages; the run itself started in
  // callable use, which needs no input file on disk.
  s.cmdcount = 1;
  std::istringstream in(g_text);
  trv::read_input_stream(s, in);
  s.usescratch = false;
  s.print_to_file = false;
  s.trace = false;
  s.maxtime = kMaxTime;
  s.simulator.clear();
  s.simulator_defined = false;
  s.maxiter = 1;
}

void check_and_list(trv::Store& s) {
  trv::trv_check_input(s);
  if (s.trvstatus != 0) return;
  s.listing.open("/dev/null", std::ios::out);
  if (!s.listing) return;
  s.listing_open = true;
  trv::trv_write_listing(s);
}

void build_small_problems(trv::Store& s) {
  if (s.nbas > kMaxBases || s.ndata > kMaxData || s.ninputs > kMaxInputs) return;
  trv::trv_build_all_outputs(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullBuffer null_buffer;
  static std::ostream null_console(&null_buffer);
  trv::set_console(&null_console);

  trv::RunSteps steps;
  steps.read_input = read_from_buffer;
  steps.check_input = check_and_list;
  steps.build_all_outputs = build_small_problems;
  trv::set_run_steps(steps);

  trv::Store& s = trv::store();
  trv::reset_store(s);
  for (int k = 0; k < 3; ++k) trv::trv_mem_limit[k] = 64;
  s.cmdcount = -1;
  g_text.assign(reinterpret_cast<const char*>(data), size);
  trv::trv_run();
  // Everything the run allocated is freed here, not at the next input, so that the fuzzer sees
  // as many frees as allocations and does not rerun the input to look for leaks.
  trv::reset_store(s);
  return 0;
}
