// Tree items as the host keeps them; proto_text.h says how they are shown.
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

#endif  // HOST_LIB_PROTO_NODE_H_
