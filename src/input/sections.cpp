// The data and text sections of the input file: data points with their bank, test points,
// prediction points, output bounds, custom constraints, custom bases, transformations, the
// test-set lists and the comment section.
#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "util/text.h"
#include "input/reader_internal.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// Rows of a point section read between two looks at the clock.
constexpr int kRowsBetweenLooks = 1024;

// The make-up of a row of a point section: "2 inputs, 1 output".
std::string counts_text(int nx, int nz) {
  std::string t;
  if (nx > 0) t = int_text(nx) + (nx == 1 ? " input" : " inputs");
  if (nz > 0) t += (t.empty() ? "" : ", ") + int_text(nz) + (nz == 1 ? " output" : " outputs");
  return t;
}

template <class T, int R>
void fill(TrackedArray<T, R>& a, T value) {
  for (T& v : a) v = value;
}

// The line after the value reader's own when a counted section meets its end keyword early.
std::string ended_early(int line, int read, int rows) {
  return "The section ends in line " + int_text(line) + " after " + int_text(read) + " of its " + int_text(rows) +
         " rows";
}

// The first row of a text section that is an end keyword: a text row takes any text, so the
// section reads on past it, and its end line fails later, where nothing shows why.
struct EarlyEnd {
  int line = 0, read = 0;
  void see(std::string_view row, int line_number, int r) {
    if (line == 0 && starts_with_end_keyword(row)) line = line_number, read = r - 1;
  }
  std::string text(int rows) const { return ended_early(line, read, rows); }
};

}  // namespace

bool Reader::section_message(std::string_view text, int code, int detail) {
  say(std::string(text) + int_text(line_number));
  return fail(s_, code, detail);
}

void Reader::next_section_line() {
  if (keyword_line_open_) {
    keyword_line_open_ = false;
    return;
  }
  if (continuation_flag) return;
  ++line_number;
  keyword_length = 0;
  keyword_indent = 0;
}

bool Reader::start_row() {
  for (;;) {
    next_section_line();
    set_strbuf(line_number);
    if (read_logical_line() != 0) return false;
    if (column <= line_length) return true;
  }
}

bool Reader::text_row(std::string& text, std::string_view what, int code, int detail) {
  const std::string_view rest = rest_of_line();
  // Cutting the text could change its meaning (a closing power, a factor) without a word.
  if (rest.size() > static_cast<size_t>(expression_text_length)) {
    say(std::string(what) + " in line " + int_text(line_number) + " is longer than " +
        int_text(expression_text_length) + " characters");
    return fail(s_, code, detail);
  }
  text = std::string(rest);
  return true;
}

bool Reader::read_points(int rows, int split, int nx, int nz, const std::function<bool()>& size_arrays,
                         Array2<double>* x, Array2<double>* z, Array2<double>* xb, Array2<double>* zb) {
  const int n = nx + nz;
  std::vector<double> values;
  values.reserve(static_cast<size_t>(std::min(rows, 4096)) * static_cast<size_t>(n));
  for (int r = 1; r <= rows; ++r) {
    // A section of very many rows takes seconds to read: the time budget holds here too.
    if (r % kRowsBetweenLooks == 0 && trv_time_exceeded(s_)) return false;
    if (!start_row()) return false;
    const bool ok = read_list(n, [&](int i) {
      // A row that is an end keyword: the section holds fewer rows than its count says. The
      // value reader's line stands, and this one names the cause.
      const bool end_keyword = i == 1 && starts_with_end_keyword(rest_of_line());
      if (read_token(false) != 0) {
        if (end_keyword) say(ended_early(line_number, r - 1, rows));
        return false;
      }
      values.push_back(option_value);
      return true;
    }, [&](int held) {
      // A row cut short by an end keyword is already named above.
      if (held == 0 && starts_with_end_keyword(rest_of_line())) return std::string();
      return "Row " + int_text(r) + " of the section needs " + int_text(n) + " values (" + counts_text(nx, nz) + ")";
    });
    if (!ok) return false;
  }
  if (!size_arrays()) return memory_failure();
  size_t v = 0;
  for (int r = 1; r <= rows; ++r) {
    const bool training = r <= split;
    const int row = training ? r : r - split;
    Array2<double>* xr = training ? x : xb;
    Array2<double>* zr = training ? z : zb;
    for (int i = 1; i <= nx; ++i) (*xr)(row, i) = values[v++];
    for (int i = 1; i <= nz; ++i) (*zr)(row, i) = values[v++];
  }
  return true;
}

