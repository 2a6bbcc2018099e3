// The trvperno program: result files in the layouts TREVO reads, exit statuses, quiet output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "util/process.h"
#include "pno_fixture.h"
#include "support/sanitizers.h"

namespace {
namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

class Trvperno : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("trvperno_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) {
    std::ifstream f(dir_ / name);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // `env`: NAME=VALUE settings for the program's environment, each a word of the shell.
  ProgramRun run(const std::string& file, const std::string& program = TRVPERNO, const std::string& env = "") {
    const std::string cmd =
        "cd '" + dir_.string() + "' && " + (env.empty() ? "" : "env " + env + " ") + "'" + program + "' '" + file + "' 2>stderr.txt";
    FILE* p = popen(cmd.c_str(), "r");
    ProgramRun r;
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.err = read("stderr.txt");
    return r;
  }
  // The text of a file of the tests' data.
  static std::string data(const std::string& name) {
    std::ifstream in(std::string(TREVO_TEST_DATA) + "/solvers/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A file of the tests' data, copied into the run's folder under its own name.
  void copy_data(const std::string& name) { write(name, data(name)); }
  // The rows of a file's text whose names start with `prefix`, each up to its ';'.
  static std::vector<std::string> rows_named(const std::string& file, const std::string& prefix) {
    std::vector<std::string> rows;
    for (std::size_t at = file.find("\n" + prefix); at != std::string::npos; at = file.find("\n" + prefix, at + 1))
      rows.push_back(file.substr(at + 1, file.find(';', at) - at - 1));
    return rows;
  }
  // The sum of a row's terms "(a) * trv_beta_j" in long double, trv_beta_j the record `offset` + j
  // of `best`.
  static long double terms_at(const std::string& row, const std::vector<std::pair<std::string, double>>& best,
                              std::size_t offset) {
    static const std::regex term(R"(\(\s*([-+0-9.Ee]+)\s*\)\s*\*\s*trv_beta_(\d+))");
    long double s = 0.0L;
    for (std::sregex_iterator t(row.begin(), row.end(), term), end; t != end; ++t)
      s += std::stold((*t)[1].str()) * static_cast<long double>(best[offset + std::stoul((*t)[2].str()) - 1].second);
    return s;
  }
  // The status and objective that tim.lst holds.
  std::pair<long, double> tim_result() {
    std::istringstream tim(read("tim.lst"));
    std::string name;
    long n1 = 0, n2 = 0, n3 = 0, n4 = 0, n8 = 0, status = -1;
    double r6 = 0.0, objective = 0.0;
    EXPECT_TRUE(tim >> name >> n1 >> n2 >> n3 >> n4 >> r6 >> objective >> n8 >> status);
    return {status, objective};
  }
  // The values of the records after the first line holding `marker`, skipping two lines.
  std::vector<std::pair<std::string, double>> records(const std::string& marker, std::size_t count) {
    std::istringstream s(read("res.lst"));
    std::string line;
    while (std::getline(s, line) && line.find(marker) == std::string::npos) {}
    std::getline(s, line);
    std::getline(s, line);
    std::vector<std::pair<std::string, double>> r;
    for (std::size_t k = 0; k < count && std::getline(s, line); ++k) {
      std::istringstream l(line);
      std::string name;
      long index = 0;
      double v = 0.0;
      l >> name >> index >> v;
      EXPECT_EQ(index, static_cast<long>(k + 1));
      r.emplace_back(name, v);
    }
    return r;
  }
  // The binaries (the first `binaries` variables of `count`) that the best solution switches on.
  std::vector<int> switched_on(std::size_t count, std::size_t binaries) {
    const auto best = records("The best solution found", count);
    EXPECT_EQ(best.size(), count);
    std::vector<int> on;
    for (std::size_t j = 0; j < binaries && j < best.size(); ++j) {
      if (best[j].second > 0.5) on.push_back(static_cast<int>(j) + 1);
    }
    return on;
  }
  // Runs the program on c's file: its status, checked (where "proven optimal") to switch on c's
  // best subset.
  int status_at_best(const struct KnownBest& c);
  // Runs each case as status_at_best does and expects its status to be one of `allowed`.
  void expect_statuses_at_best(const std::vector<struct KnownBest>& cases, const std::vector<int>& allowed);
  fs::path dir_;
};

TEST_F(Trvperno, BestSubsetFilesInTheLayoutsTrevoReads) {
  const trv::test::Data d = trv::test::make_data(10, 3, 2, {{1, 2.0}}, 0.1);
  write("surrogate.pno", trv::test::surrogate_text(d, {trv::test::Crit::bic, 1, 0.01}));
  // Result files of an earlier run go first, whatever happens next.
  write("res.lst", "stale\n");
  const ProgramRun r = run("surrogate.pno");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // prlevel 0: TREVO's console stays clean
  std::istringstream tim(read("tim.lst"));
  std::string text;
  long i1, i2, i3, i4, i8, status, i10;
  double r6, objective;
  ASSERT_TRUE(tim >> text >> i1 >> i2 >> i3 >> i4 >> r6 >> objective >> i8 >> status >> i10);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(i1, 6);
  EXPECT_EQ(read("res.lst").rfind("The best solution found", 0), std::string::npos);  // not the first line
  const auto best = records("The best solution found", 6);
  ASSERT_EQ(best.size(), 6u);
  const char* names[] = {"trv_y_1", "trv_y_2", "trv_y_3", "trv_beta_1", "trv_beta_2", "trv_beta_3"};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(best[static_cast<std::size_t>(k)].first, names[k]);
  EXPECT_EQ(best[1].second, 1.0);  // basis 2 is the one in the data
  EXPECT_EQ(best[0].second, 0.0);
  EXPECT_EQ(best[3].second, 0.0);  // a coefficient whose binary is 0 is exactly 0
  EXPECT_EQ(records(">>> Objective value is:", 6), best);
  EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos);
  EXPECT_NE(read("sum.lst").find("branch and bound over subsets"), std::string::npos);
}

// A best-subset file on which a relaxation-based search once answered "proven infeasible"
// although pairs beat the cutoff (tests/data/solvers/generate_false_proof.py writes it with its
// exact answer): the answer now is the best pair, proven.
TEST_F(Trvperno, TheBestPairBelowTheCutoffIsFoundAndProven) {
  copy_data("false_proof.pno");
  std::ifstream expected(std::string(TREVO_TEST_DATA) + "/solvers/false_proof.expected");
  std::string word;
  int size = 0, i1 = 0, i2 = 0;
  double sse = 0.0;
  ASSERT_TRUE(expected >> word >> size >> sse >> i1 >> i2);
  ASSERT_EQ(run("false_proof.pno").status, 0);
  EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos) << read("sum.lst");
  EXPECT_EQ(switched_on(80, 40), (std::vector<int>{i1, i2}));
  const auto [status, objective] = tim_result();
  EXPECT_EQ(status, 1);
  EXPECT_NEAR(objective, sse, 1e-8 * sse);
}

// A best-subset file of near-exact data (an output about 1e8, 12 points, 16 candidates, 9 terms,
// group rules) on which the search once answered "proven optimal" with 2.5127e9: subsets whose
// values differ by less than the rounding of Gram-based values were passed over. The best
// feasible subset (every one of the 11,440 checked) has 1.96634e9.
TEST_F(Trvperno, NearExactDataFindsAndProvesTheBestSubset) {
  copy_data("near_exact.pno");
  ASSERT_EQ(run("near_exact.pno").status, 0);
  EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos) << read("sum.lst");
  // Nine terms, and the group binaries 2 and 3 that they switch on.
  EXPECT_EQ(switched_on(19, 19), (std::vector<int>{2, 4, 5, 6, 8, 9, 11, 12, 15, 18, 19}));
  const auto [status, objective] = tim_result();
  EXPECT_EQ(status, 1);
  EXPECT_NEAR(objective, 1.966335736e9, 1e2);
}

