#include "sampling/snobfit/common.h"

#include <climits>
#include <cmath>
#include <string>

#include "util/console.h"

namespace trv::snob {

void snob_say(std::string_view text) {
  std::string line(" ");
  line += text;
  console_line(line);
}

double nint(double q) { return std::round(q); }

int nint32(double q) {
  if (std::isnan(q)) return 0;
  const double r = std::round(q);
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(r);
}

}  // namespace trv::snob
