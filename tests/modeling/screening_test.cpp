// Screening of candidate bases: the null test, sure independence screening, the lasso screener
// with its penalty path and chosen coefficients, and the shared preparation (folds, standardized
// bases). The expected sets come from tests/data/modeling/generate_screening.py.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "util/console.h"
#include "util/random.h"
#include "control/store.h"
#include "control/timers.h"
#include "modeling/screening.h"

namespace trv {
namespace {

struct LassoCase {
  int modeler = 0, npenl = 0;
  double sigma = 0;
  std::vector<int> cols;  // fixture columns, the constant last
  int chosen = 0;
  std::vector<int> keep;  // in the case's numbering
  std::vector<double> beta, lambda;
};

struct FoldCase {
  int ndata = 0, ncvf = 0;
  std::vector<int> fold;
};

struct Fixture {
  int points = 0, bases = 0;
  std::vector<int> active;
  std::vector<std::vector<double>> x;  // x[i][j]
  std::vector<double> z;
  std::vector<int> null_kept;
  std::vector<std::pair<double, std::vector<int>>> sis;
  std::vector<LassoCase> lasso;
  std::vector<FoldCase> folds;
};

std::vector<int> read_ints(std::istringstream& is) {
  std::vector<int> v;
  for (int j; is >> j;) v.push_back(j);
  return v;
}

Fixture load() {
  Fixture f;
  std::ifstream in(std::string(TREVO_TEST_DATA) + "/modeling/screening.dat");
  EXPECT_TRUE(in);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::string key;
    is >> key;
    if (key == "points") {
      is >> f.points;
    } else if (key == "bases") {
      is >> f.bases;
    } else if (key == "active") {
      f.active = read_ints(is);
    } else if (key == "null") {
      f.null_kept = read_ints(is);
    } else if (key == "sis") {
      double mult = 0;
      is >> mult;
      f.sis.emplace_back(mult, read_ints(is));
    } else if (key == "lasso") {
      LassoCase c;
      int ncols = 0;
      is >> c.modeler >> c.npenl >> c.sigma >> ncols;
      c.cols.resize(ncols);
      for (int& j : c.cols) is >> j;
      f.lasso.push_back(c);
    } else if (key == "chosen") {
      is >> f.lasso.back().chosen;
    } else if (key == "keep") {
      f.lasso.back().keep = read_ints(is);
    } else if (key == "beta" || key == "lambda") {
      auto& v = key == "beta" ? f.lasso.back().beta : f.lasso.back().lambda;
      for (double b; is >> b;) v.push_back(b);
    } else if (key == "folds") {
      FoldCase c;
      is >> c.ndata >> c.ncvf;
      c.fold = read_ints(is);
      f.folds.push_back(c);
    } else {
      std::istringstream row(line);
      std::vector<double> v(f.bases);
      for (double& e : v) row >> e;
      double z = 0;
      row >> z;
      f.x.push_back(v);
      f.z.push_back(z);
    }
  }
  EXPECT_EQ(static_cast<int>(f.x.size()), f.points);
  return f;
}

std::vector<int> screened_set(const Store& s) {
  std::vector<int> v;
  for (int j = 1; j <= s.nbas; ++j) {
    if (s.screened(j)) v.push_back(j);
  }
  return v;
}

class ScreeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store(s);
    s.print_to_screen = true;
    set_console(&out);
  }
  void TearDown() override {
    set_console(nullptr);
    reset_store(s);
  }

  // One output over the fixture's points with the given columns (1-based, in that order).
  void use(const std::vector<int>& cols, int screener) {
    const int n = fx.points, nb = static_cast<int>(cols.size());
    s.ndata = n;
    s.noutputs = 1;
    s.nbas = nb;
    s.nbas_lasso = nb > 1 ? nb - 1 : 1;
    s.screener = screener;
    ASSERT_EQ(s.xij.zero({n, nb}), 0);
    ASSERT_EQ(s.zdata.zero({n, 1}), 0);
    ASSERT_EQ(s.active.zero({nb}), 0);
    for (int c = 1; c <= nb; ++c) {
      s.active(c) = static_cast<std::uint8_t>(fx.active[cols[c - 1] - 1]);
      for (int i = 1; i <= n; ++i) s.xij(i, c) = fx.x[i - 1][cols[c - 1] - 1];
    }
    for (int i = 1; i <= n; ++i) s.zdata(i, 1) = fx.z[i - 1];
    ASSERT_EQ(s.screened.zero({nb}), 0);
    ASSERT_EQ(s.zcentred.zero({n, 1}), 0);
    ASSERT_EQ(s.zmean.zero({1}), 0);
    ASSERT_EQ(s.lassored_sum.zero({1}), 0);
    ASSERT_EQ(s.xijstd.zero({n, nb}), 0);
    ASSERT_EQ(s.xijmean.zero({s.nbas_lasso}), 0);
    ASSERT_EQ(s.xijsd.zero({s.nbas_lasso}), 0);
    ASSERT_EQ(s.siscorr.zero({nb}), 0);
    ASSERT_EQ(s.sisindex.zero({nb}), 0);
    ASSERT_EQ(s.lasso_beta.zero({nb}), 0);
    const int nl = s.nbas_lasso;
    for (auto* a : {&s.lasso_fit, &s.lasso_resid, &s.lasso_partres, &s.lasso_kktres}) ASSERT_EQ(a->zero({n}), 0);
    for (auto* a : {&s.lasso_b, &s.lasso_bold, &s.lasso_relchg}) ASSERT_EQ(a->zero({nl}), 0);
    for (auto* a : {&s.lasso_workset, &s.lasso_kktviol, &s.lasso_actset}) ASSERT_EQ(a->zero({nl}), 0);
    ASSERT_EQ(s.lasso_active.zero({s.npenl, nl}), 0);
    ASSERT_EQ(s.lasso_lambda.zero({s.npenl}), 0);
  }
  std::vector<int> all_columns() const {
    std::vector<int> c(fx.bases);
    for (int j = 0; j < fx.bases; ++j) c[j] = j + 1;
    return c;
  }
  // What the model-building step does before it screens the outputs.
  void screen() {
    if (s.screener != 0) standardize_bases(s);
    screen_bases(s, 1);
  }

  Store& s = store();
  std::ostringstream out;
  const Fixture fx = load();
};

