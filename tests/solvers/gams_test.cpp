// The gams interpreter and gdxmerge: each statement family (data, variables, equations, solve and
// options, display and put, control) and its errors with their place, the limits of execute, put
// files, model statuses from the solver core, solution files and their merge and load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "util/process.h"
#include "gms.h"
#include "solution_file.h"
#include "support/sanitizers.h"

namespace trv::gms {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Gams : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = fs::current_path();
    dir_ = fs::path(::testing::TempDir()) / ("trevo_gms_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "scr");
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(start_);
    fs::remove_all(dir_);
  }
  Outcome run_text(const std::string& text, Error& e, std::chrono::steady_clock::duration ran_before = {}) {
    listing_.str("");
    Environment env;
    env.started -= ran_before;
    env.scrdir = "scr/";
    env.program_dir = fs::path(GDXMERGE_PROGRAM).parent_path().string();
    env.listing = &listing_;
    return run(text, env, e);
  }
  // Runs the program after "file f; put f;" and returns what it put into f.put.
  std::string answer(const std::string& text) {
    Error e;
    const Outcome o = run_text("file f;\nput f;\n" + text, e);
    EXPECT_EQ(o, Outcome::normal) << "line " << e.line - 2 << ":" << e.column << " " << e.message;
    return read_file("f.put");
  }
  // Each program with what it should put.
  void expect_answers(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [text, put] : cases) {
      SCOPED_TRACE(text);
      EXPECT_EQ(answer(text), put);
    }
  }
  fs::path start_, dir_;
  std::ostringstream listing_;
};

