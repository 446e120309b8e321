// The Info column of a packet that carries protobuf messages: the
// messages in order, each by its type's short name and the member of the
// type's first oneof that it sets, found from its top-level tags alone, so
// that the column reads the same whether or not a tree is built.
#ifndef PLUGINS_PROTOBUF_INFO_COLUMN_H_
#define PLUGINS_PROTOBUF_INFO_COLUMN_H_

#include <string>

#include <epan/packet.h>
#include <google/protobuf/descriptor.h>

// Messages named in the column before the rest are only counted.
const size_t kInfoMessages = 4;

// Appends "Name" or "Name (member)" for the length bytes of a message of
// type to out; "[Failed to find match]" when type is null (no binding
// took it). Reads the top-level tags only and decodes nothing.
void append_message_summary(const google::protobuf::Descriptor* type,
                            const guint8* bytes, int length, std::string* out);

// Adds that summary to the Info column of the packet being dissected: the
// first message replaces what the layers below wrote there, later ones of
// the same packet are joined with ", ", and past kInfoMessages only their
// number grows, in ", … (N messages)". Does nothing when the columns are
// not being filled.
// name, when given, stands for the message instead of its summary (a
// message decoded without a schema has no type to name).
void add_message_info(packet_info* pinfo,
                      const google::protobuf::Descriptor* type,
                      const guint8* bytes, int length,
                      const char* name = nullptr);

#endif  // PLUGINS_PROTOBUF_INFO_COLUMN_H_
