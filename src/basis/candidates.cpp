// Generation of the candidate-basis table: the order of the families, the four texts of every
// basis, the active flags and the family starts.
#include "basis/candidates.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <string>

#include "control/messages.h"
#include "control/store.h"
#include "util/text.h"
#include "util/numfmt.h"

namespace trv {

std::int64_t input_pairs(std::int64_t n) { return n < 2 ? 0 : n * (n - 1) / 2; }

std::int64_t input_triples(std::int64_t n) {
  if (n < 3) return 0;
  if (n > 2000000) return INT64_MAX / 8;
  return input_pairs(n) * (n - 2) / 3;
}

int saturated_count(std::int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int>(n); }

namespace {

// A product or ratio of scale factors this close to 1 leaves the text unscaled.
constexpr double unit_factor_tolerance = 1e-9;
// Gaussian texts whose estimated length reaches this are written in their short form.
constexpr std::int64_t explicit_rbf_limit = 122;

// Appends a piece right after the last non-blank character of the text.
void append_piece(std::string& text, std::string_view piece) {
  const std::size_t e = text.find_last_not_of(' ');
  text.resize(e == std::string::npos ? 0 : e + 1);
  text += piece;
}

std::string label_of(const Store& s, int i) {
  return i <= s.xlabels.extent() ? trim_blanks(s.xlabels(i)) : std::string();
}
bool excluded(const Store& s, int i) { return i <= s.exclude.extent() && s.exclude(i) != 0; }
bool log_allowed(const Store& s, int i) { return i <= s.log_allowed.extent() && s.log_allowed(i) != 0; }
double factor_of(const Store& s, int i) { return i <= s.xfactors.extent() ? s.xfactors(i) : 1.0; }

bool writes_scaled(const Store& s, double factor) {
  return s.xscaling && std::fabs(factor - 1.0) > unit_factor_tolerance;
}

// A power is whole when its remainder by 1, with the sign of the power, is at most 1e-6.
bool whole_power(double p) { return std::fabs(std::fmod(p, 1.0)) <= 1e-6; }

// Operand of a single-input basis: the label, or "<label>/<F>" when written scaled.
std::string single_operand(const Store& s, int i) {
  const double f = factor_of(s, i);
  return writes_scaled(s, f) ? label_of(s, i) + "/" + basis_real_text(f) : label_of(s, i);
}

// Sets the three forms that generation writes (the PERNO form comes in the final pass).
void set_forms(Store& s, int k, const std::string& main, const std::string& gams) {
  s.bastext_f(k) = basis_text_cut(main);
  s.bastext_gms(k) = basis_text_cut(gams);
}

// ---- Families of one input without a power (codes 1-5). --------------------------------------

void single_input_family(Store& s, int& k, int family, std::int64_t count) {
  static constexpr std::string_view head[] = {"", "", "log(", "exp(", "sin(", "cos("};
  for (int i = 1; i <= count; ++i) {
    ++k;
    // The slot of an input whose logarithm is refused stays blank, without a message.
    if (family == family_log && !log_allowed(s, i)) continue;
    const std::string a = single_operand(s, i);
    const std::string main = family == family_linear ? a : std::string(head[family]) + a + ")";
    set_forms(s, k, main, main);
    s.bastext_out(k) = s.bastext_f(k);
    if (family == family_log) trv_basis_form(s, k);
    if (excluded(s, i)) trv_exclude_basis(s, k);
  }
}

// ---- Families with a power (codes 6-9). --------------------------------------------------------

struct PowerTexts {
  double p;
  std::string P;  // the power in its shortest form
  std::string Q;  // the reciprocal power, for negative powers that are not whole
};

PowerTexts power_texts(double p) {
  PowerTexts t{p, basis_power_text(p), {}};
  if (p < 0.0 && !whole_power(p)) t.Q = basis_real_text(-p);
  return t;
}

void power_basis(Store& s, int k, const std::string& a, bool scaled, const PowerTexts& pw, bool monomial,
                 bool any_excluded) {
  std::string main;
  if (pw.p == 1.0) {
    main = scaled ? "(" + a + ")" : a;
  } else if (monomial && !scaled) {
    main = a + "**" + pw.P;
  } else {
    main = "(" + a + ")**" + pw.P;
  }
  std::string gams;
  if (pw.p == 1.0) {
    gams = main;
  } else if (whole_power(pw.p)) {
    gams = "power(" + a + "," + pw.P + ")";
  } else if (pw.p < 0.0) {
    gams = "1/(" + a + ")**" + pw.Q;
  } else {
    gams = main;
  }
  set_forms(s, k, main, gams);
  trv_basis_form(s, k);
  if (any_excluded) trv_exclude_basis(s, k);
}

// Operand of a product or ratio: the joined labels, "/<F>" added when written scaled.
std::string joined_operand(const Store& s, const std::string& labels, double factor, bool& scaled) {
  scaled = writes_scaled(s, factor);
  return scaled ? labels + "/" + basis_real_text(factor) : labels;
}

void monomial_family(Store& s, int& k) {
  for (int m = 1; m <= s.mono; ++m) {
    const PowerTexts pw = power_texts(s.monomialpower(m));
    for (int i = 1; i <= s.ninputs; ++i) {
      ++k;
      const bool scaled = writes_scaled(s, factor_of(s, i));
      power_basis(s, k, single_operand(s, i), scaled, pw, true, excluded(s, i));
    }
  }
}

void multi2_family(Store& s, int& k) {
  const int n = s.ninputs;
  for (int m = 1; m <= s.multi2; ++m) {
    const PowerTexts pw = power_texts(s.multi2power(m));
    for (int i = 1; i <= n; ++i) {
      for (int j = i + 1; j <= n; ++j) {
        ++k;
        bool scaled = false;
        const std::string a = joined_operand(s, label_of(s, i) + "*" + label_of(s, j),
                                             factor_of(s, i) * factor_of(s, j), scaled);
        power_basis(s, k, a, scaled, pw, false, excluded(s, i) || excluded(s, j));
      }
    }
  }
}

void multi3_family(Store& s, int& k) {
  const int n = s.ninputs;
  for (int m = 1; m <= s.multi3; ++m) {
    const PowerTexts pw = power_texts(s.multi3power(m));
    for (int i = 1; i <= n; ++i) {
      for (int j = i + 1; j <= n; ++j) {
        for (int l = j + 1; l <= n; ++l) {
          ++k;
          bool scaled = false;
          const std::string a =
              joined_operand(s, label_of(s, i) + "*" + label_of(s, j) + "*" + label_of(s, l),
                             factor_of(s, i) * factor_of(s, j) * factor_of(s, l), scaled);
          power_basis(s, k, a, scaled, pw, false, excluded(s, i) || excluded(s, j) || excluded(s, l));
        }
      }
    }
  }
}

void ratio_family(Store& s, int& k) {
  const int n = s.ninputs;
  for (int m = 1; m <= s.ratios; ++m) {
    const PowerTexts pw = power_texts(s.ratiopower(m));
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) {
        if (j == i) continue;
        ++k;
        bool scaled = false;
        const std::string a = joined_operand(s, label_of(s, i) + "/" + label_of(s, j),
                                             factor_of(s, i) / factor_of(s, j), scaled);
        power_basis(s, k, a, scaled, pw, false, excluded(s, i) || excluded(s, j));
      }
    }
  }
}