bool Reader::end_line(std::initializer_list<std::string_view> ends, int code, int detail) {
  // After a section of no rows the rest of its keyword's line comes first; when it holds nothing
  // (blanks, a comment) the end keyword is looked for on the next line.
  for (bool rest_of_keyword_line = true; rest_of_keyword_line;) {
    rest_of_keyword_line = keyword_line_open_;
    next_section_line();
    if (read_logical_line() != 0) {
      // The file is complete up to here: the problem is still checked, and a refusal there
      // replaces the line reader's code.
      trv_end_of_input_checks(s_, true);
      return false;
    }
    if (column <= line_length) break;
  }
  const std::string_view rest = rest_of_line();
  for (const std::string_view end : ends) {
    if (rest.size() < end.size()) continue;
    std::string head(rest.substr(0, end.size()));
    trv_lowercase(head, static_cast<int>(head.size()));
    if (head == end) return true;
  }
  say("Error while reading line " + int_text(line_number));
  const std::string end(*ends.begin());
  if (rest.empty()) {
    say("Line " + int_text(line_number) + " is blank or a comment: " + end +
        " must stand on the line right after the section's last row");
  } else {
    say("Line " + int_text(line_number) + " holds \"" + console_text(rest, 40) + "\" where " + end +
        " should end the section: the section has more rows than its count says, or its end keyword is misspelt");
  }
  return fail(s_, code, detail);
}

bool Reader::memory_failure() { return fail(s_, 51, 195); }

void Reader::lower_ndata_once() {
  if (s_.ndata_reduced) return;
  s_.ndata -= s_.nbank;
  s_.ndata_reduced = true;
}

// The per-output results that a section with outputs creates beside zdata.
bool Reader::create_output_results() {
  Store& s = s_;
  const int n = s.noutputs;
  if (trv_mem_ensure_r8_2d(s.zmodel, s.ndata, n) != 0) return false;
  fill(s.zmodel, s.preset);
  if (trv_mem_ensure_log_2d(s.simulated, s.ndata, n) != 0) return false;
  fill<uint8_t>(s.simulated, 1);
  for (auto* a : {&s.r2_data, &s.rmse_data, &s.sse_data, &s.mad_data})
    if (trv_mem_ensure_r8(*a, n) != 0) return false;
  for (auto* a : {&s.timeconv, &s.buildtime, &s.olrtime, &s.clrtime, &s.miptime, &s.lassored_sum}) {
    if (trv_mem_ensure_r8(*a, n) != 0) return false;
    fill(*a, 0.0);
  }
  for (auto* a : {&s.numolrs, &s.numclrs}) {
    if (trv_mem_ensure_i8(*a, n) != 0) return false;
    fill(*a, std::int64_t{0});
  }
  for (auto* a : {&s.nummips, &s.iterconv, &s.ndataconv}) {
    if (trv_mem_ensure_i4(*a, n) != 0) return false;
    fill(*a, 0);
  }
  return trv_mem_ensure_i4(s.modelsize, n) == 0;
}

// The bank's outputs and results; every bank point starts available.
bool Reader::create_bank_results() {
  Store& s = s_;
  const int nb = s.nbank, n = s.noutputs;
  if (trv_mem_ensure_r8_2d(s.zbank, nb, n) != 0) return false;
  fill(s.zbank, s.preset);
  if (trv_mem_ensure_r8_2d(s.zmodel_bank, nb, n) != 0) return false;
  fill(s.zmodel_bank, s.preset);
  for (auto* a : {&s.trv_bank_error, &s.trv_bank_abserror})
    if (trv_mem_zero(*a, nb, n) != 0) return false;
  for (auto* a : {&s.mad_bank, &s.r2_bank, &s.rmse_bank, &s.sse_bank})
    if (trv_mem_ensure_r8(*a, n) != 0) return false;
  if (trv_mem_ensure_log(s.bank_available, nb) != 0) return false;
  fill<uint8_t>(s.bank_available, 1);
  s.trv_nbank_left = nb;
  return true;
}

