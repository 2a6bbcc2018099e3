// The exhaustive enumeration's figures side by side in one run (bench/compare-targets runs it
// with R's leaps on the same data): at 40 candidates and 500 points, sizes 1-6 each from no
// model on one thread and then on every core, the plain enumeration (BIC; its first run in the
// process apart), the same with two group rules and under MADp (the largest error in percent),
// and bounded above with bounding points (each subset the kernel cannot pass over is fitted by
// the constrained fit; on every core the kernel judges the subsets on all of them);
// at 40 candidates and 5000 points (the benchmark's law at more points); and a whole enumeration
// of 16 points and 31 candidates with sizes up to the number of points on every core, as a run
// with few initial points asks for it. Writes each leaps problem (problem_<name>.txt: one point a
// line, the columns then z) and the times (times.txt: "<name> <seconds>") in the directory given.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "control/store.h"
#include "control/timers.h"
#include "modeling/enumerate.h"
#include "modeling/search.h"
#include "search_problem.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Sizes 1..6 of output 1, each from no model, on `threads` threads (0: every core, as a run
// has it), the Gram matrix formed once as in the size loop of a model build; the wall seconds.
double sizes_1_to_6(int threads = 1) {
  using namespace trv;
  Store& s = store();
  s.enum_threads = threads;
  const KeptGram kept(s);
  const auto start = Clock::now();
  for (int size = 1; size <= 6; ++size) {
    double metric = 1e31, meanerr = 1e31, sse = 1e31;
    bool failed = false;
    trvenum1(s, 1, size, metric, meanerr, sse, failed);
  }
  return seconds_since(start);
}

// Two group rules: at most one of the logarithms (group 1), and the logarithms and the
// exponentials (group 2) exclude each other.
bool add_group_rules() {
  using namespace trv;
  Store& s = store();
  s.ngroups = 2;
  if (s.grpsel.zero({2}) != 0 || s.grpbas.zero({2, s.nbas}) != 0 || s.grpgrp.zero({2, 2}) != 0 ||
      s.gcon_type.zero({2}) != 0 || s.gcon_group.zero({2}) != 0 || s.gcon_par.zero({2}) != 0 ||
      s.gcon_start.zero({2}) != 0 || s.hasgroupcon.zero({1}) != 0)
    return false;
  for (int j = 10; j <= 13; ++j) s.grpbas(1, j) = 1;
  for (int j = 14; j <= 17; ++j) s.grpbas(2, j) = 1;
  s.gcon_type(1) = 1;
  s.gcon_group(1) = 1;
  s.gcon_par(1) = 1;
  s.gcon_type(2) = 4;
  s.gcon_group(2) = 1;
  s.gcon_par(2) = 2;
  s.gcon_start(1) = 1;
  s.gcon_start(2) = 3;
  s.hasgroupcon(1) = 1;
  return true;
}

// Output 1 bounded above at the 90th percentile of its values, held there at 8 bounding points
// of the upper kind drawn in [2.5, 3]^4, where the law rises beyond that bound (as a run's
// bounding search leaves them after a model that broke it). Sizes of such an output go through
// the constrained fit.
bool add_zmax_bounds() {
  using namespace trv;
  Store& s = store();
  const int np = 8;
  std::vector<double> z;
  for (int i = 1; i <= s.ndata; ++i) z.push_back(s.zdata(i, 1));
  std::sort(z.begin(), z.end());
  if (s.constrained.zero({1}) != 0 || s.zmin.zero({1}) != 0 || s.zmax.zero({1}) != 0 ||
      s.zmax_given.zero({1}) != 0)
    return false;
  s.constrained(1) = 1;
  s.zmax(1) = z[z.size() * 9 / 10];
  s.zmax_given(1) = 1;
  s.crset.clear();
  s.crset.resize(1);
  CRELEM& r = s.crset[0];
  r.crndata = r.nalloc = np;
  if (r.crxij.zero({np, s.nbas}) != 0 || r.crxdata.zero({np, 4}) != 0 || r.crtype.zero({np}) != 0 ||
      r.crflag.zero({np}) != 0)
    return false;
  const std::vector<Basis> bases = candidates();
  std::mt19937_64 rng(90);
  std::uniform_real_distribution<double> u(2.5, 3);
  for (int q = 1; q <= np; ++q) {
    Input x{};
    for (int d = 0; d < 4; ++d) r.crxdata(q, d + 1) = x[static_cast<std::size_t>(d)] = u(rng);
    for (int j = 1; j <= s.nbas; ++j) r.crxij(q, j) = bases[static_cast<std::size_t>(j - 1)].value(x);
    r.crtype(q) = 2;
    r.crflag(q) = 2;
  }
  return true;
}

