#pragma once
// The result files of the optimizer program, written in the current directory:
//   tim.lst  one record: "trvperno", variables, binaries, rows, solutions, 0, objective,
//            nodes, status, back end;
//   res.lst  a header line holding " *** ", the status, then with a solution the block
//            "The best solution found" + two lines + one record per declared variable
//            (name, index, value) in declaration order, then every solution again after a
//            line ">>> Objective value is:" + two lines, in the same record layout;
//   sum.lst  what ran and what proof stands behind the status, in words.
#include <string>

#include "model.h"

namespace trv::perno {

inline constexpr const char* kTimFile = "tim.lst";
inline constexpr const char* kResFile = "res.lst";
inline constexpr const char* kSumFile = "sum.lst";

// Removes earlier result files; false when one exists and cannot be removed.
bool remove_result_files();

// Writes the three files; false when one cannot be written.
bool write_results(const std::string& input_name, const solver::Model& m, const solver::Result& r);

// After an input error: "sum.lst" with the message under `kind` (no "tim.lst", no "res.lst").
bool write_error_summary(const std::string& input_name, const std::string& message,
                         const std::string& kind = "Input error");

// The status words of the summary.
const char* status_text(solver::Status s);

}  // namespace trv::perno
