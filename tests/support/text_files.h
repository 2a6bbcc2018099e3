#pragma once
// Whole text files read and written by tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace trv::test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

}  // namespace trv::test
