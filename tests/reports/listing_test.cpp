// The listing of options and data: golden heads, the columns of each option kind, the
// conditions of the sections, and the groups file appended in process.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "control/store.h"
#include "reports/listing.h"
#include "reports/report_fixture.h"

namespace trv {
namespace {

// Two inputs and two outputs with every list and section the listing prints: scaling, ignore and
// exclude flags, training and reserve points, two given test sets, a prediction point, power
// lists, a custom basis, only the upper extrapolation bounds, and a group.
const char* const kFixture = R"(ninputs 2
noutputs 2
xlabels x1 x2
zlabels y outputwithlonglabel1
xmin 1 1
xmax 3 4
xscaling 1
xfactors 1 2
ignore 0 0
exclude 0 0
zisint 0 1
maxterms 3 4
mono 2
monomialpower 2 0.5
multi2power 1
ratiopower -1
ncustombas 1
ndata 5
nbank 1
ntestsets 2
ntestdata 2 1
npredata 1
extrapxmax 4 5
ngroups 1
begin_data
1 1 3.0000001 2.5
2 1 -3.0000001 2
3 2 2.9999995 1
1.5 4 2.5 7
2 2 1 1
end_data
begin_testdata
1 1 1 1
2 2 2 2
3 3 3 3
end_testdata
begin_xpredata
1.5 1.5
end_xpredata
begin_custombas
x1*x2
end_custombas
begin_groups
1 lin 1 2
end_groups
begin_groupcon
1 1 nmt 1
end_groupcon
)";

// One input and one output on [0, 2] with no data; each test appends its own data and options.
const char* const kSmall = R"(ninputs 1
noutputs 1
xmin 0
xmax 2
)";

using ListingTest = ReportRun;

// The second run appends debug 1, so the two golden heads differ only by what debug adds. Each
// head is passed through masked before it is compared, and a failed run prints the console.
TEST_F(ListingTest, GoldenHeadWithDebugOffAndOn) {
  ASSERT_EQ(run_case(kFixture), 0) << console();
  expect_golden("listing_head.golden", masked(listing_head()));
  ASSERT_EQ(run_case(std::string(kFixture) + "debug 1\n"), 0) << console();
  expect_golden("listing_head_debug.golden", masked(listing_head()));
}

// The option lines between the heading and the first separator.
std::vector<std::string> option_lines(const std::string& head) {
  // Lines are kept only after a line starting "The options and data" and before the first line
  // starting "=====". The heading itself and blank lines are skipped; with no heading the result
  // is empty.
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : split_lines(head)) {
    if (line.rfind("The options and data", 0) == 0) in = true;
    else if (line.rfind("=====", 0) == 0) break;
    else if (in && !line.empty()) out.push_back(line);
  }
  return out;
}

// Returns the first line starting with label, or an empty string when there is none. The labels
// end with a blank so that one option name cannot match a longer one.
std::string line_of(const std::vector<std::string>& lines, const std::string& label) {
  for (const auto& l : lines)
    if (l.rfind(label, 0) == 0) return l;
  return {};
}

TEST_F(ListingTest, OptionLinesTakeTheColumnsOfTheirKind) {
  // The SIMIN value contains a blank, and the expected line keeps the whole text.
  ASSERT_EQ(run_case(std::string(kSmall) + "ndata 2\nbegin_data\n0 1\n2 3\nend_data\nsimin my in.txt\n"), 0);
  const auto lines = option_lines(listing());
  // debug 1 adds 8 option lines: 86 against 78.
  EXPECT_EQ(lines.size(), 78u);
  struct Case {
    const char* label;
    std::string expected;
  };
  const Case cases[] = {
      {"NINPUTS ", "NINPUTS           =" + std::string(14, ' ') + "1"},       // integer, in column 34
      {"CONSTANT ", "CONSTANT          =" + std::string(14, ' ') + "1"},      // an integer, not T
      {"GREEDYBUILDER ", "GREEDYBUILDER     =" + std::string(15, ' ') + "T"},  // logical, in column 35
      {"SIMIN ", "SIMIN             =" + std::string(6, ' ') + "my in.txt"},  // text from column 26
      {"MAXTIME ", "MAXTIME           = 1000 "},                              // real
      {"SNOBFITRESOLUTION ", "SNOBFITRESOLUTION = 0.100000000000E-004 "},
      {"LK ", "LK                =" + std::string(14, ' ') + "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(lines, c.label), c.expected) << c.label;
  // Without debug, OBJFUN is followed by SNOBFITP and SIMOUT by SCRATCH.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("OBJFUN ", 0) == 0) {
      EXPECT_EQ(lines[i + 1].substr(0, 9), "SNOBFITP ");
    }
    if (lines[i].rfind("SIMOUT ", 0) == 0) {
      EXPECT_EQ(lines[i + 1].substr(0, 8), "SCRATCH ");
    }
  }
  ASSERT_EQ(run_case(std::string(kSmall) + "ndata 2\nbegin_data\n0 1\n2 3\nend_data\ndebug 1\n"), 0);
  EXPECT_EQ(option_lines(listing()).size(), 86u);
}

