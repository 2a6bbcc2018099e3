#pragma once
// The trace file: comma-separated records for collecting runs side by side. Every traced run
// writes a header line when it opens the file, and at its end one record per output that is not
// ignored and per data set (training, reserve pool, each test set). Fields are trimmed and
// followed by ", "; nothing is quoted.
#include <ostream>
#include <string>
#include <string_view>

namespace trv {

struct Store;

// The figures of one data set of an output.
struct TraceSet {
  double rmse = 0, r2 = 0, sse = 0, mad = 0;
  int points = 0;
  bool measured = true;  // false for a test set without a value of the output: no figures
};

// The 66 column names, in order, each followed by ", " but the last.
std::string trace_header_text();
// The header record of the trace file.
void trv_trace_header(Store& s);
// Every data record of the run, each beginning with the input file name.
void trv_trace_records(Store& s, std::string_view fname);
// The record of output j and set code `set` (0 training, -1 reserve pool, k test set k).
void trv_trace_record(Store& s, std::string_view fname, int j, int set, const TraceSet& figures);

// A field: the text without leading and trailing blanks, then ", ".
void trv_trace_field(std::ostream& out, std::string_view text);
// The last field: the text without leading and trailing blanks, then the line end.
void trv_trace_last_field(std::ostream& out, std::string_view text);

}  // namespace trv