bool Reader::begin_data() {
  Store& s = s_;
  constexpr std::string_view msg = "DATA section found in line ";
  if (s.xdata_defined) return section_message(msg, 26, 123);
  if (s.zdata_defined) return section_message(msg, 27, 124);
  if (!s.ninputs_defined) return section_message(msg, 15, 128);
  if (!s.noutputs_defined) return section_message(msg, 16, 127);
  if (!s.ndata_defined) return section_message(msg, 17, 126);

  s.ndata -= s.nbank;
  s.ndata_reduced = true;
  s.data_defined = true;
  const auto size_arrays = [&] {
    if (trv_mem_ensure_r8_2d(s.xdata, s.ndata, s.ninputs) != 0) return false;
    if (trv_mem_ensure_r8_2d(s.zdata, s.ndata, s.noutputs) != 0) return false;
    if (!create_output_results()) return false;
    if (s.nbank >= 1) {
      if (trv_mem_ensure_r8_2d(s.xbank, s.nbank, s.ninputs) != 0) return false;
      if (!create_bank_results()) return false;
    }
    fill(s.xdata, s.preset);
    fill(s.zdata, s.preset);
    return true;
  };
  if (!read_points(s.ndata + s.nbank, s.ndata, s.ninputs, s.trv_nbase_outputs, size_arrays, &s.xdata, &s.zdata,
                   &s.xbank, &s.zbank))
    return false;
  return end_line({"end_data"}, 23, 125);
}

bool Reader::begin_xdata() {
  Store& s = s_;
  constexpr std::string_view msg = "XDATA section found in line ";
  // After a DATA section the inputs are read already, and ndata would be lowered again.
  if (s.data_defined) return section_message(msg, 26, 520);
  if (!s.ninputs_defined) return section_message(msg, 18, 131);
  if (!s.ndata_defined) return section_message(msg, 19, 130);

  lower_ndata_once();
  s.xdata_defined = true;
  const auto size_arrays = [&] {
    if (trv_mem_ensure_r8_2d(s.xdata, s.ndata, s.ninputs) != 0) return false;
    return s.nbank < 1 || trv_mem_ensure_r8_2d(s.xbank, s.nbank, s.ninputs) == 0;
  };
  if (!read_points(s.ndata + s.nbank, s.ndata, s.ninputs, 0, size_arrays, &s.xdata, nullptr, &s.xbank, nullptr))
    return false;
  return end_line({"end_xdata"}, 24, 129);
}

bool Reader::begin_zdata() {
  Store& s = s_;
  constexpr std::string_view msg = "ZDATA section found in line ";
  if (s.data_defined) return section_message(msg, 27, 521);
  lower_ndata_once();
  if (!s.noutputs_defined) return section_message(msg, 20, 134);
  if (!s.ndata_defined) return section_message(msg, 21, 133);

  s.zdata_defined = true;
  const auto size_arrays = [&] {
    if (trv_mem_ensure_r8_2d(s.zdata, s.ndata, s.noutputs) != 0) return false;
    if (!create_output_results()) return false;
    fill(s.zdata, s.preset);
    return s.nbank < 1 || create_bank_results();
  };
  if (!read_points(s.ndata + s.nbank, s.ndata, 0, s.trv_nbase_outputs, size_arrays, nullptr, &s.zdata, nullptr,
                   &s.zbank))
    return false;
  return end_line({"end_zdata"}, 25, 132);
}

