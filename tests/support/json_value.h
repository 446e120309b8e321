// A small strict JSON reader for checking the program's documents: it
// rejects anything RFC 8259 does not allow, including invalid UTF-8.
#ifndef TESTS_SUPPORT_JSON_VALUE_H_
#define TESTS_SUPPORT_JSON_VALUE_H_

#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // The member named key; fails the calling test when it is absent.
  const JsonValue& operator[](const std::string& key) const;
  const JsonValue& operator[](size_t index) const;
  bool Has(const std::string& key) const;
  double number() const;
};

// Parses a whole document; on failure returns false with *error saying
// where.
bool ParseJson(const std::string& document, JsonValue* value,
               std::string* error);
// The parsed document; a document that does not parse fails the calling
// test, with the parser's error and the document, and gives null.
JsonValue ParseJsonOrFail(const std::string& document);

}  // namespace test_support

#endif  // TESTS_SUPPORT_JSON_VALUE_H_
