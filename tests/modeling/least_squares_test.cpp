// Least squares for a chosen subset: the chain, its check and counters, DGELS and Gauss-Seidel,
// against exact answers of committed fixtures (tests/data/modeling, generate_least_squares.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "control/store.h"
#include "control/timers.h"
#include "modeling/least_squares.h"
#include "modeling/metrics.h"

extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                       double* b, const int* ldb, double* work, const int* lwork, int* info, std::size_t trans_len);

namespace trv {
namespace {

// A fixture file: basis columns, outputs and the exact answers.
struct Problem {
  int columns = 0, rows = 0;
  std::vector<double> beta, single;
  double sse = 0;
  std::vector<std::vector<double>> x;  // x[i][c]
  std::vector<double> y;
};

Problem load(const std::string& name) {
  Problem p;
  std::ifstream in(std::string(TREVO_TEST_DATA) + "/modeling/" + name);
  EXPECT_TRUE(in) << name;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::string key;
    is >> key;
    auto read_list = [&](std::vector<double>& v) {
      v.resize(p.columns);
      for (double& b : v) is >> b;
    };
    if (key == "columns") is >> p.columns;
    else if (key == "rows") is >> p.rows;
    else if (key == "beta") read_list(p.beta);
    else if (key == "single") read_list(p.single);
    else if (key == "sse") is >> p.sse;
    else {
      std::istringstream row(line);
      std::vector<double> v(p.columns);
      for (double& e : v) row >> e;
      double z = 0;
      row >> z;
      p.x.push_back(v);
      p.y.push_back(z);
    }
  }
  EXPECT_EQ(static_cast<int>(p.y.size()), p.rows) << name;
  return p;
}

// Correct significant digits of a computed value (the log relative error, capped at 15).
double digits(double got, double want) {
  if (got == want) return 15;
  const double rel = want == 0 ? std::fabs(got) : std::fabs(got - want) / std::fabs(want);
  return std::clamp(-std::log10(rel), 0.0, 15.0);
}

class LeastSquaresTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_store(s); }
  void TearDown() override {
    set_cpu_clock({});
    if (s.listing.is_open()) s.listing.close();
    reset_store(s);
  }

  // One output; the points of the problem as the training data; every row usable.
  void use(const Problem& p) {
    s.ndata = p.rows;
    s.noutputs = 1;
    s.nbas = p.columns;
    s.nbas_usable = p.columns;
    ASSERT_EQ(s.xij.zero({p.rows, p.columns}), 0);
    ASSERT_EQ(s.zdata.zero({p.rows, 1}), 0);
    ASSERT_EQ(s.simulated.zero({p.rows, 1}), 0);
    ASSERT_EQ(s.rows.zero({p.rows}), 0);
    for (int i = 1; i <= p.rows; ++i) {
      for (int j = 1; j <= p.columns; ++j) s.xij(i, j) = p.x[i - 1][j - 1];
      s.zdata(i, 1) = p.y[i - 1];
      s.simulated(i, 1) = 1;
      s.rows(i) = 1;
    }
    ASSERT_EQ(s.thisbeta.zero({p.columns}), 0);
    ASSERT_EQ(s.thischoice.zero({p.columns}), 0);
    ASSERT_EQ(s.numolrs.zero({1}), 0);
    ASSERT_EQ(s.olrtime.zero({1}), 0);
    // The Gauss-Seidel system as set-up prepares it.
    s.gsi_maxbas = std::min(1000, s.nbas_usable);
    ASSERT_EQ(s.gsimatrix.zero({s.gsi_maxbas, s.gsi_maxbas}), 0);
    ASSERT_EQ(s.gsi_rhs.zero({s.gsi_maxbas}), 0);
    ASSERT_EQ(s.gsi_bas.zero({s.gsi_maxbas}), 0);
  }

  void only(bool one, bool dgels, bool gsi) {
    s.olrone = one;
    s.olrdgels = dgels;
    s.olrgsi = gsi;
    s.olrclr = false;
    s.olrpno = false;
    s.olrgms = false;
  }

  // Fits the listed columns (1-based) into thisbeta; returns the failure flag.
  bool fit(std::vector<int> cols) {
    std::sort(cols.begin(), cols.end());
    std::fill(s.thischoice.begin(), s.thischoice.end(), 0);
    for (int j : cols) s.thischoice(j) = 1;
    bool failed = true;
    trvolr(s, s.xij, s.ndata, s.nbas, s.thischoice, cols, s.rows, s.zdata, 1, s.thisbeta, failed);
    return failed;
  }

  // trvdgels of the columns `cols` (1-based, ascending) for output o on the rows of fitrows,
  // against LAPACK's DGELS of the same columns and rows: coefficients, SSE and failure bit for
  // bit (a failure also where DGELS's factor shows dependent columns). The work vector grows by `grow` first.
  void expect_dgels(const std::vector<int>& cols, int o, int grow) {
    ASSERT_EQ(trv_mem_ensure_r8(s.rwork, s.rwork.extent() + grow), 0);
    std::vector<int> used;
    for (int i = 1; i <= s.ndata; ++i)
      if (s.fitrows(i)) used.push_back(i);
    const int m = static_cast<int>(used.size()), k = static_cast<int>(cols.size());
    std::vector<double> a, b;
    for (const int j : cols)
      for (const int i : used) a.push_back(s.xij(i, j));
    for (const int i : used) b.push_back(s.zdata(i, o));
    double sse = -1;
    const bool failed = trvdgels(s, s.xij, s.ndata, cols, s.nbas, s.fitrows, s.zdata, o, s.thisbeta, sse);
    const int nrhs = 1, lwork = s.rwork.extent();
    int info = 0;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgels_("N", &m, &k, &nrhs, a.data(), &m, b.data(), &m, work.data(), &lwork, &info, 1);
    // A failure where DGELS's own factor shows columns dependent up to rounding as well.
    if (info == 0) info = factor_dependence(a.data(), m, m, k);
    ASSERT_EQ(failed, info != 0) << m << " x " << k << ", output " << o;
    if (failed) return;
    double want_sse = 0;
    for (int r = k; r < m; ++r) want_sse += b[static_cast<std::size_t>(r)] * b[static_cast<std::size_t>(r)];
    for (int c = 0; c < k; ++c) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(s.thisbeta(cols[static_cast<std::size_t>(c)])),
                std::bit_cast<std::uint64_t>(b[static_cast<std::size_t>(c)]))
          << m << " x " << k << ", output " << o << ", column " << cols[static_cast<std::size_t>(c)];
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sse), std::bit_cast<std::uint64_t>(want_sse));
  }

  std::vector<int> all_columns() const {
    std::vector<int> c(s.nbas);
    for (int j = 1; j <= s.nbas; ++j) c[j - 1] = j;
    return c;
  }

  Store& s = store();
};

