// The constrained least-squares package against independent references: closed forms,
// LAPACK (SVD least squares, general solves) and brute-force enumeration of active sets.
#include "modeling/lsei/lsei.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "util/console.h"

extern "C" {
// Fortran LAPACK entry points, declared by hand with every argument passed by pointer and arrays
// in column-major order; dgelsd_ solves least squares through the SVD, dgesv_ solves a square
// system by LU with partial pivoting, and dgesvd_ computes singular values and vectors.
void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, double* s, const double* rcond, int* rank, double* work,
             const int* lwork, int* iwork, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
// The two trailing std::size_t parameters carry the hidden lengths of the character arguments jobu
// and jobvt, which Fortran compilers pass after the ordinary arguments; callers pass 1 for each
// one-letter job code.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, std::size_t, std::size_t);
}

namespace {

// ---------------------------------------------------------------------------------------
// Dense helpers and LAPACK references.

struct Dense {
  // Column-major storage with 1-based indices, so v.data() can go straight to Fortran routines
  // with leading dimension rows. Element (i, j) sits at (i - 1) + (j - 1) * rows; in a 3 by 2
  // matrix, (2, 2) is v[1 + 3] = v[4].
  int rows = 0;
  int cols = 0;
  std::vector<double> v;
  Dense() = default;
  // All entries start at zero, which the accumulating loops elsewhere rely on. The size is
  // computed in std::size_t, so the product r * c is not formed in int.
  Dense(int r, int c) : rows(r), cols(c), v(static_cast<std::size_t>(r) * c, 0.0) {}
  double& operator()(int i, int j) { return v[(i - 1) + static_cast<std::size_t>(j - 1) * rows]; }
  double operator()(int i, int j) const {
    return v[(i - 1) + static_cast<std::size_t>(j - 1) * rows];
  }
};

using Vector = std::vector<double>;

// y = A x. The outer loop runs over columns so the inner loop walks v contiguously. x must hold at
// least a.cols entries; a matrix with zero columns yields a zero vector of length rows.
Vector mul(const Dense& a, const Vector& x) {
  Vector y(a.rows, 0.0);
  for (int j = 1; j <= a.cols; ++j) {
    for (int i = 1; i <= a.rows; ++i) y[i - 1] += a(i, j) * x[j - 1];
  }
  return y;
}

// Plain Euclidean norm by summing squares; an empty vector gives 0.
double norm(const Vector& v) {
  double s = 0.0;
  for (double t : v) s += t * t;
  return std::sqrt(s);
}

// Returns a - b element by element; a is taken by value and reused as the result, and b must be at
// least as long as a.
Vector sub(Vector a, const Vector& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] -= b[i];
  return a;
}

// Residual norm ||A x - b||, the objective every reference comparison in this file uses.
double residual(const Dense& a, const Vector& x, const Vector& b) {
  return norm(sub(mul(a, x), b));
}

// Largest elementwise gap over the length of a; 0 for empty vectors. Used to compare solver output
// with reference solutions.
double max_abs_diff(const Vector& a, const Vector& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

// Minimal-length least-squares solution by LAPACK's SVD solver; singular values below
// rcond times the largest count as zero.
Vector lapack_minnorm(Dense a, const Vector& b, double rcond = 1e-12, int* rank_out = nullptr) {
  const int m = a.rows;
  const int n = a.cols;
  // dgelsd_ overwrites b with the n-element solution, so the buffer needs max(m, n) rows; the 1
  // keeps the leading dimension legal for LAPACK. With m = 3 and n = 6, bb holds 6 entries, the
  // first 3 copied from b.
  const int ldb = std::max({m, n, 1});
  Vector bb(ldb, 0.0);
  std::copy(b.begin(), b.end(), bb.begin());
  // An empty matrix has no call to LAPACK: the minimal-length solution is all zeros and its rank
  // is 0.
  if (m == 0 || n == 0) {
    if (rank_out) *rank_out = 0;
    return Vector(n, 0.0);
  }
  const int nrhs = 1;
  const int lda = std::max(m, 1);
  Vector s(std::min(m, n));
  int rank = 0;
  int info = 0;
  // lwork = -1 makes the first call a workspace query: dgelsd_ writes the optimal real workspace
  // size to wq and the minimal integer workspace size to iwq without solving anything.
  int lwork = -1;
  double wq = 0;
  int iwq = 0;
  dgelsd_(&m, &n, &nrhs, a.v.data(), &lda, bb.data(), &ldb, s.data(), &rcond, &rank, &wq, &lwork,
          &iwq, &info);
  lwork = static_cast<int>(wq);
  Vector work(lwork);
  // At least one element, so data() points to real storage even if the query reports zero.
  std::vector<int> iwork(std::max(iwq, 1));
  dgelsd_(&m, &n, &nrhs, a.v.data(), &lda, bb.data(), &ldb, s.data(), &rcond, &rank, work.data(),
          &lwork, iwork.data(), &info);
  // A nonzero info is recorded as a test failure, but the function still returns the buffer
  // contents.
  EXPECT_EQ(info, 0);
  if (rank_out) *rank_out = rank;
  // After the call the first n entries of bb hold the solution; the rest hold residual data that
  // is not needed.
  return Vector(bb.begin(), bb.begin() + n);
}

// Solution of a square system, or nothing when LAPACK finds it singular.
std::optional<Vector> lapack_solve(Dense a, Vector b) {
  // The matrix and right-hand side are copied in, so dgesv_ may overwrite them with the LU factors
  // and the solution. a must be square with n rows and b must hold n entries; info > 0 reports an
  // exactly zero pivot, which is turned into an empty result.
  const int n = a.rows;
  const int nrhs = 1;
  std::vector<int> ipiv(n);
  int info = 0;
  dgesv_(&n, &nrhs, a.v.data(), &n, ipiv.data(), b.data(), &n, &info);
  if (info != 0) return std::nullopt;
  return b;
}

// Right singular vectors (columns of V) and singular values.
void lapack_svd(Dense a, Vector& s, Dense& v) {
  // Job codes "N" and "A" skip U entirely and ask for the full n by n V^T, so u is a one-element
  // dummy with leading dimension 1. The leading dimension of a is m, so callers pass matrices with
  // at least one row.
  const int m = a.rows;
  const int n = a.cols;
  s.assign(std::min(m, n), 0.0);
  v = Dense(n, n);
  Dense vt(n, n);
  const int ldu = 1;
  double u = 0;
  // Same two-call pattern as in lapack_minnorm: a workspace-size query first, then the real
  // decomposition.
  int lwork = -1;
  double wq = 0;
  int info = 0;
  dgesvd_("N", "A", &m, &n, a.v.data(), &m, s.data(), &u, &ldu, vt.v.data(), &n, &wq, &lwork, &info,
          1, 1);
  lwork = static_cast<int>(wq);
  Vector work(lwork);
  dgesvd_("N", "A", &m, &n, a.v.data(), &m, s.data(), &u, &ldu, vt.v.data(), &n, work.data(),
          &lwork, &info, 1, 1);
  // ASSERT_EQ in a void function ends it at once on failure, leaving s and v at their zero initial
  // values.
  ASSERT_EQ(info, 0);
  // Transposes V^T into v, so column j of v is the j-th right singular vector, in the same
  // descending order as the singular values in s.
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) v(i, j) = vt(j, i);
  }
}

// Columns of V beyond the numerical rank of c: a basis of its null space.
Dense null_space(const Dense& c, int n) {
  // With no variables the basis is empty. With no constraint rows every vector is in the null
  // space, so the identity is returned as the basis.
  if (n == 0) return Dense(0, 0);
  if (c.rows == 0) {
    Dense z(n, n);
    for (int i = 1; i <= n; ++i) z(i, i) = 1.0;
    return z;
  }
  Vector s;
  Dense v;
  lapack_svd(c, s, v);
  int r = 0;
  // Numerical rank: the count of singular values above 1e-10 times the largest one, but never
  // below an absolute 1e-10. Because s is sorted in descending order, the first r columns of V
  // span the row space and the remaining n - r span the null space. When c has fewer rows than
  // columns, s has only c.rows entries, so r <= c.rows; for a single nonzero row with n = 3, r = 1
  // and z takes columns 2 and 3 of V.
  for (double t : s) {
    if (t > 1e-10 * std::max(1.0, s[0])) ++r;
  }
  Dense z(n, n - r);
  for (int j = 1; j <= n - r; ++j) {
    for (int i = 1; i <= n; ++i) z(i, j) = v(i, r + j);
  }
  return z;
}

// Stacks a above b. The callers here pass blocks with the same column count, typically the
// equality rows on top of chosen inequality rows, and either block may have zero rows.
Dense stack(const Dense& a, const Dense& b) {
  Dense c(a.rows + b.rows, std::max(a.cols, b.cols));
  for (int j = 1; j <= c.cols; ++j) {
    for (int i = 1; i <= a.rows; ++i) c(i, j) = a(i, j);
    for (int i = 1; i <= b.rows; ++i) c(a.rows + i, j) = b(i, j);
  }
  return c;
}

// Copies the listed 1-based rows in the given order; an empty list gives a 0-row matrix with the
// same column count.
Dense select_rows(const Dense& a, const std::vector<int>& rows) {
  Dense c(static_cast<int>(rows.size()), a.cols);
  for (int j = 1; j <= a.cols; ++j) {
    for (std::size_t k = 0; k < rows.size(); ++k) c(static_cast<int>(k) + 1, j) = a(rows[k], j);
  }
  return c;
}

// min ||A x - b|| subject to C x = d, by a particular solution and the null space of C;
// nothing when C x = d has no solution.
std::optional<Vector> constrained_lsq(const Dense& a, const Vector& b, const Dense& c,
                                      const Vector& d) {
  // With no constraint rows xp stays zero and z is the identity, so the result reduces to the
  // minimal-length least-squares solution of A.
  const int n = a.cols;
  Vector xp(n, 0.0);
  if (c.rows > 0) {
    // Any exact solution of C x = d works as the particular part. The residual test, relative to 1
    // + ||d||, rejects inconsistent constraints, so a caller enumerating supports can skip them.
    xp = lapack_minnorm(c, d, 1e-10);
    if (residual(c, xp, d) > 1e-9 * (1.0 + norm(d))) return std::nullopt;
  }
  const Dense z = null_space(c, n);
  // When C has full column rank the constraints alone fix x, and A plays no part.
  if (z.cols == 0) return xp;
  // Every solution of C x = d is xp + Z y, so minimizing ||A(xp + Z y) - b|| is an ordinary
  // least-squares problem in y with matrix A Z and right-hand side b - A xp. For C = [1 0], d =
  // [2]: xp = (2, 0), Z spans the second axis, and y fits the second coordinate alone.
  Dense az(a.rows, z.cols);
  for (int j = 1; j <= z.cols; ++j) {
    for (int i = 1; i <= a.rows; ++i) {
      double t = 0;
      for (int k = 1; k <= n; ++k) t += a(i, k) * z(k, j);
      az(i, j) = t;
    }
  }
  // The minimal-length y makes the answer unique even when A Z is rank-deficient, which lets the
  // results be compared with other minimal-length references.
  const Vector y = lapack_minnorm(az, sub(b, mul(a, xp)), 1e-12);
  const Vector zy = mul(z, y);
  for (int i = 0; i < n; ++i) xp[i] += zy[i];
  return xp;
}

// Entries are drawn uniformly from [-1, 1) in storage order, so each test depends only on its own
// seed and the order of its draws; adding or reordering draws changes every later matrix in that
// test.
Dense random_matrix(std::mt19937& rng, int r, int c) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense a(r, c);
  for (double& t : a.v) t = u(rng);
  return a;
}

// Same distribution as random_matrix, for right-hand sides and reference points.
Vector random_vector(std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vector v(n);
  for (double& t : v) t = u(rng);
  return v;
}

