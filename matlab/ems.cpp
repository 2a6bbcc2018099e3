#include "matlab/ems.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "util/files.h"
#include "sampling/free_format.h"

namespace trv::matlab {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

struct Line {
  std::string text;
  int number = 0;
};

// The blank-separated fields of a line with the column each starts in.
struct Field {
  std::string text;
  int column;
};
std::vector<Field> fields(const std::string& t) {
  std::vector<Field> out;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && is_blank(t[i])) ++i;
    const std::size_t b = i;
    while (i < t.size() && !is_blank(t[i])) ++i;
    if (i > b) out.push_back({t.substr(b, i - b), static_cast<int>(b) + 1});
  }
  return out;
}

class Parser {
 public:
  Parser(const std::string& text, EmsError& err) : err_(err) {
    std::istringstream in(text);
    std::string l;
    int n = 0;
    while (std::getline(in, l)) lines_.push_back({l, ++n});
  }

  bool next(Line& l, const char* what) {
    if (pos_ >= lines_.size()) {
      return fail(static_cast<int>(lines_.size()) + 1, 1, std::string("missing line: ") + what);
    }
    l = lines_[pos_++];
    return true;
  }
  // The first `finite` of the values kept must be finite numbers.
  bool numbers(const char* what, std::size_t least, std::vector<double>& v, std::size_t keep, std::size_t finite = 0) {
    Line l;
    if (!next(l, what)) return false;
    const std::vector<Field> f = fields(l.text);
    if (f.size() < least) {
      return fail(l.number, static_cast<int>(l.text.size()) + 1,
                  std::string(what) + ": " + std::to_string(least) + " numbers expected, " +
                      std::to_string(f.size()) + " found");
    }
    v.assign(keep, 0.0);
    for (std::size_t k = 0; k < keep; ++k) {
      if (!parse_free_real(f[k].text, v[k])) return fail(l.number, f[k].column, std::string(what) + ": not a number: " + f[k].text);
      if (k < finite && !std::isfinite(v[k]))
        return fail(l.number, f[k].column, std::string(what) + ": not a finite number: " + f[k].text);
    }
    return true;
  }
  bool real(const char* what, double& x) {
    std::vector<double> v;
    const std::size_t at = pos_;
    if (!numbers(what, 1, v, 1)) return false;
    if (fields(lines_[at].text).size() != 1) return fail(lines_[at].number, 1, std::string(what) + ": one number expected");
    x = v[0];
    return true;
  }
  // A whole number from `least` to `most`; `why` (when given) says where the most comes from.
  bool count(const char* what, int least, int& n, double most = 1e9, const std::string& why = "") {
    double x = 0.0;
    const std::size_t at = pos_;
    if (!real(what, x)) return false;
    if (!(x == std::floor(x)) || x < least || x > most) {
      return fail(lines_[at].number, fields(lines_[at].text)[0].column,
                  std::string(what) + ": a whole number of at least " + std::to_string(least) +
                      (why.empty() ? std::string() : " and at most " + std::to_string(static_cast<long long>(most)) + why) +
                      " expected");
    }
    n = static_cast<int>(x);
    return true;
  }
  // The line's text without its leading and trailing blanks; `column` where it starts.
  bool text(const char* what, std::string& t, int* column = nullptr) {
    Line l;
    if (!next(l, what)) return false;
    std::size_t b = 0, e = l.text.size();
    while (b < e && is_blank(l.text[b])) ++b;
    while (e > b && is_blank(l.text[e - 1])) --e;
    t = l.text.substr(b, e - b);
    if (column) *column = static_cast<int>(b) + 1;
    return true;
  }
  int line() const { return static_cast<int>(pos_); }
  bool fail(int line, int column, std::string message) {
    err_ = {line, column, std::move(message)};
    return false;
  }

 private:
  std::vector<Line> lines_;
  std::size_t pos_ = 0;
  EmsError& err_;
};

}  // namespace

bool read_ems_input(const std::string& text, EmsInput& in, EmsError& err) {
  Parser p(text, err);
  if (!p.count("ndata", 0, in.ndata) || !p.count("ninputs", 1, in.ninputs)) return false;
  const auto n = static_cast<std::size_t>(in.ninputs);
  if (!p.numbers("xmin", n, in.xmin, n) || !p.numbers("xmax", n, in.xmax, n)) return false;
  // The sampling method needs a box it can sample: finite bounds a finite width apart.
  for (std::size_t j = 0; j < n; ++j) {
    if (!std::isfinite(in.xmin[j]) || !std::isfinite(in.xmax[j]) || !std::isfinite(in.xmax[j] - in.xmin[j]))
      return p.fail(p.line(), 1, "the box must have finite bounds a finite width apart (input " + std::to_string(j + 1) + ")");
  }
  double init = 0.0;
  if (!p.real("snobfitinit", init)) return false;
  in.init = init == 1.0 ? 1 : 0;
  int at = 1;
  if (!p.text("snobfitfile", in.state_file, &at)) return false;
  // The state file is one of the current directory, never a path elsewhere.
  const std::string& f = in.state_file;
  if (!plain_file_name(f)) {
    return p.fail(p.line(), f.empty() ? 1 : at, "the state file must be a plain file name in the current directory");
  }
  // A call of the exchange asks for at most as many points as there are inputs not excluded,
  // plus 6. The method's arrays grow with the count (100 candidates a point), so a larger count is
  // refused here instead of being allocated.
  const double most_requested = static_cast<double>(in.ninputs) + 6;
  if (!p.real("snobfitres", in.resolution) ||
      !p.count("snobfitnreq", 0, in.nreq, most_requested, " (ninputs + 6)") || !p.real("snobfitp", in.p) || !p.text("snobfitpath", in.snobfitpath) ||
      !p.text("minqpath", in.minqpath)) {
    return false;
  }
  // Rows are kept as they are read: the count alone allocates nothing, so a count far beyond
  // the lines present is a missing line, not a request for gigabytes.
  in.rows.clear();
  for (int i = 0; i < in.ndata; ++i) {
    std::vector<double> r;
    // A coordinate of NaN or Inf is no point (the value after them may be any number).
    if (!p.numbers("point", n + 1, r, n + 1, n)) return false;
    in.rows.push_back(std::move(r));
  }
  return true;
}

std::string matlab_g17(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

std::string ems_output(const std::vector<std::vector<double>>& points, int n) {
  std::string t = std::to_string(points.size()) + "\n";
  for (const auto& p : points) {
    for (int j = 0; j < n - 1; ++j) t += matlab_g17(p[static_cast<std::size_t>(j)]) + " ";
    t += matlab_g17(p[static_cast<std::size_t>(n - 1)]) + "\n";
  }
  return t;
}

}  // namespace trv::matlab
