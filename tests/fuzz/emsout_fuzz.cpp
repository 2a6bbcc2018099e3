// "ems.out" as MATLAB, or any program standing in for it, may leave it: any bytes are read as
// at most the requested rows, each inside the box, or sent to the fall-back, never a crash or a
// write past the rows requested.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "util/arrays.h"
#include "control/store.h"
#include "sampling/snobfit_matlab.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the inputs (1 .. 4) and the rows requested (0 .. 7).
  const int n = data[0] % 4 + 1, nreq = data[1] % 8, nobt = 2;
  trv::Store s;
  s.ninputs = n;
  if (trv::trv_mem_ensure_r8(s.xmin, n) != 0 || trv::trv_mem_ensure_r8(s.xmax, n) != 0 ||
      trv::trv_mem_ensure_r8_2d(s.xdata, nobt + nreq, n) != 0) {
    return 0;
  }
  for (int j = 1; j <= n; ++j) {
    s.xmin(j) = -j;
    s.xmax(j) = 2.0 * j;
    for (int i = 1; i <= nobt + nreq; ++i) s.xdata(i, j) = 1e300;  // outside the box
  }
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  int count = -1;
  const bool read = trv::read_ems_points(in, s, nobt, nreq, count);
  if (count < 0 || count > nreq) __builtin_trap();
  if (!read) return 0;  // the fall-back draws the rows afresh
  // The rows read lie in the box; the points before them and the rows after are untouched.
  for (int i = 1; i <= nobt + nreq; ++i) {
    for (int j = 1; j <= n; ++j) {
      const double z = s.xdata(i, j);
      const bool written = i > nobt && i <= nobt + count;
      if (written ? !(z >= s.xmin(j) && z <= s.xmax(j)) : z != 1e300) __builtin_trap();
    }
  }
  return 0;
}
