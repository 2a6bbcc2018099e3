// Problem set-up end to end: small input files read into the store, then the whole consistency
// check and set-up sequence, with the counts, flags, messages and values it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "util/console.h"
#include "util/process.h"
#include "util/random.h"
#include "control/store.h"
#include "control/timers.h"
#include "input/checks.h"
#include "input/reader.h"
#include "input/setup.h"

namespace fs = std::filesystem;

namespace trv {
namespace {

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store(store());
    old_ = set_console(&out_);
    std::string pattern = (fs::temp_directory_path() / "trevo-setup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = fs::canonical(pattern);
  }
  void TearDown() override {
    set_console(old_ == &std::cout ? nullptr : old_);
    reset_store(store());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Reads an input file's text; the reading must succeed.
  void read(const std::string& text) {
    std::istringstream in(text);
    s.cmdcount = 1;
    read_input_stream(s, in);
    ASSERT_EQ(s.trvstatus, 0) << out_.str();
    s.execution_dir = dir_.string();
    out_.str("");
  }
  // Reads, then runs the whole set-up.
  void setup(const std::string& text) {
    read(text);
    trv_check_input(s);
  }
  // Lines of the console since the last read, each without its leading blank.
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out_.str());
    for (std::string l; std::getline(in, l);) v.push_back(l.empty() ? l : l.substr(1));
    return v;
  }
  bool shown(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  fs::path script(const std::string& name) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\nexit 0\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  Store& s = store();
  std::ostringstream out_;
  std::ostream* old_ = nullptr;
  fs::path dir_;
};

TEST_F(SetupTest, GivenDataWithLogsMonomialsProductsAndRadialBases) {
  setup(R"(ninputs 2
noutputs 1
xmin 1 0
xmax 3 4
ndata 4
logfcns 1
mono 2
monomialpower 3 2
multi2 1
multi2power 1
grbfcns 1
begin_data
1 0 2
2 1 3
3 2 5
1.5 4 7
end_data
)");
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  // linear 1-2, log 3-4, monomials p=2: 5-6, p=3: 7-8, product p=1: 9, Gaussian 10-13, constant 14
  EXPECT_EQ(s.nbas, 14);
  EXPECT_EQ(s.nlogbas, 2);
  EXPECT_EQ(s.nmonobas, 4);
  EXPECT_EQ(s.nmulti2bas, 1);
  EXPECT_EQ(s.ngrbfbas, 4);
  EXPECT_EQ(s.nbas_lasso, 13);
  // X2 has the lower bound 0: no logarithm, and its monomials and the product X1*X2 go.
  const std::vector<int> gone = {4, 6, 8, 9};
  for (int k = 1; k <= s.nbas; ++k) {
    const bool off = std::find(gone.begin(), gone.end(), k) != gone.end();
    EXPECT_EQ(s.active(k) != 0, !off) << k;
  }
  EXPECT_EQ(s.nbas_usable, 10);
  EXPECT_EQ(s.nbasinitact, 10);
  EXPECT_EQ(s.maxterms(1), 10);
  EXPECT_EQ(s.enum1, 16384) << "binom(10, 5) is below the limit: no switch";
  EXPECT_EQ(s.enumall, 0);

  const std::vector<std::string> out = lines();
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0], "Checking input consistency and initializing data structures");
  EXPECT_EQ(out[1], "Warning: eliminating basis log(X2)");
  EXPECT_EQ(out[2], "Warning: eliminating basis " + s.bastext_f(6));
  EXPECT_EQ(out[3], "Warning: eliminating basis " + s.bastext_f(8));
  EXPECT_EQ(out[4], "Warning: eliminating basis " + s.bastext_f(9));

  // Basis values of data point 2 = (2, 1); eliminated and refused bases stay at preset.
  const double p = s.preset;
  const double expected[] = {2, 1, std::log(2.0), p, 4, p, 8, p, p, std::exp(-std::sqrt(2.0)), 1,
                             std::exp(-std::sqrt(2.0)), std::exp(-std::sqrt(9.25)), 1};
  for (int k = 1; k <= 14; ++k) EXPECT_DOUBLE_EQ(s.xij(2, k), expected[k - 1]) << k;
  EXPECT_EQ(s.xij.extent(1), 4);
  EXPECT_EQ(s.trv_point_error(3, 1), p);
  EXPECT_TRUE(s.xmin_scaled.empty()) << "the scaled bounds are released after the safety tests";
}

