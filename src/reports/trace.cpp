#include "reports/trace.h"

#include "control/store.h"

namespace trv {

void trv_trace_header(Store&) {}

}  // namespace trv
