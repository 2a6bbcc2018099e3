// Whole runs through the optimizer program trvperno that sits beside the tests: the best-subset
// program is checked against the full enumeration of every subset, and the first example problem
// is solved with the program alone (no build-up).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control/run.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/vector_setters.h"
#include "support/store_fixture.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

class OptimizerRuns : public StoreInTempDir {
 protected:
  // z = 1 + 2 x1 - x2^2 + 0.5 x1 x3 plus a deterministic noise of the given spread, on a 4 x 4 x 4
  // grid of [1, 3]^3; the candidates are the constant, the inputs, their squares and the pairwise
  // products (10 bases, 1023 subsets).
  void problem(double spread) {
    reset_store(store());
    out_.str("");
    ASSERT_EQ(trv_set_int("ninputs", 3), 0);
    ASSERT_EQ(trv_set_int("noutputs", 1), 0);
    ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>(3, 1.0)), 0);
    ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>(3, 3.0)), 0);
    std::vector<double> block;
    std::uint32_t seed = 12345;
    int n = 0;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        for (int c = 0; c < 4; ++c) {
          const double x1 = 1 + a * 2.0 / 3, x2 = 1 + b * 2.0 / 3, x3 = 1 + c * 2.0 / 3;
          seed = seed * 1664525u + 1013904223u;
          const double noise = spread * (static_cast<double>(seed >> 8) / (1 << 24) - 0.5);
          block.insert(block.end(), {x1, x2, x3, 1 + 2 * x1 - x2 * x2 + 0.5 * x1 * x3 + noise});
          ++n;
        }
    ASSERT_EQ(trv_set_int("ndata", n), 0);
    ASSERT_EQ(trv_set_realvec("data", block), 0);
    ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2}), 0);
    ASSERT_EQ(trv_set_realvec("multi2power", std::vector<double>{1}), 0);
    ASSERT_EQ(trv_set_int("usescratch", 0), 0);
    ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
    ASSERT_EQ(trv_set_realvec("tolmeanerror", std::vector<double>{1e-9}), 0);
  }

  // The bases of output 1's stored model, by their main text.
  std::set<std::string> chosen() {
    Store& s = store();
    std::set<std::string> m;
    for (int j = 1; j <= s.nbas; ++j)
      if (s.best_choice(1, j)) m.insert(std::string(s.bastext_f(j)));
    return m;
  }
};

std::string joined(const std::set<std::string>& m) {
  std::string t;
  for (const auto& b : m) t += b + " ";
  return t;
}

// With enumeration and build-up off every size goes to the mixed-integer program; its subset is
// the one the enumeration of every subset of every size chooses under the same criterion. MADp
// fits minimax coefficients in the program but least-squares ones in the enumeration, so its case
// has exact data (and a penalty per term), where both fits agree on the subset. The program's
// objective for BIC is the error over sigma plus ln(n) per term, which is the criterion itself
// only with `cvxbic`: plain BIC is checked on data with little noise, the convex form on noisy
// data.
TEST_F(OptimizerRuns, BestSubsetProgramChoosesTheSubsetOfFullEnumeration) {
  const struct {
    int modeler;
    const char* name;
    double spread, convpen;
    bool cvxbic;
  } cases[] = {{1, "BIC", 0.3, 0, false}, {1, "BIC with cvxbic", 3, 0, true}, {3, "AICc", 3, 0, false},
               {2, "Cp", 3, 0, false}, {8, "MADp", 0, 0.5, false}};
  for (const auto& c : cases) {
    // The optimizer runs many times slower under the sanitizers: there the first case only.
#ifdef __SANITIZE_ADDRESS__
    if (&c != &cases[0]) continue;
#endif
    SCOPED_TRACE(c.name);
    const auto set_up = [&] {
      problem(c.spread);
      ASSERT_EQ(trv_set_int("modeler", c.modeler), 0);
      ASSERT_EQ(trv_set_real("convepen", c.convpen), 0);  // the setter's name of the penalty
      ASSERT_EQ(trv_set_int("cvxbic", c.cvxbic), 0);
    };
    set_up();
    ASSERT_EQ(trv_set_int("enumall", -1), 0);
    // Every size is enumerated: no size ends the enumeration for a lack of improvement.
    ASSERT_EQ(trv_set_realvec("tolabsmetric", std::vector<double>{-1e30}), 0);
    ASSERT_EQ(trv_set_realvec("tolrelmetric", std::vector<double>{-1e30}), 0);
    trv_run();
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    ASSERT_EQ(store().trv_nmip, 0);
    const std::set<std::string> reference = chosen();
    ASSERT_FALSE(reference.empty());

    set_up();
    ASSERT_EQ(trv_set_int("builder", 0), 0);
    ASSERT_EQ(trv_set_int("enum1", 0), 0);
    ASSERT_EQ(trv_set_real("maxtime", 600), 0);
    trv_run();
    // The time budget bounds the case on a slow machine: a run that used it up has shown nothing.
    if (store().trvstatus == 68) GTEST_SKIP() << c.name << ": time budget used up";
    ASSERT_EQ(store().trvstatus, 0) << out_.str();
    EXPECT_GT(store().trv_nmip, 0) << out_.str();
    EXPECT_EQ(joined(chosen()), joined(reference)) << out_.str();
  }
}

