#include "util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/allocation_counter.h"
#include "util/console.h"

namespace fs = std::filesystem;

namespace {

// Every test works inside its own temporary directory, with PATH, HOME and the current
// directory restored afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = fs::current_path();
    saved_path_ = get_env("PATH");
    saved_home_ = get_env("HOME");
    std::string pattern = (fs::temp_directory_path() / "trevo-process-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    start_ = root_ / "start";
    fs::create_directory(start_);
  }

  void TearDown() override {
    fs::current_path(cwd_);
    restore_env("PATH", saved_path_);
    restore_env("HOME", saved_home_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  static void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
  }
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void mark(const fs::path& dir) {
    write_file(dir / trv::scratch_marker_name, "");
  }
  // The identity of the directory at `dir` as a run that had made it would hold it (links followed).
  static trv::ScratchIdentity identity_of(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return {};
    return {true, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  }
  // Every entry below root_, symbolic links not followed.
  std::set<std::string> snapshot() const {
    std::set<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      entries.insert(e.path().string());
    }
    return entries;
  }

  fs::path cwd_;
  std::optional<std::string> saved_path_;
  std::optional<std::string> saved_home_;
  fs::path root_;
  fs::path start_;
};

// ---- Scratch directory -------------------------------------------------------------------

using ScratchDirTest = TempDirTest;

TEST_F(ScratchDirTest, DirectoryMadeByTrevoIsRecreatedEmpty) {
  write_file(root_ / "outside.txt", "keep");
  for (const fs::path& dir : {fs::path("case.scr"), start_ / "abs.scr"}) {
    SCOPED_TRACE(dir.string());
    const fs::path at = dir.is_absolute() ? dir : start_ / dir;
    trv::ScratchResult r = trv::prepare_scratch_dir(dir, start_, "case.trv");
    ASSERT_EQ(r.status, trv::ScratchStatus::ready) << r.message;
    EXPECT_TRUE(r.message.empty());
    EXPECT_TRUE(fs::is_regular_file(at / trv::scratch_marker_name));

    write_file(at / "grps.txt", " BEGIN_GROUPS\n");
    write_file(at / "deep" / "res.put", "1\n");
    fs::create_symlink(root_ / "outside.txt", at / "link");
    r = trv::prepare_scratch_dir(dir, start_, "case.trv");
    ASSERT_EQ(r.status, trv::ScratchStatus::ready) << r.message;
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(at)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{trv::scratch_marker_name});
  }
  // The link inside was removed, not what it pointed to.
  EXPECT_EQ(read_file(root_ / "outside.txt"), "keep");
}

// A directory that cannot be made says why: a name longer than the file system takes (a long
// input file name makes one), a parent that does not exist.
TEST_F(ScratchDirTest, AFailureNamesTheSystemsReason) {
  const struct {
    fs::path dir;
    const char* reason;
  } cases[] = {
      {std::string(300, 'a') + ".scr", ": File name too long."},
      {"missing/case.scr", "\" cannot be created: No such file or directory."},
  };
  for (const auto& c : cases) {
    const trv::ScratchResult r = trv::prepare_scratch_dir(c.dir, start_, "case.trv");
    EXPECT_EQ(r.status, trv::ScratchStatus::failed);
    EXPECT_TRUE(r.message.ends_with(c.reason)) << r.message;
  }
}

