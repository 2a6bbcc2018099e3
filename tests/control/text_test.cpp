/*
 * Checks the text helpers one at a time, with no state shared between tests. They cover
 * lowercasing of a counted prefix, label validation with its signed result, and whole-token
 * substitution with its 8192-character cap. They also cover the shortest number text together with
 * is_integer_value, the trimming of fixed forms, integer widths, a saturating binomial step and
 * rows of fixed-width real fields. Each table pairs an input with the exact result the helper must
 * give.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace trv {
namespace {

// Only the first count characters are lowercased; a count past the end stops at the end, a
// negative count changes nothing, and non-ASCII bytes are left as they are.
TEST(Lowercase, OnlyTheCountedCapitals) {
  std::string t = "ABC";
  trv_lowercase(t, 2);
  EXPECT_EQ(t, "abC");
  t = "X_1é";
  trv_lowercase(t, 100);
  EXPECT_EQ(t, "x_1é");
  trv_lowercase(t, -1);
  EXPECT_EQ(t, "x_1é");
}

TEST(CheckLabels, FirstFailingLabelDecides) {
  struct Case {
    std::vector<std::string> labels;
    int want;
  };
  // A bad character inside a label gives its position ("y-2" gives 2 as the second label, 1 as the
  // first), while a blank label or a bad first character gives minus its position; a "trv_" prefix
  // in either case gives 3 in these tables, but "trv" alone passes.
  const Case cases[] = {
      {{"x1", "Y_2", "z"}, 0},
      {{"x1", "2y"}, -2},
      {{"x1", "y-2"}, 2},
      {{"a", "trv_b"}, 3},
      {{"a", "TRV_b"}, 3},
      {{"", "a"}, -1},
      {{"   ", "a"}, -1},
      {{" a"}, -1},
      {{"q"}, 0},
      {{"a b"}, 1},  // an embedded blank
      {{"ab  "}, 0},  // trailing blanks carry no meaning
      {{"y-2", "trv_x"}, 1},
      {{"trv"}, 0},
      {{std::string(128, 'a') + "-"}, 0},  // only the first 128 characters count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trv_check_labels(c.labels.data(), static_cast<int>(c.labels.size())), c.want)
        << c.labels[0] << " ...";
  }
  // A null array with a count of zero is valid.
  EXPECT_EQ(trv_check_labels(nullptr, 0), 0);
}

// Reading past the allocated extent yields a blank label, so asking for three labels of two fails
// like an empty third label, with -3.
TEST(CheckLabels, TrackedArrayReadsMissingLabelsAsBlank) {
  TextArray labels(128);
  ASSERT_EQ(trv_mem_ensure_c128(labels, 2), 0);
  labels(1) = "x";
  labels(2) = "y";
  EXPECT_EQ(trv_check_labels(labels, 2), 0);
  EXPECT_EQ(trv_check_labels(labels, 3), -3);
}

TEST(ReplaceToken, WholeTokensOnly) {
  struct Case {
    const char* text;
    const char* name;
    const char* rep;
    const char* want;
  };
  // A match counts only between non-identifier neighbours. A ")" before the name blocks it, while
  // "(" or ")" after it does not. The result is not rescanned, so a replacement holding the name
  // stays as it is. Trailing blanks of the result are dropped, as " -" shows.
  const Case cases[] = {
      {"x1+x10*x1", "x1", "y", "y+x10*y"},
      {"(x1)", "x1", "y", "(y)"},
      {")x1", "x1", "y", ")x1"},
      {"ax1", "x1", "y", "ax1"},
      {"2**3", "**", "^", "2^3"},
      {"a**b**c", "**", "^", "a^b^c"},
      {"x1", "  x1  ", "  (x1+1)  ", "(x1+1)"},  // blanks around name and replacement ignored
      {"x+x", "x", "x*x", "x*x+x*x"},           // a replacement holding the name is not redone
      {"x1^2%x1=x1\tx1", "x1", "z", "z^2%z=z\tz"},
      {"x1 - x1", "x1", "", " -"},
      {"sin(x)", "sin", "cos", "cos(x)"},  // "(" may follow a token
      {"x1)", "x1", "y", "y)"},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(replace_token(t, c.name, c.rep), c.want) << c.text;
    EXPECT_EQ(t, c.want) << c.text;  // the text argument holds the result too
  }
}

TEST(ReplaceToken, CutsTheTextAt8192) {
  // The text is 8192 characters. Putting "abcdef" in place of x overruns the cap, so only its "a"
  // survives.
  std::string t = std::string(8190, '1') + "+x";
  EXPECT_EQ(replace_token(t, "x", "abcdef").size(), 8192u);
  EXPECT_EQ(t.substr(8189), "1+a");
  // A name ending past position 8192 is not found.
  std::string u = std::string(8191, '+') + "xy";
  EXPECT_EQ(replace_token(u, "xy", "z"), std::string(8191, '+') + "x");
}

TEST(NumToText, ShortestForms) {
  struct Case {
    double x;
    const char* want;
  };
  // Values within a few 1e-7 of an integer print as that integer, while 2.9999995 keeps its
  // digits. A leading zero before the point is dropped ("-.5"). Small or large magnitudes take the
  // twelve-digit E form, and integers beyond the int range keep a trailing point.
  const Case cases[] = {
      {3.0, "3"},
      {3.0000004, "3"},
      {3.0000001, "3"},
      {1e-7, "0"},
      {-1e-7, "0"},
      {0.0, "0"},
      {-0.0, "0"},
      {2.9999996, "2.9999996"},
      {2.9999995, "2.9999995"},
      {-0.5, "-.5"},
      {2.5, "2.5"},
      {0.05, "0.500000000000E-001"},
      {0.01, "0.100000000000E-001"},
      {5e9, "5000000000."},
      {1e19, "0.100000000000E+020"},
      {5e19, "0.500000000000E+020"},  // the exponent keeps its last zero
      {-2.0000005, "-2"},
      {-1.9999995, "-1.9999995"},
      {2147483647.0, "2147483647"},
      {-2147483647.0, "-2147483647"},
      {2147483648.0, "2147483648."},
      {9.9999999999996, "10."},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(num_to_text(c.x), c.want) << c.x;
    // A value counts as an integer exactly when its text has no point, exponent, Infinity or NaN,
    // so 5e9 and NaN are not integers.
    EXPECT_EQ(is_integer_value(c.x), std::string(c.want).find_first_of(".EIN") == std::string::npos) << c.x;
  }
}

// Trailing zeros after the point are dropped, keeping the point, along with trailing blanks. E
// forms are left whole, and a leading blank survives.
TEST(TrimNumberText, FixedFormsOnly) {
  std::string a = "10.0000000000";
  EXPECT_EQ(trim_number_text(a), "10.");
  EXPECT_EQ(a, "10.");
  std::string b = "0.500000000000E-010";
  EXPECT_EQ(trim_number_text(b), "0.500000000000E-010");
  std::string c = " 2.99999960000     ";
  EXPECT_EQ(trim_number_text(c), " 2.9999996");
}

TEST(IntFormatFor, NarrowestWidth) {
  // The width is the digit count of a positive number; zero and every negative value give 1.
  const std::pair<int, int> cases[] = {{9, 1},         {10, 2},         {99, 2},          {100, 3},
                                       {999999999, 9}, {1000000000, 10}, {2147483647, 10}, {-5, 1},
                                       {0, 1},         {-2147483647 - 1, 1}};
  for (auto [n, w] : cases) EXPECT_EQ(int_format_for(n), w) << n;
}

TEST(BinomialStep, ExactAndSaturating) {
  // Each step is consistent with c*(n-k+1)/k from C(n,k-1): C(31,15) is 300540195, C(34,16)
  // saturates, and (5,5,5) gives 5*1/5 = 1.
  int c = 1;
  for (int k = 1; k <= 15; ++k) c = trv_binomial_step(k, 31, c);
  EXPECT_EQ(c, 300540195);
  c = 1;
  for (int k = 1; k <= 16; ++k) c = trv_binomial_step(k, 34, c);
  EXPECT_EQ(c, 2147483647);  // binom(34, 16) = 2203961430
  c = 1;
  for (int k = 1; k <= 15; ++k) c = trv_binomial_step(k, 30, c);
  EXPECT_EQ(c, 155117520);  // binom(30, 15): a 32-bit product would have wrapped on the way
  // Once saturated it stays so while k <= n / 2.
  c = 1;
  for (int k = 1; k <= 20; ++k) c = trv_binomial_step(k, 40, c);
  EXPECT_EQ(c, 2147483647);
  // Zero k, zero n, zero c or k above n all give 0.
  EXPECT_EQ(trv_binomial_step(0, 5, 1), 0);
  EXPECT_EQ(trv_binomial_step(1, 0, 1), 0);
  EXPECT_EQ(trv_binomial_step(1, 5, 0), 0);
  EXPECT_EQ(trv_binomial_step(6, 5, 1), 0);
  EXPECT_EQ(trv_binomial_step(5, 5, 5), 1);
}

TEST(WriteRealRow, TwentyTwoCharacterFields) {
  std::ostringstream out;
  // Each value takes a 22-character field, large magnitudes in E form, and the row ends in a
  // newline, which is all an empty row writes.
  const double v[] = {123.456, -0.123456789012e15, 0.0};
  write_real_row(out, v, 3);
  EXPECT_EQ(out.str(), "  123.456000000       -0.123456789012E+015    0.00000000000       \n");
  std::ostringstream empty;
  write_real_row(empty, nullptr, 0);
  EXPECT_EQ(empty.str(), "\n");
}

}  // namespace
}  // namespace trv
