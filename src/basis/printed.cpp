// Printed forms of the candidate bases (the syntax the option funform chooses) and the exclusion
// of bases whose input the user excluded.
#include <string>

#include "basis/candidates.h"
#include "control/messages.h"
#include "control/store.h"
#include "util/text.h"
#include "util/numfmt.h"

namespace trv {

std::string basis_text_cut(std::string t) {
  if (t.size() > static_cast<std::size_t>(basis_text_length)) t.resize(basis_text_length);
  const std::size_t e = t.find_last_not_of(' ');
  t.resize(e == std::string::npos ? 0 : e + 1);
  return t;
}

std::string basis_printed_form(int funform, std::string_view main, std::string_view gams,
                               std::string_view unchanged) {
  // The substitutions only shorten the text, so the result always fits the basis text again.
  std::string work;
  switch (funform) {
    case 1:
    case 6:
      return basis_text_cut(std::string(main));
    case 2:
      return basis_text_cut(std::string(gams));
    case 3:
      work = main;
      replace_token(work, "**", "^");
      break;
    case 4:
      work = gams;
      replace_token(work, "power", "pow");
      break;
    case 5:
      work = main;
      replace_token(work, "**", "^");
      replace_token(work, "log", "ln");
      break;
    default:
      return std::string(unchanged);
  }
  return basis_text_cut(std::move(work));
}

void trv_basis_form(Store& s, int k) {
  s.bastext_out(k) = basis_printed_form(s.funform, s.bastext_f(k), s.bastext_gms(k), s.bastext_out(k));
}

void trv_exclude_basis(Store& s, int k) {
  trv_message(s, "Warning: excluding basis " + trim_blanks(s.bastext_f(k)));
  s.bastext_f(k).clear();
  s.bastext_gms(k).clear();
  s.bastext_out(k).clear();
}

}  // namespace trv
