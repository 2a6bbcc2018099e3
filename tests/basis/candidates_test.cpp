/*
 * Checks the candidate-basis step end to end: number texts, the four texts of every family with
 * and without input scaling, the printed form for each funform, exclusions and eliminations with
 * their console warnings, family sizes with the refusal of oversized counts, and golden tables of
 * whole candidate lists. Each test loads a Problem through the fixture and calls trv_basis_text.
 * It then reads texts, active flags, family starts and the usable count from the store. Golden
 * tests compare the table text plus the captured console output with a stored file.
 */
#include "basis/candidates.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basis_fixture.h"
#include "control/store.h"

namespace trv::test {
namespace {

// Expected texts of basis k; a null out skips that check, for forms the test does not pin down.
struct Texts {
  int k;
  const char* main;
  const char* gams;
  const char* pno;
  const char* out;
};

void expect_texts(const Store& s, const Texts& t) {
  SCOPED_TRACE("basis " + std::to_string(t.k));
  EXPECT_EQ(s.bastext_f(t.k), t.main);
  EXPECT_EQ(s.bastext_gms(t.k), t.gams);
  EXPECT_EQ(s.bastext_pno(t.k), t.pno);
  if (t.out) {
    EXPECT_EQ(s.bastext_out(t.k), t.out);
  }
}

// Splits captured console text into lines without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(BasisNumbers, RealAndPowerTexts) {
  const struct {
    double v;
    const char* real;
  } reals[] = {{2.5, "2.5"},
               {10, "10."},
               {25, "25."},
               {0.25, "0.25"},
               {-0.5, "-.5"},
               {-1, "-1."},
               {0.001, "0.100000000000E-002"},
               {0.1, "0.1"},
               {1e12, "0.100000000000E+013"}};
  // Whole values get a trailing point (10 gives "10."), a negative fraction loses its leading zero
  // (-0.5 gives "-.5"), and 0.001 and 1e12 take the 12-digit exponent form.
  for (const auto& c : reals) EXPECT_EQ(basis_real_text(c.v), c.real) << c.v;
  const struct {
    double p;
    const char* text;
  } powers[] = {{2, "2"},       {-1, "-1"},       {0.5, "0.5"},
                {-1.5, "-1.5"}, {2.0000005, "2"}, {1.9999995, "1.9999995"}};
  // A power within 1e-6 above a whole number prints as that integer (2.0000005 gives "2");
  // 1.9999995 lies below 2 and keeps its digits.
  for (const auto& c : powers) EXPECT_EQ(basis_power_text(c.p), c.text) << c.p;
}

// Two inputs, linear and log, monomial powers 2 and 3, two-input power 2, ratio power 1, the
// constant, unscaled, funform 5, with groups declared.
TEST(BasisText, WorkedNumbering) {
  Store& s = store();
  Problem p;
  p.log = true;
  p.mono = {2, 3};
  p.multi2 = {2};
  p.ratio = {1};
  p.ngroups = 1;
  load(s, p);
  // With two inputs: 2 linear + 2 logarithm + 2 powers x 2 inputs + 1 pair + 1 power x 2 ordered
  // pairs + the constant = 12.
  ASSERT_EQ(s.nbas, 12);
  trv_basis_text(s);
  const Texts want[] = {
      {1, "X1", "x1", "x1", "X1"},
      {2, "X2", "x2", "x2", "X2"},
      {3, "log(X1)", "log(x1)", "log(x1)", "ln(X1)"},
      {4, "log(X2)", "log(x2)", "log(x2)", "ln(X2)"},
      {5, "X1**2", "power(x1,2)", "x1^2", "X1^2"},
      {6, "X2**2", "power(x2,2)", "x2^2", "X2^2"},
      {7, "X1**3", "power(x1,3)", "x1^3", "X1^3"},
      {8, "X2**3", "power(x2,3)", "x2^3", "X2^3"},
      {9, "(X1*X2)**2", "power(x1*x2,2)", "(x1*x2)^2", "(X1*X2)^2"},
      {10, "X1/X2", "x1/x2", "x1/x2", "X1/X2"},
      {11, "X2/X1", "x2/x1", "x2/x1", "X2/X1"},
      {12, "1.00", "1.00", "1.00", "1.00"},
  };
  for (const auto& t : want) expect_texts(s, t);
  // Family starts come in the order linear, log, exp, sin, cos, monomial, two-input, three-input,
  // ratio, Gaussian, polyharmonic, kernel, custom, constant, then nbas + 1; an empty family takes
  // the start of the next one.
  const int starts[] = {1, 3, 5, 5, 5, 5, 9, 10, 10, 12, 12, 12, 12, 12, 13};
  for (int f = 1; f <= 15; ++f) EXPECT_EQ(s.bas_family_start(f), starts[f - 1]) << f;
  EXPECT_EQ(s.nbas_usable, 12);
  for (int k = 1; k <= 12; ++k) EXPECT_TRUE(s.active(k));
}

// Inputs X1, X2, X3 with factors 2.5, 10 and 1.
Problem scaled_problem() {
  Problem p;
  p.labels = {"X1", "X2", "X3"};
  p.factors = {2.5, 10, 1};
  p.xscaling = true;
  p.log = true;
  p.mono = {2, 0.5, -1.5, -1};
  p.multi2 = {2, 1};
  p.multi3 = {3};
  p.ratio = {2, 1};
  return p;
}

TEST(BasisText, ScaledForms) {
  Store& s = store();
  load(s, scaled_problem());
  // 3 linear + 3 log + 4 powers x 3 inputs + 2 powers x 3 pairs + 1 triple + 2 powers x 6 ordered
  // pairs + constant = 38; monomials run by power then input, ratios by power, then numerator,
  // then denominator.
  ASSERT_EQ(s.nbas, 38);
  trv_basis_text(s);
  // Products divide by the product of their factors (2.5 x 10 = 25), ratios by the quotient (1 /
  // 10 = 0.1 for X3/X2); power 1 keeps the parentheses without a power, and the GAMS form writes
  // 0.5 as "**0.5" and -1.5 as "1/(x3)**1.5".
  const Texts want[] = {
      {1, "X1/2.5", "x1/2.5", "x1/2.5", nullptr},
      {3, "X3", "x3", "x3", nullptr},
      {5, "log(X2/10.)", "log(x2/10.)", "log(x2/10.)", "ln(X2/10.)"},
      {7, "(X1/2.5)**2", "power(x1/2.5,2)", "(x1/2.5)^2", nullptr},
      {9, "X3**2", "power(x3,2)", "x3^2", nullptr},
      {12, "X3**0.5", "x3**0.5", "x3^0.5", nullptr},
      {15, "X3**-1.5", "1/(x3)**1.5", "x3^-1.5", nullptr},
      {18, "X3**-1", "power(x3,-1)", "x3^-1", nullptr},
      {19, "(X1*X2/25.)**2", "power(x1*x2/25.,2)", "(x1*x2/25.)^2", nullptr},
      {23, "(X1*X3/2.5)", "(x1*x3/2.5)", "(x1*x3/2.5)", nullptr},
      {25, "(X1*X2*X3/25.)**3", "power(x1*x2*x3/25.,3)", "(x1*x2*x3/25.)^3", nullptr},
      {26, "(X1/X2/0.25)**2", "power(x1/x2/0.25,2)", "(x1/x2/0.25)^2", nullptr},
      {37, "(X3/X2/0.1)", "(x3/x2/0.1)", "(x3/x2/0.1)", nullptr},
      {38, "1.00", "1.00", "1.00", "1.00"},
  };
  for (const auto& t : want) expect_texts(s, t);

  // Without scaling the numbering stays the same, and power-1 products and ratios lose their
  // parentheses.
  Problem off = scaled_problem();
  off.xscaling = false;
  load(s, off);
  trv_basis_text(s);
  EXPECT_EQ(s.bastext_f(1), "X1");
  EXPECT_EQ(s.bastext_f(5), "log(X2)");
  EXPECT_EQ(s.bastext_f(19), "(X1*X2)**2");
  EXPECT_EQ(s.bastext_f(23), "X1*X3");
  EXPECT_EQ(s.bastext_f(26), "(X1/X2)**2");
  EXPECT_EQ(s.bastext_f(37), "X3/X2");
}

TEST(BasisText, FactorsThatCancelWriteUnscaledText) {
  Store& s = store();
  Problem p;
  p.factors = {2, 0.5};
  p.xscaling = true;
  p.multi2 = {2};
  p.ratio = {1};
  p.constant = 0;
  // Factors 2 and 0.5: the product factor is 1 and drops out, while the ratio factors are 2 / 0.5
  // = 4 and 0.5 / 2 = 0.25.
  load(s, p);
  trv_basis_text(s);
  EXPECT_EQ(s.bastext_f(1), "X1/2.");
  EXPECT_EQ(s.bastext_f(2), "X2/0.5");
  EXPECT_EQ(s.bastext_f(3), "(X1*X2)**2");  // 2 * 0.5 = 1
  EXPECT_EQ(s.bastext_f(4), "(X1/X2/4.)");
  EXPECT_EQ(s.bastext_f(5), "(X2/X1/0.25)");
}

TEST(BasisForm, EveryFunform) {
  const struct {
    const char* main;
    const char* gams;
    const char* by_form[6];  // funform 1..6
  } cases[] = {
      {"X3**2", "power(X3,2)", {"X3**2", "power(X3,2)", "X3^2", "pow(X3,2)", "X3^2", "X3**2"}},
      {"X3**-1.5",
       "1/(X3)**1.5",
       {"X3**-1.5", "1/(X3)**1.5", "X3^-1.5", "1/(X3)**1.5", "X3^-1.5", "X3**-1.5"}},
      {"log(X2/10.)",
       "log(X2/10.)",
       {"log(X2/10.)", "log(X2/10.)", "log(X2/10.)", "log(X2/10.)", "ln(X2/10.)", "log(X2/10.)"}},
      {"log(r(x,x3))*r( x,x3)**2",
       "log(r(x,x3))*r( x,x3)**2",
       {"log(r(x,x3))*r( x,x3)**2", "log(r(x,x3))*r( x,x3)**2", "log(r(x,x3))*r( x,x3)^2",
        "log(r(x,x3))*r( x,x3)**2", "ln(r(x,x3))*r( x,x3)^2", "log(r(x,x3))*r( x,x3)**2"}},
      // Case-sensitive whole tokens: LOG( and log10( stay; a label "log" before a comma stays.
      {"LOG(x)+log10(x)",
       "LOG(x)+log10(x)",
       {nullptr, nullptr, nullptr, nullptr, "LOG(x)+log10(x)", nullptr}},
      {"log*power(log,2)",
       "log*power(log,2)",
       {nullptr, nullptr, nullptr, "log*pow(log,2)", "ln*power(log,2)", nullptr}},
  };
  // Funforms 1 and 6 give the main form and 2 the GAMS form. 3 gives the main form with ** as ^, 4
  // the GAMS form with power( as pow(, and 5 the ^ form with the whole token log as ln.
  for (const auto& c : cases) {
    for (int f = 1; f <= 6; ++f) {
      if (!c.by_form[f - 1]) continue;
      EXPECT_EQ(basis_printed_form(f, c.main, c.gams, "held"), c.by_form[f - 1])
          << c.main << " funform " << f;
    }
    // Any other funform returns the held text unchanged.
    EXPECT_EQ(basis_printed_form(7, c.main, c.gams, "held"), "held");
    EXPECT_EQ(basis_printed_form(0, c.main, c.gams, ""), "");
  }
}

TEST(BasisText, FunformOutsideRangeLeavesCopiesAndBlanks) {
  Store& s = store();
  Problem p;
  p.log = true;
  p.exp = true;
  p.mono = {2};
  p.funform = 9;
  // Two inputs: linear 1-2, log 3-4, exp 5-6, monomial 7-8, constant 9.
  load(s, p);
  trv_basis_text(s);
  EXPECT_EQ(s.bastext_out(1), "X1");       // linear: copy of the main form
  EXPECT_EQ(s.bastext_out(3), "log(X1)");  // logarithm: nothing substituted
  EXPECT_EQ(s.bastext_out(5), "exp(X1)");  // exponential: copy
  EXPECT_EQ(s.bastext_out(7), "");         // monomial
  EXPECT_EQ(s.bastext_out(9), "1.00");
}

TEST(BasisText, ExclusionWarnsAndBlanks) {
  Store& s = store();
  Problem p;
  p.labels = {"X1", "X2", "X3"};
  p.exclude = {0, 1, 0};
  p.log = true;
  p.log_allowed = {1, 0, 1};  // the excluded input has no logarithm either: no message for it
  p.mono = {2};
  p.multi2 = {2};
  p.ratio = {1};
  p.grbf = true;
  p.points = {{1, 2, 3}};
  ConsoleCapture console;
  load(s, p);
  trv_basis_text(s);
  const std::vector<std::string> want = {
      " Warning: excluding basis X2",         " Warning: excluding basis X2**2",
      " Warning: excluding basis (X1*X2)**2", " Warning: excluding basis (X2*X3)**2",
      " Warning: excluding basis X1/X2",      " Warning: excluding basis X2/X1",
      " Warning: excluding basis X2/X3",      " Warning: excluding basis X3/X2",
  };
  EXPECT_EQ(lines_of(console.text()), want);
  // X2 is excluded, which blanks bases 2, 5 (a log not allowed, so no warning), 8, the pairs 10
  // and 12, and the ratios 13, 15, 16 and 18, since ratios run X1/X2, X1/X3, X2/X1, X2/X3, X3/X1,
  // X3/X2.
  for (int k : {2, 5, 8, 10, 12, 13, 15, 16, 18}) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(s.active(k));
    EXPECT_EQ(s.bastext_f(k) + s.bastext_gms(k) + s.bastext_pno(k) + s.bastext_out(k), "");
  }
  // The Gaussian basis leaves the excluded input out of its distance.
  EXPECT_EQ(s.bastext_f(19), "exp ( -1.*( ((X1-1.)**2+(X3-3.)**2 )**0.5 ) )");
  // 20 candidates less the 9 blanked leave 11 usable.
  EXPECT_EQ(s.nbas, 20);
  EXPECT_EQ(s.nbas_usable, 11);
}