// A best-subset file that nearly interpolates (10 data rows, 16 candidates of three inputs on
// narrow ranges, exactly 9 terms) on which the search once answered "proven optimal" with 3.16e-8:
// values formed from the Gram matrix carry errors far beyond its margin there (the best value so
// far came out below zero), and the best subset was passed over against it. The best subset, as
// every one of the 11,440 by rational arithmetic shows, has 1.0143e-11: found and proven, the
// close calls decided by fits from the data rows.
TEST_F(Trvperno, NearInterpolationFindsAndProvesTheBestSubset) {
  copy_data("near_interpolation.pno");
  ASSERT_EQ(run("near_interpolation.pno").status, 0);
  EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos) << read("sum.lst");
  const auto [status, objective] = tim_result();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(switched_on(16, 16), (std::vector<int>{1, 2, 3, 5, 6, 8, 11, 14, 16})) << read("sum.lst");
  EXPECT_NEAR(objective, 1.0143e-11, 1e-3 * 1.0143e-11);
}

// A best-subset file with a cutoff (18 data rows, 9 candidates some of them nearly dependent,
// columns up to 6e7, exactly 8 terms) whose values (0.04) lie far below the search's rounding
// margin (some 13, from the output's own size): every subset is passed over, to be decided by its
// fit from the data rows, whose rounding bound (millions, from the columns' conditioning) left
// none clear of the cutoff, and the search answered "proven infeasible". A subset whose own point,
// evaluated closely, is below the cutoff beats it: the best one (1-8, 0.0411511 in rational
// arithmetic, every one of the 9 subsets), proven.
TEST_F(Trvperno, ACutoffFarBelowTheMarginIsBeatenByTheBestSubset) {
  copy_data("cutoff_far_below_the_margin.pno");
  ASSERT_EQ(run("cutoff_far_below_the_margin.pno").status, 0);
  EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos) << read("sum.lst");
  const auto [status, objective] = tim_result();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(switched_on(9, 9), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8})) << read("sum.lst");
  // (The objective is the file's, evaluated in double at the answer's point: with columns up to
  // 6e7 it holds some 1e-5 of its value, whatever the point.)
  EXPECT_NEAR(objective, 0.041151146941399153, 1e-4 * 0.041151146941399153);
}

// A best-subset file with group rules and a cutoff (51 data rows of an output some 1e12, 10
// candidates, exactly 7 terms, at most one of terms 5 and 7) whose values (7.7e11) lie below the
// search's rounding margin (7.4e12, from the output's sum of squares): every node is passed over,
// to be decided from the data rows. A branch was passed over where its least value reached the
// best value less that value's rounding (8e10), though a subset below it had a lower point:
// "proven optimal" with 7.71592e11, under any finite cutoff. The best subset (1 3 4 7 8 9 10,
// 7.682987600900e11 in rational arithmetic over every one of the 96 the rules allow) is found and
// proven under the file's cutoff, one far above it, and none.
TEST_F(Trvperno, BestSubsetBelowABranchWithinTheBestValuesRoundingIsFound) {
  const std::string file = data("best_subset_under_a_cutoff_within_the_margin.pno");
  const std::size_t at = file.find(" cutoff:");
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = file.find(';', at);
  for (const char* cutoff : {"", " cutoff: 2e12 ", " cutoff: 1e30 "}) {
    SCOPED_TRACE(cutoff);
    write("surrogate.pno", *cutoff ? file.substr(0, at) + cutoff + file.substr(end) : file);
    ASSERT_EQ(run("surrogate.pno").status, 0);
    EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos) << read("sum.lst");
    EXPECT_EQ(switched_on(23, 10), (std::vector<int>{1, 3, 4, 7, 8, 9, 10})) << read("sum.lst");
    const auto [status, objective] = tim_result();
    EXPECT_EQ(status, 1);
    EXPECT_NEAR(objective, 7.682987600900092e11, 1e-8 * 7.682987600900092e11);
  }
}

// More files that nearly interpolate (8-10 data rows, one term fewer), whose values all lie
// below the search's margin of 1e-10 of the output's sum of squares: every subset tied "to
// rounding" by it, and at 8 and 10 rows subsets 5 and 1.5 times worse than the best were answered
// "proven optimal". The margin follows the best value down, and the fits that decide close calls
// there are made in long double. The best subset of each, by rational arithmetic over every
// subset, is found and proven; its point lies below the second best subset's least value (at 9
// rows the best subset's coefficients, some 4e10, cannot be held in double closely enough to
// reach its own least value).
TEST_F(Trvperno, NearInterpolationBelowTheMarginFindsAndProvesTheBestSubset) {
  struct Case {
    const char* file;
    std::vector<int> best;  // the best subset's binaries, from 1
    double least, second;   // its least value and the second best subset's
    bool small;             // cheap enough under the sanitizers
  };
  const Case cases[] = {
      {"near_interpolation_8_points.pno", {2, 4, 6, 9, 12, 15, 16}, 4.404496091193762e-11, 4.743063946765249e-11, false},
      {"near_interpolation_9_points.pno", {3, 4, 6, 7, 9, 12, 15, 16}, 1.1069330463654724e-08, 2.5682219405729018e-08, false},
      {"near_interpolation_10_points.pno", {2, 5, 6, 7, 8, 11, 12, 13, 15}, 1.8857557251331742e-11, 2.854192850499451e-11, true},
  };
  for (const Case& c : cases) {
    // (Some 4 s a file under the sanitizers.)
    if (!c.small && trv::test::release_only(c.file)) continue;
    SCOPED_TRACE(c.file);
    copy_data(c.file);
    ASSERT_EQ(run(c.file).status, 0);
    EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos) << read("sum.lst");
    EXPECT_EQ(switched_on(16, 16), c.best) << read("sum.lst");
    const auto [status, objective] = tim_result();
    EXPECT_EQ(status, 1);
    EXPECT_GE(objective, c.least * (1.0 - 1e-6));
    EXPECT_LT(objective, c.second);
  }
}

