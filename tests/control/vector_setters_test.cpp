// Setting vectors, power lists, data blocks and labels by name: codes, locations and effects.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "util/console.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/vector_setters.h"

namespace trv {
namespace {

// Fixture that clears the shared store before and after each test and sends console output into
// out_, so a test can read what a setter printed. The wrappers only forward to the setters and
// return their codes, where 0 means the value was accepted.
class VectorSettersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store(s);
    // set_console returns the previous sink; it is kept so that TearDown can put it back.
    old_ = set_console(&out_);
  }
  void TearDown() override {
    // The console is restored before the store is cleared; when the previous sink was std::cout,
    // nullptr is passed instead of its address.
    set_console(old_ == &std::cout ? nullptr : old_);
    reset_store(s);
  }
  int realvec(const char* name, const std::vector<double>& v) { return trv_set_realvec(name, v); }
  int intvec(const char* name, const std::vector<int>& v) { return trv_set_intvec(name, v); }
  int labels(const char* name, const std::vector<std::string>& v) { return trv_set_labels(name, v); }
  // A problem of 2 inputs and the given outputs and points.
  void sizes(int noutputs, int ndata) {
    // A failed ASSERT here leaves only this helper, not the test that called it, so callers keep
    // running after a bad setup.
    ASSERT_EQ(trv_set_int("ninputs", 2), 0);
    ASSERT_EQ(trv_set_int("noutputs", noutputs), 0);
    ASSERT_EQ(trv_set_int("ndata", ndata), 0);
  }

  // Bound once to the global store, so tests read each setter's effect straight from its fields.
  Store& s = store();
  std::ostringstream out_;
  std::ostream* old_ = nullptr;
};

// Every regular entry: refused before its count, refused with the wrong length, accepted with
// the right one. 2 inputs and 3 outputs.
TEST_F(VectorSettersTest, CountedVectorTable) {
  // real picks realvec or intvec. per_input sets the expected length to ninputs (2) rather than
  // noutputs (3). The two locations are the trv_status_detail values for "count not given yet" and
  // "wrong length". flag points at the entry's defined member.
  struct Case {
    const char* name;
    bool real, per_input;
    int missing_code, missing_location, length_location;
    bool Store::*flag;
  };
  const Case cases[] = {
      {"maxterms", false, false, 90, 412, 446, &Store::maxterms_defined},
      {"ignore", false, false, 122, 413, 447, &Store::ignore_defined},
      {"zisint", false, false, 99, 414, 448, &Store::zisint_defined},
      {"exclude", false, true, 121, 415, 449, &Store::exclude_defined},
      {"xisint", false, true, 130, 416, 450, &Store::xisint_defined},
      {"xmin", true, true, 9, 400, 453, &Store::xmin_defined},
      {"xmax", true, true, 10, 401, 454, &Store::xmax_defined},
      {"extrapxmin", true, true, 59, 419, 455, &Store::extrapxmin_defined},
      {"extrapxmax", true, true, 60, 420, 456, &Store::extrapxmax_defined},
      {"zmin", true, false, 62, 417, 457, &Store::zmin_defined},
      {"zmax", true, false, 128, 418, 458, &Store::zmax_defined},
      {"tolmeanerror", true, false, 70, 407, 459, &Store::tolmeanerror_defined},
      {"tolmaxerror", true, false, 131, 410, 460, &Store::tolmaxerror_defined},
      {"tolabsmetric", true, false, 92, 411, 461, &Store::tolabsmetric_defined},
      {"tolrelmetric", true, false, 91, 409, 462, &Store::tolrelmetric_defined},
      {"xfactors", true, true, 11, 403, 463, &Store::xfactors_defined},
  };
  auto call = [&](const Case& c, int n) {
    return c.real ? realvec(c.name, std::vector<double>(n, 1.0)) : intvec(c.name, std::vector<int>(n, 1));
  };
  // No counts are set yet, so even a list of the right length is refused with the entry's own
  // code.
  for (const auto& c : cases) {
    EXPECT_EQ(call(c, c.per_input ? 2 : 3), c.missing_code) << c.name;
    EXPECT_EQ(s.trv_status_detail, c.missing_location) << c.name;
  }
  sizes(3, 4);
  for (const auto& c : cases) {
    const int n = c.per_input ? 2 : 3;
    // One value too many, for example 3 values for xmin with 2 inputs, returns 146 with location
    // 453 and leaves the defined flag false.
    EXPECT_EQ(call(c, n + 1), 146) << c.name;
    EXPECT_EQ(s.trv_status_detail, c.length_location) << c.name;
    EXPECT_FALSE(s.*(c.flag)) << c.name;
    EXPECT_EQ(call(c, n), 0) << c.name;
    EXPECT_TRUE(s.*(c.flag)) << c.name;
  }
  EXPECT_EQ(s.trvstatus, 0) << "a setter never writes the termination code";
  EXPECT_EQ(s.exclude.extent(), 2) << "per-input vectors have ninputs elements";
  // Indices start at 1, so xmax(2) is the last of the two per-input values.
  EXPECT_EQ(s.xmax(2), 1.0);
}

