/*
 * Sets per-input and per-output vectors, power lists, data blocks and labels by name for the
 * callable interface. Each public entry trims the name and checks its length, then finds the name
 * in a table (integer, real or power rows) or among fixed names, and hands the values to one
 * setter. Every setter first checks that the counts it depends on (ninputs, noutputs, ndata,
 * nbank, ntestdata, npredata) are already given and that the value count matches them exactly,
 * then builds 1-based store arrays and sets a "defined" flag. A refusal returns refuse_setting's
 * result for a code and a location, so counts must be set before the vectors that use them.
 */
#include "control/vector_setters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

#include "util/console.h"
#include "control/setters.h"
#include "control/store.h"
#include "util/text.h"

namespace trv {
namespace {

// Labels are kept at this length in the store.
constexpr size_t kLabelLength = 128;


// Picks which store count a per-member vector is measured against.
enum class Family : uint8_t { inputs, outputs };

// ninputs for inputs, noutputs for outputs.
int count_of(const Store& s, Family f) { return f == Family::inputs ? s.ninputs : s.noutputs; }
// Whether that count has been given; a vector setter refuses before reading the count if not.
bool count_defined(const Store& s, Family f) { return f == Family::inputs ? s.ninputs_defined : s.noutputs_defined; }

// Locations of a bad value: a negative test-set count, and a value that is not a number in a
// per-input or per-output vector (the input file cannot give one; the run would take it for a
// bound or tolerance that every comparison fails).
constexpr int kNegativeTestCountLocation = 531;
constexpr int kNotANumberLocation = 533;
// A value that is not a number in a block of points: the input file cannot give one, and the run
// would fit it (every fit fails, and the failure is blamed on the optimizer) or report it.
constexpr int kDataNotANumberLocation = 537;

// True when any element is NaN; an empty span gives false.
bool holds_nan(std::span<const double> v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
}

// n equals a count that may be negative (a count the setters stored without bounds).
bool length_is(size_t n, std::int64_t count) { return count >= 0 && static_cast<std::int64_t>(n) == count; }

// ---- Per-input and per-output vectors whose only rule is their count. ----------------------

// What an entry does besides copying its values.
enum class Extra : uint8_t { none, zmin, zmax, xfactors };

// One row per integer or logical vector name; set_int_vector uses ints when it is non-null,
// otherwise logicals.
struct IntVecEntry {
  std::string_view name;
  Family family;
  int missing_code, missing_location;  // the count has not been given
  int length_location;                 // n differs from the count
  Array1<int> Store::*ints;            // integer vector, or
  Array1<uint8_t> Store::*logicals;    // logical vector (true exactly when the value is 1)
  // Set true only after every value has been copied.
  bool Store::*flag;
};

// For example "maxterms" with noutputs not yet given is refused with code 90 at location 412, and
// with a wrong number of values with code 146 at 446.
const IntVecEntry kIntVectors[] = {
    {"maxterms", Family::outputs, 90, 412, 446, &Store::maxterms, nullptr, &Store::maxterms_defined},
    {"ignore", Family::outputs, 122, 413, 447, nullptr, &Store::ignore, &Store::ignore_defined},
    {"zisint", Family::outputs, 99, 414, 448, nullptr, &Store::zisint, &Store::zisint_defined},
    {"exclude", Family::inputs, 121, 415, 449, nullptr, &Store::exclude, &Store::exclude_defined},
    {"xisint", Family::inputs, 130, 416, 450, nullptr, &Store::xisint, &Store::xisint_defined},
};

// One row per real vector name; the same missing-count and length rules as the integer rows.
struct RealVecEntry {
  std::string_view name;
  Family family;
  int missing_code, missing_location;
  int length_location;
  Array1<double> Store::*array;
  bool Store::*flag;
  // Selects the extra step set_real_vector takes: marking bounds as given for zmin and zmax,
  // turning on scaling for xfactors.
  Extra extra;
};

// Lookups compare the trimmed name exactly, so each name must appear once.
const RealVecEntry kRealVectors[] = {
    {"xmin", Family::inputs, 9, 400, 453, &Store::xmin, &Store::xmin_defined, Extra::none},
    {"xmax", Family::inputs, 10, 401, 454, &Store::xmax, &Store::xmax_defined, Extra::none},
    {"extrapxmin", Family::inputs, 59, 419, 455, &Store::extrapxmin, &Store::extrapxmin_defined, Extra::none},
    {"extrapxmax", Family::inputs, 60, 420, 456, &Store::extrapxmax, &Store::extrapxmax_defined, Extra::none},
    {"zmin", Family::outputs, 62, 417, 457, &Store::zmin, &Store::zmin_defined, Extra::zmin},
    {"zmax", Family::outputs, 128, 418, 458, &Store::zmax, &Store::zmax_defined, Extra::zmax},
    {"tolmeanerror", Family::outputs, 70, 407, 459, &Store::tolmeanerror, &Store::tolmeanerror_defined, Extra::none},
    {"tolmaxerror", Family::outputs, 131, 410, 460, &Store::tolmaxerror, &Store::tolmaxerror_defined, Extra::none},
    {"tolabsmetric", Family::outputs, 92, 411, 461, &Store::tolabsmetric, &Store::tolabsmetric_defined, Extra::none},
    {"tolrelmetric", Family::outputs, 91, 409, 462, &Store::tolrelmetric, &Store::tolrelmetric_defined, Extra::none},
    {"xfactors", Family::inputs, 11, 403, 463, &Store::xfactors, &Store::xfactors_defined, Extra::xfactors},
};

// Power lists: a count and its list. A list given before its count sets the count to its
// length; a list given after it must have exactly that length.
struct PowerEntry {
  // The name the caller passes, matched exactly after trimming.
  std::string_view name;
  // The store count the list must match, or that the list sets when the count is not yet given.
  int Store::*count;
  bool Store::*count_flag;
  Array1<double> Store::*reals;  // real powers, or
  Array1<int> Store::*ints;      // integer powers (truncated toward zero)
  // Set true once the list is stored.
  bool Store::*list_flag;
};

// The first four rows store real powers; "prbfpower" stores integer powers.
const PowerEntry kPowerLists[] = {
    {"monomialpower", &Store::mono, &Store::mono_defined, &Store::monomialpower, nullptr,
     &Store::monomialpower_defined},
    {"multi2power", &Store::multi2, &Store::multi2_defined, &Store::multi2power, nullptr,
     &Store::multi2power_defined},
    {"multi3power", &Store::multi3, &Store::multi3_defined, &Store::multi3power, nullptr,
     &Store::multi3power_defined},
    {"ratiopower", &Store::ratios, &Store::ratios_defined, &Store::ratiopower, nullptr, &Store::ratiopower_defined},
    {"prbfpower", &Store::prbf, &Store::prbfcns_defined, nullptr, &Store::prbfpower, &Store::prbfpower_defined},
};

// Location of a power list whose length differs from its count given earlier.
constexpr int kPowerLengthLocation = 487;

// Returns the first row whose name equals `name`, or null when none does, so callers can test the
// result inside an if.
template <class Table>
const auto* find_entry(const Table& table, std::string_view name) {
  for (const auto& e : table)
    if (e.name == name) return &e;
  // The null is cast to the row pointer type so that both returns deduce one type for `auto`.
  return static_cast<decltype(&table[0])>(nullptr);
}

// Checks the count is given and the length matches, grows the store array to n, copies the values,
// then sets the flag; a refusal at any step leaves the flag as it was.
int set_int_vector(Store& s, const IntVecEntry& e, std::span<const int> v) {
  if (!count_defined(s, e.family)) return refuse_setting(s, e.missing_code, e.missing_location);
  const int n = count_of(s, e.family);
  // length_is also refuses when the stored count is negative, so a negative count never reaches
  // the allocation.
  if (!length_is(v.size(), n)) return refuse_setting(s, 146, e.length_location);
  if (e.ints) {
    Array1<int>& a = s.*(e.ints);
    // An allocation failure is refused with code 51 at location 443.
    if (trv_mem_ensure_i4(a, n) != 0) return refuse_setting(s, 51, 443);
    // Store arrays are 1-based, the span 0-based: store index i takes v[i - 1].
    for (int i = 1; i <= n; ++i) a(i) = v[i - 1];
  } else {
    Array1<uint8_t>& a = s.*(e.logicals);
    if (trv_mem_ensure_log(a, n) != 0) return refuse_setting(s, 51, 443);
    // Each integer is passed through trv_logical_of as a double to get the stored logical.
    for (int i = 1; i <= n; ++i) a(i) = trv_logical_of(static_cast<double>(v[i - 1]));
  }
  s.*(e.flag) = true;
  return 0;
}

// "ntestdata" and "ntestsample": one count per test set; without "ntestsets" there is one set.
int set_test_counts(Store& s, bool data, std::span<const int> v) {
  // Without "ntestsets" exactly one value is expected.
  const int sets = s.ntestsets_defined ? s.ntestsets : 1;
  // The location tells which list was refused: 451 for "ntestdata", 452 for "ntestsample".
  if (!length_is(v.size(), sets)) return refuse_setting(s, 146, data ? 451 : 452);
  // Negative counts are refused before any store change.
  for (int count : v)
    if (count < 0) return refuse_setting(s, 8, kNegativeTestCountLocation);
  Array1<int>& list = data ? s.ntestdata_set : s.ntestsample_set;
  if (trv_mem_ensure_i4(list, sets) != 0) return refuse_setting(s, 51, 443);
  // Fills in the single set's count without marking "ntestsets" as given.
  if (!s.ntestsets_defined) s.ntestsets = 1;
  // Summed in 64 bits and clamped, so the total fits an int: with three sets {10, 20, 5} ntestdata
  // becomes 35, and two sets of INT_MAX give INT_MAX rather than wrapping.
  std::int64_t sum = 0;
  for (int i = 1; i <= sets; ++i) {
    list(i) = v[i - 1];
    sum += v[i - 1];
  }
  const int total = static_cast<int>(std::clamp<std::int64_t>(sum, INT_MIN, INT_MAX));
  if (data) {
    s.ntestdata = total;
    s.ntestdata_defined = true;
  } else {
    s.ntestsample = total;
    s.ntestsample_defined = true;
  }
  return 0;
}

// Checks the count, the length and NaN, grows the array, copies, then runs the entry's extra step;
// the defined flag is set last.
int set_real_vector(Store& s, const RealVecEntry& e, std::span<const double> v) {
  if (!count_defined(s, e.family)) return refuse_setting(s, e.missing_code, e.missing_location);
  const int n = count_of(s, e.family);
  if (!length_is(v.size(), n)) return refuse_setting(s, 146, e.length_location);
  // NaN is refused before the store is touched.
  for (double x : v)
    if (std::isnan(x)) return refuse_setting(s, 8, kNotANumberLocation);
  Array1<double>& a = s.*(e.array);
  if (trv_mem_ensure_r8(a, n) != 0) return refuse_setting(s, 51, 408);
  // The bounds mark every output as bounded, as the input file's lists do.
  Array1<uint8_t>* given = e.extra == Extra::zmin ? &s.zmin_given : e.extra == Extra::zmax ? &s.zmax_given : nullptr;
  // The given-flags array is grown only when shorter than n; a longer one is kept as it is.
  if (given && given->extent() < n) {
    if (trv_mem_ensure_log(*given, n) != 0) return refuse_setting(s, 51, 408);
  }
  // Set before the values are checked for zero.
  if (e.extra == Extra::xfactors) s.xscaling = true;
  bool zero_factor = false;
  for (int i = 1; i <= n; ++i) {
    a(i) = v[i - 1];
    // Records whether any factor is exactly zero while copying, for the xfactors check below.
    zero_factor = zero_factor || v[i - 1] == 0.0;
  }
  if (given) {
    // Marks outputs 1 through n as bounded, and records that bounds were given at all.
    for (int k = 1; k <= n; ++k) (*given)(k) = 1;
    s.zbounds_given = true;
  }
  // A zero factor is refused with code 39 at location 402 after the copy, and xfactors_defined
  // stays as it was.
  if (e.extra == Extra::xfactors && zero_factor) return refuse_setting(s, 39, 402);
  s.*(e.flag) = true;
  return 0;
}

// If the count is already given the list must have that length; otherwise the list sets the count.
// For example "monomialpower" with {1, 2, 0.5} before "monomialpower"'s count sets mono to 3;
// after mono = 2 it is refused with code 146 at 487.
int set_power_list(Store& s, const PowerEntry& e, std::span<const double> v) {
  const bool counted = s.*(e.count_flag);
  if (counted && !length_is(v.size(), s.*(e.count))) return refuse_setting(s, 146, kPowerLengthLocation);
  // Keeps the size convertible to the int count and index below.
  if (v.size() > static_cast<size_t>(INT_MAX)) return refuse_setting(s, 146, kPowerLengthLocation);
  const int n = static_cast<int>(v.size());
  // Grows whichever array the row uses; only one of reals and ints is set per row.
  const int rc = e.reals ? trv_mem_ensure_r8(s.*(e.reals), n) : trv_mem_ensure_i4(s.*(e.ints), n);
  if (rc != 0) return refuse_setting(s, 51, 408);
  if (!counted) {
    s.*(e.count) = n;
    s.*(e.count_flag) = true;
  }
  // Integer lists go through saturate_to_int for each value.
  for (int i = 1; i <= n; ++i) {
    if (e.reals)
      (s.*(e.reals))(i) = v[i - 1];
    else
      (s.*(e.ints))(i) = saturate_to_int(v[i - 1]);
  }
  s.*(e.list_flag) = true;
  return 0;
}

// ---- Data blocks. A block is checked and its arrays are built aside; the store changes only
// when the whole block is accepted, so a refused block (memory included) leaves it as it was.

// The arrays that a block with outputs ("data" or "zdata") creates for the run.
struct OutputBlock {
  // Arrays sized ndata by noutputs for the training points; the per-output arrays below hold one
  // value per output.
  Array2<double> zdata, zmodel;
  Array2<uint8_t> simulated;
  Array1<double> r2_data, rmse_data, sse_data, mad_data;
  Array1<double> timeconv, buildtime, olrtime, clrtime, miptime, lassored_sum;
  Array1<std::int64_t> numolrs, numclrs;
  Array1<int> nummips, iterconv, ndataconv, modelsize;
  Array2<double> zbank, zmodel_bank, trv_bank_error, trv_bank_abserror;
  Array1<double> mad_bank, r2_bank, rmse_bank, sse_bank;
  Array1<uint8_t> bank_available;

