#pragma once
// The steps of a run that belong to the subsystems, as a table the run driver fills with the real
// routines. A subsystem that has to start another step (test-set sampling samples points) calls it
// through this table, and tests replace steps with doubles.
#include <functional>

namespace trv {

struct Store;

struct RunSteps {
  std::function<void(Store&)> read_input;
  std::function<void(Store&)> setup_dirs;
  std::function<void(Store&)> check_input;
  std::function<void(Store&, int sampler, int first, int last, int& count, bool evaluate)> sample_points;
  std::function<void(Store&)> build_all_outputs;
  std::function<void(Store&)> adaptive_sampling;
};

// The steps a run uses now; set_run_steps replaces them (an empty member keeps the real one).
RunSteps& run_steps();
void set_run_steps(const RunSteps& steps);
void restore_run_steps();

}  // namespace trv
