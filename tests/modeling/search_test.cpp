// Subset searches: enumeration of one size and of every size, the group rules, the full fit with
// the noise estimate, forward build-up and backward step. Expected answers come from committed
// fixtures whose references are exact brute-force results (tests/data/modeling,
// generate_search.py).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/console.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "modeling/least_squares.h"
#include "modeling/metrics.h"
#include "modeling/enumerate.h"
#include "modeling/search.h"
#include "support/sanitizers.h"

namespace trv {
namespace {

using Subset = std::vector<int>;

struct Best {
  int size = 0;
  double error = 0;
  Subset subset;
};

struct GroupCase {
  std::string name;
  std::vector<std::array<int, 3>> rules;  // type, group, parameter
  std::vector<Best> best;                 // `error` holds the SSE, `size` the subsets fitted
  std::vector<int> fitted;
};

struct Trace {
  std::string name;
  bool adding = true;
  int limit = 0;
  double convpen = 0, tol = 0, metric = 0, meanerr = 0, sse = 0;
  Subset start, end;
  std::vector<std::pair<bool, Subset>> trials;
};

struct Fixture {
  int points = 0, columns = 0;
  std::vector<int> screened;
  std::vector<std::vector<double>> x;
  std::vector<double> z;
  std::vector<Best> best, bestmax;
  double fullsse = 0;
  std::vector<double> fullbeta, scale;
  int enum_limit = 0, enum_run = 0;
  double enum_metric = 0;
  Subset enum_kept;
  std::vector<GroupCase> groups;
  std::vector<Trace> traces;
  std::vector<Subset> order;
  std::vector<Best> stopafter;  // `error` unused, `size` the subset size; fitted in `count`
  std::vector<int> stop_count;
};

Subset read_subset(std::istream& in) {
  Subset s;
  for (int j; in >> j;) s.push_back(j);
  return s;
}

Fixture load(const std::string& name) {
  Fixture f;
  std::ifstream in(std::string(TREVO_TEST_DATA) + "/modeling/" + name);
  EXPECT_TRUE(in) << name;
  std::string line;
  Trace* trace = nullptr;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::string key;
    is >> key;
    auto list = [&](auto& v) {
      v.resize(f.columns);
      for (auto& e : v) is >> e;
    };
    if (key == "points") is >> f.points;
    else if (key == "columns") is >> f.columns;
    else if (key == "screened") list(f.screened);
    else if (key == "x") {
      std::vector<double> row(f.columns);
      for (double& e : row) is >> e;
      double z = 0;
      is >> z;
      f.x.push_back(row);
      f.z.push_back(z);
    } else if (key == "best" || key == "bestmax") {
      Best b;
      is >> b.size >> b.error;
      b.subset = read_subset(is);
      (key == "best" ? f.best : f.bestmax).push_back(b);
    } else if (key == "fullsse") is >> f.fullsse;
    else if (key == "fullbeta") list(f.fullbeta);
    else if (key == "scale") list(f.scale);
    else if (key == "enumbic") {
      int size = 0;
      is >> f.enum_limit >> f.enum_run >> f.enum_metric >> size;
      f.enum_kept = read_subset(is);
    } else if (key == "group") {
      GroupCase g;
      is >> g.name;
      for (std::array<int, 3> r; is >> r[0] >> r[1] >> r[2];) g.rules.push_back(r);
      f.groups.push_back(g);
    } else if (key == "gbest") {
      Best b;
      int fitted = 0;
      is >> b.size >> fitted >> b.error;
      b.subset = read_subset(is);
      f.groups.back().best.push_back(b);
      f.groups.back().fitted.push_back(fitted);
    } else if (key == "trace") {
      f.traces.emplace_back();
      trace = &f.traces.back();
      std::string dir;
      is >> trace->name >> dir >> trace->limit >> trace->convpen >> trace->tol >> trace->metric >>
          trace->meanerr >> trace->sse;
      trace->adding = dir == "add";
      trace->start = read_subset(is);
    } else if (key == "trial") {
      int taken = 0;
      is >> taken;
      trace->trials.emplace_back(taken != 0, read_subset(is));
    } else if (key == "end") {
      trace->end = read_subset(is);
    } else if (key == "order") {
      int size = 0;
      is >> size;
      f.order.push_back(read_subset(is));
    } else if (key == "stopafter") {
      Best b;
      int count = 0;
      is >> b.size >> count;
      b.subset = read_subset(is);
      f.stopafter.push_back(b);
      f.stop_count.push_back(count);
    } else {
      ADD_FAILURE() << "unknown record " << key;
    }
  }
  EXPECT_EQ(static_cast<int>(f.z.size()), f.points) << name;
  return f;
}

long long binomial(int n, int k) {
  long long c = 1;
  for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
  return c;
}

// The best-so-far values handed to and returned by an enumeration of one size.
struct Result {
  double metric = 1e31, meanerr = 1e31, sse = 1e31;
  bool failed = false;
};

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store(s);
    set_console(&console_text);
  }
  void TearDown() override {
    set_console(nullptr);
    set_cpu_clock({});
    if (s.listing.is_open()) s.listing.close();
    reset_store(s);
    if (!listing_path.empty()) std::remove(listing_path.c_str());
  }

  // The fixture as the training data of `outputs` outputs (every output gets its values, the
  // later ones scaled by their number); every point usable, the fixture's screened columns.
  void use(const Fixture& f, int outputs = 1) {
    reset_store(s);
    ASSERT_EQ(trv_set_int("noutputs", outputs), 0);
    s.ndata = f.points;
    s.nbas = f.columns;
    s.nbas_usable = f.columns;
    ASSERT_EQ(s.xij.zero({f.points, f.columns}), 0);
    ASSERT_EQ(s.zdata.zero({f.points, outputs}), 0);
    ASSERT_EQ(s.simulated.zero({f.points, outputs}), 0);
    ASSERT_EQ(s.rows.zero({f.points}), 0);
    for (int i = 1; i <= f.points; ++i) {
      for (int j = 1; j <= f.columns; ++j) s.xij(i, j) = f.x[i - 1][j - 1];
      for (int k = 1; k <= outputs; ++k) {
        s.zdata(i, k) = k * f.z[i - 1];
        s.simulated(i, k) = 1;
      }
      s.rows(i) = 1;
    }
    ASSERT_EQ(s.screened.zero({f.columns}), 0);
    for (int j = 1; j <= f.columns; ++j) s.screened(j) = f.screened[j - 1];
    ASSERT_EQ(s.best_choice.zero({outputs, f.columns}), 0);
    ASSERT_EQ(s.best_beta.zero({outputs, f.columns}), 0);
    ASSERT_EQ(s.modelfound.zero({outputs}), 0);
    ASSERT_EQ(s.modelsize.zero({outputs}), 0);
    s.print_to_screen = false;
    s.olrpno = false;
    s.olrgms = false;
  }

  // Groups 1 = g1, 2 = g2, 3 = g3 over the bases; group 4 holds groups 1 and 2, group 5 holds
  // group 4. The rules (type, group, parameter) are output 2's; output 1 has a rule that every
  // choice breaks, so a test that reads another output's rows fails.
  void set_groups(const Subset& g1, const Subset& g2, const Subset& g3,
                  const std::vector<std::array<int, 3>>& rules) {
    s.ngroups = 5;
    ASSERT_EQ(s.grpsel.zero({5}), 0);
    ASSERT_EQ(s.grpbas.zero({5, s.nbas}), 0);
    ASSERT_EQ(s.grpgrp.zero({5, 5}), 0);
    for (int j : g1) s.grpbas(1, j) = 1;
    for (int j : g2) s.grpbas(2, j) = 1;
    for (int j : g3) s.grpbas(3, j) = 1;
    s.grpgrp(4, 1) = 1;
    s.grpgrp(4, 2) = 1;
    s.grpgrp(5, 4) = 1;
    const int n = static_cast<int>(rules.size());
    ASSERT_EQ(s.gcon_type.zero({n + 1}), 0);
    ASSERT_EQ(s.gcon_group.zero({n + 1}), 0);
    ASSERT_EQ(s.gcon_par.zero({n + 1}), 0);
    ASSERT_EQ(s.gcon_start.zero({3}), 0);
    s.gcon_type(1) = 2;
    s.gcon_group(1) = 1;
    s.gcon_par(1) = 99;
    for (int r = 0; r < n; ++r) {
      s.gcon_type(r + 2) = rules[r][0];
      s.gcon_group(r + 2) = rules[r][1];
      s.gcon_par(r + 2) = rules[r][2];
    }
    s.gcon_start(1) = 1;
    s.gcon_start(2) = 2;
    s.gcon_start(3) = n + 2;
    s.hasgroupcon(1) = 1;
    s.hasgroupcon(2) = 1;
  }

  void screen_only(const Subset& cols) {
    for (int j = 1; j <= s.nbas; ++j) s.screened(j) = 0;
    for (int j : cols) s.screened(j) = 1;
  }

  // Column j made zero: every fit of two or more bases holding it fails (no method but DGELS).
  void zero_column(int j) {
    for (int i = 1; i <= s.ndata; ++i) s.xij(i, j) = 0;
    s.olrclr = false;
    s.olrgsi = false;
  }

  Subset stored(int k = 1) const {
    Subset out;
    for (int j = 1; j <= s.nbas; ++j)
      if (s.best_choice(k, j)) out.push_back(j);
    return out;
  }
  static Subset flags(const Array1<std::uint8_t>& a, int n) {
    Subset out;
    for (int j = 1; j <= n; ++j)
      if (a(j)) out.push_back(j);
    return out;
  }

  // The debug listing records every fit's chosen bases: the trial subsets in fitting order.
  void start_trace() {
    // Test programs run side by side: each test traces into a file of its own.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    listing_path = ::testing::TempDir() + "search_trace_" + std::to_string(getpid()) + "_" + info->name() + ".lst";
    s.listing.open(listing_path);
    ASSERT_TRUE(s.listing.is_open());
    s.listing_open = true;
    s.debug = true;
  }
  std::vector<Subset> fitted_subsets() {
    s.listing.close();
    s.listing_open = false;
    s.debug = false;
    std::vector<Subset> out;
    std::ifstream in(listing_path);
    const std::string label = "chosen    = ";
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(label);
      if (at == std::string::npos) continue;
      std::istringstream is(line.substr(at + label.size()));
      Subset subset;
      std::string flag;
      for (int j = 1; is >> flag; ++j)
        if (flag == "T") subset.push_back(j);
      out.push_back(subset);
    }
    return out;
  }

  Result enum1(int size, Result in = {}) {
    trvenum1(s, 1, size, in.metric, in.meanerr, in.sse, in.failed);
    return in;
  }

  Store& s = store();
  std::ostringstream console_text;
  std::string listing_path;
};

// For criteria that grow with the fit error at a fixed size, the best subset of every size is the
// exhaustive least-squares optimum; every subset of the size is fitted once. Asking for more terms
// than there are screened bases fits all of them once.
TEST_F(SearchTest, BestSubsetOfEachSizeIsTheExhaustiveOptimum) {
  const Fixture f = load("search_noisy.dat");
  struct Case {
    int modeler;
    bool cvxbic;
    double sigma, convpen;
  };
  const Case cases[] = {{1, false, 1, 0}, {1, true, 0.3, 0}, {2, false, 0.3, 0},
                        {3, false, 1, 0}, {5, false, 1, 0},  {6, false, 1, 0.5}};
  const int m = 7;  // screened columns
  for (const Case& c : cases) {
    use(f);
    s.modeler = c.modeler;
    s.cvxbic = c.cvxbic;
    s.sigma = c.sigma;
    s.convpen = c.convpen;
    for (const Best& b : f.best) {
      SCOPED_TRACE("modeler " + std::to_string(c.modeler) + " size " + std::to_string(b.size));
      const long long before = s.trv_nsubsets;
      const Result r = enum1(b.size);
      EXPECT_FALSE(r.failed);
      EXPECT_EQ(stored(), b.subset);
      EXPECT_EQ(flags(s.thischoice, s.nbas), b.subset);
      EXPECT_NEAR(r.sse, b.error, 1e-10 * b.error);
      EXPECT_NEAR(r.metric, model_metric(s, b.error, b.size, f.points, c.modeler), 1e-8);
      EXPECT_DOUBLE_EQ(r.meanerr, std::sqrt(r.sse) / f.points);
      EXPECT_EQ(s.trv_nsubsets - before, binomial(m, b.size));
      EXPECT_TRUE(s.modelfound(1));
      for (int j = 1; j <= s.nbas; ++j)
        if (!s.best_choice(1, j)) {
          EXPECT_EQ(s.best_beta(1, j), 0.0) << j;
        }
    }
  }

  // Nine terms asked of seven screened bases: one fit of all of them, scored with nine terms.
  use(f);
  s.modeler = 6;
  s.convpen = 0.5;
  const Result r = enum1(9);
  EXPECT_EQ(s.trv_nsubsets, 1);
  EXPECT_EQ(stored(), (Subset{1, 2, 3, 4, 6, 7, 8}));
  EXPECT_NEAR(r.metric, f.fullsse + 9 * 0.5, 1e-10);
}

// Under the largest-error criterion the best subset minimises the largest error of its
// least-squares fit, and the mean error handed back is its square root over the points.
TEST_F(SearchTest, LargestErrorCriterionAndItsMeanError) {
  const Fixture f = load("search_noisy.dat");
  use(f);
  s.modeler = 8;
  s.convpen = 0.1;
  for (const Best& b : f.bestmax) {
    SCOPED_TRACE("size " + std::to_string(b.size));
    const Result r = enum1(b.size);
    EXPECT_EQ(stored(), b.subset);
    EXPECT_NEAR(r.sse, b.error, 1e-10 * b.error);
    EXPECT_NEAR(r.metric, b.error + 0.1 * b.size, 1e-9);
    EXPECT_DOUBLE_EQ(r.meanerr, std::sqrt(r.sse) / f.points);
  }
}

// The enumeration of every size keeps a size only while it improves the metric enough, and stops
// at the first size that does not.
TEST_F(SearchTest, FullEnumerationStopsWhenTheMetricStopsImproving) {
  const Fixture f = load("search_noisy.dat");
  use(f);
  s.modeler = 1;
  bool failed = true;
  const double metric = trvenum(s, 1, f.enum_limit, failed);
  EXPECT_FALSE(failed);
  EXPECT_NEAR(metric, f.enum_metric, 1e-8);
  EXPECT_EQ(stored(), f.enum_kept);
  EXPECT_EQ(s.modelsize(1), static_cast<int>(f.enum_kept.size()));
  EXPECT_TRUE(s.modelfound(1));
  long long fits = 0;
  for (int size = 1; size <= f.enum_run; ++size) fits += binomial(7, size);
  EXPECT_EQ(s.trv_nsubsets, fits);
}

// Group rules on six bases: groups 1 = {1, 2}, 2 = {3, 4}, 3 = {5}; group 4 holds groups 1 and
// 2, group 5 holds group 4. An output without group constraints breaks none.
TEST_F(SearchTest, GroupRuleTable) {
  struct Case {
    const char* what;
    Subset choice;
    std::vector<std::array<int, 3>> rules;
    bool broken;
  };
  const Case cases[] = {
      {"no rule", {1}, {}, false},
      {"no more than 1 of group 1", {1, 2}, {{1, 1, 1}}, true},
      {"no more than 1 of group 1, one taken", {2, 6}, {{1, 1, 1}}, false},
      {"no more than 0 forbids a basis", {1}, {{1, 1, 0}}, true},
      {"no more than 0 forbids a contained group", {3}, {{1, 4, 0}}, true},
      {"no more than 0, other group", {5}, {{1, 4, 0}}, false},
      {"contained groups count once each", {1, 2}, {{1, 4, 1}}, false},
      {"two contained groups", {1, 3}, {{1, 4, 1}}, true},
      {"at least 2, met", {1, 2}, {{2, 1, 2}}, false},
      {"at least above the group's size", {1, 2}, {{2, 1, 3}}, true},
      {"at least 1 of an empty choice", {}, {{2, 1, 1}}, true},
      {"requires, missing", {5}, {{3, 3, 1}}, true},
      {"requires, present", {2, 5}, {{3, 3, 1}}, false},
      {"requires, group unused", {3}, {{3, 3, 1}}, false},
      {"excludes through two levels", {4, 5}, {{4, 5, 3}}, true},
      {"excludes, one side only", {5, 6}, {{4, 5, 3}}, false},
      {"unknown rule type", {1, 2}, {{9, 1, 0}}, false},
      {"second rule breaks", {1, 2}, {{2, 1, 1}, {1, 1, 1}}, true},
  };
  ASSERT_EQ(trv_set_int("noutputs", 2), 0);
  s.nbas = 6;
  Array1<std::uint8_t> choice;
  ASSERT_EQ(choice.zero({6}), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_groups({1, 2}, {3, 4}, {5}, c.rules);
    std::fill(choice.begin(), choice.end(), 0);
    for (int j : c.choice) choice(j) = 1;

    s.hasgroupcon(2) = 0;
    EXPECT_FALSE(groupcon_violated(s, 2, choice));
    s.hasgroupcon(2) = 1;
    EXPECT_EQ(groupcon_violated(s, 2, choice), c.broken);
  }

  // The groups selected by the last choice tested, closure included.
  std::fill(choice.begin(), choice.end(), 0);
  choice(3) = 1;
  groupcon_violated(s, 2, choice);
  EXPECT_EQ(flags(s.grpsel, 5), (Subset{2, 4, 5}));
  choice(3) = 0;
  choice(5) = 1;
  groupcon_violated(s, 2, choice);
  EXPECT_EQ(flags(s.grpsel, 5), (Subset{3}));
}

