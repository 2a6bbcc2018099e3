// The constrained fit of a chosen subset: with no bounding points against LAPACK least squares,
// with bounding points against closed forms and against brute-force enumeration of active sets
// (KKT systems solved by LAPACK), and its failures, counters and work arrays.
#include "modeling/clr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/store.h"
#include "control/timers.h"
#include "modeling/lsei/lsei.h"
#include "util/numfmt.h"

extern "C" {
void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, double* s, const double* rcond, int* rank, double* work,
             const int* lwork, int* iwork, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
}

namespace trv {
namespace {

// A small problem: data rows (basis values and output), and bounding points (basis values and
// kind) of output 1 with its bounds.
struct Problem {
  std::vector<std::vector<double>> x;  // x[i][j]
  std::vector<double> z;
  std::vector<std::vector<double>> p;  // p[q][j]
  std::vector<int> kind;
  double zmin = 0, zmax = 0;
};

// Minimum-norm least squares of the listed rows by LAPACK's SVD solver.
std::vector<double> lapack_least_squares(const Problem& pr, const std::vector<int>& used) {
  const int m = static_cast<int>(used.size());
  const int n = static_cast<int>(pr.x[0].size());
  const int ld = std::max({m, n, 1});
  std::vector<double> a(static_cast<std::size_t>(ld) * n, 0.0), b(ld, 0.0), sv(n);
  for (int r = 0; r < m; ++r) {
    for (int j = 0; j < n; ++j) a[r + static_cast<std::size_t>(j) * ld] = pr.x[used[r]][j];
    b[r] = pr.z[used[r]];
  }
  const int nrhs = 1;
  const double rcond = -1;
  int rank = 0, info = 0, lwork = -1;
  double query = 0;
  int iquery = 0;
  dgelsd_(&m, &n, &nrhs, a.data(), &ld, b.data(), &ld, sv.data(), &rcond, &rank, &query, &lwork,
          &iquery, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  std::vector<int> iwork(std::max(iquery, 1));
  dgelsd_(&m, &n, &nrhs, a.data(), &ld, b.data(), &ld, sv.data(), &rcond, &rank, work.data(), &lwork,
          iwork.data(), &info);
  EXPECT_EQ(info, 0);
  return std::vector<double>(b.begin(), b.begin() + n);
}

// The inequality rows of a problem in the solver's form g x >= h.
struct Rows {
  std::vector<std::vector<double>> g;
  std::vector<double> h;
};

Rows inequality_rows(const Problem& pr) {
  Rows r;
  for (std::size_t q = 0; q < pr.p.size(); ++q) {
    if (pr.kind[q] & 1) {
      r.g.push_back(pr.p[q]);
      r.h.push_back(pr.zmin);
    }
    if (pr.kind[q] & 2) {
      std::vector<double> row = pr.p[q];
      for (double& v : row) v = -v;
      r.g.push_back(row);
      r.h.push_back(-pr.zmax);
    }
  }
  return r;
}

double sse_of(const Problem& pr, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t i = 0; i < pr.z.size(); ++i) {
    double v = -pr.z[i];
    for (std::size_t j = 0; j < b.size(); ++j) v += pr.x[i][j] * b[j];
    s += v * v;
  }
  return s;
}

// The constrained optimum by enumeration of active sets: for every set of at most n inequality
// rows held as equalities, the KKT system of the equality-constrained fit (x^T x full rank);
// the feasible solution of least SSE. Empty when no set gives a feasible point.
std::vector<double> brute_force(const Problem& pr) {
  const int n = static_cast<int>(pr.x[0].size());
  const Rows rows = inequality_rows(pr);
  const int mg = static_cast<int>(rows.g.size());
  std::vector<double> best;
  double best_sse = std::numeric_limits<double>::infinity();
  for (unsigned set = 0; set < (1u << mg); ++set) {
    std::vector<int> act;
    for (int r = 0; r < mg; ++r)
      if (set & (1u << r)) act.push_back(r);
    if (static_cast<int>(act.size()) > n) continue;
    const int dim = n + static_cast<int>(act.size());
    std::vector<double> a(static_cast<std::size_t>(dim) * dim, 0.0), b(dim, 0.0);
    auto at = [&](int i, int j) -> double& { return a[i + static_cast<std::size_t>(j) * dim]; };
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j)
        for (std::size_t t = 0; t < pr.z.size(); ++t) at(i, j) += pr.x[t][i] * pr.x[t][j];
      for (std::size_t t = 0; t < pr.z.size(); ++t) b[i] += pr.x[t][i] * pr.z[t];
    }
    for (std::size_t c = 0; c < act.size(); ++c) {
      for (int j = 0; j < n; ++j) {
        at(n + static_cast<int>(c), j) = rows.g[act[c]][j];
        at(j, n + static_cast<int>(c)) = rows.g[act[c]][j];
      }
      b[n + c] = rows.h[act[c]];
    }
    std::vector<int> piv(dim);
    const int nrhs = 1;
    int info = 0;
    dgesv_(&dim, &nrhs, a.data(), &dim, piv.data(), b.data(), &dim, &info);
    if (info != 0) continue;
    b.resize(n);
    bool feasible = true;
    for (int r = 0; r < mg && feasible; ++r) {
      double v = 0;
      for (int j = 0; j < n; ++j) v += rows.g[r][j] * b[j];
      feasible = v >= rows.h[r] - 1e-9 * (1 + std::fabs(rows.h[r]));
    }
    if (!feasible) continue;
    const double e = sse_of(pr, b);
    if (e < best_sse) {
      best_sse = e;
      best = b;
    }
  }
  return best;
}

