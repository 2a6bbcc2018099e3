// The group sections of the input file: member rows of the basis groups and the group
// constraints, read until their end keyword into growing tables, each non-blank line also held
// for the groups file.
#include <algorithm>
#include <climits>
#include <string>

#include "control/setters.h"
#include "control/store.h"
#include "util/text.h"
#include "input/reader_internal.h"
#include "control/sizes.h"
#include "input/work_arrays.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// Member types of a group row; the codes are the basis family codes.
struct MemberType {
  std::string_view word;
  int code;
};
constexpr MemberType kMemberTypes[] = {
    {"lin", 1},    {"log", 2},    {"exp", 3},   {"sin", 4},   {"cos", 5},   {"mono", 6},  {"multi2", 7}, {"multi3", 8},
    {"ratio", 9},  {"grbf", 10},  {"prbf", 11}, {"lk", 12},   {"cust", 13}, {"const", 14}, {"grp", 15},
};
constexpr std::string_view kConstraintTypes[] = {"nmt", "atl", "req", "xcl"};
constexpr int kLin = 1, kMono = 6, kMulti2 = 7, kMulti3 = 8, kRatio = 9, kGrbf = 10, kPrbf = 11, kLk = 12,
              kCust = 13, kConst = 14, kGrp = 15;

int line_int(long long line) { return line > INT_MAX ? INT_MAX : static_cast<int>(line); }

// True when the text, from its first character, begins with `end` in any case.
bool begins_with_lower(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  std::string head(text.substr(0, end.size()));
  trv_lowercase(head, static_cast<int>(head.size()));
  return head == end;
}

// The layout of a group row, after one that ended before its members did: what its member type
// (the second word of `row`, when it is one) takes.
std::string group_row_layout(std::string_view row) {
  std::string type;
  if (const std::size_t blank = row.find(' '); blank != std::string_view::npos) {
    const std::size_t a = row.find_first_not_of(' ', blank);
    if (a != std::string_view::npos) type = std::string(row.substr(a, row.find(' ', a) - a));
  }
  trv_lowercase(type, static_cast<int>(type.size()));
  std::string members;
  if (type == "lin") members = "one or more inputs";
  if (type == "log" || type == "exp" || type == "sin" || type == "cos") members = "one input";
  if (type == "mono") members = "one input, then one or more powers";
  if (type == "multi2" || type == "ratio") members = "two inputs, then one or more powers";
  if (type == "multi3") members = "three inputs, then one or more powers";
  if (type == "grbf" || type == "prbf") members = "one or more data points";
  if (type == "cust") members = "one or more custom bases";
  if (type == "grp") members = "one or more groups";
  std::string text = "A group row holds the group's number, the member type and its members";
  if (!members.empty()) text += ": for " + type + " " + members;
  return text;
}

}  // namespace

bool Reader::grow_groups(int k) { return !trv_grow_reader_arrays(s_, k); }

bool Reader::read_index(int& index) {
  if (read_token(false) != 0) return false;
  index = saturate_to_int(option_value);
  return true;
}

bool Reader::begin_groups() {
  Store& s = s_;
  constexpr std::string_view msg = "BEGIN_GROUPS found in line ";
  if (s.ngroups < 1) return section_message(msg, 104, 160);
  if (!s.ninputs_defined) return section_message(msg, 105, 161);
  if (!s.noutputs_defined) return section_message(msg, 106, 162);
  if (!s.ndata_defined) return section_message(msg, 107, 163);

  if (!s.groups_defined) {
    const int cap = s.groups_capacity;
    if (trv_mem_zero(s.grp_id, cap) != 0 || trv_mem_zero(s.grp_type, cap) != 0 ||
        trv_mem_zero(s.grp_index, cap) != 0 || trv_mem_zero(s.grp_line, cap) != 0 ||
        trv_mem_zero(s.grp_power, cap) != 0 || trv_mem_zero(s.bas_family_start, 15) != 0)
      return memory_failure();
    s.groups_defined = true;
  }
  int k = s.trv_ngroups_read;
  for (;;) {
    next_section_line();
    set_strbuf(line_number);
    if (read_logical_line() != 0) return false;
    if (column > line_length) continue;
    const std::string_view line = rest_of_line();
    s.held_group_lines.emplace_back(line);
    if (begins_with_lower(line, "end_groups")) return true;
    if (!group_row(k)) {
      if (s_status() == 55) say(group_row_layout(s.held_group_lines.back()));
      return false;
    }
    s.trv_ngroups_read = k;
  }
}

