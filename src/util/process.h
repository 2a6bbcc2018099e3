#pragma once
// External programs and the scratch directory: the one process runner, program look-up, and
// the safe creation and removal of the scratch directory. Nothing here changes the process's
// current directory (a library host's other threads rely on it): files are opened by paths
// built from a directory, and a child gets its working directory at its start. Nothing here
// touches the problem store; callers map the results to their own codes.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace trv {

// ---- Running programs ------------------------------------------------------------------

// Called before every child starts, after the console and C stdio are flushed, so that
// whatever TREVO wrote so far (the listing too) appears before the child's own output.
// An empty function removes the hook.
void set_flush_hook(std::function<void()> hook);

// Files that take the place of the child's standard input and output (a redirection, done
// without a shell): `in` opened for reading, `out` created or emptied for writing. An empty
// path leaves that stream inherited; a relative one lies in the child's working directory.
struct ChildStreams {
  std::filesystem::path in;
  std::filesystem::path out;
};

// What run_program returns when the child was still running at its wait limit: its process
// group was ended.
inline constexpr int child_timed_out = -3;

// No wait limit.
inline constexpr double no_wait_limit = std::numeric_limits<double>::infinity();

// Starts argv[0] with the given arguments in `workdir` (empty: the current directory) and
// waits for it. A program name without '/' is searched on PATH; a relative path is taken
// from `workdir`, so callers pass absolute paths. Only stdin, stdout and stderr reach the
// child, each inherited unless `streams` names a file for it. The child leads a process group
// of its own (with whatever it starts); when it runs longer than `wait_limit` seconds of wall
// time, or this process is stopped by a signal that end_children_on_signals catches, the whole
// group is ended (SIGTERM, then SIGKILL half a second later). Returns the exit code, -1 when the
// program cannot start (a redirection file that cannot be opened included) or dies by a
// signal, or child_timed_out. The program starts with no signal blocked and with SIGPIPE and
// SIGXFSZ at their default action, whatever this process does with them. A host that ignores
// SIGCHLD or catches it (reaping children in a handler of its own) still gets the exit code: the
// program is then started and waited for by a keeper process, which tells its end by no signal.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& workdir,
                const ChildStreams& streams = {}, double wait_limit = no_wait_limit);

// Why the last run_program of this thread returned -1, as a console line names it: the program
// could not be started (for a script: what its first line lacks or names) or was ended by a
// signal (which). Empty when it returned anything else or the reason is not known.
const std::string& last_run_failure();

// Runs a command line through /bin/sh -c. Only for a command line the user gave as an
// option; every argument TREVO appends to it goes through shell_quote.
int run_shell_command(const std::string& command_line, const std::filesystem::path& workdir,
                      double wait_limit = no_wait_limit);

// Whether a process of the process group `group` is still running; a member that has ended
// and only waits to be collected does not count.
bool process_group_running(int group);

// The start of this process on the steady clock, to the kernel's tick: a program that executed
// another in its place (an optimizer program handing a file over to its variant with the
// fall-back solvers) keeps the process, so its time before that counts too. `now` when the kernel
// does not say.
std::chrono::steady_clock::time_point process_start_time(std::chrono::steady_clock::time_point now);

// For TREVO's own programs (the optimizer and the stand-ins): this process is sent SIGTERM when
// the process that started it ends, and ends at once when that one is already gone.
void end_with_parent();

// The console program: on SIGINT, SIGTERM and SIGHUP the process group of the child being
// waited for is ended before this process ends by the same signal.
void end_children_on_signals();

// The console program: a write to a pipe whose reader has gone (the console piped into a program
// that stopped reading, a trace FIFO), or one past the process's file-size limit (`ulimit -f`),
// fails instead of SIGPIPE or SIGXFSZ ending the process, so that the run goes on to its listing,
// its report and the removal of its scratch directory, and ends with its own code (a file cut
// short is named and ends the run with code 127). The programs it starts get both signals'
// default actions back (run_program).
void failed_writes_do_not_end_the_program();

// For the length of a run: the standard descriptors (0, 1, 2) that the process has closed (a
// daemon-like host, a console started with `>&-`) are held open on /dev/null, so that no file
// the run opens takes their number. Such a file would be the standard input, output or error
// of every program the run starts, which would write into it, and the console's lines would
// land in it. The destructor closes again what the constructor opened; descriptors that were
// open are left alone.
class StandardDescriptorsHeld {
 public:
  StandardDescriptorsHeld();
  ~StandardDescriptorsHeld();
  StandardDescriptorsHeld(const StandardDescriptorsHeld&) = delete;
  StandardDescriptorsHeld& operator=(const StandardDescriptorsHeld&) = delete;

 private:
  bool held_[3] = {false, false, false};
};

