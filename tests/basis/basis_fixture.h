/*
 * Puts a candidate-basis problem into the store for the tests. Problem holds the options with
 * their defaults. load resets the store, copies the options in and counts the candidates with
 * trv_count_bases, then sizes the four basis texts and the active flags to that count. table_text
 * renders the resulting table. A test calls load first and trv_basis_text after it, since load
 * leaves the texts empty.
 */
#pragma once
// A small problem for the candidate-basis tests, written straight into the store: labels, scale
// factors, exclusions, the requested families with their powers, data points and custom bases.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/console_capture.h"
#include "basis/candidates.h"
#include "util/console.h"
#include "control/store.h"
#include "util/text.h"

namespace trv::test {

// Empty vectors stand for the defaults named on their fields; an empty power list leaves its
// family undefined, so it adds no bases.
struct Problem {
  std::vector<std::string> labels{"X1", "X2"};
  std::vector<double> factors;  // empty: all 1
  bool xscaling = false;
  std::vector<std::uint8_t> exclude;      // empty: none
  std::vector<std::uint8_t> log_allowed;  // empty: all allowed
  bool lin = true, log = false, exp = false, sin = false, cos = false;
  // Powers of the one-input, two-input product, three-input product and ratio families; each power
  // gives one basis per input, pair, triple or ordered pair.
  std::vector<double> mono, multi2, multi3, ratio;
  std::vector<int> prbf;
  bool grbf = false, lk = false;
  std::vector<std::vector<double>> points;  // data points, unscaled
  std::vector<std::string> custom;
  // 1 adds the constant basis "1.00" at the end of the list; the tests set 0 to leave it out.
  int constant = 1;
  int funform = 5;
  double rbfparam = 1.0;
  bool zbounds = false;
  // Above 0, load sizes the 15 family starts so that they are recorded and printed.
  int ngroups = 0;
};


// Sizes the 1-based array to the vector's length and copies it in; a failed ASSERT here returns
// from this helper only, not from the calling test.
template <class T>
void fill_array(Array1<T>& a, const std::vector<T>& v) {
  ASSERT_EQ(a.ensure({static_cast<std::int64_t>(v.size())}), 0);
  for (std::size_t i = 0; i < v.size(); ++i) a(static_cast<std::int64_t>(i) + 1) = v[i];
}

// Loads the problem, counts the candidates and sizes the basis arrays (texts not yet written).
inline void load(Store& s, const Problem& p) {
  reset_store(s);
  const int n = static_cast<int>(p.labels.size());
  s.ninputs = n;
  // Unordered pairs and triples of inputs: 3 inputs give 3 and 1, 4 inputs give 6 and 4.
  s.npairs = n * (n - 1) / 2;
  s.ntriples = n * (n - 1) * (n - 2) / 6;
  s.noutputs = 1;
  ASSERT_EQ(trv_mem_ensure_c128(s.xlabels, n), 0);
  ASSERT_EQ(trv_mem_ensure_c128(s.xlabels_lc, n), 0);
  std::vector<double> factors = p.factors.empty() ? std::vector<double>(n, 1.0) : p.factors;
  std::vector<std::uint8_t> excl = p.exclude.empty() ? std::vector<std::uint8_t>(n, 0) : p.exclude;
  // Excluded inputs still get labels, and their bases are still counted; only the active-input
  // count leaves them out.
  s.trv_ninputs_active = 0;
  for (int i = 1; i <= n; ++i) {
    s.xlabels(i) = p.labels[i - 1];
    std::string lc = p.labels[i - 1];
    trv_lowercase(lc, static_cast<int>(lc.size()));
    s.xlabels_lc(i) = lc;
    if (!excl[i - 1]) ++s.trv_ninputs_active;
  }
  fill_array(s.xfactors, factors);
  fill_array(s.exclude, excl);
  s.xscaling = p.xscaling;
  s.linfcns = p.lin;
  s.logfcns = p.log;
  s.expfcns = p.exp;
  s.sinfcns = p.sin;
  s.cosfcns = p.cos;
  // The linear and logarithm families count one basis per input, excluded or log-disallowed ones
  // included; the text step blanks those later.
  s.nlinbas = p.lin ? n : 0;
  s.nlogbas = p.log ? n : 0;
  if (p.log) {
    fill_array(s.log_allowed, p.log_allowed.empty() ? std::vector<std::uint8_t>(n, 1) : p.log_allowed);
  }
  // Sets the count, the defined flag and the power list for a nonempty list; an empty one keeps
  // the reset values, so the family contributes nothing.
  auto powers = [&](const std::vector<double>& v, int& count, bool& defined, Array1<double>& list) {
    if (v.empty()) return;
    count = static_cast<int>(v.size());
    defined = true;
    fill_array(list, v);
  };
  powers(p.mono, s.mono, s.mono_defined, s.monomialpower);
  powers(p.multi2, s.multi2, s.multi2_defined, s.multi2power);
  powers(p.multi3, s.multi3, s.multi3_defined, s.multi3power);
  powers(p.ratio, s.ratios, s.ratios_defined, s.ratiopower);
  if (!p.prbf.empty()) {
    s.prbf = static_cast<int>(p.prbf.size());
    s.prbfcns_defined = true;
    fill_array(s.prbfpower, p.prbf);
  }
  s.grbfcns_defined = p.grbf;
  s.linkernel_defined = p.lk;
  s.ndata = static_cast<int>(p.points.size());
  s.initialpoints = s.ndata;
  if (!p.points.empty()) {
    ASSERT_EQ(trv_mem_ensure_r8_2d(s.xdata, s.ndata, n), 0);
    for (int r = 1; r <= s.ndata; ++r)
      for (int i = 1; i <= n; ++i) s.xdata(r, i) = p.points[r - 1][i - 1];
  }
  s.ncustombas = static_cast<int>(p.custom.size());
  if (!p.custom.empty()) {
    ASSERT_EQ(trv_mem_ensure_c8192(s.custombas, s.ncustombas), 0);
    for (int m = 1; m <= s.ncustombas; ++m) s.custombas(m) = p.custom[m - 1];
  }
  s.constant = p.constant;
  s.funform = p.funform;
  s.rbfparam = p.rbfparam;
  s.zbounds_given = p.zbounds;
  s.ngroups = p.ngroups;
  if (p.ngroups > 0) {
    // Zeroing gives the array its 15 entries, which table_text checks before printing the starts.
    ASSERT_EQ(trv_mem_zero(s.bas_family_start, 15), 0);
  }

  // Counting must come first because it sets nbas, which sizes every array below; a false result
  // (too many candidates) ends the load.
  ASSERT_TRUE(trv_count_bases(s));
  ASSERT_EQ(trv_mem_ensure_c712(s.bastext_f, s.nbas), 0);
  ASSERT_EQ(trv_mem_ensure_c712(s.bastext_gms, s.nbas), 0);
  ASSERT_EQ(trv_mem_ensure_c712(s.bastext_pno, s.nbas), 0);
  ASSERT_EQ(trv_mem_ensure_c712(s.bastext_out, s.nbas), 0);
  ASSERT_EQ(trv_mem_ensure_log(s.active, s.nbas), 0);
}

// The candidate table as text: one line per basis, "k a|main|gams|pno|out" (a is 1 for an active
// basis), then the family starts when groups are declared.
inline std::string table_text(const Store& s) {
  std::ostringstream out;
  for (int k = 1; k <= s.nbas; ++k) {
    out << k << ' ' << int(s.active(k)) << '|' << s.bastext_f(k) << '|' << s.bastext_gms(k) << '|'
        << s.bastext_pno(k) << '|' << s.bastext_out(k) << '\n';
  }
  // The starts line appears only when load sized the array, that is when ngroups > 0.
  if (s.bas_family_start.extent() >= 15) {
    out << "starts:";
    for (int f = 1; f <= 15; ++f) out << ' ' << s.bas_family_start(f);
    out << '\n';
  }
  out << "usable: " << s.nbas_usable << '\n';
  return out.str();
}

}  // namespace trv::test
