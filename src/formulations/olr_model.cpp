/*
 * Gathers the flagged points of one output into a LeastSquaresModel, row by row, and gives each
 * point that is not wholly negligible one square that holds only its non-negligible chosen terms.
 */
#include "formulations/olr_model.h"

#include <algorithm>
#include <cmath>

#include "control/store.h"
#include "control/timers.h"

namespace trv {

LeastSquaresModel least_squares_model(const Store& s, const Array2<double>& xij, int ndata, int nbas,
                                      std::span<const int> cols, const Array1<std::uint8_t>& fitrows,
                                      const Array2<double>& zdata, int iout) {
  LeastSquaresModel m;
  m.ndata = ndata;
  m.nbas = nbas;
  m.J.assign(cols.begin(), cols.end());
  m.epsa = olroptca;
  m.epsr = olroptcr;
  // An exhausted budget gives a time limit of zero, never a negative one.
  m.maxtime = std::max(time_left(s), 0.0);
  const auto negligible = [](double v) { return std::fabs(v) <= olr_negligible; };
  for (int i = 1; i <= ndata; ++i) {
    if (!fitrows(i)) continue;
    const std::size_t p = m.V.size();
    m.V.push_back(i);
    m.z.push_back(zdata(i, iout));
    for (const int j : cols) m.x.push_back(xij(i, j));
    bool vanishes = negligible(zdata(i, iout));
    // Every basis 1..nbas is checked, chosen or not, and the point stays in V, z and x either way.
    for (int j = 1; j <= nbas && vanishes; ++j) vanishes = negligible(xij(i, j));
    if (vanishes) continue;
    LeastSquaresModel::Square sq{p, {}};
    for (std::size_t q = 0; q < cols.size(); ++q)
      if (!negligible(m.value(p, q))) sq.terms.push_back(q);
    m.squares.push_back(std::move(sq));
  }
  return m;
}

}  // namespace trv
