// What the callable interface refuses or repairs that the input file's reader would: counts that
// size arrays, option values outside their bounds, counts after their lists, labels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/run.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/vector_setters.h"
#include "support/store_fixture.h"

namespace trv {
namespace {

using LibraryChecks = StoreInTempDir;

// A problem of one input and one output, z = 2 x + 1 on four points.
void small_problem() {
  // An ASSERT that fails inside this void helper returns from the helper only, so a caller keeps
  // running after a failed setup.
  ASSERT_EQ(trv_set_int("ninputs", 1), 0);
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>{0}), 0);
  ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>{3}), 0);
  // The count goes in before the block it sizes, because a block is checked against the counts
  // already stored.
  ASSERT_EQ(trv_set_int("ndata", 4), 0);
  // The points are interleaved as (x, z) pairs, (0,1) (1,3) (2,5) (3,7), each with z = 2 x + 1: 4
  // points times (1 input + 1 output) gives 8 values.
  ASSERT_EQ(trv_set_realvec("data", std::vector<double>{0, 1, 1, 3, 2, 5, 3, 7}), 0);
  ASSERT_EQ(trv_set_int("usescratch", 0), 0);
  ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
}

TEST_F(LibraryChecks, CountsThatSizeArraysAreRefusedOutsideTheirBounds) {
  // Each count alone and after the counts it follows; nothing may be stored or sized.
  struct Case {
    const char* name;
    int value;
  };
  // ninputs and noutputs are refused at 0 as well, while the other counts are refused only below
  // zero (ndata 0 is taken at the end of the test); INT32_MIN checks the far end of the range.
  const Case cases[] = {{"ninputs", -1}, {"ninputs", 0},     {"noutputs", -3},  {"noutputs", 0},
                        {"ngroups", -1}, {"ncustombas", -2}, {"crncustom", -1}, {"mono", -1},
                        {"multi2", -1},  {"multi3", -7},     {"ratios", -1},    {"ndata", -1},
                        {"ndata", INT32_MIN}, {"npredata", -1}, {"nsample", -1}, {"ntestsets", -1},
                        {"nvalsets", -2}, {"nvars", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    // Each case starts from a fresh store, so a refusal cannot pass only because an earlier case
    // left a count or array behind.
    reset_store(s);
    EXPECT_EQ(trv_set_int(c.name, c.value), 8);
    EXPECT_EQ(s.trv_status_detail, 530);
    // A refused value must not count as given, or a later check would read the default as the
    // user's choice.
    EXPECT_FALSE(trv_keyword_defined(s, c.name));
    EXPECT_EQ(s.xmin.extent(), 0);
    EXPECT_EQ(s.monomialpower.extent(), 0);
  }
  reset_store(s);
  ASSERT_EQ(trv_set_int("noutputs", 2), 0);
  // noutputs is set first so the test can show that a refused ntrans leaves the value that
  // noutputs set, trv_nbase_outputs = 2, unchanged.
  EXPECT_EQ(trv_set_int("ntrans", -1), 8);
  EXPECT_FALSE(s.ntrans_defined);
  EXPECT_EQ(s.trv_nbase_outputs, 2);
  // Test-set counts are counts too.
  EXPECT_EQ(trv_set_intvec("ntestdata", std::vector<int>{-4}), 8);
  // Vector counts report detail 531, not the 530 of single counts, so a host can tell which kind
  // of setter refused.
  EXPECT_EQ(s.trv_status_detail, 531);
  EXPECT_FALSE(s.ntestdata_defined);
  EXPECT_EQ(trv_set_intvec("ntestsample", std::vector<int>{-1}), 8);
  // Zero points are a valid count; only negatives are refused.
  EXPECT_EQ(trv_set_int("ndata", 0), 0);
}

TEST_F(LibraryChecks, ARunWithRefusedNegativeCountsStillEndsCleanly) {
  // The host ignores the refusals and runs: the counts stand at their defaults, the data block
  // sized by them is refused too, and the run works on no points instead of touching memory.
  ASSERT_EQ(trv_set_int("ninputs", 1), 0);
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  EXPECT_EQ(trv_set_int("ndata", -5), 8);
  EXPECT_EQ(trv_set_int("nsample", -5), 8);
  ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>{0}), 0);
  ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>{1}), 0);
  // With ndata and nsample refused, the two values no longer fit the counts, and this setter
  // answers 17 rather than 8.
  EXPECT_EQ(trv_set_realvec("data", std::vector<double>{0, 1}), 17);
  ASSERT_EQ(trv_set_int("usescratch", 0), 0);
  ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
  // The run's own result is not checked here; the test only needs it to end and leave ndata at 0.
  trv_run();
  EXPECT_EQ(s.ndata, 0);
}

