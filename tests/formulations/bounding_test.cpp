// The bounding-point search of constrained regression: "conreg.pno" against golden files, every
// ending of its run against the scripted stand-in program (tests/data/formulations/fake_perno),
// and crfind's trials and searches on a store set up by a run with z = x1 + x2 on [1, 3]^2.
//
// Golden files are rewritten from the current writer when TREVO_UPDATE_GOLDEN is set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/process.h"
#include "basis/evaluate.h"
#include "basis/expression/expression.h"
#include "driver/run.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "control/vector_setters.h"
#include "formulations/bounding_model.h"
#include "formulations/gams_files.h"
#include "formulations/perno_files.h"
#include "modeling/bounding.h"
#include "model.h"
#include "pno_reader.h"
#include "support/store_fixture.h"
#include "support/text_files.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

const fs::path data_dir = fs::path(TREVO_TEST_DATA) / "formulations";

using test::leave_answer;
using test::read_file;
using test::write_file;

// A result listing of the bounding search: one solution block per point (x1, x2).
std::string solutions(const std::vector<std::pair<double, double>>& points) {
  std::ostringstream r;
  r << " *** trvperno results for conreg.pno ***\n Status 1: optimal\n";
  int n = 0;
  for (const auto& [a, b] : points) {
    ++n;
    r << "\n Solution " << n << " of " << points.size() << "\n >>> Objective value is: " << a + b
      << "\n Variable  Index  Value\n ------------------------------\n trv_z 1 " << a + b << "\n x1 2 " << a
      << "\n x2 3 " << b << "\n";
  }
  return r.str();
}

std::string tim_with_status(int status) { return "trvperno 3 0 1 2 0 6 1 " + std::to_string(status) + " 0\n"; }

class Bounding : public StoreInTempDir {
 protected:
  void SetUp() override {
    StoreInTempDir::SetUp();
    set_cpu_clock([] { return 0.0; });
    // The run sets the store up (bases, bounding records); the model is set by the test.
    RunSteps steps;
    steps.build_all_outputs = [](Store&) {};
    set_run_steps(steps);
    ASSERT_EQ(trv_set_int("ninputs", 2), 0);
    ASSERT_EQ(trv_set_int("noutputs", 1), 0);
    ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>{1, 1}), 0);
    ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>{3, 3}), 0);
    std::vector<double> block;
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) block.insert(block.end(), {double(a), double(b), double(a + b)});
    ASSERT_EQ(trv_set_int("ndata", 9), 0);
    ASSERT_EQ(trv_set_realvec("data", block), 0);
    ASSERT_EQ(trv_set_realvec("zmin", std::vector<double>{3}), 0);
    ASSERT_EQ(trv_set_realvec("zmax", std::vector<double>{5}), 0);
    ASSERT_EQ(trv_set_int("usescratch", 0), 0);
    ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
    trv_run();
    restore_run_steps();
    ASSERT_EQ(s.trvstatus, 0) << console();
    ASSERT_TRUE(s.constrained(1));
    s.trvstatus = s.trv_status_detail = 0;
    model({{"X1", 1.0}, {"X2", 1.0}});

    fake_ = dir_ / "fake";
    fs::create_directories(fake_);
    ::setenv("FAKE_PERNO_DIR", fake_.c_str(), 1);
    s.PERNOEXE = (data_dir / "fake_perno").string();
  }
  void TearDown() override {
    ::unsetenv("FAKE_PERNO_DIR");
    StoreInTempDir::TearDown();
  }

  int basis(const std::string& text) {
    for (int j = 1; j <= s.nbas; ++j)
      if (std::string(s.bastext_f(j)) == text) return j;
    ADD_FAILURE() << "no basis " << text;
    return 1;
  }
  // Output 1's stored model: main basis text -> coefficient.
  void model(const std::vector<std::pair<std::string, double>>& terms) {
    for (int j = 1; j <= s.nbas; ++j) s.best_choice(1, j) = 0, s.best_beta(1, j) = 0;
    for (const auto& [t, c] : terms) {
      const int j = basis(t);
      s.best_choice(1, j) = 1;
      s.best_beta(1, j) = c;
    }
  }
  // What the stand-in leaves: the result files (empty text: not left) and its exit code.
  void answer(const std::string& tim, const std::string& res, int exit_code = 0) {
    leave_answer(fake_, {{"tim.lst", tim}, {"res.lst", res}, {"sum.lst", res.empty() ? "" : "summary\n"}}, exit_code);
  }
  void expect_golden(const std::string& name, const std::string& text) {
    const fs::path p = data_dir / (name + ".golden");
    if (std::getenv("TREVO_UPDATE_GOLDEN")) write_file(p, text);
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(text, read_file(p)) << name;
  }
  CRELEM& record() { return s.crset[0]; }
  // The custom constraint of the search files' cases, and a case: the file, the run's flag and
  // what it sets.
  void with_custom_constraint() {
    ASSERT_EQ(trv_mem_ensure_c8192(s.customcon, 1), 0);
    s.customcon(1) = "z1 - x1**2 - 2";
    s.crncustom = 1;
  }
  struct FileCase {
    std::string name;
    int runflag;
    std::function<void()> setup;
  };

  fs::path fake_;
};

