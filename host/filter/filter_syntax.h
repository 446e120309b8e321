// A display filter parsed: the expression tree before its field names
// are resolved. not binds tightest, then and, then or.
#ifndef HOST_FILTER_FILTER_SYNTAX_H_
#define HOST_FILTER_FILTER_SYNTAX_H_

#include <memory>
#include <string>
#include <vector>

#include "host/filter/filter_lexer.h"

namespace host {

struct SyntaxNode {
  enum Kind { kAnd, kOr, kNot, kPresent, kCompare };
  Kind kind;
  std::vector<std::unique_ptr<SyntaxNode>> operands;  // kAnd, kOr, kNot
  Token field;     // kPresent, kCompare: a kWord
  Token relation;  // kCompare: a kRelation
  Token value;     // kCompare: a kWord or a kString
};

// How deep parentheses and nots may nest.
const int kMaxNesting = 256;

// Parses the tokens (as Tokenize made them). Returns NULL for a filter
// of no tokens at all. On a syntax error returns NULL with *error set
// ("syntax error at column N: WHAT", "... nested too deeply").
std::unique_ptr<SyntaxNode> ParseFilter(const std::vector<Token>& tokens,
                                        std::string* error);

// "syntax error at column N: what", the form of every such message.
std::string SyntaxError(int column, const std::string& what);

}  // namespace host

#endif  // HOST_FILTER_FILTER_SYNTAX_H_
