// The optimizer program's files: the best-subset model "surrogate.pno" and the least-squares fit
// "olr.pno" against golden files, the shared model data (cutoff, coefficient bounds, start point,
// read-back), and every ending of a run against a scripted stand-in program
// (tests/data/formulations/fake_perno) that leaves chosen result files.
//
// Golden files are rewritten from the current writer when TREVO_UPDATE_GOLDEN is set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "util/process.h"
#include "control/store.h"
#include "control/timers.h"
#include "formulations/gams_files.h"
#include "formulations/perno_files.h"
#include "formulations/perno_io.h"
#include "formulations/subset_model.h"
#include "modeling/least_squares.h"
#include "model.h"
#include "pno_reader.h"
#include "support/console_capture.h"
#include "support/sanitizers.h"
#include "support/store_fixture.h"
#include "support/text_files.h"
#include "modeling/build.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

const fs::path data_dir = fs::path(TREVO_TEST_DATA) / "formulations";

using test::leave_answer;
using test::read_file;
using test::write_file;

// Five points of two inputs and five candidate bases (x1, x2, x1**2, a polyharmonic basis and the
// constant); point 4 has an output below 1e-3, point 5 no valid output.
void small_problem(Store& s) {
  s.ninputs = 2;
  s.noutputs = 1;
  s.ndata = 5;
  s.nbas = 5;
  s.nbas_usable = 5;
  const double x[5][2] = {{1, 2}, {2, 1}, {3, 3}, {0.5, 4}, {2, 2}};
  const double z[5] = {1.5, 4.25, 9.125, 0.0005, 7};
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xij, 5, 5), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.zdata, 5, 1), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.xdata, 5, 2), 0);
  ASSERT_EQ(trv_mem_ensure_log_2d(s.simulated, 5, 1), 0);
  ASSERT_EQ(trv_mem_ensure_log(s.rows, 5), 0);
  for (int i = 1; i <= 5; ++i) {
    const double a = x[i - 1][0], b = x[i - 1][1];
    s.xdata(i, 1) = a;
    s.xdata(i, 2) = b;
    s.xij(i, 1) = a;
    s.xij(i, 2) = b;
    s.xij(i, 3) = a * a;
    s.xij(i, 4) = std::fabs(a - 1) * std::fabs(a - 1) * std::fabs(a - 1);
    s.xij(i, 5) = 1;
    s.zdata(i, 1) = z[i - 1];
    s.simulated(i, 1) = i != 5;
    s.rows(i) = 1;
  }
  ASSERT_EQ(trv_mem_ensure_c712(s.bastext_f, 5), 0);
  const char* texts[5] = {"x1", "x2", "x1**2", "r( x1 - 1 )**3", "1"};
  for (int j = 1; j <= 5; ++j) s.bastext_f(j) = texts[j - 1];
  ASSERT_EQ(trv_mem_ensure_log(s.screened, 5), 0);
  ASSERT_EQ(trv_mem_ensure_log(s.active, 5), 0);
  ASSERT_EQ(trv_mem_ensure_r8(s.basscale, 5), 0);
  ASSERT_EQ(trv_mem_ensure_log(s.thischoice, 5), 0);
  ASSERT_EQ(trv_mem_ensure_r8(s.thisbeta, 5), 0);
  const double scales[5] = {1.5, 2.0, 3.0, 1.0, 1.0};
  for (int j = 1; j <= 5; ++j) {
    s.screened(j) = j != 4;
    s.active(j) = 1;
    s.basscale(j) = scales[j - 1];
    s.thischoice(j) = 0;
    s.thisbeta(j) = 0;
  }
  ASSERT_EQ(trv_mem_ensure_log_2d(s.best_choice, 1, 5), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(s.best_beta, 1, 5), 0);
  for (int j = 1; j <= 5; ++j) {
    s.best_choice(1, j) = j == 1 || j == 5;
    s.best_beta(1, j) = j == 1 ? 2.0 : (j == 5 ? -0.5 : 0.0);
  }
  ASSERT_EQ(trv_mem_ensure_log(s.modelfound, 1), 0);
  ASSERT_EQ(trv_mem_ensure_i4(s.modelsize, 1), 0);
  ASSERT_EQ(trv_mem_ensure_r8(s.tolrelmetric, 1), 0);
  ASSERT_EQ(trv_mem_ensure_r8(s.miptime, 1), 0);
  ASSERT_EQ(trv_mem_ensure_i4(s.nummips, 1), 0);
  s.modelfound(1) = 0;
  s.modelsize(1) = 2;
  s.tolrelmetric(1) = 0.01;
  s.miptime(1) = 0;
  s.nummips(1) = 0;
  s.fit_has_error = true;
  s.sigma = 0.25;
  ASSERT_EQ(trv_mem_ensure_c128(s.zlabels_lc, 1), 0);
  ASSERT_EQ(trv_mem_ensure_c128(s.xlabels_lc, 2), 0);
  s.zlabels_lc(1) = "y";
  s.xlabels_lc(1) = "x1";
  s.xlabels_lc(2) = "x2";
}

// Two basis groups {x1, x1**2} and {x2}, a third group holding the first; rules of every type.
void with_groups(Store& s) {
  s.ngroups = 3;
  ASSERT_EQ(trv_mem_ensure_log_2d(s.grpbas, 3, 5), 0);
  ASSERT_EQ(trv_mem_ensure_log_2d(s.grpgrp, 3, 3), 0);
  for (int g = 1; g <= 3; ++g) {
    for (int j = 1; j <= 5; ++j) s.grpbas(g, j) = 0;
    for (int h = 1; h <= 3; ++h) s.grpgrp(g, h) = 0;
  }
  s.grpbas(1, 1) = s.grpbas(1, 3) = 1;
  s.grpbas(2, 2) = 1;
  s.grpgrp(3, 1) = 1;
  ASSERT_EQ(trv_mem_ensure_log(s.hasgroupcon, 1), 0);
  s.hasgroupcon(1) = 1;
  const int rules[4][3] = {{1, 1, 1}, {2, 3, 1}, {3, 2, 1}, {4, 2, 3}};
  ASSERT_EQ(trv_mem_ensure_i4(s.gcon_start, 2), 0);
  ASSERT_EQ(trv_mem_ensure_i4(s.gcon_type, 4), 0);
  ASSERT_EQ(trv_mem_ensure_i4(s.gcon_group, 4), 0);
  ASSERT_EQ(trv_mem_ensure_i4(s.gcon_par, 4), 0);
  s.gcon_start(1) = 1;
  s.gcon_start(2) = 5;
  for (int r = 1; r <= 4; ++r) {
    s.gcon_type(r) = rules[r - 1][0];
    s.gcon_group(r) = rules[r - 1][1];
    s.gcon_par(r) = rules[r - 1][2];
  }
}

