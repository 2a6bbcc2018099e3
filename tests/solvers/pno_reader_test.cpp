// The reader of the optimizer input language: the statement families TREVO writes, expression
// grouping, and errors with line and column.
#include <gtest/gtest.h>

#include <cmath>

#include "pno_reader.h"

namespace {

using trv::solver::Model;

// Options the reader keeps (epsr, maxtime, NumSol) are read into fields, while other keys land in
// `ignored`, lowercased and in file order ("deltaTerm" becomes "deltaterm"). Numbers in fixed and
// exponent forms ("1.000000000000000E-001") read to the same doubles.
TEST(PnoReader, ReadsTheBoundingSearchFile) {
  // As the bounding-point search writes it, with bases in every form the set-up makes.
  const std::string t =
      "\nOPTIONS{\nallowcplex: 0;\nprlevel: 0;\nepsr: 0.05;\n maxtime:    12.5  ;\n"
      "deltaTerm: 1;\ndeltaT: 5;\ndeltaA: 0.1;\ndeltaR: 0.1;\nNumSol: 3;\nisoltol: 0.01;\n}\n\n \n"
      "VARIABLE trv_z\n ,\nx1\n ,\nx2\n ;\n \nLOWER_BOUNDS{\n x1:   -1.00000000000000  ;\n"
      " x2:   1.000000000000000E-001 ;\n trv_z :   3.5 ;\n }\n \nUPPER_BOUNDS{\n x1:  2.0 ;\n x2:  3.0 ;\n }\n \n"
      " EQUATION trv_defz; \n \n trv_defz: - trv_z + \n"
      "((2.5)*x1/2.5 + (-1.5)*(x1*x2/25.)^2 + (1)*x2^-1.5 + (0.5)*exp ( -1.*|x1+1.5| ) + (1)*1.00)\n"
      " == 0;\n\nOBJ: maximize trv_z;\n";
  Model m;
  trv::perno::ReadError e;
  ASSERT_TRUE(trv::perno::read_model(t, m, e)) << e.line << ":" << e.column << " " << e.message;
  // Variables keep declaration order, trv_z first. Bounds attach by name, so trv_z's lower bound
  // of 3.5 comes from the LOWER_BOUNDS line after x2.
  ASSERT_EQ(m.vars.size(), 3u);
  EXPECT_EQ(m.vars[0].name, "trv_z");
  EXPECT_EQ(m.vars[1].lo, -1.0);
  EXPECT_EQ(m.vars[2].lo, 0.1);
  EXPECT_EQ(m.vars[0].lo, 3.5);
  EXPECT_TRUE(m.maximize);
  EXPECT_EQ(m.options.numsol, 3);
  EXPECT_EQ(m.options.epsr, 0.05);
  EXPECT_EQ(m.options.maxtime, 12.5);
  EXPECT_EQ(m.options.ignored, (std::vector<std::string>{"allowcplex", "deltaterm", "deltat", "deltaa", "deltar"}));
  ASSERT_EQ(m.rows.size(), 1u);
  // x follows variable order (trv_z, x1, x2), so trv_z = 0 leaves the row equal to the model
  // alone. Worked: 2.5*2/2.5 = 2, -1.5*(6/25)^2, 3^-1.5, and 0.5*exp(-|3.5|), plus the constant 1.
  const double x[] = {0.0, 2.0, 3.0};
  const double want = -0.0 + 2.0 - 1.5 * std::pow(2.0 * 3.0 / 25.0, 2) + std::pow(3.0, -1.5) +
                      0.5 * std::exp(-1.0 * std::fabs(2.0 + 1.5)) + 1.0;
  EXPECT_NEAR(m.pool.eval(m.rows[0].body, x), want, 1e-14);
}

// A variable used many times is one node of the pool, but a product of a variable and itself stays
// a product of two factors, as written: its enclosure is a product's, not a square's, so a file
// reads to the same bounds however its variables' nodes are kept.
TEST(PnoReader, AVariableTimesItselfStaysAProductOfTwoFactors) {
  const std::string t = "VARIABLES x , y ;\nLOWER_BOUNDS{ x: -1; y: 0; }\nUPPER_BOUNDS{ x: 2; y: 1; }\n"
                        "EQUATIONS p , q , s ;\np: x*x - y <= 0 ;\nq: (x)*(x) - y <= 0 ;\ns: x^2 - y <= 0 ;\n"
                        "OBJ: minimize x + x*y + x ;\n";
  Model m;
  trv::perno::ReadError e;
  ASSERT_TRUE(trv::perno::read_model(t, m, e)) << e.line << ":" << e.column << " " << e.message;
  // y is pinned to [0, 0], so rows p and q reduce to x*x over x in [-1, 2]. As a product of two
  // independent factors this gives [-2*1... min(-1*2), 2*2] = [-2, 4], while the square in row s
  // gives a lower end of 0.
  const double lo[] = {-1.0, 0.0}, hi[] = {2.0, 0.0};
  for (std::size_t r = 0; r < 2; ++r) {
    const trv::solver::Interval v = m.pool.eval_interval(m.rows[r].body, lo, hi);
    EXPECT_EQ(v.lo, -2.0) << m.rows[r].name;
    EXPECT_EQ(v.hi, 4.0) << m.rows[r].name;
  }
  EXPECT_EQ(m.pool.eval_interval(m.rows[2].body, lo, hi).lo, 0.0);
  // At x = 1.5, y = 0.5 the objective is 1.5 + 0.75 + 1.5 = 3.75, and row q is 2.25 - 0.5 = 1.75.
  const double x[] = {1.5, 0.5};
  EXPECT_EQ(m.pool.eval(m.objective, x), 3.75);
  EXPECT_EQ(m.pool.eval(m.rows[1].body, x), 1.75);
}

// "^" groups left to right ((2^3)^2 = 64) and binds tighter than unary minus (-2^2 = -4). "**" is
// the same as "^", "d" works as an exponent letter, function names ignore case, and |...| is the
// absolute value.
TEST(PnoReader, GroupsAsTrevosExpressionLanguage) {
  struct Case {
    const char* expr;
    double value;
  } cases[] = {{"2^3^2", 64.0},       {"2**3", 8.0},       {"-2^2", -4.0},          {"8/4/2", 1.0},
               {"1-2-3", -4.0},       {"2*3+4*5", 26.0},   {"(1+2)*3", 9.0},        {"log10(1000)", 3.0},
               {"SQRT(16)+abs(-2)", 6.0}, {"|1-4|", 3.0}, {"4^-0.5", 0.5},          {".5+2.", 2.5},
               {"1.5E+001", 15.0},    {"1d2", 100.0},      {"cos(pi)", -1.0},       {"( -3 )", -3.0}};
  for (const Case& c : cases) {
    Model m;
    trv::perno::ReadError e;
    // Each expression has no variables, so the objective is evaluated with no variable array at
    // all.
    ASSERT_TRUE(trv::perno::read_model(std::string("OBJ: minimize ") + c.expr + " ;", m, e)) << c.expr << ": " << e.message;
    EXPECT_NEAR(m.pool.eval(m.objective, nullptr), c.value, 1e-12) << c.expr;
  }
}

// Columns are 1-based within the line, and the message is matched only as a substring. A "D"
// exponent is reported in "e" form ("2e999", "1e-3"). A tab counts as one column and "\r" before
// "\n" shifts nothing: in "e: a >=\t1.5E+2 c" the c sits at column 16.
TEST(PnoReader, ErrorsGiveLineAndColumn) {
  struct Case {
    const char* text;
    int line, column;
    const char* message;
  } cases[] = {
      {"VARIABLES a ;\nFROB a ;", 2, 1, "unknown statement \"FROB\""},
      {"VARIABLES a ;\nEQUATIONS e ;\ne: a + b <= 1 ;", 3, 8, "unknown name \"b\""},
      {"VARIABLES a ;\nLOWER_BOUNDS{\n a: NaN ;\n}", 3, 5, "NaN"},
      {"VARIABLES a ;\nOBJ: minimize a * NaN ;", 2, 19, "NaN"},
      {"VARIABLES a , b ;\nBINARY_VARIABLES a ;", 2, 18, "declared twice"},
      {"EQUATIONS e , e ;", 1, 15, "declared twice"},
      {"VARIABLES a ;\nEQUATIONS e ;\nOBJ: minimize a ;", 2, 11, "has no body"},
      {"VARIABLES a ;\ne: a <= 1 ;", 2, 1, "not declared"},
      {"VARIABLES a ;\nEQUATIONS e ;\ne: a < 1 ;", 3, 6, "expected"},
      {"VARIABLES a ;\nOBJ: minimize (a + 1 ;", 2, 22, "expected \")\""},
      {"VARIABLES a ;\nOBJ: minimize 1e999 * a ;", 2, 15, "too large"},
      {"VARIABLES a ;\nOBJ: minimize 2D999 * a ;", 2, 15, "the number 2e999 is too large"},
      {"VARIABLES a ;\nEQUATIONS e ;\ne: a 1d-3 ;", 3, 6, "found \"1e-3\""},
      {"OPTIONS{\n epsa 1 ;\n}", 2, 7, "expected \":\""},
      {"VARIABLES a ;\nOBJ: sideways a ;", 2, 15, "minimize or maximize"},
      // Columns past comments, two-character operators, blanks of every kind and numbers.
      {"// note\nVARIABLES a ; // x\nOBJ: minimize a ** 2 + b ;", 3, 24, "unknown name \"b\""},
      {"VARIABLES a ;\nEQUATIONS e ;\r\ne: a >=\t1.5E+2 c ;", 3, 16, "found \"c\""},
      {"VARIABLES a ;\n\n  // a comment ; with ** and 1d5\n\fEQUATIONS e ;\ne: a == .5d1 + 2 ** -a ^ 3 $ ;", 5, 28,
       "found \"$\""},
  };
  // Each case reads into a fresh model and error, so nothing carries over between cases.
  for (const Case& c : cases) {
    Model m;
    trv::perno::ReadError e;
    EXPECT_FALSE(trv::perno::read_model(c.text, m, e)) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.column, c.column) << c.text;
    EXPECT_NE(e.message.find(c.message), std::string::npos) << c.text << " -> " << e.message;
  }
}

// 5000 nested parentheses must fail with "nested too deeply" rather than recursing until the stack
// overflows.
TEST(PnoReader, DeepNestingIsAnErrorNotACrash) {
  std::string t = "OBJ: minimize " + std::string(5000, '(') + "1" + std::string(5000, ')') + " ;";
  Model m;
  trv::perno::ReadError e;
  EXPECT_FALSE(trv::perno::read_model(t, m, e));
  EXPECT_NE(e.message.find("nested too deeply"), std::string::npos);
  // 5000 prefix minus signs go through the same depth check; only the failure is asserted. The
  // same m and e are reused here.
  t = "OBJ: minimize " + std::string(5000, '-') + "1 ;";
  EXPECT_FALSE(trv::perno::read_model(t, m, e));
}

}  // namespace