TEST_F(ScreeningTest, NullTestAloneWithoutScreener) {
  use(all_columns(), 0);
  screen();
  EXPECT_EQ(screened_set(s), fx.null_kept);  // basis 7 is null, basis 8 inactive
  EXPECT_EQ(out.str(), "");

  // A null test is a test on the squares: the tolerance decides.
  s.nulltol = 0.0;
  screen();
  EXPECT_TRUE(s.screened(7));
  EXPECT_FALSE(s.screened(8));
}

// The screeners that screen nothing here still centre the output and report; the listing gets
// the two counts under debug.
TEST_F(ScreeningTest, OtherScreenersCentreAndReportOnly) {
  for (int screener : {-1, -2, 7}) {
    out.str("");
    use(all_columns(), screener);
    s.lasso_lambda(1) = -5;  // untouched: the lasso does not run
    const auto path = std::filesystem::temp_directory_path() / "trevo_screening_debug.lst";
    s.listing.open(path);
    s.listing_open = s.debug = true;
    screen();
    s.listing.close();
    s.listing_open = false;
    std::ifstream in(path);
    const std::string listing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);

    EXPECT_EQ(screened_set(s), fx.null_kept);
    EXPECT_EQ(out.str(), " Screener eliminated none out of 8 active bases\n");
    EXPECT_EQ(listing,
              " before screening nbasactive =            8\n"
              " Screener eliminated none out of 8 active bases\n"
              " after screening nbasscreened =            8\n");
    EXPECT_EQ(s.lasso_lambda(1), -5);
    EXPECT_EQ(s.lassored_sum(1), 0);
    double mean = 0;
    for (double v : fx.z) mean += v;
    mean /= fx.points;
    EXPECT_DOUBLE_EQ(s.zmean(1), mean);
    for (int i = 1; i <= fx.points; ++i) EXPECT_DOUBLE_EQ(s.zcentred(i, 1), fx.z[i - 1] - mean);
  }
}

