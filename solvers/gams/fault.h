#pragma once
// How the interpreter stops at a fault: a `Fault` carries the place and the message of the
// `Error` that `run` hands back. Names are compared in lower case throughout.
#include <string>
#include <string_view>

#include "gms.h"

namespace trv::gms {

struct Fault {
  Error e;
};

[[noreturn]] inline void fault(int line, int col, std::string message) { throw Fault{{line, col, std::move(message)}}; }

std::string lower(std::string_view s);

}  // namespace trv::gms
