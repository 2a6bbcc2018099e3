// The input reader's data and text sections, group sections and end-of-input checks.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/scratch.h"
#include "control/timers.h"
#include "reader_fixture.h"
#include "util/text.h"

namespace trv::testing {
namespace {

class Sections : public ReaderTest {};

TEST_F(Sections, DataWithBankSplitsTheLastRows) {
  // With ndata 5 and nbank 2, the first three rows stay as data and rows 4 and 5 go to the bank.
  // Blank and # comment lines between rows are skipped, and a trailing ! comment ends a row. The
  // end keyword matches in any case and after leading blanks, with the words after it accepted.
  // The & after row 2 does not shift values: row 3 still starts at 0.3.
  Store& s = read(kHead + "ndata 5\nnbank 2\nbegin_data\n0 0 1\n0.1 0.2 2 &\n\n"
                          "# a comment between rows\n0.3 0.4 3\n\n0.5 0.6 4\n0.7 0.8 5 ! last\n  END_DATA and more\n");
  ASSERT_EQ(s.trvstatus, 0) << console();
  // 5 rows less nbank 2 leaves ndata 3.
  EXPECT_EQ(s.ndata, 3);
  EXPECT_EQ(s.nbank, 2);
  EXPECT_TRUE(s.data_defined);
  EXPECT_FALSE(s.xdata_defined || s.zdata_defined);
  EXPECT_EQ(s.xdata(2, 2), 0.2);
  EXPECT_EQ(s.zdata(2, 1), 2.0);
  EXPECT_EQ(s.zdata(3, 1), 3.0);
  // Bank row 1 is input row 4 (0.5 0.6 4); bank row 2 is row 5, whose output is 5.
  EXPECT_EQ(s.xbank(1, 1), 0.5);
  EXPECT_EQ(s.zbank(2, 1), 5.0);
  // Both bank rows count as left: trv_nbank_left is 2 and each bank_available flag is 1.
  EXPECT_EQ(s.trv_nbank_left, 2);
  ASSERT_GE(s.bank_available.extent(), 2);
  EXPECT_EQ(s.bank_available(1), 1);
  EXPECT_EQ(s.bank_available(2), 1);
  // Model outputs of data and bank rows hold s.preset after reading, while simulated is set for
  // data row 3.
  EXPECT_EQ(s.zmodel(1, 1), s.preset);
  EXPECT_EQ(s.simulated(3, 1), 1);
  EXPECT_EQ(s.zmodel_bank(2, 1), s.preset);
  EXPECT_EQ(s.initialpoints, 3);  // the training points
}

TEST_F(Sections, WholeBankAndSeparateSections) {
  // nbank -1 moves every row to the bank: nbank takes ndata's 2 and ndata drops to 0. A pointer is
  // used so it can be rebound to each later read's store.
  Store* s = &read(kHead + "ndata 2\nnbank -1\nbegin_data\n1 1 1\n2 2 2\nend_data\n");
  ASSERT_EQ(s->trvstatus, 0) << console();
  EXPECT_EQ(s->nbank, 2);
  EXPECT_EQ(s->ndata, 0);
  EXPECT_EQ(s->xbank(2, 1), 2.0);

  // XDATA and ZDATA lower ndata once; each reads every row.
  s = &read(kHead + "ndata 3\nnbank 2\nbegin_xdata\n1 1\n2 2\n3 3\nend_xdata\nbegin_zdata\n7\n8\n9\nend_zdata\n");
  ASSERT_EQ(s->trvstatus, 0) << console();
  // 3 less nbank 2 gives 1, applied once although each of the two sections reads all 3 rows. Row 3
  // of each section becomes bank row 2.
  EXPECT_EQ(s->ndata, 1);
  EXPECT_EQ(s->xdata(1, 2), 1.0);
  EXPECT_EQ(s->xbank(2, 1), 3.0);
  EXPECT_EQ(s->zdata(1, 1), 7.0);
  EXPECT_EQ(s->zbank(2, 1), 9.0);
  EXPECT_EQ(s->trv_nbank_left, 2);

  // With one transformed output the rows hold the base outputs only.
  s = &read("ninputs 1\nnoutputs 3\nntrans 1\nxmin 0\nxmax 1\nndata 1\nbegin_data\n0.5 1 2\nend_data\n"
            "begin_transforms\n Y1 + y2  \nend_transforms\n");
  // noutputs 3 with ntrans 1 leaves 2 base outputs, so a row holds 1 input and 2 outputs, and the
  // third output column holds preset. The transform text is trimmed at both ends but keeps its
  // case.
  ASSERT_EQ(s->trvstatus, 0) << console();
  EXPECT_EQ(s->trv_nbase_outputs, 2);
  EXPECT_EQ(s->zdata(1, 2), 2.0);
  EXPECT_EQ(s->zdata(1, 3), s->preset);
  EXPECT_EQ(s->transforms(1), "Y1 + y2");
  s = &read("ninputs 1\nnoutputs 3\nntrans 1\nndata 1\nbegin_data\n0.5 1 2 3.5\nend_data\n");
  // A fourth value on a row of 3 columns is refused with 87, the same code the "a value too many"
  // refusal shows.
  EXPECT_EQ(s->trvstatus, 87);
}

TEST_F(Sections, TestSetsPredictionPointsBoundsAndTexts) {
  // The nval* keywords and VALDATA fill the test-set fields. The & after nvaldata's first value
  // carries the list onto the next line, so set 1 has 1 point and set 2 has 2, 3 in all;
  // nvalsample 0 3 likewise totals 3. End_ZMax shows section keywords match in any case.
  Store& s = read(kHead + "nvalsets 2\nnvaldata 1 &\n 2\nnvalsample 0 3\nbegin_valdata\n0 0 1\n1 1 2\n0.5 0.5 3\n"
                          "end_valdata\nnpredata 2\nbegin_xpredata\n0.1 0.2\n0.3 0.4\nend_xpredata\n"
                          "begin_zmin\n1 -5\nend_zmin\nbegin_zmax\n1 5\nEnd_ZMax\n"
                          "crncustom 2\nbegin_customcon\n1 Y1 - X1 *  (X2)\n1\nend_customcon\n"
                          "ncustombas 1\nbegin_custombas\n  EXP(x1) * x2 & ! dropped\nend_custombas\n"
                          "begin_comment\nanything = goes, here; $\nend_comment = too\n");
  ASSERT_EQ(s.trvstatus, 0) << console();
  EXPECT_EQ(s.ntestsets, 2);
  EXPECT_EQ(s.ntestdata_set(2), 2);
  EXPECT_EQ(s.ntestdata, 3);
  EXPECT_EQ(s.ntestsample, 3);
  EXPECT_EQ(s.ztestdata(3, 1), 3.0);
  EXPECT_EQ(s.xtestdata(2, 2), 1.0);
  EXPECT_TRUE(s.testdata_defined);
  EXPECT_EQ(s.xpredata(2, 1), 0.3);
  EXPECT_EQ(s.zmin(1), -5.0);
  EXPECT_EQ(s.zmax(1), 5.0);
  EXPECT_TRUE(s.zmin_defined && s.zmax_defined && s.zbounds_given);
  EXPECT_EQ(s.customcon(1), "y1 - x1 *  (x2)");
  EXPECT_EQ(s.customcon(2), "");
  EXPECT_NE(console().find(" Line 28 holds no constraint after the output's number. Row 2 of the section is the "
                           "number of the output it constrains, then on the same line the constraint"),
            std::string::npos)
      << console();
  // crcustomind keeps each row's output number, which is 1 for row 2 as well.
  EXPECT_EQ(s.crcustomind(2), 1);
  EXPECT_EQ(s.customcon_given(1), 1);
  EXPECT_TRUE(s.customcon_defined && s.customcon_done);
  // CUSTOMBAS keeps case and the &, dropping only the leading blanks and the ! comment.
  EXPECT_EQ(s.custombas(1), "EXP(x1) * x2 &");
  EXPECT_TRUE(s.custombas_defined);
}

TEST_F(Sections, BoundsSectionsKeepPresetForOutputsNotNamed) {
  // The ZMIN section needs one row per output (see the refusals below), yet both rows here name
  // output 2. The later bound 3 is kept, while output 1 stays preset with zmin_given 0.
  Store& s = read(kHead.substr(0, 10) + "noutputs 2\nxmin 0 0\nxmax 1 1\nbegin_zmin\n2 1\n2 3\nend_zmin\n");
  ASSERT_EQ(s.trvstatus, 0) << console();
  EXPECT_EQ(s.zmin(1), s.preset);
  EXPECT_EQ(s.zmin(2), 3.0);
  EXPECT_EQ(s.zmin_given(1), 0);
  EXPECT_EQ(s.zmin_given(2), 1);
  // Two sizes for ntestdata without ntestsets leave the set count at 1, and the second size is
  // refused with 87, as in the "a size per set without their count" refusal.
  Store& t = read(kHead + "ntestdata 4 16\n");
  EXPECT_EQ(t.ntestsets, 1);
  EXPECT_EQ(t.trvstatus, 87);
}

TEST_F(Sections, RefusalsWithTheirCodes) {
  const std::string nd = kHead + "ndata 2\n";
  expect_refusals({
      {"DATA before ninputs", "begin_data\n", 15, 128, {" DATA section found in line 1"}},
      {"DATA before ndata", kHead + "begin_data\n", 17, 126, {" DATA section found in line 5"}},
      {"DATA after XDATA", nd + "begin_xdata\n1 1\n1 1\nend_xdata\nbegin_data\n", 26, 123, {}},
      {"DATA after ZDATA", nd + "begin_zdata\n1\n1\nend_zdata\nbegin_data\n", 27, 124, {}},
      {"XDATA after DATA", nd + "begin_data\n1 1 1\n1 1 1\nend_data\nbegin_xdata\n", 26, 520,
       {" XDATA section found in line 10"}},
      {"ZDATA after DATA", nd + "begin_data\n1 1 1\n1 1 1\nend_data\nbegin_zdata\n", 27, 521, {}},
      {"second DATA", nd + "begin_data\n1 1 1\n1 1 1\nend_data\nbegin_data\n", 64, 95, {}},
      {"XDATA before ndata", kHead + "begin_xdata\n", 19, 130, {}},
      {"ZDATA before noutputs", "ninputs 1\nbegin_zdata\n", 20, 134, {}},
      {"nbank after the data", nd + "begin_xdata\n1 1\n1 1\nend_xdata\nnbank 1\n", 137, 385,
       {" NBANK found in line 10"}},
      {"a blank line before the end keyword", nd + "begin_data\n1 1 1\n1 1 1\n\nend_data\n", 23, 125,
       {" Error while reading line 9",
        " Line 9 is blank or a comment: end_data must stand on the line right after the section's last row"}},
      {"more rows than ndata", nd + "begin_data\n1 1 1\n1 1 1\n2 2 2\nend_data\n", 23, 125,
       {" Error while reading line 9", " Line 9 holds \"2 2 2\" where end_data should end the section: the section "
        "has more rows than its count says, or its end keyword is misspelt"}},
      {"fewer rows than ndata", nd + "begin_data\n1 1 1\nend_data\n", 86, 200,
       {" Unexpected character in input file at line 8", " The section ends in line 8 after 1 of its 2 rows"}},
      {"a row with too few values", nd + "begin_data\n1 1\n", 55, 199, {}},
      {"end of file inside the rows", nd + "begin_data\n1 1 1\n", 55, 196, {}},
      {"wrong end keyword", nd + "begin_xdata\n1 1\n1 1\nend_data\n", 24, 129, {}},
      {"TESTDATA before its count", kHead + "begin_testdata\n", 52, 136, {" TESTDATA section found in line 5"}},
      {"TESTDATA closed by end_zdata", kHead + "ntestdata 1\nbegin_testdata\n1 1 1\nend_zdata\n", 23, 135, {}},
      {"too few test-set sizes", kHead + "ntestsets 2\nntestdata 4\n", 55, 199,
       {" Premature end of input file at line 6", " NTESTDATA needs 2 values (NTESTSETS 2); line 6 holds 1"}},
      {"a size per set without their count", kHead + "ntestsample 4 2\n", 87, 202,
       {" Extraneous characters found in input file (line 5 column 15)",
        " NTESTSAMPLE needs 1 value (NTESTSETS 1, as NTESTSETS is not given before it); line 5 holds 2"}},
      {"a negative test-set size", kHead + "ntestsets 2\nntestdata 4 -1\n", 8, 522,
       {" Error while reading option value at line 6"}},
      {"a ZMIN row without the output's number", kHead + "begin_zmin\n0\nend_zmin\n", 55, 199,
       {" Premature end of input file at line 6",
        " Row 1 of the section needs 2 values (the output's number, then its bound); line 6 holds 1"}},
      {"a ZMIN row for only one of two outputs",
       kHead.substr(0, 10) + "noutputs 2\nxmin 0 0\nxmax 1 1\nbegin_zmin\n2 1\nend_zmin\n", 86, 200,
       {" Unexpected character in input file at line 7",
        " The section ends in line 7 after 1 of its 2 rows, one for each output"}},
      {"ZMIN index out of range", kHead + "begin_zmin\n3 1\nend_zmin\n", 65, 139,
       {" Variable index with value 3 found in line 6"}},
      {"ZMAX before noutputs", "begin_zmax\n", 128, 144, {" ZMAX found in line 1"}},
      {"ZMIN section after the list", kHead + "zmin 1\nbegin_zmin\n", 64, 95, {}},
      {"CUSTOMCON before its count", kHead + "begin_customcon\n", 56, 147, {}},
      {"CUSTOMCON index out of range", kHead + "crncustom 1\nbegin_customcon\n2 y1\nend_customcon\n", 83, 145,
       {" Unacceptable CRCUSTOMIND found in line 7"}},
      {"a CUSTOMCON row without the output's number",
       kHead + "crncustom 1\nbegin_customcon\ny1 - x1\nend_customcon\n", 86, 200,
       {" Unexpected character in input file at line 7", " The value \"y1\" in column 1 is not a number",
        " Row 1 of the section is the number of the output it constrains, then on the same line the constraint "
        "(as \"1 z - x1 - x2\")"}},
      {"CUSTOMBAS before its count", kHead + "begin_custombas\n", 78, 149, {}},
      // A text row takes any text, the end keyword too: the line that says why follows the one
      // of the end line that failed further on.
      {"CUSTOMBAS with fewer rows than its count", kHead + "ncustombas 2\nbegin_custombas\nx1\nend_custombas\nseed 3\n",
       77, 148,
       {" Error while reading line 9", " Line 9 holds \"seed 3\" where end_custombas should end the section: the "
        "section has more rows than its count says, or its end keyword is misspelt",
        " The section ends in line 8 after 1 of its 2 rows"}},
      {"TRANSFORMS with fewer rows, the file ending", "ninputs 1\nnoutputs 3\nxmin 0\nxmax 1\nntrans 2\n"
       "begin_transforms\nlog(z1)\nEnd_Transforms\n", 125, 190,  // the end-of-input checks' code
       {" Premature end of input file at line 8", " The section ends in line 8 after 1 of its 2 rows"}},
      {"CUSTOMCON with fewer rows than its count", kHead + "crncustom 2\nbegin_customcon\n1 y1 - 1\nend_customcon\n",
       86, 200, {" Unexpected character in input file at line 8", " The section ends in line 8 after 1 of its 2 rows"}},
      {"TRANSFORMS before its count", kHead + "begin_transforms\n", 94, 151, {}},
      {"XPREDATA before npredata", kHead + "begin_xpredata\n", 100, 153, {}},
      {"XPREDATA before ninputs", "npredata 1\nbegin_xpredata\n", 102, 154, {}},
      {"end_comment missing", kHead + "begin_comment\nend_com\n", 55, 196, {}},
  });
}

// A row stands on a line of its own: messages cite its physical line and its column on that line,
// also after a comment or a trailing blank on the section's keyword line (whose rest is no row).
TEST_F(Sections, RowsAreCitedByTheirOwnLineAndColumn) {
  const std::string nd = kHead + "ndata 2\n";
  // The keyword line still counts as one line when a comment or blank follows the keyword. In "
  // 0.5 0.5 1" the third value sits at column 10 because the leading blank counts. In "1 lin 1,2"
  // the comma is column 8.
  expect_refusals({
      {"a comment on the keyword line", nd + "begin_data   ! points\n1 1 1\n1 1 x\nend_data\n", 86, 200,
       {" Unexpected character in input file at line 8", " The value \"x\" in column 5 is not a number"}},
      {"a trailing blank, an error after the section",
       nd + "begin_data \n1 1 1\n1 1 1\nend_data\nmaxtime x\n", 8, 193,
       {" Unexpected character in input file at line 10", " The value \"x\" in column 9 is not a number",
        " Error while reading option value at line 10"}},
      {"a comma in a row", nd + "begin_data\n1 1 1\n1,1 1\nend_data\n", 86, 198,
       {" Disallowed character \",\" found in input file (line 8 column 2)",
        " Hint: separate values by blanks or tabs, and write decimals with a point"}},
      {"a value too many", kHead + "npredata 1\nbegin_xpredata\n 0.5 0.5 1\nend_xpredata\n", 87, 202,
       {" Extraneous characters found in input file (line 7 column 10)",
        " Row 1 of the section needs 2 values (2 inputs); line 7 holds 3"}},
      {"a comma in a group row", nd + "ngroups 1\nbegin_groups ! one\n1 lin 1,2\nend_groups\n", 86, 198,
       {" Disallowed character \",\" found in input file (line 8 column 8)",
        " Hint: separate values by blanks or tabs, and write decimals with a point"}},
      {"a blank line before the end keyword still counts",
       kHead + "ncustombas 0\nbegin_custombas ! none yet\n\nend_custombas\n", 77, 148,
       {" Error while reading line 7",
        " Line 7 is blank or a comment: end_custombas must stand on the line right after the section's last row"}},
  });
  // A section of no rows ends at the next line.
  Store& s = read(kHead + "ncustombas 0\nbegin_custombas   ! none yet\nend_custombas\nmaxtime 5\n");
  // With ncustombas 0, end_custombas on the very next line closes the section despite the comment
  // on the keyword line, and the maxtime after it is still read.
  EXPECT_EQ(s.trvstatus, 0) << console();
  EXPECT_EQ(s.maxtime, 5.0);
}

TEST_F(Sections, ACountFarAboveTheRowsTakesNoMemoryForIt) {
  // A count with a few zeros too many ends at the first missing row, as a small one does, before
  // any array is sized by it (20 million rows took 660 MB and seconds first; 1e9 took minutes).
  const std::string big = "20000000";
  // end_line is the line the end keyword stands on, which the message cites as the section's end.
  struct Case {
    const char* what;
    std::string text;
    int end_line;
  };
  const std::vector<Case> cases = {
      {"DATA", "ndata " + big + "\nbegin_data\n1 1 1\nend_data\n", 8},
      {"DATA with a bank", "ndata " + big + "\nnbank 3\nbegin_data\n1 1 1\nend_data\n", 9},
      {"XDATA", "ndata " + big + "\nbegin_xdata\n1 1\nend_xdata\n", 8},
      {"ZDATA", "ndata " + big + "\nbegin_zdata\n5\nend_zdata\n", 8},
      {"TESTDATA", "ntestdata " + big + "\nbegin_testdata\n1 1 1\nend_testdata\n", 8},
      {"XPREDATA", "npredata " + big + "\nbegin_xpredata\n1 1\nend_xpredata\n", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store& s = read(kHead + c.text);
    // Code 86 is the same one "fewer rows than ndata" gets, so the huge count is refused as a
    // small one would be.
    EXPECT_EQ(s.trvstatus, 86) << console();
    EXPECT_EQ(lines().back(),
              " The section ends in line " + std::to_string(c.end_line) + " after 1 of its " + big + " rows");
    // trv_mem_total stays under 1.0, so no array was sized by the 20 million count.
    EXPECT_LT(trv_mem_total, 1.0);
  }
  // The same for the sizes of the test sets (2e9 sets took 8 GB and minutes before the message).
  for (const char* list : {"ntestdata", "ntestsample"}) {
    SCOPED_TRACE(list);
    // Two sizes given against ntestsets 20000000 give 55, with a message quoting the needed count;
    // upper_case spells the keyword as the message does.
    Store& s = read(kHead + "ntestsets " + big + "\n" + list + " 1 2\n");
    EXPECT_EQ(s.trvstatus, 55) << console();
    EXPECT_EQ(lines().back(), " " + upper_case(list) + " needs " + big + " values (NTESTSETS " + big +
                                  "); line 6 holds 2");
    EXPECT_LT(trv_mem_total, 1.0);
  }
}

TEST_F(Sections, ATimeBudgetUsedUpWhileRowsAreReadEndsTheReading) {
  // Some ten thousand rows take seconds to read; the budget is looked at every so many rows.
  std::string rows;
  // Each row's output is its row number, so zdata(3000, 1) being 3000 shows every row was read.
  for (int r = 1; r <= 3000; ++r) rows += "0.5 0.25 " + std::to_string(r) + "\n";
  const std::string text = kHead + "ndata 3000\nbegin_data\n" + rows + "end_data\n";
  Store* s = &read(text);
  ASSERT_EQ(s->trvstatus, 0) << console();
  EXPECT_EQ(s->zdata(3000, 1), 3000.0);

  // A CPU clock that returns 1e9 on every call makes the budget look used up at the first check.
  // Reading then stops with 68 and detail 89 and prints nothing.
  set_cpu_clock([] { return 1e9; });
  s = &read(text);
  // An empty function puts the normal clock back straight after the read, before any assertion can
  // stop the test.
  set_cpu_clock({});
  EXPECT_EQ(s->trvstatus, 68) << console();
  EXPECT_EQ(s->trv_status_detail, 89);
  EXPECT_EQ(lines(), std::vector<std::string>{}) << console();
}

TEST_F(Sections, FailedEndLineStillRunsTheChecks) {
  // The end line is due where the file ends: the checks run and find nothing, the code stays.
  Store* s = &read(kHead + "ndata 1\nbegin_data\n1 1 1\n");
  // These are the same 55 and 196 as "end of file inside the rows" in the refusal list.
  EXPECT_EQ(s->trvstatus, 55);
  EXPECT_EQ(s->trv_status_detail, 196);
  EXPECT_EQ(s->minpoints, 2);  // the checks ran
  // A check that refuses replaces the code.
  s = &read("ninputs 2\nnoutputs 1\nndata 1\nbegin_data\n1 1 1\n");
  // Without xmin and xmax, the end checks refuse with 44, the "no xmin" code in CodesInOrder, in
  // place of 55.
  EXPECT_EQ(s->trvstatus, 44);
  // A refused character on the end line is the line reader's failure too.
  s = &read(kHead + "ndata 1\nbegin_data\n1 1 1\nend_data = x\n");
  // "END_DATA and more" passes, but the = after end_data fails the line reader with 86, and
  // minpoints 2 shows the checks still ran.
  EXPECT_EQ(s->trvstatus, 86);
  EXPECT_EQ(s->minpoints, 2);
}

// Record holds one group member: group id, member type code, index and power. The defaulted ==
// lets whole vectors be compared.
struct Record {
  int id, type, index;
  double power;
  bool operator==(const Record&) const = default;
};

class Groups : public ReaderTest {
 protected:
  // Copies records 1 to trv_ngroups_read from the 1-based grp_* arrays, in the order they were
  // stored.
  std::vector<Record> records(const Store& s) {
    std::vector<Record> v;
    for (int k = 1; k <= s.trv_ngroups_read; ++k)
      v.push_back({s.grp_id(k), s.grp_type(k), s.grp_index(k), s.grp_power(k)});
    return v;
  }
  const std::string head_ = "ninputs 4\nnoutputs 2\nxmin 0 0 0 0\nxmax 1 1 1 1\nndata 0\nngroups 3\nncustombas 2\n";
};

TEST_F(Groups, MemberRowsBecomeRecords) {
  struct Case {
    const char* row;
    std::vector<Record> records;
  };
  // Each row gives one record per member. "2 LIN 2 x 3" stops at the non-number x and keeps only
  // index 2. For multi2, the two values after the type are inputs and each later value a power,
  // with one record per power and input, inputs ascending: 3 1 2 0.5 gives (1,2), (3,2), (1,0.5),
  // (3,0.5). lk and const get index 0 and power 0.
  const std::vector<Case> cases = {
      {"1 lin 1 3 4", {{1, 1, 1, 0}, {1, 1, 3, 0}, {1, 1, 4, 0}}},
      {"1 lin -1", {{1, 1, -1, 0}}},
      {"2 LIN 2 x 3", {{2, 1, 2, 0}}},
      {"1 log 2 word", {{1, 2, 2, 0}}},
      {"1 multi2 3 1 2 0.5", {{1, 7, 1, 2}, {1, 7, 3, 2}, {1, 7, 1, 0.5}, {1, 7, 3, 0.5}}},
      {"1 ratio 2 1 -1", {{1, 9, 1, -1}, {1, 9, 2, -1}}},
      {"1 multi3 4 1 2 1", {{1, 8, 1, 1}, {1, 8, 2, 1}, {1, 8, 4, 1}}},
      {"1 mono 2 1 2 3", {{1, 6, 2, 1}, {1, 6, 2, 2}, {1, 6, 2, 3}}},
      {"3 lk", {{3, 12, 0, 0}}},
      {"3 const 7", {{3, 14, 0, 0}}},
      {"2 cust 1 2", {{2, 13, 1, 0}, {2, 13, 2, 0}}},
      {"2 grp 1 -1", {{2, 15, 1, 0}, {2, 15, -1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // The rows for groups 1 to 3 after the case's row give each group a member, so the section is
    // accepted; the resize then drops their 3 records.
    Store& s = read(head_ + "begin_groups\n" + c.row + "\n1 exp 1\n2 sin 1\n3 cos 1\nend_groups\n");
    ASSERT_EQ(s.trvstatus, 0) << console();
    auto got = records(s);
    got.resize(got.size() - 3);
    EXPECT_EQ(got, c.records);
  }
}

TEST_F(Groups, TablesGrowAndSectionsAppend) {
  std::string rows;
  // 12 rows of two members give 24 records, and the second GROUPS section appends 2 more, 26 in
  // all, with groups_capacity at 40.
  for (int i = 0; i < 12; ++i) rows += "1 lin 1 2\n";
  Store& s = read(head_ + "begin_groups\n" + rows + "end_groups\nbegin_groups\n2 sin 1\n3 cos 2\nend_groups\n"
                  "begin_groupcon\n1 -1 nmt 2\n2 2 ATL 0\nend_groupcon\nbegin_groupcon\n" +
                  std::string(11, '\n') + "1 1 req 3\n" + std::string("3 2 xcl 1\n") + "end_groupcon\n");
  ASSERT_EQ(s.trvstatus, 0) << console();
  EXPECT_EQ(s.trv_ngroups_read, 26);
  EXPECT_EQ(s.groups_capacity, 40);
  EXPECT_EQ(s.grp_id(26), 3);
  EXPECT_EQ(s.grp_index(24), 2);
  EXPECT_EQ(s.grp_line(25), 23);
  // Both GROUPCON sections add to one list of 4, and the 11 blank lines before the second one's
  // first row are skipped. ATL matches in any case and gives type 2, xcl gives type 4, and req
  // keeps its number 3.
  EXPECT_EQ(s.trv_ngroupcon, 4);
  EXPECT_EQ(s.groupcon_out(1), -1);
  EXPECT_EQ(s.groupcon_type(2), 2);
  EXPECT_EQ(s.groupcon_par(3), 3);
  EXPECT_EQ(s.groupcon_type(4), 4);
  EXPECT_TRUE(s.groups_defined && s.groupcon_defined);
  EXPECT_TRUE(s.usescratch);
}

TEST_F(Groups, GroupsFileHoldsTheSectionLines) {
  Store& s = read(head_ + "usescratch 0\nbegin_groups\n  1 lin 1   ! note\n\n2 cust -1\n3 const\n  END_GROUPS\n"
                  "begin_groupcon\n\t1 2 nmt 1 \nend_groupcon trailing\n");
  ASSERT_EQ(s.trvstatus, 0) << console();
  EXPECT_TRUE(s.usescratch);  // the groups file needs the scratch directory
  // SCRATCH "scr" is a relative path, so the directory is set up under dir_ while that is the
  // current directory. The old directory is restored before the ASSERT so a failure cannot leave
  // it changed, and s.grps is closed so the file is complete before it is read.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  s.SCRATCH = "scr";
  trv_setup_dirs(s);
  s.grps.close();
  std::filesystem::current_path(cwd);
  ASSERT_EQ(s.trvstatus, 0);
  std::ifstream f(dir_ / "scr" / "grps.txt");
  std::vector<std::string> file;
  for (std::string line; std::getline(f, line);) file.push_back(line);
  // Each line is written with one leading blank. Begin keywords are in capitals; rows and end
  // lines are trimmed but keep their case and the words after an end keyword. ! comments and blank
  // lines are dropped, and the tab before "1 2 nmt 1" goes too.
  const std::vector<std::string> expected = {" BEGIN_GROUPS", " 1 lin 1",         " 2 cust -1",
                                             " 3 const",      " END_GROUPS",      " BEGIN_GROUPCON",
                                             " 1 2 nmt 1",    " end_groupcon trailing"};
  EXPECT_EQ(file, expected);
}

TEST_F(Groups, RefusalsWithTheirCodes) {
  const std::vector<Refusal> cases = {
      {"no groups, no inputs", "ngroups 0\nbegin_groups\n", 104, 160, {" BEGIN_GROUPS found in line 2"}},
      {"groups before ndata", "ninputs 1\nnoutputs 1\nngroups 1\nbegin_groups\n", 107, 163, {}},
      {"group id 0", "begin_groups\n0 lin 1\n", 108, 164, {" Unacceptable Group-id found in line 9"}},
      {"group id above ngroups", "begin_groups\n4 lin 1\n", 108, 164, {}},
      {"unknown member type", "begin_groups\n1 linear 1\n", 109, 165,
       {" Unrecognized Member-type found in line 9"}},
      {"input index beyond ninputs", "begin_groups\n1 multi2 1 5 2\n", 114, 203,
       {" Unacceptable Member-index in line 9"}},
      {"second index beyond its limit", "begin_groups\n1 lin 1 0\n", 114, 203, {}},
      {"data-point index", "begin_groups\n1 grbf 1\n", 115, 204, {}},
      {"custom index", "begin_groups\n1 cust 3\n", 116, 205, {}},
      {"group index", "begin_groups\n1 grp 4\n", 117, 206, {}},
      {"mono without a power", "begin_groups\n1 mono 1\n", 55, 199,
       {" Premature end of input file at line 9",
        " A group row holds the group's number, the member type and its members: for mono one input, then one or "
        "more powers"}},
      {"a row without its member type", "begin_groups\n1\n", 55, 199,
       {" Premature end of input file at line 9",
        " A group row holds the group's number, the member type and its members"}},
      {"end_group does not end", "begin_groups\nend_group\n", 86, 200, {}},
      {"no end keyword", "begin_groups\n1 lin 1\n", 55, 196, {}},
      {"constraint output 0", "begin_groupcon\n1 0 nmt 1\n", 118, 169,
       {" Unacceptable output variable found in line 9"}},
      {"constraint group id", "begin_groupcon\n9 1 nmt 1\n", 108, 168, {}},
      {"constraint type", "begin_groupcon\n1 1 most 1\n", 119, 170,
       {" Unrecognized Constraint-type found in line 9"}},
      {"required group 0", "begin_groupcon\n1 1 req 0\n", 120, 171,
       {" Unrecognized Integer-parameter found in line 9"}},
      {"constraint without its number", "begin_groupcon\n1 -1 nmt\n", 55, 199,
       {" Premature end of input file at line 9",
        " A group constraint row holds the group's number, the output's number (-1: every output), the type (nmt, "
        "atl, req or xcl) and its number"}},
      {"groupcon without groups", "ngroups 0\nbegin_groupcon\n", 112, 166, {}},
      {"groupcon before noutputs", "ngroups 1\nbegin_groupcon\n", 113, 167, {}},
      {"fewer member records than groups", "begin_groups\n1 lin 1\nend_groups\n", 111, 191, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // rfind with position 0 only tests whether the text starts with "begin_"; any other text is a
    // complete input on its own.
    const bool own_head = c.text.rfind("begin_", 0) != 0;
    Store& s = read(own_head ? c.text : head_ + c.text);
    EXPECT_EQ(s.trvstatus, c.code) << console();
    EXPECT_EQ(s.trv_status_detail, c.detail);
    if (!c.lines.empty()) {
        EXPECT_EQ(lines(), c.lines);
      }
  }
}

class EndChecks : public ReaderTest {};

TEST_F(EndChecks, CodesInOrder) {
  // Each case lacks what its label names and often later items too, so its code shows which check
  // comes first. In the initialpoints case, ndata 5 less nbank 1 leaves 4 training points, above
  // initialpoints 3, and blank lines right after begin_data are accepted.
  const std::vector<Refusal> cases = {
      {"no ninputs", "noutputs 1\n", 22, 175, {" NINPUTS not defined in input file"}},
      {"no noutputs", "ninputs 1\n", 22, 176, {" NOUTPUTS not defined in input file"}},
      {"no xmin", "ninputs 1\nnoutputs 1\n", 44, 177, {}},
      {"no xmax", "ninputs 1\nnoutputs 1\nxmin 0\n", 45, 178, {}},
      {"ndata without data", kHead + "ndata 3\n", 50, 179, {}},
      {"XDATA alone", kHead + "ndata 1\nbegin_xdata\n1 1\nend_xdata\n", 145, 444, {}},
      {"ZDATA alone", kHead + "ndata 1\nbegin_zdata\n1\nend_zdata\n", 144, 523, {}},
      {"npredata without XPREDATA", kHead + "npredata 2\n", 103, 180, {}},
      {"mono without its powers", kHead + "mono 1\n", 46, 181, {" MONO is nonzero but MONOMIALPOWER are missing."}},
      {"ratios without powers", kHead + "ratios 1\n", 49, 184, {" RATIOS is nonzero but RATIOPOWER are missing."}},
      {"test points without TESTDATA", kHead + "ntestdata 5\n", 53, 185, {}},
      {"test sets with nothing to test", kHead + "ntestsets 2\n", 54, 186, {}},
      {"crncustom without CUSTOMCON", kHead + "crncustom 1\n", 75, 187, {}},
      {"initialpoints below the training points",
       kHead + "ndata 5\nnbank 1\ninitialpoints 3\nbegin_data\n\n\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\nend_data\n",
       88, 188, {" If declared, INITIALPOINTS must be greater than or equal to NDATA-NBANK."}},
      // refused where it is read, before a data section could read a negative number of outputs
      {"ntrans above noutputs", "ninputs 2\nnoutputs 2\nxmin 0 0\nxmax 1 1\nntrans 3\n", 96, 544,
       {" NTRANS found in line 5"}},
      {"ntrans without TRANSFORMS", kHead + "ntrans 1\n", 125, 190, {}},
  };
  expect_refusals(cases);
}

TEST_F(EndChecks, DefaultsAndSwitches) {
  // The head alone gives the defaults: minpoints 2, maxpoints 8 and initialpoints 0.
  Store* s = &read(kHead);
  ASSERT_EQ(s->trvstatus, 0);
  EXPECT_EQ(s->minpoints, 2);
  EXPECT_EQ(s->maxpoints, 8);
  EXPECT_EQ(s->initialpoints, 0);

  // maxpoints 3, below minpoints 5, is raised to 5. With all three output switches zero,
  // print_to_screen is turned back on, and each change prints its notes.
  s = &read(kHead + "minpoints 5\nmaxpoints 3\nprint_to_screen 0\nprint_to_file 0\ntrace 0\n");
  ASSERT_EQ(s->trvstatus, 0);
  EXPECT_EQ(s->maxpoints, 5);
  EXPECT_TRUE(s->print_to_screen);
  EXPECT_EQ(lines(), (std::vector<std::string>{" MAXPOINTS must be at least as large as MINPOINTS. ",
                                               " Setting MAXPOINTS equal to 5",
                                               " print_to_screen, print_to_file and trace are zero.",
                                               " Setting print_to_screen to one and continuing."}));

  // The given nsample 2 becomes 6, which is initialpoints 10 less the 4 data rows.
  s = &read(kHead + "ndata 4\ninitialpoints 10\nnsample 2\nbegin_xdata\n1 1\n1 1\n1 1\n1 1\nend_xdata\n"
                    "begin_zdata\n1\n1\n1\n1\nend_zdata\n");
  ASSERT_EQ(s->trvstatus, 0) << console();
  EXPECT_EQ(s->nsample, 6);

  // Two groups for ngroups 3 are refused with 111 as in the Groups list, and the usescratch 0 that
  // follows does not turn the setting off.
  s = &read(kHead + "ngroups 3\nndata 0\nbegin_groups\n1 lin 1\n2 lin 1\nend_groups\nusescratch 0\n");
  EXPECT_EQ(s->trvstatus, 111);
  EXPECT_TRUE(s->usescratch);

  // TESTDATA accepts end_data as its end keyword, and a test set with no sample size given has
  // ntestsample_set 0.
  s = &read(kHead + "ntestdata 2\nbegin_testdata\n1 1 1\n1 1 1\nend_data\n");
  ASSERT_EQ(s->trvstatus, 0) << console();
  ASSERT_GE(s->ntestsample_set.extent(), 1);
  EXPECT_EQ(s->ntestsample_set(1), 0);
}

TEST_F(EndChecks, CallableUseChecksSilently) {
  // store() gives the fixture's Store without reading any text, and out_ is emptied so console()
  // holds only what trv_read_input prints.
  Store& s = store();
  reset_store(s);
  out_.str("");
  trv_read_input(s);
  // On a reset store, trv_read_input runs the end checks on the fields as they stand: no ninputs
  // gives 22 and 175, with nothing printed.
  EXPECT_EQ(s.trvstatus, 22);
  EXPECT_EQ(s.trv_status_detail, 175);
  EXPECT_EQ(console(), "");

  reset_store(s);
  // The fields are set directly, with no text read. maxpoints is still raised to 5, but
  // print_to_screen stays off and again nothing is printed.
  s.ninputs_defined = s.noutputs_defined = s.xmin_defined = s.xmax_defined = true;
  s.ninputs = 2;
  s.minpoints = 5;
  s.minpoints_defined = true;
  s.maxpoints = 3;
  s.maxpoints_defined = true;
  s.print_to_screen = s.print_to_file = false;
  trv_read_input(s);
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(s.maxpoints, 5);
  EXPECT_FALSE(s.print_to_screen);
  EXPECT_EQ(console(), "");
}

}  // namespace
}  // namespace trv::testing
