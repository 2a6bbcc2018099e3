/*
 * Turns the store's termination code into the end-of-run text: a normal end, or the code with its
 * message from the included table. Codes 43 and 63 get their own lines, and a row of stars closes
 * the report.
 */
#include "reports/termination.h"

#include "control/store.h"
#include "util/text.h"
#include "util/numfmt.h"

namespace trv {
namespace {
#include "reports/termination_messages.inc"
}

std::string termination_message(int code) {
  // Codes outside 1 to 150 yield an empty message, which the report shows as an unknown code.
  if (code < 1 || code > 150) return {};
  return kTerminationMessages[code];
}

void trv_report_termination(const Store& s, std::ostream& out) {
  const int code = s.trvstatus;
  if (code == 0) {
    out << " Normal termination\n";
  } else {
    out << " TREVO terminated with termination code " << int_text(code) << " \n";
    if (code == 43) {
      out << ' ' << termination_message(43) << '\n';
      out << "For any variable that the simulator cannot compute, return the value of "
          << num_to_text(s.preset) << '\n';
    } else if (code == 63) {
      std::string name = s.tracefname;
      // Trailing blanks of the trace file name are cut, and an all-blank name becomes empty.
      name.erase(name.find_last_not_of(' ') + 1);
      out << " Unable to open trace file " << name << ".\n";
    } else {
      const std::string msg = termination_message(code);
      out << ' ' << (msg.empty() ? std::string("Unknown termination code.") : msg) << '\n';
    }
  }
  out << ' ' << std::string(75, '*') << '\n';
}

}  // namespace trv
