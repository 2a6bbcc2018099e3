#pragma once
// The lexer of the model language: identifiers (folded to lower case), numbers, quoted texts
// (closed on their line), and punctuation, each with the line and column it starts at. The
// relational operators =e= =l= =g= (any case) and .. ** <= >= <> are single tokens; '[' and ']'
// read as '(' and ')'.
#include <cstddef>
#include <string>
#include <string_view>

namespace trv::gms {

enum class TokenKind { end, ident, number, string, punct };

struct Token {
  TokenKind k = TokenKind::end;
  std::string s;  // identifier (lower case), number as written, string contents, punctuation
  double v = 0.0;
  int line = 1, col = 1;
};

// The tokens of a text, read one at a time as the parser asks for them (a model file of thousands
// of data lines holds some hundred thousand tokens, which are never all held at once).
class Lexer {
 public:
  explicit Lexer(std::string_view text) : t_(text) {}
  // The next token; one of kind `end` once the text is used up. A fault at the first character
  // that starts no token.
  Token next();

 private:
  std::string_view t_;
  std::size_t p_ = 0;
  int line_ = 1, col_ = 1;
};

}  // namespace trv::gms
