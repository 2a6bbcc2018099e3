#pragma once
// The run's directories: the start directory, the scratch directory with its groups file, and
// the default path of the optimizer executable.
#include <filesystem>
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

// The directory of the run's exchange files (the optimizer's, GAMS's, MATLAB's, the simulator's,
// the sampling method's state): the scratch directory in scratch mode, else the start directory.
// Absolute: before trv_setup_dirs the current directory stands for the start directory. Files
// there are opened by the paths below and child programs are started in it; the process's own
// current directory is never changed.
std::filesystem::path work_dir(const Store& s);
// The file `name` of that directory (an absolute `name` stays as it is).
std::string work_file(const Store& s, const std::string& name);
// False when scratch mode is on and the scratch directory cannot be entered (it is gone, or is
// no searchable directory); the caller sets its scratch code.
bool work_dir_usable(const Store& s);
// Without a scratch directory the exchange files, under their fixed names, go into the start
// directory, where another such run would read and delete them: before its first one is written
// the run takes a lock on the start directory (kept to the end of the run). False, with a console
// line naming the directory (unless `say` is false), when another run holds it; the caller sets
// its code. True in scratch mode.
bool exchange_files_held(const Store& s, bool say = true);

}  // namespace trv
