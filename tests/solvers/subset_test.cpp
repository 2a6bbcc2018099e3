// Branch and bound over subsets against an independent brute force: every subset, each fitted
// under its linear rows by trying every active set (the minimum of a convex quadratic under
// linear rows is the minimum under some set of them held as equalities), and the binary rows
// checked on the subset itself. Also: a cut tree proves nothing, and files that are not of this
// structure go elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "model.h"
#include "pno_fixture.h"
#include "pno_reader.h"
#include "support/sanitizers.h"
#include "subset.h"

namespace {

using trv::solver::Model;
using trv::solver::Result;
using trv::solver::Status;
using trv::test::chosen;
using trv::test::lr;

// A linear row on the coefficients: sum a_j beta_j <= rhs (or >=).
struct CoefRow {
  std::vector<double> a;
  double rhs = 0.0;
  bool upper = true;
  bool equal = false;  // a' beta == rhs
};

struct Problem {
  trv::test::Data d;
  int size = 2;
  bool exact = true;      // "==" count, else "<=" with a penalty per term
  double penalty = 0.0;
  double bound = 100.0;
  std::vector<CoefRow> rows;
  bool groups = false;    // y1 + y2 <= 1; y3 <= y4; group {5, 6} excludes 7 (through a group binary)
  bool rules = false;     // y1 + y2 <= 1; y3 <= y4 (every binary switches a coefficient)
  double cutoff = INFINITY;
  // A limit only against a runaway search: a proof under the sanitizers on a loaded machine can
  // take minutes. The cases about the limit set their own.
  double maxtime = 1000.0;
};

std::string y(int j) { return "trv_y_" + std::to_string(j); }
std::string b(int j) { return "trv_beta_" + std::to_string(j); }

std::string file_text(const Problem& p) {
  const int n = p.d.p;
  std::string t = "OPTIONS{\nprlevel: 0;\n";
  if (std::isfinite(p.cutoff)) t += " cutoff: " + lr(p.cutoff) + " ;\n";
  t += " epsa: " + lr(0.05) + " ;\n epsr: " + lr(0.05) + " ;\n maxtime: " + lr(p.maxtime) + " ;\n}\n";
  t += "BINARY_VARIABLES \n";
  for (int j = 1; j <= n; ++j) t += (j == 1 ? "   " : " , ") + y(j) + "\n";
  if (p.groups) t += " , trv_yg_1\n";
  t += " ;\nVARIABLES \n";
  for (int j = 1; j <= n; ++j) t += (j == 1 ? "   " : " , ") + b(j) + "\n";
  t += " ;\nLOWER_BOUNDS{\n";
  for (int j = 1; j <= n; ++j) t += "   " + b(j) + ": " + lr(-p.bound) + " ;\n";
  t += "}\nUPPER_BOUNDS{\n";
  for (int j = 1; j <= n; ++j) t += "   " + b(j) + ": " + lr(p.bound) + " ;\n";
  t += "}\nEQUATIONS \n trv_eq1\n";
  for (int j = 1; j <= n; ++j) t += " , trv_eq2_" + std::to_string(j) + " , trv_eq3_" + std::to_string(j) + "\n";
  for (std::size_t r = 0; r < p.rows.size(); ++r) t += " , trv_con_" + std::to_string(r + 1) + "\n";
  if (p.groups) t += " , trv_g1, trv_g2, trv_g3, trv_g4, trv_g5, trv_g6\n";
  if (p.rules) t += " , trv_g1, trv_g2\n";
  t += " ;\ntrv_eq1: \n";
  for (int j = 1; j <= n; ++j) t += (j == 1 ? "   " : " + ") + y(j) + "\n";
  t += std::string(p.exact ? " == " : " <= ") + std::to_string(p.size) + " ;\n";
  for (int j = 1; j <= n; ++j) {
    const std::string s = std::to_string(j);
    t += "trv_eq2_" + s + ": (" + lr(-p.bound) + ") * " + y(j) + " - " + b(j) + " <= 0 ;\n";
    t += "trv_eq3_" + s + ":  " + b(j) + " - ( " + lr(p.bound) + ") * " + y(j) + " <= 0 ;\n";
  }
  for (std::size_t r = 0; r < p.rows.size(); ++r) {
    t += "trv_con_" + std::to_string(r + 1) + ":";
    for (int j = 1; j <= n; ++j) t += " + (" + lr(p.rows[r].a[static_cast<std::size_t>(j - 1)]) + ") * " + b(j) + "\n";
    t += (p.rows[r].equal ? " == " : p.rows[r].upper ? " <= " : " >= ") + lr(p.rows[r].rhs) + " ;\n";
  }
  if (p.groups) {
    t += "trv_g1: trv_y_1 + trv_y_2 <= 1 ;\n";
    t += "trv_g2: trv_y_3 - trv_y_4 <= 0 ;\n";
    t += "trv_g3: trv_yg_1 - trv_y_5 - trv_y_6 <= 0 ;\n";
    t += "trv_g4: trv_y_5 - trv_yg_1 <= 0 ;\n";
    t += "trv_g5: trv_y_6 - trv_yg_1 <= 0 ;\n";
    t += "trv_g6: trv_yg_1 + trv_y_7 <= 1 ;\n";
  }
  if (p.rules) {
    t += "trv_g1: trv_y_1 + trv_y_2 <= 1 ;\n";
    t += "trv_g2: trv_y_3 - trv_y_4 <= 0 ;\n";
  }
  t += "OBJ: minimize \n";
  for (int i = 0; i < p.d.n; ++i) {
    t += std::string(i == 0 ? "   ((" : " + ((") + lr(p.d.z[static_cast<std::size_t>(i)]) + ") - (\n";
    for (int j = 1; j <= n; ++j) t += " + (" + lr(p.d.at(i, j - 1)) + ") * " + b(j) + "\n";
    t += " ) ) ^2\n";
  }
  if (p.penalty > 0.0) {
    t += " + " + lr(p.penalty) + " * (\n";
    for (int j = 1; j <= n; ++j) t += " + " + y(j) + "\n";
    t += " )";
  }
  return t + " ;\n";
}

// Solves the square system a x = r (k unknowns) by elimination with partial pivoting; false
// when singular.
bool solve_dense(std::vector<double> a, std::vector<double> r, std::size_t k, std::vector<double>& x) {
  for (std::size_t c = 0; c < k; ++c) {
    std::size_t piv = c;
    for (std::size_t i = c + 1; i < k; ++i) {
      if (std::fabs(a[i * k + c]) > std::fabs(a[piv * k + c])) piv = i;
    }
    if (std::fabs(a[piv * k + c]) < 1e-12) return false;
    for (std::size_t q = 0; q < k; ++q) std::swap(a[c * k + q], a[piv * k + q]);
    std::swap(r[c], r[piv]);
    for (std::size_t i = 0; i < k; ++i) {
      if (i == c) continue;
      const double f = a[i * k + c] / a[c * k + c];
      for (std::size_t q = 0; q < k; ++q) a[i * k + q] -= f * a[c * k + q];
      r[i] -= f * r[c];
    }
  }
  x.resize(k);
  for (std::size_t i = 0; i < k; ++i) x[i] = r[i] / a[i * k + i];
  return true;
}

// The least error of the subset under the rows and bounds: every set of at most |s| rows held
// as equalities (Lagrange system), the best feasible point of them all, up to the first one that
// meets the optimality conditions. Without `bounds`, under the rows alone; `at` gets the best
// point.
double constrained_sse(const Problem& p, const std::vector<int>& s, bool bounds = true, std::vector<double>* at = nullptr) {
  const trv::test::Data& d = p.d;
  const std::size_t k = s.size();
  auto sse = [&](const std::vector<double>& beta) {
    double e = 0.0;
    for (int i = 0; i < d.n; ++i) {
      double v = d.z[static_cast<std::size_t>(i)];
      for (std::size_t q = 0; q < k; ++q) v -= beta[q] * d.at(i, s[q]);
      e += v * v;
    }
    return e;
  };
  // Rows restricted to the subset, the bounds as rows too.
  std::vector<std::pair<std::vector<double>, double>> le;  // a' beta <= r
  for (const CoefRow& row : p.rows) {
    std::vector<double> a;
    for (int j : s) a.push_back((row.upper ? 1.0 : -1.0) * row.a[static_cast<std::size_t>(j)]);
    le.emplace_back(a, row.upper ? row.rhs : -row.rhs);
    if (row.equal) {
      for (double& v : a) v = -v;
      le.emplace_back(a, row.upper ? -row.rhs : row.rhs);
    }
  }
  for (std::size_t q = 0; q < k && bounds; ++q) {
    std::vector<double> a(k, 0.0);
    a[q] = 1.0;
    le.emplace_back(a, p.bound);
    a[q] = -1.0;
    le.emplace_back(a, p.bound);
  }
  double best = std::numeric_limits<double>::infinity();
  const std::size_t nr = le.size();
  // The Lagrange systems share their upper left block (twice the Gram matrix of the subset) and
  // the top of their right-hand side: formed once.
  std::vector<double> gram(k * k, 0.0), cross(k, 0.0);
  for (std::size_t u = 0; u < k; ++u) {
    for (std::size_t v = 0; v < k; ++v) {
      for (int i = 0; i < d.n; ++i) gram[u * k + v] += 2.0 * d.at(i, s[u]) * d.at(i, s[v]);
    }
    for (int i = 0; i < d.n; ++i) cross[u] += 2.0 * d.at(i, s[u]) * d.z[static_cast<std::size_t>(i)];
  }
  // Every set of at most k rows, each once, the smaller sets first. A feasible point whose
  // multipliers are all nonnegative satisfies the optimality conditions of this convex problem:
  // it is the least error, and the sets after it need not be tried.
  std::vector<std::size_t> act;
  auto visit = [&](auto&& self, std::size_t from, std::size_t size) -> bool {
    if (act.size() < size) {
      for (std::size_t q = from; q < nr; ++q) {
        act.push_back(q);
        const bool done = self(self, q + 1, size);
        act.pop_back();
        if (done) return true;
      }
      return false;
    }
    const std::size_t t = k + act.size();
    std::vector<double> a(t * t, 0.0), r(t, 0.0), x;
    for (std::size_t u = 0; u < k; ++u) {
      std::copy_n(&gram[u * k], k, &a[u * t]);
      r[u] = cross[u];
    }
    for (std::size_t c = 0; c < act.size(); ++c) {
      for (std::size_t u = 0; u < k; ++u) {
        a[u * t + k + c] = le[act[c]].first[u];
        a[(k + c) * t + u] = le[act[c]].first[u];
      }
      r[k + c] = le[act[c]].second;
    }
    if (t != 0 && !solve_dense(a, r, t, x)) return false;
    const bool multipliers =
        std::all_of(x.begin() + static_cast<std::ptrdiff_t>(k), x.end(), [](double m) { return m >= 0.0; });
    x.resize(k);
    bool ok = true;
    for (const auto& [row, rhs] : le) {
      double v = 0.0;
      for (std::size_t u = 0; u < k; ++u) v += row[u] * x[u];
      ok = ok && v <= rhs + 1e-9 * (1.0 + std::fabs(rhs));
    }
    if (!ok) return false;
    const double e = sse(x);
    if (e < best) {
      best = e;
      if (at) *at = x;
    }
    return multipliers;
  };
  for (std::size_t size = 0; size <= k && size <= nr; ++size) {
    if (visit(visit, 0, size)) break;
  }
  return best;
}

bool groups_hold(const std::vector<int>& s, bool with_group = true) {
  auto has = [&](int j) { return std::find(s.begin(), s.end(), j - 1) != s.end(); };
  const bool yg = has(5) || has(6);
  return !(has(1) && has(2)) && (!has(3) || has(4)) && !(with_group && yg && has(7));
}

struct Best {
  std::vector<int> subset;
  double value = std::numeric_limits<double>::infinity();
};

// The same where the coefficients' bounds are far from binding: the rows alone held as
// equalities (far fewer sets than with the bounds too), the full search where the best point
// breaks a bound.
double rows_only_sse(const Problem& p, const std::vector<int>& s) {
  std::vector<double> at;
  const double v = constrained_sse(p, s, false, &at);
  for (double b : at) {
    if (std::fabs(b) > p.bound) return constrained_sse(p, s);
  }
  return v;
}

// With `rows_only`, each subset is fitted as rows_only_sse does.
Best brute_force(const Problem& p, bool rows_only = false) {
  Best best;
  best.value = p.cutoff;
  for (uint32_t mask = 0; mask < (1u << p.d.p); ++mask) {
    std::vector<int> s;
    for (int j = 0; j < p.d.p; ++j) {
      if (mask & (1u << j)) s.push_back(j);
    }
    const int k = static_cast<int>(s.size());
    if (p.exact ? k != p.size : k > p.size) continue;
    if (p.groups && !groups_hold(s)) continue;
    if (p.rules && !groups_hold(s, false)) continue;
    const double v = (rows_only ? rows_only_sse(p, s) : constrained_sse(p, s)) + p.penalty * k;
    if (v < best.value) best = {s, v};
  }
  return best;
}

Result solve(const Problem& p, Model& m) {
  trv::perno::ReadError e;
  EXPECT_TRUE(trv::perno::read_model(file_text(p), m, e)) << e.line << ":" << e.column << ": " << e.message;
  return trv::solver::solve(m);
}

// The search proves the subset that a brute force under the rows finds best (its value to 1e-8).
void expect_best_of_all(const Problem& p) {
  const Best want = brute_force(p, true);
  ASSERT_TRUE(std::isfinite(want.value));
  Model m;
  const Result r = solve(p, m);
  ASSERT_EQ(r.status, Status::optimal) << r.proof;
  EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
  EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-8 * want.value);
}

