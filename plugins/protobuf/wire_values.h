// What the library keeps of a message's fields, read from the wire by the
// schema: the facts of a type's field numbers, one value as the library
// reads it, whether a field without presence is listed, which entries a
// map keeps and where a oneof last switched. Shared by the tree's walk
// and the writer of message records; both read one message at a time.
// Not thread-safe: the facts are cached in a process-wide table.
#ifndef PLUGINS_PROTOBUF_WIRE_VALUES_H_
#define PLUGINS_PROTOBUF_WIRE_VALUES_H_

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/wire_format_lite.h>

#include "field_registry.h"
#include "well_known_types.h"
#include "wire_fields.h"

struct TypeFacts;

// What a walk needs of one field number of a message type, worked out at
// its first sight.
struct FieldFacts {
  explicit FieldFacts(const google::protobuf::FieldDescriptor* descriptor);

  WireRule rule;  // rule.field null when no field has the number
  const FieldHandle* handle;
  google::protobuf::FieldDescriptor::Type type;
  google::protobuf::FieldDescriptor::CppType cpp_type;
  bool repeated;
  bool has_presence;
  const google::protobuf::OneofDescriptor* oneof;
  bool map;  // a map field: its entries by key, the last of each kept
  const google::protobuf::Descriptor* message_type;  // of a message or group field
  // An enum field of google.protobuf.NullValue, which JSON writes as null.
  bool null_value;
  // "name": of the field in JSON; empty for an extension or an undeclared
  // number, which JSON does not write.
  std::string json_key;
  // A message field's type's facts, once looked up; they live as long
  // as these.
  mutable TypeFacts* message_facts = nullptr;
  // An enum field's item texts by value index, each made at first use.
  mutable std::vector<std::string> enum_texts;
  // Its items' names as JSON strings by value index, the same way.
  mutable std::vector<std::string> enum_json;
};

// Field numbers up to this bound are looked up in an array of their own.
const uint32_t kDenseNumbers = 1024;

// What a walk needs of a message type: its item's handle and the facts
// of its field numbers, extensions in its pool included.
struct TypeFacts {
  explicit TypeFacts(const google::protobuf::Descriptor* descriptor);

  const FieldFacts& field(uint32_t number) {
    if (number < kDenseNumbers) {
      if (number >= dense_index.size()) grow_dense(number);
      return *dense_index[number];
    }
    return sparse_field(number);
  }

  const google::protobuf::Descriptor* type;
  const FieldHandle* handle;
  bool map_entry;
  WellKnownType well_known;
  // A type that the JSON mapping writes in a form of its own (the
  // library's list, a little longer than well_known's).
  bool json_form;
  // Whether a required field is reachable from the type: -1 until known.
  int reaches_required = -1;
  // A deque keeps the facts in place as it grows: a walk holds on to one
  // field's facts while it looks up another's.
  std::deque<FieldFacts> dense;
  // The same facts by number without the deque's block arithmetic, which
  // every field of every message would pay for.
  std::vector<const FieldFacts*> dense_index;
  std::unordered_map<uint32_t, FieldFacts> sparse;

 private:
  void grow_dense(uint32_t number);
  const FieldFacts& sparse_field(uint32_t number);
};

// The facts of type, made at its first use. The registry of handles is
// complete before the first packet; should it still change, the facts
// are worked out again, and references from before are void.
TypeFacts& type_facts(const google::protobuf::Descriptor* type);

// One value of a field that is not a message, read from its bytes as
// the library reads it. Signed integers and enum numbers are widened into
// i, unsigned ones and bools into u; str holds a string up to its end.
struct FieldValue {
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  const google::protobuf::EnumValueDescriptor* enum_value = nullptr;
  const char* str = nullptr;
  size_t str_length = 0;
};

// Inlined into each caller: the value is taken apart at once there.
[[gnu::always_inline]] inline FieldValue wire_value(const FieldFacts& f,
                                                   const WireField& at,
                                                   const uint8_t* bytes) {
  using google::protobuf::FieldDescriptor;
  using google::protobuf::internal::WireFormatLite;
  FieldValue v;
  const uint64_t raw = at.value;
  switch (f.type) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_ENUM:
      v.i = static_cast<int32_t>(static_cast<uint32_t>(raw));
      break;
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SFIXED64:
      v.i = static_cast<int64_t>(raw);
      break;
    case FieldDescriptor::TYPE_SINT32:
      v.i = WireFormatLite::ZigZagDecode32(static_cast<uint32_t>(raw));
      break;
    case FieldDescriptor::TYPE_SINT64:
      v.i = WireFormatLite::ZigZagDecode64(raw);
      break;
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
      v.u = static_cast<uint32_t>(raw);
      break;
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_FIXED64:
      v.u = raw;
      break;
    case FieldDescriptor::TYPE_BOOL:
      v.u = raw != 0;
      break;
    case FieldDescriptor::TYPE_FLOAT: {
      const uint32_t bits = static_cast<uint32_t>(raw);
      float x;
      memcpy(&x, &bits, sizeof x);
      v.d = x;
      break;
    }
    case FieldDescriptor::TYPE_DOUBLE: {
      double x;
      memcpy(&x, &raw, sizeof x);
      v.d = x;
      break;
    }
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      v.str = reinterpret_cast<const char*>(bytes + at.value_start);
      v.str_length = static_cast<size_t>(at.value_end - at.value_start);
      break;
    case FieldDescriptor::TYPE_GROUP:
    case FieldDescriptor::TYPE_MESSAGE:
      break;
  }
  if (f.type == FieldDescriptor::TYPE_ENUM) {
    v.enum_value = at.enum_value
                       ? at.enum_value
                       : f.rule.field->enum_type()->FindValueByNumber(
                             static_cast<int>(v.i));
  }
  return v;
}

// Whether a field without presence holds a value other than its default,
// which alone makes the library list it: numbers by their bits.
inline bool differs_from_default(const FieldFacts& f, const WireField& at) {
  using google::protobuf::FieldDescriptor;
  switch (f.type) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      return at.value_end > at.value_start;
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_ENUM:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return static_cast<uint32_t>(at.value) != 0;
    default:
      return at.value != 0;
  }
}

// Where the last value of another member of f's oneof was set in wire,
// the fields of one message of type: that cleared f, which holds only
// what came after it. -1 when no other member was set. scratch is the
// caller's, to keep its memory.
int last_oneof_switch(const WireFields& wire, TypeFacts& type,
                      const FieldFacts& f, std::vector<WireField>* scratch);

// A map key as the library compares keys: a string by its bytes, any
// other key type by its value (a signed one's widened to 64 bits).
struct MapKey {
  uint64_t number = 0;
  std::string_view text;
};

// The key of one map entry: the last key field that the entry's bytes
// hold in the key's own wire type, else the key type's default.
MapKey map_entry_key(const FieldFacts& key, const uint8_t* bytes,
                     const WireField& entry);

// Of the entries of map field f in held, those the library's map keeps,
// in the order it lists them: for each key the entry that came last.
void kept_map_entries(const FieldFacts& f, const uint8_t* bytes,
                      const WireField* held, size_t count,
                      std::vector<const WireField*>* kept);

#endif  // PLUGINS_PROTOBUF_WIRE_VALUES_H_