TEST(BasisText, GaussianForms) {
  Store& s = store();
  Problem p;
  p.lin = false;
  p.constant = 0;
  p.grbf = true;
  p.points = {{0.5, 2}, {0, -1.5}};
  load(s, p);
  trv_basis_text(s);
  EXPECT_EQ(s.bastext_f(1), "exp ( -1.*( ((X1-0.5)**2+(X2-2.)**2 )**0.5 ) )");
  // A zero coordinate writes the bare label, and a negative one a plus sign.
  EXPECT_EQ(s.bastext_f(2), "exp ( -1.*( ((X1)**2+(X2+1.5)**2 )**0.5 ) )");
  EXPECT_EQ(s.bastext_out(1), "exp ( -1.*( ((X1-0.5)^2+(X2-2.)^2 )^0.5 ) )");

  p.exclude = {0, 1};
  p.rbfparam = 0.5;
  p.points = {{-1.5, 7}};
  load(s, p);
  trv_basis_text(s);
  // With one active input the distance is an absolute value, and rbfparam 0.5 prints as -.5.
  EXPECT_EQ(s.bastext_f(1), "exp ( -.5*|X1+1.5| )");

  // Scaled inputs: labels and centre coordinates carry their factors.
  p = Problem{};
  p.lin = false;
  p.constant = 0;
  p.grbf = true;
  p.xscaling = true;
  p.factors = {2.5, 1};
  p.points = {{0.5, 2}};
  load(s, p);
  trv_basis_text(s);
  // The centre coordinate is scaled too: 0.5 / 2.5 = 0.2.
  EXPECT_EQ(s.bastext_f(1), "exp ( -1.*( (((X1/2.5)-0.2)**2+(X2-2.)**2 )**0.5 ) )");
}

