#pragma once
// The geometry of the sampling method: space-filling points, nearest neighbours, local and
// missing-value classification, and the splitting of a box into one box per point. Every routine
// reports through `ifail` (0 on success); a failed argument check writes "<routine>: <text>" on
// the console and gives -1, a failed allocation gives 100 without a message.
#include "sampling/snobfit/arrays.h"

namespace trv::snob {

// Up to nreq points of [u, v] chosen greedily from 100 × nreq random candidates, each as far as
// possible (squared distance) from the points of x and from those already chosen. With points
// present the candidates are placed on the grid of dx and those on a point of x dropped; with
// none the first candidate drawn is the first point. x1 gets fewer rows when the candidates run
// out. An x with neither rows nor columns counts as no points. nreq <= 0 gives no rows.
void snob5(const DMat& x, const DVec& u, const DVec& v, const DVec& dx, int nreq, DMat& x1, int& ifail);

// Splits ind into the points whose value f(k) lies below fmin - 0.2 (fmax - fmin) over their
// neighbours near(k, :) (local) and the others, each in the order of ind.
void snoblp(const DVec& f, const IMat& near, const IVec& ind, IVec& local, IVec& nonlocal, int& ifail);

// For each point of fnan that is also in inew: value and uncertainty (columns 1 and 2 of f) from
// its neighbours with a value (a little above their largest), or from all points with a value
// when none of its neighbours has one.
void snobnan(const IVec& fnan, DMat& f, const IMat& near, const IVec& inew, int& ifail);

// The m nearest neighbours of x0 among the rows of x, nearest first: first, per coordinate, the
// nearest point that differs from x0 by at least dx there, then the nearest points that differ by
// at least dx in some coordinate. d = the distance of the farthest. m = size(near) >= n; too few
// qualifying points give "snobnn: algorithm error!" and 10.
void snobnn(const DVec& x0, const DMat& x, int m, const DVec& dx, IVec& near, double& d, int& ifail);

// The smallness of box b against the search box [u, v]: minus the sum over the coordinates of
// the nearest integer to log2(width / search width).
int snob_smallness(const DMat& xl, const DMat& xu, int b, const DVec& u, const DVec& v);

// Splits the box [xl0, xu0] holding the (distinct) points of x into one box per point, cutting
// the box with the most points at the widest gap of its coordinate of largest scaled spread.
// Returns the corners, the cut counts (nspl plus the cuts made) and the smallness of every box;
// with three or more points the rows of x and f are reordered so that row b is the point of
// box b. 200 when a cut would need more boxes than points.
void snobsplit(DMat& x, DMat& f, const DVec& xl0, const DVec& xu0, const IVec& nspl, const DVec& u,
               const DVec& v, DMat& xl, DMat& xu, IMat& nsplit, IVec& small, int& ifail);

}  // namespace trv::snob
