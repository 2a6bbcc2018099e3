#pragma once
// The simulator run and the reserve pool: the outputs of new points come from the banked points
// while any is left, otherwise from one run of the user's simulator on the rest of the block,
// through its two exchange files.
#include <functional>
#include <ostream>

namespace trv {

struct Store;

// A simulator was given (after set-up its option holds the quoted full path).
bool simulator_given(const Store& s);

// Obtains the outputs of rows first..last of the data matrices, whose inputs a sampler has just
// written. `nobtained` is the last row that received values (first - 1 when none did). With
// `mark_missing` the `simulated` flags of values not obtained (or equal to `preset`) are cleared
// and those of every row read are set. Failures set the termination code (35-38, 41-43, 126).
void trv_simulate(Store& s, int first, int last, int& nobtained, bool mark_missing);

// Replaces row i of xdata and zdata by the available banked point nearest to it and marks that
// point taken. Callers call it only while a banked point is left.
void take_pool_point(Store& s, int i);

// The simulator's input file for rows s..last: the count and process id, one line per point in
// the 22-character real field, and one T/F flag per output (T while the output still needs values:
// its model has not converged, or a transformation of such an output reads it; test points need
// every output that is not ignored). `stop`, when given, is asked every few hundred points whether
// to stop writing; false when it said so.
bool write_simulator_input(const Store& s, std::ostream& out, int first, int last, bool test_points = false,
                           const std::function<bool()>& stop = {});

}  // namespace trv
