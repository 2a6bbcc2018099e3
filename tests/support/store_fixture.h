#pragma once
// A fresh problem store for every test, with the console captured; and a variant that also runs
// the test inside its own temporary directory (runs write their listing in the current one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "util/console.h"
#include "control/store.h"
#include "control/timers.h"

namespace trv {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store(store());
    old_console_ = set_console(&out_);
  }
  void TearDown() override {
    set_console(old_console_ == &std::cout ? nullptr : old_console_);
    set_cpu_clock({});
    reset_store(store());
  }
  std::string console() const { return out_.str(); }

  Store& s = store();
  std::ostringstream out_;
  std::ostream* old_console_ = nullptr;
};

class StoreInTempDir : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    start_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("trevo_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(start_);
    std::filesystem::remove_all(dir_);
    StoreFixture::TearDown();
  }
  std::filesystem::path start_, dir_;
};

}  // namespace trv
