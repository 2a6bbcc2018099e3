#pragma once
// Tracked arrays: every run-time-sized array of the problem store is created, grown and released
// through this one family, so that all callers share the same rules and one running count of the
// memory held (`trv_mem_total`, in MB).
//
// An array is 1-based in every dimension and stored first index fastest (column-major), so a
// matrix indexed (point, variable) can go straight to LAPACK with ld() as its leading dimension.
// It is either allocated, with at least one element in every dimension, or not, with extent 0.
//
// The operations:
//   ensure  make sure the array holds at least the requested extents; when it must grow, the old
//           storage is released first (contents dropped) and exactly the requested extents are
//           allocated;
//   resize  give the array exactly the requested extents, keeping the common block;
//   zero    give the array exactly the requested extents and set every element to zero;
//   free    release it.
// Ensure, resize and zero return 0 on success (also when there is nothing to do) and -1 on
// failure: a negative extent, an extent above 2147483647, a size that overflows, a request above
// the class limit, or storage the system cannot give. Nothing throws. New elements are zero in
// practice, but callers fill what they use.
//
// Destroying or move-assigning over an allocated array frees it through the count, so replacing
// a group of arrays by fresh ones keeps `trv_mem_total` right.
#include <array>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace trv {

// Memory held by tracked arrays, in MB; 0.579396 when the program starts. Only diagnostics read
// it.
extern double trv_mem_total;
// Limits in MB per class (double, logical, integer, character) on the size of one array; -1 means
// no limit. Nothing in the system sets one.
extern std::array<int, 4> trv_mem_limit;
// The largest single request seen per class by the members that check a limit, in MB.
extern std::array<double, 4> trv_mem_peak;
// Limits back to -1 and peaks to 0 (the reset of the store).
void trv_mem_reset_limits();

// The machine's physical memory in bytes (0 when it cannot be read: no check then).
double trv_mem_physical_bytes();
// Whether `bytes` more fit beside what the tracked arrays hold. A request that would take the
// machine past its physical memory is refused before anything is committed: it would only end
// in paging for minutes or in the process being killed.
bool trv_mem_fits(double bytes);

// Asks the system to back a block of at least large_page_least_bytes with large pages where it
// can: such a block is written a page at a time the first time, and a small page each costs a
// fault (on a busy machine that was a third of a run over 20,000 points). Smaller blocks, and
// systems without large pages, are left as they are; the contents never change.
inline constexpr std::size_t large_page_least_bytes = std::size_t{4} << 20;
void advise_large_pages(void* p, std::size_t bytes);

// An allocator for std::vector of large work blocks: the same as std::allocator, with the advice
// above for the blocks it allocates, except that an element made without a value is left
// unwritten: a block grown by resize costs nothing until its pages are written (zeroing 200 MB
// took the best part of a second on a busy machine, in one stretch no time budget could cut).
template <class T>
struct LargePageAllocator {
  using value_type = T;
  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>().allocate(n);
    advise_large_pages(p, n * sizeof(T));
    return p;
  }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <class U>
  bool operator==(const LargePageAllocator<U>&) const noexcept {
    return true;
  }
};

namespace mem_detail {

inline constexpr double bytes_per_mb = 1048576.0;

// Bytes counted per element: logical values count one bit each.
template <class T>
constexpr double default_unit() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return 0.125;
  else return static_cast<double>(sizeof(T));
}

// Index of the class in trv_mem_limit / trv_mem_peak; -1 for classes without a limit (texts).
template <class T>
constexpr int limit_slot() {
  if constexpr (std::is_same_v<T, double>) return 0;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return 1;
  else if constexpr (std::is_same_v<T, int>) return 2;
  else return -1;
}

// Elements that need no constructor are taken zeroed from the system (calloc), which gives a
// large block as pages that cost nothing until they are written: an array sized by a count whose
// values never come (a count with zeros too many in the input file) takes neither time nor
// resident memory. Other elements are constructed as usual.
template <class T>
inline constexpr bool zeroed_pages =
    std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>;

template <class T>
T* allocate_zeroed(std::size_t count) {
  if constexpr (zeroed_pages<T>) {
    T* p = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (p) advise_large_pages(p, count * sizeof(T));
    return p;
  } else {
    return new (std::nothrow) T[count]();
  }
}

