#pragma once

namespace trv {

struct Store;

// The header record of the trace file.
void trv_trace_header(Store& s);

}  // namespace trv
