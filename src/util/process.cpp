#include "util/process.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <iostream>
#include <system_error>
#include <utility>

#include "util/console.h"
#include "util/numfmt.h"
#include "util/text.h"

extern char** environ;

namespace trv {
namespace fs = std::filesystem;

namespace {

std::function<void()>& flush_hook() {
  static std::function<void()> hook;
  return hook;
}

// Everything TREVO has written must reach its file or terminal before a child writes to
// the same place, or the two outputs interleave out of order.
void flush_before_child() {
  console().flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  if (flush_hook()) flush_hook()();
}

fs::path absolute_start(const fs::path& start_dir) {
  if (start_dir.empty() || start_dir.is_absolute()) return start_dir;
  std::error_code ec;
  fs::path p = fs::absolute(start_dir, ec);
  return ec ? start_dir : p;
}

// A relative path is taken from `base`; an empty base leaves it relative to the current
// directory.
fs::path resolve_in(const fs::path& p, const fs::path& base) {
  if (p.is_absolute() || base.empty()) return p;
  return base / p;
}

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The first executable regular file `name` in the directories of PATH. Empty entries do not
// stand for the current directory: they are skipped.
fs::path search_path(const fs::path& name, const fs::path& base) {
  const char* env = std::getenv("PATH");
  if (env == nullptr) return {};
  const std::string path_list(env);
  std::size_t pos = 0;
  while (pos <= path_list.size()) {
    std::size_t end = path_list.find(':', pos);
    if (end == std::string::npos) end = path_list.size();
    if (end > pos) {
      const fs::path candidate = resolve_in(fs::path(path_list.substr(pos, end - pos)), base) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    pos = end + 1;
  }
  return {};
}

// `inner` is `outer` or lies below it; both canonical.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::vector<fs::path> home_directories() {
  std::vector<fs::path> homes;
  std::error_code ec;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    fs::path p = fs::canonical(home, ec);
    if (!ec) homes.push_back(p);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    fs::path p = fs::canonical(found->pw_dir, ec);
    if (!ec) homes.push_back(p);
  }
  return homes;
}

// Directories whose removal would destroy what the user ran TREVO from or on.
bool is_protected(const fs::path& target, const fs::path& start_dir, const fs::path& input_file) {
  std::error_code ec;
  if (target == target.root_path()) return true;
  for (const fs::path& home : home_directories()) {
    if (target == home) return true;
  }
  const fs::path start = fs::canonical(start_dir, ec);
  if (!ec && is_within(start, target)) return true;
  if (!input_file.empty()) {
    const fs::path input = fs::weakly_canonical(resolve_in(input_file, start_dir), ec);
    if (!ec && is_within(input.parent_path(), target)) return true;
  }
  return false;
}

bool holds_marker(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(dir / scratch_marker_name, ec));
}

// Some directory on the way to `dir`, or `dir` itself, is a symbolic link. The argument is
// judged as written: every prefix of it is examined without following its last component,
// so "lnk/", "lnk/." and "a/lnk/b" are caught as well as "lnk" (a trailing slash or dot
// would otherwise make the system resolve the link and hand back its target).
bool reached_through_link(const fs::path& dir, const fs::path& start) {
  fs::path prefix = dir.is_absolute() ? dir.root_path() : start;
  for (const fs::path& part : dir.relative_path()) {
    if (part.empty() || part == ".") continue;
    prefix /= part;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(prefix, ec);
    if (fs::is_symlink(st)) return true;
    if (st.type() == fs::file_type::not_found) return false;
  }
  return false;
}

std::string quoted(const fs::path& dir) { return "\"" + dir.string() + "\""; }

ScratchResult scratch_problem(ScratchStatus status, const fs::path& dir, const std::string& what) {
  return {status, "Scratch directory " + quoted(dir) + " " + what, {}};
}

// The process group of the child being waited for (0: none), for the signal handler.
std::atomic<pid_t> waited_group{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

}  // namespace

