#pragma once
// Basis groups and group constraints, resolved once after the candidate bases are generated: the
// member records of the group sections become the membership tables grpbas (group by basis) and
// grpgrp (group by group), and the constraint records become one table sorted by output with a
// start row per output (gcon_start) and a flag per output (hasgroupcon).

namespace trv {

struct Store;

// Resolves the member and constraint records of the store. Needs the candidate set generated
// (bas_family_start filled when groups are declared) and ngroups > 0. Constraint rows for every
// output are expanded into one row per output that is not ignored. The member records,
// bas_family_start and the constraint records are released afterwards.
//
// A member that addresses no basis (an index past its family's actual size, a family that is
// switched off) marks nothing and prints "Warning: group member in line N addresses no basis".
// Returns false on success; true on failure with trvstatus set: 110 when a power of a monomial,
// product or ratio member is not among the family's powers (detail 70 to 73, with its console
// line), 51 when memory runs out.
bool trv_basis_groups(Store& s);

}  // namespace trv