// ---------------------------------------------------------------------------------------
// Calling the solver with exactly sized arrays, so that the sanitizer sees any access
// outside the documented lengths.

struct Problem {
  // One LSEI problem: equality rows E x = f, least-squares rows A x ~ b and inequality rows G x >=
  // h. n is kept separately because every block may have zero rows yet still needs n columns.
  int n = 0;
  Dense e, a, g;
  Vector f, b, h;
};

// Moves each block into place; the callers build the blocks with matching column counts.
Problem make_problem(int n, Dense e, Vector f, Dense a, Vector b, Dense g, Vector h) {
  Problem p;
  p.n = n;
  p.e = std::move(e);
  p.f = std::move(f);
  p.a = std::move(a);
  p.b = std::move(b);
  p.g = std::move(g);
  p.h = std::move(h);
  return p;
}

// Output fields start at -1 so a result the solver never wrote shows up in the assertions. w keeps
// the working array after the call, so the covariance test can read the matrix left in its leading
// n by n block.
struct Solution {
  Vector x;
  double rnorme = -1.0;
  double rnorml = -1.0;
  int mode = -1;
  std::vector<int> ip;
  Dense w;
};

// Workspace length required by the solver, from the block sizes. For ME = 1, MA = 2, MG = 1, N =
// 2: 2 * 3 + max(3, 2) + 3 * 9 = 36, the number the usage-error test expects.
int lsei_lw(int me, int ma, int mg, int n) {
  return 2 * (me + n) + std::max(ma + mg, n) + (mg + 2) * (n + 7);
}
// Integer workspace length: MG + 2N + 2, so 1 + 4 + 2 = 7 for the same problem.
int lsei_lip(int mg, int n) { return mg + 2 * n + 2; }

// Lays the problem out as the solver expects: the equality rows first, then the least-squares
// rows, then the inequality rows, with each right-hand side in column n + 1. mdw_extra adds rows
// below the data, for callers that need W to have at least n rows. The default option vector {1.0}
// asks for no options.
Solution run_lsei(const Problem& p, const Vector& prgopt = {1.0}, int mdw_extra = 0) {
  const int me = p.e.rows;
  const int ma = p.a.rows;
  const int mg = p.g.rows;
  const int n = p.n;
  const int m = me + ma + mg;
  const int mdw = std::max(m, 1) + mdw_extra;
  Solution s;
  s.w = Dense(mdw, n + 1);
  // Copies one block and its right-hand side into W starting after row0; a block with zero rows
  // writes nothing.
  auto put = [&](const Dense& blk, const Vector& rhs, int row0) {
    for (int i = 1; i <= blk.rows; ++i) {
      for (int j = 1; j <= n; ++j) s.w(row0 + i, j) = blk(i, j);
      s.w(row0 + i, n + 1) = rhs[i - 1];
    }
  };
  put(p.e, p.f, 0);
  put(p.a, p.b, me);
  put(p.g, p.h, me + ma);
  // ws and ip are sized exactly to the lengths the solver checks, and the first two ip entries
  // pass those lengths in. The solver then overwrites ip with its outputs, which the tests read as
  // ranks and counts.
  const int lw = lsei_lw(me, ma, mg, n);
  const int lip = lsei_lip(mg, n);
  Vector ws(lw, 0.0);
  s.ip.assign(lip, 0);
  s.ip[0] = lw;
  s.ip[1] = lip;
  s.x.assign(n, 0.0);
  trv::LSEI(s.w.v.data(), mdw, me, ma, mg, n, prgopt.data(), s.x.data(), s.rnorme, s.rnorml, s.mode,
            ws.data(), s.ip.data());
  return s;
}

struct WnnlsRun {
  Vector x;
  double rnorm = -1.0;
  int mode = -1;
};

// The first l variables are free and the rest must be nonnegative. W holds the equality rows E
// above the least-squares rows A, with right-hand sides in column n + 1. n is the wider of the two
// blocks, so an empty block with the right column count is accepted.
WnnlsRun run_wnnls(const Dense& e, const Vector& f, const Dense& a, const Vector& b, int l,
                   const Vector& prgopt = {1.0}) {
  const int me = e.rows;
  const int ma = a.rows;
  const int n = std::max(e.cols, a.cols);
  const int m = me + ma;
  Dense w(std::max(m, 1), n + 1);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= me; ++i) w(i, j) = e(i, j);
    for (int i = 1; i <= ma; ++i) w(me + i, j) = a(i, j);
  }
  for (int i = 1; i <= me; ++i) w(i, n + 1) = f[i - 1];
  for (int i = 1; i <= ma; ++i) w(me + i, n + 1) = b[i - 1];
  // The workspace lengths checked by WNNLS, m + 5n and m + n; they are stored in the first two
  // iwork entries. iwork keeps at least two entries so those slots exist even when m + n < 2.
  const int lw = m + 5 * n;
  const int liw = m + n;
  Vector work(lw, 0.0);
  std::vector<int> iwork(std::max(liw, 2), 0);
  iwork[0] = lw;
  iwork[1] = liw;
  WnnlsRun r;
  // x starts at -7 in every entry so the tests can tell which entries the solver wrote.
  r.x.assign(n, -7.0);
  trv::WNNLS(w.v.data(), w.rows, me, ma, n, l, prgopt.data(), r.x.data(), r.rnorm, r.mode,
             iwork.data(), work.data());
  return r;
}

// ---------------------------------------------------------------------------------------
// Console capture and a stop handler that throws, for everything that reports usage errors.

struct Stopped {};

// Redirects everything the error package prints into out_, and replaces the stop action with a
// throw, so a stopping error unwinds back into the test instead of ending the process.
class Facility : public ::testing::Test {
 protected:
  void SetUp() override {
    old_sink_ = trv::set_console(&out_);
    old_stop_ = trv::set_xer_stop_handler([] { throw Stopped{}; });
    // The control flag, print limit and output unit are reset before XERDMP, and the text that the
    // dump prints is then discarded, so each test starts with an empty summary table and empty
    // captured output.
    trv::XSETF(2);
    trv::XERMAX(10);
    trv::XSETUN(0);
    trv::XERDMP();
    trv::XERCLR();
    out_.str("");
  }
  // The same reset as in SetUp runs while output is still captured, so the dump of any leftover
  // table never reaches the real console; only then are the previous handler and sink put back.
  void TearDown() override {
    trv::XSETF(2);
    trv::XERMAX(10);
    trv::XSETUN(0);
    trv::XERDMP();
    trv::set_xer_stop_handler(old_stop_);
    trv::set_console(old_sink_);
  }
  // Returns the text printed since the last call and empties the buffer, so each expectation sees
  // only the output of the calls just before it.
  std::string take() {
    std::string s = out_.str();
    out_.str("");
    return s;
  }
  std::ostringstream out_;
  std::ostream* old_sink_ = nullptr;
  trv::XerStopHandler old_stop_;
};

// Builds the expected summary table: a heading, a column-title row, the given rows and a closing "
// \n" line. Each row shows the first word of the message, then the error number, level and count
// in right-aligned fields.
std::string summary(const std::string& rows) {
  return "0          ERROR MESSAGE SUMMARY\n FIRST WORD      NERR     LEVEL     COUNT\n" + rows +
         " \n";
}

// ---------------------------------------------------------------------------------------
// Error-message facility.

using XerrorTest = Facility;

TEST_F(XerrorTest, RecoverableErrorWithInitialControlsPrintsAndStops) {
  // A level-1 error under control flag 2 prints the full block with its integer value, then stops;
  // on the way the summary table is printed, with the first word of the message as its key.
  const std::string msg = "LSEI( ), INSUFFICIENT STORAGE ALLOCATED FOR WS(*), NEED LW=I1 BELOW";
  EXPECT_THROW(trv::XERRWV(msg, static_cast<int>(msg.size()), 2, 1, 1, 87, 0, 0, 0.0F, 0.0F),
               Stopped);
  EXPECT_EQ(take(), "  \n RECOVERABLE ERROR IN...\n " + msg +
                        "\n           IN ABOVE MESSAGE, I1=        87\n ERROR NUMBER =         2\n"
                        " JOB ABORT DUE TO UNRECOVERED ERROR.\n" +
                        summary(" LSEI               2         1         1\n"));
  // NUMXER returns the number of the most recent error and also stores it in its argument.
  int nerr = 0;
  EXPECT_EQ(trv::NUMXER(nerr), 2);
  EXPECT_EQ(nerr, 2);
  // The summary was cleared by the fatal message.
  trv::XERDMP();
  EXPECT_EQ(take(), "");
}

TEST_F(XerrorTest, FatalErrorAndValueForms) {
  // Level 2 is fatal. Integers print right-aligned in a 10-wide field, where 2147483647 fills the
  // field exactly, and reals print in E format with ten digits. Both reals are exact in float, so
  // the expected digits do not depend on rounding.
  EXPECT_THROW(
      trv::XERRWV("SOME FATAL TEXT", 15, 7, 2, 2, -3, 2147483647, 2, 1.5F, -0.0001220703125F),
      Stopped);
  EXPECT_EQ(take(),
            "  \n FATAL ERROR IN...\n SOME FATAL TEXT\n"
            "           IN ABOVE MESSAGE, I1=        -3\n"
            "           IN ABOVE MESSAGE, I2=2147483647\n"
            "           IN ABOVE MESSAGE, R1=    0.1500000000E+01\n"
            "           IN ABOVE MESSAGE, R2=   -0.1220703125E-03\n"
            " ERROR NUMBER =         7\n"
            " JOB ABORT DUE TO FATAL ERROR.\n" +
                summary(" SOME               7         2         1\n"));
}

TEST_F(XerrorTest, NegativeControlPrintsBareMessageAndContinues) {
  // A negative control flag prints only the message text and never adds headings.
  trv::XSETF(-1);
  EXPECT_NO_THROW(trv::XERROR("LSEI( ), MDW.LT.ME+MA+MG IS AN ERROR", 36, 1, 1));
  EXPECT_EQ(take(), " LSEI( ), MDW.LT.ME+MA+MG IS AN ERROR\n");
  // Level 2 stays fatal, and with a nonpositive flag it stops without the abort lines.
  EXPECT_THROW(trv::XERROR("BAD", 3, 1, 2), Stopped);
  EXPECT_EQ(take(), " BAD\n");
  // Flag 0: nothing below level 2 is printed; flag 1 prints in full but does not stop.
  trv::XSETF(0);
  EXPECT_NO_THROW(trv::XERROR("QUIET", 5, 1, 1));
  EXPECT_EQ(take(), "");
  trv::XSETF(1);
  EXPECT_NO_THROW(trv::XERROR("LOUD", 4, 1, 1));
  EXPECT_EQ(take(), "  \n RECOVERABLE ERROR IN...\n LOUD\n ERROR NUMBER =         1\n");
}

TEST_F(XerrorTest, RepeatedWarningsArePrintedUpToTheLimitAndCounted) {
  // Twelve identical warnings are printed in full only ten times, the limit set by XERMAX(10) in
  // SetUp, yet the summary counts all twelve.
  for (int k = 0; k < 12; ++k) trv::XERROR("WARN ABOUT THIS", 15, 5, 0);
  const std::string once = "  \n WARNING IN...\n WARN ABOUT THIS\n ERROR NUMBER =         5\n";
  std::string ten;
  for (int k = 0; k < 10; ++k) ten += once;
  EXPECT_EQ(take(), ten);
  // Level -1 prints once with its own heading; the two repeats print nothing, but the summary
  // still counts three.
  for (int k = 0; k < 3; ++k) trv::XERROR("ONCE ONLY", 9, 6, -1);
  EXPECT_EQ(take(),
            "  \n WARNING MESSAGE...THIS MESSAGE WILL ONLY BE PRINTED ONCE.\n ONCE ONLY\n"
            " ERROR NUMBER =         6\n");
  trv::XERDMP();
  EXPECT_EQ(take(), summary(" WARN               5         0        12\n"
                            " ONCE               6        -1         3\n"));
}

