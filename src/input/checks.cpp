#include "input/checks.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/console.h"
#include "control/setters.h"
#include "control/messages.h"
#include "util/sort.h"
#include "control/store.h"
#include "control/timers.h"
#include "util/text.h"
#include "basis/candidates.h"
#include "basis/power_safety.h"
#include "input/setup.h"
#include "util/numfmt.h"

namespace trv {
namespace {

std::string trim_blanks_right(std::string_view text) { return std::string(trim_right(text)); }

std::string lower_copy(const std::string& text) {
  std::string t = trim_blanks_right(text);
  trv_lowercase(t, static_cast<int>(t.size()));
  return t;
}

}  // namespace

namespace {

// The first pair (i, j), i < j, of equal texts in the nested-loop order i outer, j inner:
// the smallest i that has a later twin, and its nearest twin. {0, 0} when all differ.
std::pair<int, int> first_equal_pair(const std::vector<std::string>& texts) {
  std::unordered_map<std::string, int> next_twin;  // text -> the latest index seen so far
  std::vector<int> twin(texts.size() + 1, 0);
  for (int k = static_cast<int>(texts.size()); k >= 1; --k) {
    auto [it, inserted] = next_twin.try_emplace(texts[static_cast<std::size_t>(k) - 1], k);
    if (!inserted) {
      twin[static_cast<std::size_t>(k)] = it->second;
      it->second = k;
    }
  }
  for (std::size_t k = 1; k < twin.size(); ++k) {
    if (twin[k] != 0) return {static_cast<int>(k), twin[k]};
  }
  return {0, 0};
}

std::vector<std::string> lower_labels(const TextArray& labels, int n) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) out.push_back(lower_copy(labels(i)));
  return out;
}

// Default labels, distinct labels, and the lower-case copies that expressions and solver
// models use as variable names.
void check_labels(Store& s) {
  if (!s.xlabels_defined) {
    for (int i = 1; i <= s.ninputs; ++i) s.xlabels(i) = "X" + int_text(i);
  }
  if (!s.zlabels_defined) {
    for (int j = 1; j <= s.noutputs; ++j) s.zlabels(j) = "Z" + int_text(j);
  }

  const std::vector<std::string> xl = lower_labels(s.xlabels, s.ninputs);
  const std::vector<std::string> zl = lower_labels(s.zlabels, s.noutputs);
  auto duplicate = [&](const std::string& label, const std::string& what, int detail) {
    trv_screen_line(s, "Found duplicate label " + label);
    trv_screen_line(s, "LABELS are identical for " + what);
    fail(s, 82, detail);
  };

  if (s.xlabels_defined || s.zlabels_defined) {
    std::unordered_map<std::string, int> first_output;
    for (int j = s.noutputs; j >= 1; --j) first_output[zl[static_cast<std::size_t>(j) - 1]] = j;
    for (int i = 1; i <= s.ninputs; ++i) {
      const auto it = first_output.find(xl[static_cast<std::size_t>(i) - 1]);
      if (it == first_output.end()) continue;
      return duplicate(s.xlabels(i),
                       "input variable " + int_text(i) + " and output variable " + int_text(it->second), 75);
    }
  }
  if (s.xlabels_defined) {
    if (const auto [i, j] = first_equal_pair(xl); i != 0)
      return duplicate(s.xlabels(i), "input variable " + int_text(i) + " and input variable " + int_text(j),
                       387);
  }
  if (s.zlabels_defined) {
    if (const auto [i, j] = first_equal_pair(zl); i != 0)
      return duplicate(s.zlabels(i),
                       "output variable " + int_text(i) + " and output variable " + int_text(j), 388);
  }

  if (s.xlabels_lc.resize({s.ninputs}) != 0) return void(fail(s, 51, 903));
  for (int i = 1; i <= s.ninputs; ++i) s.xlabels_lc(i) = xl[static_cast<std::size_t>(i) - 1];
  if (s.zlabels_lc.resize({s.noutputs}) != 0) return void(fail(s, 51, 904));
  for (int j = 1; j <= s.noutputs; ++j) s.zlabels_lc(j) = zl[static_cast<std::size_t>(j) - 1];
}