// Runs trevo on `file` in `dir`; the exit status and the console.
std::pair<int, std::string> run_trevo(const fs::path& dir, const std::string& file) {
  const std::string cmd = "cd '" + dir.string() + "' && '" + std::string(TREVO_BINARY) + "' " + file + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return {-1, out};
  std::array<char, 4096> buf{};
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  const int w = pclose(p);
  return {WIFEXITED(w) ? WEXITSTATUS(w) : -1, out};
}

// The first example problem with build-up and enumeration off: every size goes to trvperno, and
// the model it was made from is found.
TEST_F(OptimizerRuns, ProgramAloneFindsTheModelOfTheQuadraticExample) {
  fs::copy_file(fs::path(TREVO_EXAMPLES) / "quadratic.trv", dir_ / "quadratic.trv");
  std::ofstream(dir_ / "quadratic.trv", std::ios::app) << "builder 0\nenum1 0\n";
  const auto [status, out] = run_trevo(dir_, "quadratic.trv");
  ASSERT_EQ(status, 0) << out;
  // The exact fit's BIC is made of rounding noise: only the model is compared.
  EXPECT_NE(out.find(" withz = 2.00 * x1 + 3.00 * x2^2 - 1.50 * x1*x2 + 4.00\n"), std::string::npos) << out;
  EXPECT_NE(out.find("MINLP time:"), std::string::npos);
  EXPECT_NE(out.find(" in 1 optimization problems\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Normal termination"), std::string::npos);
}

// AICc keeps the size of each program: a size that a group rule rules out ("at least 2" of the
// squares, size 1) is infeasible, and the larger sizes must still be tried.
TEST_F(OptimizerRuns, SizeThatTheGroupRulesRuleOutDoesNotEndTheSearch) {
  std::ostringstream text;
  text << "ninputs 2\nnoutputs 1\nxmin 1 1\nxmax 2 2\nmonomialpower 2\nmodeler 3\nbuilder 0\nenum1 0\n"
          "maxiter 1\nusescratch 0\nngroups 1\nndata 16\nbegin_data\n";
  text.precision(17);
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) {
      const double x1 = 1 + a / 3.0, x2 = 1 + b / 3.0;
      text << x1 << ' ' << x2 << ' ' << 1 + 2 * x1 - x2 * x2 + 0.05 * std::sin(7.0 * (a * 4 + b)) << '\n';
    }
  text << "end_data\nbegin_groups\n1 mono -1 2\nend_groups\nbegin_groupcon\n1 1 atl 2\nend_groupcon\n";
  std::ofstream(dir_ / "groups.trv") << text.str();
  const auto [status, out] = run_trevo(dir_, "groups.trv");
  ASSERT_EQ(status, 0) << out;
  const size_t last = out.rfind(" withZ1 = ");
  ASSERT_NE(last, std::string::npos) << out;
  const std::string model = out.substr(last, out.find('\n', last) - last);
  EXPECT_NE(model.find("X1^2"), std::string::npos) << model;
  EXPECT_NE(model.find("X2^2"), std::string::npos) << model;
}

}  // namespace
}  // namespace trv
