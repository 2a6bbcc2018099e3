#pragma once
// Index sorts: order an index vector by a key without moving the keys. positions 1..n of the
// index vector hold 1-based positions into the key array (callers usually fill 1, 2, ..., n);
// the sort permutes them so that the keys they point to come out in order.
//
// The sort is a quicksort with median-of-three pivots and an explicit stack; it is not stable,
// and its permutation of equal keys is part of what callers see (four equal keys 1, 2, 3, 4 come
// out 1, 3, 2, 4). The ascending sorts give exactly the permutation the descending kernel gives
// on the negated keys. NaN keys compare false with everything; they end up somewhere, but the
// scans never leave the range being partitioned.
//
// The pointer forms take pointers to element 1 (what Array1::data() gives). `status` is 0 on
// success and 1 when the sort's work stack could not be grown (the index vector is then
// untouched); callers treat 1 as an allocation failure. n < 2 does nothing, with status 0.
#include "util/arrays.h"

namespace trv {

void qsort_real_desc(const double* key, int* index, int n, int& status);  // non-increasing
void qsort_real_asc(const double* key, int* index, int n, int& status);   // non-decreasing
void qsort_int_desc(const int* key, int* index, int n, int& status);      // non-increasing
void qsort_int_asc(const int* key, int* index, int n, int& status);       // non-decreasing

// The same on tracked arrays; n is held to the extent of the index vector.
void qsort_real_desc(const Array1<double>& key, Array1<int>& index, int n, int& status);
void qsort_real_asc(const Array1<double>& key, Array1<int>& index, int n, int& status);
void qsort_int_desc(const Array1<int>& key, Array1<int>& index, int n, int& status);
void qsort_int_asc(const Array1<int>& key, Array1<int>& index, int n, int& status);

// Frees the sorts' work stacks (the release of the store); the next sort creates them again.
void sort_release();

}  // namespace trv