// Rows that bind: the model's value at a point held below a level its free fit would pass, and
// above one it would not reach.
std::vector<CoefRow> binding_rows(const trv::test::Data& d, uint64_t seed) {
  std::vector<CoefRow> rows;
  const trv::test::Data at = trv::test::make_data(2, d.p, seed + 100, {}, 0.0);
  rows.push_back({std::vector<double>(at.x.begin(), at.x.begin() + d.p), 1.0, true});
  rows.push_back({std::vector<double>(at.x.begin() + d.p, at.x.end()), -0.5, false});
  return rows;
}

TEST(SubsetBranchAndBound, MatchesBruteForceWithRowsAndGroups) {
  int cases = 0, with_rows_binding = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    Problem p;
    p.d = trv::test::make_data(14, 8, seed, {{0, 1.5}, {2, -0.8}, {6, 0.6}, {4, 0.9}}, 0.4 * static_cast<double>(seed % 3));
    p.size = 2 + static_cast<int>(seed % 3);
    p.exact = seed % 2 == 0;
    p.penalty = p.exact ? 0.0 : 0.3;
    if (seed % 4 != 1) p.rows = binding_rows(p.d, seed);
    p.groups = seed % 3 != 0;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Best want = brute_force(p);
    Model m;
    const Result r = solve(p, m);
    EXPECT_EQ(r.backend, trv::solver::Backend::subset_bnb) << r.proof;
    ASSERT_EQ(r.status, Status::optimal) << r.proof;
    ASSERT_FALSE(r.solutions.empty());
    EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
    EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-7 * (1.0 + want.value));
    ++cases;
    if (!p.rows.empty()) {
      Problem free = p;
      free.rows.clear();
      with_rows_binding += brute_force(free).value < want.value - 1e-6 ? 1 : 0;
    }
  }
  EXPECT_EQ(cases, 12);
  EXPECT_GT(with_rows_binding, 3);  // the rows change the answer in several cases
}

// Where every binary switches a coefficient and a count limits the subsets, the search starts
// from a subset found by exchanges and settles each node one coefficient short of the count by
// scoring every last choice from a factor of the chosen part: against every subset, with rules
// on the binaries, bounds that bind, a count "<=" with a cost per term, rows, and a column that
// is exactly twice another (its factor has a zero pivot).
TEST(SubsetBranchAndBound, LastChoicesAndTheStartingSubsetMatchBruteForce) {
  struct Case {
    const char* name;
    int size;
    bool exact, rules, rows, twice;
    double penalty, bound;
    bool equal = false;  // the first row an equality
  };
  const Case cases[] = {
      {"exactly 3, rules", 3, true, true, false, false, 0.0, 100.0},
      {"exactly 4, bounds that bind", 4, true, false, false, false, 0.0, 0.7},
      {"at most 3, a cost per term, rules", 3, false, true, false, false, 0.4, 100.0},
      {"at most 4, a cost that keeps fewer terms", 4, false, false, false, false, 2.0, 100.0},
      {"exactly 3, rows", 3, true, false, true, false, 0.0, 100.0},
      {"exactly 3, an equality row and another", 3, true, false, true, false, 0.0, 100.0, true},
      {"exactly 4, a column twice another, rules", 4, true, true, false, true, 0.0, 100.0},
  };
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      Problem p;
      p.d = trv::test::make_data(16, 9, seed + 20, {{0, 1.5}, {2, -0.8}, {5, 0.6}, {3, 0.9}}, 0.3);
      if (c.twice) {
        for (int i = 0; i < p.d.n; ++i) p.d.x[static_cast<std::size_t>(i * p.d.p + 8)] = 2.0 * p.d.at(i, 2);
      }
      p.size = c.size;
      p.exact = c.exact;
      p.penalty = c.penalty;
      p.bound = c.bound;
      p.rules = c.rules;
      if (c.rows) p.rows = binding_rows(p.d, seed);
      if (c.equal) p.rows[0].equal = true;
      const Best want = brute_force(p);
      ASSERT_TRUE(std::isfinite(want.value));
      Model m;
      const Result r = solve(p, m);
      ASSERT_EQ(r.status, Status::optimal) << r.proof;
      const std::vector<int> got = chosen(m, r.solutions[0].x);
      // With the twin column, a subset holding one of the pair ties with the same subset holding
      // the other.
      if (c.twice) {
        EXPECT_NEAR(constrained_sse(p, got), want.value, 1e-7 * (1.0 + want.value));
      } else {
        EXPECT_EQ(got, want.subset);
      }
      EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-7 * (1.0 + want.value));
    }
  }
}

// Rows of a bounded output's kind (the model's value held under or over a level at a few
// points, one point held within a narrow band) over more candidates than the count allows: most
// nodes hold more coefficients than a subset may, are bounded by the rows' Lagrangian and the
// growths of their free coefficients, and are branched on by the Lagrangian's growths; in one
// case the rows leave no room at all. Against every subset, with a count "==" and "<=" with a
// cost per term.
TEST(SubsetBranchAndBound, ManyRowsOverManyCandidatesMatchBruteForce) {
  struct Case {
    const char* name;
    int size;
    bool exact;
    double penalty;
    double band;  // half width of the band at the third point
  };
  const Case cases[] = {
      {"exactly 3", 3, true, 0.0, 0.1},
      {"exactly 4", 4, true, 0.0, 0.3},
      {"at most 3, a cost per term", 3, false, 0.2, 0.1},
      {"exactly 2, a band no pair can meet", 2, true, 0.0, 0.0},
  };
  // Under the sanitizers the brute force of four terms is too slow: sizes 2 and 3, two seeds.
  const bool few = trv::test::release_only("many rows: four terms, and seeds beyond 2");
  const uint64_t seeds = few ? 2 : 6;
  int binding = 0, none = 0;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    for (const Case& c : cases) {
      if (few && c.size > 3) continue;
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      Problem p;
      const std::vector<std::pair<int, double>> truth = {{0, 1.2}, {3, -0.9}, {7, 0.8}, {10, 0.5}};
      p.d = trv::test::make_data(18, 12, seed + 40, truth, 0.5);
      p.size = c.size;
      p.exact = c.exact;
      p.penalty = c.penalty;
      const trv::test::Data at = trv::test::make_data(3, 12, seed + 140, truth, 0.0);
      auto point = [&](int i) { return std::vector<double>(at.x.begin() + i * 12, at.x.begin() + (i + 1) * 12); };
      p.rows.push_back({point(0), at.z[0] - 0.4, true});
      p.rows.push_back({point(1), at.z[1] + 0.4, false});
      p.rows.push_back({point(2), at.z[2] + c.band, true});
      p.rows.push_back({point(2), at.z[2] - c.band, false});
      if (c.band == 0.0) p.rows.push_back({point(0), at.z[0] + 0.2, false});  // with the first: no room
      const Best want = brute_force(p);
      Model m;
      const Result r = solve(p, m);
      EXPECT_EQ(r.backend, trv::solver::Backend::subset_bnb) << r.proof;
      if (!std::isfinite(want.value)) {
        EXPECT_EQ(r.status, Status::infeasible) << r.proof;
        ++none;
        continue;
      }
      ASSERT_EQ(r.status, Status::optimal) << r.proof;
      EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
      EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-7 * (1.0 + want.value));
      Problem free = p;
      free.rows.clear();
      binding += brute_force(free).value < want.value - 1e-6 ? 1 : 0;
    }
  }
  EXPECT_GT(binding, few ? 2 : 10);  // the rows change the answer in most cases
  EXPECT_EQ(none, static_cast<int>(seeds));
}

// 24 points of `candidates` candidates, the output a law of some of them with noise; four rows
// hold the model within 1.5 and `inner` of the law at four other points, from above and below.
Problem held_near_the_law(int candidates, uint64_t seed, double inner, const std::vector<std::pair<int, double>>& truth) {
  Problem p;
  p.d = trv::test::make_data(24, candidates, seed + 60, truth, 0.3);
  const trv::test::Data at = trv::test::make_data(4, candidates, seed + 160, truth, 0.0);
  auto point = [&](int i) { return std::vector<double>(at.x.begin() + i * candidates, at.x.begin() + (i + 1) * candidates); };
  p.rows.push_back({point(0), at.z[0] - 1.5, true});
  p.rows.push_back({point(1), at.z[1] + 1.5, false});
  p.rows.push_back({point(2), at.z[2] - inner, true});
  p.rows.push_back({point(3), at.z[3] + inner, false});
  return p;
}

// Rows that bind for every large set of columns (the model held near the data's own level at a
// few points, the data's law beyond them), five terms out of nine: nodes well short of the count
// are bounded by their own fit under the rows, with its multipliers, and pruned on that bound.
// Against every subset, with a count "==" and "<=" with a cost per term.
TEST(SubsetBranchAndBound, NodesBoundedByTheirOwnFitUnderRowsMatchBruteForce) {
  struct Case {
    const char* name;
    bool exact;
    double penalty;
  };
  const Case cases[] = {{"exactly 5", true, 0.0}, {"at most 5, a cost per term", false, 0.05}};
  const bool few = trv::test::release_only("own fits under rows: seeds beyond 2");
  int binding = 0;
  for (uint64_t seed = 1; seed <= (few ? 2u : 6u); ++seed) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      Problem p = held_near_the_law(12, seed, 1.0, {{0, 1.2}, {2, -0.9}, {4, 0.8}, {6, 0.7}, {8, -0.6}, {10, 0.5}});
      p.size = 5;
      p.exact = c.exact;
      p.penalty = c.penalty;
      const Best want = brute_force(p, true);
      ASSERT_TRUE(std::isfinite(want.value));
      Model m;
      const Result r = solve(p, m);
      EXPECT_EQ(r.backend, trv::solver::Backend::subset_bnb) << r.proof;
      ASSERT_EQ(r.status, Status::optimal) << r.proof;
      EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
      EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-7 * (1.0 + want.value));
      Problem free = p;
      free.rows.clear();
      binding += brute_force(free, true).value < want.value - 1e-6 ? 1 : 0;
    }
  }
  EXPECT_EQ(binding, few ? 4 : 12);  // the rows change the answer in every case
}

// Six of 14 candidates under four binding rows: the last choices below a node are fitted only
// where the rows' Lagrangian with the multipliers of the last own fit above the node (from the
// set's own Gram matrix, less its rounding) does not show that they cannot beat the best one.
// Seed 18 fails where that bound comes out a tenth too high.
TEST(SubsetBranchAndBound, LastChoicesBoundedByTheMultipliersAboveMatchBruteForce) {
  const bool few = trv::test::release_only("last choices under the multipliers above: seeds beyond 18");
  for (const uint64_t seed : {18u, 3u, 7u, 11u}) {
    if (few && seed != 18u) continue;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Problem p = held_near_the_law(14, seed, 1.05, {{0, 1.2}, {2, -0.9}, {4, 0.8}, {6, 0.7}, {8, -0.6}, {10, 0.5}, {11, 0.3}});
    p.size = 6;
    expect_best_of_all(p);
  }
}

// Under binding rows a node three coefficients short of the count scores all its last choices at
// once (the rows' Lagrangian beside the free fit), and a choice is passed over on the Lagrangian
// with the multipliers of the last choice fitted: three to six of 14 candidates (the search's
// first node is three short at three), against every subset.
TEST(SubsetBranchAndBound, LastThreeChoicesUnderRowsMatchBruteForce) {
  const bool few = trv::test::release_only("last three choices under rows: sizes 5 and 6, seeds beyond 2");
  for (uint64_t seed = 1; seed <= (few ? 2u : 5u); ++seed) {
    for (int size = 3; size <= (few ? 4 : 6); ++size) {
      SCOPED_TRACE("size " + std::to_string(size) + ", seed " + std::to_string(seed));
      Problem p = held_near_the_law(14, seed, 1.0, {{0, 1.2}, {2, -0.9}, {4, 0.8}, {6, 0.7}, {8, -0.6}, {10, 0.5}, {12, 0.4}});
      p.size = size;
      expect_best_of_all(p);
    }
  }
}

