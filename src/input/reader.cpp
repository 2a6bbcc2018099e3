#include "input/reader.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <unordered_map>
#include <utility>

#include "util/console.h"
#include "control/setters.h"
#include "control/sizes.h"
#include "control/store.h"
#include "util/text.h"
#include "input/reader_internal.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// The test-set spellings beginning with "val" are the same keywords as their "test" forms, for
// the dispatch, the defined flags and the messages alike.
constexpr std::pair<std::string_view, std::string_view> kTestSetAliases[] = {
    {"nvaldata", "ntestdata"},         {"nvalsample", "ntestsample"}, {"begin_valdata", "begin_testdata"},
    {"end_valdata", "end_testdata"},   {"nvalsets", "ntestsets"},     {"nvalsections", "ntestsections"},
};

bool is_comment_start(int c) { return c == '#' || c == '!' || c == '*' || c == '%' || c == '/'; }

// The per-input and per-output value lists.
enum class ListKind : uint8_t { real, integer, logical, label };

struct ListDef {
  std::string_view keyword, alias;
  bool per_input;  // counted by ninputs, else by noutputs
  ListKind kind;
  bool create;     // the list creates its array (the others exist since their count was read)
  std::string_view missing_count;
  int code, detail;
  Array1<double> Store::*reals;
  Array1<int> Store::*ints;
  Array1<uint8_t> Store::*logicals;
  TextArray Store::*labels;
  bool DefinedFlags::*flag;
};

using L = ListKind;
const ListDef kLists[] = {
    {"xmin", "", true, L::real, false, "XMIN found in line ", 9, 96, &Store::xmin, nullptr, nullptr, nullptr,
     &DefinedFlags::xmin_defined},
    {"xmax", "", true, L::real, false, "XMAX found in line ", 10, 97, &Store::xmax, nullptr, nullptr, nullptr,
     &DefinedFlags::xmax_defined},
    {"xfactor", "xfactors", true, L::real, true, "XFACTOR found in line ", 11, 99, &Store::xfactors, nullptr,
     nullptr, nullptr, &DefinedFlags::xfactors_defined},
    {"xlabels", "xlabel", true, L::label, false, "XLABELS found in line ", 12, 104, nullptr, nullptr, nullptr,
     &Store::xlabels, &DefinedFlags::xlabels_defined},
    {"zlabels", "zlabel", false, L::label, false, "ZLABELS found in line ", 13, 109, nullptr, nullptr, nullptr,
     &Store::zlabels, &DefinedFlags::zlabels_defined},
    {"tolmeanerror", "", false, L::real, false, "TOLMEANERROR found in line ", 70, 110, &Store::tolmeanerror,
     nullptr, nullptr, nullptr, &DefinedFlags::tolmeanerror_defined},
    {"tolrelmetric", "", false, L::real, false, "TOLRELMETRIC found in line ", 91, 111, &Store::tolrelmetric,
     nullptr, nullptr, nullptr, &DefinedFlags::tolrelmetric_defined},
    {"tolmaxerror", "", false, L::real, false, "TOLMAXERROR found in line ", 131, 112, &Store::tolmaxerror,
     nullptr, nullptr, nullptr, &DefinedFlags::tolmaxerror_defined},
    {"tolabsmetric", "", false, L::real, false, "TOLABSMETRIC found in line ", 92, 113, &Store::tolabsmetric,
     nullptr, nullptr, nullptr, &DefinedFlags::tolabsmetric_defined},
    {"maxterms", "", false, L::integer, false, "MAXTERMS found in line ", 90, 114, nullptr, &Store::maxterms,
     nullptr, nullptr, &DefinedFlags::maxterms_defined},
    {"ignore", "", false, L::logical, true, "IGNORE found in line ", 122, 115, nullptr, nullptr, &Store::ignore,
     nullptr, &DefinedFlags::ignore_defined},
    {"exclude", "", true, L::logical, true, "EXCLUDE found in line ", 121, 116, nullptr, nullptr, &Store::exclude,
     nullptr, &DefinedFlags::exclude_defined},
    {"zisint", "", false, L::logical, true, "ZISINT found in line ", 99, 117, nullptr, nullptr, &Store::zisint,
     nullptr, &DefinedFlags::zisint_defined},
    {"xisint", "", true, L::logical, true, "XISINT found in line ", 130, 118, nullptr, nullptr, &Store::xisint,
     nullptr, &DefinedFlags::xisint_defined},
    {"zmin", "", false, L::real, true, "ZMIN found in line ", 62, 119, &Store::zmin, nullptr, nullptr, nullptr,
     &DefinedFlags::zmin_defined},
    {"zmax", "", false, L::real, true, "ZMAX found in line ", 128, 120, &Store::zmax, nullptr, nullptr, nullptr,
     &DefinedFlags::zmax_defined},
    {"extrapxmin", "", true, L::real, true, "EXTRAPXMIN found in line ", 59, 121, &Store::extrapxmin, nullptr,
     nullptr, nullptr, &DefinedFlags::extrapxmin_defined},
    {"extrapxmax", "", true, L::real, true, "EXTRAPXMAX found in line ", 60, 122, &Store::extrapxmax, nullptr,
     nullptr, nullptr, &DefinedFlags::extrapxmax_defined},
};