TEST_F(ScratchDirTest, DirectoryInUseByAnotherRunIsNotRemoved) {
  ASSERT_EQ(trv::prepare_scratch_dir("case.scr", start_, "case.trv").status, trv::ScratchStatus::ready);
  trv::release_scratch_lock();
  write_file(start_ / "case.scr" / "input.txt", "another run's points");
  // Another run holds its marker (a lock through a descriptor of its own).
  const int other = ::open((start_ / "case.scr" / trv::scratch_marker_name).c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const trv::ScratchResult r = trv::prepare_scratch_dir("case.scr", start_, "case.trv");
  EXPECT_EQ(r.status, trv::ScratchStatus::refused);
  EXPECT_NE(r.message.find("in use by another run"), std::string::npos) << r.message;
  EXPECT_EQ(read_file(start_ / "case.scr" / "input.txt"), "another run's points");
  // Once that run has ended the directory is taken over, and this run's lock keeps others out.
  ::close(other);
  ASSERT_EQ(trv::prepare_scratch_dir("case.scr", start_, "case.trv").status, trv::ScratchStatus::ready);
  const int late = ::open((start_ / "case.scr" / trv::scratch_marker_name).c_str(), O_RDONLY);
  ASSERT_GE(late, 0);
  EXPECT_NE(::flock(late, LOCK_EX | LOCK_NB), 0);
  trv::release_scratch_lock();
  EXPECT_EQ(::flock(late, LOCK_EX | LOCK_NB), 0);
  ::close(late);
}

TEST_F(ScratchDirTest, RefusesDirectoriesItMayNotRemove) {
  // Markers in the protected places show that protection wins over the marker.
  write_file(start_ / "mine" / "data.txt", "user data");
  mark(start_);
  mark(root_);
  mark(root_ / "home");
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  write_file(root_ / "inputs" / "deep" / "case.trv", "ninputs = 1\n");
  mark(root_ / "inputs");
  mark(root_ / "inputs" / "deep");
  mark(root_ / "marked");
  write_file(root_ / "marked" / "results.txt", "kept");
  fs::create_symlink(root_ / "marked", start_ / "link");
  mark(start_ / "inner");
  const fs::path input = "../inputs/deep/case.trv";

  const std::vector<fs::path> names = {
      "mine", "mine/", ".", start_, "inner/..", "..", root_, "/", root_ / "home",
      "../inputs", "../inputs/deep", root_ / "inputs" / "deep" / ".", "link"};
  for (const fs::path& name : names) {
    SCOPED_TRACE(name.string());
    const std::set<std::string> before = snapshot();
    const trv::ScratchResult r = trv::prepare_scratch_dir(name, start_, input);
    EXPECT_EQ(r.status, trv::ScratchStatus::refused);
    EXPECT_NE(r.message.find("\"" + name.string() + "\""), std::string::npos) << r.message;
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(read_file(start_ / "mine" / "data.txt"), "user data");
}

TEST_F(ScratchDirTest, SymbolicLinksAreRefusedInEverySpelling) {
  // A TREVO-made directory outside, reached through links: a trailing slash or dot must not
  // let the link be followed, neither at the start of a run nor at its end.
  mark(root_ / "marked");
  write_file(root_ / "marked" / "results.txt", "kept");
  fs::create_directory(root_ / "marked" / "inner");
  mark(root_ / "marked" / "inner");
  fs::create_symlink(root_ / "marked", start_ / "lnk");
  fs::create_directory(start_ / "real");
  fs::create_symlink(root_ / "marked", start_ / "real" / "lnk");

  const std::vector<fs::path> names = {
      "lnk", "lnk/", "lnk/.", "./lnk/", "lnk/inner", "lnk/inner/", "real/lnk/", "real/../lnk/.",
      "lnk/new", start_ / "lnk/", start_ / "real" / "lnk" / "inner" / "."};
  for (const fs::path& name : names) {
    SCOPED_TRACE(name.string());
    const std::set<std::string> before = snapshot();
    const trv::ScratchResult r = trv::prepare_scratch_dir(name, start_, "case.trv");
    EXPECT_EQ(r.status, trv::ScratchStatus::refused);
    EXPECT_NE(r.message.find("symbolic link"), std::string::npos) << r.message;
    // Even as the very directory this run made, it is not removed through a link.
    EXPECT_FALSE(trv::remove_scratch_dir(name, start_, identity_of(start_ / name)));
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(read_file(root_ / "marked" / "results.txt"), "kept");
  // The same directory named without a link is still TREVO's to renew.
  EXPECT_EQ(trv::prepare_scratch_dir(root_ / "marked" / "inner" / "", start_, "").status,
            trv::ScratchStatus::ready);
}

TEST_F(ScratchDirTest, ExistingFileOfThatNameFailsAndSurvives) {
  write_file(start_ / "case.scr", "not a directory");
  const trv::ScratchResult r = trv::prepare_scratch_dir("case.scr", start_, "");
  EXPECT_NE(r.status, trv::ScratchStatus::ready);
  EXPECT_NE(r.message.find("case.scr"), std::string::npos);
  EXPECT_EQ(read_file(start_ / "case.scr"), "not a directory");
}

TEST_F(ScratchDirTest, CreatesOnlyTheNamedDirectory) {
  const trv::ScratchResult r = trv::prepare_scratch_dir("no/such/parent", start_, "");
  EXPECT_EQ(r.status, trv::ScratchStatus::failed);
  EXPECT_FALSE(fs::exists(start_ / "no"));
}

TEST_F(ScratchDirTest, HostileNamesAreCreatedLiterally) {
  // A shell anywhere would run these commands in the current directory.
  fs::current_path(start_);
  const std::vector<std::string> names = {
      "with space",  "it's \"quoted\"", "a; touch pwned1", "$(touch pwned2)",
      "`touch pwned3`", "x && touch pwned4 #", "-rf", "back\\slash"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    trv::ScratchIdentity made;
    for (int round = 0; round < 2; ++round) {
      const trv::ScratchResult r = trv::prepare_scratch_dir(name, start_, "case.trv");
      ASSERT_EQ(r.status, trv::ScratchStatus::ready) << r.message;
      EXPECT_TRUE(fs::is_directory(start_ / name));
      made = r.created;
    }
    EXPECT_TRUE(trv::remove_scratch_dir(name, start_, made));
    EXPECT_FALSE(fs::exists(start_ / name));
  }
  for (const char* p : {"pwned1", "pwned2", "pwned3", "pwned4"}) {
    EXPECT_FALSE(fs::exists(start_ / p)) << p;
  }
}

TEST_F(ScratchDirTest, EndOfRunRemovesOnlyWhatThisRunCreated) {
  trv::ScratchResult r = trv::prepare_scratch_dir("a.scr", start_, "");
  ASSERT_EQ(r.status, trv::ScratchStatus::ready);
  EXPECT_TRUE(r.created.made);
  EXPECT_FALSE(trv::remove_scratch_dir("a.scr", start_, trv::ScratchIdentity{}));
  EXPECT_TRUE(fs::is_directory(start_ / "a.scr"));
  EXPECT_TRUE(trv::remove_scratch_dir("a.scr", start_, r.created));
  EXPECT_FALSE(fs::exists(start_ / "a.scr"));

  // Its marker gone (a simulator that cleans its working directory, dot files included): still
  // the directory this run made, so it goes, and the next run does not find it in its way.
  r = trv::prepare_scratch_dir("b.scr", start_, "");
  ASSERT_EQ(r.status, trv::ScratchStatus::ready);
  fs::remove(start_ / "b.scr" / trv::scratch_marker_name);
  write_file(start_ / "b.scr" / "output.txt", "1 2 3\n");
  EXPECT_TRUE(trv::remove_scratch_dir("b.scr", start_, r.created));
  EXPECT_FALSE(fs::exists(start_ / "b.scr"));

  // A directory put in its place during the run is not this run's, marker or not: it stays.
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "unmarked");
    r = trv::prepare_scratch_dir("c.scr", start_, "");
    ASSERT_EQ(r.status, trv::ScratchStatus::ready);
    fs::rename(start_ / "c.scr", start_ / "moved.scr");
    write_file(start_ / "c.scr" / "results.txt", "kept");
    if (marked) mark(start_ / "c.scr");
    EXPECT_FALSE(trv::remove_scratch_dir("c.scr", start_, r.created));
    EXPECT_EQ(read_file(start_ / "c.scr" / "results.txt"), "kept");
    trv::release_scratch_lock();
    fs::remove_all(start_ / "c.scr");
    fs::remove_all(start_ / "moved.scr");
  }
}

// Runs `f` in a child process that the permission bits bind (a test run as root drops the
// capabilities that override them there); returns what `f` returned, or -1.
int bound_by_permissions(const std::function<int()>& f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
      ::syscall(SYS_capset, &header, data);
    }
    ::_exit(f());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A program run in the directory left something that cannot be removed (a read-only directory
// with a file in it): what is left keeps its marker (or gets it back, when the program had
// removed it), so the next run knows the directory for TREVO's and says it cannot remove it,
// rather than that TREVO did not make it; once it can, it does.
TEST_F(ScratchDirTest, WhatCannotBeRemovedKeepsTheMarker) {
  for (const bool marker_removed : {false, true}) {
    SCOPED_TRACE(marker_removed ? "marker removed during the run" : "marker in place");
    const fs::path at = start_ / "c.scr";
    trv::ScratchResult r = trv::prepare_scratch_dir("c.scr", start_, "case.trv");
    ASSERT_EQ(r.status, trv::ScratchStatus::ready) << r.message;
    for (const char* name : {"a.txt", "m.txt", "z.txt"}) write_file(at / name, "1\n");
    write_file(at / "keep" / "f", "data");
    fs::permissions(at / "keep", fs::perms(0555));
    if (marker_removed) fs::remove(at / trv::scratch_marker_name);
    const trv::ScratchIdentity made = r.created;
    EXPECT_EQ(bound_by_permissions([&] { return trv::remove_scratch_dir("c.scr", start_, made) ? 1 : 0; }), 0);
    EXPECT_TRUE(fs::is_regular_file(at / trv::scratch_marker_name));
    EXPECT_EQ(read_file(at / "keep" / "f"), "data");
    trv::release_scratch_lock();

    EXPECT_EQ(bound_by_permissions([&] {
                const trv::ScratchResult next = trv::prepare_scratch_dir("c.scr", start_, "case.trv");
                return next.status == trv::ScratchStatus::failed &&
                               next.message == "Scratch directory \"c.scr\" cannot be removed."
                           ? 0
                           : 1;
              }),
              0);
    EXPECT_TRUE(fs::is_regular_file(at / trv::scratch_marker_name));

    fs::permissions(at / "keep", fs::perms(0755));
    r = trv::prepare_scratch_dir("c.scr", start_, "case.trv");
    ASSERT_EQ(r.status, trv::ScratchStatus::ready) << r.message;
    EXPECT_TRUE(trv::remove_scratch_dir("c.scr", start_, r.created));
    EXPECT_FALSE(fs::exists(at));
    trv::release_scratch_lock();
  }
}

// Memory running out at any allocation while the directory is prepared: the call either fails
// before the directory exists, or makes it whole (with its marker, so that the end of the run
// or the next run removes it). A directory left without an owner would stay behind, and one
// without its marker would refuse every later run.
TEST_F(ScratchDirTest, MemoryRunningOutLeavesNoDirectoryBehind) {
  for (const bool earlier : {false, true}) {
    for (long long n = 1;; ++n) {
      SCOPED_TRACE((earlier ? "over an earlier directory, allocation " : "allocation ") + std::to_string(n));
      if (earlier) {
        ASSERT_EQ(trv::prepare_scratch_dir("c.scr", start_, "case.trv").status, trv::ScratchStatus::ready);
      }
      trv::release_scratch_lock();
      std::optional<trv::ScratchResult> r;
      g_fail_allocation = n;
      try {
        r = trv::prepare_scratch_dir("c.scr", start_, "case.trv");
      } catch (const std::bad_alloc&) {
      }
      const bool reached = g_fail_allocation == 0;
      g_fail_allocation = 0;
      const fs::path at = start_ / "c.scr";
      if (r && r->status == trv::ScratchStatus::ready) {
        EXPECT_TRUE(fs::is_regular_file(at / trv::scratch_marker_name));
      } else if (fs::exists(at)) {
        // Only a directory from before may stay, and then with its marker.
        EXPECT_TRUE(earlier);
        EXPECT_TRUE(fs::is_regular_file(at / trv::scratch_marker_name));
      }
      trv::release_scratch_lock();
      EXPECT_TRUE(!fs::exists(at) || trv::remove_scratch_dir("c.scr", start_, identity_of(at)));
      if (!reached) {
        ASSERT_TRUE(r && r->status == trv::ScratchStatus::ready) << (r ? r->message : "no result");
        break;
      }
    }
  }
}

// ---- Process runner ----------------------------------------------------------------------

using RunProgramTest = TempDirTest;

TEST_F(RunProgramTest, ExitCodes) {
  write_file(root_ / "not-executable", "#!/bin/sh\nexit 0\n");
  // Scripts the system cannot start (a shell would have run the first one): what says why.
  write_file(root_ / "no-hash-bang", "echo hi > out.txt\n", true);
  write_file(root_ / "crlf", "#!/bin/sh\r\nexit 0\r\n", true);
  write_file(root_ / "bad-interpreter", "#!/usr/bin/trevo-no-such-interpreter -x\necho hi\n", true);
  const std::string sh_crlf = (root_ / "crlf").string();
  struct Case {
    std::vector<std::string> argv;
    fs::path workdir;
    int expected;
    std::string why;  // what the reason for -1 holds ("" none)
  };
  const std::vector<Case> cases = {
      {{"/bin/sh", "-c", "exit 3"}, root_, 3, ""},
      {{"/bin/sh", "-c", "exit 0"}, {}, 0, ""},
      {{"sh", "-c", "exit 7"}, root_, 7, ""},  // a bare name is found on PATH
      {{(root_ / "no-such-program").string()}, root_, -1, "could not be started: No such file or directory."},
      {{"trevo-no-such-program-anywhere"}, root_, -1, "\"trevo-no-such-program-anywhere\" could not be started"},
      {{(root_ / "not-executable").string()}, root_, -1, "could not be started: Permission denied."},
      {{(root_ / "no-hash-bang").string()}, root_, -1,
       "could not be started: it is neither a program of this system nor a script whose first line names its "
       "interpreter (such as \"#!/bin/sh\")."},
      {{sh_crlf}, root_, -1,
       "\"" + sh_crlf + "\" could not be started: its first line \"#!/bin/sh\" ends in a carriage return (Windows "
       "line ends), so the interpreter it names is not found."},
      {{(root_ / "bad-interpreter").string()}, root_, -1,
       "could not be started: the interpreter \"/usr/bin/trevo-no-such-interpreter\" named on its first line does "
       "not exist."},
      {{"/bin/sh", "-c", "kill -KILL $$"}, root_, -1, "\"/bin/sh\" was ended by signal 9 (Killed)."},
      {{"/bin/sh", "-c", "exit 0"}, root_ / "no-such-dir", -1, "could not be started: No such file or directory."},
      {{}, root_, -1, ""},
  };
  // Started directly, and through the keeper when the host has taken SIGCHLD.
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  for (const bool keeper : {false, true}) {
    if (keeper) {
      ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE((keeper ? "keeper: " : "") + (c.argv.empty() ? std::string("(empty)") : c.argv.back()));
      EXPECT_EQ(trv::run_program(c.argv, c.workdir), c.expected);
      const std::string& why = trv::last_run_failure();
      if (c.why.empty()) {
        EXPECT_EQ(why, "");
      } else {
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
      }
    }
    if (keeper) ::sigaction(SIGCHLD, &saved, nullptr);
  }
  EXPECT_FALSE(fs::exists(root_ / "out.txt"));
}

TEST_F(RunProgramTest, RunsInTheGivenDirectory) {
  const fs::path work = root_ / "work dir";
  fs::create_directory(work);
  ASSERT_EQ(trv::run_program({"/bin/sh", "-c", "pwd -P > where.txt"}, work), 0);
  EXPECT_EQ(read_file(work / "where.txt"), work.string() + "\n");
  EXPECT_EQ(trv::run_shell_command("echo shell > where2.txt", work), 0);
  EXPECT_EQ(read_file(work / "where2.txt"), "shell\n");
}

TEST_F(RunProgramTest, ChildSeesOnlyStandardDescriptors) {
  // A descriptor opened the ordinary way (not close-on-exec), as a listing may be.
  const int opened = ::open((root_ / "case.lst").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(opened, 0);
  const int fd = ::fcntl(opened, F_DUPFD, 50);
  ::close(opened);
  ASSERT_GE(fd, 50);
  const std::string check = "[ -e /proc/$$/fd/2 ] && [ ! -e /proc/$$/fd/" + std::to_string(fd) + " ]";
  EXPECT_EQ(trv::run_program({"/bin/sh", "-c", check}, root_), 0);
  EXPECT_EQ(trv::run_shell_command(check, root_), 0);
  ::close(fd);
}

TEST_F(RunProgramTest, OutputWrittenBeforeTheChildComesFirst) {
  int hook_calls = 0;
  trv::set_flush_hook([&hook_calls] { ++hook_calls; });
  std::fflush(stdout);
  std::cout.flush();
  const int saved = ::dup(1);
  const int out = ::open((root_ / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(saved, 0);
  ASSERT_GE(out, 0);
  ::dup2(out, 1);
  ::close(out);
  // No line ends, so neither full nor line buffering would push these out on their own.
  std::cout << "cout ";
  trv::console() << "console ";
  std::fputs("stdio ", stdout);
  const int rc = trv::run_program({"/bin/sh", "-c", "echo child"}, root_);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  trv::set_flush_hook({});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(read_file(root_ / "console.txt"), "cout console stdio child\n");
}

TEST_F(RunProgramTest, QuotedArgumentsReachTheShellLiterally) {
  EXPECT_EQ(trv::shell_quote("abc"), "'abc'");
  EXPECT_EQ(trv::shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(trv::shell_quote(""), "''");
  const std::vector<std::string> texts = {
      "plain", "with space", "it's", "\"double\"", "$(touch pwned1)", "`touch pwned2`",
      "a; touch pwned3", "''", "back\\slash\\", "two\nlines", "$HOME *"};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    ASSERT_EQ(trv::run_shell_command("printf %s " + trv::shell_quote(t) + " > out.txt", root_), 0);
    EXPECT_EQ(read_file(root_ / "out.txt"), t);
  }
  for (const char* p : {"pwned1", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(root_ / p)) << p;
}

TEST_F(RunProgramTest, TimedRunGivesExitCodeAndWallTime) {
  const trv::TimedRun t = trv::run_timed(
      [this] { return trv::run_program({"/bin/sh", "-c", "sleep 0.2; exit 4"}, root_); });
  EXPECT_EQ(t.exit_code, 4);
  EXPECT_GE(t.seconds, 0.2);
}

// The process `pid` has ended: gone, or a zombie waiting for its new parent to reap it.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Waits up to 10 s for the line a child writes to a file (the whole line: a loaded machine may
// leave the file made and still empty for a while); its text.
std::string await_file(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(p);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.find('\n'));
    ::usleep(10000);
  }
  return {};
}

// A child still running at the wait limit is ended with everything it started (its own process
// group), in wall time: also a child that spins, beside CPU-bound competitors, and one that
// ignores SIGTERM.
TEST_F(RunProgramTest, WaitLimitEndsTheChildsWholeGroup) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"sleeping, with a background process", "sleep 30 & echo $! > bg.pid; wait"},
      {"spinning", "echo $$ > bg.pid; while :; do :; done"},
      {"deaf to SIGTERM", "trap '' TERM; sleep 30 & echo $! > bg.pid; wait; wait"},
  };
  std::vector<pid_t> competitors;
  for (int k = 0; k < 2; ++k) {
    const pid_t c = ::fork();
    ASSERT_GE(c, 0);
    if (c == 0) {
      for (;;) __asm__ __volatile__("");
    }
    competitors.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "bg.pid");
    const trv::TimedRun t = trv::run_timed([&] { return trv::run_program({"/bin/sh", "-c", c.script}, root_, {}, 0.5); });
    EXPECT_EQ(t.exit_code, trv::child_timed_out);
    EXPECT_GE(t.seconds, 0.5);
    EXPECT_LT(t.seconds, 10.0);  // never the child's 30 s
    const std::string bg = await_file(root_ / "bg.pid");
    ASSERT_FALSE(bg.empty());
    const pid_t pid = static_cast<pid_t>(std::stoi(bg));
    for (int i = 0; i < 200 && !ended(pid); ++i) ::usleep(10000);
    EXPECT_TRUE(ended(pid)) << pid;
  }
  for (const pid_t c : competitors) {
    ::kill(c, SIGKILL);
    ::waitpid(c, nullptr, 0);
  }
  // A child that ends in time is not touched; no limit is no limit.
  EXPECT_EQ(trv::run_program({"/bin/sh", "-c", "sleep 0.1; exit 5"}, root_, {}, 5.0), 5);
  EXPECT_EQ(trv::run_shell_command("exit 6", root_, trv::no_wait_limit), 6);
  EXPECT_EQ(trv::run_shell_command("sleep 30", root_, 0.2), trv::child_timed_out);
}

