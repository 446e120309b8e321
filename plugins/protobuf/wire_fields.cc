// Scanning a message's bytes field by field, and the library's rules for
// which of them become values: the wire type that a field's type takes,
// packed runs for any packable repeated field, closed enums that set
// numbers they lack aside.
#include "wire_fields.h"

#include <algorithm>

#include <google/protobuf/wire_format.h>

#include "wire_reader.h"

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::internal::WireFormat;

namespace {

// The value of a varint or fixed-size field whose tag has been read.
uint64_t read_scalar(WireReader& reader, int wire_type) {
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

// The library reads an enum varint as 32 bits.
const google::protobuf::EnumValueDescriptor* enum_value_of(
    const FieldDescriptor* field, uint64_t value) {
  return field->enum_type()->FindValueByNumber(
      static_cast<int>(static_cast<uint32_t>(value)));
}

// The elements of a packed run, each a field of its own without a tag.
// Closed enum numbers the enum lacks go to unknown as varints.
void take_packed(const uint8_t* data, const WireField& run,
                 const WireRule& rule, std::vector<WireField>* kept,
                 std::vector<WireField>* unknown) {
  const int element_type = rule.wire_type;
  WireReader reader(data, run.value_start, run.value_end);
  while (!reader.at_end()) {
    WireField element{run.number,        element_type, reader.position(),
                      reader.position(), 0,            0,
                      0,                 nullptr};
    const int before = reader.position();
    element.value = read_scalar(reader, element_type);
    if (reader.position() == before) return;  // cut short: not a value
    element.value_end = element.end = reader.position();
    if (rule.closed_enum &&
        !(element.enum_value = enum_value_of(rule.field, element.value))) {
      if (unknown) unknown->push_back(element);
    } else {
      kept->push_back(element);
    }
  }
}

}  // namespace

void WireFields::scan(const uint8_t* data, const WireRange* ranges, int count) {
  data_ = data;
  fields_.clear();
  for (int r = 0; r < count; ++r) {
    WireReader reader(data, ranges[r].begin, ranges[r].end);
    while (!reader.at_end()) {
      WireField f{0, 0, reader.position(), 0, 0, 0, 0, nullptr};
      if (!reader.read_tag(&f.number, &f.wire_type) ||
          f.wire_type == kWireEndGroup)
        break;
      f.value_start = reader.position();
      if (f.wire_type == kWireLengthDelimited) {
        int length = 0;
        if (!reader.read_length(&length)) break;
        f.value_start = reader.position();
        reader.skip(length);
        f.value_end = reader.position();
      } else if (f.wire_type == kWireStartGroup) {
        if (!reader.skip_value(f.number, f.wire_type, &f.value_end)) break;
      } else {
        f.value = read_scalar(reader, f.wire_type);
        if (reader.position() == f.value_start) break;
        f.value_end = reader.position();
      }
      f.end = reader.position();
      fields_.push_back(f);
    }
  }
  by_number_.clear();
  for (const WireField& f : fields_) by_number_.push_back(&f);
  // Encoders write fields in number order, so this is mostly a check.
  const auto by_field_number = [](const WireField* a, const WireField* b) {
    return a->number < b->number;
  };
  if (!std::is_sorted(by_number_.begin(), by_number_.end(), by_field_number))
    std::stable_sort(by_number_.begin(), by_number_.end(), by_field_number);
}

size_t WireFields::group_end(size_t group_begin) const {
  size_t end = group_begin;
  while (end < by_number_.size() &&
         by_number_[end]->number == by_number_[group_begin]->number)
    ++end;
  return end;
}

size_t WireFields::find_group(uint32_t number) const {
  const auto found = std::lower_bound(
      by_number_.begin(), by_number_.end(), number,
      [](const WireField* f, uint32_t n) { return f->number < n; });
  if (found == by_number_.end() || (*found)->number != number)
    return by_number_.size();
  return static_cast<size_t>(found - by_number_.begin());
}

size_t WireFields::take(const WireRule& rule, size_t group_begin,
                        std::vector<WireField>* kept,
                        std::vector<WireField>* unknown) const {
  const size_t end = group_end(group_begin);
  for (size_t i = group_begin; i < end; ++i) {
    WireField f = *by_number_[i];
    if (rule.field && f.wire_type == rule.wire_type) {
      if (!rule.closed_enum || (f.enum_value = enum_value_of(rule.field, f.value))) {
        kept->push_back(f);
      } else if (unknown) {
        // Set aside as the library stores it: the 32-bit number, widened.
        f.value = static_cast<uint64_t>(static_cast<int64_t>(
            static_cast<int32_t>(static_cast<uint32_t>(f.value))));
        unknown->push_back(f);
      }
    } else if (rule.packable && f.wire_type == kWireLengthDelimited) {
      take_packed(data_, f, rule, kept, unknown);
    } else if (unknown) {
      unknown->push_back(f);
    }
  }
  return end;
}

WireRule::WireRule(const FieldDescriptor* descriptor)
    : field(descriptor),
      wire_type(descriptor ? WireFormat::WireTypeForFieldType(descriptor->type())
                           : -1),
      packable(descriptor && descriptor->is_packable()),
      // A proto2 enum keeps only the numbers it declares.
      closed_enum(descriptor &&
                  descriptor->type() == FieldDescriptor::TYPE_ENUM &&
                  descriptor->file()->syntax() != FileDescriptor::SYNTAX_PROTO3) {}

const FieldDescriptor* find_wire_field(const Descriptor* type, uint32_t number) {
  if (number > static_cast<uint32_t>(FieldDescriptor::kMaxNumber)) return nullptr;
  const int n = static_cast<int>(number);
  const FieldDescriptor* field = type->FindFieldByNumber(n);
  if (!field && type->IsExtensionNumber(n))
    field = type->file()->pool()->FindExtensionByNumber(type, n);
  return field;
}
