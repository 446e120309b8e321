// The tokens of a display filter's text.
#ifndef HOST_FILTER_FILTER_LEXER_H_
#define HOST_FILTER_FILTER_LEXER_H_

#include <string>
#include <vector>

namespace host {

enum class Relation {
  kEqual,         // == eq
  kNotEqual,      // != ne: no item equals
  kSomeNotEqual,  // ~=: some item differs
  kLess,          // < lt
  kLessEqual,     // <= le
  kGreater,       // > gt
  kGreaterEqual,  // >= ge
  kContains,      // contains
  kMatches,       // matches ~
};

struct Token {
  enum Kind {
    kWord,      // a field name or an unquoted value: 42, 10.0.0.0/8, True
    kString,    // a quoted string, escapes resolved; r"..." keeps them
    kRelation,  // relation says which
    kAnd,       // and &&
    kOr,        // or ||
    kNot,       // not !
    kOpen,      // (
    kClose,     // )
    kEnd,       // after the last token
  };
  Kind kind;
  std::string text;  // as written; for kString the value
  Relation relation = Relation::kEqual;
  int column;        // of its first character, from 1, in characters
};

// Splits text into tokens ending with kEnd. On a lexical error returns
// false with *column and *error saying what and where ("unterminated
// string").
bool Tokenize(const std::string& text, std::vector<Token>* tokens,
              int* column, std::string* error);

// How a token reads in an error message: "\"and\"", "end of filter".
std::string DescribeToken(const Token& token);

// Text from the filter as an error message quotes it, on one line:
// control bytes and bytes that are no UTF-8 escaped as the tree's texts
// escape them.
std::string Printable(const std::string& text);

// The spelling of a relation as written ("==", "contains").
const char* RelationName(Relation relation);

}  // namespace host

#endif  // HOST_FILTER_FILTER_LEXER_H_
