#pragma once
// The linearly constrained least-squares package and its error-message facility.
//
// LSEI finds x (N values) that satisfies E x = f (or minimises ||E x - f|| when the equality
// rows are contradictory), then G x >= h, and among those minimises ||A x - b||. The stages
// below it (LSI, LPDP, WNNLS with WNLSM and WNLIT, HFTI, H12) are usable on their own.
//
// Conventions shared by every routine: matrices are column-major with an explicit leading
// dimension and are indexed from 1 inside the routines; the caller supplies all storage (the
// routines never allocate); option vectors are linked lists in one double array (see LSEI);
// results come back in output arguments. Argument errors are reported through XERROR/XERRWV.
// All state (machine precision, the facility's tables) is static: not reentrant.
#include <functional>
#include <string_view>

namespace trv {

// ---------------------------------------------------------------------------------------
// Error-message facility.
//
// Messages carry an error number NERR (nonzero) and a level: -1 warning printed once,
// 0 warning, 1 recoverable error, 2 fatal error. With the initial control flag (2) every
// level-1 and level-2 message is printed and then stops the program. Output goes to numbered
// units; this program has one output stream, the console, and every unit number writes there.

// What stopping the program means. The default flushes the console and ends the process with
// exit status 1, so that a script can tell the failure from a normal end. Tests install a
// handler that throws. A handler that returns lets the routine go on as after a recoverable
// error: it returns to its caller with its error result (MODE) set.
using XerStopHandler = std::function<void()>;
// Installs a handler (an empty one restores the default); returns the previous one.
XerStopHandler set_xer_stop_handler(XerStopHandler handler);

// The facility as at the start of a process: control table, message counts and summary. Every
// run starts from here, so that a host's run prints what a fresh process would.
void xer_reset();

// The stop as an exception, for library use, where the host process must go on.
struct NumericalStop {};
// For its lifetime a stop throws NumericalStop (the message is printed first, as always); the
// handler before it comes back at its end.
class NumericalStopThrows {
 public:
  NumericalStopThrows();
  ~NumericalStopThrows();
  NumericalStopThrows(const NumericalStopThrows&) = delete;
  NumericalStopThrows& operator=(const NumericalStopThrows&) = delete;

