#pragma once
#include <ostream>

namespace trv {

// The build stamp, fixed when the project is configured (a generated source of the build tree).
extern const char* const kBuildStamp;

// The version as two dates: the version date (returned by the version getters) and the date the
// version line prints.
void trv_version_date(int& y1, int& m1, int& d1, int& y2, int& m2, int& d2);
// A line of 75 '*' and the version line " TREVO version Y.M.D. Built: LNX-64 <build stamp>".
void trv_write_version(std::ostream& out);

}  // namespace trv
