/*
 * Exercises the expression library end to end: the syntax check and the console reports it prints,
 * the compiler from text to stack code held in a numbered table, and the evaluator with its error
 * codes. reports_of turns captured console text into "message@column" strings, well_formed
 * simulates a compiled entry's stack code, and Compiled wraps a one-entry table for short cases.
 * The differential part builds random trees with TreeMaker, prints them in many legal spellings
 * with Printer, compiles them and compares fs_eval with evaluate. A fixed seed keeps every random
 * run reproducible.
 */
#include "support/console_capture.h"
#include "basis/expression/expression.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "util/console.h"

#include "support/allocation_counter.h"

namespace trv {
namespace {

using Names = std::vector<std::string>;
// The double nearest pi; the value of the text "pi" is compared to it with exact equality.
const double kPi = 3.141592653589793;
// Fed in as a variable value to show that NaN flows through the evaluator without setting an error
// code.
const double kNaN = std::numeric_limits<double>::quiet_NaN();


// The reports of a console text as "message@column" (column = blanks before the marker, "-"
// when no marker line follows).
std::vector<std::string> reports_of(const std::string& console) {
  // Split the captured text into lines first, because a report spans four lines that are read by
  // offset from its header.
  std::vector<std::string> lines;
  std::istringstream in(console);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Each report opens with this header, then an empty line, then the echoed text, then the marker
  // line, so the marker sits at k + 3.
  const std::string head = " *** Error in syntax of function string:";
  std::vector<std::string> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // rfind with start 0 is a prefix test: only header lines start a report.
    if (lines[k].rfind(head, 0) != 0) continue;
    std::string msg = lines[k].substr(head.size());
    // Drops the one blank after the colon; a report with no message, such as the ones for "x+",
    // leaves msg empty and yields "@2" or "@0".
    if (!msg.empty()) msg = msg.substr(1);
    std::string where = "-";
    // A marker line is blanks and a final '?', and its column is the number of blanks: "  ?" gives
    // "2", a lone "?" gives "0". Any other line there, or no line, leaves "-".
    if (k + 3 < lines.size() && !lines[k + 3].empty() && lines[k + 3].back() == '?' &&
        lines[k + 3].find_first_not_of(' ') == lines[k + 3].size() - 1) {
      where = std::to_string(lines[k + 3].size() - 1);
    }
    out.push_back(msg + "@" + where);
  }
  return out;
}

// Simulates the code of a compiled entry: every code in range, every constant used once, the
// stack never short, exactly one value left, and the deepest point equal to stack_depth.
::testing::AssertionResult well_formed(const fs_expr& x, std::size_t nnames) {
  // depth is the number of values on the simulated stack; deepest is its maximum over the whole
  // run.
  int64_t depth = 0, deepest = 0;
  std::size_t used = 0;
  for (std::size_t k = 0; k < x.ops.size(); ++k) {
    const int32_t c = x.ops[k];
    // A constant pushes one value and uses up the next entry of consts, so the count of these
    // codes must equal consts.size().
    if (c == fs_op_const) {
      ++used;
      ++depth;
    } else if (c > fs_op_variable) {
      if (static_cast<std::size_t>(c - fs_op_variable) > nnames) {
        return ::testing::AssertionFailure() << "variable code " << c << " at " << k;
      }
      ++depth;
    } else if (c >= fs_op_add && c <= fs_op_power) {
      if (depth < 2) return ::testing::AssertionFailure() << "binary code short of operands at " << k;
      --depth;
    } else if (c == fs_op_negate || (c >= fs_op_abs && c <= fs_op_atan)) {
      if (depth < 1) return ::testing::AssertionFailure() << "unary code on empty stack at " << k;
    } else {
      return ::testing::AssertionFailure() << "code " << c << " out of range at " << k;
    }
    // Example: "-x^2+sin(y)" compiles to {22,1,7,2,23,16,3}; the depth runs 1,2,1,1,2,2,1, so
    // deepest is 2, which must equal stack_depth.
    deepest = std::max(deepest, depth);
  }
  // A complete expression leaves exactly one value, the result.
  if (depth != 1) return ::testing::AssertionFailure() << depth << " values left";
  if (used != x.consts.size()) return ::testing::AssertionFailure() << "constants unused";
  // The entry's stack vector must already have exactly stack_depth slots, not only record that
  // depth.
  if (deepest != x.stack_depth || x.stack.size() != static_cast<std::size_t>(x.stack_depth)) {
    return ::testing::AssertionFailure() << "stack depth " << x.stack_depth << ", needed " << deepest;
  }
  return ::testing::AssertionSuccess();
}

// One-entry table with a compiled text; fails the test when the text does not compile.
struct Compiled {
  // Holds only entry 1, since entries are numbered from 1 (entry 0 counts as out of range).
  fs_expr_table table;
  Compiled(const std::string& text, const Names& names) {
    EXPECT_EQ(trv_expr_alloc(table, 1), 0);
    // Swallows the reports so passing cases stay quiet; the captured text is printed only when the
    // parse fails.
    ConsoleCapture quiet;
    EXPECT_EQ(fs_parse(table, 1, text, names), 0) << text << "\n" << quiet.text();
    // Code is checked only when something was compiled, because a failed parse already shows up in
    // the expectation above.
    if (!table.entry(1).ops.empty()) {
      EXPECT_TRUE(well_formed(table.entry(1), names.size())) << text;
    }
  }
  // v[k] is the value of names[k]; the pointer is handed to fs_eval as is.
  double eval(const std::vector<double>& v) { return fs_eval(table, 1, v.data()); }
  const fs_expr& code() const { return table.entry(1); }
};

const Names kXYZ = {"x", "y", "z"};

// ---------------------------------------------------------------------------------------------
// Syntax check and its reports.

struct SyntaxCase {
  const char* text;
  Names names;
  std::vector<std::string> reports;  // empty: accepted
};

// Every case runs through both fs_check_only and fs_parse; the expected reports are listed in the
// order they are printed.
TEST(ExpressionSyntax, ReportsOfTheCheck) {
  const std::vector<SyntaxCase> cases = {
      {"x**2", kXYZ, {}},
      {"x ^ 2", kXYZ, {}},
      {"x* *2", kXYZ, {"Multiple operators@4", "Invalid element: @4"}},
      {"2***3", kXYZ, {"Multiple operators@4", "Invalid element: @4"}},
      {"2^-1", kXYZ, {"Multiple operators@3"}},
      {"x*-y", kXYZ, {"Multiple operators@3"}},
      {"2^(-1)", kXYZ, {}},
      {"x*(-y)", kXYZ, {}},
      {"+x", kXYZ, {}},
      {"--x", kXYZ, {"Multiple operators@2"}},
      {"-", kXYZ, {"Missing operand@0"}},
      {"1.5e-3 + 1d3 + .5 + 5. + 2E+2 + 3D0", kXYZ, {}},
      {"2e", kXYZ, {"Invalid number format:  2e@1"}},
      {"2e+", kXYZ, {"Invalid number format:  2e+@1"}},
      {"x+..5", kXYZ, {"Invalid number format:  .@3"}},
      {"1e999", kXYZ, {"Invalid number format:  1e999@1"}},
      {"SIN(x) + Log10(y)", kXYZ, {}},
      {"PI", kXYZ, {"Invalid element: PI@1"}},
      {"pi*x", kXYZ, {}},
      {"pix", kXYZ, {"Missing operator@3", "@0"}},
      {"   ", kXYZ, {"@0"}},
      {"", kXYZ, {"@0"}},
      {"(x", kXYZ, {"Missing )@0"}},
      {"((x)+(y)", kXYZ, {"Missing )@0"}},
      {"x)", kXYZ, {"Mismatched parenthesis@2"}},
      {"x))+(y", kXYZ, {"Mismatched parenthesis@2", "Mismatched parenthesis@3"}},
      {"()", kXYZ, {"Invalid element: @2", "Missing )@2"}},
      {"sin", kXYZ, {"Missing function argument@0"}},
      {"sin x", kXYZ, {"Missing opening parenthesis@5"}},
      {"cost", {"cost"}, {"Missing opening parenthesis@4"}},
      {"2x", kXYZ, {"Missing operator@2", "@0"}},
      {"x+", kXYZ, {"@2", "@0"}},
      {"x+*y", kXYZ, {"Multiple operators@3", "Invalid element: @3"}},
      {"c+1", {"a", "b"}, {"Invalid element: c@1"}},
      {"sin(x)*sqrt(y+w)", kXYZ, {"Invalid element: w@15", "Missing )@15"}},
      {"pi", {"pi"}, {}},
      {"x\t+1", kXYZ, {"Invalid element: x\t@1"}},
      // A blank name can never be referenced: an empty element is not a name.
      {"()", {"", "x"}, {"Invalid element: @2", "Missing )@2"}},
  };
  for (const SyntaxCase& c : cases) {
    ConsoleCapture cap;
    // The status is 0 when the text is accepted and 1 when it is rejected, whatever the number of
    // reports.
    const int32_t bad = fs_check_only(c.text, c.names);
    EXPECT_EQ(reports_of(cap.text()), c.reports) << "text: '" << c.text << "'\n" << cap.text();
    EXPECT_EQ(bad, c.reports.empty() ? 0 : 1) << c.text;
    // fs_parse runs the same check, and compiles exactly the accepted texts.
    fs_expr_table t;
    // A fresh table for each case, so no entry compiled for an earlier case carries over.
    trv_expr_alloc(t, 1);
    ConsoleCapture cap2;
    const int32_t status = fs_parse(t, 1, c.text, c.names);
    // Identical console output shows that fs_parse runs the same check and prints the same
    // reports.
    EXPECT_EQ(cap2.text(), cap.text()) << c.text;
    EXPECT_EQ(status, bad) << c.text;
    // fs_parse_error on the table mirrors the returned status.
    EXPECT_EQ(t.fs_parse_error, bad) << c.text;
    if (status == 0) {
      EXPECT_TRUE(well_formed(t.entry(1), c.names.size())) << c.text;
    }
  }
}

// "x+" yields two reports, one with the marker after '+' and one whose position lies past the end,
// which puts its marker at column 0.
TEST(ExpressionSyntax, ReportLayout) {
  // The marker stands under the offending character of the text as given (blanks and all);
  // a position past the end of the text puts it at the first column.
  ConsoleCapture cap;
  // Both texts are rejected, so each call returns 1 after printing its reports.
  EXPECT_EQ(fs_check_only("  sin x  ", kXYZ), 1);
  EXPECT_EQ(fs_check_only("x+", kXYZ), 1);
  EXPECT_EQ(cap.text(),
            " *** Error in syntax of function string: Missing opening parenthesis\n"
            "\n"
            " sin x\n"
            "       ?\n"
            " *** Error in syntax of function string:\n"
            "\n"
            " x+\n"
            "  ?\n"
            " *** Error in syntax of function string:\n"
            "\n"
            " x+\n"
            "?\n");
}

TEST(ExpressionSyntax, SilentWhenAskedAndOutOfRangeEntries) {
  fs_expr_table t;
  ASSERT_EQ(trv_expr_alloc(t, 2), 0);
  ConsoleCapture cap;
  // The trailing false silences the reports but still sets the status and fs_parse_error.
  EXPECT_EQ(fs_parse(t, 1, "x+", kXYZ, false), 1);
  EXPECT_EQ(t.fs_parse_error, 1);
  EXPECT_EQ(fs_check_only("x+", kXYZ, false), 1);
  // Entry numbers outside the table: status 1, no report, no flag changed.
  t.fs_eval_error = 3;
  // With two entries, only 1 and 2 are valid: 0 and 3 are rejected before any check or report.
  EXPECT_EQ(fs_parse(t, 0, "x+", kXYZ), 1);
  EXPECT_EQ(fs_parse(t, 3, "x", kXYZ), 1);
  // Still 1 from the quiet call above, not set or cleared by the rejected entry numbers.
  EXPECT_EQ(t.fs_parse_error, 1);
  EXPECT_EQ(t.fs_eval_error, 3);
  EXPECT_EQ(cap.text(), "");
}

// ---------------------------------------------------------------------------------------------
// Compiler: grouping, code and the table.

struct CodeCase {
  const char* text;
  std::vector<int32_t> ops;
};

// The expected ops list the codes in execution order, operands before their operator, so the list
// shows how the text was grouped.
TEST(ExpressionCompiler, GroupingAndCode) {
  // x, y, z are codes 22, 23, 24.
  const std::vector<CodeCase> cases = {
      {"x-y-z", {22, 23, 4, 24, 4}},       // (x - y) - z
      {"x-y+z", {22, 23, 4, 24, 3}},       // (x - y) + z
      {"x+y-z", {22, 23, 24, 4, 3}},       // x + (y - z)
      {"x/y/z", {22, 23, 6, 24, 6}},       // (x / y) / z
      {"x*y/z", {22, 23, 24, 6, 5}},       // x * (y / z)
      {"x/y*z", {22, 23, 6, 24, 5}},       // (x / y) * z
      {"x^y^z", {22, 23, 7, 24, 7}},       // (x ^ y) ^ z
      {"-x^y", {22, 23, 7, 2}},            // -(x ^ y)
      {"-x*y", {22, 23, 5, 2}},            // -(x * y)
      {"-x+y", {22, 2, 23, 3}},            // (-x) + y
      {"-x-y", {22, 2, 23, 4}},            // (-x) - y
      {"-(x+y)", {22, 23, 3, 2}},
      {"-sin(x)", {22, 16, 2}},
      {"-sin(x)^y", {22, 16, 23, 7, 2}},
      {"sin(x)*cos(y)", {22, 16, 23, 17, 5}},
      {"((x))", {22}},
      {"+(x)*y", {22, 23, 5}},
      {"x**y", {22, 23, 7}},
      {"x ^ y", {22, 23, 7}},
      {"LOG10(x)+log(y)+Sinh(z)", {22, 10, 23, 11, 3, 24, 13, 3}},
      {"x*(-y)", {22, 23, 2, 5}},
      {"-x^2+sin(y)", {22, 1, 7, 2, 23, 16, 3}},
  };
  for (const CodeCase& c : cases) {
    Compiled e(c.text, kXYZ);
    EXPECT_EQ(e.code().ops, c.ops) << c.text;
  }
  // Trace with x = 3, y = 0: push x, push the constant 2, power, negate, push y, sin, add; that is
  // -(3^2) + sin 0 = -9, and at most two values are held at once.
  Compiled worked("-x^2+sin(y)", {"x", "y"});
  EXPECT_EQ(worked.code().consts, std::vector<double>{2.0});
  EXPECT_EQ(worked.code().stack_depth, 2);
  EXPECT_EQ(worked.eval({3.0, 0.0}), -9.0);
}

TEST(ExpressionCompiler, LeadingNameShapedLikeANumber) {
  // x1e-3*y is x1e minus 3*y, not x1e alone; the exponent reading stays for real numbers.
  const Names names = {"x1e", "y", "t2d", "e"};
  // x1e is a whole name here, so the text is x1e - 3*y = 10 - 3*2 = 4.
  EXPECT_EQ(Compiled("x1e-3*y", names).eval({10, 2, 0, 0}), 4.0);
  // t2d is read as a name, not as the number 2 with a d exponent.
  EXPECT_EQ(Compiled("t2d+1", names).eval({0, 0, 5, 0}), 6.0);
  EXPECT_EQ(Compiled("T2D+1", {"T2D"}).eval({5}), 6.0);
  // The sign binds to x1e alone before the minus: -(10) - 3 = -13.
  EXPECT_EQ(Compiled("-x1e-3", names).eval({10, 0, 0, 0}), -13.0);
  EXPECT_EQ(Compiled("e-1", names).eval({0, 0, 0, 7}), 6.0);
  // With no name in front, 1e-3 is a number: 0.001 * 2 = 0.002.
  EXPECT_EQ(Compiled("1e-3*y", names).eval({0, 2, 0, 0}), 0.002);
  // The d exponent works like e: 1.5d+2 = 150, and 150 - 2 = 148.
  EXPECT_EQ(Compiled("1.5d+2-y", names).eval({0, 2, 0, 0}), 148.0);
  // -.5e-1 is -0.05, plus 2 gives 1.95.
  EXPECT_EQ(Compiled("-.5e-1+y", names).eval({0, 2, 0, 0}), 1.95);
}

TEST(ExpressionCompiler, ManyNames) {
  // Codes are wide: the 300th name is as good as the first.
  Names names;
  std::vector<double> v;
  for (int k = 1; k <= 300; ++k) {
    names.push_back("v" + std::to_string(k));
    v.push_back(k);
  }
  Compiled e("v300-v107+v1", names);
  // The codes rise by one per name from the first name's 22, so v300 is 321 and v107 is 128; (300
  // - 107) + 1 = 194.
  EXPECT_EQ(e.code().ops, (std::vector<int32_t>{321, 128, 4, 22, 3}));
  EXPECT_EQ(e.eval(v), 194.0);
}

TEST(ExpressionCompiler, PiAndNamesThatHideIt) {
  // With no name "pi", the text stands for the constant.
  EXPECT_EQ(Compiled("pi", kXYZ).eval({0, 0, 0}), kPi);
  // A name "pi" hides the constant: the text reads the second variable, 7.
  EXPECT_EQ(Compiled("pi", {"x", "pi"}).eval({1, 7}), 7.0);
  // "pie" is one name, not pi followed by e.
  EXPECT_EQ(Compiled("pie", {"pie"}).eval({7}), 7.0);
  EXPECT_EQ(Compiled("2*pi", Names{"x"}).eval({1}), 2 * kPi);
}

TEST(ExpressionCompiler, TextsThatPassTheCheckButAreNoExpressionFailCleanly) {
  // Only names outside the label rule get such texts through the check.
  fs_expr_table t;
  ASSERT_EQ(trv_expr_alloc(t, 1), 0);
  ConsoleCapture cap;
  // The single name contains '(' and so passes the check as a name, but the compiler can make no
  // expression of the text.
  ASSERT_EQ(fs_check_only("(a(b)", Names{"a(b"}), 0);
  EXPECT_EQ(fs_parse(t, 1, "(a(b)", Names{"a(b"}), 1);
  EXPECT_EQ(t.fs_parse_error, 1);
  // The failed compile leaves the entry with no code.
  EXPECT_TRUE(t.entry(1).ops.empty());
  // Evaluating the empty entry returns 0, even with a null value array.
  EXPECT_EQ(fs_eval(t, 1, nullptr), 0.0);
}

TEST(ExpressionCompiler, TableLifecycle) {
  fs_expr_table t;
  // A negative size gives an empty table and still reports success.
  ASSERT_EQ(trv_expr_alloc(t, -4), 0);
  EXPECT_EQ(t.size(), 0);
  ASSERT_EQ(trv_expr_alloc(t, 3), 0);
  EXPECT_EQ(t.size(), 3);
  const std::vector<double> v = {2, 5};
  const Names names = {"a", "b"};
  ConsoleCapture cap;
  ASSERT_EQ(fs_parse(t, 2, "a*b", names), 0);
  EXPECT_EQ(fs_eval(t, 2, v.data()), 10.0);
  // A text with a syntax error leaves the entry as it was; a good one replaces it.
  EXPECT_EQ(fs_parse(t, 2, "a*", names), 1);
  EXPECT_EQ(fs_eval(t, 2, v.data()), 10.0);
  ASSERT_EQ(fs_parse(t, 2, "(a+b)*(a-b)/(a*b)", names), 0);
  // With a = 2, b = 5: (7 * -3) / 10 = -2.1.
  EXPECT_EQ(fs_eval(t, 2, v.data()), -2.1);
  EXPECT_EQ(t.entry(2).stack_depth, 4);  // a, b, then a-b's a and b
  EXPECT_EQ(t.entry(2).stack.size(), 4u);
  // A new allocation starts empty; freeing twice is harmless.
  ASSERT_EQ(trv_expr_alloc(t, 2), 0);
  EXPECT_TRUE(t.entry(2).ops.empty());
  trv_expr_free(t);
  trv_expr_free(t);
  EXPECT_EQ(t.size(), 0);
}

// ---------------------------------------------------------------------------------------------
// Evaluator.

struct EvalCase {
  const char* text;
  std::vector<double> values;  // x, y
  double value;
  // The code fs_eval must leave in fs_eval_error: 0 for success, 1 to 5 as listed by
  // fs_eval_error_text.
  int32_t error;
};

TEST(ExpressionEval, ValuesAndErrors) {
  const Names xy = {"x", "y"};
  const double inf = std::numeric_limits<double>::infinity();
  // Notable cases: -0 compares equal to 0, so 1/(-0) is a division by zero; a zero base with a
  // fractional exponent also gives code 5; 3e9 lies outside the int32 range and so does not count
  // as a whole exponent; 1e-999 underflows to 0 and passes, unlike 1e999.
  const std::vector<EvalCase> cases = {
      {"1/0", {}, 0, 1},
      {"0/0", {}, 0, 1},
      {"1/(-0)", {}, 0, 1},
      {"x/y", {1, -0.0}, 0, 1},
      {"0^(-1)", {}, 0, 1},
      {"x^(-1)", {-0.0, 0}, 0, 1},
      {"0^0.5", {}, 0, 5},
      {"(-8)^(1/3)", {}, 0, 5},
      {"(-2)^3", {}, -8, 0},
      {"(-2)^3e9", {}, 0, 5},
      {"(-2)^(-2)", {}, 0.25, 0},
      {"0^0", {}, 1, 0},
      {"x^y", {-1, inf}, 0, 5},
      {"sqrt(0)", {}, 0, 0},
      {"sqrt(-1e-300)", {}, 0, 2},
      {"log(0)", {}, 0, 3},
      {"log10(-1)", {}, 0, 3},
      {"asin(1)", {}, kPi / 2, 0},
      {"acos(1.0000001)", {}, 0, 4},
      {"asin(-1.5)", {}, 0, 4},
      {"exp(1000)", {}, inf, 0},
      {"-x^2+sin(y)", {3, 0}, -9, 0},
      {"2^3^2", {}, 64, 0},
      {"-2^2", {}, -4, 0},
      {"1e-999*x", {5, 0}, 0, 0},
      {"1/x + 1/y", {0, 1}, 0, 1},  // the first failing operation ends the evaluation
  };
  for (const EvalCase& c : cases) {
    Compiled e(c.text, xy);
    std::vector<double> v = c.values;
    // Pads to two values so texts with fewer variables still get a full x, y pair.
    v.resize(2, 0.0);
    // Preset to 9 so each case shows that fs_eval writes the flag, including 0 on success.
    e.table.fs_eval_error = 9;
    const double r = e.eval(v);
    EXPECT_EQ(e.table.fs_eval_error, c.error) << c.text;
    EXPECT_EQ(r, c.value) << c.text;
  }
  // -0 keeps its sign; NaN passes the tests and propagates.
  Compiled neg("-x", xy);
  // Negating 0 must give -0, not +0.
  EXPECT_TRUE(std::signbit(neg.eval({0.0, 0.0})));
  for (const char* text : {"x/y", "sqrt(x)", "log(x)", "asin(x)", "x^y"}) {
    Compiled e(text, xy);
    // NaN fails every range test, so no error code is set and NaN comes out.
    EXPECT_TRUE(std::isnan(e.eval({kNaN, kNaN}))) << text;
    EXPECT_EQ(e.table.fs_eval_error, 0) << text;
  }
  // A NaN exponent is not a whole number.
  Compiled p("(-1)^x", xy);
  // A negative base with a NaN exponent fails the whole-number test, giving 0 and code 5.
  EXPECT_EQ(p.eval({kNaN, 0}), 0.0);
  EXPECT_EQ(p.table.fs_eval_error, 5);
}

TEST(ExpressionEval, EveryFunction) {
  struct F {
    const char* name;
    double (*f)(double);
  };
  // Mixed case shows that function names are matched without regard to case.
  const F fs[] = {{"AbS", std::fabs},  {"exp", std::exp},   {"LOG10", std::log10}, {"log", std::log},
                  {"sqrt", std::sqrt}, {"sinh", std::sinh}, {"cosh", std::cosh},   {"TANH", std::tanh},
                  {"sin", std::sin},   {"Cos", std::cos},   {"tan", std::tan},     {"asin", std::asin},
                  {"acos", std::acos}, {"atan", std::atan}};
  for (const F& f : fs) {
    Compiled e(std::string(f.name) + "(x)", Names{"x"});
    // Exact equality requires the same result as the standard function at 0.3.
    EXPECT_EQ(e.eval({0.3}), f.f(0.3)) << f.name;
    EXPECT_EQ(e.table.fs_eval_error, 0);
  }
}

TEST(ExpressionEval, ErrorCodesResetAndTexts) {
  fs_expr_table t;
  ASSERT_EQ(trv_expr_alloc(t, 2), 0);
  ASSERT_EQ(fs_parse(t, 1, "1/x", Names{"x"}), 0);
  const double zero = 0, one = 1;
  EXPECT_EQ(fs_eval(t, 1, &zero), 0.0);
  EXPECT_EQ(t.fs_eval_error, 1);
  EXPECT_EQ(fs_eval_error_text(t), "Division by zero");
  // A successful evaluation clears the flag set by the failed one.
  EXPECT_EQ(fs_eval(t, 1, &one), 1.0);
  EXPECT_EQ(t.fs_eval_error, 0);
  // Sets the flag to 1 again, so the reset by the next parse can be seen.
  fs_eval(t, 1, &zero);
  ASSERT_EQ(fs_parse(t, 2, "x", Names{"x"}), 0);
  EXPECT_EQ(t.fs_eval_error, 0);  // a parse resets it
  // The overload taking a code maps 1 to 5 to texts; 0 and 6 give empty text.
  EXPECT_EQ(fs_eval_error_text(0), "");
  EXPECT_EQ(fs_eval_error_text(2), "Argument of SQRT negative");
  EXPECT_EQ(fs_eval_error_text(3), "Argument of LOG <= 0");
  EXPECT_EQ(fs_eval_error_text(4), "Argument of ASIN or ACOS illegal");
  EXPECT_EQ(fs_eval_error_text(5), "-ve number to fractional power");
  EXPECT_EQ(fs_eval_error_text(6), "");
}

TEST(ExpressionEval, StridedValuesAndNoAllocation) {
  // Row 2 of a column-major 3-by-3 matrix, read in place.
  const double m[9] = {1, 2, 3, 10, 20, 30, 100, 200, 300};
  Compiled e("a+b*c", {"a", "b", "c"});
  // Stride 3 from m + 1 reads m[1], m[4], m[7] = 2, 20, 200, so a + b*c = 2 + 20*200 = 4002.
  EXPECT_EQ(fs_eval(e.table, 1, m + 1, 3), 2 + 20 * 200.0);
  // g_allocations counts heap allocations; an unchanged count after 1000 calls shows that
  // evaluation allocates nothing.
  const long long before = g_allocations;
  double sum = 0;
  // m + k % 3 cycles through rows 1 to 3.
  for (int k = 0; k < 1000; ++k) sum += fs_eval(e.table, 1, m + k % 3, 3);
  EXPECT_EQ(g_allocations, before);
  // Uses the sum so the loop has an observable result.
  EXPECT_GT(sum, 0);
}

// ---------------------------------------------------------------------------------------------
// Differential test: random expression trees, printed as texts in the many ways the language
// allows, compiled, and evaluated against a direct evaluation of the tree.

struct Node {
  // Leaves are kNum, kVar and kPi; kNeg and kFn use a, and kBin uses a and b.
  enum Kind { kNum, kVar, kPi, kNeg, kFn, kBin } kind = kNum;
  double num = 0;
  int index = 0;  // variable (from 0), function (0..13) or operator (0..4 for + - * / ^)
  std::unique_ptr<Node> a, b;
};

// Ordered as the function index used by the switch in evaluate.
const char* const kFnNames[14] = {"abs",  "exp", "log10", "log", "sqrt", "sinh", "cosh",
                                  "tanh", "sin", "cos",   "tan", "asin", "acos", "atan"};
// Names shaped like numbers or exponent letters, and "pie", which starts with "pi", stress the
// scanner.
const Names kDiffNames = {"x", "y2", "x1e", "t2d", "e", "d", "z_3", "pie"};

// One seeded mt19937 drives both tree shapes and the printing choices, so a seed fixes the whole
// run.
class TreeMaker {
 public:
  explicit TreeMaker(uint32_t seed) : rng_(seed) {}