TEST_F(VectorSettersTest, LogicalsBoundsAndFactors) {
  sizes(3, 4);
  ASSERT_EQ(intvec("ignore", {1, 0, 2}), 0);
  EXPECT_TRUE(s.ignore(1));
  EXPECT_FALSE(s.ignore(2));
  EXPECT_FALSE(s.ignore(3));
  ASSERT_EQ(intvec("maxterms", {4, 5, 6}), 0);
  EXPECT_EQ(s.maxterms(3), 6);

  // Bounds mark every output as bounded, as the input file's lists do.
  ASSERT_EQ(realvec("zmax", {1, 2, 3}), 0);
  EXPECT_TRUE(s.zbounds_given);
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(s.zmax_given(k));
  EXPECT_FALSE(s.zmin_given(1));
  EXPECT_EQ(s.zmax(3), 3.0);

  // A zero factor is refused (39 at 402), but xscaling is already switched on by then; the defined
  // flag stays false.
  EXPECT_EQ(realvec("xfactors", {1, 0}), 39);
  EXPECT_EQ(s.trv_status_detail, 402);
  EXPECT_TRUE(s.xscaling);
  EXPECT_FALSE(s.xfactors_defined);
  EXPECT_EQ(realvec("xfactors", {2, 4}), 0);
  EXPECT_TRUE(s.xfactors_defined);
  EXPECT_EQ(s.xfactors(2), 4.0);
}

TEST_F(VectorSettersTest, PowerLists) {
  // When mono is not set yet, the list fixes it at its own length, here 3.
  ASSERT_EQ(realvec("monomialpower", {1, 2, 0.5}), 0);
  EXPECT_EQ(s.mono, 3);
  EXPECT_TRUE(s.mono_defined);
  EXPECT_TRUE(s.monomialpower_defined);
  EXPECT_EQ(s.monomialpower(3), 0.5);
  // Once the count is set, a list of another length is refused and changes nothing.
  EXPECT_EQ(realvec("monomialpower", {1, 2}), 146);
  EXPECT_EQ(s.trv_status_detail, 487);
  EXPECT_EQ(s.monomialpower(1), 1.0);
  EXPECT_EQ(realvec("monomialpower", {4, 5, 6}), 0);
  EXPECT_EQ(s.monomialpower(1), 4.0);

  // With multi2 given first, the list must match it: 3 values are refused and multi2 keeps 2.
  ASSERT_EQ(trv_set_int("multi2", 2), 0);
  EXPECT_EQ(realvec("multi2power", {1, 2, 3}), 146);
  EXPECT_FALSE(s.multi2power_defined);
  EXPECT_EQ(s.multi2, 2);
  EXPECT_EQ(realvec("multi2power", {1, 2}), 0);

  // Powers are stored as integers cut toward zero (2.9 to 2, -1.5 to -1). The list also sets prbf
  // to its length and marks prbfcns defined.
  ASSERT_EQ(realvec("prbfpower", {2.9, -1.5}), 0);
  EXPECT_EQ(s.prbf, 2);
  EXPECT_TRUE(s.prbfcns_defined);
  EXPECT_TRUE(s.prbfpower_defined);
  EXPECT_EQ(s.prbfpower(1), 2);
  EXPECT_EQ(s.prbfpower(2), -1);
}

