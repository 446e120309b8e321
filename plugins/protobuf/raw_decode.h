// Decoding without a schema, as protoc --decode_raw reads bytes: every
// field an item "Field N (kind): value" over its own bytes, and the
// fields of a length-delimited value under it when its bytes are fields.
#ifndef PLUGINS_PROTOBUF_RAW_DECODE_H_
#define PLUGINS_PROTOBUF_RAW_DECODE_H_

#include <cstdint>
#include <string>

#include <epan/packet.h>

// The one field of every raw item, and the subtree of those with items
// under them; -1 until registered.
extern int hf_raw_field;
extern gint ett_raw_field;

// Nesting of length-delimited values and groups that raw decoding follows.
const int kRawMaxDepth = 100;

// Adds under tree the raw items of bytes[0, length), which lie at offset
// 0 of buffer, up to the first field that does not parse: every field
// when the result is length, else the fields before the one at the offset
// returned, and that one too when it is a length-delimited value or a
// group that the end cuts short, up to the end with the fields of its
// body up to there.
int add_raw_items(proto_tree* tree, tvbuff_t* buffer, const guint8* bytes,
                  int length);

// "N (kind): value" of a field as the raw and unknown-field items write
// it; the value of a group or length-delimited field is its length.
// wire_type is one of the wire types that carry a value.
void append_wire_field_text(std::string* out, uint32_t number, int wire_type,
                            uint64_t value, int body_length);

#endif  // PLUGINS_PROTOBUF_RAW_DECODE_H_
