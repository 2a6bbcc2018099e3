#pragma once
// The option table: every option of TREVO is declared once here, with its kind, default, defined
// flag, input-file bounds and which routes accept it. The input reader, the by-name setters, the
// reset and the listing all loop over this table.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace trv {

// Every scalar option value. The values are written by the table's defaults (apply_option_defaults),
// never by member initializers, so the defaults stand in one place only.
struct OptionValues {
  // logical options
  bool print_to_screen, print_to_file, usescratch, removescratch, trace, debug;
  bool linfcns, logfcns, expfcns, sinfcns, cosfcns, grbfcns, linkernel;
  bool xscaling, scalebases, scalez, numlimitbasis, datalimitterms, matsnob, usegams, usegpu;
  bool lassopath, solvemip, cvxbic, olrone, olrdgels, olrclr, olrgsi, olrpno, olrgms;
  bool mippno, mipgms, crpno, crgms, lassopno, lassogms, crrobust, crcorner, linearerror;
  bool relerror, sselimit, firstfeas, dive, shortcut, deltaterm, print_gams_out, print_perno_out;
  bool allowcplex, printextrap, chkblnk;
  // integer options
  int ninputs, noutputs, ngroups, ntrans, ncustombas, crncustom, ndata, nbank, npredata, nsample;
  int initialpoints, minpoints, maxpoints, ntestsets, maxiter, seed, sampler, initializer, modeler;
  int screener, builder, backstepper, enumall, enum1, funform, ncvf, npenl, maxsim, ndgels, gsimaxi;
  int constant, mono, multi2, multi3, ratios, crmaxiter, crnviol, crntrials, crninitial, objfun;
  int prfreq, otherbasis, lassometric, intopt1, intopt2, intopt3, intopt4, intopt5;
  int cmdcount, cmdlength;
  // real options
  double maxtime, tolesterror, preset, sigma, nulltol, tolsse, convpen, rbfparam, sismult, snobfitp;
  double snobfitresolution, crtol, mipoptca, mipoptcr, gsiabstol, gsireltol;
  double realopt1, realopt2, realopt3, realopt4, realopt5;
  // text options
  std::string simulator, simin, simout, gams, gamssolver, gamsnlpsolver, snobfitpath, minqpath;
  std::string tracefname, fname, scratchin;
};

// Defined flags: whether an option, list or section was given. All false at start and after reset,
// except sigma_given.
struct DefinedFlags {
  bool print_to_screen_defined = false, print_to_file_defined = false, usescratch_defined = false;
  bool removescratch_defined = false, trace_defined = false, debug_defined = false;
  bool linfcns_defined = false, logfcns_defined = false, expfcns_defined = false;
  bool sinfcns_defined = false, cosfcns_defined = false, grbfcns_defined = false;
  bool linkernel_defined = false, xscaling_defined = false, scalebases_defined = false;
  bool scalez_defined = false, numlimitbasis_defined = false, datalimitterms_defined = false;
  bool matsnob_defined = false, usegams_defined = false, usegpu_defined = false;
  bool lassopath_defined = false, olrpno_defined = false, olrgms_defined = false;
  bool mippno_defined = false, mipgms_defined = false, crpno_defined = false, crgms_defined = false;
  bool lassopno_defined = false, lassogms_defined = false, crrobust_defined = false;
  bool crcorner_defined = false, linearerror_defined = false, relerror_defined = false;
  bool sselimit_defined = false, firstfeas_defined = false, dive_defined = false;
  bool shortcut_defined = false, deltaterm_defined = false, print_gams_out_defined = false;
  bool print_perno_out_defined = false, allowcplex_defined = false, printextrap_defined = false;

  bool ninputs_defined = false, noutputs_defined = false, ngroups_defined = false;
  bool ntrans_defined = false, ncustombas_defined = false, crncustom_defined = false;
  bool ndata_defined = false, nbank_defined = false, npredata_defined = false;
  bool nsample_defined = false, initialpoints_defined = false, minpoints_defined = false;
  bool maxpoints_defined = false, ntestsets_defined = false, maxiter_defined = false;
  bool seed_defined = false, sampler_defined = false, initializer_defined = false;
  bool modeler_defined = false, screener_defined = false, builder_defined = false;
  bool backstepper_defined = false, enumall_defined = false, enum1_defined = false;
  bool funform_defined = false, ncvf_defined = false, npenl_defined = false, maxsim_defined = false;
  bool ndgels_defined = false, constant_defined = false, mono_defined = false;
  bool multi2_defined = false, multi3_defined = false, ratios_defined = false;
  bool crmaxiter_defined = false, crnviol_defined = false, crntrials_defined = false;
  bool crninitial_defined = false, objfun_defined = false, prfreq_defined = false;
  bool otherbasis_defined = false, lassometric_defined = false;