TEST_F(VectorSettersTest, TestSetCounts) {
  // With no ntestsets given, only one count is allowed, so two values are refused at 451 and 452.
  EXPECT_EQ(intvec("ntestdata", {4, 6}), 146);
  EXPECT_EQ(s.trv_status_detail, 451);
  EXPECT_EQ(intvec("ntestsample", {4, 6}), 146);
  EXPECT_EQ(s.trv_status_detail, 452);
  EXPECT_FALSE(s.ntestdata_defined);
  // A single count is accepted and implies one test set, without marking ntestsets as defined.
  ASSERT_EQ(intvec("ntestsample", {5}), 0);
  EXPECT_EQ(s.ntestsets, 1) << "one test set when none was given";
  EXPECT_FALSE(s.ntestsets_defined);
  EXPECT_EQ(s.ntestsample, 5);

  reset_store(s);
  ASSERT_EQ(trv_set_int("ntestsets", 2), 0);
  // With 2 sets, the per-set counts are kept and their sum, 4 + 6 = 10, becomes ntestdata.
  ASSERT_EQ(intvec("ntestdata", {4, 6}), 0);
  EXPECT_EQ(s.ntestdata, 10);
  EXPECT_EQ(s.ntestdata_set(2), 6);
  EXPECT_TRUE(s.ntestdata_defined);
}

TEST_F(VectorSettersTest, DataBlockSplitsTheBank) {
  sizes(1, 10);
  ASSERT_EQ(trv_set_int("nbank", 3), 0);
  std::vector<double> v;
  // Row p is (x1, x2, z) = (p, 10p, 100p): 10 rows of 3 values make 30, and the pop_back leaves
  // 29, which is refused at 466 without touching the store.
  for (int p = 1; p <= 10; ++p) v.insert(v.end(), {p * 1.0, p * 10.0, p * 100.0});
  v.pop_back();
  EXPECT_EQ(realvec("data", v), 146);
  EXPECT_EQ(s.trv_status_detail, 466);
  EXPECT_EQ(s.ndata, 10) << "a refused block leaves the store unchanged";
  EXPECT_FALSE(s.data_defined);
  EXPECT_FALSE(s.xdata.allocated());

  // The 30th value becomes 1000. On acceptance the last nbank rows move to the bank: ndata drops
  // from 10 to 7, xbank(1,1) is row 8's x1 = 8, xbank(3,2) is row 10's x2 = 100, and zbank(3,1) is
  // 1000.
  v.push_back(1000.0);
  ASSERT_EQ(realvec("data", v), 0);
  EXPECT_EQ(s.ndata, 7);
  EXPECT_EQ(s.trv_nbank_left, 3);
  EXPECT_EQ(s.xdata.extent(1), 7);
  EXPECT_EQ(s.xdata(7, 2), 70.0);
  EXPECT_EQ(s.zdata(7, 1), 700.0);
  EXPECT_EQ(s.xbank(1, 1), 8.0);
  EXPECT_EQ(s.xbank(3, 2), 100.0);
  EXPECT_EQ(s.zbank(3, 1), 1000.0);
  ASSERT_EQ(s.bank_available.extent(), 3);
  for (int b = 1; b <= 3; ++b) EXPECT_TRUE(s.bank_available(b));
  EXPECT_EQ(s.zmodel(1, 1), s.preset);
  EXPECT_EQ(s.zmodel_bank(3, 1), s.preset);
  EXPECT_TRUE(s.simulated(7, 1));
  EXPECT_EQ(s.buildtime.extent(), 1);

  // One split only: no second data block of any kind.
  EXPECT_EQ(realvec("data", v), 139);
  EXPECT_EQ(s.trv_status_detail, 423);
  EXPECT_EQ(realvec("xdata", std::vector<double>(20)), 26);
  EXPECT_EQ(s.trv_status_detail, 485);
  EXPECT_EQ(realvec("zdata", std::vector<double>(10)), 27);
  EXPECT_EQ(s.trv_status_detail, 486);
  EXPECT_EQ(s.ndata, 7);
}

TEST_F(VectorSettersTest, SeparateBlocksLowerTheCountOnce) {
  sizes(1, 10);
  ASSERT_EQ(trv_set_int("nbank", 3), 0);
  // x holds rows (p, -p) and z holds 10p for p = 1..10.
  std::vector<double> x(20), z(10);
  for (int p = 1; p <= 10; ++p) {
    x[2 * (p - 1)] = p;
    x[2 * (p - 1) + 1] = -p;
    z[p - 1] = 10.0 * p;
  }
  // xdata already lowers ndata to 7, yet zdata must still bring all 10 values (7 are refused at
  // 467); it neither lowers ndata again nor moves a second bank.
  ASSERT_EQ(realvec("xdata", x), 0);
  EXPECT_EQ(s.ndata, 7);
  EXPECT_EQ(realvec("zdata", std::vector<double>(7)), 146);
  EXPECT_EQ(s.trv_status_detail, 467);
  ASSERT_EQ(realvec("zdata", z), 0);
  EXPECT_EQ(s.ndata, 7);
  // Row 10 goes to bank row 3 (x2 = -10), and row 8's z = 80 starts the output bank.
  EXPECT_EQ(s.xbank(3, 2), -10.0);
  EXPECT_EQ(s.zdata(7, 1), 70.0);
  EXPECT_EQ(s.zbank(1, 1), 80.0);
  EXPECT_EQ(s.trv_nbank_left, 3);
  EXPECT_EQ(realvec("data", std::vector<double>(30)), 26);
  EXPECT_EQ(s.trv_status_detail, 421);
  EXPECT_EQ(realvec("xdata", x), 140);
  EXPECT_EQ(realvec("zdata", z), 141);
}