// One member row: the group id, the member type and the member part, as one or more records.
bool Reader::group_row(int& k) {
  Store& s = s_;
  const int line = line_int(line_number);
  ++k;
  if (!grow_groups(k)) return false;
  int id = 0;
  if (!read_index(id)) return false;
  s.grp_id(k) = id;
  if (id < 1 || id > s.ngroups) return section_message("Unacceptable Group-id found in line ", 108, 164);

  std::string word;
  if (read_token_text(false, word, max_keyword_length) != 0) return false;
  trv_lowercase(word, max_keyword_length);
  int type = 0;
  for (const auto& t : kMemberTypes)
    if (t.word == word) type = t.code;
  if (type == 0) return section_message("Unrecognized Member-type found in line ", 109, 165);
  s.grp_type(k) = type;
  s.grp_line(k) = line;
  s.grp_index(k) = 0;
  s.grp_power(k) = 0.0;

  int limit = s.ninputs;
  if (type == kGrbf || type == kPrbf) limit = s.ndata;
  else if (type == kCust) limit = s.ncustombas;
  else if (type == kGrp) limit = s.ngroups;

  // The index of record k, read and tested against its kind's limit.
  auto index_into = [&](int rec) {
    int index = 0;
    if (!read_index(index)) return false;
    s.grp_index(rec) = index;
    return check_member_index(line_number, index, limit, word) == 0;
  };
  // A new record after k with the id and type of record `from`.
  auto add_record = [&](int from) {
    ++k;
    if (!grow_groups(k)) return false;
    s.grp_id(k) = s.grp_id(from);
    s.grp_type(k) = s.grp_type(from);
    s.grp_index(k) = 0;
    s.grp_power(k) = 0.0;
    s.grp_line(k) = line;
    return true;
  };
  // Further powers of a row whose records come in groups of `width`: each power repeats the
  // last group with that power.
  auto more_powers = [&](int width) {
    while (read_token(true) == 0) {
      const double power = option_value;
      for (int j = 0; j < width; ++j) {
        if (!add_record(k - width + 1)) return false;
        s.grp_index(k) = s.grp_index(k - width);
        s.grp_power(k) = power;
      }
    }
    return true;
  };

  switch (type) {
    case kLk:
    case kConst: return true;
    case kMono: {
      if (!index_into(k)) return false;
      if (read_token(false) != 0) return false;
      s.grp_power(k) = option_value;
      return more_powers(1);
    }
    case kMulti2:
    case kMulti3:
    case kRatio: {
      const int width = type == kMulti3 ? 3 : 2;
      const int first = k;
      if (!index_into(k)) return false;
      for (int j = 1; j < width; ++j)
        if (!add_record(k) || !index_into(k)) return false;
      if (read_token(false) != 0) return false;
      for (int rec = first; rec <= k; ++rec) s.grp_power(rec) = option_value;
      std::sort(&s.grp_index(first), &s.grp_index(k) + 1);
      return more_powers(width);
    }
    case kLin:
    case kGrbf:
    case kPrbf:
    case kCust:
    case kGrp: {
      if (!index_into(k)) return false;
      while (read_token(true) == 0) {
        const double value = option_value;
        if (!add_record(k)) return false;
        const int index = saturate_to_int(value);
        s.grp_index(k) = index;
        if (check_member_index(line_number, index, limit, word) != 0) return false;
      }
      return true;
    }
    default:  // log, exp, sin, cos: one input
      return index_into(k);
  }
}

bool Reader::begin_groupcon() {
  Store& s = s_;
  constexpr std::string_view msg = "BEGIN_GROUPCON found in line ";
  if (s.ngroups < 1) return section_message(msg, 112, 166);
  if (!s.noutputs_defined) return section_message(msg, 113, 167);

  if (!s.groupcon_defined) {
    const int cap = s.groupcon_capacity;
    if (trv_mem_zero(s.groupcon_grp, cap) != 0 || trv_mem_zero(s.groupcon_type, cap) != 0 ||
        trv_mem_zero(s.groupcon_out, cap) != 0 || trv_mem_zero(s.groupcon_par, cap) != 0)
      return memory_failure();
    s.groupcon_defined = true;
  }
  s.held_group_lines.emplace_back("BEGIN_GROUPCON");
  int m = s.trv_ngroupcon;
  for (;;) {
    s.trv_ngroupcon = m;
    next_section_line();
    set_strbuf(line_number);
    if (read_logical_line() != 0) return false;
    if (column > line_length) continue;
    const std::string_view line = rest_of_line();
    s.held_group_lines.emplace_back(line);
    if (begins_with_lower(line, "end_groupcon")) return true;
    ++m;
    if (trv_grow_group_arrays(s, m)) return false;
    if (!groupcon_row(m)) {
      if (s_status() == 55)
        say("A group constraint row holds the group's number, the output's number (-1: every output), the "
            "type (nmt, atl, req or xcl) and its number");
      return false;
    }
  }
}

// One constraint row: group id, output (or -1 for all), constraint type, parameter.
bool Reader::groupcon_row(int m) {
  Store& s = s_;
  int id = 0;
  if (!read_index(id)) return false;
  s.groupcon_grp(m) = id;
  if (id < 1 || id > s.ngroups) return section_message("Unacceptable Group-id found in line ", 108, 168);

  int output = 0;
  if (!read_index(output)) return false;
  if (output != -1 && (output < 1 || output > s.noutputs))
    return section_message("Unacceptable output variable found in line ", 118, 169);
  s.groupcon_out(m) = output;

  std::string word;
  if (read_token_text(false, word, max_keyword_length) != 0) return false;
  trv_lowercase(word, max_keyword_length);
  int type = 0;
  for (int t = 0; t < 4; ++t)
    if (kConstraintTypes[t] == word) type = t + 1;
  if (type == 0) return section_message("Unrecognized Constraint-type found in line ", 119, 170);
  s.groupcon_type(m) = type;

  int parameter = 0;
  if (!read_index(parameter)) return false;
  s.groupcon_par(m) = parameter;
  // "req" and "xcl" name another group.
  if ((type == 3 || type == 4) && (parameter < 1 || parameter > s.ngroups))
    return section_message("Unrecognized Integer-parameter found in line ", 120, 171);
  return true;
}

}  // namespace trv