// An output far from zero (its squares large beside the least error) over many candidates: the
// search's values, downdated through many sets, must not prune a subset that beats the best one
// found by less than their rounding.
TEST(SubsetBranchAndBound, LargeOutputLevelKeepsTheBestSubset) {
  // Under the sanitizers one case (the search runs many times slower there).
  const bool one = trv::test::release_only("the large output level, all seeds but 2");
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    if (one && seed != 2) continue;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Problem p;
    p.d = trv::test::make_data(40, 16, seed, {{0, 1.5}, {3, -0.8}, {7, 0.6}, {11, 0.9}}, 0.5);
    for (double& z : p.d.z) z += 1e4;
    for (int i = 0; i < p.d.n; ++i) p.d.x[static_cast<std::size_t>(i * p.d.p)] = 1.0;  // a constant
    p.size = 4;
    p.bound = 1e6;
    const Best want = brute_force(p);
    Model m;
    const Result r = solve(p, m);
    ASSERT_EQ(r.status, Status::optimal) << r.proof;
    EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
    EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-9 * 1e8);
  }
}

// An output of small magnitude: every error is far below 1, and subsets whose errors differ by a
// few percent of them must still be told apart (a margin fixed in the output's units took the
// first subset found as the best).
TEST(SubsetBranchAndBound, SmallOutputLevelKeepsTheBestSubset) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Problem p;
    p.d = trv::test::make_data(20, 8, seed, {{1, 1.5}, {4, -0.8}, {6, 0.6}}, 0.3);
    // Column 3 nearly the sum of the law's terms: the best single term, which the full fit
    // does not point at.
    for (int i = 0; i < p.d.n; ++i) {
      auto at = [&](int j) -> double& { return p.d.x[static_cast<std::size_t>(i * p.d.p + j)]; };
      at(3) = 1.5 * at(1) - 0.8 * at(4) + 0.6 * at(6) + 0.2 * (at(0) - 1.1);
    }
    for (double& z : p.d.z) z *= 1e-7;
    p.size = 1 + static_cast<int>(seed % 3);
    p.bound = 1e-3;
    const Best want = brute_force(p);
    Model m;
    const Result r = solve(p, m);
    ASSERT_EQ(r.status, Status::optimal) << r.proof;
    EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
    EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-7 * want.value);
  }
}

// The least error of a subset without rows and bounds, by Gram-Schmidt in long double with the
// projection done twice, from the residuals: accurate where the normal equations lose the
// digits (errors far below the output's sum of squares).
// Takes the orthonormal columns q out of v, twice.
void project_out(const std::vector<std::vector<long double>>& q, std::vector<long double>& v) {
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& u : q) {
      long double dot = 0.0L;
      for (std::size_t i = 0; i < v.size(); ++i) dot += u[i] * v[i];
      for (std::size_t i = 0; i < v.size(); ++i) v[i] -= dot * u[i];
    }
  }
}

long double residual_sse(const trv::test::Data& d, const std::vector<int>& s) {
  const std::size_t n = static_cast<std::size_t>(d.n);
  std::vector<std::vector<long double>> q;
  std::vector<long double> r(d.z.begin(), d.z.end());
  for (int j : s) {
    std::vector<long double> v(n);
    long double before = 0.0L, after = 0.0L;
    for (std::size_t i = 0; i < n; ++i) {
      v[i] = d.at(static_cast<int>(i), j);
      before += v[i] * v[i];
    }
    project_out(q, v);
    for (long double x : v) after += x * x;
    if (after <= 1e-24L * before) continue;  // spanned by the columns before it
    for (long double& x : v) x /= std::sqrt(after);
    q.push_back(std::move(v));
  }
  project_out(q, r);
  long double e = 0.0L;
  for (long double x : r) e += x * x;
  return e;
}

// The least error over every subset of `size` columns (keeping the group rules where asked),
// by the Gram-Schmidt of residual_sse with each subset extending its prefix's orthonormal
// columns: every subset in lexicographic order, at the cost of one column each.
long double least_residual_sse(const trv::test::Data& d, int size, bool groups) {
  const std::size_t n = static_cast<std::size_t>(d.n);
  std::vector<std::vector<long double>> q, r(static_cast<std::size_t>(size) + 1);
  r[0].assign(d.z.begin(), d.z.end());
  std::vector<int> s;
  long double least = std::numeric_limits<long double>::infinity();
  auto extend = [&](auto&& self, int from) -> void {
    const std::size_t depth = s.size();
    if (static_cast<int>(depth) == size) {
      if (groups && !groups_hold(s)) return;
      long double e = 0.0L;
      for (long double x : r[depth]) e += x * x;
      least = std::min(least, e);
      return;
    }
    for (int j = from; j <= d.p - (size - static_cast<int>(depth)); ++j) {
      std::vector<long double> v(n);
      long double before = 0.0L, after = 0.0L;
      for (std::size_t i = 0; i < n; ++i) {
        v[i] = d.at(static_cast<int>(i), j);
        before += v[i] * v[i];
      }
      project_out(q, v);
      for (long double x : v) after += x * x;
      if (after <= 1e-24L * before) continue;  // spanned by the prefix: a smaller subset's fit
      for (long double& x : v) x /= std::sqrt(after);
      q.push_back(std::move(v));
      r[depth + 1] = r[depth];
      project_out({q.back()}, r[depth + 1]);
      s.push_back(j);
      self(self, j + 1);
      s.pop_back();
      q.pop_back();
    }
  };
  extend(extend, 0);
  return least;
}

// Solves p (no group rules), which must be proven optimal, and checks that its subset fits
// within `rel` of the least error over every subset of its size, plus `tiny` times the output's
// sum of squares.
void expect_proven_best_subset(const Problem& p, long double rel, long double tiny) {
  const long double least = least_residual_sse(p.d, p.size, false);
  Model m;
  const Result r = solve(p, m);
  ASSERT_EQ(r.status, Status::optimal) << r.proof;
  const long double got = residual_sse(p.d, chosen(m, r.solutions[0].x));
  double zz = 0.0;
  for (const double z : p.d.z) zz += z * z;
  EXPECT_LE(got, least * (1.0L + rel) + tiny * zz) << "least " << static_cast<double>(least) << "; " << r.proof;
}

// Near-exact data far from zero (errors about 1e-10 of the output's sum of squares, or a
// subset size close to the number of points): subsets closer than the rounding of values formed
// from the Gram matrix must still be told apart, and "optimal" claimed only for the best one.
TEST(SubsetBranchAndBound, NearExactFitsKeepTheBestSubset) {
  struct Case {
    const char* name;
    int n, p, size;
    double level, noise;
    bool groups;
    bool settled;  // must be proven: the subsets within rounding are too many to fit each
  };
  const Case cases[] = {
      {"fewer points than candidates, groups", 12, 13, 9, 1e8, 1e-5, true, false},
      {"size near the number of points", 11, 10, 8, 1e8, 1e-4, false, false},
      {"many points, small noise", 30, 12, 6, 1e8, 1e-5, false, false},
      {"an output near 1", 12, 12, 7, 1.0, 1e-5, true, false},
      {"more than 200,000 subsets up to the count", 40, 19, 9, 1e8, 1e-5, false, true},
  };
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    for (const Case& c : cases) {
      if (c.settled && trv::test::release_only(c.name)) continue;
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      Problem p;
      p.d = trv::test::make_data(c.n, c.p, seed + 40, {}, 0.0);
      // Columns of very different sizes, as powers and exponentials of the inputs give, and an
      // output of five of them plus a little noise.
      const std::pair<int, double> law[] = {{0, 1.5}, {2, -0.8}, {5, 0.6}, {3, 0.9}, {7, 1.2}};
      for (int i = 0; i < p.d.n; ++i) {
        for (int j = 0; j < p.d.p; ++j) {
          double& x = p.d.x[static_cast<std::size_t>(i * p.d.p + j)];
          x = j % 3 == 0 ? std::exp(2.0 * x) : j % 3 == 1 ? 1.0 / (x * x) : x;
        }
        double z = c.noise * std::sin(7.3 * i + static_cast<double>(seed));
        for (const auto& [j, b] : law) z += b * p.d.at(i, j);
        p.d.z[static_cast<std::size_t>(i)] = c.level * z;
      }
      p.size = c.size;
      p.bound = 1e15;
      p.groups = c.groups;
      const long double least = least_residual_sse(p.d, p.size, p.groups);
      Model m;
      const Result r = solve(p, m);
      ASSERT_FALSE(r.solutions.empty()) << r.proof;
      const long double got = residual_sse(p.d, chosen(m, r.solutions[0].x));
      if (c.settled) {
        EXPECT_EQ(r.status, Status::optimal) << r.proof;
      }
      if (r.status == Status::optimal) {
        // The best subset, or one whose error equals it to rounding.
        EXPECT_LE(got, least * (1.0L + 1e-6L) + 1e-12L * c.level * c.level) << r.proof;
      } else {
        EXPECT_EQ(r.status, Status::feasible) << r.proof;
      }
    }
  }
}

// Nodes three coefficients short of the count have all their last choices scored together, the
// first ones taken in turn while the fit of those left, grown by their growths, may still beat
// the best subset. Fewer points than candidates and sizes up to near the number of points (most
// sets of the tree fit every point), and more points than candidates with columns that share
// most of their variation (the fits of large sets bound little). Against every subset, with a
// count "==" and "<=" with a cost per term, and a candidate that two others span exactly (the
// subsets holding all three are a smaller subset's fit).
TEST(SubsetBranchAndBound, LastThreeChoicesMatchEverySubset) {
  struct Case {
    const char* name;
    int n, size;
    bool exact;
    double penalty;
    bool spanned;
    bool big = false;  // the reference fits too many subsets for the sanitizer build
  };
  const Case cases[] = {
      {"12 points, exactly 5", 12, 5, true, 0.0, false},
      {"12 points, exactly 8", 12, 8, true, 0.0, false, true},
      {"12 points, exactly 10", 12, 10, true, 0.0, false, true},
      {"12 points, at most 7, a cost per term", 12, 7, false, 0.02, false, true},
      {"12 points, exactly 7, a spanned candidate", 12, 7, true, 0.0, true, true},
      {"60 points, exactly 4", 60, 4, true, 0.0, false},
      {"60 points, exactly 6", 60, 6, true, 0.0, false, true},
      {"60 points, at most 6, a cost per term", 60, 6, false, 0.5, false, true},
  };
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    for (const Case& c : cases) {
      if (c.big && trv::test::release_only(c.name)) continue;
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      Problem p;
      p.d = trv::test::make_data(c.n, 18, seed + 60, {{0, 1.5}, {4, -0.8}, {9, 0.6}, {13, 0.9}}, 0.3);
      if (c.n > 18) {
        // Each column mostly one of three shared ones: many near substitutes.
        const trv::test::Data shared = trv::test::make_data(c.n, 3, seed + 80, {}, 0.0);
        for (int i = 0; i < p.d.n; ++i) {
          for (int j = 0; j < p.d.p; ++j) p.d.x[static_cast<std::size_t>(i * p.d.p + j)] = shared.at(i, j % 3) + 0.15 * p.d.at(i, j);
          double z = 0.3 * std::sin(3.1 * i + static_cast<double>(seed));
          for (const auto& [j, b] : {std::pair{0, 1.5}, {4, -0.8}, {9, 0.6}, {13, 0.9}}) z += b * p.d.at(i, j);
          p.d.z[static_cast<std::size_t>(i)] = z;
        }
      }
      if (c.spanned) {
        for (int i = 0; i < p.d.n; ++i) p.d.x[static_cast<std::size_t>(i * p.d.p + 17)] = p.d.at(i, 4) - p.d.at(i, 9);
      }
      p.size = c.size;
      p.exact = c.exact;
      p.penalty = c.penalty;
      p.bound = 1e6;
      long double least = std::numeric_limits<long double>::infinity();
      for (int k = c.exact ? c.size : 0; k <= c.size; ++k) {
        least = std::min(least, least_residual_sse(p.d, k, false) + static_cast<long double>(c.penalty) * k);
      }
      Model m;
      const Result r = solve(p, m);
      ASSERT_EQ(r.status, Status::optimal) << r.proof;
      const std::vector<int> got = chosen(m, r.solutions[0].x);
      if (c.exact) {
        EXPECT_EQ(static_cast<int>(got.size()), c.size);
      }
      const long double value = residual_sse(p.d, got) + static_cast<long double>(c.penalty) * static_cast<long double>(got.size());
      EXPECT_LE(value, least * (1.0L + 1e-9L) + 1e-12L);
      EXPECT_NEAR(r.solutions[0].objective, static_cast<double>(least), 1e-7 * (1.0 + static_cast<double>(least)));
    }
  }
}

// A bounded output's refits: the same problem again with more rows each time, every program
// handed the record of the one before. Where the best subset under the new rows is clearly below
// the record's level it is proven from the record alone; otherwise the tree decides. Against
// every subset at every step; and a record of any other problem (a row fewer or changed, another
// data point, count or bound, a record cut short) is ignored.
bool from_record(const Result& r) { return r.proof.find("fewer rows kept") != std::string::npos; }

