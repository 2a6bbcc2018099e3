#include "input/checks.h"

#include "control/store.h"

namespace trv {

void trv_check_input(Store&) {}

}  // namespace trv
