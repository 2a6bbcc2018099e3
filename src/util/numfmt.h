#pragma once
// The one place where numbers become text. Every report, message and exchange file writes its
// numbers through these routines, so that the edit forms (I, F, E, G, L), the free-form record
// and the special forms of the listing and the solver files look the same everywhere.
//
// Rounding is to nearest on the exact binary value with ties to even; the decimal point is
// always "."; nothing here depends on the locale. A value that does not fit its field fills the
// field with "*". Not-a-number prints as "NaN", infinities as "Infinity" / "-Infinity", or
// "Inf" / "-Inf" when the field is narrower than the long form.
#include <string>
#include <string_view>

namespace trv {

// ---- Edit forms: each result is exactly w characters (or empty when w < 1). -------------------

// Iw: the integer right-aligned in w columns.
std::string format_int(long long v, int w);

// Fw.d: fixed notation with d decimals. A zero before the point is dropped when the field is
// one column short for it.
std::string format_fixed(double x, int w, int d);

// kPEw.dEe: exponent notation. k = 0 gives 0.ddd; k > 0 (k < d + 2) gives k digits before the
// point and d - k + 1 after; k < 0 (k > -d) gives 0., -k zeros and d + k digits. e > 0 fixes the
// exponent at "E", sign and e digits; e = 0 is the plain Ew.d exponent (E+dd, or +ddd above 99).
std::string format_exp(double x, int w, int d, int e = 0, int k = 0);

// kPGw.dEe: fixed notation when the value rounded to d significant digits lies in [0.1, 10^d)
// (or is zero), in w - n columns followed by n blanks (n = e + 2, or 4 when e = 0); otherwise
// the exponent form kPEw.dEe. The scale factor acts only on the exponent form.
std::string format_general(double x, int w, int d, int e = 0, int k = 0);

// Lw: w - 1 blanks, then T or F.
std::string format_logical(bool v, int w);

// ---- The free-form record: one leading blank, then each item in the field of its kind. --------

std::string free_form_int(long long v);  // 12 columns, right-aligned
std::string free_form_logical(bool v);   // 2 columns: a blank, T or F
// 15 columns, 7 significant digits: the value as a single-precision real; fixed notation for
// magnitudes (rounded) in [0.1, 1e7), else one digit, the point, 7 digits and E, sign, 2 digits.
std::string free_form_single(double x);
// 24 columns, 15 significant digits: fixed notation for magnitudes (rounded) in [0.1, 1e15),
// else one digit, the point, 15 digits and E, sign, 3 digits (zero included).
std::string free_form_double(double x);

// Builds one free-form line item by item. An empty record is an empty line.
class FreeLine {
 public:
  FreeLine& integer(long long v);
  FreeLine& logical(bool v);
  FreeLine& single(double x);
  FreeLine& real(double x);
  FreeLine& text(std::string_view t);  // copied as it is, at its own length
  // The line without its line end: "" when no item was added, else one blank and the items.
  std::string str() const;
  std::string_view view() const { return empty_ ? std::string_view() : std::string_view(line_); }
  bool empty() const { return empty_; }
  // Back to an empty line, keeping the room of the longest line so far (lines built in a loop).
  FreeLine& clear() {
    line_.resize(1);
    empty_ = true;
    return *this;
  }

 private:
  std::string line_ = " ";
  bool empty_ = true;
};

// ---- Special forms. -----------------------------------------------------------------------

// G19.12E3: the 12-digit real of the reports.
std::string format_g19(double x);

// The 12-digit real without an integer form: G19.12E3 with the trailing zeros of a fixed form
// and all blanks removed (10 gives "10.", 2.5 gives "2.5", 0.05 gives "0.500000000000E-001").
std::string real12_text(double x);

// Removes the trailing zeros of a number in fixed notation (the point stays: "10.000" gives
// "10."), and trailing blanks. A text holding an exponent letter or no decimal point is returned
// unchanged but for its trailing blanks.
std::string trim_fixed_zeros(std::string_view t);

// A model coefficient in the listing: G30.23E3 with leading and trailing blanks removed
// (0.1 gives "0.10000000000000000555112", 0 gives "0." and 22 zeros).
std::string model_number_text(double c);

// The 22-character real field of the exchange files: G20.12E3 followed by two blanks.
std::string real_field22(double x);

// The 15-digit real of the optimizer files as it stands inside a text: the free-form double
// without its blanks (1e30 gives "1.000000000000000E+030").
std::string list_real_text(double x);

// A number in at most 7 significant digits in the shorter of fixed and exponent form, the
// exponent without "+" or leading zeros (0.01 gives "0.01", 1e-9 gives "1e-9", 1e50 gives "1e50").
std::string short_real_text(double x);

// An integer as plain decimal digits, with "-" when negative.
std::string int_text(long long v);

// The text without leading and trailing blanks.
std::string trim_blanks(std::string_view t);

// The text without trailing blanks.
std::string_view trim_right(std::string_view text);

}  // namespace trv
