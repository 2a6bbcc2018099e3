#pragma once
// Step 1 of a run: the model of every output that is neither ignored nor converged, chosen size by
// size from the screened candidates with the stopping rules of the criterion.

namespace trv {

struct Store;

// Step 1: builds the model of every output that is neither ignored nor converged.
void trv_build_all_outputs(Store& s);
// The model builder of one output k with term limit T; `enumerate` asks for the full enumeration.
void trvsurr1(Store& s, int k, int T, bool enumerate);
// The best subset of at most s terms by the mixed-integer formulation: result 0 a model was found
// (in thischoice / thisbeta), 1 no feasible subset, any other value a solver failure.
void solve_subset_miqp(Store& s, int size, int k, double bound, double best, int& result);

// The two routes of that formulation; each is defined with the files it writes and reads, in
// formulations/.
//
// The best subset of output k with `it` terms through the optimizer program: `miperr` 0 a model
// is in thischoice / thisbeta (also when a termination code was set, which the caller tests
// first), 1 no feasible subset, 2 a file could not be written or read, 3 the optimizer failed.
void trvsolvemippno(Store& s, int it, int k, double bound, double best, int& miperr);
// The best subset of output k with `it` terms through GAMS; `miperr` as for `trvsolvemippno`.
void trvsolvemipgms(Store& s, int it, int k, double bound, double best, int& miperr);

}  // namespace trv
