#include "modeling/model_text.h"

#include <string>

#include "control/console.h"
#include "control/store.h"
#include "modeling/metrics.h"
#include "reports/numfmt.h"

namespace trv {

void model_equation_text(const Store& s, int k, std::ostream& out, EquationForm form) {
  const bool integer_output = s.zisint(k) != 0;
  std::string line = s.zlabels(k) + " = ";
  if (integer_output) line += " nint( ";
  bool any = false;
  for (int j = 1; j <= s.nbas; ++j) {
    if (!s.best_choice(k, j)) continue;
    double c = s.best_beta(k, j);
    if (c < 0) {
      line += " - ";
      c = -c;
    } else if (any) {
      line += " + ";
    }
    const std::string number = form == EquationForm::console
                                   ? trim_blanks(format_fixed(c, 12, 2))
                                   : model_number_text(c);
    if (j == s.nbas && s.constant != 0) {
      line += number;
    } else if (c == 1.0) {
      line += s.bastext_out(j);
    } else {
      line += number;
      line += " * ";
      line += s.bastext_out(j);
    }
    any = true;
  }
  if (!any) line += "0.00";
  if (integer_output) line += " )";
  out << line << '\n';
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
  if (s.print_to_screen) {
    print_metric(s, metric, console());
    model_equation_text(s, k, console(), EquationForm::console);
  }
  if (s.listing_open) {
    print_metric(s, metric, s.listing);
    model_equation_text(s, k, s.listing, EquationForm::file);
  }
}

}  // namespace trv
