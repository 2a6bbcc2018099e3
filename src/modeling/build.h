#pragma once

namespace trv {

struct Store;

// Step 1: builds the model of every output that is neither ignored nor converged.
void trv_build_all_outputs(Store& s);

}  // namespace trv
