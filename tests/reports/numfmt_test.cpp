/*
 * Checks the Fortran-style number formatting against expected texts: the F, E and G edit forms
 * with width w, d digits, exponent width e and scale factor k, integer and logical fields,
 * free-form list items, the FreeLine builder, and the report forms built on them. Most
 * expectations are fixed tables, while one test compares the exponent digits with printf over
 * random and edge-case doubles. The report and free forms line up with table entries:
 * free_form_double's texts equal the G24.15E3 rows with k = 1, and model_number_text's equal the
 * G30.23E3 rows without their trailing blanks.
 */
#include "util/numfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace trv {
namespace {

// Non-finite inputs; the tables expect Inf, Infinity or NaN when the width allows, and asterisks
// when it does not.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One edit descriptor and the value it formats.
struct EditCase {
  char form;  // F, E or G
  // Width, digits after the point, exponent digits (0 for the form without Ee) and the scale
  // factor k.
  int w, d, e, k;
  double x;
  const char* want;
};

// Any form letter other than F or E goes to the G form; the F form ignores e and k.
std::string edit(const EditCase& c) {
  switch (c.form) {
    case 'F': return format_fixed(c.x, c.w, c.d);
    case 'E': return format_exp(c.x, c.w, c.d, c.e, c.k);
    default: return format_general(c.x, c.w, c.d, c.e, c.k);
  }
}

// Expected texts written by gfortran with the same edit descriptors (kPFw.d, kPEw.dEe,
// kPGw.dEe; e = 0 is the descriptor without Ee): ties to even on the binary value, rounding
// carries, the optional zero before the point, exponents of three digits without "E", scale
// factors, negative zero, fields overflowing to "*", and the non-finite values.
TEST(NumFmt, EditFormsMatchFortranTable) {
  // Scale factor example: E12.4 with k = 2 on 1.0 puts k = 2 digits before the point and d - k + 1
  // = 3 after it, and lowers the exponent by k, giving "10.000E-01". With k = -2 it gives |k| = 2
  // leading zeros and d + k = 2 significant digits, giving "0.0010E+03". F6.2 on 9.995 expects
  // 9.99, so the double nearest 9.995 lies below the tie.
  const EditCase cases[] = {
      {'F', 15, 3, 0, 0, 0.0625, "          0.062"},
      {'F', 15, 3, 0, 0, -0.0, "         -0.000"},
      {'F', 6, 3, 0, 0, -0.0001, "-0.000"},
      {'F', 5, 1, 0, 0, 0.25, "  0.2"},
      {'F', 5, 1, 0, 0, 0.05, "  0.1"},
      {'F', 5, 0, 0, 0, 2.5, "   2."},
      {'F', 5, 0, 0, 0, 0.5, "   0."},
      {'F', 6, 2, 0, 0, 9.995, "  9.99"},
      {'F', 6, 2, 0, 0, 99.996, "100.00"},
      {'F', 5, 2, 0, 0, 99.996, "*****"},
      {'F', 4, 2, 0, 0, 0.5, "0.50"},
      {'F', 3, 2, 0, 0, 0.5, ".50"},
      {'F', 4, 2, 0, 0, -0.5, "-.50"},
      {'F', 2, 1, 0, 0, -0.04, "**"},
      {'F', 1, 0, 0, 0, 0.0, "*"},
      {'F', 4, 0, 0, 0, -0.3, " -0."},
      {'F', 15, 3, 0, 0, 5e+19, "***************"},
      {'F', 20, 0, 0, 0, 1e+19, "********************"},
      {'F', 12, 2, 0, 0, -1234567.891, " -1234567.89"},
      {'F', 12, 2, 0, 0, 1000000000.0, "************"},
      {'F', 12, 2, 0, 0, -100000000.0, "************"},
      {'F', 3, 0, 0, 0, kInf, "Inf"},
      {'F', 4, 0, 0, 0, -kInf, "-Inf"},
      {'F', 3, 0, 0, 0, -kInf, "***"},
      {'F', 8, 0, 0, 0, kInf, "Infinity"},
      {'F', 9, 0, 0, 0, -kInf, "-Infinity"},
      {'F', 8, 0, 0, 0, -kInf, "    -Inf"},
      {'F', 2, 0, 0, 0, kNaN, "**"},
      {'F', 3, 0, 0, 0, kNaN, "NaN"},
      {'E', 12, 4, 0, 0, 1e+100, "  0.1000+101"},
      {'E', 12, 4, 0, 0, 1e-100, "  0.1000E-99"},
      {'E', 12, 4, 0, 0, 5e-324, "  0.4941-323"},
      {'E', 12, 4, 0, 0, 1.7976931348623157e+308, "  0.1798+309"},
      {'E', 10, 4, 0, 0, -1.0, "-.1000E+01"},
      {'E', 9, 4, 0, 0, -1.0, "*********"},
      {'E', 12, 4, 1, 0, 1000000000.0, "************"},
      {'E', 12, 4, 0, 0, -0.0, " -0.0000E+00"},
      {'E', 12, 4, 0, 1, 0.0, "  0.0000E+00"},
      {'E', 12, 4, 0, 1, -9.99996, " -1.0000E+01"},
      {'E', 12, 4, 0, 0, 9.99996, "  0.1000E+02"},
      {'E', 12, 4, 0, 2, 1.0, "  10.000E-01"},
      {'E', 12, 4, 0, -2, 1.0, "  0.0010E+03"},
      {'E', 12, 4, 0, 5, 123.456, "  12346.E-02"},
      {'E', 12, 0, 0, 1, 1.0, "      1.E+00"},
      {'E', 11, 4, 3, 0, -1.0, "-.1000E+001"},
      {'E', 12, 3, 0, 0, 0.0625, "   0.625E-01"},
      {'E', 12, 4, 0, 0, 9.99996e+98, "  0.1000+100"},
      {'G', 19, 12, 3, 0, 0.0, " 0.00000000000     "},
      {'G', 19, 12, 3, 0, -0.0, "-0.00000000000     "},
      {'G', 19, 12, 3, 0, -0.5, "-.500000000000     "},
      {'G', 19, 12, 3, 0, 0.01, "0.100000000000E-001"},
      {'G', 19, 12, 3, 0, 5e+19, "0.500000000000E+020"},
      {'G', 19, 12, 3, 0, 9.9999999999996, " 10.0000000000     "},
      {'G', 19, 12, 3, 0, 3.0000001, " 3.00000010000     "},
      {'G', 19, 12, 3, 0, 2.9999995, " 2.99999950000     "},
      {'G', 19, 12, 3, 0, 999999999999.4, " 999999999999.     "},
      {'G', 19, 12, 3, 0, 999999999999.6, "0.100000000000E+013"},
      {'G', 19, 12, 3, 0, 0.09999999999996, "0.100000000000     "},
      {'G', 19, 12, 3, 0, -123.456, "-123.456000000     "},
      {'G', 19, 12, 3, 0, kNaN, "                NaN"},
      {'G', 19, 12, 3, 0, kInf, "           Infinity"},
      {'G', 19, 12, 3, 0, -kInf, "          -Infinity"},
      {'G', 12, 4, 0, 0, 1e-05, "  0.1000E-04"},
      {'G', 12, 4, 0, 1, 1e-05, "  1.0000E-05"},
      {'G', 12, 4, 0, 1, 1.0, "   1.000    "},
      {'G', 12, 4, 0, 0, 9999.6, "  0.1000E+05"},
      {'G', 12, 3, 0, 0, 99.95, "    100.    "},
      {'G', 12, 3, 0, 0, 0.0625, "   0.625E-01"},
      {'G', 9, 4, 0, 0, -9.99996, "*********"},
      {'G', 5, 1, 0, 0, 0.0, "*****"},
      {'G', 5, 1, 0, 0, 0.5, "*****"},
      {'G', 3, 1, 0, 0, kInf, "Inf"},
      {'G', 3, 1, 0, 0, -kInf, "***"},
      {'G', 2, 1, 0, 0, kNaN, "**"},
      {'G', 30, 23, 3, 0, 0.05, "0.50000000000000002775558E-001"},
      {'G', 30, 23, 3, 0, 0.1, "0.10000000000000000555112     "},
      {'G', 30, 23, 3, 0, 0.0, " 0.0000000000000000000000     "},
      {'G', 30, 23, 3, 0, 2.5, " 2.5000000000000000000000     "},
      {'G', 20, 12, 3, 0, 123.456, "  123.456000000     "},
      {'G', 20, 12, 3, 0, 0.0, "  0.00000000000     "},
      {'G', 20, 12, 3, 0, -123456789012000.0, "-0.123456789012E+015"},
      {'G', 20, 12, 3, 0, 1.23456789012e-06, " 0.123456789012E-005"},
      {'G', 24, 15, 3, 1, -0.5, " -0.500000000000000     "},
      {'G', 24, 15, 3, 1, 0.01, "  1.000000000000000E-002"},
      {'G', 24, 15, 3, 1, 1e+30, "  1.000000000000000E+030"},
      {'G', 24, 15, 3, 1, 1.0, "   1.00000000000000     "},
      {'G', 24, 15, 3, 1, 123456789012345.6, "   123456789012346.     "},
      {'G', 24, 15, 3, 1, -0.6666666666666666, " -0.666666666666667     "},
      {'G', 24, 15, 3, 1, 1000000000000000.0, "  1.000000000000000E+015"},
      {'G', 24, 15, 3, 1, 0.1, "  0.100000000000000     "},
      {'E', 24, 15, 3, 1, 0.0, "  0.000000000000000E+000"},
      {'E', 24, 15, 3, 1, -0.0, " -0.000000000000000E+000"},
  };
  // The failure message spells the descriptor, for example F15.3E0 k=0, with the value.
  for (const auto& c : cases) {
    EXPECT_EQ(edit(c), c.want) << c.form << c.w << '.' << c.d << 'E' << c.e << " k=" << c.k << " x=" << c.x;
  }
}

// The G form chooses fixed notation by the value rounded to d significant digits, from the
// exact binary value. Values that lie just below a decimal boundary stay below it (gfortran's
// run time compares against boundaries computed in floating point and rounds these up).
TEST(NumFmt, GeneralFormDecidesOnRoundedBinaryValue) {
  EXPECT_EQ(format_general(0.95, 9, 1), "  0.9    ");        // 0.9499999999999999556
  EXPECT_EQ(format_general(9.9995, 15, 4, 3), "     9.999     ");  // 9.99949999999999938
  // The double nearest 1e23 is the 23-digit integer shown, just below 10^23, so it stays in fixed
  // notation.
  EXPECT_EQ(format_general(1e23, 30, 23, 3), " 99999999999999991611392.     ");
  EXPECT_EQ(format_general(9.5, 12, 1), "     0.1E+02");  // exact tie goes to even: 10
  EXPECT_EQ(format_general(8.5, 12, 1), "      8.    ");  // exact tie goes to even: 8
}

// The digits of the E form (k = 1: one digit before the point, d after) against printf's "%.*e",
// which rounds the exact binary value, ties to even: every magnitude from subnormal to the
// largest double, up to 30 digits, exact ties of short binary fractions, the neighbours of the
// powers of ten and values that carry into the next power.
TEST(NumFmt, ExponentDigitsMatchPrintfOverTheWholeRange) {
  // Builds the expected text from printf: the mantissa up to 'e', a point added when d is 0
  // (printf omits it, the E form keeps it), then E, a sign and three exponent digits. The
  // 60-column field is wide enough for 29 digits and the exponent, so no case overflows into
  // asterisks, and the leading blanks are stripped before comparing.
  auto check = [](double x, int d) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*e", d, x);
    const std::string p(buf);
    const std::size_t at = p.find('e');
    const int ex = std::atoi(p.c_str() + at + 1);
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%03d", ex < 0 ? '-' : '+', std::abs(ex));
    const std::string want = p.substr(0, at) + (d == 0 ? "." : "") + tail;
    const std::string got = format_exp(x, 60, d, 3, 1);
    return got.substr(got.find_first_not_of(' ')) == want;
  };
  // A fixed seed makes every failure reproducible; only the first five failures are reported, and
  // the final check asserts that the count is zero.
  std::mt19937_64 rng(11);
  int wrong = 0;
  auto expect = [&](double x, int d) {
    if (!check(x, d) && ++wrong <= 5) ADD_FAILURE() << "x = " << x << " (" << std::hexfloat << x << std::defaultfloat << "), d = " << d;
  };
  // Random bit patterns reach every exponent, subnormals included; NaN, infinities and zeros are
  // skipped, and d runs from 0 to 29.
  for (int i = 0; i < 40000; ++i) {
    const std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x) && x != 0) expect(x, static_cast<int>(rng() % 30));
  }
  std::uniform_real_distribution<double> magnitude(-25, 25);
  // Powers of ten at random real exponents in [-25, 25), with 1 to 20 digits.
  for (int i = 0; i < 40000; ++i) expect(std::pow(10.0, magnitude(rng)), 1 + static_cast<int>(rng() % 20));
  // Integers from 1 to 100000 times 2^-40 to 2^39 are short binary fractions, which include exact
  // decimal ties, with 0 to 11 digits.
  for (int i = 0; i < 40000; ++i)
    expect(std::ldexp(static_cast<double>(rng() % 100000 + 1), static_cast<int>(rng() % 80) - 40), static_cast<int>(rng() % 12));
  // Each power of ten from 1e-323 to 1e308 together with its two neighbouring doubles; the
  // finiteness test skips any neighbour that is not a usable value.
  for (int e = -323; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    for (const double y : {p, std::nextafter(p, 0.0), std::nextafter(p, kInf)})
      for (int d = 0; d < 25; d += 3)
        if (std::isfinite(y) && y != 0) expect(y, d);
  }
  for (int d = 0; d < 20; ++d)
    for (int e = -30; e < 30; ++e) {
      // The carry boundary for d digits after the point: for d = 2 and e = 0, x = (10 - 0.005) * 1
      // = 9.995, whose rounding carries into the next power. Its neighbours and the negated values
      // test both sides of the boundary and the sign.
      const double x = (10.0 - 5 * std::pow(10.0, -d - 1)) * std::pow(10.0, e);
      for (const double y : {x, std::nextafter(x, 0.0), std::nextafter(x, kInf)}) expect(-y, d);
    }
  // Extremes of the double range and exact ties such as 2.5 and 8.5, each with 0 to 29 digits.
  for (const double x : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                         std::numeric_limits<double>::max(), 0.5, 2.5, 0.125, 1e-300, 9.5, 8.5})
    for (int d = 0; d < 30; ++d) expect(x, d);
  EXPECT_EQ(wrong, 0);
}

