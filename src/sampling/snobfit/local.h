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

// The local linear fit around x0 = x(j,:) from its K = near.cols() neighbours near(j,:), each
// weighted by its error scale (its own uncertainty f(:,2) plus that of x0 grown with the squared
// step in units of dx): the gradient g (least squares through a singular value decomposition with
// the small singular values raised to 1e-4 times the largest), the error factor sigma, the point
// y minimising g h + sigma D h^2 per coordinate within a box around x0 in [u, v], on the grid of
// dx and kept dx away from the points of x (at most five random redraws), and f1 the model's
// value at y with its error term. ifail: 0; -1 bad arguments or K <= n; 100 no memory; or the
// status of the decomposition.
void snoblocf(int j, const DMat& x, const DMat& f, const IMat& near, const DVec& dx, const DVec& u, const DVec& v,
              DVec& y, double& f1, DVec& g, double& sigma, int& ifail);

// The local quadratic fit around x0 = x(j,:) from the min(npts - 1, n (n + 3)) points of x nearest
// to it, each weighted by its leverage, minimised with minq over [u, v] within the box of x0 that
// reaches its farthest neighbour near(j,:) in every coordinate; y is the minimiser on the grid of
// dx, kept dx away from the points of x (at most ten random redraws in that box), and f1 the
// model's value at y. x must hold at least n + 1 points. ifail: 0; -1 bad arguments; 100 no
// memory; 2^30 + i when the leading factor of the steps is singular (first zero pivot i); or the
// status of minq or of the least-squares solve.
void snobqfit(int j, const DMat& x, const DVec& f, const IMat& near, const DVec& dx, const DVec& u, const DVec& v,
              DVec& y, double& f1, int& ifail);

}  // namespace trv::snob
