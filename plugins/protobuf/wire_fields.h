// The fields of one message instance as they lie on the wire, and which
// of them the library keeps as the values of declared fields and which
// it sets aside as unknown fields. Positions count from the first byte of
// the buffer read. Not thread-safe: one scan at a time per object.
#ifndef PLUGINS_PROTOBUF_WIRE_FIELDS_H_
#define PLUGINS_PROTOBUF_WIRE_FIELDS_H_

#include <cstdint>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "wire_reader.h"

// One field on the wire, or one element of a packed run.
struct WireField {
  uint32_t number;
  int wire_type;
  int start;        // the tag's first byte; an element's first byte
  int value_start;  // after the tag, a length prefix, a group's start tag
  int value_end;    // the value's end; for a group, its end tag's start
  int end;          // after the whole field
  // Of a varint or fixed-size value, as read; a closed enum number that
  // is set aside, as the library keeps it.
  uint64_t value;
  // A closed enum's value, looked up to see whether the library keeps it.
  const google::protobuf::EnumValueDescriptor* enum_value;
};

// How the library takes the values of one field number off the wire,
// worked out once per field.
struct WireRule {
  // field null: no field declares the number.
  explicit WireRule(const google::protobuf::FieldDescriptor* field);

  // A field occurrence of wire_type holds the field's own value.
  bool takes(int type) const { return field && type == wire_type; }
  // A field occurrence of wire_type is a packed run of the field's values.
  bool takes_packed(int type) const {
    return packable && type == kWireLengthDelimited;
  }
  // Any other occurrence is an unknown field.

  const google::protobuf::FieldDescriptor* field;
  int wire_type;     // the one that the field's type takes
  bool packable;     // a packed run is taken too
  bool closed_enum;  // numbers the enum lacks are set aside
};

// A range of a message's bytes: [begin, end).
struct WireRange {
  int begin;
  int end;
};

class WireFields {
 public:
  // Reads the fields of ranges, one after the other, as the library reads
  // the occurrences it merges. A malformed field ends its range's scan.
  void scan(const uint8_t* data, const WireRange* ranges, int count);

  // The scanned fields grouped by number, ascending, each group in wire
  // order: field(i) for i in [group_begin, group_end(group_begin)) of
  // [0, size()).
  size_t size() const { return fields_.size(); }
  const WireField& field(size_t i) const {
    return sorted_ ? fields_[i] : *by_number_[i];
  }
  size_t group_end(size_t group_begin) const;
  // The first group of number, or size() when none.
  size_t find_group(uint32_t number) const;

  // How the library takes the fields of one group by rule: keep(value) for
  // every value it keeps, in wire order (an element of a packed run as
  // one); every field it sets aside goes to unknown when that is not
  // null. Returns the group's end.
  template <typename Keep>
  size_t take(const WireRule& rule, size_t group_begin, Keep keep,
              std::vector<WireField>* unknown) const;
  size_t take(const WireRule& rule, size_t group_begin,
              std::vector<WireField>* kept,
              std::vector<WireField>* unknown) const {
    return take(rule, group_begin,
                [kept](const WireField& f) { kept->push_back(f); }, unknown);
  }

 private:
  template <typename Keep>
  void take_packed(const WireField& run, const WireRule& rule, Keep& keep,
                   std::vector<WireField>* unknown) const;

  const uint8_t* data_ = nullptr;
  std::vector<WireField> fields_;  // in wire order
  // By number when fields_ is not in number order already.
  bool sorted_ = true;
  std::vector<const WireField*> by_number_;
};

// The value of a varint or fixed-size field whose tag has been read; 0
// with the reader where it was when the value is cut short.
inline uint64_t read_wire_scalar(WireReader& reader, int wire_type) {
  uint64_t value = 0;
  uint32_t value32 = 0;
  switch (wire_type) {
    case kWireVarint:
      reader.read_varint(&value);
      break;
    case kWireFixed64:
      reader.read_fixed64(&value);
      break;
    case kWireFixed32:
      reader.read_fixed32(&value32);
      value = value32;
      break;
    default:
      break;
  }
  return value;
}

// The value of the enum number that a closed enum field declares, or null.
const google::protobuf::EnumValueDescriptor* declared_enum_value(
    const google::protobuf::FieldDescriptor* field, uint64_t number);

template <typename Keep>
void WireFields::take_packed(const WireField& run, const WireRule& rule,
                             Keep& keep, std::vector<WireField>* unknown) const {
  WireReader reader(data_, run.value_start, run.value_end);
  while (!reader.at_end()) {
    WireField element{run.number, rule.wire_type, reader.position(),
                      reader.position(), 0, 0, 0, nullptr};
    element.value = read_wire_scalar(reader, rule.wire_type);
    if (reader.position() == element.start) return;  // cut short: no value
    element.value_end = element.end = reader.position();
    if (rule.closed_enum &&
        !(element.enum_value = declared_enum_value(rule.field, element.value))) {
      if (unknown) unknown->push_back(element);
    } else {
      keep(element);
    }
  }
}

template <typename Keep>
size_t WireFields::take(const WireRule& rule, size_t group_begin, Keep keep,
                        std::vector<WireField>* unknown) const {
  const size_t end = group_end(group_begin);
  for (size_t i = group_begin; i < end; ++i) {
    const WireField& f = field(i);
    if (rule.takes(f.wire_type)) {
      if (!rule.closed_enum) {
        keep(f);
        continue;
      }
      WireField value = f;
      if ((value.enum_value = declared_enum_value(rule.field, f.value))) {
        keep(value);
      } else if (unknown) {
        // Set aside as the library stores it: the 32-bit number, widened.
        value.value = static_cast<uint64_t>(static_cast<int64_t>(
            static_cast<int32_t>(static_cast<uint32_t>(f.value))));
        unknown->push_back(value);
      }
    } else if (rule.takes_packed(f.wire_type)) {
      take_packed(f, rule, keep, unknown);
    } else if (unknown) {
      unknown->push_back(f);
    }
  }
  return end;
}

// The field the library parses number of type as: a declared field or an
// extension of type in its pool; null when there is none.
const google::protobuf::FieldDescriptor* find_wire_field(
    const google::protobuf::Descriptor* type, uint32_t number);

#endif  // PLUGINS_PROTOBUF_WIRE_FIELDS_H_