TEST_F(Gams, CompilationErrorsNameTheirPlace) {
  struct Case {
    std::string text;
    int line, column;
    std::string words;
  };
  const Case cases[] = {
      {"set i /1*3/;\nparameter p(i);\np('4') = 1;", 3, 1, "outside the domain"},
      {"set i /1*3/;\nvariable x(i);\nequation e;\ne .. sum(j, x(j)) =e= 0;", 4, 10, "\"j\" is not a set"},
      {"set i /1*3/;\nparameter p(i);\nscalar s;\ns = p(i);", 4, 7, "not under control"},
      {"set i /1*3/\nparameter p(i)\np(i) = 1;", 3, 1, "\";\" expected"},
      {"$offdigit\n$foo\n", 2, 2, "unknown dollar-control option"},
      {"$onecho > ../x.opt\nline\n$offecho\n", 1, 11, "plain file name"},
      {"$onecho > x.opt\nline\n", 1, 1, "$onecho without $offecho"},
      {"set i /1*2/;\ndisplay 'abc;\n", 2, 9, "not closed"},
      {"option foo = 1;", 1, 8, "unknown option"},
      {"set i /a1*b3/;", 1, 8, "range"},
      {"set i /5*3/;", 1, 8, "empty"},
      {"scalar x;\nx = 1 +;", 2, 8, "a number, a name or \"(\" expected"},
      {"set i /1*2/;\nvariable x(i), z;\nequation e(i);\ne(i) .. x(i) =x= 0;", 4, 14, "\"=e=\", \"=l=\" or \"=g=\""},
      {"variable z;\nmodel m /all/;\nsolve m using nlp;", 3, 18, "\"using\", \"minimizing\" or \"maximizing\""},
      {"set i /1*2/;\nparameter i;", 2, 11, "declared already"},
      {"scalar sum;", 1, 8, "reserved word"},
      {"scalar x;\nx = " + std::string(300, '(') + "1" + std::string(300, ')') + ";", 2, 0, "nested too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Error e;
    EXPECT_EQ(run_text(c.text, e), Outcome::compile_error);
    EXPECT_EQ(e.line, c.line);
    if (c.column > 0) {
      EXPECT_EQ(e.column, c.column);
    }
    EXPECT_NE(e.message.find(c.words), std::string::npos) << e.message;
  }
}

// A chain of operations (a + b + c ...) makes a tree as tall as the chain is long, and every walk
// of the tree recursed that deep: 100,000 terms in one assignment overflowed the stack (the
// program died of SIGSEGV), in an equation too, and in a body never executed when the tree was
// released. The operation that would make the tree taller than 2000 is refused with its place.
TEST_F(Gams, ChainsOfOperationsTooLongToWalkAreRefusedWithTheirPlace) {
  auto chain = [](const std::string& first, const std::string& step, int n) {
    std::string t = first;
    for (int q = 0; q < n; ++q) t += step;
    return t;
  };
  struct Case {
    std::string head, first, step, tail;
  };
  const Case refused[] = {
      {"scalar a;\na = ", "1", "+1", ";"},
      {"scalar a;\nif (0, a = ", "1", "+1", ";);"},
      {"variable x, y;\nequation e;\ne .. y =e= ", "x", "*x", ";"},
      {"variable x, y;\nequation e;\ne .. y =e= ", "x", "-x", ";"},
  };
  for (const Case& c : refused) {
    for (const int n : {2000, 100000}) {
      SCOPED_TRACE(c.head + c.first + c.step + " x " + std::to_string(n));
      Error e;
      EXPECT_EQ(run_text(c.head + chain(c.first, c.step, n) + c.tail, e), Outcome::compile_error);
      // The 2000th operation makes the tree 2001 nodes tall.
      const std::size_t last_line = c.head.rfind('\n');
      EXPECT_EQ(e.line, static_cast<int>(std::count(c.head.begin(), c.head.end(), '\n')) + 1);
      EXPECT_EQ(e.column, static_cast<int>(c.head.size() - last_line - 1 + c.first.size() + 2 * 1999 + 1));
      EXPECT_NE(e.message.find("nested too deeply"), std::string::npos) << e.message;
    }
  }
  // One operation fewer is evaluated, and solved.
  EXPECT_EQ(answer("scalar a;\na = " + chain("1", "+1", 1999) + ";\nput a:0:0;"), "2000\n");
  Error e;
  ASSERT_EQ(run_text("variable x, y;\nx.lo = 1;\nx.up = 2;\nequation e;\ne .. y =e= " + chain("x", "-x", 1999) +
                         ";\nmodel m /all/;\nsolve m minimizing y using lp;\nfile f;\nput f;\nput y.l:0:0;",
                     e),
            Outcome::normal)
      << e.line << ":" << e.column << " " << e.message;
  EXPECT_EQ(read_file("f.put"), "-3996\n");
}

TEST_F(Gams, SetsParametersAndScalarsHoldWhatIsAssigned) {
  expect_answers({
      // Ranges keep the width of their leading zeros; subsets, aliases and conditions select.
      {"set i /p08*p11/;\nscalar x;\nx = card(i);\nput x /;", "4\n"},
      {"set i /a08*a11/;\nparameter p(i);\np(i) = ord(i);\nput p('a09') /;", "2\n"},
      {"set i /1*5/, k(i) /2, 4*5/;\nalias(i, j);\nscalar x;\nx = sum((i, j)$(k(i) and k(j)), 1);\nput x /;", "9\n"},
      {"set i /1*4/;\nparameter p(i);\np(i)$(ord(i) > 2) = 10;\nscalar x;\nx = sum(i, p(i));\nput x /;", "20\n"},
      {"set i /1*4/;\nscalar x;\nx = prod(i, ord(i)) + smin(i, ord(i)) + smax(i, ord(i));\nput x /;", "29\n"},
      // Labels in any case, quoted or numeric; a record never assigned reads 0.
      {"set i /'a b', 7/;\nparameter p(i);\np('A B') = 1;\np(7) = 2;\nscalar x;\nx = sum(i, p(i));\nput x /;", "3\n"},
      {"parameter r(*);\nr('u') = 5;\nr('v') = 1;\nput (r('u') - r('v')), r('w') /;", "4 0\n"},
      {"SET I /1*3/;\nSCALAR Y;\nY = SUM(I, ORD(I));\nput y /;", "6\n"},
      // Operators bind as the grammar says.
      {"put (2 + 3 * 4 ** 2 - -1), (-2 ** 2), (2 ** -1) /;", "51 -4 0.5\n"},
      {"put (1 + 2 < 4 and not 0), (0 or 1 xor 1), (3 ne 3) /;", "1 0 0\n"},
      {"put (power(2, 10) + sqr(3) + round(2.6) + floor(-1.5) + ceil(1.2) + min(4, 5) + max(4, 5) + abs(-7)) /;", "1052\n"},
      // Comment blocks and lines are no statements; ';' may be left out before a statement word.
      {"scalar x;\n$ontext\nx = 5;\n$offtext\n* x = 6;\nx = 7\nput x /;", "7\n"},
  });
}

TEST_F(Gams, VariablesStartAtTheBoundsOfTheirTypeAndTakeAssignedBounds) {
  expect_answers({
      {"variable v;\nput v.lo, v.up, v.l /;", "-INF +INF 0\n"},
      {"positive variable y;\nput y.lo, y.up /;", "0 +INF\n"},
      {"binary variable b;\nput b.lo, b.up /;", "0 1\n"},
      {"set j /1*2/;\npositive variables y(j);\ny.up('2') = 3;\ny.lo(j) = 0.5;\nput y.lo('1'), y.up('1'), y.up('2') /;", "0.5 +INF 3\n"},
      {"set j /1*2/;\nfree variable v(j);\nv.fx('1') = 1.5;\nput v.lo('1'), v.up('1'), v.l('1'), v.lo('2') /;", "1.5 1.5 1.5 -INF\n"},
  });
}

TEST_F(Gams, EquationsBecomeOneRowForEachIndexTheirConditionKeeps) {
  // min x1 + 2 x2 + 3 x3 with x1 >= 1, x3 >= 3 (lo(2) is left out), x >= 0, sum x <= 10: z = 10.
  const std::string text =
      "set i /1*3/;\nvariables x(i), z;\nequations obj, lo(i), cap, spare;\n"
      "obj .. z =e= sum(i, ord(i)*x(i));\nlo(i)$(ord(i) ne 2) .. x(i) =g= ord(i);\ncap .. sum(i, x(i)) =l= 10;\n"
      "spare(i) .. x(i) =l= 100;\n"
      "x.lo(i) = 0;\nmodel m /obj, lo, cap/;\nsolve m using lp minimizing z;\nput m.modelstat, z.l, x.l('2') /;";
  EXPECT_EQ(answer(text), "1 10 0\n");
  EXPECT_NE(listing_.str().find("4 variables, 4 equations"), std::string::npos) << listing_.str();
  // Declared without its domain, an equation takes the definition's.
  EXPECT_EQ(answer("set i /1*3/;\nvariables x(i), z;\nequations obj, e;\nobj .. z =e= sum(i, x(i));\n"
                   "e(i) .. x(i) =g= 1;\nmodel m /all/;\nsolve m using lp minimizing z;\nput z.l /;"),
            "3\n");
  EXPECT_NE(listing_.str().find("4 variables, 4 equations"), std::string::npos) << listing_.str();
}

TEST_F(Gams, SolveTakesItsSettingsFromOptionsAttributesAndTheOptionFile) {
  std::ofstream("mysolver.opt") << "* a comment\nnumsol 2\nunknownkey 1\n";
  const std::string text =
      "option lp = mysolver, optcr = 0;\nvariable z;\nequation e;\ne .. z =l= 4;\nmodel m /e/;\nm.optfile = 1;\n"
      "solve m max z using lp;\nput m.modelstat, m.solvestat, m.objval, z.l /;\n"
      "z.up = 1;\nequation g;\ng .. z =g= 2;\nmodel n /all/;\nsolve n using lp minimizing z;\nput n.modelstat /;";
  EXPECT_EQ(answer(text), "1 1 4 4\n4\n");
  const std::string lst = listing_.str();
  for (const char* line : {"SOLVER  mysolver (answered by TREVO's solver core)", "DIRECTION  MAXIMIZE", "mysolver.opt: numsol 2\n",
                           "mysolver.opt: unknownkey 1 (accepted, not used)", "**** MODEL STATUS      4 Infeasible"})
    EXPECT_NE(lst.find(line), std::string::npos) << line << "\n" << lst;
}

TEST_F(Gams, DisplayAndPutWriteTheirItemsAsDeclared) {
  Error e;
  ASSERT_EQ(run_text("set i /a, b/;\nscalar x;\nx = 2.5;\nvariable v(i);\nv.fx('a') = 1.5;\nparameter p(i);\n"
                     "p('b') = 0.25;\noption decimals = 1;\ndisplay i, x, p, v.l, 'note';",
                     e),
            Outcome::normal)
      << e.message;
  EXPECT_NE(listing_.str().find("\n----      9 SET i\n    a\n    b\n\n----      9 PARAMETER x\n      2.5\n\n"
                                "----      9 PARAMETER p\n    b  0.2\n\n----      9 VARIABLE v.l\n    a  1.5\n\n"
                                "----      9 note\n"),
            std::string::npos)
      << listing_.str();
  expect_answers({
      // Widths pad on the left, 0 decimals round; '/' ends the line except inside parentheses.
      {"put 7:5:0, 2.6:3:0, 1.5:2 / (6 / 3) /;", "    7  3 1.5\n2\n"},
      // Numbers after an item get a blank, texts do not; with .pc 4 commas separate every item.
      {"put 'a' 1 'b' 2 /;\nf.pc = 4;\nput 'a' 1 'b' 2 /;", "a 1b 2\na,1,b,2\n"},
      // putclose writes the pending line; a later put starts the file anew.
      {"put 'x';\nputclose;\nput 'y';", "y\n"},
      {"file g;\nput g 'to g' /;\nput f 'to f' /;\nput 'still f';", "to f\nstill f\n"},
  });
}

TEST_F(Gams, LoopsAndIfsRunTheirBodiesAsTheirConditionsSay) {
  expect_answers({
      {"set i /1*5/;\nscalar n;\nloop(i$(ord(i) > 2), n = n + ord(i));\nput n /;", "12\n"},
      {"set i /1*2/, j /1*3/;\nloop((i, j), put ord(i):1:0, ord(j):1:0 /);", "1 1\n1 2\n1 3\n2 1\n2 2\n2 3\n"},
      {"set i /1*4/;\nloop(i, if(ord(i) > 2, put 'big'; else put 'small'); put /);", "small\nsmall\nbig\nbig\n"},
  });
}

TEST_F(Gams, ErrorsOfStatementsNameTheirLineAndColumn) {
  struct Case {
    std::string text;
    Outcome outcome;
    int line, column;
    std::string words;
  };
  const Case cases[] = {
      {"set i /1*2/;\nloop(i, scalar x);", Outcome::compile_error, 2, 9, "a declaration inside a loop or if"},
      {"set i /1*2/;\nvariable x(i);\nequation e(i);\nif(1, e(i) .. x(i) =e= 0);", Outcome::compile_error, 4, 7,
       "an equation definition inside a loop or if"},
      {"set i /1*2/;\nvariable x(i);\nequation e(i);\ne(i) .. x(i) =e= 0;\ne(i) .. x(i) =e= 1;", Outcome::compile_error, 5, 1,
       "is defined already"},
      {"set i /1*2/;\nvariable x(i);\nequation e(i);\ne .. x('1') =e= 0;", Outcome::compile_error, 4, 1, "has 1 indices"},
      {"variable x;\nequation e;\ne = 1;", Outcome::compile_error, 3, 1, "an equation takes \"..\""},
      {"set i /1*2/;\nloop(i, display i;", Outcome::compile_error, 3, 1, "\")\" expected, found the end of the file"},
      {"frobnicate x;", Outcome::compile_error, 1, 1, "unknown symbol \"frobnicate\""},
      {"model m /all/;\nm.modelstat = 1;", Outcome::compile_error, 2, 1, "cannot be assigned"},
      {"positive x;", Outcome::compile_error, 1, 10, "\"variables\" expected"},
      // Execution errors name the statement's line and the column of what failed.
      {"scalar x, y;\nx = 1;\nx = x / y;", Outcome::execution_error, 3, 7, "division by zero"},
      {"scalar x;\nx = 2 + log(-1);", Outcome::execution_error, 2, 9, "log outside its domain"},
      {"set i /1*2/, j /1*3/;\nparameter p(i);\nloop(j, p(j) = 1);", Outcome::execution_error, 3, 9, "\"p(3)\" is outside its domain"},
      {"scalar x;\nput x;", Outcome::execution_error, 2, 1, "put without a file"},
      {"set i /1*3/, k(i) /1/;\nvariable x(k), z;\nequation e(i);\ne(i) .. x(i) =l= z;\nmodel m /e/;\n"
       "solve m using lp minimizing z;",
       Outcome::execution_error, 4, 9, "\"x(2)\" is outside its domain"},
      {"variable z;\nequation e;\nmodel m /e/;\nsolve m using lp minimizing z;", Outcome::execution_error, 4, 1,
       "the equation \"e\" of model \"m\" has no definition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Error e;
    EXPECT_EQ(run_text(c.text, e), c.outcome);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.column, c.column);
    EXPECT_NE(e.message.find(c.words), std::string::npos) << e.message;
  }
}

TEST_F(Gams, ExecuteRunsOnlyGdxmergeAndRemovesOnlyScratchFiles) {
  std::ofstream("keep.txt") << "x\n";
  const std::string refused[] = {
      "execute 'ls';",
      "execute 'rm keep.txt';",
      "execute 'rm scr/../keep.txt';",
      "execute 'rm scr/a scr/b';",
      "execute 'gdxmerge a.gdx > keep.txt';",
      "execute 'gdxmerge a.gdx > scr/sub/x';",
      "execute '/bin/sh -c true';",
      // gdxmerge reads and writes only plain names in the working directory.
      "execute 'gdxmerge a.gdx output=/tmp/KEEP > scr/m';",
      "execute 'gdxmerge a.gdx OUTPUT=../user/KEEP';",
      "execute 'gdxmerge a.gdx o=sub/KEEP';",
      "execute 'gdxmerge /abs/victim/*';",
      "execute 'gdxmerge ../*.gdx output=m.gdx';",
  };
  for (const std::string& t : refused) {
    SCOPED_TRACE(t);
    Error e;
    EXPECT_EQ(run_text("scalar x;\n" + t, e), Outcome::execution_error);
    EXPECT_EQ(e.line, 2);
    EXPECT_TRUE(fs::exists("keep.txt"));
  }
  std::ofstream("scr/merge.scr") << "x\n";
  Error e;
  EXPECT_EQ(run_text("execute 'rm scr/merge.scr';", e), Outcome::normal) << e.message;
  EXPECT_FALSE(fs::exists("scr/merge.scr"));
}

TEST_F(Gams, PutFilesHoldSeventeenDigitsAndStatusesComeFromTheSolverCore) {
  const std::string text =
      "set j /1*2/;\n"
      "parameter c(j);\nc('1') = 0.1; c('2') = 3;\n"
      "variables x(j), z;\nbinary variable y;\n"
      "equations obj, cap, link;\n"
      "obj .. z =e= sum(j, power(x(j) - c(j), 2));\n"
      "cap .. sum(j, x(j)) =l= 10;\n"
      "link .. x('2') =l= 2 + 8*y;\n"
      "model qp /obj, cap/;\nmodel mi /all/;\n"
      "x.lo(j) = -5; x.up(j) = 5;\n"
      "solve qp minimizing z using nlp;\n"
      "file res;\nput res;\nres.pc=4;\n"
      "put qp.modelstat:3:0 /;\nput c('1') /;\nloop(j, put x.l(j) /;);\n"
      "x.fx('1') = 1; x.lo('2') = 4;\n"
      "y.up = 0;\n"
      "solve mi minimizing z using miqcp;\n"
      "put mi.modelstat:3:0 /;\n"
      "putclose res;\n";
  Error e;
  ASSERT_EQ(run_text(text, e), Outcome::normal) << e.message << listing_.str();
  std::istringstream put(read_file("res.put"));
  std::string status, c1, x1, x2, infeasible;
  put >> status >> c1 >> x1 >> x2 >> infeasible;
  EXPECT_EQ(status, "1");
  EXPECT_EQ(c1, "0.10000000000000001");  // the nearest double to 0.1, in 17 digits
  EXPECT_NEAR(std::stod(x1), 0.1, 1e-6);
  EXPECT_NEAR(std::stod(x2), 3.0, 1e-6);
  EXPECT_EQ(infeasible, "10");  // x(2) >= 4 but <= 2 with y fixed at 0: proven integer infeasible
}

// The limit of a solve counts from the program's start: a file that took longer to read and
// execute than its reslim gets a search cut at once, answered as such, never a proof found after
// the limit (the caller waits only a grace past it).
TEST_F(Gams, ReslimCountsTheTimeBeforeTheSolve) {
  const std::string text =
      "set i /1*5/;\nset j /1*3/;\n"
      "parameters x(i,j), z(i);\n"
      "x(i,'1') = ord(i); x(i,'2') = sqr(ord(i)); x(i,'3') = 1;\n"
      "z(i) = 2*sqr(ord(i)) - 1 + 0.01*power(-1, ord(i));\n"
      "binary variables y(j);\nvariables beta(j), sse;\n"
      "beta.lo(j) = -100; beta.up(j) = 100;\n"
      "equations terms, lo(j), up(j), obj;\n"
      "terms .. sum(j, y(j)) =e= 2;\n"
      "lo(j) .. -100*y(j) =l= beta(j);\nup(j) .. beta(j) =l= 100*y(j);\n"
      "obj .. sse =e= sum(i, power(z(i) - sum(j, x(i,j)*beta(j)), 2));\n"
      "model m /all/;\noption reslim = 60;\n"
      "solve m minimizing sse using miqcp;\n"
      "file res;\nput res;\nput m.modelstat:3:0 /;\nputclose res;\n";
  Error e;
  ASSERT_EQ(run_text(text, e), Outcome::normal) << e.message << listing_.str();
  EXPECT_EQ(read_file("res.put"), "  1\n") << listing_.str();
  EXPECT_NE(listing_.str().find("branch and bound over subsets"), std::string::npos) << listing_.str();
  ASSERT_EQ(run_text(text, e, std::chrono::seconds(61)), Outcome::normal) << e.message << listing_.str();
  EXPECT_NE(read_file("res.put"), "  1\n") << listing_.str();
  EXPECT_NE(listing_.str().find("limit reached, not proven"), std::string::npos) << listing_.str();
}

// A back end that does not look at the clock (here the fall-back's NLP solves, which keep
// iterating towards exp(x) <= 0) is cut off shortly after reslim: the solve answers as a resource
// interrupt with no solution, and the statements after it still run.
TEST_F(Gams, ASolveStillSearchingAtItsLimitIsAnsweredAsAResourceInterrupt) {
  std::ofstream("stuck.gms") << "variables x, o;\nequations e, d;\n"
                                "e .. exp(x) =l= 0;\nd .. o =e= x;\n"
                                "model m /all/;\noption reslim = 1;\n"
                                "solve m minimizing o using nlp;\n"
                                "file res;\nput res;\nput m.modelstat:3:0 /;\nput m.solvestat:3:0 /;\nputclose res;\n";
  // Without the cut the program is still running when the wait ends (-3).
  ASSERT_EQ(run_program({GAMS_PROGRAM, "stuck", "lo=2"}, dir_, {}, 60.0), 0) << read_file("stuck.lst");
  EXPECT_EQ(read_file("res.put"), " 14\n  3\n") << read_file("stuck.lst");
  EXPECT_NE(read_file("stuck.lst").find("SOLVER STATUS     3 Resource Interrupt"), std::string::npos) << read_file("stuck.lst");
}

// Solves after one that was cut off wait for the back ends the cut search still holds, within their
// own limit: they started their own nonlinear searches beside it, and the program mostly ended by
// a segmentation fault.
TEST_F(Gams, SolvesAfterACutOffSearchDoNotSearchBesideIt) {
  std::string text = "variables x, o;\nequations e, d;\ne .. exp(x) =l= 0;\nd .. o =e= x;\n"
                     "model m /all/;\noption reslim = 1;\nfile res;\nput res;\n";
  for (int k = 0; k < 3; ++k) text += "solve m minimizing o using nlp;\nput m.modelstat:3:0 m.solvestat:3:0 /;\n";
  std::ofstream("stuck.gms") << text << "putclose res;\n";
  ASSERT_EQ(run_program({GAMS_PROGRAM, "stuck", "lo=2"}, dir_, {}, 60.0), 0) << read_file("stuck.lst");
  EXPECT_EQ(read_file("res.put"), " 14  3\n 14  3\n 14  3\n") << read_file("stuck.lst");
  const std::string listing = read_file("stuck.lst");
  std::size_t held = 0;
  for (std::size_t at = 0; (at = listing.find("still held by an earlier search", at)) != std::string::npos; ++at) ++held;
  EXPECT_EQ(held, 2u) << listing;
}

// The bounding-point model names every input in a row that the box implies: their sum at most the
// sum of the upper bounds. Written to 15 digits, 3 + 50 + 0.05 exceeds the 53.05 read back by 3e-15;
// the search still answers over the box, with its proof, where a general nonlinear back end had
// proven nothing within its time.
TEST_F(Gams, ARowTheBoxImpliesButForRoundingLeavesTheBoundingSearch) {
  auto bounding_model = [](const std::string& zmax) {
    return "variable trv_z;\n"
           "variable a; a.lo = 1; a.up = 3;\n"
           "variable b; b.lo = 10; b.up = 50;\n"
           "variable c; c.lo = 1.000000000000000E-002; c.up = 5.000000000000000E-002;\n"
           "trv_z.lo = " + zmax + ";\n"
           "equations trv_obj;\n"
           "trv_obj.. trv_z =e= 3.48*power(a/0.5,2) - 0.43*power(a/0.5,3);\n"
           "equation trv_dummy;\n"
           "trv_dummy .. a + b + c =l= 53.0500000000000;\n"
           "option reslim = 2;\n"
           "model trv_conreg /all/;\n"
           "solve trv_conreg maximizing trv_z using nlp;\n"
           "file res;\nput res;\nres.pc=4;\n"
           "put trv_conreg.modelstat:3:0 /;\nput a.l /;\nputclose res;\n";
  };
  // The model's largest value on [1, 3] is 33.8 at a = 2.7: no point reaches 34.5, one reaches 30.
  const std::pair<std::string, std::string> cases[] = {{"34.5", "4"}, {"30", "1"}};
  for (const auto& [zmax, status] : cases) {
    SCOPED_TRACE(zmax);
    Error e;
    ASSERT_EQ(run_text(bounding_model(zmax), e), Outcome::normal) << e.message << listing_.str();
    std::istringstream put(read_file("res.put"));
    std::string got, a;
    put >> got >> a;
    EXPECT_EQ(got, status) << listing_.str();
    EXPECT_NE(listing_.str().find("class: nonlinear program over a box"), std::string::npos) << listing_.str();
    if (status == "1") {
      EXPECT_NEAR(std::stod(a), 3.48 / (3 * 0.43), 1e-3);
    }
  }
}

TEST_F(Gams, SolutionFilesAreMergedAndLoadedByTheirStems) {
  ASSERT_TRUE(write_solution_file("multsol1.gdx", {{"x", {}, 1.5}, {"v", {"2"}, -0.25}}));
  ASSERT_TRUE(write_solution_file("multsol2.gdx", {{"x", {}, 2.5}, {"v", {"2"}, 0.75}}));
  ASSERT_TRUE(write_solution_file("merged.gdx", {{"stale", {}, 9}}));
  ASSERT_EQ(run_program({GDXMERGE_PROGRAM, "multsol*.gdx"}, dir_, ChildStreams{{}, "merge.out"}), 0);
  std::vector<SolutionRecord> merged;
  std::string error;
  ASSERT_TRUE(read_solution_file("merged.gdx", merged, error)) << error;
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].labels, std::vector<std::string>{"multsol1"});
  EXPECT_EQ(merged[3].labels, (std::vector<std::string>{"multsol2", "2"}));
  EXPECT_EQ(merged[3].value, 0.75);
  // Nothing to merge, or an input that is no solution file: exit 1 and no output.
  EXPECT_EQ(run_program({GDXMERGE_PROGRAM, "none*.gdx", "output=m2.gdx"}, dir_, ChildStreams{{}, "merge.out"}), 1);
  std::ofstream("bad.gdx") << "not a solution\n";
  EXPECT_EQ(run_program({GDXMERGE_PROGRAM, "bad.gdx", "output=m2.gdx"}, dir_, ChildStreams{{}, "merge.out"}), 1);
  EXPECT_FALSE(fs::exists("m2.gdx"));

  // Loaded by their stems; a solution whose stem is outside the domain is not loaded.
  const std::string text =
      "set s /multsol1*multsol1/;\nvariable xs(s);\nvariable x;\n"
      "execute_load 'merged.gdx', xs=x;\n"
      "file res;\nput res;\nloop(s, put xs.l(s) /;);\n";
  Error e;
  ASSERT_EQ(run_text(text, e), Outcome::normal) << e.message;
  EXPECT_EQ(read_file("res.put"), "1.5\n");
  // A load of a file that is not there is an execution error.
  EXPECT_EQ(run_text("variable x;\nexecute_load 'nothere.gdx', x;", e), Outcome::execution_error);
  EXPECT_EQ(e.line, 2);
}

