// The estimate counts what the library allocates for a decoded dynamic
// message (protobuf 3.21): each message instance is one object of its
// type's size; strings are heap strings; repeated fields are arrays that
// grow by doubling; unknown fields are kept in a vector, their payloads
// as strings. Each block also carries the allocator's bookkeeping.
#include "decode_estimate.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <epan/prefs.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>

#include "wire_reader.h"
#include "wire_walk.h"

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

const size_t kBlockOverhead = 16;  // the allocator's, per heap block
const size_t kShortString = 15;    // held inside the string object itself
const size_t kSlotSize = sizeof(void*);
// Arrays grow by doubling, so up to twice their elements are held.
const size_t kGrowth = 2;
// A heap string object.
const size_t kStringObject = sizeof(std::string) + kBlockOverhead;

// The in-memory size of one instance of a message type, from its
// prototype's, cached for the process.
size_t instance_size(const Message& prototype, const Descriptor* type) {
  static std::unordered_map<const Descriptor*, size_t> sizes;
  const auto found = sizes.find(type);
  if (found != sizes.end()) return found->second;
  const Message* of_type =
      prototype.GetReflection()->GetMessageFactory()->GetPrototype(type);
  const size_t size = of_type->SpaceUsedLong() + kBlockOverhead;
  sizes.emplace(type, size);
  return size;
}

size_t string_size(size_t length) {
  return kStringObject + (length > kShortString ? length + 1 + kBlockOverhead : 0);
}

// In-memory bytes of a value of a repeated field that is not a string.
size_t element_size(const FieldDescriptor* field) {
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT64:
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return 8;
    case FieldDescriptor::CPPTYPE_BOOL:
      return 1;
    default:
      return 4;
  }
}

class EstimateVisitor : public WireVisitor {
 public:
  explicit EstimateVisitor(const Message& prototype) : prototype_(prototype) {}

  void message(const FieldDescriptor* field) override {
    size_t size = instance_size(prototype_, field->message_type());
    // A map keeps each entry twice: as its key and value, and as an entry.
    if (field->is_map()) size *= 2;
    total += size + (field->is_repeated() ? kGrowth * kSlotSize : 0);
  }

  void value(const FieldDescriptor* field, size_t size) override {
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
      total += string_size(size) + (field->is_repeated() ? kGrowth * kSlotSize : 0);
    } else if (field->is_repeated()) {
      total += kGrowth * element_size(field);
    }
  }

  void unknown(int wire_type, size_t size) override {
    total += kGrowth * sizeof(google::protobuf::UnknownField);
    if (wire_type == kWireLengthDelimited) total += string_size(size);
    if (wire_type == kWireStartGroup)
      total += sizeof(google::protobuf::UnknownFieldSet) + kBlockOverhead;
  }

  size_t total = 0;

 private:
  const Message& prototype_;
};

// The most memory that one byte of a message of this type can come to:
// every instance, string or unknown field takes at least 2 bytes on the
// wire, a packed element at least 1.
size_t most_per_byte(const Message& prototype) {
  const Descriptor* root = prototype.GetDescriptor();
  // Nothing that one unknown field or string comes to exceeds this.
  size_t per_byte = kGrowth * sizeof(google::protobuf::UnknownField) +
                    sizeof(google::protobuf::UnknownFieldSet) + kStringObject;
  std::unordered_set<const Descriptor*> seen{root};
  std::vector<const Descriptor*> pending{root};
  std::vector<const FieldDescriptor*> extensions;
  while (!pending.empty()) {
    const Descriptor* type = pending.back();
    pending.pop_back();
    // A map entry is held twice (see EstimateVisitor::message).
    const size_t copies = type->options().map_entry() ? 2 : 1;
    per_byte = std::max(per_byte, copies * instance_size(prototype, type) +
                                      kGrowth * kSlotSize);
    extensions.clear();
    type->file()->pool()->FindAllExtensions(type, &extensions);
    std::vector<const FieldDescriptor*> fields(extensions);
    for (int i = 0; i < type->field_count(); ++i) fields.push_back(type->field(i));
    for (const FieldDescriptor* field : fields) {
      const Descriptor* nested = field->message_type();
      if (nested && seen.insert(nested).second) pending.push_back(nested);
    }
  }
  return per_byte;
}

// What a message of a bound type costs at least, and at most per byte of
// its encoding: the bound on a short message needs no walk. Cached for
// each bound type, so a message costs one lookup.
struct BoundCost {
  size_t instance;
  size_t per_byte;
};

const BoundCost& bound_cost(const Message& prototype) {
  static std::unordered_map<const Descriptor*, BoundCost> costs;
  const Descriptor* root = prototype.GetDescriptor();
  const auto found = costs.find(root);
  if (found != costs.end()) return found->second;
  return costs
      .emplace(root, BoundCost{instance_size(prototype, root),
                               most_per_byte(prototype)})
      .first->second;
}

size_t mib_rounded_up(size_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

}  // namespace

size_t estimate_decode_size(const Message& prototype, const guint8* bytes,
                            int length) {
  EstimateVisitor visitor(prototype);
  visitor.total = instance_size(prototype, prototype.GetDescriptor());
  // Where the library would refuse the bytes the estimate stops: nothing
  // past that point is ever decoded.
  walk_wire(prototype.GetDescriptor(), bytes, static_cast<size_t>(length),
                  &visitor);
  return visitor.total;
}

bool check_decode_bound(proto_tree* tree, int hf, tvbuff_t* buffer,
                        const Message& prototype, const guint8* bytes,
                        int length, proto_item** shown, std::string* shown_text) {
  const size_t limit = prefs_get_decode_memory_limit();
  // Most messages are far too short to come near the bound: they are not
  // walked at all.
  const BoundCost& cost = bound_cost(prototype);
  const size_t ceiling =
      cost.instance + static_cast<size_t>(length) * cost.per_byte / 2;
  if (ceiling <= limit) return true;
  const size_t needed = estimate_decode_size(prototype, bytes, length);
  if (needed <= limit) return true;
  const std::string text = "Message not decoded: about " +
                           std::to_string(mib_rounded_up(needed)) +
                           " MiB needed, limit " +
                           std::to_string(mib_rounded_up(limit)) + " MiB";
  proto_item* item =
      proto_tree_add_none_format(tree, hf, buffer, 0, length, "[%s]", text.c_str());
  if (shown) *shown = item;
  if (shown_text) *shown_text = text;
  std::cerr << text << std::endl;
  return false;
}
