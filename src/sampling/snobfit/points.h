#pragma once
// Preparation of points for the sampling method: merging repeated evaluations of one point and
// placing a point on the resolution grid inside the search box.
#include "sampling/snobfit/arrays.h"

namespace trv::snob {

// Merges rows of x that are equal in every coordinate (exactly; NaN never equals anything) into
// the first of them: its value becomes the mean of the values present (1e100 marks a missing
// one), its uncertainty sqrt((sum of their squared uncertainties + t) / k). np and t receive, per
// kept row, the number of values merged and the sum of their squared deviations from the mean.
// Rows entering with 2^666 in f(:,1) are dropped too. f needs at least two columns; further
// columns are carried along. ifail: 0, or 100 when memory runs out (x and f then unchanged).
void snob_merge_duplicates(DMat& x, DMat& f, IVec& np, DVec& t, int& ifail);

// x clipped into [u, v] (NaN becomes u), rounded to the nearest multiple of dx (halves away from
// zero; the grid counts from 0, not from u), then stepped back by dx where it left the box: up
// where below u, then down where above v. A box narrower than dx can leave the result outside.
void snob_round_to_grid(const DVec& x, const DVec& u, const DVec& v, const DVec& dx, DVec& xr);

// How far z keeps from rows first..last of pts with the spacing s(k) per coordinate: the smallest
// over those rows of the largest over k of |pts(q, k) - z(k)| - s(k). Negative when z lies within
// s of some row in every coordinate; the largest finite double when the range holds no row.
double snob_spacing(const DMat& pts, int first, int last, const DVec& z, const DVec& s);

}  // namespace trv::snob