// The point arrays must hold the points the counts announce before anything reads them.
bool points_present(Store& s) {
  if (s.ndata > 0 && (s.xdata.extent(1) < s.ndata || s.xdata.extent(2) < s.ninputs)) return fail(s, 144, 901);
  if (s.nbank > 0 && (s.xbank.extent(1) < s.nbank || s.xbank.extent(2) < s.ninputs)) return fail(s, 144, 902);
  return true;
}

// Bounds, data range and constant inputs of every input not excluded.
void check_bounds_and_data(Store& s) {
  for (int i = 1; i <= s.ninputs; ++i) {
    const double lo = s.xmin(i), hi = s.xmax(i);
    const std::string label = trim_blanks_right(s.xlabels(i));
    // Points are sampled, scaled and written across the whole range: it must be a finite number.
    if (!std::isfinite(hi - lo) && !(lo > hi)) {
      trv_screen_line(s, "XMIN and XMAX of variable " + label + " must be finite numbers whose difference is finite");
      return void(fail(s, 8, 536));
    }
    if (s.exclude(i)) continue;
    if (lo == hi) {
      s.exclude(i) = 1;
      continue;
    }
    if (lo > hi) {
      trv_screen_line(s, "XMAX is smaller than XMIN for variable " + label);
      return void(fail(s, 40, 76));
    }
    for (int k = 1; k <= s.ndata + s.nbank; ++k) {
      const double v = k <= s.ndata ? s.xdata(k, i) : s.xbank(k - s.ndata, i);
      if (v < lo || v > hi) {
        trv_screen_line(s, "XDATA outside [XMIN, XMAX] range for variable " + label + " and data point " +
                               int_text(k));
        trv_screen_line(s, "Values read (xmin, xdata, xmax) =" + free_form_double(lo) + free_form_double(v) +
                               free_form_double(hi));
        return void(fail(s, 41, 77));
      }
    }
    if (!s.simulator_defined && s.nbank == 0) {
      double m = bignum, big_m = -bignum;
      for (int k = 1; k <= s.ndata; ++k) {
        const double v = s.xdata(k, i);
        if (v < m) m = v;
        if (v > big_m) big_m = v;
      }
      if (big_m <= m + s.nulltol) {
        s.exclude(i) = 1;
        trv_message(s, "Warning: excluding constant input " + trim_blanks(s.xlabels(i)));
        if (s.constant == 0) {
          trv_message(s, "Using constant basis instead");
          s.constant = 1;
        }
      }
    }
  }
}

int count_true(const Array1<std::uint8_t>& a, int n) {
  int c = 0;
  for (int k = 1; k <= n; ++k) c += a(k) ? 1 : 0;
  return c;
}

