// The memory that decoding one message takes, estimated from its bytes
// before it is decoded, and the host's bound on it: a message over the
// bound is shown as not decoded instead of being decoded.
#ifndef PLUGINS_PROTOBUF_DECODE_ESTIMATE_H_
#define PLUGINS_PROTOBUF_DECODE_ESTIMATE_H_

#include <cstddef>
#include <string>

#include <epan/packet.h>
#include <google/protobuf/message.h>

// Bytes of memory that decoding bytes as a message of prototype's type
// would take: every message instance, string, repeated element and
// unknown field that the library would keep, at its in-memory size.
size_t estimate_decode_size(const google::protobuf::Message& prototype,
                            const guint8* bytes, int length);

// True when decoding fits the host's bound. Otherwise false, with the item
// "[Message not decoded: about N MiB needed, limit L MiB]" over buffer and
// the same text on standard error; *shown, when given, is then that item
// and *text its text.
bool check_decode_bound(proto_tree* tree, int hf, tvbuff_t* buffer,
                        const google::protobuf::Message& prototype,
                        const guint8* bytes, int length,
                        proto_item** shown = nullptr,
                        std::string* text = nullptr);

#endif  // PLUGINS_PROTOBUF_DECODE_ESTIMATE_H_
