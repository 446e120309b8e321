// The schema-directed walk over a message's wire bytes. Each rule here is
// one the library's parser applies (protobuf 3.21): a field is read as
// declared only in its own wire type (or packed, when it may be), anything
// else is kept as an unknown field, and nesting stops at the recursion
// limit.
#include "wire_walk.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/common.h>

#include "wire_fields.h"
#include "wire_reader.h"

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

WireVisitor::~WireVisitor() = default;
void WireVisitor::message(const FieldDescriptor*) {}
void WireVisitor::value(const FieldDescriptor*, size_t) {}
void WireVisitor::unknown(int, size_t) {}

namespace {

// Bytes of one element of a packed run of a fixed-width type, 0 for varints.
int fixed_size(FieldDescriptor::Type type) {
  switch (type) {
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return 4;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

WireBreak::Reason truncated_fixed(int size) {
  return size == 8 ? WireBreak::kTruncatedFixed64 : WireBreak::kTruncatedFixed32;
}

// proto3 strings must hold UTF-8; proto2 strings and bytes may hold anything.
bool requires_utf8(const FieldDescriptor* field) {
  return field->type() == FieldDescriptor::TYPE_STRING &&
         field->file()->syntax() == FileDescriptor::SYNTAX_PROTO3;
}

// What the walk needs of one field number of a type: what a field
// occurrence of each wire type is, looked up once.
struct FieldShape {
  const FieldDescriptor* field = nullptr;  // null: no field has the number
  FieldDescriptor::Type type = FieldDescriptor::TYPE_INT32;
  const Descriptor* nested = nullptr;  // of a message or group field
  int wire_type = -1;   // the field's own
  int packed_size = -1;  // of a packed run's elements: 0 varints, -1 none
  bool utf8 = false;     // a string that must hold UTF-8
};

FieldShape shape_of(const FieldDescriptor* field) {
  FieldShape shape;
  shape.field = field;
  if (!field) return shape;
  // The tree's scan takes the field's values by the same rule.
  const WireRule rule(field);
  shape.type = field->type();
  shape.nested = field->message_type();
  shape.wire_type = rule.wire_type;
  if (rule.packable) shape.packed_size = fixed_size(field->type());
  shape.utf8 = requires_utf8(field);
  return shape;
}

// The shapes of a type's field numbers, the small ones in an array: the
// wire may hold any number, so only declared ones past it are kept.
class TypeShapes {
 public:
  explicit TypeShapes(const Descriptor* type) : type_(type) {
    for (uint32_t number = 0; number < kDense; ++number)
      dense_[number] = shape_of(number == 0 ? nullptr : find_wire_field(type, number));
  }

  const FieldShape& find(uint32_t number) {
    if (number < kDense) return dense_[number];
    const auto found = sparse_.find(number);
    if (found != sparse_.end()) return found->second;
    const FieldDescriptor* field = find_wire_field(type_, number);
    if (!field) return dense_[0];
    return sparse_.emplace(number, shape_of(field)).first->second;
  }

 private:
  static const uint32_t kDense = 64;
  const Descriptor* type_;
  FieldShape dense_[kDense];
  std::unordered_map<uint32_t, FieldShape> sparse_;
};

// By type, for the process: descriptors live as long.
TypeShapes& shapes_of(const Descriptor* type) {
  static std::unordered_map<const Descriptor*, std::unique_ptr<TypeShapes>> all;
  static const Descriptor* last_type = nullptr;
  static TypeShapes* last = nullptr;
  if (type == last_type) return *last;
  std::unique_ptr<TypeShapes>& shapes = all[type];
  if (!shapes) shapes.reset(new TypeShapes(type));
  last_type = type;
  last = shapes.get();
  return *last;
}

class Walk {
 public:
  // visitor may be null: the verdict alone is wanted.
  Walk(const uint8_t* data, WireVisitor* visitor)
      : data_(data),
        visitor_(visitor),
        depth_limit_(
            google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit()) {}

  // The fields of a message of type (null inside an unknown group) up to
  // the reader's end. group: the number of the group being read, whose
  // start tag is at group_tag; 0 for a message body.
  bool fields(const Descriptor* type, WireReader& reader, int depth,
              uint32_t group, int group_tag);

  const WireBreak& found() const { return break_; }

 private:
  bool known(const FieldShape& shape, int wire_type, int tag_at,
             WireReader& reader, int depth);
  bool unknown(uint32_t number, int wire_type, int tag_at, WireReader& reader,
               int depth);
  bool packed(const FieldShape& shape, int tag_at, WireReader& run);
  // A length prefix; on success *body is the reader of the value.
  bool length(int tag_at, WireReader& reader, WireReader* body);
  bool varint(int tag_at, WireReader& reader);
  bool fixed(int size, int tag_at, WireReader& reader);
  bool nested(int depth, int tag_at);
  bool fail(WireBreak::Reason reason, int at, uint64_t value = 0,
            const FieldDescriptor* field = nullptr);

  const uint8_t* data_;
  WireVisitor* visitor_;
  const int depth_limit_;
  WireBreak break_;
};

bool Walk::fields(const Descriptor* type, WireReader& reader, int depth,
                  uint32_t group, int group_tag) {
  TypeShapes* shapes = type ? &shapes_of(type) : nullptr;
  while (!reader.at_end()) {
    const int tag_at = reader.position();
    uint64_t tag = 0;
    const WireReader::VarintStatus read = reader.read_varint_of(5, &tag);
    if (read == WireReader::kVarintCutShort)
      return fail(WireBreak::kTruncatedVarint, tag_at);
    if (read == WireReader::kVarintTooLong)
      return fail(WireBreak::kInvalidTag, tag_at);
    // The library takes a tag modulo 2^32.
    const uint32_t number = static_cast<uint32_t>(tag) >> 3;
    const int wire_type = static_cast<int>(tag & 7);
    if (number == 0) return fail(WireBreak::kFieldNumberZero, tag_at);
    if (wire_type == kWireEndGroup) {
      if (number == group) return true;
      return fail(WireBreak::kStrayEndGroup, tag_at);
    }
    if (wire_type > kWireFixed32)
      return fail(WireBreak::kInvalidWireType, tag_at, wire_type);
    const FieldShape* shape = shapes ? &shapes->find(number) : nullptr;
    const bool ok = shape && shape->field
                        ? known(*shape, wire_type, tag_at, reader, depth)
                        : unknown(number, wire_type, tag_at, reader, depth);
    if (!ok) return false;
  }
  if (group != 0) return fail(WireBreak::kUnclosedGroup, group_tag, group);
  return true;
}

bool Walk::known(const FieldShape& shape, int wire_type, int tag_at,
                 WireReader& reader, int depth) {
  const FieldDescriptor* field = shape.field;
  if (wire_type != shape.wire_type) {
    if (shape.packed_size < 0 || wire_type != kWireLengthDelimited)
      return unknown(static_cast<uint32_t>(field->number()), wire_type, tag_at,
                     reader, depth);
    WireReader run(data_, 0, 0);
    return length(tag_at, reader, &run) && packed(shape, tag_at, run);
  }
  switch (shape.type) {
    case FieldDescriptor::TYPE_MESSAGE: {
      WireReader body(data_, 0, 0);
      if (!length(tag_at, reader, &body) || !nested(depth, tag_at)) return false;
      if (visitor_) visitor_->message(field);
      return fields(shape.nested, body, depth + 1, 0, 0);
    }
    case FieldDescriptor::TYPE_GROUP:
      if (!nested(depth, tag_at)) return false;
      if (visitor_) visitor_->message(field);
      return fields(shape.nested, reader, depth + 1,
                    static_cast<uint32_t>(field->number()), tag_at);
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES: {
      WireReader body(data_, 0, 0);
      if (!length(tag_at, reader, &body)) return false;
      const int size = body.end() - body.position();
      if (shape.utf8 &&
          !google::protobuf::internal::IsStructurallyValidUTF8(
              reinterpret_cast<const char*>(data_ + body.position()), size))
        return fail(WireBreak::kInvalidUtf8, tag_at, 0, field);
      if (visitor_) visitor_->value(field, static_cast<size_t>(size));
      return true;
    }
    default: {
      const int value_at = reader.position();
      const bool ok = wire_type == kWireVarint
                          ? varint(tag_at, reader)
                          : fixed(wire_type == kWireFixed32 ? 4 : 8, tag_at, reader);
      if (ok && visitor_)
        visitor_->value(field, static_cast<size_t>(reader.position() - value_at));
      return ok;
    }
  }
}

bool Walk::unknown(uint32_t number, int wire_type, int tag_at,
                   WireReader& reader, int depth) {
  const int value_at = reader.position();
  switch (wire_type) {
    case kWireVarint:
      if (!varint(tag_at, reader)) return false;
      break;
    case kWireFixed64:
    case kWireFixed32:
      if (!fixed(wire_type == kWireFixed32 ? 4 : 8, tag_at, reader)) return false;
      break;
    case kWireLengthDelimited: {
      WireReader body(data_, 0, 0);
      if (!length(tag_at, reader, &body)) return false;
      if (visitor_)
        visitor_->unknown(wire_type, static_cast<size_t>(body.end() - body.position()));
      return true;
    }
    case kWireStartGroup:
      if (!nested(depth, tag_at)) return false;
      if (visitor_) visitor_->unknown(wire_type, 0);
      return fields(nullptr, reader, depth + 1, number, tag_at);
  }
  if (visitor_)
    visitor_->unknown(wire_type, static_cast<size_t>(reader.position() - value_at));
  return true;
}

bool Walk::packed(const FieldShape& shape, int tag_at, WireReader& run) {
  const FieldDescriptor* field = shape.field;
  const int size = shape.packed_size;
  if (size != 0) {
    // The library takes the whole elements, then refuses the rest.
    if ((run.end() - run.position()) % size != 0)
      return fail(truncated_fixed(size), tag_at);
    if (visitor_) {
      for (; !run.at_end(); run.skip(size))
        visitor_->value(field, static_cast<size_t>(size));
    }
    return true;
  }
  if (!visitor_) {
    // Only the run's validity is wanted: no varint of more than 10 bytes,
    // and the last one ends.
    int continued = 0;
    for (const uint8_t* at = data_ + run.position(); at < data_ + run.end(); ++at) {
      if (!(*at & 0x80)) {
        continued = 0;
      } else if (++continued == 10) {
        return fail(WireBreak::kVarintTooLong, tag_at);
      }
    }
    if (continued > 0) return fail(WireBreak::kTruncatedVarint, tag_at);
    return true;
  }
  while (!run.at_end()) {
    const int value_at = run.position();
    if (!varint(tag_at, run)) return false;
    visitor_->value(field, static_cast<size_t>(run.position() - value_at));
  }
  return true;
}

bool Walk::length(int tag_at, WireReader& reader, WireReader* body) {
  const int prefix_at = reader.position();
  uint64_t value = 0;
  const WireReader::VarintStatus read = reader.read_varint_of(10, &value);
  if (read == WireReader::kVarintCutShort)
    return fail(WireBreak::kTruncatedVarint, tag_at);
  if (read == WireReader::kVarintTooLong)
    return fail(WireBreak::kLengthTooLong, tag_at);
  if (value > static_cast<uint64_t>(reader.end() - reader.position()))
    return fail(WireBreak::kLengthPastEnd, tag_at, value);
  // The library refuses a length prefix written in more than 5 bytes
  // (its value is below 2^31 by now: it fits in the buffer).
  if (reader.position() - prefix_at > 5)
    return fail(WireBreak::kLengthTooLong, tag_at);
  *body = WireReader(data_, reader.position(), reader.position() + static_cast<int>(value));
  reader.skip(static_cast<int64_t>(value));
  return true;
}

bool Walk::varint(int tag_at, WireReader& reader) {
  uint64_t value = 0;
  const WireReader::VarintStatus read = reader.read_varint_of(10, &value);
  if (read == WireReader::kVarintCutShort)
    return fail(WireBreak::kTruncatedVarint, tag_at);
  if (read == WireReader::kVarintTooLong)
    return fail(WireBreak::kVarintTooLong, tag_at);
  return true;
}

bool Walk::fixed(int size, int tag_at, WireReader& reader) {
  if (!reader.skip(size)) return fail(truncated_fixed(size), tag_at);
  return true;
}

// A message or group one level below depth: within the library's limit?
bool Walk::nested(int depth, int tag_at) {
  if (depth + 1 > depth_limit_) return fail(WireBreak::kTooDeep, tag_at);
  return true;
}

bool Walk::fail(WireBreak::Reason reason, int at, uint64_t value,
                const FieldDescriptor* field) {
  break_.reason = reason;
  break_.offset = at;
  break_.value = value;
  break_.field = field;
  return false;
}

}  // namespace

WireBreak walk_wire(const Descriptor* type, const uint8_t* bytes, size_t length,
                    WireVisitor* visitor) {
  Walk walk(bytes, visitor);
  WireReader reader(bytes, 0, static_cast<int>(length));
  walk.fields(type, reader, 0, 0, 0);
  return walk.found();
}