TEST(BasisText, GaussianShortFormAndOutputBounds) {
  Store& s = store();
  Problem p;
  p.lin = false;
  p.constant = 0;
  p.grbf = true;
  p.labels = {"A1", "A2", "A3", "A4", "A5", "A6"};
  p.points = {{1, 1, 1, 1, 1, 1}};
  p.zbounds = true;
  load(s, p);
  trv_basis_text(s);  // 17 + 6 * 15 = 107: explicit, kept with output bounds
  EXPECT_EQ(s.bastext_f(1).rfind("exp ( -1.*( ((A1-1.)**2", 0), 0u);
  EXPECT_TRUE(s.active(1));

  p.labels.push_back("A7");
  p.points = {{1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2}};
  p.zbounds = false;
  load(s, p);
  trv_basis_text(s);  // 122: short form
  EXPECT_EQ(s.bastext_f(2), "exp ( -1. * sum of distances from initial data point 2 )");
  EXPECT_TRUE(s.active(2));

  // With output bounds the short texts cannot be kept: each is eliminated with a warning and has
  // its other texts blanked, which leaves nothing usable since the constant is off.
  p.zbounds = true;
  ConsoleCapture console;
  load(s, p);
  trv_basis_text(s);
  EXPECT_EQ(lines_of(console.text()),
            (std::vector<std::string>{
                " Warning: eliminating RBF basis exp ( -1. * sum of distances from initial data point 1 )",
                " Warning: eliminating RBF basis exp ( -1. * sum of distances from initial data point 2 )"}));
  EXPECT_FALSE(s.active(1));
  EXPECT_EQ(s.bastext_gms(2) + s.bastext_pno(2) + s.bastext_out(2), "");
  EXPECT_EQ(s.nbas_usable, 0);
}

