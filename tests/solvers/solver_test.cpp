// The solver core against independent oracles: best subsets against full enumeration (normal
// equations for squared error, nested ternary search for the largest deviation), least squares
// against the normal equations, the cutoff that nothing beats.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>

#include "backends.h"
#include "model.h"
#include "pno_fixture.h"
#include "pno_reader.h"
#include "support/sanitizers.h"

namespace {

using trv::solver::Model;
using trv::solver::Result;
using trv::solver::Status;
using trv::test::chosen;
using trv::test::Crit;
using trv::test::Data;
using trv::test::SubsetCase;

Result solve_text(const std::string& text, Model& m) {
  trv::perno::ReadError e;
  EXPECT_TRUE(trv::perno::read_model(text, m, e)) << e.line << ":" << e.column << ": " << e.message;
  return trv::solver::solve(m);
}

// Least squares on the subset by the normal equations (Gaussian elimination, partial pivoting).
std::vector<double> normal_equations(const Data& d, const std::vector<int>& s, double* sse) {
  const std::size_t k = s.size();
  std::vector<double> a(k * (k + 1), 0.0);
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t c = 0; c < k; ++c) {
      for (int i = 0; i < d.n; ++i) a[r * (k + 1) + c] += d.at(i, s[r]) * d.at(i, s[c]);
    }
    for (int i = 0; i < d.n; ++i) a[r * (k + 1) + k] += d.at(i, s[r]) * d.z[static_cast<std::size_t>(i)];
  }
  for (std::size_t c = 0; c < k; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < k; ++r) {
      if (std::fabs(a[r * (k + 1) + c]) > std::fabs(a[piv * (k + 1) + c])) piv = r;
    }
    for (std::size_t q = 0; q <= k; ++q) std::swap(a[c * (k + 1) + q], a[piv * (k + 1) + q]);
    for (std::size_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const double f = a[r * (k + 1) + c] / a[c * (k + 1) + c];
      for (std::size_t q = 0; q <= k; ++q) a[r * (k + 1) + q] -= f * a[c * (k + 1) + q];
    }
  }
  std::vector<double> b(k);
  for (std::size_t r = 0; r < k; ++r) b[r] = a[r * (k + 1) + k] / a[r * (k + 1) + r];
  double e = 0.0;
  for (int i = 0; i < d.n; ++i) {
    double v = d.z[static_cast<std::size_t>(i)];
    for (std::size_t r = 0; r < k; ++r) v -= b[r] * d.at(i, s[r]);
    e += v * v;
  }
  *sse = e;
  return b;
}

// Largest relative deviation in percent of the best coefficients on a subset of at most two
// bases: a convex function, minimised by nested ternary search.
double madp_oracle(const Data& d, const std::vector<int>& s, double bound) {
  auto dev = [&](double b0, double b1) {
    double m = 0.0;
    for (int i = 0; i < d.n; ++i) {
      double v = d.z[static_cast<std::size_t>(i)];
      if (!s.empty()) v -= b0 * d.at(i, s[0]);
      if (s.size() > 1) v -= b1 * d.at(i, s[1]);
      m = std::max(m, 100.0 * std::fabs(v) / std::fabs(d.z[static_cast<std::size_t>(i)]));
    }
    return m;
  };
  auto ternary = [&](auto f) {
    double lo = -bound, hi = bound;
    for (int k = 0; k < 200; ++k) {
      const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
      if (f(a) < f(b)) hi = b;
      else lo = a;
    }
    return f(0.5 * (lo + hi));
  };
  if (s.empty()) return dev(0, 0);
  if (s.size() == 1) return ternary([&](double b0) { return dev(b0, 0); });
  return ternary([&](double b0) { return ternary([&](double b1) { return dev(b0, b1); }); });
}

struct Best {
  std::vector<int> subset;
  double value = std::numeric_limits<double>::infinity();
};

Best enumerate(const Data& d, const SubsetCase& c) {
  Best best;
  for (uint32_t mask = 0; mask < (1u << d.p); ++mask) {
    std::vector<int> s;
    for (int j = 0; j < d.p; ++j) {
      if (mask & (1u << j)) s.push_back(j);
    }
    const int k = static_cast<int>(s.size());
    if (c.equality ? k != c.it : k > c.it) continue;
    double v = 0.0;
    if (c.crit == Crit::madp) {
      v = madp_oracle(d, s, c.bound) + c.convpen * k;
    } else {
      double sse = 0.0;
      if (k > 0) normal_equations(d, s, &sse);
      else for (double z : d.z) sse += z * z;
      v = c.crit == Crit::bic ? sse / c.sigma + std::log(static_cast<double>(d.n)) * k : sse;
    }
    if (v < best.value) best = {s, v};
  }
  return best;
}

struct OracleCase {
  const char* name;
  int n, p;
  SubsetCase c;
  trv::solver::Backend backend;
  bool big = false;  // too slow for the sanitizer build
};

class BestSubset : public ::testing::TestWithParam<OracleCase> {};

TEST_P(BestSubset, MatchesFullEnumeration) {
  const OracleCase& oc = GetParam();
  if (oc.big) {
    TREVO_RELEASE_ONLY(oc.name);
  }
  const Data d = trv::test::make_data(oc.n, oc.p, 7, {{0, 1.5}, {2, -0.8}, {oc.p - 1, 0.6}}, 0.3);
  Model m;
  const Result r = solve_text(trv::test::surrogate_text(d, oc.c), m);
  const Best b = enumerate(d, oc.c);
  ASSERT_EQ(r.status, Status::optimal) << r.proof;
  EXPECT_EQ(r.backend, oc.backend);
  ASSERT_FALSE(r.solutions.empty());
  EXPECT_EQ(chosen(m, r.solutions[0].x), b.subset);
  EXPECT_NEAR(r.solutions[0].objective, b.value, 1e-6 * (1.0 + b.value));
}

