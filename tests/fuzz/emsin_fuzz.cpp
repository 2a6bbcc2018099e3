// The exchange files TREVO's `matlab` program reads: any "ems.in" is read into a well-formed
// input or refused with a line, a column and a message, never a crash, a hang or an allocation
// out of proportion to the text; "trvems.m" is accepted only as TREVO's own script.
#include <cstddef>
#include <cstdint>
#include <string>

#include "matlab/ems.h"
#include "sampling/snobfit_matlab.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text == trv::ems_script_text()) return 0;
  trv::matlab::EmsInput in;
  trv::matlab::EmsError err;
  if (!trv::matlab::read_ems_input(text, in, err)) {
    if (err.line < 1 || err.column < 1 || err.message.empty()) __builtin_trap();
    return 0;
  }
  const auto n = static_cast<std::size_t>(in.ninputs);
  if (in.ninputs < 1 || in.ndata < 0 || in.nreq < 0 || in.xmin.size() != n || in.xmax.size() != n ||
      in.rows.size() != static_cast<std::size_t>(in.ndata)) {
    __builtin_trap();
  }
  for (const auto& r : in.rows) {
    if (r.size() != n + 1) __builtin_trap();
  }
  return 0;
}