// Every method that can fit the fixture, against the exact answer, with the digits it must reach.
TEST_F(LeastSquaresTest, MethodsReachTheirDigitsOnExactFixtures) {
  struct Case {
    const char* fixture;
    bool dgels, gsi;
    double min_digits;      // smallest correct digits over the coefficients
    double sse_tolerance;   // |model_sse - expected|
  };
  const Case cases[] = {
      {"wampler1.dat", true, false, 9, 1e-9},
      {"wampler2.dat", true, false, 12, 1e-9},
      {"noisy.dat", true, false, 13, 1e-12},
      {"noisy.dat", false, true, 4, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.dgels ? " by DGELS" : " by Gauss-Seidel"));
    reset_store(s);
    const Problem p = load(c.fixture);
    use(p);
    only(true, c.dgels, c.gsi);
    ASSERT_FALSE(fit(all_columns()));
    ASSERT_EQ(s.trvstatus, 0);
    double worst = 15;
    for (int j = 1; j <= p.columns; ++j)
      worst = std::min(worst, digits(s.thisbeta(j), p.beta[j - 1]));
    EXPECT_GE(worst, c.min_digits);
    EXPECT_NEAR(model_sse(s, 1), p.sse, c.sse_tolerance);
    EXPECT_EQ(s.trv_olrdgels_calls, c.dgels ? 1 : 0);
    EXPECT_EQ(s.trv_olrgsi_calls, c.gsi ? 1 : 0);
    EXPECT_EQ(s.trv_olrdgels_fails + s.trv_olrgsi_fails, 0);
  }
}

// One term: the closed form answers alone (DGELS is not asked); with olrone off DGELS fits it.
TEST_F(LeastSquaresTest, OneTermByClosedFormOrByDgels) {
  const Problem p = load("noisy.dat");
  use(p);
  for (int j = 1; j <= p.columns; ++j) {
    ASSERT_FALSE(fit({j}));
    EXPECT_GE(digits(s.thisbeta(j), p.single[j - 1]), 14) << j;
  }
  EXPECT_EQ(s.trv_olrone_calls, 3);
  EXPECT_EQ(s.trv_olrone_fails, 0);
  EXPECT_EQ(s.trv_olrdgels_calls, 0);

  s.olrone = false;
  ASSERT_FALSE(fit({1}));
  EXPECT_GE(digits(s.thisbeta(1), p.single[0]), 14);
  EXPECT_EQ(s.trv_olrone_calls, 3);
  EXPECT_EQ(s.trv_olrdgels_calls, 1);
}

// A zero column makes DGELS fail; the constrained solver fits next when `olrclr` is set, else
// Gauss-Seidel. The outputs are all zero, so an all-zero coefficient vector would pass the check:
// the DGELS failure must still count as a rejection and hand the subset on.
TEST_F(LeastSquaresTest, ZeroColumnGoesFromDgelsToTheNextMethod) {
  Problem p = load("noisy.dat");
  for (auto& row : p.x) row[1] = 0;
  for (double& z : p.y) z = 0;
  for (const bool clr : {true, false}) {
    SCOPED_TRACE(clr ? "olrclr on" : "olrclr off");
    reset_store(s);
    use(p);
    s.olrclr = clr;
    s.olrpno = false;
    s.olrgms = false;
    ASSERT_FALSE(fit(all_columns()));
    EXPECT_EQ(s.trv_olrdgels_calls, 1);
    EXPECT_EQ(s.trv_olrdgels_fails, 1);
    EXPECT_EQ(s.trv_olrclr_calls, clr ? 1 : 0);
    EXPECT_EQ(s.trv_olrclr_fails, 0);
    EXPECT_EQ(s.trv_olrgsi_calls, clr ? 0 : 1);
    EXPECT_EQ(s.trv_olrgsi_fails, 0);
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(s.thisbeta(j), 0.0, 1e-12) << j;
    EXPECT_EQ(s.trv_nolr, 1);
    EXPECT_EQ(s.numolrs(1), 1);
  }
}