// The basis matrix of many points takes long to write the first time: a time budget used up there
// ends the set-up before the points' values are evaluated, however few the points.
TEST_F(SetupTest, ABudgetUsedUpWhileTheBasisValuesAreSetUpEndsThere) {
  read("ninputs 2\nnoutputs 1\nxmin 1 0\nxmax 3 4\nndata 3\nmonomialpower 2\n"
       "begin_data\n1 0 2\n2 1 3\n3 2 5\nend_data\n");
  trv_check_labels_bounds_powers(s);
  trv_setup_bases(s);
  trv_setup_expressions(s);
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  set_cpu_clock([] { return 1e9; });
  trv_setup_basis_values(s);
  set_cpu_clock({});
  EXPECT_EQ(s.trvstatus, 68);
  EXPECT_EQ(s.trv_status_detail, 89);
}

TEST_F(SetupTest, BankTestSetAndScaledPoints) {
  setup(R"(ninputs 2
noutputs 1
xmin 0 -10
xmax 10 10
xscaling 1
ndata 5
nbank 2
ntestdata 2
npredata 1
begin_data
1 -5 1
2 0 2
3 5 3
4 2 4
5 -2 5
end_data
begin_testdata
6 1 6
7 -1 7
end_testdata
begin_xpredata
2 2
end_xpredata
)");
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  EXPECT_EQ(s.ndata, 3);
  EXPECT_EQ(s.nbas, 3);
  EXPECT_EQ(s.xfactors(1), 10);
  EXPECT_EQ(s.xfactors(2), 20);
  // Data, bank and given test points are stored scaled; prediction points are not touched here.
  EXPECT_DOUBLE_EQ(s.xdata(1, 2), -0.25);
  EXPECT_DOUBLE_EQ(s.xbank(1, 1), 0.4);
  EXPECT_DOUBLE_EQ(s.xtestdata(2, 1), 0.7);
  EXPECT_DOUBLE_EQ(s.xpredata(1, 1), 2);
  EXPECT_DOUBLE_EQ(s.xij(3, 2), 0.25);
  EXPECT_EQ(s.xijbank.extent(2), 3);
  ASSERT_EQ(s.bank_null.extent(), 3);
  EXPECT_FALSE(s.bank_null(1));
  EXPECT_EQ(s.xijtest.extent(1), 1);
  EXPECT_EQ(s.sse_test.extent(1), 1);
  EXPECT_EQ(s.zmodel_test.extent(1), 2);
  // Banked points: no input counts as constant.
  EXPECT_FALSE(shown("Warning: excluding constant input X1"));
}

TEST_F(SetupTest, CustomBasesTransformationAndGroups) {
  setup(R"(ninputs 2
noutputs 2
ntrans 1
xmin 1 1
xmax 2 3
ncustombas 2
ngroups 1
ndata 3
begin_custombas
X1*x2
1/X2
end_custombas
begin_transforms
log(Z1) + X1
end_transforms
begin_data
1 1 2
2 2 4
1.5 3 8
end_data
begin_groups
1 lin 1 2
1 cust 2
end_groups
)");
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  EXPECT_EQ(s.nbas, 5);
  EXPECT_TRUE(s.fs_table_allocated);
  EXPECT_EQ(s.expr_table.size(), 3);
  EXPECT_TRUE(s.custombas.empty()) << "the texts are released once compiled";
  EXPECT_EQ(s.transforms(1), "log(z1) + x1");
  // The transformed output at the data points, from the unscaled values.
  EXPECT_DOUBLE_EQ(s.zdata(1, 2), std::log(2.0) + 1);
  EXPECT_DOUBLE_EQ(s.zdata(3, 2), std::log(8.0) + 1.5);
  // Custom bases at data point 2 = (2, 2).
  EXPECT_DOUBLE_EQ(s.xij(2, 3), 4);
  EXPECT_DOUBLE_EQ(s.xij(2, 4), 0.5);
  // Group 1 holds both linear bases and the second custom basis.
  const int member[] = {1, 1, 0, 1, 0};
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(s.grpbas(1, k), member[k - 1]) << k;
}