// Bounds 0 <= y <= 10 and the custom constraint y - x1**2 - 20 <= 0, with four bounding points of
// every kind.
void with_bounding_points(Store& s) {
  ASSERT_EQ(trv_mem_ensure_log(s.constrained, 1), 0);
  ASSERT_EQ(trv_mem_ensure_r8(s.zmin, 1), 0);
  ASSERT_EQ(trv_mem_ensure_r8(s.zmax, 1), 0);
  s.constrained(1) = 1;
  s.zmin(1) = 0;
  s.zmax(1) = 10;
  s.crncustom = 2;
  ASSERT_EQ(trv_mem_ensure_c8192(s.customcon, 2), 0);
  ASSERT_EQ(trv_mem_ensure_i4(s.crcustomind, 2), 0);
  s.customcon(1) = "y - x1**2 - 20";
  s.customcon(2) = "y + x2";
  s.crcustomind(1) = 1;
  s.crcustomind(2) = 2;  // another output's
  s.crset.resize(1);
  CRELEM& r = s.crset[0];
  r.crndata = 4;
  r.nalloc = 4;
  ASSERT_EQ(r.crxij.ensure({4, 5}), 0);
  ASSERT_EQ(r.crxdata.ensure({4, 2}), 0);
  ASSERT_EQ(r.crtype.ensure({4}), 0);
  ASSERT_EQ(r.crflag.ensure({4}), 0);
  const int types[4] = {1, 2, 3, 4};
  for (int p = 1; p <= 4; ++p) {
    const double a = 0.5 * p, b = 4 - p;
    r.crxdata(p, 1) = a;
    r.crxdata(p, 2) = b;
    r.crxij(p, 1) = a;
    r.crxij(p, 2) = b;
    r.crxij(p, 3) = a * a;
    r.crxij(p, 4) = 0;
    r.crxij(p, 5) = 1;
    r.crtype(p) = types[p - 1];
    r.crflag(p) = 2;
  }
}

// Inputs scaled by 2 and 10: the record keeps the bounding points divided by the factors.
void with_scaled_inputs(Store& s) {
  s.xscaling = true;
  ASSERT_EQ(trv_mem_ensure_r8(s.xfactors, 2), 0);
  s.xfactors(1) = 2;
  s.xfactors(2) = 10;
}

struct GoldenCase {
  std::string name;
  int it;
  double bound, best;
  std::function<void(Store&)> setup;
};

class PernoFiles : public StoreInTempDir {
 protected:
  void SetUp() override {
    StoreInTempDir::SetUp();
    set_cpu_clock([] { return 0.0; });
    small_problem(s);
  }

  // Writes "surrogate.pno" through the model data, as the route does.
  std::string subset_file(int it, double bound, double best) {
    SubsetModel m;
    EXPECT_TRUE(subset_model_setup(s, it, 1, bound, best, m));
    std::ostringstream out;
    EXPECT_TRUE(write_subset_pno(s, m, out));
    return out.str();
  }

  void expect_golden(const std::string& name, const std::string& text) {
    const fs::path p = data_dir / (name + ".golden");
    if (std::getenv("TREVO_UPDATE_GOLDEN")) write_file(p, text);
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(text, read_file(p)) << name;
  }
};

TEST_F(PernoFiles, SubsetModelFilesMatchGolden) {
  const GoldenCase cases[] = {
      {"bic", 2, 50.0, 1e31, [](Store& s) { s.modeler = 1; }},
      {"bic_exact_fit", 3, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 1;
         s.fit_has_error = false;
         s.sselimit = true;
       }},
      {"cp_relative", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 2;
         s.relerror = true;
       }},
      {"aicc_cutoff_warm", 2, 50.0, 5.0,
       [](Store& s) {
         s.modeler = 3;
         s.modelfound(1) = 1;
       }},
      {"hqc_no_cutoff", 2, 50.0, 1e31, [](Store& s) { s.modeler = 4; }},
      {"mse_cutoff", 1, 50.0, 0.5, [](Store& s) { s.modeler = 5; }},
      {"ssep_penalty", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 6;
         s.convpen = 0.75;
       }},
      {"ssep_no_penalty", 2, 50.0, 3.0,
       [](Store& s) {
         s.modeler = 6;
         s.convpen = 0;
       }},
      {"ric", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 7;
         s.nbas_usable = 4;
       }},
      {"madp_warm", 2, 50.0, 12.5,
       [](Store& s) {
         s.modeler = 8;
         s.fit_has_error = false;
         s.modelfound(1) = 1;
       }},
      {"madp_penalty", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 8;
         s.convpen = 2;
       }},
      {"linear_error", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 1;
         s.linearerror = true;
       }},
      {"linear_exact_fit", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 3;
         s.linearerror = true;
         s.fit_has_error = false;
         s.sselimit = true;
       }},
      {"scalez_warm", 2, 1.0, 1e31,
       [](Store& s) {
         s.modeler = 1;
         s.scalez = true;
         s.modelfound(1) = 1;
       }},
      {"groups", 2, 50.0, 1e31, [](Store& s) { s.modeler = 1, with_groups(s); }},
      {"bounding_points", 2, 50.0, 5.0,
       [](Store& s) {
         s.modeler = 3;
         with_bounding_points(s);
       }},
      // The custom constraints read the points' inputs in the user's units, times the factors.
      {"bounding_points_xscaling", 2, 50.0, 5.0,
       [](Store& s) {
         s.modeler = 3;
         with_bounding_points(s);
         with_scaled_inputs(s);
       }},
      {"polyharmonic_debug", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 1;
         s.prbfcns_defined = true;
         s.trv_prbf_first = 3;
         s.nprbfbas = 2;
         s.debug = true;
         s.allowcplex = true;
         s.print_perno_out = true;
         s.firstfeas = true;
       }},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset_store(s);
    small_problem(s);
    c.setup(s);
    expect_golden(c.name, subset_file(c.it, c.bound, c.best));
  }
}

