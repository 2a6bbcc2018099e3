#pragma once
// The model of an output as an equation, and the progress report of every model that becomes an
// output's result during the build: a line " ----", then one line with the criterion's value
// followed directly by the equation, on the console and in the listing.
#include <ostream>
#include <string>

namespace trv {

struct Store;

// How the coefficients of an equation are written: on the console with 2 decimals (F12.2), in
// files (listing, trace) with 23 significant digits.
enum class EquationForm { console, file };

// The terms of the stored model of output k over its bases 1..nbases, as the equation writes them:
// " - " for a negative coefficient (" + " between terms), then the number, " * " and the basis
// text; a coefficient within `unit_tolerance` of 1 in magnitude gives the basis text alone, and the
// constant basis always gives its number alone. A chosen basis whose coefficient is negligible
// (reported_term) is left out, as the model's values leave it out. Empty for a model without terms.
std::string model_terms(const Store& s, int k, int nbases, EquationForm form, double unit_tolerance);

// Writes the stored model of output k (`best_choice`, `best_beta`) as one line, line end
// included: label " = " terms, " nint( ... )" around them for an integer output, "0.00" for a
// model without terms. A term is " - " for a negative coefficient (" + " between terms), then the
// number, " * " and the basis text; a coefficient of exactly 1 gives the basis text alone, and
// the constant basis always gives its number alone.
void model_equation_text(const Store& s, int k, std::ostream& out, EquationForm form);

// Stores the model under examination (`thischoice`, `thisbeta`) as output k's model, dropping
// bases whose coefficient is exactly 0 and keeping 0 for every basis outside the model; sets
// `modelsize` and `modelfound`; then shows it as `report_model_short` does.
void report_model(Store& s, int k, double metric);

// Shows the stored model of output k with the criterion value `metric`: on the console when
// `print_to_screen` is on, and in the listing when it is open.
void report_model_short(Store& s, int k, double metric);

}  // namespace trv
