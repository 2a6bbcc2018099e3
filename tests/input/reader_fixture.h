#pragma once
// Runs the reader on small input texts written to a file in a temporary directory of the test,
// with the console captured and the store reset before and after.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/console.h"
#include "control/store.h"
#include "input/reader.h"

namespace trv::testing {

// A complete small problem: two inputs, one output, the input box.
inline const std::string kHead = "ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\n";

// One input text that the reader must refuse: the code, the location and (when given) the
// reader's console lines, exactly.
struct Refusal {
  const char* what;
  std::string text;
  int code, detail;
  std::vector<std::string> lines;
};

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store(store());
    std::string pattern = (std::filesystem::temp_directory_path() / "trevo-reader-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_console_ = set_console(&out_);
  }
  void TearDown() override {
    set_console(old_console_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    reset_store(store());
  }

  // Reads `text` as an input file in console use and returns the store.
  Store& read(const std::string& text) {
    reset_store(store());
    out_.str("");
    const std::filesystem::path file = dir_ / "case.trv";
    {
      std::ofstream f(file, std::ios::binary);
      f << text;
    }
    Store& s = store();
    s.cmdcount = 1;
    s.fname = file.string();
    trv_read_input(s);
    return s;
  }

  // The console lines written by the reader after "Reading input data".
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);)
      if (line != " Reading input data") v.push_back(line);
    return v;
  }
  std::string console() const { return out_.str(); }

  // Reads each text and checks its refusal.
  void expect_refusals(const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Store& s = read(c.text);
      EXPECT_EQ(s.trvstatus, c.code) << console();
      EXPECT_EQ(s.trv_status_detail, c.detail);
      if (!c.lines.empty()) {
        EXPECT_EQ(lines(), c.lines);
      }
    }
  }

  std::filesystem::path dir_;
  std::ostringstream out_;
  std::ostream* old_console_ = nullptr;
};

}  // namespace trv::testing
