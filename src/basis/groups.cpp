// Resolution of group members onto the candidate bases and the per-output group-constraint table.
#include "basis/groups.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "basis/candidates.h"
#include "control/messages.h"
#include "util/sort.h"
#include "control/store.h"
#include "control/sizes.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// Member powers match a listed power within this distance; -1111 stands for every power.
constexpr double power_match_tolerance = 1e-5;
constexpr double wildcard_power = -1111.0;
// Detail code passed to fail when a table of the sorted constraint step cannot be allocated.
constexpr int group_table_detail = 74;

// The tolerance is absolute, so 2.000003 matches 2 but 2.00002 does not. The wildcard test uses
// the same distance, so -1111.000004 also stands for every power.
bool matches(double a, double b) { return std::fabs(a - b) <= power_match_tolerance; }
bool is_wildcard(double p) { return matches(p, wildcard_power); }

// Member reports go to the console only, each begun with one blank, whatever print_to_screen says.
void report(std::string_view text) { console_message(" " + std::string(text)); }

// Each call sets grpbas(g, j) to 1 for the bases a member record addresses and counts them in
// `marked`, so the member can warn or fail when it addressed nothing. Basis numbers are derived
// from the family starts alone.
struct Resolver {
  Store& s;
  std::int64_t start[16];  // first basis of each family code; start[15] = nbas + 1

  // A family runs from its start to one before the next family's start. An empty family gives last
  // < first, so ranges over it mark nothing.
  std::int64_t first(int f) const { return start[f]; }
  std::int64_t last(int f) const { return start[f + 1] - 1; }

  // Basis numbers outside 1..nbas or past the table's second extent are dropped without counting;
  // marking a basis twice counts twice.
  void mark(int g, std::int64_t j, int& marked) {
    if (j < 1 || j > s.nbas || j > s.grpbas.extent(2)) return;
    s.grpbas(g, j) = 1;
    ++marked;
  }
  // The range is inclusive on both ends; a > b marks nothing.
  void mark_range(int g, std::int64_t a, std::int64_t b, int& marked) {
    for (std::int64_t j = a; j <= b; ++j) mark(g, j, marked);
  }
  static void no_basis(int line) {
    report("Warning: group member in line " + int_text(line) + " addresses no basis");
  }

  // Families whose members are addressed by their position in the family (or -1 for all). A
  // polyharmonic index names a centre, and addresses the basis of the first power centred there:
  // an index past the centres addresses none (not a basis of a later power).
  void positional(int g, int t, int a, int line) {
    int marked = 0;
    std::int64_t positions = last(t) - first(t) + 1;
    // Example: 10 polyharmonic bases with prbf = 2 give 5 centres, so index 3 marks basis first +
    // 2 and index 6 marks none. With prbf below 1 no index is accepted.
    if (t == family_prbf) positions = s.prbf >= 1 ? positions / s.prbf : 0;
    // Index -1 marks the whole family, including every power of a polyharmonic family.
    if (a == -1) {
      mark_range(g, first(t), last(t), marked);
    } else if (a >= 1 && a <= positions) {
      mark(g, first(t) + a - 1, marked);
    }
    if (marked == 0) no_basis(line);
  }

  // Returns false after an error.
  bool monomial(int g, int a, double p, int line) {
    const int n = s.ninputs;
    const std::int64_t f = first(family_mono), l = last(family_mono);
    int marked = 0;
    // -1 with the wildcard power marks the whole family, and -1 with a listed power marks that
    // power's n bases. One input with the wildcard marks that input under every power.
    if (a == -1 && is_wildcard(p)) {
      mark_range(g, f, l, marked);
    } else if (p == 1.0) {
      report("Warning: powers of 1 are ignored in group compositions.");
      return true;
    } else if (!is_wildcard(p)) {
      // The first listed power within the tolerance is taken; only the first mono entries of
      // monomialpower count.
      int m = 0;
      for (int q = 1; q <= s.mono && q <= s.monomialpower.extent(); ++q) {
        if (matches(s.monomialpower(q), p)) {
          m = q;
          break;
        }
      }
      if (m == 0) return power_not_found("MONO", 70, line);
      // Bases come n per power, in power order, inputs in order: with n = 3, power 2 and input 2,
      // the basis is f + 3 + 1 = f + 4.
      const std::int64_t base = f + static_cast<std::int64_t>(m - 1) * n;
      if (a == -1) {
        if (base + n - 1 <= l) mark_range(g, base, base + n - 1, marked);
      } else if (a >= 1 && a <= n && base + a - 1 <= l) {
        mark(g, base + a - 1, marked);
      }
    } else if (a >= 1 && a <= n) {
      // Stepping by n visits the same input under each listed power, up to the family's end.
      for (std::int64_t j = f + a - 1; j <= l; j += n) mark(g, j, marked);
    }
    if (marked == 0) no_basis(line);
    return true;
  }