  std::unique_ptr<Node> make(int depth) {
    auto n = std::make_unique<Node>();
    // r below 25 makes a leaf, 25 to 34 a negation, 35 to 54 a function and the rest a binary
    // node; depth 0 forces a leaf, which bounds the height.
    const int r = pick(100);
    if (depth <= 0 || r < 25) {
      // Leaves are 40% numbers, 50% variables and 10% pi.
      const int leaf = pick(10);
      if (leaf < 4) {
        n->kind = Node::kNum;
        n->num = number();
      } else if (leaf < 9) {
        n->kind = Node::kVar;
        n->index = pick(static_cast<int>(kDiffNames.size()));
      } else {
        n->kind = Node::kPi;
      }
    } else if (r < 35) {
      n->kind = Node::kNeg;
      n->a = make(depth - 1);
    } else if (r < 55) {
      n->kind = Node::kFn;
      n->index = pick(14);
      n->a = make(depth - 1);
    } else {
      n->kind = Node::kBin;
      n->index = pick(5);
      n->a = make(depth - 1);
      n->b = make(depth - 1);
    }
    return n;
  }

  double number() {
    static const double fixed[] = {0, 1, 2, 3, 0.5, 2.5, 10, 1e-3, 1.5e10, 1e-320, 123456.789};
    // Half come from the fixed list, which includes the subnormal 1e-320 and 1.5e10; the other
    // half are uniform values scaled by 2^-20 to 2^19. None is negative, so leading signs come
    // only from kNeg nodes.
    if (pick(2) == 0) return fixed[pick(11)];
    return std::ldexp(uniform(), pick(40) - 20);
  }

