#include <cmath>
#include <new>
#include <queue>
#include <utility>
#include <vector>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/geometry.h"
#include "sampling/snobfit/sort.h"

namespace trv::snob {
namespace {

// Position of the first largest entry (a later one wins only when strictly larger).
int first_max(const DVec& a) {
  int best = 1;
  for (int i = 2; i <= a.size(); ++i) {
    if (a(i) > a(best)) best = i;
  }
  return best;
}

// The cut of a set of points: the coordinate of largest scaled spread and, in it, the two values
// around the widest gap between distinct values.
struct Cut {
  int coord = 0;
  double below = 0.0, above = 0.0, at = 0.0;
};

Cut choose_cut(const DMat& x, const std::vector<int>& pts, const DVec& scale) {
  const int n = x.cols();
  const int np = static_cast<int>(pts.size());
  DVec spread(n), col(np);
  for (int k = 1; k <= n; ++k) {
    for (int q = 1; q <= np; ++q) col(q) = x(pts[q - 1], k) * scale(k);
    spread(k) = sample_std(col);
  }
  Cut c;
  c.coord = first_max(spread);
  for (int q = 1; q <= np; ++q) col(q) = x(pts[q - 1], c.coord);
  DVec d;
  snob_unique(col, d);
  DVec gap(d.size() - 1);
  for (int j = 1; j <= gap.size(); ++j) gap(j) = d(j + 1) - d(j);
  const int j = gap.size() >= 1 ? first_max(gap) : 0;
  if (j == 0) {
    c.below = c.above = c.at = d.size() >= 1 ? d(1) : 0.0;
    return c;
  }
  c.below = d(j);
  c.above = d(j + 1);
  c.at = (d(j + 1) + d(j)) * 0.5;
  return c;
}

}  // namespace

int snob_smallness(const DMat& xl, const DMat& xu, int b, const DVec& u, const DVec& v) {
  int sum = 0;
  for (int k = 1; k <= u.size(); ++k) {
    const double r = (xu(b, k) - xl(b, k)) / (v(k) - u(k));
    sum += nint32(std::log(r) * kInvLn2);
  }
  return -sum;
}

void snobsplit(DMat& x, DMat& f, const DVec& xl0, const DVec& xu0, const IVec& nspl, const DVec& u,
               const DVec& v, DMat& xl, DMat& xu, IMat& nsplit, IVec& small, int& ifail) {
  ifail = 0;
  xl = DMat();
  xu = DMat();
  nsplit = IMat();
  small.clear();
  const int n = u.size();
  if (u.size() != v.size()) return snob_say("snobsplit: dimensions of u & v do not match!"), void(ifail = -1);
  if (xl0.size() != n || xu0.size() != n) {
    return snob_say("snobsplit: wrong dimension of xl0 or xu0!"), void(ifail = -1);
  }
  if (nspl.size() != n) return snob_say("snobsplit: wrong dimension of nspl array!"), void(ifail = -1);
  if (x.cols() != n) return snob_say("snobsplit: wrong second dimension of x array!"), void(ifail = -1);
  if (x.rows() != f.rows()) return snob_say("snobsplit: dimensions of x & f do not match!"), void(ifail = -1);
  const int nx = x.rows();
  try {
    xl.assign(nx, n, 0.0);
    xu.assign(nx, n, 0.0);
    nsplit.assign(nx, n, 0);
    small.assign(nx, 0);
    for (int b = 1; b <= nx && b <= 2; ++b) {
      xl.set_row(b, xl0);
      xu.set_row(b, xu0);
      nsplit.set_row(b, nspl);
    }
    if (nx <= 1) {
      for (int b = 1; b <= nx; ++b) small(b) = snob_smallness(xl, xu, b, u, v);
      return;
    }
    if (nx == 2) {
      DVec dist(n);
      for (int k = 1; k <= n; ++k) dist(k) = std::fabs(x(1, k) - x(2, k)) / (v(k) - u(k));
      const int i = first_max(dist);
      const double s = (x(1, i) + x(2, i)) * 0.5;
      if (x(1, i) < x(2, i)) {
        xu(1, i) = s;
        xl(2, i) = s;
      } else {
        xl(1, i) = s;
        xu(2, i) = s;
      }
      nsplit(1, i) += 1;
      nsplit.set_row(2, nsplit.row(1));
      small(1) = snob_smallness(xl, xu, 1, u, v);
      small(2) = snob_smallness(xl, xu, 2, u, v);
      return;
    }

    DVec scale(n);
    for (int k = 1; k <= n; ++k) scale(k) = 1.0 / (v(k) - u(k));
    // The points of each box, in the order the cuts leave them; one list per box, so memory grows
    // with the number of points, not its square.
    std::vector<std::vector<int>> members(static_cast<std::size_t>(nx));
    auto cut_into = [&](const std::vector<int>& pts, const Cut& c, std::vector<int>& low,
                        std::vector<int>& high) {
      // A point at or below the lower value of the gap goes low, at or above the upper one
      // goes high; the midpoint stays the stored boundary. When the two values are adjacent
      // doubles the midpoint equals one of them, and a strict test against it would lose a point.
      low.clear();
      high.clear();
      for (int p : pts) {
        const double xv = x(p, c.coord);
        if (xv <= c.below) low.push_back(p);
        else if (xv >= c.above) high.push_back(p);
      }
    };
    std::vector<int> all(static_cast<std::size_t>(nx));
    for (int p = 1; p <= nx; ++p) all[static_cast<std::size_t>(p - 1)] = p;
    Cut c = choose_cut(x, all, scale);
    cut_into(all, c, members[0], members[1]);
    xu(1, c.coord) = c.at;
    xl(2, c.coord) = c.at;
    nsplit(1, c.coord) += 1;
    nsplit.set_row(2, nsplit.row(1));
    int nboxes = 2;
    std::vector<int> iii, low, high;
    // The box to cut next: the one with the most points, the first of them on a tie. A heap of
    // (points, -box) with an entry for every count a box has had; an entry whose count is no
    // longer its box's is passed over.
    std::priority_queue<std::pair<std::size_t, int>> largest;
    largest.push({members[0].size(), -1});
    largest.push({members[1].size(), -2});
    for (;;) {
      while (!largest.empty() &&
             members[static_cast<std::size_t>(-largest.top().second - 1)].size() != largest.top().first)
        largest.pop();
      if (largest.empty() || largest.top().first <= 1) break;
      const int b = -largest.top().second;
      largest.pop();
      iii = members[static_cast<std::size_t>(b - 1)];
      c = choose_cut(x, iii, scale);
      cut_into(iii, c, low, high);
      if (nboxes == nx) {
        snob_say("snobsplit: algorithm error: nboxes > nx!");
        ifail = 200;
        return;
      }
      const int nb = ++nboxes;
      xl.set_row(nb, xl.row(b));
      xu.set_row(nb, xu.row(b));
      xu(b, c.coord) = c.at;
      xl(nb, c.coord) = c.at;
      nsplit(b, c.coord) += 1;
      nsplit.set_row(nb, nsplit.row(b));
      members[static_cast<std::size_t>(b - 1)] = low;
      members[static_cast<std::size_t>(nb - 1)] = high;
      largest.push({low.size(), -b});
      largest.push({high.size(), -nb});
    }
    IVec ind(nx);
    for (int b = 1; b <= nx; ++b) {
      const auto& mb = members[static_cast<std::size_t>(b - 1)];
      if (mb.empty()) {
        // Only a cut that left one part empty gets here, which the count test above catches.
        snob_say("snobsplit: algorithm error: nboxes > nx!");
        ifail = 200;
        return;
      }
      ind(b) = mb[0];
    }
    x = x.take_rows(ind);
    f = f.take_rows(ind);
    for (int b = 1; b <= nx; ++b) small(b) = snob_smallness(xl, xu, b, u, v);
  } catch (const std::bad_alloc&) {
    ifail = 100;
  }
}

}  // namespace trv::snob