// Every criterion asks the optimizer the same question of a size: exactly that many terms and the
// smallest error, whatever sigma is and whether the full fit was exact (an objective with a
// penalty per term over sigma depends on the output's units; with the error left out it picks the
// emptiest model). Both files, from the equations on, are those of AICc for every criterion; MADp
// minimises the largest deviation with the same rows. Under linearerror both files pose the same
// absolute-error rows and nothing else.
TEST_F(PernoFiles, EveryCriterionPosesTheSameQuestion) {
  struct Files {
    std::string pno, gms;
  };
  const auto files = [&](int modeler, bool exact, bool linear) {
    reset_store(s);
    small_problem(s);
    s.modeler = modeler;
    s.fit_has_error = !exact;
    s.sselimit = true;
    s.sigma = exact ? 0 : 0.25;
    s.convpen = 0.75;
    s.linearerror = linear;
    SubsetModel m;
    EXPECT_TRUE(subset_model_setup(s, 2, 1, 50.0, 1e31, m));
    std::ostringstream pno, gms;
    EXPECT_TRUE(write_subset_pno(s, m, pno));
    EXPECT_TRUE(write_subset_gms(s, m, gms));
    const std::string p = pno.str(), g = gms.str();
    // From the equations on: the options (gaps and cutoff) may differ.
    return Files{p.substr(p.find("BINARY_VARIABLES")), g.substr(g.find("binary variables"), g.find("model ssemip") - g.find("binary variables"))};
  };
  for (const bool linear : {false, true}) {
    const Files aicc = files(3, false, linear);
    EXPECT_NE(aicc.pno.find("trv_eq1: \n   trv_y_1\n + trv_y_2\n + trv_y_3\n + trv_y_5\n  ==            2 ;"),
              std::string::npos) << aicc.pno;
    EXPECT_NE(aicc.gms.find("eq1 .. sum(j $(screened(j)), y(j)) =e=            2 ;"), std::string::npos) << aicc.gms;
    for (const Files& f : {aicc, files(1, true, linear)}) {
      EXPECT_EQ(f.pno.find("sselimit"), std::string::npos);
      EXPECT_EQ(f.gms.find("sselimit"), std::string::npos);
      EXPECT_EQ(f.gms.find("l1ec"), std::string::npos);
      EXPECT_EQ(f.pno.find("l1ec"), std::string::npos);
    }
    for (int modeler = 1; modeler <= 7; ++modeler)
      for (const bool exact : {false, true}) {
        SCOPED_TRACE(testing::Message() << "modeler " << modeler << (exact ? ", exact fit" : "")
                                        << (linear ? ", linearerror" : ""));
        const Files f = files(modeler, exact, linear);
        EXPECT_EQ(f.pno, aicc.pno);
        EXPECT_EQ(f.gms, aicc.gms);
      }
  }
  const Files mad = files(8, true, false);
  const std::string objective = mad.pno.substr(mad.pno.find("OBJ: minimize"));
  EXPECT_EQ(objective.substr(0, objective.find('\n', objective.find("trv_mad")) + 1), "OBJ: minimize \n trv_mad \n");
  EXPECT_NE(mad.pno.find("==            2 ;"), std::string::npos);
  EXPECT_NE(mad.gms.find("sseplus =e= \n  mad \n  ; \n"), std::string::npos) << mad.gms;
}

TEST_F(PernoFiles, LeastSquaresFileMatchesGolden) {
  // Chosen bases 1 and 3, used rows 1..4 (the fifth has no valid output); point 4's x2 is kept,
  // and a row of zeros adds nothing.
  s.xij(2, 1) = 0;
  s.xij(2, 2) = 0;
  s.xij(2, 3) = 0;
  s.xij(2, 4) = 0;
  s.xij(2, 5) = 0;
  s.zdata(2, 1) = 0;
  ASSERT_EQ(mark_fit_rows(s, s.rows, s.ndata, 1), 4);
  const int cols[] = {1, 3};
  std::ostringstream out;
  ASSERT_TRUE(write_olr_pno(s, least_squares_model(s, s.xij, s.ndata, s.nbas, cols, s.fitrows, s.zdata, 1), out));
  expect_golden("olr", out.str());
  s.debug = true;
  s.allowcplex = true;
  s.print_perno_out = true;
  std::ostringstream dbg;
  ASSERT_TRUE(write_olr_pno(s, least_squares_model(s, s.xij, s.ndata, s.nbas, cols, s.fitrows, s.zdata, 1), dbg));
  expect_golden("olr_debug", dbg.str());
}

// Each program is given what is left of the run's budget, in both spellings.
TEST_F(PernoFiles, ProgramsGetTheTimeLeftOfTheRun) {
  s.maxtime = 1000;
  s.trv_start_time = 0;
  set_cpu_clock([] { return 262.5; });
  SubsetModel m;
  ASSERT_TRUE(subset_model_setup(s, 2, 1, 50.0, 1e31, m));
  std::ostringstream subset_pno, subset_gms, olr_pno, olr_gms;
  ASSERT_TRUE(write_subset_pno(s, m, subset_pno));
  ASSERT_TRUE(write_subset_gms(s, m, subset_gms));
  ASSERT_EQ(mark_fit_rows(s, s.rows, s.ndata, 1), 4);
  const int cols[] = {1, 3};
  ASSERT_TRUE(write_olr_pno(s, least_squares_model(s, s.xij, s.ndata, s.nbas, cols, s.fitrows, s.zdata, 1), olr_pno));
  ASSERT_TRUE(write_olr_gms(s, least_squares_model(s, s.xij, s.ndata, s.nbas, cols, s.fitrows, s.zdata, 1), olr_gms));
  EXPECT_EQ(test::written_limit(subset_pno.str(), "maxtime"), 737.5);
  EXPECT_EQ(test::written_limit(subset_gms.str(), "reslim"), 737.5);
  EXPECT_EQ(test::written_limit(olr_pno.str(), "maxtime"), 737.5);
  EXPECT_EQ(test::written_limit(olr_gms.str(), "reslim"), 737.5);
}

// The least-squares model as the optimizer program reads it, solved by the solver core: the
// coefficients and the sum of squares of the direct fit of z on x1**2, 1 and x1 over the four
// used points (normal equations, by Cramer's rule). The fifth point, without a valid output,
// would change the fit.
TEST_F(PernoFiles, LeastSquaresModelSolvesToTheDirectFit) {
  ASSERT_EQ(mark_fit_rows(s, s.rows, s.ndata, 1), 4);
  const int cols[] = {3, 5, 1};
  std::ostringstream out;
  ASSERT_TRUE(write_olr_pno(s, least_squares_model(s, s.xij, s.ndata, s.nbas, cols, s.fitrows, s.zdata, 1), out));
  solver::Model m;
  perno::ReadError e;
  ASSERT_TRUE(perno::read_model(out.str(), m, e)) << e.line << ": " << e.message;
  const solver::Result r = solver::solve(m);
  ASSERT_EQ(r.status, solver::Status::optimal);
  ASSERT_FALSE(r.solutions.empty());

  const double x1[] = {1, 2, 3, 0.5}, z[] = {1.5, 4.25, 9.125, 0.0005};
  double A[3][3] = {}, b[3] = {};
  for (int i = 0; i < 4; ++i) {
    const double row[3] = {x1[i] * x1[i], 1, x1[i]};
    for (int p = 0; p < 3; ++p) {
      b[p] += row[p] * z[i];
      for (int q = 0; q < 3; ++q) A[p][q] += row[p] * row[q];
    }
  }
  const auto det = [](const double (&M)[3][3]) {
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
  };
  double beta[3];
  for (int q = 0; q < 3; ++q) {
    double Aq[3][3];
    for (int p = 0; p < 3; ++p)
      for (int c = 0; c < 3; ++c) Aq[p][c] = c == q ? b[p] : A[p][c];
    beta[q] = det(Aq) / det(A);
  }
  double sse = 0;
  for (int i = 0; i < 4; ++i) {
    const double d = beta[0] * x1[i] * x1[i] + beta[1] + beta[2] * x1[i] - z[i];
    sse += d * d;
  }
  ASSERT_GT(sse, 1e-3);  // the fit does not interpolate: the objective is tested too
  for (int q = 0; q < 3; ++q) {
    const std::string name = "beta_" + std::to_string(cols[q]);
    std::size_t v = 0;
    while (v < m.vars.size() && m.vars[v].name != name) ++v;
    ASSERT_LT(v, m.vars.size()) << name;
    EXPECT_NEAR(r.solutions[0].x[v], beta[q], 1e-8 * (1 + std::fabs(beta[q]))) << name;
  }
  EXPECT_NEAR(r.solutions[0].objective, sse, 1e-9 * (1 + sse));
}

