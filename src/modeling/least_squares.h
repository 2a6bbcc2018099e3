#pragma once
// Least squares for one chosen subset of candidate bases: the chain of methods that every search
// calls for every trial subset (`trvolr`), its common fit check, and the methods themselves
// (one-term closed form, LAPACK's DGELS, normal equations by Gauss-Seidel; the constrained
// solver and the external optimizers as later steps).
//
// Every routine here shares one argument convention: the basis values `xij` (points by bases),
// `ndata` (rows considered), the chosen bases, a row mask, the output values `zdata` (points by
// outputs), the output index and the coefficients out. The chosen bases come twice: as flags
// over all candidates (what the stored model, the reports and the constrained solver use) and as
// their indices in increasing order (what the numerical loops run over). The two must describe
// the same set. A fit then costs work in the used rows and the chosen bases only, never in the
// number of candidates, and allocates nothing once the largest shape has been seen.
//
// Coefficients of bases outside the chosen set are not written by a fit; callers read only the
// chosen ones.
#include <cstdint>
#include <optional>
#include <span>

#include "util/arrays.h"

namespace trv {

struct Store;


// The least-squares fits of output k timed as one stretch, for as long as one lives: the fit
// timers (trv_time_olr, and olrtime(k) where the output has one) run from its start to its end,
// and what fits output k in between reads no clock for them (a reading is a system call of a
// microsecond or two, as long as a small fit). One started while another lives does nothing.
class LeastSquaresStretch {
 public:
  LeastSquaresStretch(Store& s, int k);
  ~LeastSquaresStretch();
  LeastSquaresStretch(const LeastSquaresStretch&) = delete;
  LeastSquaresStretch& operator=(const LeastSquaresStretch&) = delete;

 private:
  Store& s_;
  bool owner_ = false;
};

// The fit timers of output k started, or stopped, at one reading of the clock; within a
// LeastSquaresStretch of output k nothing (it times them), within one of another output only the
// output's own timer.
void olr_timers_start(Store& s, int k);
void olr_timers_stop(Store& s, int k);

// The coefficient vector of a fit in the debug blocks of the listing: the label "    beta      = "
// on its own line, then one value a line for bases 1..nbas, 0 for the bases outside the subset
// `cols` (their entries in `beta` may still hold an earlier fit's values).
void listing_subset_beta(Store& s, const Array1<double>& beta, int nbas, std::span<const int> cols);

// The fit of one subset of output `iout`. Tries the enabled methods in order (closed form for one
// term, DGELS, the constrained solver, Gauss-Seidel, then PERNO or GAMS as the last resort) and
// keeps the first fit that passes `olr_residuals`. `failed` is true when no accepted fit was
// produced. With no chosen basis or no used row it returns at once, `failed` false and `beta`
// untouched. Failures of memory (51) or time (68) are left in the store's status; the caller
// tests the status first, then `failed`.
void trvolr(Store& s, const Array2<double>& xij, int ndata, int nbas,
            const Array1<std::uint8_t>& chosen, std::span<const int> cols,
            const Array1<std::uint8_t>& rows, const Array2<double>& zdata, int iout,
            Array1<double>& beta, bool& failed);

// The fit check: true when `beta` is rejected. It must solve the normal equations of the used
// rows (`fitrows`) to within the tolerance and, when the method reported its sum of squared
// errors, agree with the recomputed one. Predictions that are not finite reject the fit.
// Leaves the predictions of the used rows in the store's `rwork`.
bool olr_residuals(Store& s, const Array2<double>& xij, int ndata, std::span<const int> cols,
                   const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata, int iout,
                   const Array1<double>& beta, std::optional<double> sse = std::nullopt);

// The one-term closed form: sum x(i,j) z(i) / sum x(i,j)^2 over the masked rows, 0 when the
// denominator is 0.
double olr_one_term(const Array2<double>& xij, int ndata, int j, const Array1<std::uint8_t>& mask,
                    const Array2<double>& zdata, int iout);

// Least squares (or, with fewer used rows than bases, the minimum-norm solution) by DGELS.
// True on failure: rank deficiency on the used rows (no status), or memory (51, location 14).
// Rank deficient are columns (rows, with fewer used rows than bases) that DGELS's factor shows
// dependent up to rounding (see factor_dependence): a repeated basis, or one that is a multiple
// or a sum of others. On success `sse` is the sum of squared residuals DGELS leaves below the
// solution.
bool trvdgels(Store& s, const Array2<double>& xij, int ndata, std::span<const int> cols, int nbas,
              const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata, int iout,
              Array1<double>& beta, double& sse);

// The first column (from 1) of the m x k factor at `f` (columns ld apart) that DGELS leaves of a
// matrix, R of its QR factorization when m >= k, L of its LQ factorization otherwise, whose
// diagonal entry is within rounding of zero beside the length of its column of R (row of L):
// the matrix's column (row) there is one of the space of those before it up to rounding, and a
// solve through it gives coefficients that only cancel rounding errors. 0 when there is none.
int factor_dependence(const double* f, int ld, int m, int k);

// The normal equations of the used rows solved by Gauss-Seidel sweeps from the one-term fits.
// True on failure: more bases than the prepared system holds, no convergence within the sweep
// limit, an update that is not finite, or (with no sweep limit) the time budget used up (68).
// On failure `beta` holds the last finite sweep values.
bool trvolrgsi(Store& s, const Array2<double>& xij, int ndata, std::span<const int> cols, int nbas,
               const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata, int iout,
               Array1<double>& beta);

// Step c of the chain (when `olrclr` is set): the constrained solver with no bounding points, a
// plain least-squares fit of the chosen bases over the used rows, coefficients into `beta`. Its
// own verdict is not used: the chain's check judges the coefficients (the `preset` values a
// failed solve leaves do not pass it).
void olr_constrained_fit(Store& s, const Array2<double>& xij, int ndata, int nbas,
                         const Array1<std::uint8_t>& chosen, std::span<const int> cols,
                         const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata,
                         int iout, Array1<double>& beta);

// The last resort of the chain: the fit as an optimisation problem solved by PERNO or by GAMS.
// True on failure. `has_coefficients` tells whether `beta` (at the chosen bases) and `sse` (the
// solver's optimal objective) hold an answer; without one the chain reports the fit as failed.
bool trvolrpno(Store& s, const Array2<double>& xij, int ndata, int nbas,
               const Array1<std::uint8_t>& chosen, std::span<const int> cols,
               const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata, int iout,
               Array1<double>& beta, double& sse, bool& has_coefficients);
bool trvolrgms(Store& s, const Array2<double>& xij, int ndata, int nbas,
               const Array1<std::uint8_t>& chosen, std::span<const int> cols,
               const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata, int iout,
               Array1<double>& beta, double& sse, bool& has_coefficients);

// Marks the used rows of a fit of output `iout` in the store's `fitrows`: rows 1..ndata where the
// mask and `simulated` both hold; returns their number, or -1 when `fitrows` cannot be made ndata
// long. The mask may be `fitrows` itself.
int mark_fit_rows(Store& s, const Array1<std::uint8_t>& rows, int ndata, int iout);

// The true entries of flags 1..nbas as increasing indices in cols(1..n); returns n, or -1 when
// `cols` cannot be made nbas long. For callers that hold only flags (one pass over the
// candidates).
int chosen_columns(const Array1<std::uint8_t>& flags, int nbas, Array1<int>& cols);

}  // namespace trv
