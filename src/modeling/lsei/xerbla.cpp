/*
 * Catches the argument errors that LAPACK and BLAS report, prints their message on the console,
 * and stops through XERABT, which leaves the outcome to the package's stop handler.
 */
#include "modeling/lsei/xerbla.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "util/console.h"
#include "modeling/lsei/lsei.h"
#include "util/numfmt.h"

extern "C" __attribute__((visibility("default"))) void xerbla_(const char* srname, const int* info,
                                                               std::size_t len) {
  std::string_view name = srname != nullptr ? std::string_view(srname, len) : std::string_view();
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // The argument number in two columns, as the libraries print it; wider when it needs more.
  std::string number = trv::format_int(info != nullptr ? *info : 0, 12);
  // Leading blanks go, but the erase is capped so that at least two characters remain and a
  // one-digit number keeps one blank.
  number.erase(0, std::min(number.find_first_not_of(' '), number.size() - 2));
  const std::string message =
      " ** On entry to " + std::string(name) + " parameter number " + number + " had an illegal value";
  trv::console_line(message);
  trv::XERABT(message, static_cast<int>(message.size()));
}
