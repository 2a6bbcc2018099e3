#pragma once
// Small best-subset and least-squares problems written in the optimizer input language exactly
// in the line forms TREVO's writers use, with the data the tests' oracles need.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model.h"

namespace trv::test {

// A list-line real: 15 significant digits, fixed or exponent form.
inline std::string lr(double v) {
  char b[64];
  const double a = std::fabs(v);
  if (a >= 0.1 && a < 1e15) std::snprintf(b, sizeof b, "  %.15g  ", v);
  else std::snprintf(b, sizeof b, "  %.15E  ", v);
  return b;
}
inline std::string li(long v) {
  char b[32];
  std::snprintf(b, sizeof b, "%12ld", v);
  return b;
}

// Deterministic data: n points, p candidate bases, an output made of a few of them plus noise.
struct Data {
  int n = 0, p = 0;
  std::vector<double> x;  // n by p, row-major
  std::vector<double> z;
  double at(int i, int j) const { return x[static_cast<std::size_t>(i * p + j)]; }
};

inline Data make_data(int n, int p, uint64_t seed, std::vector<std::pair<int, double>> truth, double noise) {
  Data d;
  d.n = n;
  d.p = p;
  uint64_t s = seed * 2654435761u + 12345;
  auto u = [&] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < p; ++j) d.x.push_back(0.2 + 1.8 * u());
    double z = 0.0;
    for (const auto& [j, b] : truth) z += b * d.at(i, j);
    d.z.push_back(z + noise * (u() - 0.5));
  }
  return d;
}

enum class Crit { bic, mse, madp };

struct SubsetCase {
  Crit crit = Crit::bic;
  int it = 2;
  double sigma = 1.0;
  double bound = 100.0;
  double convpen = 0.0;       // MADp penalty per term
  double cutoff = INFINITY;   // written when finite (criteria with an equality count)
  bool equality = false;      // cardinality "==" instead of "<="
};

// The best-subset file ("surrogate.pno") for squared error (BIC: error / sigma + ln(n) per term;
// MSE: the error alone, "==" count) or MADp (largest relative deviation in percent + penalty).
inline std::string surrogate_text(const Data& d, const SubsetCase& c) {
  std::string t = "// file written by TREVO\n\nOPTIONS{\nallowcplex: 0;\nprlevel: 0;\n";
  if (std::isfinite(c.cutoff)) t += " cutoff: " + lr(c.cutoff) + " ;\n";
  t += " epsa: " + lr(1e-9) + " ;\n epsr: " + lr(1e-9) + " ;\n maxtime: " + lr(100) + " ;\n";
  t += " AbsIntFeasTol: 1e-12;\n RelIntFeasTol: 0;\n}\n\n \nBINARY_VARIABLES \n";
  for (int j = 1; j <= d.p; ++j) t += (j == 1 ? "   trv_y_" : " , trv_y_") + std::to_string(j) + "\n";
  t += " ;\n \n";
  if (c.crit == Crit::madp) t += " POSITIVE_VARIABLES \n trv_mad\n ;\n";
  t += " \nVARIABLES \n";
  for (int j = 1; j <= d.p; ++j) t += (j == 1 ? "   trv_beta_" : " , trv_beta_") + std::to_string(j) + "\n";
  t += " ;\n \nLOWER_BOUNDS{\n";
  for (int j = 1; j <= d.p; ++j) t += "    trv_beta_" + std::to_string(j) + ": " + lr(-c.bound) + " ;\n";
  t += " }\n \nUPPER_BOUNDS{\n";
  for (int j = 1; j <= d.p; ++j) t += "    trv_beta_" + std::to_string(j) + ": " + lr(c.bound) + " ;\n";
  t += "}\n\nEQUATIONS \n trv_eq1\n";
  for (int j = 1; j <= d.p; ++j) t += " , trv_eq2_" + std::to_string(j) + "\n , trv_eq3_" + std::to_string(j) + "\n";
  if (c.crit == Crit::madp) {
    for (int i = 1; i <= d.n; ++i) t += ", trv_erra1_" + std::to_string(i) + "\n, trv_errb1_" + std::to_string(i) + "\n";
  }
  t += " ;\n\ntrv_eq1: \n";
  for (int j = 1; j <= d.p; ++j) t += (j == 1 ? "   trv_y_" : " + trv_y_") + std::to_string(j) + "\n";
  t += std::string(c.equality ? " == " : " <= ") + li(c.it) + " ;\n";
  for (int j = 1; j <= d.p; ++j) {
    const std::string s = std::to_string(j);
    t += " trv_eq2_" + s + ": (" + lr(-c.bound) + ") * trv_y_" + s + " - trv_beta_" + s + " <= 0 ;\n";
    t += " trv_eq3_" + s + ":  trv_beta_" + s + " - ( " + lr(c.bound) + ") * trv_y_" + s + " <= 0 ;\n";
  }
  auto terms = [&](int i) {
    std::string r;
    for (int j = 1; j <= d.p; ++j) r += " + (" + lr(d.at(i, j - 1)) + ") * trv_beta_" + std::to_string(j) + "\n";
    return r;
  };
  if (c.crit == Crit::madp) {
    for (int i = 0; i < d.n; ++i) {
      const std::string s = std::to_string(i + 1);
      const double a = std::fabs(d.z[static_cast<std::size_t>(i)]);
      t += " trv_erra1_" + s + ": ( " + lr(d.z[static_cast<std::size_t>(i)]) + " - (\n" + terms(i) + " ) ) /" + lr(a) + "* 100 <= trv_mad ;\n";
      t += " trv_errb1_" + s + ": ( " + lr(-d.z[static_cast<std::size_t>(i)]) + "\n" + terms(i) + " ) /" + lr(a) + "* 100 <= trv_mad;\n";
    }
    t += "\nOBJ: minimize \n trv_mad \n";
    if (c.convpen <= 0.0) {
      t += " ; \n";
    } else {
      t += " + " + lr(c.convpen) + " * (\n";
      for (int j = 1; j <= d.p; ++j) t += " + trv_y_" + std::to_string(j) + "\n";
      t += " ) ;\n";
    }
    return t;
  }
  t += "\nOBJ: minimize \n";
  if (c.crit == Crit::bic) t += "( \n";
  for (int i = 0; i < d.n; ++i) {
    t += std::string(i == 0 ? "   ((" : " + ((") + lr(d.z[static_cast<std::size_t>(i)]) + ") - (\n" + terms(i) + " ) ) ^2\n";
  }
  if (c.crit == Crit::bic) {
    t += " )\n / " + lr(c.sigma) + " + \n " + lr(std::log(static_cast<double>(d.n))) + " * ( \n";
    for (int j = 1; j <= d.p; ++j) t += " + trv_y_" + std::to_string(j) + "\n";
    t += " ) ;\n";
  } else {
    t += " ;\n";
  }
  return t;
}

