// Tree items as the host keeps them, and how they are shown.
#ifndef HOST_LIB_PROTO_NODE_H_
#define HOST_LIB_PROTO_NODE_H_

#include <string>

#include "epan/proto.h"

namespace host {
class Packet;
}

struct _proto_node {
  host::Packet* packet;
  header_field_info* hfinfo;  // NULL only for the root of a packet's tree
  int source;                 // data source index of the item's buffer
  gint pos;                   // from the start of that data source
  gint length;                // as given, or resolved from -1
  union {
    guint64 u;                // FT_UINT*, FT_BOOLEAN, FT_IPv4
    gint64 i;                 // FT_INT*
    double d;                 // FT_FLOAT, FT_DOUBLE
  } value;
  const char* str;            // FT_STRING value (arena copy), else NULL
  guint str_len;              // its length in bytes
  const char* text;           // whole text from a _format call, or NULL
  const char* value_text;     // value text from a _format_value call, or NULL
  const char* appended;       // text added by proto_item_append_text, or NULL
  gint ett;                   // subtree index once a subtree was made, or -1
  proto_node* parent;
  proto_node* first_child;
  proto_node* last_child;
  proto_node* next;
};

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

#endif  // HOST_LIB_PROTO_NODE_H_
