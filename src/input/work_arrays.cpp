/*
 * Sizes the work arrays that grow with the problem: the lasso vectors for each data point and each
 * basis, and the row tables of the group sections. Each function returns false on success and true
 * on failure, after fail has set code 51 and a detail number that names the array that could not
 * be had.
 */
#include "input/work_arrays.h"

#include "control/store.h"

namespace trv {
namespace {
// Returns true, so a caller can write return failed(s, detail) and keep the true-on-failure rule.
bool failed(Store& s, int detail) {
  fail(s, 51, detail);
  return true;
}
}  // namespace

bool trv_alloc_work_arrays(Store& s) {
  // With no data the four per-point vectors are skipped; trv_size_work_arrays sizes the same four
  // to trv_point_capacity.
  if (s.ndata > 0) {
    if (trv_mem_ensure_r8(s.lasso_fit, s.ndata) != 0) return failed(s, 355);
    if (trv_mem_ensure_r8(s.lasso_resid, s.ndata) != 0) return failed(s, 356);
    if (trv_mem_ensure_r8(s.lasso_partres, s.ndata) != 0) return failed(s, 357);
    if (trv_mem_ensure_r8(s.lasso_kktres, s.ndata) != 0) return failed(s, 358);
  }
  const int nb = s.nbas_lasso;
  if (trv_mem_ensure_r8(s.lasso_b, nb) != 0) return failed(s, 361);
  if (trv_mem_ensure_r8(s.lasso_bold, nb) != 0) return failed(s, 362);
  if (trv_mem_ensure_r8(s.lasso_relchg, nb) != 0) return failed(s, 363);
  if (trv_mem_ensure_log_2d(s.lasso_active, s.npenl, nb) != 0) return failed(s, 364);
  if (trv_mem_ensure_log(s.lasso_workset, nb) != 0) return failed(s, 365);
  if (trv_mem_ensure_log(s.lasso_kktviol, nb) != 0) return failed(s, 366);
  if (trv_mem_ensure_log(s.lasso_actset, nb) != 0) return failed(s, 367);
  return false;
}

bool trv_size_work_arrays(Store& s) {
  const int n = s.trv_point_capacity;
  if (trv_mem_ensure_r8(s.lasso_fit, n) != 0) return failed(s, 373);
  if (trv_mem_ensure_r8(s.lasso_resid, n) != 0) return failed(s, 374);
  if (trv_mem_ensure_r8(s.lasso_partres, n) != 0) return failed(s, 375);
  if (trv_mem_ensure_r8(s.lasso_kktres, n) != 0) return failed(s, 376);
  return false;
}

bool trv_grow_reader_arrays(Store& s, int n) {
  // Nothing to do when row n fits and grp_id already holds the whole capacity.
  if (n <= s.groups_capacity && s.grp_id.size() >= s.groups_capacity) return false;
  const int old = s.grp_id.size();
  // A row beyond the capacity doubles it once: capacity 8 and n = 9 give 16. A row within it only
  // brings shorter tables up to the capacity.
  const int cap = (n <= s.groups_capacity) ? s.groups_capacity : 2 * s.groups_capacity;
  s.groups_capacity = cap;
  if (trv_mem_resize_i4(s.grp_id, cap) != 0) return failed(s, 377);
  if (trv_mem_resize_i4(s.grp_type, cap) != 0) return failed(s, 378);
  if (trv_mem_resize_i4(s.grp_index, cap) != 0) return failed(s, 379);
  if (trv_mem_resize_i4(s.grp_line, cap) != 0) return failed(s, 380);
  if (trv_mem_resize_r8(s.grp_power, cap) != 0) return failed(s, 381);
  // Only the new rows old+1 to cap are zeroed, so rows already read keep their values.
  for (int k = old + 1; k <= cap; ++k) {
    s.grp_id(k) = 0;
    s.grp_type(k) = 0;
    s.grp_index(k) = 0;
    s.grp_line(k) = 0;
    s.grp_power(k) = 0.0;
  }
  return false;
}


}  // namespace trv