class ClrTest : public ::testing::Test {
 protected:
  // A usage error of the solver would stop the program: here it fails the test instead.
  void SetUp() override {
    reset_store(s);
    old_handler = set_xer_stop_handler([] { throw std::runtime_error("the solver stopped the program"); });
  }
  void TearDown() override {
    set_xer_stop_handler(old_handler);
    set_cpu_clock({});
    trv_mem_reset_limits();
    if (s.listing.is_open()) s.listing.close();
    reset_store(s);
  }

  // The problem as output 1 with every row usable; `nbas` candidates of which the problem's
  // columns are the bases listed in `cols` (the others hold values the fit must not touch).
  void use(const Problem& pr, const std::vector<int>& cols_in, int nbas) {
    cols = cols_in;
    const int n = static_cast<int>(pr.z.size());
    const int np = static_cast<int>(pr.p.size());
    s.ndata = n;
    s.noutputs = 1;
    s.nbas = nbas;
    ASSERT_EQ(s.xij.zero({n, nbas}), 0);
    ASSERT_EQ(s.zdata.zero({n, 1}), 0);
    ASSERT_EQ(s.simulated.zero({n, 1}), 0);
    ASSERT_EQ(s.rows.zero({n}), 0);
    ASSERT_EQ(s.thischoice.zero({nbas}), 0);
    ASSERT_EQ(s.thisbeta.zero({nbas}), 0);
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= nbas; ++j) s.xij(i, j) = 100 + i * j;  // unchosen: large, not fitted
      for (std::size_t c = 0; c < cols.size(); ++c) s.xij(i, cols[c]) = pr.x[i - 1][c];
      s.zdata(i, 1) = pr.z[i - 1];
      s.simulated(i, 1) = 1;
      s.rows(i) = 1;
    }
    for (const int j : cols) s.thischoice(j) = 1;
    for (int j = 1; j <= nbas; ++j) s.thisbeta(j) = 7000 + j;
    s.crset.resize(1);
    CRELEM& r = s.crset[0];
    r.crndata = np;
    r.nalloc = np;
    ASSERT_EQ(r.crxij.zero({std::max(np, 1), nbas}), 0);
    ASSERT_EQ(r.crtype.zero({std::max(np, 1)}), 0);
    for (int q = 1; q <= np; ++q) {
      for (int j = 1; j <= nbas; ++j) r.crxij(q, j) = -50.0 * j;  // unchosen bases
      for (std::size_t c = 0; c < cols.size(); ++c) r.crxij(q, cols[c]) = pr.p[q - 1][c];
      r.crtype(q) = pr.kind[q - 1];
    }
    ASSERT_EQ(s.zmin.zero({1}), 0);
    ASSERT_EQ(s.zmax.zero({1}), 0);
    s.zmin(1) = pr.zmin;
    s.zmax(1) = pr.zmax;
    ASSERT_EQ(s.numclrs.zero({1}), 0);
    ASSERT_EQ(s.clrtime.zero({1}), 0);
  }

  // The constrained fit of output 1 with the record's points (or none); returns `failed`.
  bool fit(bool with_points = true) {
    static const Array2<double> none;
    const CRELEM& r = s.crset[0];
    bool failed = false;
    trvclr(s, s.xij, s.ndata, s.nbas, with_points ? r.crxij : none, with_points ? r.crndata : 0,
           s.thischoice, cols, s.rows, s.zdata, 1, s.thisbeta, failed);
    return failed;
  }

  // The chosen coefficients.
  std::vector<double> beta() const {
    std::vector<double> b;
    for (const int j : cols) b.push_back(s.thisbeta(j));
    return b;
  }

  // Bases outside the chosen set keep what they held.
  void expect_unchosen_untouched() const {
    for (int j = 1; j <= s.nbas; ++j) {
      if (!s.thischoice(j)) {
        EXPECT_EQ(s.thisbeta(j), 7000 + j) << j;
      }
    }
  }

  Store& s = store();
  std::vector<int> cols;
  XerStopHandler old_handler;
};

