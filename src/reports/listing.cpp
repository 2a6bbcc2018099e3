/*
 * Writes the run's listing, which is the version header, the options, the input and output tables,
 * the data, the lists of powers and bases, and, with groups, a copy of the groups file.
 * trv_write_listing calls the sections in that order on `s.listing`. Each option value is looked
 * up first among a few store fields and then through the option table's member pointers, carried
 * as a variant, and formatted by its type. Every array is read only up to `held(n, extent)`, so a
 * vector shorter than its count prints fewer elements instead of reading past its end.
 */
#include "reports/listing.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <variant>

#include "basis/candidates.h"
#include "control/options.h"
#include "control/store.h"
#include "util/text.h"
#include "util/numfmt.h"
#include "util/version.h"

namespace trv {
namespace {

// Printed after the options, around the base lists, and after the bases.
const std::string kSeparator(75, '=');

// The option lines in the order the listing prints them. Names are option-table rows, except the
// few store fields that `store_field` knows. debug_only lines appear only with `debug` on.
struct ListedOption {
  std::string_view name;
  bool debug_only = false;
};

// The print order of the option lines. A name that neither `store_field` nor the option table
// resolves to a value prints no line at all.
constexpr ListedOption kListedOptions[] = {
    {"ninputs"},       {"noutputs"},      {"ntrans"},         {"ncvf"},          {"npenl"},
    {"ndata"},         {"nbank"},         {"npredata"},       {"nsample"},       {"ntestdata"},
    {"ntestsample"},   {"ntestsets"},     {"prfreq"},         {"initialpoints"}, {"sampler"},
    {"modeler"},       {"initializer"},   {"builder"},        {"enum1"},         {"enumall"},
    {"greedybuilder"}, {"ndgels"},        {"screener"},       {"sismult"},       {"maxsim"},
    {"minpoints"},     {"maxpoints"},     {"objfun"},         {"matsnob", true}, {"usegams", true},
    {"gams", true},    {"gamssolver", true}, {"gamsnlpsolver", true}, {"snobfitp"},
    {"snobfitresolution"}, {"maxtime"},   {"datalimitterms"}, {"numlimitbasis"}, {"convpen"},
    {"mono"},          {"multi2"},        {"multi3"},         {"ratios"},        {"expfcns"},
    {"linfcns"},       {"logfcns"},       {"sinfcns"},        {"cosfcns"},       {"constant"},
    {"grbfcns"},       {"prbf"},          {"lk"},             {"ncustombas"},    {"otherbasis"},
    {"usegpu"},        {"xscaling"},      {"scalez"},         {"maxiter"},       {"tolesterror"},
    {"tolsse"},        {"funform"},       {"rbfparam"},       {"preset"},        {"linearerror"},
    {"solvemip"},      {"deltaterm"},     {"shortcut"},       {"dive"},          {"firstfeas"},
    {"mipoptca"},      {"mipoptcr"},      {"crtol"},          {"crninitial"},    {"crmaxiter"},
    {"crnviol"},       {"crntrials"},     {"crncustom"},      {"ngroups"},       {"simulator"},
    {"simin"},         {"simout"},        {"SNOBFITTEST", true}, {"snobfitpath", true},
    {"minqpath", true}, {"SCRATCH"},      {"PERNOEXE"},
};

using Value = std::variant<bool, int, double, std::string>;

// Listed values that are store fields rather than options. `lk` has no keyword or setter: the
// linear-kernel switch is `linkernel`, and the listed count stays 0.
bool store_field(const Store& s, std::string_view name, Value& v) {
  if (name == "ntestdata") v = s.ntestdata;
  else if (name == "ntestsample") v = s.ntestsample;
  else if (name == "greedybuilder") v = s.greedybuilder;
  else if (name == "prbf") v = s.prbf;
  else if (name == "lk") v = 0;
  else if (name == "SNOBFITTEST") v = s.SNOBFITTEST;
  else if (name == "SCRATCH") v = s.SCRATCH;
  else if (name == "PERNOEXE") v = s.PERNOEXE;
  else return false;
  return true;
}

bool option_value(const Store& s, std::string_view name, Value& v) {
  // Store fields are tried first, so a name listed there wins over an option-table row with the
  // same name.
  if (store_field(s, name, v)) return true;
  const OptionDef* d = find_option(name);
  if (!d) return false;
  // The option table holds member pointers into OptionValues, and they are applied here to the
  // store seen as that type.
  const OptionValues& o = s;
  return std::visit(
      [&](auto field) {
        using T = decltype(field);
        // A table row with no field has nothing to list, so its line is dropped.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else {
          // The variant takes the alternative that matches the member's type, and `option_line`
          // then picks the format from it.
          v = o.*field;
          return true;
        }
      },
      d->field);
}

std::string trimmed(std::string_view t) {
  // Only trailing blanks go. An empty or all-blank text gives an empty string.
  const auto n = t.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string() : std::string(t.substr(0, n + 1));
}

void option_line(std::ostream& out, std::string_view name, const Value& v) {
  // The label is 19 characters wide (18 plus '='). Logicals follow after 14 blanks, integers after
  // 5 blanks in width 10, and strings after 6 blanks. Reals get one blank and their shortest form.
  const std::string label = option_label(name);
  if (const bool* b = std::get_if<bool>(&v)) {
    out << label << std::string(14, ' ') << format_logical(*b, 2) << '\n';
  } else if (const int* i = std::get_if<int>(&v)) {
    out << label << std::string(5, ' ') << format_int(*i, 10) << '\n';
  } else if (const double* x = std::get_if<double>(&v)) {
    trv_write_real_option(out, label, *x);
  } else {
    out << label << std::string(6, ' ') << trimmed(std::get<std::string>(v)) << '\n';
  }
}

void heading(std::ostream& out, std::string_view text) { out << '\n' << text << '\n'; }

// Text longer than `width` is kept whole and not cut.
std::string padded(std::string_view text, int width) {
  std::string t = trimmed(text);
  if (static_cast<int>(t.size()) < width) t.append(static_cast<std::size_t>(width) - t.size(), ' ');
  return t;
}

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Elements 1..n of a vector that may hold fewer.
int held(int n, int extent) { return std::max(0, std::min(n, extent)); }

// Puts elements 1..held(n, extent) on one FreeLine. When n is 0 or negative, an empty line is
// still written.
template <class T, class Add>
void free_record(std::ostream& out, const Array1<T>& a, int n, Add add) {
  FreeLine line;
  for (int i = 1; i <= held(n, a.extent()); ++i) add(line, a(i));
  out << line.str() << '\n';
}

void logical_record(std::ostream& out, const Array1<uint8_t>& a, int n) {
  free_record(out, a, n, [](FreeLine& l, uint8_t v) { l.logical(v != 0); });
}
void real_record(std::ostream& out, const Array1<double>& a, int n) {
  free_record(out, a, n, [](FreeLine& l, double v) { l.real(v); });
}
void int_record(std::ostream& out, const Array1<int>& a, int n) {
  free_record(out, a, n, [](FreeLine& l, int v) { l.integer(v); });
}

// Shortest forms of elements 1..n of row i of m, each followed by a blank.
void shortest_row(std::ostream& out, const Array2<double>& m, int i, int n) {
  // A row past the matrix writes nothing. No newline is written either, so a caller can put the x
  // and z rows on one line.
  if (i > m.extent(1)) return;
  for (int j = 1; j <= held(n, m.extent(2)); ++j) trv_write_real(out, m(i, j));
}

void input_and_output_tables(Store& s) {
  std::ostream& out = s.listing;
  // The width starts at 7, the length of "XLABELS" and "ZLABELS". The cell is one wider, so a
  // blank always follows the longest label: labels of 11 characters give cells of 12.
  int w = 7;
  for (int i = 1; i <= held(s.ninputs, s.xlabels.extent()); ++i)
    w = std::max(w, static_cast<int>(trimmed(s.xlabels(i)).size()));
  for (int j = 1; j <= held(s.noutputs, s.zlabels.extent()); ++j)
    w = std::max(w, static_cast<int>(trimmed(s.zlabels(j)).size()));
  const int cell = w + 1;

  out << '\n' << padded("XLABELS", cell) << blanks(7) << "XMIN " << blanks(17) << "XMAX " << blanks(12) << "XISINT";
  if (s.xscaling) out << blanks(12) << "XFACTOR ";
  out << '\n';
  for (int i = 1; i <= s.ninputs; ++i) {
    // An input without a label gets a blank cell of the same width, so the columns stay aligned.
    out << padded(i <= s.xlabels.extent() ? s.xlabels(i) : "", cell) << blanks(2) << format_g19(s.xmin(i))
        << blanks(3) << format_g19(s.xmax(i)) << blanks(3) << format_logical(s.xisint(i) != 0, 2);
    if (s.xscaling) out << blanks(3) << format_g19(s.xfactors(i));
    out << '\n';
  }

  if (s.ignore_defined) {
    heading(out, "IGNORE");
    logical_record(out, s.ignore, s.noutputs);
    // Keeps a blank line between the IGNORE record and the ZLABELS table.
    out << '\n';
  }

  out << padded("ZLABELS", cell) << blanks(2) << "TOLMEANERROR" << blanks(10) << "TOLRELMETRIC" << blanks(10)
      << "TOLABSMETRIC" << blanks(12) << "MAXTERMS" << blanks(2) << "ZISINT" << blanks(2) << "TOLMAXERROR\n";
  for (int j = 1; j <= s.noutputs; ++j) {
    out << padded(j <= s.zlabels.extent() ? s.zlabels(j) : "", cell) << blanks(2) << format_g19(s.tolmeanerror(j))
        << blanks(3) << format_g19(s.tolrelmetric(j)) << blanks(2) << format_g19(s.tolabsmetric(j)) << blanks(3)
        << format_int(s.maxterms(j), 10) << blanks(3) << format_logical(s.zisint(j) != 0, 2) << blanks(7)
        << format_g19(s.tolmaxerror(j)) << '\n';
  }
  if (s.exclude_defined) {
    heading(out, "EXCLUDE");
    logical_record(out, s.exclude, s.ninputs);
  }
}

void data_sections(Store& s) {
  std::ostream& out = s.listing;
  // One heading covers both data and bank points. Data rows come first, then bank rows, and each
  // row holds its inputs followed by its outputs.
  if (s.ndata + s.nbank > 0) {
    heading(out, "XDATA and ZDATA");
    for (int i = 1; i <= s.ndata; ++i) {
      out << "  ";
      shortest_row(out, s.xdata, i, s.ninputs);
      shortest_row(out, s.zdata, i, s.noutputs);
      out << '\n';
    }
    for (int b = 1; b <= s.nbank; ++b) {
      out << "  ";
      shortest_row(out, s.xbank, b, s.ninputs);
      shortest_row(out, s.zbank, b, s.noutputs);
      out << '\n';
    }
  }
  if (s.npredata > 0) {
    heading(out, "XPREDATA");
    for (int i = 1; i <= s.npredata; ++i) {
      out << "  ";
      shortest_row(out, s.xpredata, i, s.ninputs);
      out << '\n';
    }
  }
  if (s.ntestdata > 0) {
    heading(out, "NTESTDATA");
    int_record(out, s.ntestdata_set, s.ntestsets);
    heading(out, "NTESTSAMPLE");
    int_record(out, s.ntestsample_set, s.ntestsets);
    heading(out, "XTESTDATA and ZTESTDATA");
    // The row count is bounded by both test matrices, so a shorter one limits the rows of both.
    for (int i = 1; i <= held(s.ntestdata, std::min(s.xtestdata.extent(1), s.ztestdata.extent(1))); ++i) {
      FreeLine line;
      for (int k = 1; k <= held(s.ninputs, s.xtestdata.extent(2)); ++k) line.real(s.xtestdata(i, k));
      for (int k = 1; k <= held(s.noutputs, s.ztestdata.extent(2)); ++k) line.real(s.ztestdata(i, k));
      out << line.str() << '\n';
    }
  }
}

void text_record(std::ostream& out, std::string_view text) { out << FreeLine().text(trimmed(text)).str() << '\n'; }

void lists_and_bases(Store& s) {
  std::ostream& out = s.listing;
  // The transformation texts stay in the store: a host that runs again without a reset compiles
  // them anew.
  if (s.ntrans > 0) {
    heading(out, "TRANSFORMS");
    for (int i = 1; i <= held(s.ntrans, s.transforms.extent()); ++i) text_record(out, s.transforms(i));
  }
  if (s.mono > 0) {
    heading(out, "MONOPOWERS");
    const int n = held(s.mono, s.monomialpower.extent());
    // The monomial powers are written as shortest forms, each followed by a blank, and not through
    // FreeLine.
    trv_write_real_vector(out, std::span<const double>(s.monomialpower.data(), static_cast<std::size_t>(n)), true);
  }
  // The comma puts both the heading and the record under the `if`.
  if (s.multi2 > 0) heading(out, "MULTI2POWERS"), real_record(out, s.multi2power, s.multi2);
  if (s.multi3 > 0) heading(out, "MULTI3POWERS"), real_record(out, s.multi3power, s.multi3);
  if (s.ratios > 0) heading(out, "RATIOPOWERS"), real_record(out, s.ratiopower, s.ratios);
  if (s.prbfpower_defined) heading(out, "PRBFPOWER"), int_record(out, s.prbfpower, s.prbf);

  if (s.ncustombas > 0) {
    heading(out, "CUSTOM BASES considered");
    const BasisLayout layout = basis_layout(s);
    const std::int64_t first = layout.first(family_custom);
    // The custom bases form one run of indices, starting at the layout's first custom index. That
    // run is also cut at the end of `bastext_out`.
    for (std::int64_t b = first; b < first + s.ncustombas && b <= s.bastext_out.extent(); ++b) {
      // A custom basis with blank text gets no line.
      if (trimmed(s.bastext_out(b)).empty()) continue;
      text_record(out, s.bastext_out(b));
    }
  }

  out << kSeparator << '\n';
  // The count is printed as stored, apart from the list below.
  out << "Total number of bases considered =" << format_int(s.nbas_usable, 10) << '\n';
  heading(out, "BASES considered");
  // Runs over bases 1..nbas within both arrays, and lists only the active ones that have text.
  for (int b = 1; b <= held(s.nbas, std::min(s.active.extent(), s.bastext_out.extent())); ++b) {
    if (!s.active(b) || trimmed(s.bastext_out(b)).empty()) continue;
    text_record(out, s.bastext_out(b));
  }
  out << kSeparator << '\n';

  if (s.zmin_defined) heading(out, "ZMIN"), real_record(out, s.zmin, s.noutputs);
  if (s.zmax_defined) heading(out, "ZMAX"), real_record(out, s.zmax, s.noutputs);
  if (s.extrapxmin_defined) heading(out, "EXTRAPXMIN"), real_record(out, s.extrapxmin, s.ninputs);
  if (s.extrapxmax_defined) heading(out, "EXTRAPXMAX"), real_record(out, s.extrapxmax, s.ninputs);
  // PRINTEXTRAP is printed when either extrapolation bound was given.
  if (s.extrapxmin_defined || s.extrapxmax_defined)
    heading(out, "PRINTEXTRAP"), out << FreeLine().logical(s.printextrap).str() << '\n';
  if (s.crncustom_defined) {
    heading(out, "CUSTOM CONSTRAINTS");
    for (int i = 1; i <= held(s.crncustom, std::min(s.crcustomind.extent(), s.customcon.extent())); ++i)
      out << FreeLine().integer(s.crcustomind(i)).text(" " + trimmed(s.customcon(i))).str() << '\n';
  }
}

// Copies the groups file to the end of the listing, in process. The file is still open for
// writing, so what was written to it is flushed first. Without a scratch directory no groups
// file is written, and there is nothing to copy.
void append_groups_file(Store& s) {
  // An empty name means no groups file was written.
  if (s.groups_file.empty()) return;
  // Both streams are flushed first. The copy then reads everything written to the groups file, and
  // its bytes land after everything already in the listing.
  if (s.grps.is_open()) s.grps.flush();
  s.listing.flush();
  std::ifstream in(s.groups_file, std::ios::binary);
  // Three things count as a failed copy: the file did not open, the streambuf insertion failed, or
  // the final flush failed. The insertion sets failbit when it inserts no characters, so an empty
  // groups file also takes this path.
  if (!in || !(s.listing << in.rdbuf()) || !s.listing.flush()) {
    // A failed copy leaves the stream in a failed state; later output still has to reach the file.
    s.listing.clear();
    // The run is given code 127 with detail 90. The clear above lets later writes to the listing
    // still go through.
    fail(s, 127, 90);
  }
}

}  // namespace

