// Writes the option reference (docs/options.md) from the option table, or checks a file against it.
//   options_doc            the reference on standard output
//   options_doc --check F  exit 0 when F holds exactly that reference, else 1 with the first difference
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "control/options.h"
#include "doc_main.h"
#include "util/numfmt.h"

namespace {

using trv::OptionDef;
using trv::OptionKind;

// A bound at or beyond ±1e50 counts as absent: bounds_text treats a minimum at or below -1e50, or
// a maximum at or above 1e50, as an open side.
constexpr double kUnbounded = 1e50;

// Whole numbers below 1e9 in full (a seed, a size), others in at most 7 digits.
std::string number(double x) {
  // Only exact whole numbers strictly between -1e9 and 1e9 take the integer path. For example,
  // 12345 prints as 12345, while 2.5 and 1e9 go to short_real_text.
  if (x == static_cast<double>(static_cast<long long>(x)) && x > -1e9 && x < 1e9)
    return trv::int_text(static_cast<long long>(x));
  return trv::short_real_text(x);
}

std::string kind_text(const OptionDef& d) {
  switch (d.kind) {
    case OptionKind::logical: return "logical";
    case OptionKind::integer: return "integer";
    case OptionKind::real: return "real";
    // A text option shows its field length, for example "text (1024)".
    case OptionKind::text: return "text (" + trv::int_text(d.text_length) + ")";
    case OptionKind::check_only: return "keyword";
  }
  return "";
}

std::string default_text(const OptionDef& d) {
  switch (d.kind) {
    // Any nonzero default of a logical option shows as 1.
    case OptionKind::logical: return d.default_number != 0 ? "1" : "0";
    case OptionKind::integer:
    case OptionKind::real: return number(d.default_number);
    // An empty default shows as the word "blank" rather than an empty cell.
    case OptionKind::text: return d.default_text.empty() ? "blank" : "`" + std::string(d.default_text) + "`";
    case OptionKind::check_only: return "";
  }
  return "";
}

// The input-file bounds and what a value outside them becomes.
std::string bounds_text(const OptionDef& d) {
  // An option without bounds gets an empty bounds cell and no replacement note.
  if (!d.bounded) return "";
  // For example, minimum 0 with maximum 1e50 gives "at least 0"; two open sides give "any".
  const bool low = d.minimum > -kUnbounded, high = d.maximum < kUnbounded;
  std::string t;
  if (low && high)
    t = number(d.minimum) + " to " + number(d.maximum);
  else if (low)
    t = "at least " + number(d.minimum);
  else if (high)
    t = "at most " + number(d.maximum);
  else
    t = "any";
  // Integer and logical options are whole by their kind, so only other kinds get ", whole".
  if (d.integer_only && d.kind != OptionKind::integer && d.kind != OptionKind::logical) t += ", whole";
  // Appends what an out-of-bounds value becomes. For example, bounds 1 to 100 with a fixed
  // replacement of 10 read "1 to 100; else 10".
  switch (d.replace_rule) {
    case trv::Replace::fixed: t += "; else " + number(d.replacement); break;
    case trv::Replace::present_value: t += "; else unchanged"; break;
    case trv::Replace::twice_ninputs: t += "; else 2 x ninputs"; break;
  }
  return t;
}

std::string where_text(const OptionDef& d) {
  if (d.in_file && d.setter != trv::Setter::none) return "file, library";
  if (d.in_file) return "file";
  if (d.setter != trv::Setter::none) return "library";
  return "";
}

bool write_reference(std::ostream& out) {
  out << "# TREVO options\n\n"
         "Generated from the option table (`src/control/options.cpp`) by `make docs`; a test checks that\n"
         "this file matches the table. \"file\" options are keywords of the input file (`keyword value`),\n"
         "\"library\" options are set by name through `trv_c_setint`, `trv_c_setreal` or `trv_c_setstring`.\n"
         "A number in the input file outside its bounds is replaced by the value after \"else\", with three\n"
         "console lines saying so. Logical options take 1 (on) or 0 (off). Per-input and per-output lists,\n"
         "power lists and sections are described in `docs/input-file.md`.\n\n"
         "| option | kind | default | bounds | set in | what it does |\n"
         "|---|---|---|---|---|---|\n";
  // Every row is still written when a description is missing; the false result only tells main to
  // stop.
  bool complete = true;
  for (const OptionDef& d : trv::option_table()) {
    if (d.description.empty()) {
      std::cerr << "option " << d.name << " has no description in the option table\n";
      complete = false;
    }
    out << "| `" << d.name << "` | " << kind_text(d) << " | " << default_text(d) << " | " << bounds_text(d) << " | "
        << where_text(d) << " | " << d.description << " |\n";
  }
  return complete;
}

}  // namespace

// A missing description ends the program with 1 before doc_main runs, so neither printing nor the
// --check comparison happens. 1 is also the exit status of a failed --check.
int main(int argc, char** argv) {
  std::ostringstream text;
  if (!write_reference(text)) return 1;
  return doc_main(argc, argv, text.str(), "options_doc", "option table", "docs/options.md");
}
