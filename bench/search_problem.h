#pragma once
// The problem of the subset-search benchmarks: 500 points of 4 inputs (bench/data, made by
// generate_search_bench.py) and up to 80 candidate bases built from them; the store set up with
// the first `nbas` candidates, all screened, and one output.
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "control/setters.h"
#include "control/store.h"

namespace {

using Input = std::array<double, 4>;

struct Basis {
  std::string text;
  std::function<double(const Input&)> value;
};

// The candidate bases in generation order: the first 23 are the constant, x, x^2, ln x, exp x
// and the pairwise products; 17 more powers and a product make 40; sines and cosines make 80.
std::vector<Basis> candidates() {
  std::vector<Basis> b;
  const auto name = [](const char* f, int i) { return std::string(f) + "(x" + std::to_string(i + 1) + ")"; };
  b.push_back({"1", [](const Input&) { return 1.0; }});
  for (int i = 0; i < 4; ++i) b.push_back({name("", i), [i](const Input& x) { return x[i]; }});
  for (int i = 0; i < 4; ++i) b.push_back({name("sq", i), [i](const Input& x) { return x[i] * x[i]; }});
  for (int i = 0; i < 4; ++i) b.push_back({name("ln", i), [i](const Input& x) { return std::log(x[i]); }});
  for (int i = 0; i < 4; ++i) b.push_back({name("exp", i), [i](const Input& x) { return std::exp(x[i]); }});
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      b.push_back({"x" + std::to_string(i + 1) + "*x" + std::to_string(j + 1),
                   [i, j](const Input& x) { return x[i] * x[j]; }});
  for (int i = 0; i < 4; ++i) b.push_back({name("cube", i), [i](const Input& x) { return x[i] * x[i] * x[i]; }});
  for (int i = 0; i < 4; ++i) b.push_back({name("inv", i), [i](const Input& x) { return 1 / x[i]; }});
  for (int i = 0; i < 4; ++i) b.push_back({name("sqrt", i), [i](const Input& x) { return std::sqrt(x[i]); }});
  for (int i = 0; i < 4; ++i) b.push_back({name("invsq", i), [i](const Input& x) { return 1 / (x[i] * x[i]); }});
  b.push_back({"x1*x2*x3*x4", [](const Input& x) { return x[0] * x[1] * x[2] * x[3]; }});
  // Beyond 40, sines and cosines of k x (k = 1..5): the smooth powers and logarithms above are
  // already close to dependent on [1, 3], and more of them make a set that leaps rejects as
  // linearly dependent.
  for (int i = 0; i < 4; ++i)
    for (int f = 1; f <= 5; ++f) {
      b.push_back({"sin(" + std::to_string(f) + "x" + std::to_string(i + 1) + ")",
                   [i, f](const Input& x) { return std::sin(f * x[i]); }});
      b.push_back({"cos(" + std::to_string(f) + "x" + std::to_string(i + 1) + ")",
                   [i, f](const Input& x) { return std::cos(f * x[i]); }});
    }
  return b;
}

struct Data {
  std::vector<Input> x;
  std::vector<double> z;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    std::ifstream in(std::string(TREVO_BENCH_DATA) + "/search_bench.dat");
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream is(line);
      Input x{};
      double z = 0;
      is >> x[0] >> x[1] >> x[2] >> x[3] >> z;
      out.x.push_back(x);
      out.z.push_back(z);
    }
    return out;
  }();
  return d;
}

// The store holds the points, the first `nbas` candidates (all screened) and one output; the fit
// chain is the program's default without the external optimizers.
bool prepare(int nbas) {
  using namespace trv;
  Store& s = store();
  reset_store(s);
  const Data& d = data();
  const int n = static_cast<int>(d.z.size());
  if (n == 0 || trv_set_int("noutputs", 1) != 0) return false;
  const std::vector<Basis> bases = candidates();
  s.ndata = n;
  s.nbas = nbas;
  s.nbas_usable = nbas;
  if (s.xij.zero({n, nbas}) != 0 || s.zdata.zero({n, 1}) != 0 || s.simulated.zero({n, 1}) != 0 ||
      s.rows.zero({n}) != 0 || s.screened.zero({nbas}) != 0 || s.best_choice.zero({1, nbas}) != 0 ||
      s.best_beta.zero({1, nbas}) != 0 || s.modelfound.zero({1}) != 0 || s.modelsize.zero({1}) != 0)
    return false;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= nbas; ++j) s.xij(i, j) = bases[j - 1].value(d.x[i - 1]);
    s.zdata(i, 1) = d.z[i - 1];
    s.simulated(i, 1) = 1;
    s.rows(i) = 1;
  }
  for (int j = 1; j <= nbas; ++j) s.screened(j) = 1;
  s.print_to_screen = false;
  s.olrpno = false;
  s.olrgms = false;
  s.modeler = 1;
  s.maxtime = 1e9;
  return true;
}

}  // namespace
