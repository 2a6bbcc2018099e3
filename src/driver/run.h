#pragma once
// The run driver: one whole run on the problem store, from the file names to the end report.
#include "control/steps.h"

#include <string>
#include <vector>

namespace trv {

struct Store;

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
// The reset of the callable interface: after a run, the store's defaults and the release of
// everything a run holds (the store's arrays, the Faure sequence); before the first run, nothing.
void trvinit();
// The console program: argument vector (without the program name) to the setters, then a run.
// Returns the process exit status: the termination code.
int trv_main(const std::vector<std::string>& args);

// Grows the point arrays to hold `capacity` rows, keeping their contents; false on memory failure.
// The new rows get the missing-value marks unless the time budget runs out meanwhile (code 68
// set, true returned).
bool size_point_arrays(Store& s, int capacity, bool first_sizing);

}  // namespace trv