// An invalid descriptor gives w asterisks, and a width of 0 gives an empty string.
TEST(NumFmt, InvalidDescriptorsFillTheField) {
  EXPECT_EQ(format_exp(1.0, 8, 4, 0, -4), "********");  // scale factor must exceed -d
  EXPECT_EQ(format_exp(1.0, 8, 2, 0, 4), "********");   // and stay below d + 2
  // A G form with d = 0 counts as invalid here.
  EXPECT_EQ(format_general(1.0, 8, 0), "********");
  EXPECT_EQ(format_fixed(1.0, 5, -1), "*****");
  EXPECT_EQ(format_fixed(1.0, 0, 2), "");
  EXPECT_EQ(format_general(1.0, 3, 5), "***");
}

// Numbers are right-aligned, and asterisks fill the field when it is too narrow: -42 needs 3
// columns, so a width of 2 gives "**".
TEST(NumFmt, IntegerAndLogicalFields) {
  EXPECT_EQ(format_int(42, 5), "   42");
  EXPECT_EQ(format_int(-42, 3), "-42");
  EXPECT_EQ(format_int(-42, 2), "**");
  EXPECT_EQ(format_int(0, 1), "0");
  EXPECT_EQ(format_logical(true, 2), " T");
  EXPECT_EQ(format_logical(false, 1), "F");
  // The most negative 32-bit value, passed as long long, keeps all its digits.
  EXPECT_EQ(int_text(-2147483648LL), "-2147483648");
}

