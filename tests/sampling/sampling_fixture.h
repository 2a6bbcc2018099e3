#pragma once
// Whole runs with the test simulator: a fresh store in a temporary directory, the random streams
// and the Faure sequence as at process start, and every seam and variable of the test simulator
// put back afterwards.
#include <stdlib.h>

#include "util/random.h"
#include "driver/run.h"
#include "sampling/faure.h"
#include "sampling/snobfit_points.h"
#include "support/store_fixture.h"

namespace trv {

class SamplingRun : public StoreInTempDir {
 protected:
  void SetUp() override {
    StoreInTempDir::SetUp();
    rand_reset_states();
    trv_faure_release();
  }
  void TearDown() override {
    for (const char* v : {"TREVO_TESTSIM", "TREVO_TESTSIM_LOG", "TREVO_TESTSIM_OUTPUTS", "TREVO_TESTSIM_FAIL_AT"}) unsetenv(v);
    set_snobfit_request({});
    restore_run_steps();
    StoreInTempDir::TearDown();
  }
};

}  // namespace trv