TEST_F(LibraryChecks, TheRunRefusesANegativeCountInTheStoreBeforeSizingAnything) {
  // A count that reached the store without its setter (a C++ host writing the store) is the run's
  // own check: code 8 before any array is sized from it.
  int Store::* const counts[] = {&Store::ndata,      &Store::nbank,     &Store::npredata,   &Store::nsample,
                                 &Store::ntestsets,  &Store::ntestdata, &Store::ntestsample, &Store::ngroups,
                                 &Store::ntrans,     &Store::ncustombas, &Store::crncustom, &Store::mono,
                                 &Store::multi2,     &Store::multi3,    &Store::ratios};
  for (size_t i = 0; i < std::size(counts); ++i) {
    SCOPED_TRACE(i);
    reset_store(s);
    small_problem();
    // The pointer to member writes -3 straight into the store and skips the setter, so the run's
    // own check is the only thing that can catch it; small_problem makes every other field valid.
    s.*counts[i] = -3;
    trv_run();
    EXPECT_EQ(s.trvstatus, 8);
    // Detail 534 marks the run's refusal, apart from the setter's 530.
    EXPECT_EQ(s.trv_status_detail, 534);
  }
}

TEST_F(LibraryChecks, OptionValuesAreHeldToTheInputFileBoundsWhenTheRunStarts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    bool real;
    double value;
    std::string why;      // second line, empty: accepted as set
    std::string setting;  // third line
    // This is the value left in the store, which can differ from the number in the message:
    // nulltol prints "Setting nulltol to 1" but must hold 1e-9. The 0.01f entry is widened from
    // float, so it is compared with 0.01 rounded to float.
    double expect;
  };
  const Case cases[] = {
      {"modeler", false, 0, "This is below allowable minimum for this option.", "Setting modeler to 3", 3},
      {"funform", false, 99, "This is above allowable maximum for this option.", "Setting funform to 1", 1},
      {"ncvf", false, 1, "This is below allowable minimum for this option.", "Setting ncvf to 5", 5},
      {"maxiter", false, -5, "This is below allowable minimum for this option.", "Setting maxiter to 1", 1},
      {"screener", false, -3, "This is below allowable minimum for this option.", "Setting screener to 0", 0},
      {"maxtime", true, nan, "Values that are not numbers are not allowable for this option.",
       "Setting maxtime to 1000", 1000},
      {"nulltol", true, nan, "Values that are not numbers are not allowable for this option.",
       "Setting nulltol to 1", 1e-9},
      {"tolsse", true, -1, "This is below allowable minimum for this option.", "Setting tolsse to 1", 1e-5},
      {"gsimaxi", true, -7, "This is below allowable minimum for this option.", "Setting gsimaxi to 10000", 10000},
      {"tolesterror", true, std::numeric_limits<double>::infinity(),
       "This is above allowable maximum for this option.", "Setting tolesterror to 9.99", 0.01f},
      {"snobfitresolution", true, nan, "Values that are not numbers are not allowable for this option.",
       "Setting snobfitresolution to 1", 1e-5},
      {"snobfitresolution", true, std::numeric_limits<double>::infinity(),
       "This is above allowable maximum for this option.", "Setting snobfitresolution to 1", 1e-5},
      {"snobfitresolution", true, 1e300, "This is above allowable maximum for this option.",
       "Setting snobfitresolution to 1", 1e-5},
      {"snobfitresolution", true, 0, "This is below allowable minimum for this option.",
       "Setting snobfitresolution to 1", 1e-5},
      {"snobfitresolution", true, 0.5, "", "", 0.5},
      {"seed", false, 5, "", "", 5},
      {"maxtime", true, 20, "", "", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_store(s);
    // The captured output is cleared so that the text searches below see only this run.
    out_.str("");
    small_problem();
    // Integer options get the value cast to int; every NaN and infinity case is marked real, so no
    // such cast happens.
    ASSERT_EQ(c.real ? trv_set_real(c.name, c.value) : trv_set_int(c.name, static_cast<int>(c.value)), 0);
    trv_run();
    EXPECT_EQ(s.trvstatus, 0) << out_.str();
    const std::string text = out_.str();
    const OptionDef* d = find_option(c.name);
    ASSERT_NE(d, nullptr);
    // The option's field holds either an int or a double pointer to member, and std::get picks the
    // one that its kind names; the result is read from the store as a double so both can be
    // compared the same way.
    const double now = d->kind == OptionKind::integer ? s.*std::get<int OptionValues::*>(d->field)
                                                      : s.*std::get<double OptionValues::*>(d->field);
    EXPECT_DOUBLE_EQ(now, c.expect);
    // With no reason given, the value must be kept as set and no warning may appear at all.
    if (c.why.empty()) {
      EXPECT_EQ(text.find("Supplied value for"), std::string::npos) << text;
      continue;
    }
    // The message is checked piece by piece: the name, the reason line, the replacement, and the
    // closing "and continuing."
    EXPECT_NE(text.find(" Supplied value for " + std::string(c.name) + " is "), std::string::npos) << text;
    EXPECT_NE(text.find(" " + c.why + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" " + c.setting), std::string::npos) << text;
    EXPECT_NE(text.find("and continuing.\n"), std::string::npos) << text;
    // The run goes on with the replacement and finds the model.
    EXPECT_NE(text.find("Z1 = 2"), std::string::npos) << text;
  }
}