TEST_F(VectorSettersTest, TransformedOutputsAreNotGiven) {
  sizes(3, 2);
  ASSERT_EQ(trv_set_int("ntrans", 1), 0);
  // With one of the 3 outputs transformed, each row carries 2 inputs and 2 outputs: 2 rows of 4
  // make 8 values. The third output is left at preset.
  ASSERT_EQ(realvec("data", {1, 2, 3, 4, 5, 6, 7, 8}), 0);
  EXPECT_EQ(s.zdata(2, 2), 8.0);
  EXPECT_EQ(s.zdata(2, 3), s.preset);
  ASSERT_EQ(intvec("ntestdata", {2}), 0);
  // Test rows follow the same layout, so 2 rows need 8 values and 10 are refused at 464. The test
  // error array still has a column for each of the 3 outputs.
  EXPECT_EQ(realvec("testdata", std::vector<double>(10)), 146);
  EXPECT_EQ(s.trv_status_detail, 464);
  ASSERT_EQ(realvec("testdata", {1, 2, 3, 4, 5, 6, 7, 8}), 0);
  EXPECT_TRUE(s.testdata_defined);
  EXPECT_EQ(s.xtestdata(2, 2), 6.0);
  EXPECT_EQ(s.ztestdata(2, 2), 8.0);
  EXPECT_EQ(s.trv_test_error.extent(2), 3);
}

// Blocks whose counts are not given yet are refused (with the code the input file gives for the
// same section), and so is a bank that no longer fits.
TEST_F(VectorSettersTest, BlocksNeedTheirCounts) {
  struct Case {
    const char* name;
    int code, location;
  };
  const Case no_counts[] = {{"data", 17, 424}, {"xdata", 19, 428},   {"zdata", 21, 431},
                            {"testdata", 52, 430}, {"xpredata", 100, 435}};
  // Empty lists show the order of the checks: the point count first, then noutputs, then ninputs.
  for (const auto& c : no_counts) {
    EXPECT_EQ(realvec(c.name, {}), c.code) << c.name;
    EXPECT_EQ(s.trv_status_detail, c.location) << c.name;
  }
  // A count of 0 still counts as given, which moves the refusals on to the next missing count.
  ASSERT_EQ(trv_set_int("ndata", 0), 0);
  ASSERT_EQ(trv_set_int("npredata", 1), 0);
  ASSERT_EQ(intvec("ntestdata", {0}), 0);
  const Case no_outputs[] = {{"data", 16, 425}, {"zdata", 20, 432}, {"testdata", 16, 431}};
  for (const auto& c : no_outputs) {
    EXPECT_EQ(realvec(c.name, {}), c.code) << c.name;
    EXPECT_EQ(s.trv_status_detail, c.location) << c.name;
  }
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  const Case no_inputs[] = {{"data", 15, 426}, {"xdata", 18, 429}, {"testdata", 15, 432}, {"xpredata", 102, 436}};
  for (const auto& c : no_inputs) {
    EXPECT_EQ(realvec(c.name, {}), c.code) << c.name;
    EXPECT_EQ(s.trv_status_detail, c.location) << c.name;
  }
  ASSERT_EQ(trv_set_int("ninputs", 2), 0);
  // xpredata needs npredata times ninputs values, here 1 x 2 = 2.
  EXPECT_EQ(realvec("xpredata", {1}), 146);
  EXPECT_EQ(s.trv_status_detail, 465);
  ASSERT_EQ(realvec("xpredata", {1, 2}), 0);
  EXPECT_EQ(s.xpredata(1, 2), 2.0);

  ASSERT_EQ(trv_set_int("ndata", 5), 0);
  ASSERT_EQ(trv_set_int("nbank", 4), 0);
  // Each count is accepted on its own. The clash of nbank 4 with ndata 2 only shows when data
  // arrives: 138 at 489, with ndata unchanged.
  ASSERT_EQ(trv_set_int("ndata", 2), 0);  // the bank no longer fits
  EXPECT_EQ(realvec("data", std::vector<double>(6)), 138);
  EXPECT_EQ(s.trv_status_detail, 489);
  EXPECT_EQ(s.ndata, 2);
}

