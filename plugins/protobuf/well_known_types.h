// What the values of the protobuf library's well-known types mean, added
// to their message items' texts in the library's own formatting: a time,
// a duration, a wrapped value, a field mask, the JSON of a Struct, Value
// or ListValue. An Any is the walk's business, which decodes what it
// holds. Plain functions; they read only their arguments.
#ifndef PLUGINS_PROTOBUF_WELL_KNOWN_TYPES_H_
#define PLUGINS_PROTOBUF_WELL_KNOWN_TYPES_H_

#include <cstdint>
#include <string>

#include <epan/proto.h>
#include <google/protobuf/descriptor.h>

#include "wire_fields.h"

enum WellKnownType {
  kNotWellKnown,
  kTimestamp,
  kDuration,
  kDoubleValue,
  kFloatValue,
  kInt64Value,
  kUInt64Value,
  kInt32Value,
  kUInt32Value,
  kBoolValue,
  kStringValue,
  kBytesValue,
  kFieldMask,
  kStruct,
  kValue,
  kListValue,
  kAny,
};

// Which well-known type type is, by its full name; a schema's own type of
// that name with another layout than the library's is none.
WellKnownType well_known_type(const google::protobuf::Descriptor* type);

// Appends to item's text what a message of kind (not kAny, not
// kNotWellKnown) holds: ": " and its value, or " [invalid Timestamp]" and
// " [invalid Duration]" outside the library's range. The message's body
// lies in ranges of bytes, which the library merges into one value.
void append_well_known_text(proto_item* item, WellKnownType kind,
                            const uint8_t* bytes, const WireRange* ranges,
                            int count);

// A JSON text as an item shows it: up to 200 characters, then "…"; the
// bidirectional controls and zero-width characters as JSON's \u escapes.
std::string cut_json_text(const std::string& json);

#endif  // PLUGINS_PROTOBUF_WELL_KNOWN_TYPES_H_
