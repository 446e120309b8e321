// A small JSON reader for the program's -T json output.
#ifndef TESTS_PLUGIN_DISSECT_JSON_READER_H_
#define TESTS_PLUGIN_DISSECT_JSON_READER_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plugin_dissect {

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string string;  // a string's value, or a number's text
  std::vector<Json> array;
  std::vector<std::pair<std::string, Json>> object;

  // The member named key; a null value when there is none.
  const Json& operator[](const std::string& key) const;
};

// Parses one whole document; false (and a message in error) when text is
// not exactly one JSON value.
bool ParseJson(const std::string& text, Json* value, std::string* error);

}  // namespace plugin_dissect

#endif  // TESTS_PLUGIN_DISSECT_JSON_READER_H_