  // Prints the family name and console line, sets status 110 through fail and returns false, which
  // stops the whole resolution. The detail is 70 for monomials and 71 to 73 for the product
  // families.
  bool power_not_found(const char* family, int detail, int line) {
    report(std::string(family) + " power not found in line " + int_text(line));
    fail(s, 110, detail);
    return false;
  }

  // Products of two or three inputs and ratios; idx holds the stored indices (ascending, -1
  // first), count their number.
  bool product(int g, int t, const int* idx, int count, double p, int line) {
    static const char* names[] = {"MULTI2", "MULTI3", "RATIO"};
    // Any type other than the two products is handled as a ratio.
    const int which = t == family_multi2 ? 0 : t == family_multi3 ? 1 : 2;
    const int detail = 71 + which;
    int marked = 0;
    // The whole family is marked only when the power and every index are wildcards; the power list
    // is then not consulted.
    bool all = is_wildcard(p);
    for (int q = 0; q < count; ++q) all = all && idx[q] == -1;
    if (all) {
      mark_range(g, first(t), last(t), marked);
      if (marked == 0) no_basis(line);
      return true;
    }
    const int npowers = t == family_multi2 ? s.multi2 : t == family_multi3 ? s.multi3 : s.ratios;
    const Array1<double>& powers = t == family_multi2   ? s.multi2power
                                   : t == family_multi3 ? s.multi3power
                                                        : s.ratiopower;
    if (npowers == 0 || last(t) < first(t)) return power_not_found(names[which], detail, line);
    const int n = s.ninputs;
    auto fits = [&](int q, int input) { return idx[q] == -1 || idx[q] == input; };
    // j starts one before the family and advances once per combination, in generation order:
    // powers, then inputs a < b (< c), or every ordered pair a != b for ratios. It therefore holds
    // each combination's basis number whether or not it is marked. Example: three inputs give the
    // pairs (1,2), (1,3), (2,3) per two-input power and six ordered pairs per ratio power.
    std::int64_t j = first(t) - 1;
    for (int m = 1; m <= npowers && m <= powers.extent(); ++m) {
      // With the wildcard power every listed power qualifies, so fixed indices are marked under
      // each power.
      const bool power_ok = is_wildcard(p) || matches(powers(m), p);
      for (int a = 1; a <= n; ++a) {
        if (t == family_ratio) {
          for (int b = 1; b <= n; ++b) {
            if (b == a) continue;
            ++j;
            if (power_ok && fits(0, a) && fits(1, b)) mark(g, j, marked);
          }
          continue;
        }
        for (int b = a + 1; b <= n; ++b) {
          if (t == family_multi2) {
            ++j;
            if (power_ok && fits(0, a) && fits(1, b)) mark(g, j, marked);
            continue;
          }
          for (int c = b + 1; c <= n; ++c) {
            ++j;
            if (power_ok && fits(0, a) && fits(1, b) && fits(2, c)) mark(g, j, marked);
          }
        }
      }
    }
    // A listed power whose indices fit no combination is reported and fails in the same way as a
    // power that is not listed.
    if (marked == 0) return power_not_found(names[which], detail, line);
    return true;
  }
};

// Outputs past the extent of ignore count as not ignored.
bool ignored(const Store& s, int o) { return o <= s.ignore.extent() && s.ignore(o) != 0; }

