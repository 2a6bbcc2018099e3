#include "control/setters.h"

#include <cmath>
#include <limits>

#include "util/console.h"
#include "control/sizes.h"
#include "control/store.h"

namespace trv {
namespace {


const OptionDef* row_for(std::string_view name, Setter setter) {
  const OptionDef* d = find_option(name);
  return (d && d->setter == setter) ? d : nullptr;
}

void set_flag(Store& s, const OptionDef& d) {
  if (d.flag) s.*(d.flag) = true;
}

// Location of a count refused for its value, and of a power-list count that differs from the
// length of the list given before it.
constexpr int kBadCountLocation = 530;
constexpr int kCountAfterListLocation = 532;
// Location of a text value holding a control character.
constexpr int kControlCharacterLocation = 535;

bool has_control_character(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// A count that sizes arrays must be usable as it stands: never negative, and within the bounds
// the input file holds it to.
bool count_value_ok(const OptionDef& d, int value) {
  if (value < 0) return false;
  return !d.bounded || (value >= d.minimum && value <= d.maximum);
}

// The list of a power-list count: its defined flag and its length.
struct CountedList {
  std::string_view count;
  bool DefinedFlags::*list_flag;
  Array1<double> Store::*list;
};
constexpr CountedList kCountedLists[] = {
    {"mono", &DefinedFlags::monomialpower_defined, &Store::monomialpower},
    {"multi2", &DefinedFlags::multi2power_defined, &Store::multi2power},
    {"multi3", &DefinedFlags::multi3power_defined, &Store::multi3power},
    {"ratios", &DefinedFlags::ratiopower_defined, &Store::ratiopower},
};

}  // namespace

bool setter_name_length_ok(std::string_view name) {
  return !name.empty() && name.size() <= setter_max_name_length;
}

int refuse_setting(Store& s, int code, int detail) {
  s.trv_status_detail = detail;
  return code;
}

void note_after_run(Store& s, int detail) {
  if (s.trv_run_started) s.trv_status_detail = detail;
}

int saturate_to_int(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= 2147483647.0) return std::numeric_limits<int>::max();
  if (t <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(t);
}

int trv_set_int(std::string_view raw_name, int value) {
  Store& s = store();
  std::string_view name = trim_right(raw_name);
  if (!setter_name_length_ok(name)) return refuse_setting(s, 142, 387);
  note_after_run(s, 472);
  if (name == "keepscratch") {
    s.removescratch = trv_logical_of(1.0 - static_cast<double>(value));
    s.removescratch_defined = true;
    return 0;
  }
  name = resolve_alias(name, false);

  if (is_fixed_size_option(name)) {
    const OptionDef* d = find_option(name);
    if (s.*(d->flag)) return refuse_setting(s, 64, 388);
  }

  if (name == "groups" || name == "groupcon") {
    // Groups cannot be given through the callable interface yet.
    console_line(" " + std::string(name) + " API is ... tbd ...");
    return refuse_setting(s, 143, 395);
  }
  if (name == "maxterms") {
    for (int k = 1; k <= s.maxterms.size(); ++k) s.maxterms(k) = value;
    s.maxterms_defined = true;
    return 0;
  }

  const OptionDef* d = row_for(name, Setter::set_int);
  if (!d) return refuse_setting(s, 143, 395);
  if (is_array_count(name) && !count_value_ok(*d, value)) return refuse_setting(s, 8, kBadCountLocation);
  for (const CountedList& c : kCountedLists) {
    if (name != c.count || !(s.*(c.list_flag))) continue;
    // The list came first and fixed the count: the count may only confirm it.
    if (value != (s.*(c.list)).size()) return refuse_setting(s, 146, kCountAfterListLocation);
    s.*std::get<int OptionValues::*>(d->field) = value;
    set_flag(s, *d);
    return 0;
  }

  if (name == "ntrans") {
    if (!s.noutputs_defined) return refuse_setting(s, 97, 437);
    if (s.zdata_defined) return refuse_setting(s, 98, 438);
    // More transformed outputs than outputs would leave a negative number of base outputs.
    if (value > s.noutputs) return refuse_setting(s, 147, 437);
  }
  if (name == "nbank") {
    if (!s.ndata_defined) return refuse_setting(s, 135, 439);
    if (s.xdata_defined || s.data_defined || s.zdata_defined) return refuse_setting(s, 137, 440);
    if (value > s.ndata || value < -1) return refuse_setting(s, 138, 441);
    s.nbank = (value == -1) ? s.ndata : value;
    s.nbank_defined = true;
    return 0;
  }
  if (d->setter_skip_nonpositive && value <= 0) return 0;

  if (d->kind == OptionKind::logical) {
    s.*std::get<bool OptionValues::*>(d->field) = trv_logical_of(static_cast<double>(value));
  } else {
    s.*std::get<int OptionValues::*>(d->field) = value;
    try {
      if (!create_count_arrays(s, name)) return refuse_setting(s, 51, 442);
    } catch (const std::bad_alloc&) {
      return refuse_setting(s, 51, 442);
    }
  }
  set_flag(s, *d);
  return 0;
}

int trv_set_real(std::string_view raw_name, double value) {
  Store& s = store();
  std::string_view name = trim_right(raw_name);
  if (!setter_name_length_ok(name)) return refuse_setting(s, 142, 385);
  note_after_run(s, 473);

  if (name == "convepen") {
    s.convpen = value;
    s.convpen_defined = true;
    return 0;
  }
  if (name == "gsimaxi") {
    s.gsimaxi = saturate_to_int(value);
    return 0;
  }
  const OptionDef* d = row_for(name, Setter::set_real);
  // The input file spells the penalty "convpen"; the real setter knows it only as "convepen".
  if (!d || name == "convpen") return refuse_setting(s, 143, 396);
  s.*std::get<double OptionValues::*>(d->field) = value;
  set_flag(s, *d);
  return 0;
}

int trv_set_string(std::string_view raw_name, std::string_view raw_value) {
  Store& s = store();
  std::string_view name = trim_right(raw_name);
  if (!setter_name_length_ok(name)) return refuse_setting(s, 142, 389);
  std::string_view value = trim_right(raw_value);
  if (!setter_name_length_ok(value)) return refuse_setting(s, 149, 482);
  note_after_run(s, 474);
  name = resolve_alias(name, false);

  const OptionDef* d = row_for(name, Setter::set_string);
  if (!d) return refuse_setting(s, 143, 397);
  const auto first = value.find_first_not_of(' ');
  value = value.substr(first);
  // A path or command that does not fit its field is refused rather than cut to another name.
  if (value.size() > static_cast<size_t>(d->text_length)) return refuse_setting(s, 149, 482);
  // A control character (a line end above all) would break the line-by-line files the value is
  // written into. The command line's own file names are taken as the user gave them.
  if (name != "fname" && name != "scratchin" && has_control_character(value))
    return refuse_setting(s, 8, kControlCharacterLocation);
  s.*std::get<std::string OptionValues::*>(d->field) = std::string(value);
  set_flag(s, *d);
  if (name == "tracefname") {
    s.trace = true;
    s.trace_defined = true;
  }
  return 0;
}

}  // namespace trv