Result solve_after(const Problem& p, Model& m, trv::solver::SubsetMemory& memory) {
  trv::perno::ReadError e;
  EXPECT_TRUE(trv::perno::read_model(file_text(p), m, e)) << e.line << ":" << e.column << ": " << e.message;
  return trv::solver::solve_in_place(m, std::chrono::steady_clock::now(), &memory);
}

// One refit of such a chain: the first `k` rows added, the record of the program before; `r`
// gets the answer, proven and (unless `proof_only`) the best of every subset (its value to
// `tolerance`).
void refit_against_every_subset(Problem& p, const std::vector<CoefRow>& added, std::size_t k,
                                trv::solver::SubsetMemory& memory, double tolerance, Result& r,
                                bool proof_only = false) {
  p.rows.assign(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(k));
  memory.before = std::move(memory.after);
  Model m;
  r = solve_after(p, m, memory);
  ASSERT_EQ(r.status, Status::optimal) << r.proof;
  if (proof_only) return;
  const Best want = brute_force(p, true);
  ASSERT_TRUE(std::isfinite(want.value));
  EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
  EXPECT_NEAR(r.solutions[0].objective, want.value, tolerance * (1.0 + want.value));
}

TEST(SubsetBranchAndBound, RefitsWithAddedRowsFromTheRecordMatchBruteForce) {
  const std::vector<std::pair<int, double>> truth = {{0, 1.2}, {2, -0.9}, {4, 0.8}, {6, 0.7}, {8, -0.6}, {10, 0.5}};
  const bool few = trv::test::release_only("refits from the record: seeds beyond 2");
  int recalled = 0, searched = 0;
  for (uint64_t seed = 1; seed <= (few ? 2u : 5u); ++seed) {
    Problem p;
    p.d = trv::test::make_data(24, 12, seed + 80, truth, 0.3);
    p.size = 4;
    p.exact = seed % 2 == 1;
    p.penalty = p.exact ? 0.0 : 0.05;
    // Points where the model is held under or over the data's law by a little more each time.
    const trv::test::Data at = trv::test::make_data(6, 12, seed + 180, truth, 0.0);
    std::vector<CoefRow> added;
    for (int i = 0; i < 6; ++i) {
      const std::vector<double> x(at.x.begin() + i * 12, at.x.begin() + (i + 1) * 12);
      const double slack = 0.4 + 0.2 * static_cast<double>(i % 3);
      added.push_back(i % 2 == 0 ? CoefRow{x, at.z[static_cast<std::size_t>(i)] - slack, true}
                                 : CoefRow{x, at.z[static_cast<std::size_t>(i)] + slack, false});
    }
    trv::solver::SubsetMemory memory;
    for (std::size_t k = 0; k <= added.size(); ++k) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", rows " + std::to_string(k));
      Result r;
      ASSERT_NO_FATAL_FAILURE(refit_against_every_subset(p, added, k, memory, 1e-7, r));
      EXPECT_FALSE(memory.after.empty());
      (from_record(r) ? recalled : searched) += 1;
      if (k == 0) {
        EXPECT_FALSE(from_record(r));
      }
    }
  }
  EXPECT_GT(recalled, 0) << searched;
  EXPECT_GT(searched, few ? 2 : 5);

  // Records of other problems.
  Problem p;
  p.d = trv::test::make_data(24, 12, 81, truth, 0.3);
  p.size = 4;
  const trv::test::Data at = trv::test::make_data(3, 12, 181, truth, 0.0);
  for (int i = 0; i < 3; ++i) {
    p.rows.push_back({std::vector<double>(at.x.begin() + i * 12, at.x.begin() + (i + 1) * 12),
                      at.z[static_cast<std::size_t>(i)] + (i == 1 ? 0.3 : -0.3), i != 1});
  }
  trv::solver::SubsetMemory memory;
  Model first;
  ASSERT_EQ(solve_after(p, first, memory).status, Status::optimal);
  const std::string record = memory.after;
  ASSERT_FALSE(record.empty());
  {
    // The same problem again is settled by it.
    memory.before = record;
    Model m;
    EXPECT_TRUE(from_record(solve_after(p, m, memory)));
  }
  struct Case {
    const char* name;
    std::function<void(Problem&, std::string&)> change;
  };
  const Case cases[] = {
      {"a row fewer", [](Problem& q, std::string&) { q.rows.pop_back(); }},
      {"a row changed", [](Problem& q, std::string&) { q.rows[0].rhs += 0.1; }},
      {"another data point", [](Problem& q, std::string&) { q.d.z[5] += 1e-9; }},
      {"another count", [](Problem& q, std::string&) { q.size = 3; }},
      {"wider bounds", [](Problem& q, std::string&) { q.bound *= 2.0; }},
      {"a record cut short", [](Problem&, std::string& rec) { rec.resize(rec.size() - 3); }},
      {"a record too long", [](Problem&, std::string& rec) { rec += "x"; }},
      {"no record", [](Problem&, std::string& rec) { rec.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem q = p;
    memory.before = record;
    c.change(q, memory.before);
    const Best want = brute_force(q, true);
    Model m;
    const Result r = solve_after(q, m, memory);
    ASSERT_EQ(r.status, Status::optimal) << r.proof;
    EXPECT_FALSE(from_record(r)) << r.proof;
    EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
    EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-7 * (1.0 + want.value));
  }
  // A search that the time limit cuts leaves no record.
  Problem cut = p;
  cut.maxtime = 0.0;
  memory.before.clear();
  Model m;
  EXPECT_EQ(solve_after(cut, m, memory).status, Status::subset_none);
  EXPECT_TRUE(memory.after.empty());
}

TEST(SubsetBranchAndBound, CutoffAndInfeasibleRows) {
  Problem p;
  p.d = trv::test::make_data(12, 6, 3, {{0, 1.0}, {1, 2.0}}, 0.2);
  p.size = 2;
  const Best best = brute_force(p);
  for (const double factor : {0.5, 2.0}) {
    Problem c = p;
    c.cutoff = factor * best.value;
    Model m;
    const Result r = solve(c, m);
    EXPECT_EQ(r.backend, trv::solver::Backend::subset_bnb);
    if (factor < 1.0) {
      EXPECT_EQ(r.status, Status::infeasible) << r.proof;
      EXPECT_TRUE(r.solutions.empty());
    } else {
      ASSERT_EQ(r.status, Status::optimal) << r.proof;
      EXPECT_EQ(chosen(m, r.solutions[0].x), best.subset);
    }
  }
  // Rows no coefficients within their bounds can meet.
  Problem q = p;
  q.rows.push_back({std::vector<double>(6, 1.0), -1e6, true});
  Model m;
  const Result r = solve(q, m);
  EXPECT_EQ(r.status, Status::infeasible) << r.proof;
}

// An output far from zero (1e8 plus a signal of a few units): the margin that covers the
// rounding of values formed from the Gram matrix is then far above every subset's error, so the
// fits from the data decide. With a cutoff above the best error (a smaller model's) every subset
// was passed over and "infeasible" claimed; without one the first subset found was kept.
TEST(SubsetBranchAndBound, AnOutputFarFromZeroKeepsTheBestSubset) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    Problem p;
    p.d = trv::test::make_data(30, 6, seed, {{1, 1.0}, {3, 2.0}}, 1e-3);
    for (int i = 0; i < p.d.n; ++i) p.d.x[static_cast<std::size_t>(i * p.d.p)] = 1.0;  // a constant
    for (double& z : p.d.z) z += 1e8;
    p.size = 3;
    p.bound = 1e10;
    std::vector<int> want;
    long double least = INFINITY, constant_only = residual_sse(p.d, {0});
    for (int a = 0; a < 6; ++a) {
      for (int b2 = a + 1; b2 < 6; ++b2) {
        for (int c = b2 + 1; c < 6; ++c) {
          const long double e = residual_sse(p.d, {a, b2, c});
          if (e < least) {
            least = e;
            want = {a, b2, c};
          }
        }
      }
    }
    ASSERT_EQ(want, (std::vector<int>{0, 1, 3}));
    for (const double cutoff : {static_cast<double>(INFINITY), static_cast<double>(constant_only), static_cast<double>(0.5L * least)}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", cutoff " + std::to_string(cutoff));
      Problem c = p;
      c.cutoff = cutoff;
      Model m;
      const Result r = solve(c, m);
      if (cutoff < least) {
        EXPECT_EQ(r.status, Status::infeasible) << r.proof;
        continue;
      }
      ASSERT_EQ(r.status, Status::optimal) << r.proof;
      EXPECT_EQ(chosen(m, r.solutions[0].x), want);
      EXPECT_NEAR(r.solutions[0].objective, static_cast<double>(least), 1e-3 * static_cast<double>(least) + 1e-6);
    }
    // Asked for a record, the search keeps none (a tenth of the best error is far below the
    // margin) and answers the same.
    trv::solver::SubsetMemory memory;
    Model m;
    const Result r = solve_after(p, m, memory);
    ASSERT_EQ(r.status, Status::optimal) << r.proof;
    EXPECT_EQ(chosen(m, r.solutions[0].x), want);
    EXPECT_TRUE(memory.after.empty());
  }
}

TEST(SubsetBranchAndBound, ACutTreeProvesNothing) {
  Problem p;
  p.d = trv::test::make_data(30, 14, 9, {{0, 1.0}, {3, 2.0}, {9, -1.0}}, 2.0);
  p.size = 4;
  Model m;
  trv::perno::ReadError e;
  ASSERT_TRUE(trv::perno::read_model(file_text(p), m, e));
  // Straight through the core with a node limit: the structure as solve() sees it.
  std::vector<trv::solver::Compiled> rows;
  for (const auto& row : m.rows) rows.push_back(trv::solver::Compiled::of(m.pool, row.body));
  const auto obj = trv::solver::Compiled::of(m.pool, m.objective);
  trv::solver::SubsetProblem sp;
  std::string why;
  ASSERT_TRUE(trv::solver::recognize_subset(m, obj, rows, sp, &why)) << why;
  const Best want = brute_force(p);
  trv::solver::SubsetLimits none;
  const Result full = trv::solver::solve_subset(m, sp, none);
  ASSERT_EQ(full.status, Status::optimal);
  EXPECT_EQ(chosen(m, full.solutions[0].x), want.subset);
  ASSERT_GT(full.nodes, 3);
  for (const int64_t limit : {int64_t{1}, full.nodes - 1}) {
    trv::solver::SubsetLimits lim;
    lim.max_nodes = limit;
    const Result r = trv::solver::solve_subset(m, sp, lim);
    EXPECT_TRUE(r.status == Status::feasible || r.status == Status::subset_none) << static_cast<int>(r.status);
    EXPECT_EQ(r.proof, "limit reached, not proven");
    EXPECT_EQ(r.status == Status::feasible, !r.solutions.empty());
  }
  // A time limit of zero through the file: answered at once, nothing proven.
  p.maxtime = 0.0;
  Model t;
  const Result r = solve(p, t);
  EXPECT_EQ(r.status, Status::subset_none) << r.proof;
  EXPECT_EQ(r.proof, "limit reached, not proven");
  // The limit counts from the program's start: a program that took longer than its limit to read
  // its file has none left for the search.
  p.maxtime = 5.0;
  Model late;
  ASSERT_TRUE(trv::perno::read_model(file_text(p), late, e));
  const Result l = trv::solver::solve(late, std::chrono::steady_clock::now() - std::chrono::seconds(6));
  EXPECT_EQ(l.status, Status::subset_none) << l.proof;
  EXPECT_EQ(l.proof, "limit reached, not proven");
}

TEST(SubsetBranchAndBound, OtherStructuresAreNotTakenForIt) {
  Problem p;
  p.d = trv::test::make_data(10, 4, 5, {{0, 1.0}}, 0.1);
  const std::string base = file_text(p);
  struct Case {
    const char* name;
    std::string from, to;
  };
  // Each edit breaks one part of the structure.
  const Case cases[] = {
      {"a row mixing a binary and coefficients", "trv_eq1: \n   trv_y_1", "trv_eq1: \n  trv_beta_2 + trv_y_1"},
      {"a link row with a second coefficient", "trv_eq2_1: (", "trv_eq2_1: 0.5 * trv_beta_2 + ("},
      {"a coefficient free when its binary is 0", "trv_eq3_1:  trv_beta_1 - ( ", "trv_eq3_1:  trv_beta_1 - 0 * ( "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string t = base;
    const auto at = t.find(c.from);
    ASSERT_NE(at, std::string::npos);
    t.replace(at, c.from.size(), c.to);
    Model m;
    trv::perno::ReadError e;
    ASSERT_TRUE(trv::perno::read_model(t, m, e)) << e.message;
    std::vector<trv::solver::Compiled> rows;
    for (const auto& row : m.rows) rows.push_back(trv::solver::Compiled::of(m.pool, row.body));
    trv::solver::SubsetProblem sp;
    EXPECT_FALSE(trv::solver::recognize_subset(m, trv::solver::Compiled::of(m.pool, m.objective), rows, sp));
  }
  // The file as written is recognised, also with the error sum in a variable that a row
  // defines (as the GAMS spelling has it).
  std::string defined = base;
  defined.replace(defined.find("\nVARIABLES \n   ") + 1, 14, "VARIABLES \n trv_sse\n , ");
  defined.replace(defined.find(" ;\ntrv_eq1: "), 1, " , trv_def ");
  const auto obj = defined.find("OBJ: minimize \n");
  defined = defined.substr(0, obj) + "trv_def: trv_sse - (" + defined.substr(obj + 15, defined.size() - obj - 15 - 3) +
            ") == 0 ;\nOBJ: minimize trv_sse ;\n";
  for (const std::string* text : {&base, static_cast<const std::string*>(&defined)}) {
    Model m;
    trv::perno::ReadError e;
    ASSERT_TRUE(trv::perno::read_model(*text, m, e)) << e.line << ":" << e.column << ": " << e.message;
    const Result r = trv::solver::solve(m);
    EXPECT_EQ(r.backend, trv::solver::Backend::subset_bnb) << r.proof;
    EXPECT_EQ(r.status, Status::optimal);
  }
}

}  // namespace


