#pragma once
// The candidate bases: which exist, in which order they are numbered, and the texts by which each
// one is written. A candidate has no record of its own: it is its index k (1 to nbas) in the
// generation order, and every per-basis array of the store uses that index.
//
// Families in generation order, with the codes that bas_family_start and the member types of
// group rows use:
//   1 linear, 2 logarithm, 3 exponential, 4 sine, 5 cosine, 6 monomials, 7 products of powers of
//   two inputs, 8 of three inputs, 9 ratios, 10 Gaussian radial, 11 polyharmonic radial,
//   12 linear kernels, 13 custom, 14 constant, 15 groups (no bases; its start is nbas + 1).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace trv {

// Input pairs n(n-1)/2 and triples n(n-1)(n-2)/6 in 64 bits; the triples saturate at
// INT64_MAX / 8 for inputs past two million, far beyond any size that can be allocated.
std::int64_t input_pairs(std::int64_t n);
std::int64_t input_triples(std::int64_t n);
// A count held to the 32-bit range (larger counts become 2147483647).
int saturated_count(std::int64_t n);


struct Store;

enum basis_family : int {
  family_linear = 1,
  family_log = 2,
  family_exp = 3,
  family_sin = 4,
  family_cos = 5,
  family_mono = 6,
  family_multi2 = 7,
  family_multi3 = 8,
  family_ratio = 9,
  family_grbf = 10,
  family_prbf = 11,
  family_lk = 12,
  family_custom = 13,
  family_constant = 14,
  family_groups = 15,
};

inline constexpr int basis_text_length = 712;
// The location reported with code 51 when a candidate set is too large to count or hold.
inline constexpr int candidate_size_detail = 304;

// Where each family lies in the candidate order, from the family sizes of the store.
struct BasisLayout {
  // start[f] is the first basis of family f (1..14), start[15] = 1 + the sum of all sizes.
  std::array<std::int64_t, 16> start{};
  // The sizes add up to nbas, every structured family has the size of its structure (powers
  // times inputs, pairs, triples or ordered pairs; powers times centres), and nbas fits the
  // 32-bit count. Generation and evaluation do nothing for an inconsistent store.
  bool consistent = false;

  std::int64_t first(int f) const { return start[static_cast<std::size_t>(f)]; }
  std::int64_t last(int f) const { return start[static_cast<std::size_t>(f) + 1] - 1; }
  std::int64_t size(int f) const { return last(f) - first(f) + 1; }
};
BasisLayout basis_layout(const Store& s);

// The family sizes and nbas of the candidate set that the options ask for, all computed in 64
// bits: nexpbas, nsinbas, ncosbas for the switched-on families; ngrbfbas, nprbfbas, nlkbas for
// the radial and kernel families that were supplied; nmonobas, nmulti2bas, nmulti3bas, nratiobas
// for the requested power families; npairs and ntriples. nlinbas and nlogbas are taken as set by
// the consistency checks. A set whose number of bases exceeds the 32-bit count, or whose
// basis-indexed arrays (points, outputs or groups by bases) would overflow their byte count, is
// refused with code 51 (detail 304) before any count is written or anything is allocated.
// Returns false on refusal.
bool trv_count_bases(Store& s);

// Builds the whole candidate table: the four texts of every basis, active, nbas_usable, and
// bas_family_start when groups are declared. Needs the family sizes and nbas set, the four text
// arrays and active with nbas elements, the power lists cleaned and exclude, log_allowed and
// trv_ninputs_active set. Writes its warnings through trv_message; sets no termination code.
void trv_basis_text(Store& s);

// Printed form of basis k by funform, from its main and GAMS forms as they stand.
void trv_basis_form(Store& s, int k);
// "Warning: excluding basis <main form>", then the main, GAMS and printed forms of k are blanked.
void trv_exclude_basis(Store& s, int k);

// The printed form of a basis with main form `main` and GAMS form `gams` under `funform`; a value
// outside 1..6 gives `unchanged` back.
std::string basis_printed_form(int funform, std::string_view main, std::string_view gams,
                               std::string_view unchanged);

// The text cut to the basis-text length (712 characters), without trailing blanks.
std::string basis_text_cut(std::string text);

// Number forms of the basis texts: the 12-digit real without an integer form (10 gives "10.",
// -0.5 gives "-.5") and the power text (the shortest form: 2 gives "2", 0.5 gives "0.5").
std::string basis_real_text(double v);
std::string basis_power_text(double p);

}  // namespace trv
