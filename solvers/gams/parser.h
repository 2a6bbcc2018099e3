#pragma once
// Parser of the model language, exactly the statement forms of the model files TREVO writes.
// Declarations and set data are compile-time matters: the parser enters them in the symbol table
// as it reads, and checks every name, index and attribute against it; the executable statements
// become the syntax tree. Words are read in any case; [x] is optional, {x} repeats, | separates
// alternatives; ';' may be left out before a statement keyword, a ')' or the end of the file.
//
//   set[s] name [(set)] ['text'] [/ label|label*label {[,] ...} /] {, name ...} ;
//   alias (set, name) ;
//   parameter[s]|scalar[s] name [(index {, index})] ['text'] {, name ...} ;
//   [positive|binary|free] variable[s] name [(index {, index})] ['text'] {, name ...} ;
//   equation[s] name [(index {, index})] ['text'] {, name ...} ;   without a domain the definition gives it
//   model[s] name / all | equation {, equation} / ;
//   file[s] name {, name} ;                                       writes NAME.put
//   option[s] key = value {, key = value} ;
//       optca optcr reslim iterlim limrow limcol decimals seed solvelink take a number, sysout and
//       solprint a number or a word, a model type the name of its solver
//   solve model using type minimizing|maximizing|min|max variable ;   (the two parts in either order)
//   put|putclose [file] {item [,]} ;    item: 'text' | / (a new line) | expression [:width[:decimals]]
//   loop ( index | (index {, index}) [$ primary] , {statement} ) ;
//   if ( expression , {statement} [else {statement}] ) ;
//   display 'text' | name[.attribute] {, ...} ;
//   execute 'command' ;                 at run time only gdxmerge, or rm of one scratch file
//   execute_load 'file' {, name [= name in the file]} ;
//   reference [$ primary] = expression ;            indices not under control come under control
//   equation [(set {, set})] [$ primary] .. expression =e=|=l=|=g= expression ;
//
// index: a set name or *; a set name under control at most once. Declarations and equation
// definitions stand only at the top level, not in a loop or an if.
//
// Expressions, loosest first: or xor; and; not; one relation (< <= > >= <> eq ne lt le gt ge);
// + -; * / (in a put item '/' outside parentheses ends the line); a sign; ** (its right operand a
// primary with an optional sign).
//   primary:   number | inf | pi | ( expression ) | reference
//            | sum|prod|smin|smax ( index | (index {, index}) [$ primary] , expression )
//            | function ( expression {, expression} ) | ord(set) | card(set)
//   reference: name [.attribute] [( 'label' | whole number | index name {, ...} )]
//   functions: abs exp log log10 sqrt sin cos tan arctan arcsin arccos sinh cosh tanh sqr power
//              min max round floor ceil
// Attributes: of a variable l lo up fx m scale prior (fx only assigned); of an equation l m lo up;
// of a model modelstat solvestat objval optfile cutoff reslim iterlim optca optcr ... ; of a file
// pc pw nd nw.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "lexer.h"
#include "symbols.h"
#include "syntax.h"

namespace trv::gms {

// Nesting of expressions and statements.
constexpr int kMaxDepth = 200;
// Height of an expression's tree. A chain of operations (a + b + c ...) makes the tree as tall as
// the chain is long, however few parentheses it has, and the evaluation, the instantiation and
// the release of a tree recurse that deep. TREVO's files chain a model's terms and a custom
// constraint's operations, far fewer; a tree this tall is walked within half of an 8 MB stack,
// also under the address sanitizer.
constexpr int kMaxHeight = 2000;

class Parser {
 public:
  // At most `max_elements` labels come from all ranges a*b together.
  Parser(SymbolTable& table, std::size_t max_elements) : table_(table), max_elements_(max_elements) {}

  // The executable statements of the text; a fault at the first error.
  std::vector<Stmt> parse(std::string_view text);

 private:
  using Handler = void (Parser::*)(const Token& at, std::vector<Stmt>& out, int depth);
  struct StatementForm {
    Handler handler;
    bool declaration;  // only at the top level
  };
  // The statements by their first word.
  static const std::map<std::string, StatementForm>& statement_forms();

  // Puts index names under control for its lifetime.
  struct Control {
    Parser& p;
    std::size_t n;
    Control(Parser& parser, const std::vector<std::string>& names);
    ~Control();
  };

  // tokens: read from the lexer as far as they are looked at; those of a finished top-level
  // statement are dropped. A token stays where it is while later ones are read (a deque), so a
  // reference to one holds until its statement is finished.
  const Token& token_at(std::size_t i) const;
  const Token& tok() const { return token_at(pos_); }
  const Token& peek(std::size_t n = 1) const { return token_at(pos_ + n); }
  void next() {
    if (tok().k != TokenKind::end) ++pos_;
  }
  bool is(const char* p) const { return tok().k == TokenKind::punct && tok().s == p; }
  bool is_word(const char* w) const { return tok().k == TokenKind::ident && tok().s == w; }
  [[noreturn]] void unexpected(const std::string& wanted) const;
  void expect(const char* p);
  std::string ident(const std::string& what);
  void end_statement();

  // declarations (declarations.cpp)
  Symbol& declare(const Token& at, Kind k, const std::string& n);
  void set_statement(const Token& at, std::vector<Stmt>& out, int depth);
  std::string label_text(const std::string& what);
  void range(const Token& at, const std::string& a, const std::string& b, std::vector<std::string>& out);
  void alias_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void parameter_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void variable_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void equation_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void symbol_declaration(Kind k, VarType vt);
  void model_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void file_statement(const Token& at, std::vector<Stmt>& out, int depth);

  // executable statements (parser.cpp)
  void statement(std::vector<Stmt>& out, int depth);
  static Stmt& add(std::vector<Stmt>& out, Stmt::K k, const Token& at);
  void option_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void solve_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void put_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void loop_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void if_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void display_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void execute_statement(const Token& at, std::vector<Stmt>& out, int depth);
  void execute_load_statement(const Token& at, std::vector<Stmt>& out, int depth);
  bool is_definition_ahead() const;
  void equation_definition(Symbol& eq);
  void assignment(Stmt& s);
  void put_items(std::vector<PutItem>& items);
  int small_int();

  // expressions (expressions.cpp)
  std::vector<std::string> index_list();
  ExprPtr make(Expr::K k, const Token& at);
  ExprPtr bin(const Token& at, const std::string& op, ExprPtr a, ExprPtr b);
  void deep(int depth) const;
  void measure(Expr& e, const Token& at) const;
  ExprPtr expression(int depth);
  ExprPtr conjunction(int depth);
  ExprPtr negation(int depth);
  ExprPtr relation(int depth);
  ExprPtr additive(int depth);
  ExprPtr multiplicative(int depth);
  ExprPtr signed_term(int depth);
  ExprPtr primary(int depth);
  // A symbol with its attribute and indices. With `controlled` (the left side of an assignment)
  // index names come under control and are listed there; otherwise they must be controlled.
  ExprPtr reference(int depth, std::vector<std::string>* controlled);

  SymbolTable& table_;
  const std::size_t max_elements_;
  mutable std::optional<Lexer> lexer_;
  mutable std::deque<Token> toks_;  // from the first token of the current top-level statement
  std::size_t pos_ = 0;
  std::vector<std::string> ctl_;  // index names under control
  bool put_mode_ = false;         // in a put item
  int paren_ = 0;                 // open parentheses
  std::size_t elements_ = 0;      // labels from ranges so far
};

}  // namespace trv::gms