// A bounded best-subset file (44 points, 13 candidates, exactly 7 terms, 71 rows on the
// coefficients from bounding points and a custom constraint z <= -2.9e6) whose best subset has
// coefficients of some 1e10 that nearly cancel in the rows (their terms sum to 1.45e11). The fit
// found for it, solved in double, broke the row trv_crc_1_71 by 4.89 (1.7e-6 of its constant),
// and the answer was "numerical failure": the run that wrote the file ended with code 33. The
// point now keeps every row to the file's tolerance, each row summed here in long double from
// the file's own numbers, and the subset is proven.
TEST_F(Trvperno, CoefficientsThatCancelInARowKeepItAtTheAnswer) {
  copy_data("cancelling_row.pno");
  ASSERT_EQ(run("cancelling_row.pno").status, 0);
  const std::string sum = read("sum.lst");
  EXPECT_NE(sum.find("Status 1: proven optimal"), std::string::npos) << sum;
  const auto [status, objective] = tim_result();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(switched_on(26, 13), (std::vector<int>{2, 5, 6, 8, 9, 11, 13})) << sum;
  // The subset's value that the search proved, to its margin (1e-10 of the empty model's error
  // and the rounding of the best fit: 3.3e9).
  EXPECT_NEAR(objective, 5.1475671663654584e16, 3.3e9);
  const auto best = records("The best solution found", 26);
  ASSERT_EQ(best.size(), 26u);
  // Rows "name: + (a) * trv_beta_j ... >= c ;" from bounding points, and
  // "name: ( + (a) * trv_beta_j ... ) - (c)<= 0;" from the custom constraint.
  const std::regex lower(R"(>=\s*([-+0-9.Ee]+)\s*$)");
  const std::regex upper(R"(\)\s*-\s*\(\s*([-+0-9.Ee]+)\s*\)\s*<=\s*0\s*$)");
  int rows = 0;
  for (const std::string& row : rows_named(data("cancelling_row.pno"), "trv_c")) {
    const long double s = terms_at(row, best, 13);
    std::smatch m;
    long double breach = 0.0L, c = 0.0L;
    if (std::regex_search(row, m, lower)) {
      c = std::stold(m[1].str());
      breach = c - s;
    } else {
      ASSERT_TRUE(std::regex_search(row, m, upper)) << row;
      c = std::stold(m[1].str());
      breach = s - c;
    }
    ++rows;
    EXPECT_LE(breach, 1e-6L * (1.0L + std::fabs(c))) << row.substr(0, row.find(':'));
  }
  EXPECT_EQ(rows, 71);
}

// Best-subset files of an output of some 1e6 written in its scaled units (the custom constraint
// z >= 287349.8456 + 1461703.904 x1 - 2347266.937 x2 at points close together in a narrow box,
// each row the scale 545824.38 times the model's value at the point), whose best subsets have
// coefficients of some 1e7 over nearly dependent columns. The fit found, solved in double, broke
// 11 of the rows by up to 400 (their terms reach 7e12); made to hold all at once they were more
// rows than the 6 coefficients, and the answer was "numerical failure", which ended the run with
// code 33. In the second file one coefficient sits at its bound, which the change that makes the
// worst row hold took it past. Both are now answered with a point that keeps every row, each row
// summed here in long double from the file's own numbers.
TEST_F(Trvperno, NearlyParallelRowsBrokenTogetherHoldAtTheAnswer) {
  struct Case {
    const char* file;
    std::size_t vars, binaries;
    int rows;
  };
  for (const Case& c : {Case{"parallel_custom_rows.pno", 18, 9, 74}, Case{"parallel_custom_rows_at_a_bound.pno", 18, 9, 108}}) {
    SCOPED_TRACE(c.file);
    copy_data(c.file);
    ASSERT_EQ(run(c.file).status, 0);
    const std::string sum = read("sum.lst");
    const auto [status, objective] = tim_result();
    EXPECT_TRUE(status == 1 || status == 3) << sum;
    const auto best = records("The best solution found", c.vars);
    ASSERT_EQ(best.size(), c.vars) << sum;
    // "name: (c0) + (c1)*((x1 )) + (c2)*((x2 )) - (S * ( + ( a ) * trv_beta_j ... ))<= 0;"
    const std::regex constant(R"(\(\s*([-+0-9.Ee]+)\s*\)(?:\s*\*\s*\(\(\s*([-+0-9.Ee]+)\s*\)\))?)");
    const std::regex scaled(R"(-\s*\(\s*([-+0-9.Ee]+)\s*\*\s*\()");
    int rows = 0;
    for (const std::string& row : rows_named(data(c.file), "trv_crc_")) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(row, m, scaled)) << row;
      const long double scale = std::stold(m[1].str());
      const std::string head = row.substr(row.find(':') + 1, static_cast<std::size_t>(m.position(0)) - row.find(':') - 1);
      long double c0 = 0.0L;
      for (std::sregex_iterator t(head.begin(), head.end(), constant), end; t != end; ++t)
        c0 += std::stold((*t)[1].str()) * ((*t)[2].matched ? std::stold((*t)[2].str()) : 1.0L);
      const long double s = terms_at(m.suffix().str(), best, c.binaries);
      ++rows;
      EXPECT_LE(c0 - scale * s, 1e-6L * (1.0L + std::fabs(c0))) << row.substr(0, row.find(':'));
    }
    EXPECT_EQ(rows, c.rows);
  }
}

