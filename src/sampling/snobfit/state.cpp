/*
 * Stores the sampling method's state in a file and reads it back, and also holds the parameter
 * object of one call. save_data passes every State array through a Writer into memory and then
 * hands the bytes to replace_file. load_data runs a Reader over the same arrays, so each_array
 * alone fixes the layout for both directions. A load succeeds only when every record's frame
 * checks out and the file ends exactly after the last one.
 */
#include "sampling/snobfit/state.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

#include "util/files.h"
#include "sampling/snobfit/common.h"

namespace trv::snob {

// Integers and doubles are copied as raw bytes with no byte swapping, so a big-endian build would
// write a different file; the assert stops such a build from compiling.
static_assert(std::endian::native == std::endian::little, "the state file holds little-endian bytes");

// A second create without destroy in between is refused, so callers reusing an object must call
// destroy first.
int Parameters::create(const DVec& lo, const DVec& hi, int nreq_, double p_) {
  if (created) {
    snob_say("create_parameters: (u,v) are already created!");
    return -1;
  }
  u = lo;
  v = hi;
  nreq = nreq_;
  p = p_;
  created = true;
  return 0;
}

void Parameters::destroy() {
  u.clear();
  v.clear();
  nreq = 0;
  p = 0.0;
  created = false;
}

namespace {

class Writer {
 public:
  explicit Writer(std::ostream& out) : out_(out) {}
  void record(const void* bytes, std::size_t count) {
    // The count goes before and after the bytes so the reader can check both frames; for a 3 × 2
    // double matrix that is a shape record of 8 and a data record of 48.
    const auto len = static_cast<std::int32_t>(count);
    out_.write(reinterpret_cast<const char*>(&len), 4);
    if (count > 0) out_.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    out_.write(reinterpret_cast<const char*>(&len), 4);
  }
  template <class T>
  void array(const Mat<T>& a) {
    const std::int32_t shape[2] = {a.rows(), a.cols()};
    record(shape, sizeof shape);
    record(a.data(), a.count() * sizeof(T));
  }
  template <class T>
  void array(const Vec<T>& a) {
    const std::int32_t shape = a.size();
    record(&shape, sizeof shape);
    record(a.data(), static_cast<std::size_t>(a.size()) * sizeof(T));
  }

 private:
  std::ostream& out_;
};

class Reader {
 public:
  explicit Reader(std::ifstream& in) : in_(in) {}
  bool ok() const { return ok_; }
  // One record of exactly `count` bytes into `bytes`.
  void record(void* bytes, std::size_t count) {
    if (!ok_) return;
    std::int32_t head = 0, tail = 0;
    in_.read(reinterpret_cast<char*>(&head), 4);
    // The stored count must equal the size the caller expects. After one mismatch every later
    // record returns at once (the check above), so a single damaged frame spoils the whole load.
    if (!in_ || head < 0 || static_cast<std::size_t>(head) != count) return fail();
    if (count > 0) in_.read(static_cast<char*>(bytes), static_cast<std::streamsize>(count));
    in_.read(reinterpret_cast<char*>(&tail), 4);
    if (!in_ || tail != head) fail();
  }
  template <class T>
  void array(Mat<T>& a) {
    std::int32_t shape[2] = {0, 0};
    record(shape, sizeof shape);
    if (!ok_) return;
    // A negative dimension is read as 0, so the following data record must then hold 0 bytes or
    // the frame check fails.
    const std::int64_t m = shape[0] < 0 ? 0 : shape[0], n = shape[1] < 0 ? 0 : shape[1];
    // A shape that the rest of the file cannot hold is damage, not a request for memory.
    if (m * n * static_cast<std::int64_t>(sizeof(T)) > remaining()) return fail();
    a.assign(static_cast<int>(m), static_cast<int>(n), T{});
    record(a.data(), a.count() * sizeof(T));
  }
  template <class T>
  void array(Vec<T>& a) {
    std::int32_t shape = 0;
    record(&shape, sizeof shape);
    if (!ok_) return;
    const std::int64_t n = shape < 0 ? 0 : shape;
    if (n * static_cast<std::int64_t>(sizeof(T)) > remaining()) return fail();
    a.assign(static_cast<int>(n), T{});
    record(a.data(), static_cast<std::size_t>(n) * sizeof(T));
  }

 private:
  // Seeks to the end and back, so the stream position is unchanged for the next record.
  std::int64_t remaining() {
    const auto here = in_.tellg();
    in_.seekg(0, std::ios::end);
    const auto end = in_.tellg();
    in_.seekg(here);
    return static_cast<std::int64_t>(end - here);
  }
  void fail() { ok_ = false; }
  std::ifstream& in_;
  bool ok_ = true;
};

template <class IO, class S>
void each_array(IO& io, S& s) {
  io.array(s.x);
  io.array(s.f);
  io.array(s.xbest);
  io.array(s.xl);
  io.array(s.xu);
  io.array(s.nsplit);
  io.array(s.small);
  io.array(s.near);
  io.array(s.d);
  io.array(s.np);
  io.array(s.t);
  io.array(s.fnan);
  io.array(s.u);
  io.array(s.v);
  io.array(s.dx);
  io.array(s.y);
  io.array(s.g);
  io.array(s.sigma);
}

}  // namespace

void save_data(const std::string& file, const State& s, int& ifail) {
  // The state is written whole and renamed into place: a reader never sees half of it, and a
  // link planted at the name is replaced, not written through.
  std::ostringstream out(std::ios::binary);
  Writer w(out);
  each_array(w, s);
  if (!out || !replace_file(file, out.str())) {
    // A write that fails after the open (a full disk) is reported as the open would be: the
    // caller must not take a partial file for the state.
    snob_say("save_data: error: failed to open file! " + file);
    ifail = 500;
    return;
  }
  ifail = 0;
}

void load_data(const std::string& file, State& s, int& ifail) {
  // The state is emptied first, so a load that stops part-way never leaves a mix of old and new
  // arrays.
  s = State();
  std::ifstream in(file, std::ios::binary);
  bool ok = static_cast<bool>(in);
  if (ok) {
    try {
      Reader r(in);
      each_array(r, s);
      // peek sets eof only when no byte follows the last record, so trailing bytes count as
      // damage.
      in.peek();
      ok = r.ok() && in.eof();
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    s = State();
    snob_say("load_data: error: failed to open file! " + file);
    ifail = 500;
    return;
  }
  ifail = 0;
}

}  // namespace trv::snob
