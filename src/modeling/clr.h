#pragma once
// Least squares of a chosen subset that also respects an output's bounding points (the constrained
// fit of outputs with value bounds or custom constraints).
#include <cstdint>
#include <span>

#include "control/arrays.h"

namespace trv {

struct Store;

// The constrained fit of the chosen bases of output `iout` over the used rows, holding the model
// within the output's bounds at the first `crndata` bounding points (rows of `crxij`).
void trvclr(Store& s, const Array2<double>& xij, int ndata, int nbas, const Array2<double>& crxij, int crndata,
            const Array1<std::uint8_t>& chosen, std::span<const int> cols, const Array1<std::uint8_t>& rows,
            const Array2<double>& zdata, int iout, Array1<double>& beta, bool& failed);

}  // namespace trv
