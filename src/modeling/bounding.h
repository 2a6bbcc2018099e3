#pragma once
// Constrained regression: the bounding points of an output with value bounds or custom
// constraints. Its model must keep the limits over the whole input box; the constrained fit takes
// them at a finite set of points, which `crfind` grows: stored points re-examined under the
// current model, random trial points of the extrapolation box, and the optimizer's points of
// worst violation.

namespace trv {

struct Store;
struct CRELEM;

// Output k has value bounds or custom constraints, so its fits are constrained fits.
bool output_constrained(const Store& s, int k);

// Input d of bounding point p in the user's units: the record keeps the inputs divided by
// `xfactors` under `xscaling`, while custom constraints and the optimizer files read them as
// the user gives them.
double bounding_point_input(const Store& s, const CRELEM& r, int p, int d);

// Makes room in output k's bounding set for more than n points (nothing when n < nalloc);
// 0, or -1 when an array cannot be grown.
int grow_bounding_set(Store& s, int n, int k);

// Tests output k's stored model at its bounding points, at random trial points and (with
// crrobust) at the optimizer's points; adds the points that break a limit by more than crtol.
// Returns the number of violations found (0: the model holds everywhere it was tested). The
// caller tests the status first.
int crfind(Store& s, int k);

// An integer output's value is its model rounded, which breaks custom constraint `c` where the
// model crosses halfway to a whole number that breaks it: narrow regions beside points where the
// model itself keeps it. The optimizer's search over the model's value shifted by up to a half
// proves that nothing breaks; where it neither proves nor finds a point (its time ran out), this
// probe evaluates the rounded value at the centres of a grid of the extrapolation box (at most
// 4096 points) and adds the worst breaks beyond crtol, at most crnviol of them, to output k's
// bounding set (crtype 4, crflag 2). Returns their number (code 51 when the set cannot grow).
int probe_rounded_breaks(Store& s, int k, int c);

// True when custom constraint c breaks by more than crtol at the bounding point in row p of
// output k's set, with z as the output's value (a value that is not a number breaks nothing).
bool custom_constraint_broken(Store& s, int c, int k, int p, double z);

// Output k's stored model at row p of its bounding set, before an integer output's rounding
// (negligible coefficients left out, as in every model value).
double unrounded_value(const Store& s, int p, int k);

// The limits of output k (as crtype bits) that its stored model is held to at row p of its
// bounding set because the model has no value there: it holds, with a coefficient that counts, an
// eliminated basis whose value there is `preset` (beyond the value limit, or no value at all).
// 0 when the model has a value there.
int kinds_without_value(const Store& s, int p, int k);

// True when output k's model, of value v at row p of its bounding set (before an integer output's
// rounding), breaks custom constraint c there by more than crtol. An integer output's value is v
// rounded; under a constraint that reads an input it breaks too where a value within a half of v
// does and the values that keep the constraint there span more than one unit: those are the
// points the search (over the model's value shifted by up to a half) finds, and the rows hold the
// model at them so that whatever it rounds to keeps the constraint (`whole_number_values`).
bool custom_point_broken(Store& s, int c, int k, int p, double v);

// The values an integer output's model is held to at bounding point p of its set under custom
// constraint c, from the stored model's value there. The value is the model rounded (halves away
// from zero): the values whose whole number keeps the constraint (its value at most 0), from
// halfway below the least to halfway above the greatest of the run of whole numbers that keep it
// nearest the model's value. Under a constraint that reads an input those whole numbers change
// across the box, and a model held on the rounding's side of a threshold meets a new break beside
// every point it is held at (the threshold steps down a unit next to it); there the model is held
// where every value within a half of it keeps the constraint: from half a unit above the least to
// half a unit below the greatest value of the stretch that keeps it around that run, so that the
// optimizer's search over the model's value shifted by up to a half can prove the rounded value
// keeps it over the box. Where that stretch is not a unit wide, the run's values as above. Each
// end a little inside (so that a fit's rounding cannot carry the value across), and infinite
// where the run goes on for `kWholeReach` numbers. False when no whole number within that reach
// of the model's value keeps the constraint, and when the run reaches that far both ways (nothing
// to hold the value to).
constexpr int kWholeReach = 1000;
bool whole_number_values(Store& s, int c, int k, int p, double& lo, double& hi);

// How far inside a rounding threshold t (a whole number plus or minus a half) an integer output's
// model is held, so that a fit's own rounding cannot carry its value across.
double threshold_margin(double t);

// The optimizer's search for points where output k's stored model breaks a limit: runflag 1 the
// lower bound, 2 the upper bound, 3 custom constraint `icust`. Returns the points added.
int solve_bounding_problem(Store& s, int k, int runflag, int icust);

// False when output k's stored model holds a basis that has no closed form the optimizer files
// can spell (the polyharmonic family, the short form of the Gaussian family).
bool bounding_search_readable(const Store& s, int k);

// The two routes of that search; each is defined with the files it writes and reads, in
// formulations/.
//
// The bounding-point search through the optimizer program: the number of points added to output
// k's bounding set; 0 after a failure, with its termination code set.
int trvsolveconregpno(Store& s, int k, int runflag, int icust);
// The bounding-point search through GAMS: the number of points added to output k's bounding set;
// 0 after a failure, with its termination code set.
int trvsolveconreggms(Store& s, int k, int runflag, int icust);

}  // namespace trv
