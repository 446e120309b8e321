// The fields of one message instance as they lie on the wire, and which
// of them the library keeps as the values of declared fields and which
// it sets aside as unknown fields. Positions count from the first byte of
// the buffer read. Not thread-safe: one scan at a time per object.
#ifndef PLUGINS_PROTOBUF_WIRE_FIELDS_H_
#define PLUGINS_PROTOBUF_WIRE_FIELDS_H_

#include <cstdint>
#include <vector>

#include <google/protobuf/descriptor.h>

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
  // order: [group_begin(g), group_end(g)) of by_number().
  const std::vector<const WireField*>& by_number() const { return by_number_; }
  size_t group_end(size_t group_begin) const;
  // The first group of number, or the end of by_number() when none.
  size_t find_group(uint32_t number) const;

  // How the library takes the fields of one group by rule: every value it
  // keeps, in wire order, goes to kept (an element of a packed run as
  // one); every field it sets aside goes to unknown when that is not
  // null. Returns the group's end.
  size_t take(const WireRule& rule, size_t group_begin,
              std::vector<WireField>* kept,
              std::vector<WireField>* unknown) const;

 private:
  const uint8_t* data_ = nullptr;
  std::vector<WireField> fields_;
  std::vector<const WireField*> by_number_;
};

// The field the library parses number of type as: a declared field or an
// extension of type in its pool; null when there is none.
const google::protobuf::FieldDescriptor* find_wire_field(
    const google::protobuf::Descriptor* type, uint32_t number);

#endif  // PLUGINS_PROTOBUF_WIRE_FIELDS_H_