// ---- Radial families (codes 10, 11) and linear kernels (12). ----------------------------------

void drop_rbf_basis(Store& s, int k) {
  trv_message(s, "Warning: eliminating RBF basis " + trim_blanks(s.bastext_f(k)));
  s.bastext_f(k).clear();
}

// The distance terms are over the inputs as the bases are fitted: with scaled inputs each label
// is written "(<label>/<F>)" and each centre coordinate divided by its factor, so that the text
// gives the value the evaluation computes.
std::string gaussian_explicit(const Store& s, const std::string& a, int c) {
  const bool several = s.trv_ninputs_active >= 2;
  std::string t = "exp ( " + a + "*";
  append_piece(t, several ? "( (" : "|");
  bool first = true;
  for (int v = 1; v <= s.ninputs; ++v) {
    if (excluded(s, v)) continue;
    if (several) append_piece(t, first ? "(" : "+(");
    first = false;
    const double f = factor_of(s, v);
    double centre = s.xdata(c, v);
    if (writes_scaled(s, f)) {
      append_piece(t, "(" + label_of(s, v) + "/" + basis_real_text(f) + ")");
      centre /= f;
    } else {
      append_piece(t, label_of(s, v));
    }
    if (centre > 0.0)
      append_piece(t, "-" + basis_real_text(centre));
    else if (centre < 0.0)
      append_piece(t, "+" + basis_real_text(-centre));
    append_piece(t, several ? ")**2" : "|");
  }
  append_piece(t, " )");
  if (several) append_piece(t, "**0.5 ) )");
  return t;
}