// The power lists: the list fixes its family count unless the count was given first.
struct PowerDef {
  std::string_view keyword;
  int Store::*count;
  std::string_view count_name;
  bool DefinedFlags::*own_flag;
  bool DefinedFlags::*count_flag;
  Array1<double> Store::*reals;
  Array1<int> Store::*ints;
};

const PowerDef kPowerLists[] = {
    {"monomialpower", &Store::mono, "mono", &DefinedFlags::monomialpower_defined, &DefinedFlags::mono_defined,
     &Store::monomialpower, nullptr},
    {"multi2power", &Store::multi2, "multi2", &DefinedFlags::multi2power_defined, &DefinedFlags::multi2_defined,
     &Store::multi2power, nullptr},
    {"multi3power", &Store::multi3, "multi3", &DefinedFlags::multi3power_defined, &DefinedFlags::multi3_defined,
     &Store::multi3power, nullptr},
    {"ratiopower", &Store::ratios, "ratios", &DefinedFlags::ratiopower_defined, &DefinedFlags::ratios_defined,
     &Store::ratiopower, nullptr},
    {"prbfpower", &Store::prbf, "prbf", &DefinedFlags::prbfpower_defined, &DefinedFlags::prbfcns_defined, nullptr,
     &Store::prbfpower},
};

const ListDef* find_list(std::string_view k) {
  for (const auto& d : kLists)
    if (d.keyword == k || (!d.alias.empty() && d.alias == k)) return &d;
  return nullptr;
}

const PowerDef* find_power_list(std::string_view k) {
  for (const auto& d : kPowerLists)
    if (d.keyword == k) return &d;
  return nullptr;
}

const OptionDef* file_option(std::string_view k) {
  const OptionDef* d = find_option(resolve_alias(k, true));
  return d && d->in_file ? d : nullptr;
}

}  // namespace