bool process_group_running(int group) {
  if (group <= 0 || ::kill(-group, 0) != 0) return false;
  // kill() also reaches a member that has ended but waits to be collected by the process that
  // adopted it (the shell that started it ended first, and init collects when it will): only a
  // member in any other state is running. Where /proc cannot be read, every member is.
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;  // gone meanwhile
    // The fields after the command's name in parentheses: state, parent, process group.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    long parent = 0, member_of = 0;
    if (!(fields >> state >> parent >> member_of)) continue;
    if (member_of == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

namespace {


// Ends the child's process group: SIGTERM, then after a grace SIGKILL for whatever is left;
// reaps the child. Returns its wait status.
int end_group(pid_t pid) {
  using Clock = std::chrono::steady_clock;
  ::kill(-pid, SIGTERM);
  int status = 0;
  bool reaped = false;
  const auto until = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < until) {
    if (!reaped) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG | __WALL);
      reaped = r == pid || (r < 0 && errno != EINTR);
    }
    if (reaped && !process_group_running(pid)) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  if (!reaped) {
    while (::waitpid(pid, &status, __WALL) < 0 && errno == EINTR) {
    }
  }
  return status;
}

enum class Wait { ended, timed_out, failed };

// Waits for the child `pid` (`pidfd`: a descriptor of it, or -1) at most `limit` seconds of
// wall time.
Wait wait_child(pid_t pid, int pidfd, double limit, int& status) {
  using Clock = std::chrono::steady_clock;
  if (!(limit < no_wait_limit)) {
    while (::waitpid(pid, &status, __WALL) < 0) {
      if (errno != EINTR) return Wait::failed;
    }
    return Wait::ended;
  }
  const auto start = Clock::now();
  // Woken the moment the child ends (a descriptor of the process, readable then), so that a
  // short program costs no polling delay; where the system has none, polls at growing pauses.
  const int fd = pidfd;
  auto pause = std::chrono::microseconds(500);
  Wait w = Wait::failed;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG | __WALL);
    if (r == pid) {
      w = Wait::ended;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    if (!(waited < limit)) {
      w = Wait::timed_out;
      break;
    }
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min(std::ceil((limit - waited) * 1000.0), 1e9)));
      continue;
    }
    const std::chrono::duration<double> left(limit - waited);
    std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(pause, left));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::microseconds(50000));
  }
  return w;
}

void on_stop_signal(int sig) {
  const pid_t group = waited_group.load();
  if (group > 0) ::kill(-group, SIGTERM);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void end_children_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void failed_writes_do_not_end_the_program() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

std::chrono::steady_clock::time_point process_start_time(std::chrono::steady_clock::time_point now) {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  timespec boot{};
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!std::getline(stat, line) || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ticks_per_second <= 0) return now;
  // The fields after the command's name in parentheses: the state is the third, the start the 22nd.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return now;
  std::istringstream fields(line.substr(close + 1));
  std::string skipped;
  for (int k = 3; k < 22; ++k) fields >> skipped;
  unsigned long long start_ticks = 0;
  if (!(fields >> start_ticks)) return now;
  const double running = static_cast<double>(boot.tv_sec) + 1e-9 * static_cast<double>(boot.tv_nsec) -
                         static_cast<double>(start_ticks) / static_cast<double>(ticks_per_second);
  if (!(running > 0.0) || running > 1e6) return now;
  return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(running));
}

void end_with_parent() {
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that ended before the request was made sends nothing: this process was adopted
  // (by init, when no other process adopts orphans).
  if (::getppid() != parent || ::getppid() == 1) ::raise(SIGTERM);
}

void set_flush_hook(std::function<void()> hook) { flush_hook() = std::move(hook); }

namespace {

// Caught signals go back to their default action (the handlers of the process this copy was
// made from are not its own), and so does SIGCHLD when it is ignored or its default action asks
// the system to reap children unasked (SA_NOCLDWAIT), so that children are waited for.
void default_signal_actions() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &now) != 0) continue;
    const bool reaps_unasked = sig == SIGCHLD && (now.sa_flags & SA_NOCLDWAIT) != 0;
    if (reaps_unasked || (now.sa_handler != SIG_DFL && (now.sa_handler != SIG_IGN || sig == SIGCHLD))) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
}