TEST_F(SetupTest, OutputBoundAndCustomConstraint) {
  rand_reset_states();
  setup(R"(ninputs 3
noutputs 2
xmin 0 0 0
xmax 1 2 4
ndata 4
crninitial 4
crncustom 1
begin_data
0.1 0.5 1 1 1
0.9 1.5 3 2 2
0.5 1 2 3 1
0.2 0.1 4 2 5
end_data
begin_zmax
1 10
1 12
end_zmax
begin_customcon
2 Z2 - X1
end_customcon
)");
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  ASSERT_EQ(s.crset.size(), 2u);
  EXPECT_EQ(s.crnviol, 6);
  EXPECT_TRUE(s.constrained(1));
  EXPECT_TRUE(s.constrained(2));
  // Twelve draws in all (4 points by 3 inputs), shared by both outputs.
  const double next = rand_mcg(s.seed);
  rand_reset_states();
  std::vector<double> u;
  for (int d = 0; d < 13; ++d) u.push_back(rand_mcg(s.seed));
  const double width[] = {1, 2, 4};
  for (const CRELEM& r : s.crset) {
    EXPECT_EQ(r.crndata, 4);
    EXPECT_EQ(r.nalloc, 4);
    for (int k = 1; k <= 4; ++k) {
      for (int i = 1; i <= 3; ++i) {
        EXPECT_DOUBLE_EQ(r.crxdata(k, i), width[i - 1] * u[static_cast<std::size_t>((k - 1) * 3 + i - 1)]);
        EXPECT_DOUBLE_EQ(r.crxij(k, i), r.crxdata(k, i)) << "linear bases at the bounding points";
      }
      EXPECT_EQ(r.crxij(k, s.nbas), 1.0);
      EXPECT_EQ(r.crflag(k), 1);
    }
  }
  EXPECT_EQ(s.crset[0].crtype(1), 2) << "upper bound only";
  EXPECT_EQ(s.crset[1].crtype(1), 4) << "custom constraint only";
  EXPECT_EQ(next, u[12]);
  EXPECT_EQ(s.crcust_vals.extent(), 4);
}

// Bounds that cross leave no feasible model: the set-up says so for that output only.
TEST_F(SetupTest, CrossedOrCloseOutputBoundsAreNamed) {
  setup("ninputs 1\nnoutputs 2\nzlabels y w\nxmin 0\nxmax 1\nzmin 3 0\nzmax 1 0\nndata 2\nbegin_data\n0 1 0\n1 2 0\nend_data\n");
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  EXPECT_TRUE(shown("Warning: ZMIN of output y is above its ZMAX; no model can keep both bounds.")) << out_.str();
  EXPECT_EQ(out_.str().find("output w is above"), std::string::npos) << "equal bounds are kept";
  EXPECT_TRUE(shown("Warning: ZMIN and ZMAX of output w are less than 100 CRTOL apart; its model may break them by "
                    "up to CRTOL. Scale the output (a transformation) or lower CRTOL."))
      << out_.str();
  // Bounds 100 CRTOL apart or more get no warning.
  reset_store(s);
  setup("ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nzmin 0\nzmax 1e-6\ncrtol 1e-8\nndata 2\nbegin_data\n0 1e-7\n1 2e-7\n"
        "end_data\n");
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  EXPECT_NE(out_.str().find("less than 100 CRTOL"), std::string::npos) << "CRTOL is at least 1e-5";
  reset_store(s);
  setup("ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nzmin 0\nzmax 0.1\nndata 2\nbegin_data\n0 0.01\n1 0.02\nend_data\n");
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  EXPECT_EQ(out_.str().find("CRTOL"), std::string::npos) << out_.str();
  // One bound alone: named where every value of the output lies within 100 CRTOL of it, on
  // either side.
  const struct {
    const char* bound;
    const char* data;
    const char* warning;
  } one_bound[] = {
      {"zmin 0", "0 1e-7\n1 3e-7\n", "the values of output z lie within 100 CRTOL of its ZMIN"},
      {"zmax 0", "0 -1e-7\n1 -3e-7\n", "the values of output z lie within 100 CRTOL of its ZMAX"},
      {"zmin 0", "0 1e-7\n1 0.5\n", nullptr},
      {"zmin -1", "0 1e-7\n1 3e-7\n", nullptr},
      // Values beyond the bound are near it only within 100 CRTOL too; far beyond it they are
      // not "within" it.
      {"zmin 0.05", "0 1e-7\n1 3e-7\n", "the values of output z lie within 100 CRTOL of its ZMIN"},
      {"zmin 1", "0 1e-7\n1 3e-7\n", nullptr},
      {"zmax -1", "0 1e-7\n1 3e-7\n", nullptr},
  };
  for (const auto& c : one_bound) {
    SCOPED_TRACE(std::string(c.bound) + " " + c.data);
    reset_store(s);
    out_.str("");
    setup(std::string("ninputs 1\nnoutputs 1\nzlabels z\nxmin 0\nxmax 1\n") + c.bound + "\nndata 2\nbegin_data\n" + c.data +
          "end_data\n");
    ASSERT_EQ(s.trvstatus, 0) << out_.str();
    if (c.warning)
      EXPECT_TRUE(shown(std::string("Warning: ") + c.warning +
                        "; its model may break it by up to CRTOL. Scale the output (a transformation) or lower CRTOL."))
          << out_.str();
    else
      EXPECT_EQ(out_.str().find("CRTOL"), std::string::npos) << out_.str();
  }
}