// Best-subset files under a cutoff whose columns include one 1e-13 to 1e-12 of its length off the
// span of others (copies, multiples and sums of large columns written to 16 digits), the best
// subsets and values found by fitting every subset of the file's size in rational arithmetic on
// the file's own numbers:
// - 16 data rows, 8 candidates, exactly 7 terms, a column 3.8e-13 off the span of five others:
//   the sets holding it fit far better (2.819e17: 1-6 and 8, or the same with 7, a copy of 2);
//   taken for spanned, the fit of all eight columns, which bounds every subset, came out above
//   them, and the search answered "proven optimal" with 4.09e17.
// - 10 data rows, 7 candidates, exactly 3 terms, cutoff 0.2516: columns 2 and 4 are 1.03e-13
//   apart; {2, 3, 4} leaves 0.004488 (the next, {1, 3, 4}, 0.004514, the next after 0.2196), and
//   the search answered "proven infeasible".
// - 10 data rows, 7 candidates, exactly 3 terms, cutoff 2.19e-22 and a row on the coefficients:
//   {2, 3, 6} leaves 1.457e-22 (no other subset reaches 2.5e-19); the search took {1, 3, 6}, whose
//   columns 1 and 6 are 1.8e-13 apart, at its value from the Gram matrix, -9e-6 (rounding bound
//   1.6e-3), could not fit it under the row from the data rows, and answered "proven optimal"
//   with it (2.6e-16 at best, above the cutoff). Now the best subset, or "not proven".
// - 13 data rows, 6 candidates, exactly 2 terms, cutoff 7.79e20 and three rows on the
//   coefficients, column 3 twice column 1 to the file's digits: {1, 2} leaves 7.078e20 (the next,
//   {2, 6}, 7.110e20); sets holding both 1 and 3 (the fit from the data takes 3 for spanned by
//   1) had no fit under the rows, and the search answered "not proven".
// - A whole run's size-7 program on two inputs of narrow ranges ([1, 1.189] and [0.5, 0.5246]), 28
//   data rows, 13 candidates, no cutoff: the best subset {2, 4, 6, 7, 8, 10, 13} (0.0065940) holds
//   columns 1.5e-13 to 5.4e-13 of their length off the span of the others; the search took them
//   for spanned and answered "proven optimal" with {2, 4, 5, 6, 7, 8, 13} (0.0067230), where
//   enumeration keeps the best.
// Every answer "optimal" holds one of the best subsets, and no answer is "infeasible".
TEST_F(Trvperno, NearlySpannedColumnsUnderACutoffGetTrueAnswers) {
  struct Case {
    const char* file;
    std::size_t candidates;
    std::vector<std::vector<int>> best;
    double least;
    bool may_be_unproven;
  };
  const Case cases[] = {
      {"column_apart_by_4e-13.pno", 8, {{1, 2, 3, 4, 5, 6, 8}, {1, 3, 4, 5, 6, 7, 8}}, 2.818733502706202e17, false},
      {"column_apart_by_1e-13_under_a_cutoff.pno", 7, {{2, 3, 4}}, 0.004488275929750077, false},
      {"nearly_spanned_under_a_row.pno", 7, {{2, 3, 6}}, 1.457359010291416e-22, true},
      {"spanned_column_under_rows.pno", 6, {{1, 2}}, 7.078074862556389e20, false},
      {"nearly_spanned_narrow_inputs.pno", 13, {{2, 4, 6, 7, 8, 10, 13}}, 0.00659396449858911, true},
      // Column 8 lies 2.2e-14 of its length off the span of the others of the best subset, where
      // their written digits account for 1.5e-14: the best fits with coefficients of 1e12, and
      // {1, 2, 3, 4, 6, 7, 8} (0.00387964, twice the best) was "proven optimal".
      {"column_apart_by_2e-14.pno", 8, {{1, 2, 3, 4, 5, 6, 8}}, 0.00190755572939049, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    copy_data(c.file);
    ASSERT_EQ(run(c.file).status, 0);
    const auto [status, objective] = tim_result();
    if (c.may_be_unproven && status == 3) continue;
    ASSERT_EQ(status, 1) << read("sum.lst");
    const std::vector<int> on = switched_on(2 * c.candidates, c.candidates);
    EXPECT_NE(std::find(c.best.begin(), c.best.end(), on), c.best.end()) << read("sum.lst");
    // (A fit in double of a column so close to the others' span, and the file's objective
    // evaluated in double at it, hold the value to some 1%.)
    EXPECT_NEAR(objective, c.least, 0.02 * c.least);
  }
}

// 15 points, 9 candidates, 6 terms, three rows on the coefficients, nearly spanned columns: no
// subset beats the cutoff (9.5249e-24; the best is 1.0583e-23, every subset in rational
// arithmetic), and the answer was "proven optimal" with a point at 1.1363e-23, above it.
TEST_F(Trvperno, AnAnswerAboveItsCutoffIsNoProof) {
  copy_data("no_subset_beats_the_cutoff_under_rows.pno");
  ASSERT_EQ(run("no_subset_beats_the_cutoff_under_rows.pno").status, 0);
  const auto [status, objective] = tim_result();
  EXPECT_NE(status, 1) << objective << "\n" << read("sum.lst");
  EXPECT_TRUE(status == 2 || status == 3 || status == 5) << read("sum.lst");
}

// A best-subset file of the test data and its best subset, in rational arithmetic (`candidates`
// binaries first among its variables).
struct KnownBest {
  const char* file;
  std::size_t candidates;
  std::vector<int> best;
};

int Trvperno::status_at_best(const KnownBest& c) {
  copy_data(c.file);
  EXPECT_EQ(run(c.file).status, 0);
  const auto [status, objective] = tim_result();
  if (status == 1) {
    EXPECT_EQ(switched_on(2 * c.candidates, c.candidates), c.best) << objective << "\n" << read("sum.lst");
  }
  return status;
}

void Trvperno::expect_statuses_at_best(const std::vector<KnownBest>& cases, const std::vector<int>& allowed) {
  for (const KnownBest& c : cases) {
    SCOPED_TRACE(c.file);
    const int status = status_at_best(c);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), status), allowed.end()) << "status " << status << "\n"
                                                                                << read("sum.lst");
  }
}

// Rows whose constants are some 1e-9 and 1e-10 (outputs of 1e-8): fits that broke them by
// 3e-10 (5% of their terms) were taken to keep them, and {1, 2, 3, 4, 7}, whose least value under
// the rows is 8.2e-19 and 2.7e-19, was "proven optimal" below cutoffs of 9.1e-24 and 5.7e-34. The
// cutoffs lie 1e-7 above the best subsets' least values (every subset in rational arithmetic):
// "proven infeasible" and the best subset are both true answers.
TEST_F(Trvperno, RowsOfSmallConstantsAreKeptToTheirOwnScale) {
  expect_statuses_at_best(
      {
        {"row_of_1e-9_under_a_cutoff.pno", 7, {1, 2, 3, 5, 7}},
        {"rows_of_1e-10_under_a_cutoff.pno", 9, {1, 2, 4, 7, 8}},
      },
      {1, 2, 3, 5});
}

// Subsets whose fits in double carry more rounding than the margin, against the best one's (the
// best value under a cutoff, every subset in rational arithmetic):
// - 17 points, 6 candidates, 4 terms, a column 1e-11 of its length off the others' span, values
//   1e-9 of the output's sum of squares: {1, 3, 5, 6} (7.1949e-25) was "proven optimal" over
//   {1, 2, 3, 6} (7.1397e-25), the fits of both 7.2e-25 with rounding bounds of 2.3e-23;
// - 15 points, 8 candidates, 7 terms, columns 1e-16 to 1e-11 off the span: {1, ..., 7}
//   (1.7161e-4) over {1, 2, 3, 5, 6, 7, 8} (1.3139e-4);
// - 18 points, 9 candidates, 5 terms, a column 3.8e-13 off, outputs of 1e14: the best,
//   {3, 4, 6, 7, 9} (2.7379e13), has no point in double below the cutoff (4.1e13), and the answer
//   was {4, 5, 6, 7, 9} (2.7700e13), or "not proven" once the best was found.
// The fits in 113 bits decide them.
TEST_F(Trvperno, CloseCallsBeyondTheRoundingOfDoubleAreDecidedIn113Bits) {
  expect_statuses_at_best(
      {
        {"columns_apart_by_1e-11_near_interpolation.pno", 6, {1, 2, 3, 6}},
        {"columns_apart_by_1e-16_to_1e-11.pno", 8, {1, 2, 3, 5, 6, 7, 8}},
        {"point_above_the_cutoff_at_the_best_subset.pno", 9, {3, 4, 6, 7, 9}},
      },
      {1});
}

// Columns of unlike sizes that nearly cancel: the rounding of the large ones' entries in the Gram
// matrix swamps what it holds of their distance to one another's span, and values formed from
// it lay far above the sets' least values, with rounding bounds taken at the Gram matrix's own
// minimisers (every subset in rational arithmetic):
// - 17 points, 8 candidates, 4 terms, columns of sizes 139 and 9e4 cancelling (coefficients -7.3,
//   7.3, -7.3 in the best subset {2, 4, 5, 6}, 1.26711e-11): {2, 3, 4, 5, 6, 8} came out 3.6e-11
//   (its least value is 1.2e-11) with a bound of 3e-15, its node was pruned, and {1, 5, 6, 7}
//   (1.26757e-11) was "proven optimal";
// - 15 points, 7 candidates, 3 terms: {2, 4, 5} came out 2.5e6 where its least value, 0.0059,
//   beats the cutoff (0.0065), and the answer was "proven infeasible".
TEST_F(Trvperno, NodesTheGramMatrixCannotResolveAreNotPrunedOnIt) {
  expect_statuses_at_best(
      {
        {"small_column_cancelling_large_ones.pno", 8, {2, 4, 5, 6}},
        {"columns_cancelling_beyond_the_gram_matrix_under_a_cutoff.pno", 7, {2, 4, 5}},
      },
      {1, 3});
}