TEST_F(LibraryChecks, VectorValuesThatAreNotNumbersAreRefused) {
  ASSERT_EQ(trv_set_int("ninputs", 2), 0);
  ASSERT_EQ(trv_set_int("noutputs", 2), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const char* name : {"tolmeanerror", "tolmaxerror", "tolabsmetric", "tolrelmetric", "xmin", "zmax"}) {
    // NaN sits in the second element behind a valid first, so the whole vector must be refused,
    // not stored up to the bad entry.
    EXPECT_EQ(trv_set_realvec(name, std::vector<double>{1e-3, nan}), 8) << name;
    EXPECT_EQ(s.trv_status_detail, 533);
    EXPECT_FALSE(trv_keyword_defined(s, name)) << name;
  }
  // After all the refusals, the second tolerance entry still reads 0.
  EXPECT_EQ(s.tolmeanerror(2), 0.0);
}

TEST_F(LibraryChecks, BlocksOfPointsWithValuesThatAreNotNumbersAreRefused) {
  // A NaN among the points was fitted: every least-squares method failed on it and the run ended
  // with code 67, blaming the optimizer. Each block is refused whole and stores nothing; the same
  // block with a number in its place is then taken and the run finds the model z = 2 x + 1.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> data{0, 1, 1, 3, 2, 5, 3, 7};
  struct Case {
    const char* name;
    std::vector<double> bad, good;  // one input, one output
  };
  // The two data cases put NaN in an x place and in a z place. testdata holds ntestdata 2 points
  // of (x, z), which makes 4 values.
  const Case cases[] = {{"data", {0, 1, nan, 3, 2, 5, 3, 7}, data},
                        {"data", {0, 1, 1, nan, 2, 5, 3, 7}, data},
                        {"xdata", {0, nan, 2, 3}, {0, 1, 2, 3}},
                        {"zdata", {1, 3, 5, nan}, {1, 3, 5, 7}},
                        {"testdata", {0.5, 2, nan, 4}, {0.5, 2, 1.5, 4}},
                        {"xpredata", {nan}, {1.5}}};
  for (const auto& c : cases) {
    const std::string name = c.name;
    // The index, &c - cases, tells the two "data" cases apart in the trace.
    SCOPED_TRACE(name + " " + std::to_string(&c - cases));
    reset_store(s);
    ASSERT_EQ(trv_set_int("ninputs", 1), 0);
    ASSERT_EQ(trv_set_int("noutputs", 1), 0);
    ASSERT_EQ(trv_set_realvec("xmin", std::vector<double>{0}), 0);
    ASSERT_EQ(trv_set_realvec("xmax", std::vector<double>{3}), 0);
    ASSERT_EQ(trv_set_int("ndata", 4), 0);
    ASSERT_EQ(trv_set_intvec("ntestdata", std::vector<int>{2}), 0);
    ASSERT_EQ(trv_set_int("npredata", 1), 0);
    ASSERT_EQ(trv_set_int("usescratch", 0), 0);
    ASSERT_EQ(trv_set_int("print_to_file", 0), 0);
    EXPECT_EQ(trv_set_realvec(c.name, c.bad), 8);
    EXPECT_EQ(s.trv_status_detail, 537);
    EXPECT_FALSE(trv_keyword_defined(s, c.name));
    // Refusing a block must not disturb the count that sized it.
    EXPECT_EQ(s.ndata, 4);
    ASSERT_EQ(trv_set_realvec(c.name, c.good), 0);
    // Each case supplies the blocks it did not test, so every run gets the same full problem:
    // training points, 2 test points and 1 prediction point.
    if (name == "xdata") {
      ASSERT_EQ(trv_set_realvec("zdata", std::vector<double>{1, 3, 5, 7}), 0);
    }
    if (name == "zdata") {
      ASSERT_EQ(trv_set_realvec("xdata", std::vector<double>{0, 1, 2, 3}), 0);
    }
    if (name == "testdata" || name == "xpredata") {
      ASSERT_EQ(trv_set_realvec("data", data), 0);
    }
    if (name != "testdata") {
      ASSERT_EQ(trv_set_realvec("testdata", std::vector<double>{0.5, 2, 1.5, 4}), 0);
    }
    if (name != "xpredata") {
      ASSERT_EQ(trv_set_realvec("xpredata", std::vector<double>{1.5}), 0);
    }
    trv_run();
    EXPECT_EQ(s.trvstatus, 0);
    // The fitted model for output 1 has two terms, matching z = 2 x + 1.
    EXPECT_EQ(s.modelsize(1), 2);
  }
}