TEST(BasisText, PolyharmonicAndKernels) {
  Store& s = store();
  Problem p;
  p.lin = false;
  p.prbf = {2, 3};
  p.lk = true;
  p.points = {{1, 2}, {3, 4}};
  p.ngroups = 1;
  load(s, p);
  // 2 powers x 2 points of polyharmonic bases, 2 kernels and the constant; polyharmonic bases run
  // by power, then point.
  ASSERT_EQ(s.nbas, 7);
  trv_basis_text(s);
  // An even power writes the log-weighted form, and an odd one (basis 4) the plain power.
  expect_texts(s, {1, "log(r(x,x1))*r( x,x1)**2", "log(r(x,x1))*r( x,x1)**2", "log(r(x,x1))*r( x,x1)^2",
                   "ln(r(x,x1))*r( x,x1)^2"});
  expect_texts(s, {4, "r( x,x2)**3", "r( x,x2)**3", "r( x,x2)^3", "r( x,x2)^3"});
  // Kernel bases get no texts and stay inactive.
  expect_texts(s, {5, "", "", "", ""});
  expect_texts(s, {7, "1.00", "1.00", "1.00", "1.00"});
  EXPECT_FALSE(s.active(5));
  EXPECT_FALSE(s.active(6));
  EXPECT_EQ(s.nbas_usable, 5);
  EXPECT_EQ(s.trv_prbf_first, 1);
  const int starts[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 7, 7, 8};
  for (int f = 1; f <= 15; ++f) EXPECT_EQ(s.bas_family_start(f), starts[f - 1]) << f;

  p.zbounds = true;
  ConsoleCapture console;
  load(s, p);
  trv_basis_text(s);
  EXPECT_EQ(lines_of(console.text()).size(), 4u);
  // With output bounds all four polyharmonic bases are eliminated, leaving only the constant
  // usable.
  EXPECT_EQ(lines_of(console.text())[3], " Warning: eliminating RBF basis r( x,x2)**3");
  EXPECT_EQ(s.nbas_usable, 1);
}