TEST_F(ScreeningTest, SureIndependenceKeepsTheLargestScores) {
  struct Case {
    double sismult;
    std::vector<int> want;
    std::string message;
  };
  std::vector<Case> cases;
  for (const auto& [mult, keep] : fx.sis) {
    const int removed = 8 - static_cast<int>(keep.size());
    cases.push_back({mult, keep, " Screener eliminated " + std::to_string(removed) + " out of 8 active bases\n"});
  }
  // floor(10 * 20 / ln 20) = 66 bases to keep, more than there are: nothing changes.
  cases.push_back({10.0, fx.null_kept, " Screener eliminated none out of 8 active bases\n"});
  // A negative multiplier keeps none.
  cases.push_back({-1.0, {}, " Screener eliminated 8 out of 8 active bases\n"});
  ASSERT_EQ(cases.size(), 4u);
  EXPECT_EQ(cases[1].want, (std::vector<int>{1, 3, 6}));  // the anti-correlated basis 6 ranks high

  for (const Case& c : cases) {
    out.str("");
    use(all_columns(), 2);
    s.sismult = c.sismult;
    screen();
    EXPECT_EQ(screened_set(s), c.want) << c.sismult;
    EXPECT_EQ(out.str(), c.message) << c.sismult;
    EXPECT_DOUBLE_EQ(s.lassored_sum(1), 100.0 * (8 - static_cast<int>(c.want.size())) / 8) << c.sismult;
    EXPECT_EQ(s.nbasscreened, static_cast<int>(c.want.size()));
  }

  // One point: nothing to rank.
  use(all_columns(), 2);
  s.ndata = 1;
  s.sismult = 0.5;
  screen();
  EXPECT_EQ(screened_set(s), fx.null_kept);
}

// The standardized matrix stops before the last basis. Sure independence screening must score
// the last basis on its own, not from a column nobody wrote: here x1, the strongest basis, is
// put last and the unwritten column is poisoned.
TEST_F(ScreeningTest, SureIndependenceScoresTheLastBasisItself) {
  use({2, 3, 4, 5, 6, 7, 8, 9, 10, 1}, 2);
  s.constant = 0;
  s.sismult = 0.5;
  for (int i = 1; i <= s.ndata; ++i) s.xijstd(i, s.nbas) = std::numeric_limits<double>::quiet_NaN();
  screen();
  // Fixture bases 1, 3 and 6, renumbered.
  EXPECT_EQ(screened_set(s), (std::vector<int>{2, 5, 10}));
}

TEST_F(ScreeningTest, LassoFollowsItsPath) {
  ASSERT_EQ(fx.lasso.size(), 4u);
  for (const LassoCase& c : fx.lasso) {
    SCOPED_TRACE("modeler " + std::to_string(c.modeler) + ", " + std::to_string(c.cols.size()) + " bases");
    s.npenl = c.npenl;
    use(c.cols, 1);
    s.modeler = c.modeler;
    s.sigma = c.sigma;
    s.lassopath = true;
    screen();
    EXPECT_EQ(screened_set(s), c.keep);
    const int nb = s.nbas;
    for (int j = 1; j <= nb; ++j) {
      EXPECT_NEAR(s.lasso_beta(j), c.beta[j - 1], 1e-9 * std::max(1.0, std::fabs(c.beta[j - 1]))) << j;
    }
    EXPECT_NEAR(s.lasso_lambda(1), c.lambda[0], 1e-14 * c.lambda[0]);
    EXPECT_NEAR(s.lasso_lambda(2), c.lambda[1], 1e-14 * c.lambda[1]);
    EXPECT_NEAR(s.lasso_lambda(c.npenl), c.lambda[2], 1e-14 * c.lambda[2]);

    // The chosen penalty itself, from a second run of the path on the same data, with the flags
    // of the null test back in place of the lasso's verdict.
    s.screener = 0;
    screen_bases(s, 1);
    int penalty = 1;
    lasso_path(s, 1, penalty);
    EXPECT_EQ(penalty, c.chosen);
    if (nb == 3) {
      // Both lasso bases enter at the penalty after the chosen one; the path ends at the next.
      EXPECT_TRUE(s.lasso_active(c.chosen + 1, 1) && s.lasso_active(c.chosen + 1, 2));
      EXPECT_FALSE(s.lasso_active(c.chosen, 1) && s.lasso_active(c.chosen, 2));
    }
  }
  // The null basis 7 never comes back through the lasso, whatever its standardized column.
  EXPECT_EQ(fx.lasso[0].beta[6], 0.0);
}