// 19 points of one input on [0.5, 0.51], 7 candidates, 5 terms, an output of some 1e12 and 15
// lower bounds at bounding points that bind hard: the best subsets fit with coefficients of 1e17
// to 1e18, at their bounds, far beyond what the Gram matrix resolves. The best, {1, 2, 4, 6, 7},
// has 4.71996337e16 (every subset in rational arithmetic), and its fit under the rows from the
// data could not be decided; the best value's own fit carried rounding far beyond the margin, and
// a subset whose free fit lay within that range was passed over as a tie: {1, 2, 3, 4, 7}
// (4.72285e16) was "proven optimal", and under a cutoff of 4.71996340e16 the answer was "proven
// infeasible".
TEST_F(Trvperno, SubsetsUndecidedUnderBindingRowsAreNoTies) {
  expect_statuses_at_best(
      {
        {"rows_binding_at_coefficient_bounds.pno", 7, {1, 2, 4, 6, 7}},
        {"rows_binding_at_coefficient_bounds_under_a_cutoff.pno", 7, {1, 2, 4, 6, 7}},
      },
      {1, 3, 5});
}

// 34 points, 9 candidates, 7 terms, an output of some 2e8 (its sum of squares 1.6e18, the margin
// 2e5) and coefficients at their bounds: the best subset's fit under its bounds could not be had,
// and with the margin standing for its value every other subset was passed over as a tie:
// {1, 3, 4, 5, 6, 8, 9} (2651.48) was "proven optimal" where {1, 2, 3, 4, 5, 6, 7} has 2650.79
// (every subset in rational arithmetic).
TEST_F(Trvperno, TheMarginIsNoTieWhereTheBestValueIsOnlyItsPoint) {
  const KnownBest best{"answer_point_only_at_coefficient_bounds.pno", 9, {1, 2, 3, 4, 5, 6, 7}};
  const int status = status_at_best(best);
  EXPECT_TRUE(status == 1 || status == 3) << read("sum.lst");
}

// Exact data from a law of 5 of 6 candidates (34 points, the output scaled by 3514.88) whose
// lower bound at a bounding point equals what a custom constraint allows there: the two rows are
// parallel and leave between them a band narrower than their rounding, which the law's fits keep
// to rounding. No fit under the rows could be solved between them, and the answer was "no
// feasible point found, nothing proven" (which ends a run).
TEST_F(Trvperno, RowsMeetingToRoundingLeaveTheLawsFit) {
  copy_data("lower_bound_meeting_a_custom_constraint.pno");
  ASSERT_EQ(run("lower_bound_meeting_a_custom_constraint.pno").status, 0);
  const auto [status, objective] = tim_result();
  EXPECT_TRUE(status == 1 || status == 3) << read("sum.lst");
  EXPECT_LT(objective, 1e-20) << read("sum.lst");
}

// An unscaled output of some 3e-8 (20 points on a narrow range), 8 candidates, one term, and a
// band of lower and upper bounds at 9 bounding points that no single term meets (every subset
// in rational arithmetic). The linear program that tells a band from none keeps its rows to an
// absolute 1e-7, which took rows of constants 3e-8 for kept: "no feasible point found, nothing
// proven" (which ends a run) where no subset is feasible.
TEST_F(Trvperno, RowsOfSmallOutputsThatNoSubsetMeetsAreProvenInfeasible) {
  copy_data("band_of_1e-8_no_single_term_meets.pno");
  ASSERT_EQ(run("band_of_1e-8_no_single_term_meets.pno").status, 0);
  EXPECT_EQ(tim_result().first, 2) << read("sum.lst");
}

// 16 points of two inputs on [0.5, 0.525] x [0.5, 0.55], an unscaled output of some 1e-8, 12
// candidates, 7 terms and two rows from a custom constraint: the subsets' fits under the rows
// carry rounding far beyond the margin. A subset whose point in double lay below the best one's
// was taken for the better one on that point alone; the point kept the rows only to a share of
// their terms, and the subset's own fit in 113 bits lay above the best one's, which was lost:
// {2, 3, 6, 7, 9, 10, 11} (4.94334e-21) was "proven optimal" where {1, 3, 4, 5, 7, 8, 11} has
// 4.85212e-21 (every subset in rational arithmetic).
TEST_F(Trvperno, APointKeepingRowsOnlyToRoundingDoesNotReplaceTheBestSubset) {
  const KnownBest best{"small_output_point_below_its_fit_under_rows.pno", 12, {1, 3, 4, 5, 7, 8, 11}};
  const int status = status_at_best(best);
  EXPECT_TRUE(status == 1 || status == 3) << read("sum.lst");
}