TEST_F(XerrorTest, SummaryKeepsTenEntriesAndCountsTheRest) {
  // Eleven messages with different first words; flag -1 keeps their printing down to bare lines,
  // which take() throws away.
  trv::XSETF(-1);
  for (int k = 0; k < 11; ++k) {
    const std::string msg = std::string(1, static_cast<char>('A' + k)) + "BCD message";
    trv::XERROR(msg, static_cast<int>(msg.size()), 1, 0);
  }
  take();
  int count = 0;
  // The table keeps ten entries, the eleventh goes into the OTHER ERRORS count, and a dump after a
  // print-and-keep shows the same table again before a second dump finds it empty.
  trv::XERSAV(" ", -1, 0, 0, count);  // print and keep
  std::string rows;
  for (int k = 0; k < 10; ++k) {
    rows += " " + std::string(1, static_cast<char>('A' + k)) + "BCD               1         0" +
            "         1\n";
  }
  const std::string expected =
      "0          ERROR MESSAGE SUMMARY\n FIRST WORD      NERR     LEVEL     COUNT\n" + rows +
      "0OTHER ERRORS NOT INDIVIDUALLY TABULATED=         1\n \n";
  EXPECT_EQ(take(), expected);
  trv::XERDMP();
  EXPECT_EQ(take(), expected);
  trv::XERDMP();
  EXPECT_EQ(take(), "");
  // Same first word, number and level share an entry.
  trv::XERSAV("SAME one", 8, 3, 1, count);
  trv::XERSAV("SAME two", 8, 3, 1, count);
  EXPECT_EQ(count, 2);
}

TEST_F(XerrorTest, LongMessagesAreCutIntoLinesOf72) {
  // Text is printed in pieces of 72 characters, each behind one leading space: 150 gives 72, 72
  // and 6. The length argument, not the string size, decides how much is printed, so 72 gives one
  // line and 0 prints nothing.
  const std::string msg(150, 'x');
  trv::XERPRT(msg, 150);
  EXPECT_EQ(take(), " " + std::string(72, 'x') + "\n " + std::string(72, 'x') + "\n " +
                        std::string(6, 'x') + "\n");
  trv::XERPRT(msg, 72);
  EXPECT_EQ(take(), " " + std::string(72, 'x') + "\n");
  trv::XERPRT(msg, 0);
  EXPECT_EQ(take(), "");
}

