// The fall-back back ends in the optimizer program built without Cbc and Bonmin: nothing is
// solved, and the result asks for the program built with them, which the optimizer then runs
// on the same file instead.
#include "backends.h"

namespace trv::solver {
namespace {

Result needs_fallback() {
  Result r;
  r.needs_fallback = true;
  return r;
}

}  // namespace

bool fallbacks_built_in() { return false; }

Result solve_milp(const Model&, const Compiled&, const std::vector<Compiled>&) { return needs_fallback(); }

Result solve_bonmin(const Model&, const Compiled&, const std::vector<Compiled>&, bool) { return needs_fallback(); }

void review_fallback_claim(const Model&, const Compiled&, const std::vector<Compiled>&, double, Result&) {}

}  // namespace trv::solver
