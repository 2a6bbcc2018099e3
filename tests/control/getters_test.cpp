// Reading results: version, time, status and the model text of each output, from a store
// fabricated the way model building leaves it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "driver/getters.h"
#include "control/setters.h"
#include "control/store.h"

namespace trv {
namespace {

constexpr double kOut = std::numeric_limits<double>::quiet_NaN();  // basis not in the model

class GettersTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_store(s); }
  void TearDown() override { reset_store(s); }

  // One output with the bases x1, LOG(x1), x1**2 and the constant; `beta` holds one coefficient
  // per basis, kOut for a basis outside the model.
  void fabricate(const std::vector<double>& beta, bool integer) {
    s.noutputs = 1;
    s.nbas = 4;
    s.constant = 1;
    ASSERT_EQ(trv_mem_ensure_c712(s.bastext_out, 4), 0);
    const char* texts[] = {"x1", " LOG(x1)", "x1**2", ""};
    for (int j = 1; j <= 4; ++j) s.bastext_out(j) = texts[j - 1];
    ASSERT_EQ(trv_mem_zero(s.best_choice, 1, 4), 0);
    ASSERT_EQ(trv_mem_zero(s.best_beta, 1, 4), 0);
    for (int j = 1; j <= 4; ++j) {
      s.best_choice(1, j) = !std::isnan(beta[j - 1]);
      s.best_beta(1, j) = std::isnan(beta[j - 1]) ? 0.0 : beta[j - 1];
    }
    ASSERT_EQ(trv_mem_ensure_log(s.zisint, 1), 0);
    s.zisint(1) = integer;
  }

  Store& s = store();
};

TEST_F(GettersTest, ModelTexts) {
  struct Case {
    std::vector<double> beta;
    bool integer;
    const char* text;
    int length;
  };
  const Case cases[] = {
      // the length counts the leading blank of " LOG(x1)", the text drops it
      {{2.5, -1.0, kOut, 3.0}, false, "2.5000000000000000000000 * x1 - LOG(x1) + 3.0000000000000000000000", 80},
      // the first term negative; a coefficient within 1e-10 of 1 in magnitude is not written
      {{-1.0000000000001, kOut, kOut, kOut}, false, " - x1", 6},
      {{-1.001, kOut, kOut, kOut}, false, " - 1.0009999999999998898659 * x1", 39},
      {{kOut, kOut, 2.0, kOut}, true, " nint( 2.0000000000000000000000 * x1**2 )", 48},
      // the constant always shows its number, also 1
      {{kOut, 1.0, kOut, 1.0}, false, "LOG(x1) + 1.0000000000000000000000", 42},
      // exponent form outside 0.1 .. 1e23
      {{0.05, kOut, kOut, kOut}, false, "0.50000000000000002775558E-001 * x1", 36},
      {{kOut, kOut, kOut, -1e25}, false, " - 0.10000000000000000905970E+026", 34},
      // a chosen basis whose coefficient the model's values leave out (magnitude 1e-10 or less)
      // is not written; the length, an upper bound, still counts it
      {{0.0, kOut, kOut, kOut}, false, "0.00", 36},
      {{1e-10, kOut, kOut, 2.0}, false, "2.0000000000000000000000", 69},
      // no term: the empty model, also for an integer output
      {{kOut, kOut, kOut, kOut}, false, "0.00", 5},
      {{kOut, kOut, kOut, kOut}, true, "0.00", 5},
  };
  for (const auto& c : cases) {
    fabricate(c.beta, c.integer);
    int length = -1;
    ASSERT_EQ(trv_model_length(1, length), 0);
    EXPECT_EQ(length, c.length) << c.text;
    EXPECT_LT(std::string(c.text).size(), static_cast<size_t>(length)) << "room for the NUL";
    std::string text(static_cast<size_t>(length), '#');
    ASSERT_EQ(trv_model_text(text, 1), 0);
    EXPECT_EQ(std::string(trim_right(text)), c.text);
    EXPECT_EQ(text.size(), static_cast<size_t>(length)) << "the rest of the text is blank";
  }
}

TEST_F(GettersTest, LengthRuleAndOutputIndex) {
  fabricate({2.5, -1.0, kOut, 3.0}, false);
  int length = 0;
  ASSERT_EQ(trv_model_length(1, length), 0);
  std::string short_text(static_cast<size_t>(length - 1), ' ');
  EXPECT_EQ(trv_model_text(short_text, 1), 150);
  EXPECT_EQ(s.trv_status_detail, 471);
  EXPECT_EQ(short_text, std::string(static_cast<size_t>(length - 1), ' ')) << "left as it was";

  for (int k : {0, 2}) {
    length = 99;
    EXPECT_EQ(trv_model_length(k, length), 147);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(s.trv_status_detail, 471);
    std::string text(100, ' ');
    EXPECT_EQ(trv_model_text(text, k), 147);
    EXPECT_EQ(s.trv_status_detail, 484);
  }
  EXPECT_EQ(s.trvstatus, 0) << "getters never write the termination code";
}

TEST_F(GettersTest, BeforeAnyModelTheOutputsHaveTheEmptyModel) {
  ASSERT_EQ(trv_set_int("noutputs", 2), 0);
  s.nbas = 5;
  int length = 0;
  ASSERT_EQ(trv_model_length(2, length), 0);
  EXPECT_EQ(length, 5);
  std::string text(5, ' ');
  ASSERT_EQ(trv_model_text(text, 2), 0);
  EXPECT_EQ(text, "0.00 ");
  // Model arrays that do not cover the output (or the bases) are not read.
  ASSERT_EQ(trv_mem_zero(s.best_choice, 1, 2), 0);
  ASSERT_EQ(trv_mem_zero(s.best_beta, 1, 2), 0);
  s.best_choice(1, 2) = 1;
  ASSERT_EQ(trv_model_length(2, length), 0);
  EXPECT_EQ(length, 5);
  ASSERT_EQ(trv_model_length(1, length), 0);
  EXPECT_EQ(length, 34) << "basis 2 without a text, coefficient 0: 30 + 3 + 0 + 1";
}

TEST_F(GettersTest, VersionTimeAndStatus) {
  int y = 0, m = 0, d = 0;
  trv_version(y, m, d);
  EXPECT_EQ(y, 2025);
  EXPECT_EQ(m, 7);
  EXPECT_EQ(d, 17);
  s.trv_start_time = 12.5;
  s.trvstatus = 31;
  EXPECT_EQ(trv_get_time(), 12.5);
  EXPECT_EQ(trv_get_status(), 31);
}

TEST(CTextConversion, BoundedCopies) {
  std::string text;
  EXPECT_EQ(trv_cstr_to_text("abc", 8, text), 3);
  EXPECT_EQ(text, "abc");
  const char no_nul[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(trv_cstr_to_text(no_nul, 4, text), -1);
  EXPECT_EQ(text, "wxyz");
  EXPECT_EQ(trv_cstr_to_text(nullptr, 8, text), 0);
  EXPECT_EQ(text, "");

  char buffer[6] = "#####";
  trv_text_to_cstr("ab   ", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "ab");
  trv_text_to_cstr("abcdefgh", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "abcde") << "cut to the buffer, NUL included";
}

}  // namespace
}  // namespace trv
