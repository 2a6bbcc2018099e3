// Consistency checks before model building: labels, bounds, data range, constant inputs, default
// arrays, scale factors, power lists, and the power-safety rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "util/console.h"
#include "control/setters.h"
#include "control/vector_setters.h"
#include "control/store.h"
#include "basis/power_safety.h"
#include "input/setup.h"

namespace trv {
namespace {

using Rows = std::vector<std::vector<double>>;

class ChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store(store());
    old_ = set_console(&out_);
  }
  void TearDown() override {
    set_console(old_ == &std::cout ? nullptr : old_);
    reset_store(store());
  }

  // A problem with the given input box and `outputs` outputs, nothing else given.
  void box(const std::vector<double>& lo, const std::vector<double>& hi, int outputs = 1) {
    ASSERT_EQ(trv_set_int("ninputs", static_cast<int>(lo.size())), 0);
    ASSERT_EQ(trv_set_int("noutputs", outputs), 0);
    for (std::size_t i = 0; i < lo.size(); ++i) {
      s.xmin(static_cast<int>(i) + 1) = lo[i];
      s.xmax(static_cast<int>(i) + 1) = hi[i];
    }
    s.xmin_defined = s.xmax_defined = true;
  }
  void data(const Rows& rows) {
    ASSERT_EQ(trv_set_int("ndata", static_cast<int>(rows.size())), 0);
    fill(s.xdata, rows);
  }
  void bank(const Rows& rows) {
    s.nbank = static_cast<int>(rows.size());
    fill(s.xbank, rows);
  }
  void fill(Array2<double>& a, const Rows& rows) {
    ASSERT_EQ(trv_mem_ensure_r8_2d(a, static_cast<int>(rows.size()), s.ninputs), 0);
    for (std::size_t k = 0; k < rows.size(); ++k)
      for (std::size_t i = 0; i < rows[k].size(); ++i) a(static_cast<int>(k) + 1, static_cast<int>(i) + 1) = rows[k][i];
  }
  static void labels(TextArray& a, const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) a(static_cast<int>(i) + 1) = texts[i];
  }
  void powers(Array1<double>& list, int& count, bool& defined, const std::vector<double>& values) {
    count = static_cast<int>(values.size());
    ASSERT_EQ(trv_mem_ensure_r8(list, count), 0);
    for (int k = 1; k <= count; ++k) list(k) = values[static_cast<std::size_t>(k) - 1];
    defined = true;
  }
  static std::vector<double> list_of(const Array1<double>& list, int count) {
    std::vector<double> v;
    for (int k = 1; k <= count; ++k) v.push_back(list(k));
    return v;
  }
  std::string take_output() {
    std::string t = out_.str();
    out_.str("");
    return t;
  }

  Store& s = store();
  std::ostringstream out_;
  std::ostream* old_ = nullptr;
};