TEST_F(PernoFiles, CutoffInvertsTheCriteria) {
  // AICc takes the integer quotient of its correction: 2*2*3 / 7 = 1, not 1.714.
  EXPECT_DOUBLE_EQ(trv_sse_cutoff(20.0, 2, 10, 0.5, 3), 10 * std::exp((20.0 - 0.5 - 4 - 1) / 10));
  EXPECT_EQ(trv_sse_cutoff(20.0, 2, 3, 0.5, 3), 1e30);
  EXPECT_EQ(trv_sse_cutoff(20.0, 2, 10, 0.5, 1), 1e30);
  EXPECT_DOUBLE_EQ(trv_sse_cutoff(0.5, 3, 10, 7.0, 5), 3.0);
  // HQC: the model's own criterion at the cutoff gives the value less the shift.
  const double sse = trv_sse_cutoff(12.0, 3, 20, 0.25, 4);
  EXPECT_NEAR(20 * std::log(sse / 20) + 6 * std::log(std::log(20.0)), 11.75, 1e-5);
  EXPECT_TRUE(std::isinf(trv_sse_cutoff(1e31, 2, 10, 0, 3)));
  EXPECT_EQ(trv_clamp_huge(1e31), 1e30);
  EXPECT_EQ(trv_clamp_huge(-1e31), -1e30);
  EXPECT_TRUE(std::isnan(trv_clamp_huge(std::numeric_limits<double>::quiet_NaN())));
}

TEST_F(PernoFiles, CoefficientBoundsAndStartPoint) {
  s.basscale(1) = 5;
  EXPECT_EQ(trv_coef_bound(s, 1, 1e6, 1), 1e6);
  EXPECT_EQ(trv_coef_bound(s, 1, 10, 1), 10);
  s.scalez = true;
  EXPECT_EQ(trv_coef_bound(s, 0.01, 10, 1), 500);
  s.scalez = false;
  EXPECT_EQ(trv_coef_bound(s, 0.01, 10, 1), 10);

  // Under scalez the start is in the model's units: stored coefficient times s(j) over S.
  s.scalez = true;
  s.modelfound(1) = 1;
  SubsetModel m;
  ASSERT_TRUE(subset_model_setup(s, 2, 1, 50, 1e31, m));
  EXPECT_DOUBLE_EQ(m.S, (1.5 + 4.25 + 9.125 + 0.0005 + 7) / 5);
  ASSERT_EQ(m.J, (std::vector<int>{1, 2, 3, 5}));
  EXPECT_DOUBLE_EQ(m.start_beta[0], 2.0 * 5 / m.S);
  EXPECT_EQ(m.start_y, (std::vector<int>{1, 0, 0, 1}));

  // The read-back rescales only this answer's coefficients; an unscreened entry keeps its value.
  s.thisbeta(4) = 7;
  s.thischoice(4) = 1;
  take_subset_solution(s, m, {true, false, true, false}, {3.0, 9.0, 1.0, 4.0});
  EXPECT_DOUBLE_EQ(s.thisbeta(1), 3.0 / 5 * m.S);
  EXPECT_EQ(s.thisbeta(2), 0.0);
  EXPECT_DOUBLE_EQ(s.thisbeta(3), 1.0 / 3 * m.S);
  EXPECT_EQ(s.thisbeta(4), 7.0);
  EXPECT_TRUE(s.thischoice(4));
  EXPECT_FALSE(s.thischoice(2));
}

TEST_F(PernoFiles, GroupsOfTheStoredModelAreClosedOverContainment) {
  with_groups(s);
  select_best_groups(s, 1);
  // x1 is in group 1; group 3 holds group 1; group 2 has no chosen member.
  EXPECT_TRUE(s.grpsel(1));
  EXPECT_FALSE(s.grpsel(2));
  EXPECT_TRUE(s.grpsel(3));
  s.best_choice(1, 1) = 0;
  select_best_groups(s, 1);
  EXPECT_FALSE(s.grpsel(1));
  EXPECT_FALSE(s.grpsel(3));
}

// ---- Runs against the stand-in program ------------------------------------------------------

const char* const tim_status_1 = "PERNO 1 2 3 4 0.5 0.125 1 1 0\n";

std::string tim_with_status(int status, double objective = 0.125) {
  std::ostringstream t;
  t << "PERNO 1 2 3 4 0.5 " << objective << " 1 " << status << " 0\n";
  return t.str();
}

// A best-solution listing with the given variable values, one record per line.
std::string res_with(const std::vector<double>& values) {
  std::ostringstream r;
  r << "Some heading\n\nThe best solution found is listed below\nvariable level\n----\n";
  int q = 0;
  for (const double v : values) {
    ++q;
    r << "var" << q << " " << q << " " << v << "\n";
  }
  return r.str();
}

class PernoRuns : public PernoFiles {
 protected:
  void SetUp() override {
    PernoFiles::SetUp();
    fake_ = dir_ / "fake";
    fs::create_directories(fake_);
    ::setenv("FAKE_PERNO_DIR", fake_.c_str(), 1);
    s.PERNOEXE = (data_dir / "fake_perno").string();
    // The test's directory is the scratch directory: the routes' files are TREVO's to delete.
    s.usescratch = true;
    s.SCRATCH = ".";
    s.modeler = 1;
  }
  void TearDown() override {
    ::unsetenv("FAKE_PERNO_DIR");
    PernoFiles::TearDown();
  }
  // What the stand-in leaves: the result files (empty text: not left) and its exit code.
  void answer(const std::string& tim, const std::string& res, int exit_code = 0) {
    leave_answer(fake_, {{"tim.lst", tim}, {"res.lst", res}, {"sum.lst", res.empty() ? "" : "summary\n"}}, exit_code);
  }
  fs::path fake_;
};

// A good answer for the model of `it` = 2 with screened bases 1, 2, 3, 5: y then beta records.
std::string good_subset_answer() { return res_with({1, 0.4, 1, 0, 0.5 * 1.5, 7, 3.0 * 3, -1}); }

