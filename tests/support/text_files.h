#pragma once
// Whole text files read and written by tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

namespace trv::test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

// What a stand-in program leaves in `dir` for its next run: each named file with its text (an
// empty text: no file, an older one removed) and its exit code in "exit" (none for 0).
inline void leave_answer(const std::filesystem::path& dir,
                         std::initializer_list<std::pair<const char*, std::string>> files, int exit_code) {
  for (const auto& [name, text] : files) {
    std::filesystem::remove(dir / name);
    if (!text.empty()) write_file(dir / name, text);
  }
  std::filesystem::remove(dir / "exit");
  if (exit_code != 0) write_file(dir / "exit", std::to_string(exit_code) + "\n");
}

// The value of a program's time limit as a file writes it: the number on the first line that
// names `key` ("maxtime", "reslim"), after its ':' or '='; NaN when there is none.
inline double written_limit(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const std::size_t sign = line.find_first_of(":=", at);
    if (sign == std::string::npos) continue;
    try {
      return std::stod(line.substr(sign + 1));
    } catch (...) {
      break;
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace trv::test
