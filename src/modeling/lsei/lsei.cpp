// The linearly constrained least-squares solver: LSEI eliminates the equality rows by
// Householder transformations from the right, LSI factors the least-squares rows (HFTI) and
// turns the inequalities into a least projected distance problem, and LPDP solves that one
// as two nonnegative least-squares problems (WNNLS).
#include "modeling/lsei/lsei.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>
#include <utility>

#include "modeling/lsei/blas1.h"

namespace trv {

namespace lsei_detail {

double relative_precision() {
  double x = 1.0;
  while (1.0 + x != 1.0) x *= 0.5;
  return 2.0 * x;
}

void usage_error(std::string_view msg, int nerr) {
  XERROR(msg, static_cast<int>(msg.size()), nerr, 1);
}

void storage_error(std::string_view msg, long long need) {
  const int value = static_cast<int>(std::min<long long>(need, INT_MAX));
  XERRWV(msg, static_cast<int>(msg.size()), 2, 1, 1, value, 0, 0, 0.0F, 0.0F);
}

int option_int(double v) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<int>(v);
}

}  // namespace lsei_detail

using lsei_detail::kOne;
using lsei_detail::kZero;
using lsei_detail::Mat;
using lsei_detail::storage_error;
using lsei_detail::usage_error;
using lsei_detail::Vec;
namespace blas = lsei_detail;

