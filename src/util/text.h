#pragma once
// Small text and number helpers shared by the reader, the checks, the basis texts and the
// reports. Texts are std::string without trailing blanks: a position past the end of a text reads
// as a blank. The fixed lengths of the system are enforced where texts enter and leave; the one
// cut made here is that of an expression text (8192 characters) in `replace_token`.
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/arrays.h"

namespace trv {

inline constexpr int expression_text_length = 8192;
inline constexpr int label_length = 128;
inline constexpr int path_text_length = 1024;  // file names, paths and text options

// The capital letters A-Z lower-cased, every other character as it is, whatever locale a library
// host has set (the C library's tolower follows it: a Turkish one leaves 'I').
inline char lower_case(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Lower-cases the capital letters A-Z among the first `count` characters of `text`.
void trv_lowercase(std::string& text, int count);
// `text` with its small letters a-z in capitals, whatever locale a library host has set (the C
// library's toupper follows it: a Turkish one takes 'i' to a dotted capital).
std::string upper_case(std::string_view text);

// The label rule, checked on labels 1..n in order (each cut to 128 characters and lower-cased):
// 0 when all pass (or n < 1); -i when label i does not begin with a letter (a blank label
// included); i when label i holds a character other than a letter, digit or "_" before its last
// non-blank one; n + 1 when label i begins with "trv_". The first failing label decides.
int trv_check_labels(const std::string* labels, int n);
int trv_check_labels(const Array1<std::string>& labels, int n);

// Replaces every whole-token occurrence of `name` in the expression text `text` by
// `replacement` (both taken without leading and trailing blanks). An occurrence counts when the
// character before it is one of TAB + - * / ( blank % = ^ (or it starts the text) and the one
// after it is one of TAB + - * / ( ) blank % = ^ (or it ends the text); the name "**" is replaced
// wherever it stands. The search goes on after the inserted text, the text is cut to 8192
// characters, and the result is also left in `text`.
std::string replace_token(std::string& text, std::string_view name, std::string_view replacement);

// Replaces every whole-token occurrence of each name (the token rules of `replace_token`) in one
// pass over the original text: inserted text is never scanned again, so a replacement that holds
// another name stays as it is. At one position the first name in the list that matches wins.
std::string replace_tokens(std::string_view text, const std::vector<std::pair<std::string, std::string>>& names);

// The shortest text of a number: the nearest integer when x is within 1e-6 above a whole number
// (below one for negative x) and |x| <= 2147483647; otherwise the 12-digit real form with the
// trailing zeros of a fixed form removed (2.5 gives "2.5", 5e9 gives "5000000000.", 0.05 gives
// "0.500000000000E-001").
std::string num_to_text(double x);

// Text from outside (a program's output, a file's line) as a console line quotes it: its first
// `shown` bytes, cut at a whole UTF-8 character, followed by "..." when it is longer, control
// characters shown as '?' (a line of megabytes or terminal escapes never reach the console).
std::string console_text(std::string_view text, std::size_t shown);

// Length of the well-formed UTF-8 character that begins at t[i] (2 to 4 bytes), 0 when none does.
std::size_t utf8_length(std::string_view t, std::size_t i);

// Text of an input file as a console line shows it: printable ASCII and well-formed UTF-8
// characters as they stand; control characters (C0 and C1), a byte-order mark and bytes that form
// no UTF-8 character as "\xHH".
std::string visible_text(std::string_view text);

// Removes the trailing zeros of a number in fixed notation (the point stays); a number in
// exponent form keeps all its digits. The result is also left in `text`.
std::string trim_number_text(std::string& text);

// True exactly when num_to_text takes the integer form.
bool is_integer_value(double x);

// Width of the narrowest integer field that holds n: 1 for n < 10 (every negative n included),
// 2 for n < 100, ..., 10 from 1000000000 on.
int int_format_for(int n);

// binom(n, k) from c = binom(n, k - 1), exact; 2147483647 when larger. 0 when k < 1, n < 1,
// c < 1 or k > n.
int trv_binomial_step(int k, int n, int c);

// One line of n reals, each in the 22-character real field, then the line end.
void write_real_row(std::ostream& out, const double* values, int n);

}  // namespace trv
