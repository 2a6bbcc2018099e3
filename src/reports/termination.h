#pragma once
#include <ostream>
#include <string>

namespace trv {

struct Store;

// The message of a termination code (empty for a code without one).
std::string termination_message(int code);
// The termination report of the code held in the store: " Normal termination", or the heading
// with the code and its message; then a line of 75 '*'.
void trv_report_termination(const Store& s, std::ostream& out);

}  // namespace trv