// The keeper: a copy of this process that leads the program's process group, starts the
// program and ends as it ended (its exit code; killed when the program could not start or died
// by a signal). Only system calls and the spawn happen here.
// Why the program could not start (an errno value) goes to `report` when it is open.
[[noreturn]] void keep_child(const char* file, const posix_spawn_file_actions_t& actions,
                             const posix_spawnattr_t& attr, char* const* args, int report) {
  default_signal_actions();
  pid_t pid = -1;
  int err = ::setpgid(0, 0) == 0 ? posix_spawnp(&pid, file, &actions, &attr, args, environ) : errno;
  if (err != 0 && report >= 0) {
    while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
    }
  }
  if (err == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) break;
    }
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  }
  ::kill(::getpid(), SIGKILL);
  ::_exit(127);
}

// Starts the keeper of a program; its pid (-1 when it could not start) and, where the system
// gives one, a descriptor of it in `pidfd` (else -1). A program started directly would tell its
// end by SIGCHLD, and a host that ignores SIGCHLD (the system then reaps its children unasked)
// or reaps every child in a handler of its own would take its exit status away. The keeper
// announces its end by no signal, so only a wait with __WALL collects it; it never replaces
// itself by a program, which would make its end announced again.
// `report`: the writing end of a pipe for keep_child's report, closed here.
pid_t start_keeper(const char* file, const posix_spawn_file_actions_t& actions, const posix_spawnattr_t& attr,
                   char* const* args, int& pidfd, int report) {
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  int fd = -1;
  long r = ::syscall(SYS_clone, CLONE_PIDFD, nullptr, &fd, nullptr, nullptr);
  if (r < 0 && errno == EINVAL) {  // a system without descriptors of processes
    fd = -1;
    r = ::syscall(SYS_clone, 0, nullptr, nullptr, nullptr, nullptr);
  }
  if (r == 0) keep_child(file, actions, attr, args, report);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (report >= 0) ::close(report);
  pidfd = r > 0 ? fd : -1;
  return r > 0 ? static_cast<pid_t>(r) : -1;
}

// SIGCHLD is ignored or caught: the system would reap a child unasked, or the host's handler
// may take its exit status.
bool host_takes_children() {
  struct sigaction now {};
  if (::sigaction(SIGCHLD, nullptr, &now) != 0) return false;
  return now.sa_handler != SIG_DFL || (now.sa_flags & SA_NOCLDWAIT) != 0;
}

thread_local std::string last_failure;

// Why `program` could not be started, the system having answered `err`: for a script, what its
// first line lacks or names.
std::string start_failure(const std::string& program, int err, bool redirected) {
  std::string head;
  if (program.find('/') != std::string::npos && !redirected && (err == ENOEXEC || err == ENOENT)) {
    std::ifstream file(program, std::ios::binary);
    char buf[256] = {};
    file.read(buf, sizeof buf);
    head.assign(buf, static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    head = head.substr(0, head.find('\n'));
  }
  const bool script = head.rfind("#!", 0) == 0;
  if (err == ENOEXEC && !head.empty() && !script) {
    return "it is neither a program of this system nor a script whose first line names its interpreter "
           "(such as \"#!/bin/sh\").";
  }
  if (err == ENOENT && script) {
    // The interpreter, as the system reads it: up to the first blank or the line's end.
    std::string interpreter = head.substr(2);
    interpreter.erase(0, std::min(interpreter.find_first_not_of(" \t"), interpreter.size()));
    interpreter = interpreter.substr(0, interpreter.find_first_of(" \t"));
    if (!interpreter.empty() && ::access(interpreter.c_str(), F_OK) != 0) {
      if (head.back() == '\r') {
        head.pop_back();
        return "its first line \"" + console_text(head, 200) +
               "\" ends in a carriage return (Windows line ends), so the interpreter it names is not found.";
      }
      return "the interpreter \"" + console_text(interpreter, 200) + "\" named on its first line does not exist.";
    }
  }
  return std::string(std::strerror(err)) + ".";
}

}  // namespace

const std::string& last_run_failure() { return last_failure; }