Problem random_problem(std::mt19937& gen, int m, int k, int np) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Problem pr;
  pr.x.assign(m, std::vector<double>(k));
  pr.z.resize(m);
  for (int i = 0; i < m; ++i) {
    for (double& v : pr.x[i]) v = u(gen);
    pr.z[i] = 2 * u(gen);
  }
  pr.p.assign(np, std::vector<double>(k));
  pr.kind.resize(np);
  for (int q = 0; q < np; ++q) {
    for (double& v : pr.p[q]) v = u(gen);
    pr.kind[q] = static_cast<int>(gen() % 8);
  }
  pr.zmin = u(gen) - 0.25;
  pr.zmax = pr.zmin + 0.1 + u(gen) + 1.0;
  return pr;
}

// With no bounding points the fit is the least-squares fit of the used rows, for shapes that
// come and go (the solver's matrix keeps the largest row count as its leading dimension), rows
// left out by the mask or by a missing output, and fewer used rows than bases (minimum norm).
TEST_F(ClrTest, NoBoundingPointsIsPlainLeastSquares) {
  std::mt19937 gen(20240611);
  struct Shape {
    int m, k;
    bool drop_rows;
  };
  const Shape shapes[] = {{12, 3, false}, {30, 5, true}, {6, 2, true}, {4, 4, false},
                          {20, 1, false}, {3, 5, false}, {9, 3, true}};
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(std::to_string(sh.m) + " rows, " + std::to_string(sh.k) + " bases");
    const Problem pr = random_problem(gen, sh.m, sh.k, 2);
    std::vector<int> c;
    for (int j = 1; j <= sh.k; ++j) c.push_back(2 * j);  // every other candidate
    use(pr, c, 2 * sh.k + 1);
    std::vector<int> used;
    for (int i = 0; i < sh.m; ++i) used.push_back(i);
    if (sh.drop_rows) {
      s.rows(2) = 0;
      s.simulated(sh.m, 1) = 0;
      used.erase(used.begin() + (sh.m - 1));
      used.erase(used.begin() + 1);
    }
    const std::vector<double> want = lapack_least_squares(pr, used);
    // Without points, and with the record's points not passed (the chain's call).
    ASSERT_FALSE(fit(false));
    const std::vector<double> got = beta();
    for (int j = 0; j < sh.k; ++j) EXPECT_NEAR(got[j], want[j], 1e-10 * (1 + std::fabs(want[j]))) << j;
    expect_unchosen_untouched();
  }
}