  // Allocates every output array for `ndata` training points and `nbank` bank points, returning
  // false on the first failed allocation. Model and data slots start at `preset`, simulated flags
  // at 1, statistics and counters at zero; bank arrays are made only when nbank > 0.
  bool build(int ndata, int nbank, int noutputs, double preset) {
    if (zdata.ensure({ndata, noutputs}) != 0 || zmodel.ensure({ndata, noutputs}) != 0 ||
        simulated.ensure({ndata, noutputs}) != 0)
      return false;
    std::fill(zdata.begin(), zdata.end(), preset);
    std::fill(zmodel.begin(), zmodel.end(), preset);
    std::fill(simulated.begin(), simulated.end(), uint8_t{1});
    for (auto* a : {&r2_data, &rmse_data, &sse_data, &mad_data, &timeconv, &buildtime, &olrtime, &clrtime, &miptime,
                    &lassored_sum})
      if (a->zero({noutputs}) != 0) return false;
    for (auto* a : {&numolrs, &numclrs})
      if (a->zero({noutputs}) != 0) return false;
    for (auto* a : {&nummips, &iterconv, &ndataconv, &modelsize})
      if (a->zero({noutputs}) != 0) return false;
    // Without a bank the bank members are left empty and commit does not move them.
    if (nbank <= 0) return true;
    if (zbank.ensure({nbank, noutputs}) != 0 || zmodel_bank.ensure({nbank, noutputs}) != 0 ||
        trv_bank_error.zero({nbank, noutputs}) != 0 || trv_bank_abserror.zero({nbank, noutputs}) != 0)
      return false;
    std::fill(zbank.begin(), zbank.end(), preset);
    std::fill(zmodel_bank.begin(), zmodel_bank.end(), preset);
    for (auto* a : {&mad_bank, &r2_bank, &rmse_bank, &sse_bank})
      if (a->zero({noutputs}) != 0) return false;
    if (bank_available.ensure({nbank}) != 0) return false;
    std::fill(bank_available.begin(), bank_available.end(), uint8_t{1});
    return true;
  }

