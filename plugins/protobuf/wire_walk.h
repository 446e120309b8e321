// A walk over the bytes of one message by its schema, taking them the way
// the protobuf library's parser takes them: which values it keeps in which
// field, which it keeps as unknown fields, and where it refuses the bytes.
// It reads the bytes only; nothing is decoded or allocated.
#ifndef PLUGINS_PROTOBUF_WIRE_WALK_H_
#define PLUGINS_PROTOBUF_WIRE_WALK_H_

#include <cstddef>
#include <cstdint>

#include <google/protobuf/descriptor.h>

// Where the library's parser refuses a message's bytes, and why.
struct WireBreak {
  enum Reason {
    kNone,
    kTruncatedVarint,
    kLengthPastEnd,    // value: the length
    kInvalidWireType,  // value: the wire type
    kUnclosedGroup,    // value: the group's field number
    kStrayEndGroup,
    kFieldNumberZero,
    kTooDeep,
    kInvalidUtf8,  // field: the string field
    // A tag of five bytes that does not end: no 32-bit varint.
    kInvalidTag,
    // A fixed-width value cut short, also the last one of a packed run
    // whose length is no multiple of their size.
    kTruncatedFixed64,
    kTruncatedFixed32,
    kVarintTooLong,  // a value varint of more than 10 bytes
    kLengthTooLong,  // a length prefix of more than 5 bytes
  };
  Reason reason = kNone;
  // From the message's first byte to the tag of the value that broke.
  int offset = 0;
  uint64_t value = 0;
  const google::protobuf::FieldDescriptor* field = nullptr;
};

// What the walk meets that the library would keep, in wire order.
class WireVisitor {
 public:
  virtual ~WireVisitor();
  // An instance of a nested message or group in field, before its fields.
  virtual void message(const google::protobuf::FieldDescriptor* field);
  // One value of a field that is not a message. size: the bytes of the
  // value, for strings and bytes without the length prefix.
  virtual void value(const google::protobuf::FieldDescriptor* field,
                     size_t size);
  // A field kept as an unknown field. size as for value; 0 for a group,
  // whose own fields follow as further unknown fields.
  virtual void unknown(int wire_type, size_t size);
};

// Walks length bytes as a message of type, calling visitor (which may be
// null) as it goes, up to the first place where the library's parser
// would refuse them. Missing required fields are not its business.
WireBreak walk_wire(const google::protobuf::Descriptor* type,
                    const uint8_t* bytes, size_t length, WireVisitor* visitor);

#endif  // PLUGINS_PROTOBUF_WIRE_WALK_H_