namespace {

// The output raised by `level`, and rows holding the model within `band` of the raised output at
// each of the points `at`.
void raise_within_bands(Problem& p, const trv::test::Data& at, double level, double band) {
  for (double& z : p.d.z) z += level;
  for (int i = 0; i < at.n; ++i) {
    const std::vector<double> point(at.x.begin() + i * at.p, at.x.begin() + (i + 1) * at.p);
    p.rows.push_back({point, at.z[static_cast<std::size_t>(i)] + level + band, true});
    p.rows.push_back({point, at.z[static_cast<std::size_t>(i)] + level - band, false});
  }
}

// Nearly dependent candidates (three of them the sums of others to 1e-4) under rows of a bounded
// output's kind, the output far from zero: the rows' Lagrangian of the larger sets leans on the
// directions those columns barely hold, where a value formed from the Gram matrix in double is
// off by more than the gap to the best subset. A node must not be pruned on it.
TEST(SubsetBranchAndBound, NearlyDependentColumnsUnderRowsKeepTheBestSubset) {
  struct Case {
    uint64_t seed;
    int candidates, size, points;
    double level, band;
  };
  const Case cases[] = {{4, 18, 3, 2, 1e4, 0.01}, {5, 16, 4, 3, 1e3, 0.05}};
  // Under the sanitizers the brute force of four terms is too slow.
  const bool three = trv::test::release_only("nearly dependent columns: the case of four terms");
  for (const Case& c : cases) {
    if (three && c.size > 3) continue;
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const int pc = c.candidates;
    const std::vector<std::pair<int, double>> truth = {{0, 1.2}, {3, -0.9}, {7, 0.8}, {10, 0.5}};
    Problem p;
    p.d = trv::test::make_data(30, pc, c.seed + 40, truth, 0.5);
    const trv::test::Data noise = trv::test::make_data(30, 3, c.seed + 90, {}, 0.0);
    trv::test::Data at = trv::test::make_data(c.points, pc, c.seed + 140, truth, 0.0);
    auto relate = [](trv::test::Data& d, int i, const double* wiggle) {
      auto x = [&](int j) -> double& { return d.x[static_cast<std::size_t>(i * d.p + j)]; };
      x(1) = 1.0;
      x(9) = x(0) + x(3) + 1e-4 * wiggle[0];
      x(11) = 0.5 * x(0) + x(7) + 1e-4 * wiggle[1];
      x(8) = x(3) - x(10) + 1e-4 * wiggle[2];
    };
    for (int i = 0; i < p.d.n; ++i) relate(p.d, i, &noise.x[static_cast<std::size_t>(i * 3)]);
    const double none[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < at.n; ++i) relate(at, i, none);
    p.size = c.size;
    p.bound = 1e6;
    raise_within_bands(p, at, c.level, c.band);
    const Best want = brute_force(p);
    Model m;
    const Result r = solve(p, m);
    ASSERT_EQ(r.status, Status::optimal) << r.proof;
    double zz = 0.0;
    for (double z : p.d.z) zz += z * z;
    EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-10 * zz);
    EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
  }
}

}  // namespace

namespace {

// Candidates 9, 6 and 8 are nearly sums of others over the data (to `wiggle` times the noise)
// but `spread` off that at the rows' points; candidate 1 is the constant; the output carries
// `level` and is held within `band` of the law at the points.
struct NearlyDependentCase {
  uint64_t seed;
  int candidates, size, points;
  double level, band, wiggle, spread;
};

Problem nearly_dependent_under_rows(const NearlyDependentCase& c, const std::vector<std::pair<int, double>>& truth) {
  const int pc = c.candidates;
  Problem p;
  p.d = trv::test::make_data(30, pc, c.seed + 40, truth, 0.5);
  const trv::test::Data noise = trv::test::make_data(30, 3, c.seed + 90, {}, 0.0);
  const trv::test::Data off = trv::test::make_data(c.points, 3, c.seed + 190, {}, 0.0);
  trv::test::Data at = trv::test::make_data(c.points, pc, c.seed + 140, truth, 0.0);
  auto relate = [](trv::test::Data& d, int i, const double wiggle[3]) {
    auto x = [&](int j) -> double& { return d.x[static_cast<std::size_t>(i * d.p + j)]; };
    x(1) = 1.0;
    x(9) = x(0) + x(3) + wiggle[0];
    x(6) = 0.5 * x(0) + x(7) + wiggle[1];
    x(8) = x(3) - x(5) + wiggle[2];
  };
  for (int i = 0; i < p.d.n; ++i) {
    double w[3];
    for (int q = 0; q < 3; ++q) w[q] = c.wiggle * noise.x[static_cast<std::size_t>(i * 3 + q)];
    relate(p.d, i, w);
  }
  for (int i = 0; i < at.n; ++i) {
    double w[3];
    for (int q = 0; q < 3; ++q) w[q] = c.spread * (off.x[static_cast<std::size_t>(i * 3 + q)] - 1.1);
    relate(at, i, w);
  }
  p.size = c.size;
  p.bound = 1e6;
  raise_within_bands(p, at, c.level, c.band);
  return p;
}

// Candidates that are nearly the sums of others over the data (to 1e-4 .. 1e-6) but not at the
// rows' points, under rows of a bounded output's kind, the output far from zero, three or four
// terms: the rows' Lagrangian of a last choice leans on the directions those columns barely hold
// (a value of it 1e-5 too high passes over the best subset in the first two cases), and subsets
// within the rounding margin of the best one, whose fits break the rows, are decided on their
// fits under the rows (the other cases: a subset 1e-3 worse was proven optimal as a tie).
TEST(SubsetBranchAndBound, NearlyDependentLastChoicesUnderRowsMatchBruteForce) {
  const NearlyDependentCase cases[] = {
      {16, 12, 3, 2, 1e3, 0.03, 1e-4, 0.1},  {1199, 12, 4, 4, 1e4, 0.02, 1e-4, 1.0},
      {122, 13, 4, 1, 1e4, 0.03, 1e-6, 0.1}, {242, 14, 4, 1, 1e3, 0.05, 1e-5, 0.01},
      {245, 10, 4, 2, 1e4, 0.01, 1e-5, 0.01}, {248, 13, 4, 3, 1e4, 0.01, 1e-5, 1e-3},
  };
  // Under the sanitizers the brute force of four terms is slow: one case of them.
  const bool few = trv::test::release_only("nearly dependent last choices: four terms beyond one case");
  for (const NearlyDependentCase& c : cases) {
    if (few && c.size > 3 && c.seed != 122) continue;
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    expect_best_of_all(nearly_dependent_under_rows(c, {{0, 1.2}, {3, -0.9}, {7, 0.8}, {5, 0.5}}));
  }
}

}  // namespace

namespace {

// Larger subsets (five and six terms of 14-16 candidates) of candidates that are nearly the sums
// of others over the data, under rows of a bounded output's kind, the output far from zero (its
// rounding margin some tenths, near the least errors themselves). The search had answered these
// "proven optimal" with a subset 0.1-9% worse than the best: a node that the free fit pruned
// within the margin of the best value (a close call, to be settled from the data) was taken as
// clear on the rows' Lagrangian formed from the Gram matrix, thousands of units too high; and
// among subsets within the margin, the one found first was kept although the data showed another
// one's point lower.
TEST(SubsetBranchAndBound, NearlyDependentLargerSubsetsUnderRowsMatchBruteForce) {
  const NearlyDependentCase cases[] = {
      {17, 16, 5, 2, 1e4, 0.01, 1e-6, 0.01},
      {51, 16, 6, 4, 1e4, 0.05, 1e-4, 0.01},
      {30, 14, 6, 3, 1e4, 0.03, 1e-4, 0.1},
      {32, 14, 6, 1, 1e4, 0.03, 1e-6, 0.1},
  };
  // Under the sanitizers the brute force of six terms is slow: the case of five alone.
  const bool few = trv::test::release_only("nearly dependent larger subsets: six terms");
  for (const NearlyDependentCase& c : cases) {
    if (few && c.size > 5) continue;
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    expect_best_of_all(nearly_dependent_under_rows(c, {{0, 1.2}, {3, -0.9}, {7, 0.8}, {5, 0.5}, {10, 0.4}, {12, -0.3}}));
  }
}

// The same candidates with an output that holds the first one's small departure from the sum
// of two others: the sets that take all three fit it with coefficients of some 1e7, the Gram
// factor drops one of them, the data rows keep it, and the fit under the rows from those rows
// cannot be solved. The program that then keeps the column on a ridge gives the value of a point
// of such a set, well above its least value; taken for that least value, it left the best subset
// behind, and the search answered "proven optimal" with a subset 1-50% worse. Such a value bounds
// nothing: the answer is proven with the best subset or not proven at all.
TEST(SubsetBranchAndBound, NearlyDependentSetsWithoutAFitUnderRowsAreNotProvenOnAPoint) {
  // Under the sanitizers, the two that were answered wrongly.
  const bool few = trv::test::release_only("nearly dependent sets without a fit under rows: every seed");
  int proven = 0;
  for (uint64_t seed = 1000; seed < 1010; ++seed) {
    for (const int size : {4, 5}) {
      if (few && (size != 5 || (seed != 1001 && seed != 1006))) continue;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", size " + std::to_string(size));
      const NearlyDependentCase c{seed, 12, size, static_cast<int>(seed % 4) + 1, 1e4, 0.03, 1e-7, 0.03};
      Problem p = nearly_dependent_under_rows(c, {{0, 1.2}, {3, -0.9}, {7, 0.8}, {5, 0.5}, {10, 0.4}});
      // The part of column 9 off columns 0 and 3 (see nearly_dependent_under_rows).
      const trv::test::Data noise = trv::test::make_data(30, 3, seed + 90, {}, 0.0);
      for (int i = 0; i < p.d.n; ++i) p.d.z[static_cast<std::size_t>(i)] += noise.x[static_cast<std::size_t>(i * 3)];
      const Best want = brute_force(p, true);
      ASSERT_TRUE(std::isfinite(want.value));
      Model m;
      const Result r = solve(p, m);
      ASSERT_TRUE(r.status == Status::optimal || r.status == Status::feasible) << r.proof;
      if (r.status != Status::optimal) continue;
      ++proven;
      EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
      // (A fit in double of columns apart by 1e-7, the output near 1e4, is good to some 1e-4.)
      EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-5 * want.value);
    }
  }
  // Half of them are still proven (the others' fits under the rows cannot be had).
  if (!few) {
    EXPECT_GE(proven, 8);
  }
}

}  // namespace

