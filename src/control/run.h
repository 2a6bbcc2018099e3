#pragma once
// The run driver: one whole run on the problem store, from the file names to the end report.
#include <functional>
#include <string>
#include <vector>

namespace trv {

struct Store;

// The steps of a run that belong to other subsystems. Tests replace them with doubles.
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

// Names used in the step headings; an index outside a table gives "unknown".
std::string screener_name(int screener);
std::string modeler_name(int modeler);
std::string sampler_name(int sampler);

// Derived names of a run: base name, listing name and default scratch directory.
struct RunNames {
  std::string base, listing, scratch;
};
RunNames derive_run_names(const std::string& fname, const std::string& scratchin, bool usescratch);

// One whole run (console and callable use).
void trv_run();
// The console program: argument vector (without the program name) to the setters, then a run.
// Returns the process exit status: the termination code.
int trv_main(const std::vector<std::string>& args);

// Grows the point arrays to hold `capacity` rows, keeping their contents; false on memory failure.
bool size_point_arrays(Store& s, int capacity, bool first_sizing);

}  // namespace trv
