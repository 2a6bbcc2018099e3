// Test helper for the Octave run of the exchange script: the test's snobfit.m writes its
// arguments into a call file and runs this program, which hands them to TREVO's sampling method
// and writes the requested points back for snobfit.m to return.
//
// Call file (blank-separated numbers, %.17g): the state file name on the first line; then
// fresh (1 with the resolution, 0 for a continuation), n, m, nreq, p; u (n); v (n); dx (n, only
// when fresh); m rows of x (n each); m rows of f (2 each).
// Reply file: ifail, the number of points k, then k rows of n + 2 values.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/snobfit.h"
#include "sampling/snobfit/state.h"

int main(int argc, char** argv) {
  using namespace trv::snob;
  if (argc != 3) return 2;
  std::ifstream in(argv[1]);
  std::string file;
  int fresh = 0, n = 0, m = 0, nreq = 0;
  double p = 0;
  if (!std::getline(in, file) || !(in >> fresh >> n >> m >> nreq >> p) || n < 1 || m < 0 || nreq < 0) return 3;
  DVec u(n), v(n), dx(n);
  DMat x(m, n), f(m, 2);
  for (int j = 1; j <= n; ++j) in >> u(j);
  for (int j = 1; j <= n; ++j) in >> v(j);
  if (fresh) {
    for (int j = 1; j <= n; ++j) in >> dx(j);
  }
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) in >> x(i, j);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= 2; ++j) in >> f(i, j);
  if (!in) return 4;
  Parameters params;
  params.create(u, v, nreq, p);
  DMat request(nreq, n + 2);
  DVec xbest(n);
  double fbest = 0;
  int ifail = 0;
  snobfit(file, x, f, params, request, xbest, fbest, ifail, fresh ? &dx : nullptr);
  int k = 0;
  for (int q = 1; q <= request.rows(); ++q) k += request(q, n + 1) != kRemoved;
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) return 5;
  std::fprintf(out, "%d %d\n", ifail, ifail == 0 ? k : 0);
  for (int q = 1; q <= request.rows() && ifail == 0; ++q) {
    if (request(q, n + 1) == kRemoved) continue;
    for (int j = 1; j <= n + 2; ++j) std::fprintf(out, "%.17g ", request(q, j));
    std::fprintf(out, "\n");
  }
  return std::fclose(out) == 0 ? 0 : 5;
}