TEST_F(PernoRuns, SubsetRouteEndings) {
  struct Case {
    std::string name;
    std::string tim, res;
    int exit_code;
    int status, detail, miperr;
    bool files_stay;
  };
  const Case cases[] = {
      {"nonzero exit", tim_status_1, good_subset_answer(), 3, 33, 37, 0, true},
      {"no res.lst", tim_status_1, "", 0, 33, 38, 0, true},
      {"no tim.lst", "", good_subset_answer(), 0, 33, 39, 0, true},
      {"unreadable tim.lst", "PERNO 1 2 3\n", good_subset_answer(), 0, 0, 0, 2, true},
      {"tim.lst with a real for an integer", "PERNO 1 2 3 4 0.5 0.1 1 1.5 0\n", good_subset_answer(), 0, 0, 0, 2,
       true},
      {"infeasible", tim_with_status(2), good_subset_answer(), 0, 0, 0, 1, true},
      {"solver failed", tim_with_status(5), good_subset_answer(), 0, 0, 0, 3, true},
      {"no marker", tim_status_1, "The best solution\nx 1 1\n", 0, 0, 0, 2, true},
      {"marker not at the start", tim_status_1, " The best solution found\n\n\nx 1 1\n", 0, 0, 0, 2, true},
      {"too few records", tim_status_1, res_with({1, 0, 1, 0}), 0, 0, 0, 2, true},
      {"a solution", tim_status_1, good_subset_answer(), 0, 0, 0, 0, false},
      {"status 0 is a solution", tim_with_status(0), good_subset_answer(), 0, 0, 0, 0, false},
      {"status 3 is a solution, not proven", tim_with_status(3), good_subset_answer(), 0, 0, 0, 0, false},
      {"status 4 is a solution, not proven", tim_with_status(4), good_subset_answer(), 0, 0, 0, 0, false},
  };
  s.print_to_screen = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.trvstatus = s.trv_status_detail = 0;
    for (int j = 1; j <= 5; ++j) s.thischoice(j) = 0, s.thisbeta(j) = 0;
    answer(c.tim, c.res, c.exit_code);
    int miperr = -1;
    ConsoleCapture console;
    trvsolvemippno(s, 2, 1, 50, 1e31, miperr);
    EXPECT_EQ(s.trvstatus, c.status);
    EXPECT_EQ(s.trv_status_detail, c.detail);
    EXPECT_EQ(miperr, c.miperr);
    // A subset the program did not prove the best is kept, with a warning that says so.
    const bool unproven = c.name.find("not proven") != std::string::npos;
    EXPECT_EQ(console.text().find(" Warning: the optimizer did not prove its 2-term model of ") != std::string::npos,
              unproven)
        << console.text();
    EXPECT_EQ(fs::exists("tim.lst") || fs::exists("res.lst"), c.files_stay);
    if (c.miperr == 0 && c.status == 0) {
      EXPECT_TRUE(s.thischoice(1));
      EXPECT_FALSE(s.thischoice(2));  // 0.4 is no choice
      EXPECT_TRUE(s.thischoice(3));
      EXPECT_FALSE(s.thischoice(5));
      EXPECT_DOUBLE_EQ(s.thisbeta(1), 0.5);  // 0.75 over the basis scale 1.5
      EXPECT_DOUBLE_EQ(s.thisbeta(3), 3.0);
      EXPECT_EQ(s.thisbeta(5), 0.0);
    } else if (c.miperr != 0) {
      for (int j = 1; j <= 5; ++j) EXPECT_FALSE(s.thischoice(j));
    }
  }
  EXPECT_EQ(s.trv_nmip, static_cast<int>(std::size(cases)));
  EXPECT_EQ(s.nummips(1), static_cast<int>(std::size(cases)));
  // The stand-in was given the file the route wrote.
  EXPECT_EQ(read_file(fake_ / "input.seen"), read_file("surrogate.pno"));
}

TEST_F(PernoRuns, EarlierResultFilesAreNeverTakenForThisRunsAnswer) {
  // A run that leaves nothing behind finds no result files, even though an earlier run's are in
  // the directory.
  write_file("tim.lst", tim_status_1);
  write_file("res.lst", good_subset_answer());
  answer("", "");
  int miperr = -1;
  trvsolvemippno(s, 2, 1, 50, 1e31, miperr);
  EXPECT_EQ(s.trvstatus, 33);
  EXPECT_EQ(s.trv_status_detail, 38);

  // The least-squares route likewise.
  s.trvstatus = s.trv_status_detail = 0;
  write_file("tim.lst", tim_status_1);
  write_file("res.lst", res_with({1, 2}));
  ASSERT_EQ(mark_fit_rows(s, s.rows, s.ndata, 1), 4);
  const int cols[] = {1, 3};
  double sse = -1;
  bool has = true;
  EXPECT_TRUE(trvolrpno(s, s.xij, s.ndata, s.nbas, s.screened, cols, s.fitrows, s.zdata, 1, s.thisbeta, sse, has));
  EXPECT_FALSE(has);
  EXPECT_EQ(s.trvstatus, 67);
  EXPECT_EQ(s.trv_status_detail, 12);
}

TEST_F(PernoRuns, ProgramWallTimeCountsAgainstTheRunClock) {
  // The run clock counts this process's processor time; the program's time is added by both routes.
  write_file(fake_ / "sleep", "0.3\n");
  answer(tim_status_1, good_subset_answer());
  s.trv_start_time = trv_timer_start(0.0);
  int miperr = -1;
  trvsolvemippno(s, 2, 1, 50, 1e31, miperr);
  ASSERT_EQ(miperr, 0);
  EXPECT_GE(trv_elapsed(s.trv_start_time), 0.3);
  EXPECT_GE(s.trv_time_mip_pno, 0.3);
  EXPECT_GE(s.miptime(1), 0.3);

  answer(tim_with_status(1, 2.5), res_with({1.25, -0.5}));
  ASSERT_EQ(mark_fit_rows(s, s.rows, s.ndata, 1), 4);
  const int cols[] = {1, 3};
  double sse = -1;
  bool has = false;
  s.trv_start_time = trv_timer_start(0.0);
  EXPECT_FALSE(trvolrpno(s, s.xij, s.ndata, s.nbas, s.screened, cols, s.fitrows, s.zdata, 1, s.thisbeta, sse, has));
  ASSERT_TRUE(has);
  EXPECT_GE(trv_elapsed(s.trv_start_time), 0.3);
}

// A program still running after the store's few seconds gets one console line saying which
// output and size it solves; a quicker one gets none.
TEST_F(PernoRuns, SlowProgramIsNamedOnTheConsole) {
  write_file(fake_ / "sleep", "0.4\n");
  for (const double notice : {0.05, 30.0}) {
    SCOPED_TRACE(notice);
    answer(tim_status_1, good_subset_answer());
    s.slow_run_notice = notice;
    out_.str("");
    int miperr = -1;
    trvsolvemippno(s, 2, 1, 50, 1e31, miperr);
    ASSERT_EQ(miperr, 0);
    const std::string line = " The optimizer is choosing the best 2-term model of 1 ...\n";
    const std::string out = out_.str();
    EXPECT_EQ(out.find(line) != std::string::npos, notice < 1) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << out;
  }
}