// A group whose last member has ended is over even while that member waits to be collected by
// the process that adopted it (here this one, standing in for an init that collects late): the
// wait for a group that was ended stops there, not half a second later.
TEST_F(RunProgramTest, AGroupOfEndedMembersIsNotRunning) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t leader = ::fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    // The group's leader starts a member and ends: the member is adopted by this test.
    ::setpgid(0, 0);
    const pid_t member = ::fork();
    if (member == 0) {
      ::pause();
      ::_exit(0);
    }
    (void)!::write(ends[1], &member, sizeof member);
    ::_exit(0);
  }
  ::close(ends[1]);
  pid_t member = -1;
  ASSERT_EQ(::read(ends[0], &member, sizeof member), static_cast<ssize_t>(sizeof member));
  ::close(ends[0]);
  ASSERT_EQ(::waitpid(leader, nullptr, 0), leader);
  EXPECT_TRUE(trv::process_group_running(leader));
  ::kill(member, SIGKILL);
  siginfo_t info{};
  // Waits for the member's end without collecting it.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(member), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(::kill(-leader, 0), 0);  // the member still answers
  EXPECT_FALSE(trv::process_group_running(leader));
  ::waitpid(member, nullptr, 0);
  EXPECT_FALSE(trv::process_group_running(leader));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A console run stopped by SIGTERM while it waits takes the child's group along: the process
