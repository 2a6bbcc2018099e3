#pragma once
// The least-squares fit of chosen bases as the optimizer routes pose it, the last resort of the
// least-squares chain: a free coefficient for each chosen basis, and as objective the sum over
// the used points of the squared difference between the model's value and the output.
#include <cstdint>
#include <span>
#include <vector>

#include "util/arrays.h"
#include "formulations/subset_model.h"

namespace trv {

struct Store;

// Basis and output values of at most this magnitude add nothing to the objective.
inline constexpr double olr_negligible = 1e-12;

// J holds the chosen bases in the caller's order, V the used points, z the output there (no
// scaling). The gaps are the chain's own, the time limit is the time left in the run.
struct LeastSquaresModel : FitData, StopRules {
  int ndata = 0;  // points 1..ndata and bases 1..nbas, of which V and J are the used ones
  int nbas = 0;
  std::vector<double> x;  // x(i, j) of the p-th member of V and the q-th of J at x[p * J.size() + q]
  double value(std::size_t p, std::size_t q) const { return x[p * J.size() + q]; }
  // The objective's squares, term by term: the point (position in V) and the positions in J of
  // its terms. Negligible basis values are left out, and a point whose output and every basis
  // value (chosen or not) are negligible has no square.
  struct Square {
    std::size_t p;
    std::vector<std::size_t> terms;
  };
  std::vector<Square> squares;
};

// The fit of the bases `cols` of output `iout` over the points with `fitrows` set.
LeastSquaresModel least_squares_model(const Store& s, const Array2<double>& xij, int ndata, int nbas,
                                      std::span<const int> cols, const Array1<std::uint8_t>& fitrows,
                                      const Array2<double>& zdata, int iout);

}  // namespace trv
