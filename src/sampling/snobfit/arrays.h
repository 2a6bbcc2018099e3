#pragma once
// Arrays of the sampling method. Points, coordinates and rows count from 1 and matrices are
// stored column by column, as in the rest of TREVO; unlike the tracked arrays of the store these
// may have no rows while keeping their column count, because a state without points still knows
// how many coordinates it has (and says so in its state file). They live only inside one call of
// the method, so they are plain vectors whose allocation failure is std::bad_alloc, which the
// routines that report 100 catch.
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace trv::snob {

template <class T>
class Vec {
 public:
  Vec() = default;
  explicit Vec(int n, T fill = T{}) : v_(static_cast<std::size_t>(n < 0 ? 0 : n), fill) {}
  Vec(std::initializer_list<T> init) : v_(init) {}

  int size() const { return static_cast<int>(v_.size()); }
  bool empty() const { return v_.empty(); }
  T& operator()(int i) { return v_[static_cast<std::size_t>(i - 1)]; }
  const T& operator()(int i) const { return v_[static_cast<std::size_t>(i - 1)]; }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }

  void assign(int n, T fill) { v_.assign(static_cast<std::size_t>(n < 0 ? 0 : n), fill); }
  void resize(int n, T fill = T{}) { v_.resize(static_cast<std::size_t>(n < 0 ? 0 : n), fill); }
  void push_back(T value) { v_.push_back(value); }
  void clear() { v_.clear(); }
  bool operator==(const Vec&) const = default;

 private:
  std::vector<T> v_;
};

template <class T>
class Mat {
 public:
  Mat() = default;
  Mat(int rows, int cols, T fill = T{}) { assign(rows, cols, fill); }

  int rows() const { return m_; }
  int cols() const { return n_; }
  // Extent of dimension d (1 rows, 2 columns).
  int extent(int d) const { return d == 1 ? m_ : n_; }
  std::size_t count() const { return a_.size(); }
  T& operator()(int i, int j) { return a_[at(i, j)]; }
  const T& operator()(int i, int j) const { return a_[at(i, j)]; }
  T* data() { return a_.data(); }
  const T* data() const { return a_.data(); }

  void assign(int rows, int cols, T fill) {
    m_ = rows < 0 ? 0 : rows;
    n_ = cols < 0 ? 0 : cols;
    a_.assign(static_cast<std::size_t>(m_) * static_cast<std::size_t>(n_), fill);
  }
  // Row i as a vector, and back.
  Vec<T> row(int i) const {
    Vec<T> r(n_);
    for (int j = 1; j <= n_; ++j) r(j) = (*this)(i, j);
    return r;
  }
  void set_row(int i, const Vec<T>& r) {
    for (int j = 1; j <= n_; ++j) (*this)(i, j) = r(j);
  }
  // The rows listed in `index`, in that order (every column).
  Mat take_rows(const Vec<int>& index) const {
    Mat out(index.size(), n_);
    for (int j = 1; j <= n_; ++j) {
      for (int r = 1; r <= index.size(); ++r) out(r, j) = (*this)(index(r), j);
    }
    return out;
  }
  // Exactly `rows` rows, the common rows kept and new ones set to `fill`.
  void resize_rows(int rows, T fill = T{}) {
    Mat out(rows, n_, fill);
    const int common = rows < m_ ? rows : m_;
    for (int j = 1; j <= n_; ++j) {
      for (int i = 1; i <= common; ++i) out(i, j) = (*this)(i, j);
    }
    *this = std::move(out);
  }
  bool operator==(const Mat&) const = default;

 private:
  std::size_t at(int i, int j) const {
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(m_);
  }
  int m_ = 0;
  int n_ = 0;
  std::vector<T> a_;
};

using DVec = Vec<double>;
using IVec = Vec<int>;
using DMat = Mat<double>;
using IMat = Mat<int>;

}  // namespace trv::snob