// A malformed solution file is refused at the line and column of its fault, by gdxmerge and by a load.
TEST_F(Gams, MalformedSolutionFilesNameTheLineAndColumn) {
  const std::string head = "trevo-solution 1\nx 0 1.5\n";
  const std::pair<std::string, const char*> cases[] = {
      {"trevo-solution 2\n", "bad.gdx:1:1: not a solution file"},
      {head + "v 1 2 0.25 7\n", "bad.gdx:3:12: a record is a name, a dimension, labels and a value: a field too many"},
      {head + "\r\n  v 1 2 zero\r\n", "bad.gdx:4:9: \"zero\" is not a number"},
      {head + "v x 2 1\n", "bad.gdx:3:3: a record is a name, a dimension, labels and a value: \"x\" is no dimension"},
      {head + "v 2 1 0.5\n", "bad.gdx:3:10: a record is a name, a dimension, labels and a value"},
      {head + "v\t1\t2\t1e999\n", "bad.gdx:3:7: \"1e999\" is not a number"},
  };
  for (const auto& [text, says] : cases) {
    SCOPED_TRACE(says);
    std::ofstream("bad.gdx", std::ios::binary | std::ios::trunc) << text;
    std::vector<SolutionRecord> records;
    std::string error;
    EXPECT_FALSE(read_solution_file("bad.gdx", records, error));
    EXPECT_EQ(error.rfind(says, 0), 0u) << error;
    EXPECT_EQ(run_program({GDXMERGE_PROGRAM, "bad.gdx", "output=m.gdx"}, dir_, ChildStreams{{}, "merge.out"}), 1);
    EXPECT_NE(read_file("merge.out").find(says), std::string::npos) << read_file("merge.out");
    EXPECT_FALSE(fs::exists("m.gdx"));
  }
  // The file's own text in gdxmerge's message (a field of 100,000 characters, a terminal escape)
  // is shown short and without control characters, after its place.
  for (const std::string& field : {std::string(100000, '9'), std::string("\x1b[2J\x07")}) {
    std::ofstream("bad.gdx", std::ios::binary | std::ios::trunc) << head << "v 1 2 " << field << "\n";
    EXPECT_EQ(run_program({GDXMERGE_PROGRAM, "bad.gdx", "output=m.gdx"}, dir_, ChildStreams{{}, "merge.out"}), 1);
    const std::string said = read_file("merge.out");
    EXPECT_LT(said.size(), 600u);
    EXPECT_NE(said.find("bad.gdx:3:7: \""), std::string::npos) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
  }
  // Blank lines, CR line ends and tabs between fields are read.
  std::ofstream("good.gdx", std::ios::binary | std::ios::trunc) << head << "\r\n\tv 2 a  b\t-INF\r\n";
  std::vector<SolutionRecord> records;
  std::string error;
  ASSERT_TRUE(read_solution_file("good.gdx", records, error)) << error;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(records[1].value, -std::numeric_limits<double>::infinity());
}

