// How tree items read: their labels and value texts, made when the tree
// is shown rather than when it is built. Plain functions without state.
#ifndef HOST_LIB_PROTO_TEXT_H_
#define HOST_LIB_PROTO_TEXT_H_

#include <cstddef>
#include <string>

#include "host/lib/proto_node.h"

namespace host {

// The text the item shows: a _format text, or "name: value", or for a
// protocol its name; then whatever was appended. A label longer than
// ITEM_LABEL_LENGTH characters is cut to one less and ends in "\u2026"
// (an ellipsis); a UTF-8 sequence or an escape is never cut in half.
void ItemLabel(const proto_node* item, std::string* out);
// The same text appended to out.
void AppendItemLabel(const proto_node* item, std::string* out);

// The value as the text shows it ("0x0000002a", "True", "a\\tb"),
// whole however long.
// Returns false when the item has no value (FT_NONE, FT_PROTOCOL).
bool ItemShow(const proto_node* item, std::string* out);

// The room PutShortValue needs.
inline constexpr size_t kShortValueBytes = 64;

// Writes at at the value text ItemShow makes of a number, a truth value
// or an IPv4 address, none longer than kShortValueBytes, and returns its
// end; NULL, with nothing written, for any other item.
char* PutShortValue(const proto_node* item, char* at);

// Whether the item's value is a string (FT_STRING, FT_STRINGZ,
// FT_UINT_STRING), shown escaped; a string item has a value even without
// bytes.
bool IsStringItem(const proto_node* item);

// Whether ItemShow finds a value: a number, truth value, address or
// string item.
bool ItemHasValue(const proto_node* item);

// ItemLabel and ItemShow at once, the value formatted only once; returns
// what ItemShow returns.
bool ItemLabelAndShow(const proto_node* item, std::string* label,
                      std::string* show);

// The one rule by which every text output shows string values: printable
// ASCII and valid UTF-8 as they are, but the backslash as \\ and the
// bidirectional controls (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F,
// U+061C) and zero-width characters (U+200B-U+200D, U+FEFF) as \u and four
// lower-case hex digits; tab, line feed and carriage return as \t, \n and
// \r, as the analyser writes them; every other byte (controls, DEL, bytes
// of no valid sequence) as \x and two. The backslash is doubled so that
// the text "\xc0" and the byte 0xC0 read differently.
void EscapeString(const char* s, size_t length, std::string* out);
// How many bytes at the start of s EscapeString copies as they are.
size_t UnescapedRun(const char* s, size_t length);

// The name of a field type ("FT_UINT32") and a display base ("BASE_HEX").
const char* FieldTypeName(int type);
const char* BaseName(int display);

}  // namespace host

#endif  // HOST_LIB_PROTO_TEXT_H_