// Bounds at one bounding point, closed forms. The constant model over outputs of mean 5; the
// point's basis value scales the row (2 b <= 3 gives b = 1.5). Bit 4 adds no row; bits 1 and 2
// hold exactly at zmin and zmax; bounds that cannot both hold fail and leave `preset`.
TEST_F(ClrTest, BoundsHoldAtBoundingPoints) {
  struct Case {
    int kind;
    double value, zmin, zmax;
    bool failed;
    double beta;
  };
  const Case cases[] = {
      {2, 1, 0, 3, false, 3},   {1, 1, 7, 9, false, 7},    {4, 1, 7, 3, false, 5},
      {6, 1, 0, 3, false, 3},   {5, 1, 7, 9, false, 7},    {3, 1, 1, 3, false, 3},
      {7, 1, 7, 9, false, 7},   {1, 1, 1, 3, false, 5},    {2, 2, 0, 3, false, 1.5},
      {1, -1, 0, 3, false, 0},  {3, 1, 4, 3, true, 0},     {7, 1, 6, 5.5, true, 0},
      {0, 1, 7, 3, false, 5},
  };
  Problem pr;
  pr.x = {{1}, {1}, {1}, {1}};
  pr.z = {2, 4, 6, 8};
  pr.p = {{0}};
  pr.kind = {0};
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + ", value " + std::to_string(c.value));
    pr.p[0][0] = c.value;
    pr.kind[0] = c.kind;
    pr.zmin = c.zmin;
    pr.zmax = c.zmax;
    use(pr, {3}, 4);
    EXPECT_EQ(fit(), c.failed);
    if (c.failed) {
      EXPECT_EQ(s.thisbeta(3), s.preset);
    } else {
      EXPECT_NEAR(s.thisbeta(3), c.beta, 1e-12);
    }
    expect_unchosen_untouched();
    EXPECT_EQ(s.trvstatus, 0);
  }

  // A line through (t, t), t = 0..4, held to at most 5 at t = 10: the row is active, so
  // a = 5 - 10 b and b minimises sum ((5 - t) + b (t - 10))^2.
  pr.x = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}};
  pr.z = {0, 1, 2, 3, 4};
  pr.p = {{1, 10}};
  pr.kind = {2};
  pr.zmin = 0;
  pr.zmax = 5;
  use(pr, {1, 2}, 2);
  double num = 0, den = 0;
  for (int t = 0; t <= 4; ++t) {
    num += (5.0 - t) * (t - 10.0);
    den += (t - 10.0) * (t - 10.0);
  }
  const double b = -num / den;
  ASSERT_FALSE(fit());
  EXPECT_NEAR(s.thisbeta(2), b, 1e-12);
  EXPECT_NEAR(s.thisbeta(1), 5 - 10 * b, 1e-12);
  // Without the point the line itself.
  ASSERT_FALSE(fit(false));
  EXPECT_NEAR(s.thisbeta(1), 0, 1e-12);
  EXPECT_NEAR(s.thisbeta(2), 1, 1e-12);
}

// Random small problems against brute-force active-set enumeration: the SSE to 1e-10 relative,
// the bounds to 1e-10, and failure exactly when no coefficients meet the bounds.
TEST_F(ClrTest, MatchesBruteForceOnRandomProblems) {
  std::mt19937 gen(7741);
  int solved = 0, infeasible = 0, active = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int k = 1 + static_cast<int>(gen() % 3);
    const int m = k + 1 + static_cast<int>(gen() % 6);
    const int np = 1 + static_cast<int>(gen() % 4);
    const Problem pr = random_problem(gen, m, k, np);
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::vector<int> c;
    for (int j = 1; j <= k; ++j) c.push_back(j + 1);
    use(pr, c, k + 2);
    const std::vector<double> want = brute_force(pr);
    const bool failed = fit();
    EXPECT_EQ(failed, want.empty());
    if (failed || want.empty()) {
      infeasible += want.empty();
      continue;
    }
    ++solved;
    const std::vector<double> got = beta();
    const double e = sse_of(pr, got), e_want = sse_of(pr, want);
    EXPECT_NEAR(e, e_want, 1e-10 * std::max(1.0, e_want));
    const Rows rows = inequality_rows(pr);
    bool any_active = false;
    for (std::size_t r = 0; r < rows.g.size(); ++r) {
      double v = 0;
      for (int j = 0; j < k; ++j) v += rows.g[r][j] * got[j];
      EXPECT_GE(v, rows.h[r] - 1e-10 * (1 + std::fabs(rows.h[r]))) << "row " << r;
      any_active = any_active || std::fabs(v - rows.h[r]) < 1e-8;
    }
    active += any_active;
    expect_unchosen_untouched();
  }
  // The draw must exercise all three outcomes.
  EXPECT_GT(solved, 100);
  EXPECT_GT(active, 50);
  EXPECT_GT(infeasible, 5);
}

