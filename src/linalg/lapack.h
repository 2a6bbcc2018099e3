/*
 * Declares with C linkage the Fortran BLAS and LAPACK routines the library wraps: products, linear
 * and least-squares solves, symmetric eigenvalues, Cholesky, SVD, QR, LU with inverse, and three
 * vector kernels. Scalars, flags and sizes all travel by address. Each trailing size_t gives the
 * length of one character flag, in the same order as the flags.
 */
#pragma once
// The reference LAPACK and BLAS routines that the matrix library calls (Fortran convention:
// every argument by address, 32-bit integers, the length of each character argument appended).
// Including this header also brings our handler of the libraries' argument errors.
#include <cstddef>

#include "modeling/lsei/xerbla.h"

extern "C" {
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t trans_len);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transa_len,
            std::size_t transb_len);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
// As in LAPACK, lwork = -1 only returns the best workspace size in work[0]; on output jpvt and
// rank describe the column pivoting and the effective rank.
void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, int* jpvt, const double* rcond, int* rank, double* work,
             const int* lwork, int* info);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t jobz_len, std::size_t uplo_len);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
             std::size_t uplo_len);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, std::size_t jobu_len,
             std::size_t jobvt_len);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
// ipiv receives 1-based row interchanges that dgetri_ reads back, so an inverse takes dgetrf_ and
// then dgetri_ on the same a and ipiv.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
void dscal_(const int* n, const double* a, double* x, const int* incx);
// The returned index counts from 1, so callers subtract 1 before indexing.
int idamax_(const int* n, const double* x, const int* incx);
double dasum_(const int* n, const double* x, const int* incx);
}