TEST_F(ScreeningTest, LassoTimerAndMessage) {
  s.npenl = fx.lasso[0].npenl;
  use(all_columns(), 1);
  double clock = 10;
  set_cpu_clock([&] { return clock += 0.5; });
  // The path looks at the budget as it goes, so the clock is read between the timer's readings
  // too: the lasso's time is added to what it held, and is at most the time of the whole call.
  s.trv_time_lasso = 2;
  screen();
  set_cpu_clock({});
  EXPECT_GE(s.trv_time_lasso, 2.5);
  EXPECT_LE(s.trv_time_lasso, 2 + (clock - 10));
  EXPECT_EQ(out.str(), " Screener eliminated 1 out of 8 active bases\n");
  EXPECT_DOUBLE_EQ(s.lassored_sum(1), 12.5);
}

// The null basis never enters, so the path runs through every penalty: a long path stops on the
// time code once the budget is used up.
TEST_F(ScreeningTest, LongPathStopsWhenTimeIsUp) {
  s.npenl = 5000;
  use(all_columns(), 1);
  s.maxtime = 3;
  double clock = 0;
  set_cpu_clock([&] { return clock += 1.0; });
  s.trv_start_time = trv_timer_start(0.0);
  screen();
  set_cpu_clock({});
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_LT(clock, 10.0);
}

// A budget used up before the path starts ends it before its second penalty: one penalty on many
// points can take as long as a short budget, so the path may not run on to a later look.
TEST_F(ScreeningTest, PathLooksAtTheBudgetBeforeEveryPenalty) {
  s.npenl = 5000;
  use(all_columns(), 1);
  s.maxtime = 3;
  double clock = 0;
  set_cpu_clock([&] { return clock; });
  s.trv_start_time = trv_timer_start(0.0);
  standardize_bases(s);
  clock = 5;
  screen_bases(s, 1);
  set_cpu_clock({});
  EXPECT_EQ(s.trvstatus, 68);
  // Penalties the path never reached keep every basis in.
  for (int p = 2; p <= s.npenl; ++p)
    for (int j = 1; j <= s.nbas_lasso; ++j) ASSERT_TRUE(s.lasso_active(p, j)) << p << ' ' << j;
}

// An output constant on the points has a largest penalty of 0: there is no path, no logarithm
// of 0, and the choice is the model of the constant alone.
TEST_F(ScreeningTest, ConstantOutputHasNoPath) {
  use(all_columns(), 1);
  for (int i = 1; i <= s.ndata; ++i) s.zdata(i, 1) = 2.5;
  s.lassopath = true;
  screen();
  EXPECT_EQ(screened_set(s), (std::vector<int>{10}));
  for (int p = 1; p <= s.npenl; ++p) EXPECT_EQ(s.lasso_lambda(p), 0.0);
  for (int j = 1; j < s.nbas; ++j) EXPECT_EQ(s.lasso_beta(j), 0.0) << j;
  EXPECT_EQ(s.lasso_beta(s.nbas), 2.5);
  EXPECT_EQ(out.str(), " Screener eliminated 7 out of 8 active bases\n");
}

// The lasso leaves the last basis as the null test left it, and puts the intercept only on a
// constant basis.
TEST_F(ScreeningTest, LastBasisOfTheLasso) {
  struct Case {
    const char* what;
    int constant;
    bool last_active;
    double last_scale;
    bool want_screened;
    bool want_intercept;
  };
  const Case cases[] = {
      {"constant", 1, true, 1.0, true, true},
      {"inactive constant", 1, false, 1.0, false, false},
      {"no constant, a null basis last", 0, true, 1e-6, false, false},
      {"no constant: an ordinary basis last", 0, true, 1.0, true, false},
  };
  for (const Case& c : cases) {
    use(all_columns(), 1);
    s.constant = c.constant;
    s.lassopath = true;
    s.active(10) = c.last_active;
    for (int i = 1; i <= s.ndata; ++i) s.xij(i, 10) *= c.last_scale;
    screen();
    EXPECT_EQ(s.screened(10) != 0, c.want_screened) << c.what;
    if (c.want_intercept) {
      EXPECT_NE(s.lasso_beta(10), 0.0) << c.what;
    } else {
      EXPECT_EQ(s.lasso_beta(10), 0.0) << c.what;
    }
  }
  // The intercept: the output's mean less the means of the bases times their coefficients.
  use(all_columns(), 1);
  s.constant = 1;
  s.lassopath = true;
  screen();
  double c = s.zmean(1);
  for (int j = 1; j <= s.nbas_lasso; ++j) c -= s.xijmean(j) * s.lasso_beta(j);
  EXPECT_DOUBLE_EQ(s.lasso_beta(10), c);
}