template <class T>
struct Release {
  void operator()(T* p) const {
    if constexpr (zeroed_pages<T>) std::free(p);
    else delete[] p;
  }
};

}  // namespace mem_detail

template <class T, int R>
class TrackedArray {
  static_assert(R >= 1 && R <= 3, "tracked arrays have 1 to 3 dimensions");

 public:
  using value_type = T;
  using Extents = std::array<std::int64_t, R>;

  TrackedArray() = default;
  TrackedArray(const TrackedArray&) = delete;
  TrackedArray& operator=(const TrackedArray&) = delete;
  TrackedArray(TrackedArray&& o) noexcept : p_(std::move(o.p_)), ext_(o.ext_), unit_(o.unit_) {
    o.ext_ = {};
  }
  TrackedArray& operator=(TrackedArray&& o) noexcept {
    if (this != &o) {
      free();
      p_ = std::move(o.p_);
      ext_ = o.ext_;
      unit_ = o.unit_;
      o.ext_ = {};
    }
    return *this;
  }
  ~TrackedArray() { free(); }

  bool allocated() const { return p_ != nullptr; }
  bool empty() const { return p_ == nullptr; }

  int extent() const
    requires(R == 1)
  {
    return static_cast<int>(ext_[0]);
  }
  // Extent of dimension d (1-based); 0 when not allocated or d is out of range.
  int extent(int d) const { return d >= 1 && d <= R ? static_cast<int>(ext_[d - 1]) : 0; }
  // Number of elements.
  std::int64_t size() const {
    std::int64_t n = 1;
    for (auto e : ext_) n *= e;
    return allocated() ? n : 0;
  }
  // Leading dimension for LAPACK: the extent of dimension 1 (1 when not allocated).
  int ld() const { return ext_[0] > 0 ? static_cast<int>(ext_[0]) : 1; }
  // Size in MB as counted in trv_mem_total.
  double size_mb() const { return static_cast<double>(size()) * unit_ / mem_detail::bytes_per_mb; }

  T* data() { return p_.get(); }
  const T* data() const { return p_.get(); }
  T* begin() { return p_.get(); }
  T* end() { return p_.get() + size(); }
  const T* begin() const { return p_.get(); }
  const T* end() const { return p_.get() + size(); }

  T& operator()(std::int64_t i)
    requires(R == 1)
  {
    assert(i >= 1 && i <= ext_[0]);
    return p_[i - 1];
  }
  const T& operator()(std::int64_t i) const
    requires(R == 1)
  {
    assert(i >= 1 && i <= ext_[0]);
    return p_[i - 1];
  }
  T& operator()(std::int64_t i, std::int64_t j)
    requires(R == 2)
  {
    assert(i >= 1 && i <= ext_[0] && j >= 1 && j <= ext_[1]);
    return p_[(i - 1) + (j - 1) * ext_[0]];
  }
  const T& operator()(std::int64_t i, std::int64_t j) const
    requires(R == 2)
  {
    assert(i >= 1 && i <= ext_[0] && j >= 1 && j <= ext_[1]);
    return p_[(i - 1) + (j - 1) * ext_[0]];
  }
  T& operator()(std::int64_t i, std::int64_t j, std::int64_t k)
    requires(R == 3)
  {
    assert(i >= 1 && i <= ext_[0] && j >= 1 && j <= ext_[1] && k >= 1 && k <= ext_[2]);
    return p_[(i - 1) + ((j - 1) + (k - 1) * ext_[1]) * ext_[0]];
  }
  const T& operator()(std::int64_t i, std::int64_t j, std::int64_t k) const
    requires(R == 3)
  {
    assert(i >= 1 && i <= ext_[0] && j >= 1 && j <= ext_[1] && k >= 1 && k <= ext_[2]);
    return p_[(i - 1) + ((j - 1) + (k - 1) * ext_[1]) * ext_[0]];
  }

  // Ensure: grow-only, contents dropped when it grows.
  int ensure(const Extents& n) {
    Extents m;
    std::int64_t count = 0;
    if (!sized(n, m, count)) return -1;
    if (allocated() && fits(m)) return 0;
    const double mb = static_cast<double>(count) * unit_ / mem_detail::bytes_per_mb;
    if (over_limit(mb) || !trv_mem_fits(bytes(count) - static_cast<double>(size()) * unit_)) return -1;
    free();  // before allocating, so that growing never holds two copies
    p_.reset(mem_detail::allocate_zeroed<T>(static_cast<std::size_t>(count)));
    note_peak(mb);
    if (!p_) return -1;
    ext_ = m;
    trv_mem_total += mb;
    return 0;
  }

