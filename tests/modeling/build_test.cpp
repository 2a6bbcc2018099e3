// Model building for every output, whole runs on small given-data problems whose true form is known.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "control/console.h"
#include "control/run.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/vector_setters.h"
#include "support/store_fixture.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

class BuildTest : public StoreInTempDir {
 protected:
  // A problem on the box [1, 3]^n sampled on a grid, outputs from the given functions.
  void problem(int ninputs, const std::vector<std::function<double(const std::vector<double>&)>>& outputs,
               int per_axis = 5) {
    const int noutputs = static_cast<int>(outputs.size());
    ASSERT_EQ(trv_set_int("ninputs", ninputs), 0);
    ASSERT_EQ(trv_set_int("noutputs", noutputs), 0);
    ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>(ninputs, 1.0)), 0);
    ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>(ninputs, 3.0)), 0);
    std::vector<double> block;
    int npoints = 1;
    for (int i = 0; i < ninputs; ++i) npoints *= per_axis;
    for (int p = 0; p < npoints; ++p) {
      std::vector<double> x(ninputs);
      int q = p;
      for (int i = 0; i < ninputs; ++i) {
        x[i] = 1.0 + 2.0 * (q % per_axis) / (per_axis - 1);
        q /= per_axis;
      }
      block.insert(block.end(), x.begin(), x.end());
      for (const auto& f : outputs) block.push_back(f(x));
    }
    ASSERT_EQ(trv_set_int("ndata", npoints), 0);
    ASSERT_EQ(trv_set_realvec("data", block), 0);
    ASSERT_EQ(trv_set_int("usescratch", 0), 0);
    ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
    ASSERT_EQ(trv_set_realvec("tolmeanerror", std::vector<double>(noutputs, 1e-9)), 0);
  }

  // The stored model of output k as main basis text -> coefficient.
  std::map<std::string, double> model(int k) {
    Store& s = store();
    std::map<std::string, double> m;
    for (int j = 1; j <= s.nbas; ++j)
      if (s.best_choice(k, j)) m[std::string(s.bastext_f(j))] = s.best_beta(k, j);
    return m;
  }

  void expect_model(int k, const std::map<std::string, double>& expected) {
    const auto got = model(k);
    std::ostringstream all;
    for (const auto& [t, c] : got) all << t << " = " << c << "; ";
    ASSERT_EQ(got.size(), expected.size()) << all.str() << "\n" << out_.str();
    for (const auto& [t, c] : expected) {
      ASSERT_TRUE(got.count(t)) << t << " missing from " << all.str();
      EXPECT_NEAR(got.at(t), c, 1e-9 * std::max(1.0, std::fabs(c))) << t;
    }
  }

};

TEST_F(BuildTest, PolynomialWithProductsIsFoundExactly) {
  problem(2, {[](const std::vector<double>& x) { return 2 * x[0] + 3 * x[1] * x[1] - 1.5 * x[0] * x[1] + 4; }});
  ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2, 3}), 0);
  ASSERT_EQ(trv_set_realvec("multi2power", std::vector<double>{1}), 0);
  ASSERT_EQ(trv_set_realvec("ratiopower", std::vector<double>{1}), 0);
  ASSERT_EQ(trv_set_int("logfcns", 1), 0);
  trv_run();
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  expect_model(1, {{"X1", 2.0}, {"X2**2", 3.0}, {"X1*X2", -1.5}, {"1.00", 4.0}});
  EXPECT_NE(out_.str().find(" ----\n BIC = "), std::string::npos);
}

TEST_F(BuildTest, LogarithmAndExponentialAreFoundExactly) {
  problem(2, {[](const std::vector<double>& x) { return 3 * std::log(x[0]) - 0.5 * std::exp(x[1]) + 1; }});
  ASSERT_EQ(trv_set_int("logfcns", 1), 0);
  ASSERT_EQ(trv_set_int("expfcns", 1), 0);
  trv_run();
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  expect_model(1, {{"log(X1)", 3.0}, {"exp(X2)", -0.5}, {"1.00", 1.0}});
}

TEST_F(BuildTest, IgnoredOutputGetsNoModel) {
  problem(2, {[](const std::vector<double>& x) { return x[0] + x[1]; },
              [](const std::vector<double>& x) { return 2 * x[0] - x[1] + 7; }});
  ASSERT_EQ(trv_set_intvec("ignore", std::vector<int>{1, 0}), 0);
  trv_run();
  ASSERT_EQ(store().trvstatus, 0) << out_.str();
  EXPECT_TRUE(model(1).empty());
  expect_model(2, {{"X1", 2.0}, {"X2", -1.0}, {"1.00", 7.0}});
}

TEST_F(BuildTest, BuilderOffWithoutAMixedIntegerRouteEndsWith132) {
  problem(3, {[](const std::vector<double>& x) { return x[0] * x[1] + x[2]; }}, 4);
  ASSERT_EQ(trv_set_realvec("multi2power", std::vector<double>{1, 2}), 0);
  ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2, 3}), 0);
  ASSERT_EQ(trv_set_int("builder", 0), 0);
  ASSERT_EQ(trv_set_int("enum1", 0), 0);
  trv_run();
  EXPECT_EQ(store().trvstatus, 132) << out_.str();
}

TEST_F(BuildTest, ConstrainedOutputEndsCleanly) {
  problem(1, {[](const std::vector<double>& x) { return x[0]; }});
  ASSERT_EQ(trv_set_realvec("zmin", std::vector<double>{0.0}), 0);
  trv_run();
  EXPECT_EQ(store().trvstatus, 132) << out_.str();
}

}  // namespace
}  // namespace trv