// that waits is stopped here, after its child has started a program of its own.
TEST_F(RunProgramTest, StopSignalEndsTheWaitedChild) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    fs::remove(root_ / "bg.pid");
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      trv::end_children_on_signals();
      trv::run_program({"/bin/sh", "-c", "sleep 30 & echo $! > bg.pid; wait"}, root_);
      std::_Exit(0);
    }
    const std::string bg = await_file(root_ / "bg.pid");
    ASSERT_FALSE(bg.empty());
    ::kill(runner, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    const pid_t pid = static_cast<pid_t>(std::stoi(bg));
    for (int i = 0; i < 300 && !ended(pid); ++i) ::usleep(10000);
    EXPECT_TRUE(ended(pid)) << pid;
  }
}

// A host of the library may ignore SIGCHLD or ask for SA_NOCLDWAIT (the system then reaps its
// children unasked) or reap every child in a handler of its own: the program's exit code still comes back, the wait
// limit still ends it, the host's handler sees nothing of it, and the program starts with
// SIGCHLD at its default action.
std::atomic<int> host_handler_calls{0};
void host_reaper(int) {
  host_handler_calls.fetch_add(1);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST_F(RunProgramTest, HostsOwnChildSignalSettingsKeepTheExitCode) {
  struct sigaction ignore {}, reaper {}, unasked {}, saved {};
  ignore.sa_handler = SIG_IGN;
  reaper.sa_handler = host_reaper;
  reaper.sa_flags = SA_RESTART;
  unasked.sa_handler = SIG_DFL;
  unasked.sa_flags = SA_NOCLDWAIT;
  const struct {
    const char* name;
    const struct sigaction* action;
  } hosts[] = {{"SIGCHLD ignored", &ignore},
               {"SIGCHLD reaped by the host", &reaper},
               {"SIGCHLD at its default action, children reaped by the system (SA_NOCLDWAIT)", &unasked}};
  // Exit 0 only when SIGCHLD is not ignored in the program (bit 17 of its ignored set).
  const std::string sigchld_default = "ign=$(awk '/^SigIgn/ {print $2}' /proc/$$/status); "
                                      "[ $(( 0x$ign & 0x10000 )) -eq 0 ]";
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.name);
    host_handler_calls = 0;
    ASSERT_EQ(::sigaction(SIGCHLD, h.action, &saved), 0);
    EXPECT_EQ(trv::run_program({"/bin/sh", "-c", "sleep 0.05; exit 3"}, root_), 3);
    EXPECT_EQ(trv::run_program({"/bin/sh", "-c", "exit 4"}, root_, {}, 5.0), 4);
    EXPECT_EQ(trv::run_program({"/bin/sh", "-c", "kill -KILL $$"}, root_), -1);
    EXPECT_EQ(trv::run_program({(root_ / "no-such-program").string()}, root_), -1);
    EXPECT_EQ(trv::run_program({"/bin/sh", "-c", sigchld_default}, root_), 0);
    EXPECT_EQ(trv::run_shell_command("sleep 30", root_, 0.2), trv::child_timed_out);
    ::sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(host_handler_calls.load(), 0);
  }
}