TEST(GdxmergeNames, TheFileEachArgumentNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"multsol*.gdx", "multsol*.gdx"}, {"output=m.gdx", "m.gdx"}, {"O=../x", "../x"},
      {"Output=/abs/K", "/abs/K"},      {"output=", ""},           {"id=x", "id=x"},
  };
  for (const auto& [arg, name] : cases) EXPECT_EQ(gdxmerge_file_name(arg), name) << arg;
}

TEST_F(Gams, GdxmergeRefusesNamesOutsideItsDirectory) {
  fs::create_directories("work");
  ASSERT_TRUE(write_solution_file("work/a.gdx", {{"x", {}, 1}}));
  ASSERT_TRUE(write_solution_file("victim.gdx", {{"v", {}, 2}}));
  const std::string victim = read_file("victim.gdx");
  const std::vector<std::vector<std::string>> refused = {
      {"a.gdx", "output=../victim.gdx"},
      {"a.gdx", "o=" + (dir_ / "victim.gdx").string()},
      {"../*.gdx", "output=m.gdx"},
      {(dir_ / "*.gdx").string(), "output=m.gdx"},
  };
  for (const auto& args : refused) {
    std::vector<std::string> argv = {GDXMERGE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(run_program(argv, dir_ / "work", ChildStreams{{}, dir_ / "merge.out"}), 2) << args[0] << " " << args[1];
    EXPECT_EQ(read_file("victim.gdx"), victim);
    EXPECT_FALSE(fs::exists("work/m.gdx"));
  }
  // The output is written anew, never through a link at its name.
  fs::create_symlink(dir_ / "victim.gdx", "work/merged.gdx");
  EXPECT_EQ(run_program({GDXMERGE_PROGRAM, "a.gdx"}, dir_ / "work", ChildStreams{{}, dir_ / "merge.out"}), 0);
  EXPECT_EQ(read_file("victim.gdx"), victim);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("work/merged.gdx")));
}

