// Set-up of the custom expressions (custom bases, custom constraints, output transformations),
// the transformed outputs at the given points, and the bounding-point records of constrained
// outputs.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "basis/candidates.h"
#include "basis/evaluate.h"
#include "basis/expression/expression.h"
#include "control/messages.h"
#include "util/random.h"
#include "control/store.h"
#include "util/text.h"
#include "input/setup.h"
#include "util/numfmt.h"

namespace trv {
namespace {

std::span<const std::string> names_of(const TextArray& a, int n) {
  return {a.data(), static_cast<std::size_t>(std::clamp(n, 0, a.extent()))};
}

// Whether a whole token `name` stands in `text`.
bool holds_token(const std::string& text, std::string_view name) {
  std::string copy = text;
  replace_token(copy, name, "#");
  return copy != text;
}

// After a syntax error: a label that begins with a function's name is read as that function
// ("cost" as cos, then "Missing opening parenthesis"), which the report alone does not show.
void hint_function_labels(Store& s, const std::string& text, std::span<const std::string> names) {
  for (const std::string& name : names) {
    const std::string_view function = fs_function_prefix(name);
    if (function.empty() || !holds_token(text, name)) continue;
    trv_message(s, "Hint: the label " + name + " begins with the function name " + std::string(function) +
                       ", which an expression reads in its place: give that variable another label");
  }
}

// After a syntax error: two forms that the listing prints but expressions do not read, which a
// term copied from a model brings along: ln( for log(, and a signed power or factor (x^-1).
void hint_printed_forms(Store& s, const std::string& text) {
  std::string t;
  for (char c : text)
    if (c != ' ' && c != '\t') t += c;
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t p = t.find("ln("); p != std::string::npos; p = t.find("ln(", p + 1)) {
    if (p > 0 && word_char(t[p - 1])) continue;
    trv_message(s, "Hint: the natural logarithm is written log( in an expression; the listing prints it as ln(");
    break;
  }
  for (std::size_t p = 0; p + 1 < t.size(); ++p) {
    if (std::string_view("+-*/^").find(t[p]) != std::string_view::npos && (t[p + 1] == '-' || t[p + 1] == '+')) {
      trv_message(s, "Hint: a sign stands only at the start of an expression or after (: write x^(-1) and "
                     "2*(-x), where the listing prints x^-1");
      break;
    }
  }
}

// Output labels that an expression may not read (outputs first to last), whose labels they are,
// and what the expression reads instead.
struct Unreadable {
  int first, last;
  std::string_view whose;
  std::string reads;
};

// After a syntax error: the label of an output that this kind of expression may not read is
// reported as an invalid element, as a misspelt name would be; say whose label it is and what the
// expression reads instead.
void hint_unreadable_labels(Store& s, const std::string& text, const Unreadable& u) {
  for (int o = std::max(u.first, 1); o <= std::min({u.last, s.noutputs, s.zlabels_lc.extent()}); ++o) {
    if (!holds_token(text, s.zlabels_lc(o))) continue;
    trv_message(s, "Hint: " + trim_blanks(s.zlabels(o)) + " is the label of " + std::string(u.whose) + ": " + u.reads);
  }
}

// Compiles `text` into entry i; a result of 2 (no memory) and any other failure set their codes.
bool compile(Store& s, int i, const std::string& text, std::span<const std::string> names, const Unreadable& others,
             int memory_detail, int syntax_code, int syntax_detail) {
  const int r = fs_parse(s.expr_table, i, text, names);
  if (r == 0) return true;
  if (r == 2) return fail(s, 51, memory_detail);
  hint_function_labels(s, text, names);
  hint_unreadable_labels(s, text, others);
  hint_printed_forms(s, text);
  return fail(s, syntax_code, syntax_detail);
}

bool compile_custom_bases(Store& s) {
  const int n = s.ncustombas;
  if (s.custombas_lc.resize({n}) != 0) return fail(s, 51, 79);
  for (int k = 1; k <= n; ++k) {
    s.custombas_lc(k) = k <= s.custombas.extent() ? s.custombas(k) : std::string();
    trv_lowercase(s.custombas_lc(k), static_cast<int>(s.custombas_lc(k).size()));
  }
  for (int k = 1; k <= n; ++k) {
    const Unreadable outputs{1, s.noutputs, "an output", "a custom basis reads the input labels only"};
    if (!compile(s, k, s.custombas_lc(k), names_of(s.xlabels_lc, s.ninputs), outputs, 79, 79, 80)) return false;
  }
  trv_mem_free(s.custombas_lc);
  trv_mem_free(s.custombas);
  return true;
}

bool compile_custom_constraints(Store& s) {
  const int n = s.ninputs;
  std::vector<std::string> vars;
  try {
    vars.assign(static_cast<std::size_t>(n) + 1, std::string());
  } catch (const std::bad_alloc&) {
    return fail(s, 51, 326);
  }
  if (trv_mem_ensure_r8(s.crcust_vals, static_cast<std::int64_t>(n) + 1) != 0) return fail(s, 51, 327);
  for (int i = 1; i <= n; ++i) vars[static_cast<std::size_t>(i) - 1] = s.xlabels_lc(i);
  for (int k = 1; k <= s.crncustom; ++k) {
    const int o = s.crcustomind(k);
    if (o < 1 || o > s.noutputs) return fail(s, 83, 907);
    vars.back() = s.zlabels_lc(o);
    const int r = fs_parse(s.expr_table, s.ncustombas + k, s.customcon(k), vars);
    if (r == 2) return fail(s, 51, 81);
    if (r != 0) {
      hint_function_labels(s, s.customcon(k), vars);
      const std::string reads = "custom constraint " + int_text(k) + " reads the input labels and the label of " +
                                "its output, " + trim_blanks(s.zlabels(o)) + ", only";
      hint_unreadable_labels(s, s.customcon(k), {1, o - 1, "another output", reads});
      hint_unreadable_labels(s, s.customcon(k), {o + 1, s.noutputs, "another output", reads});
      hint_printed_forms(s, s.customcon(k));
      trv_screen_line(s, "Syntax error in custom constraint " + int_text(k));
      return fail(s, 84, 82);
    }
  }
  return true;
}

// The variables of a transformation at one point: its inputs, then its base outputs.
void load_point(Store& s, const Array2<double>& x, const Array2<double>& z, int row) {
  const int n = s.ninputs;
  for (int i = 1; i <= n; ++i) s.trans_vals(i) = x(row, i);
  for (int j = 1; j <= s.trv_nbase_outputs; ++j) s.trans_vals(n + j) = z(row, j);
}

bool transform_outputs(Store& s) {
  const int n = s.ninputs, nbase = s.trv_nbase_outputs;
  const int first_entry = s.ncustombas + s.crncustom;
  if (s.trans_vars.resize({static_cast<std::int64_t>(n) + nbase}) != 0) return fail(s, 51, 83);
  if (s.trans_vals.resize({static_cast<std::int64_t>(n) + nbase}) != 0) return fail(s, 51, 83);
  for (int i = 1; i <= n; ++i) s.trans_vars(i) = s.xlabels_lc(i);
  for (int j = 1; j <= nbase; ++j) s.trans_vars(n + j) = s.zlabels_lc(j);
  for (int t = 1; t <= s.ntrans; ++t) {
    std::string& text = s.transforms(t);
    trv_lowercase(text, static_cast<int>(text.size()));
    const Unreadable transformed{nbase + 1, s.noutputs, "a transformed output",
                                 "a transformation reads the input labels and the labels of the outputs that are "
                                 "not transformed"};
    if (!compile(s, first_entry + t, text, names_of(s.trans_vars, n + nbase), transformed, 83, 95, 84)) return false;
  }
  trv_mem_free(s.trans_vars);

  // Data and bank points: an output whose transformation is unstable is dropped for the run.
  const bool outputs_present =
      (s.ndata < 1 || (s.zdata.extent(1) >= s.ndata && s.zdata.extent(2) >= s.noutputs)) &&
      (s.nbank < 1 || (s.zbank.extent(1) >= s.nbank && s.zbank.extent(2) >= s.noutputs));
  if (!outputs_present) return fail(s, 145, 908);
  for (int k = 1; k <= s.ndata + s.nbank; ++k) {
    const bool data_point = k <= s.ndata;
    const int row = data_point ? k : k - s.ndata;
    Array2<double>& z = data_point ? s.zdata : s.zbank;
    load_point(s, data_point ? s.xdata : s.xbank, z, row);
    for (int t = 1; t <= s.ntrans; ++t) {
      const int o = nbase + t;
      if (s.ignore(o)) continue;
      if (trv_transform_reads_missing(s, z, row, t)) {
        z(row, o) = s.preset;
        if (data_point && s.simulated.extent(1) >= row) s.simulated(row, o) = 0;
        continue;
      }
      const double v = fs_eval(s.expr_table, first_entry + t, s.trans_vals.data());
      if (s.expr_table.fs_eval_error > 0) {
        trv_message(s, "Data point " + int_text(k) + " cannot be evaluated.");
        trv_message(s, trv_transform_failure_line(s, t));
        return fail(s, 126, 85);
      }
      if (std::fabs(v) > 1e10 || std::isnan(v)) {
        s.ignore(o) = 1;
        s.trv_converged(o) = 1;
        ++s.trv_nconverged;
        trv_message(s, "Warning: ignoring numerically unstable output " + trim_blanks(s.zlabels(o)));
        continue;
      }
      z(row, o) = v;
    }
  }

  // Given test points, numbered through the test sets in order; every transformation is
  // evaluated, for ignored outputs too.
  int k = 0;
  const int sets = std::min(s.ntestsets, s.ntestdata_set.extent());
  for (int set = 1; set <= sets; ++set) {
    for (int j = 1; j <= s.ntestdata_set(set); ++j) {
      ++k;
      if (k > s.xtestdata.extent(1) || k > s.ztestdata.extent(1)) return true;
      load_point(s, s.xtestdata, s.ztestdata, k);
      for (int t = 1; t <= s.ntrans; ++t) {
        if (trv_transform_reads_missing(s, s.ztestdata, k, t)) {
          s.ztestdata(k, nbase + t) = s.preset;
          continue;
        }
        const double v = fs_eval(s.expr_table, first_entry + t, s.trans_vals.data());
        if (s.expr_table.fs_eval_error > 0) {
          trv_message(s, "Data point " + int_text(j) + " of test set " + int_text(set) + " cannot be evaluated.");
          trv_message(s, trv_transform_failure_line(s, t));
          return fail(s, 126, 86);
        }
        s.ztestdata(k, nbase + t) = v;
      }
    }
  }
  return true;
}

// Constrained regression cannot bound trigonometric bases over the box.
bool refuse_trigonometric(Store& s) {
  const BasisLayout L = basis_layout(s);
  auto some_active = [&](int family) {
    for (std::int64_t k = L.first(family); k <= L.last(family); ++k) {
      if (s.active(k)) return true;
    }
    return false;
  };
  if (s.sinfcns && some_active(family_sin)) return fail(s, 134, 251);
  if (s.cosfcns && some_active(family_cos)) return fail(s, 134, 252);
  for (std::int64_t k = L.first(family_custom); k <= L.last(family_custom); ++k) {
    if (!s.active(k)) continue;
    if (holds_token(s.bastext_pno(k), "sin")) return fail(s, 134, 253);
    if (holds_token(s.bastext_pno(k), "cos")) return fail(s, 134, 254);
  }
  return true;
}

// True when output o has valid data values and every one lies within 100 crtol of its one bound
// (above zmin, or below zmax, by less than that, or beyond it).
bool values_near_bound(const Store& s, int o) {
  bool any = false;
  for (int i = 1; i <= s.ndata; ++i) {
    if (!s.simulated(i, o)) continue;
    // On either side of the bound: values far beyond it do not lie within 100 CRTOL of it.
    const double z = s.zdata(i, o), span = s.zmin_given(o) ? z - s.zmin(o) : s.zmax(o) - z;
    if (!(std::fabs(span) < 100 * s.crtol)) return false;
    any = true;
  }
  return any;
}

}  // namespace

