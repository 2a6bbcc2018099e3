#pragma once
// Local models of the sampling method: the point proposed inside a box from a point's local
// linear model, the soft merit function, and the step rule of the local linear fit.
#include "sampling/snobfit/arrays.h"

namespace trv::snob {

// A point inside the box [xl, xu] of x: halfway from x to the farther face in every coordinate,
// into [u, v] and onto the grid of dx within the intersection of the two boxes; fy its estimate
// from the local model (value and uncertainty f0, gradient g, error factor sigma).
void snobpoint(const DVec& x, const DVec& xl, const DVec& xu, const DVec& f0, const DVec& g, double sigma,
               const DVec& u, const DVec& v, const DVec& dx, DVec& y, double& fy, int& ifail);

// The merit of a point of a problem with soft constraints: objective term plus penalties for
// constraint values outside [F1, F2]; 3 for a point whose values are missing.
void softmerit(double fobj, const DVec& Fcon, const DVec& F1, const DVec& F2, double fref, double Delta,
               const DVec& sigma, double& fm, int& ifail);

// The minimiser of a h^2 + b h over [lo, hi].
double quad_min_interval(double a, double b, double lo, double hi);

}  // namespace trv::snob
