// The model equation and the progress report of a new model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/console.h"
#include "control/store.h"
#include "modeling/model_text.h"

namespace trv {
namespace {

// Output 2 of two, labelled "y", over four bases: x1, x2, x1*x2 and the constant.
class ModelTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store(s);
    old_ = set_console(&console_);
    s.nbas = 4;
    s.constant = 1;
    ASSERT_EQ(s.zlabels.ensure({2}), 0);
    s.zlabels(1) = "a";
    s.zlabels(2) = "y";
    ASSERT_EQ(s.zisint.zero({2}), 0);
    ASSERT_EQ(s.bastext_out.ensure({4}), 0);
    const char* texts[] = {"x1", "x2", "x1*x2", "1"};
    for (int j = 1; j <= 4; ++j) s.bastext_out(j) = texts[j - 1];
    ASSERT_EQ(s.best_choice.zero({2, 4}), 0);
    ASSERT_EQ(s.best_beta.zero({2, 4}), 0);
    ASSERT_EQ(s.thischoice.zero({4}), 0);
    ASSERT_EQ(s.thisbeta.zero({4}), 0);
    ASSERT_EQ(s.modelsize.zero({2}), 0);
    ASSERT_EQ(s.modelfound.zero({2}), 0);
  }
  void TearDown() override {
    set_console(old_ == &std::cout ? nullptr : old_);
    if (s.listing.is_open()) s.listing.close();
    reset_store(s);
  }
  void model(const std::vector<double>& beta) {  // 0 leaves a basis out
    for (int j = 1; j <= 4; ++j) {
      s.best_choice(2, j) = beta[j - 1] != 0;
      s.best_beta(2, j) = beta[j - 1];
    }
  }
  std::string equation(EquationForm form) {
    std::ostringstream out;
    model_equation_text(s, 2, out, form);
    return out.str();
  }
  Store& s = store();
  std::ostringstream console_;
  std::ostream* old_ = nullptr;
};

TEST_F(ModelTextTest, GoldenEquations) {
  struct Case {
    std::vector<double> beta;
    bool integer;
    const char* console;
    const char* file;
  };
  const Case cases[] = {
      {{1.5, -1, 0, 2.25}, false, "y = 1.50 * x1 - x2 + 2.25\n",
       "y = 1.5000000000000000000000 * x1 - x2 + 2.2500000000000000000000\n"},
      {{-3, 0, 0.1, 0}, false, "y =  - 3.00 * x1 + 0.10 * x1*x2\n",
       "y =  - 3.0000000000000000000000 * x1 + 0.10000000000000000555112 * x1*x2\n"},
      {{1, 0, 0, 1}, false, "y = x1 + 1.00\n", "y = x1 + 1.0000000000000000000000\n"},
      {{0, 2.5, 0, 0}, true, "y =  nint( 2.50 * x2 )\n",
       "y =  nint( 2.5000000000000000000000 * x2 )\n"},
      {{0, 0, -1, 0}, true, "y =  nint(  - x1*x2 )\n", "y =  nint(  - x1*x2 )\n"},
      {{0, 0, 0, 0}, false, "y = 0.00\n", "y = 0.00\n"},
      {{0, 0, 0, 0}, true, "y =  nint( 0.00 )\n", "y =  nint( 0.00 )\n"},
      {{1e9, 0, 0, 0}, false, "y = ************ * x1\n",
       "y = 1000000000.0000000000000 * x1\n"},
      // Coefficients of magnitude 1e-10 or less add nothing to the model's values: not printed.
      {{0, 0, 0, 1e-30}, false, "y = 0.00\n", "y = 0.00\n"},
      {{2.5, -1e-10, 0, 1}, false, "y = 2.50 * x1 + 1.00\n",
       "y = 2.5000000000000000000000 * x1 + 1.0000000000000000000000\n"},
  };
  for (const Case& c : cases) {
    model(c.beta);
    s.zisint(2) = c.integer;
    EXPECT_EQ(equation(EquationForm::console), c.console);
    EXPECT_EQ(equation(EquationForm::file), c.file);
  }
}