void Reader::run() {
  for (;;) {
    ++line_number;
    set_strbuf(line_number);
    keyword.clear();
    keyword_indent = 0;

    int c = src_.get();
    while (c == ' ' || c == '\t') {
      ++keyword_indent;
      c = src_.get();
    }
    if (c == InputSource::end_of_file) {
      trv_end_of_input_checks(s_, true);
      return;
    }
    if (c == InputSource::end_of_line) continue;
    if (is_comment_start(c)) {
      src_.skip_line();
      continue;
    }

    // The keyword ends at a tab, ":", "=", a blank or the line end; the ending character belongs
    // to nothing. When the line end ends it, the values follow on the next physical line.
    for (;;) {
      keyword.push_back(static_cast<char>(c));
      c = src_.get();
      keyword_line_open_ = c >= 0;
      if (c < 0 || c == '\t' || c == ':' || c == '=' || c == ' ') break;
      if (keyword.size() == max_keyword_length) {
        say("Keyword too long at line " + strbuf());
        fail(s_, 6, 94);
        return;
      }
    }
    trv_lowercase(keyword, max_keyword_length);
    for (const auto& [given, name] : kTestSetAliases)
      if (keyword == given) keyword = name;
    keyword_length = static_cast<int>(keyword.size());

    // A size that another table depends on is fixed once given, whether or not the look-up knows
    // its name.
    bool repeated = trv_keyword_defined(s_, keyword);
    const std::string_view canonical = resolve_alias(keyword, true);
    if (!repeated && is_fixed_size_option(canonical)) {
      const OptionDef* d = find_option(canonical);
      repeated = d && d->flag && s_.*(d->flag);
    }
    if (repeated) {
      say("Keyword " + visible_text(keyword) + " has already been defined. ");
      say("Second definition found in line " + strbuf());
      fail(s_, 64, 95);
      return;
    }
    if (!dispatch()) return;
  }
}

bool Reader::dispatch() {
  const std::string_view k = keyword;
  if (find_list(k)) return value_list();

  if (k == "begin_data") return begin_data();
  if (k == "begin_xdata") return begin_xdata();
  if (k == "begin_zdata") return begin_zdata();
  if (k == "ntestdata") return test_set_list(true);
  if (k == "ntestsample") return test_set_list(false);
  if (k == "begin_testdata") return begin_testdata();
  if (k == "begin_zmin") return begin_bounds(false);
  if (k == "begin_zmax") return begin_bounds(true);
  if (k == "begin_customcon") return begin_customcon();
  if (k == "begin_custombas") return begin_custombas();
  if (k == "begin_transforms") return begin_transforms();
  if (k == "begin_xpredata") return begin_xpredata();
  if (k == "begin_comment") return begin_comment();

  if (find_power_list(k)) return power_list();

  if (const OptionDef* d = file_option(k); d && d->kind == OptionKind::text) return text_option(*d);

  if (k == "begin_groups") return begin_groups();
  if (k == "begin_groupcon") return begin_groupcon();

  return numeric_option();
}

int Reader::s_status() const { return s_.trvstatus; }

void Reader::say_count(const std::string& need, const std::string& line, int held) {
  if (!need.empty()) say(need + "; line " + line + " holds " + int_text(held));
}

int Reader::extra_numbers() const {
  const std::string_view rest = rest_of_line();
  int n = 0;
  std::size_t p = 0;
  while (p < rest.size()) {
    while (p < rest.size() && rest[p] == ' ') ++p;
    if (p >= rest.size()) break;
    std::size_t e = p;
    while (e < rest.size() && rest[e] != ' ') ++e;
    std::string_view token = rest.substr(p, e - p);
    if (e == rest.size() && token.size() > 1 && token.back() == '&') token.remove_suffix(1);
    double value = 0.0;
    if (!(token == "&" && e == rest.size())) {
      if (!parse_number(token, value)) return 0;
      ++n;
    }
    p = e;
  }
  return n;
}

