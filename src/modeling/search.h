#pragma once
// The searches of model building over the screened candidates of one output: exhaustive
// enumeration of the subsets of a size (`trvenum1`) and of every size (`trvenum`), the full fit
// with the noise estimate (`estimate_sigma`), forward build-up (`trvbuildup`) and backward step
// (`trvbackstep`), and the group-rule test that every search asks before it fits a subset.
//
// Every trial subset is built in the store's `thischoice` and fitted by `fit_subset` into
// `thisbeta`; the searches keep the chosen bases as increasing indices beside the flags, so that
// a trial costs work in its own bases, never in the number of candidates, and allocates nothing.
#include <cstdint>
#include <span>

#include "util/arrays.h"

namespace trv {

struct Store;


// True when `choice` breaks a group constraint of output k; leaves the selected groups in grpsel.
bool groupcon_violated(Store& s, int k, const Array1<std::uint8_t>& choice);

// The fit of the subset in `thischoice` (its bases `cols`, increasing) for output k into
// `thisbeta`: the constrained fit with the output's bounding points for a constrained output,
// else the least-squares chain.
void fit_subset(Store& s, int k, std::span<const int> cols, bool& failed);

// The criterion value of no model (a search's start), and the least value that stands for no model:
// a size whose best value is at or above it has found none yet.
inline constexpr double kNoModel = 1e31;
inline constexpr double kNoModelBelow = 1e30;

// The best model of exactly `size` screened bases that beats `bestmetric` (see trvenum).
void trvenum1(Store& s, int k, int size, double& bestmetric, double& bestmeanerr, double& bestsse, bool& failed);
// Enumeration of every size 1..T; returns the metric of the model kept (1e31 when none).
double trvenum(Store& s, int k, int T, bool& failed);
// The full fit of all screened bases: sigma, the full model, the basis scales; returns the
// coefficient bound of the mixed-integer formulation (1e31 when the fit failed).
double estimate_sigma(Store& s, int k);
// The output scale S of the best-subset program for output k: with `scalez` the mean of |z| over
// all points, else 1 (also when that mean is 0 or not finite).
double subset_output_scale(const Store& s, int k);

// How large the coefficients of output k's best subsets can be, as the best-subset program
// measures them (each times its basis scale, divided by S): a subset's best fit whose program
// objective (its error measure, or its largest deviation under MADp) is at most some value has
// no coefficient beyond `bound_for` that value. The zero model's objective is such a value for
// every subset where the zero model keeps the output's rows (always without bounding points),
// and the objective of any model the program may take is one for the best subset of its size.
class SubsetCoefficientReach {
 public:
  SubsetCoefficientReach(const Store& s, int k);
  // 1e31 (no bound) where none can be shown: the screened columns are dependent or nearly so.
  double bound_for(double objective) const;
  double zero_objective() const;
  // The program objective of a model of output k (its screened bases only); 1e31 when not finite.
  double objective_of_model(const Array1<std::uint8_t>& choice, const Array1<double>& beta) const;

 private:
  const Store& s_;
  int k_;
  double S_ = 1;
  bool mad_ = false, linear_ = false, relative_ = false, rows_ = false;
  double reach_ = -1;   // twice the largest 1 / d_j; negative: no bound
  double zz_ = 0;       // |z'|^2, each point weighted as the error measure weighs it
  double zsum_ = 0;     // sum of |z'|
  double spread_ = 0;   // length of the deviations a largest deviation of 1 allows
  double zero_mad_ = 0; // the zero model's largest deviation
};

// The coefficient bound handed to the best-subset program for output k: `bound` (from
// estimate_sigma), raised where needed so that the best fit of every subset that the zero model
// does not beat keeps it.
double subset_coefficient_bound(const Store& s, int k, double bound);
// Forward build-up and backward step from a start model; true when nothing was changed.
bool trvbuildup(Store& s, int k, int limit, double& bestmetric, double& bestmeanerr, double& bestsse,
                Array1<std::uint8_t>& choice, Array1<double>& beta);
bool trvbackstep(Store& s, int k, int limit, double& bestmetric, double& bestmeanerr, double& bestsse,
                 Array1<std::uint8_t>& choice, Array1<double>& beta);

}  // namespace trv