namespace {

// The subset of `size` of `columns` columns with the least `value` (`least`), from every one of
// them.
template <class Value>
std::vector<int> least_of_size(int columns, int size, Value value, long double& least) {
  std::vector<int> want;
  least = INFINITY;
  for (uint32_t mask = 1; mask < (1u << columns); ++mask) {
    if (std::popcount(mask) != size) continue;
    std::vector<int> s;
    for (int j = 0; j < columns; ++j) {
      if (mask & (1u << j)) s.push_back(j);
    }
    const long double v = value(s);
    if (v < least) {
      least = v;
      want = s;
    }
  }
  return want;
}

// The subset of `size` columns with the least error (`least`), from every one of them.
std::vector<int> best_of_size(const trv::test::Data& d, int size, long double& least) {
  return least_of_size(d.p, size, [&](const std::vector<int>& s) { return residual_sse(d, s); }, least);
}

// Twin columns: one candidate is another plus 1e-7 (or 1e-6) of a third one's shape, as a custom
// basis x + 1e-7 x^2 beside x gives. Both together fit that shape with coefficients of some 1e7
// and opposite sign, far better than any other set; the Gram matrix holds their difference in its
// last digits only, its factor took the second for dependent on the first, and the search
// answered "proven optimal" with a subset five times worse. Against every subset of the count
// (Gram-Schmidt in long double from the data).
TEST(SubsetBranchAndBound, TwinColumnsKeepTheBestSubset) {
  for (const double apart : {1e-7, 1e-6}) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      Problem p;
      p.d = trv::test::make_data(37, 7, seed + 60, {}, 0.0);
      const trv::test::Data noise = trv::test::make_data(37, 1, seed + 70, {}, 0.0);
      for (int i = 0; i < p.d.n; ++i) {
        double* row = &p.d.x[static_cast<std::size_t>(i * p.d.p)];
        row[4] = row[0] + apart * row[0] * row[0];
        row[6] = 1.0;
        p.d.z[static_cast<std::size_t>(i)] = 2.5 * row[0] * row[0] - 1.2 * row[2] + 0.3 + 0.01 * (noise.at(i, 0) - 1.1);
      }
      p.bound = 1e31;
      for (const int size : {2, 3, 4}) {
        SCOPED_TRACE("apart " + std::to_string(apart) + ", seed " + std::to_string(seed) + ", size " + std::to_string(size));
        p.size = size;
        long double least = INFINITY;
        const std::vector<int> want = best_of_size(p.d, size, least);
        // The twins are in the best subset.
        ASSERT_TRUE(std::find(want.begin(), want.end(), 0) != want.end() && std::find(want.begin(), want.end(), 4) != want.end());
        Model m;
        const Result r = solve(p, m);
        ASSERT_EQ(r.status, Status::optimal) << r.proof;
        EXPECT_EQ(chosen(m, r.solutions[0].x), want);
        // (The file holds the data to 15 digits, which coefficients of 1e7 amplify.)
        EXPECT_NEAR(r.solutions[0].objective, static_cast<double>(least), 1e-4 * static_cast<double>(least) + 1e-9);
      }
    }
  }
}

}  // namespace

namespace {

// Nearly dependent candidates beyond pairs, which no pair of columns shows: in `three`, a third
// candidate is the sum of two others plus 1e-5 of a shape and a fourth their mix plus 1e-6 of
// another; in `four`, a fourth is the sum of three others plus 1e-6 of a shape. The output holds
// those shapes times `pull` beside a law of other candidates, so with a strong pull the best
// four-term subset is the nearly dependent one, fitting the shapes with coefficients of some
// 1e5-1e6, and with a weak one it is another. The Gram factor of such a set drops a column (a
// pivot below 1e-11 of its diagonal where the data rows resolve it to 1e-12): the search had
// answered "proven optimal" with a subset three to five times worse, a set of all candidates
// having got the value of the set without that column, and it had answered "nothing is proven"
// where the factor failed its positive-definite test. Forty seeds of each, against every subset
// (Gram-Schmidt in long double from the data).
// The family below: in `three`, a third candidate is the sum of two others plus `apart` of a
// shape and a fourth their mix plus a tenth of that of another; in `four`, a fourth is the sum
// of three others plus `apart` of a shape. The output is `pull` times those shapes beside a law
// of other candidates, plus `noise` of a shape no candidate holds.
Problem nearly_spanned(uint64_t seed, bool four, double pull, double apart = 1e-5, double noise = 0.0) {
  Problem p;
  p.d = trv::test::make_data(30, four ? 8 : 7, seed + 300, {}, 0.0);
  const trv::test::Data shape = trv::test::make_data(30, 2, seed + 400, {}, 0.0);
  const trv::test::Data off = trv::test::make_data(30, 1, seed + 450, {}, 0.0);
  for (int i = 0; i < p.d.n; ++i) {
    double* row = &p.d.x[static_cast<std::size_t>(i * p.d.p)];
    double law = row[4] + 0.01 * row[5];
    if (four) {
      row[3] = row[0] + row[1] + row[2] + 0.1 * apart * shape.at(i, 0);
      law += 0.5 * row[6];
    } else {
      row[2] = row[0] + row[1] + apart * shape.at(i, 0);
      row[3] = row[0] - 2.0 * row[1] + 0.1 * apart * shape.at(i, 1);
    }
    p.d.z[static_cast<std::size_t>(i)] = pull * (3.0 * shape.at(i, 0) + 2.0 * shape.at(i, 1)) + law + noise * (off.at(i, 0) - 1.1);
  }
  p.bound = 1e31;
  p.size = 4;
  return p;
}

TEST(SubsetBranchAndBound, NearlySpannedSubsetsAreDecidedFromTheData) {
  struct Case {
    const char* name;
    bool four;
    double pull;
    bool spanned_best;  // the nearly dependent set is the best one
  };
  const Case cases[] = {
      {"three", false, 1.0, true},
      {"four", true, 2.0, true},
      {"three, another best", false, 0.05, false},
      {"four, another best", true, 0.05, false},
  };
  for (const Case& c : cases) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      const Problem p = nearly_spanned(seed, c.four, c.pull);
      long double least = INFINITY;
      const std::vector<int> want = best_of_size(p.d, p.size, least);
      ASSERT_EQ(want == (std::vector<int>{0, 1, 2, 3}), c.spanned_best);
      Model m;
      const Result r = solve(p, m);
      ASSERT_EQ(r.status, Status::optimal) << r.proof;
      EXPECT_EQ(chosen(m, r.solutions[0].x), want);
      // (The file holds the data to 15 digits, which coefficients of 1e6 amplify.)
      EXPECT_NEAR(r.solutions[0].objective, static_cast<double>(least), 1e-6 * static_cast<double>(least));
    }
  }
}

// The least error of the columns `x` against `z` by Gram-Schmidt in long double, the projections
// done twice, with its coefficients: z - sum b_j x_j least.
long double fit_long(const std::vector<std::vector<long double>>& x, std::vector<long double> z, std::vector<long double>& b) {
  const std::size_t n = z.size(), k = x.size();
  std::vector<std::vector<long double>> q;
  std::vector<long double> r(k * k, 0.0L), head(k, 0.0L);
  for (std::size_t j = 0; j < k; ++j) {
    std::vector<long double> v = x[j];
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t c = 0; c < q.size(); ++c) {
        long double dot = 0.0L;
        for (std::size_t i = 0; i < n; ++i) dot += q[c][i] * v[i];
        r[c * k + j] += dot;
        for (std::size_t i = 0; i < n; ++i) v[i] -= dot * q[c][i];
      }
    }
    long double len = 0.0L;
    for (long double e : v) len += e * e;
    r[j * k + j] = len = std::sqrt(len);
    for (long double& e : v) e /= len;
    q.push_back(std::move(v));
  }
  for (std::size_t c = 0; c < k; ++c) {
    for (int pass = 0; pass < 2; ++pass) {
      long double dot = 0.0L;
      for (std::size_t i = 0; i < n; ++i) dot += q[c][i] * z[i];
      head[c] += dot;
      for (std::size_t i = 0; i < n; ++i) z[i] -= dot * q[c][i];
    }
  }
  b.assign(k, 0.0L);
  for (std::size_t j = k; j-- > 0;) {
    long double t = head[j];
    for (std::size_t c = j + 1; c < k; ++c) t -= r[j * k + c] * b[c];
    b[j] = t / r[j * k + j];
  }
  long double e = 0.0L;
  for (long double v : z) e += v * v;
  return e;
}

// The least error of `s` under the one row of p (its bounds far off), in long double: the free
// fit where it keeps the row, else the fit on the row's plane (the coefficient of the row's
// largest entry solved from the others).
long double fit_under_the_row(const Problem& p, const std::vector<int>& s) {
  const CoefRow& row = p.rows.at(0);
  const std::size_t n = static_cast<std::size_t>(p.d.n);
  auto column = [&](int c) {
    std::vector<long double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = p.d.at(static_cast<int>(i), c);
    return v;
  };
  std::vector<std::vector<long double>> x;
  for (int c : s) x.push_back(column(c));
  const std::vector<long double> z(p.d.z.begin(), p.d.z.end());
  std::vector<long double> b;
  const long double free = fit_long(x, z, b);
  long double at = 0.0L;
  std::size_t pivot = s.size();
  for (std::size_t j = 0; j < s.size(); ++j) {
    const double a = row.a[static_cast<std::size_t>(s[j])];
    at += a * b[j];
    if (a != 0.0 && (pivot == s.size() || std::fabs(a) > std::fabs(row.a[static_cast<std::size_t>(s[pivot])]))) pivot = j;
  }
  if (row.upper ? at <= row.rhs : at >= row.rhs) return free;
  if (pivot == s.size()) return INFINITY;
  // b_pivot = (rhs - sum of a_j b_j over the others) / a_pivot.
  const long double ap = row.a[static_cast<std::size_t>(s[pivot])];
  std::vector<std::vector<long double>> plane;
  std::vector<long double> zp = z;
  for (std::size_t i = 0; i < n; ++i) zp[i] -= row.rhs / ap * x[pivot][i];
  for (std::size_t j = 0; j < s.size(); ++j) {
    if (j == pivot) continue;
    plane.push_back(x[j]);
    for (std::size_t i = 0; i < n; ++i) plane.back()[i] -= row.a[static_cast<std::size_t>(s[j])] / ap * x[pivot][i];
  }
  return fit_long(plane, zp, b);
}

// The best subset of the count under the one row of p (fit_under_the_row) and its error.
long double least_under_the_row(const Problem& p, std::vector<int>& want) {
  long double least = INFINITY;
  want = least_of_size(p.d.p, p.size, [&](const std::vector<int>& s) { return fit_under_the_row(p, s); }, least);
  return least;
}

// The same families with the candidates apart by 1e-6 to 1e-9 (the Gram factor drops a column of
// the nearly dependent set at every such distance) and an output the candidates do not hold (the
// data rows' fit leaves an error of its own, beyond the rows that the candidates span), five
// terms under a row on the law's coefficients that the free fits of the nearly dependent set
// with them break: such a set's fit is taken from the data rows, under the row where its free
// fit breaks it. Against every subset, fitted in long double.
TEST(SubsetBranchAndBound, NearlySpannedSubsetsUnderARowAreFittedFromTheData) {
  int spanned_best = 0;
  const std::vector<int> spanned = {0, 1, 2, 3};
  for (const bool four : {false, true}) {
    for (const double apart : {1e-6, 1e-7, 1e-8, 1e-9}) {
      for (uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(std::string(four ? "four" : "three") + ", apart " + lr(apart) + ", seed " + std::to_string(seed));
        Problem p = nearly_spanned(seed, four, seed % 2 ? 1.0 : 0.01, apart, 0.3);
        // (The file holds the numbers to 15 digits: the brute force takes them as the search does.)
        for (double& v : p.d.x) v = std::stod(lr(v));
        for (double& v : p.d.z) v = std::stod(lr(v));
        // Five terms: the nearly dependent set and the law's first candidate, whose coefficient
        // (1 in the law) the row holds below 0.6 or above 1.5.
        p.size = 5;
        CoefRow row;
        row.a.assign(static_cast<std::size_t>(p.d.p), 0.0);
        row.a[4] = 1.0;
        row.a[5] = 0.5;
        row.upper = seed % 4 < 2;
        row.rhs = row.upper ? 0.6 : 1.5;
        p.rows.push_back(row);
        std::vector<int> want;
        const long double least = least_under_the_row(p, want);
        spanned_best += std::includes(want.begin(), want.end(), spanned.begin(), spanned.end()) ? 1 : 0;
        Model m;
        const Result r = solve(p, m);
        ASSERT_EQ(r.status, Status::optimal) << r.proof;
        EXPECT_EQ(chosen(m, r.solutions[0].x), want);
        // (A fit from the data rows in double is good to some 1e-16 / apart of the output.)
        EXPECT_NEAR(r.solutions[0].objective, static_cast<double>(least), std::max(1e-6, 1e-14 / apart) * static_cast<double>(least));
      }
    }
  }
  // Both kinds of answer are met.
  EXPECT_GT(spanned_best, 8);
  EXPECT_LT(spanned_best, 56);
}