// With group rules the enumeration keeps the best subset that obeys them, and never fits one that
// breaks them. Groups: 1 = {u, u^2}, 2 = {u v}, 3 = {exp(v), 1/v}.
TEST_F(SearchTest, EnumerationObeysGroupRules) {
  const Fixture f = load("search_noisy.dat");
  for (const GroupCase& g : f.groups) {
    use(f, 2);
    set_groups({2, 4}, {6}, {7, 8}, g.rules);
    s.modeler = 1;
    for (size_t i = 0; i < g.best.size(); ++i) {
      const Best& b = g.best[i];
      SCOPED_TRACE(g.name + " size " + std::to_string(b.size));
      const long long before = s.trv_nsubsets;
      double metric = 1e31, meanerr = 1e31, sse = 1e31;
      bool failed = true;
      trvenum1(s, 2, b.size, metric, meanerr, sse, failed);
      EXPECT_EQ(stored(2), b.subset);
      EXPECT_NEAR(sse, 2 * 2 * b.error, 1e-9 * b.error);  // output 2 is twice output 1
      EXPECT_EQ(s.trv_nsubsets - before, g.fitted[i]);
    }
  }
}

// The noise estimate and the full fit. The table runs the full fit under each setting and
// checks what it leaves in sigma and on the console.
TEST_F(SearchTest, SigmaTable) {
  const Fixture noisy = load("search_noisy.dat");
  const Fixture exact = load("search_exact.dat");
  const double estimate = std::sqrt(noisy.fullsse / noisy.points);
  struct Case {
    const char* what;
    const Fixture* f;
    int modeler;
    bool cvxbic;
    double sigma;
    int points;  // 0: all
    double want;
    bool warning;
  };
  const Case cases[] = {
      {"given sigma is kept", &noisy, 1, false, 1.0, 0, 1.0, false},
      {"BIC estimates", &noisy, 1, false, 0, 0, estimate, false},
      {"Cp estimates from a negative sigma", &noisy, 2, false, -2, 0, estimate, false},
      {"RIC estimates", &noisy, 7, false, 0, 0, estimate, false},
      {"exact fit gives the zero tolerance", &exact, 1, false, 0, 0, 1e-10, false},
      {"AICc does not estimate", &noisy, 3, false, 0, 0, 0, false},
      {"HQC does not estimate", &noisy, 4, false, 0, 0, 0, false},
      {"MSE does not estimate", &noisy, 5, false, 0, 0, 0, false},
      {"SSEp does not estimate", &noisy, 6, false, 0, 0, 0, false},
      {"MADp does not estimate", &noisy, 8, false, 0, 0, 0, false},
      {"too few points, BIC needs none", &noisy, 1, false, 0, 9, 0, false},
      // the criteria divide by 1, and the store keeps 0 for the next output's own estimate
      {"too few points, convex BIC divides", &noisy, 1, true, 0, 9, 0, true},
      {"too few points, Cp divides", &noisy, 2, false, 0, 9, 0, true},
      {"one point more is enough", &noisy, 2, false, 0, 10, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use(*c.f);
    s.print_to_screen = true;
    console_text.str("");
    s.modeler = c.modeler;
    s.cvxbic = c.cvxbic;
    s.sigma = c.sigma;
    if (c.points) s.ndata = c.points;
    s.debug = true;
    estimate_sigma(s, 1);
    EXPECT_EQ(s.trvstatus, 0);
    if (c.want >= 0) {
      EXPECT_NEAR(s.sigma, c.want, 1e-12 * c.want);
    } else {
      EXPECT_GT(s.sigma, 0.0);
    }
    EXPECT_EQ(console_text.str().find(" Warning: ") != std::string::npos, c.warning) << console_text.str();
    if (c.warning) {
      EXPECT_EQ(metric_sigma(s), 1.0);
    }
    EXPECT_EQ(console_text.str().find("Using sigma value set by user") != std::string::npos, c.sigma > 0);
    EXPECT_EQ(s.fit_has_error, c.want != 1e-10);
  }
}

// The full fit: coefficients, choice, SSE, the bound and the basis scales; a scale below 0.001
// becomes 1; the scales of bases that are not screened are kept.
TEST_F(SearchTest, FullFitAndCoefficientBound) {
  const Fixture f = load("search_noisy.dat");
  use(f);
  // Under MADp the program's error is no least-squares error: the bound is the sum of the full
  // fit's coefficients on the bases' scales.
  s.modeler = 8;
  for (int i = 1; i <= s.ndata; ++i) s.xij(i, 3) *= 1e-4;  // column 3 now averages 2e-4
  ASSERT_EQ(s.basscale.zero({f.columns}), 0);
  s.basscale(5) = 7;
  s.scalebases = true;
  const double bound = estimate_sigma(s, 1);
  double want = 0;
  for (int j = 1; j <= f.columns; ++j) {
    const double beta = j == 3 ? f.fullbeta[j - 1] * 1e4 : f.fullbeta[j - 1];
    const double scale = j == 3 ? 1.0 : j == 5 ? 7.0 : f.scale[j - 1];
    EXPECT_NEAR(s.fullbeta(j), beta, 1e-8 * std::fabs(beta) + 1e-12) << j;
    EXPECT_NEAR(s.basscale(j), scale, 1e-12 * scale) << j;
    EXPECT_EQ(s.fullchoice(j), j != 5) << j;
    if (j != 5) want += std::fabs(beta) * scale;
  }
  EXPECT_NEAR(bound, 1.25 * want, 1e-8 * want);
  EXPECT_TRUE(s.fullsse_valid);
  EXPECT_NEAR(s.sseolr(1), f.fullsse, 1e-10 * f.fullsse);
  EXPECT_EQ(flags(s.thischoice, s.nbas), (Subset{1, 2, 3, 4, 6, 7, 8}));

  // Without scaling the bound is the plain sum; a later full fit keeps earlier bases chosen.
  use(f);
  s.modeler = 8;
  s.scalebases = false;
  screen_only({1, 7});
  ASSERT_EQ(s.fullchoice.zero({f.columns}), 0);
  s.fullchoice(2) = 1;
  const double plain = estimate_sigma(s, 1);
  EXPECT_NEAR(plain, 1.25 * (std::fabs(s.fullbeta(1)) + std::fabs(s.fullbeta(7))), 1e-12);
  EXPECT_EQ(flags(s.fullchoice, s.nbas), (Subset{1, 2, 7}));
  EXPECT_NEAR(s.sseolr(1), f.best[1].error, 1e-10);  // {1, 7} is the best pair
}

// A run stopped before the estimate (its time used up) makes no full fit: such a fit no longer
// looks at the clock, and on many points it would take the run seconds past its budget.
TEST_F(SearchTest, StoppedRunMakesNoFullFit) {
  use(load("search_noisy.dat"));
  fail(s, 68, 89);
  const auto fits = s.trv_nolr;
  EXPECT_EQ(estimate_sigma(s, 1), kNoModel);
  EXPECT_EQ(s.trv_nolr, fits);
  EXPECT_FALSE(s.fullsse_valid);
  EXPECT_EQ(s.trvstatus, 68);
}

// Under a least-squares criterion the bound holds the coefficients of every subset's fit, which
// the sum of the full fit's may not: here columns 2 and 4 are nearly the same, so the fit of
// either one alone takes a coefficient far beyond the full fit's. Checked against the fit of
// every subset as the best-subset program measures it: each coefficient times its basis scale
// and divided by the output scale (with `scalez`, here on an output a thousand times smaller
// than the data's, so that the full fit's sum is small beside those coefficients), and under
// `relerror` the fit of the relative errors.
TEST_F(SearchTest, CoefficientBoundHoldsEverySubsetsFit) {
  const Fixture f = load("search_noisy.dat");
  const struct {
    const char* name;
    bool scalebases, scalez, relerror;
  } cases[] = {{"bases as they are", false, false, false},
               {"bases scaled", true, false, false},
               {"output scaled", true, true, false},
               {"relative errors", false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use(f);
    s.modeler = 1;
    for (int i = 1; i <= s.ndata; ++i) s.xij(i, 4) = s.xij(i, 2) * (1 + 1e-3 * std::sin(i));
    if (c.scalez)
      for (int i = 1; i <= s.ndata; ++i) s.zdata(i, 1) *= 1e-3;
    s.scalebases = c.scalebases;
    s.scalez = c.scalez;
    s.relerror = c.relerror;
    ASSERT_EQ(s.basscale.zero({f.columns}), 0);
    for (int j = 1; j <= f.columns; ++j) s.basscale(j) = 1;
    const double given = estimate_sigma(s, 1);
    const double bound = subset_coefficient_bound(s, 1, given);
    double S = 1;
    if (c.scalez) {
      S = 0;
      for (int i = 1; i <= s.ndata; ++i) S += std::fabs(s.zdata(i, 1)) / s.ndata;
    }
    // Every subset's fit, by Gram-Schmidt twice over in long double, each point weighted as the
    // error measure weighs it.
    std::vector<long double> w(static_cast<std::size_t>(s.ndata), 1.0L);
    if (c.relerror)
      for (int i = 0; i < s.ndata; ++i) w[static_cast<std::size_t>(i)] = 1.0L / std::fabs(s.zdata(i + 1, 1));
    double largest = 0;
    const int n = f.columns;
    for (unsigned mask = 1; mask < (1u << n); ++mask) {
      std::vector<int> cols;
      for (int j = 0; j < n; ++j)
        if (mask & (1u << j)) cols.push_back(j + 1);
      const std::size_t m = cols.size();
      std::vector<std::vector<long double>> q(m, std::vector<long double>(static_cast<std::size_t>(s.ndata)));
      std::vector<std::vector<long double>> r(m, std::vector<long double>(m, 0.0L));
      for (std::size_t a = 0; a < m; ++a) {
        for (int i = 0; i < s.ndata; ++i) q[a][static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(i)] * s.xij(i + 1, cols[a]);
        for (int pass = 0; pass < 2; ++pass)
          for (std::size_t b = 0; b < a; ++b) {
            long double d = 0;
            for (int i = 0; i < s.ndata; ++i) d += q[b][static_cast<std::size_t>(i)] * q[a][static_cast<std::size_t>(i)];
            r[b][a] += d;
            for (int i = 0; i < s.ndata; ++i) q[a][static_cast<std::size_t>(i)] -= d * q[b][static_cast<std::size_t>(i)];
          }
        long double len = 0;
        for (int i = 0; i < s.ndata; ++i) len += q[a][static_cast<std::size_t>(i)] * q[a][static_cast<std::size_t>(i)];
        r[a][a] = std::sqrt(len);
        for (int i = 0; i < s.ndata; ++i) q[a][static_cast<std::size_t>(i)] /= r[a][a];
      }
      std::vector<long double> beta(m);
      for (std::size_t a = m; a-- > 0;) {
        long double v = 0;
        for (int i = 0; i < s.ndata; ++i) v += q[a][static_cast<std::size_t>(i)] * w[static_cast<std::size_t>(i)] * s.zdata(i + 1, 1);
        for (std::size_t b = a + 1; b < m; ++b) v -= r[a][b] * beta[b];
        beta[a] = v / r[a][a];
      }
      for (std::size_t a = 0; a < m; ++a)
        largest = std::max(largest, static_cast<double>(std::fabs(beta[a])) * s.basscale(cols[a]) / S);
    }
    EXPECT_GT(largest, given);  // the full fit's sum alone would cut off some subset's fit
    EXPECT_GE(bound, largest);
    EXPECT_LT(bound, 1e31);
  }
}

// Sigma is one value for the run: the first output's estimate holds for the second.
TEST_F(SearchTest, SigmaEstimatedOncePerRun) {
  const Fixture f = load("search_noisy.dat");
  use(f, 2);
  s.modeler = 1;
  s.sigma = 0;
  estimate_sigma(s, 1);
  const double first = s.sigma;
  EXPECT_NEAR(first, std::sqrt(f.fullsse / f.points), 1e-12);
  estimate_sigma(s, 2);  // output 2 is twice output 1: its own estimate would double
  EXPECT_EQ(s.sigma, first);
  EXPECT_NEAR(s.sseolr(2), 4 * f.fullsse, 1e-9);
}

// A full fit that fails or has no usable point gives the bound 1e31 and unit scales, keeps the
// full model of before, leaves no old coefficients in thisbeta, and a criterion that divides by
// sigma gets 1 with a warning instead of 0.
TEST_F(SearchTest, FailedFullFit) {
  const Fixture f = load("search_noisy.dat");
  for (const bool no_points : {false, true}) {
    SCOPED_TRACE(no_points ? "no usable point" : "fit fails");
    use(f);
    s.print_to_screen = true;
    console_text.str("");
    if (no_points)
      for (int i = 1; i <= s.ndata; ++i) s.simulated(i, 1) = 0;
    else
      zero_column(8);
    s.modeler = 2;
    s.sigma = 0;
    ASSERT_EQ(s.fullbeta.zero({f.columns}), 0);
    ASSERT_EQ(s.thisbeta.zero({f.columns}), 0);
    for (int j = 1; j <= f.columns; ++j) s.fullbeta(j) = s.thisbeta(j) = 5;
    EXPECT_EQ(estimate_sigma(s, 1), 1e31);
    EXPECT_EQ(s.trvstatus, 0);
    EXPECT_FALSE(s.fullsse_valid);
    for (int j = 1; j <= f.columns; ++j) {
      EXPECT_EQ(s.basscale(j), 1.0) << j;
      EXPECT_EQ(s.fullbeta(j), 5.0) << j;
      if (no_points) {
        EXPECT_EQ(s.thisbeta(j), 0.0) << j;
      }
    }
    EXPECT_EQ(s.sigma, 0.0);  // the 1 the criteria use is not stored
    EXPECT_EQ(metric_sigma(s), 1.0);
    EXPECT_NE(console_text.str().find(" Warning: "), std::string::npos);
  }
}

// Forward build-up and backward step, trial by trial, against the simulated searches of the
// fixtures: first improvement in generation order, a new pass from basis 1 after every taken
// trial, forced removals above the term limit, the stop at the term limit, at a pass without
// improvement and, within tolerance, at the first trial not taken.
TEST_F(SearchTest, BuildUpAndBackStepTraces) {
  for (const char* name : {"search_noisy.dat", "search_exact.dat"}) {
    const Fixture f = load(name);
    for (const Trace& t : f.traces) {
      SCOPED_TRACE(t.name);
      use(f);
      s.modeler = 6;
      s.convpen = t.convpen;
      s.tolmeanerror(1) = t.tol;
      Array1<std::uint8_t> choice;
      Array1<double> beta;
      ASSERT_EQ(choice.zero({f.columns}), 0);
      ASSERT_EQ(beta.zero({f.columns}), 0);
      for (int j : t.start) choice(j) = 1;
      for (int j = 1; j <= f.columns; ++j) beta(j) = 9;  // the start coefficients
      double metric = t.metric, meanerr = t.meanerr, sse = t.sse;
      start_trace();
      const bool unchanged = t.adding ? trvbuildup(s, 1, t.limit, metric, meanerr, sse, choice, beta)
                                      : trvbackstep(s, 1, t.limit, metric, meanerr, sse, choice, beta);
      const std::vector<Subset> fitted = fitted_subsets();
      ASSERT_EQ(fitted.size(), t.trials.size());
      bool any = false;
      for (size_t i = 0; i < fitted.size(); ++i) {
        EXPECT_EQ(fitted[i], t.trials[i].second) << "trial " << i + 1;
        any = any || t.trials[i].first;
      }
      EXPECT_EQ(unchanged, !any);
      EXPECT_EQ(flags(choice, f.columns), t.end);
      EXPECT_EQ(flags(s.thischoice, f.columns), t.end);
      EXPECT_EQ(s.modelfound(1) != 0, any);
      EXPECT_NEAR(metric, sse + t.convpen * static_cast<double>(t.end.size()), 1e-12);
      EXPECT_DOUBLE_EQ(meanerr, std::sqrt(sse) / f.points);
      for (int j = 1; j <= f.columns; ++j)
        if (!choice(j)) {
          EXPECT_EQ(beta(j), 0.0) << j;
        }
    }
  }
}

// A start model already at the term limit returns at once; so does a limit of 0.
TEST_F(SearchTest, BuildUpAtItsLimitDoesNothing) {
  const Fixture f = load("search_noisy.dat");
  use(f);
  Array1<std::uint8_t> choice;
  Array1<double> beta;
  ASSERT_EQ(choice.zero({f.columns}), 0);
  ASSERT_EQ(beta.zero({f.columns}), 0);
  choice(2) = choice(3) = 1;
  double m = 1e31, e = 1e31, sse = 1e31;
  EXPECT_TRUE(trvbuildup(s, 1, 2, m, e, sse, choice, beta));
  choice(2) = choice(3) = 0;
  EXPECT_TRUE(trvbuildup(s, 1, 0, m, e, sse, choice, beta));
  EXPECT_EQ(s.trv_nsubsets, 0);
  EXPECT_EQ(m, 1e31);

  // The back-step of an empty model tries nothing.
  EXPECT_TRUE(trvbackstep(s, 1, 0, m, e, sse, choice, beta));
  EXPECT_EQ(s.trv_nsubsets, 0);
}

// Subsets of one size are visited in lexicographic order of their screened bases; with a
// tolerance the enumeration stops at the first subset within it.
TEST_F(SearchTest, LexicographicOrderAndToleranceStop) {
  const Fixture f = load("search_exact.dat");
  use(f);
  s.modeler = 1;
  start_trace();
  enum1(2);
  EXPECT_EQ(fitted_subsets(), f.order);

  for (size_t i = 0; i < f.stopafter.size(); ++i) {
    const Best& b = f.stopafter[i];
    SCOPED_TRACE("size " + std::to_string(b.size));
    use(f);
    s.modeler = 6;
    s.convpen = 0.01;
    s.tolmeanerror(1) = 1e-9;
    const Result r = enum1(b.size);
    EXPECT_EQ(s.trv_nsubsets, f.stop_count[i]);
    EXPECT_EQ(stored(), b.subset);
    EXPECT_LE(r.meanerr, 1e-9);
  }
}

// An equal metric with a smaller fit error is taken; an equal metric with an equal fit error is
// not. The values of the one trial are learnt from a first enumeration.
TEST_F(SearchTest, TiesGoToTheSmallerFitOnly) {
  const Fixture f = load("search_noisy.dat");
  use(f);
  s.modeler = 6;
  s.convpen = 0.25;
  screen_only({1, 7});
  const Result pair = enum1(2);
  const Result one = [&] {
    screen_only({1});
    return enum1(1);
  }();
  screen_only({1, 7});
  const double above = std::nextafter(pair.sse, 1e300);
  const double above1 = std::nextafter(one.sse, 1e300);
  for (const bool smaller_fit : {false, true}) {
    SCOPED_TRACE(smaller_fit ? "smaller fit" : "equal fit");
    // Enumeration: the only subset of size 2 against its own values.
    s.modelfound(1) = 0;
    s.best_choice(1, 1) = s.best_choice(1, 7) = 0;
    const Result r = enum1(2, {pair.metric, 7.0, smaller_fit ? above : pair.sse, false});
    EXPECT_EQ(s.modelfound(1) != 0, smaller_fit);
    EXPECT_EQ(r.meanerr == 7.0, !smaller_fit);

    // Build-up: {1} grows to {1, 7} only with the smaller fit.
    Array1<std::uint8_t> choice;
    Array1<double> beta;
    ASSERT_EQ(choice.zero({f.columns}), 0);
    ASSERT_EQ(beta.zero({f.columns}), 0);
    choice(1) = 1;
    double m = pair.metric, e = 7.0, sse = smaller_fit ? above : pair.sse;
    EXPECT_EQ(trvbuildup(s, 1, 2, m, e, sse, choice, beta), !smaller_fit);
    EXPECT_EQ(flags(choice, f.columns), smaller_fit ? (Subset{1, 7}) : (Subset{1}));

    // Back-step from {1, 7}: {7} is worse than {1}; {1} is taken only with the smaller fit.
    choice(1) = choice(7) = 1;
    m = one.metric, e = 7.0, sse = smaller_fit ? above1 : one.sse;
    EXPECT_EQ(trvbackstep(s, 1, 2, m, e, sse, choice, beta), !smaller_fit);
    EXPECT_EQ(flags(choice, f.columns), smaller_fit ? (Subset{1}) : (Subset{1, 7}));
  }
}

// A subset whose fit failed is never taken: the enumeration stops at it with `failed` and keeps
// what it had; the build-up does not add it; the back-step forced down to its limit removes
// another basis instead.
TEST_F(SearchTest, FailedFitIsNeverTaken) {
  const Fixture f = load("search_noisy.dat");
  use(f);
  zero_column(8);
  s.modeler = 6;
  s.convpen = 0.01;

  screen_only({7, 8});
  Result r = enum1(2);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.metric, 1e31);
  EXPECT_FALSE(s.modelfound(1));
  EXPECT_TRUE(stored().empty());

  screen_only({1, 7, 8, 2});
  r = enum1(2);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(stored(), (Subset{1, 7}));  // {1, 2}, {1, 7} fitted, {1, 8} failed: the end
  EXPECT_EQ(s.trv_nsubsets, 1 + 3);

  Array1<std::uint8_t> choice;
  Array1<double> beta;
  ASSERT_EQ(choice.zero({f.columns}), 0);
  ASSERT_EQ(beta.zero({f.columns}), 0);
  screen_only({7, 8});
  choice(7) = 1;
  double m = 1e31, e = 1e31, sse = 1e31;
  EXPECT_TRUE(trvbuildup(s, 1, 2, m, e, sse, choice, beta));
  EXPECT_EQ(m, 1e31);

  choice(1) = choice(7) = choice(8) = 1;
  EXPECT_FALSE(trvbackstep(s, 1, 2, m, e, sse, choice, beta));
  EXPECT_EQ(flags(choice, f.columns), (Subset{1, 7}));

  // A fit with no usable point leaves no coefficient of an earlier fit in the model it gives.
  use(f);
  for (int i = 1; i <= s.ndata; ++i) s.simulated(i, 1) = 0;
  ASSERT_EQ(s.thisbeta.zero({f.columns}), 0);
  for (int j = 1; j <= f.columns; ++j) s.thisbeta(j) = 5;
  enum1(1);
  EXPECT_EQ(stored(), (Subset{1}));
  EXPECT_EQ(s.best_beta(1, 1), 0.0);
}

// Time used up ends the searches after the next subset not taken, with code 68 and the best model
// so far kept.
TEST_F(SearchTest, TimeUpStopsTheSearches) {
  const Fixture f = load("search_noisy.dat");
  use(f);
  s.modeler = 6;
  s.convpen = 0.25;
  set_cpu_clock([] { return 1e9; });
  const Result r = enum1(2);
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(s.trv_nsubsets, 1);
  EXPECT_EQ(stored(), (Subset{1, 2}));
  EXPECT_LT(r.metric, 1e31);

  use(f);
  s.modeler = 6;
  s.convpen = 0.25;
  Array1<std::uint8_t> choice;
  Array1<double> beta;
  ASSERT_EQ(choice.zero({f.columns}), 0);
  ASSERT_EQ(beta.zero({f.columns}), 0);
  double m = 1e31, e = 1e31, sse = 1e31;
  EXPECT_FALSE(trvbuildup(s, 1, 4, m, e, sse, choice, beta));
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(s.trv_nsubsets, 1);  // {1} taken: the end
  EXPECT_EQ(flags(choice, f.columns), (Subset{1}));

  // Every column matters, so each pass of the build-up takes its first trial, and the back-step
  // above its limit takes the first fit that succeeds: the passes end at a trial taken, and the
  // clock still stops the search after the first.
  Fixture all;
  all.points = 10;
  all.columns = 4;
  all.screened.assign(4, 1);
  for (int i = 0; i < all.points; ++i) {
    const std::vector<double> x = {1.0, 0.3 * i, std::sin(1.0 + i), std::cos(0.7 * i * i)};
    all.x.push_back(x);
    all.z.push_back(5 * x[0] + 7 * x[1] - 9 * x[2] + 11 * x[3] + 0.01 * std::sin(13.0 * i));
  }
  for (const bool adding : {true, false}) {
    SCOPED_TRACE(adding ? "build-up" : "back-step");
    use(all);
    s.modeler = 6;
    s.convpen = 0.25;
    ASSERT_EQ(choice.zero({all.columns}), 0);
    ASSERT_EQ(beta.zero({all.columns}), 0);
    if (!adding)
      for (int j = 1; j <= all.columns; ++j) choice(j) = 1;
    m = e = sse = 1e31;
    EXPECT_FALSE(adding ? trvbuildup(s, 1, 4, m, e, sse, choice, beta) : trvbackstep(s, 1, 1, m, e, sse, choice, beta));
    EXPECT_EQ(s.trvstatus, 68);
    EXPECT_EQ(s.trv_nsubsets, 1);
    EXPECT_EQ(flags(choice, all.columns), adding ? (Subset{1}) : (Subset{2, 3, 4}));
  }
}

// ---- Subsets with as many bases as fitting points.

// Six points, nine columns of functions of a and b (a quadratic in two variables first).
Fixture six_points() {
  Fixture f;
  f.points = 6;
  f.columns = 9;
  f.screened.assign(9, 1);
  const double ab[6][2] = {{1.1, 2.9}, {1.7, 1.2}, {2.3, 2.2}, {2.9, 1.4}, {1.4, 1.8}, {2.6, 2.7}};
  for (const auto& p : ab) {
    const double a = p[0], b = p[1];
    f.x.push_back({1.0, a, b, a * a, a * b, b * b, a * a * a, std::log(a), 1 / b});
    f.z.push_back(1 + 2 * a - b + 0.3 * a * b + 0.1 * std::sin(7 * a * b));
  }
  return f;
}

// The coefficients of the columns `cols` (1-based) that pass through the fitting points of output
// 1 (as many as columns), by Gaussian elimination with partial pivoting in long double; empty when
// the columns are singular there.
std::vector<long double> interpolant(const Store& s, const Subset& cols) {
  std::vector<int> rows;
  for (int i = 1; i <= s.ndata; ++i)
    if (s.rows(i) && s.simulated(i, 1)) rows.push_back(i);
  const std::size_t n = cols.size();
  if (rows.size() != n) return {};
  std::vector<std::vector<long double>> a(n, std::vector<long double>(n + 1));
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) a[r][c] = s.xij(rows[r], cols[c]);
    a[r][n] = s.zdata(rows[r], 1);
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (std::fabs(a[p][c]) < 1e-12L) return {};
    std::swap(a[p], a[c]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const long double f = a[r][c] / a[c][c];
      for (std::size_t q = c; q <= n; ++q) a[r][q] -= f * a[c][q];
    }
  }
  std::vector<long double> b(n);
  for (std::size_t c = n; c-- > 0;) {
    long double v = a[c][n];
    for (std::size_t q = c + 1; q < n; ++q) v -= a[c][q] * b[q];
    b[c] = v / a[c][c];
  }
  return b;
}