// Every constraint row given for all outputs becomes one row per output that is not ignored.
bool expand_rows(Store& s, int rows) {
  // Only rows present on entry are visited; rows appended here already name one output.
  for (int r = 1; r <= rows; ++r) {
    if (s.groupcon_out(r) != -1) continue;
    bool first = true;
    for (int o = 1; o <= s.noutputs; ++o) {
      if (ignored(s, o)) continue;
      // The first output that is not ignored takes over the row itself, and each later one gets a
      // copied row at the end. Example: three outputs with output 2 ignored turn the row into
      // output 1 and append one for output 3. With every output ignored the row keeps -1.
      if (first) {
        s.groupcon_out(r) = o;
        first = false;
        continue;
      }
      const int n = s.trv_ngroupcon + 1;
      // A nonzero result from growing the arrays ends the expansion with false.
      if (trv_grow_group_arrays(s, n)) return false;
      s.trv_ngroupcon = n;
      s.groupcon_grp(n) = s.groupcon_grp(r);
      s.groupcon_type(n) = s.groupcon_type(r);
      s.groupcon_par(n) = s.groupcon_par(r);
      s.groupcon_out(n) = o;
    }
  }
  return true;
}

bool sort_constraints(Store& s) {
  const int rows = s.trv_ngroupcon;
  Array1<int> order;
  // order starts as the identity; after the sort, the copy below reads source row order(r) into
  // sorted row r.
  if (trv_mem_ensure_i4(order, rows) != 0) return fail(s, 51, group_table_detail);
  for (int r = 1; r <= rows; ++r) order(r) = r;
  if (rows > 0) {
    int status = 0;
    qsort_int_asc(s.groupcon_out, order, rows, status);
    if (status != 0) return fail(s, 51, group_table_detail);
  }
  if (trv_mem_ensure_i4(s.gcon_group, rows) != 0 || trv_mem_ensure_i4(s.gcon_output, rows) != 0 ||
      trv_mem_ensure_i4(s.gcon_type, rows) != 0 || trv_mem_ensure_i4(s.gcon_par, rows) != 0 ||
      trv_mem_ensure_i4(s.gcon_start, static_cast<std::int64_t>(s.noutputs) + 1) != 0 ||
      trv_mem_ensure_log(s.hasgroupcon, s.noutputs) != 0) {
    return fail(s, 51, group_table_detail);
  }
  for (int r = 1; r <= rows; ++r) {
    const int from = order(r);
    s.gcon_group(r) = s.groupcon_grp(from);
    s.gcon_output(r) = s.groupcon_out(from);
    s.gcon_type(r) = s.groupcon_type(from);
    s.gcon_par(r) = s.groupcon_par(from);
  }
  // The unsorted record arrays are released, so only the gcon tables remain.
  trv_mem_free(s.groupcon_grp);
  trv_mem_free(s.groupcon_type);
  trv_mem_free(s.groupcon_out);
  trv_mem_free(s.groupcon_par);

  // Rows are sorted by output, so the rows below output k are a prefix of the table.
  int below = 0;
  // gcon_start(k) is 1 plus the number of rows whose output is below k. Output k owns rows
  // gcon_start(k) to gcon_start(k + 1) - 1, and gcon_start(noutputs + 1) closes the table.
  // Example: sorted outputs 1, 1, 3 with three outputs give starts 1, 3, 3, 4 and flags 1, 0, 1.
  // Rows still holding -1 fall before gcon_start(1) and belong to no output.
  for (int k = 1; k <= s.noutputs + 1; ++k) {
    while (below < rows && s.gcon_output(below + 1) < k) ++below;
    s.gcon_start(k) = 1 + below;
  }
  for (int k = 1; k <= s.noutputs; ++k) s.hasgroupcon(k) = s.gcon_start(k) < s.gcon_start(k + 1) ? 1 : 0;
  return true;
}

}  // namespace

