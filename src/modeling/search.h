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

// How the enumeration of a size fits its subsets: through the Gram kernel when it applies and the
// size has enough subsets (automatic), always through the least-squares chain (reference), or
// through the kernel whatever the number of subsets (fast; tests and benchmarks).
enum class EnumPath : std::uint8_t { automatic, reference, fast };

// State of the searches kept in the store.
struct SearchState {
  // The full fit of the current output left an error, and succeeded (its SSE is a floor).
  bool fit_has_error = true;
  bool fullsse_valid = false;
  // Subsets fitted by the searches over the run (enumeration, build-up, back-step).
  long long trv_nsubsets = 0;
  // The enumeration's path and threads (0: one per core); below, the subsets the kernel scanned
  // and those of them it handed to the chain.
  EnumPath enum_path = EnumPath::automatic;
  int enum_threads = 0;
  // Fewest subsets of a block for each thread: starting a thread, and waiting for it on a busy
  // machine, costs about what a thread scans in a millisecond. (Tests lower it, so that small
  // problems run on several threads.)
  long long enum_thread_subsets = 1LL << 16;
  // Subsets a thread of the enumeration scans between two looks at the time budget (tests lower
  // it).
  long long enum_check_subsets = 1LL << 16;
  // The enumeration's widest vector pass where the processor has it (AVX-512); false keeps the
  // narrower one (tests compare the two).
  bool enum_wide = true;
  long long trv_kernel_subsets = 0, trv_kernel_refits = 0;
  // Blocks of the kernel cut short by the time budget during their scan.
  long long trv_kernel_cuts = 0;
  // Work: chosen bases as increasing indices, the screened bases, the combination of a size.
  Array1<int> search_cols, search_screened, search_comb;
};

// True when `choice` breaks a group constraint of output k; leaves the selected groups in grpsel.
bool groupcon_violated(Store& s, int k, const Array1<std::uint8_t>& choice);

// The fit of the subset in `thischoice` (its bases `cols`, increasing) for output k into
// `thisbeta`: the constrained fit with the output's bounding points for a constrained output,
// else the least-squares chain.
void fit_subset(Store& s, int k, std::span<const int> cols, bool& failed);

// The best model of exactly `size` screened bases that beats `bestmetric` (see trvenum).
void trvenum1(Store& s, int k, int size, double& bestmetric, double& bestmeanerr, double& bestsse, bool& failed);
// Enumeration of every size 1..T; returns the metric of the model kept (1e31 when none).
double trvenum(Store& s, int k, int T, bool& failed);
// The full fit of all screened bases: sigma, the full model, the basis scales; returns the
// coefficient bound of the mixed-integer formulation (1e31 when the fit failed).
double estimate_sigma(Store& s, int k);
// Forward build-up and backward step from a start model; true when nothing was changed.
bool trvbuildup(Store& s, int k, int limit, double& bestmetric, double& bestmeanerr, double& bestsse,
                Array1<std::uint8_t>& choice, Array1<double>& beta);
bool trvbackstep(Store& s, int k, int limit, double& bestmetric, double& bestmeanerr, double& bestsse,
                 Array1<std::uint8_t>& choice, Array1<double>& beta);

}  // namespace trv
