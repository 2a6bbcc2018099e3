#include "modeling/model_text.h"

#include <cmath>

#include <string>

#include "util/console.h"
#include "control/store.h"
#include "modeling/metrics.h"
#include "util/numfmt.h"

namespace trv {

std::string model_terms(const Store& s, int k, int nbases, EquationForm form, double unit_tolerance) {
  std::string terms;
  for (int j = 1; j <= nbases; ++j) {
    if (!reported_term(s, k, j)) continue;
    double c = s.best_beta(k, j);
    if (c < 0) {
      terms += " - ";
      c = -c;
    } else if (!terms.empty()) {
      terms += " + ";
    }
    const std::string number =
        form == EquationForm::console ? trim_blanks(format_fixed(c, 12, 2)) : model_number_text(c);
    const std::string text = j <= s.bastext_out.extent() ? trim_blanks(s.bastext_out(j)) : std::string();
    if (j == s.nbas && s.constant != 0)
      terms += number;
    else if (std::fabs(c - 1.0) <= unit_tolerance)
      terms += text;
    else
      terms += number + " * " + text;
  }
  return terms;
}

void model_equation_text(const Store& s, int k, std::ostream& out, EquationForm form) {
  const bool integer_output = s.zisint(k) != 0;
  const std::string terms = model_terms(s, k, s.nbas, form, 0.0);
  out << s.zlabels(k) << " = " << (integer_output ? " nint( " : "") << (terms.empty() ? "0.00" : terms)
      << (integer_output ? " )" : "") << '\n';
}

void report_model(Store& s, int k, double metric) {
  int size = 0;
  for (int j = 1; j <= s.nbas; ++j) {
    const bool chosen = s.thischoice(j) != 0;
    // Only chosen coefficients carry meaning after a fit; the stored model keeps 0 elsewhere.
    const double c = chosen ? s.thisbeta(j) : 0.0;
    s.best_beta(k, j) = c;
    s.best_choice(k, j) = chosen && c != 0;
    size += chosen && c != 0;
  }
  s.modelsize(k) = size;
  s.modelfound(k) = 1;
  report_model_short(s, k, metric);
}

void report_model_short(Store& s, int k, double metric) {
  // The line shows the criterion of the model it prints. The search's value counted every chosen
  // term; where a coefficient counts as zero (reported_term) the printed model is smaller, and its
  // values leave that term out.
  if (k <= s.modelsize.extent() && reported_model_size(s, k) != s.modelsize(k)) metric = stored_model_metric(s, k);
  // As every progress line (trv_message): in the listing file before it is on the console.
  if (s.listing_open) {
    print_metric(s, metric, s.listing);
    model_equation_text(s, k, s.listing, EquationForm::file);
    s.listing.flush();
  }
  if (s.print_to_screen) {
    print_metric(s, metric, console());
    model_equation_text(s, k, console(), EquationForm::console);
  }
}

}  // namespace trv