bool Reader::test_set_list(bool given_points) {
  Store& s = s_;
  if (!s.ntestsets_defined) s.ntestsets = 1;
  Array1<int>& sets = given_points ? s.ntestdata_set : s.ntestsample_set;
  if (read_logical_line() != 0) return false;
  // The sizes are held as they are read and the list is sized once all of them stand on the
  // line: an NTESTSETS far above the values given ends at the first missing value without first
  // taking memory for the count.
  std::vector<int> sizes;
  long long total = 0;
  const bool ok = read_list(s.ntestsets, [&](int) {
    if (read_token(false) != 0) return false;
    const int n = saturate_to_int(option_value);
    // The sets are laid out one after the other in the test rows: a negative size would make
    // the sets claim rows that are not there.
    if (n < 0) {
      say("Error while reading option value at line " + strbuf());
      return fail(s_, 8, 522);
    }
    sizes.push_back(n);
    total += n;
    return true;
  }, [&](int) {
    // One test set unless NTESTSETS came first: the usual slip is a size per set without it.
    return std::string(given_points ? "NTESTDATA" : "NTESTSAMPLE") + " needs " + int_text(s.ntestsets) +
           (s.ntestsets == 1 ? " value" : " values") + " (NTESTSETS " + int_text(s.ntestsets) +
           (s.ntestsets_defined ? ")" : ", as NTESTSETS is not given before it)");
  });
  if (!ok) return false;
  if (trv_mem_zero(sets, s.ntestsets) != 0) return memory_failure();
  for (std::size_t i = 0; i < sizes.size(); ++i) sets(static_cast<int>(i) + 1) = sizes[i];
  const int sum = total > INT_MAX ? INT_MAX : static_cast<int>(total);
  if (given_points) {
    s.ntestdata = sum;
    s.ntestdata_defined = true;
  } else {
    s.ntestsample = sum;
    s.ntestsample_defined = true;
  }
  return true;
}

bool Reader::begin_testdata() {
  Store& s = s_;
  constexpr std::string_view msg = "TESTDATA section found in line ";
  if (!s.ninputs_defined) return section_message(msg, 15, 138);
  if (!s.noutputs_defined) return section_message(msg, 16, 137);
  if (!s.ntestdata_defined) return section_message(msg, 52, 136);

  const int n = s.ntestdata;
  s.testdata_defined = true;
  const auto size_arrays = [&] {
    return trv_mem_ensure_r8_2d(s.xtestdata, n, s.ninputs) == 0 &&
           trv_mem_ensure_r8_2d(s.ztestdata, n, s.noutputs) == 0 &&
           trv_mem_zero(s.trv_test_error, n, s.noutputs) == 0 && trv_mem_zero(s.trv_test_abserror, n, s.noutputs) == 0;
  };
  if (!read_points(n, n, s.ninputs, s.trv_nbase_outputs, size_arrays, &s.xtestdata, &s.ztestdata, nullptr, nullptr))
    return false;
  return end_line({"end_testdata", "end_valdata", "end_data"}, 23, 135);
}

bool Reader::begin_bounds(bool upper) {
  Store& s = s_;
  if (!s.noutputs_defined)
    return upper ? section_message("ZMAX found in line ", 128, 144) : section_message("ZMIN found in line ", 62, 141);
  Array1<double>& bound = upper ? s.zmax : s.zmin;
  Array1<uint8_t>& given = upper ? s.zmax_given : s.zmin_given;
  const int n = s.noutputs;
  if (trv_mem_ensure_r8(bound, n) != 0) return memory_failure();
  fill(bound, s.preset);

  for (int r = 1; r <= n; ++r) {
    if (!start_row()) return false;
    int index = 0;
    double value = 0.0;
    const bool ok = read_list(2, [&](int i) {
      // The section holds one row for every output, bounded or not.
      const bool end_keyword = i == 1 && starts_with_end_keyword(rest_of_line());
      if (read_token(false) != 0) {
        if (end_keyword) say(ended_early(line_number, r - 1, n) + ", one for each output");
        return false;
      }
      if (i == 1) index = saturate_to_int(option_value);
      else value = option_value;
      return true;
    }, [&](int held) {
      // A row cut short by an end keyword is already named above.
      if (held == 0 && starts_with_end_keyword(rest_of_line())) return std::string();
      return "Row " + int_text(r) + " of the section needs 2 values (the output's number, then its bound)";
    });
    if (!ok) return false;
    if (index < 1 || index > n || index > given.extent()) {
      say("Variable index with value " + int_text(index) + " found in line " + int_text(line_number));
      return fail(s, 65, upper ? 142 : 139);
    }
    bound(index) = value;
    given(index) = 1;
  }
  if (!(upper ? end_line({"end_zmax"}, 58, 143) : end_line({"end_zmin"}, 57, 140))) return false;
  (upper ? s.zmax_defined : s.zmin_defined) = true;
  s.zbounds_given = true;
  return true;
}

namespace {

std::string constraint_layout(int r) {
  return "Row " + int_text(r) +
         " of the section is the number of the output it constrains, then on the same line the constraint "
         "(as \"1 z - x1 - x2\")";
}

}  // namespace