std::string option_label(std::string_view name) {
  // At most 18 characters are kept, ASCII lowercase is raised, and the rest is padded with blanks
  // before '='. For example, "maxiter" becomes "MAXITER", 11 blanks, then "=".
  std::string label(name.substr(0, 18));
  for (char& c : label)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  label.resize(18, ' ');
  return label + '=';
}

// The trailing blank lets successive values run together into one record.
void trv_write_real(std::ostream& out, double x) { out << num_to_text(x) << ' '; }

void trv_write_real_option(std::ostream& out, std::string_view label, double x) {
  out << label << ' ';
  trv_write_real(out, x);
  out << '\n';
}

void trv_write_real_vector(std::ostream& out, std::span<const double> v, bool end_line) {
  for (const double x : v) trv_write_real(out, x);
  if (end_line) out << '\n';
}

// A row index out of range writes no values, but the line is still ended when asked.
void trv_write_real_row(std::ostream& out, int i, const Array2<double>& m, bool end_line) {
  if (i >= 1 && i <= m.extent(1))
    for (int j = 1; j <= m.extent(2); ++j) trv_write_real(out, m(i, j));
  if (end_line) out << '\n';
}

void trv_write_listing(Store& s) {
  std::ostream& out = s.listing;
  trv_write_version(out);
  out << "\nThe options and data used in solving this problem are as follows:\n\n";
  for (const ListedOption& o : kListedOptions) {
    // Entries marked debug_only are skipped unless `debug` is on.
    if (o.debug_only && !s.debug) continue;
    Value v;
    if (option_value(s, o.name, v)) option_line(out, o.name, v);
  }
  out << kSeparator << '\n';
  input_and_output_tables(s);
  data_sections(s);
  lists_and_bases(s);
  // The groups file is copied last, so it forms the end of the listing.
  if (s.ngroups > 0) append_groups_file(s);
}

}  // namespace trv
