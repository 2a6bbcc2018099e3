#pragma once
// Safe reading and writing of the files that TREVO and its own programs exchange in a working
// directory that someone else may share: a name that holds a symbolic link, a FIFO or a device is
// never written through, and an input that is not a regular file (a FIFO that blocks, /dev/zero
// that never ends, a directory) is refused before it is read.
#include <cstddef>
#include <filesystem>
#include <ios>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace trv {

// A name a program may create or read: a plain name in its working directory (no '/', not "."
// or "..", no NUL, no control character).
bool plain_file_name(std::string_view name);

// Removes what stands at `path` when it is neither a regular file nor a directory (a symbolic
// link, a FIFO, a socket, a device), so that a file about to be written is created anew rather
// than written through it. False when such an entry is there and cannot be removed.
bool clear_write_target(const std::filesystem::path& path);

// Writes `text` to `path` through a new temporary file in the same directory that is then renamed
// over it: a reader sees the old file or the new one, never part of one, and a symbolic link at
// the name is replaced, never followed. False (and `path` untouched) when it cannot be written.
bool replace_file(const std::filesystem::path& path, std::string_view text);

// Cuts a regular file back to the end of its last line (its last line end, or nothing when it
// has none): the part of a line that a write cut short (a full disk) goes, the complete lines
// before it stay. False when the file cannot be cut; anything but a regular file is left alone.
bool drop_unfinished_line(const std::filesystem::path& path);

// Whether `file` (which need not exist) lies in the directory `dir` or below it, links followed;
// false when `dir` does not exist.
bool lies_within(const std::filesystem::path& file, const std::filesystem::path& dir);

// The listing is written by one run from its start to its end, and held under an exclusive lock
// meanwhile: a second run of the same case at the same time (each with a scratch directory of its
// own) is refused rather than writing the one file from two places. The file is opened without
// being cut, and without waiting for a reader should it be a FIFO. `held` when the lock is this
// process's (or the file system offers none), `in_use` when another process holds it, `failed`
// when the file cannot be opened; one file at a time per process, and a new hold (or
// release_write_lock) ends the last.
enum class WriteLock { held, in_use, failed };
WriteLock hold_write_lock(const std::filesystem::path& path);
void release_write_lock();

// The part of std::ofstream's interface that the run's files use, over a buffer that writes
// through a descriptor of its own, opened close-on-exec: a program that a library host's other
// thread starts while the file is open does not inherit it (an ofstream cannot be opened so).
// Opened as an ofstream would be (std::ios::app appends, else the file is cut); a write that
// fails sets badbit. `Buffer` gives open(path, append), is_open() and close() (false when what
// it held could not be written).
template <class Buffer>
class DescriptorFile : public std::ostream {
 public:
  DescriptorFile() : std::ostream(nullptr) { rdbuf(&buf_); }
  ~DescriptorFile() override { buf_.close(); }
  DescriptorFile(const DescriptorFile&) = delete;
  DescriptorFile& operator=(const DescriptorFile&) = delete;

  void open(const std::filesystem::path& path, std::ios::openmode mode = std::ios::out | std::ios::trunc) {
    if (buf_.is_open() || !buf_.open(path, (mode & std::ios::app) != 0)) return setstate(std::ios::failbit);
    clear();
  }
  bool is_open() const { return buf_.is_open(); }
  void close() {
    if (!buf_.is_open()) return setstate(std::ios::failbit);
    if (!buf_.close()) setstate(std::ios::badbit);
  }

 private:
  Buffer buf_;
};

// A text file that several processes may append to at once (runs started side by side in one
// directory share the trace file): what is written reaches the file in whole lines. A flush
// appends the complete lines written so far in one write, under an exclusive lock on the file,
// and keeps an unfinished line until its end is written; closing appends what is left. Another
// writer's lines then fall between this file's lines, never inside one. A FIFO without a reader
// fails the open at once.
class LineAppendBuffer : public std::streambuf {
 public:
  ~LineAppendBuffer() override;
  bool open(const std::filesystem::path& path, bool append);
  bool is_open() const { return fd_ >= 0; }
  // Appends what is held (the unfinished line too) and closes; false when a write failed.
  bool close();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Appends held[0, count) in one write under the lock; false when it could not be written.
  bool append(std::size_t count);
  int fd_ = -1;
  std::string held_;
};
using LineAppendFile = DescriptorFile<LineAppendBuffer>;

// A file that one run writes from its start to its end (the listing, the groups file): buffered,
// the buffer written at a flush, when full, and at close. A FIFO waits for its reader, as with an
// ofstream.
class WholeFileBuffer : public std::streambuf {
 public:
  ~WholeFileBuffer() override;
  bool open(const std::filesystem::path& path, bool append);
  bool is_open() const { return fd_ >= 0; }
  // Writes what is held and closes; false when a write or the close failed.
  bool close();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes the buffer's contents; false when they could not all be written.
  bool drain();
  int fd_ = -1;
  std::string area_;
};
using OutputFile = DescriptorFile<WholeFileBuffer>;

enum class ReadStatus { ok, cannot_open, not_regular, too_large, read_error };

// Reads the whole of `path` into `text` when it is a regular file (a symbolic link to one
// counts) of at most `limit` bytes. The file is opened without blocking and judged on what was
// opened, so a FIFO put in its place between a test and the open cannot stall the reader.
ReadStatus read_regular_file(const std::filesystem::path& path, std::string& text,
                             std::size_t limit = std::size_t(1) << 30);

// Whether the two names (each relative to the current directory, or absolute) name one existing
// file, also through links: a file a run writes must never be one that it reads or reports into.
bool same_existing_file(const std::filesystem::path& a, const std::filesystem::path& b);

// "cannot be opened", "is not a regular file", ... : the words after a file's name in a message.
const char* read_status_text(ReadStatus status);

}  // namespace trv