// For the length of a library run, when `hold`: SIGPIPE and SIGXFSZ are blocked in the calling
// thread, so that a write to a pipe or FIFO whose reader has gone (a trace file another program
// reads), or one past the host's file-size limit (RLIMIT_FSIZE), fails, and the run reports the
// file cut short, instead of the signal ending the host. A signal the run raised is taken back at
// the end; each signal that the host had blocked itself, or that was pending before, is left
// alone.
class WriteSignalsHeld {
 public:
  explicit WriteSignalsHeld(bool hold);
  ~WriteSignalsHeld();
  WriteSignalsHeld(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

 private:
  sigset_t held_;
};

// The text in single quotes, each ' inside written as '\'' : the shell takes it literally.
std::string shell_quote(const std::string& text);

struct TimedRun {
  int exit_code = -1;
  double seconds = 0.0;  // wall time of the run
};

// Runs `run` and measures its wall time on a steady clock.
TimedRun run_timed(const std::function<int()>& run);

// ---- Program look-up -------------------------------------------------------------------

enum class LookupStatus { found, not_found, scratch_inaccessible };

struct ProgramLookup {
  LookupStatus status = LookupStatus::not_found;
  std::filesystem::path path;  // absolute when found, else empty
};

// Finds the program a user named (the simulator). `name` loses its surrounding blanks.
//   1. The name taken from the working directory: the scratch directory when `scratch_dir`
//      is not empty (a relative one lies in `start_dir`), else `start_dir`.
//   2. The name taken from `start_dir`, whatever the name looks like.
//   3. A name holding '/' is not searched further; any other is searched on PATH.
// Only executable regular files count. `scratch_inaccessible` when scratch mode is on and
// the scratch directory cannot be entered.
ProgramLookup find_program(const std::string& name, const std::filesystem::path& start_dir,
                           const std::filesystem::path& scratch_dir);

// True when `program` names an executable regular file: a name holding '/' is that file
// (a relative one taken from `base_dir`, empty: the current directory), any other name is
// searched on PATH. Blank: false.
bool where_available(const std::string& program, const std::filesystem::path& base_dir = {});

// The default optimizer executable: "trvperno" beside the running program; in library use
// "trvperno" in the bin/ of the prefix that holds libtrevo.so. Empty when the program's own
// path cannot be read.
std::filesystem::path perno_default_path();

// The program `name` (MATLAB, GAMS, gdxmerge) for a route that runs it: a user's own program of
// that name on PATH wins; else TREVO's stand-in at own_libexec_path. Empty when neither exists.
std::filesystem::path standin_program_path(const std::string& name);

// The command that runs TREVO's program `name` ("gams") where the user's command for it is
// `command`: the default command, the bare name itself, is the program standin_program_path finds,
// as one shell word (the bare name when neither exists, which the shell then reports); any other
// command is the user's own and is kept as given.
std::string standin_command(const std::string& command, const std::string& name);

// Where TREVO's own program `name` lives: ../libexec/trevo/ beside the directory of trvperno's
// default path (for TREVO's programs: their own directory), whether it is there or not. Empty
// when the program's own path cannot be read.
std::filesystem::path own_libexec_path(const std::string& name);

// ---- The scratch directory -------------------------------------------------------------

// Name of the file TREVO writes into every scratch directory it creates; only a directory
// holding it is ever removed.
inline constexpr const char* scratch_marker_name = ".trevo-scratch";

enum class ScratchStatus {
  ready,    // the directory exists, empty but for the marker, created by this call
  refused,  // an existing directory or file that TREVO may not remove; nothing deleted
  failed,   // the old directory could not be removed or the new one not created
};

// What tells the scratch directory a run created from any other of the same name: its device
// and inode, taken when it was made (the run keeps it open, so the inode is not given to
// another file while the run lasts).
struct ScratchIdentity {
  bool made = false;
  unsigned long long device = 0, inode = 0;
};

struct ScratchResult {
  ScratchStatus status = ScratchStatus::failed;
  std::string message;  // names the directory; empty when ready
  ScratchIdentity created;  // made when ready
};

// Removes an earlier scratch directory `dir` and creates it anew with the marker inside.
// The run that made it holds a lock on its marker until release_scratch_lock (end of run), so
// a directory another run (another process) is using is refused, never removed under it.
// A relative `dir` (and `input_file`) lies in `start_dir`. A `dir` that is, or is reached
// through, a symbolic link (judged on the argument as written, trailing "/" or "/." alike)
// is refused. An existing `dir` is removed only when it is a directory holding the marker,
// and never when it is
// `/`, the home directory, `start_dir` or a directory above it, or a directory holding
// `input_file` (empty: no input file). Only `dir` itself is created; its parent must exist.
ScratchResult prepare_scratch_dir(const std::filesystem::path& dir,
                                  const std::filesystem::path& start_dir,
                                  const std::filesystem::path& input_file);

// A run without a scratch directory writes its exchange files, under fixed names, into the start
// directory: it holds a lock on that directory until release_scratch_lock, so that a second such
// run there is refused (status refused, with a message naming it) instead of exchanging files
// with the first. Ready when the lock (or a scratch directory's) is held already, and where the
// file system offers no lock.
ScratchResult hold_start_dir(const std::filesystem::path& start_dir);

// Releases the lock prepare_scratch_dir or hold_start_dir took, and the scratch directory kept
// open (nothing when none is held).
void release_scratch_lock();

// End of run: removes `dir` only when it is still the directory this run created (`created`,
// from prepare_scratch_dir), whether or not its marker is still there (a simulator that cleans
// its working directory removes it), and no symbolic link leads to it. A directory put in its
// place is never removed.
// Returns true when the directory was removed.
bool remove_scratch_dir(const std::filesystem::path& dir, const std::filesystem::path& start_dir,
                        const ScratchIdentity& created);

// True when `dir` is a directory that can be entered (searched): a child program can work in it and
// files can be opened inside it.
bool directory_usable(const std::filesystem::path& dir);

}  // namespace trv