TEST_F(Gams, ProgramWritesNoFileThroughALinkAndReadsOnlyRegularFiles) {
  std::ofstream("victim") << "not ours\n";
  for (const char* name : {"m.lst", "m.log", "res.put", "x.opt"}) fs::create_symlink(dir_ / "victim", name);
  std::ofstream("m.gms") << "$onecho > x.opt\nline\n$offecho\nfile res;\nput res;\nput 'answer' /;\nputclose res;\n";
  EXPECT_EQ(run_program({GAMS_PROGRAM, "m", "lo=2"}, dir_), 0) << read_file("m.lst");
  EXPECT_EQ(read_file("victim"), "not ours\n");
  for (const char* name : {"m.lst", "m.log", "res.put", "x.opt"}) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << name;
  EXPECT_EQ(read_file("res.put"), "answer\n");
  EXPECT_EQ(read_file("x.opt"), "line\n");

  // A FIFO (which would block), a device that never ends and a directory are no model files.
  ASSERT_EQ(mkfifo("fifo.gms", 0600), 0);
  fs::create_symlink("/dev/zero", "zero.gms");
  fs::create_directory("dir.gms");
  for (const char* name : {"fifo.gms", "zero.gms", "dir.gms"}) {
    EXPECT_EQ(run_program({GAMS_PROGRAM, name, "lo=0"}, dir_), 5) << name;
    EXPECT_NE(read_file(fs::path(name).stem().string() + ".lst").find("is not a regular file"), std::string::npos) << name;
  }
}

