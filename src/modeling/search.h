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
// The coefficient bound handed to the best-subset program for output k: `bound` (from
// estimate_sigma), raised where needed so that the least-squares fit of every subset keeps it
// (for an output with bounds, every fit under the bounding points that errs no more than 0 does).
double subset_coefficient_bound(const Store& s, int k, double bound);
// Forward build-up and backward step from a start model; true when nothing was changed.
bool trvbuildup(Store& s, int k, int limit, double& bestmetric, double& bestmeanerr, double& bestsse,
                Array1<std::uint8_t>& choice, Array1<double>& beta);
bool trvbackstep(Store& s, int k, int limit, double& bestmetric, double& bestmeanerr, double& bestsse,
                 Array1<std::uint8_t>& choice, Array1<double>& beta);

}  // namespace trv
