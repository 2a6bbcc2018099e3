#pragma once

namespace trv {

struct Store;

// The end of every run: metrics and timing summary (when model building was reached), trace
// records, the termination report on the console and in the listing, and the clean-up.
void trv_finish(Store& s);

}  // namespace trv
