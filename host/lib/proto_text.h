// How tree items read: their labels and value texts, made when the tree
// is shown rather than when it is built. Plain functions without state.
#ifndef HOST_LIB_PROTO_TEXT_H_
#define HOST_LIB_PROTO_TEXT_H_

#include <string>

#include "host/lib/proto_node.h"

namespace host {

// The text the item shows: a _format text, or "name: value", or for a
// protocol its name; then whatever was appended.
void ItemLabel(const proto_node* item, std::string* out);
// The same text appended to out.
void AppendItemLabel(const proto_node* item, std::string* out);

// The value as the text shows it ("0x0000002a", "True", "a\\tb").
// Returns false when the item has no value (FT_NONE, FT_PROTOCOL).
bool ItemShow(const proto_node* item, std::string* out);

// ItemLabel and ItemShow at once, the value formatted only once; returns
// what ItemShow returns.
bool ItemLabelAndShow(const proto_node* item, std::string* label,
                      std::string* show);

// FT_STRING rendering: valid UTF-8 as it is, \n \r \t escaped, other
// control bytes, DEL and invalid UTF-8 as \xNN.
void EscapeString(const char* s, size_t length, std::string* out);

// The name of a field type ("FT_UINT32") and a display base ("BASE_HEX").
const char* FieldTypeName(int type);
const char* BaseName(int display);

}  // namespace host

#endif  // HOST_LIB_PROTO_TEXT_H_