bool trv_basis_groups(Store& s) {
  const int ngroups = s.ngroups;
  if (ngroups < 1 || s.nbas < 0) return false;
  // fail's result is treated as false (sort_constraints returns it as its failure), so !fail gives
  // true, this routine's failure result.
  if (trv_mem_ensure_log_2d(s.grpbas, ngroups, s.nbas) != 0) return !fail(s, 51, 321);
  if (trv_mem_ensure_log_2d(s.grpgrp, ngroups, ngroups) != 0) return !fail(s, 51, 322);
  // Every membership starts cleared, since the records below only ever set entries to 1.
  for (auto& v : s.grpbas) v = 0;
  for (auto& v : s.grpgrp) v = 0;

  // Rows the record arrays do not hold are not used.
  auto held = [](int count, std::initializer_list<int> extents) {
    for (int e : extents) count = count < e ? count : e;
    return count < 0 ? 0 : count;
  };
  s.trv_ngroupcon = held(s.trv_ngroupcon, {s.groupcon_grp.extent(), s.groupcon_type.extent(),
                                           s.groupcon_out.extent(), s.groupcon_par.extent()});
  // A failed expansion returns true, the failure result, before any member is resolved.
  if (!expand_rows(s, s.trv_ngroupcon)) return true;

  // start is zeroed first; entries 1 to 15 are filled below, and entry 0 stays unused.
  Resolver R{s, {}};
  const BasisLayout L = basis_layout(s);
  for (int f = 1; f <= 15; ++f) {
    // bas_family_start is used when it holds at least 15 entries; otherwise the starts come from
    // the basis layout computed from the store.
    R.start[f] =
        s.bas_family_start.extent() >= 15 ? s.bas_family_start(f) : L.start[static_cast<std::size_t>(f)];
  }
  const int records = held(s.trv_ngroups_read, {s.grp_id.extent(), s.grp_type.extent(), s.grp_index.extent(),
                                                s.grp_power.extent(), s.grp_line.extent()});
  for (int k = 1; k <= records; ++k) {
    const int g = s.grp_id(k);
    if (g < 1 || g > ngroups) continue;  // 0: an empty slot or a record consumed by its pair
    const int t = s.grp_type(k);
    const int a = s.grp_index(k);
    const double p = s.grp_power(k);
    const int line = s.grp_line(k);
    bool ok = true;
    switch (t) {
      case family_linear:
      case family_log:
      case family_exp:
      case family_sin:
      case family_cos:
      case family_grbf:
      case family_prbf:
      case family_custom:
        R.positional(g, t, a, line);
        break;
      // These families take no index, so the member always addresses the whole family.
      case family_lk:
      case family_constant:
        R.positional(g, t, -1, line);
        break;
      // Group members set grpgrp(g, h). Index -1 includes every group, g itself among them, and an
      // index out of range sets nothing, with no warning.
      case family_groups:
        if (a == -1) {
          for (int h = 1; h <= ngroups; ++h) s.grpgrp(g, h) = 1;
        } else if (a >= 1 && a <= ngroups) {
          s.grpgrp(g, a) = 1;
        }
        break;
      case family_mono:
        ok = R.monomial(g, a, p, line);
        break;
      case family_multi2:
      case family_multi3:
      case family_ratio: {
        // A three-input product uses this record and the two after it, and the other kinds use one
        // partner; only the first record's power is used.
        const int count = t == family_multi3 ? 3 : 2;
        if (k + count - 1 > records) break;  // a record without its partners
        int idx[3] = {a, -1, -1};
        for (int q = 1; q < count; ++q) {
          idx[q] = s.grp_index(k + q);
          s.grp_id(k + q) = 0;
        }
        ok = R.product(g, t, idx, count, p, line);
        break;
      }
      default:
        break;
    }
    // A failed power stops resolution with true; the records are then not released and the
    // constraints not sorted.
    if (!ok) return true;
  }
  trv_mem_free(s.grp_id);
  trv_mem_free(s.grp_type);
  trv_mem_free(s.grp_index);
  trv_mem_free(s.grp_line);
  trv_mem_free(s.grp_power);
  trv_mem_free(s.bas_family_start);

  // sort_constraints returns true on success, so its negation follows this routine's
  // false-on-success convention.
  return !sort_constraints(s);
}

}  // namespace trv
