// The JSON output: one array holding an object per packet, or the
// objects alone.
//
// Strings are written as valid UTF-8 whatever the packet held: a byte
// that is not part of a valid UTF-8 sequence becomes the character
// U+00XX of its value ("\u00XX"). 64-bit integers are decimal strings,
// since JSON readers commonly hold numbers as doubles.
#ifndef HOST_PROGRAM_JSON_OUTPUT_H_
#define HOST_PROGRAM_JSON_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/lib/packet.h"

namespace host {

// What an item's object takes from its field alone, made at the field's
// first item.
struct FieldJson {
  bool made = false;
  bool shows = false;     // whether its items have a value text
  bool string = false;    // whether they hold a string
  size_t name_bytes = 0;  // of the field's name
  // ", {\"text\": \"NAME": the opening of an item's object, the name
  // escaped; a first item's object starts after the comma and blank.
  std::string head;
  // ", \"field\": ..., \"type\": \"FT_...\""
  std::string members;
  // What follows an item's "text": its closing quote, the members, and
  // the key of "show" (or of "value", for a field without value texts).
  std::string middle;
  // The lengths of head and middle, which are padded so that they can
  // be copied in whole steps.
  size_t head_bytes = 0;
  size_t middle_bytes = 0;
};

// Room for the texts of an item, reused from one to the next.
struct JsonItemTexts {
  std::string label;
  std::string show;    // the value text
  std::string object;  // the item's object, when put together apart
};

class JsonPrinter {
 public:
  void AppendBegin(std::string* out);
  // The packet's object on a line of its own, after a comma when it is
  // not the first.
  void AppendPacket(const Packet& packet, std::string* out);
  // {"frame": N, "time": ..., "columns": {...}, "sources": [...],
  //  "tree": [...]}, without a line end.
  void AppendObject(const Packet& packet, std::string* out);
  // Closes the array; the document is complete even with no packet.
  void AppendEnd(std::string* out);

 private:
  bool first_packet_ = true;
  std::vector<FieldJson> fields_;  // by field id, made at first use
  JsonItemTexts texts_;
};

// The characters of a JSON string literal, without its quotes.
// PutJsonCharacters writes them at at, which has room for
// kJsonEscapeGrowth bytes per byte of s, and returns their end.
inline constexpr size_t kJsonEscapeGrowth = 6;
char* PutJsonCharacters(const char* s, size_t length, char* at);
void AppendJsonCharacters(const char* s, size_t length, std::string* out);
void AppendJsonCharacters(const std::string& s, std::string* out);
// A JSON string literal, quotes included.
void AppendJsonString(const char* s, size_t length, std::string* out);
void AppendJsonString(const std::string& s, std::string* out);

// A JSON number that reads back as the same value: the shortest of
// digits10 and max_digits10 digits that does. NaN and infinities, which
// JSON lacks, become the strings "nan", "inf" and "-inf".
void AppendJsonDouble(double value, bool single_precision, std::string* out);

// Seconds since the epoch with nine decimals: "1700000000.000000500".
void AppendEpochTime(int64_t sec, int32_t nsec, std::string* out);

// The opening of a packet's object: {"frame": N, "time": "S.NNNNNNNNN"
// (null when the time cannot be shown).
void AppendFrameAndTime(const Packet& packet, std::string* out);

}  // namespace host

#endif  // HOST_PROGRAM_JSON_OUTPUT_H_
