/*
 * Builds the table of every option once, on first use, from row helpers that set each row's kind,
 * field, default and defined flag, then attaches bounds, reader rules and the one-line
 * descriptions. Lookups by name, alias resolution, default filling and the keyword-defined test
 * all read that one table, beside the alias and known-name arrays. The bounds check replaces a
 * refused value and can report it on the console. trv_check_set_options runs that check, after
 * setting, over the numeric options that were given.
 */
#include "control/options.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "util/console.h"
#include "control/setters.h"
#include "control/sizes.h"
#include "control/store.h"
#include "util/numfmt.h"

namespace trv {
namespace {

using V = OptionValues;
using F = DefinedFlags;

// Bounds of a numeric option: minimum and maximum are inclusive, and integer_only refuses values
// with a fractional part. replacement is what a refused value becomes, unless rule computes the
// replacement at check time.
struct Bounds {
  double minimum, maximum;
  bool integer_only;
  double replacement;
  Replace rule = Replace::fixed;
};

// 1e50 acts as no limit, and 1e9 is the largest accepted count.
constexpr double kHuge = 1e50;
constexpr double kBillion = 1e9;
// Shared bounds: counts from 0 to a billion replaced by 0; switches of 0 or 1 replaced by 1 or by
// 0; any whole or real number within 1e50 replaced by 0.
constexpr Bounds kCount0{0, kBillion, true, 0};
constexpr Bounds kSwitch1{0, 1, true, 1};
constexpr Bounds kSwitch0{0, 1, true, 0};
constexpr Bounds kAnyInt0{-kHuge, kHuge, true, 0};
constexpr Bounds kAnyReal0{-kHuge, kHuge, false, 0};

// Single-precision constants of the defaults, widened to double.
constexpr double f32(float x) { return static_cast<double>(x); }

// Common start of every row: read from the input file, no reader skip, fixed replacement. It stays
// unbounded until with() copies a Bounds in.
OptionDef base(std::string_view name, OptionKind kind, OptionField field, bool F::*flag, bool lookup,
               Setter setter) {
  OptionDef d{};
  d.name = name;
  d.kind = kind;
  d.field = field;
  d.flag = flag;
  d.lookup = lookup;
  d.in_file = true;
  d.setter = setter;
  d.reader_skip = ReaderSkip::none;
  d.replace_rule = Replace::fixed;
  return d;
}

// Marking the row bounded is what makes trv_check_option_value and trv_check_set_options act on
// it.
OptionDef with(OptionDef d, const Bounds& b) {
  d.bounded = true;
  d.minimum = b.minimum;
  d.maximum = b.maximum;
  d.integer_only = b.integer_only;
  d.replacement = b.replacement;
  d.replace_rule = b.rule;
  return d;
}

// Sets the reader rule applied to this keyword's values; the other fields are kept.
OptionDef skip(OptionDef d, ReaderSkip s) {
  d.reader_skip = s;
  return d;
}

// Logical rows keep their default as 1 or 0 in default_number and are set through the integer
// setter.
OptionDef lg(std::string_view name, bool V::*field, bool def, bool F::*flag, bool lookup) {
  OptionDef d = base(name, OptionKind::logical, field, flag, lookup, Setter::set_int);
  d.default_number = def ? 1 : 0;
  return d;
}

OptionDef in(std::string_view name, int V::*field, int def, bool F::*flag, bool lookup) {
  OptionDef d = base(name, OptionKind::integer, field, flag, lookup, Setter::set_int);
  d.default_number = def;
  return d;
}

// Real rows go through the real setter; gsimaxi, an integer row, is moved onto it after the table
// is built.
OptionDef re(std::string_view name, double V::*field, double def, bool F::*flag, bool lookup) {
  OptionDef d = base(name, OptionKind::real, field, flag, lookup, Setter::set_real);
  d.default_number = def;
  return d;
}

// Text rows carry their default text and a length in text_length and go through the string setter.
OptionDef tx(std::string_view name, std::string V::*field, std::string_view def, int length,
             bool F::*flag, bool lookup) {
  OptionDef d = base(name, OptionKind::text, field, flag, lookup, Setter::set_string);
  d.default_text = def;
  d.text_length = length;
  return d;
}

// A keyword the bounds table knows but no route stores (the reader refuses it after the check),
// or, with in_file, a keyword the reader accepts and ignores.
OptionDef name_only(std::string_view name, bool in_file) {
  // Such a row has no field (std::monostate), no flag, no setter and no lookup, so
  // apply_option_defaults and trv_check_set_options do nothing with it. with() can still give it
  // bounds for trv_check_option_value.
  OptionDef d = base(name, OptionKind::check_only, std::monostate{}, nullptr, false, Setter::none);
  d.in_file = in_file;
  return d;
}


// Rows set only through the library setters: not accepted in the input file, never found by
// trv_keyword_defined, and without a defined flag.
OptionDef setter_only(OptionDef d) {
  d.in_file = false;
  d.lookup = false;
  d.flag = nullptr;
  return d;
}

// What each option does, one line each; every row of the table has one (the option reference
// is generated from them and a test holds the two lists to each other).
struct Description {
  // name must equal a row's name exactly; text becomes that row's description.
  std::string_view name, text;
};
// Joined to the rows by name after the table is built. An entry naming no row is dropped without
// notice.
constexpr Description kDescriptions[] = {
    {"print_to_screen", "progress and messages on the console"},
    {"print_to_file", "write the listing file `<base>.lst`"},
    {"usescratch", "work inside the scratch directory"},
    {"removescratch", "remove the scratch directory at the end of the run (`keepscratch` sets the opposite)"},
    {"trace", "write the trace file; also switched on by `tracefname`"},
    {"debug", "debug blocks in the listing, numbered copies of solver files"},
    {"linfcns", "linear basis family: each input x"},
    {"logfcns", "logarithm basis family: ln(x) of each input"},
    {"expfcns", "exponential basis family: exp(x) of each input"},
    {"sinfcns", "sine basis family: sin(x) of each input"},
    {"cosfcns", "cosine basis family: cos(x) of each input"},
    {"grbfcns", "Gaussian radial basis family, requested by giving the keyword: in the input file with a value of 0.5 or more (`grbfcns 0` is ignored and adds nothing), through the library with any value; the value itself is only listed"},
    {"linkernel", "linear-kernel basis family, requested by giving the keyword (the value is not used)"},
    {"xscaling", "divide the inputs by `xfactors` (switched on also when `xfactors` is given)"},
    {"scalebases", "scale the basis values inside the optimizer models"},
    {"scalez", "inside the best-subset program (`builder` 0, `solvemip`), divide each output by the mean magnitude of its values at the data points; the models are reported in the output's units either way"},
    {"numlimitbasis", "eliminate a basis whose values are not finite or exceed 1e10 in magnitude"},
    {"datalimitterms", "limit the number of terms also by the number of data points"},
    {"matsnob", "SNOBFIT sampling through MATLAB instead of the built-in method"},
    {"usegams", "GAMS instead of PERNO for every optimizer run"},
    {"usegpu", "listed only; always switched off"},
    {"lassopath", "with `screener` 1, the model the lasso path chooses (its coefficients as the path leaves them, extended by the build-up with `builder` 1) competes with the searches' models, and the quality report adds three Lasso lines; with another screener the lasso does not run and that model is empty"},
    {"solvemip", "choose every model size with the best-subset mixed-integer program"},
    {"cvxbic", "BIC written as k ln n + SSE/sigma"},
    {"olrone", "least squares: closed form for a single basis"},
    {"olrdgels", "least squares through LAPACK's DGELS"},
    {"olrclr", "least squares through the constrained solver without constraints"},
    {"olrgsi", "least squares through normal equations and Gauss-Seidel"},
    {"olrpno", "last least-squares fallback through PERNO"},
    {"olrgms", "last least-squares fallback through GAMS"},
    {"mippno", "best-subset mixed-integer program through PERNO"},
    {"mipgms", "best-subset mixed-integer program through GAMS"},
    {"crpno", "bounding-point search through PERNO"},
    {"crgms", "bounding-point search through GAMS"},
    {"lassopno", "stored only; set from `usegams`"},
    {"lassogms", "stored only; set from `usegams` and whether GAMS is available"},
    {"crrobust", "ask the optimizer for points where a model breaks its output bounds"},
    {"crcorner", "stored only"},
    {"linearerror", "absolute instead of squared errors in the mixed-integer models"},
    {"relerror", "relative errors in the mixed-integer models"},
    {"sselimit", "extra SSE limit in the mixed-integer models when the full fit is exact"},
    {"firstfeas", "optimizer option: stop at the first feasible solution"},
    {"dive", "optimizer option on diving"},
    {"shortcut", "optimizer shortcut settings"},
    {"deltaterm", "optimizer delta termination settings"},
    {"print_gams_out", "show the output of GAMS runs"},
    {"print_perno_out", "show the output of PERNO runs"},
    {"allowcplex", "let PERNO use CPLEX"},
    {"printextrap", "report of the extrapolation quality"},
    {"chkblnk", "stored only"},
    {"ninputs", "number of inputs (alias `nvars`); give it before the per-input lists"},
    {"noutputs", "number of outputs, transformed ones included; give it before the per-output lists"},
    {"ngroups", "number of basis groups (`begin_groups`)"},
    {"ntrans", "number of transformed outputs: the last `ntrans` outputs, computed from the others by `begin_transforms`"},
    {"ncustombas", "number of custom basis functions (`begin_custombas`)"},
    {"crncustom", "number of custom constraints (`begin_customcon`)"},
    {"ndata", "number of data points of `begin_data` (or `begin_xdata`/`begin_zdata`)"},
    {"nbank", "number of data rows set aside as reserve pool (give it after `ndata`)"},
    {"npredata", "number of prediction points (`begin_xpredata`)"},
    {"nsample", "number of points to sample in Step 0 beside the given data (`initialpoints` counts both; with neither and no data: max(`minpoints`, `ninputs`))"},
    {"initialpoints", "size of the initial data set, given points included (default `ndata` + `nsample`)"},
    {"minpoints", "an adaptive-sampling step tests the models only once it holds more new points than this (default `ninputs`; keep `maxpoints` above it, or a random or Faure step never tests); a random or Faure step does not test an output that none of its points has a value for"},
    {"maxpoints", "most points one adaptive-sampling step adds (default `ninputs` + 6; raised to `minpoints`)"},
    {"ntestsets", "number of test sets (aliases `ntestsections`, `nvalsets`, `nvalsections`)"},
    {"maxiter", "passes of the model-building / sampling loop (1: build models from the given data only; 0 or -1: no limit, the run goes on until every output converges, `maxtime` runs out, or an iteration adds no point and changes no model: code 31)"},
    {"seed", "seed of the random generator"},
    {"sampler", "sampler of adaptive sampling: 1 random, 2 SNOBFIT, 3 Faure"},
    {"initializer", "sampler of Step 0 and of test points: 1 or 2 uniform random numbers, 3 Faure"},
    {"modeler", "selection criterion: 1 BIC, 2 Mallows' Cp, 3 AICc, 4 HQC, 5 MSE, 6 SSEp, 7 RIC, 8 MADp"},
    {"screener", "screening of the candidates before each output's search (alias `regularizer`): 1 lasso: keeps the bases active at the penalty of the lasso path that the criterion (`modeler`) chooses, and the last candidate (the constant, unless `constant 0`); 2 sure independence: keeps the floor(`sismult` x n / ln n) bases most correlated with the output (n data points); 0 none; -1 lasso-path and -2 lasso-opti keep every basis too. Every value drops the bases that are null on the data (`nulltol`)"},
    {"builder", "1: forward build-up beyond the enumerated sizes; 0: the mixed-integer program finds the best subset of each size"},
    {"backstepper", "nonzero: a backward step after the build-up"},
    {"enumall", "full enumeration of every size before model building, up to the terms a budget of this many subsets allows (its log2); 0: off (-2: chosen by the checks)"},
    {"enum1", "enumerate a size while its number of subsets is at most this (-2: 16384 with build-up, 262144 without; -1: every size; 0: off; an output with bounds or custom constraints is never enumerated)"},
    {"funform", "printed form of the bases"},
    {"ncvf", "number of cross-validation folds (alias `ncvl`): with `screener` 1, -1 or -2 the data points are dealt into this many folds (2 below 10 points), which draws on the random sequence of `seed`; no step uses the folds"},
    {"npenl", "number of penalty values on the lasso path, log-spaced from the smallest penalty at which no basis enters down to a thousandth of it"},
    {"maxsim", "tries of a sampled test point the simulator returns no record for; also DFO-SNOBFIT requests in a row that obtain no point (a nonzero exit status ends the run at once, code 36)"},
    {"ndgels", "problem-size threshold of the DGELS least squares"},
    {"gsimaxi", "iteration limit of the Gauss-Seidel least squares (the library takes it through `trv_c_setreal`, as a whole number)"},
    {"constant", "1 adds the constant basis, 0 leaves it out"},
    {"mono", "number of monomial powers x^p (set by `monomialpower` when given alone)"},
    {"multi2", "number of powers of two-input products (x1 x2)^p (set by `multi2power` when given alone)"},
    {"multi3", "number of powers of three-input products (x1 x2 x3)^p (set by `multi3power` when given alone)"},
    {"ratios", "number of ratio powers (x1/x2)^p (set by `ratiopower` when given alone)"},
    {"crmaxiter", "rounds of the bounding-point search per output"},
    {"crnviol", "solutions asked of the optimizer per bounding-point search (default 2 x `ninputs` with output bounds)"},
    {"crntrials", "random candidate points per bounding-point round"},
    {"crninitial", "initial number of bounding points"},
    {"objfun", "listed only"},
    {"prfreq", "listed only"},
    {"otherbasis", "listed only"},
    {"lassometric", "stored only"},
    {"intopt1", "stored only"},
    {"intopt2", "stored only"},
    {"intopt3", "stored only"},
    {"intopt4", "stored only"},
    {"intopt5", "stored only"},
    {"cmdcount", "number of command-line arguments (-1 in library use)"},
    {"cmdlength", "length of the first command-line argument"},
    {"maxtime", "time budget of the run in seconds"},
    {"tolesterror", "mean-error tolerance of the adaptive-sampling convergence test"},
    {"preset", "value that marks a missing or invalid output or basis value"},
    {"sigma", "error scale of Cp, RIC and BIC with `cvxbic`; when not positive, BIC, Cp and RIC estimate it from the first output's full fit, and that estimate stands for every later output and iteration"},
    {"nulltol", "a basis whose squared values are all at most this is eliminated"},
    {"tolsse", "model building stops when the SSE is within this of the full fit's SSE"},
    {"convpen", "penalty per term of the SSEp and MADp criteria (the library names it `convepen`)"},
    {"rbfparam", "parameter of the radial basis functions"},
    {"sismult", "multiplier of the number of bases kept by sure independence screening (`screener` 2): floor(`sismult` x n / ln n) of n data points"},
    {"snobfitp", "SNOBFIT parameter p"},
    {"snobfitresolution", "SNOBFIT resolution"},
    {"crtol", "margin by which a point must break an output bound to become a bounding point"},
    {"mipoptca", "absolute optimality gap of the best-subset program"},
    {"mipoptcr", "relative optimality gap of the best-subset program"},
    {"gsiabstol", "absolute tolerance of the Gauss-Seidel least squares"},
    {"gsireltol", "relative tolerance of the Gauss-Seidel least squares"},
    {"realopt1", "stored only"},
    {"realopt2", "stored only"},
    {"realopt3", "stored only"},
    {"realopt4", "stored only"},
    {"realopt5", "stored only"},
    {"simulator", "command that runs the simulator"},
    {"simin", "simulator input file"},
    {"simout", "simulator output file"},
    {"gams", "command that runs GAMS"},
    {"gamssolver", "GAMS solver of the best-subset program (alias `gamsmiqcpsolver`)"},
    {"gamsnlpsolver", "GAMS solver of the bounding-point search"},
    {"snobfitpath", "directory of the SNOBFIT package for MATLAB"},
    {"minqpath", "directory of the MINQ package for MATLAB"},
    {"tracefname", "trace file name; giving it switches the trace on"},
    {"fname", "input file name"},
    {"scratchin", "scratch directory named on the command line"},
    {"requestpoints", "checked against its bounds, then refused"},
    {"greedybuild", "checked against its bounds, then refused"},
    {"crncc", "checked against its bounds, then refused"},
    {"crisoltol", "checked against its bounds, then refused"},
    {"conreg", "accepted and ignored"},
};

// Builds the rows in their listing order, then applies by-name adjustments the helpers cannot
// express and joins the descriptions. This order is the order option_table shows and find_option
// searches.
std::vector<OptionDef> build_table() {
  using RS = ReaderSkip;
  // The last helper argument says whether trv_keyword_defined may find the row; a row with nullptr
  // as flag is never found there. A replacement need not equal the default: modeler defaults to 1,
  // but a refused value becomes 3, and initialpoints defaults to 0 but becomes 10.
  // Replace::present_value (maxiter, enumall, enum1) keeps the value held before the check, and
  // Replace::twice_ninputs (crnviol) gives 2 x ninputs. Rows without with(), such as trace or
  // lassometric, are never checked.
  std::vector<OptionDef> t = {
      // logical options
      with(lg("print_to_screen", &V::print_to_screen, true, &F::print_to_screen_defined, true), kSwitch1),
      with(lg("print_to_file", &V::print_to_file, true, &F::print_to_file_defined, true), kSwitch1),
      with(lg("usescratch", &V::usescratch, true, &F::usescratch_defined, true), kSwitch0),
      with(lg("removescratch", &V::removescratch, true, &F::removescratch_defined, true), kSwitch1),
      lg("trace", &V::trace, false, &F::trace_defined, false),
      with(lg("debug", &V::debug, false, &F::debug_defined, true), kSwitch0),
      skip(with(lg("linfcns", &V::linfcns, true, &F::linfcns_defined, true), kSwitch1), RS::above_half),
      skip(with(lg("logfcns", &V::logfcns, false, &F::logfcns_defined, true), kSwitch0), RS::below_half),
      skip(with(lg("expfcns", &V::expfcns, false, &F::expfcns_defined, true), kSwitch0), RS::below_half),
      skip(with(lg("sinfcns", &V::sinfcns, false, &F::sinfcns_defined, true), kSwitch0), RS::below_half),
      skip(with(lg("cosfcns", &V::cosfcns, false, &F::cosfcns_defined, true), kSwitch0), RS::below_half),
      skip(lg("grbfcns", &V::grbfcns, false, &F::grbfcns_defined, true), RS::below_half),
      skip(lg("linkernel", &V::linkernel, false, &F::linkernel_defined, true), RS::below_half),
      with(lg("xscaling", &V::xscaling, false, &F::xscaling_defined, true), kSwitch1),
      lg("scalebases", &V::scalebases, true, &F::scalebases_defined, true),
      lg("scalez", &V::scalez, false, &F::scalez_defined, false),
      with(lg("numlimitbasis", &V::numlimitbasis, true, &F::numlimitbasis_defined, true), kSwitch1),
      with(lg("datalimitterms", &V::datalimitterms, true, &F::datalimitterms_defined, true), kSwitch1),
      with(lg("matsnob", &V::matsnob, false, &F::matsnob_defined, true), kSwitch0),
      with(lg("usegams", &V::usegams, false, &F::usegams_defined, true), kSwitch0),
      lg("usegpu", &V::usegpu, false, &F::usegpu_defined, true),
      lg("lassopath", &V::lassopath, false, &F::lassopath_defined, true),
      with(lg("solvemip", &V::solvemip, false, nullptr, false), kSwitch1),
      with(lg("cvxbic", &V::cvxbic, false, nullptr, false), kSwitch1),
      with(lg("olrone", &V::olrone, true, nullptr, false), kSwitch1),
      with(lg("olrdgels", &V::olrdgels, true, nullptr, false), kSwitch1),
      with(lg("olrclr", &V::olrclr, true, nullptr, false), kSwitch1),
      with(lg("olrgsi", &V::olrgsi, true, nullptr, false), kSwitch1),
      with(lg("olrpno", &V::olrpno, true, &F::olrpno_defined, false), kSwitch1),
      with(lg("olrgms", &V::olrgms, false, &F::olrgms_defined, false), kSwitch1),
      with(lg("mippno", &V::mippno, true, &F::mippno_defined, false), kSwitch0),
      with(lg("mipgms", &V::mipgms, false, &F::mipgms_defined, false), kSwitch1),
      with(lg("crpno", &V::crpno, true, &F::crpno_defined, false), kSwitch0),
      with(lg("crgms", &V::crgms, false, &F::crgms_defined, false), kSwitch1),
      with(lg("lassopno", &V::lassopno, true, &F::lassopno_defined, false), kSwitch0),
      with(lg("lassogms", &V::lassogms, false, &F::lassogms_defined, false), kSwitch1),
      lg("crrobust", &V::crrobust, true, &F::crrobust_defined, false),
      lg("crcorner", &V::crcorner, true, &F::crcorner_defined, false),
      lg("linearerror", &V::linearerror, false, &F::linearerror_defined, false),
      with(lg("relerror", &V::relerror, false, &F::relerror_defined, true), kSwitch1),
      with(lg("sselimit", &V::sselimit, false, &F::sselimit_defined, false), kSwitch0),
      with(lg("firstfeas", &V::firstfeas, false, &F::firstfeas_defined, true), kSwitch1),
      with(lg("dive", &V::dive, true, &F::dive_defined, true), kSwitch1),
      with(lg("shortcut", &V::shortcut, true, &F::shortcut_defined, true), kSwitch1),
      with(lg("deltaterm", &V::deltaterm, true, &F::deltaterm_defined, true), kSwitch1),
      with(lg("print_gams_out", &V::print_gams_out, false, &F::print_gams_out_defined, true), kSwitch1),
      with(lg("print_perno_out", &V::print_perno_out, false, &F::print_perno_out_defined, true), kSwitch1),
      lg("allowcplex", &V::allowcplex, false, &F::allowcplex_defined, true),
      lg("printextrap", &V::printextrap, false, &F::printextrap_defined, true),
      lg("chkblnk", &V::chkblnk, false, nullptr, false),

      // integer options
      with(in("ninputs", &V::ninputs, 0, &F::ninputs_defined, true), {1, kBillion, true, 1}),
      with(in("noutputs", &V::noutputs, 0, &F::noutputs_defined, true), {1, kBillion, true, 1}),
      with(in("ngroups", &V::ngroups, 0, &F::ngroups_defined, false), kCount0),
      with(in("ntrans", &V::ntrans, 0, &F::ntrans_defined, true), kCount0),
      in("ncustombas", &V::ncustombas, 0, &F::ncustombas_defined, false),
      in("crncustom", &V::crncustom, 0, &F::crncustom_defined, false),
      skip(with(in("ndata", &V::ndata, 0, &F::ndata_defined, true), kCount0), RS::below_half),
      in("nbank", &V::nbank, 0, &F::nbank_defined, false),
      skip(with(in("npredata", &V::npredata, 0, &F::npredata_defined, true), kCount0), RS::below_half),
      with(in("nsample", &V::nsample, 0, &F::nsample_defined, false), kCount0),
      with(in("initialpoints", &V::initialpoints, 0, &F::initialpoints_defined, true), {1, kBillion, true, 10}),
      with(in("minpoints", &V::minpoints, 0, &F::minpoints_defined, true), {1, kBillion, true, 0}),
      with(in("maxpoints", &V::maxpoints, 0, &F::maxpoints_defined, true), {1, kBillion, true, 0}),
      in("ntestsets", &V::ntestsets, 0, &F::ntestsets_defined, true),
      with(in("maxiter", &V::maxiter, 1, &F::maxiter_defined, true), {-1, kBillion, true, 0, Replace::present_value}),
      with(in("seed", &V::seed, 19631963, &F::seed_defined, true), {1, kBillion, true, 19631963}),
      with(in("sampler", &V::sampler, 2, &F::sampler_defined, true), {1, 3, true, 1}),
      with(in("initializer", &V::initializer, 3, &F::initializer_defined, true), {1, 3, true, 1}),
      with(in("modeler", &V::modeler, 1, &F::modeler_defined, true), {1, 8, true, 3}),
      with(in("screener", &V::screener, 0, &F::screener_defined, true), {-2, 2, true, 0}),
      with(in("builder", &V::builder, 1, &F::builder_defined, false), kSwitch1),
      with(in("backstepper", &V::backstepper, 0, &F::backstepper_defined, false), kSwitch0),
      with(in("enumall", &V::enumall, -2, &F::enumall_defined, false), {-2, kBillion, true, 0, Replace::present_value}),
      with(in("enum1", &V::enum1, -2, &F::enum1_defined, false), {-2, kBillion, true, 0, Replace::present_value}),
      with(in("funform", &V::funform, 5, &F::funform_defined, false), {1, 6, true, 1}),
      with(in("ncvf", &V::ncvf, 5, &F::ncvf_defined, true), {2, kBillion, true, 5}),
      with(in("npenl", &V::npenl, 100, &F::npenl_defined, true), {2, kBillion, true, 100}),
      skip(with(in("maxsim", &V::maxsim, 10, &F::maxsim_defined, true), {0, kBillion, true, 10}), RS::negative),
      skip(with(in("ndgels", &V::ndgels, 120, &F::ndgels_defined, true), {0, kBillion, true, 120}), RS::negative),
      with(in("gsimaxi", &V::gsimaxi, 10000, nullptr, false), {-1, kHuge, true, 10000}),
      with(in("constant", &V::constant, 1, &F::constant_defined, true), kSwitch1),
      skip(with(in("mono", &V::mono, 0, &F::mono_defined, true), kCount0), RS::below_half),
      skip(with(in("multi2", &V::multi2, 0, &F::multi2_defined, true), kCount0), RS::below_half),
      skip(with(in("multi3", &V::multi3, 0, &F::multi3_defined, true), kCount0), RS::below_half),
      skip(with(in("ratios", &V::ratios, 0, &F::ratios_defined, true), kCount0), RS::below_half),
      with(in("crmaxiter", &V::crmaxiter, 10, &F::crmaxiter_defined, false), {0, kHuge, true, 10}),
      with(in("crnviol", &V::crnviol, 5, &F::crnviol_defined, false), {1, kHuge, true, 0, Replace::twice_ninputs}),
      with(in("crntrials", &V::crntrials, 100, &F::crntrials_defined, false), {0, kHuge, true, 100}),
      with(in("crninitial", &V::crninitial, 0, &F::crninitial_defined, false), {0, kHuge, true, 0}),
      with(in("objfun", &V::objfun, 1, &F::objfun_defined, true), {1, 2, true, 1}),
      with(in("prfreq", &V::prfreq, 1, &F::prfreq_defined, true), {0, kBillion, true, 1}),
      with(in("otherbasis", &V::otherbasis, 0, &F::otherbasis_defined, true), kSwitch0),
      in("lassometric", &V::lassometric, -1, &F::lassometric_defined, true),
      with(in("intopt1", &V::intopt1, 0, nullptr, false), kAnyInt0),
      with(in("intopt2", &V::intopt2, 0, nullptr, false), kAnyInt0),
      with(in("intopt3", &V::intopt3, 0, nullptr, false), kAnyInt0),
      with(in("intopt4", &V::intopt4, 0, nullptr, false), kAnyInt0),
      with(in("intopt5", &V::intopt5, 0, nullptr, false), kAnyInt0),
      setter_only(in("cmdcount", &V::cmdcount, -1, nullptr, false)),
      setter_only(in("cmdlength", &V::cmdlength, 0, nullptr, false)),

      // real options
      with(re("maxtime", &V::maxtime, 1000.0, &F::maxtime_defined, true), {0, kHuge, false, 1000}),
      with(re("tolesterror", &V::tolesterror, f32(0.01f), &F::tolesterror_defined, true), {0, kHuge, false, f32(0.01f)}),
      with(re("preset", &V::preset, -111111.0, &F::preset_defined, true), {-kHuge, kHuge, false, -111111}),
      re("sigma", &V::sigma, 1.0, &F::sigma_given, false),
      with(re("nulltol", &V::nulltol, 1e-9, nullptr, false), {0, kHuge, false, 1e-9}),
      with(re("tolsse", &V::tolsse, 0.0, &F::tolsse_defined, false), {0, kHuge, false, 1e-5}),
      with(re("convpen", &V::convpen, 0.0, nullptr, true), {0, kHuge, false, 10}),
      re("rbfparam", &V::rbfparam, 1.0, nullptr, false),
      with(re("sismult", &V::sismult, 1.0, nullptr, false), {0, kHuge, false, 1}),
      with(re("snobfitp", &V::snobfitp, 0.5, &F::snobfitp_defined, true), {0, kHuge, false, 0.5}),
      // A fraction of each input's range: the grid of the sampling method.
      with(re("snobfitresolution", &V::snobfitresolution, 1e-5, &F::snobfitresolution_defined, false),
           {1e-12, 1, false, 1e-5}),
      with(re("crtol", &V::crtol, 0.001, &F::crtol_defined, false), {1e-5, kHuge, false, 0.001}),
      re("mipoptca", &V::mipoptca, f32(0.05f), &F::mipoptca_defined, false),
      re("mipoptcr", &V::mipoptcr, f32(1e-4f), &F::mipoptcr_defined, false),
      with(re("gsiabstol", &V::gsiabstol, 1e-5, nullptr, false), {0, kHuge, false, 1e-5}),
      with(re("gsireltol", &V::gsireltol, 1e-5, nullptr, false), {0, kHuge, false, 1e-5}),
      with(re("realopt1", &V::realopt1, 0.0, nullptr, false), kAnyReal0),
      with(re("realopt2", &V::realopt2, 0.0, nullptr, false), kAnyReal0),
      with(re("realopt3", &V::realopt3, 0.0, nullptr, false), kAnyReal0),
      with(re("realopt4", &V::realopt4, 0.0, nullptr, false), kAnyReal0),
      with(re("realopt5", &V::realopt5, 0.0, nullptr, false), kAnyReal0),

      // text options
      tx("simulator", &V::simulator, "", 1024, &F::simulator_defined, true),
      tx("simin", &V::simin, "input.txt", 1024, &F::simin_defined, true),
      tx("simout", &V::simout, "output.txt", 1024, &F::simout_defined, true),
      tx("gams", &V::gams, "gams", 2047, &F::gams_defined, true),
      tx("gamssolver", &V::gamssolver, "perno", 1024, &F::gamssolver_defined, true),
      tx("gamsnlpsolver", &V::gamsnlpsolver, "perno", 1024, &F::gamsnlpsolver_defined, true),
      tx("snobfitpath", &V::snobfitpath, "C:\\SNOBFIT\\", 1024, &F::snobfitpath_defined, true),
      tx("minqpath", &V::minqpath, "C:\\MINQ5\\", 1024, &F::minqpath_defined, true),
      tx("tracefname", &V::tracefname, "trace.trc", 1024, &F::tracefname_defined, true),
      setter_only(tx("fname", &V::fname, "", 1024, nullptr, false)),
      setter_only(tx("scratchin", &V::scratchin, "", 1024, nullptr, false)),

      // keywords of the bounds table that no route stores, and one the reader accepts and ignores
      with(name_only("requestpoints", false), kCount0),
      with(name_only("greedybuild", false), kSwitch1),
      with(name_only("crncc", false), {0, kHuge, true, 0}),
      with(name_only("crisoltol", false), {f32(1e-6f), kHuge, false, f32(0.1f)}),
      name_only("conreg", true),
  };
  // gsimaxi is set through the real setter (truncated), not the integer one.
  for (auto& d : t)
    if (d.name == "gsimaxi") d.setter = Setter::set_real;
  // snobfitresolution has 17 characters: no input-file keyword can reach it.
  for (auto& d : t)
    if (d.name == "snobfitresolution") d.in_file = false;
  // The solver names are one word in the input file; the other texts take the rest of the line.
  for (auto& d : t)
    if (d.name == "gamssolver" || d.name == "gamsnlpsolver") d.reader_token = true;
  // maxsim and ndgels: the integer setter ignores values of 0 or less.
  for (auto& d : t)
    if (d.name == "maxsim" || d.name == "ndgels") d.setter_skip_nonpositive = true;
  // Every row carrying a description's name takes its text.
  for (const auto& text : kDescriptions)
    for (auto& d : t)
      if (d.name == text.name) d.description = text.text;
  return t;
}

// Built on the first call; the function-local static is initialised once, even with concurrent
// first calls. Every later call returns the same vector, so pointers and spans into it stay valid
// for the run.
const std::vector<OptionDef>& table() {
  static const std::vector<OptionDef> t = build_table();
  return t;
}

// Aliases. keepscratch (stores the negation) and convepen (the real setter's spelling of
// convpen) are handled where those values are stored.
constexpr AliasDef kAliases[] = {
    {"nvars", "ninputs", true, true, true},
    {"ncvl", "ncvf", false, true, true},
    {"regularizer", "screener", false, true, true},
    {"ntestsections", "ntestsets", false, true, true},
    {"nvalsets", "ntestsets", true, true, true},
    {"nvalsections", "ntestsets", false, true, true},
    {"gamsmiqcpsolver", "gamssolver", false, true, true},
    {"keepscratch", "removescratch", true, true, true},
    {"xfactor", "xfactors", true, true, false},
    {"xlabel", "xlabels", true, true, true},
    {"zlabel", "zlabels", true, true, true},
    {"nvaldata", "ntestdata", true, true, false},
    {"nvalsample", "ntestsample", false, true, false},
    {"begin_valdata", "begin_testdata", true, true, false},
};

// Names that trv_keyword_defined knows besides the option rows: lists, sections and aliases.
struct KnownName {
  std::string_view name;
  // Read from the store as a member of DefinedFlags.
  bool F::*flag;
};
// Searched before aliases and rows, so these flags take precedence. Several spellings share one
// flag, so xfactor and xfactors, or zmin and begin_zmin, answer alike.
constexpr KnownName kKnownNames[] = {
    {"ntestdata", &F::ntestdata_defined},   {"nvaldata", &F::ntestdata_defined},
    {"begin_testdata", &F::testdata_defined}, {"begin_valdata", &F::testdata_defined},
    {"nvalsets", &F::ntestsets_defined},    {"xdata", &F::xdata_defined},
    {"begin_xdata", &F::xdata_defined},     {"begin_data", &F::data_defined},
    {"zdata", &F::zdata_defined},           {"begin_zdata", &F::zdata_defined},
    {"tolmeanerror", &F::tolmeanerror_defined}, {"tolrelmetric", &F::tolrelmetric_defined},
    {"tolabsmetric", &F::tolabsmetric_defined}, {"xmin", &F::xmin_defined},
    {"xmax", &F::xmax_defined},             {"xfactor", &F::xfactors_defined},
    {"xfactors", &F::xfactors_defined},     {"xlabel", &F::xlabels_defined},
    {"xlabels", &F::xlabels_defined},       {"zlabel", &F::zlabels_defined},
    {"zlabels", &F::zlabels_defined},       {"keepscratch", &F::removescratch_defined},
    {"tolmaxerror", &F::tolmaxerror_defined}, {"prbfcns", &F::prbfcns_defined},
    {"monomialpower", &F::monomialpower_defined}, {"multi2power", &F::multi2power_defined},
    {"multi3power", &F::multi3power_defined}, {"ratiopower", &F::ratiopower_defined},
    {"maxterms", &F::maxterms_defined},     {"ignore", &F::ignore_defined},
    {"exclude", &F::exclude_defined},       {"zisint", &F::zisint_defined},
    {"xisint", &F::xisint_defined},         {"prbfpower", &F::prbfpower_defined},
    {"convpen", &F::convpen_defined},       {"extrapxmin", &F::extrapxmin_defined},
    {"extrapxmax", &F::extrapxmax_defined}, {"zmin", &F::zmin_defined},
    {"begin_zmin", &F::zmin_defined},       {"zmax", &F::zmax_defined},
    {"begin_zmax", &F::zmax_defined},       {"begin_customcon", &F::customcon_defined},
    {"begin_custombas", &F::custombas_defined},
};

}  // namespace

// Both spans view static storage, the built table and the constexpr alias array; neither is
// copied.
std::span<const OptionDef> option_table() { return table(); }
std::span<const AliasDef> alias_table() { return kAliases; }

// A linear search for the exact name, with no alias resolution and no length cut; nullptr when no
// row has it.
const OptionDef* find_option(std::string_view name) {
  for (const auto& d : table())
    if (d.name == name) return &d;
  return nullptr;
}

// The first alias of that spelling enabled for the route (input file or setters) gives the option
// name. Any other name comes back unchanged, so the result views either the caller's text or a
// string literal.
std::string_view resolve_alias(std::string_view name, bool in_file) {
  for (const auto& a : kAliases)
    if (a.alias == name && (in_file ? a.in_file : a.in_setters)) return a.name;
  return name;
}

// Each row's field is a variant of member pointers, and the visitor writes the default through
// whichever kind it holds. Rows holding std::monostate (the name-only keywords) write nothing.
// Example: seed gets 19631963, and print_to_screen gets true because its default_number is 1.
void apply_option_defaults(OptionValues& v) {
  for (const auto& d : table()) {
    std::visit(
        [&](auto field) {
          using T = decltype(field);
          if constexpr (std::is_same_v<T, bool V::*>) v.*field = d.default_number != 0;
          else if constexpr (std::is_same_v<T, int V::*>) v.*field = static_cast<int>(d.default_number);
          else if constexpr (std::is_same_v<T, double V::*>) v.*field = d.default_number;
          else if constexpr (std::is_same_v<T, std::string V::*>) v.*field = std::string(d.default_text);
        },
        d.field);
  }
}

bool trv_logical_of(double value) {
  // std::round rounds halves away from zero.
  return std::round(value) == 1.0;
}

// Tells from the store's defined flags whether a keyword was given. It tries the known names
// first, then the aliases that allow lookup, then the rows that allow lookup and have a flag. A
// row like trace, with lookup off, always yields false.
bool trv_keyword_defined(const Store& store, std::string_view name) {
  // Only the first 16 characters count: "snobfitresolution" becomes "snobfitresolutio", which is
  // no name. An all-blank name trims to empty, since find_last_not_of gives npos and npos + 1
  // wraps to 0.
  name = name.substr(0, std::min<size_t>(name.size(), 16));
  // A name of 16 characters that continues in the caller's text is compared cut, so a longer
  // option name (snobfitresolution) matches no entry. Blanks after the name do not count.
  name = name.substr(0, name.find_last_not_of(' ') + 1);
  // Known names come first, so keepscratch answers from the removescratch flag without its alias.
  // convpen, whose row has no flag, is answered only by this list.
  for (const auto& k : kKnownNames)
    if (k.name == name) return store.*(k.flag);
  // A lookup alias replaces the name with its option before the rows are searched; for example
  // nvars becomes ninputs.
  for (const auto& a : kAliases)
    if (a.lookup && a.alias == name) name = a.name;
  for (const auto& d : table())
    if (d.lookup && d.flag && d.name == name) return store.*(d.flag);
  return false;
}

// Checks one value against its row's bounds and replaces a refused value, printing three console
// lines when report is set. A name with no bounded row leaves the value unchanged and prints
// nothing.
void trv_check_option_value(const Store& store, std::string_view name, double& value, bool report) {
  // nvars shares the bounds of ninputs; the lines name the keyword as given.
  const std::string_view row_name = name == "nvars" ? std::string_view("ninputs") : name;
  const OptionDef* d = nullptr;
  // The loop goes on to the end, so the last bounded row of that name is used.
  for (const auto& row : table())
    if (row.name == row_name && row.bounded) d = &row;
  if (!d) return;

  double replacement = d->replacement;
  // present_value reads the option's integer field as it stands in the store; every row using that
  // rule is an integer row, so std::get finds an int member pointer. twice_ninputs with ninputs 4
  // gives 8.
  switch (d->replace_rule) {
    case Replace::fixed: break;
    case Replace::present_value: {
      const auto field = std::get<int V::*>(d->field);
      replacement = store.*field;
      break;
    }
    case Replace::twice_ninputs: replacement = 2.0 * store.ninputs; break;
  }

  // The lines name the keyword as given (nvars stays nvars) and show the supplied value and its
  // replacement trimmed of blanks.
  auto lines = [&](std::string_view why) {
    if (!report) return;
    console_line(" Supplied value for " + std::string(name) + " is " + trim_blanks(free_form_double(value)));
    console_line(" " + std::string(why));
    console_line(" Setting " + std::string(name) + " to " + trim_blanks(free_form_double(replacement)) + " and continuing.");
  };

  // Only a setter can give a value that is not a number; every comparison below would pass it.
  if (std::isnan(value)) {
    lines("Values that are not numbers are not allowable for this option.");
    value = replacement;
    return;
  }
  // Truncates toward zero. A magnitude of 2^31 or more is compared with -2^31, so such values are
  // refused. A value within 1e-6 of its truncation passes unrounded: 2.0000005 stays as it is,
  // while 2.5 is refused.
  if (d->integer_only) {
    const double t = (std::fabs(value) >= 2147483648.0) ? -2147483648.0 : std::trunc(value);
    if (std::fabs(value - t) > 1e-6) {
      lines("Noninteger values are not allowable for this option.");
      value = replacement;
      return;
    }
  }
  // Both limits are tested in turn and neither returns, so a replacement is compared with the
  // maximum as well. Example: modeler 9 is above 8 and becomes 3; sampler 0 is below 1 and becomes
  // 1.
  if (value < d->minimum) {
    lines("This is below allowable minimum for this option.");
    value = replacement;
  }
  if (value > d->maximum) {
    lines("This is above allowable maximum for this option.");
    value = replacement;
  }
}

// Runs the bounds check, with reports, over the given integer and real options that are bounded,
// have a setter and are not array counts. Logical, text and name-only rows are skipped even when
// bounded.
void trv_check_set_options(Store& s) {
  for (const OptionDef& d : table()) {
    if (!d.bounded || d.setter == Setter::none || is_array_count(d.name)) continue;
    if (d.kind != OptionKind::integer && d.kind != OptionKind::real) continue;
    // Exactly one of the two pointers is set, matching the row's kind; std::get takes that kind's
    // member pointer from the field.
    int* const as_int = d.kind == OptionKind::integer ? &(s.*std::get<int V::*>(d.field)) : nullptr;
    double* const as_real = d.kind == OptionKind::real ? &(s.*std::get<double V::*>(d.field)) : nullptr;
    const double stored = as_int ? static_cast<double>(*as_int) : *as_real;
    // An option without a defined flag counts as set when it differs from its default.
    const bool given = d.flag ? s.*(d.flag) : (std::isnan(stored) || stored != d.default_number);
    if (!given) continue;
    double value = stored;
    // A replacement by "the present value" means the value before this setting: the default.
    if (as_int) *as_int = static_cast<int>(d.default_number);
    trv_check_option_value(s, d.name, value, true);
    // Integer rows take the checked value back through saturate_to_int; real rows take it as it
    // is.
    if (as_int) *as_int = saturate_to_int(value);
    else *as_real = value;
  }
}

}  // namespace trv
