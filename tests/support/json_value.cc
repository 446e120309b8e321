#include "tests/support/json_value.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace test_support {

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  bool Document(JsonValue* value, std::string* error) {
    // Only blanks may follow the value: "1 2" stops with pos_ at 2, short of the size 3, and is
    // reported as bad at byte 2.
    bool ok = Value(value, 0) && (SkipBlanks(), pos_ == text_.size());
    if (!ok) *error = "bad JSON at byte " + std::to_string(pos_);
    return ok;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  bool Take(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    // When fewer than n characters are left, compare sees a shorter string and reports a
    // difference, so a cut-off "tru" is refused.
    if (text_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }

  bool Value(JsonValue* value, int depth) {
    // Bounds the recursion, so that deeply nested input is refused before it exhausts the stack.
    // The outermost value has depth 0.
    if (depth > 1000) return false;
    SkipBlanks();
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    if (c == '{') return Object(value, depth);
    if (c == '[') return Array(value, depth);
    if (c == '"') {
      value->kind = JsonValue::kString;
      return String(&value->text);
    }
    if (c == 't' || c == 'f') {
      value->kind = JsonValue::kBool;
      value->boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    // The kind is not set here, as a new JsonValue is already kNull.
    if (c == 'n') return Literal("null");
    value->kind = JsonValue::kNumber;
    // Any other character ends up here too, and fails in Digits() when it starts no number.
    return Number(&value->text);
  }

  bool Object(JsonValue* value, int depth) {
    value->kind = JsonValue::kObject;
    ++pos_;
    if (Take('}')) return true;
    // A comma must be followed by another key, so {"a":1,} fails in String() at the closing brace.
    do {
      std::string key;
      SkipBlanks();
      if (!String(&key) || !Take(':')) return false;
      // Repeated keys are all kept, in document order; a lookup by key finds the first.
      value->members.emplace_back(key, JsonValue());
      if (!Value(&value->members.back().second, depth + 1)) return false;
    } while (Take(','));
    return Take('}');
  }

  bool Array(JsonValue* value, int depth) {
    value->kind = JsonValue::kArray;
    ++pos_;
    if (Take(']')) return true;
    do {
      value->items.emplace_back();
      if (!Value(&value->items.back(), depth + 1)) return false;
    } while (Take(','));
    return Take(']');
  }

  // Checks the form and keeps the characters as written, so no precision is lost here: "-0.5e+3"
  // passes, while "01", "1." and ".5" do not.
  bool Number(std::string* out) {
    size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (!Digits(true)) return false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!Digits(false)) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        ++pos_;
      }
      if (!Digits(false)) return false;
    }
    *out = text_.substr(start, pos_ - start);
    return true;
  }

  // integer_part: no leading zero before further digits.
  bool Digits(bool integer_part) {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      ++pos_;
    }
    if (pos_ == start) return false;
    return !integer_part || pos_ - start == 1 || text_[start] != '0';
  }

  // Expects pos_ on the opening quote and leaves it after the closing one; the decoded characters
  // are appended to out.
  bool String(std::string* out) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Control characters are valid in a string only as escapes.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!Escape(out)) return false;
      } else if (c >= 0x80) {
        if (!Utf8(out)) return false;
      } else {
        out->push_back(static_cast<char>(c));
        ++pos_;
      }
    }
    return false;
  }

  bool Escape(std::string* out) {
    if (++pos_ >= text_.size()) return false;
    char c = text_[pos_++];
    switch (c) {
      case '"': case '\\': case '/': out->push_back(c); return true;
      case 'b': out->push_back('\b'); return true;
      case 'f': out->push_back('\f'); return true;
      case 'n': out->push_back('\n'); return true;
      case 'r': out->push_back('\r'); return true;
      case 't': out->push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    unsigned long code;
    if (!Hex4(&code)) return false;
    if (code >= 0xd800 && code < 0xdc00) {
      // A pair of surrogates: one code point past U+FFFF.
      unsigned long low;
      if (text_.compare(pos_, 2, "\\u") != 0) return false;
      pos_ += 2;
      if (!Hex4(&low) || low < 0xdc00 || low >= 0xe000) return false;
      code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
    } else if (code >= 0xdc00 && code < 0xe000) {
      return false;
    }
    // Kept as UTF-8.
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xc0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xe0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xf0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
    return true;
  }

  bool Hex4(unsigned long* code) {
    if (pos_ + 4 > text_.size()) return false;
    char* end;
    std::string hex = text_.substr(pos_, 4);
    *code = std::strtoul(hex.c_str(), &end, 16);
    if (*end != '\0') return false;
    pos_ += 4;
    return true;
  }

  bool Utf8(std::string* out) {
    unsigned char lead = static_cast<unsigned char>(text_[pos_]);
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    // The mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07
    // for four.
    unsigned long code = lead & (0x7f >> length);
    // Lead bytes below 0xc2 are continuation bytes or start overlong forms, and those above 0xf4
    // lie past U+10FFFF. The length test keeps the loop below inside the text.
    if (lead < 0xc2 || lead > 0xf4 || pos_ + length > text_.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      unsigned char c = static_cast<unsigned char>(text_[pos_ + i]);
      if ((c & 0xc0) != 0x80) return false;
      code = code << 6 | (c & 0x3f);
    }
    // Smallest code point that needs each length, indexed by that length. The bytes e0 80 80
    // decode to 0, below 0x800, and are refused as overlong; ed a0 80 gives 0xd800, a surrogate.
    static const unsigned long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMin[length] || code > 0x10ffff ||
        (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    out->append(text_, pos_, length);
    pos_ += length;
    return true;
  }

  // A reference, so the text must outlive the parser.
  const std::string& text_;
  size_t pos_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return member.second;
  }
  ADD_FAILURE() << "no member \"" << key << "\"";
  // Static, so that the returned reference stays valid after the call.
  static const JsonValue kMissing;
  return kMissing;
}

const JsonValue& JsonValue::operator[](size_t index) const {
  if (index < items.size()) return items[index];
  ADD_FAILURE() << "no item " << index << " of " << items.size();
  static const JsonValue kMissing;
  return kMissing;
}

bool JsonValue::Has(const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return true;
  }
  return false;
}

double JsonValue::number() const {
  // A failed expectation does not return, so the text is converted even when the kind is wrong.
  EXPECT_EQ(kind, kNumber) << "not a number";
  return std::strtod(text.c_str(), nullptr);
}

bool ParseJson(const std::string& document, JsonValue* value,
               std::string* error) {
  return Parser(document).Document(value, error);
}

JsonValue ParseJsonOrFail(const std::string& document) {
  JsonValue value;
  std::string error;
  if (!ParseJson(document, &value, &error)) {
    ADD_FAILURE() << "not JSON: " << error << "\n" << document;
    // A fresh value, since the failed parse may have filled part of the other one.
    return JsonValue();
  }
  return value;
}

}  // namespace test_support