TEST_F(XerrorTest, EveryUnitOfTheListGetsTheLines) {
  // Two output units are registered and read back; both go to the captured console here, so each
  // message appears once per unit.
  const int units[2] = {6, 0};
  trv::XSETUA(units, 2);
  int got[5] = {};
  int n = 0;
  trv::XGETUA(got, n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(got[0], 6);
  EXPECT_EQ(got[1], 0);
  trv::XERPRT("TWICE", 5);
  EXPECT_EQ(take(), " TWICE\n TWICE\n");
  // Setting a single unit replaces the list, so the next message appears once.
  trv::XSETUN(6);
  trv::XGETUN(n);
  EXPECT_EQ(n, 6);
  trv::XERPRT("ONCE", 4);
  EXPECT_EQ(take(), " ONCE\n");
}

TEST_F(XerrorTest, ArgumentFaultsOfTheFacilityStop) {
  struct Case {
    int nmessg, nerr, level;
    std::string text;
  };
  // Bad arguments to XERROR itself: a nonpositive length, error number 0, and a level outside -1
  // through 2. Each stops with a short fatal message that has neither an error number nor a
  // summary.
  const Case cases[] = {{0, 1, 1, "XERROR -- NMESSG MUST BE POSITIVE"},
                        {4, 0, 1, "XERROR -- NERR=0 IS AN ERROR"},
                        {4, 1, 3, "XERROR -- INVALID VALUE OF LEVEL"},
                        {4, 1, -2, "XERROR -- INVALID VALUE OF LEVEL"}};
  for (const Case& c : cases) {
    EXPECT_THROW(trv::XERROR("TEXT", c.nmessg, c.nerr, c.level), Stopped);
    EXPECT_EQ(take(), " FATAL ERROR IN...\n " + c.text + "\n JOB ABORT DUE TO FATAL ERROR.\n");
  }
  EXPECT_THROW(trv::XERRWV("TEXT", 4, 0, 1, 0, 0, 0, 0, 0.0F, 0.0F), Stopped);
  EXPECT_EQ(take(),
            " FATAL ERROR IN...\n XERRWV -- NERR=0 IS AN ERROR\n"
            " JOB ABORT DUE TO FATAL ERROR.\n");
  // With a negative flag the same fault prints only its bare text before stopping.
  trv::XSETF(-2);
  EXPECT_THROW(trv::XERROR("TEXT", -1, 1, 1), Stopped);
  EXPECT_EQ(take(), " XERROR -- NMESSG MUST BE POSITIVE\n");

  trv::XSETF(2);
  // An invalid control value is reported through the full XERRWV form, with its value and the
  // summary row keyed XSET, and the flag stays at 2.
  EXPECT_THROW(trv::XSETF(3), Stopped);
  EXPECT_EQ(take(),
            "  \n FATAL ERROR IN...\n XSETF  -- INVALID VALUE OF KONTRL (I1).\n"
            "           IN ABOVE MESSAGE, I1=         3\n"
            " ERROR NUMBER =         1\n JOB ABORT DUE TO FATAL ERROR.\n" +
                summary(" XSET               1         2         1\n"));
  int k = 0;
  trv::XGETF(k);
  EXPECT_EQ(k, 2);
  // Six units are more than XSETUA accepts, so the call stops.
  const int units[6] = {6, 6, 6, 6, 6, 6};
  EXPECT_THROW(trv::XSETUA(units, 6), Stopped);
  EXPECT_NE(take().find(" XSETUA -- INVALID VALUE OF N (I1).\n"), std::string::npos);
}

TEST_F(XerrorTest, MachineConstantsAndOutOfBoundsIndex) {
  // The integer machine constants the package returns: output units, the largest int, and 53 and
  // -1021, the mantissa digits and minimum exponent of IEEE double. Indices 0 and 17 lie outside
  // the table and stop with the index right-aligned in a 12-wide field.
  EXPECT_EQ(trv::I1MACH(2), 6);
  EXPECT_EQ(trv::I1MACH(4), 6);
  EXPECT_EQ(trv::I1MACH(6), 4);
  EXPECT_EQ(trv::I1MACH(9), 2147483647);
  EXPECT_EQ(trv::I1MACH(14), 53);
  EXPECT_EQ(trv::I1MACH(15), -1021);
  for (int i : {0, 17}) {
    EXPECT_THROW(trv::I1MACH(i), Stopped);
    EXPECT_EQ(take(), " I1MACH(I): I =" + std::string(i == 0 ? "           0" : "          17") +
                          " is out of bounds.\n");
  }
  char fmt[12];
  trv::S88FMT(3, 7, fmt);
  EXPECT_EQ(std::string(fmt, 12), "0   0   7   ");
  // J4SAVE with true stores a new value in slot 4 and returns the old one, 10, which matches the
  // XERMAX(10) in SetUp; reading it back without storing gives the new value 3.
  EXPECT_EQ(trv::J4SAVE(4, 3, true), 10);
  EXPECT_EQ(trv::J4SAVE(4, 0, false), 3);
}

// The stop of the program reports failure to whoever started it.
TEST(XerrorDeathTest, DefaultStopEndsTheProcessWithNonzeroStatus) {
  // The handler is cleared inside the death statement, which runs in the child process, so the
  // parent keeps its own handler; the default stop must then end the child with exit status 1.
  EXPECT_EXIT(
      {
        trv::set_xer_stop_handler(nullptr);
        trv::XERROR("HFTI MDA.LT.M.. PROBABLE ERROR.", 31, 2, 2);
      },
      ::testing::ExitedWithCode(1), "");
}

// ---------------------------------------------------------------------------------------
// H12: one Householder reflection, against the explicit reflector I - 2 w w^T / (w^T w).

TEST(H12, ConstructsAndAppliesTheReflection) {
  // The arguments are mode, pivot index, start of the range, length, the defining vector with its
  // stride, the saved pivot value up, and the vectors to transform with element stride ice, vector
  // stride icv and vector count.
  std::mt19937 rng(12);
  // Short vectors take the plain loops, long ones (range beyond 18 elements) the BLAS form.
  for (int m : {5, 9, 30}) {
    for (int lpivot : {1, 2}) {
      const int l1 = lpivot + 2;
      Vector u = random_vector(rng, m);
      const Vector u0 = u;
      // Three vectors of length m, stored as rows of a 3 by m array (ice = 3, icv = 1).
      Dense c = random_matrix(rng, 3, m);
      const Dense c0 = c;
      double up = 0.0;
      trv::H12(1, lpivot, l1, m, u.data(), 1, up, c.v.data(), 3, 1, 3);

      // Expected pivot result: the norm over the pivot and the range, with its sign opposite to
      // the pivot element so that up = u_p - s adds magnitudes. For u_p = 3 and a range holding
      // only 4: nrm2 = 25, s = -5 and up = 8.
      double nrm2 = u0[lpivot - 1] * u0[lpivot - 1];
      for (int i = l1; i <= m; ++i) nrm2 += u0[i - 1] * u0[i - 1];
      const double s = -std::copysign(std::sqrt(nrm2), u0[lpivot - 1]);
      EXPECT_NEAR(u[lpivot - 1], s, 1e-14);
      EXPECT_NEAR(up, u0[lpivot - 1] - s, 1e-14);
      for (int i = 1; i <= m; ++i) {
        if (i != lpivot) {
          EXPECT_EQ(u[i - 1], u0[i - 1]);
        }
      }
      // Reference reflector from w = (u0 restricted to pivot and range) - s e_pivot.
      Vector wv(m, 0.0);
      wv[lpivot - 1] = u0[lpivot - 1] - s;
      for (int i = l1; i <= m; ++i) wv[i - 1] = u0[i - 1];
      const double ww = [&] {
        double t = 0;
        for (double q : wv) t += q * q;
        return t;
      }();
      // Applies the explicit reflector to each of the three rows of the original array and
      // compares it entry by entry.
      for (int r = 1; r <= 3; ++r) {
        double dot = 0;
        for (int i = 1; i <= m; ++i) dot += wv[i - 1] * c0(r, i);
        for (int i = 1; i <= m; ++i) {
          EXPECT_NEAR(c(r, i), c0(r, i) - 2.0 * dot / ww * wv[i - 1], 1e-13) << m << " " << i;
        }
      }
      // Applying it again (mode 2) gives the vectors back: the reflection is an involution.
      trv::H12(2, lpivot, l1, m, u.data(), 1, up, c.v.data(), 3, 1, 3);
      for (std::size_t k = 0; k < c.v.size(); ++k) EXPECT_NEAR(c.v[k], c0.v[k], 1e-13);
      // The defining vector itself maps to s at the pivot and zeros in the range.
      Vector d = u0;
      double up2 = 0;
      // The defining vector is passed as a separate copy because mode 1 overwrites it; d is
      // transformed as a single contiguous vector, with ice = 1, icv = m and one vector.
      Vector dcopy = u0;
      trv::H12(1, lpivot, l1, m, dcopy.data(), 1, up2, d.data(), 1, m, 1);
      EXPECT_NEAR(d[lpivot - 1], s, 1e-13);
      for (int i = l1; i <= m; ++i) EXPECT_NEAR(d[i - 1], 0.0, 1e-13);
      // Only when a gap exists: with pivot 1 and range start 3, element 2 keeps its value.
      if (lpivot + 1 < l1) {
        EXPECT_EQ(d[lpivot], u0[lpivot]);  // elements between pivot and range take no part
      }
    }
  }
}

TEST(H12, InvalidRangesAndZeroVectorsChangeNothing) {
  struct Case {
    int lpivot, l1, m;
  };
  // Each case breaks an ordering rule: range start past the end, range start equal to or below the
  // pivot, or a nonpositive pivot. In every case all three outputs, up included, must stay
  // untouched.
  const Case cases[] = {{1, 5, 4}, {3, 3, 5}, {4, 3, 5}, {0, 2, 5}, {-1, 2, 5}};
  for (const Case& k : cases) {
    Vector u = {1, 2, 3, 4, 5};
    Vector c = {5, 4, 3, 2, 1};
    double up = 42.0;
    trv::H12(1, k.lpivot, k.l1, k.m, u.data(), 1, up, c.data(), 1, 5, 1);
    EXPECT_EQ(u, (Vector{1, 2, 3, 4, 5}));
    EXPECT_EQ(c, (Vector{5, 4, 3, 2, 1}));
    EXPECT_EQ(up, 42.0);
  }
  // The pivot and range entries are all zero; the 7 sits between pivot 1 and range 3..4, so it
  // plays no part. With a zero norm, neither mode may change anything.
  Vector zero = {0, 7, 0, 0};
  Vector c = {1, 2, 3, 4};
  double up = 42.0;
  trv::H12(1, 1, 3, 4, zero.data(), 1, up, c.data(), 1, 4, 1);
  trv::H12(2, 1, 3, 4, zero.data(), 1, up, c.data(), 1, 4, 1);
  EXPECT_EQ(zero, (Vector{0, 7, 0, 0}));
  EXPECT_EQ(c, (Vector{1, 2, 3, 4}));
  EXPECT_EQ(up, 42.0);
}

// ---------------------------------------------------------------------------------------
// HFTI against LAPACK.

struct HftiRun {
  Dense b;
  int krank = -1;
  Vector rnorm;
};

// b gets max(m, n) rows because HFTI writes the n-row solutions over the m-row right-hand sides;
// the extra rows start at zero. rnorm starts at -1 so unwritten entries show. h and g are length-n
// work vectors, and ip keeps at least one entry.
HftiRun run_hfti(Dense a, const Dense& rhs, double tau) {
  const int m = a.rows;
  const int n = a.cols;
  const int mdb = std::max(m, n);
  HftiRun r;
  r.b = Dense(mdb, rhs.cols);
  for (int j = 1; j <= rhs.cols; ++j) {
    for (int i = 1; i <= m; ++i) r.b(i, j) = rhs(i, j);
  }
  r.rnorm.assign(rhs.cols, -1.0);
  Vector h(n), g(n);
  std::vector<int> ip(std::max(std::min(m, n), 1));
  trv::HFTI(a.v.data(), m, m, n, r.b.v.data(), mdb, rhs.cols, tau, r.krank, r.rnorm.data(),
            h.data(), g.data(), ip.data());
  return r;
}

Vector column(const Dense& a, int j, int rows) {
  Vector v(rows);
  for (int i = 1; i <= rows; ++i) v[i - 1] = a(i, j);
  return v;
}

TEST(Hfti, MatchesLapackOnFullAndDeficientRank) {
  std::mt19937 rng(7);
  struct Case {
    int m, n, rank;
  };
  // Overdetermined, square, underdetermined; full rank and rank-deficient (A = B C).
  const Case cases[] = {{8, 3, 3}, {5, 5, 5}, {3, 6, 3},    {9, 5, 2},
                        {6, 6, 4}, {4, 7, 2}, {25, 22, 22}, {30, 24, 10}};
  for (const Case& k : cases) {
    // A = B C with B of size m by rank and C of size rank by n has exactly the given rank for
    // random entries, which gives a known rank to check krank against.
    const Dense bl = random_matrix(rng, k.m, k.rank);
    const Dense cr = random_matrix(rng, k.rank, k.n);
    Dense a(k.m, k.n);
    for (int i = 1; i <= k.m; ++i) {
      for (int j = 1; j <= k.n; ++j) {
        for (int l = 1; l <= k.rank; ++l) a(i, j) += bl(i, l) * cr(l, j);
      }
    }
    const Dense rhs = random_matrix(rng, k.m, 2);
    const HftiRun r = run_hfti(a, rhs, 1e-9);
    EXPECT_EQ(r.krank, k.rank) << k.m << "x" << k.n;
    for (int j = 1; j <= 2; ++j) {
      // Each right-hand-side column is checked on its own against LAPACK's minimal-length solution
      // at the same 1e-9 threshold, and rnorm must match the residual norm of the returned
      // solution.
      const Vector ref = lapack_minnorm(a, column(rhs, j, k.m), 1e-9);
      const Vector x = column(r.b, j, k.n);
      EXPECT_LT(max_abs_diff(x, ref), 1e-9) << k.m << "x" << k.n;
      EXPECT_NEAR(r.rnorm[j - 1], residual(a, x, column(rhs, j, k.m)), 1e-10);
    }
  }
}

TEST(Hfti, EqualColumnsShareTheCoefficient) {
  // Columns 1 and 3 are identical, so the rank is 2 and the minimal-length solution divides their
  // shared coefficient equally between them.
  Dense a(4, 3);
  const double vals[4][2] = {{1, 2}, {3, -1}, {0.5, 4}, {2, 2}};
  for (int i = 1; i <= 4; ++i) {
    a(i, 1) = vals[i - 1][0];
    a(i, 2) = vals[i - 1][1];
    a(i, 3) = vals[i - 1][0];
  }
  Dense rhs(4, 1);
  rhs(1, 1) = 1;
  rhs(2, 1) = 2;
  rhs(3, 1) = 3;
  rhs(4, 1) = 5;
  const HftiRun r = run_hfti(a, rhs, 1e-10);
  EXPECT_EQ(r.krank, 2);
  EXPECT_NEAR(r.b(1, 1), r.b(3, 1), 1e-12);
  EXPECT_LT(max_abs_diff(column(r.b, 1, 3), lapack_minnorm(a, column(rhs, 1, 4))), 1e-12);
}

TEST(Hfti, ToleranceAboveEveryDiagonalGivesRankZero) {
  std::mt19937 rng(3);
  const Dense a = random_matrix(rng, 5, 3);
  const Dense rhs = random_matrix(rng, 5, 1);
  // A tolerance larger than every possible diagonal entry leaves rank 0: the solution is zero and
  // the residual norm is the norm of the right-hand side.
  const HftiRun r = run_hfti(a, rhs, 1e6);
  EXPECT_EQ(r.krank, 0);
  EXPECT_EQ(column(r.b, 1, 3), Vector(3, 0.0));
  EXPECT_NEAR(r.rnorm[0], norm(column(rhs, 1, 5)), 1e-14);
}

TEST_F(XerrorTest, HftiDimensionErrorsAreFatal) {
  Vector a(6, 1.0), b(6, 1.0), h(3), g(3), rn(2);
  std::vector<int> ip(3);
  int krank = -1;
  // mda = 2 is less than m = 3, which is fatal.
  EXPECT_THROW(trv::HFTI(a.data(), 2, 3, 2, b.data(), 3, 1, 0.0, krank, rn.data(), h.data(),
                         g.data(), ip.data()),
               Stopped);
  EXPECT_NE(take().find(" FATAL ERROR IN...\n HFTI MDA.LT.M.. PROBABLE ERROR.\n"),
            std::string::npos);
  // mdb = 2 is less than max(m, n) = 3 with two right-hand sides, which is fatal.
  EXPECT_THROW(trv::HFTI(a.data(), 3, 3, 2, b.data(), 2, 2, 0.0, krank, rn.data(), h.data(),
                         g.data(), ip.data()),
               Stopped);
  EXPECT_NE(take().find(" HFTI MDB.LT.MAX(M,N).AND.NB.GT.1. PROBABLE ERROR.\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// WNNLS against brute force over supports and against the optimality conditions.

// The best x >= 0 (from column L+1 on) with E x = f, trying every support of the
// nonnegative part; returns the objective ||A x - b|| and x.
std::optional<std::pair<double, Vector>> brute_wnnls(const Dense& e, const Vector& f,
                                                     const Dense& a, const Vector& b, int l) {
  // Tries every subset of the nonnegative columns as the support, always keeping the free columns,
  // and fixes the columns outside the subset at zero. It solves the equality-constrained
  // least-squares problem on each support and keeps the best candidate that satisfies the signs
  // and the equalities. The cost is 2^(n - l) solves, so it is meant only for small n.
  const int n = a.cols;
  const int nn = n - l;
  std::optional<std::pair<double, Vector>> best;
  for (int mask = 0; mask < (1 << nn); ++mask) {
    std::vector<int> cols;
    for (int j = 1; j <= l; ++j) cols.push_back(j);
    for (int j = 0; j < nn; ++j) {
      if (mask & (1 << j)) cols.push_back(l + 1 + j);
    }
    const int k = static_cast<int>(cols.size());
    Dense as(a.rows, k), es(e.rows, k);
    for (int c = 0; c < k; ++c) {
      for (int i = 1; i <= a.rows; ++i) as(i, c + 1) = a(i, cols[c]);
      for (int i = 1; i <= e.rows; ++i) es(i, c + 1) = e(i, cols[c]);
    }
    const auto xs = constrained_lsq(as, b, es, f);
    if (!xs) continue;
    Vector x(n, 0.0);
    bool ok = true;
    for (int c = 0; c < k; ++c) {
      x[cols[c] - 1] = (*xs)[c];
      // A candidate with a nonnegative variable below -1e-12 is dropped; the optimum is the
      // solution on its own support, so dropping such candidates loses nothing.
      if (cols[c] > l && (*xs)[c] < -1e-12) ok = false;
    }
    if (!ok || (e.rows > 0 && residual(e, x, f) > 1e-9)) continue;
    const double obj = residual(a, x, b);
    if (!best || obj < best->first) best = std::make_pair(obj, x);
  }
  return best;
}

TEST(Wnnls, RandomProblemsMatchBruteForceOverSupports) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> pick(0, 1000);
  for (int trial = 0; trial < 300; ++trial) {
    // Up to five variables keep the enumeration at 32 supports at most. me is drawn below min(n,
    // 3), so n = 1 always gets no equality rows.
    const int n = 1 + pick(rng) % 5;
    const int me = pick(rng) % std::min(n, 3);  // fewer equalities than variables
    const int ma = 1 + pick(rng) % 7;
    // Only every third trial has free variables; l may be 0 through n.
    const int l = (trial % 3 == 0) ? pick(rng) % (n + 1) : 0;
    const Dense e = random_matrix(rng, me, n);
    const Dense a = random_matrix(rng, ma, n);
    // x0 >= 0 makes the equalities consistent with the sign constraints.
    Vector x0 = random_vector(rng, n);
    // Entries from index l on are 0-based, so exactly the nonnegative variables of x0 are clamped,
    // and f = E x0 is then reachable with valid signs.
    for (int j = l; j < n; ++j) x0[j] = std::max(0.0, x0[j]);
    const Vector f = mul(e, x0);
    const Vector b = random_vector(rng, ma);
    const auto ref = brute_wnnls(e, f, a, b, l);
    ASSERT_TRUE(ref.has_value());
    const WnnlsRun r = run_wnnls(e, f, a, b, l);
    ASSERT_EQ(r.mode, 0) << "trial " << trial;
    for (int j = l; j < n; ++j) EXPECT_GE(r.x[j], 0.0);
    if (me > 0) {
      EXPECT_LT(residual(e, r.x, f), 1e-10) << "trial " << trial;
    }
    const double obj = residual(a, r.x, b);
    // The objectives are compared rather than the vectors, since the minimizer need not be unique
    // when A is wide or rank-deficient.
    EXPECT_NEAR(obj, ref->first, 1e-10 * std::max(1.0, ref->first)) << "trial " << trial;
    EXPECT_NEAR(r.rnorm, obj, 1e-9 * std::max(1.0, obj)) << "trial " << trial;
  }
}

// With no equality rows and no free variables the conditions are: the gradient A^T (A x - b)
// vanishes on the positive entries and is nonnegative on the zero entries.
TEST(Wnnls, NonnegativeLeastSquaresSatisfiesOptimalityConditions) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 50; ++trial) {
    const int n = 2 + trial % 8;
    const int ma = 3 + trial % 11;
    const Dense a = random_matrix(rng, ma, n);
    const Vector b = random_vector(rng, ma);
    // A 0 by n equality block with an empty right-hand side, and l = 0, so every variable is
    // nonnegative.
    const WnnlsRun r = run_wnnls(Dense(0, n), {}, a, b, 0);
    ASSERT_EQ(r.mode, 0);
    const Vector res = sub(mul(a, r.x), b);
    for (int j = 1; j <= n; ++j) {
      double g = 0;
      for (int i = 1; i <= ma; ++i) g += a(i, j) * res[i - 1];
      EXPECT_GE(r.x[j - 1], 0.0);
      if (r.x[j - 1] > 0) {
        EXPECT_NEAR(g, 0.0, 1e-12) << trial;
      } else {
        EXPECT_GE(g, -1e-12) << trial;
      }
    }
  }
}

TEST(Wnnls, FreeVariablesOnlyIsEqualityConstrainedLeastSquares) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 20; ++trial) {
    // l = n makes every variable free, so the problem is plain least squares under E x = f, and
    // the answer is the x part of the solution of the square KKT system, solved by LU.
    const int n = 3 + trial % 3;
    const int me = 1 + trial % 2;
    const Dense e = random_matrix(rng, me, n);
    const Vector f = random_vector(rng, me);
    const Dense a = random_matrix(rng, 6, n);
    const Vector b = random_vector(rng, 6);
    // KKT system [A^T A, E^T; E, 0] [x; lambda] = [A^T b; f].
    Dense k(n + me, n + me);
    Vector rhs(n + me, 0.0);
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) {
        for (int r = 1; r <= 6; ++r) k(i, j) += a(r, i) * a(r, j);
      }
      for (int r = 1; r <= 6; ++r) rhs[i - 1] += a(r, i) * b[r - 1];
      for (int q = 1; q <= me; ++q) {
        k(i, n + q) = e(q, i);
        k(n + q, i) = e(q, i);
      }
    }
    for (int q = 1; q <= me; ++q) rhs[n + q - 1] = f[q - 1];
    const auto sol = lapack_solve(k, rhs);
    ASSERT_TRUE(sol.has_value());
    const WnnlsRun r = run_wnnls(e, f, a, b, n);
    EXPECT_EQ(r.mode, 0);
    EXPECT_LT(max_abs_diff(r.x, Vector(sol->begin(), sol->begin() + n)), 1e-10);
    EXPECT_NEAR(r.rnorm, residual(a, r.x, b), 1e-10);
  }
}