// A host whose runtime ignores SIGPIPE and SIGXFSZ (as Python does) or the console program, which
// lets a broken pipe fail its writes: the program started gets both back at their default action,
// so that its own pipelines end as usual. A signal ignored by choice (SIGHUP under nohup) passes
// on. Both ways of starting: directly, and through the keeper when the host has taken SIGCHLD.
TEST_F(RunProgramTest, SignalsIgnoredForTheHostsOwnWritesAreDefaultInThePrograms) {
  // SigIgn bits of the program: SIGHUP 0x1, SIGPIPE 0x1000, SIGXFSZ 0x1000000.
  const std::string check = "ign=0x$(awk '/^SigIgn/ {print $2}' /proc/$$/status); "
                            "[ $(( ign & 0x1001000 )) -eq 0 ] && [ $(( ign & 0x1 )) -ne 0 ] && "
                            "yes | head -c 1 > /dev/null";
  struct sigaction ignore {}, saved[4] {};
  ignore.sa_handler = SIG_IGN;
  const int host_ignores[] = {SIGPIPE, SIGXFSZ, SIGHUP};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::sigaction(host_ignores[i], &ignore, &saved[i]), 0);
  EXPECT_EQ(trv::run_program({"/bin/sh", "-c", check}, root_), 0);
  EXPECT_EQ(trv::run_shell_command(check + " 2> err.txt && [ ! -s err.txt ]", root_), 0);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved[3]), 0);
  EXPECT_EQ(trv::run_program({"/bin/sh", "-c", check}, root_), 0);
  ::sigaction(SIGCHLD, &saved[3], nullptr);
  for (int i = 0; i < 3; ++i) ::sigaction(host_ignores[i], &saved[i], nullptr);
}