// Largest relative errors on nearly dependent columns, against the least value of each subset
// from another solver (GLPK, on the columns made orthonormal, each answer's point worked out in
// rational arithmetic; for the first file also the largest levelled error over all references
// of four points, in rational arithmetic).
// - x, x^2, x^3 and 1 on x in [1000, 1010], three terms (an integer output of -22 .. -57, 51
//   points): coefficients of some 1e6 cancel in every row. Clp's vertices keep the rows only to
//   its tolerance (the answer broke one by 7.5e-3 on terms of 7e6, past the answer's check:
//   "numerical failure"), and the coefficients' bounds of 1e31 turned reduced costs of rounding
//   size into no bound at all. Subsets: {1, 2, 3} 1.5955050504, then 1.5969, 1.5983, 1.5997.
// - Five columns on a narrow range, all five terms: one column lies some 1e-12 of its length from
//   the others' span and was held at 0, a program whose value (3.0919) is not the subset's
//   (3.0238 is reached): it is not proven.
TEST_F(Trvperno, LargestErrorsOnNearlyDependentColumnsAreProvenOnlyWhereTrue) {
  struct Case {
    const char* file;
    std::size_t binaries, variables;
    double best;
    std::vector<int> subset;
    bool proven;  // as the program proves it now
  };
  const Case cases[] = {
      {"largest_relative_error_of_powers_on_a_narrow_range.pno", 4, 9, 1.59550505039713, {1, 2, 3}, true},
      {"largest_relative_error_with_a_column_nearly_spanned.pno", 5, 11, 3.0238053134, {1, 2, 3, 4, 5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    copy_data(c.file);
    ASSERT_EQ(run(c.file).status, 0);
    const auto [status, objective] = tim_result();
    const std::string summary = read("sum.lst");
    EXPECT_TRUE(status == 1 || status == 3) << summary;
    if (c.proven) {
      EXPECT_EQ(status, 1) << summary;
    }
    if (status == 1) {
      EXPECT_NEAR(objective, c.best, 1e-6 * (1 + c.best)) << summary;
      EXPECT_EQ(switched_on(c.variables, c.binaries), c.subset);
    }
    EXPECT_EQ(summary.find("breaks"), std::string::npos) << summary;
  }
}

// Least squares under bounding rows (nine points, 41 candidates, three terms) where one candidate
// nearly repeats another (x1 and x1 + 1e-9 x1^2): together they fit with coefficients of some
// 5e9 that nearly cancel. Such a fit from the data was taken to keep the rows because each broke
// them by less than a share of its terms, and the answer broke a bounding row by 13.6 (0.156 of
// its scale): "numerical failure". The best subset under the rows (every subset's least value in
// 60-digit arithmetic, 100 digits for the hardest, under every active set of at most three rows)
// is {5, 13, 41}.
TEST_F(Trvperno, BoundingRowsOnANearlyRepeatedColumnAreKeptByTheAnswer) {
  const char* file = "bounding_rows_on_a_nearly_repeated_column.pno";
  copy_data(file);
  ASSERT_EQ(run(file).status, 0);
  const auto [status, objective] = tim_result();
  const std::string summary = read("sum.lst");
  EXPECT_TRUE(status == 1 || status == 3) << summary;
  EXPECT_EQ(summary.find("breaks"), std::string::npos) << summary;
  if (status == 1) {
    EXPECT_NEAR(objective, 94.7187286097, 1e-6 * 94.72) << summary;
    EXPECT_EQ(switched_on(82, 41), (std::vector<int>{5, 13, 41})) << summary;
  }
}

// Outputs of some 1e153: their squares overflow, the objective's constant is infinite, and every
// subset's value with it; the search compared them all as no better than none and answered
// "proven infeasible", though the rows (on the coefficients alone) are those of a file whose best
// subset it proves. Nothing is solved: a numerical failure.
TEST_F(Trvperno, AnObjectiveThatOverflowsProvesNothing) {
  copy_data("outputs_whose_squares_overflow.pno");
  ASSERT_EQ(run("outputs_whose_squares_overflow.pno").status, 0);
  const auto [status, objective] = tim_result();
  EXPECT_EQ(status, 6) << objective << "\n" << read("sum.lst");
  EXPECT_NE(read("sum.lst").find("overflows"), std::string::npos) << read("sum.lst");
}

// A best-subset file with fewer data rows (14) than candidates (22), one term, group rules: a
// node with more free columns than rows has no unique fit, and the search used to stop there
// after five nodes, answering "not proven" with a poor term that its caller then took. The
// children of such a node are searched instead: the best single term, as every subset tried
// one by one shows, proven.
TEST_F(Trvperno, FewerRowsThanCandidatesFindsAndProvesTheBestSubset) {
  copy_data("few_rows.pno");
  ASSERT_EQ(run("few_rows.pno").status, 0);
  EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos) << read("sum.lst");
  EXPECT_EQ(switched_on(25, 25), (std::vector<int>{21}));
  const auto [status, objective] = tim_result();
  EXPECT_EQ(status, 1);
  EXPECT_NEAR(objective, 2.034206752181312e11, 1e-6 * 2.034206752181312e11);
}

// A search that cannot close within its limit answers in time with the best subset it has seen,
// not proven.
TEST_F(Trvperno, HardFileWithASmallLimitAnswersItsBestSubsetNotProven) {
  // The limit counts from the program's start: under the sanitizers on a busy machine reading and
  // setting up the file can take the whole of it, and the search then rightly finds nothing.
  TREVO_RELEASE_ONLY("a 2 s limit that must leave the search time to find a subset");
  // Pure noise over 90 candidates, exactly 20 terms: the bounds prune little of some 5e19 subsets.
  const trv::test::Data d = trv::test::make_data(120, 90, 3, {}, 1.0);
  trv::test::SubsetCase c{trv::test::Crit::mse, 20};
  c.equality = true;
  std::string text = trv::test::surrogate_text(d, c);
  const std::string limit = " maxtime: " + trv::test::lr(100);
  ASSERT_NE(text.find(limit), std::string::npos);
  text.replace(text.find(limit), limit.size(), " maxtime: " + trv::test::lr(2));
  write("hard.pno", text);
  ASSERT_EQ(run("hard.pno").status, 0);
  const std::string sum = read("sum.lst");
  EXPECT_NE(sum.find("Status 3: feasible, not proven optimal"), std::string::npos) << sum;
  EXPECT_NE(sum.find("Proof: limit reached, not proven"), std::string::npos) << sum;
  const auto best = records("The best solution found", 180);
  ASSERT_EQ(best.size(), 180u);
  int terms = 0;
  for (int j = 0; j < 90; ++j) terms += best[static_cast<std::size_t>(j)].second > 0.5 ? 1 : 0;
  EXPECT_EQ(terms, 20);
}

// A system that refuses every new thread (a limit on processes or threads) leaves the search
// without its watchdog: the program still answers, and as it does with its threads.
TEST_F(Trvperno, ASystemThatRefusesThreadsStillGetsTheAnswer) {
  const trv::test::Data d = trv::test::make_data(10, 4, 9, {{0, 1.0}, {3, 1.0}}, 0.2);
  write("surrogate.pno", trv::test::surrogate_text(d, {trv::test::Crit::bic, 2, 0.05}));
  ASSERT_EQ(run("surrogate.pno").status, 0);
  const std::string with_threads = read("res.lst") + read("sum.lst");
  fs::remove(dir_ / "surrogate.subsets");
  // The sanitizers' runtime would otherwise insist on coming first.
  const ProgramRun refused =
      run("surrogate.pno", TRVPERNO, std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='") + REFUSE_THREADS + "'");
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_EQ(refused.err.find("terminate"), std::string::npos) << refused.err;
  EXPECT_EQ(read("res.lst") + read("sum.lst"), with_threads);
}

TEST_F(Trvperno, SameFileSameFiles) {
  const trv::test::Data d = trv::test::make_data(10, 4, 9, {{0, 1.0}, {3, 1.0}}, 0.2);
  write("surrogate.pno", trv::test::surrogate_text(d, {trv::test::Crit::bic, 2, 0.05}));
  ASSERT_EQ(run("surrogate.pno").status, 0);
  const std::string first = read("tim.lst") + read("res.lst") + read("sum.lst");
  // The search leaves its record beside the file; without it the same files again.
  ASSERT_TRUE(fs::remove(dir_ / "surrogate.subsets"));
  ASSERT_EQ(run("surrogate.pno").status, 0);
  EXPECT_EQ(read("tim.lst") + read("res.lst") + read("sum.lst"), first);
  // With it (the same problem, no row added) the same answer from the record, without a tree; a
  // record spoilt is ignored.
  const std::string answer = read("res.lst");
  ASSERT_EQ(run("surrogate.pno").status, 0);
  EXPECT_EQ(read("res.lst"), answer);
  EXPECT_NE(read("sum.lst").find("Proof: the subsets the same problem with fewer rows kept"), std::string::npos);
  write("surrogate.subsets", read("surrogate.subsets").substr(0, 100));
  ASSERT_EQ(run("surrogate.pno").status, 0);
  EXPECT_EQ(read("tim.lst") + read("res.lst") + read("sum.lst"), first);
  // A file of another kind under that name is neither read nor replaced.
  write("surrogate.subsets", "notes of my own\n");
  ASSERT_EQ(run("surrogate.pno").status, 0);
  EXPECT_EQ(read("tim.lst") + read("res.lst") + read("sum.lst"), first);
  EXPECT_EQ(read("surrogate.subsets"), "notes of my own\n");
}

// Without a scratch directory the records stay in the start directory from run to run: one that
// an earlier build of the program wrote (no line of this build after its head) is not trusted, and
// this build's record takes its place.
TEST_F(Trvperno, ARecordOfAnotherBuildIsNotTrusted) {
  const trv::test::Data d = trv::test::make_data(10, 4, 9, {{0, 1.0}, {3, 1.0}}, 0.2);
  write("surrogate.pno", trv::test::surrogate_text(d, {trv::test::Crit::bic, 2, 0.05}));
  ASSERT_EQ(run("surrogate.pno").status, 0);
  const std::string answer = read("res.lst");
  const std::string ours = read("surrogate.subsets");
  const std::size_t head = ours.find('\n') + 1, build = ours.find('\n', head) + 1;
  ASSERT_GT(build, head);
  for (const std::string& line : {std::string(), std::string("built Mon Jan  5 09:00:00 UTC 2026\n")}) {
    SCOPED_TRACE(line);
    write("surrogate.subsets", ours.substr(0, head) + line + ours.substr(build));
    ASSERT_EQ(run("surrogate.pno").status, 0);
    EXPECT_EQ(read("res.lst"), answer);
    EXPECT_EQ(read("sum.lst").find("the subsets the same problem with fewer rows kept"), std::string::npos) << read("sum.lst");
    EXPECT_EQ(read("surrogate.subsets"), ours);
  }
}

TEST_F(Trvperno, InputErrorsAndUnreadableFiles) {
  write("bad.pno", "VARIABLES a ;\nOBJ: minimize a + zz ;\n");
  write("tim.lst", "stale\n");
  ProgramRun r = run("bad.pno");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.pno: 2:19: unknown name \"zz\""), std::string::npos) << r.err;
  EXPECT_NE(read("sum.lst").find("unknown name"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "tim.lst"));
  EXPECT_FALSE(fs::exists(dir_ / "res.lst"));
  r = run("missing.pno");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot be opened"), std::string::npos);

  // Only a regular file with a model in it is read: a FIFO (which would block), a device that never
  // ends, a directory and an empty file are input errors.
  ASSERT_EQ(mkfifo((dir_ / "fifo.pno").c_str(), 0600), 0);
  fs::create_directory(dir_ / "dir.pno");
  fs::create_symlink("/dev/zero", dir_ / "zero.pno");
  write("empty.pno", "");
  write("blank.pno", " \n\t\r\n");
  // The head of a file cut short, and a file whose only line ends are CRs (its first comment runs on).
  write("head.pno", "// file written by TREVO\n\nOPTIONS{\nprlevel: 0;\n}\n");
  write("cr.pno", "// file written by TREVO\rVARIABLES x ;\rLOWER_BOUNDS{ x: 1; }\rOBJ: minimize x ;\r");
  // A best-subset file cut just before its objective: its rows alone would be "optimal" at 0.
  {
    std::istringstream in(data("few_rows.pno"));
    std::string text, line;
    while (std::getline(in, line) && !line.starts_with("OBJ:")) text += line + "\n";
    ASSERT_TRUE(line.starts_with("OBJ:"));
    write("cut.pno", text);
  }
  const std::pair<const char*, const char*> refused[] = {
      {"fifo.pno", "is not a regular file"}, {"dir.pno", "is not a regular file"},
      {"zero.pno", "is not a regular file"}, {"/dev/zero", "is not a regular file"},
      {"empty.pno", "is empty"},             {"blank.pno", "is empty"},
      {"head.pno", "holds no model"},        {"cr.pno", "holds no model"},
      {"cut.pno", "holds no objective"},
  };
  for (const auto& [file, words] : refused) {
    r = run(file);
    EXPECT_EQ(r.status, 2) << file;
    EXPECT_NE(r.err.find(words), std::string::npos) << file << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "tim.lst")) << file;
  }

  // The file's own text in a message (a name of 100,000 characters, a terminal escape) is quoted
  // short and without control characters, on the console and in "sum.lst"; the place stays.
  write("long.pno", "VARIABLES a ;\nOBJ: minimize a + " + std::string(100000, 'q') + " ;\n");
  write("escape.pno", "VARIABLES a ;\nOBJ: minimize a + \x1b[2J\x07 ;\n");
  for (const char* file : {"long.pno", "escape.pno"}) {
    r = run(file);
    EXPECT_EQ(r.status, 2) << file;
    for (const std::string& text : {r.err, read("sum.lst")}) {
      EXPECT_LT(text.size(), 600u) << file;
      EXPECT_NE(text.find(std::string(file) + ": 2:"), std::string::npos) << file << ": " << text;
      EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; }), 0)
          << file << ": " << text;
    }
  }
}

