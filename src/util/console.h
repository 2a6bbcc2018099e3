#pragma once
// The console sink: every line TREVO shows the user goes through here, so tests can
// capture it. By default it is std::cout.
#include <ostream>
#include <string_view>

namespace trv {

std::ostream& console();
// Replace the sink (nullptr restores std::cout). Returns the previous sink.
std::ostream* set_console(std::ostream* sink);
// One line on the console, newline added.
void console_line(std::string_view text);

}  // namespace trv