// ---- Program look-up ---------------------------------------------------------------------

class LookupTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const std::string script = "#!/bin/sh\nexit 0\n";
    write_file(start_ / "tool_here", script, true);
    write_file(start_ / "sub" / "rel", script, true);
    write_file(start_ / "scr" / "sub" / "rel", script, true);
    write_file(start_ / "scr" / "only_scratch", script, true);
    write_file(start_ / "nonexec", script, false);
    write_file(root_ / "bin1" / "tool", script, false);
    write_file(root_ / "bin1" / "plain", script, false);
    fs::create_directories(root_ / "bin1" / "dirtool");
    write_file(root_ / "bin2" / "tool", script, true);
    write_file(root_ / "bin2" / "dirtool", script, true);
    write_file(root_ / "bin2" / "nonexec", script, true);
    write_file(root_ / "bin2" / "sub" / "deep", script, true);
    bin1_ = (root_ / "bin1").string();
    bin2_ = (root_ / "bin2").string();
  }
  std::string bin1_, bin2_;
};

TEST_F(LookupTest, FindProgram) {
  struct Case {
    std::string name;
    bool scratch;
    std::string path_env;
    fs::path expected;  // empty: not found
  };
  const std::vector<Case> cases = {
      {"tool", false, "::" + bin1_ + "::" + bin2_ + ":", root_ / "bin2" / "tool"},
      {"  tool  ", true, bin1_ + ":" + bin2_, root_ / "bin2" / "tool"},
      {"dirtool", false, bin1_ + ":" + bin2_, root_ / "bin2" / "dirtool"},
      {"plain", false, bin1_, {}},
      {"tool_here", true, bin2_, start_ / "tool_here"},
      {"tool_here", false, "", start_ / "tool_here"},
      {"nonexec", false, bin2_, root_ / "bin2" / "nonexec"},
      {"sub/rel", false, bin2_, start_ / "sub" / "rel"},
      {"sub/rel", true, bin2_, start_ / "scr" / "sub" / "rel"},
      {"./sub/rel", true, bin2_, start_ / "scr" / "sub" / "rel"},
      {"only_scratch", true, bin2_, start_ / "scr" / "only_scratch"},
      {"only_scratch", false, bin2_, {}},
      {"sub/deep", false, bin2_, {}},
      {"../bin2/tool", false, "", root_ / "bin2" / "tool"},
      {(root_ / "bin2" / "tool").string(), true, "", root_ / "bin2" / "tool"},
      {(root_ / "bin1" / "tool").string(), false, bin2_, {}},
      {"tool", false, "../bin2", root_ / "bin2" / "tool"},
      {"", false, bin2_, {}},
      {"   ", false, bin2_, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " | scratch " + std::to_string(c.scratch) + " | PATH " + c.path_env);
    ::setenv("PATH", c.path_env.c_str(), 1);
    const trv::ProgramLookup r = trv::find_program(c.name, start_, c.scratch ? "scr" : "");
    if (c.expected.empty()) {
      EXPECT_EQ(r.status, trv::LookupStatus::not_found);
      EXPECT_TRUE(r.path.empty());
    } else {
      ASSERT_EQ(r.status, trv::LookupStatus::found);
      EXPECT_TRUE(r.path.is_absolute()) << r.path;
      EXPECT_TRUE(fs::equivalent(r.path, c.expected)) << r.path;
    }
  }
}

