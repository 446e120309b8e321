// Why a message's bytes do not decode, as the wire walk and the
// required-field check find it, shown under the "Failed parse message"
// item.
#ifndef PLUGINS_PROTOBUF_PARSE_FAILURE_H_
#define PLUGINS_PROTOBUF_PARSE_FAILURE_H_

#include <string>

#include <epan/packet.h>

#include "wire_walk.h"

// Subtree of the "Failed parse message" item, -1 until registered.
extern gint ett_parse_failure;

struct ParseFailure {
  std::string reason;
  // Where the reason's item begins: the tag of the value that broke, or 0
  // when the reason concerns the whole message. It ends with the message.
  int offset;
  // The bytes before the break, which the raw decode under the failure
  // shows: all of them when they parse and only a check failed.
  int parsed;
};

// Where and why the wire walk found the library's parser refusing a
// message's bytes.
ParseFailure wire_break_failure(const WireBreak& found);

// A message of length bytes that parse but lack the required fields
// listed ("a, b.c").
ParseFailure missing_fields_failure(const std::string& list, int length);

// The failure of a message that lies deeper than the library's nesting
// limit as a whole, its reason at its first byte.
ParseFailure too_deep_failure();

// The "Failed parse message" item over buffer, the reason under it, then
// "[Raw decode up to offset N]" with the raw items of the bytes before the
// break, and "Failed to parse message." on standard error. Returns the
// item.
proto_item* show_parse_failure(proto_tree* tree, int hf, tvbuff_t* buffer,
                               const guint8* bytes, int length,
                               const ParseFailure& failure);
// The failure item and the reason alone, the reason given, for a message
// of length bytes.
proto_item* show_parse_failure_reason(proto_tree* tree, int hf, tvbuff_t* buffer,
                                      int length, const ParseFailure& failure);

// A message bound to raw decoding: its raw items up to the first field
// that does not parse and, when there is one, the "Failed parse message"
// item with the reason. 0 when every byte parsed, else -1.
int dissect_raw(proto_tree* tree, int hf, tvbuff_t* buffer, const guint8* bytes,
                int length);

#endif  // PLUGINS_PROTOBUF_PARSE_FAILURE_H_