// The bases (0-based) whose binary "trv_y_<j>" is 1 at x.
inline std::vector<int> chosen(const solver::Model& m, const std::vector<double>& x) {
  std::vector<int> s;
  for (std::size_t j = 0; j < m.vars.size(); ++j) {
    if (m.vars[j].name.rfind("trv_y_", 0) == 0 && x[j] > 0.5) s.push_back(std::stoi(m.vars[j].name.substr(6)) - 1);
  }
  return s;
}

// The least-squares file ("olr.pno") for the chosen bases.
inline std::string olr_text(const Data& d, const std::vector<int>& chosen) {
  std::string t = "OPTIONS {\nallowcplex: 0;\nprlevel: 0;\n epsa : " + lr(0.0010000000474974513) +
                  " ;\n epsr : " + lr(0.0010000000474974513) + " ;\n maxtime : " + lr(999) + " ;\n}\nVARIABLES \n";
  for (std::size_t k = 0; k < chosen.size(); ++k) t += (k == 0 ? " beta_" : " , beta_") + std::to_string(chosen[k]) + "\n";
  t += " ;\nOBJ: minimize \n";
  for (int i = 0; i < d.n; ++i) {
    t += " + ( \n";
    for (int j : chosen) t += " + (" + lr(d.at(i, j - 1)) + ") * beta_" + std::to_string(j) + "\n";
    t += " - ( " + lr(d.z[static_cast<std::size_t>(i)]) + " ) )^2\n";
  }
  return t + " ;\n";
}

}  // namespace trv::test

namespace trv::test {

// The bounding-search file ("conreg.pno"): the inputs with their ranges, trv_z defined by the
// model text, the bound on trv_z ("below" a lower one, else an upper one), minimise or maximise.
struct BoxCase {
  std::vector<std::string> labels;
  std::vector<double> lo, hi;
  std::string model;
  bool maximize = true;
  double bound = 0.0;  // maximise: trv_z >= bound; minimise: trv_z <= bound
  int numsol = 1;
  double maxtime = 100.0;
  double epsr = 0.05;
};

inline std::string conreg_text(const BoxCase& c) {
  std::string t = "\nOPTIONS{\nallowcplex: 0;\nprlevel: 0;\nepsr: " + lr(c.epsr) + ";\n maxtime: " + lr(c.maxtime) +
                  " ;\nNumSol: " + std::to_string(c.numsol) + ";\nisoltol: 0.01;\n}\n\n \nVARIABLE trv_z\n";
  for (const auto& l : c.labels) t += " ,\n" + l + "\n";
  t += " ;\n \nLOWER_BOUNDS{\n";
  for (std::size_t d = 0; d < c.labels.size(); ++d) t += " " + c.labels[d] + ": " + lr(c.lo[d]) + " ;\n";
  if (c.maximize) t += " trv_z : " + lr(c.bound) + " ;\n";
  t += " }\n \nUPPER_BOUNDS{\n";
  for (std::size_t d = 0; d < c.labels.size(); ++d) t += " " + c.labels[d] + ": " + lr(c.hi[d]) + " ;\n";
  if (!c.maximize) t += " trv_z : " + lr(c.bound) + " ;\n";
  t += " }\n \n EQUATION trv_defz; \n \n trv_defz: - trv_z + \n" + c.model + "\n == 0;\n\n";
  t += c.maximize ? "OBJ: maximize trv_z;\n" : "OBJ: minimize trv_z;\n";
  return t;
}

}  // namespace trv::test
