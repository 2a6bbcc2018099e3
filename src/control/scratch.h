#pragma once
// The run's directories: the start directory, the scratch directory with its groups file, and
// the default path of the optimizer executable.
#include <string>

namespace trv {

struct Store;

// Sets execution_dir; in scratch mode removes an earlier scratch directory (only one TREVO made)
// and creates it anew, then opens the groups file; sets PERNOEXE. Failures set the code.
void trv_setup_dirs(Store& s);
// Looks up the program a user named (the simulator); returns its absolute path, or empty.
// May set codes 34 and 35.
std::string find_executable(Store& s, const std::string& name);
// Removes the scratch directory at the end of a run, when this run created it.
void remove_run_scratch(Store& s);

}  // namespace trv