bool Reader::value_list() {
  const ListDef& d = *find_list(keyword);
  const bool count_given = d.per_input ? s_.ninputs_defined : s_.noutputs_defined;
  if (!count_given) {
    say(std::string(d.missing_count) + strbuf());
    return fail(s_, d.code, d.detail);
  }
  const int n = d.per_input ? s_.ninputs : s_.noutputs;
  // The lists that do not create their array find it made by their count; ensuring keeps it.
  int made = 0;
  if (d.reals) made = trv_mem_ensure_r8(s_.*d.reals, n);
  else if (d.ints) made = trv_mem_ensure_i4(s_.*d.ints, n);
  else if (d.logicals) made = trv_mem_ensure_log(s_.*d.logicals, n);
  else made = trv_mem_ensure_c128(s_.*d.labels, n);
  if (made != 0) return memory_failure();

  const bool factors = d.keyword == "xfactor";
  if (factors) s_.xscaling = true;
  if (d.labels)
    for (int i = 1; i <= n; ++i) (s_.*d.labels)(i).clear();

  if (read_logical_line() != 0) return false;
  const std::string name = upper_case(d.keyword);
  const std::string need = name + " needs " + int_text(n) + (n == 1 ? " value" : " values") + " (" +
                           (d.per_input ? "NINPUTS " : "NOUTPUTS ") + int_text(n) + ")";
  const bool ok = read_list(n, [&](int i) {
    if (d.kind == L::label) {
      std::string label;
      if (read_token_text(false, label, label_length) != 0) return false;
      (s_.*d.labels)(i) = std::move(label);
      return true;
    }
    if (read_token(false) != 0) return false;
    const double v = option_value;
    switch (d.kind) {
      case L::real:
        // A scale factor divides the inputs and is taken a logarithm of: it must be positive.
        if (factors && v <= 0.0) {
          say(std::string(v < 0.0 ? "A negative" : "A zero") + " XFACTOR found in line " + strbuf());
          return fail(s_, 39, 98);
        }
        (s_.*d.reals)(i) = v;
        break;
      case L::integer: (s_.*d.ints)(i) = saturate_to_int(v); break;
      case L::logical: (s_.*d.logicals)(i) = trv_logical_of(v) ? 1 : 0; break;
      case L::label: break;
    }
    return true;
  }, [&](int) { return need; });
  if (!ok) return false;
  if (d.labels && !check_labels(s_.*d.labels, n, d.per_input)) return false;

  s_.*d.flag = true;
  if (d.keyword == "zmin" || d.keyword == "zmax") {
    s_.zbounds_given = true;
    Array1<uint8_t>& given = d.keyword == "zmin" ? s_.zmin_given : s_.zmax_given;
    for (int i = 1; i <= std::min(n, given.extent()); ++i) given(i) = 1;
  }
  return true;
}

bool Reader::check_labels(TextArray& labels, int n, bool inputs) {
  const int base = inputs ? 100 : 105;
  if (const int k = trv_check_labels(labels, n); k != 0) {
    say(std::string(inputs ? "Unacceptable input variable label in line "
                           : "Unacceptable output variable label in line ") +
        strbuf());
    // A label with the reserved prefix is reported as n + 1: name the label itself.
    int which = static_cast<int>(std::llabs(k));
    if (k > n)
      for (int i = 1; i <= n; ++i) {
        std::string lc = labels(i).substr(0, 4);
        trv_lowercase(lc, 4);
        if (lc == "trv_") {
          which = i;
          break;
        }
      }
    if (inputs) say("Syntax error in XLABEL for variable " + int_text(which));
    if (k < 0) return fail(s_, 80, base);
    if (k <= n) return fail(s_, 81, base + 1);
    return fail(s_, 133, base + 2);
  }
  // The first duplicate pair (i, j), i smallest and then j: the first label that occurs twice,
  // with its second occurrence.
  std::unordered_map<std::string, std::pair<int, int>> seen;
  seen.reserve(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    std::string lc = labels(i);
    trv_lowercase(lc, label_length);
    auto [it, fresh] = seen.try_emplace(std::move(lc), i, 0);
    if (!fresh && it->second.second == 0) it->second.second = i;
  }
  int first = 0, second = 0;
  for (const auto& [label, where] : seen)
    if (where.second != 0 && (first == 0 || where.first < first)) {
      first = where.first;
      second = where.second;
    }
  if (first == 0) return true;
  say(std::string(inputs ? "Unacceptable input variable labels in line "
                         : "Unacceptable output variable labels in line ") +
      strbuf());
  say("Found duplicate label " + labels(first));
  say(std::string(inputs ? "XLABELS are identical for input variables "
                         : "ZLABELS are identical for output variables ") +
      int_text(first) + " and " + int_text(second));
  return fail(s_, 82, inputs ? 103 : 108);
}