void gaussian_family(Store& s, int& k) {
  const std::string a = basis_real_text(-s.rbfparam);
  // The estimate is made on the bare labels so that the choice of form (and with it which bases
  // output bounds drop) does not depend on scaling.
  std::int64_t estimate = 17;
  for (int v = 1; v <= s.ninputs; ++v) {
    if (!excluded(s, v)) estimate += static_cast<std::int64_t>(label_of(s, v).size()) + 13;
  }
  for (int c = 1; c <= s.ngrbfbas; ++c) {
    ++k;
    if (estimate < explicit_rbf_limit) {
      s.bastext_f(k) = basis_text_cut(gaussian_explicit(s, a, c));
    } else {
      s.bastext_f(k) =
          basis_text_cut("exp ( " + a + " * sum of distances from initial data point " + int_text(c) + " )");
      if (s.zbounds_given) drop_rbf_basis(s, k);
    }
    s.bastext_gms(k) = s.bastext_f(k);
    trv_basis_form(s, k);
  }
}

void polyharmonic_family(Store& s, int& k) {
  if (s.prbf < 1) return;
  const int centres = s.nprbfbas / s.prbf;
  for (int m = 1; m <= s.prbf; ++m) {
    const int p = s.prbfpower(m);
    const std::string pt = int_text(p);
    for (int c = 1; c <= centres; ++c) {
      ++k;
      if (s.trv_prbf_first == 0) s.trv_prbf_first = k;
      const std::string ct = int_text(c);
      std::string main = "r( x,x" + ct + ")**" + pt;
      if (p % 2 == 0) main = "log(r(x,x" + ct + "))*" + main;
      s.bastext_f(k) = main;
      if (s.zbounds_given) drop_rbf_basis(s, k);
      s.bastext_gms(k) = s.bastext_f(k);
      trv_basis_form(s, k);
    }
  }
}

// ---- Custom bases (code 13). -------------------------------------------------------------------

bool is_separator(char c) {
  switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '^':
    case '(':
    case ')':
    case ' ':
    case '\t':
      return true;
    default:
      return false;
  }
}

// The custom text with every variable that is a scaled input written "(<name>/<F>)". A name is
// a run of characters between operators and parentheses, compared with the labels without case
// and blanks (the expression language ignores both); a name followed by "(" is a function.
std::string scaled_custom_text(const Store& s, const std::string& text) {
  if (!s.xscaling) return text;
  std::string out;
  std::size_t p = 0;
  while (p < text.size()) {
    if (is_separator(text[p])) {
      out += text[p++];
      continue;
    }
    std::size_t e = p;
    while (e < text.size() && (!is_separator(text[e]) || text[e] == ' ')) ++e;
    while (e > p && text[e - 1] == ' ') --e;  // blanks after the name stay outside it
    const std::string name = text.substr(p, e - p);
    std::size_t after = e;
    while (after < text.size() && text[after] == ' ') ++after;
    std::string replaced = name;
    if (after >= text.size() || text[after] != '(') {
      std::string key;
      for (char c : name) {
        if (c != ' ') key += c;
      }
      trv_lowercase(key, static_cast<int>(key.size()));
      for (int i = 1; i <= s.ninputs; ++i) {
        std::string label = label_of(s, i);
        trv_lowercase(label, static_cast<int>(label.size()));
        if (label == key) {
          const double f = factor_of(s, i);
          if (writes_scaled(s, f)) replaced = "(" + name + "/" + basis_real_text(f) + ")";
          break;
        }
      }
    }
    out += replaced;
    p = e;
  }
  return out;
}

