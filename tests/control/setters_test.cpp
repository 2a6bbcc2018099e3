// Setting scalar options by name: codes, locations and effects.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "util/console.h"
#include "control/setters.h"
#include "control/store.h"
#include "support/store_fixture.h"

namespace trv {
namespace {

using SettersTest = StoreFixture;

// Only trailing blanks are ignored: a wrong case, a leading blank or a shortened name is unknown
// and gets 143 with detail 395, while an empty or all-blank name gets its own pair, 142 with 387.
TEST_F(SettersTest, NamesAreComparedExactly) {
  struct Case {
    const char* name;
    int code, detail;
  };
  const Case cases[] = {{"NINPUTS", 143, 395}, {" ninputs", 143, 395}, {"ninput", 143, 395},
                        {"", 142, 387},        {"   ", 142, 387},     {"groups", 143, 395}};
  for (const auto& c : cases) {
    // Clearing the detail before each case keeps a value left by the previous case from passing
    // the check.
    s.trv_status_detail = 0;
    EXPECT_EQ(trv_set_int(c.name, 2), c.code) << c.name;
    EXPECT_EQ(s.trv_status_detail, c.detail) << c.name;
    EXPECT_EQ(s.trvstatus, 0) << "a setter never writes the termination code";
  }
  // Setting the input count also sizes the per-input arrays, so xmin and xlabels get two entries
  // here.
  EXPECT_EQ(trv_set_int("ninputs   ", 2), 0);
  EXPECT_EQ(s.ninputs, 2);
  EXPECT_EQ(s.xmin.extent(), 2);
  EXPECT_EQ(s.xlabels.extent(), 2);
}

// A second call is refused with 64 and detail 388 even though it carries a new value, so a size
// cannot be changed once the arrays hang on it.
TEST_F(SettersTest, SizesAreFixedOnce) {
  for (const char* name : {"ninputs", "noutputs", "ngroups", "ncustombas", "crncustom"}) {
    EXPECT_EQ(trv_set_int(name, 3), 0) << name;
    EXPECT_EQ(trv_set_int(name, 4), 64) << name;
    EXPECT_EQ(s.trv_status_detail, 388);
  }
  // "nvars" writes the same count as "ninputs", so it is refused as a second setting and the count
  // stays 3.
  EXPECT_EQ(trv_set_int("nvars", 5), 64);
  EXPECT_EQ(s.ninputs, 3);
  EXPECT_EQ(trv_set_int("ntrans", 1), 0);
  EXPECT_EQ(trv_set_int("ntrans", 1), 64);
  // With three outputs and one transform the test expects two base outputs and five transform
  // entries.
  EXPECT_EQ(s.trv_nbase_outputs, 2);
  EXPECT_EQ(s.trans_vars.extent(), 5);
}

TEST_F(SettersTest, OutputCountFillsPerOutputDefaults) {
  // The per-output arrays do not exist yet, so the value 4 is dropped and only the defined flag
  // remains.
  EXPECT_EQ(trv_set_int("maxterms", 4), 0);  // no outputs yet: only the flag
  EXPECT_TRUE(s.maxterms_defined);
  // Giving the output count allocates the per-output arrays and fills them with defaults; the
  // earlier maxterms value is not replayed into them.
  ASSERT_EQ(trv_set_int("noutputs", 3), 0);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(s.maxterms(k), -1);
    EXPECT_EQ(s.tolrelmetric(k), 1e-6);
    EXPECT_EQ(s.tolmaxerror(k), 0.05);
    EXPECT_FALSE(s.constrained(k));
  }
  EXPECT_EQ(trv_set_int("maxterms", 4), 0);
  EXPECT_EQ(s.maxterms(3), 4);
}

TEST_F(SettersTest, CountsWithConditions) {
  // A bank size given before the data count is refused with 135 and detail 439.
  EXPECT_EQ(trv_set_int("nbank", 3), 135);
  EXPECT_EQ(s.trv_status_detail, 439);
  ASSERT_EQ(trv_set_int("ndata", 50), 0);
  // With 50 data points, a bank above 50 or below -1 is refused, and -1 takes all 50.
  EXPECT_EQ(trv_set_int("nbank", 51), 138);
  EXPECT_EQ(trv_set_int("nbank", -2), 138);
  EXPECT_EQ(trv_set_int("nbank", -1), 0);
  EXPECT_EQ(s.nbank, 50);
  s.data_defined = true;
  EXPECT_EQ(trv_set_int("nbank", 3), 137);

  // ntrans needs the output count first (97), must stay below it (147 for 3 of 2), and is refused
  // once zdata is defined (98).
  EXPECT_EQ(trv_set_int("ntrans", 1), 97);
  ASSERT_EQ(trv_set_int("noutputs", 2), 0);
  EXPECT_EQ(trv_set_int("ntrans", 3), 147);
  s.zdata_defined = true;
  EXPECT_EQ(trv_set_int("ntrans", 1), 98);

  // Zero keeps the default of 10 and leaves the option counted as not given.
  EXPECT_EQ(trv_set_int("maxsim", 0), 0);
  EXPECT_EQ(s.maxsim, 10);
  EXPECT_FALSE(s.maxsim_defined);
  EXPECT_EQ(trv_set_int("maxsim", 4), 0);
  EXPECT_EQ(s.maxsim, 4);
}

TEST_F(SettersTest, LogicalsAndAliases) {
  // keepscratch is stored inverted: 1 and 2 both keep scratch files, only 0 asks for removal, and
  // every call marks the option as given.
  const std::pair<int, bool> keep[] = {{1, false}, {2, false}, {0, true}};
  for (auto [v, removal] : keep) {
    EXPECT_EQ(trv_set_int("keepscratch", v), 0);
    EXPECT_EQ(s.removescratch, removal) << v;
    EXPECT_TRUE(s.removescratch_defined);
  }
  // A logical is true only for 1, so 2 reads as false.
  EXPECT_EQ(trv_set_int("debug", 2), 0);
  EXPECT_FALSE(s.debug);
  EXPECT_EQ(trv_set_int("debug", 1), 0);
  EXPECT_TRUE(s.debug);
  // These names are aliases that write screener, ncvf and ntestsets.
  EXPECT_EQ(trv_set_int("regularizer", 2), 0);
  EXPECT_EQ(s.screener, 2);
  EXPECT_TRUE(s.screener_defined);
  EXPECT_EQ(trv_set_int("ncvl", 7), 0);
  EXPECT_EQ(s.ncvf, 7);
  EXPECT_EQ(trv_set_int("nvalsections", 2), 0);
  EXPECT_EQ(s.ntestsets, 2);
  EXPECT_EQ(trv_set_int("funform", 99), 0);  // setters apply no bounds
  EXPECT_EQ(s.funform, 99);
}

TEST_F(SettersTest, RealSetter) {
  // The real setter knows "convepen"; "convpen" is unknown to it, with detail 396 rather than the
  // integer setter's 395.
  EXPECT_EQ(trv_set_real("convpen", 2.0), 143);
  EXPECT_EQ(s.trv_status_detail, 396);
  EXPECT_EQ(trv_set_real("convepen", 2.0), 0);
  EXPECT_EQ(s.convpen, 2.0);
  EXPECT_TRUE(s.convpen_defined);
  // An integer field set through the real setter is truncated, 7.9 to 7, and a huge value
  // saturates at 2147483647.
  EXPECT_EQ(trv_set_real("gsimaxi", 7.9), 0);
  EXPECT_EQ(s.gsimaxi, 7);
  EXPECT_EQ(trv_set_real("gsimaxi", 1e30), 0);
  EXPECT_EQ(s.gsimaxi, 2147483647);
  EXPECT_EQ(trv_set_real("sigma", -1.0), 0);
  EXPECT_TRUE(s.sigma_given);
  EXPECT_EQ(trv_set_real("snobfitresolution", 0.5), 0);
  EXPECT_TRUE(s.snobfitresolution_defined);
  // Integer names are not found by the real setter.
  EXPECT_EQ(trv_set_real("ninputs", 2), 143);
}

TEST_F(SettersTest, TextSetter) {
  // Leading blanks are dropped, and naming a trace file also switches tracing on and marks all
  // three flags.
  EXPECT_EQ(trv_set_string("tracefname", "  run.trc"), 0);
  EXPECT_EQ(s.tracefname, "run.trc");
  EXPECT_TRUE(s.trace);
  EXPECT_TRUE(s.trace_defined);
  EXPECT_TRUE(s.tracefname_defined);
  EXPECT_EQ(trv_set_string("gamsmiqcpsolver", "cplex"), 0);
  EXPECT_EQ(s.gamssolver, "cplex");
  // Both too long and empty are refused with 149; the 1500-character path that fits "gams"
  // overflows "simulator", so the fields differ in capacity.
  EXPECT_EQ(trv_set_string("simulator", std::string(9000, 'a')), 149);
  EXPECT_EQ(trv_set_string("simulator", ""), 149);
  EXPECT_EQ(s.trv_status_detail, 482);
  // A path longer than its field is refused, never cut to another name.
  EXPECT_EQ(trv_set_string("simulator", std::string(1500, 'a')), 149);
  EXPECT_EQ(s.simulator, "");
  EXPECT_EQ(trv_set_string("gams", std::string(1500, 'g')), 0);
  // An unknown text name gets 143 with a third detail, 397.
  EXPECT_EQ(trv_set_string("nosuch", "x"), 143);
  EXPECT_EQ(s.trv_status_detail, 397);
  // A control character would shift the lines of the files the value is written into.
  for (const char* bad : {"C:\\SNOBFIT\\\n 99", "a\rb", "tab\there", "del\x7f"}) {
    EXPECT_EQ(trv_set_string("snobfitpath", bad), 8) << bad;
    EXPECT_EQ(s.trv_status_detail, 535);
  }
  // An embedded NUL is refused like the other control characters, and every refused value leaves
  // the field at its default.
  EXPECT_EQ(trv_set_string("simin", std::string("in\0x", 4)), 8);
  EXPECT_EQ(s.snobfitpath, "C:\\SNOBFIT\\");
  EXPECT_EQ(s.simin, "input.txt");
}

// Once a run has started each setter still succeeds but leaves a detail of its own kind: 472
// integer, 473 real, 474 text.
TEST_F(SettersTest, AfterARunSettersNoteTheirLocation) {
  s.trv_run_started = true;
  EXPECT_EQ(trv_set_int("seed", 5), 0);
  EXPECT_EQ(s.trv_status_detail, 472);
  EXPECT_EQ(trv_set_real("maxtime", 5), 0);
  EXPECT_EQ(s.trv_status_detail, 473);
  EXPECT_EQ(trv_set_string("simin", "a"), 0);
  EXPECT_EQ(s.trv_status_detail, 474);
}

// Conversion truncates toward zero, clamps to the int range at both ends and maps NaN to 0.
TEST(SaturateToInt, Table) {
  const std::pair<double, int> cases[] = {{2.9, 2}, {-2.9, -2}, {3e9, 2147483647}, {-3e9, -2147483647 - 1},
                                          {std::nan(""), 0}};
  for (auto [v, expect] : cases) EXPECT_EQ(saturate_to_int(v), expect) << v;
}

}  // namespace
}  // namespace trv