TEST(Wnnls, DependentFreeColumnsLeaveTheNonnegativePartOptimal) {
  // Free columns 1 and 2 are equal, so one residual row sits between the free triangle and
  // the nonnegative part; the nonnegative columns must still see it.
  std::mt19937 rng(606);
  for (int trial = 0; trial < 100; ++trial) {
    const int n = 4 + trial % 2;
    const int ma = 4 + trial % 4;
    Dense a = random_matrix(rng, ma, n);
    // Copies column 1 into column 2, so the two free columns are identical and their split is
    // fixed only by the minimal-length rule.
    for (int i = 1; i <= ma; ++i) a(i, 2) = a(i, 1);
    const Vector b = random_vector(rng, ma);
    const auto ref = brute_wnnls(Dense(0, n), {}, a, b, 2);
    const WnnlsRun r = run_wnnls(Dense(0, n), {}, a, b, 2);
    ASSERT_EQ(r.mode, 0);
    EXPECT_NEAR(residual(a, r.x, b), ref->first, 1e-10) << trial;
    // The minimal-length split gives equal values to the two identical columns.
    EXPECT_NEAR(r.x[0], r.x[1], 1e-10) << trial;
  }
}

TEST(Wnnls, FreeColumnsThatTheEqualitiesDoNotInvolve) {
  // The free column has no part in the equality rows, so its pivot row must come from the
  // least-squares rows while the equality rows pin down the nonnegative columns.
  std::mt19937 rng(707);
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 3 + trial % 3;
    const int me = 1 + trial % 2;
    const int ma = 3 + trial % 3;
    Dense e = random_matrix(rng, me, n);
    // Zeroing column 1 of E keeps the free variable out of the equality rows.
    for (int i = 1; i <= me; ++i) e(i, 1) = 0.0;
    const Dense a = random_matrix(rng, ma, n);
    Vector x0 = random_vector(rng, n);
    // Variables 2 through n are nonnegative here, so making them nonnegative in x0 keeps f = E x0
    // feasible.
    for (int j = 1; j < n; ++j) x0[j] = std::fabs(x0[j]);
    const Vector f = mul(e, x0);
    const Vector b = random_vector(rng, ma);
    const auto ref = brute_wnnls(e, f, a, b, 1);
    ASSERT_TRUE(ref.has_value());
    const WnnlsRun r = run_wnnls(e, f, a, b, 1);
    ASSERT_EQ(r.mode, 0);
    EXPECT_LT(residual(e, r.x, f), 1e-10) << trial;
    EXPECT_NEAR(residual(a, r.x, b), ref->first, 1e-10) << trial;
  }
}

TEST(Wnnls, DependentFreeColumnsGetTheMinimalLengthSplit) {
  // Columns 1 and 2 are equal and free; column 3 is nonnegative.
  Dense a(4, 3);
  const double rows[4][2] = {{1, 1}, {2, -1}, {-1, 0.5}, {0.5, 2}};
  for (int i = 1; i <= 4; ++i) {
    a(i, 1) = a(i, 2) = rows[i - 1][0];
    a(i, 3) = rows[i - 1][1];
  }
  const Vector b = {1, -2, 3, 0.5};
  const auto ref = brute_wnnls(Dense(0, 3), {}, a, b, 2);
  const WnnlsRun r = run_wnnls(Dense(0, 3), {}, a, b, 2);
  EXPECT_EQ(r.mode, 0);
  EXPECT_NEAR(residual(a, r.x, b), ref->first, 1e-12);
  EXPECT_NEAR(r.x[0], r.x[1], 1e-12);
  EXPECT_GE(r.x[2], 0.0);
}

TEST(Wnnls, FreeColumnsWithoutAPivotGetZero) {
  // One row [0 0 1 | 1]: the free columns meet no pivot, the nonnegative one takes the row.
  struct Case {
    int me, ma, l;
  };
  // Each case puts the single row either among the least-squares rows or among the equalities,
  // with one or two free columns.
  for (const Case c : {Case{0, 1, 1}, Case{0, 1, 2}, Case{1, 0, 2}}) {
    Dense row(1, 3);
    row(1, 3) = 1.0;
    const WnnlsRun r = c.me ? run_wnnls(row, {1.0}, Dense(0, 3), {}, c.l)
                            : run_wnnls(Dense(0, 3), {}, row, {1.0}, c.l);
    EXPECT_EQ(r.mode, 0);
    EXPECT_EQ(r.x, (Vector{0.0, 0.0, 1.0})) << c.me << " " << c.l;
    EXPECT_NEAR(r.rnorm, 0.0, 1e-14);
  }
}

TEST(Wnnls, EdgeCases) {
  // All right-hand sides zero: nothing enters.
  std::mt19937 rng(1);
  const Dense a = random_matrix(rng, 4, 3);
  WnnlsRun r = run_wnnls(Dense(0, 3), {}, a, Vector(4, 0.0), 0);
  EXPECT_EQ(r.mode, 0);
  EXPECT_EQ(r.x, Vector(3, 0.0));
  EXPECT_EQ(r.rnorm, 0.0);
  // A zero matrix: x = 0 and the residual is the right-hand side, equalities included.
  r = run_wnnls(Dense(1, 2), {3.0}, Dense(1, 2), {4.0}, 0);
  EXPECT_EQ(r.mode, 0);
  EXPECT_EQ(r.x, Vector(2, 0.0));
  EXPECT_NEAR(r.rnorm, 5.0, 1e-12);
  // No rows or no variables: return at once with nothing changed.
  Vector w(4, 1.0), work(10), x = {-7.0};
  std::vector<int> iwork(4, 0);
  double rnorm = -1;
  int mode = -1;
  const double opt[1] = {1.0};
  // ME = MA = 0 means no rows: mode is 0, and x and rnorm keep their sentinel values.
  trv::WNNLS(w.data(), 1, 0, 0, 1, 0, opt, x.data(), rnorm, mode, iwork.data(), work.data());
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(x[0], -7.0);
  EXPECT_EQ(rnorm, -1.0);
  // N = 0 means no variables and likewise returns with x unchanged.
  trv::WNNLS(w.data(), 1, 0, 1, 0, 0, opt, x.data(), rnorm, mode, iwork.data(), work.data());
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(x[0], -7.0);
}

TEST(Wnnls, ColumnScalingOptionsKeepTheSolution) {
  std::mt19937 rng(31);
  const Dense a = random_matrix(rng, 6, 4);
  const Vector b = random_vector(rng, 6);
  const WnnlsRun plain = run_wnnls(Dense(0, 4), {}, a, b, 0);
  // Key 6 (scale by inverse column norms), then key 7 (given factors) and keys 8, 9.
  const WnnlsRun by_norm = run_wnnls(Dense(0, 4), {}, a, b, 0, {4, 6, 1, 1});
  // Key 7 takes one factor per column (2, 0.5, 3, 1), then the link 10 leads to key 8 with value
  // 1e-9, and position 10 ends the list.
  const WnnlsRun given = run_wnnls(Dense(0, 4), {}, a, b, 0, {7, 7, 2, 0.5, 3, 1, 10, 8, 1e-9, 1});
  for (const WnnlsRun* r : {&by_norm, &given}) {
    EXPECT_EQ(r->mode, 0);
    EXPECT_LT(max_abs_diff(r->x, plain.x), 1e-10);
  }
}