// A text with a sum or difference outside all parentheses is not one factor: a coefficient
// written before it would bind to its first term only.
bool needs_parentheses(const std::string& text) {
  int depth = 0;
  for (char c : text) {
    if (c == '(')
      ++depth;
    else if (c == ')')
      --depth;
    else if (depth == 0 && (c == '+' || c == '-'))
      return true;
  }
  return false;
}

void custom_family(Store& s, int& k) {
  for (int m = 1; m <= s.ncustombas; ++m) {
    ++k;
    if (m > s.custombas.extent()) continue;  // no text: a blank, inactive slot
    const std::string text = scaled_custom_text(s, trim_blanks(s.custombas(m)));
    const std::string factor = needs_parentheses(text) ? "(" + text + ")" : text;
    if (factor.size() > static_cast<std::size_t>(basis_text_length)) {
      trv_message(s, "Warning: custom basis " + int_text(m) + " is cut to " + int_text(basis_text_length) +
                         " characters in its texts");
    }
    // The GAMS form is the text as one factor; the PERNO form is made from it in the final pass.
    set_forms(s, k, text, factor);
    s.bastext_out(k) = basis_printed_form(s.funform, s.bastext_gms(k), s.bastext_gms(k), s.bastext_out(k));
  }
}

}  // namespace

std::string basis_real_text(double v) { return real12_text(v); }

std::string basis_power_text(double p) { return num_to_text(p); }

BasisLayout basis_layout(const Store& s) {
  BasisLayout L;
  const std::int64_t n = s.ninputs < 0 ? 0 : s.ninputs;
  const std::int64_t sizes[15] = {
      0,          s.nlinbas,  s.nlogbas,    s.nexpbas,    s.nsinbas,
      s.ncosbas,  s.nmonobas, s.nmulti2bas, s.nmulti3bas, s.nratiobas,
      s.ngrbfbas, s.nprbfbas, s.nlkbas,     s.ncustombas, s.constant == 1 ? 1 : 0};
  L.start[1] = 1;
  bool ok = true;
  for (int f = 1; f <= 14; ++f) {
    if (sizes[f] < 0) ok = false;
    L.start[static_cast<std::size_t>(f) + 1] =
        L.start[static_cast<std::size_t>(f)] + (sizes[f] < 0 ? 0 : sizes[f]);
  }
  for (int f = family_linear; f <= family_cos; ++f) ok = ok && (sizes[f] == 0 || sizes[f] == n);
  auto powered = [&](std::int64_t size, int count, std::int64_t per_power, int listed) {
    std::int64_t expected = 0;
    return size == 0 || (count >= 1 && listed >= count &&
                         !__builtin_mul_overflow(static_cast<std::int64_t>(count), per_power, &expected) &&
                         size == expected);
  };
  ok = ok && powered(s.nmonobas, s.mono, n, s.monomialpower.extent());
  ok = ok && powered(s.nmulti2bas, s.multi2, input_pairs(n), s.multi2power.extent());
  ok = ok && powered(s.nmulti3bas, s.multi3, input_triples(n), s.multi3power.extent());
  ok = ok && powered(s.nratiobas, s.ratios, 2 * input_pairs(n), s.ratiopower.extent());
  ok = ok && (s.nprbfbas == 0 || (s.prbf >= 1 && s.prbfpower.extent() >= s.prbf && s.nprbfbas % s.prbf == 0));
  // The radial and kernel bases are centred on rows of xdata.
  std::int64_t centres = s.ngrbfbas;
  if (s.prbf >= 1 && s.nprbfbas / s.prbf > centres) centres = s.nprbfbas / s.prbf;
  if (s.nlkbas > centres) centres = s.nlkbas;
  ok = ok && (centres == 0 || (s.xdata.extent(1) >= centres && s.xdata.extent(2) >= n));
  ok = ok && L.start[15] - 1 == s.nbas && s.nbas >= 0 && s.nbas <= INT_MAX;
  L.consistent = ok;
  return L;
}