// The values of the foundation issue, checked with gfortran.
TEST(NumFmt, ReportFormsOfTheIssueTable) {
  // For each value: its G19.12E3 text, the shortest text and the F15.3 text. For the fixed rows
  // the shortest text is the G19 text without blanks and without trailing fraction zeros ("
  // 10.0000000000" gives "10."); exponent rows stay unchanged.
  struct Row {
    double x;
    const char* g19;
    const char* shortest;
    const char* f15_3;
  };
  const Row rows[] = {
      {0.0, " 0.00000000000     ", "0.", "          0.000"},
      {-0.5, "-.500000000000     ", "-.5", "         -0.500"},
      {3.0000001, " 3.00000010000     ", "3.0000001", "          3.000"},
      {2.9999995, " 2.99999950000     ", "2.9999995", "          3.000"},
      {0.01, "0.100000000000E-001", "0.100000000000E-001", "          0.010"},
      {5e19, "0.500000000000E+020", "0.500000000000E+020", "***************"},
      {9.9999999999996, " 10.0000000000     ", "10.", "         10.000"},
      {0.0625, "0.625000000000E-001", "0.625000000000E-001", "          0.062"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(format_g19(r.x), r.g19) << r.x;
    EXPECT_EQ(real12_text(r.x), r.shortest) << r.x;
    EXPECT_EQ(format_fixed(r.x, 15, 3), r.f15_3) << r.x;
  }
  EXPECT_EQ(real12_text(10.0), "10.");
  EXPECT_EQ(real12_text(2.5), "2.5");
  EXPECT_EQ(real12_text(kNaN), "NaN");
  EXPECT_EQ(real12_text(-kInf), "-Infinity");
}

TEST(NumFmt, FreeFormItems) {
  // Integers take 12 columns, right-aligned.
  EXPECT_EQ(free_form_int(5), "           5");
  EXPECT_EQ(free_form_int(-2147483647 - 1), " -2147483648");
  EXPECT_EQ(free_form_logical(true), " T");
  EXPECT_EQ(free_form_double(0.0), "  0.000000000000000E+000");
  EXPECT_EQ(free_form_double(-0.0), " -0.000000000000000E+000");
  EXPECT_EQ(free_form_double(-0.5), " -0.500000000000000     ");
  EXPECT_EQ(free_form_double(0.01), "  1.000000000000000E-002");
  EXPECT_EQ(free_form_double(1e15), "  1.000000000000000E+015");
  EXPECT_EQ(free_form_double(999999999999999.4), "   999999999999999.     ");
  EXPECT_EQ(free_form_double(kNaN), "                     NaN");
  EXPECT_EQ(free_form_double(-kInf), "               -Infinity");
  // Single precision: the value as a float, 7 significant digits (gfortran 1PG15.7E2).
  EXPECT_EQ(free_form_single(1e-5), "  9.9999997E-06");
  EXPECT_EQ(free_form_single(1.0), "   1.000000    ");
  EXPECT_EQ(free_form_single(0.1), "  0.1000000    ");
  EXPECT_EQ(free_form_single(-2.0 / 3), " -0.6666667    ");
  EXPECT_EQ(free_form_single(12345678.0), "  1.2345678E+07");
  EXPECT_EQ(free_form_single(0.0), "  0.0000000E+00");
  // 1e300 overflows a float, so the single-precision form prints Infinity.
  EXPECT_EQ(free_form_single(1e300), "       Infinity");
  EXPECT_EQ(free_form_single(-1e300), "      -Infinity");
}

TEST(NumFmt, FreeLineStartsWithOneBlank) {
  EXPECT_EQ(FreeLine().str(), "");
  // A leading blank, the text as given, then the real in its 24-column free form.
  EXPECT_EQ(FreeLine().text("sigma = ").real(0.5).str(), " sigma =   0.500000000000000     ");
  // The integer adds its 12 columns after the leading blank, the logical adds " F", and text items
  // are joined with no separator.
  EXPECT_EQ(FreeLine().integer(3).logical(false).text("a").text("b").str(), "            3 Fab");
  // A line cleared after a longer one is a new line; the view is the text without copying it.
  FreeLine line;
  // A long first line, so that clearing it and writing a shorter one shows that no old characters
  // remain.
  line.text("a long first line of many characters: ").real(-1.0 / 3);
  EXPECT_EQ(line.view(), line.str());
  line.clear();
  EXPECT_EQ(line.str(), "");
  EXPECT_EQ(line.view(), "");
  EXPECT_TRUE(line.empty());
  EXPECT_EQ(line.text("sigma = ").real(0.5).str(), " sigma =   0.500000000000000     ");
  EXPECT_EQ(line.view(), " sigma =   0.500000000000000     ");
}

TEST(NumFmt, SpecialForms) {
  // model_number_text matches the G30.23E3 table rows without trailing blanks: 0.05 moves to
  // exponent form, 0.1 stays fixed.
  EXPECT_EQ(model_number_text(0.05), "0.50000000000000002775558E-001");
  EXPECT_EQ(model_number_text(0.1), "0.10000000000000000555112");
  EXPECT_EQ(model_number_text(0.0), "0.0000000000000000000000");
  EXPECT_EQ(model_number_text(2.5), "2.5000000000000000000000");
  // real_field22 is the G20.12E3 text followed by two blanks, 22 columns in all.
  EXPECT_EQ(real_field22(123.456), "  123.456000000       ");
  EXPECT_EQ(real_field22(0.0), "  0.00000000000       ");
  EXPECT_EQ(real_field22(-0.123456789012e15), "-0.123456789012E+015  ");
  EXPECT_EQ(real_field22(0.123456789012e-5), " 0.123456789012E-005  ");
  // list_real_text is the G24.15E3 (k = 1) text without its surrounding blanks.
  EXPECT_EQ(list_real_text(1e30), "1.000000000000000E+030");
  EXPECT_EQ(list_real_text(-0.5), "-0.500000000000000");
  EXPECT_EQ(list_real_text(2.0), "2.00000000000000");
}

TEST(NumFmt, TrimFixedZerosKeepsExponentDigits) {
  // Trailing blanks and fraction zeros go, and the point stays; leading blanks stay, as in "
  // 2.9999996".
  EXPECT_EQ(trim_fixed_zeros("10.0000000000     "), "10.");
  EXPECT_EQ(trim_fixed_zeros(" 2.99999960000"), " 2.9999996");
  // Exponent forms keep their zeros, so an exponent such as E-010 is not shortened.
  EXPECT_EQ(trim_fixed_zeros("0.500000000000E-010"), "0.500000000000E-010");
  EXPECT_EQ(trim_fixed_zeros("0.500000000000E+020"), "0.500000000000E+020");
  EXPECT_EQ(trim_fixed_zeros("100"), "100");  // no point: not a fixed form, nothing to drop
  EXPECT_EQ(trim_fixed_zeros("   "), "");
}

TEST(NumFmt, ShortRealTextHasSevenDigitsAndAShortExponent) {
  // Seven significant digits: 19631963 rounds to 1.963196e7. Exponents carry no plus sign or
  // padding.
  EXPECT_EQ(short_real_text(0.0), "0");
  EXPECT_EQ(short_real_text(1000.0), "1000");
  EXPECT_EQ(short_real_text(-111111.0), "-111111");
  // 0.01f widened to double is not 0.01, but it rounds to "0.01" at seven digits.
  EXPECT_EQ(short_real_text(static_cast<double>(0.01f)), "0.01");  // a single-precision default
  EXPECT_EQ(short_real_text(1e-9), "1e-9");
  EXPECT_EQ(short_real_text(1e9), "1e9");
  EXPECT_EQ(short_real_text(-1e50), "-1e50");
  EXPECT_EQ(short_real_text(19631963.0), "1.963196e7");
  EXPECT_EQ(short_real_text(1e100), "1e100");
}

}  // namespace
}  // namespace trv