// Bases whose values differ by some 1e9 (c/10 of c in [0.01, 0.03] beside (a/0.5)^3 of a in
// [10, 50]): each gets its share of the fit, with a bounding row held or not. The solver's rank
// test, relative to the larger column, took the smaller for dependent: the fit came back with
// the smaller one's coefficient near 0 and an error as if it were not there. The reference is
// the brute force on the columns scaled to unit length.
TEST_F(ClrTest, BasesOfVeryDifferentScalesEachGetTheirShare) {
  std::mt19937 gen(515);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Problem pr;
  for (int i = 0; i < 30; ++i) {
    const double c = 0.01 + 0.02 * u(gen), a = 10 + 40 * u(gen);
    pr.x.push_back({c / 10, std::pow(a / 0.5, 3)});
    pr.z.push_back(-1.5e4 * c / 10 + 2e-5 * std::pow(a / 0.5, 3) + 0.3 * (u(gen) - 0.5));
  }
  // The corner a = 50, c = 0.01, where the least-squares model is about 17.
  pr.p = {{0.001, 1e6}};
  pr.kind = {1};
  for (const double zmin : {0.0, 18.0}) {
    SCOPED_TRACE(zmin);
    pr.zmin = zmin;
    Problem scaled = pr;
    double norm[2] = {0, 0};
    for (const auto& row : pr.x)
      for (int j = 0; j < 2; ++j) norm[j] += row[static_cast<std::size_t>(j)] * row[static_cast<std::size_t>(j)];
    for (auto* rows : {&scaled.x, &scaled.p})
      for (auto& row : *rows)
        for (int j = 0; j < 2; ++j) row[static_cast<std::size_t>(j)] /= std::sqrt(norm[j]);
    std::vector<double> want = brute_force(scaled);
    ASSERT_EQ(want.size(), 2u);
    for (int j = 0; j < 2; ++j) want[static_cast<std::size_t>(j)] /= std::sqrt(norm[j]);
    use(pr, {2, 3}, 4);
    ASSERT_FALSE(fit());
    const std::vector<double> got = beta();
    EXPECT_NEAR(sse_of(pr, got), sse_of(pr, want), 1e-8 * sse_of(pr, want));
    EXPECT_NEAR(got[0], want[0], 1e-6 * std::fabs(want[0]));
    EXPECT_GE(0.001 * got[0] + 1e6 * got[1], zmin - 1e-9 * (1 + zmin));
  }
}

