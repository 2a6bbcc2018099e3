#pragma once

namespace trv {

struct Store;

// The consistency checks and the set-up that run once before model building.
void trv_check_input(Store& s);

}  // namespace trv