  double value() {
    static const double fixed[] = {0, -0.0, 1, -1, 2, -2.5, 0.5, 3, 1e-3, 100, -0.25};
    // One value in 40 is NaN; the fixed list holds 0 and -0 so the division and power error paths
    // are hit often.
    if (pick(40) == 0) return kNaN;
    if (pick(2) == 0) return fixed[pick(11)];
    // Otherwise uniform over [-4, 4).
    return (uniform() - 0.5) * 8;
  }

  // Returns a value from 0 to n - 1.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  double uniform() { return std::uniform_real_distribution<double>(0, 1)(rng_); }

 private:
  std::mt19937 rng_;
};

// Printing levels: a child needs parentheses when the language's split would otherwise take it
// apart. + is split before -, - before a leading sign, the sign before *, * before /, / before ^.
int level(const Node& n) {
  static const int bin[5] = {0, 2, 4, 6, 8};
  if (n.kind == Node::kBin) return bin[n.index];
  // A negation sits between - and *: -x*y already means -(x*y), but -x+y means (-x)+y.
  if (n.kind == Node::kNeg) return 3;
  // Leaves and function calls never need parentheses.
  return 10;
}

class Printer {
 public:
  // full parenthesizes every non-leaf child, giving a second spelling of the same tree.
  Printer(TreeMaker& r, bool full) : r_(r), full_(full) {}