bool Reader::power_list() {
  const PowerDef& d = *find_power_list(keyword);
  s_.*d.own_flag = true;
  if (read_logical_line() != 0) return false;
  int& count = s_.*d.count;
  const bool count_first = s_.*d.count_flag;
  if (!count_first) {
    count = count_tokens();
    if (count < 1) return true;
    const bool made = d.reals ? create_count_arrays(s_, d.count_name) : trv_mem_ensure_i4(s_.*d.ints, count) == 0;
    if (!made) return memory_failure();
    s_.*d.count_flag = true;
  } else {
    const int made = d.reals ? trv_mem_ensure_r8(s_.*d.reals, count) : trv_mem_ensure_i4(s_.*d.ints, count);
    if (made != 0) return memory_failure();
  }
  const std::string name = upper_case(d.keyword), count_name = upper_case(d.count_name);
  // Without its count the list takes as many powers as its first line holds ("&" counted), so
  // values on a continuation line beyond those are too many.
  const std::string need = name + " needs " + int_text(count) + (count == 1 ? " value" : " values") + " (" +
                           (count_first ? count_name + " " + int_text(count)
                                        : std::string("as many as its first line holds, a closing & counted")) +
                           ")";
  return read_list(count, [&](int i) {
    if (read_token(false) != 0) return false;
    if (d.reals) (s_.*d.reals)(i) = option_value;
    else (s_.*d.ints)(i) = saturate_to_int(option_value);
    return true;
  }, [&](int) { return need; });
}

bool Reader::text_option(const OptionDef& d) {
  std::string& value = s_.*std::get<std::string OptionValues::*>(d.field);
  value.clear();
  if (read_logical_line() != 0) return false;
  if (d.reader_token) {
    // A solver name: one word, stored in lower case.
    if (read_token_text(false, value, d.text_length) != 0) return false;
    if (check_line_end() != 0) return false;
    trv_lowercase(value, static_cast<int>(value.size()));
  } else {
    // A file name, path or command: the whole rest of the line, case and inner blanks kept.
    if (read_rest_of_line(value, d.text_length) != 0) return false;
  }
  if (d.flag) s_.*(d.flag) = true;
  if (d.name == "tracefname") {
    s_.trace = true;
    s_.trace_defined = true;
  }
  return true;
}

bool Reader::numeric_option() {
  // The value is read before the keyword is looked up, so a misspelt keyword followed by a word
  // (labels, a file name) or by nothing fails on its value; the line that says the keyword is
  // unknown follows that failure's own lines, and its code stays.
  const OptionDef* d = file_option(keyword);
  const bool known = keyword == "keepscratch" || (d && d->kind != OptionKind::text);
  const auto unknown_keyword = [&] {
    say(">>> TREVO option " + visible_text(keyword) + " not recognized at line " + strbuf());
  };
  if (read_logical_line() != 0) {
    if (!known) unknown_keyword();
    return false;
  }
  if (read_token(false) != 0) {
    say("Error while reading option value at line " + strbuf());
    if (!known) unknown_keyword();
    return fail(s_, 8, 193);
  }
  double value = option_value;
  trv_check_option_value(s_, keyword, value, true);

  if (keyword == "keepscratch") {
    s_.removescratch = trv_logical_of(1.0 - value);
    s_.removescratch_defined = true;
    return check_line_end() == 0;
  }
  if (!known) {
    unknown_keyword();
    return fail(s_, 5, 174);
  }
  if (d->name == "ntrans") return ntrans_option(value);
  if (d->name == "nbank") return nbank_option(value);
  if (d->name == "ntestsets") return ntestsets_option(*d, value);
  return store_numeric(*d, value);
}