namespace {

constexpr int kMaxLink = 100000;
constexpr int kMaxOptions = 1000;

int clamp_int(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

}  // namespace

void LPDP(double* A, int MDA, int M, int N1, int N2, const double* PRGOPT, double* X, double& WNORM,
          int& MODE, double* WS, int* IS) {
  const Mat a{A, MDA};
  const Vec<double> x{X};
  MODE = 1;
  if (N1 < 0 || N2 < 0 || N2 > INT_MAX - 8 - N1) {
    MODE = 2;
    return;
  }
  const int n = N1 + N2;
  const int np1 = n + 1;
  if (M < 1) {
    if (n > 0) blas::dcopy(n, &kZero, 0, X, 1);
    WNORM = 0.0;
    return;
  }

  // Rows to unit length, the right-hand side to unit length, the H columns to unit length.
  for (int i = 1; i <= M; ++i) {
    const double sc = blas::dnrm2(n, a.at(i, 1), MDA);
    if (sc != 0.0) blas::dscal(np1, 1.0 / sc, a.at(i, 1), MDA);
  }
  const double ynorm = blas::dnrm2(M, a.at(1, np1), 1);
  if (ynorm != 0.0) blas::dscal(M, 1.0 / ynorm, a.at(1, np1), 1);
  for (int j = N1 + 1; j <= n; ++j) {
    double sc = blas::dnrm2(M, a.at(1, j), 1);
    sc = sc != 0.0 ? 1.0 / sc : 0.0;
    blas::dscal(M, sc, a.at(1, j), 1);
    x(j) = sc;
  }

  // Each stage solves the dual of a least-distance problem: minimise ||E u - e|| over u >= 0
  // (with H^T u = 0 rows in front when there are free variables), where the columns of E are
  // the constraint rows with their right-hand sides. WS holds that matrix (rows ldw, M+1
  // columns), then u (M), then the work array of WNNLS.
  auto dual = [&](int ldw, int me, bool with_g, double& sc) -> const double* {
    const Mat ws{WS, ldw};
    for (int i = 1; i <= M; ++i) {
      blas::dcopy(N2, a.at(i, N1 + 1), MDA, ws.at(1, i), 1);
      if (with_g) blas::dcopy(N1, a.at(i, 1), MDA, ws.at(N2 + 1, i), 1);
      ws(ldw, i) = a(i, np1);
    }
    blas::dcopy(ldw - 1, &kZero, 0, ws.at(1, M + 1), 1);
    ws(ldw, M + 1) = 1.0;
    double* u = ws.at(1, M + 2);
    double* work = u + M;
    IS[0] = 0;
    IS[1] = 0;
    double rnorm = 0.0;
    int mode = 0;
    WNNLS(WS, ldw, me, ldw - me, M, 0, PRGOPT, u, rnorm, mode, IS, work);
    if (mode == 2) return nullptr;  // only after a usage error that its handler let pass
    sc = 1.0 - blas::ddot(M, a.at(1, np1), 1, u, 1);
    if (1.0 + 0.1 * std::fabs(sc) == 1.0 || rnorm <= 0.0) return nullptr;
    return u;
  };

  if (N1 > 0) {
    double sc = 0.0;
    const double* u = dual(n + 1, N2, true, sc);
    if (u == nullptr) {
      MODE = 2;
      return;
    }
    for (int j = 1; j <= N1; ++j) x(j) = blas::ddot(M, a.at(1, j), 1, u, 1) / sc;
    for (int i = 1; i <= M; ++i) a(i, np1) -= blas::ddot(N1, a.at(i, 1), MDA, X, 1);
  }
  if (N2 > 0) {
    double sc = 0.0;
    const double* u = dual(N2 + 1, 0, false, sc);
    if (u == nullptr) {
      MODE = 2;
      return;
    }
    for (int j = 1; j <= N2; ++j) x(N1 + j) *= blas::ddot(M, a.at(1, N1 + j), 1, u, 1) / sc;
  }
  blas::dscal(n, ynorm, X, 1);
  WNORM = blas::dnrm2(N1, X, 1);
}

void LSI(double* W, int MDW, int MA, int MG, int N, const double* PRGOPT, double* X, double& RNORM,
         int& MODE, double* WS, int* IP) {
  static const double srelpr = lsei_detail::relative_precision();

  const Mat w{W, MDW};
  const Vec<double> x{X}, ws{WS}, opt{const_cast<double*>(PRGOPT)};
  const Vec<int> ip{IP};
  double tol = std::sqrt(srelpr);
  MODE = 0;
  RNORM = 0.0;
  int krank = 0;
  const int m = MA + MG;
  const int np1 = N + 1;

  if (N >= 1 && m >= 1) {
    // Options: key 5 (rank tolerance), key 1 (covariance). The vector was checked by LSEI;
    // a broken link here only ends the list.
    bool cov = false;
    {
      int last = 1;
      int link = lsei_detail::option_int(opt(1));
      for (int count = 0; link > 1 && link <= kMaxLink && count < kMaxOptions; ++count) {
        const int key = lsei_detail::option_int(opt(last + 1));
        if (key == 1) cov = opt(last + 2) != 0.0;
        if (key == 5) tol = std::max(srelpr, opt(last + 2));
        const int next = lsei_detail::option_int(opt(link));
        last = link;
        link = next;
      }
    }

    double anorm = 0.0;
    for (int j = 1; j <= N; ++j) anorm = std::max(anorm, blas::dasum(MA, w.at(1, j), 1));
    const double tau = tol * anorm;

    // WS(1..K): right-hand side and then the solution; WS(N1..) the right transformations,
    // WS(N2..) the left ones, which LPDP may overwrite once they have served.
    blas::dcopy(N, &kZero, 0, WS, 1);
    blas::dcopy(MA, w.at(1, np1), 1, WS, 1);
    const int k = std::max(m, N);
    const int minman = std::min(MA, N);
    const int n1 = k + 1;
    const int n2 = n1 + N;
    HFTI(W, MDW, MA, N, WS, 1, 1, tau, krank, &RNORM, ws.at(n2), ws.at(n1), IP);
    double fac = 1.0;
    if (krank < MA) fac = RNORM * RNORM / (MA - krank);

    if (MG > 0) {
      if (minman > 0) {
        // Move the inequalities to the coordinates of the triangular factor, relative to the
        // unconstrained solution.
        for (int i = MA + 1; i <= m; ++i) {
          w(i, np1) -= blas::ddot(N, w.at(i, 1), MDW, WS, 1);
        }
        for (int i = 1; i <= minman; ++i) {
          if (ip(i) != i) blas::dswap(MG, w.at(MA + 1, i), 1, w.at(MA + 1, ip(i)), 1);
        }
        if (krank > 0 && krank < N) {
          for (int i = krank; i >= 1; --i) {
            H12(2, i, krank + 1, N, w.at(i, 1), MDW, ws(n1 + i - 1), w.at(MA + 1, 1), MDW, 1, MG);
          }
        }
        for (int i = MA + 1; i <= m; ++i) {
          for (int j = 1; j <= krank; ++j) {
            w(i, j) = (w(i, j) - blas::ddot(j - 1, w.at(1, j), 1, w.at(i, 1), MDW)) / w(j, j);
          }
        }
      }
      double xnorm = 0.0;
      int mode = 0;
      LPDP(w.at(MA + 1, 1), MDW, MG, krank, N - krank, PRGOPT, X, xnorm, mode, ws.at(n2),
           ip.at(N + 1));
      if (mode == 1) {
        for (int i = krank; i >= 1; --i) {
          x(i) = (x(i) - blas::ddot(krank - i, w.at(i, i + 1), MDW, x.at(i + 1), 1)) / w(i, i);
        }
        if (krank < N) {
          for (int i = 1; i <= krank; ++i) {
            H12(2, i, krank + 1, N, w.at(i, 1), MDW, ws(n1 + i - 1), X, 1, 1, 1);
          }
        }
        for (int i = minman; i >= 1; --i) {
          if (ip(i) != i) std::swap(x(i), x(ip(i)));
        }
        blas::daxpy(N, 1.0, WS, 1, X, 1);
        RNORM = std::sqrt(RNORM * RNORM + xnorm * xnorm);
      } else {
        MODE = 2;
      }
    } else {
      blas::dcopy(N, WS, 1, X, 1);
    }

    if (cov && krank == 0) {
      // Nothing of x is determined by the least-squares rows: by the pseudo-inverse
      // convention the covariance is zero.
      for (int j = 1; j <= N; ++j) blas::dcopy(N, &kZero, 0, w.at(1, j), 1);
    }
    if (cov && krank > 0) {
      // Covariance fac * (A^T A)^+ from the factorisation: R^-1 R^-T, carried back through
      // the right transformations and the column interchanges.
      const int idiag = n2;
      const int iv = n2 + N;
      blas::dcopy(krank, w.at(1, 1), MDW + 1, ws.at(idiag), 1);
      for (int i = 1; i <= krank; ++i) w(i, i) = 1.0 / w(i, i);
      for (int i = 1; i < krank; ++i) {
        for (int j = i + 1; j <= krank; ++j) {
          w(i, j) = -blas::ddot(j - i, w.at(i, i), MDW, w.at(i, j), 1) * w(j, j);
        }
      }
      for (int i = 1; i <= krank; ++i) {
        for (int j = i; j <= krank; ++j) {
          w(i, j) = blas::ddot(krank - j + 1, w.at(i, j), MDW, w.at(j, j), MDW);
        }
      }
      for (int j = 1; j <= krank; ++j) {
        for (int i = j + 1; i <= krank; ++i) w(i, j) = w(j, i);
      }
      if (krank < N) {
        for (int i = krank + 1; i <= N; ++i) {
          for (int j = 1; j <= i; ++j) w(i, j) = 0.0;
        }
        const Vec<double> v{ws.at(iv)};
        for (int i = 1; i <= krank; ++i) {
          double rb = ws(n1 + i - 1) * ws(idiag + i - 1);
          if (rb >= 0.0) continue;
          rb = 1.0 / rb;
          blas::dcopy(N, &kZero, 0, v.at(1), 1);
          v(i) = ws(n1 + i - 1);
          for (int j = krank + 1; j <= N; ++j) v(j) = w(i, j);
          for (int j = 1; j <= N; ++j) {
            ws(j) = rb * (blas::ddot(j - i, w.at(j, i), MDW, v.at(i), 1) +
                          blas::ddot(N - j + 1, w.at(j, j), 1, v.at(j), 1));
          }
          const double gam = 0.5 * rb * blas::ddot(N - i + 1, v.at(i), 1, ws.at(i), 1);
          blas::daxpy(N - i + 1, gam, v.at(i), 1, ws.at(i), 1);
          for (int j = i; j <= N; ++j) {
            for (int l = 1; l < i; ++l) w(j, l) += v(j) * ws(l);
            for (int l = i; l <= j; ++l) w(j, l) += ws(j) * v(l) + ws(l) * v(j);
          }
        }
        for (int j = 1; j <= N; ++j) {
          for (int i = j + 1; i <= N; ++i) w(j, i) = w(i, j);
        }
      }
      for (int i = minman; i >= 1; --i) {
        const int l = ip(i);
        if (l == i) continue;
        blas::dswap(N, w.at(i, 1), MDW, w.at(l, 1), MDW);
        blas::dswap(N, w.at(1, i), 1, w.at(1, l), 1);
      }
      for (int j = 1; j <= N; ++j) {
        blas::dscal(j, fac, w.at(1, j), 1);
        blas::dcopy(j - 1, w.at(1, j), 1, w.at(j, 1), MDW);
      }
    }
  }

  ip(1) = krank;
  ip(2) = clamp_int(static_cast<long long>(N) + std::max(m, N) +
                    (static_cast<long long>(MG) + 2) * (static_cast<long long>(N) + 7));
}

void LSEI(double* W, int MDW, int ME, int MA, int MG, int N, const double* PRGOPT, double* X,
          double& RNORME, double& RNORML, int& MODE, double* WS, int* IP) {
  // Counts that no problem can have are refused before any index is formed from them.
  if (ME < 0 || MA < 0 || MG < 0 || N > INT_MAX / 4) {
    MODE = 4;
    return;
  }
  const Mat w{W, MDW};
  const Vec<double> x{X}, ws{WS}, opt{const_cast<double*>(PRGOPT)};
  const Vec<int> ip{IP};

  const long long lw = 2LL * (static_cast<long long>(ME) + N) +
                       std::max(static_cast<long long>(MA) + MG, static_cast<long long>(N)) +
                       (static_cast<long long>(MG) + 2) * (static_cast<long long>(N) + 7);
  const long long lip = static_cast<long long>(MG) + 2LL * N + 2;
  if (ip(1) > 0 && ip(1) < lw) {
    storage_error("LSEI( ), INSUFFICIENT STORAGE ALLOCATED FOR WS(*), NEED LW=I1 BELOW", lw);
    MODE = 4;
    return;
  }
  if (ip(2) > 0 && ip(2) < lip) {
    storage_error("LSEI( ), INSUFFICIENT STORAGE ALLOCATED FOR IP(*), NEED LIP=I1 BELOW", lip);
    MODE = 4;
    return;
  }

  static const double srelpr = lsei_detail::relative_precision();
  double tau = std::sqrt(srelpr);
  const long long mall = static_cast<long long>(ME) + MA + MG;
  MODE = 0;
  if (N < 1 || mall < 1) return;
  if (MDW < mall) {
    usage_error("LSEI( ), MDW.LT.ME+MA+MG IS AN ERROR", 1);
    MODE = 4;
    return;
  }
  const int m = static_cast<int>(mall);
  const int np1 = N + 1;
  int kranke = std::min(ME, N);
  const int n1 = 2 * kranke + 1;
  const int n2 = n1 + N;
  blas::dcopy(N, &kOne, 0, ws.at(n1), 1);

  bool cov = false;
  {
    int last = 1;
    int link = lsei_detail::option_int(opt(1));
    if (link <= 0 || link > kMaxLink) {
      usage_error("LSEI( ) THE OPTION VECTOR IS UNDEFINED", 3);
      MODE = 4;
      return;
    }
    int processed = 0;
    while (link > 1) {
      if (++processed > kMaxOptions) {
        usage_error("LSEI( ). THE LINKS IN THE OPTION VECTOR ARE CYCLING.", 3);
        MODE = 4;
        return;
      }
      const int key = lsei_detail::option_int(opt(last + 1));
      if (key == 1) {
        cov = opt(last + 2) != 0.0;
      } else if (key == 2 && opt(last + 2) != 0.0) {
        for (int j = 1; j <= N; ++j) {
          const double t = blas::dnrm2(m, w.at(1, j), 1);
          ws(n1 + j - 1) = t > 0.0 ? 1.0 / t : 0.0;
        }
      } else if (key == 3) {
        blas::dcopy(N, opt.at(last + 2), 1, ws.at(n1), 1);
      } else if (key == 4) {
        tau = std::max(srelpr, opt(last + 2));
      }
      const int next = lsei_detail::option_int(opt(link));
      if (next <= 0 || next > kMaxLink) {
        usage_error("LSEI( ) THE OPTION VECTOR IS UNDEFINED", 3);
        MODE = 4;
        return;
      }
      last = link;
      link = next;
    }
  }

  for (int j = 1; j <= N; ++j) blas::dscal(m, ws(n1 + j - 1), w.at(1, j), 1);
  if (cov && MDW < N) {
    usage_error("LSEI( ), MDW.LT.N, WHEN COV MATRIX NEEDED, IS AN ERROR", 2);
    MODE = 4;
    return;
  }

  double enorm = 0.0;
  for (int j = 1; j <= N; ++j) enorm = std::max(enorm, blas::dasum(ME, w.at(1, j), 1));
  const double fnorm = blas::dasum(ME, w.at(1, np1), 1);

  // Eliminate the equality rows: each step takes the row whose new part is largest beside
  // its old part (rows with no old part first) and zeroes it beyond the diagonal from the
  // right, which changes the coordinates of x for all rows below.
  double snmax = 0.0;
  double rnmax = 0.0;
  for (int i = 1; i <= kranke; ++i) {
    int imax = i;
    for (int k = i; k <= ME; ++k) {
      const double sn = blas::ddot(N - i + 1, w.at(k, i), MDW, w.at(k, i), MDW);
      const double rn = blas::ddot(i - 1, w.at(k, 1), MDW, w.at(k, 1), MDW);
      if (rn == 0.0 && sn > snmax) {
        imax = k;
        snmax = sn;
      } else if (k == i || sn * rnmax > rn * snmax) {
        imax = k;
        snmax = sn;
        rnmax = rn;
      }
    }
    if (imax != i) blas::dswap(np1, w.at(i, 1), MDW, w.at(imax, 1), MDW);
    if (snmax <= rnmax * tau * tau) {
      kranke = i - 1;
      break;
    }
    H12(1, i, i + 1, N, w.at(i, 1), MDW, ws(i), w.at(i + 1, 1), MDW, 1, m - i);
  }

  // Dependent equality rows: bring the block to triangular form from the left; what is left
  // of their right-hand sides is the residual of the equalities.
  blas::dcopy(kranke, w.at(1, 1), MDW + 1, ws.at(kranke + 1), 1);
  if (kranke < ME) {
    for (int k = kranke; k >= 1; --k) {
      double up = 0.0;
      H12(1, k, kranke + 1, ME, w.at(1, k), 1, up, W, 1, MDW, k - 1);
      H12(2, k, kranke + 1, ME, w.at(1, k), 1, up, w.at(1, np1), 1, 1, 1);
    }
  }
  for (int i = 1; i <= kranke; ++i) {
    w(i, np1) = (w(i, np1) - blas::ddot(i - 1, w.at(i, 1), MDW, w.at(1, np1), 1)) / w(i, i);
  }
  blas::dcopy(kranke, w.at(1, np1), 1, X, 1);

  RNORML = 0.0;
  for (int i = ME + 1; i <= m; ++i) {
    w(i, np1) -= blas::ddot(kranke, w.at(i, 1), MDW, w.at(1, np1), 1);
    const double sn = blas::ddot(kranke, w.at(i, 1), MDW, w.at(i, 1), MDW);
    const double rn = blas::ddot(N - kranke, w.at(i, kranke + 1), MDW, w.at(i, kranke + 1), MDW);
    if (rn <= sn * tau * tau && kranke < N) {
      blas::dcopy(N - kranke, &kZero, 0, w.at(i, kranke + 1), MDW);
    }
  }
  RNORME = blas::dnrm2(ME - kranke, w.at(kranke + 1, np1), 1);

  if (kranke < ME) {
    for (int i = 1; i <= MA + MG; ++i) {
      blas::dcopy(np1, w.at(ME + i, 1), MDW, w.at(kranke + i, 1), MDW);
    }
  }

  LSI(w.at(kranke + 1, kranke + 1), MDW, MA, MG, N - kranke, PRGOPT, x.at(kranke + 1), RNORML, MODE,
      ws.at(n2), ip.at(2));
  // With no variable left to the least-squares rows, their residual is what the equalities
  // left of their right-hand sides.
  if (kranke == N) RNORML = blas::dnrm2(MA, w.at(kranke + 1, np1), 1);

  bool back = true;
  if (ME > 0) {
    const double xnrme = blas::dasum(kranke, w.at(1, np1), 1);
    if (RNORME > tau * (enorm * xnrme + fnorm)) MODE += 1;
    if (kranke == N && MG > 0) {
      // No freedom left: the inequalities are tested at the equality solution.
      const double xnorm = blas::dasum(N, X, 1);
      for (int i = MA + kranke + 1; i <= MA + kranke + MG; ++i) {
        const double size = blas::dasum(N, w.at(i, 1), MDW) * xnorm + std::fabs(w(i, np1));
        if (w(i, np1) > tau * size) {
          MODE += 2;
          back = false;
          break;
        }
      }
    }
  }

  if (back) {
    if (kranke > 0) {
      blas::dcopy(kranke, ws.at(kranke + 1), 1, w.at(1, 1), MDW + 1);
      for (int i = kranke; i >= 1; --i) H12(2, i, i + 1, N, w.at(i, 1), MDW, ws(i), X, 1, 1, 1);
    }

    if (cov) {
      // The covariance of the reduced problem, carried back through the transformations of
      // the elimination; the eliminated coordinates themselves have none. When nothing is
      // left to the reduced problem, its (empty) part of the matrix holds no covariance.
      if (kranke == N) w(N, N) = 0.0;
      for (int j = std::min(kranke, N - 1); j >= 1; --j) {
        double rb = ws(j) * w(j, j);
        if (rb != 0.0) rb = 1.0 / rb;
        const int jp1 = j + 1;
        const int len = N - j;
        for (int i = jp1; i <= N; ++i) {
          w(i, j) = rb * blas::ddot(len, w.at(i, jp1), MDW, w.at(j, jp1), MDW);
        }
        const double gam = 0.5 * rb * blas::ddot(len, w.at(jp1, j), 1, w.at(j, jp1), MDW);
        blas::daxpy(len, gam, w.at(j, jp1), MDW, w.at(jp1, j), 1);
        for (int i = jp1; i <= N; ++i) {
          for (int k = i; k <= N; ++k) {
            w(i, k) = w(i, k) + w(j, i) * w(k, j) + w(i, j) * w(j, k);
            w(k, i) = w(i, k);
          }
        }
        const double uj = ws(j);
        const double vj = gam * uj;
        w(j, j) = uj * vj + uj * vj;
        for (int i = jp1; i <= N; ++i) w(j, i) = uj * w(i, j) + vj * w(j, i);
        blas::dcopy(len, w.at(j, jp1), MDW, w.at(jp1, j), 1);
      }
      for (int i = 1; i <= N; ++i) {
        blas::dscal(N, ws(n1 + i - 1), w.at(i, 1), MDW);
        blas::dscal(N, ws(n1 + i - 1), w.at(1, i), 1);
      }
    }

    if (MODE <= 1) {
      for (int j = 1; j <= N; ++j) x(j) *= ws(n1 + j - 1);
    }
  }

  ip(1) = kranke;
  ip(3) = clamp_int(static_cast<long long>(ip(3)) + 2LL * kranke + N);
}

}  // namespace trv
