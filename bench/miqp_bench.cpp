// Best subset through the optimizer program's convex MIQP back end (Bonmin B-BB) against full
// enumeration of the same subsets: 15, 20 and 30 candidate bases, at most 3, 4 or 5 terms,
// 60 points, a true model of 3 bases with noise, BIC. Each run reports its time, the enumeration's
// time, whether the chosen subsets agree, and the two objective values.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "model.h"
#include "pno_reader.h"
#include "solvers/pno_fixture.h"

namespace {

using trv::test::Data;

double sse_of(const Data& d, const std::vector<int>& s) {
  const std::size_t k = s.size();
  std::vector<double> a(k * (k + 1), 0.0);
  for (int i = 0; i < d.n; ++i) {
    for (std::size_t r = 0; r < k; ++r) {
      for (std::size_t c = 0; c < k; ++c) a[r * (k + 1) + c] += d.at(i, s[r]) * d.at(i, s[c]);
      a[r * (k + 1) + k] += d.at(i, s[r]) * d.z[static_cast<std::size_t>(i)];
    }
  }
  for (std::size_t c = 0; c < k; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < k; ++r)
      if (std::fabs(a[r * (k + 1) + c]) > std::fabs(a[p * (k + 1) + c])) p = r;
    for (std::size_t q = 0; q <= k; ++q) std::swap(a[c * (k + 1) + q], a[p * (k + 1) + q]);
    for (std::size_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const double f = a[r * (k + 1) + c] / a[c * (k + 1) + c];
      for (std::size_t q = 0; q <= k; ++q) a[r * (k + 1) + q] -= f * a[c * (k + 1) + q];
    }
  }
  double e = 0.0;
  for (int i = 0; i < d.n; ++i) {
    double v = d.z[static_cast<std::size_t>(i)];
    for (std::size_t r = 0; r < k; ++r) v -= a[r * (k + 1) + k] / a[r * (k + 1) + r] * d.at(i, s[r]);
    e += v * v;
  }
  return e;
}

// All subsets of at most `it` of the p bases, recursively.
void enumerate(const Data& d, double sigma, int it, int from, std::vector<int>& s, double& best,
               std::vector<int>& arg) {
  const double v = (s.empty() ? [&] { double e = 0; for (double z : d.z) e += z * z; return e; }() : sse_of(d, s)) / sigma +
                   std::log(static_cast<double>(d.n)) * static_cast<double>(s.size());
  if (v < best) {
    best = v;
    arg = s;
  }
  if (static_cast<int>(s.size()) == it) return;
  for (int j = from; j < d.p; ++j) {
    s.push_back(j);
    enumerate(d, sigma, it, j + 1, s, best, arg);
    s.pop_back();
  }
}

void BM_BestSubsetMiqp(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  const int it = static_cast<int>(state.range(1));
  const Data d = trv::test::make_data(60, p, 17, {{0, 1.5}, {p / 2, -0.8}, {p - 1, 0.6}}, 0.3);
  trv::test::SubsetCase c{trv::test::Crit::bic, it, 0.01};
  const std::string text = trv::test::surrogate_text(d, c);
  // The file asks for gaps of 1e-9; the benchmark uses TREVO's default gaps of 1e-3.
  std::string t = text;
  for (const char* key : {" epsa: ", " epsr: "}) {
    const auto at = t.find(key);
    t.replace(at, t.find(';', at) - at, std::string(key) + "0.001 ");
  }
  std::vector<int> chosen;
  double objective = 0.0;
  int status = 0;
  for (auto _ : state) {
    trv::solver::Model m;
    trv::perno::ReadError e;
    trv::perno::read_model(t, m, e);
    const trv::solver::Result r = trv::solver::solve(m);
    status = static_cast<int>(r.status);
    chosen.clear();
    if (!r.solutions.empty()) {
      objective = r.solutions[0].objective;
      for (int j = 0; j < p; ++j)
        if (r.solutions[0].x[static_cast<std::size_t>(j)] > 0.5) chosen.push_back(j);
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  double best = std::numeric_limits<double>::infinity();
  std::vector<int> s, arg;
  enumerate(d, c.sigma, it, 0, s, best, arg);
  state.counters["enum_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["status"] = status;
  state.counters["match"] = chosen == arg ? 1 : 0;
  state.counters["obj"] = objective;
  state.counters["enum_obj"] = best;
}

BENCHMARK(BM_BestSubsetMiqp)
    ->ArgsProduct({{15, 20, 30}, {3, 5}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
