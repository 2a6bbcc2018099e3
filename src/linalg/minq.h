#pragma once
// Bound-constrained quadratic minimisation and the quadratic programs solved through it.
//
// Infinite bounds and steps are written as ±`linalg_inf` (the largest finite double); IEEE
// infinities given as bounds count as the same.
//
// Status `ier` of these routines: 0 success; 1 the objective is unbounded below (`minq`: x holds
// the direction); `minq_infinite_point` the trial point of `minq` became infinite or not a
// number (x keeps the last finite point); 99 the iteration limit of `minq`; -1 a rejected
// argument (one console line; the solution set to 1e100); `linalg_no_memory`; any other value is
// the status of an operation called, passed on.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "linalg/matrix.h"

namespace trv {

inline constexpr int minq_infinite_point = 2;

// The minimiser of q(alp) = alp gTp + alp^2 pTGp / 2 on [alpu, alpo]; lba / uba tell whether it
// is the lower / upper end. ier = 1 (alp = 1e100) when q is unbounded below on the interval.
void getalp(double alpu, double alpo, double gTp, double pTGp, double& alp, bool& lba, bool& uba,
            int& ier);

// Writes "<label>: " and one 0/1 per flag, then the count of true flags, which it returns.
int minq_print_pattern(std::string_view label, std::span<const std::uint8_t> flags);

// Minimises gam + c'x + x'Gx/2 over xu <= x <= xo from the start xx (projected into the box).
// G is symmetric; nothing passed in is changed. prt 0 is silent; larger values trace more, and
// 3 or more waits for a line of standard input after every subspace step.
void minq(double gam, std::span<const double> c, const MATRIX& G, std::span<const double> xu,
          std::span<const double> xo, int prt, std::span<const double> xx, std::span<double> x,
          double& fct, int& ier, int& nsub);

// min c'x + x'diag(d)x/2 subject to A_i x >= b_i (eq[i] == 0) or A_i x = b_i (eq[i] != 0),
// d > 0, through the dual in the multipliers y (D x = A'y - c). ier 1: the residual test failed
// after one refinement step. x0 only needs length n.
void minqsep(std::span<const double> c, std::span<const double> d, const MATRIX& A,
             std::span<const double> b, std::span<const int> eq, int prt,
             std::span<const double> x0, std::span<double> x, std::span<double> y, int& ier);
// The same with a symmetric positive definite G (upper triangle read) for diag(d).
void minqdef(std::span<const double> c, const MATRIX& G, const MATRIX& A, std::span<const double> b,
             std::span<const int> eq, int prt, std::span<const double> x0, std::span<double> x,
             std::span<double> y, int& ier);

// min ||A x - b|| with |x_j - s_j| <= h_j for the nonzero columns j and x_j = s_j for the zero
// ones. With x0 and r: s = x0, h = r. With x0 alone: s = 0, h_j = ||b|| / ||A_j|| x0_j. Neither:
// s = 0, h_j = 1000 ||b|| / ||A_j||. relstep = max |x_j - s_j| / h_j (1 when no step is needed).
// r without x0 is ignored.
void rls(const MATRIX& A, std::span<const double> b, std::span<double> x, double& relstep, int& ier,
         std::optional<std::span<const double>> x0 = std::nullopt,
         std::optional<std::span<const double>> r = std::nullopt);

}  // namespace trv
