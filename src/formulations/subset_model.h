#pragma once
// The optimizer formulations. Each model TREVO hands to an optimizer is decided once, as data in
// memory: the best-subset model of one output and one size (here), the least-squares fit of the
// chosen bases (olr_model.h) and the search for where a model leaves its bounds
// (bounding_model.h). The data are the model's variables with their bounds, its rows, objective,
// gaps and time limit, and its start point. Each route has a printer that only spells the model
// in its language: the optimizer program's input files (perno_files.h) and the GAMS models
// (gams_files.h); the two routes therefore pose one question. The routes also run the program
// and read its answer back into the store.
//
// The best-subset model: which screened candidate bases enter the model (exactly `it` of them,
// or every one when there are fewer) and with which coefficients, so that the error measure is
// smallest while the model keeps to the output's bounding points, custom constraints and group
// rules. Its data: the scales, the coefficient bounds, the error measure and the objective, the
// cutoff, the gaps and the time limit, the start point, the group closure of the stored model,
// and the read-back of a solution into the model under examination (`thischoice`, `thisbeta`).
#include <string>
#include <vector>

namespace trv {

struct Store;

// x held to -1e30 .. 1e30; a value that is not a number passes unchanged.
double trv_clamp_huge(double x);

// The error sum below which a model of `terms` terms on `points` points reaches the criterion
// value `value` - `shift` (value for MSE): the inverse of the AICc, HQC and MSE criteria; 1e30 for
// every other criterion and when points = terms + 1. May be infinite when `value` is huge.
double trv_sse_cutoff(double value, int terms, int points, double shift, int criterion);

// Error measure of the model.
enum class ErrorMeasure { squared, relative, linear };

// The data of a fit, in the model's units: the bases the model may use, the points it fits and
// the output value at each of them.
struct FitData {
  std::vector<int> J;     // the bases
  std::vector<int> V;     // the points, increasing
  std::vector<double> z;  // z'(i) for each member of V (same position)
};

// When the optimizer stops: the absolute and relative optimality gaps, and the time limit in
// seconds.
struct StopRules {
  double epsa = 0, epsr = 0;
  double maxtime = 0;
};

// The model of one output and one size. Whatever the criterion, the question is the same: the
// subset of exactly `terms` screened bases whose coefficients give the smallest error measure
// (the largest deviation under MADp). The criterion itself compares the sizes afterwards, on the
// least-squares refit of the subset, exactly as it compares the sizes that enumeration finds; a
// penalty per term or a division by sigma inside the program would make its choice depend on
// the units of the output. J holds the screened bases, increasing; V the valid points.
struct SubsetModel : FitData, StopRules {
  int k = 0;      // the output, 1-based
  int it = 0;     // the number of terms sought
  int terms = 0;  // the cardinality of the model: `it`, or every screened basis when there are fewer
  double best = 0;
  double S = 1;  // the output scale
  std::vector<double> scale;  // s(j) for each member of J (same position)
  std::vector<double> bound;  // b(j) for each member of J (same position)
  ErrorMeasure measure = ErrorMeasure::squared;
  bool mad = false;  // criterion 8: the largest deviation is the objective
  // The cutoff on the objective; only a finite value is written (an infinite one is no cutoff).
  bool has_cutoff = false;
  double cutoff = 0;
  // `fixed_gaps` when the optimality gaps are the criterion's own 1e-6 rather than the options'.
  bool fixed_gaps = false;
  // Screened bases of the power radial-basis family: their coefficients sum to zero.
  std::vector<int> prbf;
  bool constrained = false;  // the output has bounding points (its bounding set)
  // Bounding points of a constrained output, by kind (row numbers of its bounding set).
  std::vector<int> lower_points, upper_points, custom_points;
  std::vector<int> custom_rows;  // custom constraints of the output (1-based rows)
  // The start point: the stored model, when there is one.
  bool warm_start = false;
  std::vector<double> start_beta;  // for each member of J, in the model's scaled units
  std::vector<int> start_y;        // 0/1 for each member of J
  bool groups = false;             // the output has group rules
  std::vector<int> start_groups;   // groups of the stored model (grpsel), increasing
  // The output's group rules in their order: row m (1-based within the output), type 1 no more
  // than, 2 at least, 3 requires, 4 excludes, the group it names and its parameter.
  struct GroupRule {
    int m, type, group, par;
  };
  std::vector<GroupRule> rules;
};

// Sets up the model of output k for `it` terms with the caller's coefficient bound and the
// criterion value to beat. False (with code 51 set) when a work array cannot be made.
bool subset_model_setup(Store& s, int it, int k, double bound, double best, SubsetModel& m);

// The coefficient bound of basis j: the larger of the caller's bound and the smaller of M and
// bound / S (S only under `scalez`), M = max(100, 100 basscale(j)) with `scalebases`, else 100.
double trv_coef_bound(const Store& s, double S, double bound, int j);

// The groups of output k's stored model, closed over the containment of groups in groups, into
// grpsel (1..ngroups).
void select_best_groups(Store& s, int k);

// Value of the model at bounding point p in the scaled units, as text: the sum over J of
// c'(p, j) times the coefficient named `prefix` + j, each term " + ( c ) * name". The custom
// constraints replace the output's label by it.
std::string bounding_point_model_text(const Store& s, const SubsetModel& m, int p, const std::string& prefix);

// The custom constraint `row` at bounding point p: the output's label replaced by
// "(" + model text + ")", each input label by "(( x ))"; blanks around the text removed.
std::string custom_relation_text(const Store& s, const SubsetModel& m, int row, int p, const std::string& prefix);

// Takes a solution into the model under examination: for the members of J, the basis is chosen
// when its level y is accepted (`chosen` at the same position), and its coefficient is the
// solution's beta divided by s(j) and times S (0 when not chosen). Entries outside J are kept.
void take_subset_solution(Store& s, const SubsetModel& m, const std::vector<bool>& chosen,
                          const std::vector<double>& beta);

}  // namespace trv