  // Moves every built array into the store. With nbank <= 0 the store's bank arrays and
  // trv_nbank_left are left untouched.
  void commit(Store& s, int nbank) {
    s.zdata = std::move(zdata);
    s.zmodel = std::move(zmodel);
    s.simulated = std::move(simulated);
    s.r2_data = std::move(r2_data);
    s.rmse_data = std::move(rmse_data);
    s.sse_data = std::move(sse_data);
    s.mad_data = std::move(mad_data);
    s.timeconv = std::move(timeconv);
    s.buildtime = std::move(buildtime);
    s.olrtime = std::move(olrtime);
    s.clrtime = std::move(clrtime);
    s.miptime = std::move(miptime);
    s.lassored_sum = std::move(lassored_sum);
    s.numolrs = std::move(numolrs);
    s.nummips = std::move(nummips);
    s.numclrs = std::move(numclrs);
    s.iterconv = std::move(iterconv);
    s.ndataconv = std::move(ndataconv);
    s.modelsize = std::move(modelsize);
    if (nbank <= 0) return;
    s.zbank = std::move(zbank);
    s.zmodel_bank = std::move(zmodel_bank);
    s.trv_bank_error = std::move(trv_bank_error);
    s.trv_bank_abserror = std::move(trv_bank_abserror);
    s.mad_bank = std::move(mad_bank);
    s.r2_bank = std::move(r2_bank);
    s.rmse_bank = std::move(rmse_bank);
    s.sse_bank = std::move(sse_bank);
    s.bank_available = std::move(bank_available);
    s.trv_nbank_left = nbank;
  }
};

// Location of a data block whose bank no longer fits in `ndata` (changed after "nbank").
constexpr int kBankExceedsLocation = 489;

// `ndata` after the bank split: the first block lowers it by `nbank`, later ones find it lowered.
int training_points(const Store& s, bool already_lowered) { return already_lowered ? s.ndata : s.ndata - s.nbank; }

// "data" gives each point's inputs followed by its outputs. It is refused if any of "data",
// "xdata" or "zdata" was already given, or if ndata, noutputs or ninputs is missing.
int set_data(Store& s, std::span<const double> v) {
  if (s.xdata_defined) return refuse_setting(s, 26, 421);
  if (s.zdata_defined) return refuse_setting(s, 27, 422);
  if (s.data_defined) return refuse_setting(s, 139, 423);
  if (!s.ndata_defined) return refuse_setting(s, 17, 424);
  if (!s.noutputs_defined) return refuse_setting(s, 16, 425);
  if (!s.ninputs_defined) return refuse_setting(s, 15, 426);
  // With ndata = 100 and nbank = 20 the block has 80 training points; 3 inputs and 2 base outputs
  // make width 5, so 500 values are expected.
  const int ndata = training_points(s, false);
  const int nbank = s.nbank;
  // Negative when nbank exceeds ndata.
  if (ndata < 0) return refuse_setting(s, 138, kBankExceedsLocation);
  // Only trv_nbase_outputs columns are read, while the output arrays have noutputs columns; the
  // other columns keep `preset`.
  const int ni = s.ninputs, nz = s.trv_nbase_outputs;
  const std::int64_t width = static_cast<std::int64_t>(ni) + nz;
  // Width and point count are multiplied in 64 bits so large counts cannot overflow the expected
  // length.
  if (!length_is(v.size(), width * (static_cast<std::int64_t>(ndata) + nbank))) return refuse_setting(s, 146, 466);
  if (holds_nan(v)) return refuse_setting(s, 8, kDataNotANumberLocation);

  Array2<double> xdata, xbank;
  OutputBlock out;
  // An allocation may fail by returning nonzero or by throwing bad_alloc; both are refused with
  // code 51 at 408 before the store changes.
  try {
    if (xdata.ensure({ndata, ni}) != 0 || (nbank > 0 && xbank.ensure({nbank, ni}) != 0) ||
        !out.build(ndata, nbank, s.noutputs, s.preset))
      return refuse_setting(s, 51, 408);
  } catch (const std::bad_alloc&) {
    return refuse_setting(s, 51, 408);
  }
  // Points past ndata go to the bank: in the example above point 81 becomes bank row 1 and point
  // 100 bank row 20.
  for (int p = 1; p <= ndata + nbank; ++p) {
    // width is 64-bit, so the row offset is computed in 64 bits.
    const double* row = v.data() + (p - 1) * width;
    const bool bank = p > ndata;
    Array2<double>& x = bank ? xbank : xdata;
    Array2<double>& z = bank ? out.zbank : out.zdata;
    const int r = bank ? p - ndata : p;
    for (int i = 1; i <= ni; ++i) x(r, i) = row[i - 1];
    for (int k = 1; k <= nz; ++k) z(r, k) = row[ni + k - 1];
  }
  // The store's ndata now holds the training count only.
  s.ndata = ndata;
  s.xdata = std::move(xdata);
  if (nbank > 0) s.xbank = std::move(xbank);
  out.commit(s, nbank);
  s.data_defined = true;
  return 0;
}

// "xdata" and "zdata" may come in either order: the first one lowers ndata by nbank and sets
// ndata_reduced, the second one reads the lowered value instead of lowering again.
int set_xdata(Store& s, std::span<const double> v) {
  if (s.xdata_defined) return refuse_setting(s, 140, 427);
  // The bank split of "data" has been made; a second block would split it again.
  if (s.data_defined) return refuse_setting(s, 26, 485);
  if (!s.ndata_defined) return refuse_setting(s, 19, 428);
  if (!s.ninputs_defined) return refuse_setting(s, 18, 429);
  // With ndata = 100, nbank = 20 and ninputs = 3, 300 values are expected, whichever of "xdata"
  // and "zdata" comes first.
  const int ndata = training_points(s, s.ndata_reduced);
  const int nbank = s.nbank;
  if (ndata < 0) return refuse_setting(s, 138, kBankExceedsLocation);
  const int ni = s.ninputs;
  if (!length_is(v.size(), static_cast<std::int64_t>(ni) * (static_cast<std::int64_t>(ndata) + nbank)))
    return refuse_setting(s, 146, 466);
  if (holds_nan(v)) return refuse_setting(s, 8, kDataNotANumberLocation);

  Array2<double> xdata, xbank;
  // Both arrays are built aside; an allocation failure leaves the store as it was.
  if (xdata.ensure({ndata, ni}) != 0 || (nbank > 0 && xbank.ensure({nbank, ni}) != 0)) return refuse_setting(s, 51, 408);
  for (int p = 1; p <= ndata + nbank; ++p) {
    const double* row = v.data() + static_cast<std::int64_t>(p - 1) * ni;
    for (int i = 1; i <= ni; ++i) {
      if (p <= ndata)
        xdata(p, i) = row[i - 1];
      else
        xbank(p - ndata, i) = row[i - 1];
    }
  }
  // Marks the bank split as made for a later "zdata".
  s.ndata_reduced = true;
  s.ndata = ndata;
  s.xdata = std::move(xdata);
  if (nbank > 0) s.xbank = std::move(xbank);
  s.xdata_defined = true;
  return 0;
}

// Mirrors set_xdata for the outputs, building the full output block as "data" does, with
// trv_nbase_outputs values per point.
int set_zdata(Store& s, std::span<const double> v) {
  if (s.zdata_defined) return refuse_setting(s, 141, 430);
  if (s.data_defined) return refuse_setting(s, 27, 486);
  if (!s.ndata_defined) return refuse_setting(s, 21, 431);
  if (!s.noutputs_defined) return refuse_setting(s, 20, 432);
  // Reads the already-lowered ndata when "xdata" came first.
  const int ndata = training_points(s, s.ndata_reduced);
  const int nbank = s.nbank;
  if (ndata < 0) return refuse_setting(s, 138, kBankExceedsLocation);
  const int nz = s.trv_nbase_outputs;
  if (!length_is(v.size(), static_cast<std::int64_t>(nz) * (static_cast<std::int64_t>(ndata) + nbank)))
    return refuse_setting(s, 146, 467);
  if (holds_nan(v)) return refuse_setting(s, 8, kDataNotANumberLocation);

  OutputBlock out;
  try {
    // Either failure path gives code 51 at 408 with the store unchanged.
    if (!out.build(ndata, nbank, s.noutputs, s.preset)) return refuse_setting(s, 51, 408);
  } catch (const std::bad_alloc&) {
    return refuse_setting(s, 51, 408);
  }
  for (int p = 1; p <= ndata + nbank; ++p) {
    const double* row = v.data() + static_cast<std::int64_t>(p - 1) * nz;
    for (int k = 1; k <= nz; ++k) {
      if (p <= ndata)
        out.zdata(p, k) = row[k - 1];
      else
        out.zbank(p - ndata, k) = row[k - 1];
    }
  }
  // Marks the bank split as made for a later "xdata".
  s.ndata_reduced = true;
  s.ndata = ndata;
  out.commit(s, nbank);
  s.zdata_defined = true;
  return 0;
}

// Test points are not split into a bank: ntestdata points of inputs then base outputs, all built
// aside and moved in together.
int set_testdata(Store& s, std::span<const double> v) {
  if (!s.ntestdata_defined) return refuse_setting(s, 52, 430);
  if (!s.noutputs_defined) return refuse_setting(s, 16, 431);
  if (!s.ninputs_defined) return refuse_setting(s, 15, 432);
  // The output arrays take noutputs columns, zero-filled, and only the first trv_nbase_outputs are
  // filled from the values.
  const int n = s.ntestdata, ni = s.ninputs, nz = s.trv_nbase_outputs, no = s.noutputs;
  const std::int64_t width = static_cast<std::int64_t>(ni) + nz;
  if (!length_is(v.size(), width * n)) return refuse_setting(s, 146, 464);
  if (holds_nan(v)) return refuse_setting(s, 8, kDataNotANumberLocation);

  Array2<double> x, z, err, abserr;
  if (x.ensure({n, ni}) != 0 || z.zero({n, no}) != 0 || err.zero({n, no}) != 0 || abserr.zero({n, no}) != 0)
    return refuse_setting(s, 51, 408);
  for (int p = 1; p <= n; ++p) {
    // width is 64-bit, so the offset does not overflow.
    const double* row = v.data() + (p - 1) * width;
    for (int i = 1; i <= ni; ++i) x(p, i) = row[i - 1];
    for (int k = 1; k <= nz; ++k) z(p, k) = row[ni + k - 1];
  }
  s.xtestdata = std::move(x);
  s.ztestdata = std::move(z);
  s.trv_test_error = std::move(err);
  s.trv_test_abserror = std::move(abserr);
  s.testdata_defined = true;
  return 0;
}

// Prediction points carry inputs only: npredata rows of ninputs values each.
int set_xpredata(Store& s, std::span<const double> v) {
  if (!s.npredata_defined) return refuse_setting(s, 100, 435);
  if (!s.ninputs_defined) return refuse_setting(s, 102, 436);
  const int n = s.npredata, ni = s.ninputs;
  // With npredata = 4 and ninputs = 3, 12 values are expected.
  if (!length_is(v.size(), static_cast<std::int64_t>(ni) * n)) return refuse_setting(s, 146, 465);
  if (holds_nan(v)) return refuse_setting(s, 8, kDataNotANumberLocation);
  Array2<double> x;
  if (x.ensure({n, ni}) != 0) return refuse_setting(s, 51, 408);
  for (int p = 1; p <= n; ++p)
    for (int i = 1; i <= ni; ++i) x(p, i) = v[static_cast<std::int64_t>(p - 1) * ni + i - 1];
  s.xpredata = std::move(x);
  s.xpredata_defined = true;
  return 0;
}

}  // namespace

// Trims the name, refuses a too-long name with code 149 at 483, then tries the table, the two
// test-count names and the expression names in that order.
int trv_set_intvec(std::string_view raw_name, std::span<const int> values) {
  Store& s = store();
  const std::string_view name = trim_right(raw_name);
  if (!setter_name_length_ok(name)) return refuse_setting(s, 149, 483);
  // Called for every name that passes the length check, known or not.
  note_after_run(s, 475);
  try {
    if (const IntVecEntry* e = find_entry(kIntVectors, name)) return set_int_vector(s, *e, values);
    if (name == "ntestdata") return set_test_counts(s, true, values);
    if (name == "ntestsample") return set_test_counts(s, false, values);
    if (name == "customcon" || name == "custombas" || name == "transforms") {
      // Expressions cannot be given through the callable interface yet: say so, and report the
      // name as unknown so that the host does not take it as set.
      console_line(" " + std::string(name) + " API is still tbd ...");
      return refuse_setting(s, 143, 398);
    }
  } catch (const std::bad_alloc&) {
    // Memory failure anywhere in a setter is reported as code 51 at 443.
    return refuse_setting(s, 51, 443);
  }
  // Any other name is refused as unknown.
  return refuse_setting(s, 143, 398);
}

// Tries the real-vector table, then the power table, then the five data-block names; a name in
// none of them is refused with code 143 at 399.
int trv_set_realvec(std::string_view raw_name, std::span<const double> values) {
  Store& s = store();
  const std::string_view name = trim_right(raw_name);
  if (!setter_name_length_ok(name)) return refuse_setting(s, 142, 393);
  note_after_run(s, 476);
  try {
    if (const RealVecEntry* e = find_entry(kRealVectors, name)) return set_real_vector(s, *e, values);
    if (const PowerEntry* e = find_entry(kPowerLists, name)) return set_power_list(s, *e, values);
    if (name == "data") return set_data(s, values);
    if (name == "xdata") return set_xdata(s, values);
    if (name == "zdata") return set_zdata(s, values);
    if (name == "testdata") return set_testdata(s, values);
    if (name == "xpredata") return set_xpredata(s, values);
  } catch (const std::bad_alloc&) {
    // Memory failure in any real setter is reported as code 51 at 408.
    return refuse_setting(s, 51, 408);
  }
  return refuse_setting(s, 143, 399);
}

// Accepts "xlabel" and "zlabel" as the plural names, then refuses labels already given, a missing
// count or a wrong number of labels. Each label is cut to kLabelLength and checked before it is
// stored; the defined flag is set only after all n labels are stored.
int trv_set_labels(std::string_view raw_name, std::span<const std::string> labels) {
  Store& s = store();
  std::string_view name = trim_right(raw_name);
  if (!setter_name_length_ok(name)) return refuse_setting(s, 142, 389);
  note_after_run(s, 477);
  if (name == "xlabel") name = "xlabels";
  if (name == "zlabel") name = "zlabels";
  // Any name the look-up knows as given is refused here, before the name is matched.
  if (trv_keyword_defined(s, name)) return refuse_setting(s, 64, 390);
  // Any name other than the two label names is refused with code 143 at 403 below.
  const bool inputs = name == "xlabels";
  if (inputs) {
    if (!s.ninputs_defined) return refuse_setting(s, 12, 404);
  } else if (name == "zlabels") {
    if (!s.noutputs_defined) return refuse_setting(s, 13, 405);
  } else {
    return refuse_setting(s, 143, 403);
  }
  // One label per input or output, as counted.
  const int n = inputs ? s.ninputs : s.noutputs;
  // The caller must pass one label per member: labels that were not passed cannot be read.
  if (!length_is(labels.size(), n)) return refuse_setting(s, 146, 488);
  // Labels are written in place, one at a time.
  TextArray& target = inputs ? s.xlabels : s.zlabels;
  try {
    // The text array is grown only when it is shorter than n.
    if (target.extent() < n && trv_mem_ensure_c128(target, n) != 0) return refuse_setting(s, 51, inputs ? 402 : 406);
    for (int i = 1; i <= n; ++i) {
      std::string_view label = trim_right(labels[i - 1]);
      if (!setter_name_length_ok(label)) return refuse_setting(s, 142, inputs ? 402 : 406);
      // Leading spaces are dropped after the trailing ones.
      label = label.substr(label.find_first_not_of(' '));
      // A 200-character label keeps its first 128 characters, with any spaces at the end of that
      // cut removed.
      std::string kept(trim_right(label.substr(0, std::min(label.size(), kLabelLength))));
      // The input file's label rule and codes: a label must be usable as a name in model texts.
      if (const int k = trv_check_labels(&kept, 1); k != 0)
        return refuse_setting(s, k < 0 ? 80 : k == 1 ? 81 : 133, inputs ? 402 : 406);
      // Stored only after it passes the check.
      target(i) = std::move(kept);
    }
  } catch (const std::bad_alloc&) {
    return refuse_setting(s, 51, inputs ? 402 : 406);
  }
  (inputs ? s.xlabels_defined : s.zlabels_defined) = true;
  // Labels of both families are independent: setting one leaves the other untouched.
  return 0;
}

}  // namespace trv