  // at_start: the text printed here opens the whole text or follows "(", so a sign may lead it.
  std::string print(const Node& n, bool at_start) {
    switch (n.kind) {
      case Node::kNum:
        return number(n.num);
      case Node::kVar:
        return kDiffNames[static_cast<std::size_t>(n.index)];
      case Node::kPi:
        return "pi";
      case Node::kFn:
        // The argument follows "(", so it may start with a sign.
        return fname(n.index) + "(" + print(*n.a, true) + ")";
      case Node::kNeg:
        // The operand of a negation is parenthesized only when it is + or -; at_start false forces
        // parentheses around a nested negation, since "--x" is rejected.
        return "-" + child(*n.a, level(*n.a) <= 2, false);
      case Node::kBin: {
        static const char* ops[5] = {"+", "-", "*", "/", "^"};
        std::string op = ops[n.index];
        // Half the powers are printed as "**".
        if (n.index == 4 && r_.pick(2) == 0) op = "**";
        // Equal operators group from the left, so the left child needs parentheses only at a
        // strictly lower level and the right one at an equal level too. Only the left child can
        // open the text.
        return child(*n.a, level(*n.a) < level(n), at_start) + op +
               child(*n.b, level(*n.b) <= level(n), false);
      }
    }
    return {};
  }

