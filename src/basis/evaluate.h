#pragma once
// Values of the candidate bases at points: one row of a basis-value matrix per call, in the
// generation order (column k holds basis k). This is the inner loop of the set-up, of sampling and
// of the bounding-point search: it allocates nothing and keeps no state between calls beyond the
// store's work arrays and the eliminations it makes.
#include "util/arrays.h"
#include "basis/power_safety.h"

namespace trv {

struct Store;

// Writes the values of every basis at point i of x (points by inputs, as stored: scaled when
// xscaling is on) into row i of `values`, or into row 1 with `to_first_row`. Values that are not
// finite or above 1e10 in magnitude, powers that fail the safety test and custom bases that
// cannot be evaluated become `preset`; with `eliminate` and numlimitbasis on the basis is also
// eliminated for good. With `eliminate`, entries of inactive bases in the tested families are
// left as they are, but for those that some output's stored model (best_choice) holds; without
// it every basis is evaluated.
// A call whose point, row or store does not match the candidate set writes nothing.
void trv_eval_bases(Store& s, const Array2<double>& x, Array2<double>& values, int i, bool eliminate,
                    bool to_first_row = false);

// Evaluates every bank point into row 1 of xijbank and keeps bank_null(k) true only for the active
// bases whose square stays within nulltol at every bank point. Needs xijbank (1 by nbas) and
// bank_null (nbas); nothing happens without bank points.
void trv_bank_null_scan(Store& s);
// Eliminates the active bases that are null at every data point (and at every bank point, when
// there are any): only when no points are sampled before the first model (ndata = initialpoints),
// maxiter is 1 and numlimitbasis is on. Each gets "Warning: eliminating null basis <text>".
void trv_eliminate_null_bases(Store& s);

}  // namespace trv
