/*
 * Turns JSON text into a tree of Json nodes by recursive descent. ParseJson resets the result and
 * runs a Reader over the text; Value picks a branch by the next character, and Object and Array
 * call it again for their children. All of them share one cursor, pos_, which moves only forward
 * and never passes the end of the text. Errors travel as exceptions from Fail up to ParseJson,
 * which turns them into false and a message.
 */
#include "tests/plugin_dissect/json_reader.h"

#include <cstdlib>
#include <stdexcept>

namespace plugin_dissect {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  void Document(Json* value) {
    Value(value);
    Blanks();
    if (pos_ != text_.size()) Fail("text after the document");
  }

 private:
  void Value(Json* value) {
    Blanks();
    if (pos_ >= text_.size()) Fail("unexpected end");
    const char c = text_[pos_];
    if (c == '{') {
      Object(value);
    } else if (c == '[') {
      Array(value);
    } else if (c == '"') {
      value->kind = Json::kString;
      String(&value->string);
    } else if (Word("true")) {
      value->kind = Json::kBool;
      value->boolean = true;
    } else if (Word("false")) {
      // boolean stays at its default of false, as each node arrives here freshly constructed.
      value->kind = Json::kBool;
    } else if (Word("null")) {
      value->kind = Json::kNull;
    } else {
      // Whatever matched nothing above lands here, so a stray character, or the ']' after a
      // trailing comma, fails in Number.
      Number(value);
    }
  }

  void Object(Json* value) {
    value->kind = Json::kObject;
    ++pos_;
    if (Next('}')) return;
    do {
      // String expects the quote right at pos_ and skips no blanks itself.
      Blanks();
      std::pair<std::string, Json> member;
      String(&member.first);
      if (!Next(':')) Fail("expected ':'");
      Value(&member.second);
      // Members keep their text order, and duplicate keys are all stored.
      value->object.push_back(std::move(member));
    } while (Next(','));
    if (!Next('}')) Fail("expected '}'");
  }

  void Array(Json* value) {
    value->kind = Json::kArray;
    ++pos_;
    if (Next(']')) return;
    do {
      // The element is filled in place; parsing it touches only its own children, so the reference
      // from back() stays valid.
      value->array.emplace_back();
      Value(&value->array.back());
    } while (Next(','));
    if (!Next(']')) Fail("expected ']'");
  }

  void String(std::string* out) {
    if (pos_ >= text_.size() || text_[pos_] != '"') Fail("expected a string");
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return;
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be
      // rejected.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character");
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) Fail("unterminated escape");
      const char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': Utf8(Hex4(), out); break;
        default: Fail("bad escape");
      }
    }
  }

  unsigned Hex4() {
    // pos_ is at most size(), so the subtraction cannot wrap.
    if (text_.size() - pos_ < 4) Fail("short \\u escape");
    const std::string digits = text_.substr(pos_, 4);
    char* end = nullptr;
    const unsigned long v = strtoul(digits.c_str(), &end, 16);
    if (*end) Fail("bad \\u escape");
    pos_ += 4;
    return static_cast<unsigned>(v);
  }

  // Surrogate pairs are not needed for the program's output: it escapes
  // only control characters and bytes.
  static void Utf8(unsigned cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xc0 | cp >> 6));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xe0 | cp >> 12));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }

  void Number(Json* value) {
    const char* begin = text_.c_str() + pos_;
    char* end = nullptr;
    value->number = strtod(begin, &end);
    if (end == begin) Fail("unexpected character");
    value->kind = Json::kNumber;
    // The text keeps digits that a double rounds away, as in 18446744073709551615.
    value->string.assign(begin, static_cast<size_t>(end - begin));
    pos_ += end - begin;
  }

  bool Word(const char* word) {
    const std::string w(word);
    // compare stops at the end of the text, so a shorter remainder just differs.
    if (text_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }

  bool Next(char c) {
    Blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void Blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(what + " at offset " + std::to_string(pos_));
  }

  // Not a copy: the text must outlive the Reader.
  const std::string& text_;
  size_t pos_ = 0;
};

}  // namespace

// Linear search in which the first of duplicate keys wins. A node that is not an object has no
// members and gives the shared null, so lookups can be chained through absent keys.
const Json& Json::operator[](const std::string& key) const {
  static const Json null_value;
  for (const auto& member : object)
    if (member.first == key) return member.second;
  return null_value;
}

// After a failure value may hold the part read so far; error is written only then.
bool ParseJson(const std::string& text, Json* value, std::string* error) {
  try {
    *value = Json();
    Reader(text).Document(value);
    return true;
  } catch (const std::runtime_error& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace plugin_dissect