TEST_F(Bounding, SearchFilesMatchGolden) {
  with_custom_constraint();
  const FileCase cases[] = {
      {"conreg_max", 2,
       [&] {
         s.allowcplex = true;
         s.print_perno_out = true;
         s.deltaterm = s.shortcut = false;
       }},
      {"conreg_min_options", 1,
       [&] {
         s.allowcplex = false;
         s.print_perno_out = false;
         s.shortcut = true;
         s.crnviol = 3;
       }},
      {"conreg_custom", 3, [] {}},
      {"conreg_custom_no_terms", 3, [&] { model({}); }},
      // A basis text with a sum at its top level is one factor.
      {"conreg_basis_sum", 2,
       [&] {
         model({{"X1", 0.5}, {"X2", -1.25}});
         s.bastext_pno(basis("X2")) = "x2 - x1";
       }},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    std::ostringstream out;
    ASSERT_EQ(write_bounding_pno(s, bounding_model(s, 1, c.runflag, c.runflag == 3 ? 1 : -1), out), 0);
    expect_golden(c.name, out.str());
  }
}

// The bounding search is given what is left of the run's budget, in both spellings.
TEST_F(Bounding, SearchGetsTheTimeLeftOfTheRun) {
  s.maxtime = 1000;
  s.trv_start_time = 0;
  set_cpu_clock([] { return 262.5; });
  std::ostringstream pno, gms;
  ASSERT_EQ(write_bounding_pno(s, bounding_model(s, 1, 1, -1), pno), 0);
  ASSERT_TRUE(write_bounding_gms(s, bounding_model(s, 1, 1, -1), gms));
  EXPECT_EQ(test::written_limit(pno.str(), "maxtime"), 737.5);
  EXPECT_EQ(test::written_limit(gms.str(), "reslim"), 737.5);
}

