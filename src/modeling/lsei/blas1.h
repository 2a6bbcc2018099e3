#pragma once
// Shared pieces of the constrained least-squares package: the level-1 BLAS entry points of
// the reference library and small 1-based views over the caller's raw arrays. Internal to
// src/modeling/lsei; callers include lsei.h.
#include <cstddef>
#include <string_view>

extern "C" {
double dasum_(const int* n, const double* x, const int* incx);
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y,
            const int* incy);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
void drotm_(const int* n, double* x, const int* incx, double* y, const int* incy,
            const double* param);
void dscal_(const int* n, const double* a, double* x, const int* incx);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
int idamax_(const int* n, const double* x, const int* incx);
}

namespace trv::lsei_detail {

// Value-argument forms of the BLAS calls, so call sites read like the algorithms.
inline double dasum(int n, const double* x, int incx) { return dasum_(&n, x, &incx); }
inline void daxpy(int n, double a, const double* x, int incx, double* y, int incy) {
  daxpy_(&n, &a, x, &incx, y, &incy);
}
inline void dcopy(int n, const double* x, int incx, double* y, int incy) {
  dcopy_(&n, x, &incx, y, &incy);
}
inline double ddot(int n, const double* x, int incx, const double* y, int incy) {
  return ddot_(&n, x, &incx, y, &incy);
}
inline double dnrm2(int n, const double* x, int incx) { return dnrm2_(&n, x, &incx); }
inline void drotm(int n, double* x, int incx, double* y, int incy, const double* param) {
  drotm_(&n, x, &incx, y, &incy, param);
}
// Construction of a modified Givens rotation, in the parameter form of DROTM. Written here
// rather than taken from the library: the reference DROTMG loses the rotation when it has to
// rescale more than once (its loop resets two of the matrix elements on the second pass), and
// the heavy weights of equality rows always need several rescalings.
void drotmg(double& d1, double& d2, double& x1, double y1, double* param);
inline void dscal(int n, double a, double* x, int incx) { dscal_(&n, &a, x, &incx); }
inline void dswap(int n, double* x, int incx, double* y, int incy) {
  dswap_(&n, x, &incx, y, &incy);
}
inline int idamax(int n, const double* x, int incx) { return idamax_(&n, x, &incx); }

// A column-major matrix with leading dimension ld, addressed from (1,1).
struct Mat {
  double* p;
  int ld;
  double& operator()(int i, int j) const {
    return p[static_cast<std::ptrdiff_t>(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld];
  }
  double* at(int i, int j) const { return &(*this)(i, j); }
};

// A vector addressed from 1.
template <class T>
struct Vec {
  T* p;
  T& operator()(int i) const { return p[i - 1]; }
  T* at(int i) const { return p + (i - 1); }
};

// Relative machine precision found by halving: the smallest power of two whose sum with 1
// still differs from 1. Each routine that needs it keeps its own copy.
double relative_precision();

// Sources for filling a vector through DCOPY with increment 0.
inline constexpr double kZero = 0.0;
inline constexpr double kOne = 1.0;

// A usage error of the package: level 1 through the error facility, with the needed length
// as the message's integer value for the storage checks.
void usage_error(std::string_view msg, int nerr);
void storage_error(std::string_view msg, long long need);

// A real from the option vector turned into an integer by truncation toward zero; values
// beyond the int range (and NaN) come back as 0, which every reader treats as invalid.
int option_int(double v);

}  // namespace trv::lsei_detail
