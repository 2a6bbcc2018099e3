// Whole input files for the reader: any bytes must end in a termination code, never in a crash,
// a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "util/arrays.h"
#include "util/console.h"
#include "control/store.h"
#include "input/reader.h"

// A count of a billion is a legal value; an array that large must fail as the memory code, not
// take the machine's memory. Allocations above 64 MB fail (the nothrow allocations of the tracked
// arrays then return null and the reader reports code 51).
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullBuffer null_buffer;
  static std::ostream null_console(&null_buffer);
  trv::set_console(&null_console);

  trv::Store& s = trv::store();
  trv::reset_store(s);
  for (int k = 0; k < 3; ++k) trv::trv_mem_limit[k] = 64;
  s.cmdcount = 1;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  trv::read_input_stream(s, in);
  return 0;
}
