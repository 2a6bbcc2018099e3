/*
 * Decides which option names are counts that size arrays, and sizes those arrays once a count is
 * set. create_count_arrays first estimates the bytes a count's arrays take together and refuses
 * the count when trv_mem_fits rejects that total, so no array is made for a count the machine
 * cannot hold. It then ensures each array and, for the outputs, fills the per-output flags,
 * tolerances and term limits with their starting values. trv_grow_group_arrays grows the four
 * parallel group-constraint arrays together under one shared capacity.
 */
#include "control/sizes.h"

#include <algorithm>

#include "control/messages.h"
#include "control/store.h"

namespace trv {

// These are the counts that trv_set_int refuses to change once their defined flag is set.
bool is_fixed_size_option(std::string_view name) {
  return name == "ninputs" || name == "noutputs" || name == "ngroups" || name == "ntrans" ||
         name == "ncustombas" || name == "crncustom";
}

// trv_set_int checks each count listed here with count_value_ok before storing it; the fixed-size
// counts are included, along with the power-list and data counts.
bool is_array_count(std::string_view name) {
  constexpr std::string_view kCounts[] = {"ninputs", "noutputs", "ngroups", "ntrans",   "ncustombas",
                                          "crncustom", "mono",   "multi2",  "multi3",   "ratios",
                                          "ndata",   "npredata", "nsample", "ntestsets"};
  for (std::string_view c : kCounts)
    if (c == name) return true;
  return false;
}

namespace {

// Bytes that the arrays of a count take together (texts at their field length), so that a count
// the machine cannot hold is refused before any of its arrays is made.
double count_bytes(const Store& s, std::string_view name) {
  constexpr double label = 128, expression = 8192, real = 8, integer = 4, logical = 1;
  // A negative count is counted as zero, so the estimate is never negative.
  auto n = [](int count) { return static_cast<double>(count < 0 ? 0 : count); };
  if (name == "ninputs") return n(s.ninputs) * (2 * real + 2 * label);
  if (name == "noutputs") return n(s.noutputs) * (2 * label + 6 * logical + 4 * real + integer);
  if (name == "ngroups") return n(s.ngroups) * logical;
  // For example, ninputs 3, noutputs 5 and ntrans 2 give 2*8192 + 6*(128+8) = 17200 bytes.
  if (name == "ntrans") return n(s.ntrans) * expression + n(s.ninputs + s.noutputs - s.ntrans) * (label + real);
  if (name == "ncustombas") return n(s.ncustombas) * 2 * expression;
  if (name == "crncustom") return n(s.crncustom) * (expression + integer);
  if (name == "mono") return n(s.mono) * real;
  if (name == "multi2") return n(s.multi2) * real;
  if (name == "multi3") return n(s.multi3) * real;
  if (name == "ratios") return n(s.ratios) * real;
  return 0;
}

}  // namespace

bool create_count_arrays(Store& s, std::string_view name) {
  // The size check comes before any array is made, so a refused count leaves every array as it
  // was.
  if (!trv_mem_fits(count_bytes(s, name))) return false;
  if (name == "ninputs") {
    const int n = s.ninputs;
    return trv_mem_ensure_r8(s.xmin, n) == 0 && trv_mem_ensure_r8(s.xmax, n) == 0 &&
           trv_mem_ensure_c128(s.xlabels, n) == 0 && trv_mem_ensure_c128(s.xlabels_lc, n) == 0;
  }
  if (name == "noutputs") {
    const int n = s.noutputs;
    // Every output starts as a base output; setting ntrans later subtracts the transformed ones.
    s.trv_nbase_outputs = n;
    if (trv_mem_ensure_c128(s.zlabels, n) != 0 || trv_mem_ensure_c128(s.zlabels_lc, n) != 0) return false;
    for (auto* a : {&s.trv_converged, &s.zmin_given, &s.zmax_given, &s.customcon_given, &s.constrained,
                    &s.hasgroupcon}) {
      if (trv_mem_ensure_log(*a, n) != 0) return false;
      // The flags are cleared after each sizing, so entries left from an earlier count do not
      // carry over.
      for (int k = 1; k <= n; ++k) (*a)(k) = 0;
    }
    const std::pair<Array1<double>*, double> tolerances[] = {
        {&s.tolmeanerror, 0.0}, {&s.tolrelmetric, 1e-6}, {&s.tolmaxerror, 0.05}, {&s.tolabsmetric, 1e-6}};
    for (const auto& [a, v] : tolerances) {
      if (trv_mem_ensure_r8(*a, n) != 0) return false;
      for (int k = 1; k <= n; ++k) (*a)(k) = v;
    }
    if (trv_mem_ensure_i4(s.maxterms, n) != 0) return false;
    // trv_set_int with the name "maxterms" overwrites every entry that is set here.
    for (int k = 1; k <= n; ++k) s.maxterms(k) = -1;
    return true;
  }
  if (name == "ngroups") return trv_mem_ensure_log(s.grpsel, s.ngroups) == 0;
  if (name == "ntrans") {
    s.trv_nbase_outputs = s.noutputs - s.ntrans;
    // More transformed outputs than outputs is refused later; never ask for a negative size here.
    const int nvars = std::max(s.ninputs + s.trv_nbase_outputs, 0);
    return trv_mem_ensure_c8192(s.transforms, s.ntrans) == 0 && trv_mem_ensure_c128(s.trans_vars, nvars) == 0 &&
           trv_mem_ensure_r8(s.trans_vals, nvars) == 0;
  }
  if (name == "ncustombas")
    return trv_mem_ensure_c8192(s.custombas, s.ncustombas) == 0 &&
           trv_mem_ensure_c8192(s.custombas_lc, s.ncustombas) == 0;
  if (name == "crncustom")
    return trv_mem_ensure_c8192(s.customcon, s.crncustom) == 0 && trv_mem_ensure_i4(s.crcustomind, s.crncustom) == 0;
  if (name == "mono") return trv_mem_ensure_r8(s.monomialpower, s.mono) == 0;
  if (name == "multi2") return trv_mem_ensure_r8(s.multi2power, s.multi2) == 0;
  if (name == "multi3") return trv_mem_ensure_r8(s.multi3power, s.multi3) == 0;
  if (name == "ratios") return trv_mem_ensure_r8(s.ratiopower, s.ratios) == 0;
  // The data and test-set counts size no arrays here, so they always succeed.
  return true;
}

bool trv_grow_group_arrays(Store& s, int n) {
  // When n fits the capacity and the arrays already reach it, nothing is resized; otherwise the
  // capacity doubles only if n exceeds it.
  if (n <= s.groupcon_capacity && s.groupcon_grp.size() >= s.groupcon_capacity) return false;
  const int cap = (n <= s.groupcon_capacity) ? s.groupcon_capacity : 2 * s.groupcon_capacity;
  s.groupcon_capacity = cap;
  // Each array reports code 51 with its own location, so the message shows which of the four
  // resizes failed.
  if (trv_mem_resize_i4(s.groupcon_grp, cap) != 0) return !fail(s, 51, 382);
  if (trv_mem_resize_i4(s.groupcon_type, cap) != 0) return !fail(s, 51, 383);
  if (trv_mem_resize_i4(s.groupcon_out, cap) != 0) return !fail(s, 51, 384);
  if (trv_mem_resize_i4(s.groupcon_par, cap) != 0) return !fail(s, 51, 88);
  return false;
}

}  // namespace trv
