#pragma once
// Least squares of a chosen subset that also respects an output's bounding points (the constrained
// fit of outputs with value bounds or custom constraints).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "util/arrays.h"

namespace trv {

struct Store;

// One inequality row of the constrained fit: the model at bounding point `point` is at least
// `bound` (sign 1) or at most `bound` (sign -1).
struct ClrRow {
  int point;
  double sign, bound;
};

// The inequality rows the constrained fit of output `iout` lays out for its first `crndata`
// bounding points (values `crxij`, kinds from the output's record), in their order, into `rows`
// when it is given. Their number, or -1 when the points cannot be held (a kind or a value
// missing, a bound not there, a value of basis `last` missing): every fit whose last basis is
// `last` or less then fails.
int clr_rows(const Store& s, const Array2<double>& crxij, int crndata, int iout, int last,
             std::vector<ClrRow>* rows);

// The constrained fit of the chosen bases of output `iout` over the used rows (`rows` and a valid
// output value), holding the model within the output's bounds at the first `crndata` bounding
// points (rows of `crxij`): a point whose kind in the output's record has bit 1 gets the row
// "model >= zmin", bit 2 the row "model <= zmax", bit 4 nothing. With no bounding point this is
// the plain least-squares fit of the used rows.
//
// The chosen bases come as flags and as their indices in increasing order (`cols`), as in the
// least-squares chain; only the chosen coefficients are written. They start at `preset` and stay
// so when `failed` is true: the bounds cannot be met at the points, the solver refused the
// problem, there is neither a used row nor a bounding row to fit, or memory ran out (code 51,
// location 64, in the store's status). No chosen basis: `failed` false, nothing written.
// Counts the call and its time in the constrained-fit statistics (run and output `iout`).
void trvclr(Store& s, const Array2<double>& xij, int ndata, int nbas, const Array2<double>& crxij, int crndata,
            const Array1<std::uint8_t>& chosen, std::span<const int> cols, const Array1<std::uint8_t>& rows,
            const Array2<double>& zdata, int iout, Array1<double>& beta, bool& failed);

// The work of the constrained fit's solver on a thread of its own.
struct ClrWork {
  std::vector<double> a, x, rwork;
  std::vector<int> ip;
};

// Whether trvclr's fit of k chosen bases fails (the same solve, bit for bit), for a caller that
// holds the problem itself and must not touch the store: `lay_out(a, ldw)` writes into the
// solver's matrix (leading dimension ldw) the bases' values and then the output's over the m used
// rows in increasing order, then the mg inequality rows of its bounding points (each value and
// the bound times the row's sign), as trvclr lays them out; ndata the data points. The solution,
// where it does not fail, is left in work.x. Counts nothing; throws std::bad_alloc without memory.
bool clr_fit_fails(ClrWork& work, int ndata, int m, int mg, int k,
                   const std::function<void(double*, std::ptrdiff_t)>& lay_out);

}  // namespace trv
