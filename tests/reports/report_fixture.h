#pragma once
// Whole runs for the report tests: an input file written into the test's own directory, run as
// the console program runs it, and its listing and trace read back; golden texts with the lines
// that hold times, the build stamp or paths of this machine masked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "support/store_fixture.h"

namespace trv {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines whose content depends on the machine or the clock, and the part of them that is masked.
inline std::string mask_line(const std::string& line) {
  static const char* const prefixes[] = {" TREVO version ",   "PERNOEXE          =", "Iteration ",
                                         " Iteration ",       " Total execution time ", "     OLR time:",
                                         "     CLR time:",    "     MINLP time:",  "     Lasso time:",
                                         "     Sampling time:", "     Simulation time:", "     All other time:"};
  for (const char* p : prefixes)
    if (line.rfind(p, 0) == 0) return std::string(p) + "<masked>";
  return line;
}

inline std::string masked(const std::string& text) {
  std::string out;
  for (const std::string& line : split_lines(text)) out += mask_line(line) + '\n';
  return out;
}

// Compares with the golden file tests/data/reports/<name>; TREVO_UPDATE_GOLDEN=1 rewrites it.
inline void expect_golden(const std::string& name, const std::string& actual) {
  const std::filesystem::path p = std::filesystem::path(TREVO_TEST_DATA) / "reports" / name;
  if (std::getenv("TREVO_UPDATE_GOLDEN")) write_file(p, actual);
  EXPECT_EQ(read_file(p), actual) << "golden " << name;
}

class ReportRun : public StoreInTempDir {
 protected:
  // Writes case.trv and runs it as `trevo case.trv`; returns the exit status.
  int run_case(const std::string& input) {
    write_file("case.trv", input);
    reset_store(s);
    return trv_main({"case.trv"});
  }
  std::string listing() const { return read_file("case.lst"); }
  // The listing up to the line before the Step 0 heading: what the listing step wrote.
  std::string listing_head() const {
    const std::string l = listing();
    const auto end = l.find(" \n Step 0:");
    return end == std::string::npos ? l : l.substr(0, end);
  }
};

}  // namespace trv