bool trv_count_bases(Store& s) {
  const std::int64_t n = s.ninputs < 0 ? 0 : s.ninputs;
  const std::int64_t points = s.ndata < 0 ? 0 : s.ndata;
  const std::int64_t pairs = input_pairs(n);
  const std::int64_t triples = input_triples(n);
  bool overflow = false;
  auto times = [&](std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r) || r > INT_MAX) overflow = true;
    return r;
  };
  const bool mono_on = s.mono_defined || s.monomialpower_defined;
  const bool multi2_on = s.multi2_defined || s.multi2power_defined;
  const bool multi3_on = s.multi3_defined || s.multi3power_defined;
  const bool ratio_on = s.ratios_defined || s.ratiopower_defined;

  std::int64_t f[15] = {};
  f[family_linear] = s.nlinbas;
  f[family_log] = s.nlogbas;
  f[family_exp] = s.expfcns ? n : s.nexpbas;
  f[family_sin] = s.sinfcns ? n : s.nsinbas;
  f[family_cos] = s.cosfcns ? n : s.ncosbas;
  f[family_mono] = mono_on ? times(s.mono, n) : s.nmonobas;
  f[family_multi2] = multi2_on ? times(s.multi2, pairs) : s.nmulti2bas;
  f[family_multi3] = multi3_on ? times(s.multi3, triples) : s.nmulti3bas;
  f[family_ratio] = ratio_on ? times(times(2, pairs), s.ratios) : s.nratiobas;
  f[family_grbf] = s.grbfcns_defined ? points : s.ngrbfbas;
  f[family_prbf] = s.prbfcns_defined ? times(s.prbf, points) : s.nprbfbas;
  f[family_lk] = s.linkernel_defined ? points : s.nlkbas;
  f[family_custom] = s.ncustombas;
  f[family_constant] = s.constant == 1 ? 1 : 0;
  // The product work arrays hold one value per pair or triple.
  if ((multi2_on || multi3_on) && pairs > INT_MAX) overflow = true;
  if (multi3_on && triples > INT_MAX) overflow = true;

  std::int64_t total = 0;
  for (int k = 1; k <= 14; ++k) {
    if (f[k] < 0 || __builtin_add_overflow(total, f[k], &total)) overflow = true;
  }
  if (total > INT_MAX) overflow = true;
  // The largest arrays indexed by basis: points, outputs and groups by bases, in doubles.
  for (const std::int64_t rows :
       {points, static_cast<std::int64_t>(s.noutputs), static_cast<std::int64_t>(s.ngroups)}) {
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(rows < 1 ? 1 : rows, total < 1 ? 1 : total, &bytes) ||
        __builtin_mul_overflow(bytes, static_cast<std::int64_t>(sizeof(double)), &bytes) ||
        bytes > PTRDIFF_MAX) {
      overflow = true;
    }
  }
  if (overflow) return fail(s, 51, candidate_size_detail);
  // What the set-up will hold per basis: its four texts, the model and work vectors, and the
  // basis values at the given points; refused before any of it is made when the machine
  // cannot hold it.
  const double per_basis = 4.0 * 712 + 16 + 9.0 * (s.noutputs + 5) + 8.0 * static_cast<double>(points) +
                           static_cast<double>(std::max(s.ngroups, 0));
  if (!trv_mem_fits(per_basis * static_cast<double>(total))) return fail(s, 51, candidate_size_detail);

  s.nexpbas = static_cast<int>(f[family_exp]);
  s.nsinbas = static_cast<int>(f[family_sin]);
  s.ncosbas = static_cast<int>(f[family_cos]);
  s.nmonobas = static_cast<int>(f[family_mono]);
  s.nmulti2bas = static_cast<int>(f[family_multi2]);
  s.nmulti3bas = static_cast<int>(f[family_multi3]);
  s.nratiobas = static_cast<int>(f[family_ratio]);
  s.ngrbfbas = static_cast<int>(f[family_grbf]);
  s.nprbfbas = static_cast<int>(f[family_prbf]);
  s.nlkbas = static_cast<int>(f[family_lk]);
  s.nbas = static_cast<int>(total);
  return true;
}

