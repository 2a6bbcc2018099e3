// The free-format reader of the simulator's output file.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sampling/free_format.h"

namespace trv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads records of `count` values until the end or an error; the last entry of the result is
// the outcome: 0 end, 1 error.
struct Outcome {
  std::vector<std::vector<double>> records;
  bool error = false;
};

Outcome read_all(const std::string& text, int count) {
  std::istringstream in(text);
  FreeFormReader r(in);
  Outcome o;
  std::vector<double> v(static_cast<std::size_t>(count));
  for (;;) {
    const auto got = r.next(v.data(), count);
    if (got == FreeFormReader::Result::end) break;
    if (got == FreeFormReader::Result::error) {
      o.error = true;
      break;
    }
    o.records.push_back(v);
  }
  return o;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(FreeFormReader, Records) {
  struct Case {
    std::string text;
    int count;
    std::vector<std::vector<double>> records;
    bool error;
  };
  const std::string big = "1" + std::string(400, '0');  // 1e400 without an exponent
  const Case cases[] = {
      {"1 2 3\n4 5 6\n", 3, {{1, 2, 3}, {4, 5, 6}}, false},
      {"1,2,3\n4 , 5 ,6", 3, {{1, 2, 3}, {4, 5, 6}}, false},
      {"1.5e2 -2.5D-1 +3d2\n", 3, {{150, -0.25, 300}}, false},
      {".5 5. 1E+3\n", 3, {{0.5, 5, 1000}}, false},
      {"nan NaN -Inf\ninfinity -INFINITY inf\n", 3, {{kNaN, kNaN, -kInf}, {kInf, -kInf, kInf}}, false},
      // a record may continue over lines; what follows its last value on the line is ignored
      {"1,\n 2,\n\n 3 trailing words\n4 5 6 7 8\n", 3, {{1, 2, 3}, {4, 5, 6}}, false},
      {"\t1\t2\t3\r\n", 3, {{1, 2, 3}}, false},
      // fewer records than asked for; an incomplete last record is not a record
      {"1 2 3\n4 5\n", 3, {{1, 2, 3}}, false},
      {"", 3, {}, false},
      {"\n\n", 3, {}, false},
      // not numbers
      {"1 abc 3\n", 3, {}, true},
      {"1 2 3\n4 1.5x 6\n", 3, {{1, 2, 3}}, true},
      {"1,,3\n", 3, {}, true},
      {",1 2 3\n", 3, {}, true},
      {"1 2 0x10\n", 3, {}, true},
      {"1 2 1e\n", 3, {}, true},
      {"1 2 -\n", 3, {}, true},
      {"1 2 .\n", 3, {}, true},
      {"1 2 nanx\n", 3, {}, true},
      // out of range numbers saturate
      {"1e400 -1e400 1e-400\n", 3, {{kInf, -kInf, 0}}, false},
      // the size of a number decides, not the sign of its exponent
      {big + " -" + big + " 0." + std::string(400, '0') + "1\n", 3, {{kInf, -kInf, 0}}, false},
      {"1000e-10 0.001e310 " + big + "e-500\n", 3, {{1e-7, 1e307, 1e-100}}, false},
      {"0." + std::string(400, '0') + "1e500 12e-400 0.0e99999999999999999999\n", 3, {{1e99, 0, 0}}, false},
      {"1e99999999999999999999 " + big + "e-300 0.1e-99999999999999999999\n", 3, {{kInf, 1e100, 0}}, false},
  };
  for (const auto& c : cases) {
    const Outcome o = read_all(c.text, c.count);
    EXPECT_EQ(o.error, c.error) << c.text;
    ASSERT_EQ(o.records.size(), c.records.size()) << c.text;
    for (std::size_t r = 0; r < o.records.size(); ++r)
      for (std::size_t k = 0; k < o.records[r].size(); ++k)
        EXPECT_TRUE(same(o.records[r][k], c.records[r][k])) << c.text << " record " << r << " value " << k;
  }
}

// A record that runs on into a line and leaves numbers there: most likely each point has one value
// too few, and every record takes its last value from the next point's line.
TEST(FreeFormReader, RecordsThatLeaveNumbersOnTheirLastLineAreNoted) {
  const std::pair<std::string, int> cases[] = {
      {"1 2\n3 4 5\n6 7\n8 9 10\n", 2},         // two values per line, three read
      {"1 2 3\n4 5\n6 7 8 9\n", 3},              // the first record spilling is the one noted
      {"1,\n 2,\n\n 3 trailing words\n", 0},    // words after the last value: no numbers left
      {"1 2\n3\n4 5\n6\n", 0},                  // records over two lines, nothing left over
      {"1 2 3 4 5\n6 7 8 9\n", 0},               // numbers left on a record's only line
  };
  for (const auto& [text, line] : cases) {
    std::istringstream in(text);
    FreeFormReader r(in);
    double v[3];
    while (r.next(v, 3) == FreeFormReader::Result::record) {
    }
    EXPECT_EQ(r.spill_line(), line) << text;
  }
}

TEST(FreeFormReader, ErrorPosition) {
  std::istringstream in("1 2 3\n4 5 six\n");
  FreeFormReader r(in);
  double v[3];
  EXPECT_EQ(r.next(v, 3), FreeFormReader::Result::record);
  EXPECT_EQ(r.next(v, 3), FreeFormReader::Result::error);
  EXPECT_EQ(r.error_line(), 2);
  EXPECT_EQ(r.error_column(), 5);
  EXPECT_EQ(r.error_token(), "six");
}

// NaN, Inf and Infinity are read in any case whatever locale the host has set: in a Turkish one
// the C library does not take 'I' to 'i'.
TEST(FreeFormReader, WordsAreReadWhateverTheHostsLocale) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const char* set = nullptr;
  for (const char* name : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9", "tr_TR"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      set = name;
      break;
    }
  }
  if (set == nullptr) GTEST_SKIP() << "no Turkish locale is installed";
  const Outcome o = read_all("Infinity -INF inf\nNaN -Inf iNfInItY\n", 3);
  std::setlocale(LC_ALL, before.c_str());
  ASSERT_FALSE(o.error) << set;
  ASSERT_EQ(o.records.size(), 2u);
  const std::vector<std::vector<double>> expected = {{kInf, -kInf, kInf}, {kNaN, -kInf, kInf}};
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(same(o.records[r][k], expected[r][k])) << r << " " << k;
}

}  // namespace
}  // namespace trv