// Files that used to crash the program, abort inside a solver or claim a proof they do not
// have: each is refused as an input error or answered with an honest status and sentence.
TEST_F(Trvperno, HostileFilesGetHonestAnswers) {
  std::string chain = "x";
  for (int k = 1; k < 10000; ++k) chain += "*x";
  const std::string digits = "1" + std::string(400, '0');
  const struct {
    const char* name;
    std::string text;
    int exit_status;  // of the program
    int status;       // in tim.lst (exit status 0 only)
    const char* says;  // in sum.lst
  } cases[] = {
      {"a product of 10,000 factors", "VARIABLES x ;\nUPPER_BOUNDS{ x: 2; }\nOBJ: maximize " + chain + " ;\n", 2, 0,
       "too many factors"},
      {"a power chain of 300 factors", "VARIABLES x ;\nOBJ: maximize x" + [] {
         std::string t;
         for (int k = 0; k < 300; ++k) t += "^1";
         return t;
       }() + " ;\n", 2, 0, "too many factors"},
      {"an infinite lower bound", "VARIABLES x ;\nLOWER_BOUNDS{ x: Infinity; }\nOBJ: minimize x ;\n", 0, 2,
       "leave no finite value"},
      {"a lower bound of 400 digits", "VARIABLES x ;\nLOWER_BOUNDS{ x: " + digits + "; }\nOBJ: minimize x ;\n", 0, 2,
       "leave no finite value"},
      {"an upper bound of 400 digits", "VARIABLES x ;\nLOWER_BOUNDS{ x: 1; }\nUPPER_BOUNDS{ x: " + digits +
       "; }\nOBJ: minimize x ;\n", 0, 1, "Status 1: proven optimal"},
      {"a finite bound beyond the solvers' range",
       "VARIABLES x , y ;\nLOWER_BOUNDS{ x: 1e300; }\nEQUATIONS e ;\ne: x + y >= 2 ;\nOBJ: minimize x + y ;\n", 0, 6,
       "1e19 or more"},
      {"an objective that overflows", "VARIABLES x ;\nLOWER_BOUNDS{ x: 0; }\nUPPER_BOUNDS{ x: 1000; }\nOBJ: maximize exp(x) ;\n",
       0, 6, "not a finite number"},
      // The search's NLP solves keep iterating towards exp(x) <= 0 and look at no clock: a limit
      // below 0 is no time, not none, and the program answers at once.
      {"a negative time limit", "OPTIONS{ maxtime: -1; }\nVARIABLES x ;\nEQUATIONS e ;\ne: exp(x) <= 0 ;\nOBJ: minimize x ;\n",
       0, 4, "ended the search before it answered"},
      {"an unbounded linear program", "VARIABLES x , y ;\nEQUATIONS e ;\ne: x - y <= 1 ;\nOBJ: maximize x + y ;\n", 0, 7,
       "Status 7: unbounded"},
      // Variables bounded on one side only: Cbc handed back a point far out along the ray as optimal.
      {"an unbounded linear program over a half-line",
       "VARIABLES x ;\nLOWER_BOUNDS{ x: 300; }\nEQUATIONS e ;\ne: 0.01*x - 3 >= 1 ;\nOBJ: maximize x ;\n", 0, 7,
       "Status 7: unbounded"},
      // x = b = 1 is feasible: Cbc called the problem infeasible when its relaxation had no bound.
      {"a mixed-integer program whose relaxation is unbounded",
       "BINARY_VARIABLES b ;\nVARIABLES x ;\nLOWER_BOUNDS{ x: 0; }\nEQUATIONS e ;\ne: x - b >= 0 ;\n"
       "OBJ: maximize x + b ;\n", 0, 5, "nothing is proven"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("case.pno", c.text);
    const ProgramRun r = run("case.pno");
    ASSERT_EQ(r.status, c.exit_status) << r.err;
    EXPECT_NE(read("sum.lst").find(c.says), std::string::npos) << read("sum.lst");
    if (c.exit_status != 0) continue;
    // The ninth value of tim.lst (the objective before it may be Infinity).
    std::istringstream tim(read("tim.lst"));
    std::string value;
    for (int k = 0; k < 9; ++k) ASSERT_TRUE(tim >> value);
    EXPECT_EQ(value, std::to_string(c.status));
  }
}

// A long optimizer run does not outlive the program that started it: killed outright (the
// optimizer ends itself) or stopped by SIGTERM (the waiting side ends the optimizer's group).
TEST_F(Trvperno, EndsWithTheProgramThatStartedIt) {
  // A 30-input search whose certificate cannot close: it would run its full 30 s.
  std::string t = "OPTIONS{\nprlevel: 0;\nmaxtime: 30;\n}\nVARIABLES x1";
  for (int i = 2; i <= 30; ++i) t += " , x" + std::to_string(i);
  t += " ;\nLOWER_BOUNDS{\n";
  for (int i = 1; i <= 30; ++i) t += "x" + std::to_string(i) + ": 0;\n";
  t += "}\nUPPER_BOUNDS{\n";
  for (int i = 1; i <= 30; ++i) t += "x" + std::to_string(i) + ": 1;\n";
  t += "}\nOBJ: maximize 0";
  for (int k = 0; k < 1500; ++k) {
    t += " + (" + std::to_string((k * 37 % 19) / 9.0 - 1.0) + ")*sin(3*x" + std::to_string(1 + k % 30) + "*x" +
         std::to_string(1 + (k * 7) % 30) + ")";
  }
  write("long.pno", t + " ;\n");
  for (const int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig);
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      trv::end_children_on_signals();
      trv::run_program({TRVPERNO, "long.pno"}, dir_);
      std::_Exit(0);
    }
    // The optimizer: the process whose parent is the runner.
    pid_t optimizer = 0;
    for (int i = 0; i < 500 && optimizer == 0; ++i) {
      ::usleep(10000);
      for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(trvperno)") == std::string::npos) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == runner) optimizer = static_cast<pid_t>(std::stol(name));
      }
    }
    ASSERT_NE(optimizer, 0);
    ::usleep(1000000);  // well into its search
    ::kill(runner, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      std::ifstream stat("/proc/" + std::to_string(optimizer) + "/stat");
      std::string line;
      gone = !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
      if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "the optimizer " << optimizer << " still runs";
  }
}