// A point without a value of the output (the missing-value marker in its column, as a failed
// simulation leaves it) adds nothing to the output's screen: the sure independence screen and
// the lasso's set, coefficients and intercept are those of the same data without such points,
// and the standardized matrix of the step, read by the next output's screen, is the one of every
// point again afterwards.
TEST_F(ScreeningTest, PointsWithoutTheOutputAddNothing) {
  const LassoCase& lc = fx.lasso[0];
  for (const int screener : {2, 1}) {
    SCOPED_TRACE(screener);
    const std::vector<int> cols = screener == 2 ? all_columns() : lc.cols;
    auto prepare = [&] {
      s.npenl = lc.npenl;
      use(cols, screener);
      s.modeler = lc.modeler;
      s.sigma = lc.sigma;
      s.lassopath = true;
      s.sismult = 0.5;
      s.simulated.free();  // every point holds the output
    };
    prepare();
    screen();
    const std::vector<int> want = screened_set(s);
    const std::vector<double> want_beta(s.lasso_beta.begin(), s.lasso_beta.end());
    const double want_mean = s.zmean(1);

    // The same points with a marked one after every third: the inputs of another point (the null
    // basis stays null), the output the marker.
    prepare();
    const int n = s.ndata, nb = s.nbas;
    std::vector<std::vector<double>> x;
    std::vector<double> z;
    std::vector<std::uint8_t> held;
    auto row = [&](int i) {
      std::vector<double> r(nb);
      for (int j = 1; j <= nb; ++j) r[j - 1] = s.xij(i, j);
      return r;
    };
    for (int i = 1; i <= n; ++i) {
      x.push_back(row(i));
      z.push_back(s.zdata(i, 1));
      held.push_back(1);
      if (i % 3 == 0) {
        x.push_back(row(n + 1 - i));
        z.push_back(-111111);
        held.push_back(0);
      }
    }
    const int m = static_cast<int>(z.size());
    s.ndata = m;
    ASSERT_EQ(s.xij.zero({m, nb}), 0);
    ASSERT_EQ(s.zdata.zero({m, 1}), 0);
    ASSERT_EQ(s.simulated.zero({m, 1}), 0);
    ASSERT_EQ(s.zcentred.zero({m, 1}), 0);
    ASSERT_EQ(s.xijstd.zero({m, nb}), 0);
    for (auto* a : {&s.lasso_fit, &s.lasso_resid, &s.lasso_partres, &s.lasso_kktres}) ASSERT_EQ(a->zero({m}), 0);
    for (int i = 1; i <= m; ++i) {
      for (int j = 1; j <= nb; ++j) s.xij(i, j) = x[i - 1][j - 1];
      s.zdata(i, 1) = z[i - 1];
      s.simulated(i, 1) = held[i - 1];
    }
    standardize_bases(s);
    const std::vector<double> step_matrix(s.xijstd.begin(), s.xijstd.end());
    screen_bases(s, 1);
    EXPECT_EQ(screened_set(s), want);
    EXPECT_NEAR(s.zmean(1), want_mean, 1e-12 * std::fabs(want_mean));
    for (int j = 1; j <= nb; ++j)
      EXPECT_NEAR(s.lasso_beta(j), want_beta[j - 1], 1e-9 * std::max(1.0, std::fabs(want_beta[j - 1]))) << j;
    if (screener == 2) {
      EXPECT_EQ(std::vector<double>(s.xijstd.begin(), s.xijstd.end()), step_matrix);
    }
  }
}

