// TREVO's stand-in for MATLAB. It accepts only the command TREVO's MATLAB route runs, checks that
// "trvems.m" in the current directory is the exchange script TREVO writes (it never interprets
// MATLAB code), reads "ems.in" as that script does, asks TREVO's own sampling method for the
// points, and writes "ems.out" as the script would. When the method fails it writes no "ems.out"
// and still exits 0, so TREVO takes its fall-back.
//
// Built with TREVO_MATLAB_FAULTS (a test-only program, never installed), TREVO_MATLAB_FAULT makes
// it misbehave on purpose, for tests of TREVO's side: "exit1" (exit 1, nothing written),
// "no-output" (exit 0, no "ems.out"), "count-too-large" (a count 5 above the rows), "junk" (a
// first row that is no number), "outside" (points outside the box), "nan" (NaN first
// coordinates). The installed program has no such switch.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/files.h"
#include "util/process.h"
#include "util/text.h"
#include "matlab/ems.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/snobfit.h"
#include "sampling/snobfit/state.h"
#include "sampling/snobfit_matlab.h"

namespace {

namespace fs = std::filesystem;
using trv::matlab::EmsInput;

// The reason may quote the files' own text (a token of "ems.in"): it reaches the console short and
// without control characters.
int refuse(const std::string& why) {
  std::cerr << "matlab: " << trv::console_text(why, 300) << "\n";
  return 1;
}

// Only a regular file is read: a FIFO would block the program and /dev/zero never end.
bool read_file(const char* name, std::string& text, std::string& why) {
  const trv::ReadStatus read = trv::read_regular_file(name, text, std::size_t(256) << 20);
  why = std::string(name) + " " + trv::read_status_text(read == trv::ReadStatus::cannot_open ? trv::ReadStatus::read_error : read);
  return read == trv::ReadStatus::ok;
}

// One call of the method: a fresh start with the resolution, or a continuation from the state
// file. The points it requests, one per row (rows that carry no point left out).
bool call_method_arrays(const EmsInput& in, bool fresh, std::vector<std::vector<double>>& points) {
  using namespace trv::snob;
  const int n = in.ninputs, m = in.ndata;
  DMat x(m, n), f(m, 2);
  for (int i = 1; i <= m; ++i) {
    const auto& r = in.rows[static_cast<std::size_t>(i - 1)];
    for (int j = 1; j <= n; ++j) x(i, j) = r[static_cast<std::size_t>(j - 1)];
    f(i, 1) = -r[static_cast<std::size_t>(n)];
    f(i, 2) = in.resolution;
  }
  DVec u(n), v(n), dx(n);
  for (int j = 1; j <= n; ++j) {
    u(j) = in.xmin[static_cast<std::size_t>(j - 1)];
    v(j) = in.xmax[static_cast<std::size_t>(j - 1)];
    dx(j) = (v(j) - u(j)) * in.resolution;
  }
  Parameters params;
  if (params.create(u, v, in.nreq, in.p) != 0) return false;
  DMat request(in.nreq, n + 2);
  DVec xbest(n);
  double fbest = 0.0;
  int ifail = 0;
  snobfit(in.state_file, x, f, params, request, xbest, fbest, ifail, fresh ? &dx : nullptr);
  params.destroy();
  if (ifail != 0) return false;
  points.clear();
  for (int q = 1; q <= request.rows(); ++q) {
    if (request(q, n + 1) == kRemoved) continue;
    std::vector<double> p(static_cast<std::size_t>(n));
    for (int j = 1; j <= n; ++j) p[static_cast<std::size_t>(j - 1)] = request(q, j);
    points.push_back(std::move(p));
  }
  return true;
}

// The arrays of a call are as large as "ems.in" asks (nreq rows of request): when they cannot
// be had, the method fails as it does when its own arrays cannot be had.
bool call_method(const EmsInput& in, bool fresh, std::vector<std::vector<double>>& points) {
  try {
    return call_method_arrays(in, fresh, points);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::cout << " matlab: not enough memory for " << in.nreq << " requested points of " << in.ninputs
            << " inputs\n";
  return false;
}

#ifdef TREVO_MATLAB_FAULTS
std::string fault_mode() {
  const char* fault = std::getenv("TREVO_MATLAB_FAULT");
  return fault ? fault : "";
}

void apply_fault(const std::string& fault, const EmsInput& in, std::vector<std::vector<double>>& points,
                 std::string& out) {
  const int n = in.ninputs;
  for (std::size_t r = 0; r < points.size(); ++r) {
    for (int j = 0; j < n; ++j) {
      const auto k = static_cast<std::size_t>(j);
      const double w = in.xmax[k] - in.xmin[k];
      if (fault == "outside") points[r][k] = r % 2 == 0 ? in.xmax[k] + w : in.xmin[k] - w;
    }
    if (fault == "nan") points[r][0] = std::nan("");
  }
  out = trv::matlab::ems_output(points, n);
  if (fault == "count-too-large") {
    out = std::to_string(points.size() + 5) + out.substr(out.find('\n'));
  } else if (fault == "junk") {
    const std::size_t first = out.find('\n') + 1;
    out = out.substr(0, first) + "x?y\n" + (points.empty() ? "" : out.substr(out.find('\n', first) + 1));
  }
}
#else
std::string fault_mode() { return {}; }

void apply_fault(const std::string&, const EmsInput& in, std::vector<std::vector<double>>& points, std::string& out) {
  out = trv::matlab::ems_output(points, in.ninputs);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  trv::end_with_parent();
  const std::vector<std::string> expected{"-nojvm", "-nodisplay", "-nosplash", "-r", "run('trvems.m');quit"};
  if (std::vector<std::string>(argv + 1, argv + argc) != expected) {
    return refuse("this is TREVO's stand-in for MATLAB; it runs only: matlab -nojvm -nodisplay -nosplash -r "
                  "\"run('trvems.m');quit\"");
  }
  std::string script, why;
  if (!read_file("trvems.m", script, why)) return refuse(why);
  if (script != trv::ems_script_text()) return refuse("trvems.m is not the exchange script TREVO writes");
  const std::string fault = fault_mode();
  if (fault == "exit1") return refuse("failing on purpose (TREVO_MATLAB_FAULT=exit1)");

  std::string text;
  if (!read_file("ems.in", text, why)) return refuse(why);
  EmsInput in;
  trv::matlab::EmsError err;
  if (!trv::matlab::read_ems_input(text, in, err)) {
    return refuse("ems.in:" + std::to_string(err.line) + ":" + std::to_string(err.column) + ": " + err.message);
  }

  std::error_code ec;
  fs::remove("ems.out", ec);
  if (fault == "no-output") return 0;
  std::vector<std::vector<double>> points;
  bool ok = false;
  if (in.init != 1 && fs::is_regular_file(in.state_file, ec)) ok = call_method(in, false, points);
  if (!ok) ok = call_method(in, true, points);
  std::cout.flush();
  if (!ok) {
    std::cout << " matlab: the sampling method failed; no ems.out written\n";
    return 0;
  }
  std::string out;
  apply_fault(fault, in, points, out);
  if (!trv::replace_file("ems.out", out)) return refuse("ems.out cannot be written");
  return 0;
}
