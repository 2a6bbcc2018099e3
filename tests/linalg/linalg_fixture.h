#pragma once
// Console captured and the stop of fatal errors turned into an exception, so that a test can
// see the lines of a fatal error and go on.
#include <gtest/gtest.h>

#include <string>

#include "linalg/matrix.h"
#include "modeling/lsei/lsei.h"
#include "support/console_capture.h"

namespace trv {

struct Stopped {};

class LinalgTest : public ::testing::Test {
 protected:
  void SetUp() override { old_ = set_xer_stop_handler([] { throw Stopped{}; }); }
  void TearDown() override { set_xer_stop_handler(old_); }
  std::string text() const { return capture_.text(); }

  // The fatal message that the statement writes (after " error: "); "" when it does not stop.
  template <class F>
  std::string fatal(F statement) {
    ConsoleCapture local;
    try {
      statement();
    } catch (const Stopped&) {
      const std::string t = local.text();
      const auto start = t.find(" error: ");
      if (start == std::string::npos) return "(no message)";
      return t.substr(start + 8, t.find('\n', start) - start - 8);
    }
    return "";
  }

  ConsoleCapture capture_;

 private:
  XerStopHandler old_;
};

}  // namespace trv