TEST_F(ScreeningTest, StandardizedColumns) {
  s.ndata = 4;
  s.nbas = 5;
  s.nbas_lasso = 4;
  ASSERT_EQ(s.xij.zero({4, 5}), 0);
  ASSERT_EQ(s.xijstd.zero({4, 5}), 0);
  ASSERT_EQ(s.xijmean.zero({4}), 0);
  ASSERT_EQ(s.xijsd.zero({4}), 0);
  ASSERT_EQ(s.active.zero({5}), 0);
  const double cols[5][4] = {{1, 2, 3, 4}, {5, 5, 5, 5}, {9, 9, 9, 9}, {1e-5, 2e-5, 3e-5, 4e-5}, {7, 7, 7, 7}};
  for (int j = 1; j <= 5; ++j) {
    s.active(j) = j != 3;
    for (int i = 1; i <= 4; ++i) s.xij(i, j) = cols[j - 1][i - 1];
  }
  for (int i = 1; i <= 4; ++i) s.xijstd(i, 5) = -1;
  standardize_bases(s);
  // 1..4: mean 2.5, deviation sqrt(5/3).
  const double sd = std::sqrt(5.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.xijmean(1), 2.5);
  EXPECT_DOUBLE_EQ(s.xijsd(1), sd);
  for (int i = 1; i <= 4; ++i) EXPECT_DOUBLE_EQ(s.xijstd(i, 1), (i - 2.5) / sd);
  // A constant column is only centred.
  EXPECT_DOUBLE_EQ(s.xijmean(2), 5);
  EXPECT_EQ(s.xijsd(2), 1);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(s.xijstd(i, 2), 0);
  // An inactive one is zero with mean 0 and deviation 1.
  EXPECT_EQ(s.xijmean(3), 0);
  EXPECT_EQ(s.xijsd(3), 1);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(s.xijstd(i, 3), 0);
  // A column of tiny values that is not constant is scaled up to unit variance.
  EXPECT_NEAR(s.xijsd(4), 1e-5 * sd, 1e-20);
  // The last basis is left alone.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(s.xijstd(i, 5), -1);

  // One point: deviation 1.
  s.ndata = 1;
  standardize_bases(s);
  EXPECT_EQ(s.xijmean(1), 1);
  EXPECT_EQ(s.xijsd(1), 1);
  EXPECT_EQ(s.xijstd(1, 1), 0);
}

TEST_F(ScreeningTest, CrossValidationFolds) {
  ASSERT_EQ(fx.folds.size(), 4u);
  for (const FoldCase& c : fx.folds) {
    SCOPED_TRACE(std::to_string(c.ndata) + " points, ncvf " + std::to_string(c.ncvf));
    s.ndata = c.ndata;
    s.ncvf = c.ncvf;
    ASSERT_EQ(s.cvfold.zero({c.ndata + 3}), 0);
    for (auto& v : s.cvfold) v = 1;  // stale folds of an earlier step are cleared
    rand_reset_states();
    assign_cv_folds(s);
    for (int i = 1; i <= c.ndata + 3; ++i) EXPECT_EQ(s.cvfold(i), i <= c.ndata ? c.fold[i - 1] : 0) << "point " << i;
  }
  // An ncvf below 2 set without the input checks: a single fold.
  s.ndata = 5;
  s.ncvf = 1;
  ASSERT_EQ(s.cvfold.zero({5}), 0);
  assign_cv_folds(s);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.cvfold(i), 1);
  // More folds than points: each point is dealt by its draw, the same draws as with few folds,
  // and the random sequence goes on from the same place.
  s.ndata = 12;
  s.ncvf = 1000000000;
  ASSERT_EQ(s.cvfold.zero({12}), 0);
  rand_reset_states();
  assign_cv_folds(s);
  const double next = rand_mcg(s.seed);
  for (int i = 1; i <= 12; ++i) EXPECT_TRUE(s.cvfold(i) >= 1 && s.cvfold(i) <= s.ncvf) << i;
  s.ncvf = 5;
  rand_reset_states();
  assign_cv_folds(s);
  EXPECT_EQ(rand_mcg(s.seed), next);
}

}  // namespace
}  // namespace trv
