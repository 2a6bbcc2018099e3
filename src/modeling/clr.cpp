#include "modeling/clr.h"

#include "control/store.h"

namespace trv {

void trvclr(Store&, const Array2<double>&, int, int, const Array2<double>&, int, const Array1<std::uint8_t>&,
            std::span<const int>, const Array1<std::uint8_t>&, const Array2<double>&, int, Array1<double>&,
            bool& failed) {
  failed = true;
}

}  // namespace trv