TEST_F(PernoRuns, SubsetRouteGuards) {
  // No time left: code 68 before anything is written.
  s.maxtime = -1;
  int miperr = -1;
  trvsolvemippno(s, 2, 1, 50, 1e31, miperr);
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(miperr, 0);
  EXPECT_FALSE(fs::exists("surrogate.pno"));

  // A command line longer than the system takes is refused, not cut and run.
  reset_store(s);
  small_problem(s);
  s.modeler = 1;
  s.SCRATCH = ".";
  s.PERNOEXE = "/" + std::string(2040, 'p') + "/trvperno";
  answer(tim_status_1, good_subset_answer());
  trvsolvemippno(s, 2, 1, 50, 1e31, miperr);
  EXPECT_EQ(s.trvstatus, 33);
  EXPECT_EQ(s.trv_status_detail, 37);
  EXPECT_FALSE(fs::exists(fake_ / "input.seen"));

  // With debug the result files are copied before the exit code is looked at: a run that leaves
  // no "res.lst" is a failed copy (74, 34), not a missing file.
  reset_store(s);
  small_problem(s);
  s.modeler = 1;
  s.SCRATCH = ".";
  s.PERNOEXE = (data_dir / "fake_perno").string();
  s.debug = true;
  answer(tim_status_1, "", 0);
  trvsolvemippno(s, 2, 1, 50, 1e31, miperr);
  EXPECT_EQ(s.trvstatus, 74);
  EXPECT_EQ(s.trv_status_detail, 34);
  EXPECT_TRUE(fs::exists("surrogate1.pno"));

  // And with every file there, the copies carry the run's number.
  s.trvstatus = s.trv_status_detail = 0;
  answer(tim_status_1, good_subset_answer());
  trvsolvemippno(s, 2, 1, 50, 1e31, miperr);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(miperr, 0);
  for (const char* f : {"surrogate2.pno", "surrogate2.res", "surrogate2.sum", "surrogate2.tim"})
    EXPECT_TRUE(fs::exists(f)) << f;
}

TEST_F(PernoRuns, LeastSquaresRouteEndings) {
  ASSERT_EQ(mark_fit_rows(s, s.rows, s.ndata, 1), 4);
  const int cols[] = {1, 3};
  struct Case {
    std::string name;
    std::string tim, res;
    int exit_code;
    bool result, has;
    int status, detail;
  };
  const Case cases[] = {
      {"a solution", tim_with_status(1, 2.5), res_with({1.25, -0.5}), 0, false, true, 0, 0},
      {"nonzero exit", tim_status_1, res_with({1, 2}), 1, true, false, 67, 11},
      {"no res.lst", tim_status_1, "", 0, true, false, 67, 12},
      {"no tim.lst", "", res_with({1, 2}), 0, true, false, 67, 13},
      {"infeasible", tim_with_status(2, 2.5), res_with({1, 2}), 0, false, false, 0, 0},
      {"failed", tim_with_status(7, 2.5), res_with({1, 2}), 0, false, false, 0, 0},
      {"no marker", tim_status_1, "nothing\n", 0, true, false, 0, 0},
      {"a record short", tim_status_1, res_with({1}), 0, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.trvstatus = s.trv_status_detail = 0;
    s.thisbeta(1) = s.thisbeta(3) = 9;
    answer(c.tim, c.res, c.exit_code);
    double sse = -1;
    bool has = !c.has;
    EXPECT_EQ(trvolrpno(s, s.xij, s.ndata, s.nbas, s.screened, cols, s.fitrows, s.zdata, 1, s.thisbeta, sse, has),
              c.result);
    EXPECT_EQ(has, c.has);
    EXPECT_EQ(s.trvstatus, c.status);
    EXPECT_EQ(s.trv_status_detail, c.detail);
    if (c.has) {
      EXPECT_EQ(sse, 2.5);
      EXPECT_EQ(s.thisbeta(1), 1.25);
      EXPECT_EQ(s.thisbeta(3), -0.5);
    } else {
      EXPECT_EQ(s.thisbeta(1), 9);
    }
  }
  EXPECT_EQ(read_file(fake_ / "input.seen"), read_file("olr.pno"));

  // Outputs beyond 1e50 cannot be fitted: a failure, with nothing run.
  fs::remove(fake_ / "input.seen");
  s.zdata(3, 1) = 2e50;
  double sse = -1;
  bool has = true;
  EXPECT_TRUE(trvolrpno(s, s.xij, s.ndata, s.nbas, s.screened, cols, s.fitrows, s.zdata, 1, s.thisbeta, sse, has));
  EXPECT_FALSE(has);
  EXPECT_FALSE(fs::exists(fake_ / "input.seen"));
}

TEST_F(PernoRuns, ResultReaderTakesFreeFormRecords) {
  // Records continue over lines, commas separate, the rest of a line is dropped, and reals may
  // carry a Fortran exponent or be NaN.
  write_file("tim.lst", "PERNO 1 2\n 3 4 0.5\n  1.5D+01,\n 1 3 0 extra words\nignored line\n");
  TimRecord tim;
  ASSERT_TRUE(read_tim(store(), tim));
  EXPECT_EQ(tim.objective, 15.0);
  EXPECT_EQ(tim.status, 3);
  write_file("tim.lst", "");
  EXPECT_FALSE(read_tim(store(), tim));
  fs::remove("tim.lst");
  EXPECT_FALSE(read_tim(store(), tim));

  write_file("res.lst", "The best solution found\nA\nB\nv 1\n NaN\nw 2 -2.5E-3 tail\n");
  ResultReader r;
  ASSERT_TRUE(r.open(store(), "res.lst"));
  ASSERT_TRUE(r.find_line_starting("The best solution found"));
  EXPECT_TRUE(r.skip_line());
  EXPECT_TRUE(r.skip_line());
  double v = 0;
  ASSERT_TRUE(r.read_variable(v));
  EXPECT_TRUE(std::isnan(v));
  ASSERT_TRUE(r.read_variable(v));
  EXPECT_EQ(v, -2.5e-3);
  EXPECT_FALSE(r.read_variable(v));
}


// ---- The GAMS routes ------------------------------------------------------------------------

// Runs TREVO's `gams` on the model `stem` in the current directory; its exit code.
int run_own_gams(const std::string& stem) { return run_program({GAMS_PROGRAM, stem, "lo=2"}, {}); }

// Runs TREVO's `gams` on the best-subset model `text` (as "surrogate.gms"); the model status it
// puts (0 when the run fails).
int subset_status_of_own_gams(const std::string& text) {
  write_file("surrogate.gms", text);
  fs::remove("res.put");
  EXPECT_EQ(run_own_gams("surrogate"), 0) << read_file("surrogate.lst");
  std::istringstream put(read_file("res.put"));
  int status = 0;
  put >> status;
  return status;
}

TEST_F(PernoFiles, GamsModelFilesMatchGoldenAndRun) {
  const GoldenCase cases[] = {
      {"gms_bic", 2, 50.0, 1e31, [](Store& s) { s.modeler = 1; }},
      {"gms_cp_relative", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 2;
         s.relerror = true;
       }},
      {"gms_aicc_cutoff_warm", 2, 50.0, 5.0,
       [](Store& s) {
         s.modeler = 3;
         s.modelfound(1) = 1;
       }},
      {"gms_bic_exact_fit", 3, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 1;
         s.fit_has_error = false;
         s.sselimit = true;
       }},
      {"gms_ric_cplex", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 7;
         s.gamssolver = "cplex";
       }},
      {"gms_madp_warm", 2, 50.0, 12.5,
       [](Store& s) {
         s.modeler = 8;
         s.convpen = 2;
         s.fit_has_error = false;
         s.modelfound(1) = 1;
       }},
      {"gms_linear_error", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 1;
         s.linearerror = true;
       }},
      {"gms_scalez_warm", 2, 1.0, 1e31,
       [](Store& s) {
         s.modeler = 1;
         s.scalez = true;
         s.modelfound(1) = 1;
       }},
      {"gms_groups", 2, 50.0, 1e31, [](Store& s) { s.modeler = 1, with_groups(s); }},
      {"gms_bounding_points", 2, 50.0, 5.0,
       [](Store& s) {
         s.modeler = 1;
         with_bounding_points(s);
         // An input labelled like a name inside the inserted text leaves that text alone.
         s.xlabels_lc(1) = "beta";
         s.customcon(1) = "y - beta**2 - 20";
       }},
      {"gms_bounding_points_xscaling", 2, 50.0, 5.0,
       [](Store& s) {
         s.modeler = 1;
         with_bounding_points(s);
         with_scaled_inputs(s);
       }},
      {"gms_polyharmonic_debug", 2, 50.0, 1e31,
       [](Store& s) {
         s.modeler = 1;
         s.prbfcns_defined = true;
         s.trv_prbf_first = 3;
         s.nprbfbas = 2;
         s.debug = true;
         s.firstfeas = true;
         s.dive = true;
         s.shortcut = true;
       }},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset_store(s);
    small_problem(s);
    s.gamssolver = "perno";
    c.setup(s);
    SubsetModel m;
    ASSERT_TRUE(subset_model_setup(s, c.it, 1, c.bound, c.best, m));
    std::ostringstream out;
    ASSERT_TRUE(write_subset_gms(s, m, out));
    expect_golden(c.name, out.str());
    // TREVO's own gams reads every file and answers with a status the route knows (the first
    // case only under the sanitizers).
    if (&c != &cases[0] && test::release_only(c.name + " through gams")) continue;
    const int status = subset_status_of_own_gams(out.str());
    EXPECT_TRUE(status == 1 || status == 8 || status == 10) << status;
  }
}

