#pragma once
// Bringing a saved state of the sampling method up to date with the points evaluated since the
// call that saved it: widening the search box (snobnewb) and adding the new points with their
// boxes and neighbours (snobupdt). Both report through `ifail` (0 on success); a failed argument
// check writes "<routine>: <text>" on the console and gives -1.
#include "sampling/snobfit/arrays.h"

namespace trv::snob {

// Widens [u, v] to the smallest box holding the old box, every row of xnew (its first n
// coordinates; NaN changes nothing) and [u1, v1]. Box sides that lay exactly on a moved bound
// move out with it, so the boxes again fill the search box, and when a bound moved the
// smallness of every box is recomputed against the widened box. n and the number of boxes come
// from xl. A failed check leaves every argument unchanged.
void snobnewb(const DMat& xnew, DMat& xl, DMat& xu, IVec& small, DVec& u, DVec& v, const DVec& u1,
              const DVec& v1, int& ifail);

// Adds the points xnew with their values fnew to the state (xl .. t, fnan, u, v). A new point that
// repeats an old one only refines that point's mean value, uncertainty, count and spread (or
// supplies its missing value); the others are merged among themselves, appended, and given boxes
// by splitting the old box each falls in (the whole search box when there are no old points).
// Neighbour lists are computed for the new points and for the old points that now have a new
// point nearer than their farthest neighbour, once the state holds more than n + 5 points and
// two different values; otherwise `near` is emptied. A state whose `near` is empty (too few points
// at the last call) counts as one whose neighbours were never computed. `inew` lists the points
// whose value, box or neighbours changed. The per-point counts `np` and `t` stay with their
// points when the split reorders the rows. ifail: -1 bad shapes, 100 no memory, 200 algorithm
// error, or the status of a routine called.
void snobupdt(DMat& xl, DMat& xu, DMat& x, DMat& f, IMat& nsplit, IVec& small, IMat& near, DVec& d,
              IVec& np, DVec& t, const DMat& xnew, const DMat& fnew, IVec& fnan, DVec& u, DVec& v,
              const DVec& u1, const DVec& v1, const DVec& dx, IVec& inew, int& ifail);

}  // namespace trv::snob
