#include "modeling/build.h"

#include "control/store.h"

namespace trv {

void trv_build_all_outputs(Store&) {}

}  // namespace trv