bool trv_transform_reads_missing(const Store& s, const Array2<double>& z, int row, int t) {
  const int entry = s.ncustombas + s.crncustom + t;
  for (int k = 1; k <= s.trv_nbase_outputs; ++k)
    if (std::fabs(z(row, k) - s.preset) <= 1e-4 && fs_uses_variable(s.expr_table, entry, s.ninputs + k))
      return true;
  return false;
}

std::string trv_transform_failure_line(const Store& s, int t) {
  return "The transformation of output " + trim_blanks(s.zlabels(s.trv_nbase_outputs + t)) + " has no value there.";
}

void trv_setup_expressions(Store& s) {
  // A given output value equal to the missing-value marker is no data: the point does not count
  // for that output, as for a point the simulator could not compute.
  if (s.simulated.extent(1) >= s.ndata && s.zdata.extent(1) >= s.ndata) {
    for (int i = 1; i <= s.ndata; ++i)
      for (int k = 1; k <= std::min<long long>(s.trv_nbase_outputs, s.simulated.extent(2)); ++k)
        if (std::fabs(s.zdata(i, k) - s.preset) <= 1e-4) s.simulated(i, k) = 0;
  }
  if (s.customcon_defined || s.ncustombas_defined || s.ntrans_defined) {
    const int entries = s.crncustom + s.ncustombas + s.ntrans;
    if (trv_expr_alloc(s.expr_table, entries) != 0) return void(fail(s, 51, 78));
    s.fs_table_allocated = true;
    if (s.ncustombas_defined && !compile_custom_bases(s)) return;
    if (s.customcon_defined && !compile_custom_constraints(s)) return;
    if (s.ntrans_defined && !transform_outputs(s)) return;
  }
  trv_mem_free(s.xmin_scaled);
  trv_mem_free(s.xmax_scaled);
}