// A row on two coefficients of the nearly dependent set of four (0.6 or 1.5 times their sum in
// the set's free fit, which the fit keeps or breaks): the coefficients are some 1e7-1e8 and
// nearly cancel in the row, so the free fit from the data broke it by 0.05-0.26 while keeping
// it to a share of its terms; that fit was taken as the set's, and the answer's point, checked
// against the file, proved nothing. Against every subset fitted in long double.
TEST(SubsetBranchAndBound, ARowOnNearlyDependentCoefficientsIsKeptByTheFitFromTheData) {
  const std::pair<double, uint64_t> cases[] = {{1e-6, 7}, {1e-7, 1}, {1e-7, 3}, {1e-7, 5}};
  for (const auto& [apart, seed] : cases) {
    SCOPED_TRACE("apart " + lr(apart) + ", seed " + std::to_string(seed));
    Problem p = nearly_spanned(seed, true, 1.0, apart, 0.3);
    // (The file holds the numbers to 15 digits: the brute force takes them as the search does.)
    for (double& v : p.d.x) v = std::stod(lr(v));
    for (double& v : p.d.z) v = std::stod(lr(v));
    std::vector<std::vector<long double>> x(4, std::vector<long double>(static_cast<std::size_t>(p.d.n)));
    for (int i = 0; i < p.d.n; ++i) {
      for (int j = 0; j < 4; ++j) x[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = p.d.at(i, j);
    }
    std::vector<long double> b;
    fit_long(x, std::vector<long double>(p.d.z.begin(), p.d.z.end()), b);
    const double sum = static_cast<double>(b[2] + b[3]);
    CoefRow row;
    row.a.assign(static_cast<std::size_t>(p.d.p), 0.0);
    row.a[2] = row.a[3] = 1.0;
    row.upper = (sum > 0.0) == (seed % 4 < 2);
    row.rhs = std::stod(lr(seed % 4 < 2 ? 0.6 * sum : 1.5 * sum));
    p.rows.push_back(row);
    std::vector<int> want;
    const long double least = least_under_the_row(p, want);
    Model m;
    const Result r = solve(p, m);
    ASSERT_EQ(r.status, Status::optimal) << r.proof;
    EXPECT_EQ(chosen(m, r.solutions[0].x), want);
    EXPECT_NEAR(r.solutions[0].objective, static_cast<double>(least), 1e-6 * static_cast<double>(least));
  }
}

// Nine points of three inputs, the eighteen bases that powers, logarithms and products of pairs
// give, and the constant: at eight terms every subset nearly interpolates, and sets of them are
// so nearly dependent that fits formed from their Gram matrix cannot be solved at a node or a
// candidate, not only at a last choice. Those are decided from the data rows: the best subset of
// all, proven (an output of 1e-7, as the search saw it, and of 1).
TEST(SubsetBranchAndBound, UnsolvableGramFitsAtNodesAreDecidedFromTheData) {
  const double points[9][4] = {
      {1.0572729935671452, 1.0779521796089235, 2.3783748748367914, -2.1024527023993798e-07},
      {2.4096792953835253, 2.2114755933113397, 1.8727310307606302, -3.3383424656644682e-06},
      {1.0140874142791416, 2.6324037648636001, 1.2126253617777305, -1.1543019597104664e-06},
      {1.4148504983595367, 1.8105023506096767, 1.0771470897232256, -9.1869876549606988e-07},
      {2.8176483388759657, 1.05395217888246, 1.7421736290635472, -1.1069798342502663e-06},
      {1.5094422170603754, 1.2327845020206227, 1.9236309771172273, -5.0147392301885669e-07},
      {2.6735793627597122, 0.79932316183094165, 1.962152461595039, -6.334520814474175e-07},
      {0.84232238562343498, 0.92555199153784307, 0.64340953349048557, -9.259682456125601e-08},
      {0.96913242875422145, 2.7074617091142179, 1.7595811277085691, -1.1480855951516435e-06},
  };
  for (uint64_t seed = 0; seed <= 4; ++seed) {
    if (seed > 0 && trv::test::release_only("drawn inputs")) continue;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const trv::test::Data other = trv::test::make_data(9, 4, seed + 500, {}, 0.0);
    Problem p;
    p.d.n = 9;
    p.d.p = 19;
    for (int i = 0; i < 9; ++i) {
      // Seed 0 is the search's own data; the others draw inputs in [0.5, 3] and an output of 1.
      double x[3];
      for (int k = 0; k < 3; ++k) x[k] = seed == 0 ? points[i][k] : 0.5 + 2.5 * (other.at(i, k) - 0.2) / 1.8;
      const double z = seed == 0 ? points[i][3] : x[0] * x[1] * x[1] - std::log(x[2]) + 0.01 * other.at(i, 3);
      for (int k = 0; k < 3; ++k) p.d.x.push_back(x[k]);
      for (int k = 0; k < 3; ++k) p.d.x.push_back(std::log(x[k]));
      for (const double e : {0.5, 2.0, 3.0}) {
        for (int k = 0; k < 3; ++k) p.d.x.push_back(std::pow(x[k], e));
      }
      p.d.x.push_back(x[0] * x[0] * x[1] * x[1]);
      p.d.x.push_back(x[0] * x[0] * x[2] * x[2]);
      p.d.x.push_back(x[1] * x[1] * x[2] * x[2]);
      p.d.x.push_back(1.0);
      p.d.z.push_back(z);
    }
    p.size = 8;
    p.bound = 1e31;
    expect_proven_best_subset(p, 1e-6L, 1e-20L);
  }
}

}  // namespace

namespace {

// Near interpolation: n points of three inputs on narrow ranges, the fifteen bases that the
// inputs, their logarithms, inverse squares, square roots and squares give, and the constant, at
// n - 1 and n - 2 terms. Every subset of the count fits the points to some 1e-12 of the output's
// sum of squares with coefficients in the thousands, where a value formed from the Gram matrix
// is off by far more than the search's margin (it can come out below zero): the search had
// answered "proven optimal" with a subset thousands of times worse than the best, the best
// passed over against an incumbent whose Gram value was wrong. The close calls are decided from
// the data rows: the best subset (to rounding), proven, against every subset (Gram-Schmidt in
// long double from the data).
TEST(SubsetBranchAndBound, NearInterpolatingSubsetsKeepTheBestOne) {
  struct Case {
    int n, below;      // points, and the count that many below them
    double lo, width;  // the inputs' range: [lo, lo (1 + width)]
  };
  const Case cases[] = {{10, 1, 1.2, 0.25}, {10, 2, 1.2, 0.25}, {9, 1, 2.0, 0.1}, {11, 2, 0.5, 0.4}};
  for (const Case& c : cases) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      if (seed > 2 && trv::test::release_only("more seeds of near interpolation")) continue;
      SCOPED_TRACE("n " + std::to_string(c.n) + ", size n - " + std::to_string(c.below) + ", seed " + std::to_string(seed));
      const trv::test::Data drawn = trv::test::make_data(c.n, 4, seed + 900 + static_cast<uint64_t>(c.n * 10 + c.below), {}, 0.0);
      double lo = INFINITY, hi = -INFINITY;
      for (double v : drawn.x) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      Problem p;
      p.d.n = c.n;
      p.d.p = 16;
      for (int i = 0; i < c.n; ++i) {
        double x[3];
        for (int k = 0; k < 3; ++k) x[k] = c.lo * (1.0 + c.width * (drawn.at(i, k) - lo) / (hi - lo)) * (1.0 + 0.3 * k);
        for (int k = 0; k < 3; ++k) p.d.x.push_back(x[k]);
        for (int k = 0; k < 3; ++k) p.d.x.push_back(std::log(x[k]));
        for (int k = 0; k < 3; ++k) p.d.x.push_back(1.0 / (x[k] * x[k]));
        for (int k = 0; k < 3; ++k) p.d.x.push_back(std::sqrt(x[k]));
        for (int k = 0; k < 3; ++k) p.d.x.push_back(x[k] * x[k]);
        p.d.x.push_back(1.0);
        p.d.z.push_back(x[0] * std::exp(0.5 * x[1]) - std::log(x[2]) + 0.3 * (drawn.at(i, 3) - lo) / (hi - lo));
      }
      p.size = c.n - c.below;
      p.bound = 1e31;
      // (The file holds the data to 15 digits, which coefficients in the thousands amplify.)
      expect_proven_best_subset(p, 0.01L, 1e-22L);
    }
  }
}

// Exact data of some 1.5e11 from a law of four bases of one input on [2, 2.006] (two inverse
// powers, the constant and a square root, among powers to 3, an exponential and the input), at
// five terms. The best subset's fit in double carries a rounding bound far beyond the margin
// (its columns' condition is some 1e14), and the branches were then passed over down to twice
// the margin below it; the margin follows the output's sum of squares and lay far above every
// value near the best one: the search answered "proven optimal" with a subset whose error is
// 900 times the best one's (0.0128 against 1.4e-5). Exact least squares of every subset of five
// in rational arithmetic, worked out apart, give the law's four bases with any fifth 1.37e-5 to
// 1.41e-5 and every other subset 0.0029 or more.
TEST(SubsetBranchAndBound, ABestFitRoundedBeyondTheMarginPassesNoBetterBranchOver) {
  const double x[] = {2.0053237896139997, 2.0024605315368125, 2.0042996863614899, 2.0015913268268037,
                      2.0014709998951621, 2.0048754897595304, 2.0029898082921282, 2.0024952326056655,
                      2.0043665548093164, 2.0057794978865142, 2.0018571752701924, 2.0042243586926269,
                      2.0031161043379306, 2.0043881605017648, 2.0059979787260489, 2.0012382909963677,
                      2.0045155441937306, 2.002811199304074,  2.0042542092873825};
  const double z[] = {154042178689.24,  133458794913.406, 146687779582.517, 127197018077.652, 126329692057.65,
                      150823849887.796, 137268695067.609, 133708654202.334, 147168242782.461, 157312018609.164,
                      129112854392.819, 146146491576.207, 138177475557.033, 147323476231.76,  158879084473.025,
                      124651971514.016, 148238630465.716, 135983267325.535, 146360996890.307};
  Problem p;
  p.d.n = 19;
  p.d.p = 8;
  for (int i = 0; i < p.d.n; ++i) {
    const double v = x[i];
    for (double e : {3.0, 2.0, -2.0, -1.0, 1.0}) p.d.x.push_back(std::pow(v, e));
    p.d.x.push_back(1.0);
    p.d.x.push_back(std::exp(v));
    p.d.x.push_back(std::pow(v, 0.5));
    p.d.z.push_back(z[i]);
  }
  p.size = 5;
  p.bound = 1e25;
  Model m;
  const Result r = solve(p, m);
  ASSERT_EQ(r.status, Status::optimal) << r.proof;
  const std::vector<int> s = chosen(m, r.solutions[0].x);
  ASSERT_EQ(s.size(), 5u);
  for (int law : {2, 3, 5, 7}) EXPECT_TRUE(std::find(s.begin(), s.end(), law) != s.end()) << "base " << law << " left out";
}

}  // namespace

