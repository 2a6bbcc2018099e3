// Weighted nonnegative least squares with equality rows (WNNLS, WNLSM, WNLIT): the equality
// rows get a very large weight, and an active-set iteration moves the nonnegative variables
// between the solution set and zero while an upper triangular form is kept up to date with
// square-root-free (modified) Givens rotations. SCALE holds each row's squared weight.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>
#include <utility>

#include "modeling/lsei/blas1.h"
#include "modeling/lsei/lsei.h"

namespace trv {

namespace lsei_detail {

void drotmg(double& d1, double& d2, double& x1, double y1, double* param) {
  constexpr double gam = 4096.0;
  constexpr double gamsq = gam * gam;
  constexpr double rgamsq = 1.0 / gamsq;
  double flag = -1.0;
  double h11 = 0.0, h12 = 0.0, h21 = 0.0, h22 = 0.0;
  auto zero_all = [&] {
    flag = -1.0;
    h11 = h12 = h21 = h22 = 0.0;
    d1 = d2 = x1 = 0.0;
  };
  if (d1 < 0.0) {
    zero_all();
  } else {
    const double p2 = d2 * y1;
    if (p2 == 0.0) {
      param[0] = -2.0;  // the identity
      return;
    }
    const double p1 = d1 * x1;
    const double q2 = p2 * y1;
    const double q1 = p1 * x1;
    if (std::fabs(q1) > std::fabs(q2)) {
      h21 = -y1 / x1;
      h12 = p2 / p1;
      const double u = 1.0 - h12 * h21;
      if (u > 0.0) {
        flag = 0.0;
        d1 /= u;
        d2 /= u;
        x1 *= u;
      } else {
        zero_all();
      }
    } else if (q2 < 0.0) {
      zero_all();
    } else {
      flag = 1.0;
      h11 = p1 / p2;
      h22 = x1 / y1;
      const double u = 1.0 + h11 * h22;
      const double t = d2 / u;
      d2 = d1 / u;
      d1 = t;
      x1 = y1 * u;
    }
    // Keep the weights within [1/gam^2, gam^2]; the implied unit elements become explicit
    // once, when the form changes to the full matrix.
    auto make_full = [&] {
      if (flag == 0.0) {
        h11 = 1.0;
        h22 = 1.0;
      } else if (flag == 1.0) {
        h21 = -1.0;
        h12 = 1.0;
      }
      flag = -1.0;
    };
    if (d1 != 0.0) {
      while (d1 <= rgamsq || d1 >= gamsq) {
        make_full();
        if (d1 <= rgamsq) {
          d1 *= gamsq;
          x1 /= gam;
          h11 /= gam;
          h12 /= gam;
        } else {
          d1 /= gamsq;
          x1 *= gam;
          h11 *= gam;
          h12 *= gam;
        }
      }
    }
    if (d2 != 0.0) {
      while (std::fabs(d2) <= rgamsq || std::fabs(d2) >= gamsq) {
        make_full();
        if (std::fabs(d2) <= rgamsq) {
          d2 *= gamsq;
          h21 /= gam;
          h22 /= gam;
        } else {
          d2 /= gamsq;
          h21 *= gam;
          h22 *= gam;
        }
      }
    }
  }
  param[0] = flag;
  if (flag < 0.0) {
    param[1] = h11;
    param[2] = h21;
    param[3] = h12;
    param[4] = h22;
  } else if (flag == 0.0) {
    param[2] = h21;
    param[3] = h12;
  } else {
    param[1] = h11;
    param[4] = h22;
  }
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

constexpr int kOrdinary = 1;
constexpr int kWeighted = 0;

// The rows of the problem with their weights and types, and the row operations on them.
struct Rows {
  Mat w;
  int n;  // variables; column n+1 is the right-hand side
  Vec<double> scale;
  Vec<int> itype;

  // Zeroes w(i2, j) against w(i1, j) by a modified Givens rotation over columns j..n+1
  // (the columns before j are zero in both rows wherever this is used).
  void rotate(int i1, int i2, int j) const {
    if (w(i2, j) == 0.0) return;
    double param[5];
    double x1 = w(i1, j);
    blas::drotmg(scale(i1), scale(i2), x1, w(i2, j), param);
    blas::drotm(n + 2 - j, w.at(i1, j), w.ld, w.at(i2, j), w.ld, param);
    w(i2, j) = 0.0;
  }

  void swap(int i1, int i2) const {
    if (i1 == i2) return;
    blas::dswap(n + 1, w.at(i1, 1), w.ld, w.at(i2, 1), w.ld);
    std::swap(scale(i1), scale(i2));
    std::swap(itype(i1), itype(i2));
  }

  // Weighted squared length of column j over rows r1..r2; rows up to me count 1/factor.
  double length(int j, int r1, int r2, int me, double factor) const {
    double sum = 0.0;
    for (int i = r1; i <= r2; ++i) {
      const double t = scale(i) * w(i, j) * w(i, j);
      sum += i <= me ? t / factor : t;
    }
    return sum;
  }
};

}  // namespace

void WNNLS(double* W, int MDW, int ME, int MA, int N, int L, const double* PRGOPT, double* X,
           double& RNORM, int& MODE, int* IWORK, double* WORK) {
  MODE = 0;
  // Negative counts cannot describe a problem; refuse them before any index is formed.
  if (ME < 0 || MA < 0 || N > INT_MAX - 8) {
    MODE = 2;
    return;
  }
  const long long m = static_cast<long long>(ME) + MA;
  if (m < 1 || N < 1) return;
  const long long lw = m + 5LL * N;
  const long long liw = m + N;
  if (IWORK[0] > 0 && IWORK[0] < lw) {
    storage_error("WNNLS( ), INSUFFICIENT STORAGE ALLOCATED FOR WORK(*), NEED LW=I1 BELOW", lw);
    MODE = 2;
    return;
  }
  if (IWORK[1] > 0 && IWORK[1] < liw) {
    storage_error("WNNLS( ), INSUFFICIENT STORAGE ALLOCATED FOR IWORK(*), NEED LIW=I1 BELOW", liw);
    MODE = 2;
    return;
  }
  if (MDW < m) {
    usage_error("WNNLS( ), THE VALUE MDW.LT.ME+MA IS AN ERROR", 1);
    MODE = 2;
    return;
  }
  if (L < 0 || L > N) {
    usage_error("WNNLS( ), L.LE.0.AND.L.LE.N IS REQUIRED", 2);
    MODE = 2;
    return;
  }
  const int mi = static_cast<int>(m);
  const std::ptrdiff_t n = N;
  // IWORK: IPIVOT(N), ITYPE(M). WORK: WD(N), H(N), SCALE(M), Z(N), TEMP(N), D(N).
  WNLSM(W, MDW, ME, MA, N, L, PRGOPT, X, RNORM, MODE, IWORK, IWORK + n, WORK, WORK + n,
        WORK + 2 * n, WORK + 2 * n + mi, WORK + 3 * n + mi, WORK + 4 * n + mi);
}

void WNLSM(double* W, int MDW, int ME, int MA, int N, int L, const double* PRGOPT, double* X,
           double& RNORM, int& MODE, int* IPIVOT, int* ITYPE, double* WD, double* H, double* SCALE,
           double* Z, double* TEMP, double* D) {
  static const double srelpr = lsei_detail::relative_precision();
  constexpr double kFac = 0.0001;

  const Mat w{W, MDW};
  const Vec<double> x{X}, wd{WD}, z{Z}, temp{TEMP}, d{D}, opt{const_cast<double*>(PRGOPT)};
  const Vec<int> ipivot{IPIVOT};
  const int m = ME + MA;
  const int np1 = N + 1;
  int me = ME;
  const Rows rows{w, N, Vec<double>{SCALE}, Vec<int>{ITYPE}};

  // Options of this stage: keys 6 (column scaling by inverse norms), 7 (given column
  // factors), 8 (rank tolerance) and 9 (blow-up tolerance); the others belong to other stages.
  blas::dcopy(N, &kOne, 0, D, 1);
  double tau = std::sqrt(srelpr);
  double blowup = tau;
  int last = 1;
  int link = lsei_detail::option_int(opt(1));
  if (link <= 0 || link > 100000) {
    usage_error("WNNLS( ) THE OPTION VECTOR IS UNDEFINED", 3);
    MODE = 2;
    return;
  }
  int processed = 0;
  while (link > 1) {
    if (++processed > 1000) {
      usage_error("WNNLS( ). THE LINKS IN THE OPTION VECTOR ARE CYCLING.", 3);
      MODE = 2;
      return;
    }
    const int key = lsei_detail::option_int(opt(last + 1));
    if (key == 6 && opt(last + 2) != 0.0) {
      for (int j = 1; j <= N; ++j) {
        const double t = blas::dnrm2(m, w.at(1, j), 1);
        d(j) = t > 0.0 ? 1.0 / t : 0.0;
      }
    } else if (key == 7) {
      blas::dcopy(N, opt.at(last + 2), 1, D, 1);
    } else if (key == 8) {
      tau = std::max(srelpr, opt(last + 2));
    } else if (key == 9) {
      blowup = std::max(srelpr, opt(last + 2));
    }
    const int next = lsei_detail::option_int(opt(link));
    if (next <= 0 || next > 100000) {
      usage_error("WNNLS( ) THE OPTION VECTOR IS UNDEFINED", 3);
      MODE = 2;
      return;
    }
    last = link;
    link = next;
  }

  for (int j = 1; j <= N; ++j) blas::dscal(m, d(j), w.at(1, j), 1);
  for (int j = 1; j <= N; ++j) wd(j) = blas::dasum(m, w.at(1, j), 1);
  const double eanorm = wd(blas::idamax(N, WD, 1));
  const double bnorm = blas::dasum(m, w.at(1, np1), 1);
  // A zero matrix takes the weight of a unit one, so that the weight stays positive and the
  // equality rows can still be told apart and measured.
  const double alamda = (eanorm > 0.0 ? eanorm : 1.0) / (srelpr * kFac);
  const double alsq = alamda * alamda;
  for (int i = 1; i <= m; ++i) {
    rows.scale(i) = i <= me ? alsq : 1.0;
    rows.itype(i) = i <= me ? kWeighted : kOrdinary;
  }

  blas::dcopy(N, &kZero, 0, X, 1);
  for (int j = 1; j <= N; ++j) ipivot(j) = j;
  for (int j = 1; j <= L; ++j) wd(j) = 0.0;
  int iter = 0;
  const int itmax = 3 * (N - L);
  int nsoln = L;

  int irec[8] = {me, me + 1, 0, 1, nsoln, 0, 1, std::min(m, L)};
  const double rrec[3] = {alsq, eanorm, tau};
  double rnorm2 = 0.0;
  bool done = false;
  WNLIT(W, MDW, m, N, L, IPIVOT, ITYPE, H, SCALE, rnorm2, irec, rrec, done);
  me = irec[0];
  const int krank = irec[2];
  int niv = irec[5];

  // Takes column jcon out of the solution set: it moves to position N, the later columns
  // shift left, and the Hessenberg part left behind is made triangular again.
  auto remove_column = [&](int jcon) {
    for (int j = jcon; j < N; ++j) {
      blas::dswap(m, w.at(1, j), 1, w.at(1, j + 1), 1);
      std::swap(ipivot(j), ipivot(j + 1));
      std::swap(x(j), x(j + 1));
    }
    x(N) = 0.0;
    --nsoln;
    --niv;
    int i = krank + jcon - L;
    for (int j = jcon; j <= nsoln; ++j, ++i) {
      if (w(i + 1, j) == 0.0) continue;
      const int upper = rows.itype(i);
      const int lower = rows.itype(i + 1);
      if (upper == lower) {
        rows.rotate(i, i + 1, j);
      } else if (upper == kOrdinary) {
        // Keep the heavy weight with the row of the weighted type.
        rows.swap(i, i + 1);
        rows.rotate(i, i + 1, j);
      } else if (rows.scale(i) * w(i, j) * w(i, j) / alsq > (tau * eanorm) * (tau * eanorm)) {
        rows.rotate(i, i + 1, j);
      } else {
        // The weighted pivot is negligible: the ordinary row takes over and the rest drops.
        rows.swap(i, i + 1);
        w(i + 1, j) = 0.0;
      }
    }
  };

  for (;;) {
    // Solve the triangular system of the solution set for Z.
    blas::dcopy(niv, w.at(1, np1), 1, TEMP, 1);
    for (int j = nsoln; j >= (done ? 1 : L + 1); --j) {
      if (j > krank && j <= L) {
        z(j) = 0.0;
        continue;
      }
      const int i = j > krank ? niv - nsoln + j : j;
      z(j) = temp(i) / w(i, j);
      blas::daxpy(i - 1, -z(j), w.at(1, j), 1, TEMP, 1);
    }
    if (done) break;

    if (++iter > itmax) {
      MODE = 1;
      done = true;
    }

    // The step towards Z is cut short where a component would cross zero.
    double alpha = 2.0;
    int jcon = 0;
    for (int j = L + 1; j <= nsoln; ++j) {
      if (z(j) > 0.0) continue;
      const double t = x(j) / (x(j) - z(j));
      if (t < alpha) {
        alpha = t;
        jcon = j;
      }
    }
    if (jcon > 0) {
      for (int j = L + 1; j <= nsoln; ++j) x(j) += alpha * (z(j) - x(j));
      remove_column(jcon);
      for (;;) {
        int jneg = 0;
        for (int j = L + 1; j <= nsoln; ++j) {
          if (x(j) <= 0.0) {
            jneg = j;
            break;
          }
        }
        if (jneg == 0) break;
        remove_column(jneg);
      }
      continue;
    }

    for (int j = 1; j <= nsoln; ++j) x(j) = z(j);
    for (int j = nsoln + 1; j <= N; ++j) x(j) = 0.0;

    // Ordinary rows left among the weighted ones below the triangle move below them.
    for (int i = niv + 1; i <= me;) {
      if (rows.itype(i) == kOrdinary) {
        rows.swap(i, me);
        --me;
      } else {
        ++i;
      }
    }

    // Dual vector over the rows below the triangle.
    for (int j = nsoln + 1; j <= N; ++j) {
      double sum = 0.0;
      for (int i = niv + 1; i <= m; ++i) sum += rows.scale(i) * w(i, j) * w(i, np1);
      wd(j) = sum;
    }

    for (;;) {
      double wmax = 0.0;
      int iwmax = nsoln + 1;
      for (int j = nsoln + 1; j <= N; ++j) {
        if (wd(j) > wmax) {
          wmax = wd(j);
          iwmax = j;
        }
      }
      if (wmax <= 0.0) {
        done = true;
        break;
      }
      wd(iwmax) = 0.0;
      ++nsoln;
      ++niv;
      if (iwmax != nsoln) {
        blas::dswap(m, w.at(1, iwmax), 1, w.at(1, nsoln), 1);
        std::swap(wd(iwmax), wd(nsoln));
        std::swap(ipivot(iwmax), ipivot(nsoln));
      }
      // Reduce the new column below row niv, from the bottom up. Where the ordinary rows meet
      // the weighted ones, the partner is the weighted row with the largest weighted element.
      for (int j = m; j > niv; --j) {
        if (j == me + 1) {
          int imax = me;
          double amax = rows.scale(me) * w(me, nsoln) * w(me, nsoln);
          for (int i = me - 1; i >= niv; --i) {
            const double t = rows.scale(i) * w(i, nsoln) * w(i, nsoln);
            if (t > amax) {
              amax = t;
              imax = i;
            }
          }
          if (amax > 0.0) rows.rotate(imax, me + 1, nsoln);
        } else {
          rows.rotate(j - 1, j, nsoln);
        }
      }

      int isol = 0;
      if (w(niv, nsoln) != 0.0) {
        isol = niv;
      } else if (niv <= me && me < m && w(me + 1, nsoln) != 0.0) {
        isol = me + 1;
      }
      bool pos = false;
      if (isol > 0) {
        const double z2 = w(isol, np1) / w(isol, nsoln);
        pos = z2 > 0.0;
        if (pos && z2 * eanorm >= bnorm) pos = blowup * z2 * eanorm < bnorm;
      }
      if (pos) {
        if (isol == me + 1) {
          rows.swap(me + 1, niv);
          ++me;
        }
        break;
      }
      --nsoln;
      --niv;
    }
  }

  blas::dcopy(nsoln, Z, 1, X, 1);
  if (krank > 0 && krank < L) {
    for (int i = 1; i <= krank; ++i) H12(2, i, krank + 1, L, w.at(i, 1), MDW, H[i - 1], X, 1, 1, 1);
  }
  for (int j = nsoln + 1; j <= N; ++j) x(j) = 0.0;
  for (int j = 1; j <= N; ++j) {
    int k = j;
    while (ipivot(k) != j) ++k;
    if (k != j) {
      std::swap(x(j), x(k));
      std::swap(ipivot(j), ipivot(k));
    }
  }
  for (int j = 1; j <= N; ++j) x(j) *= d(j);
  double sum = rnorm2;
  for (int i = niv + 1; i <= m; ++i) {
    const double r = i <= me ? w(i, np1) / alamda : w(i, np1);
    sum += rows.scale(i) * r * r;
  }
  RNORM = std::sqrt(sum);
}

void WNLIT(double* W, int MDW, int M, int N, int L, int* IPIVOT, int* ITYPE, double* H,
           double* SCALE, double& RNORM, int* IREC, const double* RREC, bool& DONE) {
  const Mat w{W, MDW};
  const Vec<int> ipivot{IPIVOT};
  const Vec<double> h{H};
  const Rows rows{w, N, Vec<double>{SCALE}, Vec<int>{ITYPE}};
  const double alsq = RREC[0];
  const double eanorm = RREC[1];
  const double tau = RREC[2];
  const double tau2 = tau * tau;
  int me = IREC[0];
  const int nsoln = IREC[4];
  const int l1 = IREC[7];
  // Phase 1 runs over every possible pivot row, the last one included, so that a last free
  // column is chosen and tested like the others (a zero pivot would divide the solve by 0).
  const int lb = l1;
  RNORM = 0.0;

  auto swap_columns = [&](int j1, int j2) {
    if (j1 == j2) return;
    blas::dswap(M, w.at(1, j1), 1, w.at(1, j2), 1);
    std::swap(ipivot(j1), ipivot(j2));
    std::swap(h(j1), h(j2));
  };
  // Among columns j..jend, the first of largest h moves to position j.
  auto bring_largest = [&](int j, int jend) {
    int best = j;
    for (int c = j + 1; c <= jend; ++c) {
      if (h(c) > h(best)) best = c;
    }
    swap_columns(j, best);
  };
  // Column j at row ir is independent when its length from row ir down (to mend) is not
  // negligible beside its length above.
  auto independent = [&](int j, int ir, int mend, double factor) {
    const double sn = rows.length(j, 1, ir - 1, me, factor);
    const double rn = rows.length(j, ir, mend, me, factor);
    return rn > sn * tau2;
  };
  // Weighted rows ir..me that add nothing become empty ordinary rows; their right-hand
  // sides are residual for good.
  auto drop_rows = [&](int ir) {
    for (int i = ir; i <= me; ++i) {
      for (int j = 1; j <= N; ++j) w(i, j) = 0.0;
      RNORM += rows.scale(i) * w(i, N + 1) * w(i, N + 1) / alsq;
      w(i, N + 1) = 0.0;
      rows.scale(i) = 1.0;
      rows.itype(i) = kOrdinary;
    }
    me = ir - 1;
  };

  // Phase 1: the free columns against the weighted rows.
  // Candidates found dependent move behind lend and stay out of this phase.
  int krank = 0;
  int lend = L;
  for (int j = 1;; ++j) {
    if (j > lb) {
      krank = l1;
      break;
    }
    if (j > me || j > lend) {
      krank = j - 1;
      break;
    }
    for (int c = j; c <= lend; ++c) h(c) = rows.length(c, j, M, me, 1.0);
    bring_largest(j, lend);
    bool found = independent(j, j, M, 1.0);
    while (!found && lend > j) {
      swap_columns(j, lend);
      --lend;
      bring_largest(j, lend);
      found = independent(j, j, M, 1.0);
    }
    if (!found) {
      krank = j - 1;
      break;
    }
    for (int i = M; i >= me + 2; --i) rows.rotate(i - 1, i, j);
    for (int i = me; i >= j + 1; --i) rows.rotate(i - 1, i, j);
    if (me < M) {
      const double wj = w(j, j);
      const double wo = w(me + 1, j);
      if (rows.scale(j) * wj * wj * tau2 <= rows.scale(me + 1) * wo * wo) {
        krank = j - 1;
        break;
      }
      rows.rotate(j, me + 1, j);
    }
  }

  for (int i = krank + 1; i <= me; ++i) {
    for (int j = 1; j <= L; ++j) w(i, j) = 0.0;
  }
  if (L == N) drop_rows(krank + 1);

  // Phase 2: the weighted rows left over against the nonnegative columns.
  if (L < N) {
    const int jend = std::min(N, L + me - krank);
    for (int j = L + 1; j <= jend; ++j) {
      const int ir = krank + j - L;
      for (int c = j; c <= N; ++c) h(c) = rows.length(c, ir, me, me, 1.0);
      bring_largest(j, N);
      for (int i = me; i >= ir + 1; --i) rows.rotate(i - 1, i, j);
      if (!independent(j, ir, me, alsq)) {
        drop_rows(ir);
        break;
      }
    }
  }

  // Phase 3: free columns not yet triangular, against the ordinary rows. A row that becomes
  // a free column's pivot row joins the weighted rows and moves up beside the other pivot
  // rows, so the free part stays triangular in rows 1..krank.
  for (int j = krank + 1; j <= l1; ++j) {
    const int ir = me + 1;
    if (ir > M) break;
    for (int c = j; c <= L; ++c) h(c) = rows.length(c, ir, M, me, 1.0);
    bring_largest(j, L);
    for (int i = M; i >= ir + 1; --i) rows.rotate(i - 1, i, j);
    const double p = rows.scale(ir) * w(ir, j) * w(ir, j);
    double amax = 0.0;
    for (int c = j + 1; c <= N; ++c) {
      for (int i = ir; i <= M; ++i) amax = std::max(amax, rows.scale(i) * w(i, c) * w(i, c));
    }
    if (p <= (eanorm * tau) * (eanorm * tau) || p <= tau2 * amax) break;
    blas::dscal(N + 1, std::sqrt(rows.scale(ir)), w.at(ir, 1), MDW);
    rows.scale(ir) = alsq;
    rows.itype(ir) = kWeighted;
    ++me;
    for (int i = ir; i > j; --i) rows.swap(i, i - 1);
    krank = j;
  }

  if (krank < L) {
    for (int i = krank; i >= 1; --i) {
      H12(1, i, krank + 1, L, w.at(i, 1), MDW, h(i), W, MDW, 1, i - 1);
    }
  }
  DONE = L == N;
  const int niv = nsoln + krank - L;
  IREC[0] = me;
  IREC[1] = me + 1;
  IREC[2] = krank;
  IREC[3] = krank + 1;
  IREC[5] = niv;
  IREC[6] = niv + 1;
}

}  // namespace trv
