#pragma once
// The lexer of the model language: identifiers (folded to lower case), numbers, quoted texts
// (closed on their line), and punctuation, each with the line and column it starts at. The
// relational operators =e= =l= =g= (any case) and .. ** <= >= <> are single tokens; '[' and ']'
// read as '(' and ')'.
#include <string>
#include <string_view>
#include <vector>

namespace trv::gms {

enum class TokenKind { end, ident, number, string, punct };

struct Token {
  TokenKind k = TokenKind::end;
  std::string s;  // identifier (lower case), number as written, string contents, punctuation
  double v = 0.0;
  int line = 1, col = 1;
};

// The tokens of the text, ending with one of kind `end`; a fault at the first character that
// starts no token.
std::vector<Token> lex(std::string_view text);

}  // namespace trv::gms
