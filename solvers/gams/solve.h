#pragma once
// The solve statement: the model is instantiated into the solver core's flat model with the
// settings of the model's attributes, the option statements and the solver's option file, solved
// there, and its statuses, objective and levels go back to the model's attributes and the
// variables; the listing gets the solve summary and the log one line.
#include <map>
#include <string>

#include "evaluator.h"
#include "gms.h"
#include "symbols.h"
#include "syntax.h"

namespace trv::gms {

// What the option statements set: numeric options by name, and the solver of each model type.
struct Settings {
  std::map<std::string, double> options;
  std::map<std::string, std::string> solvers;
};

void solve(const Stmt& s, const Environment& env, SymbolTable& table, Evaluator& ev, const Settings& settings);

}  // namespace trv::gms