void trv_setup_bounding_points(Store& s) {
  const int n = s.ninputs, m = s.noutputs;
  try {
    s.crset.clear();
    s.crset.resize(static_cast<std::size_t>(std::max(m, 0)));
  } catch (const std::bad_alloc&) {
    return void(fail(s, 51, 332));
  }
  if (s.zbounds_given) {
    const int initial = std::max(s.crninitial, 0);
    const int rows = std::max(s.crninitial, 1);
    if (!s.crnviol_defined) s.crnviol = 2 * n;
    for (CRELEM& r : s.crset) {
      r.nalloc = rows;
      if (trv_mem_ensure_r8_2d(r.crxdata, rows, n) != 0) return void(fail(s, 51, 333));
      if (trv_mem_ensure_r8_2d(r.crxij, rows, s.nbas) != 0) return void(fail(s, 51, 334));
      if (trv_mem_ensure_i4(r.crflag, rows) != 0) return void(fail(s, 51, 335));
      if (trv_mem_ensure_i4(r.crtype, rows) != 0) return void(fail(s, 51, 336));
      for (int& t : r.crtype) t = 0;
      for (double& v : r.crxij) v = s.preset;
    }
    // One draw serves every output.
    for (int k = 1; k <= initial; ++k) {
      for (int i = 1; i <= n; ++i) {
        const double u = rand_mcg(s.seed);
        const double v = s.extrapxmin(i) + (s.extrapxmax(i) - s.extrapxmin(i)) * u;
        for (CRELEM& r : s.crset) r.crxdata(k, i) = v;
      }
    }
    for (int o = 1; o <= m; ++o) {
      CRELEM& r = s.crset[static_cast<std::size_t>(o) - 1];
      r.crndata = initial;
      if (s.xscaling) {
        for (int i = 1; i <= n; ++i)
          for (int k = 1; k <= initial; ++k) r.crxdata(k, i) /= s.xfactors(i);
      }
      const int type = (s.zmin_given(o) && s.zmax_given(o)) ? 3 : s.zmin_given(o) ? 1 : s.zmax_given(o) ? 2 : 0;
      for (int k = 1; k <= initial; ++k) {
        trv_eval_bases(s, r.crxdata, r.crxij, k, true);
        r.crflag(k) = 1;
        r.crtype(k) = type + (s.customcon_given(o) ? 4 : 0);
      }
      if (s.zmin_given(o) || s.zmax_given(o) || s.customcon_given(o)) s.constrained(o) = 1;
      // The run goes on, but every fit of such an output breaks one of its bounds.
      if (s.zmin_given(o) && s.zmax_given(o) && s.zmin(o) > s.zmax(o))
        trv_message(s, "Warning: ZMIN of output " + trim_blanks(s.zlabels(o)) +
                           " is above its ZMAX; no model can keep both bounds.");
      // A bound counts as broken only beyond CRTOL, in the output's own units: bounds closer than
      // that (an output of magnitude 1e-6 within [0, 1e-6]) are hardly held at all.
      else if (s.zmin_given(o) && s.zmax_given(o) && s.zmax(o) - s.zmin(o) < 100 * s.crtol)
        trv_message(s, "Warning: ZMIN and ZMAX of output " + trim_blanks(s.zlabels(o)) +
                           " are less than 100 CRTOL apart; its model may break them by up to CRTOL. "
                           "Scale the output (a transformation) or lower CRTOL.");
      // One bound alone: the same where the output's values all lie within 100 CRTOL of it (a
      // yield of some 1e-7 bounded below by 0).
      else if (s.zmin_given(o) != s.zmax_given(o) && values_near_bound(s, o))
        trv_message(s, "Warning: the values of output " + trim_blanks(s.zlabels(o)) + " lie within 100 CRTOL of its " +
                           (s.zmin_given(o) ? "ZMIN" : "ZMAX") + "; its model may break it by up to CRTOL. "
                           "Scale the output (a transformation) or lower CRTOL.");
    }
    bool any_constrained = false;
    for (int o = 1; o <= m; ++o) any_constrained = any_constrained || s.constrained(o);
    if (any_constrained && !refuse_trigonometric(s)) return;
  }

  const std::int64_t test_points = static_cast<std::int64_t>(s.ntestdata) + s.ntestsample;
  if (test_points > 0 && trv_mem_ensure_r8_2d(s.xijtest, 1, s.nbas) != 0) return void(fail(s, 51, 337));
}

}  // namespace trv
