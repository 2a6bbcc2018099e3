/*
 * Routes every console line to a replaceable sink, falling back to std::cout while none is set.
 */
#include "util/console.h"

#include <iostream>

namespace trv {
namespace {
std::ostream* g_sink = nullptr;
}

std::ostream& console() { return g_sink ? *g_sink : std::cout; }

std::ostream* set_console(std::ostream* sink) {
  std::ostream* old = g_sink ? g_sink : &std::cout;
  g_sink = sink;
  return old;
}

void console_line(std::string_view text) { console() << text << '\n'; }

}  // namespace trv
