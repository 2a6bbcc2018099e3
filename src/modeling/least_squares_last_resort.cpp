// The last resort of the least-squares chain: the fit through PERNO or GAMS. Neither route is
// built yet, so both report failure without coefficients, and the chain then reports the subset
// as not fitted. Set-up switches the step off (olrpno, olrgms) while those programs are absent.
#include "modeling/least_squares.h"

namespace trv {

bool trvolrpno(Store&, const Array2<double>&, int, int, const Array1<std::uint8_t>&,
               std::span<const int>, const Array1<std::uint8_t>&, const Array2<double>&, int,
               Array1<double>&, double&, bool& has_coefficients) {
  has_coefficients = false;
  return true;
}

bool trvolrgms(Store&, const Array2<double>&, int, int, const Array1<std::uint8_t>&,
               std::span<const int>, const Array1<std::uint8_t>&, const Array2<double>&, int,
               Array1<double>&, double&, bool& has_coefficients) {
  has_coefficients = false;
  return true;
}

}  // namespace trv
