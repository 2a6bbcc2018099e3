#include "util/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace trv {
namespace fs = std::filesystem;

bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

bool same_existing_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

bool clear_write_target(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st) || fs::is_regular_file(st) || fs::is_directory(st)) return true;
  return fs::remove(path, ec) && !ec;
}

namespace {

bool write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool replace_file(const fs::path& path, std::string_view text) {
  // The temporary name is new (O_EXCL, which also refuses a link planted at it); the mode is that
  // of a file created the ordinary way, so the user's umask applies.
  static std::atomic<unsigned> counter{0};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string stem = "." + path.filename().string() + ".";
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    const auto tick = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    temp = dir / (stem + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." + std::to_string(tick % 1000000));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  const bool written = write_all(fd, text);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool lies_within(const fs::path& file, const fs::path& dir) {
  std::error_code ec;
  const fs::path d = fs::canonical(dir, ec);
  if (ec) return false;
  const fs::path f = fs::weakly_canonical(fs::absolute(file, ec), ec);
  if (ec) return false;
  auto fi = f.begin();
  for (const fs::path& part : d) {
    if (fi == f.end() || *fi != part) return false;
    ++fi;
  }
  return fi != f.end();
}

namespace {
// The descriptor that holds the lock of hold_write_lock (-1: none).
int held_write_lock = -1;
}  // namespace

WriteLock hold_write_lock(const fs::path& path) {
  release_write_lock();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return WriteLock::failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return WriteLock::in_use;
  }
  held_write_lock = fd;
  return WriteLock::held;
}

void release_write_lock() {
  if (held_write_lock >= 0) ::close(held_write_lock);
  held_write_lock = -1;
}

bool drop_unfinished_line(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && S_ISREG(st.st_mode)) {
    // The last line end, read backwards a block at a time.
    off_t end = st.st_size;
    off_t keep = 0;
    char block[4096];
    while (end > 0 && keep == 0) {
      const off_t from = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
      const ssize_t n = ::pread(fd, block, static_cast<std::size_t>(end - from), from);
      if (n < 0 && errno == EINTR) continue;
      if (n != end - from) {
        ok = false;
        break;
      }
      for (ssize_t i = n; i > 0 && keep == 0; --i)
        if (block[i - 1] == '\n') keep = from + i;
      end = from;
    }
    if (ok && keep < st.st_size) ok = ::ftruncate(fd, keep) == 0;
  }
  ::close(fd);
  return ok;
}

ReadStatus read_regular_file(const fs::path& path, std::string& text, std::size_t limit) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ReadStatus::cannot_open;
  struct stat st {};
  ReadStatus status = ReadStatus::ok;
  if (::fstat(fd, &st) != 0) {
    status = ReadStatus::read_error;
  } else if (!S_ISREG(st.st_mode)) {
    status = ReadStatus::not_regular;
  } else if (static_cast<unsigned long long>(st.st_size) > limit) {
    status = ReadStatus::too_large;
  } else {
    // The size is a hint: a file that grows while it is read is cut at the limit and refused.
    // The text is read straight into the string, one byte more than the size so that the end of
    // the file is seen without growing it.
    const std::size_t most = limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit;
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
      if (used == text.size()) text.resize(used + std::min(most - used, std::max<std::size_t>(used, 65536)));
      const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        status = ReadStatus::read_error;
        break;
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
      if (used > limit) {
        status = ReadStatus::too_large;
        break;
      }
    }
    text.resize(used);
  }
  ::close(fd);
  if (status != ReadStatus::ok) text.clear();
  return status;
}

const char* read_status_text(ReadStatus status) {
  switch (status) {
    case ReadStatus::ok: return "was read";
    case ReadStatus::cannot_open: return "cannot be opened";
    case ReadStatus::not_regular: return "is not a regular file";
    case ReadStatus::too_large: return "is too large";
    case ReadStatus::read_error: return "cannot be read";
  }
  return "cannot be read";
}

WholeFileBuffer::~WholeFileBuffer() { close(); }

bool WholeFileBuffer::open(const fs::path& path, bool append) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  if (fd_ < 0) return false;
  area_.assign(std::size_t{1} << 16, '\0');
  setp(area_.data(), area_.data() + area_.size());
  return true;
}

bool WholeFileBuffer::close() {
  if (fd_ < 0) return true;
  bool ok = drain();
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  setp(nullptr, nullptr);
  area_.clear();
  area_.shrink_to_fit();
  return ok;
}

bool WholeFileBuffer::drain() {
  const bool ok = write_all(fd_, std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
  // What could not be written is dropped, as a stream that has gone bad writes nothing more.
  setp(area_.data(), area_.data() + area_.size());
  return ok;
}

WholeFileBuffer::int_type WholeFileBuffer::overflow(int_type c) {
  if (fd_ < 0 || !drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int WholeFileBuffer::sync() { return fd_ < 0 || drain() ? 0 : -1; }

LineAppendBuffer::~LineAppendBuffer() { close(); }

bool LineAppendBuffer::open(const fs::path& path, bool append) {
  // Opened without waiting: a FIFO that no process reads would hold the open for ever, so it
  // fails at once; one that is read takes the lines as a file would (writes wait again).
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC), 0666);
  if (fd_ >= 0) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  held_.clear();
  return fd_ >= 0;
}

bool LineAppendBuffer::close() {
  if (fd_ < 0) return true;
  bool ok = append(held_.size());
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  held_.clear();
  return ok;
}

LineAppendBuffer::int_type LineAppendBuffer::overflow(int_type c) {
  if (fd_ < 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) held_.push_back(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

std::streamsize LineAppendBuffer::xsputn(const char* s, std::streamsize n) {
  if (fd_ < 0) return 0;
  held_.append(s, static_cast<std::size_t>(n));
  return n;
}

int LineAppendBuffer::sync() {
  if (fd_ < 0) return 0;
  const std::size_t end = held_.rfind('\n');
  return end == std::string::npos || append(end + 1) ? 0 : -1;
}

bool LineAppendBuffer::append(std::size_t count) {
  if (count == 0) return true;
  // Other runs hold the lock only while they append; one that keeps it longer (not a run of
  // TREVO) is waited for a second, then the lines go without it (a single append of a regular
  // file is not split by other appends on local file systems anyway).
  bool locked = false;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      locked = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool ok = write_all(fd_, std::string_view(held_).substr(0, count));
  if (locked) ::flock(fd_, LOCK_UN);
  // What could not be written is dropped: the caller learns of it by the stream's state.
  held_.erase(0, count);
  return ok;
}

}  // namespace trv