// The per-input and per-output arrays the user left out, the scaled bounds, the
// SNOBFIT arrays, the scale factors and the full least-squares errors.
void complete_arrays(Store& s) {
  const int n = s.ninputs, m = s.noutputs;
  s.trv_ninputs_active = n - count_true(s.exclude, n);

  if (!s.ignore_defined) {
    if (trv_mem_ensure_log(s.ignore, m) != 0) return void(fail(s, 51, 258));
    for (int j = 1; j <= m; ++j) s.ignore(j) = 0;
  } else {
    for (int j = 1; j <= m; ++j) s.trv_converged(j) = s.ignore(j);
    s.trv_nconverged = count_true(s.ignore, m);
  }
  if (!s.zisint_defined) {
    if (trv_mem_resize_log(s.zisint, m) != 0) return void(fail(s, 51, 259));
    for (int j = 1; j <= m; ++j) s.zisint(j) = 0;
  }
  if (!s.xisint_defined) {
    if (trv_mem_resize_log(s.xisint, n) != 0) return void(fail(s, 51, 260));
    for (int i = 1; i <= n; ++i) s.xisint(i) = 0;
  }
  if (s.zbounds_given) {
    if (!s.extrapxmin_defined) {
      if (trv_mem_resize_r8(s.extrapxmin, n) != 0) return void(fail(s, 51, 261));
      for (int i = 1; i <= n; ++i) s.extrapxmin(i) = s.xmin(i);
    }
    if (!s.extrapxmax_defined) {
      if (trv_mem_resize_r8(s.extrapxmax, n) != 0) return void(fail(s, 51, 262));
      for (int i = 1; i <= n; ++i) s.extrapxmax(i) = s.xmax(i);
    }
    // The bounds are kept over this box. A side given the wrong way round leaves the optimizer's
    // search an empty box, over which every model would count as keeping its bounds. (An input
    // that gets no bases may have its bounds either way round.)
    for (int i = 1; i <= n; ++i)
      if (!s.exclude(i) && s.extrapxmin(i) > s.extrapxmax(i)) {
        trv_screen_line(s, "EXTRAPXMAX is smaller than EXTRAPXMIN for variable " + trim_blanks_right(s.xlabels(i)));
        return void(fail(s, 40, 912));
      }
  }
  if (trv_mem_ensure_r8(s.xmin_scaled, n) != 0) return void(fail(s, 51, 263));
  if (trv_mem_ensure_r8(s.xmax_scaled, n) != 0) return void(fail(s, 51, 264));
  for (int i = 1; i <= n; ++i) {
    s.xmin_scaled(i) = s.xmin(i);
    s.xmax_scaled(i) = s.xmax(i);
  }

  if (trv_mem_ensure_r8(s.rwork, n) != 0) return void(fail(s, 51, 265));
  if (trv_mem_ensure_r8(s.snob_xbest, n) != 0) return void(fail(s, 51, 266));
  s.trv_snob_nreq = s.trv_ninputs_active + 6;
  if (trv_mem_ensure_r8(s.snob_dx, n) != 0) return void(fail(s, 51, 267));
  for (int i = 1; i <= n; ++i)
    s.snob_dx(i) = s.xisint(i) ? 1.0 : (s.xmax(i) - s.xmin(i)) * s.snobfitresolution;

  if (s.xscaling) {
    if (!s.xfactors_defined) {
      if (trv_mem_ensure_r8(s.xfactors, n) != 0) return void(fail(s, 51, 268));
      for (int i = 1; i <= n; ++i) {
        const double f = s.xmax(i) - s.xmin(i);
        s.xfactors(i) = f <= 1.0 ? 1.0 : f;
      }
    }
    for (int i = 1; i <= n; ++i) {
      s.xmin_scaled(i) = s.xmin(i) / s.xfactors(i);
      s.xmax_scaled(i) = s.xmax(i) / s.xfactors(i);
    }
  }

  if (trv_mem_ensure_r8(s.sseolr, m) != 0) return void(fail(s, 51, 269));
  for (int j = 1; j <= m; ++j) s.sseolr(j) = 1e50;
}

// One power list and the words that name it in the duplicate warning.
struct PowerList {
  Array1<double>& powers;
  int& count;
  const char* name;
  int detail_order, detail_copy, detail_resize;
};

// Removes every entry equal to `value` from the first `count` entries (later entries move up).
void remove_value(Array1<double>& list, int& count, double value) {
  int kept = 0;
  for (int k = 1; k <= count; ++k) {
    if (list(k) != value) list(++kept) = list(k);
  }
  count = kept;
}

bool holds_value(const Array1<double>& list, int count, double value) {
  for (int k = 1; k <= count; ++k) {
    if (list(k) == value) return true;
  }
  return false;
}

// Sorts a list ascending and removes the entries within 1e-10 of the one kept before them.
bool clean_power_list(Store& s, PowerList& l, int start_count) {
  if (l.count > 0) {
    Array1<int> order;
    Array1<double> copy;
    if (trv_mem_ensure_i4(order, l.count) != 0) return fail(s, 51, l.detail_order);
    if (trv_mem_ensure_r8(copy, l.count) != 0) return fail(s, 51, l.detail_copy);
    for (int k = 1; k <= l.count; ++k) {
      order(k) = k;
      copy(k) = l.powers(k);
    }
    int status = 0;
    qsort_real_asc(copy, order, l.count, status);
    if (status != 0) return fail(s, 51, l.detail_order);
    for (int k = 1; k <= l.count; ++k) l.powers(k) = copy(order(k));

    int kept = 1;
    for (int k = 2; k <= l.count; ++k) {
      const double p = l.powers(k);
      if (p - l.powers(kept) <= 1e-10) {
        trv_message(s, std::string("Warning: eliminating duplicate ") + l.name + " " + list_real_text(p));
      } else {
        l.powers(++kept) = p;
      }
    }
    l.count = kept;
  }
  if (l.count < start_count && trv_mem_resize_r8(l.powers, l.count) != 0) return fail(s, 51, l.detail_resize);
  return true;
}

