/*
 * Turns a filter's text into tokens in one left-to-right pass and appends a kEnd token on success.
 * At each position Tokenize skips blanks, then tries a quoted string, a run of word characters and
 * the symbol table, in that order. A run that equals a keyword takes the keyword's kind and
 * relation, so "and" and "&&" look alike to the parser except for their text. Two further
 * functions turn tokens and relations back into text.
 */
#include "host/filter/filter_lexer.h"

#include <cstring>

namespace host {

namespace {

// Characters of field names and unquoted values: names, numbers,
// addresses with a prefix length, MAC addresses.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || std::strchr("_.:/-+", c) != nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Symbols, longest first so that "<=" is not read as "<".
const struct {
  const char* spelling;
  Token::Kind kind;
  // Has a meaning only in kRelation rows; the others hold kEqual as a filler.
  Relation relation;
} kSymbols[] = {
    {"==", Token::kRelation, Relation::kEqual},
    {"!=", Token::kRelation, Relation::kNotEqual},
    {"~=", Token::kRelation, Relation::kSomeNotEqual},
    {"<=", Token::kRelation, Relation::kLessEqual},
    {">=", Token::kRelation, Relation::kGreaterEqual},
    {"&&", Token::kAnd, Relation::kEqual},
    {"||", Token::kOr, Relation::kEqual},
    {"<", Token::kRelation, Relation::kLess},
    {">", Token::kRelation, Relation::kGreater},
    {"~", Token::kRelation, Relation::kMatches},
    {"!", Token::kNot, Relation::kEqual},
    {"(", Token::kOpen, Relation::kEqual},
    {")", Token::kClose, Relation::kEqual},
};

// Compared with a whole run of word characters and case-sensitively: "order" and "AND" stay plain
// words.
const struct {
  const char* word;
  Token::Kind kind;
  Relation relation;
} kKeywords[] = {
    {"and", Token::kAnd, Relation::kEqual},
    {"or", Token::kOr, Relation::kEqual},
    {"not", Token::kNot, Relation::kEqual},
    {"eq", Token::kRelation, Relation::kEqual},
    {"ne", Token::kRelation, Relation::kNotEqual},
    {"lt", Token::kRelation, Relation::kLess},
    {"le", Token::kRelation, Relation::kLessEqual},
    {"gt", Token::kRelation, Relation::kGreater},
    {"ge", Token::kRelation, Relation::kGreaterEqual},
    {"contains", Token::kRelation, Relation::kContains},
    {"matches", Token::kRelation, Relation::kMatches},
};

// Reads the quoted string that starts at text[*at]; leaves *at after
// the closing quote.
bool ReadString(const std::string& text, size_t* at, std::string* value,
                int* column, std::string* error) {
  const size_t start = *at;
  size_t i = start + 1;
  while (i < text.size() && text[i] != '"') {
    if (text[i] != '\\') {
      value->push_back(text[i++]);
      continue;
    }
    if (i + 1 >= text.size()) break;
    const char c = text[i + 1];
    // A recognised escape continues the while loop; leaving the switch by break means that the
    // escape is bad and *error is set. The column reported is then that of the backslash: in a ==
    // "\q" it stands at index 6, so column 7.
    switch (c) {
      case '\\': case '"': value->push_back(c); i += 2; continue;
      case 'n': value->push_back('\n'); i += 2; continue;
      case 't': value->push_back('\t'); i += 2; continue;
      case 'r': value->push_back('\r'); i += 2; continue;
      case 'x': {
        // The bounds checks give -1 when the text ends inside the escape, the same as for a
        // character that is not a hex digit. With \x41 the digits are 4 and 1, so the byte is 4 *
        // 16 + 1 = 65, "A".
        const int high = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        const int low = i + 3 < text.size() ? HexValue(text[i + 3]) : -1;
        if (high >= 0 && low >= 0) {
          value->push_back(static_cast<char>(high * 16 + low));
          i += 4;
          continue;
        }
        *error = "\\x needs two hex digits";
        break;
      }
      default:
        *error = std::string("unknown escape \\") + c + " in string";
    }
    *column = static_cast<int>(i) + 1;
    return false;
  }
  if (i >= text.size()) {
    *column = static_cast<int>(start) + 1;
    *error = "unterminated string";
    return false;
  }
  *at = i + 1;
  return true;
}

}  // namespace

bool Tokenize(const std::string& text, std::vector<Token>* tokens,
              int* column, std::string* error) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    // The column is taken before i moves on, so it marks the token's first character, which for a
    // string is its opening quote.
    Token token{Token::kWord, "", Relation::kEqual, static_cast<int>(i) + 1};
    if (c == '"') {
      token.kind = Token::kString;
      // Appends to token.text, which is still empty here, and moves i past the string. A string is
      // never compared with the keywords, so "and" in quotes can serve as a value.
      if (!ReadString(text, &i, &token.text, column, error)) return false;
      tokens->push_back(token);
      continue;
    }
    if (IsWordChar(c)) {
      const size_t start = i;
      while (i < text.size() && IsWordChar(text[i])) ++i;
      token.text = text.substr(start, i - start);
      for (const auto& keyword : kKeywords) {
        if (token.text == keyword.word) {
          token.kind = keyword.kind;
          token.relation = keyword.relation;
        }
      }
      tokens->push_back(token);
      continue;
    }
    bool matched = false;
    for (const auto& symbol : kSymbols) {
      const size_t length = std::strlen(symbol.spelling);
      // Near the end of the text compare() sees fewer characters than the symbol has and reports a
      // difference, so a two-character symbol cannot match past the end.
      if (text.compare(i, length, symbol.spelling) == 0) {
        token.kind = symbol.kind;
        token.relation = symbol.relation;
        token.text = symbol.spelling;
        i += length;
        matched = true;
        break;
      }
    }
    if (!matched) {
      *column = token.column;
      *error = std::string("unexpected character \"") + c + "\"";
      return false;
    }
    tokens->push_back(token);
  }
  // The parser depends on this token to stop. Its column is one past the text: for "tcp.port ==",
  // 11 characters long, a missing value is reported at column 12.
  tokens->push_back(
      Token{Token::kEnd, "", Relation::kEqual, static_cast<int>(text.size()) + 1});
  return true;
}

std::string DescribeToken(const Token& token) {
  switch (token.kind) {
    case Token::kEnd:
      return "end of filter";
    case Token::kString:
      // Shows the value with its escapes already resolved, not the spelling in the filter.
      return "string \"" + token.text + "\"";
    default:
      return "\"" + token.text + "\"";
  }
}

const char* RelationName(Relation relation) {
  switch (relation) {
    case Relation::kEqual: return "==";
    case Relation::kNotEqual: return "!=";
    case Relation::kSomeNotEqual: return "~=";
    case Relation::kLess: return "<";
    case Relation::kLessEqual: return "<=";
    case Relation::kGreater: return ">";
    case Relation::kGreaterEqual: return ">=";
    case Relation::kContains: return "contains";
    case Relation::kMatches: return "matches";
  }
  return "?";
}

}  // namespace host