void trv_basis_text(Store& s) {
  const BasisLayout L = basis_layout(s);
  const int nbas = s.nbas;
  if (!L.consistent || s.bastext_f.extent() < nbas || s.bastext_gms.extent() < nbas ||
      s.bastext_pno.extent() < nbas || s.bastext_out.extent() < nbas || s.active.extent() < nbas) {
    return;
  }
  for (TextArray* a : {&s.bastext_f, &s.bastext_gms, &s.bastext_pno, &s.bastext_out}) {
    for (std::string& t : *a) t.clear();
  }
  const bool starts = s.ngroups != 0 && s.bas_family_start.extent() >= family_groups;
  int k = 0;
  if (starts) s.bas_family_start(1) = 1;
  for (int f = family_linear; f <= family_constant; ++f) {
    switch (f) {
      case family_linear:
      case family_log:
      case family_exp:
      case family_sin:
      case family_cos:
        single_input_family(s, k, f, L.size(f));
        break;
      case family_mono:
        if (s.nmonobas > 0) monomial_family(s, k);
        break;
      case family_multi2:
        if (s.nmulti2bas > 0) multi2_family(s, k);
        break;
      case family_multi3:
        if (s.nmulti3bas > 0) multi3_family(s, k);
        break;
      case family_ratio:
        if (s.nratiobas > 0) ratio_family(s, k);
        break;
      case family_grbf:
        gaussian_family(s, k);
        break;
      case family_prbf:
        if (s.nprbfbas > 0) polyharmonic_family(s, k);
        break;
      case family_lk:  // slots without texts, never active
        k += s.nlkbas;
        break;
      case family_custom:
        custom_family(s, k);
        break;
      case family_constant:
        if (s.constant == 1) {
          ++k;
          s.bastext_f(k) = s.bastext_gms(k) = s.bastext_out(k) = "1.00";
        }
        break;
      default:
        break;
    }
    if (starts) s.bas_family_start(f + 1) = k + 1;
  }

  // Final pass: active flags, lower-case GAMS forms, PERNO forms. A custom basis takes its PERNO
  // form from its GAMS form, which is its text written as one factor.
  const std::int64_t custom_first = L.first(family_custom), custom_last = L.last(family_custom);
  for (int j = 1; j <= nbas; ++j) {
    s.bastext_f(j) = trim_blanks(s.bastext_f(j));
    s.bastext_gms(j) = trim_blanks(s.bastext_gms(j));
    s.bastext_out(j) = trim_blanks(s.bastext_out(j));
    const bool written = !s.bastext_f(j).empty();
    s.active(j) = written ? 1 : 0;
    if (written) ++s.nbas_usable;
  }
  for (int j = 1; j <= nbas; ++j) {
    std::string& g = s.bastext_gms(j);
    trv_lowercase(g, static_cast<int>(g.size()));
  }
  for (int j = 1; j <= nbas; ++j) {
    if (s.bastext_f(j).empty()) continue;
    std::string t = (j >= custom_first && j <= custom_last) ? s.bastext_gms(j) : s.bastext_f(j);
    trv_lowercase(t, static_cast<int>(t.size()));
    if (t.find("**") != std::string::npos) replace_token(t, "**", "^");
    s.bastext_pno(j) = basis_text_cut(t);
  }
}

}  // namespace trv