// report_model stores the model under examination without its zero coefficients and shows it on
// the console (2 decimals) and in the listing (23 digits), right after the criterion.
TEST_F(ModelTextTest, ReportModelStoresAndShows) {
  s.modeler = 3;
  s.thischoice(1) = 1;
  s.thischoice(2) = 1;
  s.thischoice(4) = 1;
  s.thisbeta(1) = 0;
  s.thisbeta(2) = -0.5;
  s.thisbeta(3) = 42;  // not chosen: carries no meaning
  s.thisbeta(4) = 3;
  const auto path = std::filesystem::temp_directory_path() / "trevo_model_text.lst";
  s.listing.open(path);
  s.listing_open = true;
  s.print_to_screen = true;
  report_model(s, 2, 12.3456);
  s.listing.close();

  EXPECT_EQ(s.modelsize(2), 2);
  EXPECT_TRUE(s.modelfound(2));
  EXPECT_FALSE(s.best_choice(2, 1));
  EXPECT_TRUE(s.best_choice(2, 2));
  EXPECT_FALSE(s.best_choice(2, 3));
  EXPECT_EQ(s.best_beta(2, 3), 0.0);
  EXPECT_EQ(console_.str(), " ----\n AICc = 12.346 withy =  - 0.50 * x2 + 3.00\n");
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  EXPECT_EQ(text,
            " ----\n AICc = 12.346 withy =  - 0.50000000000000000000000 * x2 + "
            "3.0000000000000000000000\n");

  // Nothing is shown where nothing is open.
  s.listing_open = false;
  s.print_to_screen = false;
  console_.str("");
  report_model_short(s, 2, 1.0);
  EXPECT_EQ(console_.str(), "");
}

// A chosen term whose coefficient counts as zero (5e-11 on x1*x2, worth 1e8 at every point) is no
// part of the printed model, so the progress line shows the criterion of that model: BIC of its
// values' SSE with two terms, n ln(SSE / n) + 2 ln n, not the search's value, which counted three.
TEST_F(ModelTextTest, TheProgressLineShowsTheCriterionOfThePrintedModel) {
  s.modeler = 1;
  s.print_to_screen = true;
  s.ndata = 4;
  ASSERT_EQ(s.xij.zero({4, 4}), 0);
  ASSERT_EQ(s.zdata.zero({4, 2}), 0);
  ASSERT_EQ(s.rows.zero({4}), 0);
  ASSERT_EQ(s.simulated.zero({4, 2}), 0);
  const double x1[] = {1, 2, 3, 4}, z[] = {3.1, 4.9, 7.2, 8.8};
  for (int i = 1; i <= 4; ++i) {
    s.xij(i, 1) = x1[i - 1];
    s.xij(i, 3) = 1e8;
    s.xij(i, 4) = 1;
    s.zdata(i, 2) = z[i - 1];
    s.rows(i) = 1;
    s.simulated(i, 2) = 1;
  }
  const std::pair<double, const char*> cases[] = {
      {0, " ----\n BIC = -7.250 withy = 2.00 * x1 + 1.00\n"},  // nothing left out: the value given
      {5e-11, nullptr}};
  for (const auto& [tiny, want] : cases) {
    SCOPED_TRACE(tiny);
    model({2, 0, tiny, 1});
    s.modelsize(2) = tiny != 0 ? 3 : 2;
    console_.str("");
    report_model_short(s, 2, -7.25);
    if (want != nullptr) {
      EXPECT_EQ(console_.str(), want);
      continue;
    }
    double sse = 0;
    for (int i = 0; i < 4; ++i) sse += (z[i] - 2 * x1[i] - 1) * (z[i] - 2 * x1[i] - 1);
    std::ostringstream bic;
    bic << std::fixed << std::setprecision(3) << 4 * std::log(sse / 4) + 2 * std::log(4.0);
    EXPECT_EQ(console_.str(), " ----\n BIC = " + bic.str() + " withy = 2.00 * x1 + 1.00\n");
  }
}

}  // namespace
}  // namespace trv
