#pragma once
// A store with two inputs and four points in a temporary directory, and a program of one's
// choice found as "matlab" on PATH, for the tests of the MATLAB route.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/arrays.h"
#include "util/random.h"
#include "control/store.h"
#include "sampling/snobfit_matlab.h"
#include "support/store_fixture.h"

namespace trv {

namespace fs = std::filesystem;

inline const fs::path data_dir = fs::path(TREVO_TEST_DATA) / "sampling";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream t;
  t << in.rdbuf();
  return t.str();
}

class MatlabRoute : public StoreInTempDir {
 protected:
  void SetUp() override {
    StoreInTempDir::SetUp();
    rand_reset_states();
    // "matlab" on PATH is the stand-in; the system's directories stay for its own commands.
    fs::create_directories("bin");
    use_program(data_dir / "fake_matlab");
    fs::create_directories("fake");
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    setenv("FAKE_MATLAB_DIR", (dir_ / "fake").c_str(), 1);

    s.ninputs = 2;
    s.noutputs = 2;
    s.ndata = 3;
    s.trv_snob_nreq = 4;
    ASSERT_EQ(trv_mem_ensure_r8(s.xmin, 2), 0);
    ASSERT_EQ(trv_mem_ensure_r8(s.xmax, 2), 0);
    ASSERT_EQ(trv_mem_ensure_r8_2d(s.xdata, 12, 2), 0);
    ASSERT_EQ(trv_mem_ensure_r8_2d(s.trv_point_error, 12, 2), 0);
    s.xmin(1) = 0;
    s.xmax(1) = 1e-6;
    s.xmin(2) = -2;
    s.xmax(2) = 3;
    const double x[][2] = {{0, -2}, {5e-7, 0.125}, {1e-6, 3}, {2.5e-7, -1}};
    const double e[][2] = {{0.5, 0.25}, {1e-3, 0}, {2, 1e10}, {0, 0}};
    for (int i = 1; i <= 4; ++i) {
      for (int j = 1; j <= 2; ++j) {
        s.xdata(i, j) = x[i - 1][j - 1];
        s.trv_point_error(i, j) = e[i - 1][j - 1];
      }
    }
    for (int i = 5; i <= 12; ++i) s.xdata(i, 1) = s.xdata(i, 2) = -77;
    s.usescratch = true;
    s.SCRATCH = "scr";
    s.execution_dir = dir_.string();
    fs::create_directories("scr");
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("FAKE_MATLAB_DIR");
    StoreInTempDir::TearDown();
  }
  // The program found as "matlab" on PATH.
  void use_program(const fs::path& program) {
    fs::remove(dir_ / "bin" / "matlab");
    fs::create_symlink(program, dir_ / "bin" / "matlab");
  }
  void answer(const std::string& ems_out) { std::ofstream(dir_ / "fake" / "ems.out") << ems_out; }
  std::string seen(const char* name) { return read_file(dir_ / "fake" / name); }
  int request(int last, int nobt) {
    int reqend = -5;
    trv_snobfit_matlab_points(s, last, reqend, nobt);
    EXPECT_EQ(fs::current_path(), dir_);
    return reqend;
  }
  double row(int r, int j) { return s.xdata(r, j); }

  std::string old_path_;
};

}  // namespace trv
