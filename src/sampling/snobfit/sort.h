#pragma once
// Sorting and index utilities of the sampling method. The order the permutation sort gives to
// equal keys decides, for example, which of two equally distant points counts as the nearer
// neighbour, so the kernel's algorithm is fixed: a quicksort of the permutation (not of the keys)
// with a median-of-three pivot at a fractional position, always going on with the smaller part.
// It is not stable: six equal keys come out 1, 5, 4, 3, 2, 6.
#include "sampling/snobfit/arrays.h"

namespace trv::snob {

// perm (n entries) such that x(perm(1..n)) is ascending (kflag >= 0) or descending (kflag < 0);
// with |kflag| = 2 the keys are also rearranged into that order. n >= 1. ier is always 0.
void sort_real_perm_kernel(double* x, int n, int* perm, int kflag, int& ier);
void sort_int_perm_kernel(int* x, int n, int* perm, int kflag, int& ier);

// perm = the ascending permutation of a; sorted (when given) = a in ascending order; a is never
// changed. An empty a gives empty results.
void sort_real_perm(const DVec& a, IVec& perm, DVec* sorted = nullptr);
void sort_int_perm(const IVec& a, IVec& perm, IVec* sorted = nullptr);
// The first `count` entries of sort_real_perm's permutation, found without ordering the rest:
// perm(1..count) are exactly those of the full sort (equal keys in the same order); the later
// entries hold the other positions in no particular order.
void sort_real_perm_first(const DVec& a, int count, IVec& perm);

// The distinct values of a, ascending; values count as equal only when exactly equal (0.0 and
// -0.0 are one value, the first in sorted order kept; every NaN stands as a value of its own).
void snob_unique(const DVec& a, DVec& uniq);
// The ascending positions of the true entries of mask.
void find_true(const Vec<unsigned char>& mask, IVec& idx);
// The sample standard deviation (divisor n - 1) of a, sums in index order; NaN for one value.
double sample_std(const DVec& a);

}  // namespace trv::snob
