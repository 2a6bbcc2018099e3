// The simulator's output file, as another program may write it: any bytes must be read as
// records, an end or an error, never a crash or a hang.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "sampling/free_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the values per record (inputs plus outputs).
  const int count = data[0] % 12;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  trv::FreeFormReader reader(in);
  std::vector<double> values(static_cast<std::size_t>(count) + 1);
  for (int records = 0; records < 100000; ++records) {
    const auto r = reader.next(values.data(), count);
    if (r != trv::FreeFormReader::Result::record) break;
  }
  return 0;
}
