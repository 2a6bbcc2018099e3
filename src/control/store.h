#pragma once
// The problem store: every option, count, array, model and result of a run. One store per
// process; the run driver, the reader, the set-up, model building, sampling, the reports and the
// callable interface all work on it. Fields are grouped in small structs with default member
// initializers so that the reset is a handful of assignments.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/expr_table.h"
#include "util/arrays.h"
#include "util/files.h"
#include "util/process.h"
#include "control/options.h"

namespace trv {

// The value that marks a missing or invalid output or basis value is the option `preset`;
// this is the largest magnitude a basis value may take.
inline constexpr double power_safety_bound = 1e10;
inline constexpr double ssezerotol = 1e-10;
inline constexpr double bignum = 1e51;
inline constexpr double olroptca = static_cast<double>(0.001f);
inline constexpr double olroptcr = static_cast<double>(0.001f);

// Run status, names and open files of a run.
struct RunState {
  int trvstatus = 0;
  // A run through the callable interface has taken place since the last reset.
  bool library_run_done = false;
  int trv_status_detail = 0;
  int trv_point_capacity = 0;
  int trv_iteration = 0;
  bool listing_open = false;
  bool trace_open = false;
  std::string SCRATCH = "trvscr";
  std::string PERNOEXE;
  std::string SNOBFITTEST = "test.mat";
  std::string execution_dir;
  std::string groups_file;
  std::string trv_listing_name;
  std::string gamsopts1 = "Sys12=1 ExecErr=1e9";
  std::string gamsopts2 = "Sys12=1 ExecErr=1e9";
  bool greedybuilder = true;
  bool greedyback = true;
  // Scratch directory bookkeeping: the directory this run created (only that one is removed).
  ScratchIdentity scratch_created;
  // The simulator's input file was written by this run outside a scratch directory: the end of
  // the run deletes it there.
  bool simin_outside_scratch = false;
  // The simulator resolved at set-up: an absolute path of an executable regular file, run
  // directly (the option `simulator` then holds it quoted, for the listing only).
  std::string simulator_path;
  // The points of DFO-SNOBFIT steps that the simulator returned no record for, in the user's
  // units, ninputs values each: the method is told they have no value, so that it does not ask
  // for them again.
  std::vector<double> snob_unreturned;
  // The compiled-expression table exists (custom bases, constraints or transformations).
  bool fs_table_allocated = false;
  // The directory in which the optimizer program last ran: its result files there are this
  // run's own and may be deleted.
  std::string perno_dir;
  // Optimizer runs prepared with `debug`, per route (they number the debug copies of the files),
  // and the status of the last result-file statement of the best-subset and bounding routes
  // (0 ok, -1 end of file, 1 an error), shown in their debug blocks.
  int imodel_mip = 0, imodel_olr = 0, imodel_cr = 0;
  int ferr_mip = 0, ferr_cr = 0;
  // The output whose build has already warned that no positive sigma was at hand (0: none).
  int sigma_fallback_warned = 0;
  // Seconds an optimizer run of the best-subset route lasts before the console says what it
  // solves (negative: never).
  double slow_run_notice = 5;
};

// Counts kept in the store (not options).
struct Counts {
  int nbas = 0, nbas_usable = 0, nbasinitact = 0, nbas_lasso = 0;
  int nbasscreened = 0;  // bases screened for the output most recently screened
  int nlinbas = 0, nlogbas = 0, nexpbas = 0, nsinbas = 0, ncosbas = 0, nmonobas = 0;
  int nmulti2bas = 0, nmulti3bas = 0, nratiobas = 0, ngrbfbas = 0, nprbfbas = 0, nlkbas = 0;
  int npairs = 0, ntriples = 0;
  int prbf = 0;
  int trv_prbf_first = 0;  // index of the first polyharmonic basis, 0 until generated
  int trv_nbase_outputs = 0, trv_ninputs_active = 0;
  int trv_nbank_left = 0, trv_nconverged = 0, trv_nsimulated = 0;
  int trv_ngroups_read = 0, trv_ngroupcon = 0;
  int groups_capacity = 10, groupcon_capacity = 10;
  int ntestdata = 0, ntestsample = 0;
  int nterms = -1;
  int trv_snob_nreq = 0;
  int gsi_maxbas = 0;  // order of the Gauss-Seidel least-squares system
  // solver calls counted for the timing summary; fits of subsets can pass 2^31 in one run
  std::int64_t trv_nolr = 0, trv_nclr = 0;
  int trv_nmip = 0, trv_nlasso = 0;
  bool ndata_reduced = false;
  bool zbounds_given = false;
  // A CUSTOMCON section of the input file has been read to its end line.
  bool customcon_done = false;
};

// Timers in seconds (see control/timers.h for their arithmetic).
struct Timers {
  double trv_start_time = 0, trv_time_step0 = 0, trv_time_step1 = 0, trv_time_step2 = 0;
  double trv_time_olr = 0, trv_time_clr = 0, trv_time_lasso = 0;
  double trv_time_mip_pno = 0, trv_time_mip_gms = 0, trv_time_sim = 0, trv_time_sample = 0;
  // trv_start_time runs (from the start of a run until its end stops it).
  bool run_clock_running = false;
  // The run's wall time, a timer on the wall clock that runs with trv_start_time: the budget is
  // held to it as well (control/timers.h).
  double run_wall_time = 0;
};

// Per-input arrays.
struct InputArrays {
  Array1<double> xmin, xmax, xfactors, extrapxmin, extrapxmax, xmin_scaled, xmax_scaled;
  TextArray xlabels{128}, xlabels_lc{128};
  Array1<uint8_t> exclude, xisint, log_allowed;
  Array1<double> snob_dx, snob_xbest;
};

// Per-output arrays and per-output results.
struct OutputArrays {
  TextArray zlabels{128}, zlabels_lc{128};
  Array1<uint8_t> trv_converged, zmin_given, zmax_given, customcon_given, constrained, hasgroupcon;
  Array1<uint8_t> zisint, ignore, modelfound;
  Array1<double> zmin, zmax, tolmeanerror, tolrelmetric, tolmaxerror, tolabsmetric;
  Array1<int> maxterms;
  // results per output
  Array1<double> r2_data, rmse_data, sse_data, mad_data, timeconv, buildtime, olrtime, clrtime;
  Array1<double> miptime, lassored_sum, sseolr, metric1lasso, metric2lasso, zmean;
  Array1<std::int64_t> numolrs, numclrs;  // fits, 64-bit as the run's counts are
  // Per output (entry k - 1): the output's scale where it is below 1, else 1, set as its model
  // building starts (see output_unit); outputs without an entry use 1.
  std::vector<double> output_unit;
  Array1<int> nummips, iterconv, ndataconv, modelsize;
  Array1<uint8_t> lassosuccess;
};

// Data points, bank, test and prediction points, and the point arrays of the run.
struct DataArrays {
  Array2<double> xdata, zdata, zmodel, trv_point_error, trv_point_abserror;
  Array2<uint8_t> simulated;
  Array2<double> xbank, zbank, zmodel_bank, trv_bank_error, trv_bank_abserror;
  Array1<uint8_t> bank_available;
  Array1<double> mad_bank, r2_bank, rmse_bank, sse_bank;
  Array2<double> xtestdata, ztestdata, trv_test_error, trv_test_abserror, zmodel_test;
  Array1<int> ntestdata_set, ntestsample_set;
  Array2<double> sse_test, mad_test, r2_test, rmse_test, aicc_test, bic_test, cp_test, mse_test;
  Array2<double> ric_test, hqc_test, ssep_test;
  Array1<double> xsave, zsave;
  Array2<double> xpredata;
  Array1<uint8_t> rows;
  // The cross-validation fold of each point (0: none), whatever the number of folds.
  Array1<int> cvfold;
  Array2<double> zcentred, xijstd;
  Array1<double> siscorr;
  Array1<int> sisindex;
  Array1<double> rwork;
};

// Power lists.
struct PowerLists {
  Array1<double> monomialpower, multi2power, multi3power, ratiopower;
  Array1<int> prbfpower;
};

// Custom expressions and transformations (texts as read; compiled forms live with the
// expression language).
struct ExpressionTexts {
  TextArray custombas{8192}, custombas_lc{8192}, customcon{8192}, transforms{8192};
  TextArray trans_vars{128};
  Array1<double> trans_vals;
  Array1<int> crcustomind;
  Array1<double> crcust_vals;
  // Compiled expressions: custom bases, then custom constraints, then transformations.
  fs_expr_table expr_table;
};

// Group tables as read, and as resolved onto the candidate bases.
struct GroupTables {
  Array1<uint8_t> grpsel;
  Array1<int> grp_id, grp_type, grp_index, grp_line;
  Array1<double> grp_power;
  Array1<int> groupcon_grp, groupcon_type, groupcon_out, groupcon_par;
  // Lines of the group sections held until the groups file is open.
  std::vector<std::string> held_group_lines;
  // First basis of each family code 1..15 (entry 15 is nbas + 1); read by the group builder.
  Array1<int> bas_family_start;
  // Resolved groups: basis and group membership, and the group constraints sorted by output
  // (rows of output k are gcon_start(k) .. gcon_start(k + 1) - 1).
  Array2<uint8_t> grpbas, grpgrp;
  Array1<int> gcon_group, gcon_output, gcon_type, gcon_par, gcon_start;
};

// Candidate bases and the models.
struct BasisArrays {
  TextArray bastext_f{712}, bastext_gms{712}, bastext_pno{712}, bastext_out{712};
  Array1<uint8_t> active, screened, thischoice, crchoice;
  Array1<double> crbeta;
  Array2<double> xij, xijbank, xijtest;
  Array2<uint8_t> best_choice;
  Array2<double> best_beta;
  // Bases null on every bank point so far; input pair and triple products of one point.
  Array1<uint8_t> bank_null;
  Array1<double> xpairprod, xtripleprod;
  // Back-step, full and lasso choices of model building, their coefficients, and the basis
  // scales of the solver models.
  Array1<uint8_t> backchoice, fullchoice, lassochoice;
  Array1<double> thisbeta, backbeta, fullbeta, lasso_beta, basscale;
  // Screening: basis means and deviations over the lasso bases.
  Array1<double> xijmean, xijsd;
  // Gauss-Seidel least squares (gsi_maxbas square) and the basis index list.
  Array2<double> gsimatrix;
  Array1<double> gsi_rhs;
  Array1<int> gsi_pos, gsi_bas, basidx;
};

// Lasso work arrays.
struct LassoArrays {
  Array1<double> lasso_fit, lasso_resid, lasso_partres, lasso_kktres;
  Array1<double> lasso_b, lasso_bold, lasso_relchg;
  Array2<uint8_t> lasso_active;
  Array1<uint8_t> lasso_workset, lasso_kktviol, lasso_actset;
  Array1<double> lasso_lambda;
};

// Work arrays and statistics of the least-squares routines, part of the problem store. The arrays
// keep their allocation between calls and only grow; the statistics grow over the whole run.
// (The Gauss-Seidel system, `gsi_maxbas` with `gsimatrix`, `gsi_rhs` and `gsi_bas`, is prepared
// by set-up with the other basis arrays.)
struct LeastSquaresWork {
  // Rows used by the current fit: the caller's mask and a valid output value.
  Array1<std::uint8_t> fitrows;
  // DGELS: the chosen columns over the used rows, and the right-hand side / solution column
  // (the constrained solver takes its solution vector from the same column).
  Array2<double> dgels_a, ls_x;
  // The factored matrix of the costliest DGELS fit so far, with the matrix it was factored from
  // (m rows by k columns, each packed): a later fit of exactly that matrix (the full fit of the
  // next output on the same rows and bases) takes the factor instead of factoring it again.
  struct KeptFactor {
    int m = 0, k = 0;
    std::vector<double, LargePageAllocator<double>> matrix, factor;
    std::vector<double> tau;
    // The triangular factors of the first `blocks` whole blocks of `block` reflectors each, as the
    // application of Q' to a right-hand side forms them (each in a leading dimension of 65).
    int block = 0, blocks = 0;
    std::vector<double> t;
  } dgels_kept;
  // The factor of the last DGELS fit that factors column by column, with its matrix: a fit whose
  // leading columns are that matrix's (a build-up trial beside the last) takes their part of the
  // factor and factors only its other columns.
  KeptFactor dgels_last;
  // The constrained solver: its matrix (least-squares rows, then inequality rows; the chosen
  // bases, then the right-hand side) and its integer work vector. Its real work vector is the
  // store's shared `rwork`.
  Array2<double> lsei_w;
  Array1<int> lsei_ip;
  // Calls and rejected fits of each method of the chain.
  std::int64_t trv_olrone_calls = 0, trv_olrone_fails = 0;
  std::int64_t trv_olrdgels_calls = 0, trv_olrdgels_fails = 0;
  std::int64_t trv_olrclr_calls = 0, trv_olrclr_fails = 0;
  std::int64_t trv_olrgsi_calls = 0, trv_olrgsi_fails = 0;
  std::int64_t trv_olrpno_calls = 0, trv_olrpno_fails = 0;
  std::int64_t trv_olrgms_calls = 0, trv_olrgms_fails = 0;
  // The output whose least-squares fits a LeastSquaresStretch times (0: none).
  int olr_stretch_output = 0;
};

// How the enumeration of a size fits its subsets: through the Gram kernel when it applies and the
// size has enough subsets (automatic), always through the least-squares chain (reference), or
// through the kernel whatever the number of subsets (fast; tests and benchmarks).
enum class EnumPath : std::uint8_t { automatic, reference, fast };

// The Gram matrix the enumeration keeps over the sizes of one output (its own type).
struct EnumGram;

// State of the searches kept in the store.
struct SearchState {
  // The full fit of the current output left an error, and succeeded (its SSE is a floor).
  bool fit_has_error = true;
  bool fullsse_valid = false;
  // Subsets fitted by the searches over the run (enumeration, build-up, back-step).
  long long trv_nsubsets = 0;
  // The enumeration's path and threads (0: one per core); below, the subsets the kernel scanned
  // and those of them it handed to the chain.
  EnumPath enum_path = EnumPath::automatic;
  int enum_threads = 0;
  // Fewest subsets of a block for each thread: waking a waiting thread costs about what a thread
  // scans in some tens of microseconds, and the small blocks (a size's first, before any bound is
  // known, and the sizes of some 10^5 subsets) hold the other threads up while one thread scans
  // them. (Tests lower it, so that small problems run on several threads.)
  long long enum_thread_subsets = 1LL << 13;
  // Subsets a thread of the enumeration scans between two looks at the time budget (tests lower
  // it).
  long long enum_check_subsets = 1LL << 16;
  // Subsets of a size at least for the search in the order chosen from the data. Negative: the
  // enumeration's own threshold, and only where the first block of the size passed over few of
  // its subsets; otherwise every such size takes that search after a small first block (tests).
  long long enum_order_min_subsets = -1;
  // The enumeration's widest vector pass where the processor has it (AVX-512); false keeps the
  // narrower one (tests compare the two).
  bool enum_wide = true;
  long long trv_kernel_subsets = 0, trv_kernel_refits = 0;
  // Subsets the kernel passed over in whole subtrees of the order, which their bound settled.
  long long trv_kernel_passed = 0;
  // Sizes the search in the order chosen from the data took (the scan in the enumeration's order
  // then takes at most the subsets up to the last that may stop the size before the best one).
  long long trv_kernel_ordered = 0;
  // The Gram matrix kept over the sizes of one whole enumeration (see keep_gram).
  std::shared_ptr<EnumGram> enum_gram;
  // Blocks of the kernel cut short by the time budget during their scan.
  long long trv_kernel_cuts = 0;
  // Work: chosen bases as increasing indices, the screened bases, the combination of a size.
  Array1<int> search_cols, search_screened, search_comb;
};

// Kinds of a bounding point, as bits of its `crtype`: there the model fell below `zmin`, rose
// above `zmax`, or broke a custom constraint of the output (a point may be of several kinds).
inline constexpr int crtype_below_min = 1, crtype_above_max = 2, crtype_custom = 4;
inline bool crtype_lower(int t) { return (t & crtype_below_min) != 0; }
inline bool crtype_upper(int t) { return (t & crtype_above_max) != 0; }
inline bool crtype_custom_point(int t) { return (t & crtype_custom) != 0; }

// Bounding points of one constrained output.
struct CRELEM {
  int crndata = 0;
  int nalloc = 0;
  Array2<double> crxij, crxdata;
  Array1<int> crtype, crflag;
  // The warning that the model cannot go to the optimizer's search has been given.
  bool search_warned = false;
  // The optimizer's last search proved that no point of the box breaks its limit (not merely
  // that it found none).
  bool search_proven = false;
  // Every search of the last crfind ended with such a proof: only then are the bounds guaranteed.
  bool bounds_proven = false;
};

struct Store : OptionValues,
               DefinedFlags,
               RunState,
               Counts,
               Timers,
               InputArrays,
               OutputArrays,
               DataArrays,
               PowerLists,
               ExpressionTexts,
               GroupTables,
               BasisArrays,
               LassoArrays,
               LeastSquaresWork,
               SearchState {
  Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::vector<CRELEM> crset;

  // Files of the run: the listing (channel iu_out), the trace file and the groups file.
  OutputFile listing;
  LineAppendFile tracefile;
  OutputFile grps;

  // Set once a run has started; nothing clears it.
  bool trv_run_started = false;
  // Process identifier taken at the start of the last run (kept by the reset).
  int trv_pid = 0;
};

// The one store of the process.
Store& store();

// Sets the termination code and its location; returns false so callers can write
// `return fail(s, 51, 53);` in routines that report success as true.
bool fail(Store& s, int code, int detail);

// The factor that divides input j of the stored points: `xfactors`(j) with input scaling on,
// else 1. Samplers work in the box [xmin, xmax] of the simulator's coordinates; stored points
// times this factor are in those coordinates.
double input_scale(const Store& s, int j);

// Writes the defaults back (options, flags, counts, timers, status) and releases every array.
// `trvinit` calls it only after a run has taken place. State kept outside the store (the
// Faure sequence) is released by the run driver.
void reset_store(Store& s);
// Frees every array, record and table of the store.
void trv_release_all(Store& s);

}  // namespace trv