TEST_F(XerrorTest, WnnlsUsageErrors) {
  struct Case {
    int mdw, me, ma, n, l, lw, liw;
    Vector opt;
    std::string text;
    std::string value;  // the I1 line, if any
  };
  // With ME = 1, MA = 2 and N = 2, the required lengths are m + 5n = 13 and m + n = 5; each case
  // passes one less than needed, a too-small MDW, an out-of-range L, or a malformed option vector.
  const Case cases[] = {
      {3,
       1,
       2,
       2,
       0,
       12,
       5,
       {1},
       "WNNLS( ), INSUFFICIENT STORAGE ALLOCATED FOR WORK(*), NEED LW=I1 BELOW",
       "        13"},
      {3,
       1,
       2,
       2,
       0,
       13,
       4,
       {1},
       "WNNLS( ), INSUFFICIENT STORAGE ALLOCATED FOR IWORK(*), NEED LIW=I1 BELOW",
       "         5"},
      {2, 1, 2, 2, 0, 0, 0, {1}, "WNNLS( ), THE VALUE MDW.LT.ME+MA IS AN ERROR", ""},
      {3, 1, 2, 2, -1, 0, 0, {1}, "WNNLS( ), L.LE.0.AND.L.LE.N IS REQUIRED", ""},
      {3, 1, 2, 2, 3, 0, 0, {1}, "WNNLS( ), L.LE.0.AND.L.LE.N IS REQUIRED", ""},
      {3, 1, 2, 2, 0, 0, 0, {0}, "WNNLS( ) THE OPTION VECTOR IS UNDEFINED", ""},
      {3,
       1,
       2,
       2,
       0,
       0,
       0,
       {4, 99, 0, 4, 99, 0},
       "WNNLS( ). THE LINKS IN THE OPTION VECTOR ARE CYCLING.",
       ""},
  };
  for (const Case& c : cases) {
    // Only the lengths stored in iwork[0] and iwork[1] are checked, so the actual buffer sizes can
    // stay fixed across cases.
    Vector w(static_cast<std::size_t>(c.mdw) * (c.n + 1), 1.0), work(13), x(2);
    std::vector<int> iwork(5, 0);
    iwork[0] = c.lw;
    iwork[1] = c.liw;
    double rnorm = 0;
    int mode = -1;
    EXPECT_THROW(trv::WNNLS(w.data(), c.mdw, c.me, c.ma, c.n, c.l, c.opt.data(), x.data(), rnorm,
                            mode, iwork.data(), work.data()),
                 Stopped);
    std::string expected = "  \n RECOVERABLE ERROR IN...\n " + c.text + "\n";
    if (!c.value.empty()) expected += "           IN ABOVE MESSAGE, I1=" + c.value + "\n";
    // Only the start is compared, because more text may follow the I1 line.
    EXPECT_EQ(take().substr(0, expected.size()), expected);
    // A handler that returns leaves the usage-error result.
    trv::set_xer_stop_handler([] {});
    mode = -1;
    trv::WNNLS(w.data(), c.mdw, c.me, c.ma, c.n, c.l, c.opt.data(), x.data(), rnorm, mode,
               iwork.data(), work.data());
    // When the handler returns instead of throwing, WNNLS finishes with mode 2 for all these usage
    // errors.
    EXPECT_EQ(mode, 2);
    take();
    // Puts the throwing handler back for the next case, so a later stop cannot return by accident.
    trv::set_xer_stop_handler([] { throw Stopped{}; });
  }
}

// ---------------------------------------------------------------------------------------
// LPDP: least distance to a half-space has a closed form.

TEST(Lpdp, LeastDistanceToHalfSpaces) {
  // min ||w|| subject to g . w >= y: w = y g / ||g||^2 when y > 0, else 0.
  const Vector g = {3.0, -4.0};
  for (double y : {2.5, -1.0}) {
    // One inequality row g . w >= y, with y in column n + 1. The arguments give MDA = 1, M = 1, N1
    // = 2 and N2 = 0.
    Dense a(1, 3);
    a(1, 1) = g[0];
    a(1, 2) = g[1];
    a(1, 3) = y;
    Vector x(2), ws(1 * 3 + 2 * 3 + 6 * 1);
    std::vector<int> iws(4);
    double wnorm = -1;
    int mode = -1;
    const double opt[1] = {1.0};
    trv::LPDP(a.v.data(), 1, 1, 2, 0, opt, x.data(), wnorm, mode, ws.data(), iws.data());
    // LPDP reports success as mode 1. For y = 2.5: t = 0.1, w = (0.3, -0.4) and ||w|| = 0.5. For y
    // = -1 the origin already satisfies the row, so w = 0.
    EXPECT_EQ(mode, 1);
    const double t = std::max(0.0, y) / 25.0;
    EXPECT_NEAR(x[0], 3.0 * t, 1e-14);
    EXPECT_NEAR(x[1], -4.0 * t, 1e-14);
    EXPECT_NEAR(wnorm, std::max(0.0, y) / 5.0, 1e-14);
  }
  // w >= 1 and -w >= 0 cannot both hold.
  Dense a(2, 2);
  a(1, 1) = 1;
  a(1, 2) = 1;
  a(2, 1) = -1;
  a(2, 2) = 0;
  Vector x(1), ws(2 * 2 + 2 * 2 + 12);
  std::vector<int> iws(4);
  double wnorm = -1;
  int mode = -1;
  const double opt[1] = {1.0};
  trv::LPDP(a.v.data(), 2, 2, 1, 0, opt, x.data(), wnorm, mode, ws.data(), iws.data());
  // An infeasible system is reported as mode 2.
  EXPECT_EQ(mode, 2);
}

// ---------------------------------------------------------------------------------------
// LSEI.

Dense identity(int n) {
  // n by n identity, used as A so that the least-squares part measures the distance to y.
  Dense a(n, n);
  for (int i = 1; i <= n; ++i) a(i, i) = 1.0;
  return a;
}

TEST(Lsei, LeastSquaresOnlyIsTheMinimalLengthSolution) {
  std::mt19937 rng(17);
  struct Case {
    int ma, n, rank;
  };
  const Case cases[] = {{7, 3, 3}, {6, 4, 2}, {3, 5, 3}, {5, 5, 1}};
  for (const Case& k : cases) {
    // A is built with a known rank as a product of random factors, so ip[1], the reported rank of
    // the least-squares rows, can be checked exactly.
    const Dense bl = random_matrix(rng, k.ma, k.rank);
    const Dense cr = random_matrix(rng, k.rank, k.n);
    Dense a(k.ma, k.n);
    for (int i = 1; i <= k.ma; ++i) {
      for (int j = 1; j <= k.n; ++j) {
        for (int l = 1; l <= k.rank; ++l) a(i, j) += bl(i, l) * cr(l, j);
      }
    }
    const Vector b = random_vector(rng, k.ma);
    const Solution s = run_lsei(make_problem(k.n, Dense(0, k.n), {}, a, b, Dense(0, k.n), {}));
    EXPECT_EQ(s.mode, 0);
    // With no equality rows the reported equality rank ip[0] is 0 and rnorme is exactly 0.
    EXPECT_EQ(s.ip[0], 0);
    EXPECT_EQ(s.ip[1], k.rank);
    // ip[2] reports a storage count that the test pins to n + max(ma, n) + 2(n + 7) + n; for ma =
    // 7 and n = 3 that is 3 + 7 + 20 + 3 = 33.
    EXPECT_EQ(s.ip[2], k.n + std::max(k.ma, k.n) + 2 * (k.n + 7) + k.n);
    EXPECT_LT(max_abs_diff(s.x, lapack_minnorm(a, b, 1e-9)), 1e-10);
    EXPECT_NEAR(s.rnorml, residual(a, s.x, b), 1e-12);
    EXPECT_EQ(s.rnorme, 0.0);
  }
}

TEST(Lsei, EqualityConstrainedLeastSquaresMatchesTheKktSystem) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 2 + trial % 5;
    // me runs from 1 to n - 1, so at least one variable stays free of the equalities.
    const int me = 1 + trial % (n - 1 > 0 ? n - 1 : 1);
    const int ma = n + trial % 3;
    const Dense e = random_matrix(rng, me, n);
    const Vector f = random_vector(rng, me);
    const Dense a = random_matrix(rng, ma, n);
    const Vector b = random_vector(rng, ma);
    Dense k(n + me, n + me);
    Vector rhs(n + me, 0.0);
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) {
        for (int r = 1; r <= ma; ++r) k(i, j) += a(r, i) * a(r, j);
      }
      for (int r = 1; r <= ma; ++r) rhs[i - 1] += a(r, i) * b[r - 1];
      for (int q = 1; q <= me; ++q) k(i, n + q) = k(n + q, i) = e(q, i);
    }
    for (int q = 1; q <= me; ++q) rhs[n + q - 1] = f[q - 1];
    const auto sol = lapack_solve(k, rhs);
    ASSERT_TRUE(sol.has_value());
    const Solution s = run_lsei(make_problem(n, e, f, a, b, Dense(0, n), {}));
    EXPECT_EQ(s.mode, 0) << trial;
    // Random equality rows have full row rank, so the reported equality rank ip[0] equals me.
    EXPECT_EQ(s.ip[0], me);
    EXPECT_LT(max_abs_diff(s.x, Vector(sol->begin(), sol->begin() + n)), 1e-10) << trial;
    EXPECT_LT(s.rnorme, 1e-12);
    EXPECT_NEAR(s.rnorml, residual(a, s.x, b), 1e-12);
  }
}

// Pool adjacent violators: the nondecreasing sequence nearest to y.
Vector pava(const Vector& y) {
  // Adds one value at a time and merges the last two blocks into their weighted mean while the
  // earlier level exceeds the later one. For y = (3, 1, 2): 3, then 1 merges into level 2 with
  // weight 2, then 2 is not below 2, so the result is (2, 2, 2).
  std::vector<double> level, weight;
  for (double v : y) {
    level.push_back(v);
    weight.push_back(1.0);
    while (level.size() > 1 && level[level.size() - 2] > level.back()) {
      const double w = weight.back() + weight[weight.size() - 2];
      const double m =
          (level.back() * weight.back() + level[level.size() - 2] * weight[weight.size() - 2]) / w;
      level.pop_back();
      weight.pop_back();
      level.back() = m;
      weight.back() = w;
    }
  }
  Vector x;
  // The weights are counts of merged elements, so converting them to int gives how many times each
  // level repeats in the output.
  for (std::size_t k = 0; k < level.size(); ++k)
    x.insert(x.end(), static_cast<int>(weight[k]), level[k]);
  return x;
}

TEST(Lsei, IsotonicRegressionMatchesPoolAdjacentViolators) {
  std::mt19937 rng(41);
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 2 + trial % 11;
    const Vector y = random_vector(rng, n);
    Dense g(n - 1, n);
    for (int i = 1; i < n; ++i) {
      g(i, i) = -1.0;
      g(i, i + 1) = 1.0;
    }
    const Solution s =
        run_lsei(make_problem(n, Dense(0, n), {}, identity(n), y, g, Vector(n - 1, 0.0)));
    ASSERT_EQ(s.mode, 0) << trial;
    const Vector ref = pava(y);
    EXPECT_LT(max_abs_diff(s.x, ref), 1e-10) << trial;
    EXPECT_NEAR(s.rnorml, norm(sub(ref, y)), 1e-10);
  }
}

TEST(Lsei, ProjectionsOntoBoxesAndHalfSpaces) {
  std::mt19937 rng(55);
  for (int trial = 0; trial < 30; ++trial) {
    const int n = 1 + trial % 6;
    const Vector y = random_vector(rng, n);
    // Box [lo, hi] per coordinate: x >= lo and -x >= -hi.
    Vector lo = random_vector(rng, n), hi(n), h;
    Dense g(2 * n, n);
    for (int i = 0; i < n; ++i) {
      lo[i] *= 0.5;
      hi[i] = lo[i] + 0.3;
      g(2 * i + 1, i + 1) = 1.0;
      g(2 * i + 2, i + 1) = -1.0;
      h.push_back(lo[i]);
      h.push_back(-hi[i]);
    }
    Solution s = run_lsei(make_problem(n, Dense(0, n), {}, identity(n), y, g, h));
    ASSERT_EQ(s.mode, 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s.x[i], std::clamp(y[i], lo[i], hi[i]), 1e-12);

    // Half-space a . x >= c.
    const Vector a = random_vector(rng, n);
    const double c = 0.3 * (trial % 3) - 0.2;
    Dense gh(1, n);
    for (int i = 0; i < n; ++i) gh(1, i + 1) = a[i];
    s = run_lsei(make_problem(n, Dense(0, n), {}, identity(n), y, gh, {c}));
    ASSERT_EQ(s.mode, 0);
    double ay = 0, aa = 0;
    for (int i = 0; i < n; ++i) {
      ay += a[i] * y[i];
      aa += a[i] * a[i];
    }
    // The projection onto a . x >= c moves y along a by the shortfall over ||a||^2, and not at all
    // when y already satisfies it.
    const double t = std::max(0.0, c - ay) / aa;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s.x[i], y[i] + t * a[i], 1e-12);
  }
}

