// The trvperno program: result files in the layouts TREVO reads, exit statuses, quiet output.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pno_fixture.h"

namespace {
namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

class Trvperno : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("trvperno_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) {
    std::ifstream f(dir_ / name);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  ProgramRun run(const std::string& file) {
    const std::string cmd = "cd '" + dir_.string() + "' && '" TRVPERNO "' '" + file + "' 2>stderr.txt";
    FILE* p = popen(cmd.c_str(), "r");
    ProgramRun r;
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.err = read("stderr.txt");
    return r;
  }
  // The values of the records after the first line holding `marker`, skipping two lines.
  std::vector<std::pair<std::string, double>> records(const std::string& marker, std::size_t count) {
    std::istringstream s(read("res.lst"));
    std::string line;
    while (std::getline(s, line) && line.find(marker) == std::string::npos) {}
    std::getline(s, line);
    std::getline(s, line);
    std::vector<std::pair<std::string, double>> r;
    for (std::size_t k = 0; k < count && std::getline(s, line); ++k) {
      std::istringstream l(line);
      std::string name;
      long index = 0;
      double v = 0.0;
      l >> name >> index >> v;
      EXPECT_EQ(index, static_cast<long>(k + 1));
      r.emplace_back(name, v);
    }
    return r;
  }
  fs::path dir_;
};

TEST_F(Trvperno, BestSubsetFilesInTheLayoutsTrevoReads) {
  const trv::test::Data d = trv::test::make_data(10, 3, 2, {{1, 2.0}}, 0.1);
  write("surrogate.pno", trv::test::surrogate_text(d, {trv::test::Crit::bic, 1, 0.01}));
  // Result files of an earlier run go first, whatever happens next.
  write("res.lst", "stale\n");
  const ProgramRun r = run("surrogate.pno");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // prlevel 0: TREVO's console stays clean
  std::istringstream tim(read("tim.lst"));
  std::string text;
  long i1, i2, i3, i4, i8, status, i10;
  double r6, objective;
  ASSERT_TRUE(tim >> text >> i1 >> i2 >> i3 >> i4 >> r6 >> objective >> i8 >> status >> i10);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(i1, 6);
  EXPECT_EQ(read("res.lst").rfind("The best solution found", 0), std::string::npos);  // not the first line
  const auto best = records("The best solution found", 6);
  ASSERT_EQ(best.size(), 6u);
  const char* names[] = {"trv_y_1", "trv_y_2", "trv_y_3", "trv_beta_1", "trv_beta_2", "trv_beta_3"};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(best[static_cast<std::size_t>(k)].first, names[k]);
  EXPECT_EQ(best[1].second, 1.0);  // basis 2 is the one in the data
  EXPECT_EQ(best[0].second, 0.0);
  EXPECT_EQ(best[3].second, 0.0);  // a coefficient whose binary is 0 is exactly 0
  EXPECT_EQ(records(">>> Objective value is:", 6), best);
  EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos);
  EXPECT_NE(read("sum.lst").find("branch and bound over subsets"), std::string::npos);
}

// A best-subset file on which a relaxation-based search once answered "proven infeasible"
// although pairs beat the cutoff (tests/data/solvers/generate_false_proof.py writes it with its
// exact answer): the answer now is the best pair, proven.
TEST_F(Trvperno, TheBestPairBelowTheCutoffIsFoundAndProven) {
  std::ifstream in(std::string(TREVO_TEST_DATA) + "/solvers/false_proof.pno");
  std::ostringstream text;
  text << in.rdbuf();
  write("false_proof.pno", text.str());
  std::ifstream expected(std::string(TREVO_TEST_DATA) + "/solvers/false_proof.expected");
  std::string word;
  int size = 0, i1 = 0, i2 = 0;
  double sse = 0.0;
  ASSERT_TRUE(expected >> word >> size >> sse >> i1 >> i2);
  ASSERT_EQ(run("false_proof.pno").status, 0);
  EXPECT_NE(read("sum.lst").find("Status 1: proven optimal"), std::string::npos) << read("sum.lst");
  const auto best = records("The best solution found", 80);
  ASSERT_EQ(best.size(), 80u);
  std::vector<int> chosen;
  for (int j = 0; j < 40; ++j) {
    if (best[static_cast<std::size_t>(j)].second > 0.5) chosen.push_back(j + 1);
  }
  EXPECT_EQ(chosen, (std::vector<int>{i1, i2}));
  std::istringstream tim(read("tim.lst"));
  std::string name;
  long n1, n2, n3, n4, n8, status;
  double r6, objective;
  ASSERT_TRUE(tim >> name >> n1 >> n2 >> n3 >> n4 >> r6 >> objective >> n8 >> status);
  EXPECT_EQ(status, 1);
  EXPECT_NEAR(objective, sse, 1e-8 * sse);
}

TEST_F(Trvperno, SameFileSameFiles) {
  const trv::test::Data d = trv::test::make_data(10, 4, 9, {{0, 1.0}, {3, 1.0}}, 0.2);
  write("surrogate.pno", trv::test::surrogate_text(d, {trv::test::Crit::bic, 2, 0.05}));
  ASSERT_EQ(run("surrogate.pno").status, 0);
  const std::string first = read("tim.lst") + read("res.lst") + read("sum.lst");
  ASSERT_EQ(run("surrogate.pno").status, 0);
  EXPECT_EQ(read("tim.lst") + read("res.lst") + read("sum.lst"), first);
}

TEST_F(Trvperno, InputErrorsAndUnreadableFiles) {
  write("bad.pno", "VARIABLES a ;\nOBJ: minimize a + zz ;\n");
  write("tim.lst", "stale\n");
  ProgramRun r = run("bad.pno");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.pno: 2:19: unknown name \"zz\""), std::string::npos) << r.err;
  EXPECT_NE(read("sum.lst").find("unknown name"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "tim.lst"));
  EXPECT_FALSE(fs::exists(dir_ / "res.lst"));
  r = run("missing.pno");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot be opened"), std::string::npos);
}

TEST_F(Trvperno, ResultFilesThatCannotBeWritten) {
  write("olr.pno", trv::test::olr_text(trv::test::make_data(4, 2, 1, {{0, 1.0}}, 0.1), {1, 2}));
  fs::create_directory(dir_ / "res.lst");  // a directory stands where a result file must go
  fs::create_directory(dir_ / "res.lst" / "keep");
  EXPECT_EQ(run("olr.pno").status, 3);
}

}  // namespace