// A file of a few bytes that asks for 10^12 values stops at the limit of stored values (about half a
// gigabyte) with an execution error that names it, instead of filling the memory.
TEST_F(Gams, ARunawayModelStopsAtTheLimitOfStoredValues) {
#if TREVO_TEST_ADDRESS_SANITIZER
  GTEST_SKIP() << "five million stored values: release builds only";
#endif
  std::ofstream("big.gms") << "set i/1*999999/;alias(i,j);parameter p(i,j);p(i,j)=1;\n";
  EXPECT_EQ(run_program({GAMS_PROGRAM, "big", "lo=0"}, dir_), 3);
  EXPECT_NE(read_file("big.lst").find("Execution error at big.gms(1): the limit of 5000000 stored parameter values and "
                                      "variable records is reached"),
            std::string::npos)
      << read_file("big.lst").substr(0, 2000);
}

TEST_F(Gams, ProgramReportsErrorsInItsListingAndExitStatus) {
  std::ofstream("bad.gms") << "scalar x;\nx = 1 / 0;\n";
  EXPECT_EQ(run_program({GAMS_PROGRAM, "bad", "lo=2"}, dir_), 3);
  EXPECT_NE(read_file("bad.lst").find("Execution error at bad.gms(2"), std::string::npos) << read_file("bad.lst");
  EXPECT_NE(read_file("bad.log").find("division by zero"), std::string::npos);
  std::ofstream("worse.gms") << "scalar x\nx = ;\n";
  EXPECT_EQ(run_program({GAMS_PROGRAM, "worse", "lo=0"}, dir_), 2);
  EXPECT_EQ(run_program({GAMS_PROGRAM, "missing", "lo=0"}, dir_), 5);
  EXPECT_EQ(run_program({GAMS_PROGRAM, "a", "b", "lo=0"}, dir_), 6);
  // With the log on the console (lo=3) the file's own text in a message (a name of 100,000
  // characters, a terminal escape inside a quoted command) is shown short and without control
  // characters.
  std::ofstream("long.gms") << "scalar x;\nx = " << std::string(100000, 'q') << ";\n";
  std::ofstream("escape.gms") << "scalar x;\nexecute 'rm \x1b[2J\x07';\n";
  for (const char* name : {"long", "escape"}) {
    EXPECT_EQ(run_program({GAMS_PROGRAM, name, "lo=3"}, dir_, ChildStreams{{}, "console.out"}), name == std::string("long") ? 2 : 3) << name;
    const std::string console = read_file("console.out");
    EXPECT_LT(console.size(), 1000u) << name;
    EXPECT_NE(console.find(std::string(name) + ".gms(2"), std::string::npos) << name << ": " << console;
    EXPECT_EQ(console.find('\x1b'), std::string::npos) << name;
  }
  // No scratch directory is left behind.
  std::ofstream("scr.gms") << "execute 'rm %gams.scrdir%x';\n";
  EXPECT_EQ(run_program({GAMS_PROGRAM, "scr", "lo=0"}, dir_), 0);
  for (const auto& f : fs::directory_iterator(dir_)) EXPECT_EQ(f.path().filename().string().rfind("gamsscr", 0), std::string::npos);
}

