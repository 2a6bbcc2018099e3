#pragma once
// The bounding-point search of constrained regression as every optimizer route poses it: over the
// extrapolation box of the inputs, the point where output k's stored model falls lowest (below its
// lower bound), rises highest (above its upper bound) or breaks a custom constraint most, with
// several distinct solutions asked in one run; and the evaluation and acceptance of each returned
// point into the output's bounding set.
#include <functional>
#include <string>
#include <vector>

#include "formulations/subset_model.h"

namespace trv {

struct Store;
struct CRELEM;

// The search of output k as one model. Its variables are the inputs, named by their labels and
// held to the extrapolation box, and the value trv_z, which one row defines: the stored model's
// value (runflag 1 lower bound, 2 upper bound), or the custom constraint's left side with the
// model in place of the output (runflag 3). trv_z is bound beyond the limit by crtol, so that
// every feasible point breaks the limit, and the objective drives it away from the limit
// (minimized for runflag 1, else maximized). Several distinct solutions are asked.
struct BoundingModel : StopRules {
  int k = 0, runflag = 0;
  std::vector<std::string> inputs;  // the input variables: the inputs' labels
  std::vector<double> lo, hi;       // their bounds: the extrapolation box
  std::vector<int> J;               // the stored model's bases
  std::vector<double> beta;         // their coefficients (same position)
  std::string output;               // the output's label, as the custom constraint names it
  std::string constraint;           // runflag 3: the custom constraint as the user writes it
  bool z_at_most = false;           // trv_z <= z_limit (runflag 1), else trv_z >= z_limit
  double z_limit = 0;
  bool maximize = false;
  int numsol = 1;                   // solutions asked
  double isoltol = 0.01;            // distance below which two solutions are one
  bool early_end = false;           // the optimizer's rules that end a search early (deltaterm, shortcut)
  bool shift = false;               // the model's value plus trv_round, the last input variable
};

// A custom constraint (runflag 3) of an integer output, whose value is its model rounded, is
// searched over the model's value shifted by trv_round in [-0.5, 0.5], an input variable after the
// inputs: no point of the box breaks it with the rounded value unless the search finds one.
bool rounding_searched(const Store& s, int k, int runflag);

// The search of output k (runflag 1 lower bound, 2 upper bound, 3 custom constraint `icust`)
// under its stored model: gap 0.05, the time left in the run, `crnviol` solutions.
BoundingModel bounding_model(const Store& s, int k, int runflag, int icust);

// The model's value as one text: for each of its bases `term(q)` (q the position in J), joined by
// " + " and enclosed in parentheses; "0" when the model has no term.
std::string bounding_model_text(const BoundingModel& m, const std::function<std::string(std::size_t)>& term);

// The function that defines trv_z: `model` (the model text) for runflag 1 and 2; for runflag 3
// `constraint` (the custom constraint as the route spells it) with every whole-token occurrence
// of the output's label replaced by the model text. A model without terms is "0" in every case.
std::string bounding_objective_text(const BoundingModel& m, std::string constraint, const std::string& model);

// A basis text as one factor: in parentheses when it holds a sum or difference at its top level.
std::string basis_factor(const std::string& text);

// Takes a point returned by the optimizer (inputs as the user gives them) into output k's
// bounding set: evaluated at a new row and kept (crtype by runflag, crflag 3) when the model
// breaks the limit by more than crtol there; a point outside the extrapolation box is ignored.
// 1 kept, 0 not kept, -1 when the set cannot grow (code 51 with `memory_detail`).
int take_bounding_point(Store& s, int k, int runflag, int icust, const std::vector<double>& x, int memory_detail);

// The debug block a route writes when it ends without failure: `routine` and what it added;
// `ferr` (the PERNO route's file status) only when given.
void bounding_exit_block(Store& s, const char* routine, int k, int runflag, int nnew, int status, bool none,
                         const int* ferr);

}  // namespace trv
