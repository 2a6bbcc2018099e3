// The last resort of the least-squares chain through GAMS. The route is not built yet, so it
// reports failure without coefficients, and the chain then reports the subset as not fitted.
// (The route through the optimizer program is with the other optimizer files.)
#include "modeling/least_squares.h"

namespace trv {

bool trvolrgms(Store&, const Array2<double>&, int, int, const Array1<std::uint8_t>&,
               std::span<const int>, const Array1<std::uint8_t>&, const Array2<double>&, int,
               Array1<double>&, double&, bool& has_coefficients) {
  has_coefficients = false;
  return true;
}

}  // namespace trv