TEST(BasisText, CustomBasesAsOneFactor) {
  Store& s = store();
  Problem p;
  p.lin = false;
  p.custom = {"  x1*X2 ", "X1+x2", "exp(x1-x2)", "-x1", "x1**2"};
  load(s, p);
  trv_basis_text(s);
  // Blanks around the text are dropped and the GAMS and pno forms are lower-cased; a top-level sum
  // or a leading minus is parenthesised in every form but the main one.
  expect_texts(s, {1, "x1*X2", "x1*x2", "x1*x2", "x1*X2"});
  expect_texts(s, {2, "X1+x2", "(x1+x2)", "(x1+x2)", "(X1+x2)"});
  expect_texts(s, {3, "exp(x1-x2)", "exp(x1-x2)", "exp(x1-x2)", "exp(x1-x2)"});
  expect_texts(s, {4, "-x1", "(-x1)", "(-x1)", "(-x1)"});
  expect_texts(s, {5, "x1**2", "x1**2", "x1^2", "x1^2"});
  expect_texts(s, {6, "1.00", "1.00", "1.00", "1.00"});
  EXPECT_EQ(s.nbas_usable, 6);
}

TEST(BasisText, CustomBasesUnderScaling) {
  Store& s = store();
  Problem p;
  p.lin = false;
  p.constant = 0;
  // X12 has factor 1 and stays as written, and x12 is not taken for X1 because labels are replaced
  // as whole tokens.
  p.labels = {"X1", "X12", "Y"};
  p.factors = {2, 1, 4};
  p.xscaling = true;
  p.custom = {"X1*x12+ y", "log(x 1)", "2e-3*X1", "sqrt(y)/x1"};
  load(s, p);
  trv_basis_text(s);
  expect_texts(s, {1, "(X1/2.)*x12+ (y/4.)", "((x1/2.)*x12+ (y/4.))", "((x1/2.)*x12+ (y/4.))",
                   "((X1/2.)*x12+ (y/4.))"});
  // Label matching ignores case, and the blank inside "x 1" does not stop it from matching X1.
  expect_texts(s, {2, "log((x 1/2.))", "log((x 1/2.))", "log((x 1/2.))", "ln((x 1/2.))"});
  expect_texts(s, {3, "2e-3*(X1/2.)", "(2e-3*(x1/2.))", "(2e-3*(x1/2.))", "(2e-3*(X1/2.))"});
  expect_texts(
      s, {4, "sqrt((y/4.))/(x1/2.)", "sqrt((y/4.))/(x1/2.)", "sqrt((y/4.))/(x1/2.)", "sqrt((y/4.))/(x1/2.)"});
}