int run_program(const std::vector<std::string>& argv, const fs::path& workdir, const ChildStreams& streams,
                double wait_limit) {
  last_failure.clear();
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  bool ok = true;
  if (!workdir.empty()) ok = posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str()) == 0;
  // Descriptors TREVO holds (listing, trace, exchange files) must not reach the child,
  // whether or not they were opened close-on-exec.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  // After the change of directory, so that relative names lie in the working directory.
  if (!streams.in.empty()) {
    ok = ok && posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0) == 0;
  }
  if (!streams.out.empty()) {
    ok = ok && posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                                0666) == 0;
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ok = ok && posix_spawnattr_setsigmask(&attr, &no_signals) == 0;
  // A broken pipe and a file grown past its limit end a program as they ordinarily do, although
  // this process ignores them (the console program, which lets such writes fail, or a host whose
  // runtime ignores them for its own error handling): a simulator's pipeline whose reader stops
  // early then ends quietly instead of writing errors. Other ignored signals (SIGHUP under nohup)
  // are the caller's choice and pass on.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  ok = ok && posix_spawnattr_setsigdefault(&attr, &defaults) == 0;
  // The program leads a group of its own (or joins its keeper's), so that it and everything it
  // starts can be ended together. A keeper costs a copy of this process: it is made only where
  // the host has taken SIGCHLD over.
  const bool keeper = host_takes_children();
  ok = ok && (keeper || posix_spawnattr_setpgroup(&attr, 0) == 0);
  const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  ok = ok && posix_spawnattr_setflags(&attr, keeper ? flags : static_cast<short>(flags | POSIX_SPAWN_SETPGROUP)) == 0;

  // A stop signal that arrives between the start of the child and its registration below would
  // find no child to end and leave it running: the stop signals wait until it is registered.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  pid_t pid = -1;
  int pidfd = -1;
  int spawn_error = 0;
  // The keeper's report of a program that could not start.
  int report[2] = {-1, -1};
  if (ok) {
    flush_before_child();
    if (keeper) {
      if (::pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
      pid = start_keeper(args[0], actions, attr, args.data(), pidfd, report[1]);
    } else if ((spawn_error = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)) == 0) {
      pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    } else {
      pid = -1;
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // One child is waited for at a time; a child that another thread starts meanwhile is not the
  // one the signal handler ends.
  pid_t expected = 0;
  const bool registered = pid >= 0 && waited_group.compare_exchange_strong(expected, pid);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  const std::string program = argv[0];
  const bool redirected = !streams.in.empty() || !streams.out.empty();
  if (pid < 0) {
    if (report[0] >= 0) ::close(report[0]);
    if (spawn_error != 0) last_failure = "The program \"" + console_text(program, 200) + "\" could not be started: " +
                                         start_failure(program, spawn_error, redirected);
    return -1;
  }

  int status = 0;
  const Wait w =
      wait_child(pid, pidfd, std::isnan(wait_limit) ? no_wait_limit : std::max(wait_limit, 0.0), status);
  if (pidfd >= 0) ::close(pidfd);
  if (w == Wait::timed_out) end_group(pid);
  if (registered) waited_group.store(0);
  int reported = 0;
  if (report[0] >= 0) {
    // The keeper has ended: its report, if any, is in the pipe.
    if (w == Wait::ended && ::read(report[0], &reported, sizeof reported) != static_cast<ssize_t>(sizeof reported))
      reported = 0;
    ::close(report[0]);
  }
  if (w == Wait::timed_out) return child_timed_out;
  if (w == Wait::failed) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (reported != 0) {
    last_failure = "The program \"" + console_text(program, 200) + "\" could not be started: " +
                   start_failure(program, reported, redirected);
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::strsignal(sig);
    last_failure = "The program \"" + console_text(program, 200) + "\" was ended by signal " + std::to_string(sig) +
                   (name != nullptr ? " (" + std::string(name) + ")." : std::string("."));
  }
  return -1;
}

StandardDescriptorsHeld::StandardDescriptorsHeld() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd, as the ones below it are open; where another thread took it
    // meanwhile, the descriptor opened is not ours to move there.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened == fd) {
      held_[fd] = true;
    } else if (opened >= 0) {
      ::close(opened);
    }
  }
}

