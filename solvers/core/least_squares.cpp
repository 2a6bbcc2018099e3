// Unconstrained linear least squares through LAPACK's dgelsd (SVD, minimum-norm solution).
#include <algorithm>
#include <cmath>
#include <string>

#include "backends.h"

extern "C" void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
                        const int* ldb, double* s, const double* rcond, int* rank, double* work,
                        const int* lwork, int* iwork, int* info);

namespace trv::solver {

Result solve_least_squares(const Model& w, const std::vector<Compiled>& squares,
                           const std::vector<double>& weights) {
  Result r;
  r.backend = Backend::least_squares;
  const int n = static_cast<int>(w.vars.size());
  const int m = static_cast<int>(squares.size());
  const int ldb = std::max(m, n);
  // Column-major m-by-n matrix: entry (i, j) sits at j*m + i, as LAPACK expects with lda = m.
  // Sizing by at least 1 keeps the buffer nonempty when m or n is zero.
  std::vector<double> a(static_cast<std::size_t>(std::max(m, 1)) * std::max(n, 1), 0.0);
  // dgelsd overwrites b with the n-entry solution, so b needs max(m, n) rows even when m < n.
  std::vector<double> b(static_cast<std::size_t>(std::max(ldb, 1)), 0.0);
  for (int i = 0; i < m; ++i) {
    const double s = std::sqrt(weights[static_cast<std::size_t>(i)]);
    const Compiled& f = squares[static_cast<std::size_t>(i)];
    // Row i is sqrt(weight_i) times the linear part of square i, and b is minus that times its
    // constant, so the solve minimises the sum of weight_i (c_i + lin_i·x)^2. Example: weight 4
    // and term 2x - 6 give a = 4, b = 12, x = 3.
    for (const auto& [j, c] : f.lin) a[static_cast<std::size_t>(j) * m + i] = s * c;
    b[static_cast<std::size_t>(i)] = -s * f.c;
  }
  std::vector<double> x(static_cast<std::size_t>(n), 0.0);
  int rank = 0, info = 0;
  if (m > 0 && n > 0) {
    const int nrhs = 1, lda = m;
    // A negative rcond makes LAPACK cut singular values at machine precision.
    const double rcond = -1.0;
    std::vector<double> sv(static_cast<std::size_t>(std::min(m, n)));
    // lwork = -1 is a workspace query that returns the optimal work size in wq and the integer
    // work size in iwq.
    int lwork = -1;
    double wq = 0.0;
    int iwq = 0;
    dgelsd_(&m, &n, &nrhs, a.data(), &lda, b.data(), &ldb, sv.data(), &rcond, &rank, &wq, &lwork, &iwq, &info);
    lwork = std::max(1, static_cast<int>(wq));
    std::vector<double> work(static_cast<std::size_t>(lwork));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(1, iwq)));
    if (info == 0) {
      dgelsd_(&m, &n, &nrhs, a.data(), &lda, b.data(), &ldb, sv.data(), &rcond, &rank, work.data(), &lwork,
              iwork.data(), &info);
    }
    if (info != 0) {
      r.status = Status::numerical;
      r.proof = "dgelsd did not converge (info " + std::to_string(info) + "); nothing is claimed";
      return r;
    }
    // The solution sits in the first n entries of b.
    std::copy(b.begin(), b.begin() + n, x.begin());
  }
  // When m or n is zero, x stays all zeros and is reported as optimal.
  for (double v : x) {
    if (!std::isfinite(v)) {
      r.status = Status::numerical;
      r.proof = "the least-squares solution is not finite; nothing is claimed";
      return r;
    }
  }
  r.status = Status::optimal;
  r.proof = "the minimum of a convex sum of squares, solved exactly by an SVD (rank " + std::to_string(rank) +
            " of " + std::to_string(n) + " unknowns; the minimum-norm solution)";
  r.solutions.push_back({x, 0.0});
  return r;
}

}  // namespace trv::solver