TEST_F(SetupTest, TrigonometricBasesAndConstrainedOutputs) {
  struct Case {
    const char* options;
    const char* custom;  // one custom basis, or ""
    int code, detail;
  };
  const Case cases[] = {
      {"sinfcns 1\n", "", 134, 251},
      {"cosfcns 1\n", "", 134, 252},
      {"", "sin(x1)", 134, 253},
      {"", "2*cos(x1+x2)", 134, 254},
      {"", "asin(x1/2) + sinh(x2)", 0, 0},
  };
  for (const Case& c : cases) {
    reset_store(s);
    std::string text = "ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\nndata 3\n" + std::string(c.options);
    if (*c.custom) text += "ncustombas 1\nbegin_custombas\n" + std::string(c.custom) + "\nend_custombas\n";
    text += "begin_data\n0.1 0.2 1\n0.5 0.9 2\n0.7 0.4 3\nend_data\nbegin_zmin\n1 0\nend_zmin\n";
    setup(text);
    EXPECT_EQ(s.trvstatus, c.code) << c.options << c.custom;
    EXPECT_EQ(s.trv_status_detail, c.detail) << c.options << c.custom;
  }
  // Without an output bound, trigonometric bases are fine.
  reset_store(s);
  setup("ninputs 1\nnoutputs 1\nxmin 0\nxmax 1\nndata 2\nsinfcns 1\nbegin_data\n0 1\n1 2\nend_data\n");
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_FALSE(s.constrained(1));
}

// An output value equal to the missing-value marker is no data: the point does not count for that
// output, nor for a transformation that reads it, which is not evaluated at the marker.
TEST_F(SetupTest, MissingGivenOutputsAreNoData) {
  setup("ninputs 1\nnoutputs 3\nntrans 1\nzlabels a b la\nxmin 0\nxmax 1\nndata 3\nbegin_transforms\nlog(a)\n"
        "end_transforms\nbegin_data\n0.2 1 -111111\n0.4 -111111 2\n0.6 3 4\nend_data\n"
        "ntestdata 1\nbegin_testdata\n0.5 -111111 5\nend_testdata\n");
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  const int expected[3][3] = {{1, 0, 1}, {0, 1, 0}, {1, 1, 1}};  // rows by outputs a, b, la
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(s.simulated(i, k), expected[i - 1][k - 1]) << i << " " << k;
  EXPECT_EQ(s.zdata(2, 3), s.preset);
  EXPECT_DOUBLE_EQ(s.zdata(3, 3), std::log(3.0));
  EXPECT_EQ(s.ztestdata(1, 3), s.preset);
}