// The search as the optimizer program reads it, solved by the solver core, against the model
// evaluated on a grid of the box with step 0.01 (the extremes of these models lie on it):
// f = 4 x1 - x1^2 + x2 on [1, 3]^2, with its maximum 7 at (2, 3) and its minimum 4 at (1, 1) and
// (3, 1); the custom constraint z1 - x1**2 - 2 >= crtol under it is 4 x1 - 2 x1^2 + x2 - 2,
// largest (3) at (1, 3).
TEST_F(Bounding, SearchModelSolvesToTheExtremeOnAGrid) {
  with_custom_constraint();
  // The run's bases are x1, x2 and the constant; the constant's text stands in for x1^2.
  model({{"X1", 4.0}, {"1.00", -1.0}, {"X2", 1.0}});
  s.bastext_pno(basis("1.00")) = "x1^2";
  const auto f = [](double a, double b) { return 4 * a - a * a + b; };
  const auto g = [&](double a, double b) { return f(a, b) - a * a - 2; };
  struct Case {
    const char* name;
    int runflag;
    double zmin;
    std::function<double(double, double)> value;
  };
  const Case cases[] = {{"upper bound", 2, 3, f}, {"lower bound", 1, 4.5, f}, {"custom", 3, 3, g},
                        {"lower bound kept everywhere", 1, 3, f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.zmin(1) = c.zmin;
    const BoundingModel bm = bounding_model(s, 1, c.runflag, c.runflag == 3 ? 1 : -1);
    std::ostringstream out;
    ASSERT_EQ(write_bounding_pno(s, bm, out), 0);
    solver::Model m;
    perno::ReadError e;
    ASSERT_TRUE(perno::read_model(out.str(), m, e)) << e.line << ": " << e.message << "\n" << out.str();
    const solver::Result r = solver::solve(m);

    double extreme = bm.maximize ? -1e300 : 1e300;
    for (int a = 100; a <= 300; ++a)
      for (int b = 100; b <= 300; ++b) {
        const double v = c.value(a / 100.0, b / 100.0);
        extreme = bm.maximize ? std::max(extreme, v) : std::min(extreme, v);
      }
    const bool breaks = bm.z_at_most ? extreme <= bm.z_limit : extreme >= bm.z_limit;
    if (!breaks) {
      EXPECT_EQ(r.status, solver::Status::infeasible);
      continue;
    }
    ASSERT_EQ(r.status, solver::Status::optimal);
    ASSERT_FALSE(r.solutions.empty());
    std::map<std::string, double> x;
    for (std::size_t v = 0; v < m.vars.size(); ++v) x[m.vars[v].name] = r.solutions[0].x[v];
    EXPECT_NEAR(x["trv_z"], extreme, 1e-6);
    EXPECT_NEAR(c.value(x["x1"], x["x2"]), extreme, 1e-6);
    for (const char* name : {"x1", "x2"}) {
      EXPECT_GE(x[name], 1 - 1e-9);
      EXPECT_LE(x[name], 3 + 1e-9);
    }
  }
}

TEST_F(Bounding, SearchRunEndings) {
  struct Case {
    std::string name;
    std::string tim, res;
    int exit_code;
    int status, detail, added;
  };
  const std::string good = solutions({{3, 3}, {2, 2}, {3.5, 3}, {3, 2.5}});
  const Case cases[] = {
      // (2, 2) is within the bound, (3.5, 3) outside the box: two of four are added.
      {"solutions", tim_with_status(1), good, 0, 0, 0, 2},
      {"status 4 is a solution", tim_with_status(4), good, 0, 0, 0, 2},
      {"no solution", tim_with_status(2), good, 0, 0, 0, 0},
      {"solver failed", tim_with_status(5), good, 0, 73, 22, 0},
      {"nonzero exit", tim_with_status(1), good, 2, 73, 19, 0},
      {"no res.lst", tim_with_status(1), "", 0, 74, 20, 0},
      {"no tim.lst", "", good, 0, 74, 21, 0},
      {"unreadable tim.lst", "trvperno 1 2\n", good, 0, 127, 244, 0},
      {"no marker", tim_with_status(1), "Status 1\n >>> Objective value is: 6\n", 0, 127, 246, 0},
      {"marker beyond column 50", tim_with_status(1), std::string(50, '-') + " *** \n", 0, 127, 246, 0},
      {"no solution block", tim_with_status(1), " *** results ***\n", 0, 127, 250, 0},
      // A search that found no point and proved nothing (its time limit reached) lists none.
      {"status 4 without a solution", tim_with_status(4), " *** results ***\n Status 4: nothing found\n", 0, 0, 0, 0},
      {"a record short", tim_with_status(1), good.substr(0, good.find(" x2 3")), 0, 127, 249, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.trvstatus = s.trv_status_detail = 0;
    record().crndata = 0;
    // An earlier run's answer in the directory is never taken for this one's.
    write_file("tim.lst", tim_with_status(1));
    write_file("res.lst", good);
    answer(c.tim, c.res, c.exit_code);
    EXPECT_EQ(trvsolveconregpno(s, 1, 2, -1), c.added);
    EXPECT_EQ(s.trvstatus, c.status);
    EXPECT_EQ(s.trv_status_detail, c.detail);
    EXPECT_EQ(record().crndata, c.added);
  }
  EXPECT_EQ(read_file(fake_ / "input.seen"), read_file("conreg.pno"));

  // The points kept: the optimizer's kind, the bound they break, their inputs.
  answer(tim_with_status(1), good);
  record().crndata = 0;
  ASSERT_EQ(trvsolveconregpno(s, 1, 2, -1), 2);
  EXPECT_EQ(record().crflag(1), 3);
  EXPECT_EQ(record().crtype(2), 2);
  EXPECT_EQ(record().crxdata(2, 1), 3);
  EXPECT_EQ(record().crxdata(2, 2), 2.5);

  // Below the lower bound: only points where the model is under 3 - crtol.
  answer(tim_with_status(1), solutions({{1, 1}, {2, 1.5}, {1.5, 1}}));
  record().crndata = 0;
  EXPECT_EQ(trvsolveconregpno(s, 1, 1, -1), 2) << s.trvstatus << " " << s.trv_status_detail;
  EXPECT_EQ(record().crtype(1), 1);
}

TEST_F(Bounding, SearchWallTimeCountsAgainstTheRunClock) {
  // The run clock counts this process's processor time (held at 0 here) and the program's time.
  write_file(fake_ / "sleep", "0.3\n");
  answer(tim_with_status(1), solutions({{3, 3}}));
  s.trv_start_time = trv_timer_start(0.0);
  EXPECT_EQ(trvsolveconregpno(s, 1, 2, -1), 1);
  EXPECT_GE(trv_elapsed(s.trv_start_time), 0.3);
  fs::remove(fake_ / "sleep");
}

TEST_F(Bounding, DebugCopiesCarryTheSearchNumber) {
  s.debug = true;
  answer(tim_with_status(1), solutions({{3, 3}}));
  EXPECT_EQ(trvsolveconregpno(s, 1, 2, -1), 1) << s.trvstatus << " " << s.trv_status_detail;
  for (const char* f : {"conreg1.pno", "conreg1.res", "conreg1.sum", "conreg1.tim"}) EXPECT_TRUE(fs::exists(f)) << f;
  answer(tim_with_status(1), "");
  EXPECT_EQ(trvsolveconregpno(s, 1, 2, -1), 0);
  EXPECT_EQ(s.trvstatus, 74);
  EXPECT_EQ(s.trv_status_detail, 16);
}

TEST_F(Bounding, RandomTrialsKeepTheViolationsTheyFind) {
  s.crrobust = false;
  s.crntrials = 100;
  // z = x1 + x2 breaks both bounds over the box: the trials keep crnviol points of the lower kind
  // (and stop there), with the upper ones found before.
  const int n = crfind(s, 1);
  EXPECT_EQ(s.trvstatus, 0);
  int lo = 0, up = 0;
  for (int p = 1; p <= record().crndata; ++p) {
    EXPECT_EQ(record().crflag(p), 2);
    const double z = record().crxdata(p, 1) + record().crxdata(p, 2);
    if (record().crtype(p) == 1) {
      ++lo;
      EXPECT_LT(z, 3 - s.crtol);
    } else {
      ++up;
      EXPECT_EQ(record().crtype(p), 2);
      EXPECT_GT(z, 5 + s.crtol);
    }
  }
  EXPECT_EQ(lo, s.crnviol);
  EXPECT_LE(up, s.crnviol);
  EXPECT_EQ(n, lo + up);
  EXPECT_EQ(n, record().crndata);

  // The stored points are not counted again under the same model; a model that breaks a stored
  // point for a new kind counts it, though no point is added.
  s.crntrials = 0;
  EXPECT_EQ(crfind(s, 1), 0);
  model({{"1.00", 10.0}});
  const int before = record().crndata;
  EXPECT_EQ(crfind(s, 1), lo);
  EXPECT_EQ(record().crndata, before);
}

TEST_F(Bounding, OptimizerSearchesTheKindsTheTrialsMissed) {
  // The model z = 4 holds at every trial point: each bound goes to the optimizer, which finds
  // a point above zmax for the (wrong) answer given, kept only where the model breaks it.
  model({{"1.00", 4.0}});
  s.crntrials = 20;
  answer(tim_with_status(1), solutions({{3, 3}}));
  EXPECT_EQ(crfind(s, 1), 0);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(record().crndata, 0);
  EXPECT_TRUE(fs::exists(fake_ / "input.seen"));

  model({{"1.00", 6.0}});
  s.crntrials = 0;
  EXPECT_EQ(crfind(s, 1), 1);
  EXPECT_EQ(record().crflag(1), 3);
  EXPECT_EQ(record().crtype(1), 2);

  // A model with a basis no optimizer file can spell: random trials only, one warning.
  s.nprbfbas = 1;
  s.trv_prbf_first = basis("X1");
  model({{"X1", 3.0}});
  fs::remove(fake_ / "input.seen");
  const int warnings_before = static_cast<int>(console().find("Warning: "));
  EXPECT_EQ(warnings_before, -1);
  crfind(s, 1);
  crfind(s, 1);
  EXPECT_FALSE(fs::exists(fake_ / "input.seen"));
  const std::string out = console();
  const auto first = out.find("Warning: ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("Warning: ", first + 1), std::string::npos);
}

// The bounds are guaranteed only when every search of the check ended with the optimizer's proof
// (status 2) that no point breaks its limit; a search that found nothing without a proof, or an
// optimum within the limit, proves nothing.
TEST_F(Bounding, BoundsAreGuaranteedOnlyByAProof) {
  model({{"1.00", 4.0}});
  s.crntrials = 0;
  const struct {
    const char* name;
    int status;
    bool proven;
  } cases[] = {{"proof", 2, true}, {"nothing found, nothing proven", 4, false}, {"optimum within the bound", 1, false},
               {"feasible, not proven", 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The point (2, 2) keeps both bounds: it is never added.
    answer(tim_with_status(c.status), solutions({{2, 2}}));
    EXPECT_EQ(crfind(s, 1), 0);
    EXPECT_EQ(s.trvstatus, 0);
    EXPECT_EQ(record().bounds_proven, c.proven);
  }
  // Without the optimizer's searches nothing is proven either.
  answer(tim_with_status(2), solutions({{2, 2}}));
  s.crrobust = false;
  EXPECT_EQ(crfind(s, 1), 0);
  EXPECT_FALSE(record().bounds_proven);
  s.crrobust = true;
  s.nprbfbas = 1;
  s.trv_prbf_first = basis("1.00");
  EXPECT_EQ(crfind(s, 1), 0);
  EXPECT_FALSE(record().bounds_proven);
}

// An integer output's value is its model rounded. At a bounding point the rows hold the model
// where every value within a half of it keeps the custom constraint, so that the search over the
// model's value shifted by up to a half can prove the rounded value keeps it: held only on the
// rounding's side of a threshold (below 2.5 under z <= x1 + 0.6), the model met a new break beside
// every point it was held at. Where the values keeping the constraint span less than a unit, and
// under a constraint that reads no input (the same whole numbers everywhere), the values whose
// whole number keeps it. A model value counts as breaking at the point as the search and the rows
// take it. References from the constraints' closed forms at the point x1 = 2.
TEST_F(Bounding, IntegerOutputIsHeldSoThatEveryRoundingKeepsACustomConstraint) {
  ASSERT_EQ(s.zisint.extent(), 1);
  s.zisint(1) = 1;
  ASSERT_EQ(trv_mem_ensure_c8192(s.customcon, 1), 0);
  ASSERT_EQ(s.crcustomind.ensure({1}), 0);
  s.crcustomind(1) = 1;
  s.crncustom = 1;
  ASSERT_EQ(trv_expr_alloc(s.expr_table, s.ncustombas + 1), 0);
  ASSERT_EQ(trv_mem_ensure_r8(s.crcust_vals, 3), 0);
  ASSERT_EQ(grow_bounding_set(s, 1, 1), 0);
  record().crxdata(1, 1) = 2;
  record().crxdata(1, 2) = 1;
  trv_eval_bases(s, record().crxdata, record().crxij, 1, true);
  record().crndata = 1;
  record().crtype(1) = 4;
  model({{"X1", 1.0}});  // 2 at the point
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* constraint;
    double lo, hi;                                 // the model's values held to
    std::vector<std::pair<double, bool>> broken;  // model values and whether they break
  } cases[] = {
      // z <= 2.6: every value within a half keeps it up to 2.1; 2.3 rounds to 2 but may round to 3.
      {"z1 - x1 - 0.6", -inf, 2.1, {{2.05, false}, {2.3, true}, {2.7, true}, {-40, false}}},
      // 0.8 <= z <= 3.2: held to 1.3 .. 2.7; 2.6 rounds to 3 and keeps it within a half.
      {"(z1 - x1)**2 - 1.44", 1.3, 2.7, {{2.6, false}, {2.8, true}, {1.2, true}, {0.9, true}}},
      // 1.7 <= z <= 2.3 spans less than a unit: the values whose whole number (2) keeps it.
      {"(z1 - x1)**2 - 0.09", 1.5, 2.5, {{2.2, false}, {1.6, false}, {2.6, true}, {1.4, true}}},
      // z <= 2.6 over the whole box: the same whole numbers everywhere, so the values whose whole
      // number keeps it.
      {"z1 - 2.6", -inf, 2.5, {{2.3, false}, {2.45, false}, {2.6, true}}},
  };
  const std::vector<std::string> names{"x1", "x2", "z1"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constraint);
    s.customcon(1) = c.constraint;
    ASSERT_EQ(fs_parse(s.expr_table, s.ncustombas + 1, s.customcon(1), names), 0);
    double lo = 0, hi = 0;
    ASSERT_TRUE(whole_number_values(s, 1, 1, 1, lo, hi));
    if (std::isinf(c.lo)) {
      EXPECT_EQ(lo, c.lo);
    } else {
      EXPECT_NEAR(lo, c.lo, 1e-8);
      EXPECT_GE(lo, c.lo);  // inside, never beyond
    }
    EXPECT_NEAR(hi, c.hi, 1e-8);
    EXPECT_LE(hi, c.hi);
    for (const auto& [v, breaks] : c.broken) EXPECT_EQ(custom_point_broken(s, 1, 1, 1, v), breaks) << v;
  }
  // |z - 7| >= 1 keeps the whole numbers up to 6 and from 8: the model is held to the stretch of
  // its own value, 6.9 (up to 5.5). A term whose coefficient counts as zero, 0.5e-10 on a basis
  // worth 4e9 at the point, is no part of that value (with it, 7.1 would hold it from 8.5).
  s.customcon(1) = "1 - (z1 - x1 - 5)**2";
  ASSERT_EQ(fs_parse(s.expr_table, s.ncustombas + 1, s.customcon(1), names), 0);
  model({{"X1", 3.45}, {"X2", 0.5e-10}});
  record().crxij(1, basis("X2")) = 4e9;
  ASSERT_EQ(unrounded_value(s, 1, 1), 6.9);
  double lo = 0, hi = 0;
  ASSERT_TRUE(whole_number_values(s, 1, 1, 1, lo, hi));
  EXPECT_EQ(lo, -std::numeric_limits<double>::infinity());
  EXPECT_NEAR(hi, 5.5, 1e-8);
}

// ---- The GAMS route --------------------------------------------------------------------------

class GamsBounding : public Bounding {
 protected:
  void SetUp() override {
    Bounding::SetUp();
    ::setenv("FAKE_GAMS_DIR", fake_.c_str(), 1);
    s.gams = shell_quote((data_dir / "fake_gams").string());
    s.gamsnlpsolver = "perno";
    s.crnviol = 3;
  }
  void TearDown() override {
    ::unsetenv("FAKE_GAMS_DIR");
    Bounding::TearDown();
  }
  void put_answer(const std::string& put, int exit_code = 0) { leave_answer(fake_, {{"crres.put", put}}, exit_code); }
};

TEST_F(GamsBounding, ModelFilesMatchGoldenAndRun) {
  with_custom_constraint();
  const FileCase cases[] = {
      {"gms_conreg_max", 2, [&] { s.deltaterm = s.shortcut = false; }},
      {"gms_conreg_min_options", 1, [&] { s.shortcut = true; }},
      {"gms_conreg_custom", 3, [&] { s.shortcut = false; }},
      {"gms_conreg_custom_no_terms", 3, [&] { model({}); }},
      {"gms_conreg_other_solver", 2,
       [&] {
         model({{"X1", 0.5}, {"X2", -1.25}});
         s.gamsnlpsolver = "conopt";
       }},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    std::ostringstream out;
    ASSERT_TRUE(write_bounding_gms(s, bounding_model(s, 1, c.runflag, c.runflag == 3 ? 1 : -1), out));
    expect_golden(c.name, out.str());
    // TREVO's own gams runs every file; the PERNO solver's files write the put file.
    write_file("conreg.gms", out.str());
    fs::remove("crres.put");
    EXPECT_EQ(run_program({GAMS_PROGRAM, "conreg", "lo=2"}, {}), 0) << read_file("conreg.lst");
    EXPECT_EQ(fs::exists("crres.put"), s.gamsnlpsolver == "perno");
  }
}

TEST_F(GamsBounding, SearchRunEndings) {
  struct Case {
    std::string name;
    std::string put;
    int exit_code;
    bool dive;
    int status, detail, added;
    bool proven = false;  // the answer proves that no point breaks the bound
  };
  // (2, 2) is within the bound, (3.5, 3) outside the box: one of three is added.
  const std::string good = "  1\n3,3,6\n2,2,4\n3.5,3,6.5\n";
  // Files here are TREVO's to delete: it ran an optimizer in this directory before.
  s.perno_dir = fs::current_path().string();
  const Case cases[] = {
      {"solutions", good, 0, false, 0, 0, 1},
      {"locally optimal", "  2" + good.substr(3), 0, false, 0, 0, 1},
      {"infeasible", "  4\n", 0, false, 0, 0, 0, true},
      {"integer infeasible", " 10\n", 0, false, 0, 0, 0, true},
      {"infeasible, no solution", " 19\n", 0, false, 0, 0, 0, true},
      {"nothing returned, dive on", " 14\n", 0, true, 0, 0, 0},
      {"nothing returned, dive and shortcut off", " 14\n", 0, false, 73, 29, 0},
      {"error, no solution", " 13\n", 0, false, 73, 29, 0},
      {"nonzero exit", good, 3, false, 73, 28, 0},
      {"no put file", "", 0, false, 127, 31, 0},
      {"empty put file", "\n", 0, false, 127, 31, 0},
      {"ends before the last solution", "  1\n3,3,6\n2,2,4\n", 0, false, 127, 31, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.trvstatus = s.trv_status_detail = 0;
    s.dive = c.dive;
    s.shortcut = false;
    record().crndata = 0;
    // An earlier search's files in the directory are never taken for this one's.
    write_file("crres.put", good);
    write_file("merged.gdx", "trevo-solution 1\n");
    write_file("multsol7.gdx", "trevo-solution 1\n");
    put_answer(c.put, c.exit_code);
    const int added = trvsolveconreggms(s, 1, 2, -1);
    EXPECT_EQ(s.trvstatus, c.status);
    EXPECT_EQ(s.trv_status_detail, c.detail);
    EXPECT_EQ(record().crndata, c.added);
    EXPECT_EQ(added, c.status == 0 ? c.added : 0);
    EXPECT_EQ(record().search_proven, c.proven);
    EXPECT_FALSE(fs::exists("multsol7.gdx"));
    if (c.status == 0) {
      EXPECT_FALSE(fs::exists("crres.put"));
    }
  }
  EXPECT_EQ(read_file(fake_ / "input.seen"), read_file("conreg.gms"));
  EXPECT_EQ(read_file(fake_ / "args.seen"), "conreg Sys12=1 ExecErr=1e9 lo=2\n");
  EXPECT_EQ(record().crxdata(1, 1), 3);
  EXPECT_EQ(record().crtype(1), 2);
}

// The same search through TREVO's gams and through the optimizer program finds the same points.
TEST_F(GamsBounding, SamePointsAsTheOptimizerProgram) {
  s.gams = shell_quote(GAMS_PROGRAM);
  s.PERNOEXE = TRVPERNO;
  s.crnviol = 2;
  for (const int runflag : {1, 2}) {
    SCOPED_TRACE(runflag);
    std::vector<std::vector<double>> found[2];
    for (const bool gams : {false, true}) {
      record().crndata = 0;
      s.trvstatus = s.trv_status_detail = 0;
      const int n = gams ? trvsolveconreggms(s, 1, runflag, -1) : trvsolveconregpno(s, 1, runflag, -1);
      ASSERT_EQ(s.trvstatus, 0) << s.trv_status_detail;
      for (int p = 1; p <= n; ++p) found[gams].push_back({record().crxdata(p, 1), record().crxdata(p, 2)});
    }
    ASSERT_FALSE(found[0].empty());
    ASSERT_EQ(found[0].size(), found[1].size());
    for (std::size_t p = 0; p < found[0].size(); ++p) {
      EXPECT_NEAR(found[0][p][0], found[1][p][0], 1e-9);
      EXPECT_NEAR(found[0][p][1], found[1][p][1], 1e-9);
    }
  }
}

// Both searches judge the model that TREVO keeps, to its last digit. Of an output of some 8e12
// (x1 in [1, 3]) the model 5000000000000.004 + 1000000000000.004 x1 reaches 8000000000000.016 at
// x1 = 3, beyond zmax 8000000000000.005 by 0.011, more than crtol 0.001. Written in 15 digits
// its coefficients lost 0.016 at that point and its limit rounded up to 8000000000000.01, and both
// programs proved that no point breaks the bound.
TEST_F(GamsBounding, SearchesJudgeTheModelToItsLastDigit) {
  s.gams = shell_quote(GAMS_PROGRAM);
  s.PERNOEXE = TRVPERNO;
  s.crnviol = 1;
  s.crtol = 0.001;
  model({{"1.00", 5000000000000.004}, {"X1", 1000000000000.004}});
  s.zmax(1) = 8000000000000.005;
  for (const bool gams : {false, true}) {
    SCOPED_TRACE(gams ? "gams" : "optimizer program");
    record().crndata = 0;
    s.trvstatus = s.trv_status_detail = 0;
    const int n = gams ? trvsolveconreggms(s, 1, 2, -1) : trvsolveconregpno(s, 1, 2, -1);
    ASSERT_EQ(s.trvstatus, 0) << s.trv_status_detail;
    EXPECT_FALSE(record().search_proven);
    ASSERT_EQ(n, 1);
    EXPECT_NEAR(record().crxdata(1, 1), 3.0, 1e-6);
  }
}

}  // namespace
}  // namespace trv