TEST_F(LibraryChecks, PowerCountAfterItsListMustMatchIt) {
  ASSERT_EQ(trv_set_realvec("monomialpower", std::vector<double>{2, 3}), 0);
  // When the list comes first, the count must equal its length of 2: 3 and 1 both give 146 with
  // detail 532, and only 2 is taken, leaving the list as it was.
  EXPECT_EQ(trv_set_int("mono", 3), 146);
  EXPECT_EQ(s.trv_status_detail, 532);
  EXPECT_EQ(trv_set_int("mono", 1), 146);
  EXPECT_EQ(trv_set_int("mono", 2), 0);
  ASSERT_EQ(s.monomialpower.extent(), 2);
  EXPECT_EQ(s.monomialpower(1), 2.0);
  EXPECT_EQ(s.monomialpower(2), 3.0);
  EXPECT_EQ(s.mono, 2);
  // Count first, then a list of another length: refused as before.
  ASSERT_EQ(trv_set_int("ratios", 2), 0);
  EXPECT_EQ(trv_set_realvec("ratiopower", std::vector<double>{1, 2, 3}), 146);
  EXPECT_EQ(trv_set_realvec("ratiopower", std::vector<double>{1, 2}), 0);
}

TEST_F(LibraryChecks, LabelsFollowTheInputFileRule) {
  ASSERT_EQ(trv_set_int("ninputs", 2), 0);
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  struct Case {
    const char* label;
    int code;
  };
  // From these cases: a character other than a letter, digit or underscore gives 81; a first
  // character that is not a letter gives 80; a trv_ prefix in either case gives 133; "Sin" shows
  // that mixed case is taken.
  const Case cases[] = {{"a+b", 81}, {"z*2", 81}, {"1x", 80}, {"_x", 80}, {"trv_y", 133}, {"TRV_y", 133},
                        {"x.1", 81}, {"ok_1", 0}, {"Sin", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(trv_set_labels("zlabels", std::vector<std::string>{c.label}), c.code);
    if (c.code != 0) {
      // zlabels reports detail 406 and xlabels reports 402, so the detail names which list was
      // refused.
      EXPECT_EQ(s.trv_status_detail, 406);
      EXPECT_FALSE(s.zlabels_defined);
    } else {
      EXPECT_TRUE(s.zlabels_defined);
      // The flag is cleared so the next case's refusal check starts from an undefined list.
      s.zlabels_defined = false;
    }
    // The label under test goes second, after a valid "x1", so every entry is checked and not just
    // the first; the two labels match ninputs 2.
    EXPECT_EQ(trv_set_labels("xlabels", std::vector<std::string>{"x1", c.label}), c.code);
    if (c.code != 0) {
      EXPECT_EQ(s.trv_status_detail, 402);
    }
    s.xlabels_defined = false;
  }
}

}  // namespace
}  // namespace trv