StandardDescriptorsHeld::~StandardDescriptorsHeld() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (held_[fd]) ::close(fd);
  }
}

namespace {

// The signals a failed write raises in the thread that made it.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

}  // namespace

WriteSignalsHeld::WriteSignalsHeld(bool hold) {
  sigemptyset(&held_);
  if (!hold) return;
  sigset_t all, before, pending;
  sigemptyset(&all);
  for (const int sig : kWriteSignals) sigaddset(&all, sig);
  if (::pthread_sigmask(SIG_BLOCK, &all, &before) != 0) return;
  const bool known_pending = ::sigpending(&pending) == 0;
  sigset_t release;
  sigemptyset(&release);
  for (const int sig : kWriteSignals) {
    if (sigismember(&before, sig)) continue;  // the host's own block stays
    if (known_pending && !sigismember(&pending, sig)) {
      sigaddset(&held_, sig);
    } else {
      sigaddset(&release, sig);  // one pending before the run is the host's to receive
    }
  }
  ::pthread_sigmask(SIG_UNBLOCK, &release, nullptr);
}

WriteSignalsHeld::~WriteSignalsHeld() {
  sigset_t pending;
  const bool known_pending = ::sigpending(&pending) == 0;
  for (const int sig : kWriteSignals) {
    if (!sigismember(&held_, sig) || !known_pending || !sigismember(&pending, sig)) continue;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    const timespec now{0, 0};
    while (::sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_UNBLOCK, &held_, nullptr);
}

int run_shell_command(const std::string& command_line, const fs::path& workdir, double wait_limit) {
  return run_program({"/bin/sh", "-c", command_line}, workdir, {}, wait_limit);
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

TimedRun run_timed(const std::function<int()>& run) {
  const auto before = std::chrono::steady_clock::now();
  TimedRun result;
  result.exit_code = run();
  const auto after = std::chrono::steady_clock::now();
  result.seconds = std::chrono::duration<double>(after - before).count();
  return result;
}

ProgramLookup find_program(const std::string& name, const fs::path& start_dir,
                           const fs::path& scratch_dir) {
  ProgramLookup result;
  const std::string n = trim_blanks(name);
  if (n.empty()) return result;
  const fs::path start = absolute_start(start_dir);
  fs::path work = start;
  if (!scratch_dir.empty()) {
    work = resolve_in(scratch_dir, start);
    if (!directory_usable(work)) {
      result.status = LookupStatus::scratch_inaccessible;
      return result;
    }
  }
  const fs::path program(n);
  fs::path found;
  if (is_executable_file(resolve_in(program, work))) {
    found = resolve_in(program, work);
  } else if (is_executable_file(resolve_in(program, start))) {
    found = resolve_in(program, start);
  } else if (n.find('/') == std::string::npos) {
    found = search_path(program, start);
  }
  if (!found.empty()) {
    result.status = LookupStatus::found;
    result.path = std::move(found);
  }
  return result;
}

bool where_available(const std::string& program, const fs::path& base_dir) {
  const std::string n = trim_blanks(program);
  if (n.empty()) return false;
  const fs::path base = absolute_start(base_dir);
  if (n.find('/') != std::string::npos) return is_executable_file(resolve_in(fs::path(n), base));
  return !search_path(fs::path(n), base).empty();
}

fs::path perno_default_path() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // In library use this code lives in libtrevo.so, not in the host program: the optimizer is
  // then in the bin/ of the library's own prefix.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&perno_default_path), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] != '\0') {
    const fs::path object = fs::canonical(info.dli_fname, ec);
    if (!ec && (self.empty() || !fs::equivalent(object, self, ec))) {
      return (object.parent_path() / TREVO_LIB_TO_BIN / "trvperno").lexically_normal();
    }
  }
  if (self.empty()) return {};
  return self.parent_path() / "trvperno";
}