TEST_F(LookupTest, ScratchDirectoryThatCannotBeEntered) {
  ::setenv("PATH", bin2_.c_str(), 1);
  EXPECT_EQ(trv::find_program("tool", start_, "missing.scr").status,
            trv::LookupStatus::scratch_inaccessible);
}

TEST_F(LookupTest, WhereAvailable) {
  struct Case {
    std::string program;
    std::string path_env;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"tool", "::" + bin1_ + "::" + bin2_ + ":", true},
      {"plain", bin1_, false},
      {"dirtool", bin1_, false},
      {"tool_here", "::", false},  // empty entries do not mean the current directory
      {(root_ / "bin2" / "tool").string(), "", true},
      {(root_ / "bin1" / "tool").string(), bin2_, false},
      {(root_ / "bin1" / "dirtool").string(), "", false},
      {"sub/rel", "", true},
      {"sub/missing", start_.string(), false},
      {"", bin2_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " | PATH " + c.path_env);
    ::setenv("PATH", c.path_env.c_str(), 1);
    EXPECT_EQ(trv::where_available(c.program, start_), c.expected);
  }
  // Without a base directory a relative name is taken from the current directory.
  fs::current_path(start_);
  EXPECT_TRUE(trv::where_available("sub/rel"));
}

TEST(PernoDefaultPath, LiesBesideTheRunningProgram) {
  const fs::path p = trv::perno_default_path();
  EXPECT_EQ(p.filename(), "trvperno");
  EXPECT_TRUE(fs::equivalent(p.parent_path(), fs::read_symlink("/proc/self/exe").parent_path()));
}

// ---- The scratch directory as a working directory -----------------------------------------

TEST_F(TempDirTest, DirectoryIsUsableOnlyWhenItCanBeEntered) {
  fs::create_directory(start_ / "run.scr");
  fs::create_directory(start_ / "locked");
  fs::permissions(start_ / "locked", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(start_ / "plain") << "x";
  EXPECT_TRUE(trv::directory_usable(start_ / "run.scr"));
  EXPECT_FALSE(trv::directory_usable(start_ / "missing.scr"));
  EXPECT_FALSE(trv::directory_usable(start_ / "plain"));
  // Root passes every permission check: the locked directory only counts for other users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(trv::directory_usable(start_ / "locked"));
  }
  fs::permissions(start_ / "locked", fs::perms::owner_all);
}

}  // namespace