TEST(BasisText, LongCustomBasisIsCutWithAWarning) {
  Store& s = store();
  Problem p;
  p.lin = false;
  p.constant = 0;
  // Grows by 3 characters from 2 until it passes 800, well over the 712-character text length.
  std::string text = "x1";
  while (text.size() < 800) text += "+x2";
  p.custom = {text};
  ConsoleCapture console;
  load(s, p);
  trv_basis_text(s);
  EXPECT_EQ(console.text(), " Warning: custom basis 1 is cut to 712 characters in its texts\n");
  EXPECT_EQ(s.bastext_f(1), text.substr(0, 712));
  EXPECT_EQ(s.bastext_gms(1).size(), 712u);
  EXPECT_EQ(s.bastext_pno(1).size(), 712u);
  EXPECT_EQ(s.bastext_out(1).size(), 712u);
  EXPECT_TRUE(s.active(1));
}

TEST(BasisCount, FamilySizesAndOverflow) {
  Store& s = store();
  Problem p;
  p.labels = {"A", "B", "C", "D"};
  p.log = true;
  p.exp = p.sin = p.cos = true;
  p.mono = {2, 3};
  p.multi2 = {2};
  p.multi3 = {1, 2};
  p.ratio = {1};
  p.prbf = {2};
  p.grbf = p.lk = true;
  p.points = {{1, 2, 3, 4}, {2, 3, 4, 5}, {3, 4, 5, 6}};
  p.custom = {"a"};
  load(s, p);
  EXPECT_EQ(s.nmonobas, 8);
  EXPECT_EQ(s.nmulti2bas, 6);
  EXPECT_EQ(s.nmulti3bas, 8);
  EXPECT_EQ(s.nratiobas, 12);
  EXPECT_EQ(s.ngrbfbas, 3);
  EXPECT_EQ(s.nprbfbas, 3);
  EXPECT_EQ(s.nlkbas, 3);
  // 5 single-input families x 4 inputs + 8 + 6 + 8 + 12 + 3 Gaussian + 3 polyharmonic + 3 kernel +
  // custom + constant = 77.
  EXPECT_EQ(s.nbas, 4 * 5 + 8 + 6 + 8 + 12 + 3 + 3 + 3 + 1 + 1);

  // Three-input products of 5000 inputs: about 2e10 bases, refused before anything is sized.
  reset_store(s);
  // 5000 choose 3 is about 2.08e10, beyond a 32-bit count: the result is status 51, with no family
  // counts kept.
  s.ninputs = 5000;
  s.multi3 = 1;
  s.multi3_defined = true;
  EXPECT_FALSE(trv_count_bases(s));
  EXPECT_EQ(s.trvstatus, 51);
  EXPECT_EQ(s.trv_status_detail, candidate_size_detail);
  EXPECT_EQ(s.nbas, 0);
  EXPECT_EQ(s.nmulti3bas, 0);

  // Fits the 32-bit count, but points by bases would not fit memory.
  reset_store(s);
  s.ninputs = 1000;
  s.ndata = 2000000000;
  s.linfcns = true;
  s.nlinbas = 1000;
  s.grbfcns_defined = true;
  EXPECT_FALSE(trv_count_bases(s));
  EXPECT_EQ(s.trvstatus, 51);
}

TEST(BasisText, InconsistentStoreWritesNothing) {
  Store& s = store();
  Problem p;
  p.mono = {2};
  load(s, p);
  s.nmonobas = 3;  // not powers times inputs
  s.nbas = 5;
  // One power and two inputs give 2 monomials, so a count of 3 makes the store inconsistent:
  // trv_basis_text writes no text and counts nothing usable.
  trv_basis_text(s);
  EXPECT_EQ(s.bastext_f(1), "");
  EXPECT_EQ(s.nbas_usable, 0);
}

