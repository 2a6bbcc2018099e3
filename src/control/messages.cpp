#include "control/messages.h"

#include <string>

#include "util/console.h"
#include "util/numfmt.h"
#include "control/store.h"
#include "util/version.h"

namespace trv {
void trv_message(Store& s, std::string_view text) {
  const std::string_view body = trim_right(text);
  // Each line is in the listing file before it is on the console: a run stopped by a signal
  // during its own computation leaves the listing with every line shown, not cut where its
  // buffer last filled.
  if (s.listing_open) s.listing << ' ' << body << '\n' << std::flush;
  if (s.print_to_screen) console() << ' ' << body << '\n';
}

void console_message(std::string_view text) { console() << text << '\n'; }

void trv_banner(std::ostream& out) {
  trv_write_version(out);
  out << "\n\n " << std::string(75, '*') << '\n';
}

void flush_outputs(Store& s) {
  console().flush();
  if (s.listing_open) s.listing.flush();
  if (s.trace_open) s.tracefile.flush();
}

void trv_screen_line(const Store& s, std::string_view text) {
  if (s.print_to_screen) console_line(" " + std::string(trim_right(text)));
}

}  // namespace trv