bool Reader::store_numeric(const OptionDef& d, double value) {
  // ndata marks itself given even when its value is ignored.
  if (d.name == "ndata") s_.ndata_defined = true;
  switch (d.reader_skip) {
    case ReaderSkip::none: break;
    case ReaderSkip::below_half:
      if (value < 0.5) return true;
      break;
    case ReaderSkip::above_half:
      if (value > 0.5) return true;
      break;
    case ReaderSkip::negative:
      if (value < 0.0) return true;
      break;
  }
  switch (d.kind) {
    case OptionKind::logical: s_.*std::get<bool OptionValues::*>(d.field) = trv_logical_of(value); break;
    case OptionKind::integer:
      // A count with bounds has been replaced already; one without them must not size an array
      // with a negative number (which would be reported as a memory failure).
      if (value < 0 && is_array_count(d.name)) {
        say("Negative " + upper_case(d.name) + " found in line " + strbuf());
        return fail(s_, 8, 546);
      }
      s_.*std::get<int OptionValues::*>(d.field) = saturate_to_int(value);
      if (!create_count_arrays(s_, d.name)) return memory_failure();
      break;
    case OptionKind::real: s_.*std::get<double OptionValues::*>(d.field) = value; break;
    case OptionKind::text:
    case OptionKind::check_only: break;
  }
  if (d.flag) s_.*(d.flag) = true;
  return check_line_end() == 0;
}

bool Reader::ntrans_option(double value) {
  if (!s_.noutputs_defined) {
    say("NTRANS found in line " + strbuf());
    return fail(s_, 97, 172);
  }
  // Outputs read already (a ZDATA section, or a DATA section, which holds outputs too) would be
  // taken for transformed ones.
  if (s_.zdata_defined || s_.data_defined) {
    say("NTRANS found in line " + strbuf());
    return fail(s_, 98, 173);
  }
  // More transformed outputs than outputs would leave a negative number of outputs to read in
  // the data sections, which then blame the data rows.
  if (value > s_.noutputs) {
    say("NTRANS found in line " + strbuf());
    return fail(s_, 96, 544);
  }
  s_.ntrans = saturate_to_int(value);
  if (!create_count_arrays(s_, "ntrans")) return memory_failure();
  s_.ntrans_defined = true;
  return check_line_end() == 0;
}

bool Reader::nbank_option(double value) {
  if (!s_.ndata_defined) {
    say("NBANK found in line " + strbuf());
    return fail(s_, 135, 207);
  }
  if (s_.data_defined || s_.xdata_defined || s_.zdata_defined) {
    say("NBANK found in line " + strbuf());
    return fail(s_, 137, 385);
  }
  const int n = saturate_to_int(value);
  if (value > s_.ndata) {
    say("NBANK found in line " + strbuf());
    return fail(s_, 138, 386);
  }
  // -1 stands for every data row; anything below it would raise ndata over unread rows. It is a
  // bad value, not one above NDATA.
  if (n < -1) {
    say("Negative NBANK found in line " + strbuf());
    return fail(s_, 8, 548);
  }
  s_.nbank = n == -1 ? s_.ndata : n;
  s_.nbank_defined = true;
  return check_line_end() == 0;
}

bool Reader::ntestsets_option(const OptionDef& d, double value) {
  // A test-set list read before fixed the number of test sets; another number would leave the
  // list shorter or longer than the sets.
  if ((s_.ntestdata_defined || s_.ntestsample_defined) && saturate_to_int(value) != s_.ntestsets) {
    say("NTESTSETS found in line " + strbuf() + " after NTESTDATA or NTESTSAMPLE; it must come before them");
    return fail(s_, 8, 545);
  }
  return store_numeric(d, value);
}

void read_input_stream(Store& s, std::istream& in) {
  try {
    s.held_group_lines.clear();
    Reader reader(s, in);
    reader.run();
  } catch (const std::bad_alloc&) {
    fail(s, 51, 195);
  }
}

void trv_read_input(Store& s) {
  if (s.cmdcount < 0) {
    trv_check_set_options(s);
    try {
      trv_end_of_input_checks(s, false);
    } catch (const std::bad_alloc&) {
      fail(s, 51, 195);
    }
    return;
  }
  console_line(" Reading input data");
  const std::string name(trim_right(s.fname));
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) return void(fail(s, 4, 93));
  std::ifstream in(name, std::ios::in | std::ios::binary);
  if (!in) return void(fail(s, 4, 93));
  read_input_stream(s, in);
}

}  // namespace trv