using B = trv::solver::Backend;
void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

const OracleCase kCases[] = {
    {"bic_at_most_2", 12, 5, {Crit::bic, 2, 0.05}, B::subset_bnb},
    {"mse_exactly_2", 12, 5, {Crit::mse, 2, 1.0, 100.0, 0.0, INFINITY, true}, B::subset_bnb},
    {"madp_exactly_1", 8, 4, {Crit::madp, 1, 1.0, 100.0, 0.0, INFINITY, true}, B::subset_bnb},
    {"bic_at_most_3", 15, 6, {Crit::bic, 3, 0.02}, B::subset_bnb, true},
    {"madp_at_most_2", 8, 4, {Crit::madp, 2, 1.0, 100.0, 1.0}, B::subset_bnb, true},
};

INSTANTIATE_TEST_SUITE_P(Criteria, BestSubset, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The best-subset file of `c`'s count and bounds under a linear error measure, in the writer's
// form: the absolute errors (e_i >= |z_i - x_i'b|, their sum minimised) or the largest absolute
// error (the form of outputs of magnitude 1e-3 and below: mad >= |z_i - x_i'b|).
std::string errors_text(const Data& d, const SubsetCase& c, bool largest) {
  using trv::test::lr;
  std::string t = trv::test::surrogate_text(d, {Crit::mse, c.it, 1.0, c.bound, 0.0, INFINITY, c.equality});
  std::string vars = " POSITIVE_VARIABLES \n", names, rows, sum;
  if (largest) vars += "   trv_mad\n";
  for (int i = 1; i <= d.n; ++i) {
    const std::string s = std::to_string(i);
    const std::string e = largest ? "trv_mad" : "trv_e_" + s;
    const std::string tag = largest ? "2_" : "_";
    if (!largest) {
      vars += (i == 1 ? "   " : " , ") + e + "\n";
      sum += (i == 1 ? "   " : " + ") + e + "\n";
    }
    names += ", trv_erra" + tag + s + "\n, trv_errb" + tag + s + "\n";
    std::string terms;
    for (int j = 1; j <= d.p; ++j) terms += " + " + lr(d.at(i - 1, j - 1)) + " * trv_beta_" + std::to_string(j) + "\n";
    rows += "trv_erra" + tag + s + ": " + lr(d.z[static_cast<std::size_t>(i - 1)]) + " - (\n" + terms + " ) <= " + e + " ;\n";
    rows += "trv_errb" + tag + s + ": " + lr(-d.z[static_cast<std::size_t>(i - 1)]) + " + (\n" + terms + " ) <= " + e + " ;\n";
  }
  t.replace(t.find(" \nVARIABLES"), 0, vars + " ;\n");
  t.replace(t.find(" ;\n\ntrv_eq1:"), 0, names);
  t.replace(t.find("\nOBJ:"), std::string::npos, "\n" + rows + "\nOBJ: minimize \n" + (largest ? "   trv_mad\n" : sum) + " ;\n");
  return t;
}

// Seven points of eight nearly dependent columns (powers, a logarithm, an exponential and the
// constant on [1, 1.05]) with coefficient bounds of 1.3e9: the linear programs of the largest and
// of the absolute errors reach their least values only with coefficients near 1e9, where Clp's
// "optimal" stopped far above them, and the search proved a subset of 3.55 (largest error) and of
// 5.35 (absolute errors) optimal. The least values over every subset of five, in rational
// arithmetic from the numbers as written: 5.10066453499e-5 with bases 2, 3, 4, 6, 8, and
// 1.05671561899e-4 with bases 3, 4, 6, 7, 8.
TEST(BestSubsetLinearPrograms, NearlyDependentColumnsKeepTheBestSubset) {
  Data d;
  d.n = 7;
  d.p = 8;
  d.z = {59.0152894849495, 61.1313872545900, 60.6401951179241, 61.4130272551765,
         58.6082524693347, 60.1721419198370, 59.6625813399017};
  d.x = {9.433718045138801E-003, 1.00947835581952, 2.61537622202400, 1.00472800091344, 1.01904655086809, 1.02870543667388, 1.0, 0.990610639876642,
         4.112067101465653E-002, 1.04197783448194, 2.69759286091452, 1.02077315525142, 1.08571780755168, 1.13129388997119, 1.0, 0.959713313380783,
         3.414103708204198E-002, 1.03473053181236, 2.67903766374342, 1.01721705245850, 1.07066727346469, 1.10785211726620, 1.0, 0.966435191825714,
         4.503229562391425E-002, 1.04606164257660, 2.70810514923011, 1.02277154955376, 1.09424496007005, 1.14464768031204, 1.0, 0.955966607796514,
         2.799686938446338E-003, 1.00280360972192, 2.59880326631367, 1.00140082370743, 1.00561507967132, 1.00843443188520, 1.0, 0.997204228530149,
         2.728970226442371E-002, 1.02766547665866, 2.66107193683285, 1.01373836696589, 1.05609633191608, 1.08531374033601, 1.0, 0.973079297410461,
         1.959646089883972E-002, 1.01978973195056, 2.64118667994725, 1.00984639027456, 1.03997109739180, 1.06055184664551, 1.0, 0.980594301618718};
  const SubsetCase c{Crit::madp, 5, 1.0, 1300189053.59410, 0.0, INFINITY, true};
  const struct {
    const char* name;
    std::string text;
    double least;
  } cases[] = {
      {"largest error", trv::test::surrogate_text(d, c), 5.10066453499467e-05},
      {"absolute errors", errors_text(d, c, false), 1.0567156189947432e-04},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Model m;
    const Result r = solve_text(k.text, m);
    ASSERT_FALSE(r.solutions.empty()) << r.proof;
    // Proven, with the least value to the search's margin for linear programs (1e-7: the subset
    // may be another whose value is within it).
    ASSERT_EQ(r.status, Status::optimal) << r.proof;
    EXPECT_NEAR(r.solutions[0].objective, k.least, 1e-7) << testing::PrintToString(chosen(m, r.solutions[0].x));
  }
}

// The least absolute errors (largest = false: their sum; true: the largest) of the subset `s`,
// from the vertices of the linear program: its least value is reached where as many errors as
// it has coefficients are zero (the sum), or where one more point errs by the same amount with
// the signs of some pattern (the largest). Every such system is solved by Gaussian elimination
// with partial pivoting; a singular one is no vertex.
double least_absolute_errors(const Data& d, const std::vector<int>& s, bool largest) {
  const int k = static_cast<int>(s.size());
  const int m = largest ? k + 1 : k;  // unknowns: the coefficients (and the largest error)
  double best = std::numeric_limits<double>::infinity();
  std::vector<int> pts(static_cast<std::size_t>(m));
  auto solve_at = [&](int signs) {
    std::vector<double> a(static_cast<std::size_t>(m * (m + 1)));
    for (int r = 0; r < m; ++r) {
      const int i = pts[static_cast<std::size_t>(r)];
      for (int c = 0; c < k; ++c) a[static_cast<std::size_t>(r * (m + 1) + c)] = d.at(i, s[static_cast<std::size_t>(c)]);
      if (largest) a[static_cast<std::size_t>(r * (m + 1) + k)] = (signs >> r) & 1 ? 1.0 : -1.0;
      a[static_cast<std::size_t>(r * (m + 1) + m)] = d.z[static_cast<std::size_t>(i)];
    }
    for (int c = 0; c < m; ++c) {
      int piv = c;
      for (int r = c + 1; r < m; ++r)
        if (std::fabs(a[static_cast<std::size_t>(r * (m + 1) + c)]) > std::fabs(a[static_cast<std::size_t>(piv * (m + 1) + c)])) piv = r;
      if (!(std::fabs(a[static_cast<std::size_t>(piv * (m + 1) + c)]) > 1e-12)) return;
      for (int q = 0; q <= m; ++q) std::swap(a[static_cast<std::size_t>(c * (m + 1) + q)], a[static_cast<std::size_t>(piv * (m + 1) + q)]);
      for (int r = 0; r < m; ++r) {
        if (r == c) continue;
        const double f = a[static_cast<std::size_t>(r * (m + 1) + c)] / a[static_cast<std::size_t>(c * (m + 1) + c)];
        for (int q = 0; q <= m; ++q) a[static_cast<std::size_t>(r * (m + 1) + q)] -= f * a[static_cast<std::size_t>(c * (m + 1) + q)];
      }
    }
    double value = 0.0;
    for (int i = 0; i < d.n; ++i) {
      double e = d.z[static_cast<std::size_t>(i)];
      for (int c = 0; c < k; ++c) e -= a[static_cast<std::size_t>(c * (m + 1) + m)] / a[static_cast<std::size_t>(c * (m + 1) + c)] * d.at(i, s[static_cast<std::size_t>(c)]);
      value = largest ? std::max(value, std::fabs(e)) : value + std::fabs(e);
    }
    best = std::min(best, value);
  };
  // Every choice of m points in increasing order, and for the largest error every sign pattern.
  std::function<void(int, int)> choose = [&](int at, int from) {
    if (at == m) {
      for (int signs = 0; signs < (largest ? 1 << m : 1); ++signs) solve_at(signs);
      return;
    }
    for (int i = from; i < d.n; ++i) {
      pts[static_cast<std::size_t>(at)] = i;
      choose(at + 1, i + 1);
    }
  };
  choose(0, 0);
  return best;
}

// An output of small magnitude under the linear error measures (the absolute errors with
// `linearerror`, the largest absolute error of MADp for outputs of 1e-3 and below): its errors
// lay below the search's absolute margin and Clp's tolerances (some 1e-7), every subset tied "to
// rounding", and the tree closed on the first subset it met with "proven optimal" (outputs of
// 1e-6: a subset of error 3.5e-8 where the best has 4.5e-11). The same data in units 2^-30 apart
// keep the best subset, against every subset's least value from the vertices of its program.
TEST(BestSubsetLinearPrograms, OutputsOfSmallMagnitudeKeepTheBestSubset) {
  Data d = trv::test::make_data(9, 7, 11, {{1, 1.2}, {3, -0.9}, {6, 0.7}}, 0.01);
  for (double& z : d.z) z = std::ldexp(z, -30);
  const SubsetCase c{Crit::mse, 3, 1.0, 100.0, 0.0, INFINITY, true};
  for (const bool largest : {false, true}) {
    SCOPED_TRACE(largest ? "largest absolute error" : "absolute errors");
    Best b;
    for (uint32_t mask = 0; mask < (1u << d.p); ++mask) {
      if (std::popcount(mask) != c.it) continue;
      std::vector<int> s;
      for (int j = 0; j < d.p; ++j)
        if (mask & (1u << j)) s.push_back(j);
      const double v = least_absolute_errors(d, s, largest);
      if (v < b.value) b = {s, v};
    }
    Model m;
    const Result r = solve_text(errors_text(d, c, largest), m);
    ASSERT_EQ(r.status, Status::optimal) << r.proof;
    ASSERT_FALSE(r.solutions.empty());
    EXPECT_EQ(chosen(m, r.solutions[0].x), b.subset);
    EXPECT_NEAR(r.solutions[0].objective, b.value, 1e-6 * b.value);
  }
}

TEST(BestSubsetCutoff, NothingBeatsTheCutoffIsProvenInfeasible) {
  const Data d = trv::test::make_data(12, 5, 3, {{0, 1.0}, {1, 2.0}}, 0.2);
  SubsetCase c{Crit::mse, 2, 1.0, 100.0, 0.0, INFINITY, true};
  const Best b = enumerate(d, c);
  for (const double factor : {0.5, 2.0}) {
    c.cutoff = factor * b.value;
    Model m;
    const Result r = solve_text(trv::test::surrogate_text(d, c), m);
    if (factor < 1.0) {
      EXPECT_EQ(r.status, Status::infeasible) << r.proof;
      EXPECT_TRUE(r.solutions.empty());
    } else {
      EXPECT_EQ(r.status, Status::optimal) << r.proof;
      ASSERT_FALSE(r.solutions.empty());
      EXPECT_EQ(chosen(m, r.solutions[0].x), b.subset);
    }
  }
  // The same with a linear criterion through the other back end.
  SubsetCase madp{Crit::madp, 2, 1.0, 100.0, 1.0};
  const Data e = trv::test::make_data(8, 4, 5, {{1, 1.0}}, 0.2);
  madp.cutoff = 0.5 * enumerate(e, madp).value;
  Model m;
  EXPECT_EQ(solve_text(trv::test::surrogate_text(e, madp), m).status, Status::infeasible);
}

// The best-subset file with one more row (`row` the row's text, `g` standing for the sum of the
// coefficients, the model's value where every column is 1).
std::string with_row(const Data& d, const SubsetCase& c, std::string row) {
  std::string g = "(";
  for (int j = 1; j <= d.p; ++j) g += " + trv_beta_" + std::to_string(j);
  g += ")";
  for (std::size_t at; (at = row.find('G')) != std::string::npos;) row.replace(at, 1, g);
  std::string t = trv::test::surrogate_text(d, c);
  t.replace(t.find(" ;\n\ntrv_eq1:"), 0, " , trv_crc\n");
  t.replace(t.find("\nOBJ:"), 0, "trv_crc: " + row + " ;\n");
  return t;
}

// A row on an increasing function (log, log10, exp, sqrt) of the model's value at a point, with
// a factor, a constant or a negation around it, is the row on the value itself: the best-subset
// search answers it (a nonconvex fall-back proved nothing on such files), with the subset and
// error of the same program written with the linear row.
TEST(BestSubsetRows, AnIncreasingFunctionOfTheModelIsARowOnTheModel) {
  const Data d = trv::test::make_data(12, 4, 7, {{0, 1.0}, {1, 2.0}}, 0.2);
  const SubsetCase c{Crit::mse, 2, 1.0, 100.0, 0.0, INFINITY, true};
  Model free_m;
  const Result free_r = solve_text(trv::test::surrogate_text(d, c), free_m);
  ASSERT_EQ(free_r.status, Status::optimal) << free_r.proof;
  double g0 = 0.0;
  for (std::size_t j = 0; j < free_m.vars.size(); ++j)
    if (free_m.vars[j].name.rfind("trv_beta_", 0) == 0) g0 += free_r.solutions[0].x[j];
  const double lo = g0 - 0.5, hi = g0 + 0.5;  // both bind
  using trv::test::lr;
  const struct {
    std::string nonlinear, linear;
  } cases[] = {
      {"log(G + 1) - " + lr(std::log(lo + 1)) + " <= 0", "G + 1 - " + lr(std::exp(std::log(lo + 1))) + " <= 0"},
      {"2 * log10(G + 3) - " + lr(2 * std::log10(hi + 3)) + " >= 0",
       "G + 3 - " + lr(std::pow(10.0, std::log10(hi + 3))) + " >= 0"},
      {lr(std::exp(lo)) + " - exp(G) >= 0", "G - " + lr(std::log(std::exp(lo))) + " <= 0"},
      {"-(sqrt(G + 1)) + " + lr(std::sqrt(hi + 1)) + " <= 0", "G + 1 - " + lr(std::sqrt(hi + 1) * std::sqrt(hi + 1)) + " >= 0"},
      {"log(G + 2) - " + lr(std::log(lo + 2)) + " == 0", "G + 2 - " + lr(std::exp(std::log(lo + 2))) + " == 0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.nonlinear);
    Model mn, ml;
    const Result rn = solve_text(with_row(d, c, k.nonlinear), mn);
    const Result rl = solve_text(with_row(d, c, k.linear), ml);
    ASSERT_EQ(rl.status, Status::optimal) << rl.proof;
    ASSERT_EQ(rn.status, Status::optimal) << rn.proof;
    EXPECT_EQ(rn.problem_class, rl.problem_class);
    EXPECT_EQ(chosen(mn, rn.solutions[0].x), chosen(ml, rl.solutions[0].x));
    EXPECT_NEAR(rn.solutions[0].objective, rl.solutions[0].objective, 1e-9 * rl.solutions[0].objective);
    EXPECT_GT(rl.solutions[0].objective, free_r.solutions[0].objective * (1 + 1e-6));
  }
}

TEST(LeastSquares, MatchesTheNormalEquations) {
  const Data d = trv::test::make_data(9, 4, 11, {{0, 1.0}, {2, 3.0}}, 0.5);
  const std::vector<int> cols = {1, 3, 4};
  Model m;
  const Result r = solve_text(trv::test::olr_text(d, cols), m);
  ASSERT_EQ(r.status, Status::optimal);
  EXPECT_EQ(r.backend, B::least_squares);
  double sse = 0.0;
  const std::vector<double> b = normal_equations(d, {0, 2, 3}, &sse);
  ASSERT_EQ(r.solutions.size(), 1u);
  for (std::size_t k = 0; k < b.size(); ++k) EXPECT_NEAR(r.solutions[0].x[k], b[k], 1e-9 * (1 + std::fabs(b[k])));
  EXPECT_NEAR(r.solutions[0].objective, sse, 1e-9 * (1 + sse));
}

TEST(LeastSquares, RankDeficientGivesTheMinimumNormSolution) {
  // Two equal columns: any split of the coefficient fits; the minimum-norm one splits it evenly.
  const std::string t =
      "VARIABLES \n beta_1\n , beta_2\n ;\nOBJ: minimize \n"
      " + ( \n + (1.0) * beta_1\n + (1.0) * beta_2\n - ( 2.0 ) )^2\n"
      " + ( \n + (2.0) * beta_1\n + (2.0) * beta_2\n - ( 4.0 ) )^2\n ;\n";
  Model m;
  const Result r = solve_text(t, m);
  ASSERT_EQ(r.status, Status::optimal);
  EXPECT_NEAR(r.solutions[0].x[0], 1.0, 1e-12);
  EXPECT_NEAR(r.solutions[0].x[1], 1.0, 1e-12);
}

// The optimizer program solves its model in place (no copy of the expressions): the answer is the
// one a copy gets, and the model keeps what was read, though presolve eliminates a variable by its
// defining row, drops a row the bounds imply and narrows a binary's bounds in the working model.
// The bounding search of an output of some 1e11 whose model has terms of another form than a
// polynomial (an inverse square, a quotient): at the answer the terms of the row that defines
// the objective are some 6e12, so the row, formed in double, is some 1e-5 off 0. Such a point
// keeps the row to the rounding of its terms and answers the search; it is no numerical failure
// (which ended the whole run). Checked against the row summed in long double and against a
// dense grid of the box, which no point beats.
TEST(BoundingSearch, LargeTermsOfAnotherFormKeepTheirRowToRounding) {
  const std::string text =
      "OPTIONS{\nprlevel: 0;\nepsr: 0.05;\n maxtime: 20 ;\nNumSol: 4;\n}\n"
      "VARIABLE trv_z , x1 , x2 ;\n"
      "LOWER_BOUNDS{\n x1: 2 ;\n x2: 2 ;\n trv_z: 1e-3 ;\n}\n"
      "UPPER_BOUNDS{\n x1: 2.54024427605617 ;\n x2: 2.43984198810409 ;\n}\n"
      "EQUATION trv_defz ;\n"
      "trv_defz: - trv_z + ((5850631003745.02)*(x1^-2) + (458769238478.025)*x1^2 + (-94574564422.9451)*x1^3"
      " + (78170452017.5204)*x2^3 + (-2506041364597.92)*x2/x1) - (1262894343412.9355)"
      " - (-94935487284.268539)*x1 == 0 ;\n"
      "OBJ: maximize trv_z ;\n";
  // The row's terms at (a, b), in long double.
  auto terms = [](long double a, long double b) {
    return std::vector<long double>{5850631003745.02L / (a * a), 458769238478.025L * a * a,
                                    -94574564422.9451L * a * a * a, 78170452017.5204L * b * b * b,
                                    -2506041364597.92L * b / a, -1262894343412.9355L, 94935487284.268539L * a};
  };
  auto value = [&](long double a, long double b) {
    long double v = 0.0L;
    for (long double t : terms(a, b)) v += t;
    return v;
  };
  Model m;
  const Result r = solve_text(text, m);
  ASSERT_TRUE(r.status == Status::optimal || r.status == Status::feasible) << r.proof;
  ASSERT_FALSE(r.solutions.empty());
  std::map<std::string, double> at;
  for (std::size_t j = 0; j < m.vars.size(); ++j) at[m.vars[j].name] = r.solutions.front().x[j];
  const double a = at["x1"], b = at["x2"], z = at["trv_z"];
  EXPECT_GE(a, 2.0);
  EXPECT_LE(a, 2.54024427605617);
  EXPECT_GE(b, 2.0);
  EXPECT_LE(b, 2.43984198810409);
  long double size = 0.0L;
  for (long double t : terms(a, b)) size += std::fabs(t);
  EXPECT_LE(std::fabs(value(a, b) - z), 1e-14L * size);
  long double best = -std::numeric_limits<long double>::infinity();
  const int steps = 400;
  for (int i = 0; i <= steps; ++i) {
    for (int k = 0; k <= steps; ++k) {
      const long double ga = 2.0L + (2.54024427605617L - 2.0L) * i / steps;
      const long double gb = 2.0L + (2.43984198810409L - 2.0L) * k / steps;
      best = std::max(best, value(ga, gb));
    }
  }
  EXPECT_GE(static_cast<long double>(r.solutions.front().objective), best - 1e-9L * std::fabs(best));
}

TEST(SolveInPlace, AnswersAsACopyAndKeepsTheModelAsRead) {
  const std::string texts[] = {
      "VARIABLES x , y , f ;\nLOWER_BOUNDS{ x: -5; y: -5; }\nUPPER_BOUNDS{ x: 5; y: 5; f: 100; }\n"
      "EQUATIONS d , c ;\nd: f - ((x - 1)^2 + (y + 2)^2) == 0 ;\nc: x + y <= 10 ;\nOBJ: minimize f ;\n",
      "BINARY_VARIABLES b ;\nVARIABLES x ;\nLOWER_BOUNDS{ x: 0; b: -0.5; }\nUPPER_BOUNDS{ x: 10; b: 1.5; }\n"
      "EQUATIONS c ;\nc: x - 10 * b <= 0 ;\nOBJ: minimize (x - 3)^2 + 2 * b ;\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Model copy, in_place;
    trv::perno::ReadError e;
    ASSERT_TRUE(trv::perno::read_model(text, copy, e)) << e.message;
    ASSERT_TRUE(trv::perno::read_model(text, in_place, e)) << e.message;
    const Result a = trv::solver::solve(copy);
    const Result b = trv::solver::solve_in_place(in_place, std::chrono::steady_clock::now());
    ASSERT_EQ(a.status, b.status) << b.proof;
    EXPECT_EQ(a.proof, b.proof);
    EXPECT_EQ(a.notes, b.notes);
    ASSERT_EQ(a.solutions.size(), b.solutions.size());
    ASSERT_FALSE(b.solutions.empty());
    for (std::size_t k = 0; k < a.solutions.size(); ++k) {
      EXPECT_EQ(a.solutions[k].x, b.solutions[k].x);
      EXPECT_EQ(a.solutions[k].objective, b.solutions[k].objective);
    }
    ASSERT_EQ(in_place.vars.size(), copy.vars.size());
    for (std::size_t j = 0; j < copy.vars.size(); ++j) {
      EXPECT_EQ(in_place.vars[j].lo, copy.vars[j].lo);
      EXPECT_EQ(in_place.vars[j].hi, copy.vars[j].hi);
    }
    ASSERT_EQ(in_place.rows.size(), copy.rows.size());
    EXPECT_EQ(in_place.objective, copy.objective);
    EXPECT_GE(in_place.pool.size(), copy.pool.size());
    const std::vector<double>& x = b.solutions.front().x;
    EXPECT_EQ(in_place.pool.eval(in_place.objective, x.data()), copy.pool.eval(copy.objective, x.data()));
    for (std::size_t i = 0; i < copy.rows.size(); ++i) {
      EXPECT_EQ(in_place.rows[i].name, copy.rows[i].name);
      EXPECT_EQ(in_place.pool.eval(in_place.rows[i].body, x.data()), copy.pool.eval(copy.rows[i].body, x.data()));
    }
  }
}

}  // namespace

namespace {

// What the fall-back claims is checked before it is passed on: each claim below is false and
// the check finds out; a true one stands.
class FallbackClaim : public ::testing::Test {
 protected:
  // One binary switching x on; x must be at least 1 away from 0 when on (a nonconvex row).
  Model read(const std::string& extra_rows, const std::string& start, double cutoff = INFINITY) {
    std::string t = "OPTIONS{\nprlevel: 0;\n maxtime: 20 ;\n";
    if (std::isfinite(cutoff)) t += " cutoff: " + trv::test::lr(cutoff) + " ;\n";
    t += "}\nBINARY_VARIABLES \n y\n ;\nVARIABLES \n x\n ;\nLOWER_BOUNDS{\n x: -10 ;\n}\nUPPER_BOUNDS{\n x: 10 ;\n}\n"
         "EQUATIONS \n c1, c2, c3" + std::string(extra_rows.empty() ? "" : ", c4") + "\n ;\n"
         "c1: x - 10 * y <= 0 ;\nc2: - x - 10 * y <= 0 ;\nc3: x^2 - y >= 0 ;\n" + extra_rows +
         "OBJ: minimize (x - 3)^2 ;\n" + start;
    Model m;
    trv::perno::ReadError e;
    EXPECT_TRUE(trv::perno::read_model(t, m, e)) << e.line << ":" << e.column << ": " << e.message;
    return m;
  }
  Result review(const Model& m, Result claim) {
    std::vector<trv::solver::Compiled> rows;
    for (const auto& row : m.rows) rows.push_back(trv::solver::Compiled::of(m.pool, row.body));
    trv::solver::review_fallback_claim(m, trv::solver::Compiled::of(m.pool, m.objective), rows, 10.0, claim);
    return claim;
  }
  static Result claim(Status s, std::vector<double> x = {}) {
    Result r;
    r.status = s;
    if (!x.empty()) r.solutions.push_back({x, 0.0});
    return r;
  }
};

TEST_F(FallbackClaim, AFalseInfeasibilityClaimBecomesAFeasiblePoint) {
  // Refuted by the start point, then (without a start) by a second search without the cutoff.
  for (const char* start : {"STARTING_POINT{\n y: 1;\n x: 2.5;\n}\n", ""}) {
    SCOPED_TRACE(start);
    const Model m = read("", start, 1.0);
    const Result r = review(m, claim(Status::infeasible));
    ASSERT_EQ(r.status, Status::feasible) << r.proof;
    ASSERT_EQ(r.solutions.size(), 1u);
    EXPECT_LE(trv::solver::max_violation(m, r.solutions[0].x), 1e-6);
    EXPECT_LT(trv::solver::objective_value(m, r.solutions[0].x), 1.0);
  }
}

TEST_F(FallbackClaim, APointThatBreaksARowIsNoAnswer) {
  const Model m = read("", "");
  // x = 5 with y = 0 breaks the link rows.
  for (const Status s : {Status::optimal, Status::feasible}) {
    const Result r = review(m, claim(s, {0.0, 5.0}));
    EXPECT_EQ(r.status, Status::subset_none) << r.proof;
    EXPECT_TRUE(r.solutions.empty());
  }
  // A point that holds passes unchanged.
  const Result ok = review(m, claim(Status::optimal, {1.0, 3.0}));
  EXPECT_EQ(ok.status, Status::optimal);
  EXPECT_EQ(ok.solutions.size(), 1u);
}

TEST_F(FallbackClaim, ATrueInfeasibilityClaimStands) {
  // x >= 20 cannot hold within the bounds whatever y is.
  const Model m = read("c4: x - 20 * y >= 20 ;\n", "STARTING_POINT{\n y: 1;\n x: 2.5;\n}\n");
  const Result r = review(m, claim(Status::infeasible));
  EXPECT_EQ(r.status, Status::infeasible);
  EXPECT_TRUE(r.solutions.empty());
}

// The polynomial read off an expression against the expression's own value at scattered points,
// with the polynomial's lists sorted and free of repeated keys; a degree above two is no polynomial.
TEST(Polynomial, AgreesWithTheExpressionItCameFrom) {
  std::string long_sum = "x1";
  for (int k = 0; k < 300; ++k) long_sum += " + " + std::to_string(k % 7 - 3) + "*x" + std::to_string(k % 3 + 1);
  const struct {
    std::string expr;
    bool poly;
  } cases[] = {
      {"(2 - (0.5*x1 + 1.5*x2 - x3))^2 + (1 - (x1 - x3))^2 + 3", true},
      {"x1*x2 + x2*x1 - (x3 + 2)*(x1 - 4) / 4 + -(x2 - x1)^2", true},
      {long_sum + " + x1*x1 - x3^2", true},
      {"(x1 + x2)^1 * 2^3 - x3*x3*2", true},
      {"x1*x2*x3", false},
      {"x1^3 + 1", false},
      {"exp(x1) + x2", false},
  };
  for (const auto& c : cases) {
    Model m;
    trv::perno::ReadError e;
    const std::string text = "VARIABLES x1, x2, x3;\nOBJ: minimize " + c.expr + ";\n";
    ASSERT_TRUE(trv::perno::read_model(text, m, e)) << c.expr << ": " << e.message;
    trv::solver::Poly p;
    ASSERT_EQ(m.pool.poly(m.objective, p), c.poly) << c.expr;
    if (!c.poly) continue;
    EXPECT_TRUE(std::is_sorted(p.lin.begin(), p.lin.end(), [](auto& a, auto& b) { return a.first <= b.first; })) << c.expr;
    EXPECT_TRUE(std::is_sorted(p.quad.begin(), p.quad.end(), [](auto& a, auto& b) { return a.first <= b.first; }))
        << c.expr;
    const double points[][3] = {{0.0, 0.0, 0.0}, {1.5, -2.0, 0.25}, {-3.0, 0.5, 7.0}, {10.0, 4.0, -1.0}};
    for (const auto& x : points) {
      double v = p.c;
      for (const auto& [i, a] : p.lin) v += a * x[i];
      for (const auto& [uv, a] : p.quad) v += a * x[uv.first] * x[uv.second];
      const double want = m.pool.eval(m.objective, x);
      EXPECT_NEAR(v, want, 1e-12 * (1.0 + std::fabs(want))) << c.expr << " at " << x[0] << ", " << x[1] << ", " << x[2];
    }
  }
}

// The same polynomial to the bit (the sign of a zero included), or the same tree where it is none.
bool same_compiled(const trv::solver::Compiled& a, const trv::solver::Compiled& b) {
  auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  if (a.is_poly != b.is_poly || a.tree != b.tree || a.vars != b.vars || a.lin.size() != b.lin.size() ||
      a.quad.size() != b.quad.size() || bits(a.c) != bits(b.c)) {
    return false;
  }
  for (std::size_t k = 0; k < a.lin.size(); ++k) {
    if (a.lin[k].first != b.lin[k].first || bits(a.lin[k].second) != bits(b.lin[k].second)) return false;
  }
  for (std::size_t k = 0; k < a.quad.size(); ++k) {
    if (a.quad[k].u != b.quad[k].u || a.quad[k].v != b.quad[k].v || bits(a.quad[k].a) != bits(b.quad[k].a)) return false;
  }
  return true;
}

// An affine function read in one pass against the polynomial read off its tree: constants,
// variables and products of a constant with a variable in either order, negations, nested sums
// with coefficients, a variable named twice, a zero product's negative zero; and trees that are
// no affine function (a product of variables, a function, a division), which take the general way.
TEST(Polynomial, AnAffineFunctionReadsAsItsTree) {
  const char* const cases[] = {
      "(13.047 - (0.957 * x1 + 1.216 * x2 - x3 * 0.78))",
      "-(2.5 - (-0.5 * x1 + x2*3 - -(x3 - 1.25*x1)) + 7)",
      "x1",
      "-3 * x2",
      "(-2) * x1",
      "x1 * (-2)",
      "(-2) * x1 - 0 * x3 + 1e-300",
      "0.1 + 0.2 * x1 + (0.3 * x2 + (0.7 + x1 * 1e300 + (x3 - x2)))",
      "x1 * x2 + 1",
      "exp(x1) + x2",
      "x1 / 4 + 2",
  };
  for (const char* expr : cases) {
    Model m;
    trv::perno::ReadError e;
    ASSERT_TRUE(trv::perno::read_model(std::string("VARIABLES x1, x2, x3;\nOBJ: minimize ") + expr + ";\n", m, e))
        << expr << ": " << e.message;
    EXPECT_TRUE(same_compiled(trv::solver::Compiled::of_affine(m.pool, m.objective),
                              trv::solver::Compiled::of(m.pool, m.objective)))
        << expr;
  }
}

// A long sum (the error of a fit over many points: weighted squares of affine functions) against
// its terms' own polynomials summed key by key in the order of the terms, from zero, which the
// polynomial must match bit for bit however the sum is formed: many points over few variables,
// more variables than a table over pairs holds (the sum changes its way part of the way through),
// a short sum, and a single square that is the whole expression. Squares whose affine function
// names a variable twice, has a zero coefficient or no constant are among them. The polynomial
// summed from the squares themselves must be the same.
TEST(Polynomial, ALongSumAddsEachKeysTermsInTheirOrder) {
  using trv::solver::Compiled;
  using trv::solver::Op;
  const struct {
    int terms, variables, width;
  } cases[] = {{200, 41, 41}, {300, 301, 2}, {5, 6, 3}, {1, 3, 3}};
  for (const auto& c : cases) {
    trv::solver::ExprPool pool;
    std::uint64_t seed = 12345 + static_cast<std::uint64_t>(c.terms);
    auto draw = [&] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<double>(seed >> 11) / 9007199254740992.0 * 4.0 - 2.0;
    };
    std::vector<std::pair<int32_t, double>> squares;
    for (int i = 0; i < c.terms; ++i) {
      std::vector<std::pair<int32_t, double>> affine;
      if (i % 4 != 1) affine.emplace_back(pool.constant(draw()), 1.0);
      for (int j = 0; j < c.width; ++j) {
        const double a = i % 5 == 2 && j == 0 ? 0.0 : draw();
        const int32_t v = pool.variable((i + j) % c.variables);
        affine.emplace_back(pool.binary(Op::product, pool.constant(a), v), j % 2 ? -1.0 : 1.0);
      }
      if (i % 3 == 0) affine.emplace_back(pool.variable(i % c.variables), 0.5);
      const double w = c.terms == 1 ? 1.0 : 0.5 + std::fabs(draw());
      squares.emplace_back(pool.binary(Op::power, pool.sum(affine), pool.constant(2.0)), w);
    }
    const int32_t root = c.terms == 1 ? squares[0].first : pool.sum(squares);
    double c0 = 0.0;
    std::map<int32_t, double> lin;
    std::map<std::pair<int32_t, int32_t>, double> quad;
    for (const auto& [term, w] : squares) {
      trv::solver::Poly t;
      ASSERT_TRUE(pool.poly(term, t));
      c0 += w * t.c;
      for (const auto& [v, a] : t.lin) lin[v] += w * a;
      for (const auto& [uv, a] : t.quad) quad[uv] += w * a;
    }
    std::erase_if(lin, [](const auto& e) { return e.second == 0.0; });
    std::erase_if(quad, [](const auto& e) { return e.second == 0.0; });
    trv::solver::Poly p;
    ASSERT_TRUE(pool.poly(root, p));
    EXPECT_EQ(p.c, c0) << c.terms << " terms";
    ASSERT_EQ(p.lin.size(), lin.size()) << c.terms << " terms";
    ASSERT_EQ(p.quad.size(), quad.size()) << c.terms << " terms";
    EXPECT_TRUE(p.lin == decltype(p.lin)(lin.begin(), lin.end())) << c.terms << " terms";
    EXPECT_TRUE(p.quad == decltype(p.quad)(quad.begin(), quad.end())) << c.terms << " terms";

    std::vector<Compiled> affine;
    std::vector<double> weights;
    for (const auto& [term, w] : squares) {
      affine.push_back(Compiled::of(pool, pool.node(term).a));
      weights.push_back(w);
      const Compiled fast = Compiled::of_affine(pool, pool.node(term).a);
      EXPECT_TRUE(same_compiled(fast, affine.back())) << c.terms << " terms";
    }
    const Compiled want = Compiled::of(pool, root);
    const Compiled got = Compiled::of_squares(pool, root, affine, weights);
    ASSERT_TRUE(want.is_poly && got.is_poly) << c.terms << " terms";
    EXPECT_EQ(got.tree, root);
    EXPECT_EQ(got.c, want.c) << c.terms << " terms";
    EXPECT_TRUE(got.lin == want.lin) << c.terms << " terms";
    ASSERT_EQ(got.quad.size(), want.quad.size()) << c.terms << " terms";
    for (std::size_t k = 0; k < got.quad.size(); ++k) {
      EXPECT_TRUE(got.quad[k].u == want.quad[k].u && got.quad[k].v == want.quad[k].v && got.quad[k].a == want.quad[k].a)
          << c.terms << " terms, entry " << k;
    }
    EXPECT_EQ(got.vars, want.vars) << c.terms << " terms";
  }
}

}  // namespace