fs::path standin_program_path(const std::string& name) {
  const fs::path on_path = search_path(fs::path(name), absolute_start({}));
  if (!on_path.empty()) return on_path;
  const fs::path own = own_libexec_path(name);
  return !own.empty() && is_executable_file(own) ? own : fs::path();
}

std::string standin_command(const std::string& command, const std::string& name) {
  if (command != name) return command;
  const fs::path program = standin_program_path(name);
  return program.empty() ? command : shell_quote(program.string());
}

fs::path own_libexec_path(const std::string& name) {
  const fs::path perno = perno_default_path();
  if (perno.empty()) return {};
  return (perno.parent_path() / ".." / "libexec" / "trevo" / name).lexically_normal();
}

namespace {

// The descriptor of the marker this process locks (-1: none). One scratch directory per run,
// and one run at a time per process.
int held_scratch_lock = -1;

// The scratch directory this process created, kept open until the end of the run: its inode
// then cannot pass to a directory made in its place, which would otherwise look the same.
int held_scratch_dir = -1;

constexpr int marker_in_use = -2;

// An exclusive lock on the marker file `marker`: its descriptor; marker_in_use when another run
// holds it; -1 when the file system offers no lock (the directory is then used unlocked).
// Allocates nothing.
int lock_file(const fs::path& marker) {
  const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? marker_in_use : -1;
  }
  return fd;
}

// The same for the marker in `dir`.
int lock_marker(const fs::path& dir) { return lock_file(dir / scratch_marker_name); }

constexpr char marker_text[] = "Scratch directory of TREVO; removed with everything in it by the next run.\n";

// Creates the marker file `marker` (which must not exist yet). Allocates nothing.
bool write_marker(const fs::path& marker) {
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  bool written = fd >= 0;
  for (std::size_t done = 0; written && done < sizeof marker_text - 1;) {
    const ssize_t n = ::write(fd, marker_text + done, sizeof marker_text - 1 - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written && fd >= 0) ::unlink(marker.c_str());
  return written;
}

// Removes the scratch directory `dir` (canonical) with everything in it, its marker last. When
// something inside cannot be removed (a read-only directory or a busy file a program left there),
// what is left keeps its marker, or gets it back: the next run still knows the directory for
// TREVO's and removes it, or says that it cannot, instead of refusing it as someone else's.
bool remove_marked_tree(const fs::path& dir) {
  const fs::path marker = dir / scratch_marker_name;
  std::error_code ec;
  std::vector<fs::path> entries;
  bool removed = false;
  // Read with readdir: the library's directory iterator ends the program when memory runs out.
  if (DIR* listing = ::opendir(dir.c_str())) {
    const struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{listing};
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(listing);
      if (e == nullptr) {
        removed = errno == 0;
        break;
      }
      const std::string_view name(e->d_name);
      if (name != "." && name != ".." && name != scratch_marker_name) entries.push_back(dir / name);
    }
  }
  for (const fs::path& entry : entries) {
    fs::remove_all(entry, ec);
    removed = removed && !ec;
  }
  if (removed) {
    fs::remove(marker, ec);
    // Something new inside (a program the simulator left running still writes there) keeps the
    // directory; the marker then goes back in.
    if (::rmdir(dir.c_str()) == 0) return true;
  }
  if (!fs::exists(fs::symlink_status(marker, ec))) write_marker(marker);
  return false;
}

}  // namespace

void release_scratch_lock() {
  if (held_scratch_lock >= 0) ::close(held_scratch_lock);
  held_scratch_lock = -1;
  if (held_scratch_dir >= 0) ::close(held_scratch_dir);
  held_scratch_dir = -1;
}

