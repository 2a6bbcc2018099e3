#include "sampling/sampling.h"

#include "control/store.h"

namespace trv {

void trv_sample_points(Store&, int, int first, int, int& count, bool) { count = first - 1; }
void trvadativesampling(Store&) {}
void trv_faure_release() {}

}  // namespace trv