  // Resize: exact extents, the block common to old and new kept. The total grows by the growth
  // and never shrinks here: what a shrink gives back stays counted.
  int resize(const Extents& n) {
    Extents m;
    std::int64_t count = 0;
    if (!sized(n, m, count)) return -1;
    if (allocated() && m == ext_) return 0;
    const double mb = static_cast<double>(count) * unit_ / mem_detail::bytes_per_mb;
    if (over_limit(mb) || !trv_mem_fits(bytes(count))) return -1;
    Storage q(mem_detail::allocate_zeroed<T>(static_cast<std::size_t>(count)));
    if (!q) return -1;
    if (allocated()) copy_common(q.get(), m);
    const double old_mb = size_mb();
    p_ = std::move(q);
    ext_ = m;
    note_peak(mb);
    if (mb > old_mb) trv_mem_total += mb - old_mb;
    return 0;
  }

  // Exact extents, every element zero.
  int zero(const Extents& n) {
    Extents m;
    std::int64_t count = 0;
    if (!sized(n, m, count)) return -1;
    if (!allocated() || m != ext_) free();
    if (const int r = ensure(n); r != 0) return r;
    for (T& v : *this) v = T{};
    return 0;
  }

  void free() {
    if (!p_) return;
    trv_mem_total -= size_mb();
    p_.reset();
    ext_ = {};
  }

 protected:
  // Arrays whose elements count at another rate than their C++ type (texts).
  explicit TrackedArray(double unit) : unit_(unit) {}
  double unit() const { return unit_; }

 private:
  // Requested extents raised to at least 1 and their element count; false for a negative or
  // too large extent or a byte count that overflows.
  static bool sized(const Extents& n, Extents& m, std::int64_t& count) {
    constexpr std::int64_t max_count = PTRDIFF_MAX / static_cast<std::int64_t>(sizeof(T));
    count = 1;
    for (int d = 0; d < R; ++d) {
      if (n[d] < 0 || n[d] > INT_MAX) return false;
      m[d] = n[d] < 1 ? 1 : n[d];
      if (__builtin_mul_overflow(count, m[d], &count) || count > max_count) return false;
    }
    return true;
  }
  // Bytes that `count` elements take: their type's size, or the text length they are counted at.
  double bytes(std::int64_t count) const {
    return static_cast<double>(count) * (unit_ > sizeof(T) ? unit_ : static_cast<double>(sizeof(T)));
  }
  bool fits(const Extents& m) const {
    for (int d = 0; d < R; ++d) {
      if (m[d] > ext_[d]) return false;
    }
    return true;
  }
  static bool over_limit(double mb) {
    constexpr int slot = mem_detail::limit_slot<T>();
    if constexpr (slot < 0) {
      return false;
    } else {
      return trv_mem_limit[slot] != -1 && trv_mem_limit[slot] < mb;
    }
  }
  static void note_peak(double mb) {
    constexpr int slot = mem_detail::limit_slot<T>();
    if constexpr (slot >= 0) {
      if (mb > trv_mem_peak[slot]) trv_mem_peak[slot] = mb;
    }
  }
  void copy_common(T* q, const Extents& m) {
    Extents c;
    for (int d = 0; d < R; ++d) c[d] = m[d] < ext_[d] ? m[d] : ext_[d];
    if constexpr (R == 1) {
      for (std::int64_t i = 0; i < c[0]; ++i) q[i] = std::move(p_[i]);
    } else if constexpr (R == 2) {
      for (std::int64_t j = 0; j < c[1]; ++j)
        for (std::int64_t i = 0; i < c[0]; ++i) q[i + j * m[0]] = std::move(p_[i + j * ext_[0]]);
    } else {
      for (std::int64_t k = 0; k < c[2]; ++k)
        for (std::int64_t j = 0; j < c[1]; ++j)
          for (std::int64_t i = 0; i < c[0]; ++i)
            q[i + (j + k * m[1]) * m[0]] = std::move(p_[i + (j + k * ext_[1]) * ext_[0]]);
    }
  }