ScratchResult prepare_scratch_dir(const fs::path& dir, const fs::path& start_dir,
                                  const fs::path& input_file) {
  release_scratch_lock();
  if (dir.empty()) return {ScratchStatus::failed, "Scratch directory name is empty.", {}};
  const fs::path start = absolute_start(start_dir);
  const fs::path p = resolve_in(dir, start);
  if (reached_through_link(dir, start)) {
    return scratch_problem(ScratchStatus::refused, dir,
                           "is or lies under a symbolic link; it is not used or removed.");
  }
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  fs::path create_at = p;
  // The system's reason goes with the message: a name too long for the file system, a directory
  // on the way that may not be searched.
  if (st.type() == fs::file_type::none) {
    return scratch_problem(ScratchStatus::failed, dir, "cannot be accessed: " + ec.message() + ".");
  }
  if (st.type() != fs::file_type::not_found) {
    if (!fs::is_directory(st)) {
      return scratch_problem(ScratchStatus::refused, dir,
                             "names an existing file that is not a directory; it is not removed.");
    }
    const fs::path target = fs::canonical(p, ec);
    if (ec) return scratch_problem(ScratchStatus::failed, dir, "cannot be accessed: " + ec.message() + ".");
    if (is_protected(target, start, input_file)) {
      return scratch_problem(ScratchStatus::refused, dir,
                             "is the root, home or start directory, a directory above the start "
                             "directory or one holding the input file; it is not removed.");
    }
    if (!holds_marker(target)) {
      return scratch_problem(ScratchStatus::refused, dir,
                             "was not created by TREVO; it is not removed.");
    }
    const int probe = lock_marker(target);
    if (probe == marker_in_use) {
      return scratch_problem(ScratchStatus::refused, dir,
                             "is in use by another run of TREVO; it is not removed.");
    }
    if (probe >= 0) ::close(probe);
    if (!remove_marked_tree(target)) return scratch_problem(ScratchStatus::failed, dir, "cannot be removed.");
    create_at = target;
  }
  // Everything the new directory needs is formed before it is made: from its creation on nothing
  // may allocate (and so throw), or a failure would leave behind a directory that no run owns,
  // without its marker perhaps, which every later run would then refuse.
  const fs::path marker_path = create_at / scratch_marker_name;
  if (::mkdir(create_at.c_str(), 0777) != 0) {
    return scratch_problem(ScratchStatus::failed, dir, std::string("cannot be created: ") + std::strerror(errno) + ".");
  }
  if (!write_marker(marker_path)) {
    ::rmdir(create_at.c_str());
    return scratch_problem(ScratchStatus::failed, dir, "cannot be created.");
  }
  held_scratch_lock = std::max(lock_file(marker_path), -1);
  ScratchResult ready{ScratchStatus::ready, {}, {}};
  held_scratch_dir = ::open(create_at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat made {};
  if (held_scratch_dir >= 0 ? ::fstat(held_scratch_dir, &made) == 0 : ::lstat(create_at.c_str(), &made) == 0) {
    ready.created = {true, static_cast<unsigned long long>(made.st_dev), static_cast<unsigned long long>(made.st_ino)};
  }
  return ready;
}

ScratchResult hold_start_dir(const fs::path& start_dir) {
  if (held_scratch_lock >= 0) return {ScratchStatus::ready, {}, {}};
  const int fd = ::open(start_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {ScratchStatus::ready, {}, {}};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    if (busy)
      return {ScratchStatus::refused, "The start directory " + quoted(start_dir) +
                                          " holds the exchange files of another run of TREVO without a "
                                          "scratch directory (USESCRATCH 0); this run's are not written.",
              {}};
    return {ScratchStatus::ready, {}, {}};
  }
  held_scratch_lock = fd;
  return {ScratchStatus::ready, {}, {}};
}

bool remove_scratch_dir(const fs::path& dir, const fs::path& start_dir, const ScratchIdentity& created) {
  if (!created.made || dir.empty()) return false;
  const fs::path start = absolute_start(start_dir);
  if (reached_through_link(dir, start)) return false;
  const fs::path p = resolve_in(dir, start);
  struct stat now {};
  if (::lstat(p.c_str(), &now) != 0 || !S_ISDIR(now.st_mode) ||
      static_cast<unsigned long long>(now.st_dev) != created.device ||
      static_cast<unsigned long long>(now.st_ino) != created.inode) {
    return false;
  }
  std::error_code ec;
  const fs::path target = fs::canonical(p, ec);
  if (ec) return false;
  return remove_marked_tree(target);
}

bool directory_usable(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && ::access(dir.c_str(), X_OK) == 0;
}

}  // namespace trv