// An output of magnitude 1e16: the AICc cutoff, an error sum near 1e35, lies beyond the range the
// GAMS file holds its numbers to. Clamped to 1e30 it cut off every subset (each errs by some 1e31)
// and the program answered "integer infeasible"; the file now carries no cutoff and the program
// finds the best subset. The small cutoff of the same model at scale 1 is still written.
TEST_F(PernoFiles, GamsFileLeavesOutACutoffBeyondItsNumbers) {
  for (const double scale : {1.0, 1e16}) {
    SCOPED_TRACE(scale);
    reset_store(s);
    small_problem(s);
    s.gamssolver = "perno";
    s.modeler = 3;
    s.modelfound(1) = 1;
    for (int i = 1; i <= s.ndata; ++i) s.zdata(i, 1) *= scale;
    SubsetModel m;
    ASSERT_TRUE(subset_model_setup(s, 2, 1, 50.0 * scale, scale == 1.0 ? 5.0 : 400.0, m));
    ASSERT_TRUE(m.has_cutoff);
    std::ostringstream out;
    ASSERT_TRUE(write_subset_gms(s, m, out));
    EXPECT_EQ(out.str().find("ssemip.cutoff") != std::string::npos, scale == 1.0);
    if (scale == 1.0) continue;
    const int status = subset_status_of_own_gams(out.str());
    EXPECT_TRUE(status == 1 || status == 8) << status << "\n" << read_file("surrogate.lst");
  }
}

TEST_F(PernoFiles, GamsLeastSquaresFileMatchesGoldenAndRuns) {
  ASSERT_EQ(mark_fit_rows(s, s.rows, s.ndata, 1), 4);
  s.zdata(3, 1) = 1e40;  // written as 1e30
  const int cols[] = {1, 3};
  std::ostringstream out;
  ASSERT_TRUE(write_olr_gms(s, least_squares_model(s, s.xij, s.ndata, s.nbas, cols, s.fitrows, s.zdata, 1), out));
  expect_golden("gms_olr", out.str());
  s.debug = true;
  std::ostringstream dbg;
  ASSERT_TRUE(write_olr_gms(s, least_squares_model(s, s.xij, s.ndata, s.nbas, cols, s.fitrows, s.zdata, 1), dbg));
  expect_golden("gms_olr_debug", dbg.str());

  // Through TREVO's gams: the coefficients solve the normal equations of the used rows.
  s.zdata(3, 1) = 9.125;
  s.debug = false;
  std::ofstream("olr.gms") << [&] {
    std::ostringstream o;
    write_olr_gms(s, least_squares_model(s, s.xij, s.ndata, s.nbas, cols, s.fitrows, s.zdata, 1), o);
    return o.str();
  }();
  ASSERT_EQ(run_own_gams("olr"), 0) << read_file("olr.lst");
  std::istringstream put(read_file("res.put"));
  std::string line;
  std::vector<double> v;
  while (std::getline(put, line)) v.push_back(std::stod(line));
  ASSERT_EQ(v.size(), 7u);  // status, sse, five coefficients
  EXPECT_EQ(v[0], 1);
  double a11 = 0, a13 = 0, a33 = 0, b1 = 0, b3 = 0;
  for (int i = 1; i <= 4; ++i) {
    const double x1 = s.xij(i, 1), x3 = s.xij(i, 3), z = s.zdata(i, 1);
    a11 += x1 * x1, a13 += x1 * x3, a33 += x3 * x3, b1 += x1 * z, b3 += x3 * z;
  }
  const double det = a11 * a33 - a13 * a13;
  EXPECT_NEAR(v[2], (b1 * a33 - b3 * a13) / det, 1e-10);
  EXPECT_NEAR(v[4], (a11 * b3 - a13 * b1) / det, 1e-10);
  EXPECT_EQ(v[3], 0);
}

class GamsRuns : public PernoFiles {
 protected:
  void SetUp() override {
    PernoFiles::SetUp();
    fake_ = dir_ / "fake";
    fs::create_directories(fake_);
    ::setenv("FAKE_GAMS_DIR", fake_.c_str(), 1);
    s.gams = shell_quote((data_dir / "fake_gams").string());
    s.gamssolver = "perno";
    s.usescratch = true;
    s.SCRATCH = ".";
    s.modeler = 1;
  }
  void TearDown() override {
    ::unsetenv("FAKE_GAMS_DIR");
    PernoFiles::TearDown();
  }
  void answer(const std::string& put, int exit_code = 0) { leave_answer(fake_, {{"res.put", put}}, exit_code); }
  fs::path fake_;
};

// A put file of the best-subset model: status, objective, then y and beta of bases 1..5.
std::string subset_put(int status) {
  return "  " + std::to_string(status) + "\n2.5\n1,0.75\n0,0.25\n1,9\n0,0\n0,-1\n";
}