TEST_F(SetupTest, Transformations) {
  struct Case {
    const char* transform;
    const char* extra;  // more options
    int code, detail;
    const char* line;  // a console line expected
  };
  const Case cases[] = {
      {"exp(z1*30)", "", 0, 0, "Warning: ignoring numerically unstable output Z2"},
      {"log(z1)", "", 126, 85, "Data point 2 cannot be evaluated."},
      {"z1 +(", "", 95, 84, ""},
      // a failure at a given test point names the set and the point within it
      {"log(z1)", "ntestdata 1\nbegin_testdata\n0.5 -1\nend_testdata\n", 126, 86,
       "Data point 1 of test set 1 cannot be evaluated."},
  };
  for (const Case& c : cases) {
    reset_store(s);
    const std::string z2 = std::string(c.transform) == "log(z1)" ? "-1" : "0.5";
    setup("ninputs 1\nnoutputs 2\nntrans 1\nxmin 0\nxmax 1\nndata 2\n" + std::string(c.extra) +
          "begin_transforms\n" + c.transform + "\nend_transforms\nbegin_data\n0.2 1\n0.6 " +
          (c.detail == 86 ? "1" : z2) + "\nend_data\n");
    EXPECT_EQ(s.trvstatus, c.code) << c.transform;
    EXPECT_EQ(s.trv_status_detail, c.detail) << c.transform;
    if (*c.line) {
      EXPECT_TRUE(shown(c.line)) << out_.str();
    }
    if (c.code == 126) {
      EXPECT_TRUE(shown("The transformation of output Z2 has no value there.")) << out_.str();
    }
  }
  // The unstable output is switched off for the run and counted as converged.
  reset_store(s);
  setup("ninputs 1\nnoutputs 2\nntrans 1\nxmin 0\nxmax 1\nndata 2\nbegin_transforms\nexp(z1*30)\nend_transforms\n"
        "begin_data\n0.2 0.1\n0.6 1\nend_data\n");
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_TRUE(s.ignore(2));
  EXPECT_TRUE(s.trv_converged(2));
  EXPECT_EQ(s.trv_nconverged, 1);
  EXPECT_DOUBLE_EQ(s.zdata(1, 2), std::exp(3.0)) << "points before the unstable one keep their value";
}

TEST_F(SetupTest, SyntaxErrorsOfCustomExpressions) {
  struct Case {
    std::string text;
    int code, detail;
    const char* line;
  };
  const Case cases[] = {
      {"ncustombas 1\nbegin_custombas\nx1*\nend_custombas\n", 79, 80, ""},
      {"crncustom 1\nbegin_customcon\n1 z1 +\nend_customcon\n", 84, 82, "Syntax error in custom constraint 1"},
      // a custom constraint names the inputs and its own output only
      {"crncustom 1\nbegin_customcon\n1 z1 - q\nend_customcon\n", 84, 82, "Syntax error in custom constraint 1"},
      // A label that begins with a function's name is read as the function: the hint names it.
      {"xlabels cost\nncustombas 1\nbegin_custombas\ncost*2\nend_custombas\n", 79, 80,
       "Hint: the label cost begins with the function name cos, which an expression reads in its place: give "
       "that variable another label"},
      {"zlabels Expense\ncrncustom 1\nbegin_customcon\n1 expense - x1\nend_customcon\n", 84, 82,
       "Hint: the label expense begins with the function name exp, which an expression reads in its place: "
       "give that variable another label"},
      // An output's label where the expression may not read it is an invalid element: the hint
      // says whose label it is and what the expression reads.
      {"noutputs 2\nzlabels Flow y\nncustombas 1\nbegin_custombas\nx1*flow\nend_custombas\n", 79, 80,
       "Hint: Flow is the label of an output: a custom basis reads the input labels only"},
      {"noutputs 2\nzlabels a b\ncrncustom 1\nbegin_customcon\n2 b - a\nend_customcon\n", 84, 82,
       "Hint: a is the label of another output: custom constraint 1 reads the input labels and the label of its "
       "output, b, only"},
      {"noutputs 3\nntrans 1\nzlabels a b c\nbegin_transforms\nlog(c)\nend_transforms\n", 95, 84,
       "Hint: c is the label of a transformed output: a transformation reads the input labels and the labels of "
       "the outputs that are not transformed"},
      // Forms the listing prints but expressions do not read, as a term copied from a model has them.
      {"ncustombas 1\nbegin_custombas\nLN(x1) * 2\nend_custombas\n", 79, 80,
       "Hint: the natural logarithm is written log( in an expression; the listing prints it as ln("},
      {"crncustom 1\nbegin_customcon\n1 z1 - x1 ^ -1\nend_customcon\n", 84, 82,
       "Hint: a sign stands only at the start of an expression or after (: write x^(-1) and 2*(-x), where the "
       "listing prints x^-1"},
  };
  for (const Case& c : cases) {
    reset_store(s);
    // Data rows hold two outputs where the case gives more than one (the third is transformed).
    const bool two = !c.text.starts_with("noutputs 1") && c.text.starts_with("noutputs");
    setup("ninputs 1\n" + std::string(two ? "" : "noutputs 1\n") + "xmin 0\nxmax 1\nndata 2\n" + c.text +
          "begin_data\n0.2 1" + (two ? " 1" : "") + "\n0.6 2" + (two ? " 2" : "") + "\nend_data\n");
    EXPECT_EQ(s.trvstatus, c.code) << c.text;
    EXPECT_EQ(s.trv_status_detail, c.detail) << c.text;
    if (*c.line) {
      EXPECT_TRUE(shown(c.line)) << out_.str();
    }
  }
}