// Zero and one leave the monomial list; every list is sorted and freed of duplicates.
void clean_power_lists(Store& s) {
  PowerList lists[] = {
      {s.monomialpower, s.mono, "monomial power", 270, 271, 272},
      {s.multi2power, s.multi2, "multi2power", 273, 274, 275},
      {s.multi3power, s.multi3, "multi3power", 276, 277, 278},
      {s.ratiopower, s.ratios, "ratio power", 279, 280, 281},
  };
  // A count above the stored list cannot be trusted past the list.
  for (PowerList& l : lists) {
    if (l.count > l.powers.extent()) l.count = l.powers.extent();
  }

  const int mono_start = s.mono;
  if (s.mono > 0) {
    if (holds_value(s.monomialpower, s.mono, 0.0)) {
      trv_message(s, "Warning: powers of 0 will be discarded from the set of basis functions.");
      if (s.constant == 0) trv_message(s, "Hint: use option CONSTANT instead of powers of 0.");
      remove_value(s.monomialpower, s.mono, 0.0);
    }
    if (holds_value(s.monomialpower, s.mono, 1.0)) {
      trv_message(s, "Warning: powers of 1 will be discarded from the set of basis functions.");
      if (!s.linfcns) trv_message(s, "Hint: use option LINFCNS instead of powers of 1.");
      remove_value(s.monomialpower, s.mono, 1.0);
    }
  }
  for (PowerList& l : lists) {
    const int start = &l == &lists[0] ? mono_start : l.count;
    if (!clean_power_list(s, l, start)) return;
  }
}

}  // namespace

void trv_check_labels_bounds_powers(Store& s) {
  trv_screen_line(s, "Checking input consistency and initializing data structures");
  s.usegpu = false;
  // The printed forms know the values 1 to 6 only; the callable interface applies no bounds.
  if (s.funform < 1 || s.funform > 6) s.funform = 1;

  check_labels(s);
  if (s.trvstatus != 0) return;

  if (!s.exclude_defined) {
    if (trv_mem_ensure_log(s.exclude, s.ninputs) != 0) return void(fail(s, 51, 257));
    for (int i = 1; i <= s.ninputs; ++i) s.exclude(i) = 0;
  }
  if (!points_present(s)) return;
  check_bounds_and_data(s);
  if (s.trvstatus != 0) return;
  complete_arrays(s);
  if (s.trvstatus != 0) return;

  s.npairs = saturated_count(input_pairs(s.ninputs));
  s.ntriples = saturated_count(input_triples(s.ninputs));
  if (s.linfcns) s.nlinbas = s.ninputs;

  clean_power_lists(s);
  if (s.trvstatus != 0) return;

  if (s.logfcns) {
    s.nlogbas = s.ninputs;
    if (trv_mem_ensure_log(s.log_allowed, s.nlogbas) != 0) return void(fail(s, 51, 282));
    trv_log_rule(s);
  }
}

void trv_check_input(Store& s) {
  // Each stage returns as soon as it sets a code; the later ones then do not run.
  void (*const stages[])(Store&) = {
      trv_check_labels_bounds_powers,  // labels, bounds, data, flags, scale factors, power lists
      trv_setup_bases,                 // candidate counts, basis arrays, texts, groups, safety
      trv_setup_expressions,           // custom expressions and transformed outputs
      trv_setup_basis_values,          // basis values at the data and bank points
      trv_setup_bounding_points,       // bounding points of constrained outputs, test row
      trv_setup_programs,              // simulator, term limits, GAMS, enumeration switch
      trv_setup_work_arrays,           // lasso and least-squares work arrays
      trv_setup_gams_and_sample,       // GAMS option strings, PERNO, initial sample size
  };
  // A large candidate set can take long to set up: the time budget holds here too.
  for (auto stage : stages) {
    stage(s);
    if (s.trvstatus != 0 || trv_time_exceeded(s)) return;
  }
}

}  // namespace trv