namespace {

// The data of two drawn inputs (u, v), a row per point of `raw`: the bases at (u, v) and the
// output `law` there, every number as the file holds it (to 15 digits: the references take them
// as the search does); zmin and zmax the outputs' range.
Problem two_input_problem(const trv::test::Data& raw, const std::function<std::vector<double>(double, double)>& bases,
                          const std::function<double(double, double)>& law, double& zmin, double& zmax) {
  Problem p;
  p.d.n = raw.n;
  for (int i = 0; i < raw.n; ++i) {
    const std::vector<double> x = bases(raw.at(i, 0), raw.at(i, 1));
    p.d.p = static_cast<int>(x.size());
    for (double v : x) p.d.x.push_back(std::stod(lr(v)));
    p.d.z.push_back(std::stod(lr(law(raw.at(i, 0), raw.at(i, 1)))));
    zmin = std::min(zmin, p.d.z.back());
    zmax = std::max(zmax, p.d.z.back());
  }
  return p;
}

// A bounded output's refits on candidates that nearly span one another (powers, roots,
// logarithms and an exponential of two inputs on narrow ranges): coefficients in the hundreds,
// so that values formed from the Gram matrix carry rounding beyond the margin, near the record's
// level too. Such a value left the search without a record, and every refit searched its whole
// tree again; the record is now kept (its level lowered to what the value may be, or the subset
// refitted from the data rows) and settles the refits. Against every subset at every step.
TEST(SubsetBranchAndBound, RefitsOfNearlySpanningCandidatesKeepTheRecord) {
  const trv::test::Data raw = trv::test::make_data(30, 2, 501, {}, 0.0);
  const trv::test::Data pts = trv::test::make_data(12, 2, 601, {}, 0.0);
  auto bases = [](double u, double v) {
    const double a = 1.0 + 0.3 * u, b = 1.0 + 0.3 * v;
    return std::vector<double>{1.0, a, b, a * a, b * b, a * a * a, b * b * b, std::sqrt(a), std::sqrt(b),
                               std::log(a), std::log(b), std::exp(a), a * b, a * a * b * b};
  };
  double zmin = INFINITY, zmax = -INFINITY;
  Problem p = two_input_problem(raw, bases, [](double u, double v) {
    return 3.0 * std::exp(0.5 * (1.0 + u)) + (1.0 + v) * std::log(2.0 + u * v) + 0.02 * std::sin(37.0 * u + 11.0 * v);
  }, zmin, zmax);
  p.size = 6;
  p.bound = 1e5;
  // Bounding points a little beyond the data's box, held below the largest output and above the
  // smallest in turn.
  std::vector<CoefRow> added;
  for (int i = 0; i < 6; ++i) {
    std::vector<double> x;
    for (double v : bases(1.05 * pts.at(i, 0) - 0.02, 1.05 * pts.at(i, 1) - 0.02)) x.push_back(std::stod(lr(v)));
    added.push_back(i % 2 == 0 ? CoefRow{x, zmax, true} : CoefRow{x, zmin, false});
  }
  // Under the sanitizers the brute force of six terms is slow: the proofs and the record alone.
  const bool proof_only = trv::test::release_only("refits of nearly spanning candidates: the brute force");
  trv::solver::SubsetMemory memory;
  int recalled = 0;
  for (std::size_t k = 0; k <= added.size(); k += 2) {
    SCOPED_TRACE("rows " + std::to_string(k));
    Result r;
    ASSERT_NO_FATAL_FAILURE(refit_against_every_subset(p, added, k, memory, 1e-8, r, proof_only));
    // Once rows bind, the fit is no longer within rounding of the data and a record is kept.
    if (k > 0) {
      EXPECT_FALSE(memory.after.empty());
    }
    recalled += from_record(r) ? 1 : 0;
  }
  EXPECT_GE(recalled, 2);
}

// Nearly dependent candidates under binding coefficient bounds and rows: subsets within rounding
// of the best one are decided by fits from the data rows, and a subset whose free fit beats the
// best one but breaks a bound has its fit under the rows and bounds; that program's minimum
// here breaks a bound by rounding (some 1e-8 of it), which left the subset undecided and the
// answer "not proven", though its value lies far above the best. The minimum's value bounds
// the subset's from below: it is decided, and the search proves the best subset of all.
TEST(SubsetBranchAndBound, AMinimumBreakingABoundByRoundingStillBoundsItsSubset) {
  const std::vector<std::pair<int, double>> truth = {{0, 1.2}, {2, -0.9}, {4, 0.8}, {6, 0.7}, {8, -0.6}, {10, 0.5}};
  const uint64_t seed = 4;
  Problem p;
  p.d = trv::test::make_data(24, 12, seed + 80, truth, 0.3);
  const trv::test::Data shape = trv::test::make_data(24, 2, seed + 400, {}, 0.0);
  for (int i = 0; i < p.d.n; ++i) {
    double* row = &p.d.x[static_cast<std::size_t>(i * p.d.p)];
    row[3] = row[0] + row[1] + row[5] + 1e-4 * shape.at(i, 0);
    row[7] = row[2] - row[9] + 0.3e-4 * shape.at(i, 1);
    p.d.z[static_cast<std::size_t>(i)] += 0.5 * (shape.at(i, 0) + shape.at(i, 1));
  }
  for (double& v : p.d.x) v = std::stod(lr(v));
  for (double& v : p.d.z) v = std::stod(lr(v));
  p.size = 5;
  p.bound = 30.0;
  const trv::test::Data at = trv::test::make_data(3, 12, seed + 180, truth, 0.0);
  for (int i = 0; i < at.n; ++i) {
    const std::vector<double> x(at.x.begin() + i * 12, at.x.begin() + (i + 1) * 12);
    const double slack = 0.4 + 0.2 * static_cast<double>(i % 3);
    p.rows.push_back(i % 2 == 0 ? CoefRow{x, at.z[static_cast<std::size_t>(i)] - slack, true}
                                : CoefRow{x, at.z[static_cast<std::size_t>(i)] + slack, false});
  }
  Model m;
  const Result r = solve(p, m);
  ASSERT_EQ(r.status, Status::optimal) << r.proof;
  // Under the sanitizers the brute force under the bounds is slow: the proof alone.
  if (trv::test::release_only("a minimum breaking a bound: the brute force")) return;
  const Best want = brute_force(p);
  EXPECT_EQ(chosen(m, r.solutions[0].x), want.subset);
  EXPECT_NEAR(r.solutions[0].objective, want.value, 1e-8 * (1.0 + want.value));
}

}  // namespace

namespace {

// The least error of a subset under rows on its coefficients (bounds far off), in long double
// from an orthonormal basis of its columns (Gram-Schmidt twice, as residual_sse): with w = R b,
// the error is |h - w|^2 plus the residual's, and a row a'b <= c is f'w <= c with f = R^-T a.
// The minimum is the first point over the sets of active rows, the smaller sets first, that
// keeps every row with nonnegative multipliers. A point's two rows (`pairs`: rows 2i and 2i + 1
// hold one point below and above) are never active together. Accurate where the normal
// equations of ill-conditioned columns lose every digit.
long double least_under_rows(const Problem& p, const std::vector<int>& s, bool pairs) {
  const std::size_t n = static_cast<std::size_t>(p.d.n), k = s.size();
  std::vector<std::vector<long double>> q;
  std::vector<long double> rmat(k * k, 0.0L);  // R, upper, row-major
  for (std::size_t c = 0; c < k; ++c) {
    std::vector<long double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = p.d.at(static_cast<int>(i), s[c]);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t u = 0; u < q.size(); ++u) {
        long double dot = 0.0L;
        for (std::size_t i = 0; i < n; ++i) dot += q[u][i] * v[i];
        for (std::size_t i = 0; i < n; ++i) v[i] -= dot * q[u][i];
        rmat[u * k + c] += dot;
      }
    }
    long double len = 0.0L;
    for (long double x : v) len += x * x;
    len = std::sqrt(len);
    if (!(len > 0.0L)) return std::numeric_limits<long double>::infinity();
    for (long double& x : v) x /= len;
    rmat[c * k + c] = len;
    q.push_back(std::move(v));
  }
  std::vector<long double> h(k), res(p.d.z.begin(), p.d.z.end());
  for (std::size_t u = 0; u < k; ++u) {
    for (std::size_t i = 0; i < n; ++i) h[u] += q[u][i] * static_cast<long double>(p.d.z[i]);
  }
  project_out(q, res);
  long double tail = 0.0L;
  for (long double x : res) tail += x * x;
  // Rows as f'w <= c: f solves R' f = a (forward substitution).
  std::vector<std::vector<long double>> f;
  std::vector<long double> c;
  for (const CoefRow& row : p.rows) {
    const long double sign = row.upper ? 1.0L : -1.0L;
    std::vector<long double> g(k);
    for (std::size_t u = 0; u < k; ++u) {
      long double x = sign * row.a[static_cast<std::size_t>(s[u])];
      for (std::size_t t = 0; t < u; ++t) x -= rmat[t * k + u] * g[t];
      g[u] = x / rmat[u * k + u];
    }
    f.push_back(std::move(g));
    c.push_back(sign * row.rhs);
  }
  const std::size_t nr = f.size();
  std::vector<std::size_t> act;
  long double found = std::numeric_limits<long double>::infinity();
  auto visit = [&](auto&& self, std::size_t from, std::size_t size) -> bool {
    if (act.size() < size) {
      for (std::size_t r = from; r < nr; ++r) {
        if (pairs && !act.empty() && act.back() / 2 == r / 2) continue;
        act.push_back(r);
        const bool done = self(self, r + 1, size);
        act.pop_back();
        if (done) return true;
      }
      return false;
    }
    // (F F') mu = F h - c over the active rows, by elimination with partial pivoting.
    const std::size_t a = act.size();
    std::vector<long double> m(a * a), rhs(a), mu(a);
    for (std::size_t i = 0; i < a; ++i) {
      for (std::size_t j = 0; j < a; ++j) {
        for (std::size_t u = 0; u < k; ++u) m[i * a + j] += f[act[i]][u] * f[act[j]][u];
      }
      for (std::size_t u = 0; u < k; ++u) rhs[i] += f[act[i]][u] * h[u];
      rhs[i] -= c[act[i]];
    }
    for (std::size_t col = 0; col < a; ++col) {
      std::size_t piv = col;
      for (std::size_t i = col + 1; i < a; ++i) {
        if (std::fabs(m[i * a + col]) > std::fabs(m[piv * a + col])) piv = i;
      }
      if (!(std::fabs(m[piv * a + col]) > 1e-30L * std::fabs(m[col * a + col] + 1.0L))) return false;
      for (std::size_t j = 0; j < a; ++j) std::swap(m[col * a + j], m[piv * a + j]);
      std::swap(rhs[col], rhs[piv]);
      for (std::size_t i = col + 1; i < a; ++i) {
        const long double t = m[i * a + col] / m[col * a + col];
        for (std::size_t j = col; j < a; ++j) m[i * a + j] -= t * m[col * a + j];
        rhs[i] -= t * rhs[col];
      }
    }
    for (std::size_t i = a; i-- > 0;) {
      long double x = rhs[i];
      for (std::size_t j = i + 1; j < a; ++j) x -= m[i * a + j] * mu[j];
      mu[i] = x / m[i * a + i];
    }
    std::vector<long double> w = h;
    for (std::size_t i = 0; i < a; ++i) {
      for (std::size_t u = 0; u < k; ++u) w[u] -= mu[i] * f[act[i]][u];
    }
    for (std::size_t r = 0; r < nr; ++r) {
      long double v = 0.0L;
      for (std::size_t u = 0; u < k; ++u) v += f[r][u] * w[u];
      if (v > c[r] + 1e-12L * (1.0L + std::fabs(c[r]))) return false;
    }
    if (!std::all_of(mu.begin(), mu.end(), [](long double x) { return x >= 0.0L; })) return false;
    long double e = tail;
    for (std::size_t u = 0; u < k; ++u) e += (h[u] - w[u]) * (h[u] - w[u]);
    found = e;
    return true;
  };
  for (std::size_t size = 0; size <= std::min(k, nr); ++size) {
    if (visit(visit, 0, size)) break;
  }
  return found;
}

// A bounded output whose law leaves its bounds over the input box: the bounds at points of
// the box beyond the data bind hard, and the fits under them lie far above the free ones. The
// large sets of these candidates (powers, roots, logarithms and exponentials of two inputs on a
// narrow range) are too ill-conditioned for a bound from the Gram matrix: such a node is
// bounded by its fit from the data rows, under the rows where its free fit does not reach the
// best value (else it stays a close call and takes the record's level down to that fit). The
// refits of one size, each handed the record of the one before: the best subset, proven,
// against every subset under the rows (in long double) at every step, and the later refits
// settled from the record.
TEST(SubsetBranchAndBound, IllConditionedNodesUnderBindingRowsMatchEverySubset) {
  const trv::test::Data raw = trv::test::make_data(40, 2, 701, {}, 0.0);
  auto bases = [](double a, double b) {
    return std::vector<double>{1.0, a, b, a * a, b * b, a * a * a, b * b * b, std::sqrt(a), std::sqrt(b),
                               std::log(a), std::log(b), std::exp(a), std::exp(b), a * b, a * a * b * b};
  };
  // Inputs over [1, 1.36] (the drawn ones over [0.2, 2]).
  auto input = [](double u) { return 1.0 + 0.2 * (u - 0.2); };
  double zmin = INFINITY, zmax = -INFINITY;
  Problem p = two_input_problem(raw, [&](double u, double v) { return bases(input(u), input(v)); }, [&](double u, double v) {
    const double a = input(u), b = input(v);
    return 2.0 * a * a - 1.5 * std::log(b) + 0.5 * a * b + 0.05 * std::sin(17.0 * a + 7.0 * b);
  }, zmin, zmax);
  p.size = 6;
  p.bound = 1e5;
  // Points a little beyond the data's box, each held within [zmin, zmax].
  std::vector<CoefRow> added;
  for (const auto& [a, b] : std::vector<std::pair<double, double>>{{1.45, 0.95}, {0.95, 1.45}, {1.45, 1.45}, {0.95, 0.95}, {1.2, 0.95}, {1.45, 1.2}}) {
    std::vector<double> x;
    for (double v : bases(a, b)) x.push_back(std::stod(lr(v)));
    added.push_back({x, zmax, true});
    added.push_back({x, zmin, false});
  }
  const bool proof_only = trv::test::release_only("ill-conditioned nodes under binding rows: every subset");
  trv::solver::SubsetMemory memory;
  int recalled = 0;
  for (std::size_t k = 0; k <= added.size(); k += 2) {
    SCOPED_TRACE("rows " + std::to_string(k));
    p.rows.assign(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(k));
    memory.before = std::move(memory.after);
    Model m;
    const Result r = solve_after(p, m, memory);
    ASSERT_EQ(r.status, Status::optimal) << r.proof;
    recalled += from_record(r) ? 1 : 0;
    if (proof_only) continue;
    long double least = std::numeric_limits<long double>::infinity();
    std::vector<int> best;
    for (uint32_t mask = 0; mask < (1u << p.d.p); ++mask) {
      if (std::popcount(mask) != p.size) continue;
      std::vector<int> s;
      for (int j = 0; j < p.d.p; ++j) {
        if (mask & (1u << j)) s.push_back(j);
      }
      const long double v = least_under_rows(p, s, true);
      if (v < least) {
        least = v;
        best = s;
      }
    }
    ASSERT_TRUE(std::isfinite(static_cast<double>(least)));
    EXPECT_EQ(chosen(m, r.solutions[0].x), best);
    EXPECT_NEAR(r.solutions[0].objective, static_cast<double>(least), 1e-8 * (1.0 + static_cast<double>(least)));
  }
  EXPECT_GE(recalled, 3);
}

}  // namespace