// With data the constrained solver gives the fit without the zero column (its minimum-length
// solution puts 0 on it); the chain's use of it counts in the run's constrained solves only.
TEST_F(LeastSquaresTest, ZeroColumnFitByConstrainedSolverMatchesFitWithoutIt) {
  Problem p = load("noisy.dat");
  use(p);
  only(false, true, false);
  ASSERT_FALSE(fit({1, 3}));
  const double b1 = s.thisbeta(1), b3 = s.thisbeta(3);
  for (int i = 1; i <= s.ndata; ++i) s.xij(i, 2) = 0;
  ASSERT_EQ(s.numclrs.zero({1}), 0);
  ASSERT_EQ(s.clrtime.zero({1}), 0);
  double now = 0;
  set_cpu_clock([&] { return now += 0.5; });
  s.olrclr = true;
  ASSERT_FALSE(fit({1, 2, 3}));
  EXPECT_EQ(s.trv_olrdgels_fails, 1);
  EXPECT_EQ(s.trv_olrclr_calls, 1);
  EXPECT_EQ(s.trv_olrclr_fails, 0);
  EXPECT_EQ(s.thisbeta(2), 0.0);
  EXPECT_NEAR(s.thisbeta(1), b1, 1e-12);
  EXPECT_NEAR(s.thisbeta(3), b3, 1e-12);
  EXPECT_EQ(s.trv_nclr, 1);
  EXPECT_EQ(s.numclrs(1), 0);
  EXPECT_EQ(s.clrtime(1), 0.0);
  EXPECT_EQ(s.trv_time_clr, 0.0);
}

// With data the zero column's coefficient is 0 and the others are the fit without it.
TEST_F(LeastSquaresTest, ZeroColumnFitByGaussSeidelMatchesFitWithoutIt) {
  Problem p = load("noisy.dat");
  use(p);
  only(false, true, false);
  ASSERT_FALSE(fit({1, 3}));
  const double b1 = s.thisbeta(1), b3 = s.thisbeta(3);
  for (int i = 1; i <= s.ndata; ++i) s.xij(i, 2) = 0;
  only(true, true, true);
  ASSERT_FALSE(fit({1, 2, 3}));
  EXPECT_EQ(s.trv_olrdgels_fails, 1);
  EXPECT_EQ(s.trv_olrgsi_calls, 1);
  EXPECT_EQ(s.thisbeta(2), 0.0);
  // The sweeps stop once every change is below 1e-5, which leaves errors near 1e-4.
  EXPECT_NEAR(s.thisbeta(1), b1, 1e-3);
  EXPECT_NEAR(s.thisbeta(3), b3, 1e-3);
}

