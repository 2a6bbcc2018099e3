#pragma once
// The head of the listing (options, tables, data, lists, candidate bases, groups) and the small
// real-number writers that the later reports share.
#include <ostream>
#include <span>
#include <string_view>

#include "util/arrays.h"

namespace trv {

struct Store;

// The listing of the options and data used, written to the open listing. Sets code 127
// (location 90) when the groups file cannot be appended; the listing stays open either way.
void trv_write_listing(Store& s);

// The shortest form of x followed by one blank, without ending the line.
void trv_write_real(std::ostream& out, double x);
// A real option line: the 19-character label, one blank, the shortest form and one blank.
void trv_write_real_option(std::ostream& out, std::string_view label, double x);
// Every element in shortest form, each followed by a blank; the line ends when end_line is set.
void trv_write_real_vector(std::ostream& out, std::span<const double> v, bool end_line);
// Row i of m over all its columns, as trv_write_real_vector.
void trv_write_real_row(std::ostream& out, int i, const Array2<double>& m, bool end_line);

// The 19-character label of an option line: the name in capitals in 18 columns, then "=".
std::string option_label(std::string_view name);

}  // namespace trv