TEST_F(GamsRuns, SubsetRouteStatusTable) {
  struct Case {
    std::string name;
    std::string put;
    int exit_code;
    bool dive;
    int status, detail, miperr;
  };
  const Case cases[] = {
      {"optimal", subset_put(1), 0, false, 0, 0, 0},
      {"integer solution", subset_put(8), 0, false, 0, 0, 0},
      {"locally optimal", subset_put(2), 0, false, 0, 0, 0},
      {"feasible", subset_put(7), 0, false, 0, 0, 0},
      {"nonzero exit with a put file", subset_put(1), 3, false, 0, 0, 0},
      {"nonzero exit without one", "", 3, false, 33, 44, 0},
      {"infeasible", subset_put(4), 0, false, 0, 0, 1},
      {"integer infeasible", subset_put(10), 0, false, 0, 0, 1},
      {"infeasible, no solution", subset_put(19), 0, false, 0, 0, 1},
      {"nothing returned, dive on", subset_put(14), 0, true, 0, 0, 1},
      {"nothing returned, dive off", subset_put(14), 0, false, 0, 0, 3},
      {"error, no solution", subset_put(13), 0, false, 0, 0, 3},
      {"empty put file", "\n", 0, false, 0, 0, 2},
      {"ends before the last basis", "1\n2.5\n1,0.75\n0,0.25\n", 0, false, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.trvstatus = s.trv_status_detail = 0;
    s.dive = s.shortcut = c.dive;
    for (int j = 1; j <= 5; ++j) s.thischoice(j) = 0, s.thisbeta(j) = 0;
    answer(c.put, c.exit_code);
    int miperr = -1;
    s.print_to_screen = true;
    ConsoleCapture console;
    trvsolvemipgms(s, 2, 1, 50, 1e31, miperr);
    EXPECT_EQ(s.trvstatus, c.status);
    EXPECT_EQ(s.trv_status_detail, c.detail);
    EXPECT_EQ(miperr, c.miperr);
    // The solutions without a proof of optimality (local, feasible, integer) come with a warning.
    const bool unproven = c.name == "integer solution" || c.name == "locally optimal" || c.name == "feasible";
    EXPECT_EQ(console.text().find(" Warning: the optimizer did not prove its 2-term model of ") != std::string::npos,
              unproven)
        << console.text();
    if (c.miperr == 0 && c.status == 0) {
      EXPECT_TRUE(s.thischoice(1));
      EXPECT_FALSE(s.thischoice(2));
      EXPECT_TRUE(s.thischoice(3));
      EXPECT_FALSE(s.thischoice(5));
      EXPECT_DOUBLE_EQ(s.thisbeta(1), 0.5);  // 0.75 over the basis scale 1.5
      EXPECT_DOUBLE_EQ(s.thisbeta(3), 3.0);
      EXPECT_FALSE(fs::exists("res.put"));
    } else {
      for (int j = 1; j <= 5; ++j) EXPECT_FALSE(s.thischoice(j));
    }
  }
  EXPECT_EQ(s.nummips(1), static_cast<int>(std::size(cases)));
  EXPECT_EQ(read_file(fake_ / "input.seen"), read_file("surrogate.gms"));
  EXPECT_EQ(read_file(fake_ / "args.seen"), "surrogate Sys12=1 ExecErr=1e9 lo=2\n");
}

TEST_F(GamsRuns, LeastSquaresRouteStatusTable) {
  ASSERT_EQ(mark_fit_rows(s, s.rows, s.ndata, 1), 4);
  const int cols[] = {1, 3};
  const std::string good = "  1\n2.5\n1.25\n7\n-0.5\n0\n0\n";
  struct Case {
    std::string name, put;
    int exit_code;
    bool result, has;
    int status, detail;
  };
  const Case cases[] = {
      {"a solution", good, 0, false, true, 0, 0},
      {"nonzero exit with a put file", good, 2, false, true, 0, 0},
      {"nonzero exit without one", "", 2, true, false, 67, 6},
      {"locally infeasible", "  5\n", 0, false, false, 0, 0},
      {"ends before the coefficients", "  1\n2.5\n1.25\n", 0, true, false, 0, 0},
      {"ends before the status", "", 0, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.trvstatus = s.trv_status_detail = 0;
    s.thisbeta(1) = s.thisbeta(2) = s.thisbeta(3) = 9;
    answer(c.put, c.exit_code);
    double sse = -1;
    bool has = !c.has;
    EXPECT_EQ(trvolrgms(s, s.xij, s.ndata, s.nbas, s.screened, cols, s.fitrows, s.zdata, 1, s.thisbeta, sse, has),
              c.result);
    EXPECT_EQ(has, c.has);
    EXPECT_EQ(s.trvstatus, c.status);
    EXPECT_EQ(s.trv_status_detail, c.detail);
    if (c.has) {
      EXPECT_EQ(sse, 2.5);
      EXPECT_EQ(s.thisbeta(1), 1.25);
      EXPECT_EQ(s.thisbeta(2), 9);  // not chosen: not this fit's
      EXPECT_EQ(s.thisbeta(3), -0.5);
    } else {
      EXPECT_EQ(s.thisbeta(1), 9);
    }
  }
  EXPECT_EQ(read_file(fake_ / "args.seen"), "olr lo=2\n");
  s.print_gams_out = true;
  answer(good);
  double sse = 0;
  bool has = false;
  trvolrgms(s, s.xij, s.ndata, s.nbas, s.screened, cols, s.fitrows, s.zdata, 1, s.thisbeta, sse, has);
  EXPECT_EQ(read_file(fake_ / "args.seen"), "olr\n");
}

// Whole runs of the example with given data: the best subset through TREVO's gams is the one the
// optimizer program finds.
TEST(GamsWholeRun, SameSubsetAsTheOptimizerProgram) {
  TREVO_RELEASE_ONLY("two whole runs with the solvers");
  const fs::path dir = fs::path(::testing::TempDir()) / ("trevo_gams_whole_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string example = read_file(fs::path(TREVO_TEST_DATA) / ".." / ".." / "examples" / "quadratic.trv");
  const auto data = example.find("ndata");
  ASSERT_NE(data, std::string::npos);
  auto model_line = [&](const std::string& name, const std::string& options) {
    write_file(dir / (name + ".trv"), example.substr(0, data) + options + example.substr(data));
    const std::string out = (dir / (name + ".out")).string();
    EXPECT_EQ(run_program({"/bin/sh", "-c", shell_quote(TREVO_BINARY) + " " + name + ".trv > " + name + ".out"}, dir), 0);
    std::istringstream text(read_file(out));
    std::string line, found;
    while (std::getline(text, line))
      if (line.find(" = ") != std::string::npos && line.find("BIC") != std::string::npos) found = line;
    return found;
  };
  const std::string perno = model_line("perno", "builder 0\nenum1 0\n");
  const std::string gams = model_line("gams", "builder 0\nenum1 0\nusegams 1\n");
  EXPECT_NE(perno.find("2.00 * x1 + 3.00 * x2^2 - 1.50 * x1*x2 + 4.00"), std::string::npos) << perno;
  // Least squares through "olr.gms" alone (the other methods of the chain switched off); the
  // case is not named "olr", whose listing GAMS's olr.lst would take in the start directory.
  const std::string olr = model_line("olrfit", "builder 0\nenum1 0\nusegams 1\nusescratch 0\nolrone 0\nolrdgels 0\n"
                                            "olrclr 0\nolrgsi 0\n");
  EXPECT_TRUE(fs::exists(dir / "olr.gms"));
  // The same terms; the criterion of a fit this exact differs in its last digits.
  for (const std::string* line : {&gams, &olr}) {
    ASSERT_NE(line->find("z = "), std::string::npos) << *line;
    EXPECT_EQ(line->substr(line->find("z = ")), perno.substr(perno.find("z = ")));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace trv