// The optimum of a strictly convex problem solves the equality problem of its active set, so
// the best feasible solution over all active sets is the optimum.
std::optional<std::pair<double, Vector>> brute_lsei(const Problem& p) {
  // Tries each subset of inequality rows as equalities on top of E, solves each with
  // constrained_lsq, and keeps the best candidate that satisfies all inequalities; with at most
  // six rows that is 64 solves.
  const int mg = p.g.rows;
  std::optional<std::pair<double, Vector>> best;
  for (int mask = 0; mask < (1 << mg); ++mask) {
    std::vector<int> act;
    for (int i = 0; i < mg; ++i) {
      if (mask & (1 << i)) act.push_back(i + 1);
    }
    const Dense c = stack(p.e, select_rows(p.g, act));
    Vector d = p.f;
    for (int i : act) d.push_back(p.h[i - 1]);
    const auto x = constrained_lsq(p.a, p.b, c, d);
    if (!x) continue;
    const Vector gx = mul(p.g, *x);
    bool feasible = true;
    for (int i = 0; i < mg; ++i) {
      if (gx[i] < p.h[i] - 1e-12) feasible = false;
    }
    if (!feasible) continue;
    const double obj = residual(p.a, *x, p.b);
    if (!best || obj < best->first) best = std::make_pair(obj, *x);
  }
  return best;
}

TEST(Lsei, RandomProblemsMatchActiveSetEnumeration) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> pick(0, 1000);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int active_seen = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + pick(rng) % 4;
    // me < n leaves room for inequality rows to bind. ma >= n + 1 gives A full column rank for
    // random data, so the optimum is unique and the vectors can be compared as well as the
    // objectives.
    const int me = pick(rng) % n;  // leave freedom for the inequalities
    const int ma = n + 1 + pick(rng) % 4;
    const int mg = 1 + pick(rng) % 6;
    Problem p;
    p.n = n;
    p.e = random_matrix(rng, me, n);
    p.a = random_matrix(rng, ma, n);
    p.g = random_matrix(rng, mg, n);
    p.b = random_vector(rng, ma);
    // Feasible by construction: the inequalities hold at x0, some of them tightly.
    const Vector x0 = random_vector(rng, n);
    p.f = mul(p.e, x0);
    p.h = mul(p.g, x0);
    // About half the inequality rows stay tight at x0 and the rest are relaxed by a random amount,
    // so some constraints bind at the optimum.
    for (double& t : p.h) t -= unit(rng) < 0.5 ? 0.0 : unit(rng);
    const auto ref = brute_lsei(p);
    ASSERT_TRUE(ref.has_value()) << trial;
    const Solution s = run_lsei(p);
    ASSERT_EQ(s.mode, 0) << "trial " << trial;
    const double obj = residual(p.a, s.x, p.b);
    EXPECT_NEAR(obj, ref->first, 1e-10 * std::max(1.0, ref->first)) << "trial " << trial;
    EXPECT_NEAR(s.rnorml, obj, 1e-10 * std::max(1.0, obj)) << "trial " << trial;
    const Vector gx = mul(p.g, s.x);
    int active = 0;
    for (int i = 0; i < mg; ++i) {
      EXPECT_GE(gx[i] - p.h[i], -1e-10) << "trial " << trial;
      // A row counts as active if it is within 1e-8 of its bound; active_seen records how many
      // trials had any such row.
      if (gx[i] - p.h[i] < 1e-8) ++active;
    }
    if (me > 0) {
      EXPECT_LT(residual(p.e, s.x, p.f), 1e-10) << "trial " << trial;
      EXPECT_LT(s.rnorme, 1e-10);
    }
    EXPECT_LT(max_abs_diff(s.x, ref->second), 1e-7) << "trial " << trial;
    active_seen += active > 0;
  }
  EXPECT_GT(active_seen, 100);  // the set exercises binding constraints, not just the free fit
}

// Optimality certificate: at x, the gradient A^T (A x - b) is a combination of the equality
// rows and of the active inequality rows with nonnegative weights (found by trying the
// subsets of the active rows with LAPACK's least squares).
bool kkt_holds(const Problem& p, const Vector& x, double tol) {
  // r is the residual and grad = A^T r is the gradient of half the squared objective at x.
  const Vector r = sub(mul(p.a, x), p.b);
  Vector grad(p.n, 0.0);
  for (int j = 1; j <= p.n; ++j) {
    for (int i = 1; i <= p.a.rows; ++i) grad[j - 1] += p.a(i, j) * r[i - 1];
  }
  const Vector gx = mul(p.g, x);
  std::vector<int> active;
  for (int i = 1; i <= p.g.rows; ++i) {
    // Rows within 1e-9 of their bound count as active; the certificate may draw only on these.
    if (gx[i - 1] - p.h[i - 1] < 1e-9) active.push_back(i);
  }
  const int na = static_cast<int>(active.size());
  for (int mask = 0; mask < (1 << na); ++mask) {
    std::vector<int> rows;
    for (int k = 0; k < na; ++k) {
      if (mask & (1 << k)) rows.push_back(active[k]);
    }
    const Dense c = stack(p.e, select_rows(p.g, rows));
    Dense ct(p.n, c.rows);
    for (int i = 1; i <= c.rows; ++i) {
      for (int j = 1; j <= p.n; ++j) ct(j, i) = c(i, j);
    }
    // Solves C^T mult = grad in the least-squares sense; a residual within tolerance means the
    // gradient lies in the span of the chosen rows.
    const Vector mult = lapack_minnorm(ct, grad, 1e-12);
    if (residual(ct, mult, grad) > tol * (1.0 + norm(grad))) continue;
    bool signs = true;
    // The equality multipliers come first and may have any sign; only the inequality multipliers
    // after them must be nonnegative.
    for (std::size_t k = 0; k < rows.size(); ++k) signs = signs && mult[p.e.rows + k] >= -tol;
    if (signs) return true;
  }
  return false;
}

TEST(Lsei, RankDeficientProblemsSatisfyTheOptimalityConditions) {
  // Least-squares rows of lower rank than the variables hand the projection stage free
  // variables (the equality rows of its nonnegative subproblem).
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> pick(0, 1000);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 2 + pick(rng) % 4;
    // rank < n makes A^T A singular, so the optimum may not be unique; the optimality certificate
    // replaces the comparison with a single reference point.
    const int rank = 1 + pick(rng) % (n - 1);
    const int me = pick(rng) % 2;
    const int ma = rank + pick(rng) % 4;
    const int mg = 1 + pick(rng) % 5;
    Problem p;
    p.n = n;
    p.e = random_matrix(rng, me, n);
    const Dense bl = random_matrix(rng, ma, rank);
    const Dense cr = random_matrix(rng, rank, n);
    p.a = Dense(ma, n);
    for (int i = 1; i <= ma; ++i) {
      for (int j = 1; j <= n; ++j) {
        for (int l = 1; l <= rank; ++l) p.a(i, j) += bl(i, l) * cr(l, j);
      }
    }
    p.b = random_vector(rng, ma);
    p.g = random_matrix(rng, mg, n);
    const Vector x0 = random_vector(rng, n);
    p.f = mul(p.e, x0);
    p.h = mul(p.g, x0);
    for (double& t : p.h) t -= unit(rng) < 0.5 ? 0.0 : unit(rng);
    const Solution s = run_lsei(p);
    ASSERT_EQ(s.mode, 0) << "trial " << trial;
    const Vector gx = mul(p.g, s.x);
    for (int i = 0; i < mg; ++i) EXPECT_GE(gx[i] - p.h[i], -1e-10) << "trial " << trial;
    if (me > 0) {
      EXPECT_LT(residual(p.e, s.x, p.f), 1e-10) << "trial " << trial;
    }
    EXPECT_TRUE(kkt_holds(p, s.x, 1e-8)) << "trial " << trial;
    EXPECT_NEAR(s.rnorml, residual(p.a, s.x, p.b), 1e-10) << "trial " << trial;
  }
}

TEST(Lsei, FeasibilityOnlyAndContradictions) {
  struct Case {
    const char* what;
    int n;
    std::vector<std::vector<double>> e;  // rows: coefficients then right-hand side
    std::vector<std::vector<double>> a;
    std::vector<std::vector<double>> g;
    int mode;
    int kranke = -1;  // rank of the equality rows, when it matters
  };
  // Each row lists its coefficients and then its right-hand side. Modes: 0 solved, 1 contradictory
  // equalities, 2 infeasible inequalities, 3 both.
  const Case cases[] = {
      {"x >= 1 and -x >= 0", 1, {}, {{1, 5}}, {{1, 1}, {-1, 0}}, 2},
      {"2 x1 = 2 repeats x1 = 1", 2, {{1, 0, 1}, {2, 0, 2}}, {{0, 1, 2}}, {}, 0, 1},
      {"x >= 1 and -x >= 0 without least-squares rows", 1, {}, {}, {{1, 1}, {-1, 0}}, 2},
      {"x1 + x2 >= 2, x1 >= 0, x2 >= 0 without least-squares rows",
       2,
       {},
       {},
       {{1, 1, 2}, {1, 0, 0}, {0, 1, 0}},
       0},
      {"x1 = 1 and x1 = 3", 2, {{1, 0, 1}, {1, 0, 3}}, {{0, 1, 2}}, {}, 1},
      {"x1 = 1 and x1 = 3 with x2 >= 1, -x2 >= 0",
       2,
       {{1, 0, 1}, {1, 0, 3}},
       {{0, 1, 2}},
       {{0, 1, 1}, {0, -1, 0}},
       3},
      {"x = 2 fixes x, which breaks x <= 1", 1, {{1, 2}}, {{1, 0}}, {{-1, -1}}, 2},
      {"x = 2 fixes x, which keeps x >= 1", 1, {{1, 2}}, {{1, 0}}, {{1, 1}}, 0},
  };
  for (const Case& c : cases) {
    // Splits each row into coefficients and right-hand side; an empty list gives a 0-row block
    // with c.n columns.
    auto block = [&](const std::vector<std::vector<double>>& rows, Dense& m, Vector& rhs) {
      m = Dense(static_cast<int>(rows.size()), c.n);
      rhs.clear();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        for (int j = 0; j < c.n; ++j) m(static_cast<int>(i) + 1, j + 1) = rows[i][j];
        rhs.push_back(rows[i][c.n]);
      }
    };
    Problem p;
    p.n = c.n;
    block(c.e, p.e, p.f);
    block(c.a, p.a, p.b);
    block(c.g, p.g, p.h);
    const Solution s = run_lsei(p);
    EXPECT_EQ(s.mode, c.mode) << c.what;
    if (c.kranke >= 0) {
      EXPECT_EQ(s.ip[0], c.kranke) << c.what;
    }
    if (c.mode == 0) {
      const Vector gx = mul(p.g, s.x);
      for (int i = 0; i < p.g.rows; ++i) EXPECT_GE(gx[i], p.h[i] - 1e-12) << c.what;
    }
    if (c.mode == 1) {
      // Contradictory equalities hold in the least-squares sense: x1 = 2, and x2 fits b.
      EXPECT_NEAR(s.x[0], 2.0, 1e-12) << c.what;
      EXPECT_NEAR(s.x[1], 2.0, 1e-12) << c.what;
      EXPECT_NEAR(s.rnorme, std::sqrt(2.0), 1e-12) << c.what;
      EXPECT_EQ(s.ip[0], 1) << c.what;
    }
  }
}