// The store with the benchmark's law at `points` points (the first 500 are the benchmark's
// data, the others drawn as its generator draws them) and `nbas` candidates.
bool prepare_points(int points, int nbas) {
  using namespace trv;
  if (!prepare(nbas)) return false;
  Store& s = store();
  const Data& d = data();
  std::mt19937_64 rng(5000);
  std::uniform_real_distribution<double> u(1, 3);
  std::normal_distribution<double> e(0, 1);
  std::vector<Input> x(d.x.begin(), d.x.end());
  std::vector<double> z(d.z.begin(), d.z.end());
  x.resize(static_cast<std::size_t>(points));
  z.resize(static_cast<std::size_t>(points));
  for (std::size_t i = d.z.size(); i < x.size(); ++i) {
    for (double& v : x[i]) v = u(rng);
    const double t = 3 + 2 * x[i][0] * x[i][0] - 1.5 * std::log(x[i][2]) + 0.5 * x[i][1] * x[i][3];
    z[i] = t * (1 + 0.01 * e(rng));
  }
  const std::vector<Basis> bases = candidates();
  s.ndata = points;
  if (s.xij.zero({points, nbas}) != 0 || s.zdata.zero({points, 1}) != 0 || s.simulated.zero({points, 1}) != 0 ||
      s.rows.zero({points}) != 0)
    return false;
  for (int i = 1; i <= points; ++i) {
    for (int j = 1; j <= nbas; ++j) s.xij(i, j) = bases[static_cast<std::size_t>(j - 1)].value(x[static_cast<std::size_t>(i - 1)]);
    s.zdata(i, 1) = z[static_cast<std::size_t>(i - 1)];
    s.simulated(i, 1) = 1;
    s.rows(i) = 1;
  }
  return true;
}

void write_problem(const std::string& dir, const std::string& name) {
  const trv::Store& s = trv::store();
  std::ofstream out(dir + "/problem_" + name + ".txt");
  out.precision(17);
  for (int i = 1; i <= s.ndata; ++i) {
    for (int j = 1; j <= s.nbas; ++j) out << s.xij(i, j) << ' ';
    out << s.zdata(i, 1) << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace trv;
  const std::string dir = argc > 1 ? argv[1] : ".";
  std::ofstream times(dir + "/times.txt");
  auto report = [&](const std::string& name, double t) {
    times << name << ' ' << t << '\n';
    std::cout << "  " << name << ": " << t << " s" << std::endl;
  };

  // Each case on one thread, then on every core (the run's default). The first enumeration of the
  // process also pays for what a process does once: the first touch of the memory the kernel
  // works in, and starting the threads of every core. It is shown apart (plain_40x500_first,
  // plain_40x500_all_first), and the plain figures the others are set beside are, as theirs,
  // those of a process that has enumerated before.
  if (!prepare_points(500, 40)) return 1;
  write_problem(dir, "40x500");
  times << "cores " << enumeration_cores() << '\n';
  report("plain_40x500_first", sizes_1_to_6());
  report("plain_40x500_all_first", sizes_1_to_6(0));
  report("plain_40x500", sizes_1_to_6());
  report("plain_40x500_all", sizes_1_to_6(0));
  if (!prepare_points(500, 40) || !add_group_rules()) return 1;
  report("groups_40x500", sizes_1_to_6());
  report("groups_40x500_all", sizes_1_to_6(0));
  if (!prepare_points(500, 40)) return 1;
  store().modeler = 8;
  report("madp_40x500", sizes_1_to_6());
  report("madp_40x500_all", sizes_1_to_6(0));

  // Bounded above, with bounding points: every subset the kernel cannot pass over is fitted by
  // the constrained fit, one at a time. Each is shown with the subsets the kernel judged and
  // those it left to the constrained fit, on one thread with the time of those fits (outside a
  // run, whose start binds the clock to its thread, the time on several threads is not kept).
  if (!prepare_points(500, 40) || !add_zmax_bounds()) return 1;
  for (const int threads : {1, 0}) {
    Store& s = store();
    s.trv_kernel_subsets = s.trv_kernel_refits = 0;
    s.trv_time_clr = 0;
    report(threads == 1 ? "zmax_40x500" : "zmax_40x500_all", sizes_1_to_6(threads));
    std::cout << "    judged " << s.trv_kernel_subsets << ", fitted " << s.trv_kernel_refits;
    if (threads == 1) std::cout << " in " << s.trv_time_clr << " s";
    std::cout << std::endl;
  }

  // At 5000 points the first enumeration also pays the first touch of the work arrays sized by
  // the points (taken zeroed from the system, they are written first here), shown apart as above.
  if (!prepare_points(5000, 40)) return 1;
  write_problem(dir, "40x5000");
  report("plain_40x5000_first", sizes_1_to_6());
  report("plain_40x5000", sizes_1_to_6());

  // 16 points, 31 candidates: every size up to 16 on every core, as the model building of a run
  // with 16 initial points does, each size's time beside. Size 16 (as many terms as points) ends
  // at its first subset that interpolates the points (an exact fit); it keeps a budget of 60 s of
  // processor time all the same.
  if (!prepare_points(16, 31)) return 1;
  {
    Store& s = store();
    s.enum_threads = 0;
    s.maxtime = 1e9;
    const KeptGram kept(s);
    double metric = 1e31, meanerr = 1e31, sse = 1e31, below = 0;
    const auto start = Clock::now();
    for (int size = 1; size <= 16 && s.trvstatus == 0; ++size) {
      if (size == 16) s.maxtime = trv_cpu_time() + 60;
      bool failed = false;
      const auto t = Clock::now();
      trvenum1(s, 1, size, metric, meanerr, sse, failed);
      std::cout << "    size " << size << ": " << seconds_since(t) << " s" << std::endl;
      if (size == 15) below = seconds_since(start);
    }
    report("below_31x16", below);
    report("whole_31x16", seconds_since(start));
    if (s.trvstatus != 0) std::cout << "  (size 16 ended by its budget, code " << s.trvstatus << ")" << std::endl;
  }
  return 0;
}
