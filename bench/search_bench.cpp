// Exhaustive subset search: every subset of every size 1..6 over 23 and over 40 candidate bases
// of 4 inputs, 500 points, a true model of 4 terms with 1% noise (bench/data, made by
// generate_search_bench.py). Reports subsets fitted per second and the subset chosen at each size.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "control/store.h"
#include "search_problem.h"
#include "modeling/search.h"
#include "util/numfmt.h"

namespace {

void BM_EnumerateSizes1To6(benchmark::State& state) {
  using namespace trv;
  const int nbas = static_cast<int>(state.range(0));
  if (!prepare(nbas)) {
    state.SkipWithError("cannot set up the problem (bench/data/search_bench.dat)");
    return;
  }
  Store& s = store();
  const std::vector<Basis> bases = candidates();
  std::vector<std::string> chosen;
  long long subsets = 0;
  bool failed = false;
  for (auto _ : state) {
    chosen.clear();
    s.trv_nsubsets = 0;
    for (int size = 1; size <= 6; ++size) {
      double metric = 1e31, meanerr = 1e31, sse = 1e31;
      trvenum1(s, 1, size, metric, meanerr, sse, failed);
      std::ostringstream line;
      line << "  size " << size << ": BIC " << trim_blanks(format_g19(metric)) << ", SSE "
           << trim_blanks(format_g19(sse)) << ":";
      for (int j = 1; j <= nbas; ++j)
        if (s.best_choice(1, j)) line << ' ' << bases[j - 1].text;
      if (failed) line << "  (a fit failed: enumeration of this size ended early)";
      chosen.push_back(line.str());
    }
    subsets += s.trv_nsubsets;
  }
  state.counters["subsets"] = benchmark::Counter(static_cast<double>(subsets) / state.iterations());
  state.counters["subsets_per_s"] = benchmark::Counter(static_cast<double>(subsets), benchmark::Counter::kIsRate);
  std::cout << "Chosen subsets over " << nbas << " candidates (status " << s.trvstatus << "):\n";
  for (const std::string& line : chosen) std::cout << line << '\n';
  std::cout.flush();
  reset_store(s);
}

BENCHMARK(BM_EnumerateSizes1To6)->Arg(23)->Arg(40)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
