/*
 * Supplies the two version dates, both set alike, and writes the banner: 75 stars, then a version
 * line built from the second date and the build stamp.
 */
#include "util/version.h"

#include "util/numfmt.h"

#include <string>

namespace trv {

void trv_version_date(int& y1, int& m1, int& d1, int& y2, int& m2, int& d2) {
  y1 = y2 = 2025;
  m1 = m2 = 7;
  d1 = d2 = 17;
}

void trv_write_version(std::ostream& out) {
  int y1, m1, d1, y, m, d;
  trv_version_date(y1, m1, d1, y, m, d);
  out << ' ' << std::string(75, '*') << '\n';
  out << " TREVO version " << int_text(y) << '.' << int_text(m) << '.' << int_text(d)
      << ". Built: LNX-64 " << kBuildStamp << '\n';
}

}  // namespace trv
