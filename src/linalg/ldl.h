#pragma once
// Updates of a factorization A = L diag(d) L' (L unit lower triangular, d > 0) in place, as the
// bound-constrained quadratic minimiser keeps the factor of the free part of its Hessian.
//
// Directions: an output p whose entries all equal `linalg_empty` holds no direction.
// Status `info`: 0 success (also when a direction is returned), `linalg_no_memory`, or the
// status of a `gesv` solve passed on. Size mismatches are fatal.
#include <span>

#include "linalg/matrix.h"

namespace trv {

// The factor of A + alp u u'. With alp < 0 it gives up at the first new pivot delta <= n eps:
// L and d stay bit for bit as on entry and p is a direction with p'(A + alp u u')p = delta.
void ldlrk1(MATRIX& L, std::span<double> d, double alp, std::span<const double> u,
            std::span<double> p, int& info);
// Row and column j of A become the unit row and column.
void ldldown(MATRIX& L, std::span<double> d, int j, int& info);
// Column j of A (a unit column on entry, with L(j+1..n, j) = 0) becomes g, row j becomes g'.
// When the result would not be positive definite (a pivot <= n eps, or <= (n-j) eps in the
// trailing block), L and d stay as they were and p is a direction of curvature at most that.
void ldlup(MATRIX& L, std::span<double> d, int j, std::span<const double> g, std::span<double> p,
           int& info);

}  // namespace trv
