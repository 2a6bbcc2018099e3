#pragma once
// Small routines on strided real and integer vectors, as in BLAS: a vector is its length n, its
// first element and an increment; a negative increment walks the same elements backwards, 0
// uses the first one n times, and n <= 0 does nothing (functions return 0). The routines that
// look for a largest magnitude treat an increment <= 0 as BLAS does: no elements (result 0).
#include <cstdint>

namespace trv {

double dtiny();  // 2.2251e-308
double dbig();   // 1.7977e307

// a / b without overflow: a bounded substitute (0, +-dbig()) with info = -1 where the quotient
// would exceed dbig() or is undefined; a quotient that would underflow is 0 with info = 0.
double dsafe_div(double a, double b, int& info);

void dvcopy(int n, const double* x, int incx, double* y, int incy);
void ivcopy(int n, const std::int32_t* ix, int incx, std::int32_t* iy, int incy);
void dvfill(int n, double alpha, double* x, int incx);
void ivfill(int n, std::int32_t ival, std::int32_t* ix, int incx);
// x_i := x_i / d_i (no guard against a zero divisor), x_i := d_i x_i; incd = 0 scales by d(1).
void dvdiv(int n, const double* d, int incd, double* x, int incx);
void dvmul(int n, const double* d, int incd, double* x, int incx);
double dvmaxabs(int n, const double* x, int incx);
// As dvmaxabs, but dbig() as soon as an element exceeds it in magnitude or is not a number.
double dvmaxabs_guarded(int n, const double* x, int incx);
// The position 1 + (k - 1) incx of the first largest magnitude (1 when all are zero); minus the
// position of the first element that exceeds dbig() or is not a number.
int idmaxabs_guarded(int n, const double* x, int incx);
double dvasum_sqrtn(int n, const double* x, int incx);  // sum of magnitudes / sqrt(n)
// out2 := a 2^24 + b, then out1 := out2 2^24 + c, in 32-bit arithmetic that wraps around.
void ipack24(std::int32_t& out1, std::int32_t& out2, std::int32_t a, std::int32_t b, std::int32_t c);

}  // namespace trv
