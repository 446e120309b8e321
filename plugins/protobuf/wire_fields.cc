// Scanning a message's bytes field by field, and the library's rules for
// which of them become values: the wire type that a field's type takes,
// packed runs for any packable repeated field, closed enums that set
// numbers they lack aside.
#include "wire_fields.h"

#include <algorithm>

#include <google/protobuf/wire_format.h>


using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::internal::WireFormat;

// The library reads an enum varint as 32 bits.
const google::protobuf::EnumValueDescriptor* declared_enum_value(
    const FieldDescriptor* field, uint64_t number) {
  return field->enum_type()->FindValueByNumber(
      static_cast<int>(static_cast<uint32_t>(number)));
}

namespace {

// The field at reader's position into *f, which holds zeros; false when
// it is malformed or an end tag.
bool read_field(WireReader& reader, WireField* f) {
  f->start = reader.position();
  if (!reader.read_tag(&f->number, &f->wire_type) || f->wire_type == kWireEndGroup)
    return false;
  f->value_start = reader.position();
  if (f->wire_type == kWireLengthDelimited) {
    int length = 0;
    if (!reader.read_length(&length)) return false;
    f->value_start = reader.position();
    reader.skip(length);
    f->value_end = reader.position();
  } else if (f->wire_type == kWireStartGroup) {
    if (!reader.skip_value(f->number, f->wire_type, &f->value_end)) return false;
  } else {
    f->value = read_wire_scalar(reader, f->wire_type);
    if (reader.position() == f->value_start) return false;
    f->value_end = reader.position();
  }
  f->end = reader.position();
  return true;
}

}  // namespace

void WireFields::scan(const uint8_t* data, const WireRange* ranges, int count) {
  data_ = data;
  fields_.clear();
  for (int r = 0; r < count; ++r) {
    WireReader reader(data, ranges[r].begin, ranges[r].end);
    while (!reader.at_end()) {
      // Filled in place: a field put together on the stack and copied in
      // whole is read back before its parts' stores have landed.
      if (!read_field(reader, &fields_.emplace_back())) {
        fields_.pop_back();
        break;
      }
    }
  }
  // Encoders write fields in number order, so this is mostly a check.
  sorted_ = true;
  for (size_t i = 1; i < fields_.size() && sorted_; ++i)
    sorted_ = fields_[i - 1].number <= fields_[i].number;
  if (sorted_) return;
  by_number_.clear();
  for (const WireField& f : fields_) by_number_.push_back(&f);
  std::stable_sort(by_number_.begin(), by_number_.end(),
                   [](const WireField* a, const WireField* b) {
                     return a->number < b->number;
                   });
}

size_t WireFields::group_end(size_t group_begin) const {
  const uint32_t number = field(group_begin).number;
  size_t end = group_begin + 1;
  while (end < fields_.size() && field(end).number == number) ++end;
  return end;
}

size_t WireFields::find_group(uint32_t number) const {
  size_t low = 0;
  size_t high = fields_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (field(middle).number < number) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < fields_.size() && field(low).number == number ? low
                                                             : fields_.size();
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
