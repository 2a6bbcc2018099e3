/*
 * Tests trv_basis_groups, which turns the group member and group constraint records left in the
 * store into the group-to-basis flags grpbas, the group-to-group flags grpgrp, and constraint rows
 * ordered by output. Each test calls setup first, which loads a problem, builds the basis text and
 * fills the 1-based record arrays and their counts. Only then does it call trv_basis_groups and
 * read the result back, with members_of giving one group's basis numbers. The basis layout
 * described above every_family fixes every expected number here. A power missing from its family
 * is fatal, while a member that matches no basis only warns.
 */
#include "basis/groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "basis/candidates.h"
#include "basis_fixture.h"
#include "control/store.h"

namespace trv::test {
namespace {

// A member power that matches every power of its family: mono index 2 with it takes bases 17
// (power 2) and 20 (power 3).
constexpr double any_power = -1111;

// One member record: group number, family code, 1-based index (-1 matches every index), power and
// input line; records sharing a line form one product or ratio member.
struct Member {
  int group, type, index;
  double power;
  int line;
};
// One constraint record; output -1 stands for every output that is not ignored.
struct Constraint {
  int group, output, type, par;
};

// Candidates of `p`, then the member and constraint records as the reader stores them.
void setup(Store& s, const Problem& p, const std::vector<Member>& members,
           const std::vector<Constraint>& constraints, int noutputs = 1) {
  load(s, p);
  trv_basis_text(s);
  s.noutputs = noutputs;
  ASSERT_EQ(trv_mem_zero(s.ignore, noutputs), 0);
  const int n = static_cast<int>(members.size());
  // The capacity is at least 1, so the arrays are allocated even with no members;
  // trv_ngroups_read, not the capacity, counts the valid records.
  s.groups_capacity = std::max(n, 1);
  ASSERT_EQ(trv_mem_zero(s.grp_id, s.groups_capacity), 0);
  ASSERT_EQ(trv_mem_zero(s.grp_type, s.groups_capacity), 0);
  ASSERT_EQ(trv_mem_zero(s.grp_index, s.groups_capacity), 0);
  ASSERT_EQ(trv_mem_zero(s.grp_line, s.groups_capacity), 0);
  ASSERT_EQ(trv_mem_zero(s.grp_power, s.groups_capacity), 0);
  for (int k = 1; k <= n; ++k) {
    const Member& m = members[k - 1];
    s.grp_id(k) = m.group;
    s.grp_type(k) = m.type;
    s.grp_index(k) = m.index;
    s.grp_power(k) = m.power;
    s.grp_line(k) = m.line;
  }
  s.trv_ngroups_read = n;
  const int c = static_cast<int>(constraints.size());
  // The capacity equals the row count, so expanding output -1 rows must grow these arrays.
  s.groupcon_capacity = std::max(c, 1);
  ASSERT_EQ(trv_mem_zero(s.groupcon_grp, s.groupcon_capacity), 0);
  ASSERT_EQ(trv_mem_zero(s.groupcon_out, s.groupcon_capacity), 0);
  ASSERT_EQ(trv_mem_zero(s.groupcon_type, s.groupcon_capacity), 0);
  ASSERT_EQ(trv_mem_zero(s.groupcon_par, s.groupcon_capacity), 0);
  for (int k = 1; k <= c; ++k) {
    s.groupcon_grp(k) = constraints[k - 1].group;
    s.groupcon_out(k) = constraints[k - 1].output;
    s.groupcon_type(k) = constraints[k - 1].type;
    s.groupcon_par(k) = constraints[k - 1].par;
  }
  s.trv_ngroupcon = c;
}

// Basis numbers flagged for group g, in ascending order, so results compare against sorted lists.
std::vector<int> members_of(const Store& s, int g) {
  std::vector<int> out;
  for (int j = 1; j <= s.nbas; ++j) {
    if (s.grpbas(g, j)) out.push_back(j);
  }
  return out;
}

// Three inputs and every family: lin 1-3, log 4-6, exp 7-9, sin 10-12, cos 13-15, monomials of
// power 2 at 16-18 and 3 at 19-21, two-input products of power 2 at 22-24 ((1,2), (1,3), (2,3))
// and 0.5 at 25-27, the three-input product of power 1 at 28, ratios of power 1 at 29-34
// ((1,2), (1,3), (2,1), (2,3), (3,1), (3,2)), Gaussian 35-36, polyharmonic 37-38, kernels
// 39-40, custom 41-42, constant 43.
Problem every_family() {
  Problem p;
  p.labels = {"A", "B", "C"};
  p.log = p.exp = p.sin = p.cos = true;
  p.mono = {2, 3};
  p.multi2 = {2, 0.5};
  p.multi3 = {1};
  p.ratio = {1};
  p.grbf = true;
  p.prbf = {2};
  p.lk = true;
  p.points = {{1, 2, 3}, {2, 3, 4}};
  p.custom = {"a", "b"};
  // Six groups, matching the highest group number used in EveryMemberType.
  p.ngroups = 6;
  return p;
}

TEST(BasisGroups, EveryMemberType) {
  Store& s = store();
  const std::vector<Member> members = {
      {1, family_linear, 3, 0, 10},  {1, family_log, -1, 0, 11},          {1, family_exp, 2, 0, 12},
      {1, family_sin, 1, 0, 13},     {1, family_cos, 3, 0, 14},           {2, family_mono, 2, any_power, 15},
      {2, family_mono, -1, 3, 16},   {2, family_mono, 1, 1, 17},          {3, family_multi2, -1, 2, 18},
      {3, family_multi2, 3, 2, 18},  {3, family_multi3, 1, 1, 19},        {3, family_multi3, 2, 1, 19},
      {3, family_multi3, 3, 1, 19},  {3, family_ratio, 1, any_power, 20}, {3, family_ratio, 2, any_power, 20},
      {4, family_grbf, 2, 0, 21},    {4, family_prbf, 2, 0, 22},          {4, family_lk, 0, 0, 23},
      {4, family_custom, 2, 0, 24},  {4, family_constant, 0, 0, 25},      {5, family_groups, 1, 0, 26},
      {6, family_groups, -1, 0, 27}, {6, family_mono, -1, any_power, 28},
  };
  ConsoleCapture console;
  setup(s, every_family(), members, {});
  ASSERT_EQ(s.nbas, 43);
  EXPECT_FALSE(trv_basis_groups(s));
  EXPECT_EQ(s.trvstatus, 0);
  // linear 3 gives 3, log -1 gives every log basis 4-6, exp 2 gives 8, sin 1 gives 10 and cos 3
  // gives 15.
  EXPECT_EQ(members_of(s, 1), (std::vector<int>{3, 4, 5, 6, 8, 10, 15}));
  // mono 2 at any power gives 17 and 20, mono -1 at power 3 gives 19-21, and mono 1 at power 1
  // adds nothing but the warning below.
  EXPECT_EQ(members_of(s, 2), (std::vector<int>{17, 19, 20, 21}));
  EXPECT_EQ(members_of(s, 3), (std::vector<int>{23, 24, 28, 29}));
  // A Gaussian or polyharmonic index names a centre, so 36 and 38 are centre 2; the kernel record
  // with index 0 takes both kernels.
  EXPECT_EQ(members_of(s, 4), (std::vector<int>{36, 38, 39, 40, 42, 43}));
  // Group 5 holds only group 1, so its grpbas row stays empty while grpgrp(5, 1) is set.
  EXPECT_EQ(members_of(s, 5), std::vector<int>{});
  EXPECT_EQ(members_of(s, 6), (std::vector<int>{16, 17, 18, 19, 20, 21}));
  for (int h = 1; h <= 6; ++h) {
    // Group 6's family_groups index -1 sets every grpgrp(6, h), its own included.
    EXPECT_EQ(s.grpgrp(5, h), h == 1) << h;
    EXPECT_TRUE(s.grpgrp(6, h)) << h;
    EXPECT_FALSE(s.grpgrp(1, h)) << h;
  }
  EXPECT_EQ(console.text(), " Warning: powers of 1 are ignored in group compositions.\n");
  // The records and the family starts are consumed.
  EXPECT_FALSE(s.grp_id.allocated());
  EXPECT_FALSE(s.bas_family_start.allocated());
  // With no constraints, both of the noutputs+1 starts are 1, so output 1's row range is empty.
  for (int k = 1; k <= 2; ++k) EXPECT_EQ(s.gcon_start(k), 1);
  EXPECT_FALSE(s.hasgroupcon(1));
}

TEST(BasisGroups, MembersThatAddressNoBasis) {
  Store& s = store();
  Problem p = every_family();
  p.log = false;  // a switched-off family
  p.custom = {"a"};
  p.constant = 0;
  // Polyharmonic powers 2 and 3 on two centres: bases 34, 35 (power 2) and 36, 37 (power 3). A
  // polyharmonic index names a centre, so index 3 addresses no basis (not power 3 at centre 1).
  p.prbf = {2, 3};
  const std::vector<Member> members = {
      {1, family_linear, 4, 0, 7},  {1, family_log, 1, 0, 8},     {1, family_log, -1, 0, 9},
      {1, family_grbf, 3, 0, 10},   {1, family_custom, 2, 0, 11}, {1, family_constant, 0, 0, 12},
      {1, family_linear, 2, 0, 13}, {1, family_prbf, 2, 0, 14},   {1, family_prbf, 3, 0, 15},
  };
  ConsoleCapture console;
  setup(s, p, members, {});
  // Without log, with one custom and no constant, the layout shrinks to 40 bases; linear 2 stays
  // basis 2 and polyharmonic centre 2 is found at 35.
  ASSERT_EQ(s.nbas, 40);
  // Unmatched members each print one warning with their line, and the call still returns false.
  EXPECT_FALSE(trv_basis_groups(s));
  EXPECT_EQ(members_of(s, 1), (std::vector<int>{2, 35}));
  EXPECT_EQ(console.text(),
            " Warning: group member in line 7 addresses no basis\n"
            " Warning: group member in line 8 addresses no basis\n"
            " Warning: group member in line 9 addresses no basis\n"
            " Warning: group member in line 10 addresses no basis\n"
            " Warning: group member in line 11 addresses no basis\n"
            " Warning: group member in line 12 addresses no basis\n"
            " Warning: group member in line 15 addresses no basis\n");
}

TEST(BasisGroups, PowersNotAmongTheFamilysPowers) {
  const struct {
    std::vector<Member> members;
    int detail;
    const char* line;
  } cases[] = {
      {{{1, family_mono, 2, 5, 31}}, 70, " MONO power not found in line 31\n"},
      {{{1, family_multi2, 1, 3, 32}, {1, family_multi2, 2, 3, 32}},
       71,
       " MULTI2 power not found in line 32\n"},
      {{{1, family_multi3, 1, 2, 33}, {1, family_multi3, 2, 2, 33}, {1, family_multi3, 3, 2, 33}},
       72,
       " MULTI3 power not found in line 33\n"},
      {{{1, family_ratio, 1, 2, 34}, {1, family_ratio, 2, 2, 34}}, 73, " RATIO power not found in line 34\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    Store& s = store();
    ConsoleCapture console;
    setup(s, every_family(), c.members, {});
    // A power absent from the family's list is fatal: a true return, status 110 and a detail code
    // per family, from 70 for mono to 73 for ratio.
    EXPECT_TRUE(trv_basis_groups(s));
    EXPECT_EQ(s.trvstatus, 110);
    EXPECT_EQ(s.trv_status_detail, c.detail);
    EXPECT_EQ(console.text(), c.line);
  }
  // A family without powers: no product member can match.
  Store& s = store();
  Problem p = every_family();
  p.multi3.clear();
  ConsoleCapture console;
  // With multi3 emptied, the line-40 triple matches nothing, even at power 1.
  setup(s, p, {{1, family_multi3, -1, 1, 40}, {1, family_multi3, -1, 1, 40}, {1, family_multi3, 2, 1, 40}},
        {});
  EXPECT_TRUE(trv_basis_groups(s));
  EXPECT_EQ(s.trv_status_detail, 72);
}

TEST(BasisGroups, ConstraintsSortedByOutput) {
  Store& s = store();
  // Row 3's output -1 expands to outputs 1 and 3, because output 2 is ignored below, giving 5
  // rows.
  setup(s, every_family(), {{1, family_linear, -1, 0, 1}},
        {{1, 3, 1, 2}, {2, 1, 2, 1}, {3, -1, 3, 4}, {5, 3, 4, 6}}, 3);
  // Set after setup, since setup zeroes ignore.
  s.ignore(2) = 1;
  EXPECT_FALSE(trv_basis_groups(s));
  ASSERT_EQ(s.trv_ngroupcon, 5);
  const int want_output[] = {1, 1, 3, 3, 3};
  for (int r = 1; r <= 5; ++r) EXPECT_EQ(s.gcon_output(r), want_output[r - 1]) << r;
  std::set<std::tuple<int, int, int, int>> rows;
  for (int r = 1; r <= 5; ++r)
    rows.insert({s.gcon_output(r), s.gcon_group(r), s.gcon_type(r), s.gcon_par(r)});
  EXPECT_EQ(rows, (std::set<std::tuple<int, int, int, int>>{
                      {1, 2, 2, 1}, {1, 3, 3, 4}, {3, 1, 1, 2}, {3, 3, 3, 4}, {3, 5, 4, 6}}));
  // gcon_start(k) is the first row of output k, and entry noutputs+1 is one past the last row;
  // output 2 has no rows, so its start equals output 3's start, 3.
  const int want_start[] = {1, 3, 3, 6};
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(s.gcon_start(k), want_start[k - 1]) << k;
  EXPECT_TRUE(s.hasgroupcon(1));
  EXPECT_FALSE(s.hasgroupcon(2));
  EXPECT_TRUE(s.hasgroupcon(3));
  // The constraint records are consumed, as the member records are.
  EXPECT_FALSE(s.groupcon_out.allocated());

  // Outputs 3, 1, 3.
  setup(s, every_family(), {}, {{1, 3, 1, 1}, {1, 1, 1, 1}, {2, 3, 1, 1}}, 3);
  EXPECT_FALSE(trv_basis_groups(s));
  // Output 1 takes row 1, output 2 none, output 3 rows 2-3, and the final start is 4.
  const int start2[] = {1, 2, 2, 4};
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(s.gcon_start(k), start2[k - 1]) << k;
  EXPECT_EQ(s.gcon_output(1), 1);

  // Every output ignored: the row keeps -1 and belongs to no output.
  setup(s, every_family(), {}, {{1, -1, 2, 1}}, 2);
  s.ignore(1) = s.ignore(2) = 1;
  EXPECT_FALSE(trv_basis_groups(s));
  EXPECT_EQ(s.gcon_output(1), -1);
  // The unexpanded row sits first, before every output's range, so every start is 2.
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(s.gcon_start(k), 2) << k;
  EXPECT_FALSE(s.hasgroupcon(1));
}

TEST(BasisGroups, ExpansionGrowsTheConstraintArrays) {
  Store& s = store();
  std::vector<Constraint> rows(10, Constraint{1, -1, 1, 3});
  setup(s, every_family(), {}, rows, 4);
  ASSERT_EQ(s.groupcon_capacity, 10);
  EXPECT_FALSE(trv_basis_groups(s));
  // 10 rows of output -1 over 4 outputs give 40 rows, four times the capacity.
  EXPECT_EQ(s.trv_ngroupcon, 40);
  // Each output gets 10 rows, so the starts are 1, 11, 21, 31 and the final 41.
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(s.gcon_start(k), 1 + 10 * (k - 1)) << k;
}

}  // namespace
}  // namespace trv::test
