#pragma once
// The group rules of an output over a set of chosen bases: which groups the bases select
// (through any depth of containment) and whether a rule of the output is broken. The test reads
// the store only; the caller gives the flags of the selected groups to fill (the store's grpsel
// for the searches that keep them, a buffer of its own for a test that may run on any thread).
#include <cstdint>

#include "control/store.h"

namespace trv {

inline bool has_group_rules(const Store& s, int k) { return s.hasgroupcon.extent() >= k && s.hasgroupcon(k); }

// True when the bases that `each_chosen(visit)` hands to `visit` one by one break a group rule of
// output k (a basis handed over twice counts twice); `selected` (ngroups flags) receives the
// selected groups. Costs work in the chosen bases and the groups, never in the number of
// candidates.
template <class EachChosen>
bool group_rules_broken(const Store& s, int k, EachChosen&& each_chosen, std::uint8_t* selected) {
  if (!has_group_rules(s, k)) return false;
  const int ng = s.ngroups;
  if (ng < 1 || s.grpsel.extent() < ng || s.grpbas.extent(1) < ng) return false;
  const int nb = s.grpbas.extent(2);
  const bool nested = s.grpgrp.extent(1) >= ng && s.grpgrp.extent(2) >= ng;
  std::uint8_t* sel = selected - 1;  // sel[g], g = 1..ng
  for (int g = 1; g <= ng; ++g) sel[g] = 0;
  bool any = false;
  each_chosen([&](int j) {
    if (j > nb) return;
    for (int g = 1; g <= ng; ++g)
      if (s.grpbas(g, j)) {
        sel[g] = 1;
        any = true;
      }
  });
  // A group that contains a selected group is selected too, through any depth of containment.
  if (any && nested) {
    for (bool grown = true; grown;) {
      grown = false;
      for (int g = 1; g <= ng; ++g) {
        if (sel[g]) continue;
        for (int h = 1; h <= ng; ++h)
          if (s.grpgrp(g, h) && sel[h]) {
            sel[g] = 1;
            grown = true;
            break;
          }
      }
    }
  }
  if (s.gcon_start.extent() < k + 1 || s.gcon_start(k + 1) <= s.gcon_start(k)) return false;
  for (int r = s.gcon_start(k); r < s.gcon_start(k + 1); ++r) {
    const int g = s.gcon_group(r), p = s.gcon_par(r), type = s.gcon_type(r);
    if (g < 1 || g > ng) continue;
    // Chosen members of group g: its bases, and its contained groups that are selected.
    auto members = [&] {
      int n = 0;
      each_chosen([&](int j) {
        if (j <= nb && s.grpbas(g, j)) ++n;
      });
      if (nested)
        for (int h = 1; h <= ng; ++h)
          if (s.grpgrp(g, h) && sel[h]) ++n;
      return n;
    };
    const bool other_selected = p >= 1 && p <= ng && sel[p];
    switch (type) {
      case 1:
        if (members() > p) return true;
        break;
      case 2:
        if (members() < p) return true;
        break;
      case 3:
        if (sel[g] && !other_selected) return true;
        break;
      case 4:
        if (sel[g] && other_selected) return true;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace trv
