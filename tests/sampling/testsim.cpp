// A simulator for the tests, whose misbehaviour is chosen by the environment:
//   TREVO_TESTSIM          mode: ok (default), fail, nofile, empty, short, moved, missing, outside,
//                          naninput, nanoutput, junk, split, sleep, corner (output 1 gets a bump
//                          20 (x1 - 3)(x2 - 3) where both exceed 3), value=TEXT (TEXT stands for
//                          the first output of the first point), outdir (a directory stands at the
//                          output file's name), outnull (the output file is a link to /dev/null),
//                          allmissing (output 1 is the
//                          missing-value mark at every point; "missing" marks the first point only),
//                          wipe (the dot files of its working directory are removed first),
//                          hole (no record for a point where both x1 and x2 exceed 3)
//   TREVO_TESTSIM_OUTPUTS  outputs written per point (default 1); output k is x1^2 + 2 x2 + (k-1) x1
//   TREVO_TESTSIM_LOG      when set, each input file read is appended to this file
//   TREVO_TESTSIM_WHERE    when set, a line "<own working directory> <parent's working directory>"
//                          is appended to this file at every start
//   TREVO_TESTSIM_FAIL_AT  "N PATH [MODE]": the runs are counted in the file PATH, and from the
//                          N-th run on the simulator takes MODE (default fail: exit status 3);
//                          the mode nanlast writes a NaN for output 1 of the last point
// It reads input.txt and writes output.txt in its working directory, as TREVO expects.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string(fallback);
}

double output(const std::vector<double>& x, int k) {
  const double x1 = x.empty() ? 0.0 : x[0];
  const double x2 = x.size() > 1 ? x[1] : 0.0;
  return x1 * x1 + 2.0 * x2 + (k - 1) * x1;
}

}  // namespace

int main() {
  std::string mode = env("TREVO_TESTSIM", "ok");
  const int nout = std::atoi(env("TREVO_TESTSIM_OUTPUTS", "1").c_str());
  if (const char* where = std::getenv("TREVO_TESTSIM_WHERE")) {
    char own[4096] = {}, parent[4096] = {};
    const std::string link = "/proc/" + std::to_string(getppid()) + "/cwd";
    if (getcwd(own, sizeof own - 1) == nullptr || readlink(link.c_str(), parent, sizeof parent - 1) < 0) return 8;
    std::ofstream(where, std::ios::app) << own << ' ' << parent << '\n';
  }
  if (const char* fail_at = std::getenv("TREVO_TESTSIM_FAIL_AT")) {
    std::istringstream plan(fail_at);
    int n = 0;
    std::string counter, late_mode = "fail";
    plan >> n >> counter >> late_mode;
    int runs = 0;
    std::ifstream(counter) >> runs;
    std::ofstream(counter) << ++runs;
    if (runs >= n) mode = late_mode;
  }
  std::ifstream in("input.txt");
  if (!in) return 9;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (const char* log = std::getenv("TREVO_TESTSIM_LOG")) {
    std::ofstream l(log, std::ios::app);
    for (const auto& line : lines) l << line << '\n';
  }
  if (mode == "wipe") std::remove(".trevo-scratch");
  if (mode == "fail") return 3;
  if (mode == "nofile") return 0;
  if (mode == "sleep") usleep(300000);
  std::istringstream head(lines.empty() ? std::string() : lines[0]);
  int n = 0;
  head >> n;
  if (mode == "outdir") return mkdir("output.txt", 0755) == 0 ? 0 : 10;
  if (mode == "outnull") return symlink("/dev/null", "output.txt") == 0 ? 0 : 10;
  std::ofstream out("output.txt");
  if (mode == "empty") return 0;
  char buf[64];
  for (int p = 0; p < n && p + 1 < static_cast<int>(lines.size()); ++p) {
    if (mode == "short" && p >= 1) break;
    std::istringstream row(lines[static_cast<std::size_t>(p) + 1]);
    std::vector<double> x;
    for (double v; row >> v;) x.push_back(v);
    if (mode == "hole" && x.size() > 1 && x[0] > 3 && x[1] > 3) continue;
    if (mode == "moved" && !x.empty()) x[0] = std::round(x[0]);
    if (mode == "outside" && p == 0 && !x.empty()) x[0] += 1000.0;
    if (mode == "naninput" && p == 0 && !x.empty()) x[0] = NAN;
    const char* sep = mode == "split" ? ",\n " : " ";
    for (double v : x) {
      std::snprintf(buf, sizeof buf, "%.17g", v);
      out << buf << sep;
    }
    for (int k = 1; k <= nout; ++k) {
      double z = output(x, k);
      if (mode == "corner" && k == 1 && x.size() > 1 && x[0] > 3 && x[1] > 3) z += 20 * (x[0] - 3) * (x[1] - 3);
      if ((mode == "missing" && p == 0 && k == 1) || (mode == "allmissing" && k == 1)) z = -111111.0;
      if (mode == "nanoutput" && p == 0 && k == 1) z = NAN;
      if (mode == "nanlast" && p == n - 1 && k == 1) z = NAN;
      std::snprintf(buf, sizeof buf, "%.17g", z);
      if (mode.rfind("value=", 0) == 0 && p == 0 && k == 1) out << mode.substr(6) << ' ';
      else if (mode == "junk" && p == 1 && k == 1) out << "1.5x";
      else if (mode == "split") out << buf << (k < nout ? " ," : "   trailing words are ignored");
      else out << buf << ' ';
    }
    out << '\n';
  }
  return 0;
}
