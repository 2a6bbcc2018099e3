// Writes the table of termination codes (docs/codes.md) from the message table, or checks a file
// against it.
//   codes_doc            the table on standard output
//   codes_doc --check F  exit 0 when F holds exactly that table, else 1 with the first difference
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "doc_main.h"
#include "control/store.h"
#include "reports/termination.h"
#include "util/numfmt.h"

namespace {

// What to do about a code: its own advice where one is written, else the advice of its kind,
// told by the words of its message.
struct Advice {
  // The termination code this entry answers; advice() compares it with each table row's code, and
  // the first entry with an equal code wins.
  int code;
  // The advice, copied as it stands into the table's last Markdown cell, so a | in it would split
  // the cell; backticks in it show as code.
  const char* text;
};

// Advice written for single codes, in ascending order for reading only, since advice() scans the
// whole array and order matters only if a code were given twice. A code not listed here falls to
// the word rules in advice(). An entry takes effect only when its code prints a message, because
// table() asks for no advice on a code without one.
const Advice kAdvice[] = {
    {1, "Run `trevo case.trv` or `trevo case.trv scratchdir`."},
    {2, "Use a shorter path or run from the directory that holds the file."},
    {3, "Check the name (case matters on Linux); `.trv` is added when the name alone does not exist."},
    {4, "Check that the file is readable."},
    {5, "Check the spelling against docs/options.md and docs/input-file.md; the console names the line."},
    {6, "Keywords have at most 16 characters; check the line the console names."},
    {7, "The file ends inside a keyword line or section; complete it."},
    {8, "The console names the line; give a number of the option's kind. A line \"option ... not recognized\" after it means the keyword is misspelt: check it against docs/options.md and docs/input-file.md."},
    {22, "Give the keywords the console lists (at least NINPUTS, NOUTPUTS, XMIN and XMAX); a problem needs data (NDATA and a DATA section) or a SIMULATOR."},
    {30, "Check that the current directory is writable (the listing is written there)."},
    {31, "Not an error: the run did what MAXITER allows. Raise MAXITER for more sampling passes. With any MAXITER (0 and -1 too) also when an iteration added no point and changed no model, as the console says: the simulator returned none."},
    {33, "Look at the optimizer's files in the scratch directory (KEEPSCRATCH 1); enumeration (`enum1 -1`) is the "
         "other exact route."},
    {34, "Check that the start directory still exists and is accessible."},
    {35, "Check the scratch directory's path and rights; an existing directory is reused only when TREVO made it. With USESCRATCH 0: another run without a scratch directory is using the start directory (the console line says so)."},
    {36, "The simulator exited with a nonzero status or could not be started (the console's line above says which); nonzero exits are not retried. Run it by hand on input.txt in the scratch directory (KEEPSCRATCH 1)."},
    {37, "Check that the scratch (or start) directory is writable and that SIMIN names a file there (a directory in the name must exist); the console names the file."},
    {38, "The simulator must write SIMOUT with the inputs and outputs of every point, each output within "
         "1e150; the console names a value too large or a file without any point. With KEEPSCRATCH 1 (or "
         "USESCRATCH 0) the file stays for you to inspect."},
    {39, "Give positive XFACTOR values."},
    {41, "Move the data points inside the box or widen XMIN/XMAX. From the simulator: it writes each point's "
         "inputs first, then its outputs (a file of outputs alone has them read as inputs)."},
    {42, "The simulator wrote NaN for an input; fix the simulator."},
    {43, "The simulator wrote NaN for an output; mark a failed point with the PRESET value instead."},
    {51, "Fewer candidates or points: lower the powers or the family switches, or NDATA/MAXPOINTS."},
    {55, "A list or section holds fewer values or rows than its count; the console's next line names both."},
    {63, "The trace file (TRACEFNAME, `trace.trc` by default) cannot be opened for appending: check that its "
         "directory exists and is writable. A line above the report says when it is refused instead: it is the "
         "input file, the listing or the simulator, or it lies in the scratch directory, which the run removes at its end or the next run at its start."},
    {64, "Give each keyword once."},
    {66, "Check the sampling method's files in the scratch directory (KEEPSCRATCH 1), or use another SAMPLER."},
    {67, "The optimizer could not fit a least-squares subproblem; keep the scratch directory and look at "
         "olr.pno or olr.gms."},
    {68, "Raise MAXTIME (seconds of the whole run, external programs included) or make the problem smaller."},
    {69, "Check that the scratch directory is writable and the disk not full."},
    {71, "Every least-squares method of the chain failed on a subset; look for constant or collinear columns, or "
         "allow the optimizer (the last-resort fit)."},
    {72, "Not used."},
    {73, "The bounding-point search failed; keep the scratch directory and look at conreg.pno or conreg.gms."},
    {74, "Check the disk and the rights of the scratch directory."},
    {76, "At least one output must not be IGNOREd."},
    {79, "The console names the expression and the place of the error."},
    {84, "Write each constraint with the input labels and the label of its own output (the output whose number begins the row) only; the console names the expression and the place of the error."},
    {85, "Split long rows with `&` at the end of a line."},
    {86, "The console names the line, and the column of a character a line may not hold (docs/input-file.md "
         "lists them): values are numbers separated by blanks or tabs, not commas."},
    {87, "Start comments with ! or #; when the console's next line says a list holds too many values, remove "
         "the extra ones."},
    {88, "NDATA, NBANK and INITIALPOINTS disagree; in library use, call trv_c_init before a second run, as the "
         "first run's points are now data."},
    {89, "Every least-squares method failed on a subset during the build-up; look for constant or collinear "
         "columns, or allow the optimizer."},
    {95, "The console names the expression and the place of the error."},
    {123, "Check SIMULATOR: a path to an executable file, or a name on PATH."},
    {124, "The simulator returned no record for one sampled test point MAXSIM times in a row; fix the simulator or raise MAXSIM."},
    {126, "A transformation could not be evaluated at a data or test point (log of a value at or below 0, say); the console names the point and the output. Change the transformation, or give the output value at such a point as missing (the `preset` value)."},
    {127, "Check the disk and the rights of the directory."},
    {132, "No best-subset route is on: MIPPNO and MIPGMS are both 0, or the optimizer program `trvperno` is not beside `trevo` (`make build` builds it). Set MIPPNO 1 (the default) with the optimizer program, MIPGMS 1 with GAMS, or let enumeration settle every size (ENUM1 -1)."},
    {134, "Switch SINFCNS and COSFCNS off, and leave sin and cos out of the custom bases, when any output has bounds or custom constraints."},
    {136, "Without SIMULATOR and a reserve pool (NBANK), leave MAXITER at 1."},
    {142, "Pass an option name to the setter."},
    {143, "Check the name against docs/options.md; groups, group constraints, custom bases, custom constraints "
          "and transformations can be given only in an input file."},
    {146, "Pass a vector of the length the option's count says."},
    {147, "Pass an output number between 1 and NOUTPUTS."},
    {148, "The library returns it to a call made while another thread is inside an entry (a run, say): call "
          "again once that call has returned."},
    {149, "The library refused a text: a blank or null value of trv_c_setstring, or one longer than its "
          "option's field (1024 characters, 2047 for `gams`; docs/options.md gives each), or a blank name of "
          "trv_c_setintvec. Pass the whole path or command, and the option's name."},
    {150, "Pass a longer buffer to the model getter."},
};

// Picks the advice in three stages: an exact entry in kAdvice, else the first word rule whose
// phrase occurs in the message, else a general pointer to the console. The rules are tried in a
// fixed order and the first match wins. For example, a message whose only matching phrase is "must
// be specified when" gets "Give the section or list it names, or set its count to 0."
std::string advice(int code, std::string_view message) {
  // A written entry overrides every word rule below, even when the code's message holds one of
  // their phrases.
  for (const auto& a : kAdvice)
    if (a.code == code) return a.text;
  // A case-sensitive substring test, which is why both "label" and "Label", and several spellings
  // of group, are tried separately.
  auto has = [&](std::string_view w) { return message.find(w) != std::string_view::npos; };
  if (has("must be specified before") || has("allowed only after") || has("must be specified after"))
    return "Give the count it names on an earlier line of the input file.";
  // This test comes before the bare "missing" rule further down; otherwise that rule would take
  // these messages, since the phrase contains "missing".
  if (has("missing or incomplete"))
    return "Close the section with its end line right after the number of rows its count gives (no blank or "
           "comment line between); the console's next line says what stands there instead.";
  // Count-dependent sections and lists: the advice offers either giving them or setting the count
  // to 0.
  if (has("must be specified when") || has("must be specified if")) return "Give the section or list it names, or set its count to 0.";
  // Messages about a value given twice.
  if (has("set already") || has("Only one") || has("more than once")) return "Give it once.";
  // Label messages are tested before the group and "missing" rules, so a message naming both a
  // label and a group gets the label advice.
  if (has("label") || has("Label")) return "Labels begin with a letter, hold letters, digits and _, and are distinct.";
  if (has("Member") || has("Group") || has("GROUP") || has("group") || has("Constraint-type") ||
      has("Integer-parameters") || has("Output variable indices") || has("Variable index"))
    return "The console names the line; see the groups sections in docs/input-file.md.";
  // This general rule comes after the label and group tests, so messages naming a missing label or
  // group get the more specific advice above.
  if (has("missing") || has("provided but")) return "Give the missing keyword or section.";
  // The fallback for a message that matches no phrase.
  return "The console's lines above the report name the cause.";
}

// The message line of the report of a code, as the program prints it, without its leading blank.
// The table's text for most codes; a message that takes a value from the run (the trace file's
// name) shows the option's default. Empty for a code without a message of its own.
std::string printed_message(trv::Store& s, int code) {
  // Sets the status that the report routine reads. The one Store from table() is reused for every
  // code, so each call overwrites the code of the previous one.
  s.trvstatus = code;
  // The report goes to a string stream rather than the console, so its lines can be taken apart
  // below.
  std::ostringstream report;
  trv::trv_report_termination(s, report);
  std::istringstream lines(report.str());
  std::string line;
  std::getline(lines, line);  // the heading with the code
  // The second line is the message; the report prints it with one leading blank, which substr(1)
  // removes.
  std::getline(lines, line);
  // An empty line or the report's own text for an unknown code both mean there is no message. The
  // caller then writes "(not used)".
  if (line.empty() || line == " Unknown termination code.") return {};
  return line.substr(1);
}

// Builds the whole Markdown document: a fixed heading, a row for code 0, then one row per code
// from 1 to 150 in ascending order.
std::string table() {
  trv::Store s;
  std::ostringstream out;
  out << "# TREVO termination codes\n\n"
         "Generated from the message table (`src/reports/termination_messages.inc`) by `make docs`; a test\n"
         "checks that this file matches it. The code is the exit status of `trevo` and the value of\n"
         "`trv_c_status()`; the console and the listing end with the message (that of 63 names the trace\n"
         "file: here its default name). Lines printed before the report (with line and column for input\n"
         "errors) name the cause.\n\n"
         "| code | message | what to do |\n|---|---|---|\n"
         "| 0 | Normal termination | |\n";
  // The loop stops at 150, the highest code in kAdvice; a code above 150 would get no row even if
  // it printed a message.
  for (int code = 1; code <= 150; ++code) {
    // An empty message gives a row reading "(not used)" with an empty advice cell, so advice() is
    // asked only about codes that print a message.
    const std::string m = printed_message(s, code);
    out << "| " << trv::int_text(code) << " | " << (m.empty() ? "(not used)" : m) << " | "
        << (m.empty() ? "" : advice(code, m)) << " |\n";
  }
  return out.str();
}

}  // namespace

// The table is built before doc_main looks at the arguments, so even a call with wrong arguments
// builds it first. doc_main then prints the table, or compares it with the file named after
// --check, exiting 0, 1 or 2.
int main(int argc, char** argv) {
  return doc_main(argc, argv, table(), "codes_doc", "message table", "docs/codes.md");
}