TEST_F(ChecksTest, LabelsMustBeDistinctIgnoringCase) {
  struct Case {
    std::vector<std::string> x, z;  // empty: not supplied
    int code, detail;
    const char* lines;
  };
  const Case cases[] = {
      {{"Speed", "b"}, {"SPEED"}, 82, 75,
       " Found duplicate label Speed\n LABELS are identical for input variable 1 and output variable 1\n"},
      {{"a", "b", "A"}, {"z"}, 82, 387,
       " Found duplicate label a\n LABELS are identical for input variable 1 and input variable 3\n"},
      {{}, {"z", "Y", "y"}, 82, 388,
       " Found duplicate label Y\n LABELS are identical for output variable 2 and output variable 3\n"},
      // default input labels clash with a supplied output label
      {{}, {"x2", "q", "r"}, 82, 75,
       " Found duplicate label X2\n LABELS are identical for input variable 2 and output variable 1\n"},
      // the first pair in input order decides: (1, 4) before (2, 3)
      {{"p", "q", "Q", "P"}, {}, 82, 387,
       " Found duplicate label p\n LABELS are identical for input variable 1 and input variable 4\n"},
      {{"a", "b", "c"}, {"d"}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    reset_store(s);
    const int n = c.x.empty() ? 3 : static_cast<int>(c.x.size());
    const int m = c.z.empty() ? 1 : static_cast<int>(c.z.size());
    const std::size_t width = static_cast<std::size_t>(n);
    box(std::vector<double>(width, 1.0), std::vector<double>(width, 2.0), m);
    if (!c.x.empty()) {
      labels(s.xlabels, c.x);
      s.xlabels_defined = true;
    }
    if (!c.z.empty()) {
      labels(s.zlabels, c.z);
      s.zlabels_defined = true;
    }
    s.simulator_defined = true;  // no constant-input warnings in this table
    out_.str("");
    trv_check_labels_bounds_powers(s);
    EXPECT_EQ(s.trvstatus, c.code) << c.lines;
    EXPECT_EQ(s.trv_status_detail, c.detail) << c.lines;
    const std::string out = take_output();
    const std::string start = " Checking input consistency and initializing data structures\n";
    EXPECT_EQ(out, start + c.lines);
  }
  // With print_to_screen off the code is set and nothing is shown.
  reset_store(s);
  box({1, 1}, {2, 2});
  labels(s.xlabels, {"u", "U"});
  s.xlabels_defined = true;
  s.print_to_screen = false;
  trv_check_labels_bounds_powers(s);
  EXPECT_EQ(s.trvstatus, 82);
  EXPECT_EQ(take_output(), "");
}

TEST_F(ChecksTest, DefaultAndLowerCaseLabels) {
  box({1, 1}, {2, 2}, 2);
  labels(s.zlabels, {"Cost", "Yield"});
  s.zlabels_defined = true;
  s.simulator_defined = true;
  trv_check_labels_bounds_powers(s);
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_EQ(s.xlabels(1), "X1");
  EXPECT_EQ(s.xlabels(2), "X2");
  EXPECT_EQ(s.xlabels_lc(2), "x2");
  EXPECT_EQ(s.zlabels(1), "Cost");
  EXPECT_EQ(s.zlabels_lc(1), "cost");
  EXPECT_EQ(s.zlabels_lc(2), "yield");
}

TEST_F(ChecksTest, BoundsAndDataRange) {
  struct Case {
    std::vector<double> lo, hi;
    Rows data, banked;
    int code, detail;
    std::string line;  // the first error line, "" for none
  };
  const Case cases[] = {
      {{0, 5}, {1, 4}, {}, {}, 40, 76, " XMAX is smaller than XMIN for variable X2"},
      // a range that cannot be sampled or scaled: infinite, or wider than the largest double
      {{-1e308, 0}, {1e308, 1}, {}, {}, 8, 536,
       " XMIN and XMAX of variable X1 must be finite numbers whose difference is finite"},
      {{0, 0}, {1, INFINITY}, {}, {}, 8, 536,
       " XMIN and XMAX of variable X2 must be finite numbers whose difference is finite"},
      {{0, -INFINITY}, {1, 1}, {}, {}, 8, 536,
       " XMIN and XMAX of variable X2 must be finite numbers whose difference is finite"},
      {{-8e307, 0}, {8e307, 1}, {}, {}, 0, 0, ""},
      // a value equal to a bound is inside
      {{0, 0}, {1, 1}, {{0, 1}, {1, 0}}, {}, 0, 0, ""},
      {{0, 0}, {1, 1}, {{0, 0.5}, {0.5, 1.5}}, {}, 41, 77,
       " XDATA outside [XMIN, XMAX] range for variable X2 and data point 2"},
      // bank points are numbered after the data points
      {{0, 0}, {1, 1}, {{0, 0.5}, {0.5, 1}}, {{0.5, 0.5}, {-1, 0.5}}, 41, 77,
       " XDATA outside [XMIN, XMAX] range for variable X1 and data point 4"},
  };
  for (const Case& c : cases) {
    reset_store(s);
    box(c.lo, c.hi);
    if (!c.data.empty()) data(c.data);
    if (!c.banked.empty()) bank(c.banked);
    out_.str("");
    trv_check_labels_bounds_powers(s);
    EXPECT_EQ(s.trvstatus, c.code) << c.line;
    EXPECT_EQ(s.trv_status_detail, c.detail) << c.line;
    const std::string out = take_output();
    if (!c.line.empty()) {
      EXPECT_NE(out.find(c.line + "\n"), std::string::npos) << out;
    }
  }
  // The second line of a range error lists the bound, the value and the bound in full precision.
  reset_store(s);
  box({0}, {1});
  data({{1.25}});
  trv_check_labels_bounds_powers(s);
  EXPECT_NE(take_output().find(" Values read (xmin, xdata, xmax) =  0.000000000000000E+000"
                               "   1.25000000000000        1.00000000000000\n"),
            std::string::npos);
}

TEST_F(ChecksTest, ExcludedAndFixedInputsAreNotExamined) {
  // Input 1 is excluded by the user (its bounds may be reversed); input 2 has xmin = xmax and is
  // excluded silently, without switching the constant basis on.
  box({5, 3, 0}, {1, 3, 1});
  ASSERT_EQ(trv_mem_ensure_log(s.exclude, 3), 0);
  s.exclude(1) = 1, s.exclude(2) = 0, s.exclude(3) = 0;
  s.exclude_defined = true;
  s.constant = 0;
  data({{9, 3, 0.2}, {9, 3, 0.7}});
  trv_check_labels_bounds_powers(s);
  ASSERT_EQ(s.trvstatus, 0);
  EXPECT_TRUE(s.exclude(2));
  EXPECT_FALSE(s.exclude(3));
  EXPECT_EQ(s.constant, 0);
  EXPECT_EQ(s.trv_ninputs_active, 1);
  EXPECT_EQ(take_output().find("Warning"), std::string::npos);
}

TEST_F(ChecksTest, ConstantInputs) {
  struct Case {
    Rows data;
    bool simulator;
    bool banked;
    std::vector<bool> excluded;
  };
  const Case cases[] = {
      // no data, no bank, no simulator: every input is constant
      {{}, false, false, {true, true}},
      {{{0.5, 0.1}, {0.5 + 1e-10, 0.9}}, false, false, {true, false}},
      {{{0.5, 0.1}, {0.5 + 1e-8, 0.9}}, false, false, {false, false}},
      // with a simulator or banked points no input is reported constant
      {{{0.5, 0.1}, {0.5, 0.9}}, true, false, {false, false}},
      {{{0.5, 0.1}, {0.5, 0.9}}, false, true, {false, false}},
  };
  for (const Case& c : cases) {
    reset_store(s);
    box({0, 0}, {1, 1});
    s.constant = 0;
    if (!c.data.empty()) data(c.data);
    s.simulator_defined = c.simulator;
    if (c.banked) bank({{0.3, 0.3}});
    out_.str("");
    trv_check_labels_bounds_powers(s);
    ASSERT_EQ(s.trvstatus, 0);
    const std::string out = take_output();
    int warnings = 0;
    for (int i = 1; i <= 2; ++i) {
      EXPECT_EQ(s.exclude(i) != 0, c.excluded[static_cast<std::size_t>(i) - 1]) << i;
      if (c.excluded[static_cast<std::size_t>(i) - 1]) {
        ++warnings;
        EXPECT_NE(out.find(" Warning: excluding constant input X" + std::to_string(i) + "\n"), std::string::npos);
      }
    }
    // The constant basis is switched on once, by the first constant input.
    EXPECT_EQ(s.constant, warnings > 0 ? 1 : 0);
    std::size_t uses = 0;
    for (std::size_t p = out.find("Using constant basis instead"); p != std::string::npos;
         p = out.find("Using constant basis instead", p + 1))
      ++uses;
    EXPECT_EQ(uses, warnings > 0 ? 1u : 0u);
  }
}

TEST_F(ChecksTest, DefaultArraysAndScaling) {
  box({2, -10, 0}, {2.5, 10, 3}, 3);
  s.simulator_defined = true;
  ASSERT_EQ(trv_mem_ensure_log(s.ignore, 3), 0);
  s.ignore(1) = 0, s.ignore(2) = 1, s.ignore(3) = 1;
  s.ignore_defined = true;
  ASSERT_EQ(trv_mem_ensure_log(s.xisint, 3), 0);
  s.xisint(1) = 0, s.xisint(2) = 1, s.xisint(3) = 0;
  s.xisint_defined = true;
  s.zbounds_given = true;
  s.xscaling = true;
  trv_check_labels_bounds_powers(s);
  ASSERT_EQ(s.trvstatus, 0);

  EXPECT_EQ(s.trv_nconverged, 2);
  EXPECT_TRUE(s.trv_converged(2));
  EXPECT_FALSE(s.trv_converged(1));
  EXPECT_FALSE(s.zisint(3));
  EXPECT_EQ(s.extrapxmin(2), -10);
  EXPECT_EQ(s.extrapxmax(3), 3);
  EXPECT_EQ(s.snob_dx(1), 0.5 * 1e-5);
  EXPECT_EQ(s.snob_dx(2), 1.0);
  EXPECT_EQ(s.trv_snob_nreq, 9);
  EXPECT_EQ(s.sseolr(3), 1e50);
  // spread 0.5 is not above 1: factor 1; spread 20 gives 20
  EXPECT_EQ(s.xfactors(1), 1.0);
  EXPECT_EQ(s.xfactors(2), 20.0);
  EXPECT_EQ(s.xmin_scaled(2), -0.5);
  EXPECT_EQ(s.xmax_scaled(2), 0.5);
  EXPECT_EQ(s.xmax_scaled(3), 1.0);
  EXPECT_EQ(s.npairs, 3);
  EXPECT_EQ(s.ntriples, 1);
  EXPECT_EQ(s.nlinbas, 3);

  // Given factors are kept; without scaling the scaled bounds are the bounds.
  reset_store(s);
  box({0, 0}, {4, 8});
  s.simulator_defined = true;
  ASSERT_EQ(trv_mem_ensure_r8(s.xfactors, 2), 0);
  s.xfactors(1) = 2, s.xfactors(2) = -4;
  s.xfactors_defined = s.xscaling = true;
  trv_check_labels_bounds_powers(s);
  EXPECT_EQ(s.xmax_scaled(1), 2.0);
  EXPECT_EQ(s.xmax_scaled(2), -2.0);
  EXPECT_TRUE(s.extrapxmin.empty()) << "no output bounds: no extrapolation box";
}

// Output bounds are kept over the extrapolation box: a side given the wrong way round, or given
// beyond the input box's other side, would leave the optimizer's search an empty box (over which
// every model "keeps" its bounds) and is refused as a reversed input box is. Without output bounds
// the box serves the extrapolation report alone and is not examined; an excluded input never is.
TEST_F(ChecksTest, AReversedExtrapolationBoxOfBoundedOutputsIsRefused) {
  struct Case {
    const char* what;
    bool bounds, exclude_x2;
    std::vector<double> emin, emax;  // empty: not given
    int code;
  };
  const Case cases[] = {
      {"reversed", true, false, {0, 3}, {1, 2}, 40},
      {"lower side beyond the input box", true, false, {0, 5}, {}, 40},
      {"upper side below the input box", true, false, {}, {1, 0.5}, 40},
      {"a point", true, false, {0, 2}, {1, 2}, 0},
      {"wider than the input box", true, false, {-1, 0}, {2, 5}, 0},
      {"reversed, no output bounds", false, false, {0, 3}, {1, 2}, 0},
      {"reversed on an excluded input", true, true, {0, 3}, {1, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_store(s);
    box({0, 1}, {1, 4});
    s.simulator_defined = true;
    s.zbounds_given = c.bounds;
    if (c.exclude_x2) {
      ASSERT_EQ(trv_mem_ensure_log(s.exclude, 2), 0);
      s.exclude(1) = 0, s.exclude(2) = 1;
      s.exclude_defined = true;
    }
    if (!c.emin.empty()) {
      ASSERT_EQ(trv_set_realvec("extrapxmin", c.emin), 0);
    }
    if (!c.emax.empty()) {
      ASSERT_EQ(trv_set_realvec("extrapxmax", c.emax), 0);
    }
    out_.str("");
    trv_check_labels_bounds_powers(s);
    EXPECT_EQ(s.trvstatus, c.code);
    const std::string out = take_output();
    EXPECT_EQ(out.find(" EXTRAPXMAX is smaller than EXTRAPXMIN for variable X2\n") != std::string::npos, c.code == 40)
        << out;
  }
}

TEST_F(ChecksTest, PowerListsAreSortedAndCleaned) {
  struct Case {
    int family;  // 0 monomial, 1 two-input products, 2 three-input products, 3 ratios
    std::vector<double> in;
    bool constant, linfcns;
    std::vector<double> out;
    std::vector<std::string> messages;
  };
  const std::string w0 = " Warning: powers of 0 will be discarded from the set of basis functions.";
  const std::string w1 = " Warning: powers of 1 will be discarded from the set of basis functions.";
  const Case cases[] = {
      {0, {0, 0, 2}, false, true, {2}, {w0, " Hint: use option CONSTANT instead of powers of 0."}},
      {0, {0, 0, 2}, true, true, {2}, {w0}},
      {0, {2, 2, 2}, true, true, {2},
       {" Warning: eliminating duplicate monomial power 2.00000000000000",
        " Warning: eliminating duplicate monomial power 2.00000000000000"}},
      {0, {3, 1, 2}, true, false, {2, 3}, {w1, " Hint: use option LINFCNS instead of powers of 1."}},
      {0, {1, 0}, false, true, {}, {w0, " Hint: use option CONSTANT instead of powers of 0.", w1}},
      {0, {2, 2.00000000005}, true, true, {2},
       {" Warning: eliminating duplicate monomial power 2.00000000005000"}},
      {0, {2.0000001, 2, -0.5}, true, true, {-0.5, 2, 2.0000001}, {}},
      // products and ratios keep 0 and 1
      {1, {1, 0}, true, true, {0, 1}, {}},
      {2, {3, 1, 3}, true, true, {1, 3}, {" Warning: eliminating duplicate multi3power 3.00000000000000"}},
      {3, {-1, 0.5, -1}, true, true, {-1, 0.5}, {" Warning: eliminating duplicate ratio power -1.00000000000000"}},
      {1, {2, 2}, true, true, {2}, {" Warning: eliminating duplicate multi2power 2.00000000000000"}},
  };
  for (const Case& c : cases) {
    reset_store(s);
    box({1, 1, 1}, {2, 2, 2});
    s.simulator_defined = true;
    s.constant = c.constant ? 1 : 0;
    s.linfcns = c.linfcns;
    Array1<double>* lists[] = {&s.monomialpower, &s.multi2power, &s.multi3power, &s.ratiopower};
    int* counts[] = {&s.mono, &s.multi2, &s.multi3, &s.ratios};
    bool* flags[] = {&s.mono_defined, &s.multi2_defined, &s.multi3_defined, &s.ratios_defined};
    powers(*lists[c.family], *counts[c.family], *flags[c.family], c.in);
    out_.str("");
    trv_check_labels_bounds_powers(s);
    ASSERT_EQ(s.trvstatus, 0);
    const std::vector<double> got = list_of(*lists[c.family], *counts[c.family]);
    EXPECT_EQ(got, c.out) << "family " << c.family << " first power " << c.in[0];
    if (c.out.size() < c.in.size()) {
      EXPECT_EQ(lists[c.family]->extent(), std::max<int>(1, static_cast<int>(c.out.size())));
    }
    std::string expected = " Checking input consistency and initializing data structures\n";
    for (const std::string& m : c.messages) expected += m + "\n";
    EXPECT_EQ(take_output(), expected);
  }
}

TEST_F(ChecksTest, LogarithmsNeedAPositiveLowerBound) {
  for (bool limit : {true, false}) {
    reset_store(s);
    box({0.5, 0, -1}, {1, 1, 1});
    s.simulator_defined = true;
    s.logfcns = true;
    s.numlimitbasis = limit;
    // stale contents must not leak into the flags
    ASSERT_EQ(trv_mem_ensure_log(s.log_allowed, 3), 0);
    for (int i = 1; i <= 3; ++i) s.log_allowed(i) = 1;
    out_.str("");
    trv_check_labels_bounds_powers(s);
    ASSERT_EQ(s.trvstatus, 0);
    EXPECT_EQ(s.nlogbas, 3);
    EXPECT_TRUE(s.log_allowed(1));
    EXPECT_FALSE(s.log_allowed(2));
    EXPECT_FALSE(s.log_allowed(3));
    const std::string out = take_output();
    const std::string warnings = " Warning: eliminating basis log(X2)\n Warning: eliminating basis log(X3)\n";
    EXPECT_EQ(out.find(warnings) != std::string::npos, limit) << out;
    EXPECT_EQ(s.nbas_usable, 0) << "the log rule does not touch the usable count";
  }
}

TEST_F(ChecksTest, PrintedFormOutsideItsRangeBecomesTheMainForm) {
  for (int f : {-3, 0, 7, 100}) {
    reset_store(s);
    box({1}, {2});
    s.simulator_defined = true;
    ASSERT_EQ(trv_set_int("funform", f), 0);
    trv_check_labels_bounds_powers(s);
    EXPECT_EQ(s.funform, 1) << f;
  }
  reset_store(s);
  box({1}, {2});
  s.funform = 6;
  trv_check_labels_bounds_powers(s);
  EXPECT_EQ(s.funform, 6);
}

TEST_F(ChecksTest, StatusStopsTheChecksAtOnce) {
  // A label clash ends the checks before the bounds are examined: no bound error replaces it.
  box({5}, {1});
  labels(s.xlabels, {"a"});
  labels(s.zlabels, {"A"});
  s.xlabels_defined = s.zlabels_defined = true;
  trv_check_labels_bounds_powers(s);
  EXPECT_EQ(s.trvstatus, 82);
  EXPECT_TRUE(s.xmin_scaled.empty());
}

TEST_F(ChecksTest, MissingPointArraysAreRefusedNotRead) {
  box({0, 0}, {1, 1});
  ASSERT_EQ(trv_set_int("ndata", 4), 0);  // no data section behind the count
  trv_check_labels_bounds_powers(s);
  EXPECT_EQ(s.trvstatus, 144);
}

// ---- The power test -----------------------------------------------------------------------

TEST(PowerSafety, TruthTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, p, bound;
    bool monomial_unsafe, product_unsafe;
  };
  const Case cases[] = {
      {nan, 2, 1e10, true, true},
      {2, nan, 1e10, true, true},
      {2, 2, nan, true, true},
      {0, 2, 1e10, true, true},  // a bound of 0 guards negative and fractional powers
      {0, -1, 1e10, true, true},
      {3, 0, 1e10, true, true},
      {3, 1, 1e10, true, false},  // power 1: refused for monomials only
      {-3, 1, 1e10, true, false},
      {3, 2, 0, true, true},
      {3, 2, -1, true, true},
      {-2, 3, 1e10, false, false},
      {-2, 0.5, 1e10, true, true},
      {-2, 3e9, 1e10, true, true},  // not whole as a 32-bit integer
      {-1, -2147483648.0, 1e10, false, false},
      {-1, 2147483648.0, 1e10, true, true},
      {-10, 11, 1e10, true, true},  // |x|^p beyond the bound, negative base included
      {-10, 9, 1e10, false, false},
      {-0.5, -40, 1e10, true, true},
      {10, 11, 1e10, true, true},
      {10, 9, 1e10, false, false},
      {0.5, -40, 1e10, true, true},
      {0.5, -30, 1e10, false, false},
      {1e6, 2, 1e12, false, false},
      {1e6, 2, 1e11, true, true},
      {inf, 2, 1e10, true, true},
      {2, inf, 1e10, true, true},
      {-2, inf, 1e10, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trv_power_unsafe_bound(c.x, c.p, c.bound, PowerRule::monomial), c.monomial_unsafe)
        << c.x << "^" << c.p << " bound " << c.bound;
    EXPECT_EQ(trv_power_unsafe_bound(c.x, c.p, c.bound, PowerRule::product), c.product_unsafe)
        << c.x << "^" << c.p << " bound " << c.bound;
    if (c.bound == 1e10) {
      EXPECT_EQ(trv_power_unsafe(c.x, c.p, PowerRule::monomial), c.monomial_unsafe) << c.x << "^" << c.p;
    }
  }
}

// ---- The family rules at the corners of the box ----------------------------------------------

class EliminationTest : public ChecksTest {
 protected:
  // Lays out the basis slots of the families that the counts ask for, every one active with a
  // text "b<k>", as the basis-text generator would leave them.
  void slots() {
    const int n = s.ninputs;
    s.nexpbas = s.expfcns ? n : 0;
    s.nmonobas = s.mono * n;
    s.nmulti2bas = s.multi2 * s.npairs;
    s.nmulti3bas = s.multi3 * s.ntriples;
    s.nratiobas = 2 * s.npairs * s.ratios;
    s.nbas = s.nlinbas + s.nlogbas + s.nexpbas + s.nmonobas + s.nmulti2bas + s.nmulti3bas + s.nratiobas;
    ASSERT_EQ(trv_mem_ensure_c712(s.bastext_f, s.nbas), 0);
    ASSERT_EQ(trv_mem_ensure_log(s.active, s.nbas), 0);
    for (int k = 1; k <= s.nbas; ++k) {
      s.bastext_f(k) = "b" + std::to_string(k);
      s.active(k) = 1;
    }
    s.nbas_usable = s.nbas;
  }
  // The indices eliminated, from the warnings.
  std::vector<int> eliminated() {
    std::vector<int> ks;
    for (int k = 1; k <= s.nbas; ++k)
      if (!s.active(k)) ks.push_back(k);
    return ks;
  }
  void run() {
    s.simulator_defined = true;
    trv_check_labels_bounds_powers(s);
    ASSERT_EQ(s.trvstatus, 0);
    slots();
    out_.str("");
    trv_power_eliminations(s);
  }
};

TEST_F(EliminationTest, Exponentials) {
  box({0, 0, 0}, {23, 24, 2400});
  s.expfcns = true;
  run();
  // linear 1-3, exp 4-6: an upper bound of 23 keeps the exponential, 24 loses it
  EXPECT_EQ(eliminated(), (std::vector<int>{5, 6}));
  EXPECT_EQ(take_output(), " Warning: eliminating basis b5\n Warning: eliminating basis b6\n");
  EXPECT_EQ(s.nbas_usable, 4);

  // With the automatic factor the scaled bound counts: 2400 / 2400 = 1.
  reset_store(s);
  box({0, 0}, {24, 2400});
  s.expfcns = true;
  s.xscaling = true;
  run();
  EXPECT_TRUE(eliminated().empty());
}

TEST_F(EliminationTest, MonomialsAndProducts) {
  // Input 1 in [0, 2] has a bound of 0: every power basis that involves it goes.
  box({0, 1, -3}, {2, 50, -1});
  powers(s.monomialpower, s.mono, s.mono_defined, {2, 7});
  powers(s.multi2power, s.multi2, s.multi2_defined, {0, 1, 3});
  powers(s.multi3power, s.multi3, s.multi3_defined, {1});
  run();
  // linear 1-3; monomials p=2: 4-6, p=7: 7-9; products p=0: 10-12, p=1: 13-15, p=3: 16-18;
  // triples p=1: 19.
  //   p=2: x1 (bound 0) goes; 50^2 and (-3)^2 stay.
  //   p=7: x1 goes, 50^7 > 1e10 goes, (-3)^7 stays.
  //   products p=0 all go; p=1: pairs with x1 go, x2*x3 stays; p=3: x1 pairs go,
  //   (50*-3)^3 = -3.4e6 stays.
  //   triple p=1 involves x1: goes.
  EXPECT_EQ(eliminated(), (std::vector<int>{4, 7, 8, 10, 11, 12, 13, 14, 16, 17, 19}));
  EXPECT_EQ(s.nbas_usable, 19 - 11);
}

TEST_F(EliminationTest, PowerOneProductsStayUnlessABoundIsZero) {
  box({1, 2, -4}, {3, 5, -2});
  powers(s.multi2power, s.multi2, s.multi2_defined, {1});
  powers(s.multi3power, s.multi3, s.multi3_defined, {1});
  powers(s.ratiopower, s.ratios, s.ratios_defined, {1});
  run();
  EXPECT_TRUE(eliminated().empty()) << take_output();
}

TEST_F(EliminationTest, Ratios) {
  // x1 in [1, 2], x2 in [-1, 1], x3 in [0, 1]
  box({1, -1, 0}, {2, 1, 1});
  powers(s.ratiopower, s.ratios, s.ratios_defined, {-2, 2});
  run();
  // linear 1-3; ratios p=-2: 4 x1/x2, 5 x1/x3, 6 x2/x1, 7 x2/x3, 8 x3/x1, 9 x3/x2;
  //             p=2: 10 x1/x2, 11 x1/x3, 12 x2/x1, 13 x2/x3, 14 x3/x1, 15 x3/x2.
  // p=-2: x1/x2 (corner quotients -2..2, whole power) stays; every /x3 goes (bound 0); x2/x1 and
  //       x3/x* go, their numerators spanning 0.
  // p=2: every /x2 (denominator spanning 0) and /x3 goes; x2/x1 (corners -1, -0.5, 1, 0.5)
  //       stays; x3/x1 has the corner quotient 0 and goes.
  EXPECT_EQ(eliminated(), (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 13, 14, 15}));
}

TEST_F(EliminationTest, NothingWithoutTheLimitAndInactiveBasesAreSkipped) {
  box({0, 0}, {30, 30});
  s.expfcns = true;
  powers(s.monomialpower, s.mono, s.mono_defined, {2});
  s.numlimitbasis = false;
  run();
  EXPECT_TRUE(eliminated().empty());
  EXPECT_EQ(take_output(), "");

  reset_store(s);
  box({0, 0}, {30, 30});
  s.expfcns = true;
  s.simulator_defined = true;
  trv_check_labels_bounds_powers(s);
  slots();
  s.active(3) = 0;  // exp of input 1, already inactive
  s.nbas_usable = s.nbas - 1;
  out_.str("");
  trv_power_eliminations(s);
  EXPECT_EQ(take_output(), " Warning: eliminating basis b4\n");
  EXPECT_EQ(s.nbas_usable, s.nbas - 2);
}

}  // namespace
}  // namespace trv