TEST_F(SetupTest, SimulatorIsResolvedToAnAbsolutePath) {
  const fs::path sim = script("sim.sh");
  setup("ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\nusescratch 0\nsimulator sim.sh\n");
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  EXPECT_EQ(s.simulator_path, sim.string());
  EXPECT_EQ(s.simulator, "\"" + sim.string() + "\"");
  // A second run of the same problem in one process sets up the stored form again.
  trv_setup_programs(s);
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  EXPECT_EQ(s.simulator, "\"" + sim.string() + "\"");
  // No data and no sample size: the sample is set to the inputs (minpoints defaults to them).
  EXPECT_EQ(s.initialpoints, 2);
  EXPECT_EQ(s.nsample, 2);
  EXPECT_TRUE(shown("Setting INITIALPOINTS and NSAMPLE equal to 2"));
  EXPECT_FALSE(shown("Warning: excluding constant input X1")) << "a simulator makes no input constant";

  reset_store(s);
  setup("ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\nusescratch 0\nsimulator nosuch.sh\n");
  EXPECT_EQ(s.trvstatus, 123);
  EXPECT_EQ(s.trv_status_detail, 87);
  EXPECT_TRUE(shown("Simulator \"nosuch.sh\" is no executable file in the scratch or start directory, nor a program "
                    "on PATH."))
      << out_.str();

  reset_store(s);
  setup("ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\nusescratch 0\nsimulator python3 sim.py\n");
  EXPECT_EQ(s.trvstatus, 123);
  EXPECT_TRUE(shown("Simulator \"python3 sim.py\" is no executable file in the scratch or start directory, nor a "
                    "program on PATH. It is run without arguments and without a shell: name a script that runs the "
                    "command."))
      << out_.str();

  // A case started from another directory: the simulator beside the input file is not taken,
  // and the line says where it stands and why.
  fs::create_directory(dir_ / "case");
  script("case/beside.sh");
  reset_store(s);
  read("ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\nusescratch 0\nsimulator beside.sh\n");
  s.fname = (dir_ / "case" / "beside.trv").string();
  trv_check_input(s);
  EXPECT_EQ(s.trvstatus, 123);
  EXPECT_TRUE(shown("Simulator \"beside.sh\" is no executable file in the scratch or start directory, nor a program "
                    "on PATH. A file of that name stands beside the input file, in " + (dir_ / "case").string() +
                    ", but a relative name is taken from the directory TREVO was started in: give the simulator's "
                    "path, or start TREVO in that directory."))
      << out_.str();

  // A file that is not executable is not a simulator.
  std::ofstream(dir_ / "plain.sh") << "exit 0\n";
  fs::permissions(dir_ / "plain.sh", fs::perms::owner_read | fs::perms::owner_write);
  reset_store(s);
  setup("ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\nusescratch 0\nsimulator plain.sh\n");
  EXPECT_EQ(s.trvstatus, 123);
  EXPECT_TRUE(shown("Simulator \"plain.sh\": the file " + (dir_ / "plain.sh").string() +
                    " may not be executed (no execute permission)."))
      << out_.str();
}

