/*
 * Holds the one process-wide store and its lifecycle: the store is built on the first call to
 * store() with the option defaults applied, fail records a status code and location, and
 * reset_store writes every default group back, closes the run's files and then frees all arrays
 * through trv_release_all.
 */
#include "control/store.h"

#include "util/sort.h"

namespace trv {

Store::Store() { apply_option_defaults(*this); }

Store& store() {
  static Store s;
  return s;
}

bool fail(Store& s, int code, int detail) {
  s.trvstatus = code;
  s.trv_status_detail = detail;
  return false;
}

double input_scale(const Store& s, int j) {
  // Indices outside 1..extent fall back to 1.0 instead of reading xfactors, so input 0, or any
  // input before xfactors is sized, divides by 1.
  return s.xscaling && j >= 1 && j <= s.xfactors.extent() ? s.xfactors(j) : 1.0;
}

void trv_release_all(Store& s) {
  // Assigning fresh groups frees each tracked array through its own release, which keeps the
  // memory total right; arrays that do not exist are skipped by construction.
  static_cast<InputArrays&>(s) = InputArrays{};
  static_cast<OutputArrays&>(s) = OutputArrays{};
  static_cast<DataArrays&>(s) = DataArrays{};
  static_cast<PowerLists&>(s) = PowerLists{};
  static_cast<ExpressionTexts&>(s) = ExpressionTexts{};
  static_cast<GroupTables&>(s) = GroupTables{};
  static_cast<BasisArrays&>(s) = BasisArrays{};
  static_cast<LassoArrays&>(s) = LassoArrays{};
  static_cast<LeastSquaresWork&>(s) = LeastSquaresWork{};
  static_cast<SearchState&>(s) = SearchState{};
  // crset is a plain vector of per-output records, not an array group, so it is emptied and its
  // capacity returned separately.
  s.crset.clear();
  s.crset.shrink_to_fit();
  sort_release();
}

void reset_store(Store& s) {
  apply_option_defaults(s);
  static_cast<DefinedFlags&>(s) = DefinedFlags{};
  static_cast<RunState&>(s) = RunState{};
  static_cast<Counts&>(s) = Counts{};
  static_cast<Timers&>(s) = Timers{};
  if (s.listing.is_open()) s.listing.close();
  if (s.tracefile.is_open()) s.tracefile.close();
  if (s.grps.is_open()) s.grps.close();
  trv_mem_reset_limits();
  trv_release_all(s);
}

}  // namespace trv