// A subset with as many bases as fitting points whose columns have full rank there interpolates
// them: an exact fit, scored with fit error 0 by every criterion's rule for it, so the
// enumeration takes the first such subset and stops there. Subsets of lower rank keep the fit
// error of their fit and are passed over as before.
TEST_F(SearchTest, InterpolatingSubsetsAreExactFits) {
  const Fixture f = six_points();
  // Criteria with the value each gives an exact fit of 6 terms on 6 points (sigma 1, 9 usable
  // bases, penalty 0.01).
  const std::pair<int, double> criteria[] = {{1, -1e30}, {2, 6.0}, {3, -1e30},          {4, -1e30},
                                             {5, 0.0},   {6, 0.06}, {7, 12 * std::log(9.0)}, {8, 0.06}};
  for (const auto& [modeler, value] : criteria) {
    SCOPED_TRACE("modeler " + std::to_string(modeler));
    use(f);
    s.modeler = modeler;
    s.convpen = 0.01;
    const Result r = enum1(6);
    EXPECT_EQ(s.trv_nsubsets, 1);
    EXPECT_EQ(stored(), (Subset{1, 2, 3, 4, 5, 6}));
    EXPECT_DOUBLE_EQ(r.metric, value);
    EXPECT_EQ(r.sse, 0.0);
    EXPECT_EQ(r.meanerr, 0.0);
    const std::vector<long double> b = interpolant(s, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(b.size(), 6u);
    for (int j = 1; j <= 6; ++j) EXPECT_NEAR(s.best_beta(1, j), b[j - 1], 1e-8 * (1 + std::fabs(b[j - 1])));
  }

  // A column twice the constant: every subset holding both is singular, and the first subset
  // without both is the 36th (C(7, 4) subsets hold both). Also with output values so small that
  // the chain's check lets through DGELS's huge coefficients on the singular columns, whose
  // errors are as small as the rounding of such coefficients.
  Fixture twice = f;
  for (auto& row : twice.x) row[1] = 2 * row[0];
  Result r;
  for (const double unit : {1.0, 1e-3}) {
    Fixture scaled = twice;
    for (double& z : scaled.z) z *= unit;
    use(scaled);
    s.modeler = 1;
    r = enum1(6);
    EXPECT_EQ(s.trv_nsubsets, 36) << unit;
    EXPECT_EQ(stored(), (Subset{1, 3, 4, 5, 6, 7})) << unit;
    EXPECT_EQ(r.metric, -1e30) << unit;
  }
  // The singular subset alone: the least-squares fit of its five independent columns.
  use(twice);
  s.modeler = 1;
  screen_only({1, 2, 3, 4, 5, 6});
  r = enum1(6);
  {
    // Residual of z off the span of columns 1, 3, 4, 5, 6 on six points: the one direction
    // orthogonal to them, w, solves their five equations with w_6 = 1 (long double).
    Store& st = s;
    std::vector<std::vector<long double>> a(5, std::vector<long double>(6));
    for (int c = 0; c < 5; ++c) {
      const int j = std::array{1, 3, 4, 5, 6}[c];
      for (int i = 0; i < 5; ++i) a[c][i] = st.xij(i + 1, j);
      a[c][5] = -st.xij(6, j);
    }
    for (int c = 0; c < 5; ++c) {
      int p = c;
      for (int q = c + 1; q < 5; ++q)
        if (std::fabs(a[q][c]) > std::fabs(a[p][c])) p = q;
      std::swap(a[p], a[c]);
      for (int q = c + 1; q < 5; ++q) {
        const long double m = a[q][c] / a[c][c];
        for (int t = c; t < 6; ++t) a[q][t] -= m * a[c][t];
      }
    }
    std::vector<long double> w(6, 1.0L);
    for (int c = 4; c >= 0; --c) {
      long double v = a[c][5];
      for (int t = c + 1; t < 5; ++t) v -= a[c][t] * w[t];
      w[c] = v / a[c][c];
    }
    long double wz = 0, ww = 0;
    for (int i = 0; i < 6; ++i) {
      wz += w[i] * st.zdata(i + 1, 1);
      ww += w[i] * w[i];
    }
    const double sse = static_cast<double>(wz * wz / ww);
    ASSERT_GT(sse, 1e-6);
    EXPECT_NEAR(r.sse, sse, 1e-8 * sse);
    EXPECT_NEAR(r.metric, 6 * std::log(sse / 6) + 6 * std::log(6.0), 1e-6);
  }

  // Fewer fitting points than data points: five used rows, sizes 5 and 6 (above them) both
  // exact at their first subset.
  for (const int size : {5, 6}) {
    use(f);
    s.modeler = 1;
    s.simulated(2, 1) = 0;
    r = enum1(size);
    EXPECT_EQ(s.trv_nsubsets, 1) << size;
    EXPECT_EQ(r.metric, -1e30) << size;
  }

  // The build-up from five bases to six: the first trial interpolates and is taken at once.
  use(f);
  s.modeler = 1;
  Array1<std::uint8_t> choice;
  Array1<double> beta;
  ASSERT_EQ(choice.zero({f.columns}), 0);
  ASSERT_EQ(beta.zero({f.columns}), 0);
  for (int j = 2; j <= 6; ++j) choice(j) = 1;
  double m = 1e31, e = 1e31, sse = 1e31;
  EXPECT_FALSE(trvbuildup(s, 1, 6, m, e, sse, choice, beta));
  EXPECT_EQ(s.trv_nsubsets, 1);
  EXPECT_EQ(flags(choice, f.columns), (Subset{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m, -1e30);
  EXPECT_EQ(sse, 0.0);
}

// A constrained output: the constrained fit of a subset interpolates only where the interpolant
// keeps the bounds at the bounding point; the first subset whose interpolant does is the exact
// fit the enumeration stops at, the ones before it keep the fit error their constrained fit
// leaves.
TEST_F(SearchTest, ConstrainedInterpolationIsExactOnlyWithinTheBounds) {
  const Fixture f = six_points();
  const double a = 3.4, b = 0.8;
  const double at[9] = {1.0, a, b, a * a, a * b, b * b, a * a * a, std::log(a), 1 / b};
  // Output 1 bounded above by zmax at one bounding point (a, b).
  auto bounded = [&](double zmax) {
    use(f);
    s.modeler = 1;
    ASSERT_EQ(s.constrained.zero({1}), 0);
    s.constrained(1) = 1;
    s.crset.clear();
    s.crset.resize(1);
    CRELEM& c = s.crset[0];
    c.crndata = c.nalloc = 1;
    ASSERT_EQ(c.crxij.zero({1, s.nbas}), 0);
    ASSERT_EQ(c.crtype.zero({1}), 0);
    for (int j = 1; j <= 9; ++j) c.crxij(1, j) = at[j - 1];
    c.crtype(1) = 2;  // the model at most zmax there
    ASSERT_EQ(s.zmin.zero({1}), 0);
    ASSERT_EQ(s.zmax.zero({1}), 0);
    s.zmax(1) = zmax;
  };
  use(f);
  // The interpolants of the subsets in order, at the bounding point.
  std::vector<Subset> order;
  std::vector<double> value;
  for (int i1 = 1; i1 <= 9; ++i1)
    for (int i2 = i1 + 1; i2 <= 9; ++i2)
      for (int i3 = i2 + 1; i3 <= 9; ++i3)
        for (int i4 = i3 + 1; i4 <= 9; ++i4)
          for (int i5 = i4 + 1; i5 <= 9; ++i5)
            for (int i6 = i5 + 1; i6 <= 9; ++i6) {
              const Subset cols{i1, i2, i3, i4, i5, i6};
              const std::vector<long double> coef = interpolant(s, cols);
              ASSERT_EQ(coef.size(), 6u);
              long double v = 0;
              for (int q = 0; q < 6; ++q) v += coef[q] * at[cols[q] - 1];
              order.push_back(cols);
              value.push_back(static_cast<double>(v));
            }
  // zmax below the first interpolant's value, in the widest gap between the values below it:
  // the first subset whose interpolant keeps it is the answer.
  std::vector<double> sorted = value;
  std::sort(sorted.begin(), sorted.end());
  double zmax = 0, gap = 0;
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
    if (sorted[i + 1] < value[0] && sorted[i + 1] - sorted[i] > gap) {
      gap = sorted[i + 1] - sorted[i];
      zmax = (sorted[i] + sorted[i + 1]) / 2;
    }
  ASSERT_GT(gap, 1e-3);
  std::size_t first = 0;
  while (value[first] > zmax) ++first;
  ASSERT_GT(first, 0u);
  bounded(zmax);
  const Result r = enum1(6);
  EXPECT_EQ(s.trv_nsubsets, static_cast<long long>(first) + 1);
  EXPECT_EQ(stored(), order[first]);
  EXPECT_EQ(r.metric, -1e30);

  // The first subset alone: its constrained fit keeps the bound and does not interpolate.
  bounded(zmax);
  screen_only(order[0]);
  const Result alone = enum1(6);
  EXPECT_GT(alone.sse, 0.0);
  EXPECT_GT(alone.metric, -1e30);
}

// ---- The enumeration's fast path against the reference path (every subset through the chain).

// Everything an enumeration of every size leaves behind.
struct Outcome {
  double metric = 0;
  bool failed = false;
  std::vector<int> choice;
  std::vector<double> beta;
  int found = 0, size = 0;
  long long nolr = 0, numolrs = 0;
  long long subsets = 0;
  std::vector<long long> methods;
  std::string console;
  long long nclr = 0, numclrs = 0;  // constrained fits, of the run and of the output

  bool operator==(const Outcome&) const = default;
};

// The counts, the chosen bases, their coefficients and the per-method counts of a search.
template <class Result>
std::ostream& print_fits(std::ostream& out, const Result& r) {
  out << " subsets " << r.subsets << " nolr " << r.nolr << " numolrs " << r.numolrs << "\n choice";
  for (int c : r.choice) out << ' ' << c;
  out << "\n beta";
  for (double b : r.beta) out << ' ' << b;
  out << "\n methods";
  for (long long m : r.methods) out << ' ' << m;
  return out;
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "metric " << o.metric << " failed " << o.failed << " found " << o.found << " size " << o.size
      << " constrained fits " << o.nclr << " " << o.numclrs;
  return print_fits(out, o) << "\n console\n" << o.console;
}

// A problem of rows uniform in [-1, 1] after the constant; `shape` may tie columns of a row
// together and gives the row's output, which the noise then scales (relative noise). The
// distributions are the caller's, so that its later draws go on from the same state.
template <class Shape>
Fixture uniform_rows(std::mt19937_64& rng, std::uniform_real_distribution<double>& u,
                     std::normal_distribution<double>& e, int points, int columns, double noise, Shape shape) {
  Fixture f;
  f.points = points;
  f.columns = columns;
  f.screened.assign(columns, 1);
  for (int i = 0; i < points; ++i) {
    std::vector<double> row(columns);
    for (double& x : row) x = u(rng);
    row[0] = 1;
    const double z = shape(row);
    f.x.push_back(row);
    f.z.push_back(z * (1 + noise * e(rng)));
  }
  return f;
}

// A random problem: `points` rows of `columns` candidate columns, z from a few of them with noise.
Fixture random_problem(std::mt19937_64& rng, int points, int columns, double noise) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::normal_distribution<double> e(0, 1);
  Fixture f;
  f.points = points;
  f.columns = columns;
  f.screened.assign(columns, 1);
  std::vector<double> coef(columns, 0.0);
  for (int t = 0; t < 3; ++t) coef[std::uniform_int_distribution<int>(0, columns - 1)(rng)] = 1 + 4 * u(rng);
  for (int i = 0; i < points; ++i) {
    std::vector<double> row(columns);
    double z = 0;
    for (int j = 0; j < columns; ++j) {
      row[j] = j == 0 ? 1.0 : (j % 3 == 1 ? 2 + u(rng) : u(rng));
      z += coef[j] * row[j];
    }
    f.x.push_back(row);
    f.z.push_back(z + noise * e(rng));
  }
  return f;
}

class EnumPathTest : public SearchTest {
 protected:
  long long order_min_subsets = 0;

  // The whole enumeration of sizes 1..T of output 1 from a clean slate of results and counters.
  Outcome run(EnumPath path, int threads, int T, bool wide = true) {
    for (int j = 1; j <= s.nbas; ++j) {
      s.best_choice(1, j) = 0;
      s.best_beta(1, j) = 0;
    }
    s.modelfound(1) = 0;
    s.modelsize(1) = 0;
    s.trv_nsubsets = 0;
    s.trv_nolr = 0;
    // The output's own count of fits and least-squares time are kept too.
    EXPECT_EQ(s.numolrs.zero({1}), 0);
    EXPECT_EQ(s.olrtime.zero({1}), 0);
    EXPECT_EQ(s.numclrs.zero({1}), 0);
    EXPECT_EQ(s.clrtime.zero({1}), 0);
    s.trv_nclr = 0;
    LeastSquaresWork& w = s;
    w.trv_olrone_calls = w.trv_olrone_fails = w.trv_olrdgels_calls = w.trv_olrdgels_fails = 0;
    w.trv_olrclr_calls = w.trv_olrclr_fails = w.trv_olrgsi_calls = w.trv_olrgsi_fails = 0;
    s.trv_kernel_subsets = s.trv_kernel_refits = s.trv_kernel_passed = s.trv_kernel_ordered = 0;
    s.enum_path = path;
    // Every size the search in the data's order can take goes through it.
    s.enum_order_min_subsets = order_min_subsets;
    s.enum_threads = threads;
    s.enum_thread_subsets = 1;  // every thread asked for, however small the size
    s.enum_wide = wide;
    console_text.str("");
    Outcome o;
    o.metric = trvenum(s, 1, T, o.failed);
    for (int j = 1; j <= s.nbas; ++j) {
      o.choice.push_back(s.best_choice(1, j));
      o.beta.push_back(s.best_beta(1, j));
    }
    o.found = s.modelfound(1);
    o.size = s.modelsize(1);
    o.subsets = s.trv_nsubsets;
    o.nolr = s.trv_nolr;
    o.numolrs = s.numolrs(1);
    o.nclr = s.trv_nclr;
    o.numclrs = s.numclrs(1);
    o.methods = {w.trv_olrone_calls, w.trv_olrone_fails, w.trv_olrdgels_calls, w.trv_olrdgels_fails,
                 w.trv_olrclr_calls, w.trv_olrclr_fails, w.trv_olrgsi_calls, w.trv_olrgsi_fails};
    o.console = console_text.str();
    return o;
  }

  // The reference outcome, then the fast path's with 1, 2 and 8 threads, all equal; the subsets
  // the kernel handed to the chain in the one-thread run.
  // The progress lines name the output and the bases.
  void label() {
    s.print_to_screen = true;
    EXPECT_EQ(s.zlabels.ensure({s.noutputs}), 0);
    EXPECT_EQ(s.zisint.zero({s.noutputs}), 0);
    for (int k = 1; k <= s.noutputs; ++k) s.zlabels(k) = "z" + std::to_string(k);
    EXPECT_EQ(s.bastext_out.ensure({s.nbas}), 0);
    for (int j = 1; j <= s.nbas; ++j) s.bastext_out(j) = "b" + std::to_string(j);
  }

  // Group rules of output 1 (type, group, parameter) over five groups: three of random columns
  // (a column may be in two or in none), group 4 holding groups 1 and 2, group 5 holding group 4.
  void rules_of_output_1(std::mt19937_64& rng, const std::vector<std::array<int, 3>>& rules) {
    s.ngroups = 5;
    ASSERT_EQ(s.grpsel.zero({5}), 0);
    ASSERT_EQ(s.grpbas.zero({5, s.nbas}), 0);
    ASSERT_EQ(s.grpgrp.zero({5, 5}), 0);
    for (int j = 1; j <= s.nbas; ++j)
      for (int g = 1; g <= 3; ++g) s.grpbas(g, j) = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
    s.grpgrp(4, 1) = 1;
    s.grpgrp(4, 2) = 1;
    s.grpgrp(5, 4) = 1;
    const int n = static_cast<int>(rules.size());
    ASSERT_EQ(s.gcon_type.zero({n}), 0);
    ASSERT_EQ(s.gcon_group.zero({n}), 0);
    ASSERT_EQ(s.gcon_par.zero({n}), 0);
    ASSERT_EQ(s.gcon_start.zero({2}), 0);
    for (int r = 0; r < n; ++r) {
      s.gcon_type(r + 1) = rules[r][0];
      s.gcon_group(r + 1) = rules[r][1];
      s.gcon_par(r + 1) = rules[r][2];
    }
    s.gcon_start(1) = 1;
    s.gcon_start(2) = n + 1;
    ASSERT_EQ(s.hasgroupcon.zero({s.noutputs}), 0);
    s.hasgroupcon(1) = 1;
  }

  // `points` rows of ten columns, functions of a, b drawn from [1, 3] (`row`), and z = 2 +
  // 1.5 a^2 - log a + 0.5 a b with noise, in the store with every size enumerated under a
  // criterion chosen by `trial`.
  void use_curves(std::mt19937_64& rng, int points, double noise, int trial,
                  std::vector<double> (*row)(double a, double b)) {
    std::uniform_real_distribution<double> u(1, 3);
    std::normal_distribution<double> e(0, 1);
    Fixture f;
    f.points = points;
    f.columns = 10;
    f.screened.assign(10, 1);
    for (int i = 0; i < f.points; ++i) {
      const double a = u(rng), b = u(rng);
      f.x.push_back(row(a, b));
      f.z.push_back(2 + 1.5 * a * a - std::log(a) + 0.5 * a * b + noise * e(rng));
    }
    use(f);
    s.modeler = 1 + trial % 7;
    s.convpen = 0.001 * (trial % 3);
    s.sigma = noise;
    s.tolabsmetric(1) = -1e30;  // every size
    s.tolrelmetric(1) = -1e30;
  }

  // Output 1 constrained: bounds on its values held at eight bounding points drawn as the
  // problem's points are (some below the least value, some above the largest, some both), the
  // bounds well inside the range of the values, so that they bind. With `clash`, zmin > zmax
  // and the points come in pairs, the first of a pair below the least value, the second above
  // the largest and equal to the first but one less in column 5: only the subsets that hold
  // column 5 can be fitted, the fits of all the others fail.
  void bound_output_1(std::mt19937_64& rng, const Fixture& f, bool clash) {
    std::uniform_real_distribution<double> u(-1, 1);
    const int np = 8;
    ASSERT_EQ(s.constrained.zero({s.noutputs}), 0);
    s.constrained(1) = 1;
    s.crset.clear();
    s.crset.resize(1);
    CRELEM& r = s.crset[0];
    r.crndata = r.nalloc = np;
    ASSERT_EQ(r.crxij.zero({np, s.nbas}), 0);
    ASSERT_EQ(r.crtype.zero({np}), 0);
    for (int q = 1; q <= np; ++q) {
      for (int j = 1; j <= s.nbas; ++j) r.crxij(q, j) = j == 1 ? 1.0 : (j % 3 == 2 ? 2 + u(rng) : u(rng));
      r.crtype(q) = clash ? 2 - q % 2 : 1 + q % 3;
      if (clash && q % 2 == 0) {
        for (int j = 1; j <= s.nbas; ++j) r.crxij(q, j) = r.crxij(q - 1, j);
        r.crxij(q, 5) -= 1;
      }
    }
    const auto [lo, hi] = std::minmax_element(f.z.begin(), f.z.end());
    ASSERT_EQ(s.zmin.zero({s.noutputs}), 0);
    ASSERT_EQ(s.zmax.zero({s.noutputs}), 0);
    s.zmin(1) = *lo + (clash ? 0.6 : 0.3) * (*hi - *lo);
    s.zmax(1) = *hi - (clash ? 0.6 : 0.3) * (*hi - *lo);
  }

  // The criterion, its penalty per term and the tolerance of the mean error; every size up to the
  // limit, whatever the metric does.
  void criterion(int modeler, double convpen, double tol) {
    s.modeler = modeler;
    s.convpen = convpen;
    s.sigma = 0.1;
    s.tolmeanerror(1) = tol;
    s.tolabsmetric(1) = -1e30;
    s.tolrelmetric(1) = -1e30;
  }

  long long expect_same(int T, const std::string& what) {
    SCOPED_TRACE(what);
    label();
    const Outcome want = run(EnumPath::reference, 1, T);
    long long handed = -1;
    for (const int threads : {1, 2, 8}) {
      const Outcome got = run(EnumPath::fast, threads, T);
      EXPECT_EQ(got, want) << "threads " << threads;
      if (threads == 1) handed = s.trv_kernel_refits;
    }
    // The narrower vector pass, where the processor has a wider one: the same results, and on
    // one thread the same subsets handed to the chain (the passes mark the same subsets).
    EXPECT_EQ(run(EnumPath::fast, 1, T, false), want) << "narrow pass";
    EXPECT_EQ(s.trv_kernel_refits, handed) << "narrow pass";
    return handed;
  }

  // Runs of the fast path on `threads` threads whose clock passes the budget at readings spread
  // over a whole run (`runs` of them, or every reading for 0): each ends with code 68 and equals
  // the reference stopped after the same number of subsets. `setup` sets the problem up.
  // Returns how many runs were cut during a scan.
  int expect_same_when_time_runs_out(const std::function<void()>& setup, int T, std::initializer_list<int> threads,
                                     long long runs) {
    // The clock: its first `calls` readings are 0, the later ones far beyond the budget (or,
    // for the reference, once `count` subsets have been fitted).
    long long readings = 0, calls = std::numeric_limits<long long>::max(), count = 0;
    bool by_count = false;
    set_cpu_clock([&] {
      if (by_count) return s.trv_nsubsets >= count ? 1e9 : 0.0;
      return readings++ >= calls ? 1e9 : 0.0;
    });
    auto ready = [&] {
      setup();
      s.maxtime = 100;
      label();
    };
    ready();
    const long long most = run(EnumPath::fast, 1, T).subsets;
    const long long all = readings;
    int cut = 0;
    for (const int nt : threads)
      for (calls = 0; calls < all; calls += runs > 0 ? std::max(1LL, all / runs) : 1) {
        SCOPED_TRACE("threads " + std::to_string(nt) + " readings " + std::to_string(calls));
        ready();
        by_count = false;
        readings = 0;
        s.trv_kernel_cuts = 0;
        const Outcome got = run(EnumPath::fast, nt, T);
        // (Only the thread that runs the enumeration reads the clock: with more threads it may
        // scan less of the sequence and read the clock fewer times than the budget allows.)
        if (nt > 1 && s.trvstatus != 68) continue;
        EXPECT_EQ(s.trvstatus, 68);
        EXPECT_LE(got.subsets, most);
        if (s.trv_kernel_cuts > 0) ++cut;
        ready();
        by_count = true;
        count = got.subsets;
        EXPECT_EQ(run(EnumPath::reference, 1, T), got);
        EXPECT_EQ(s.trvstatus, 68);
        by_count = false;
      }
    set_cpu_clock({});
    return cut;
  }
};

// The committed fixtures, every criterion: the same models, values, lines and counts.
TEST_F(EnumPathTest, FixturesGiveTheReferenceResults) {
  for (const char* name : {"search_noisy.dat", "search_exact.dat"}) {
    const Fixture f = load(name);
    for (int modeler = 1; modeler <= 8; ++modeler) {
      use(f);
      s.modeler = modeler;
      s.convpen = 0.05;
      s.sigma = 0.5;
      expect_same(std::min(f.columns, 5), std::string(name) + " modeler " + std::to_string(modeler));
    }
  }
}

// 200 random problems over every criterion, with and without noise, tolerances and group rules.
TEST_F(EnumPathTest, RandomProblemsGiveTheReferenceResults) {
  std::mt19937_64 rng(35);
  long long handed = 0, scanned = 0;
  for (int trial = 0; trial < 200; ++trial) {
    if (trial == 40 && test::release_only("the trials after the first 40")) break;
    const int points = std::uniform_int_distribution<int>(12, 40)(rng);
    const int columns = std::uniform_int_distribution<int>(6, 11)(rng);
    const double noise = trial % 5 == 0 ? 0.0 : std::pow(10.0, -std::uniform_int_distribution<int>(1, 6)(rng));
    const Fixture f = random_problem(rng, points, columns, noise);
    use(f, 2);
    s.modeler = 1 + trial % 8;
    s.cvxbic = trial % 16 == 0;
    s.convpen = 0.01 * (trial % 3);
    s.sigma = trial % 7 == 0 ? 2.0 : 0.1;
    s.tolmeanerror(1) = trial % 4 == 0 ? 1e-4 : 0.0;
    if (trial % 6 == 0) s.tolrelmetric(1) = 0.5;
    if (trial % 10 == 3) set_groups({2, 3}, {4, 5}, {6}, {{1, 4, 1}, {3, 3, 1}});
    handed += expect_same(std::min(columns, 5), "trial " + std::to_string(trial));
    scanned += s.trv_kernel_subsets;
    if (HasFailure()) return;
  }
  // The kernel settled most subsets itself.
  EXPECT_GT(scanned, 4 * handed);
}

// Group rules of every type, nested groups, columns of every class of membership, and sizes every
// subset of which breaks a rule: the subsets that break a rule are skipped in the scan as the
// chain skips them (never fitted, never counted), also in runs handed to the chain and in chunks
// over threads.
TEST_F(EnumPathTest, GroupRulesGiveTheReferenceResults) {
  std::mt19937_64 rng(45);
  const std::vector<std::vector<std::array<int, 3>>> rule_sets = {
      {{1, 1, 1}, {4, 2, 3}},          // at most one of group 1; groups 2 and 3 exclude each other
      {{2, 4, 2}, {3, 3, 1}},          // group 4 (1 and 2 nested) has two members; 3 needs 1
      {{1, 5, 1}, {2, 3, 1}},          // one member of the outer group; at least one of group 3
      {{2, 1, 9}},                     // no subset has enough members: every subset skipped
      {{3, 2, 5}, {1, 3, 2}, {4, 1, 3}},
  };
  long long skipped_sizes = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const int columns = std::uniform_int_distribution<int>(7, 13)(rng);
    Fixture f = random_problem(rng, std::uniform_int_distribution<int>(15, 40)(rng), columns,
                               trial % 4 == 0 ? 0.0 : 1e-2);
    if (trial % 5 == 2)
      for (auto& r : f.x) r[4] = r[3];  // a duplicated column: runs of subsets go to the chain
    use(f);
    rules_of_output_1(rng, rule_sets[static_cast<size_t>(trial) % rule_sets.size()]);
    s.modeler = 1 + trial % 7;
    s.convpen = 0.01;
    s.sigma = 0.1;
    s.tolabsmetric(1) = -1e30;  // every size up to the limit, whatever the metric does
    s.tolrelmetric(1) = -1e30;
    if (trial % 6 == 1) s.tolmeanerror(1) = 1e-3;
    expect_same(std::min(columns, 5), "trial " + std::to_string(trial));
    if (s.trv_nsubsets < s.trv_kernel_subsets) ++skipped_sizes;
    if (HasFailure()) return;
  }
  EXPECT_GE(skipped_sizes, 20);
  // Columns of every class of membership in the three groups (eight), up to size 6: the larger
  // sizes have too many keys for a table of the classes whose column breaks a rule when added,
  // the smaller ones have one.
  {
    use(random_problem(rng, 40, 16, 1e-2));
    rules_of_output_1(rng, {{1, 1, 1}, {4, 2, 3}});
    for (int j = 1; j <= s.nbas; ++j)
      for (int g = 1; g <= 3; ++g) s.grpbas(g, j) = (j >> (g - 1)) & 1;
    s.modeler = 1;
    s.tolabsmetric(1) = -1e30;
    s.tolrelmetric(1) = -1e30;
    expect_same(6, "every class");
    EXPECT_LT(s.trv_nsubsets, s.trv_kernel_subsets);
  }
  // Enough subsets for blocks of several chunks, and the time budget running out in them.
  const Fixture f = random_problem(rng, 50, 20, 1e-2);
  auto setup = [&] {
    use(f);
    std::mt19937_64 groups(7);
    rules_of_output_1(groups, {{1, 1, 1}, {4, 2, 3}});
    s.modeler = 1;
    s.tolabsmetric(1) = -1e30;
    s.tolrelmetric(1) = -1e30;
    s.enum_check_subsets = 3;
  };
  setup();
  expect_same(4, "chunks");
  EXPECT_GE(expect_same_when_time_runs_out(setup, 4, {1, 8}, 30), 5);
}

// The Gram matrix that a whole enumeration keeps over its sizes goes with it: an enumeration of
// one size after the output's values changed (same output, columns and rows) sees the new values.
TEST_F(EnumPathTest, TheGramMatrixOfAnEnumerationIsNotKeptBeyondIt) {
  std::mt19937_64 rng(12);
  const Fixture f = random_problem(rng, 30, 10, 1e-2);
  use(f);
  s.modeler = 1;
  run(EnumPath::fast, 1, 4);
  for (int i = 1; i <= s.ndata; ++i) s.zdata(i, 1) = s.xij(i, 2) - 3 * s.xij(i, 5) + 0.1 * s.zdata(i, 1);
  auto best_of_size_3 = [&](EnumPath path) {
    s.enum_path = path;
    const Result r = enum1(3);
    std::vector<double> model{r.metric, r.sse};
    for (int j = 1; j <= s.nbas; ++j) model.push_back(s.best_choice(1, j) ? s.best_beta(1, j) : 0.0);
    return model;
  };
  const std::vector<double> got = best_of_size_3(EnumPath::fast);
  EXPECT_EQ(got, best_of_size_3(EnumPath::reference));
}

// Near-collinear, duplicated and zero columns, and columns of large magnitude: the kernel hands
// those subsets to the chain, and the results stay the reference's.
TEST_F(EnumPathTest, IllConditionedSubsetsGoToTheChain) {
  std::mt19937_64 rng(7);
  struct Case {
    const char* name;
    std::function<void(Fixture&)> make;
    bool zero_fails;
  };
  const Case cases[] = {
      {"near-collinear", [](Fixture& f) { for (auto& r : f.x) r[4] = r[3] * (1 + 1e-9 * r[5]); }, false},
      {"duplicate (ties)", [](Fixture& f) { for (auto& r : f.x) r[6] = r[2]; }, false},
      {"large magnitude", [](Fixture& f) { for (auto& r : f.x) r[5] *= 1e9; }, false},
      {"zero column, fit fails", [](Fixture& f) { for (auto& r : f.x) r[3] = 0; }, true},
  };
  for (const Case& c : cases) {
    Fixture f = random_problem(rng, 30, 9, 1e-3);
    c.make(f);
    use(f);
    s.modeler = 1;
    if (c.zero_fails) {
      s.olrclr = false;
      s.olrgsi = false;
    }
    EXPECT_GT(expect_same(4, c.name), 0) << c.name;
  }
}

// An exact model stops the enumeration at its subset; the count of subsets fitted stops there too.
TEST_F(EnumPathTest, ToleranceStopAtTheSameSubset) {
  std::mt19937_64 rng(11);
  Fixture f = random_problem(rng, 25, 10, 0.0);
  use(f);
  s.modeler = 6;
  s.convpen = 0.01;
  s.tolmeanerror(1) = 1e-9;
  expect_same(4, "tolerance");
  EXPECT_LT(s.trv_nsubsets, binomial(10, 1) + binomial(10, 2) + binomial(10, 3) + binomial(10, 4));
}

// Sizes with enough subsets to be cut into chunks over several threads: the chunks' hand-overs
// are treated in sequence order, so 1, 2 and 8 threads give the reference results.
TEST_F(EnumPathTest, ChunksOverThreadsGiveTheReferenceResults) {
  std::mt19937_64 rng(3);
  Fixture f = random_problem(rng, 50, 20, 1e-2);
  for (const int modeler : {1, 6}) {
    // The second round with a duplicated column: whole runs of subsets go to the chain, also
    // across the chunks' bounds.
    if (modeler == 6 && test::release_only("the round with a duplicated column")) break;
    if (modeler == 6)
      for (auto& r : f.x) r[9] = r[4];
    use(f);
    s.modeler = modeler;
    s.convpen = 0.01;
    s.tolabsmetric(1) = -1e30;  // every size up to the limit, whatever the metric does
    s.tolrelmetric(1) = -1e30;
    const long long handed = expect_same(5, "modeler " + std::to_string(modeler));
    EXPECT_EQ(s.trv_kernel_subsets, binomial(20, 2) + binomial(20, 3) + binomial(20, 4) + binomial(20, 5));
    EXPECT_LT(handed, s.trv_kernel_subsets / 10);
  }
}

// A fit that fails stops the enumeration: what follows it in the block is never fitted, so its
// bounds must not exclude the records before it. Size 2 of 130 columns, two chunks: the best
// pairs before the failing one (the zero column with column 1) fit z = x41 + x42 to noise of
// 0.05, better pairs follow in the same chunk (noise 0.01) and in the next (exact).
TEST_F(EnumPathTest, BoundsFromBeyondAFailingFitAreNotUsed) {
  std::mt19937_64 rng(35);
  std::uniform_real_distribution<double> u(-1, 1);
  std::normal_distribution<double> e(0, 1);
  Fixture f;
  f.points = 40;
  f.columns = 130;
  f.screened.assign(130, 1);
  for (int i = 0; i < f.points; ++i) {
    std::vector<double> row(130);
    for (double& x : row) x = u(rng);
    row[0] = row[40] + 0.05 * e(rng);
    row[1] = row[41] + 0.01 * e(rng);
    row[129] = 0;
    f.x.push_back(row);
    f.z.push_back(row[40] + row[41] + 1e-9 * e(rng));
  }
  use(f);
  s.modeler = 1;
  s.olrclr = false;
  s.olrgsi = false;
  expect_same(2, "failing fit");
  // Size 2 stopped at the failing pair (1, 130), the 129th.
  EXPECT_EQ(s.trv_kernel_subsets, 129);
}

// The time budget running out while a block is scanned ends the enumeration inside the block,
// with code 68 and what the reference gives when it stops after the same number of subsets.
TEST_F(EnumPathTest, TimeUpDuringTheScanGivesTheReferenceResultAtTheSameCount) {
  TREVO_RELEASE_ONLY("a hundred cut runs of thousands of subsets, each against the reference");
  order_min_subsets = -1;  // the scan in the enumeration's order takes these sizes
  std::mt19937_64 rng(68);
  const Fixture f = random_problem(rng, 50, 20, 1e-2);
  const int cut = expect_same_when_time_runs_out(
      [&] {
        use(f);
        s.modeler = 1;
        s.tolabsmetric(1) = -1e30;  // every size up to the limit, whatever the metric does
        s.tolrelmetric(1) = -1e30;
        s.enum_check_subsets = 3;
      },
      4, {1, 8}, 40);
  EXPECT_GE(cut, 10);
  // The best pair is the first one after a look at the clock (the second batch of the last
  // position but one starts at (17, 18)): a scan cut there has not seen it, and must not count it.
  Fixture g = random_problem(rng, 30, 20, 0.0);
  std::normal_distribution<double> e(0, 1);
  for (int i = 0; i < g.points; ++i) g.z[i] = g.x[i][16] + g.x[i][17] + 1e-3 * e(rng);
  EXPECT_GE(expect_same_when_time_runs_out(
                [&] {
                  use(g);
                  s.modeler = 1;
                  s.enum_check_subsets = 1;
                },
                2, {1}, 0),
            1);
  // Two chunks of one block side by side (38 columns, size 3; the better subsets hold columns
  // 21 and 31, late in the sequence): the block ends where the first chunk cut short stopped,
  // whatever the other found after it.
  Fixture h = random_problem(rng, 30, 38, 1e-2);
  for (int i = 0; i < h.points; ++i) h.z[i] += h.x[i][20] + h.x[i][30];
  EXPECT_GE(expect_same_when_time_runs_out(
                [&] {
                  use(h);
                  s.modeler = 1;
                  s.tolabsmetric(1) = -1e30;
                  s.tolrelmetric(1) = -1e30;
                  s.enum_check_subsets = 3;
                },
                3, {1, 2}, 40),
            1);
}

// Forming the Gram matrix of many columns takes seconds (5151 columns over 500 points: some 5 s,
// with the budget looked at only once it was formed): the clock is looked at between blocks of
// its columns, and a budget used up there ends the size as one used up before it: code 68 after
// the first subset, the reference's result at the same count.
TEST_F(EnumPathTest, TimeUpWhileTheGramMatrixIsFormedEndsTheSize) {
  std::mt19937_64 rng(64);
  const Fixture narrow = random_problem(rng, 30, 40, 1e-2), wide = random_problem(rng, 30, 200, 1e-2);
  auto ready = [&](const Fixture& f) {
    use(f);
    s.modeler = 1;
    s.maxtime = 100;
    s.enum_check_subsets = 1LL << 40;  // the scan itself does not look
    label();
  };
  // The readings of the clock whose passing the budget ends size 2 (the first the scan takes)
  // after its first subset, before any is scanned: size 1 whole, then one subset.
  auto ended_before_scan = [&](const Fixture& f) {
    long long readings = 0, calls = std::numeric_limits<long long>::max();
    set_cpu_clock([&] { return readings++ >= calls ? 1e9 : 0.0; });
    ready(f);
    run(EnumPath::fast, 1, 2);
    const long long all = readings;
    int n = 0;
    for (calls = 0; calls < all; ++calls) {
      ready(f);
      readings = 0;
      const Outcome got = run(EnumPath::fast, 1, 2);
      if (s.trvstatus == 68 && s.trv_kernel_subsets == 0 && got.subsets == f.columns + 1) ++n;
    }
    set_cpu_clock({});
    return n;
  };
  // 200 columns: a look after each block of 64 but the last; none with 40.
  EXPECT_EQ(ended_before_scan(wide) - ended_before_scan(narrow), 3);
  expect_same_when_time_runs_out([&] { ready(wide); }, 2, {1}, 0);
}

// The budget running out while the chain fits a subset that the scan handed over: a subset
// before it that a better subset after it excluded is still the one the reference keeps after
// the same number of subsets. X = (1, 2) fits well, H = (3, 4) is nearly collinear (its fit
// error is known only roughly, so it goes to the chain), Y = (5, 6) fits better than X.
TEST_F(EnumPathTest, TimeUpWhileTheChainFitsGivesTheReferenceResultAtTheSameCount) {
  for (const auto& [seed, delta] : {std::pair{0, 5e-6}, std::pair{2, 6e-6}}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<double> e(0, 1);
    Fixture f;
    f.points = 50;
    f.columns = 6;
    f.screened.assign(6, 1);
    for (int i = 0; i < f.points; ++i) {
      const double z = u(rng), w = u(rng), v = u(rng), r = u(rng);
      const double h = z + 0.064 * e(rng);
      f.x.push_back({z - w + 0.06 * e(rng), w, h, h + delta * r, z + v + 0.03 * e(rng), v});
      f.z.push_back(z);
    }
    expect_same_when_time_runs_out([&] { use(f); s.modeler = 1; }, 2, {1}, 0);
  }
}

// A nearly collinear pair whose fit error the kernel knows only roughly (wide bounds, yet the
// chain's check surely accepts its fit), several batches of the last position but one after a
// well-fitting pair (1, 2) that bounds the size: the chain must still see it. Under BIC it fits
// best and is taken; under SSEp with a large penalty it cannot be taken, but it lies within the
// mean-error tolerance, so the size stops at it.
TEST_F(EnumPathTest, RoughlyKnownPairsAfterABoundGoToTheChain) {
  struct Case {
    int seed;
    bool stop;
  };
  for (const Case c : {Case{3, false}, Case{8, false}, Case{0, true}}) {
    SCOPED_TRACE(std::string(c.stop ? "tolerance stop" : "taken") + " seed " + std::to_string(c.seed));
    std::mt19937_64 rng(c.seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<double> e(0, 1);
    Fixture f;
    f.points = 50;
    f.columns = 20;
    f.screened.assign(20, 1);
    for (int i = 0; i < f.points; ++i) {
      std::vector<double> row(20);
      for (double& x : row) x = u(rng);
      double z = 0;
      if (c.stop) {
        z = row[0] + row[1] + 0.01 * e(rng);
        row[17] = row[16] + 4e-6 * z;  // (17, 18) fits z exactly
      } else {
        z = u(rng);
        row[0] = z - row[1] + 0.3 * e(rng);
        row[19] = row[18] + 2e-6 * (z + 0.25 * e(rng));  // (19, 20) fits a bit better
      }
      f.x.push_back(row);
      f.z.push_back(z);
    }
    use(f);
    if (c.stop) {
      s.modeler = 6;
      s.convpen = 100;
      s.tolmeanerror(1) = 1e-6;
      s.tolabsmetric(1) = -1e30;
      s.tolrelmetric(1) = -1e30;
    } else {
      s.modeler = 1;
    }
    expect_same(2, "");
    const Outcome want = run(EnumPath::reference, 1, 2);
    if (c.stop)
      EXPECT_EQ(want.subsets, 20 + binomial(20, 2) - 5);
    else
      EXPECT_TRUE(want.choice[18] && want.choice[19]);
  }
}

// A program that embeds the library may fork after an enumeration has started the threads: the
// child has none of them, and enumerates on threads of its own, with the same results.
TEST_F(EnumPathTest, AForkedChildEnumeratesOnThreadsOfItsOwn) {
#if TREVO_TEST_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's allocator can be left locked in a child forked while "
                  "other threads allocate";
#endif
  std::mt19937_64 rng(5);
  use(random_problem(rng, 40, 30, 1e-2));
  s.modeler = 1;
  s.tolabsmetric(1) = -1e30;  // every size up to the limit, whatever the metric does
  s.tolrelmetric(1) = -1e30;
  label();
  const Outcome want = run(EnumPath::fast, 8, 4);  // the size-4 blocks run on several threads
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child ends as a program does, through exit().
  if (child == 0) std::exit(run(EnumPath::fast, 8, 4) == want ? 0 : 1);
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 6000 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not end within a minute";
  }
  ASSERT_EQ(ended, child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every core is every core the process may run on: held to one core (as taskset or a
// container's cpuset holds it), the enumeration runs one thread, not one per core of the machine.
TEST_F(EnumPathTest, EveryCoreIsACoreTheProcessMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned held = enumeration_cores();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(enumeration_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
}

// A size near the number of columns would need a scan state of size^2 m values a thread (8 GB
// for 995 of 1000): it stays with the chain, before anything is set up.
TEST_F(EnumPathTest, SizesNearTheColumnCountStayWithTheChain) {
  std::mt19937_64 rng(2);
  use(random_problem(rng, 300, 300, 0.0));
  ASSERT_EQ(s.search_screened.ensure({300}), 0);
  for (int j = 1; j <= 300; ++j) s.search_screened(j) = j;
  s.enum_path = EnumPath::fast;
  const double best = 1e31;
  int referred = 0;
  EXPECT_FALSE(enumerate_size_fast(s, 1, 296, 300, best, [&](std::span<const int>) { return ++referred > 0; }));
  EXPECT_EQ(referred, 0);
  EXPECT_EQ(s.trv_kernel_subsets, 0);
}

// Sizes up to 11 of 14 columns: prefixes of every length, beyond those the last level's pass
// is compiled for one by one; with a duplicated column, a near-collinear pair and an exact model.
TEST_F(EnumPathTest, LargeSizesGiveTheReferenceResults) {
  TREVO_RELEASE_ONLY("every size of 14 columns, four times, against the reference");
  std::mt19937_64 rng(9);
  for (int round = 0; round < 4; ++round) {
    Fixture f = random_problem(rng, 40, 14, round == 3 ? 0.0 : 1e-2);
    if (round == 1)
      for (auto& r : f.x) r[11] = r[2];
    if (round == 2)
      for (auto& r : f.x) r[8] = r[7] * (1 + 1e-9 * r[1]);
    use(f);
    s.modeler = round % 2 == 0 ? 1 : 6;
    s.convpen = 0.01;
    s.tolabsmetric(1) = -1e30;  // every size up to the limit
    s.tolrelmetric(1) = -1e30;
    if (round == 3) s.tolmeanerror(1) = 1e-9;
    expect_same(11, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// The build-up and the back-step through the kernel: the same trials taken, models, best values,
// results and counts as through the chain.
struct Walk {
  bool result = false;
  double metric = 0, meanerr = 0, sse = 0;
  std::vector<int> choice;
  std::vector<double> beta;
  long long subsets = 0;
  long long nolr = 0, numolrs = 0;
  std::vector<long long> methods;
  long long nclr = 0, numclrs = 0;

  bool operator==(const Walk&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Walk& w) {
  out << "result " << w.result << " metric " << w.metric << " meanerr " << w.meanerr << " sse " << w.sse
      << " constrained fits " << w.nclr << " " << w.numclrs;
  return print_fits(out, w);
}

TEST_F(EnumPathTest, BuildUpAndBackStepGiveTheReferenceResults) {
  std::mt19937_64 rng(108);
  long long judged = 0, handed = 0, settled_constrained = 0;
  for (int trial = 0; trial < 80; ++trial) {
    const int points = std::uniform_int_distribution<int>(15, 40)(rng);
    const int columns = std::uniform_int_distribution<int>(6, 12)(rng);
    const double noise = trial % 5 == 0 ? 0.0 : std::pow(10.0, -std::uniform_int_distribution<int>(1, 5)(rng));
    Fixture f = random_problem(rng, points, columns, noise);
    if (trial % 9 == 4)
      for (auto& r : f.x) r[2] = r[1];  // a duplicated column: its trials go to the chain
    const bool adding = trial % 2 == 0;
    const int limit = std::uniform_int_distribution<int>(2, columns - 1)(rng);
    auto walk = [&](EnumPath path) {
      use(f);
      s.modeler = 1 + trial % 8;
      s.convpen = 0.01 * (trial % 3);
      s.sigma = 0.1;
      s.tolmeanerror(1) = trial % 4 == 1 ? 1e-3 : 0.0;
      if (trial % 4 == 3) {
        std::mt19937_64 groups(trial);
        rules_of_output_1(groups, {{1, 1, 1}, {3, 3, 2}});
      }
      if (trial % 3 == 2) {
        std::mt19937_64 points(trial);
        bound_output_1(points, f, trial % 6 == 5);  // (back-steps)
      }
      s.enum_path = path;
      s.numolrs.zero({1});
      s.olrtime.zero({1});
      s.numclrs.zero({1});
      s.clrtime.zero({1});
      s.trv_nclr = 0;
      Array1<std::uint8_t> choice;
      Array1<double> beta;
      choice.zero({columns});
      beta.zero({columns});
      Walk w;
      w.metric = w.meanerr = w.sse = 1e31;
      if (!adding) {
        // From every column, with the values of that fit.
        Result all = enum1(columns);
        w.metric = all.metric;
        w.meanerr = all.meanerr;
        w.sse = all.sse;
        for (int j = 1; j <= columns; ++j) {
          choice(j) = s.best_choice(1, j);
          beta(j) = s.best_beta(1, j);
        }
      }
      w.result = adding ? trvbuildup(s, 1, limit, w.metric, w.meanerr, w.sse, choice, beta)
                        : trvbackstep(s, 1, limit, w.metric, w.meanerr, w.sse, choice, beta);
      for (int j = 1; j <= columns; ++j) {
        w.choice.push_back(choice(j));
        w.beta.push_back(beta(j));
      }
      w.subsets = s.trv_nsubsets;
      w.nolr = s.trv_nolr;
      w.numolrs = s.numolrs(1);
      const LeastSquaresWork& ls = s;
      w.methods = {ls.trv_olrone_calls, ls.trv_olrone_fails, ls.trv_olrdgels_calls, ls.trv_olrdgels_fails,
                   ls.trv_olrclr_calls, ls.trv_olrclr_fails, ls.trv_olrgsi_calls, ls.trv_olrgsi_fails};
      w.nclr = s.trv_nclr;
      w.numclrs = s.numclrs(1);
      return w;
    };
    const Walk want = walk(EnumPath::reference);
    const Walk got = walk(EnumPath::automatic);
    EXPECT_EQ(got, want) << "trial " << trial << (adding ? " build-up" : " back-step") << " limit " << limit;
    if (trial % 3 == 2) {
      settled_constrained += s.trv_kernel_subsets - s.trv_kernel_refits;
    } else {
      judged += s.trv_kernel_subsets;
      handed += s.trv_kernel_refits;
    }
    if (HasFailure()) return;
  }
  // The kernel settled most trials itself, and some of a constrained output.
  EXPECT_GT(judged, 2 * handed) << judged << " " << handed;
  EXPECT_GT(settled_constrained, 0);
}

// Smooth functions of two inputs on [1, 3] (powers, roots, logarithms, exponentials): nearly
// dependent columns whose subsets are badly conditioned, where the kernel's rounding bounds are
// what keeps it exact.
// Enumerations of a constrained output: bounds held at bounding points, bounds whose points
// clash (the fits of most subsets fail, and the first failure ends the size), and custom
// constraints alone (no inequality row), over criteria and tolerances. The subsets the kernel
// passes over are counted as constrained fits; the models, values, lines, counts and failures
// are those of fitting every subset.
TEST_F(EnumPathTest, ConstrainedOutputsGiveTheReferenceResults) {
  std::mt19937_64 rng(118);
  long long passed_rows = 0, passed_custom = 0, failed = 0;
  for (int trial = 0; trial < 60; ++trial) {
    if (trial == 24 && test::release_only("the trials after the first 24")) break;
    const int points = std::uniform_int_distribution<int>(15, 40)(rng);
    const int columns = std::uniform_int_distribution<int>(6, 10)(rng);
    const double noise = trial % 4 == 0 ? 0.0 : std::pow(10.0, -std::uniform_int_distribution<int>(1, 4)(rng));
    const Fixture f = random_problem(rng, points, columns, noise);
    use(f);
    criterion(1 + trial % 7, 0.01 * (trial % 3), trial % 5 == 0 ? 1e-3 : 0.0);
    const int kind = trial % 3;  // bounds, clashing bounds, custom constraints alone
    std::mt19937_64 draw(trial);
    bound_output_1(draw, f, kind == 1);
    if (kind == 2)
      for (int q = 1; q <= s.crset[0].crndata; ++q) s.crset[0].crtype(q) = 4;
    label();
    const Outcome want = run(EnumPath::reference, 1, std::min(columns, 5));
    for (const int threads : {1, 2, 8}) {
      EXPECT_EQ(run(EnumPath::fast, threads, std::min(columns, 5)), want)
          << "trial " << trial << " threads " << threads;
    }
    (kind == 2 ? passed_custom : passed_rows) += s.trv_kernel_subsets - s.trv_kernel_refits;
    failed += want.failed;
    if (HasFailure()) return;
  }
  // Subsets were passed over, those with rows as well as those without, and fits failed.
  EXPECT_GT(passed_rows, 0);
  EXPECT_GT(passed_custom, 0);
  EXPECT_GT(failed, 0);

  // Bounded above at the points of the largest values, moved a little (rows broken by most
  // least-squares models, and a bound at the median or the upper quartile): the fit's nonnegative
  // problem takes several rows and sends one of them back, so many of the subsets passed over are
  // those whose way through that problem was followed past a column sent back.
  long long passed_back = 0;
  std::mt19937_64 top(120);
  for (int trial = 0; trial < 16; ++trial) {
    const int columns = 7 + trial % 3;
    const Fixture f = random_problem(top, std::uniform_int_distribution<int>(20, 40)(top), columns, 0.01);
    use(f);
    criterion(1 + trial % 7, 0.01 * (trial % 3), 0.0);
    std::mt19937_64 draw(100 + trial);
    bound_output_1(draw, f, false);
    CRELEM& r = s.crset[0];
    std::vector<std::size_t> order(f.z.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return f.z[a] > f.z[b]; });
    const double spread = trial % 2 == 0 ? 0.05 : 0.5;
    std::uniform_real_distribution<double> u(-1, 1);
    for (int q = 1; q <= r.crndata; ++q) {
      const std::vector<double>& x = f.x[order[static_cast<std::size_t>(q - 1)]];
      for (int j = 1; j <= columns; ++j) r.crxij(q, j) = x[static_cast<std::size_t>(j - 1)] + (j > 1 ? spread * u(draw) : 0.0);
      r.crtype(q) = 2;
    }
    s.zmax(1) = f.z[order[trial % 4 < 2 ? order.size() / 2 : order.size() / 4]];
    label();
    const Outcome want = run(EnumPath::reference, 1, std::min(columns, 5));
    for (const int threads : {1, 3}) {
      EXPECT_EQ(run(EnumPath::fast, threads, std::min(columns, 5)), want)
          << "trial " << trial << " bounded at the top points, threads " << threads;
    }
    passed_back += s.trv_kernel_subsets - s.trv_kernel_refits;
    if (HasFailure()) return;
  }
  EXPECT_GT(passed_back, 0);

  // The tolerance stop of a size whose subsets can none be taken (the best value handed in is
  // below every criterion value): the size ends at the first subset within the tolerance, which
  // is never passed over, though it cannot be taken.
  for (const bool rows : {false, true}) {
    SCOPED_TRACE(rows ? "bounds" : "custom constraints alone");
    const Fixture f = random_problem(rng, 30, 9, 0.1);
    use(f);
    criterion(1, 0, 0.0);
    std::mt19937_64 draw(rows);
    bound_output_1(draw, f, false);
    // Bounded above only, by a positive bound (the model 0 keeps it: no fit fails), or custom
    // constraints alone.
    for (int q = 1; q <= s.crset[0].crndata; ++q) s.crset[0].crtype(q) = rows ? 2 : 4;
    for (const double z : f.z) s.zmax(1) = std::max(s.zmax(1), std::fabs(z));
    auto size_3 = [&](EnumPath path, double best, int threads = 1) {
      s.enum_path = path;
      s.enum_threads = threads;
      s.enum_thread_subsets = 1;
      s.trv_nsubsets = 0;
      s.trv_nclr = 0;
      double metric = best, meanerr = 1e31, sse = 1e31;
      bool fit_failed = false;
      trvenum1(s, 1, 3, metric, meanerr, sse, fit_failed);
      return std::vector<double>{metric, meanerr, sse, static_cast<double>(s.trv_nsubsets),
                                 static_cast<double>(s.trv_nclr), static_cast<double>(fit_failed)};
    };
    const std::vector<double> best = size_3(EnumPath::reference, 1e31);
    ASSERT_EQ(best[3], 84);  // every subset of 3 of 9
    s.tolmeanerror(1) = best[1] * 1.5;
    const std::vector<double> want = size_3(EnumPath::reference, -1e300);
    EXPECT_LT(want[3], 84);
    for (const int threads : {1, 4}) EXPECT_EQ(size_3(EnumPath::fast, -1e300, threads), want) << threads << " threads";
  }
}

// A constrained fit that fails late in a size, after better subsets: the output held above a
// positive bound (or below a negative one) at points where the last columns vanish, so every
// subset of those columns alone fails, and they come last in the enumeration. Their fits are run
// ahead by the threads that judge the subsets, and the size ends at the first of them as in turn.
TEST_F(EnumPathTest, AFitFailingLateInASizeEndsItOnEveryThreadCount) {
  std::mt19937_64 rng(121);
  for (int trial = 0; trial < 6; ++trial) {
    const int columns = 8 + trial % 2;
    Fixture f = random_problem(rng, 30, columns, 0.0);
    std::normal_distribution<double> e(0, 1);
    for (int i = 0; i < f.points; ++i) {
      const std::vector<double>& x = f.x[static_cast<std::size_t>(i)];
      f.z[static_cast<std::size_t>(i)] = 3 * x[0] + 2 * x[1] - 4 * x[2] + 0.01 * e(rng);
    }
    use(f);
    criterion(1 + trial % 3, 0.0, -1);
    std::mt19937_64 draw(trial);
    bound_output_1(draw, f, false);
    const bool lower = trial % 2 == 0;
    CRELEM& r = s.crset[0];
    r.crndata = 1 + trial % 3;
    for (int q = 1; q <= r.crndata; ++q) {
      for (int j = 4; j <= columns; ++j) r.crxij(q, j) = 0;
      r.crtype(q) = lower ? 1 : 2;
    }
    s.zmin(1) = 1;
    s.zmax(1) = -1;
    label();
    // One size (the sizes before it would end at their first subset of those columns).
    const int size = 3 + trial % 2;
    auto enumerate = [&](EnumPath path, int threads) {
      s.enum_path = path;
      s.enum_threads = threads;
      s.enum_thread_subsets = 1;
      s.trv_nsubsets = 0;
      s.trv_nclr = 0;
      for (int j = 1; j <= columns; ++j) s.best_choice(1, j) = s.best_beta(1, j) = 0;
      console_text.str("");
      double metric = 1e31, meanerr = 1e31, sse = 1e31;
      bool failed = false;
      trvenum1(s, 1, size, metric, meanerr, sse, failed);
      std::vector<double> got{metric, meanerr, sse, static_cast<double>(s.trv_nsubsets),
                              static_cast<double>(s.trv_nclr), static_cast<double>(failed)};
      for (int j = 1; j <= columns; ++j) {
        got.push_back(s.best_choice(1, j));
        got.push_back(s.best_beta(1, j));
      }
      return std::pair{got, console_text.str()};
    };
    const auto want = enumerate(EnumPath::reference, 1);
    ASSERT_EQ(want.first[5], 1) << "trial " << trial;  // the fit failed
    ASSERT_GT(want.first[3], columns);                  // after many subsets
    for (const int threads : {1, 2, 3, 8})
      EXPECT_EQ(enumerate(EnumPath::fast, threads), want) << "trial " << trial << " threads " << threads;
    if (HasFailure()) return;
  }
}

// A constrained output whose budget runs out at readings spread over the enumeration, on one
// thread and on several (where the subsets that the helpers found passed over are counted a run
// at a time, the clock read after each of them), with bounding rows and with custom constraints
// alone (no row: the subsets that differ in their last basis only are passed over a run at a
// time on every thread count): code 68 and the reference's result stopped after the same number
// of subsets.
TEST_F(EnumPathTest, TimeUpOfAConstrainedOutputGivesTheReferenceResultAtTheSameCount) {
  std::mt19937_64 rng(122);
  Fixture f = random_problem(rng, 30, 9, 1e-2);
  // Positive values bounded above at their upper quartile: the model 0 keeps every row, so no
  // fit fails and every size runs to its end.
  const double least = *std::min_element(f.z.begin(), f.z.end());
  for (double& z : f.z) z += 1 - least;
  std::vector<double> sorted = f.z;
  std::sort(sorted.begin(), sorted.end());
  for (const int kind : {2, 4}) {
    SCOPED_TRACE(kind == 2 ? "bounded above" : "custom constraints alone");
    expect_same_when_time_runs_out(
        [&] {
          use(f);
          criterion(1, 0, -1);  // no tolerance stop
          std::mt19937_64 draw(7);
          bound_output_1(draw, f, false);
          for (int q = 1; q <= s.crset[0].crndata; ++q) s.crset[0].crtype(q) = kind;
          s.zmax(1) = sorted[sorted.size() * 3 / 4];
        },
        4, {1, 3}, 30);
  }
}

// An output with custom constraints alone (no inequality row: no constrained fit fails): the
// subsets that share all but their last basis are passed over a run at a time, from their floors
// alone; a run never takes in a subset that surely_passed_over, asked of each in turn, keeps. The
// best value is put at each subset's own edge (the last value at which it is passed over, and the
// next double), so that a floor a bit above the subset's own shows where that edge is the floor's.
TEST_F(EnumPathTest, RunsPassedOverAtOnceTakeInNoSubsetItsOwnTestKeeps) {
  std::mt19937_64 rng(123);
  const Fixture f = random_problem(rng, 25, 8, 0.05);
  use(f);
  criterion(1, 0, -1);  // no tolerance stop
  std::mt19937_64 draw(3);
  bound_output_1(draw, f, false);
  for (int q = 1; q <= s.crset[0].crndata; ++q) s.crset[0].crtype(q) = 4;
  std::vector<int> all(8);
  std::iota(all.begin(), all.end(), 1);
  TrialKernel runs, each;
  ASSERT_TRUE(runs.set_up(s, 1, all));
  ASSERT_TRUE(each.set_up(s, 1, all));
  ASSERT_TRUE(runs.fits_cannot_fail());
  // Doubles in their order as integers (for the bisection to the last bit).
  auto key = [](double x) {
    const auto b = std::bit_cast<std::int64_t>(x);
    return b < 0 ? std::numeric_limits<std::int64_t>::min() - b : b;
  };
  auto value = [](std::int64_t k) {
    return std::bit_cast<double>(k < 0 ? std::numeric_limits<std::int64_t>::min() - k : k);
  };
  int edges = 0;
  long long passed = 0;
  for (int size = 1; size <= 4; ++size) {
    std::vector<int> comb(static_cast<std::size_t>(size));
    std::iota(comb.begin(), comb.end(), 1);
    for (bool more = true; more;) {
      const int terms = size;
      auto over = [&](const std::vector<int>& bases, double best) {
        return each.surely_passed_over(s, bases, terms, best);
      };
      // The run from this subset on, at a best value.
      auto check = [&](double best) {
        long long most = 0;
        for (std::vector<int> t = comb; t.back() <= 8 && over(t, best); ++t.back()) ++most;
        const long long run = runs.passed_over_run(s, comb, terms, best);
        EXPECT_LE(run, most) << "size " << size << " last " << comb.back() << " best " << best;
        passed += run;
      };
      if (over(comb, -1e300) && !over(comb, 1e300)) {
        std::int64_t lo = key(-1e300), hi = key(1e300);
        auto apart = [&] { return static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo); };
        while (apart() > 1) {
          const std::int64_t mid = lo + static_cast<std::int64_t>(apart() / 2);
          (over(comb, value(mid)) ? lo : hi) = mid;
        }
        check(value(lo));
        check(value(hi));
        // (And a little below the edge, where the floors alone settle the subset.)
        check(value(lo) - 1e-3 * (1 + std::fabs(value(lo))));
        ++edges;
      }
      // The next subset in the enumeration's order.
      int p = size - 1;
      while (p >= 0 && comb[static_cast<std::size_t>(p)] == 8 - size + 1 + p) --p;
      if (p < 0) {
        more = false;
      } else {
        ++comb[static_cast<std::size_t>(p)];
        for (int q = p + 1; q < size; ++q) comb[static_cast<std::size_t>(q)] = comb[static_cast<std::size_t>(q - 1)] + 1;
      }
      if (HasFailure()) return;
    }
  }
  // Every subset has an edge, and the runs take in subsets.
  EXPECT_EQ(edges, 8 + 28 + 56 + 70);
  EXPECT_GT(passed, edges);
}

// A subset of a constrained output is passed over only where its constrained fit surely does not
// fail, and where that fit (not only the least-squares one) surely cannot beat the best value.
// Bounding points drawn around one point, from far apart to within 1e-9 of each other (rows
// from unrelated to nearly parallel), of the lower, the upper or both kinds; the bounds at the
// least-squares model's largest and smallest values there, kept or broken by it by a little more
// or less (down to the rounding), and bounds that clash (zmin above zmax at a point of both kinds,
// where every fit fails) or nearly do.
TEST_F(EnumPathTest, PassedOverConstrainedFitsDoNotFail) {
  std::mt19937_64 rng(119);
  long long passed = 0, passed_broken = 0, failed = 0, below_ls = 0;
  for (int trial = 0; trial < 24; ++trial) {
    const Fixture f = random_problem(rng, std::uniform_int_distribution<int>(12, 30)(rng), 7, 0.1);
    use(f);
    criterion(1, 0, -1);  // no tolerance stop
    std::mt19937_64 draw(trial);
    bound_output_1(draw, f, false);
    CRELEM& r = s.crset[0];
    const int np = 1 + trial % 8;
    r.crndata = np;
    const double spread = std::pow(10.0, -(trial % 4) * 3);  // 1, 1e-3, 1e-6, 1e-9
    std::uniform_real_distribution<double> u(-1, 1);
    for (int q = 1; q <= np; ++q) {
      for (int j = 2; j <= 7; ++j) r.crxij(q, j) = q == 1 ? 2 * u(draw) : r.crxij(1, j) + spread * u(draw);
      r.crtype(q) = 1 + (q + trial) % 3;
    }
    ASSERT_EQ(s.thischoice.zero({7}), 0);
    ASSERT_EQ(s.thisbeta.zero({7}), 0);
    std::vector<int> all(7);
    for (int j = 1; j <= 7; ++j) all[static_cast<std::size_t>(j - 1)] = j;
    for (int mask = 1; mask < 128; mask += 1 + trial % 3) {
      std::vector<int> cols;
      for (int j = 1; j <= 7; ++j) s.thischoice(j) = 0;
      for (int j = 1; j <= 7; ++j)
        if (mask & (1 << (j - 1))) {
          cols.push_back(j);
          s.thischoice(j) = 1;
        }
      // The least-squares model's values at the bounding points.
      bool bad = false;
      r.crndata = 0;
      fit_subset(s, 1, cols, bad);
      ASSERT_FALSE(bad);
      const double m_ls = model_metric(s, model_sse(s, 1, cols), static_cast<int>(cols.size()), s.ndata, s.modeler);
      r.crndata = np;
      double lo = 1e300, hi = -1e300;
      for (int q = 1; q <= np; ++q) {
        double v = 0;
        for (const int j : cols) v += r.crxij(q, j) * s.thisbeta(j);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      const double scale = 1 + std::max(std::fabs(lo), std::fabs(hi));
      for (const double shift : {1e-1, 1e-6, 1e-12, 0.0, -1e-12, -1e-6, -1e-1, -1.0}) {
        for (const bool clash : {false, true}) {
          if (clash) {
            // Both bounds near the middle of the values, zmin above zmax by `shift` (relative).
            s.zmax(1) = (lo + hi) / 2;
            s.zmin(1) = s.zmax(1) + shift * scale;
          } else {
            // The model's largest value above zmax, its smallest below zmin, by -shift.
            s.zmax(1) = hi + shift * scale;
            s.zmin(1) = lo - shift * scale;
          }
          TrialKernel kernel;
          ASSERT_TRUE(kernel.set_up(s, 1, all));
          const int size = static_cast<int>(cols.size());
          const bool over = kernel.surely_passed_over(s, cols, size, -1e300);
          fit_subset(s, 1, cols, bad);
          failed += bad;
          const std::string where = "trial " + std::to_string(trial) + " mask " + std::to_string(mask) + " shift " +
                                    std::to_string(shift) + " clash " + std::to_string(clash);
          if (!bad) {
            // The fit's criterion value m: a best value just above it is beaten by the fit, so the
            // subset may not be passed over; one halfway down to the least-squares fit's value is
            // beaten by that fit only, and the subset may.
            const double m = model_metric(s, model_sse(s, 1, cols), size, s.ndata, s.modeler);
            if (m > -1e29) {
              EXPECT_FALSE(kernel.surely_passed_over(s, cols, size, m + 1e-9 * (1 + std::fabs(m)))) << where;
              if (m_ls < m - 1e-6 * (1 + std::fabs(m)))
                below_ls += kernel.surely_passed_over(s, cols, size, (m + m_ls) / 2);
            }
          }
          if (!over) continue;
          ++passed;
          passed_broken += shift < 0 || clash;
          EXPECT_FALSE(bad) << where;
          if (HasFailure()) return;
        }
      }
    }
  }
  // Subsets were passed over where the least-squares model breaks a row, also with a best value
  // that the least-squares fit beats and the constrained fit does not, and fits failed.
  EXPECT_GT(passed_broken, 100);
  EXPECT_GT(passed, passed_broken);
  EXPECT_GT(below_ls, 100);
  EXPECT_GT(failed, 100);
}

// The kernel keeps the factor of the prefix a subset shares with the last one it judged (and the
// parts of the certificate of its constrained fit that depend on the prefix): judging the subsets
// of an enumeration in turn, then in a shuffled order, gives each the figures, bit for bit, and
// the decisions of a kernel that judges that subset alone. Best values on either side of each
// subset's least-squares value (so the move of the constrained fit decides as well as the least
// one), and a column twice the one before it (a factor that fails at a later row, its prefix
// kept). A subset decided in turn, from only the figures its best value leaves wanted, is
// decided as from every figure, and where only its fit's failure could let it matter, from the
// fit's own solve, as a helper judging ahead with the best value known decides it.
TEST_F(EnumPathTest, AKernelJudgingInTurnDecidesAsAFreshOne) {
  std::mt19937_64 rng(120);
  long long passed = 0, judged = 0, passed_by_solve = 0;
  for (int trial = 0; trial < 6; ++trial) {
    const int columns = 8;
    const Fixture f = random_problem(rng, std::uniform_int_distribution<int>(15, 30)(rng), columns, 0.1);
    use(f);
    criterion(1, 0, -1);
    std::mt19937_64 draw(trial);
    bound_output_1(draw, f, false);
    if (trial % 2 == 1)
      for (int i = 1; i <= s.ndata; ++i) s.xij(i, columns) = 2 * s.xij(i, columns - 1);
    ASSERT_EQ(s.thischoice.zero({columns}), 0);
    ASSERT_EQ(s.thisbeta.zero({columns}), 0);
    std::vector<int> all(columns);
    std::iota(all.begin(), all.end(), 1);
    std::vector<std::vector<int>> subsets;
    for (int size = 1; size <= 5; ++size) {
      std::vector<int> comb(all.begin(), all.begin() + size);
      for (bool more = true; more;) {
        subsets.push_back(comb);
        int p = size - 1;
        while (p >= 0 && comb[static_cast<std::size_t>(p)] == columns - size + p + 1) --p;
        more = p >= 0;
        if (more) {
          ++comb[static_cast<std::size_t>(p)];
          for (int q = p + 1; q < size; ++q) comb[static_cast<std::size_t>(q)] = comb[static_cast<std::size_t>(q - 1)] + 1;
        }
      }
    }
    const std::size_t in_order = subsets.size();
    std::vector<std::vector<int>> shuffled = subsets;
    std::shuffle(shuffled.begin(), shuffled.end(), draw);
    subsets.insert(subsets.end(), shuffled.begin(), shuffled.end());
    TrialKernel in_turn;
    ASSERT_TRUE(in_turn.set_up(s, 1, all));
    // The same in turn on a helper judging ahead (every figure: no best value known yet).
    std::vector<TrialKernel> ahead_in_turn;
    in_turn.copy_into(ahead_in_turn, 1);
    ASSERT_EQ(ahead_in_turn.size(), 1u);
    const std::atomic<double> unknown{std::numeric_limits<double>::infinity()};
    CRELEM& r = s.crset[0];
    const int np = r.crndata;
    for (std::size_t t = 0; t < subsets.size(); ++t) {
      const std::vector<int>& cols = subsets[t];
      const int size = static_cast<int>(cols.size());
      for (int j = 1; j <= columns; ++j) s.thischoice(j) = 0;
      for (const int j : cols) s.thischoice(j) = 1;
      bool bad = false;
      r.crndata = 0;
      fit_subset(s, 1, cols, bad);
      r.crndata = np;
      const double m = model_metric(s, model_sse(s, 1, cols), size, s.ndata, s.modeler);
      // Every figure the same, bit for bit, as a fresh kernel's.
      std::vector<TrialKernel> fresh(1);
      ASSERT_TRUE(fresh[0].set_up(s, 1, all));
      std::vector<TrialKernel::Figures> got, want;
      TrialKernel::judge_ahead(ahead_in_turn, cols, cols.size(), got, unknown);
      TrialKernel::judge_ahead(fresh, cols, cols.size(), want, unknown);
      ASSERT_EQ(got.size(), 1u);
      ASSERT_EQ(want.size(), 1u);
      EXPECT_FALSE(want[0].fitted);
      EXPECT_TRUE(got[0].factored == want[0].factored && got[0].cannot_fail == want[0].cannot_fail &&
                  std::bit_cast<std::uint64_t>(got[0].floor) == std::bit_cast<std::uint64_t>(want[0].floor) &&
                  std::bit_cast<std::uint64_t>(got[0].tight) == std::bit_cast<std::uint64_t>(want[0].tight) &&
                  std::bit_cast<std::uint64_t>(got[0].moved) == std::bit_cast<std::uint64_t>(want[0].moved))
          << "trial " << trial << " subset " << t << (t < in_order ? " in order" : " shuffled") << ": floor "
          << got[0].floor << " / " << want[0].floor << ", tight " << got[0].tight << " / " << want[0].tight
          << ", moved " << got[0].moved << " / " << want[0].moved;
      for (const double best : {-1e300, m - 1e-3 * (1 + std::fabs(m)), m + 1e-9 * (1 + std::fabs(m))}) {
        TrialKernel alone;
        ASSERT_TRUE(alone.set_up(s, 1, all));
        const bool want_over = alone.surely_passed_over(s, cols, size, best);
        EXPECT_EQ(in_turn.surely_passed_over(s, cols, size, best), want_over)
            << "trial " << trial << " subset " << t << (t < in_order ? " in order" : " shuffled") << " best " << best;
        passed += want_over;
        ++judged;
        // Decided in turn as from every figure, and, where its value settles it but its fit may
        // fail, from the fit's own solve: as judged ahead with the best value known, where such a
        // subset is fitted on the helper and passed over where that fit holds.
        const bool from_figures = alone.surely_passed_over(s, want[0], size, best);
        EXPECT_TRUE(want_over || !from_figures) << "trial " << trial << " subset " << t;
        if (t >= in_order) continue;
        std::vector<TrialKernel::Figures> ahead;
        const std::atomic<double> known{alone.settled_above(s, size, best)};
        TrialKernel::judge_ahead(fresh, cols, cols.size(), ahead, known);
        ASSERT_EQ(ahead.size(), 1u);
        EXPECT_EQ(alone.surely_passed_over(s, ahead[0], size, best), want_over) << "trial " << trial << " subset " << t;
        EXPECT_EQ(want_over, from_figures || (ahead[0].fitted && ahead[0].holds)) << "trial " << trial << " subset " << t;
        passed_by_solve += want_over && !from_figures;
      }
      if (HasFailure()) return;
    }
  }
  // Both decisions came up often, and some subsets were passed over by the fit's own solve.
  EXPECT_GT(passed, judged / 10) << passed << " of " << judged;
  EXPECT_LT(passed, judged - judged / 10) << passed << " of " << judged;
  EXPECT_GT(passed_by_solve, 0);
}

TEST_F(EnumPathTest, NearlyDependentColumnsGiveTheReferenceResults) {
  std::mt19937_64 rng(4);
  long long handed = 0, scanned = 0;
  for (int trial = 0; trial < 25; ++trial) {
    if (trial == 10 && test::release_only("the trials after the first 10")) break;
    const int points = std::uniform_int_distribution<int>(20, 60)(rng);
    const double noise = std::pow(10.0, -std::uniform_int_distribution<int>(1, 9)(rng));
    use_curves(rng, points, noise, trial, [](double a, double b) -> std::vector<double> {
      return {1.0, a, a * a, a * a * a, std::sqrt(a), std::log(a), 1 / a, std::exp(a), b, a * b};
    });
    handed += expect_same(6, "trial " + std::to_string(trial));
    scanned += s.trv_kernel_subsets;
    if (HasFailure()) return;
  }
  // Most subsets are settled by the kernel all the same.
  EXPECT_GT(scanned, 4 * handed);
}

// MADp: the largest error of the chain's model decides, in percent of |z| where |z| > 0.001 and
// absolute below, and the tolerance stop reads it as a sum of squares. The kernel finds each
// subset's largest error from the points; the same models, values, lines and counts as the chain
// on percent and absolute errors and their mix, exact fits with a tolerance that stops, a column
// and its multiple (equal errors, the chain's choice decided by rounding), a penalty per term,
// nearly dependent columns, and blocks of many subsets cut into chunks.
TEST_F(EnumPathTest, LargestErrorGivesTheReferenceResults) {
  struct Case {
    const char* name;
    int points, columns, size;
    double scale, shift, noise, tol, convpen;
    bool twin, curves, small;
    bool stop_not_take = false;  // z = 20 + x6 + 1e-5 x10 exactly
    double near = 0;             // the multiple off by this much at random, relative
  };
  const Case cases[] = {
      {"percent errors", 60, 14, 4, 1, 20, 1e-2, 0, 0, false, false, true},
      // Values on both sides of zero: the rows' weights differ by orders of magnitude.
      {"percent errors of values near zero", 80, 16, 5, 1, 0, 1e-2, 0, 0, false, false, true},
      {"absolute errors", 60, 14, 4, 1e-5, 0, 1e-7, 0, 0, false, false, true},
      {"percent and absolute errors", 80, 14, 4, 1e-3, 0, 1e-5, 0, 0.01, false, false, true},
      {"exact fit with a tolerance", 40, 14, 4, 1, 5, 0, 1e-6, 0, false, false, true},
      // Size 2 (1, 6) errs by 5e-5 percent at most; size 3 (1, 6, 10) fits exactly and stops,
      // though its penalty keeps it from being taken.
      {"a stop that is not taken", 40, 14, 4, 1, 0, 0, 1e-6, 0.01, false, false, true, true},
      {"a column and its multiple", 50, 14, 4, 1, 20, 1e-3, 0, 0, true, false, true},
      {"exact fits of a column and its multiple", 50, 14, 4, 1, 20, 0, 0, 0, true, false, true},
      {"exact fits of a column and its multiple near zero", 50, 14, 4, 1e-4, 0, 0, 0, 0, true, false, true},
      {"a penalty per term", 50, 14, 5, 1, 20, 1e-1, 0, 0.5, false, false, true},
      {"nearly dependent columns", 40, 10, 6, 1, 0, 1e-3, 0, 0, false, true, true},
      {"fewer points than candidates", 10, 13, 10, 1, 20, 1e-3, 0, 0, false, false, true},
      {"nearly dependent columns, little noise", 40, 10, 6, 1, 0, 1e-9, 0, 0, false, true, false},
      {"blocks and chunks", 120, 22, 5, 1, 20, 1e-2, 0, 0, false, false, false},
      {"blocks and chunks with a twin", 120, 22, 5, 1e-3, 0, 1e-5, 0, 0, true, false, false},
      // Largest errors nearly tied (a subset and its twin's differ at the 1e-10th).
      {"a column and a near multiple", 50, 14, 4, 1, 20, 1e-3, 0, 0, true, false, true, false, 1e-10},
  };
  std::mt19937_64 rng(8);
  for (const Case& c : cases) {
    if (!c.small && test::release_only(c.name)) continue;
    if (c.curves) {
      use_curves(rng, c.points, c.noise, 0, [](double a, double b) -> std::vector<double> {
        return {1.0, a, a * a, a * a * a, std::sqrt(a), std::log(a), 1 / a, std::exp(a), b, a * b};
      });
    } else {
      Fixture f = random_problem(rng, c.points, c.columns, c.noise);
      for (double& z : f.z) z = c.scale * (z + c.shift);
      if (c.stop_not_take)
        for (int i = 0; i < f.points; ++i) f.z[i] = 20 + f.x[i][5] + 1e-5 * f.x[i][9];
      if (c.twin)
        for (auto& r : f.x) {
          r[c.columns - 1] = 3 * r[2];
          if (c.near != 0) r[c.columns - 1] *= 1 + c.near * std::uniform_real_distribution<double>(-1, 1)(rng);
        }
      use(f);
    }
    s.modeler = 8;
    s.convpen = c.convpen;
    s.tolmeanerror(1) = c.tol;
    s.tolabsmetric(1) = -1e30;  // every size up to the limit
    s.tolrelmetric(1) = -1e30;
    const long long handed = expect_same(c.size, c.name);
    if (c.tol == 0) {
      // Every size below the number of points goes through the kernel.
      long long all = 0;
      for (int k = 2; k <= std::min(c.size, c.points - 1); ++k) all += binomial(s.nbas, k);
      EXPECT_EQ(s.trv_kernel_subsets, all) << c.name;
      // The points settle most subsets (sizes near the number of points nearly interpolate).
      if (c.points > 2 * c.size) {
        EXPECT_LT(handed * 4, all) << c.name;
      }
    }
    if (HasFailure()) return;
  }
}

// Largest errors tied exactly between nearly dependent subsets: the points come in pairs that
// swap columns 1 and 2 and agree in the others and in z, so a subset with column 1 and the same
// subset with column 2 instead have the same largest error but for the rounding of their fits,
// which alone decides which of them the chain keeps. Columns 1 and 2 are column 3 plus 1e-5 of a
// shape (z holds both shapes' sum), so the subsets {1, 3, 4, 8} and {2, 3, 4, 8} of size 4
// are so nearly dependent that the kernel's coefficients and the chain's lie far apart: the
// kernel must leave the choice to the chain wherever its bounds cannot tell them apart. (Bounds
// on the chain's model values that leave out how far the coefficients may lie apart, or that
// grow with the square root of the trace of the inverse Gram matrix more slowly than they must,
// give another result.)
TEST_F(EnumPathTest, TiedNearlyDependentLargestErrorsGiveTheReferenceResults) {
  std::mt19937_64 rng(45);
  std::uniform_real_distribution<double> u(1, 2), shape(-1, 1), noise(-1e-3, 1e-3);
  for (int round = 0; round < 16; ++round) {
    Fixture f;
    f.points = 40;
    f.columns = 8;
    f.screened.assign(8, 1);
    for (int i = 0; i < f.points / 2; ++i) {
      std::vector<double> r(8);
      for (double& v : r) v = u(rng);
      r[7] = 1;
      const double a = shape(rng), b = shape(rng);
      r[0] = r[2] + 1e-5 * a;
      r[1] = r[2] + 1e-5 * b;
      const double z = 10 + 3 * r[2] + 2 * r[3] + 0.5 * (a + b) + noise(rng);
      f.x.push_back(r);
      std::swap(r[0], r[1]);
      f.x.push_back(r);
      f.z.push_back(z);
      f.z.push_back(z);
    }
    use(f);
    s.modeler = 8;
    s.convpen = 0;
    s.tolmeanerror(1) = 0;
    s.tolabsmetric(1) = -1e30;
    s.tolrelmetric(1) = -1e30;
    expect_same(5, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// Fewer points than candidates, every size up to the number of points: the sizes near it hold
// near-singular subsets whose fit is close to exact (some go to the chain), the size of the
// used rows interpolates, and with rows left out the sizes above the used rows are enumerated
// too. Smooth functions of three inputs, some nearly dependent on the others.
TEST_F(EnumPathTest, FewPointsGiveTheReferenceResults) {
  struct Case {
    int points, unused, modeler;
    double noise;
  };
  const Case cases[] = {{10, 0, 1, 1e-2}, {9, 0, 3, 0.0}, {11, 2, 1, 1e-3}, {10, 1, 6, 1e-7}, {12, 0, 4, 1e-5},
                        {14, 1, 1, 1e-9}, {13, 0, 5, 1e-4}};
  std::mt19937_64 rng(16);
  std::uniform_real_distribution<double> u(1, 3);
  std::normal_distribution<double> e(0, 1);
  int trial = 0;
  for (const Case& c : cases) {
    if (trial++ == 2 && test::release_only("the cases after the first 2")) break;
    Fixture f;
    f.points = c.points;
    f.columns = 13;
    f.screened.assign(13, 1);
    for (int i = 0; i < f.points; ++i) {
      const double a = u(rng), b = u(rng), d = u(rng);
      f.x.push_back({1.0, a, b, d, a * a, b * b, a * b, a * d, a * a * a, std::log(a), 1 / b, a / d, std::sqrt(a)});
      f.z.push_back(3 + 1.5 * a * b + 2 * std::log(a) - 0.8 / b + c.noise * e(rng));
    }
    use(f);
    for (int i = 1; i <= c.unused; ++i) s.rows(2 * i) = 0;
    s.modeler = c.modeler;
    s.convpen = 0.01;
    s.tolabsmetric(1) = -1e30;  // every size up to the number of points
    s.tolrelmetric(1) = -1e30;
    const std::string what = "points " + std::to_string(c.points) + " unused " + std::to_string(c.unused);
    const long long handed = expect_same(c.points, what);
    EXPECT_GT(handed, 0) << what;
    // The kernel settles all but a few of them (a scan whose state is off hands many more over).
    EXPECT_LT(handed * 10, s.trv_kernel_subsets) << what;
    if (HasFailure()) return;
  }
}

// Large subsets whose coefficients are far longer than z: z follows a shape w that only the
// difference of a column a and a column a + delta w holds, with coefficients of some 2e4. The
// rounding of the Gram matrix then moves the kernel's fit error of a subset holding both by more
// than the chain's fit errors of such subsets differ, and only bounds that grow with the length
// of the coefficient vector leave the choice among them to the chain. (A kernel that takes that
// length as 0 keeps a worse subset of size 8 in both cases.)
TEST_F(EnumPathTest, LongCoefficientVectorsGiveTheReferenceResults) {
  struct Case {
    double delta, noise;
  };
  for (const Case c : {Case{5e-5, 3e-5}, Case{1e-4, 1e-5}}) {
    std::mt19937_64 rng(0);
    std::uniform_real_distribution<double> u(1, 3);
    std::normal_distribution<double> e(0, 1);
    Fixture f;
    f.points = 16;
    f.columns = 12;
    f.screened.assign(12, 1);
    for (int i = 0; i < f.points; ++i) {
      const double a = u(rng), b = u(rng), w = std::sin(3 * a + b);
      f.x.push_back({1.0, a, a * a, std::log(a), a * b, b, 1 / b, a + c.delta * w, a * a * a, std::sqrt(b),
                     std::exp(a) / 10, a / b});
      f.z.push_back(2 + 1.5 * a * a - std::log(a) + 0.5 * a * b + w + c.noise * e(rng));
    }
    use(f);
    s.modeler = 1;
    s.tolabsmetric(1) = -1e30;  // every size up to the limit
    s.tolrelmetric(1) = -1e30;
    expect_same(10, "delta " + std::to_string(c.delta));
    if (HasFailure()) return;
  }
}

// Under MADp, the time budget running out during a scan or while the chain fits ends the size
// where the reference ends it, with the same model and counts.
TEST_F(EnumPathTest, TimeUpUnderTheLargestErrorGivesTheReferenceResultAtTheSameCount) {
  TREVO_RELEASE_ONLY("dozens of cut runs of thousands of subsets, each against the reference");
  std::mt19937_64 rng(88);
  Fixture f = random_problem(rng, 40, 18, 1e-2);
  for (double& z : f.z) z += 20;
  const int cut = expect_same_when_time_runs_out(
      [&] {
        use(f);
        s.modeler = 8;
        s.tolabsmetric(1) = -1e30;
        s.tolrelmetric(1) = -1e30;
        s.enum_check_subsets = 3;
      },
      4, {1, 8}, 30);
  EXPECT_GE(cut, 5);
}

// Thousands of points: the bounds of the subsets that need a closer look come from their own
// coefficients, which leave far fewer to the chain (ties of a column and its multiple, near
// collinear columns and, down to noise at the rounding of the data, where the chain's choice
// among the subsets with the true terms is decided by rounding alone).
TEST_F(EnumPathTest, ManyPointsGiveTheReferenceResults) {
  std::mt19937_64 rng(45);
  for (int trial = 0; trial < 6; ++trial) {
    if (trial == 2 && test::release_only("the trials after the first 2")) break;
    const int points = std::uniform_int_distribution<int>(1500, 4000)(rng);
    use_curves(rng, points, std::pow(10.0, -2 - 3 * trial), trial, [](double a, double b) -> std::vector<double> {
      return {1.0, a, a * a, std::log(a), 1 / a, 3 * a * a, b, a * b, std::exp(a), std::sqrt(a)};
    });
    expect_same(5, "trial " + std::to_string(trial));
    if (HasFailure()) return;
  }
}

}  // namespace
// Whole runs of subsets that continue a prefix, settled at once by the bound of the prefix with
// all their columns (never taken, never at the tolerance, surely accepted by the chain's check),
// are passed over with their counts: a strong law in the first columns (most prefixes without
// it pass over their subtrees), exact fits whose choice rounding decides, a stop at the
// tolerance inside runs that are otherwise passed over (a penalty per term keeps anything of
// the size from being taken), ties, nearly dependent columns (their blocks are not bounded),
// group rules, the largest error, and blocks over threads.
TEST_F(EnumPathTest, SubtreesPassedOverGiveTheReferenceResults) {
  struct Case {
    const char* name;
    int points, columns, size, modeler;
    double noise, tol, convpen;
    int twin;                  // column made equal to a column of the law (-1: none)
    int near;                  // column made nearly equal to the one before it (-1: none)
    bool groups, late, small;  // late: the law, exact, in three late columns
    double passed;             // the least share of the subsets passed over
  };
  const Case cases[] = {
      {"strong law with noise", 60, 22, 5, 1, 1e-2, 0, 0, -1, -1, false, false, true, 0.3},
      {"strong law, another criterion", 40, 18, 5, 4, 1e-3, 0, 0.01, -1, -1, false, false, true, 0.3},
      {"exact law", 40, 18, 5, 1, 0, 0, 0, -1, -1, false, false, true, 0.3},
      {"stop at the tolerance, nothing taken", 30, 18, 4, 6, 0, 1e-6, 100, -1, -1, false, true, true, 0.0},
      {"ties with a twin of the law", 50, 18, 4, 1, 1e-2, 0, 0, 1, -1, false, false, true, 0.0},
      {"nearly dependent columns", 50, 18, 5, 1, 1e-2, 0, 0, -1, 9, false, false, true, 0.05},
      {"group rules", 50, 18, 5, 1, 1e-2, 0, 0, -1, -1, true, false, true, 0.3},
      {"largest error", 60, 18, 5, 8, 1e-3, 0, 0, -1, -1, false, false, true, 0.05},
      {"blocks of many subsets", 80, 26, 5, 1, 1e-2, 0, 0, -1, -1, false, false, false, 0.3},
  };
  std::mt19937_64 rng(45);
  std::uniform_real_distribution<double> u(-1, 1);
  std::normal_distribution<double> e(0, 1);
  auto problem = [&](const Case& c) {
    return uniform_rows(rng, u, e, c.points, c.columns, c.noise, [&](std::vector<double>& row) {
      if (c.twin >= 0) row[c.columns - 3] = row[c.twin];
      if (c.near >= 0) row[c.near] = row[c.near - 1] * (1 + 1e-9 * u(rng));
      return c.late ? row[14] + row[15] + row[16] : 20 + 3 * row[1] - 2 * row[2] + row[4];
    });
  };
  for (const Case& c : cases) {
    if (!c.small && test::release_only(c.name)) continue;
    use(problem(c));
    if (c.groups) rules_of_output_1(rng, {{1, 1, 1}, {4, 2, 3}});
    criterion(c.modeler, c.convpen, c.tol);
    expect_same(c.size, c.name);
    EXPECT_GE(static_cast<double>(s.trv_kernel_passed), c.passed * static_cast<double>(s.trv_kernel_subsets))
        << c.name << ": " << s.trv_kernel_passed << " of " << s.trv_kernel_subsets;
    if (c.late) {
      // Size 3 stopped at (15, 16, 17), size 4 at (1, 15, 16, 17): nothing was taken, so the
      // enumeration went on.
      EXPECT_EQ(s.trv_kernel_subsets, binomial(c.columns, 2) + binomial(c.columns, 3) - binomial(c.columns - 14, 3) + 1 +
                                          binomial(c.columns - 1, 3) - binomial(c.columns - 14, 3) + 1)
          << c.name;
    }
    if (HasFailure()) return;
  }
  // The time budget running out while runs are passed over: the same as the reference stopped
  // after the same number of subsets.
  if (test::release_only("cut runs of the strong law against the reference")) return;
  const Fixture f = problem(cases[0]);
  EXPECT_GE(expect_same_when_time_runs_out(
                [&] {
                  use(f);
                  s.modeler = 1;
                  s.tolabsmetric(1) = -1e30;
                  s.tolrelmetric(1) = -1e30;
                  s.enum_check_subsets = 3;
                },
                5, {1, 8}, 60),
            5);
}

// Sizes searched in the order chosen from the data (the columns that fit worst last), whose
// subsets left go to the chain in the enumeration's order: the law in late columns of the
// enumeration's order (early ones of the data's), under several criteria; a subset that may stop
// the size before the subset of the best bound (the enumeration's order scans up to it), and
// after it; ties with a twin of a law column; nearly dependent columns; group rules; the largest
// error; more subsets than a block; and the budget running out during the search and while the
// chain fits what it left.
TEST_F(EnumPathTest, TheDataOrderGivesTheReferenceResults) {
  struct Case {
    const char* name;
    int points, columns, size, modeler;
    double noise, tol, convpen;
    int twin, near;  // a column made equal (nearly equal) to a column of the law (-1: none)
    bool groups, small;
  };
  const Case cases[] = {
      {"late law, BIC", 60, 20, 5, 1, 1e-2, 0, 0, -1, -1, false, true},
      {"late law, Cp", 50, 18, 5, 2, 1e-3, 0, 0, -1, -1, false, true},
      {"late law, HQC with a penalty", 40, 18, 4, 4, 1e-2, 0, 0.01, -1, -1, false, true},
      {"exact law, stops at the tolerance", 40, 18, 5, 1, 0, 1e-9, 0, -1, -1, false, true},
      {"stops at the tolerance, nothing taken", 30, 18, 4, 6, 1e-4, 1e-3, 100, -1, -1, false, true},
      {"ties with a twin of the law", 50, 18, 4, 1, 1e-2, 0, 0, 15, -1, false, true},
      {"nearly dependent columns", 50, 18, 5, 1, 1e-2, 0, 0, -1, 15, false, true},
      {"group rules", 50, 18, 5, 1, 1e-2, 0, 0, -1, -1, true, true},
      {"group rules, nearly dependent columns", 50, 18, 5, 1, 1e-2, 0, 0, -1, 15, true, true},
      {"group rules, exact law, stops at the tolerance", 40, 18, 5, 1, 0, 1e-9, 0, -1, -1, true, true},
      {"largest error", 60, 18, 5, 8, 1e-3, 0, 0, -1, -1, false, true},
      {"more subsets than a block", 80, 28, 5, 1, 1e-2, 0, 0, -1, -1, false, false},
  };
  std::mt19937_64 rng(450);
  std::uniform_real_distribution<double> u(-1, 1);
  std::normal_distribution<double> e(0, 1);
  auto problem = [&](const Case& c) {
    const int a = c.columns - 5, b = c.columns - 3, d = c.columns - 2;
    return uniform_rows(rng, u, e, c.points, c.columns, c.noise, [&](std::vector<double>& row) {
      if (c.twin >= 0) row[2] = row[c.twin];
      if (c.near >= 0) row[3] = row[c.near] * (1 + 1e-9 * u(rng));
      return 10 + 3 * row[a] - 2 * row[b] + row[d] + 0.3 * row[1];
    });
  };
  for (const Case& c : cases) {
    if (!c.small && test::release_only(c.name)) continue;
    use(problem(c));
    if (c.groups) rules_of_output_1(rng, {{1, 1, 1}, {4, 2, 3}});
    // The nearly equal columns both in group 1, at most one of which a subset may hold: the
    // subsets that may stop the size break the rule.
    if (c.groups && c.near >= 0) s.grpbas(1, 4) = s.grpbas(1, c.near + 1) = 1;
    criterion(c.modeler, c.convpen, c.tol);
    expect_same(c.size, c.name);
    EXPECT_GE(s.trv_kernel_ordered, 1) << c.name;
    if (HasFailure()) return;
  }
  // A fit that fails (columns 3, 4 and 5 exactly dependent, no method after DGELS) stops size 3
  // at its 3365th subset, long before the best one (41, 42, 43): the subsets up to it (among them
  // (2, 41, 42), better than every pair) are judged as the enumeration's order judges them, not
  // excluded by the best one's bound.
  {
    Fixture g;
    g.points = 40;
    g.columns = 60;
    g.screened.assign(60, 1);
    std::uniform_int_distribution<int> grid(-1024, 1024);
    for (int i = 0; i < g.points; ++i) {
      std::vector<double> row(60);
      for (double& x : row) x = u(rng);
      row[2] = grid(rng) / 1024.0;
      row[3] = grid(rng) / 1024.0;
      row[4] = row[2] + row[3];
      g.x.push_back(row);
      g.z.push_back(0.6 * row[1] + row[40] + row[41] - row[42] + 1e-3 * e(rng));
    }
    use(g);
    s.modeler = 1;
    s.olrclr = false;
    s.olrgsi = false;
    s.tolabsmetric(1) = -1e30;
    s.tolrelmetric(1) = -1e30;
    expect_same(3, "failing fit");
    EXPECT_EQ(s.trv_kernel_subsets, 1770 + 3365);
    EXPECT_EQ(s.trv_kernel_ordered, 1);
  }
  // The budget running out during the search and while the chain fits.
  if (test::release_only("cut runs of the data's order against the reference")) return;
  const Fixture f = problem(cases[0]);
  expect_same_when_time_runs_out(
      [&] {
        use(f);
        s.modeler = 1;
        s.tolabsmetric(1) = -1e30;
        s.tolrelmetric(1) = -1e30;
        s.enum_check_subsets = 7;
      },
      5, {1, 8}, 80);
}

}  // namespace trv
