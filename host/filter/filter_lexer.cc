#include "host/filter/filter_lexer.h"

#include <cstring>

#include "host/lib/proto_text.h"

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

// The bytes of one UTF-8 character at text[at] (one byte when they are
// no valid character), as an error message quotes it.
size_t CharacterLength(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2
                        : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 1;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80) return 1;
  }
  return length;
}

std::string CharacterAt(const std::string& text, size_t at) {
  const size_t length = CharacterLength(text, at);
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (length == 1 && (lead < 0x20 || lead >= 0x7f)) {
    static const char kHex[] = "0123456789abcdef";
    return std::string("\\x") + kHex[lead >> 4] + kHex[lead & 0xf];
  }
  return text.substr(at, length);
}

// Symbols, longest first so that "<=" is not read as "<".
const struct {
  const char* spelling;
  Token::Kind kind;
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

// Reads the quoted string that starts at text[*at] (or the raw string
// r"..." when raw, at its r); leaves *at after the closing quote. An
// error's position is a byte offset in *offset.
bool ReadString(const std::string& text, bool raw, size_t* at,
                std::string* value, size_t* offset, std::string* error) {
  const size_t start = *at;
  size_t i = start + (raw ? 2 : 1);
  while (i < text.size() && text[i] != '"') {
    if (text[i] != '\\') {
      value->push_back(text[i++]);
      continue;
    }
    // A backslash that ends the text leaves the string open.
    if (i + 1 >= text.size()) {
      i = text.size();
      break;
    }
    const char c = text[i + 1];
    if (raw) {
      // As the analyser's raw strings: every byte stays, and \" does
      // not end the string.
      value->push_back('\\');
      value->push_back(c);
      i += 2;
      continue;
    }
    switch (c) {
      case '\\': case '"': value->push_back(c); i += 2; continue;
      case 'n': value->push_back('\n'); i += 2; continue;
      case 't': value->push_back('\t'); i += 2; continue;
      case 'r': value->push_back('\r'); i += 2; continue;
      case 'x': {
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
        *error = std::string("unknown escape \\") + CharacterAt(text, i + 1) +
                 " in string";
    }
    *offset = i;
    return false;
  }
  if (i >= text.size()) {
    *offset = start;
    *error = "unterminated string";
    return false;
  }
  *at = i + 1;
  return true;
}

}  // namespace

bool Tokenize(const std::string& text, std::vector<Token>* tokens,
              int* column, std::string* error) {
  // Columns count characters, not bytes: the column of each byte offset.
  std::vector<int> columns(text.size() + 1);
  int characters = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xc0) != 0x80) ++characters;
    columns[k] = characters;
  }
  columns[text.size()] = characters + 1;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    Token token{Token::kWord, "", Relation::kEqual, columns[i]};
    const bool raw = (c == 'r' || c == 'R') && i + 1 < text.size() &&
                     text[i + 1] == '"';
    if (c == '"' || raw) {
      token.kind = Token::kString;
      size_t offset = 0;
      if (!ReadString(text, raw, &i, &token.text, &offset, error)) {
        *column = columns[offset];
        return false;
      }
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
      *error = "unexpected character \"" + CharacterAt(text, i) + "\"";
      return false;
    }
    tokens->push_back(token);
  }
  tokens->push_back(Token{Token::kEnd, "", Relation::kEqual,
                          columns[text.size()]});
  return true;
}

std::string DescribeToken(const Token& token) {
  switch (token.kind) {
    case Token::kEnd:
      return "end of filter";
    case Token::kString:
      return "string \"" + Printable(token.text) + "\"";
    default:
      return "\"" + Printable(token.text) + "\"";
  }
}

std::string Printable(const std::string& text) {
  std::string printable;
  EscapeString(text.data(), text.size(), &printable);
  return printable;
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