 private:
  XerStopHandler previous_;
};

// MESSG holds the text; NMESSG is its length in characters (at most MESSG.size() is used).
void XERROR(std::string_view MESSG, int NMESSG, int NERR, int LEVEL);
// As XERROR, with NI (0..2) integers and NR (0..2) single-precision reals printed after it.
void XERRWV(std::string_view MESSG, int NMESSG, int NERR, int LEVEL, int NI, int I1, int I2, int NR,
            float R1, float R2);
// Prints the text, in lines of 72 characters each preceded by a blank, on every unit.
void XERPRT(std::string_view MESSG, int NMESSG);
// NMESSG > 0: records the message and returns its count; 0: prints and clears the summary;
// -1: prints it and keeps it.
void XERSAV(std::string_view MESSG, int NMESSG, int NERR, int LEVEL, int& ICOUNT);
void XERDMP();                                    // prints and clears the summary
void XERABT(std::string_view MESSG, int NMESSG);  // stops the program (prints nothing)
void XERCLR();                                    // current error number := 0
int NUMXER(int& NERR);                            // NERR := current error number, also returned
void XERMAX(int MAX);                             // how often one message is printed at most
void XGETF(int& KONTRL);                          // the control flag, -2..2
void XSETF(int KONTRL);
void XGETUN(int& IUNIT);           // the first output unit (0 = I1MACH(4))
void XSETUN(int IUNIT);            // one output unit
void XGETUA(int* IUNITA, int& N);  // the N output units (N <= 5)
void XSETUA(const int* IUNITA, int N);
// Entry IWHICH (1..9) of the control table as it was; stores IVALUE there when ISET.
int J4SAVE(int IWHICH, int IVALUE, bool ISET);
// The lowest N decimal digits of IVALUE (>= 0), right-justified with leading zeros, one digit
// per storage word of four characters (the digit and three blanks): IFMT needs 4 N characters.
void S88FMT(int N, int IVALUE, char* IFMT);
// Integer machine constants 1..16 (units, word sizes, integer and floating-point limits).
int I1MACH(int I);

// ---------------------------------------------------------------------------------------
// Householder transformations and rank-revealing least squares.

// One Householder transformation: MODE 1 constructs it from U (pivot LPIVOT, zeroed range
// L1..M, elements read with stride IUE) and applies it, MODE 2 applies one constructed
// earlier (UP from the construction). Element i of vector j of CC is at
// CC[(i-1)*ICE + (j-1)*ICV]; NCV vectors are transformed.
void H12(int MODE, int LPIVOT, int L1, int M, double* U, int IUE, double& UP, double* CC, int ICE,
         int ICV, int NCV);
// Least squares with column pivoting and pseudorank (|diagonal| > TAU): A (MDA by N) is
// overwritten by the factorisation, B (MDB by NB, max(M, N) rows) by the minimal-length
// solutions. H and G need N elements, IP min(M, N).
void HFTI(double* A, int MDA, int M, int N, double* B, int MDB, int NB, double TAU, int& KRANK,
          double* RNORM, double* H, double* G, int* IP);
double DIFF(double X, double Y);  // X - Y, kept out of line for the length test of HFTI

// ---------------------------------------------------------------------------------------
// Weighted nonnegative least squares with equality rows: minimise ||A x - b|| subject to
// E x = f, with x(L+1..N) >= 0. W (MDW by N+1) holds (E f) in rows 1..ME and (A b) in rows
// ME+1..ME+MA. IWORK(1) = LW >= ME+MA+5N and IWORK(2) = LIW >= ME+MA+N (values <= 0 skip the
// checks). MODE: 0 solved, 1 iteration limit reached, 2 usage error.
void WNNLS(double* W, int MDW, int ME, int MA, int N, int L, const double* PRGOPT, double* X,
           double& RNORM, int& MODE, int* IWORK, double* WORK);
// The iteration of WNNLS over its split work arrays.
void WNLSM(double* W, int MDW, int ME, int MA, int N, int L, const double* PRGOPT, double* X,
           double& RNORM, int& MODE, int* IPIVOT, int* ITYPE, double* WD, double* H, double* SCALE,
           double* Z, double* TEMP, double* D);
// Initial triangularisation of WNLSM. IREC holds ME, ME+1, KRANK, KRANK+1, NSOLN, NIV, NIV+1,
// min(M, L); RREC holds ALSQ, EANORM, TAU.
void WNLIT(double* W, int MDW, int M, int N, int L, int* IPIVOT, int* ITYPE, double* H,
           double* SCALE, double& RNORM, int* IREC, const double* RREC, bool& DONE);

// ---------------------------------------------------------------------------------------
// The linearly constrained solver.
//
// W (MDW by N+1, MDW >= ME+MA+MG): rows (E f), then (A b), then (G h) meaning G x >= h.
// PRGOPT: linked option list; PRGOPT(1) = 1 for none. Keys: 1 covariance, 2 column scaling by
// inverse norms, 3 given column scale factors, 4 rank tolerance of the equality rows, 5 rank
// tolerance of the least-squares rows, 6..9 those of WNNLS.
// WS needs 2(ME+N) + max(MA+MG, N) + (MG+2)(N+7) elements, IP MG+2N+2; IP(1) and IP(2) give
// those lengths on entry (values <= 0 skip the checks). On return IP(1) is the rank of the
// equality rows, IP(2) that of the reduced least-squares rows, IP(3) the elements of WS used.
// MODE: 0 solved; 1 equalities contradictory; 2 inequalities contradictory; 3 both;
// 4 usage error. RNORME = ||E x - f||, RNORML = ||A x - b||.
void LSEI(double* W, int MDW, int ME, int MA, int MG, int N, const double* PRGOPT, double* X,
          double& RNORME, double& RNORML, int& MODE, double* WS, int* IP);
// Least squares with inequality constraints: rows 1..MA (A b), rows MA+1..MA+MG (G h).
// MODE 0 solved, 2 inequalities contradictory. IP(1) = rank of A, IP(2) = WS elements used.
void LSI(double* W, int MDW, int MA, int MG, int N, const double* PRGOPT, double* X, double& RNORM,
         int& MODE, double* WS, int* IP);
// Least projected distance: minimise ||w|| subject to G w + H z >= y, A = (G H y) of M rows.
// MODE 1 solved, 2 constraints inconsistent. WS needs M(N+1) + 2(N+1) + 6M, IS M+N+1.
void LPDP(double* A, int MDA, int M, int N1, int N2, const double* PRGOPT, double* X, double& WNORM,
          int& MODE, double* WS, int* IS);

}  // namespace trv