 private:
  std::string child(const Node& c, bool need, bool at_start) {
    const bool leaf = c.kind == Node::kNum || c.kind == Node::kVar || c.kind == Node::kPi;
    // A negation not at the start is always parenthesized, because "x*-y" and "2^-1" are rejected;
    // one child in 20 gets needless parentheses at random.
    if ((c.kind == Node::kNeg && !at_start) || (full_ && !leaf) || r_.pick(20) == 0) need = true;
    // Inside new parentheses the child is at the start again.
    return need ? "(" + print(c, true) + ")" : print(c, at_start);
  }

  std::string fname(int k) {
    std::string s = kFnNames[k];
    for (char& c : s) {
      // Each letter becomes upper case with chance 1/3.
      if (c >= 'a' && c <= 'z' && r_.pick(3) == 0) c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  }

  std::string number(double v) {
    char buf[64];
    // The shortest text that reads back to the same double, so the compiled constant equals n.num
    // exactly.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    const std::size_t e = s.find('e');
    // The exponent letter is swapped for one of e, E, d, D.
    if (e != std::string::npos) s[e] = "eEdD"[r_.pick(4)];
    // Half the time "0.5" becomes ".5".
    if (s.rfind("0.", 0) == 0 && r_.pick(2) == 0) s.erase(0, 1);
    // A third of the plain integers get a trailing point, as in "5.".
    if (s.find_first_not_of("0123456789") == std::string::npos && r_.pick(3) == 0) s += ".";
    return s;
  }

  TreeMaker& r_;
  bool full_;
};

bool whole(double s) {
  const double r = std::round(s);
  // False outside the int32 range and for NaN, which fails both comparisons: 3e9 and NaN give
  // false, 3.0 gives true, and 2.5 rounds to 3 and so is not whole.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  return static_cast<double>(static_cast<int32_t>(r)) == s;
}

// Direct evaluation of a tree under the language's rules; error is the first failing
// operation's code.
double evaluate(const Node& n, const std::vector<double>& v, int& error) {
  switch (n.kind) {
    case Node::kNum:
      return n.num;
    case Node::kVar:
      return v[static_cast<std::size_t>(n.index)];
    case Node::kPi:
      return kPi;
    case Node::kNeg: {
      const double a = evaluate(*n.a, v, error);
      // Once an operand has failed, the result is 0 and the first error code stays.
      return error ? 0 : -a;
    }
    case Node::kFn: {
      const double a = evaluate(*n.a, v, error);
      if (error) return 0;
      switch (n.index) {
        case 0: return std::fabs(a);
        case 1: return std::exp(a);
        // NaN passes these range tests because comparisons with NaN are false, so it flows on
        // without an error.
        case 2: if (a <= 0) { error = 3; return 0; } return std::log10(a);
        case 3: if (a <= 0) { error = 3; return 0; } return std::log(a);
        case 4: if (a < 0) { error = 2; return 0; } return std::sqrt(a);
        case 5: return std::sinh(a);
        case 6: return std::cosh(a);
        case 7: return std::tanh(a);
        case 8: return std::sin(a);
        case 9: return std::cos(a);
        case 10: return std::tan(a);
        case 11: if (a < -1 || a > 1) { error = 4; return 0; } return std::asin(a);
        case 12: if (a < -1 || a > 1) { error = 4; return 0; } return std::acos(a);
        default: return std::atan(a);
      }
    }
    case Node::kBin: {
      // The left operand is evaluated first, so its error wins when both sides fail.
      const double a = evaluate(*n.a, v, error);
      if (error) return 0;
      const double b = evaluate(*n.b, v, error);
      if (error) return 0;
      switch (n.index) {
        case 0: return a + b;
        case 1: return a - b;
        case 2: return a * b;
        // b == 0 is true for -0 as well.
        case 3: if (b == 0) { error = 1; return 0; } return a / b;
        default:
          // Zero to a negative power counts as division by zero, code 1, checked before code 5.
          if (a == 0 && b < 0) { error = 1; return 0; }
          // a <= 0 puts a zero base with a fractional exponent, such as 0^0.5, under code 5 too,
          // as well as a NaN exponent on a base that is not positive.
          if (a <= 0 && !whole(b)) { error = 5; return 0; }
          return std::pow(a, b);
      }
    }
  }
  return 0;
}

std::string with_blanks(const std::string& s, TreeMaker& r) {
  // Zero to two leading blanks, then after each character one or two blanks with chance 1/6.
  std::string out(static_cast<std::size_t>(r.pick(3)), ' ');
  for (std::size_t k = 0; k < s.size(); ++k) {
    out += s[k];
    // No blank goes between the two stars of "**", so it stays one operator.
    const bool inside_power = s[k] == '*' && k + 1 < s.size() && s[k + 1] == '*';
    if (!inside_power && r.pick(6) == 0) out.append(static_cast<std::size_t>(1 + r.pick(2)), ' ');
  }
  return out;
}

bool same(double a, double b) {
  // Any NaN matches any NaN; otherwise the bits must agree, so 0 and -0 differ and a -0 result
  // must keep its sign.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

TEST(ExpressionDifferential, RandomTreesMatchDirectEvaluation) {
  // A fixed seed makes the 4000 trees the same on every run.
  TreeMaker r(20240611);
  fs_expr_table t;
  ASSERT_EQ(trv_expr_alloc(t, 1), 0);
  int errors_seen = 0;
  for (int tree = 0; tree < 4000; ++tree) {
    const std::unique_ptr<Node> root = r.make(1 + r.pick(6));
    // In a third of the trees every non-leaf child is parenthesized.
    const bool full = r.pick(3) == 0;
    Printer printer(r, full);
    std::string text = printer.print(*root, true);
    // Sometimes the whole text is wrapped in one more pair of parentheses.
    if (full && root->kind != Node::kNum && r.pick(2) == 0) text = "(" + text + ")";
    text = with_blanks(text, r);
    {
      ConsoleCapture cap;
      // The capture is scoped so a report is shown only for a text that fails.
      ASSERT_EQ(fs_parse(t, 1, text, kDiffNames), 0) << "'" << text << "'\n" << cap.text();
    }
    ASSERT_TRUE(well_formed(t.entry(1), kDiffNames.size())) << text;
    for (int point = 0; point < 4; ++point) {
      std::vector<double> v;
      for (std::size_t k = 0; k < kDiffNames.size(); ++k) v.push_back(r.value());
      int error = 0;
      const double want = evaluate(*root, v, error);
      const double got = fs_eval(t, 1, v.data());
      ASSERT_EQ(t.fs_eval_error, error) << text;
      // On error the evaluator returns 0, not the partial value.
      ASSERT_TRUE(same(got, error ? 0.0 : want)) << text << ": " << got << " vs " << want;
      errors_seen += error != 0;
    }
  }
  EXPECT_GT(errors_seen, 100);  // the values reach the error paths, not only the easy ones
}

// Small edits of valid texts: whatever the check accepts compiles to well-formed code, and
// whatever it rejects is not compiled.
TEST(ExpressionDifferential, EditedTextsAreCheckedAndCompiledAlike) {
  TreeMaker r(777);
  fs_expr_table t;
  ASSERT_EQ(trv_expr_alloc(t, 1), 0);
  // Operators, parentheses, a point, a digit, the exponent letter, the name x and a blank, so
  // edits make both near-valid and broken texts.
  const std::string alphabet = "+-*/^().e1x ";
  int accepted = 0;
  for (int tree = 0; tree < 3000; ++tree) {
    const std::unique_ptr<Node> root = r.make(1 + r.pick(5));
    Printer printer(r, false);
    std::string text = printer.print(*root, true);
    for (int edit = 0; edit < 1 + r.pick(3); ++edit) {
      // at may equal the size, which lets an insertion go at the end.
      const std::size_t at = static_cast<std::size_t>(r.pick(static_cast<int>(text.size()) + 1));
      const char c = alphabet[static_cast<std::size_t>(r.pick(static_cast<int>(alphabet.size())))];
      switch (r.pick(3)) {
        case 0: if (at < text.size()) text.erase(at, 1); break;
        case 1: text.insert(at, 1, c); break;
        default: if (at < text.size()) text[at] = c; break;
      }
    }
    // Both calls are quiet, so thousands of rejected texts print nothing.
    const int32_t bad = fs_check_only(text, kDiffNames, false);
    const int32_t status = fs_parse(t, 1, text, kDiffNames, false);
    ASSERT_EQ(status, bad) << "'" << text << "'";
    if (status == 0) {
      ++accepted;
      ASSERT_TRUE(well_formed(t.entry(1), kDiffNames.size())) << text;
      const std::vector<double> v(kDiffNames.size(), 0.75);
      // The value is not checked; this only shows that accepted code runs on a full set of values.
      fs_eval(t, 1, v.data());
    }
  }
  EXPECT_GT(accepted, 300);
}

TEST(ExpressionStress, LongAndDeepTexts) {
  fs_expr_table t;
  ASSERT_EQ(trv_expr_alloc(t, 1), 0);
  const double one = 1.0;
  // 4000 nested parentheses and a chain of 4096 products: no recursion limit is reached.
  std::string deep = std::string(4000, '(') + "x" + std::string(4000, ')');
  ASSERT_EQ(fs_parse(t, 1, deep, Names{"x"}), 0);
  EXPECT_EQ(fs_eval(t, 1, &one), 1.0);
  std::string chain = "x";
  while (chain.size() + 2 <= 8192) chain += "*x";
  ASSERT_EQ(fs_parse(t, 1, chain, Names{"x"}), 0);
  // The products are grouped from the left, so the code alternates push and multiply and never
  // holds more than two values.
  EXPECT_EQ(t.entry(1).stack_depth, 2);
  EXPECT_EQ(fs_eval(t, 1, &one), 1.0);
  std::string signs;
  // 2000 nested negations, an even count, so the result is x itself.
  for (int k = 0; k < 2000; ++k) signs += "-(";
  signs += "x" + std::string(2000, ')');
  ASSERT_EQ(fs_parse(t, 1, signs, Names{"x"}), 0);
  EXPECT_TRUE(well_formed(t.entry(1), 1));
  EXPECT_EQ(fs_eval(t, 1, &one), 1.0);
  // Unbalanced deep nesting is reported once.
  ConsoleCapture cap;
  EXPECT_EQ(fs_parse(t, 1, std::string(8192, '('), Names{"x"}), 1);
  // With no closing parentheses neither report gets a marker line, so both end in "@-".
  EXPECT_EQ(reports_of(cap.text()), (std::vector<std::string>{"@-", "Missing )@-"}));
}

}  // namespace
}  // namespace trv