// ---- Golden tables: the full candidate list of small option sets. ------------------------------

struct Golden {
  // Serves as both the golden file stem and the test name suffix.
  const char* name;
  Problem (*make)();
};

Problem golden_single() {
  Problem p;
  p.labels = {"X1", "Speed", "x3"};
  p.factors = {2.5, 10, 1};
  p.xscaling = true;
  p.log = p.exp = p.sin = p.cos = true;
  // X3 is excluded and has no logarithm.
  p.log_allowed = {1, 1, 0};
  p.exclude = {0, 0, 1};
  return p;
}
Problem golden_monomials() {
  Problem p;
  p.labels = {"X1", "X2", "X3"};
  p.factors = {2.5, 10, 1};
  p.xscaling = true;
  p.lin = false;
  p.mono = {-1.5, -1, 0.5, 2, 3.25};
  p.funform = 4;
  return p;
}
Problem golden_products() {
  Problem p;
  p.labels = {"A", "B", "C", "D"};
  p.factors = {2, 0.5, 1, 3};
  p.xscaling = true;
  p.lin = false;
  p.multi2 = {-0.5, 1, 2};
  p.multi3 = {1, 3};
  p.funform = 3;
  return p;
}
Problem golden_ratios() {
  Problem p;
  p.labels = {"X1", "X2", "X3"};
  p.factors = {2.5, 10, 1};
  p.xscaling = true;
  p.lin = false;
  p.ratio = {-1.5, 1, 2};
  p.funform = 2;
  return p;
}
Problem golden_radial() {
  Problem p;
  p.labels = {"X1", "X2"};
  p.lin = false;
  p.grbf = true;
  p.prbf = {1, 2};
  p.lk = true;
  // Coordinates 1e-3 and 1e12 are values that the real text writes in exponent form.
  p.points = {{0.5, 2}, {-1, 0}, {1e-3, 1e12}};
  p.rbfparam = 0.25;
  p.ngroups = 2;
  return p;
}
Problem golden_custom() {
  Problem p;
  p.labels = {"X1", "X2"};
  p.factors = {4, 1};
  p.xscaling = true;
  p.lin = false;
  p.custom = {"x1*x2", "X1 + log(x2)", "(x1-x2)", "x2**2/x1"};
  p.funform = 1;
  return p;
}
Problem golden_all() {
  Problem p;
  p.labels = {"U", "V", "W"};
  p.factors = {2, 1, 0.5};
  p.xscaling = true;
  p.log = p.exp = p.sin = p.cos = true;
  p.mono = {2};
  p.multi2 = {1};
  p.multi3 = {2};
  p.ratio = {-1};
  p.grbf = true;
  p.prbf = {3};
  p.lk = true;
  p.points = {{1, 2, 3}, {4, 5, 6}};
  p.custom = {"u-w"};
  // V is excluded, so its bases and its terms in the Gaussian distances drop out.
  p.exclude = {0, 1, 0};
  p.ngroups = 1;
  return p;
}

const Golden goldens[] = {
    {"single_input", golden_single}, {"monomials", golden_monomials}, {"products", golden_products},
    {"ratios", golden_ratios},       {"radial", golden_radial},       {"custom", golden_custom},
    {"all_families", golden_all},
};

class GoldenTable : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenTable, MatchesFixture) {
  Store& s = store();
  ConsoleCapture console;
  load(s, GetParam().make());
  trv_basis_text(s);
  // The compared text is the table followed by the captured warnings.
  const std::string actual = table_text(s) + console.text();
  const std::filesystem::path file =
      std::filesystem::path(TREVO_TEST_DATA) / "basis" / (std::string(GetParam().name) + ".golden");
  // A missing golden file reads as empty and fails the comparison.
  std::ifstream in(file);
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() != actual) {
    // On a mismatch the actual text goes to <name>.actual in the temporary directory, where it can
    // be compared with the golden file or used to replace it.
    std::ofstream(std::filesystem::temp_directory_path() / (std::string(GetParam().name) + ".actual"))
        << actual;
  }
  EXPECT_EQ(expected.str(), actual) << "fixture " << file;
}

// Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(Basis, GoldenTable, ::testing::ValuesIn(goldens),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trv::test