  using Storage = std::unique_ptr<T[], mem_detail::Release<T>>;
  Storage p_;
  Extents ext_{};
  double unit_ = mem_detail::default_unit<T>();
};

template <class T>
using Array1 = TrackedArray<T, 1>;
template <class T>
using Array2 = TrackedArray<T, 2>;
template <class T>
using Array3 = TrackedArray<T, 3>;

// A vector of fixed-length texts (labels 128, basis texts 712, expression texts and file names
// 8192). The elements are std::string without trailing blanks; the length is what each element
// counts in the memory total and what the setters and the reader cut to.
class TextArray : public Array1<std::string> {
 public:
  explicit TextArray(int length) : Array1<std::string>(static_cast<double>(length)) {}
  int length() const { return static_cast<int>(unit()); }
};

// ---- The family under the system's names. Sizes below 1 are raised to 1 (0 gives one element).

inline int trv_mem_ensure_r8(Array1<double>& a, std::int64_t n) { return a.ensure({n}); }
inline int trv_mem_ensure_i4(Array1<int>& a, std::int64_t n) { return a.ensure({n}); }
inline int trv_mem_ensure_i8(Array1<std::int64_t>& a, std::int64_t n) { return a.ensure({n}); }
inline int trv_mem_ensure_log(Array1<std::uint8_t>& a, std::int64_t n) { return a.ensure({n}); }
inline int trv_mem_ensure_c128(TextArray& a, std::int64_t n) {
  assert(a.length() == 128);
  return a.ensure({n});
}
inline int trv_mem_ensure_c712(TextArray& a, std::int64_t n) {
  assert(a.length() == 712);
  return a.ensure({n});
}
inline int trv_mem_ensure_c8192(TextArray& a, std::int64_t n) {
  assert(a.length() == 8192);
  return a.ensure({n});
}
inline int trv_mem_ensure_r8_2d(Array2<double>& a, std::int64_t n1, std::int64_t n2) {
  return a.ensure({n1, n2});
}
inline int trv_mem_ensure_log_2d(Array2<std::uint8_t>& a, std::int64_t n1, std::int64_t n2) {
  return a.ensure({n1, n2});
}
inline int trv_mem_ensure_i4_2d(Array2<int>& a, std::int64_t n1, std::int64_t n2) {
  return a.ensure({n1, n2});
}
inline int trv_mem_ensure_r8_3d(Array3<double>& a, std::int64_t n1, std::int64_t n2, std::int64_t n3) {
  return a.ensure({n1, n2, n3});
}

inline int trv_mem_resize_r8(Array1<double>& a, std::int64_t n) { return a.resize({n}); }
inline int trv_mem_resize_i4(Array1<int>& a, std::int64_t n) { return a.resize({n}); }
inline int trv_mem_resize_log(Array1<std::uint8_t>& a, std::int64_t n) { return a.resize({n}); }
inline int trv_mem_resize_r8_2d(Array2<double>& a, std::int64_t n1, std::int64_t n2) {
  return a.resize({n1, n2});
}
inline int trv_mem_resize_log_2d(Array2<std::uint8_t>& a, std::int64_t n1, std::int64_t n2) {
  return a.resize({n1, n2});
}

template <class T>
int trv_mem_zero(Array1<T>& a, std::int64_t n) {
  return a.zero({n});
}
template <class T>
int trv_mem_zero(Array2<T>& a, std::int64_t n1, std::int64_t n2) {
  return a.zero({n1, n2});
}
template <class T>
int trv_mem_zero(Array3<T>& a, std::int64_t n1, std::int64_t n2, std::int64_t n3) {
  return a.zero({n1, n2, n3});
}

template <class T, int R>
void trv_mem_free(TrackedArray<T, R>& a) {
  a.free();
}

template <class T>
int trv_mem_extent(const Array1<T>& a) {
  return a.extent();
}
inline int trv_mem_extent_r8(const Array1<double>& a) { return a.extent(); }
template <class T>
void trv_mem_shape2(const Array2<T>& a, int& n1, int& n2) {
  n1 = a.extent(1);
  n2 = a.extent(2);
}
template <class T>
void trv_mem_shape3(const Array3<T>& a, int& n1, int& n2, int& n3) {
  n1 = a.extent(1);
  n2 = a.extent(2);
  n3 = a.extent(3);
}

}  // namespace trv
