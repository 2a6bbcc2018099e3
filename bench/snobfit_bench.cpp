// One request of the sampling method, as the program makes it in an adaptive step: a first call
// with all points so far (uniform in the unit box of 5 inputs, values of a smooth function with a
// bump), n + 6 points asked, p = 0.5, resolution 1e-5 of the box. Reports the time of the call at
// 1,000, 2,000 and 5,000 points and a checksum of the request, which a change that keeps the
// method's results must leave as it is.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/snobfit.h"
#include "sampling/snobfit/uniform.h"

namespace {

using namespace trv::snob;

constexpr int kInputs = 5;

double value(const DMat& x, int k) {
  double s = 0, bump = 0;
  for (int i = 1; i <= kInputs; ++i) {
    s += (x(k, i) - 0.3) * (x(k, i) - 0.3) * i;
    bump += (x(k, i) - 0.7) * (x(k, i) - 0.7);
  }
  return s - 2 * std::exp(-20 * bump);
}

// FNV-1a over the bytes of the request.
std::uint64_t checksum(const DMat& r) {
  std::uint64_t h = 1469598103934665603ULL;
  for (int q = 1; q <= r.rows(); ++q)
    for (int c = 1; c <= r.cols(); ++c) {
      const double v = r(q, c);
      unsigned char b[sizeof v];
      std::memcpy(b, &v, sizeof v);
      for (unsigned char byte : b) h = (h ^ byte) * 1099511628211ULL;
    }
  return h;
}

void BM_SnobfitRequest(benchmark::State& state) {
  const int npts = static_cast<int>(state.range(0)), n = kInputs;
  std::mt19937_64 gen(20261215);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  DMat x(npts, n), f(npts, 2);
  for (int k = 1; k <= npts; ++k) {
    for (int i = 1; i <= n; ++i) x(k, i) = unit(gen);
    f(k, 1) = value(x, k);
    f(k, 2) = 0;
  }
  DVec u(n), v(n), dx(n);
  for (int i = 1; i <= n; ++i) u(i) = 0, v(i) = 1, dx(i) = 1e-5;
  const std::string file =
      (std::filesystem::temp_directory_path() / ("snobfit_bench_" + std::to_string(::getpid()))).string();
  DMat request;
  int ifail = 0;
  for (auto _ : state) {
    snob_uniform_reset();
    Parameters params;
    params.create(u, v, n + 6, 0.5);
    request = DMat(n + 6, n + 2);
    DVec xbest(n);
    double fbest = 0;
    snobfit(file, x, f, params, request, xbest, fbest, ifail, &dx);
    benchmark::DoNotOptimize(request);
  }
  std::filesystem::remove(file);
  if (ifail != 0) state.SkipWithError("the request failed");
  state.SetLabel("request checksum " + std::to_string(checksum(request)));
}

BENCHMARK(BM_SnobfitRequest)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