// A basis that repeats another, is a multiple of one or a sum of two is dependent only up to
// rounding: DGELS's factor keeps a diagonal entry of roundoff size there, and its fit cancels that
// noise with coefficients of some 1e13 to 1e15 which the fit check can let through. Such a fit
// fails like an exact zero on the diagonal, and the constrained solver's minimum-length fit
// follows: coefficients whose combination is the least-squares fit of x and x^2 (computed apart)
// and each of its magnitude.
TEST_F(LeastSquaresTest, ColumnsDependentUpToRoundingFailDgels) {
  const double x[] = {2.7404984079401693, 1.5736344181751107, 2.2062963001031237, 2.555068165840358,
                      2.4321492592071303, 2.8307602409810153, 2.720787298365769,  2.8364752580975248,
                      1.0531754689351944, 1.8744960002590174, 1.9698886539545761, 1.130308394740215};
  const double z[] = {12.988946727943324, 5.749710488953013,  9.32164687651371,  11.652398690120295,
                      10.746776984550747, 13.744347484102517, 12.818943663956098, 13.79703986260685,
                      3.19561144219276,   7.272024951984146,  7.744105096739466,  3.655375475786068};
  const double fit_x = 2.037104322674018, fit_x2 = 0.9887216839531191, fit_sse = 0.04365300380621141;
  struct Case {
    const char* name;
    double x1, x2;  // column 3 = x1 x + x2 x^2 (after x and x^2), or column 1 with `first`
    bool first;
  };
  const Case cases[] = {{"x repeated", 1, 0, false},           {"x times 2", 2, 0, false},
                        {"x times 1 + 1e-12", 1 + 1e-12, 0, false}, {"x / 3", 1.0 / 3, 0, false},
                        {"x + x^2", 1, 1, false},              {"x + x^2 first", 1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_store(s);
    Problem p;
    p.columns = 3;
    p.rows = 12;
    for (int i = 0; i < 12; ++i) {
      const double v = x[i], w = c.x1 * v + c.x2 * v * v;
      p.x.push_back(c.first ? std::vector<double>{w, v, v * v} : std::vector<double>{v, v * v, w});
      p.y.push_back(z[i]);
    }
    use(p);
    ASSERT_FALSE(fit({1, 2, 3}));
    EXPECT_EQ(s.trv_olrdgels_fails, 1);
    EXPECT_EQ(s.trv_olrclr_calls, 1);
    EXPECT_EQ(s.trv_olrclr_fails, 0);
    const int w = c.first ? 1 : 3, v = c.first ? 2 : 1, v2 = c.first ? 3 : 2;
    EXPECT_NEAR(s.thisbeta(v) + c.x1 * s.thisbeta(w), fit_x, 1e-9);
    EXPECT_NEAR(s.thisbeta(v2) + c.x2 * s.thisbeta(w), fit_x2, 1e-9);
    for (int j = 1; j <= 3; ++j) EXPECT_LT(std::fabs(s.thisbeta(j)), 3.0) << j;
    EXPECT_NEAR(model_sse(s, 1), fit_sse, 1e-12);
  }

  // Fewer used rows than bases, the two rows the same point with the same output: the rows are
  // dependent up to rounding. The fit of minimum length is x z / |x|^2.
  Problem d;
  d.columns = 3;
  d.rows = 2;
  d.x = {{0.3, 0.7, 1.1}, {0.3, 0.7, 1.1}};
  d.y = {1, 1};
  reset_store(s);
  use(d);
  ASSERT_FALSE(fit({1, 2, 3}));
  EXPECT_EQ(s.trv_olrdgels_fails, 1);
  const double xx = 0.3 * 0.3 + 0.7 * 0.7 + 1.1 * 1.1;
  for (int j = 1; j <= 3; ++j) EXPECT_NEAR(s.thisbeta(j), d.x[0][j - 1] / xx, 1e-12) << j;
}

TEST_F(LeastSquaresTest, NothingToFitReturnsAtOnce) {
  const Problem p = load("noisy.dat");
  use(p);
  s.thisbeta(1) = 7;
  EXPECT_FALSE(fit({}));
  std::fill(s.rows.begin(), s.rows.end(), 0);
  EXPECT_FALSE(fit({1, 2}));
  std::fill(s.rows.begin(), s.rows.end(), 1);
  std::fill(s.simulated.begin(), s.simulated.end(), 0);
  EXPECT_FALSE(fit({1}));
  EXPECT_EQ(s.thisbeta(1), 7);
  EXPECT_EQ(s.trv_nolr, 3);
  EXPECT_EQ(s.numolrs(1), 3);
  EXPECT_EQ(s.trv_olrone_calls + s.trv_olrdgels_calls + s.trv_olrgsi_calls, 0);
}

TEST_F(LeastSquaresTest, EveryMethodOffLeavesZeroCoefficients) {
  use(load("noisy.dat"));
  only(false, false, false);
  s.thisbeta(1) = 5;
  EXPECT_FALSE(fit({1, 2}));
  EXPECT_EQ(s.thisbeta(1), 0);
  EXPECT_EQ(s.thisbeta(2), 0);
}

// The CPU clock is read once at each end of a fit, and both accumulators get the stretch between.
TEST_F(LeastSquaresTest, ChainTimesItself) {
  use(load("noisy.dat"));
  double now = 0;
  set_cpu_clock([&] { return now += 0.5; });
  ASSERT_FALSE(fit({1, 2, 3}));
  EXPECT_DOUBLE_EQ(s.trv_time_olr, 0.5);
  EXPECT_DOUBLE_EQ(s.olrtime(1), 0.5);
}

// Within a stretch the fits of its output read no clock: its two readings time them all, once in
// each accumulator (nothing counted twice), and a fit of another output within it adds to that
// output's own accumulator only. A stretch started within another times nothing of its own.
TEST_F(LeastSquaresTest, FitsWithinAStretchAreTimedOnceByIt) {
  const Problem p = load("noisy.dat");
  use(p);
  s.noutputs = 2;
  ASSERT_EQ(s.zdata.zero({p.rows, 2}), 0);
  ASSERT_EQ(s.simulated.zero({p.rows, 2}), 0);
  for (int i = 1; i <= p.rows; ++i) {
    s.zdata(i, 1) = s.zdata(i, 2) = p.y[i - 1];
    s.simulated(i, 1) = s.simulated(i, 2) = 1;
  }
  ASSERT_EQ(s.numolrs.zero({2}), 0);
  ASSERT_EQ(s.olrtime.zero({2}), 0);
  double now = 0;
  int readings = 0;
  set_cpu_clock([&] {
    ++readings;
    return now += 0.5;
  });
  {
    const LeastSquaresStretch stretch(s, 1);
    ASSERT_FALSE(fit({1, 2}));
    {
      const LeastSquaresStretch inner(s, 1);
      ASSERT_FALSE(fit({1, 2, 3}));
    }
    EXPECT_EQ(readings, 1);
    bool failed = true;
    trvolr(s, s.xij, s.ndata, s.nbas, s.thischoice, std::vector<int>{1, 2, 3}, s.rows, s.zdata, 2, s.thisbeta,
           failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(readings, 3);
  }
  EXPECT_EQ(readings, 4);
  EXPECT_DOUBLE_EQ(s.trv_time_olr, 1.5);
  EXPECT_DOUBLE_EQ(s.olrtime(1), 1.5);
  EXPECT_DOUBLE_EQ(s.olrtime(2), 0.5);
  EXPECT_EQ(s.numolrs(1), 2);
  EXPECT_EQ(s.numolrs(2), 1);
  // After the stretch each fit times itself again.
  ASSERT_FALSE(fit({1, 2}));
  EXPECT_DOUBLE_EQ(s.trv_time_olr, 2.0);
  EXPECT_DOUBLE_EQ(s.olrtime(1), 2.0);
}

// A rejected method while the budget is used up ends the chain: code 68, no further method.
TEST_F(LeastSquaresTest, TimeUpAfterRejectionStopsTheChain) {
  Problem p = load("noisy.dat");
  for (auto& row : p.x) row[1] = 0;
  use(p);
  s.maxtime = 0;
  EXPECT_TRUE(fit(all_columns()));
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(s.trv_olrdgels_fails, 1);
  EXPECT_EQ(s.trv_olrgsi_calls, 0);
}

// The last resort answers without coefficients until its routes exist: the chain fails instead
// of keeping what an earlier method left in the coefficients.
TEST_F(LeastSquaresTest, LastResortWithoutAnswerFails) {
  use(load("noisy.dat"));
  only(false, false, false);
  s.olrpno = true;
  EXPECT_TRUE(fit({1, 2}));
  EXPECT_EQ(s.trv_olrpno_calls, 1);
  EXPECT_EQ(s.trv_olrpno_fails, 1);
  s.olrpno = false;
  s.olrgms = true;
  EXPECT_TRUE(fit({1, 2}));
  EXPECT_EQ(s.trv_olrgms_calls, 1);
  EXPECT_EQ(s.trv_olrgms_fails, 1);
  EXPECT_EQ(s.trv_olrpno_calls, 1);
}

// Rows outside the mask or without a valid output take no part; DGELS's SSE is what lies below
// the solution: with m = k + 1 the square of the one residual component, with m < k zero (and
// the minimum-norm solution).
TEST_F(LeastSquaresTest, DgelsShapesAndRowMask) {
  Problem p;
  p.columns = 2;
  p.rows = 5;
  p.x = {{1, 1}, {1, 2}, {1, 9}, {1, 3}, {1, 8}};
  p.y = {1, 2, 100, 4, 200};
  use(p);
  s.rows(3) = 0;
  s.simulated(5, 1) = 0;
  only(false, true, false);
  ASSERT_FALSE(fit({1, 2}));
  // y = a + b t through (1, 1), (2, 2), (3, 4): b = 3/2, a = -2/3, SSE = 1/6.
  EXPECT_NEAR(s.thisbeta(1), -2.0 / 3.0, 1e-14);
  EXPECT_NEAR(s.thisbeta(2), 1.5, 1e-14);
  EXPECT_NEAR(model_sse(s, 1), 1.0 / 6.0, 1e-14);
  double sse = -1;
  ASSERT_FALSE(trvdgels(s, s.xij, s.ndata, std::vector<int>{1, 2}, s.nbas, s.fitrows, s.zdata, 1,
                        s.thisbeta, sse));
  EXPECT_NEAR(sse, 1.0 / 6.0, 1e-14);

  // One used row (3, 4) with output 5: minimum norm (0.6, 0.8), nothing left over.
  Problem q;
  q.columns = 2;
  q.rows = 2;
  q.x = {{3, 4}, {1, 1}};
  q.y = {5, 0};
  use(q);
  s.rows(2) = 0;
  ASSERT_FALSE(fit({1, 2}));
  EXPECT_NEAR(s.thisbeta(1), 0.6, 1e-14);
  EXPECT_NEAR(s.thisbeta(2), 0.8, 1e-14);
  ASSERT_FALSE(trvdgels(s, s.xij, s.ndata, std::vector<int>{1, 2}, s.nbas, s.fitrows, s.zdata, 1,
                        s.thisbeta, sse));
  EXPECT_EQ(sse, 0);
}

TEST_F(LeastSquaresTest, ChosenColumnsListsTheFlags) {
  use(load("noisy.dat"));
  s.thischoice(1) = 1;
  s.thischoice(3) = 1;
  Array1<int> cols;
  ASSERT_EQ(chosen_columns(s.thischoice, s.nbas, cols), 2);
  EXPECT_EQ(cols(1), 1);
  EXPECT_EQ(cols(2), 3);
}

// The work arrays settle on the largest shape: later fits of that shape or smaller allocate
// nothing, whatever the number of candidates.
TEST_F(LeastSquaresTest, RepeatedFitsAllocateNothing) {
  use(load("wampler1.dat"));
  only(false, true, false);
  ASSERT_FALSE(fit(all_columns()));
  const double held = trv_mem_total;
  const std::vector<int> shapes[] = {{1, 6}, {2, 3, 4}, {1, 2, 3, 4, 5, 6}, {5}};
  for (const std::vector<int>& cols : shapes) {
    fit(cols);
    EXPECT_EQ(trv_mem_total, held);
  }
}

// The sweep limit is max(10 k, gsimaxi), none when gsimaxi is negative. The noisy fixture's three
// columns need 46 sweeps; the 2 by 2 system below halves its error each sweep from about 2, so
// it needs about 18, more than 5 but within 10 k = 20.
TEST_F(LeastSquaresTest, GaussSeidelSweepLimit) {
  Problem two;
  two.columns = 2;
  two.rows = 2;
  two.x = {{1, 1}, {0, 1}};
  two.y = {1, 2};
  const Problem noisy = load("noisy.dat");
  struct Case {
    const Problem* problem;
    int gsimaxi;
    bool fails;
  };
  const Case cases[] = {{&two, 5, false},    {&noisy, 5, true},   {&noisy, 45, true},
                        {&noisy, 46, false}, {&noisy, 50, false}, {&noisy, -1, false}};
  for (const Case& c : cases) {
    use(*c.problem);
    s.gsimaxi = c.gsimaxi;
    const std::vector<int> cols = all_columns();
    EXPECT_EQ(trvolrgsi(s, s.xij, s.ndata, cols, s.nbas, s.rows, s.zdata, 1, s.thisbeta), c.fails)
        << c.problem->columns << " columns, gsimaxi " << c.gsimaxi;
  }
  EXPECT_NEAR(s.thisbeta(1), noisy.beta[0], 1e-3);
}

// A sweep limit far beyond what the time budget allows does not outlast the budget: with
// tolerances that no sweep meets, the sweeps stop on the time code long before the limit.
TEST_F(LeastSquaresTest, GaussSeidelLargeSweepLimitStopsWhenTimeIsUp) {
  Problem two;
  two.columns = 2;
  two.rows = 2;
  two.x = {{1, 1}, {0, 1}};
  two.y = {1, 2};
  use(two);
  s.gsimaxi = 1000000;
  s.gsiabstol = -1;
  s.gsireltol = -1;
  s.maxtime = 3;
  double now = 0;
  set_cpu_clock([&] { return now += 1.0; });
  s.trv_start_time = trv_timer_start(0.0);
  const std::vector<int> cols = all_columns();
  EXPECT_TRUE(trvolrgsi(s, s.xij, s.ndata, cols, s.nbas, s.rows, s.zdata, 1, s.thisbeta));
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_LT(now, 10.0);
}

TEST_F(LeastSquaresTest, GaussSeidelRefusesSystemsLargerThanPrepared) {
  use(load("noisy.dat"));
  s.gsi_maxbas = 2;
  s.thisbeta(1) = 9;
  const std::vector<int> cols = {1, 2, 3};
  EXPECT_TRUE(trvolrgsi(s, s.xij, s.ndata, cols, s.nbas, s.rows, s.zdata, 1, s.thisbeta));
  EXPECT_EQ(s.thisbeta(1), 9);
}

// Values whose products overflow give updates that are not finite: the sweeps stop at once and
// the chain's check rejects what is left.
TEST_F(LeastSquaresTest, GaussSeidelStopsOnNonFiniteUpdate) {
  Problem p = load("noisy.dat");
  p.x[0][0] = 1e200;
  p.x[1][1] = -1e200;
  use(p);
  const std::vector<int> cols = {1, 2, 3};
  EXPECT_TRUE(trvolrgsi(s, s.xij, s.ndata, cols, s.nbas, s.rows, s.zdata, 1, s.thisbeta));
  for (int j = 1; j <= 3; ++j) EXPECT_TRUE(std::isfinite(s.thisbeta(j))) << j;
}

// The check: an SSE 0.5 % off passes, 2 % off fails (above 0.001); a vector that does not solve
// the normal equations fails; predictions that are not finite fail.
TEST_F(LeastSquaresTest, FitCheckTolerances) {
  const Problem p = load("noisy.dat");
  use(p);
  for (int j = 1; j <= 3; ++j) s.thisbeta(j) = p.beta[j - 1];
  const std::vector<int> cols = {1, 2, 3};
  auto check = [&](std::optional<double> sse) {
    return olr_residuals(s, s.xij, s.ndata, cols, s.rows, s.zdata, 1, s.thisbeta, sse);
  };
  const double e = p.sse;  // about 0.68, so max(s, 1, sse) is 1
  EXPECT_FALSE(check(std::nullopt));
  EXPECT_FALSE(check(e + 0.005));
  EXPECT_TRUE(check(e + 0.02));
  EXPECT_FALSE(check(std::numeric_limits<double>::quiet_NaN()));
  // Off by 0.01 the normal equations still hold within 1 % (the check is loose); off by 1 not.
  s.thisbeta(1) += 0.01;
  EXPECT_FALSE(check(std::nullopt));
  s.thisbeta(1) += 0.99;
  EXPECT_TRUE(check(std::nullopt));
  s.thisbeta(1) = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(check(std::nullopt));
  s.thisbeta(1) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(check(std::nullopt));
}

// The debug trail in the listing: the entry and exit blocks and the DGELS warning.
TEST_F(LeastSquaresTest, DebugBlocksGoToTheListing) {
  Problem p = load("noisy.dat");
  for (auto& row : p.x) row[1] = 0;
  use(p);
  const auto path = std::filesystem::temp_directory_path() / "trevo_least_squares_debug.lst";
  s.listing.open(path);
  s.listing_open = true;
  s.debug = true;
  s.olrclr = false;  // from DGELS straight to Gauss-Seidel
  ASSERT_FALSE(fit(all_columns()));
  s.listing.close();
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  for (const char* want :
       {" >>> Entering trvolr with\n", "     ndata     =           12\n", " >>> Entered trvdgels\n",
        " Warning: Error in DGELS in TRVOLR:           2\n", " >>> Entered trvolrgsi\n",
        " >>> Exiting trvolrgsi with\n", " >>> Exiting trvOLR with \n",
        "     failed    =  F\n", "     beta      = \n"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
}


// Fits of one large matrix for several outputs (the full fit of each output on the same rows):
// every fit after the first takes the first one's factor, and each solution, its SSE and the
// failure of a rank-deficient matrix are LAPACK's DGELS's on the same columns, bit for bit,
// whatever the work vector's length (the shapes take the unblocked and the blocked factoring).
TEST_F(LeastSquaresTest, FitsOfOneMatrixForSeveralOutputsAreDgelsBitForBit) {
  struct Shape {
    int rows, columns;
    bool duplicate;  // the last column repeats the first: rank deficient
  };
  const Shape shapes[] = {{170000, 10, false}, {2000, 100, false}, {1100, 140, false}, {1500, 120, true}};
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (const Shape& shape : shapes) {
    const int m = shape.rows, k = shape.columns, outputs = 4;
    reset_store(s);
    s.ndata = m;
    s.noutputs = outputs;
    s.nbas = k;
    ASSERT_EQ(s.xij.zero({m, k}), 0);
    ASSERT_EQ(s.zdata.zero({m, outputs}), 0);
    ASSERT_EQ(s.simulated.zero({m, outputs}), 0);
    ASSERT_EQ(s.rows.zero({m}), 0);
    ASSERT_EQ(s.fitrows.zero({m}), 0);
    ASSERT_EQ(s.thisbeta.zero({k}), 0);
    for (int i = 1; i <= m; ++i) {
      for (int j = 1; j <= k; ++j) s.xij(i, j) = j == k && shape.duplicate ? s.xij(i, 1) : uniform(random);
      // Outputs of every scale; the last one beyond the magnitude DGELS takes unscaled.
      for (int o = 1; o <= outputs; ++o) s.zdata(i, o) = uniform(random) * (o == outputs ? 1e300 : std::pow(10.0, 3 * o));
      s.rows(i) = 1;
      s.fitrows(i) = 1;
    }
    const std::vector<int> cols = all_columns();
    auto check = [&](int o) {
      expect_dgels(cols, o, 1000 * o);
      // The factor kept is this matrix's.
      EXPECT_EQ(s.dgels_kept.m, m);
      EXPECT_EQ(s.dgels_kept.k, k);
    };
    for (int o = 1; o <= outputs; ++o) check(o);
    // One entry of the matrix changed: a matrix of the same shape is factored afresh.
    s.xij(m, 1) += 0.5;
    check(1);
  }
}


// Build-up fits: each trial beside the last shares its leading columns with it, and takes their
// part of the last fit's factor (and of more than 32 columns, the triangular factors of its whole
// blocks of reflectors). Every fit of a sequence like the build-up's (trials that add a column
// anywhere, one taken, a column removed, the same columns for another output, fewer rows, a
// changed entry in a shared column, a column repeated) is DGELS's bit for bit, for models of 20
// columns and of 70 (blocks of reflectors kept, one changed, others added).
TEST_F(LeastSquaresTest, BuildUpFitsBesideTheLastAreDgelsBitForBit) {
  for (const int every : {2, 1}) {
    SCOPED_TRACE(every);
    reset_store(s);
    // Fewer rows for the wider model: a fit of 2^24 multiply-adds or more takes the kept factor.
    const int m = every == 2 ? 4000 : 3000, nb = every == 2 ? 70 : 90, outputs = 2;
    s.ndata = m;
    s.noutputs = outputs;
    s.nbas = nb;
    ASSERT_EQ(s.xij.zero({m, nb}), 0);
    ASSERT_EQ(s.zdata.zero({m, outputs}), 0);
    ASSERT_EQ(s.fitrows.zero({m}), 0);
    ASSERT_EQ(s.thisbeta.zero({nb}), 0);
    std::mt19937_64 random(23);
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (int i = 1; i <= m; ++i) {
      for (int j = 1; j <= nb; ++j) s.xij(i, j) = j == nb ? s.xij(i, 5) : uniform(random);
      for (int o = 1; o <= outputs; ++o) s.zdata(i, o) = uniform(random) * (o == 1 ? 1.0 : 1e6);
      s.fitrows(i) = 1;
    }
    // Every second basis of 2..40 (20 columns), or every basis of 2..81 but those the trials add
    // (70 columns). Basis 5 is never in it: the last basis repeats its values.
    const std::set<int> added = {3, 5, 21, 39, 41, 45, 47, 55, 68, 69};
    std::vector<int> model;
    for (int j = 2; j <= (every == 2 ? 40 : 81); j += every)
      if (every == 2 || !added.count(j)) model.push_back(j);
    auto with = [](std::vector<int> cols, int j) {
      cols.insert(std::lower_bound(cols.begin(), cols.end(), j), j);
      return cols;
    };
    auto fit = [&](const std::vector<int>& cols, int o) {
      SCOPED_TRACE(::testing::Message() << cols.size() << " columns, first " << cols.front() << ", last " << cols.back());
      expect_dgels(cols, o, 7);
      EXPECT_EQ(s.dgels_last.k, static_cast<int>(cols.size()));
    };
    fit(model, 1);
    for (const int j : {1, 3, 21, 39, 41, 55, 69}) fit(with(model, j), 1);  // trials of a pass
    model = with(model, 41);                                                  // taken
    fit(model, 1);
    for (const int j : {1, 45, 68}) fit(with(model, j), 1);
    fit(model, 2);                              // the same columns for another output
    model.erase(model.begin() + 10);            // a column removed
    fit(model, 1);
    fit(with(model, 5), 1);                     // the column the last one repeats
    fit(with(with(model, 5), nb), 1);           // rank deficient
    for (int i = 1; i <= m; i += 10) s.fitrows(i) = 0;  // fewer rows
    fit(model, 1);
    fit(with(model, 45), 1);
    s.xij(2, model[3]) += 0.25;                 // an entry of a shared column
    fit(with(model, 47), 1);
    for (int i = 1; i <= m; ++i) s.fitrows(i) = 1;
    fit(model, 2);
  }
}

// A fit of many points stops between its columns once the time budget is used up, while the
// columns are copied, before the room for the factor it keeps is made, while the columns are
// copied there, factored, or their factor copied, in the fit that keeps its factor and in the one
// that builds on the last factor: it fails with code 68, and the next fit, with time left, is
// DGELS's bit for bit (nothing of the cut fit is kept). A fit after the run has ended (its closing
// figures) is not cut.
TEST_F(LeastSquaresTest, AFitOfManyPointsStopsAtTheTimeBudget) {
  struct Shape {
    int rows, columns;
  };
  for (const Shape shape : {Shape{20000, 60}, Shape{70000, 15}}) {
    const int m = shape.rows, k = shape.columns;
    reset_store(s);
    s.ndata = m;
    s.noutputs = 1;
    s.nbas = k;
    ASSERT_EQ(s.xij.zero({m, k}), 0);
    ASSERT_EQ(s.zdata.zero({m, 1}), 0);
    ASSERT_EQ(s.fitrows.zero({m}), 0);
    ASSERT_EQ(s.thisbeta.zero({k}), 0);
    std::mt19937_64 random(29);
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (int i = 1; i <= m; ++i) {
      for (int j = 1; j <= k; ++j) s.xij(i, j) = uniform(random);
      s.zdata(i, 1) = uniform(random);
      s.fitrows(i) = 1;
    }
    const std::vector<int> cols = all_columns();
    s.maxtime = 10;
    // The clock runs out at its reading number `at`: one reading a column copied, one before the
    // room is made, then one a column copied to it, factored and its factor copied. The first fit
    // starts with no room made.
    for (const int at : {k + 1, k / 2, k + 1 + k / 2, 2 * k + 1 + k / 2, 3 * k + 1 + k / 2}) {
      SCOPED_TRACE(::testing::Message() << m << " x " << k << ", out of time at reading " << at);
      s.trvstatus = 0;
      s.xij(m, 1) += 0.5;  // a matrix no factor kept holds
      int readings = 0;
      std::size_t room = 0;
      set_cpu_clock([&] {
        if (++readings < at) return 0.0;
        room = s.dgels_kept.matrix.size() + s.dgels_last.matrix.size();
        return 20.0;
      });
      s.trv_start_time = 0;
      double sse = -1;
      EXPECT_TRUE(trvdgels(s, s.xij, s.ndata, cols, s.nbas, s.fitrows, s.zdata, 1, s.thisbeta, sse));
      EXPECT_EQ(s.trvstatus, 68);
      EXPECT_EQ(readings, at);
      if (at == k + 1) {
        EXPECT_EQ(room, 0u);
      }
      s.trvstatus = 0;
      set_cpu_clock([] { return 0.0; });
      expect_dgels(cols, 1, 0);
      // The closing figures of a run cut by its budget.
      s.trvstatus = 68;
      set_cpu_clock([] { return 20.0; });
      expect_dgels(cols, 1, 0);
    }
  }
}

}  // namespace
}  // namespace trv
