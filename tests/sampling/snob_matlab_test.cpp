// Point requests through MATLAB: the exchange script and input file against golden files, the
// command as it is run, and the reading of "ems.out" with its clamps and fall-backs, with a
// stand-in that answers from prepared files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "util/random.h"
#include "sampling/snobfit_matlab.h"
#include "sampling/matlab_fixture.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

void expect_golden(const std::string& name, const std::string& text) {
  const fs::path p = data_dir / (name + ".golden");
  if (std::getenv("TREVO_UPDATE_GOLDEN")) std::ofstream(p, std::ios::binary) << text;
  EXPECT_EQ(text, read_file(p)) << name;
}

TEST_F(MatlabRoute, ExchangeFilesCommandAndAnswer) {
  // The first request of the step hands over the 3 points of the step's start.
  answer("2\n1.0000000000000001e-07 2.5\n5e-07 -2.0000000000000004\n");
  EXPECT_EQ(request(10, 3), 5);
  EXPECT_EQ(s.trvstatus, 0);
  expect_golden("trvems.m", read_file("scr/trvems.m"));
  expect_golden("ems_first.in", read_file("scr/ems.in"));
  EXPECT_EQ(seen("args.seen"), "-nojvm\n-nodisplay\n-nosplash\n-r\nrun('trvems.m');quit\n");
  EXPECT_EQ(seen("stdin.seen"), "");                       // nothing to wait for at a prompt
  EXPECT_EQ(read_file("scr/temp"), "console of the fake\n");  // the console redirected
  // 17 digits give each double back; 1e-7 would have been 0.000000 in six decimals
  EXPECT_EQ(row(4, 1), 1.0000000000000001e-07);
  EXPECT_EQ(row(4, 2), 2.5);
  EXPECT_EQ(row(5, 1), 5e-07);
  EXPECT_EQ(row(5, 2), -2.0);  // clipped onto the bound
  EXPECT_EQ(row(6, 1), -77);

  // A later request of the same step hands over the new point too and asks to carry on.
  answer("1\n0 0\n");
  EXPECT_EQ(request(10, 4), 5);
  expect_golden("ems_later.in", read_file("scr/ems.in"));
}

TEST_F(MatlabRoute, ScaledPointsAreHandedOverInTheCoordinatesOfTheBox) {
  // The stored points are the simulator's divided by their factors; the file holds the box
  // unscaled, so it must hold the points unscaled too: the same file as without scaling.
  s.xscaling = true;
  ASSERT_EQ(trv_mem_ensure_r8(s.xfactors, 2), 0);
  s.xfactors(1) = 0.5;
  s.xfactors(2) = 4;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 2; ++j) s.xdata(i, j) /= s.xfactors(j);
  answer("1\n5e-07 2.5\n");
  EXPECT_EQ(request(10, 3), 4);
  expect_golden("ems_first.in", read_file("scr/ems.in"));
  // The request comes back in the box's coordinates, as the simulator takes it.
  EXPECT_EQ(row(4, 1), 5e-07);
  EXPECT_EQ(row(4, 2), 2.5);
}

TEST_F(MatlabRoute, AnswersAreClampedAndOnlyRowsReadAreHandedOver) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* ems_out;
    int last;
    int reqend;
    double x1, x2;  // row 4, when a row was read
  } cases[] = {
      {"3\n1e-7 1\n2e-7 2\n", 10, 5, 1e-7, 1},            // announces 3, holds 2
      {"100\n0 0\n0 0\n0 0\n0 0\n0 0\n", 10, 7, 0, 0},      // held to nreq = 4
      {"100\n0 0\n0 0\n0 0\n", 5, 5, 0, 0},                 // held to the room left: 2
      {"-2\n5 5\n", 10, 3, nan, nan},                       // nothing
      {"0\n", 10, 3, nan, nan},
      {"2\nNaN Inf\n-Inf 1e300\n", 10, 5, 0, 3},            // MATLAB's spellings
      {"1\n-1 -10\n", 10, 4, 0, -2},                        // outside the box
      {"1\n2e-6 10\n", 10, 4, 1e-6, 3},
      {"1\n3e-7,\n1\n", 10, 4, 3e-7, 1},                    // a record may go on over lines
  };
  for (const Case& c : cases) {
    for (int i = 4; i <= 12; ++i) s.xdata(i, 1) = s.xdata(i, 2) = -77;
    answer(c.ems_out);
    EXPECT_EQ(request(c.last, 3), c.reqend) << c.ems_out;
    EXPECT_EQ(s.trvstatus, 0);
    if (c.reqend > 3) {
      EXPECT_EQ(row(4, 1), c.x1) << c.ems_out;
      EXPECT_EQ(row(4, 2), c.x2) << c.ems_out;
    }
    EXPECT_EQ(row(c.reqend + 1, 1), -77) << c.ems_out;
  }
}

TEST_F(MatlabRoute, UnreadableAnswersFallBackToRandomPoints) {
  struct Case {
    const char* ems_out;  // nullptr: no file
    int reqend;
  } cases[] = {
      {nullptr, 7},                  // all four requested rows
      {"", 7},                       // no count
      {"two\n1 1\n", 7},             // junk count
      {"2.5\n1 1\n1 1\n1 1\n", 7},   // a count that is no integer
      {"3\n0 0\n0 x\n0 0\n", 6},     // junk in a row: the announced rows
      {"9\n0 0\nfoo\n", 7},          // the same, announced count held to 4
  };
  s.debug = true;
  for (const Case& c : cases) {
    fs::remove(dir_ / "fake" / "ems.out");
    if (c.ems_out) answer(c.ems_out);
    rand_reset_states();
    out_.str("");
    EXPECT_EQ(request(10, 3), c.reqend) << (c.ems_out ? c.ems_out : "none");
    EXPECT_EQ(s.trvstatus, 0);
    EXPECT_NE(console().find("Failure in SNOBFIT; temporarily switched to random sampler"), std::string::npos);
    rand_reset_states();
    for (int r = 4; r <= c.reqend; ++r) {
      for (int j = 1; j <= 2; ++j) {
        EXPECT_EQ(row(r, j), s.xmin(j) + (s.xmax(j) - s.xmin(j)) * rand_mcg(s.seed)) << r;
      }
    }
  }
}

TEST_F(MatlabRoute, FailuresOfTheRun) {
  // MATLAB fails: code 66, no point
  answer("1\n0 0\n");
  std::ofstream(dir_ / "fake" / "exit") << "1\n";
  EXPECT_EQ(request(10, 3), 3);
  EXPECT_EQ(s.trvstatus, 66);
  EXPECT_EQ(s.trv_status_detail, 60);
  EXPECT_EQ(row(4, 1), 2.5e-7);

  // the scratch directory cannot be entered
  s.trvstatus = 0;
  s.SCRATCH = "missing";
  EXPECT_EQ(request(10, 3), 3);
  EXPECT_EQ(s.trvstatus, 35);
  EXPECT_EQ(s.trv_status_detail, 59);
}

TEST_F(MatlabRoute, WithoutScratchTheFilesStayInTheCurrentDirectory) {
  s.usescratch = false;
  answer("1\n0 0\n");
  EXPECT_EQ(request(10, 3), 4);
  EXPECT_TRUE(fs::exists("trvems.m"));
  EXPECT_TRUE(fs::exists("ems.in"));
  EXPECT_TRUE(fs::exists("ems.out"));
  EXPECT_TRUE(fs::exists("temp"));
  EXPECT_FALSE(fs::exists("scr/ems.in"));
}

}  // namespace
}  // namespace trv
