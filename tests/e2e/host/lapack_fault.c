/* Loaded before LAPACK (LD_PRELOAD): a singular value decomposition that reports an illegal
 * argument, as LAPACK does for a call it refuses, so that a host sees what a fatal error of
 * TREVO's numerical layer does to it. */
#include <stddef.h>

void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
             double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
             const int* lwork, int* info, size_t jobu_len, size_t jobvt_len) {
  (void)jobu, (void)jobvt, (void)m, (void)n, (void)a, (void)lda, (void)s, (void)u, (void)ldu;
  (void)vt, (void)ldvt, (void)work, (void)lwork, (void)jobu_len, (void)jobvt_len;
  *info = -1;
}