TEST_F(VectorSettersTest, Labels) {
  // Labels before their counts are refused (12 and 13). ylabels is an unknown name (143), and a
  // name set earlier as a number returns 64 before any length check.
  EXPECT_EQ(labels("xlabels", {"a"}), 12);
  EXPECT_EQ(s.trv_status_detail, 404);
  EXPECT_EQ(labels("zlabel", {"a"}), 13);
  EXPECT_EQ(s.trv_status_detail, 405);
  sizes(1, 4);
  EXPECT_EQ(labels("ylabels", {"a"}), 143);
  EXPECT_EQ(s.trv_status_detail, 403);
  EXPECT_EQ(labels("ninputs", {"a"}), 64) << "any name already given is answered first";
  EXPECT_EQ(s.trv_status_detail, 390);
  // One label per member: labels that were not passed are never read.
  EXPECT_EQ(labels("xlabels", {"a"}), 146);
  EXPECT_EQ(s.trv_status_detail, 488);
  // A blank second label is refused at 402, but the first label is already stored; the defined
  // flag stays false.
  EXPECT_EQ(labels("xlabels", {"first", "  "}), 142);
  EXPECT_EQ(s.trv_status_detail, 402);
  EXPECT_EQ(s.xlabels(1), "first");
  EXPECT_FALSE(s.xlabels_defined);

  const std::string long_label = "L" + std::string(199, 'x');
  // The singular name is accepted as well. Labels are trimmed of blanks and cut to 128 characters.
  ASSERT_EQ(labels("xlabel", {"  Temp  ", long_label}), 0);
  EXPECT_EQ(s.xlabels(1), "Temp");
  EXPECT_EQ(s.xlabels(2), long_label.substr(0, 128));
  EXPECT_TRUE(s.xlabels_defined);
  EXPECT_EQ(labels("xlabels", {"a", "b"}), 64);
  EXPECT_EQ(labels("zlabels", {""}), 142);
  EXPECT_EQ(s.trv_status_detail, 406);
  ASSERT_EQ(labels("zlabels", {"Yield"}), 0);
  EXPECT_EQ(s.zlabels(1), "Yield");
}

TEST_F(VectorSettersTest, NamesAndAfterRun) {
  struct Case {
    char routine;  // i, r or l
    const char* name;
    int code, location;
  };
  const Case cases[] = {
      {'i', "", 149, 483},         {'r', "   ", 142, 393},      {'l', "", 142, 389},
      {'i', "nvaldata", 143, 398}, {'i', "nvalsample", 143, 398}, {'r', "xfactor", 143, 399},
      {'i', "XISINT", 143, 398},   {'r', " xmin", 143, 399},
  };
  for (const auto& c : cases) {
    // The routine letter picks the setter. An empty name sent to intvec gives 149 at 483, while
    // blank names give 142. Upper-case names and names with leading blanks are not matched, so
    // they are answered as unknown (143).
    const int got = c.routine == 'i' ? intvec(c.name, {1}) : c.routine == 'r' ? realvec(c.name, {1}) : labels(c.name, {"a"});
    EXPECT_EQ(got, c.code) << c.name;
    EXPECT_EQ(s.trv_status_detail, c.location) << c.name;
  }

  // Expressions cannot be set this way yet: the line, and the name reported as unknown.
  for (const char* name : {"customcon", "custombas", "transforms"}) {
    out_.str("");
    EXPECT_EQ(intvec(name, {}), 143) << name;
    EXPECT_EQ(s.trv_status_detail, 398);
    EXPECT_EQ(out_.str(), " " + std::string(name) + " API is still tbd ...\n");
  }

  // After a run has started, these setters still return 0 but record locations 475 to 477 in
  // trv_status_detail.
  s.trv_run_started = true;
  ASSERT_EQ(trv_set_int("noutputs", 1), 0);
  ASSERT_EQ(intvec("zisint", {1}), 0);
  EXPECT_EQ(s.trv_status_detail, 475);
  ASSERT_EQ(realvec("zmin", {1}), 0);
  EXPECT_EQ(s.trv_status_detail, 476);
  ASSERT_EQ(labels("zlabels", {"z"}), 0);
  EXPECT_EQ(s.trv_status_detail, 477);
}

}  // namespace
}  // namespace trv
