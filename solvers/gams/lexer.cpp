// The lexer (see lexer.h).
#include "lexer.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "fault.h"

namespace trv::gms {

// Folds a copy to lower case byte by byte; the cast to unsigned char keeps bytes above 127 within
// the range that std::tolower accepts.
std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Skips white space, records where the token starts, then chooses the token kind from its first
// character. Because p_, line_ and col_ persist between calls, each call resumes exactly where the
// previous one stopped.
Token Lexer::next() {
  const std::string_view t = t_;
  std::size_t& p = p_;
  int& line = line_;
  int& col = col_;
  // Stepping over a newline starts the next line at column 1, so every token's line and column
  // count from 1.
  auto adv = [&] {
    if (t[p] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
    ++p;
  };
  // Reading past the end yields '\0', which matches none of the character tests below, so
  // lookahead needs no bounds checks of its own.
  auto at = [&](std::size_t q) { return q < t.size() ? t[q] : '\0'; };
  while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) adv();
  Token k;
  k.line = line;
  k.col = col;
  // At the end of the text the token keeps kind end, positioned after any trailing white space.
  if (p >= t.size()) return k;
  const char c = t[p];
  const std::size_t b = p;
  if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
    while (p < t.size() && (std::isalnum(static_cast<unsigned char>(t[p])) || t[p] == '_')) adv();
    k.k = TokenKind::ident;
    k.s = lower(t.substr(b, p - b));
  } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && std::isdigit(static_cast<unsigned char>(at(p + 1))))) {
    while (std::isdigit(static_cast<unsigned char>(at(p)))) adv();
    // A dot followed by another dot is left for the ".." token, so "1..5" lexes as 1, "..", 5
    // rather than "1." and ".5".
    if (at(p) == '.' && at(p + 1) != '.') {
      adv();
      while (std::isdigit(static_cast<unsigned char>(at(p)))) adv();
    }
    // The exponent is taken only when a digit follows the e and its optional sign; in "2e" or
    // "3e+x" the number ends before the e, which then starts an identifier.
    if (at(p) == 'e' || at(p) == 'E') {
      std::size_t q = p + 1;
      if (at(q) == '+' || at(q) == '-') ++q;
      if (std::isdigit(static_cast<unsigned char>(at(q)))) {
        while (p < q) adv();
        while (std::isdigit(static_cast<unsigned char>(at(p)))) adv();
      }
    }
    k.k = TokenKind::number;
    k.s = std::string(t.substr(b, p - b));
    const auto r = std::from_chars(k.s.data(), k.s.data() + k.s.size(), k.v);
    // from_chars reports overflow and underflow alike as out of range; a '-' right after the e
    // tells them apart, so "1e-400" becomes 0 and "1e400" becomes infinity.
    if (r.ec == std::errc::result_out_of_range) {
      const auto e = k.s.find_first_of("eE");
      k.v = e != std::string::npos && at(b + e + 1) == '-' ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc()) {
      fault(k.line, k.col, "malformed number");
    }
  } else if (c == '\'' || c == '"') {
    adv();
    while (p < t.size() && t[p] != c && t[p] != '\n') adv();
    // A quoted text must close on its own line: a newline or the end of the text before the
    // matching quote faults at the opening quote.
    if (p >= t.size() || t[p] != c) fault(k.line, k.col, "a quoted text is not closed on its line");
    k.k = TokenKind::string;
    // The contents exclude both quotes and have no escapes, so only the other kind of quote can
    // appear inside.
    k.s = std::string(t.substr(b + 1, p - b - 1));
    adv();
  } else {
    k.k = TokenKind::punct;
    const char c1 = at(p + 1), c2 = at(p + 2);
    const char l1 = static_cast<char>(std::tolower(static_cast<unsigned char>(c1)));
    // The middle letter is folded, so "=E=" and "=e=" both give "=e=" and the parser compares only
    // lower-case forms.
    if (c == '=' && c2 == '=' && (l1 == 'e' || l1 == 'l' || l1 == 'g')) {
      k.s = std::string("=") + l1 + "=";
      adv();
      adv();
      adv();
    } else if ((c == '.' && c1 == '.') || (c == '*' && c1 == '*') || (c == '<' && c1 == '=') ||
               (c == '>' && c1 == '=') || (c == '<' && c1 == '>')) {
      k.s = std::string(1, c) + c1;
      adv();
      adv();
    } else if (std::string_view("()[],;/*+-$.:=<>").find(c) != std::string_view::npos) {
      // Square brackets come out as parentheses, so the parser handles only one kind of bracket.
      k.s = std::string(1, c == '[' ? '(' : c == ']' ? ')' : c);
      adv();
    } else {
      // A non-printable character is shown as "?" in the message.
      fault(k.line, k.col, std::string("unexpected character \"") + (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?") + "\"");
    }
  }
  return k;
}

}  // namespace trv::gms