TEST_F(ListingTest, SectionsAppearOnlyUnderTheirConditions) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {"reserve pool without training data",
       std::string(kSmall) + "ndata 2\nnbank 2\nbegin_data\n0 1\n2 3\nend_data\nmaxiter 2\n",
       {"\nXDATA and ZDATA\n  0 1 \n  2 3 \n===="},
       {"\nIGNORE\n", "\nEXCLUDE\n", "\nNTESTDATA\n", "\nXPREDATA\n", "\nEXTRAPX", "\nPRINTEXTRAP\n", "\nCUSTOM"}},
      {"only sampled test points",
       std::string(kSmall) + "ndata 2\nbegin_data\n0 1\n2 3\nend_data\nntestsets 1\nntestsample 3\n",
       {"XDATA and ZDATA"},
       {"\nNTESTDATA\n", "\nNTESTSAMPLE\n", "\nXTESTDATA"}},
      {"only the lower extrapolation bounds",
       std::string(kSmall) + "ndata 2\nbegin_data\n0 1\n2 3\nend_data\nextrapxmin -1\nprintextrap 1\n",
       {"\nEXTRAPXMIN\n   -1.00000000000000     \n\nPRINTEXTRAP\n  T\n"},
       {"\nEXTRAPXMAX\n"}},
      {"a null input: its basis is left out, the count shows the usable bases",
       "ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 2 2\nndata 3\nbegin_data\n1 0 1\n2 0 3\n0.5 0 4\nend_data\n",
       {"Total number of bases considered =         2\n\nBASES considered\n X1\n 1.00\n===="},
       {" X2\n"}},
  };
  for (const auto& c : cases) {
    run_case(c.input);
    const std::string head = listing_head();
    for (const auto& p : c.present) EXPECT_NE(head.find(p), std::string::npos) << c.name << ": " << p << "\n" << head;
    for (const auto& a : c.absent) EXPECT_EQ(head.find(a), std::string::npos) << c.name << ": " << a;
  }
}

TEST_F(ListingTest, GroupsFileThatCannotBeReadGivesCode127AndTheListingStaysOpen) {
  // The listing is opened by hand and written straight through trv_write_listing, with a groups
  // path in a directory that does not exist. The run then expects code 127 with detail 90, an
  // empty BASES section, and a stream that still takes output: the last 13 characters are "later
  // output\n".
  s.listing.open("direct.lst");
  s.listing_open = true;
  s.ngroups = 1;
  s.groups_file = "no such dir/grps.txt";
  trv_write_listing(s);
  EXPECT_EQ(s.trvstatus, 127);
  EXPECT_EQ(s.trv_status_detail, 90);
  s.listing << "later output\n";
  s.listing.close();
  const std::string text = read_file("direct.lst");
  EXPECT_NE(text.find("\n\nBASES considered\n===="), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 13), "later output\n");
}

TEST(RealWriters, ShortestFormsEachFollowedByABlank) {
  std::ostringstream out;
  // The expected text prints 3.0000001 and -3.0000001 as 3 and -3, keeps 2.9999995, and puts 0.01
  // and 1e20 in exponent form, each followed by a blank.
  const double v[] = {2.5, 3.0000001, -3.0000001, 2.9999995, 0.01, 1e20};
  trv_write_real_vector(out, v, true);
  trv_write_real_option(out, option_label("maxtime"), 1000);
  EXPECT_EQ(out.str(), "2.5 3 -3 2.9999995 0.100000000000E-001 0.100000000000E+021 \nMAXTIME           = 1000 \n");
}

}  // namespace
}  // namespace trv