// Bases nearly dependent over the points (x, ln(x), x^0.5 and 1 over x in [1000, 1010], a
// smooth ratio as output) each get their share of the fit. Even on unit columns the solver's
// default rank test took one of them for dependent: the fit spanned three and erred some 500
// times more than the four-term least squares, with no bounding point, with one that the fit
// keeps anyway and with one that holds the fit down. References: LAPACK's least squares on unit
// columns, and for the held row the same on the three coefficients left once the row's equation
// gives the fourth (the brute force's normal equations are too ill-conditioned here).
TEST_F(ClrTest, NearlyDependentBasesEachGetTheirShare) {
  auto bases = [](double x) { return std::vector<double>{x, std::log(x), std::sqrt(x), 1.0}; };
  Problem pr;
  for (int i = 0; i < 27; ++i) {
    const double x = 1000 + 10.0 * i / 26, u = (x - 1000) / 10;
    pr.x.push_back(bases(x));
    pr.z.push_back((1 + u) / (1.5 + 0.3 * u));
  }
  std::vector<int> all(pr.z.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  // Least squares on unit columns, the coefficients put back in the columns' units.
  auto unit_least_squares = [&](Problem p) {
    const std::size_t n = p.x[0].size();
    std::vector<double> norm(n, 0.0);
    for (const auto& row : p.x)
      for (std::size_t j = 0; j < n; ++j) norm[j] += row[j] * row[j];
    for (auto& row : p.x)
      for (std::size_t j = 0; j < n; ++j) row[j] /= std::sqrt(norm[j]);
    std::vector<double> b = lapack_least_squares(p, all);
    for (std::size_t j = 0; j < n; ++j) b[j] /= std::sqrt(norm[j]);
    return b;
  };
  auto value_at = [&](const std::vector<double>& b, double x) {
    const std::vector<double> v = bases(x);
    double t = 0;
    for (std::size_t j = 0; j < 4; ++j) t += v[j] * b[j];
    return t;
  };
  const std::vector<double> free_fit = unit_least_squares(pr);
  // The reference spans all four: three of them (ln(x), x^0.5, 1) err far more.
  Problem three = pr;
  for (auto& row : three.x) row.erase(row.begin());
  ASSERT_LT(sse_of(pr, free_fit), 1e-2 * sse_of(three, unit_least_squares(three)));
  // The fit held to b . g = h at x = 1010: the constant's coefficient from the row's equation.
  const double top = value_at(free_fit, 1010) - 1e-4;
  std::vector<double> held;
  {
    const std::vector<double> g = bases(1010);
    Problem reduced;
    for (std::size_t i = 0; i < pr.z.size(); ++i) {
      reduced.x.push_back({pr.x[i][0] - g[0], pr.x[i][1] - g[1], pr.x[i][2] - g[2]});
      reduced.z.push_back(pr.z[i] - top);
    }
    held = unit_least_squares(reduced);
    held.push_back(top - g[0] * held[0] - g[1] * held[1] - g[2] * held[2]);
  }
  ASSERT_GT(value_at(free_fit, 1000), 0.6);
  struct Case {
    const char* name;
    double at;  // the bounding point's input, 0 for none
    int kind;
    double zmin, zmax;
    std::vector<double> want;
  };
  const Case cases[] = {{"no point", 0, 0, 0, 0, free_fit},
                        {"a lower bound kept anyway", 1000, 1, 0.6, 0, free_fit},
                        {"an upper bound that holds", 1010, 2, 0, top, held}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = pr;
    p.zmin = c.zmin;
    p.zmax = c.zmax;
    if (c.kind != 0) {
      p.p.push_back(bases(c.at));
      p.kind.push_back(c.kind);
    }
    use(p, {1, 2, 3, 4}, 4);
    ASSERT_FALSE(fit());
    const std::vector<double> got = beta();
    EXPECT_NEAR(sse_of(p, got), sse_of(p, c.want), 1e-3 * sse_of(p, c.want));
    if (c.kind == 2) {
      EXPECT_LE(value_at(got, 1010), c.zmax + 1e-9);
    }
  }
}

// Nothing to fit: no used row and no bounding row fails with `preset`; no chosen basis does not
// fail and writes nothing; bounding rows alone give a fit that meets them.
TEST_F(ClrTest, NothingToFit) {
  Problem pr;
  pr.x = {{1, 2}, {1, 3}, {1, 5}};
  pr.z = {1, 2, 3};
  pr.p = {{1, 1}};
  pr.kind = {1};
  pr.zmin = 2;
  pr.zmax = 9;
  use(pr, {1, 3}, 3);
  std::fill(s.rows.begin(), s.rows.end(), 0);
  EXPECT_TRUE(fit(false));
  EXPECT_EQ(s.thisbeta(1), s.preset);
  EXPECT_EQ(s.thisbeta(3), s.preset);
  EXPECT_EQ(s.trvstatus, 0);

  // Missing outputs leave no row either.
  std::fill(s.rows.begin(), s.rows.end(), 1);
  std::fill(s.simulated.begin(), s.simulated.end(), 0);
  EXPECT_TRUE(fit(false));

  // The bounding row alone: coefficients with b1 + b3 >= 2.
  ASSERT_FALSE(fit());
  EXPECT_GE(s.thisbeta(1) + s.thisbeta(3), 2 - 1e-12);

  const double b1 = s.thisbeta(1);
  cols.clear();
  std::fill(s.thischoice.begin(), s.thischoice.end(), 0);
  EXPECT_FALSE(fit());
  EXPECT_EQ(s.thisbeta(1), b1);
  EXPECT_EQ(s.thisbeta(2), 7002);
  EXPECT_EQ(s.trv_nclr, 4);
  EXPECT_EQ(s.numclrs(1), 4);
}

// More bounding points asked for than the record holds: the fit fails rather than drop them.
TEST_F(ClrTest, PointsTheRecordLacksFail) {
  Problem pr;
  pr.x = {{1}, {1}};
  pr.z = {2, 4};
  pr.p = {{1}};
  pr.kind = {2};
  pr.zmax = 5;
  use(pr, {1}, 1);
  bool failed = false;
  trvclr(s, s.xij, s.ndata, s.nbas, s.crset[0].crxij, 2, s.thischoice, cols, s.rows, s.zdata, 1, s.thisbeta, failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(s.thisbeta(1), s.preset);
  s.crset.clear();
  static const Array2<double> none;
  trvclr(s, s.xij, s.ndata, s.nbas, none, 1, s.thischoice, cols, s.rows, s.zdata, 1, s.thisbeta, failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(s.trvstatus, 0);
}

// A work array that cannot be had: code 51 at location 64, the fit failed with `preset`.
TEST_F(ClrTest, MemoryFailure) {
  Problem pr;
  pr.x = {{1}, {2}};
  pr.z = {1, 2};
  use(pr, {1}, 1);
  trv_mem_limit[0] = 0;  // no real array of any size
  EXPECT_TRUE(fit());
  EXPECT_EQ(s.trvstatus, 51);
  EXPECT_EQ(s.trv_status_detail, 64);
  EXPECT_EQ(s.thisbeta(1), s.preset);
}

// The counters and clocks of the constrained fit, and its debug lines in the listing.
TEST_F(ClrTest, CountsTimesAndDebugLines) {
  Problem pr;
  pr.x = {{1}, {1}};
  pr.z = {2, 4};
  pr.p = {{1}};
  pr.kind = {3};
  pr.zmin = 1;
  pr.zmax = 2;
  use(pr, {2}, 2);
  double now = 0;
  set_cpu_clock([&] { return now += 0.5; });
  const auto path = std::filesystem::temp_directory_path() / "trevo_clr_debug.lst";
  s.listing.open(path);
  s.listing_open = true;
  s.debug = true;
  ASSERT_FALSE(fit());
  EXPECT_NEAR(s.thisbeta(2), 2, 1e-12);
  const double b2 = s.thisbeta(2);
  s.zmin(1) = 3;  // above zmax: no coefficient meets both rows
  EXPECT_TRUE(fit());
  s.listing.close();
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  const std::string want =
      " >>> Entered trvclr\n"
      " >>> Exiting trvclr with\n"
      "     failed    =  F\n"
      "     trvstatus =            0\n"
      "     beta      = \n" +
      // basis 1 is outside the subset: 0, not what its entry held before
      FreeLine().real(0.0).str() + "\n" + FreeLine().real(b2).str() + "\n"
      " >>> Entered trvclr\n"
      " Warning: Error in LSEI in TRVCLR:           2\n";
  EXPECT_EQ(text, want);
  EXPECT_EQ(s.trv_nclr, 2);
  EXPECT_EQ(s.numclrs(1), 2);
  // The clock is read once at each end of a call, moving 0.5 a read; both accumulators get it.
  EXPECT_DOUBLE_EQ(s.trv_time_clr, 1.0);
  EXPECT_DOUBLE_EQ(s.clrtime(1), 1.0);
}

// Once the largest shape has been seen, fits of it or of smaller ones allocate nothing.
TEST_F(ClrTest, RepeatedFitsAllocateNothing) {
  std::mt19937 gen(99);
  const Problem pr = random_problem(gen, 15, 4, 4);
  Problem big = pr;
  big.kind = {3, 3, 3, 3};
  use(big, {1, 2, 3, 4}, 6);
  fit();
  const double held = trv_mem_total;
  const std::vector<int> shapes[] = {{1, 4}, {2, 3, 4}, {1, 2, 3, 4}, {6}};
  for (int kind = 0; kind < 8; ++kind) {
    for (int q = 1; q <= 4; ++q) s.crset[0].crtype(q) = kind;
    for (const std::vector<int>& c : shapes) {
      cols = c;
      std::fill(s.thischoice.begin(), s.thischoice.end(), 0);
      for (const int j : cols) s.thischoice(j) = 1;
      fit();
      s.rows(kind + 1) = 0;  // fewer used rows each round
      EXPECT_EQ(trv_mem_total, held);
    }
  }
}

}  // namespace
}  // namespace trv
