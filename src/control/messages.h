#pragma once
// Messages of a run: one line to the console (when print_to_screen) and to the listing (when open).
#include <ostream>
#include <string_view>

namespace trv {

struct Store;

void trv_message(Store& s, std::string_view text);
// A line on the console only, whatever print_to_screen says (the reader's and parser's reports).
void console_message(std::string_view text);
// The start banner: the version line, two blank lines and a line of 75 '*'.
void trv_banner(std::ostream& out);
// Flushes the console and the listing (before a child process starts).
void flush_outputs(Store& s);

// A line straight to the console, begun with one blank, only when print_to_screen is on.
void trv_screen_line(const Store& s, std::string_view text);

}  // namespace trv
