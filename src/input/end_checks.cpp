// The checks after the last line of the input file: the problem must be complete and its counts
// consistent; the point counts not given are filled in. In callable use the same checks run on
// what the setters stored, without messages.
#include <climits>
#include <string>

#include "util/console.h"
#include "control/store.h"
#include "input/reader_internal.h"
#include "util/numfmt.h"

namespace trv {
namespace {

int saturate(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

}  // namespace

void trv_end_of_input_checks(Store& s, bool console_use) {
  auto say = [&](std::string_view text) {
    if (console_use) Lexer::say(text);
  };
  auto refuse = [&](std::string_view message, int code, int detail) {
    if (!message.empty()) say(message);
    fail(s, code, detail);
  };

  // Counts that size arrays; the setters refuse negative ones, and none may reach an allocation.
  for (const int count : {s.ndata, s.nbank, s.npredata, s.nsample, s.ntestsets, s.ntestdata, s.ntestsample,
                          s.ngroups, s.ntrans, s.ncustombas, s.crncustom, s.mono, s.multi2, s.multi3, s.ratios})
    if (count < 0) return refuse("", 8, 534);
  if (!s.ninputs_defined) return refuse("NINPUTS not defined in input file", 22, 175);
  if (!s.noutputs_defined) return refuse("NOUTPUTS not defined in input file", 22, 176);
  if (!s.xmin_defined) return refuse("", 44, 177);
  if (!s.xmax_defined) return refuse("", 45, 178);
  if (s.ndata_defined && s.ndata > 0 && !s.xdata_defined && !s.data_defined && !s.zdata_defined)
    return refuse("", 50, 179);
  if (s.xdata_defined && !s.zdata_defined) return refuse("", 145, 444);
  // Outputs without their inputs: the set-up reads xdata for every point.
  if (s.zdata_defined && !s.xdata_defined && !s.data_defined) return refuse("", 144, 523);
  if (s.npredata_defined && !s.xpredata_defined) return refuse("", 103, 180);

  if (!s.minpoints_defined) s.minpoints = s.ninputs;
  if (!s.maxpoints_defined) s.maxpoints = saturate(static_cast<long long>(s.ninputs) + 6);
  if (s.maxpoints < s.minpoints) {
    say("MAXPOINTS must be at least as large as MINPOINTS. ");
    say("Setting MAXPOINTS equal to " + int_text(s.minpoints));
    s.maxpoints = s.minpoints;
  }
  if (console_use && !s.print_to_screen && !s.print_to_file && !s.trace) {
    say("print_to_screen, print_to_file and trace are zero.");
    say("Setting print_to_screen to one and continuing.");
    s.print_to_screen = true;
  }

  if (s.mono > 0 && !s.monomialpower_defined)
    return refuse("MONO is nonzero but MONOMIALPOWER are missing.", 46, 181);
  if (s.multi2 > 0 && !s.multi2power_defined)
    return refuse("MULTI2 is nonzero but MULTI2POWER are missing.", 47, 182);
  if (s.multi3 > 0 && !s.multi3power_defined)
    return refuse("MULTI3 is nonzero but MULTI3POWER are missing.", 48, 183);
  if (s.ratios > 0 && !s.ratiopower_defined) return refuse("RATIOS is nonzero but RATIOPOWER are missing.", 49, 184);

  if (s.ntestdata > 0 && !s.testdata_defined) return refuse("", 53, 185);
  if (s.ntestsets > 0 && s.ntestsample < 1 && !s.testdata_defined) return refuse("", 54, 186);
  if (!s.ntestsample_defined && s.ntestdata > 0 && trv_mem_zero(s.ntestsample_set, s.ntestsets) != 0)
    return refuse("", 51, 195);
  if (s.crncustom_defined && !s.customcon_defined) return refuse("", 75, 187);

  // ndata counts the training points here, the bank already taken off.
  if (!s.initialpoints_defined) {
    s.initialpoints = saturate(static_cast<long long>(s.ndata) + s.nsample);
  } else {
    const long long rest = static_cast<long long>(s.initialpoints) - s.ndata;
    s.nsample = rest > 0 ? saturate(rest) : 0;
    if (static_cast<long long>(s.initialpoints) != static_cast<long long>(s.nsample) + s.ndata)
      return refuse("If declared, INITIALPOINTS must be greater than or equal to NDATA-NBANK.", 88, 188);
  }

  if (s.ntrans > s.noutputs) return refuse("", 96, 189);
  if (s.ntrans > 0 && !s.transforms_defined) return refuse("", 125, 190);
  if (s.trv_ngroups_read < s.ngroups) fail(s, 111, 191);
  // The groups file lives in the scratch directory.
  if (s.ngroups > 0) s.usescratch = true;
}

}  // namespace trv
