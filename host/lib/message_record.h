// One message that a dissector of a message protocol found in a packet,
// as the outputs that write a line per message (-T messages) read it.
// The texts live in the packet's arena.
#ifndef HOST_LIB_MESSAGE_RECORD_H_
#define HOST_LIB_MESSAGE_RECORD_H_

#include <cstddef>
#include <cstdint>

#include "epan/packet.h"
#include "host/lib/proto_node.h"

namespace host {

struct MessageRecord {
  const proto_node* item;  // the message's top-level item
  const char* type;        // full name of its type; NULL when unknown
  const char* json;        // its content; NULL when it was not decoded
  size_t json_length;
  const char* error;       // why it was not decoded, or NULL
  const char* method;      // the RPC it travelled in, or NULL
  // The transport as it was when the dissector named the message.
  port_type transport;
  guint32 src_port;
  guint32 dst_port;
};

}  // namespace host

#endif  // HOST_LIB_MESSAGE_RECORD_H_