bool Reader::begin_customcon() {
  Store& s = s_;
  if (!s.crncustom_defined) return section_message("CUSTOMCON section found in line ", 56, 147);
  const int n = s.crncustom;
  if (trv_mem_ensure_c8192(s.customcon, n) != 0 || trv_mem_ensure_i4(s.crcustomind, n) != 0)
    return memory_failure();

  for (int r = 1; r <= n; ++r) {
    if (!start_row()) return false;
    const bool end_keyword = starts_with_end_keyword(rest_of_line());
    if (read_token(false) != 0) {
      if (end_keyword) say(ended_early(line_number, r - 1, n));
      else if (s.trvstatus == 86) say(constraint_layout(r));
      return false;
    }
    const int index = saturate_to_int(option_value);
    if (index < 1 || index > s.noutputs || index > s.customcon_given.extent())
      return section_message("Unacceptable CRCUSTOMIND found in line ", 83, 145);
    std::string text;
    if (!text_row(text, "Custom constraint", 84, 542)) return false;
    // An empty constraint fails to compile at set-up, where its line is no longer known.
    if (text.find_first_not_of(" \t") == std::string::npos)
      say("Line " + int_text(line_number) + " holds no constraint after the output's number. " + constraint_layout(r));
    trv_lowercase(text, static_cast<int>(text.size()));
    s.customcon(r) = std::move(text);
    s.crcustomind(r) = index;
    s.customcon_given(index) = 1;
  }
  if (!end_line({"end_customcon"}, 61, 146)) return false;
  s.customcon_defined = true;
  s.customcon_done = true;
  s.zbounds_given = true;
  return true;
}

bool Reader::begin_custombas() {
  Store& s = s_;
  if (!s.ncustombas_defined) return section_message("CUSTOMBAS section found in line ", 78, 149);
  const int n = s.ncustombas;
  if (trv_mem_ensure_c8192(s.custombas, n) != 0) return memory_failure();
  EarlyEnd early;
  for (int r = 1; r <= n; ++r) {
    if (!start_row()) return false;
    early.see(rest_of_line(), line_number, r);
    if (!text_row(s.custombas(r), "Custom basis function", 79, 541)) return false;
  }
  if (!end_line({"end_custombas"}, 77, 148)) {
    if (early.line != 0) say(early.text(n));
    return false;
  }
  s.custombas_defined = true;
  return true;
}

bool Reader::begin_transforms() {
  Store& s = s_;
  if (!s.ntrans_defined) return section_message("TRANSFORMS section found in line ", 94, 151);
  const int n = s.ntrans;
  if (trv_mem_ensure_c8192(s.transforms, n) != 0) return memory_failure();
  EarlyEnd early;
  for (int r = 1; r <= n; ++r) {
    if (!start_row()) return false;
    early.see(rest_of_line(), line_number, r);
    if (!text_row(s.transforms(r), "Output transformation", 95, 543)) return false;
  }
  if (!end_line({"end_transforms"}, 93, 150)) {
    if (early.line != 0) say(early.text(n));
    return false;
  }
  s.transforms_defined = true;
  return true;
}

bool Reader::begin_xpredata() {
  Store& s = s_;
  constexpr std::string_view msg = "XPREDATA section found in line ";
  if (!s.npredata_defined) return section_message(msg, 100, 153);
  if (!s.ninputs_defined) return section_message(msg, 102, 154);
  const int n = s.npredata;
  s.xpredata_defined = true;
  const auto size_arrays = [&] { return trv_mem_ensure_r8_2d(s.xpredata, n, s.ninputs) == 0; };
  if (!read_points(n, n, s.ninputs, 0, size_arrays, &s.xpredata, nullptr, nullptr, nullptr)) return false;
  return end_line({"end_xpredata"}, 101, 152);
}

bool Reader::begin_comment() {
  comment_mode = true;
  for (;;) {
    next_section_line();
    if (read_logical_line() != 0) return false;
    const std::string_view rest = rest_of_line();
    if (rest.size() < 11) continue;
    std::string head(rest.substr(0, 11));
    trv_lowercase(head, 11);
    if (head == "end_comment") break;
  }
  comment_mode = false;
  return true;
}

}  // namespace trv
