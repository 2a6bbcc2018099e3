// Reading and writing exchange files in a shared working directory: plain names, links and FIFOs
// at a name that is written, and inputs that are not regular files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "support/text_files.h"
#include "util/files.h"

namespace trv {
namespace {
namespace fs = std::filesystem;
using test::read_file;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("trevo_files_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "victim") << "not ours\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(PlainFileName, OnlyNamesInTheWorkingDirectory) {
  const std::pair<const char*, bool> cases[] = {
      {"merged.gdx", true},   {"multsol*.gdx", true}, {"a b", true},        {"..x", true},
      {"", false},            {".", false},           {"..", false},        {"/abs/KEEP", false},
      {"../user/KEEP", false}, {"sub/x", false},      {"x/", false},        {"a\nb", false},
      {"tab\there", false},   {"del\x7f", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(plain_file_name(name), plain) << name;
  EXPECT_FALSE(plain_file_name(std::string("a\0b", 3)));
}

TEST_F(Files, WritesReplaceLinksAndFifosNeverWriteThroughThem) {
  const fs::path link = dir_ / "input.txt", fifo = dir_ / "fifo";
  fs::create_symlink(dir_ / "victim", link);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(replace_file(link, "new text\n"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
  EXPECT_EQ(read_file(link), "new text\n");
  // A FIFO at the name is replaced too (opening it for writing would wait for a reader).
  ASSERT_TRUE(replace_file(fifo, "x"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fifo)));
  // A dangling link, and one to a directory: the same.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  ASSERT_TRUE(replace_file(dir_ / "dangling", "y"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(read_file(dir_ / "victim"), "not ours\n");
  // A directory at the name is not replaced, and no temporary file is left.
  fs::create_directory(dir_ / "dir");
  EXPECT_FALSE(replace_file(dir_ / "dir", "z"));
  EXPECT_TRUE(fs::is_directory(dir_ / "dir"));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0);

  // Before a file is opened for writing in place: a link or FIFO goes, a regular file or a
  // directory stays.
  fs::create_symlink(dir_ / "victim", dir_ / "log");
  ASSERT_EQ(mkfifo((dir_ / "lst").c_str(), 0600), 0);
  for (const char* n : {"log", "lst", "victim", "dir", "absent"}) EXPECT_TRUE(clear_write_target(dir_ / n)) << n;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "log")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "lst")));
  EXPECT_EQ(read_file(dir_ / "victim"), "not ours\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "dir"));
}

TEST_F(Files, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "dir");
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink(dir_ / "victim", dir_ / "link");
  std::ofstream(dir_ / "big") << std::string(100, 'x');
  struct Case {
    const char* name;
    ReadStatus status;
  };
  const Case cases[] = {
      {"victim", ReadStatus::ok},          {"link", ReadStatus::ok},
      {"fifo", ReadStatus::not_regular},   {"dir", ReadStatus::not_regular},
      {"zero", ReadStatus::not_regular},   {"absent", ReadStatus::cannot_open},
      {"big", ReadStatus::too_large},
  };
  for (const auto& c : cases) {
    std::string text = "old";
    EXPECT_EQ(read_regular_file(dir_ / c.name, text, 99), c.status) << c.name;
    EXPECT_EQ(text, c.status == ReadStatus::ok ? "not ours\n" : "") << c.name;
  }
  std::string text;
  EXPECT_EQ(read_regular_file(dir_ / "big", text, 100), ReadStatus::ok);
  EXPECT_EQ(read_regular_file("/dev/zero", text), ReadStatus::not_regular);
  // A regular file whose size is not known ahead (the system's own files say 0) is read whole,
  // and refused once it passes the limit.
  std::ifstream version("/proc/version");
  const std::string whole((std::istreambuf_iterator<char>(version)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 10u);
  EXPECT_EQ(read_regular_file("/proc/version", text), ReadStatus::ok);
  EXPECT_EQ(text, whole);
  EXPECT_EQ(read_regular_file("/proc/version", text, 10), ReadStatus::too_large);
  EXPECT_EQ(text, "");
}

// The trace file is appended to by name. A FIFO at that name that no process reads held the run
// in its open for ever (a run with tracefname naming one never ended); now the open fails at
// once, and a FIFO that is read gets the lines.
TEST_F(Files, AppendingToAFifoThatNobodyReadsFailsAtOnce) {
  const fs::path fifo = dir_ / "trace.trc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] {
    LineAppendFile f;
    f.open(fifo, std::ios::out | std::ios::app);
    return static_cast<bool>(f);
  });
  if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the open waits for a reader";
    // A reader lets the waiting open go on, so that the test ends.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    opened.wait();
    ::close(reader);
  } else {
    EXPECT_FALSE(opened.get());
  }
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    LineAppendFile f;
    f.open(fifo, std::ios::out | std::ios::app);
    ASSERT_TRUE(f);
    f << "a record\n";
    f.close();
    EXPECT_TRUE(f);
  }
  char got[32] = {};
  EXPECT_EQ(::read(reader, got, sizeof got - 1), 9);
  EXPECT_STREQ(got, "a record\n");
  ::close(reader);
}

// A file in a directory or below it, named by any path, links followed; the directory itself and
// its neighbours are not in it.
TEST_F(Files, FilesWithinADirectory) {
  fs::create_directories(dir_ / "scr" / "sub");
  fs::create_directory(dir_ / "scr2");
  fs::create_symlink(dir_ / "scr", dir_ / "link");
  const std::pair<fs::path, bool> cases[] = {
      {dir_ / "scr" / "t.trc", true},          {dir_ / "scr" / "sub" / "new" / "t.trc", true},
      {dir_ / "link" / "t.trc", true},         {dir_ / "scr2" / ".." / "scr" / "t.trc", true},
      {dir_ / "scr", false},                   {dir_ / "scr2" / "t.trc", false},
      {dir_ / "t.trc", false},                 {dir_ / "scr" / ".." / "t.trc", false},
  };
  for (const auto& [file, within] : cases) EXPECT_EQ(lies_within(file, dir_ / "scr"), within) << file;
  EXPECT_FALSE(lies_within(dir_ / "absent" / "t.trc", dir_ / "absent"));
}

// What a write cut short leaves at the end of a file that is appended to: the part line goes, the
// whole lines before it stay (also when the part is longer than one block read backwards).
TEST_F(Files, AnUnfinishedLastLineIsCutBack) {
  const std::string long_part(10000, 'p');
  const std::string long_line = std::string(5000, 'w') + "\n";
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb\npart", "a\nb\n"},   {"a\nb\n", "a\nb\n"},           {"no line end", ""},
      {"", ""},                     {long_line + long_part, long_line}, {"x\n" + long_part, "x\n"},
      {long_line, long_line},
  };
  for (const auto& [before, after] : cases) {
    std::ofstream(dir_ / "t.trc", std::ios::binary | std::ios::trunc) << before;
    EXPECT_TRUE(drop_unfinished_line(dir_ / "t.trc"));
    EXPECT_EQ(read_file(dir_ / "t.trc"), after) << before.substr(0, 20);
  }
  EXPECT_FALSE(drop_unfinished_line(dir_ / "absent"));
  // Anything but a regular file is left as it is.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(drop_unfinished_line(dir_ / "fifo"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
}

}  // namespace
}  // namespace trv