  bool maxtime_defined = false, tolesterror_defined = false, preset_defined = false;
  bool sigma_given = true;
  bool tolsse_defined = false, convpen_defined = false, snobfitp_defined = false;
  bool snobfitresolution_defined = false, crtol_defined = false, mipoptca_defined = false;
  bool mipoptcr_defined = false;

  bool simulator_defined = false, simin_defined = false, simout_defined = false;
  bool gams_defined = false, gamssolver_defined = false, gamsnlpsolver_defined = false;
  bool snobfitpath_defined = false, minqpath_defined = false, tracefname_defined = false;

  // per-input and per-output lists
  bool xmin_defined = false, xmax_defined = false, xlabels_defined = false;
  bool xfactors_defined = false, exclude_defined = false, xisint_defined = false;
  bool extrapxmin_defined = false, extrapxmax_defined = false, zlabels_defined = false;
  bool zmin_defined = false, zmax_defined = false, zisint_defined = false, ignore_defined = false;
  bool maxterms_defined = false, tolmeanerror_defined = false, tolrelmetric_defined = false;
  bool tolmaxerror_defined = false, tolabsmetric_defined = false;
  // power lists and test-set lists
  bool monomialpower_defined = false, multi2power_defined = false, multi3power_defined = false;
  bool ratiopower_defined = false, prbfpower_defined = false, prbfcns_defined = false;
  bool ntestdata_defined = false, ntestsample_defined = false;
  // sections
  bool data_defined = false, xdata_defined = false, zdata_defined = false;
  bool testdata_defined = false, xpredata_defined = false, customcon_defined = false;
  bool custombas_defined = false, transforms_defined = false, groups_defined = false;
  bool groupcon_defined = false;
};

enum class OptionKind : uint8_t { logical, integer, real, text, check_only };

// Which by-name setter accepts a row.
enum class Setter : uint8_t { none, set_int, set_real, set_string };

// How the input reader treats a value before storing it (the value as the bounds check left it).
enum class ReaderSkip : uint8_t { none, below_half, above_half, negative };

// How the replacement value of a bounds violation is formed.
enum class Replace : uint8_t { fixed, present_value, twice_ninputs };

using OptionField = std::variant<std::monostate, bool OptionValues::*, int OptionValues::*,
                                 double OptionValues::*, std::string OptionValues::*>;

struct OptionDef {
  std::string_view name;
  OptionKind kind;
  OptionField field;
  double default_number;          // logical, integer and real rows
  std::string_view default_text;  // text rows
  int text_length;                // text rows: fixed length of the value
  bool DefinedFlags::*flag;       // nullptr: giving the option sets no flag
  bool lookup;                    // known to trv_keyword_defined (a repeated keyword is refused)
  bool in_file;                   // a keyword of the input file
  Setter setter;                  // the setter that accepts the name
  ReaderSkip reader_skip;
  bool setter_skip_nonpositive;   // the setter ignores a value of 0 or less
  // input-file bounds
  bool bounded;
  double minimum, maximum;
  bool integer_only;
  double replacement;
  Replace replace_rule;
  // text rows: the input file gives one word, stored in lower case (else the rest of the line)
  bool reader_token = false;
  // What the option does, one line (the option reference docs/options.md is generated from it).
  std::string_view description;
};

// Aliases of option, list and section names, and where each is accepted.
struct AliasDef {
  std::string_view alias;
  std::string_view name;  // the canonical name
  bool lookup;            // trv_keyword_defined knows the alias
  bool in_file;           // the reader replaces it
  bool in_setters;        // the scalar setters replace it
};

std::span<const OptionDef> option_table();
std::span<const AliasDef> alias_table();

// Row of a canonical name, or nullptr.
const OptionDef* find_option(std::string_view name);
// Canonical name of an alias in the given route (or the name itself).
std::string_view resolve_alias(std::string_view name, bool in_file);

// Writes every option's default into the values.
void apply_option_defaults(OptionValues& values);

// A logical option is true exactly when the value rounds (halves away from zero) to 1.
bool trv_logical_of(double value);

// The defined flag of an option, list or section name (first 16 characters, exact case),
// false for a name the look-up does not know.
struct Store;
bool trv_keyword_defined(const Store& store, std::string_view name);

// Holds a numeric value read from the input file to its option's bounds; a violation is replaced
// by the row's replacement value and reported on the console in three lines.
void trv_check_option_value(const Store& store, std::string_view name, double& value, bool report);

// At the start of a run from the callable interface: holds every numeric option that a setter
// stored to the same bounds, with the same replacement values and console lines, as the input
// file. Counts that size arrays are held to their bounds by their setters instead.
void trv_check_set_options(Store& s);

}  // namespace trv