TEST(Lsei, NothingToSolveReturnsAtOnce) {
  // N <= 0: mode is set to 0 and x, both norms and ip stay as they were.
  for (int n : {0, -1}) {
    Vector w(4, 1.0), ws(200, 0.0), x(2, -5.0);
    std::vector<int> ip = {0, 0, 77};
    double rnorme = -3, rnorml = -4;
    int mode = -1;
    const double opt[1] = {1.0};
    trv::LSEI(w.data(), 2, 0, 2, 0, n, opt, x.data(), rnorme, rnorml, mode, ws.data(), ip.data());
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(x, Vector(2, -5.0));
    EXPECT_EQ(rnorme, -3);
    EXPECT_EQ(rnorml, -4);
    EXPECT_EQ(ip, (std::vector<int>{0, 0, 77}));
  }
  Vector w(4, 1.0), ws(200, 0.0), x(2, -5.0);
  std::vector<int> ip = {0, 0, 77};
  double rnorme = -3, rnorml = -4;
  int mode = -1;
  const double opt[1] = {1.0};
  // No rows at all with N = 2 also returns mode 0 and leaves x alone.
  trv::LSEI(w.data(), 1, 0, 0, 0, 2, opt, x.data(), rnorme, rnorml, mode, ws.data(), ip.data());
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(x, Vector(2, -5.0));
  // Counts that cannot describe a problem are refused.
  trv::LSEI(w.data(), 1, -1, 2, 0, 2, opt, x.data(), rnorme, rnorml, mode, ws.data(), ip.data());
  EXPECT_EQ(mode, 4);
}

TEST(Lsei, EqualityRowsThatFixEveryVariableStillReportTheLeastSquaresResidual) {
  const Problem p =
      make_problem(2, identity(2), {1.0, 2.0}, identity(2), {0.0, 0.0}, Dense(0, 2), {});
  const Solution s = run_lsei(p);
  EXPECT_EQ(s.mode, 0);
  EXPECT_NEAR(s.x[0], 1.0, 1e-14);
  EXPECT_NEAR(s.x[1], 2.0, 1e-14);
  EXPECT_NEAR(s.rnorml, std::sqrt(5.0), 1e-14);
}

TEST(Lsei, OptionsAreFollowedAlongTheLinks) {
  std::mt19937 rng(77);
  Dense a = random_matrix(rng, 6, 3);
  const Vector b = random_vector(rng, 6);
  const Problem p = make_problem(3, Dense(0, 3), {}, a, b, Dense(0, 3), {});
  const Solution plain = run_lsei(p);
  // Unknown keys are skipped; keys 2 and 3 rescale the columns, which a full-rank problem
  // does not notice; keys 4 and 5 set tolerances.
  const std::vector<Vector> same = {
      {4, 77, 5, 1}, {4, 2, 1, 1}, {6, 3, 2, 0.5, 4, 1}, {4, 4, 1e-10, 7, 5, 1e-12, 1}};
  for (const Vector& opt : same) {
    const Solution s = run_lsei(p, opt);
    EXPECT_EQ(s.mode, 0);
    EXPECT_LT(max_abs_diff(s.x, plain.x), 1e-12);
  }
  // A zero column scaled by key 2 keeps the factor 0: its variable comes back as 0.
  for (int i = 1; i <= 6; ++i) a(i, 2) = 0.0;
  const Solution z =
      run_lsei(make_problem(3, Dense(0, 3), {}, a, b, Dense(0, 3), {}), {4, 2, 1, 1});
  EXPECT_EQ(z.mode, 0);
  EXPECT_EQ(z.x[1], 0.0);
  // A large rank tolerance (key 5) cuts the least-squares rows down to rank 0.
  const Solution cut = run_lsei(p, {4, 5, 10.0, 1});
  EXPECT_EQ(cut.ip[1], 0);
  EXPECT_EQ(cut.x, Vector(3, 0.0));
}

TEST_F(XerrorTest, LseiUsageErrorsPrintTheirMessagesAndStop) {
  struct Case {
    int mdw, lw, lip;
    Vector opt;
    std::string text;
    int nerr;
    std::string value;
  };
  // Problem: ME = 1, MA = 2, MG = 1, N = 2: LW = 2*3 + 3 + 3*9 = 36, LIP = 1 + 4 + 2 = 7.
  const Case cases[] = {
      {4,
       35,
       7,
       {1},
       "LSEI( ), INSUFFICIENT STORAGE ALLOCATED FOR WS(*), NEED LW=I1 BELOW",
       2,
       "        36"},
      {4,
       36,
       6,
       {1},
       "LSEI( ), INSUFFICIENT STORAGE ALLOCATED FOR IP(*), NEED LIP=I1 BELOW",
       2,
       "         7"},
      {3, 36, 7, {1}, "LSEI( ), MDW.LT.ME+MA+MG IS AN ERROR", 1, ""},
      {4, 36, 7, {0}, "LSEI( ) THE OPTION VECTOR IS UNDEFINED", 3, ""},
      {4, 36, 7, {100001}, "LSEI( ) THE OPTION VECTOR IS UNDEFINED", 3, ""},
      {4, 36, 7, {4, 2, 0, 0}, "LSEI( ) THE OPTION VECTOR IS UNDEFINED", 3, ""},
      {4,
       36,
       7,
       {4, 99, 0, 4, 99, 0},
       "LSEI( ). THE LINKS IN THE OPTION VECTOR ARE CYCLING.",
       3,
       ""},
  };
  for (const Case& c : cases) {
    for (bool returning : {false, true}) {
      Vector w(static_cast<std::size_t>(c.mdw) * 3, 1.0), ws(36, 0.0), x(2, 0.0);
      std::vector<int> ip(7, 0);
      ip[0] = c.lw;
      ip[1] = c.lip;
      double rnorme = 0, rnorml = 0;
      int mode = -1;
      // Both handler styles run for each case; when the handler returns, LSEI finishes with mode 4
      // and prints the same message block.
      if (returning) trv::set_xer_stop_handler([] {});
      auto call = [&] {
        trv::LSEI(w.data(), c.mdw, 1, 2, 1, 2, c.opt.data(), x.data(), rnorme, rnorml, mode,
                  ws.data(), ip.data());
      };
      if (returning) {
        call();
        EXPECT_EQ(mode, 4) << c.text;
      } else {
        EXPECT_THROW(call(), Stopped) << c.text;
      }
      std::string expected = "  \n RECOVERABLE ERROR IN...\n " + c.text + "\n";
      if (!c.value.empty()) expected += "           IN ABOVE MESSAGE, I1=" + c.value + "\n";
      expected += " ERROR NUMBER =         " + std::to_string(c.nerr) + "\n";
      expected += " JOB ABORT DUE TO UNRECOVERED ERROR.\n";
      const std::string got = take();
      EXPECT_EQ(got.substr(0, expected.size()), expected);
      trv::set_xer_stop_handler([] { throw Stopped{}; });
    }
  }
  // Covariance wanted but W has fewer rows than variables: ME = 0, MA = 1, N = 2.
  Vector w(1 * 3, 1.0), ws(lsei_lw(0, 1, 0, 2)), x(2);
  std::vector<int> ip(lsei_lip(0, 2));
  double rnorme = 0, rnorml = 0;
  int mode = -1;
  const double opt[4] = {4, 1, 1, 1};
  EXPECT_THROW(
      trv::LSEI(w.data(), 1, 0, 1, 0, 2, opt, x.data(), rnorme, rnorml, mode, ws.data(), ip.data()),
      Stopped);
  EXPECT_NE(take().find(" LSEI( ), MDW.LT.N, WHEN COV MATRIX NEEDED, IS AN ERROR\n"),
            std::string::npos);
}

// Covariance: fac * (Z (Z^T A^T A Z)^+ Z^T) with Z a basis of the null space of E, where
// fac is the residual variance of the least-squares rows.
Dense reference_covariance(const Dense& e, const Dense& a, double fac) {
  const int n = a.cols;
  // Z spans the directions that the equality rows leave free, so the covariance lives in that
  // subspace; without equality rows Z is the identity.
  const Dense z = null_space(e, n);
  const int k = z.cols;
  Dense az(a.rows, k);
  for (int j = 1; j <= k; ++j) {
    for (int i = 1; i <= a.rows; ++i) {
      for (int l = 1; l <= n; ++l) az(i, j) += a(i, l) * z(l, j);
    }
  }
  // (AZ)^+ (AZ)^+T = pinv((AZ)^T AZ), built from the SVD of AZ.
  Vector s;
  Dense v;
  lapack_svd(az, s, v);
  Dense inner(k, k);
  for (std::size_t q = 0; q < s.size(); ++q) {
    // Singular values at or below 1e-10 times the largest are left out, giving the pseudoinverse
    // sum over q of v_q v_q^T / s_q^2.
    if (s[q] <= 1e-10 * s[0]) continue;
    for (int i = 1; i <= k; ++i) {
      for (int j = 1; j <= k; ++j) {
        inner(i, j) +=
            v(i, static_cast<int>(q) + 1) * v(j, static_cast<int>(q) + 1) / (s[q] * s[q]);
      }
    }
  }
  // C = fac * Z inner Z^T maps the reduced covariance back to all n variables.
  Dense c(n, n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      double t = 0;
      for (int p = 1; p <= k; ++p) {
        for (int q = 1; q <= k; ++q) t += z(i, p) * inner(p, q) * z(j, q);
      }
      c(i, j) = fac * t;
    }
  }
  return c;
}

TEST(Lsei, CovarianceMatchesTheClosedForm) {
  std::mt19937 rng(303);
  struct Case {
    int me, ma, n, rank;
    bool scale;
  };
  const Case cases[] = {{0, 8, 3, 3, false}, {0, 7, 4, 2, false}, {1, 7, 4, 4, false},
                        {2, 9, 5, 5, false}, {1, 6, 4, 4, true},  {0, 6, 3, 3, true}};
  for (const Case& k : cases) {
    const Dense e = random_matrix(rng, k.me, k.n);
    const Vector f = random_vector(rng, k.me);
    const Dense bl = random_matrix(rng, k.ma, k.rank);
    const Dense cr = random_matrix(rng, k.rank, k.n);
    Dense a(k.ma, k.n);
    for (int i = 1; i <= k.ma; ++i) {
      for (int j = 1; j <= k.n; ++j) {
        for (int l = 1; l <= k.rank; ++l) a(i, j) += bl(i, l) * cr(l, j);
      }
    }
    const Vector b = random_vector(rng, k.ma);
    const Problem p = make_problem(k.n, e, f, a, b, Dense(0, k.n), {});
    // Covariance on (key 1), optionally with given column scale factors (key 3).
    Vector opt = {4, 1, 1, 1};
    if (k.scale) {
      // Key 1 with value 1, then a link to position 6 + n where a closing 1 sits; key 3 takes the
      // n factors 0.5, 1.5, and so on. The reference ignores the factors, so the reported
      // covariance must come out in the unscaled variables.
      opt = {4, 1, 1, static_cast<double>(6 + k.n), 3};
      for (int j = 0; j < k.n; ++j) opt.push_back(0.5 + j);
      opt.push_back(1);
    }
    // mdw_extra = n gives W at least n rows, which the covariance output needs.
    const Solution s = run_lsei(p, opt, k.n);
    ASSERT_EQ(s.mode, 0);
    const int reduced_rank = s.ip[1];
    // The residual variance: the squared least-squares residual divided by the degrees of freedom,
    // ma minus the rank reported in ip[1].
    const double fac = s.rnorml * s.rnorml / (k.ma - reduced_rank);
    const Dense ref = reference_covariance(e, a, fac);
    for (int i = 1; i <= k.n; ++i) {
      for (int j = 1; j <= k.n; ++j) {
        EXPECT_NEAR(s.w(i, j), ref(i, j), 1e-10) << k.me << " " << k.rank << " " << i << "," << j;
      }
    }
  }
}

}  // namespace
