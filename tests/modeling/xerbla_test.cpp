// LAPACK's reports of illegal arguments reach our handler: the library's message on the console,
// then the stop handler, which by default ends the process with a nonzero exit status.
#include "modeling/lsei/xerbla.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>

#include "util/console.h"
#include "modeling/lsei/lsei.h"

extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a,
                       const int* lda, double* b, const int* ldb, double* work, const int* lwork,
                       int* info, std::size_t trans_len);

namespace trv {
namespace {

struct Stopped {};

// DGELS with m rows and leading dimension lda (2 columns, one right-hand side).
int call_dgels(int m, int lda) {
  const int n = 2, nrhs = 1, ldb = 4, lwork = 64;
  double a[8] = {}, b[4] = {}, work[64] = {};
  int info = 0;
  dgels_("N", &m, &n, &nrhs, a, &lda, b, &ldb, work, &lwork, &info, 1);
  return info;
}

class XerblaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_console = set_console(&out);
    old_handler = set_xer_stop_handler([] { throw Stopped{}; });
  }
  void TearDown() override {
    set_xer_stop_handler(old_handler);
    set_console(old_console);
  }
  std::ostringstream out;
  std::ostream* old_console = nullptr;
  XerStopHandler old_handler;
};

TEST_F(XerblaTest, LapackArgumentErrorPrintsAndStops) {
  struct Case {
    int m, lda;
    const char* message;
  };
  const Case cases[] = {
      {-1, 4, " ** On entry to DGELS parameter number  2 had an illegal value\n"},
      {4, 1, " ** On entry to DGELS parameter number  6 had an illegal value\n"},
  };
  for (const Case& c : cases) {
    out.str("");
    EXPECT_THROW(call_dgels(c.m, c.lda), Stopped);
    EXPECT_EQ(out.str(), c.message);
  }
}

// The name loses its padding; the number takes two columns, more when it needs them.
TEST_F(XerblaTest, MessageForm) {
  struct Case {
    const char* name;
    int info;
    const char* message;
  };
  const Case cases[] = {
      {"DGEMV ", 11, " ** On entry to DGEMV parameter number 11 had an illegal value\n"},
      {"DSYEV", 123, " ** On entry to DSYEV parameter number 123 had an illegal value\n"},
  };
  for (const Case& c : cases) {
    out.str("");
    const std::string name = c.name;
    EXPECT_THROW(xerbla_(name.data(), &c.info, name.size()), Stopped);
    EXPECT_EQ(out.str(), c.message);
  }
}

// A handler that returns lets the routine return with its error code.
TEST_F(XerblaTest, ReturningHandlerLetsTheRoutineReport) {
  set_xer_stop_handler([] {});
  EXPECT_EQ(call_dgels(-1, 4), -2);
}

// Without a handler of its own the program ends with exit status 1, not 0, after the message.
TEST(XerblaDeathTest, DefaultStopExitsWithFailure) {
  EXPECT_EXIT(
      {
        set_console(&std::cerr);
        call_dgels(-1, 4);
      },
      ::testing::ExitedWithCode(1), "On entry to DGELS parameter number  2 had an illegal value");
}

}  // namespace
}  // namespace trv