// `gams` is built without the fall-backs on Cbc and Bonmin: a model that needs one is solved by
// gams-solvers in its place, which runs the whole command again and answers exactly as it does on
// its own; its scratch directory is not left behind. Without gams-solvers beside it the solve is
// an execution error that says so.
TEST_F(Gams, ModelsForTheFallBacksAreSolvedAsByTheProgramWithThem) {
  const std::string text =
      "execute 'rm %gams.scrdir%x';\n"
      "variables x, z;\nbinary variable y;\n"
      "equations obj, cap, link;\n"
      "obj .. z =e= x - 2*y;\ncap .. x =l= 3;\nlink .. x =g= 1 + y;\n"
      "x.lo = 1;\n"
      "model lp /obj, cap/;\nmodel mi /all/;\n"
      "solve lp minimizing z using lp;\n"
      "file res;\nput res;\nres.pc=4;\n"
      "put lp.modelstat:3:0 /;\nput x.l /;\n"
      "solve mi minimizing z using mip;\n"
      "put mi.modelstat:3:0 /;\nput x.l /;\nput y.l /;\n"
      "putclose res;\n";
  std::ofstream("m.gms") << text;
  const std::string solvers = (fs::path(GAMS_PROGRAM).parent_path() / "gams-solvers").string();
  ASSERT_EQ(run_program({solvers, "m", "lo=2"}, dir_), 0) << read_file("m.lst");
  const std::string put = read_file("res.put");
  EXPECT_EQ(put, "  1\n1\n  1\n2\n1\n") << read_file("m.lst");
  fs::remove("res.put");
  ASSERT_EQ(run_program({GAMS_PROGRAM, "m", "lo=2"}, dir_), 0) << read_file("m.lst");
  EXPECT_EQ(read_file("res.put"), put);
  EXPECT_NE(read_file("m.log").find("Normal completion"), std::string::npos) << read_file("m.log");
  for (const auto& f : fs::directory_iterator(dir_)) EXPECT_EQ(f.path().filename().string().rfind("gamsscr", 0), std::string::npos);

  fs::create_directories("alone");
  fs::copy_file(GAMS_PROGRAM, "alone/gams");
  fs::remove("res.put");
  EXPECT_EQ(run_program({(dir_ / "alone" / "gams").string(), "m", "lo=2"}, dir_), 3);
  EXPECT_NE(read_file("m.lst").find("the model needs the fall-back solvers, which cannot be started: " +
                                    (dir_ / "alone" / "gams-solvers").string()),
            std::string::npos)
      << read_file("m.lst");
  EXPECT_FALSE(fs::exists("res.put"));
  for (const auto& f : fs::directory_iterator(dir_)) EXPECT_EQ(f.path().filename().string().rfind("gamsscr", 0), std::string::npos);
}

}  // namespace
}  // namespace trv::gms