// trvperno is built without the fall-backs on Cbc and Bonmin: a file that needs one is answered by
// trvperno-solvers in its place, with exactly the files, statuses and console line that program
// gives on its own.
TEST_F(Trvperno, FilesForTheFallBacksAreAnsweredAsByTheProgramWithThem) {
  const std::string options = "OPTIONS{\nprlevel: 1;\nmaxtime: 60;\n}\n";
  const struct {
    const char* name;
    std::string text;
    const char* says;  // in sum.lst
  } cases[] = {
      {"a linear program", options + "VARIABLES x , y ;\nLOWER_BOUNDS{ x: 0; y: 0; }\nEQUATIONS e ;\n"
       "e: x + 2*y <= 4 ;\nOBJ: maximize 3*x + y ;\n", "Status 1: proven optimal"},
      {"an unbounded linear program", options + "VARIABLES x , y ;\nEQUATIONS e ;\ne: x - y <= 1 ;\n"
       "OBJ: maximize x + y ;\n", "Status 7: unbounded"},
      {"a mixed-integer linear program", options + "BINARY_VARIABLES b1 , b2 , b3 ;\nEQUATIONS e ;\n"
       "e: 3*b1 + 4*b2 + 5*b3 <= 8 ;\nOBJ: maximize 4*b1 + 5*b2 + 7*b3 ;\n", "Class: mixed-integer linear program"},
      {"a convex quadratic program with a binary", options + "BINARY_VARIABLES y ;\nVARIABLES x ;\n"
       "LOWER_BOUNDS{ x: -10; }\nUPPER_BOUNDS{ x: 10; }\nEQUATIONS c1 , c2 ;\nc1: x - 10*y <= 0 ;\n"
       "c2: x^2 + x <= 20 ;\nOBJ: minimize (x - 3)^2 + 2*y ;\n", "Back end: Bonmin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("case.pno", c.text);
    const ProgramRun light = run("case.pno");
    ASSERT_EQ(light.status, 0) << light.err;
    EXPECT_NE(read("sum.lst").find(c.says), std::string::npos) << read("sum.lst");
    const std::string files = read("tim.lst") + read("res.lst") + read("sum.lst");
    const ProgramRun full = run("case.pno", TRVPERNO_SOLVERS);
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(light.out, full.out);
    EXPECT_NE(light.out.find("trvperno: case.pno: status"), std::string::npos) << light.out;
    EXPECT_EQ(files, read("tim.lst") + read("res.lst") + read("sum.lst"));
  }
}

// Without trvperno-solvers beside it, trvperno still answers what it solves itself, and a file that
// needs a fall-back ends with its own exit status and a message, not with results.
TEST_F(Trvperno, AMissingProgramWithTheFallBacksIsAnInstallationError) {
  fs::create_directories(dir_ / "alone" / "bin");
  const fs::path copy = dir_ / "alone" / "bin" / "trvperno";
  fs::copy_file(TRVPERNO, copy);
  const trv::test::Data d = trv::test::make_data(10, 3, 2, {{1, 2.0}}, 0.1);
  write("surrogate.pno", trv::test::surrogate_text(d, {trv::test::Crit::bic, 1, 0.01}));
  ProgramRun r = run("surrogate.pno", copy.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos);

  write("lp.pno", "VARIABLES x ;\nLOWER_BOUNDS{ x: 1; }\nEQUATIONS e ;\ne: x <= 3 ;\nOBJ: minimize x ;\n");
  write("tim.lst", "stale\n");
  r = run("lp.pno", copy.string());
  EXPECT_EQ(r.status, 5);
  const std::string where = (dir_ / "alone" / "libexec" / "trevo" / "trvperno-solvers").string();
  EXPECT_NE(r.err.find("lp.pno: the problem needs the solvers of " + where + ", which cannot be started"),
            std::string::npos)
      << r.err;
  EXPECT_NE(read("sum.lst").find("Installation error: lp.pno:"), std::string::npos) << read("sum.lst");
  EXPECT_FALSE(fs::exists(dir_ / "tim.lst"));
  EXPECT_FALSE(fs::exists(dir_ / "res.lst"));
}

TEST_F(Trvperno, ResultFilesThatCannotBeWritten) {
  write("olr.pno", trv::test::olr_text(trv::test::make_data(4, 2, 1, {{0, 1.0}}, 0.1), {1, 2}));
  fs::create_directory(dir_ / "res.lst");  // a directory stands where a result file must go
  fs::create_directory(dir_ / "res.lst" / "keep");
  EXPECT_EQ(run("olr.pno").status, 3);
}

}  // namespace
