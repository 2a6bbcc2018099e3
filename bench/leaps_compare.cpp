// Side-by-side with R's leaps (run by bench/compare-leaps): for 40 and 80 candidate columns of the
// benchmark problem, writes the columns and the output (problem_<n>.txt: one point a line, the
// columns then z) and TREVO's enumeration of every size 1..6 with BIC on one thread and on all
// cores (trevo_<n>.txt: "seconds <threads> <s>" lines, then "size <s> <columns...>" with the
// 1-based columns of the best subset of each size). --reference fits every subset through the
// least-squares chain instead of the Gram kernel; --verbose prints each size's time and counts;
// --threads=N runs the second enumeration on N threads instead of all cores; --columns=40 or 80
// runs one problem only.
#include <chrono>
#include <thread>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "control/store.h"
#include "modeling/search.h"
#include "search_problem.h"

namespace {

// Sizes 1..6, each from no model; returns the wall seconds and leaves the chosen subsets in `chosen`.
double enumerate(int nbas, trv::EnumPath path, int threads, std::vector<std::vector<int>>& chosen, bool verbose) {
  using namespace trv;
  Store& s = store();
  s.enum_path = path;
  s.enum_threads = threads;
  chosen.clear();
  const auto start = std::chrono::steady_clock::now();
  for (int size = 1; size <= 6; ++size) {
    double metric = 1e31, meanerr = 1e31, sse = 1e31;
    bool failed = false;
    const auto begin = std::chrono::steady_clock::now();
    const long long scanned = s.trv_kernel_subsets, refits = s.trv_kernel_refits;
    trvenum1(s, 1, size, metric, meanerr, sse, failed);
    if (verbose)
      std::cout << "  size " << size << ": " << std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()
                << " s, " << s.trv_kernel_subsets - scanned << " subsets scanned by the kernel, "
                << s.trv_kernel_refits - refits << " of them through the chain" << std::endl;
    std::vector<int> subset;
    for (int j = 1; j <= nbas; ++j)
      if (s.best_choice(1, j)) subset.push_back(j);
    chosen.push_back(subset);
    for (int j = 1; j <= nbas; ++j) s.best_choice(1, j) = 0;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace trv;
  std::string dir = ".";
  EnumPath path = EnumPath::automatic;
  bool verbose = false;  // the time and the kernel's counts of every size
  int threads = 0;       // of the second run (0: all cores)
  int only = 0;          // one of the two problems (for profiling)
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--reference") path = EnumPath::reference;
    else if (arg == "--verbose") verbose = true;
    else if (arg.rfind("--threads=", 0) == 0) threads = std::stoi(arg.substr(10));
    else if (arg.rfind("--columns=", 0) == 0) only = std::stoi(arg.substr(10));
    else dir = arg;
  }
  for (const int nbas : {40, 80}) {
    if (only != 0 && nbas != only) continue;
    if (!prepare(nbas)) {
      std::cerr << "cannot set up the problem (bench/data/search_bench.dat)\n";
      return 1;
    }
    Store& s = store();
    {
      std::ofstream out(dir + "/problem_" + std::to_string(nbas) + ".txt");
      out.precision(17);
      for (int i = 1; i <= s.ndata; ++i) {
        for (int j = 1; j <= nbas; ++j) out << s.xij(i, j) << ' ';
        out << s.zdata(i, 1) << '\n';
      }
    }
    std::ofstream out(dir + "/trevo_" + std::to_string(nbas) + ".txt");
    std::vector<std::vector<int>> chosen, chosen_all;
    const double one = enumerate(nbas, path, 1, chosen, verbose);
    out << "seconds 1 " << one << '\n';
    const double all = enumerate(nbas, path, threads, chosen_all, verbose);
    out << "seconds " << (threads > 0 ? static_cast<unsigned>(threads) : std::thread::hardware_concurrency()) << ' ' << all
        << '\n';
    for (size_t size = 0; size < chosen.size(); ++size) {
      out << "size " << size + 1;
      for (const int j : chosen[size]) out << ' ' << j;
      out << '\n';
    }
    out << "threads_agree " << (chosen == chosen_all ? "yes" : "no") << '\n';
    std::cout << nbas << " candidates: TREVO " << one << " s on one thread, " << all << " s on all cores ("
              << s.trv_kernel_refits << " subsets handed to the chain in the last run)\n";
  }
  return 0;
}