TEST_F(SetupTest, InitialSampleSize) {
  setup("ninputs 5\nnoutputs 1\nxmin 0 0 0 0 0\nxmax 1 1 1 1 1\nminpoints 3\n");
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_EQ(s.initialpoints, 5);
  EXPECT_EQ(s.nsample, 5);
  EXPECT_TRUE(shown("Setting INITIALPOINTS and NSAMPLE equal to 5"));
  reset_store(s);
  setup("ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\nminpoints 7\nnsample 4\n");
  EXPECT_EQ(s.nsample, 4);
  EXPECT_FALSE(shown("Setting INITIALPOINTS and NSAMPLE equal to 7"));
}

// ---- External programs and the enumeration switch, on a store set up by hand -----------------

class ProgramsTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    prepare();
  }
  // A fresh store with one output whose term limit is still open.
  void prepare() {
    reset_store(s);
    s.noutputs = 1;
    ASSERT_EQ(trv_mem_ensure_i4(s.maxterms, 1), 0);
    s.maxterms(1) = -1;
    s.execution_dir = dir_.string();
  }
  void run() {
    out_.str("");
    trv_setup_programs(s);
    if (s.trvstatus == 0) trv_setup_gams_and_sample(s);
  }
};

TEST_F(ProgramsTest, EnumerationSwitch) {
  struct Case {
    int usable, builder, enumall, enum1;
    bool switched;
  };
  const Case cases[] = {
      {16, 1, -2, -2, false}, {17, 1, -2, -2, true},  {29, 1, -2, -2, true},  {30, 1, -2, -2, true},
      {31, 1, -2, -2, true},  {32, 1, -2, -2, false}, {20, 0, -2, -2, false}, {21, 0, -2, -2, true},
      {17, 1, -1, -2, false},  // always enumerate everything
      {17, 1, -2, 0, false},   // per-size enumeration off
      {17, 1, 131071, -2, false},  // 2^17 - 1 subsets are within the budget
      {17, 1, 131070, -2, true}, {1, 1, -2, 0, false},   {0, 1, -2, -2, false},
  };
  for (const Case& c : cases) {
    prepare();
    s.nbas_usable = c.usable;
    s.builder = c.builder;
    s.enumall = c.enumall;
    s.enum1 = c.enum1;
    run();
    ASSERT_EQ(s.trvstatus, 0);
    EXPECT_EQ(s.enum1 == -1, c.switched) << c.usable << " usable, builder " << c.builder;
    EXPECT_EQ(shown("Turning on enumeration."), c.switched) << c.usable;
    EXPECT_EQ(s.maxterms(1), c.usable);
  }
  // With the mixed-integer model choosing the size the switch is silent.
  prepare();
  s.nbas_usable = 17;
  s.solvemip = true;
  run();
  EXPECT_EQ(s.enum1, -1);
  EXPECT_FALSE(shown("Turning on enumeration."));
}

TEST_F(ProgramsTest, FullEnumerationBudgetBecomesTerms) {
  const int budgets[][2] = {{1000, 10}, {1500, 11}, {3, 2}, {1, 0}, {2147483647, 31}};
  for (const auto& b : budgets) EXPECT_EQ(trv_enumall_terms(b[0]), b[1]) << b[0];
  s.enumall = 1000;
  s.nbas_usable = 40;
  run();
  EXPECT_EQ(s.enumall, 10);
}

