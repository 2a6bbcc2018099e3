#pragma once
// The GAMS routes: the best-subset model "surrogate.gms" (`trvsolvemipgms`) and the
// least-squares fit "olr.gms" (`trvolrgms`, declared with the least-squares chain), the run of the
// `gams` command and the reading of the put file "res.put"; and the bounding-point search
// "conreg.gms". The writers spell the models of subset_model.h, olr_model.h and
// bounding_model.h and decide nothing.
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "util/arrays.h"
#include "formulations/bounding_model.h"
#include "formulations/olr_model.h"
#include "formulations/subset_model.h"

namespace trv {

struct Store;

inline constexpr const char* gams_put_file = "res.put";

// Runs the `gams` option (a command line, run by the shell in the work directory) on the model
// `stem`, followed by the words of `options` and "lo=2" unless `print_gams_out`; every word TREVO
// adds is quoted for the shell. The wall time in `seconds`; the exit code, or -1 when the shell
// cannot start, -2 (nothing run) when the command line would exceed 2047 characters.
int run_gams(Store& s, const std::string& stem, const std::string& options, double& seconds);

// GAMS model statuses that come with a solution: 1 optimal, 2 locally optimal, 3 unbounded,
// 7 feasible, 8 integer solution, 15 solved unique, 16 solved, 17 solved singular.
bool gams_solution_status(int status);

// Deletes `name` in the work directory when it is a file TREVO may delete there.
void delete_gams_file(Store& s, const std::string& name);

// The debug copies of a GAMS run's listing `stem`.lst and, when there is one, its log `stem`.log,
// as `stem` + n + ".lst" / ".log"; 0 when done, else 1 or 2 for the one that failed.
int copy_gams_listing(const Store& s, const std::string& stem, int n);

// An expression of TREVO's expression language (a custom basis or constraint) in GAMS's
// spelling: "^" as "**", and the functions asin, acos and atan as arcsin, arccos and arctan.
// Everything else is spelled alike in both.
std::string gams_spelling(std::string_view expression);

// Writes the best-subset model `m` as a GAMS model. False when a write fails.
bool write_subset_gms(Store& s, const SubsetModel& m, std::ostream& out);

// Writes the least-squares fit `m` as "olr.gms".
bool write_olr_gms(const Store& s, const LeastSquaresModel& m, std::ostream& out);

// Writes the bounding-point search `m` as the GAMS model "conreg.gms". False when a write fails.
bool write_bounding_gms(const Store& s, const BoundingModel& m, std::ostream& out);

}  // namespace trv