TEST_F(ProgramsTest, GamsAndPernoRoutes) {
  const std::string warning = "Warning: GAMS is not available for optimization.";
  // GAMS asked for but missing: every route to PERNO, and PERNO itself is then looked for.
  s.usegams = true;
  s.gams = (dir_ / "nosuch-gams").string();
  s.PERNOEXE = script("trvperno").string();
  run();
  EXPECT_TRUE(shown(warning));
  EXPECT_FALSE(s.usegams);
  EXPECT_TRUE(s.olrpno && s.crpno && s.mippno && s.lassopno);
  EXPECT_FALSE(s.olrgms || s.crgms || s.mipgms || s.lassogms);

  // GAMS found (an executable named by a path): every route through it.
  prepare();
  s.usegams = true;
  s.gams = script("gams").string();
  run();
  EXPECT_FALSE(shown(warning));
  EXPECT_TRUE(s.usegams);
  EXPECT_TRUE(s.olrgms && s.crgms && s.mipgms && s.lassogms);
  EXPECT_FALSE(s.olrpno || s.crpno || s.mippno || s.lassopno);
  // Named as one shell word (a path as a user may quote it): still found.
  prepare();
  s.usegams = true;
  s.gams = shell_quote(script("gams").string());
  run();
  EXPECT_FALSE(shown(warning));
  EXPECT_TRUE(s.usegams);

  // GAMS not asked for but one GAMS route on, and missing: the GAMS routes go off, the PERNO
  // options stay; PERNO missing as well switches its routes off silently (lassopno stays).
  prepare();
  s.mipgms = true;
  s.gams = (dir_ / "nosuch-gams").string();
  s.PERNOEXE = (dir_ / "nosuch-perno").string();
  s.solvemip = true;
  run();
  EXPECT_TRUE(shown(warning));
  EXPECT_FALSE(s.mipgms);
  EXPECT_FALSE(s.solvemip || s.olrpno || s.crpno || s.mippno);
  EXPECT_TRUE(s.lassopno);
}

TEST_F(ProgramsTest, SolverNamesAndOptionStrings) {
  s.gamssolver = "cplex";
  run();
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_EQ(s.gamsopts1, "");
  EXPECT_EQ(s.gamsopts2, "Sys12=1 ExecErr=1e9");

  struct Case {
    const char* solver;
    const char* nlp;
    int detail;
  };
  const Case refused[] = {
      {"cplex; rm -rf x", "perno", 905}, {"cplex", "baron opt", 906}, {"../bin/x", "perno", 905},
      {"cplex", "", 906},                {"c'x", "perno", 905},
  };
  for (const Case& c : refused) {
    prepare();
    s.gamssolver = c.solver;
    s.gamsnlpsolver = c.nlp;
    run();
    EXPECT_EQ(s.trvstatus, 8) << c.solver << " / " << c.nlp;
    EXPECT_EQ(s.trv_status_detail, c.detail);
    EXPECT_NE(out_.str().find("must be a solver name of letters, digits and underscores"), std::string::npos);
  }
  prepare();
  s.gamssolver = "Cplex_12";
  run();
  EXPECT_EQ(s.trvstatus, 0);
}

TEST_F(SetupTest, LassoAndLeastSquaresArrays) {
  setup(R"(ninputs 3
noutputs 1
xmin 0 0 0
xmax 1 1 1
ndata 4
lassopath 1
npenl 100
begin_data
0.1 0.2 0.3 1
0.4 0.5 0.6 2
0.7 0.8 0.9 3
0.2 0.9 0.5 4
end_data
)");
  ASSERT_EQ(s.trvstatus, 0) << out_.str();
  EXPECT_EQ(s.nbas, 4);
  EXPECT_EQ(s.npenl, 4) << "lasso path without a screener: no more penalties than bases";
  EXPECT_EQ(s.lasso_beta.extent(), 4);
  EXPECT_EQ(s.metric1lasso(1), std::numeric_limits<double>::max());
  EXPECT_EQ(s.gsi_maxbas, 4);
  EXPECT_EQ(s.gsimatrix.extent(1), 4);
  EXPECT_EQ(s.basidx(3), 3);
  EXPECT_EQ(s.nterms, 2147483647);
}

}  // namespace
}  // namespace trv
