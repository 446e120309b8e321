// Decoding one message and walking it breadth-first: an item per message
// instance, per value and per unknown field, each over the bytes that it
// took on the wire. The library decodes and so judges what is valid and
// which value a field holds; a scan of each message's own bytes finds
// where each of those values came from.
#include "message_tree.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/stubs/logging.h>

#include "decode_estimate.h"
#include "field_registry.h"
#include "message_binding.h"
#include "parse_failure.h"
#include "wire_fields.h"
#include "wire_reader.h"

using google::protobuf::Descriptor;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

tvbuff_t* current_tvb = nullptr;
int hf_unknown_field = -1;

namespace {

// Handles by descriptor, filled on first use: a lookup by full name
// hashes the whole name, once per item. The registry is complete before
// the first packet; should it still change, the cache starts again.
struct HandleCache {
  std::unordered_map<const void*, const FieldHandle*> handles;
  size_t registry_size = 0;
  // The latest lookup: the elements of a repeated field come in a row.
  const void* last_descriptor = nullptr;
  const FieldHandle* last_handle = nullptr;
};

HandleCache handle_cache;

// descriptor is the Descriptor or FieldDescriptor whose full name this is.
const FieldHandle* find_handle(const void* descriptor,
                               const std::string& full_name) {
  if (!field_registry) return nullptr;
  HandleCache& cache = handle_cache;
  if (field_registry->size() != cache.registry_size) {
    cache = HandleCache();
    cache.registry_size = field_registry->size();
  } else if (descriptor == cache.last_descriptor) {
    return cache.last_handle;
  }
  const auto cached = cache.handles.try_emplace(descriptor, nullptr);
  if (cached.second) {
    const auto it = field_registry->find(full_name);
    cached.first->second = it == field_registry->end() ? nullptr : it->second;
  }
  cache.last_descriptor = descriptor;
  cache.last_handle = cached.first->second;
  return cache.last_handle;
}

// A field that is not a message whose handle is missing: reported once
// for each of its values, which then get no item.
void report_missing_handle(const FieldDescriptor* field) {
  std::cerr << "Couldnt find handle for " << field->full_name() << std::endl;
}

// Whether a required field is reachable from type, through message
// fields and through the extensions of its pool: only then can a decode
// lack one.
bool reaches_required_field(const Descriptor* type) {
  std::unordered_set<const Descriptor*> seen{type};
  std::vector<const Descriptor*> pending{type};
  std::vector<const FieldDescriptor*> fields;
  while (!pending.empty()) {
    const Descriptor* next = pending.back();
    pending.pop_back();
    fields.clear();
    for (int i = 0; i < next->field_count(); ++i) fields.push_back(next->field(i));
    if (next->extension_range_count() > 0)
      next->file()->pool()->FindAllExtensions(next, &fields);
    for (const FieldDescriptor* field : fields) {
      if (field->is_required()) return true;
      const Descriptor* nested = field->message_type();
      if (nested && seen.insert(nested).second) pending.push_back(nested);
    }
  }
  return false;
}

// What decoding a bound type takes, made at its first dissection: making
// a prototype costs more than decoding a small message. Each call still
// decodes into a fresh message of its own.
struct BoundType {
  const Message* prototype = nullptr;
  bool check_required = false;
};

const BoundType& bound_type_of(const Descriptor* descriptor) {
  static DynamicMessageFactory* factory = new DynamicMessageFactory();
  static std::unordered_map<const Descriptor*, BoundType> bound_types;
  BoundType& bound = bound_types[descriptor];
  if (!bound.prototype) {
    bound.prototype = factory->GetPrototype(descriptor);
    bound.check_required = reaches_required_field(descriptor);
  }
  return bound;
}

// The decode step: the library parses the bytes into message, and
// judges them. Where no required field can be missing, the parse that
// does not look for one gives the same result for less.
bool decode_message(const BoundType& bound, const guint8* bytes, int length,
                    Message* message) {
  return bound.check_required ? message->ParseFromArray(bytes, length)
                              : message->ParsePartialFromArray(bytes, length);
}

// "label[index]" for an element of a repeated message field, built in a
// buffer kept for the process instead of a format call per item.
const char* element_label(const std::string& label, int index) {
  static std::string text;
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  text.assign(label);
  text.push_back('[');
  text.append(digits, end);
  text.push_back(']');
  return text.c_str();
}

// One value of a field that is not a message, as reflection returns it.
// Signed integers and enum numbers are widened into i, unsigned ones and
// bools into u.
struct FieldValue {
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  const EnumValueDescriptor* enum_value = nullptr;
  const std::string* str = nullptr;
};

// What the items of a field that is not a message need of it, looked up
// once per field of a message rather than once per value.
struct ValueField {
  explicit ValueField(const FieldDescriptor* descriptor)
      : field(descriptor),
        type(descriptor->type()),
        cpp_type(descriptor->cpp_type()),
        packed(descriptor->is_packed()),
        handle(find_handle(descriptor, descriptor->full_name())) {}

  const FieldDescriptor* field;
  FieldDescriptor::Type type;
  FieldDescriptor::CppType cpp_type;
  bool packed;
  const FieldHandle* handle;
};

// index -1 reads a singular field, any other index that repeated element.
// scratch backs str when the library has to build the string.
FieldValue read_value(const Reflection& r, const Message& m,
                      const FieldDescriptor* f, int index,
                      std::string* scratch) {
  const bool repeated = index >= 0;
  FieldValue v;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      v.i = repeated ? r.GetRepeatedInt32(m, f, index) : r.GetInt32(m, f);
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      v.i = repeated ? r.GetRepeatedInt64(m, f, index) : r.GetInt64(m, f);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      v.u = repeated ? r.GetRepeatedUInt32(m, f, index) : r.GetUInt32(m, f);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      v.u = repeated ? r.GetRepeatedUInt64(m, f, index) : r.GetUInt64(m, f);
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      v.d = repeated ? r.GetRepeatedDouble(m, f, index) : r.GetDouble(m, f);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      v.d = repeated ? r.GetRepeatedFloat(m, f, index) : r.GetFloat(m, f);
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      v.u = repeated ? r.GetRepeatedBool(m, f, index) : r.GetBool(m, f);
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      v.enum_value =
          repeated ? r.GetRepeatedEnum(m, f, index) : r.GetEnum(m, f);
      v.i = v.enum_value->number();
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      v.str = repeated ? &r.GetRepeatedStringReference(m, f, index, scratch)
                       : &r.GetStringReference(m, f, scratch);
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
  return v;
}

// An element of a repeated number field as read_value would return it.
template <typename T>
FieldValue value_of(T x) {
  FieldValue v;
  if constexpr (std::is_floating_point<T>::value) {
    v.d = x;
  } else if constexpr (std::is_signed<T>::value) {
    v.i = x;
  } else {
    v.u = x;
  }
  return v;
}

// "number ( name )", as "%d ( %s )" makes it, built in a buffer kept for
// the process instead of a format call per item.
const char* enum_text(const EnumValueDescriptor& value) {
  static std::string text;
  char digits[16];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, value.number()).ptr;
  text.assign(digits, end);
  text.append(" ( ");
  text.append(value.name());
  text.append(" )");
  return text.c_str();
}

void add_value_item(proto_tree* tree, int hf, int offset, int span,
                    FieldDescriptor::CppType cpp_type, const FieldValue& v) {
  switch (cpp_type) {
    case FieldDescriptor::CPPTYPE_INT32:
      proto_tree_add_int(tree, hf, current_tvb, offset, span,
                         static_cast<gint32>(v.i));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      proto_tree_add_int64(tree, hf, current_tvb, offset, span, v.i);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      proto_tree_add_uint(tree, hf, current_tvb, offset, span,
                          static_cast<guint32>(v.u));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      proto_tree_add_uint64(tree, hf, current_tvb, offset, span, v.u);
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      proto_tree_add_double(tree, hf, current_tvb, offset, span, v.d);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      proto_tree_add_float(tree, hf, current_tvb, offset, span,
                           static_cast<float>(v.d));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      proto_tree_add_boolean(tree, hf, current_tvb, offset, span, v.u ? 1 : 0);
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      proto_tree_add_int_format_value(tree, hf, current_tvb, offset, span,
                                      static_cast<gint32>(v.i), "%s",
                                      enum_text(*v.enum_value));
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      // Shown up to a zero byte, as a C string; the span still covers it all.
      proto_tree_add_string(tree, hf, current_tvb, offset, span,
                            v.str->c_str());
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
}


// The walk's scratch, kept between calls so that its blocks are not
// allocated again; walks are never re-entered.
struct Walk {
  const guint8* bytes = nullptr;
  std::deque<MessageNode> queue;
  std::vector<WireRange> segments;  // of every node queued in this walk
  WireFields wire;                  // of the node being expanded
  std::vector<WireField> kept;      // values of the field being shown
  std::vector<WireField> unknown;   // of the node being expanded
  std::vector<const FieldDescriptor*> fields;
};

Walk walk;

// The bytes of the i-th value kept for a field; a value the scan did not
// find (which a message the library accepted does not have) gets an
// empty span at its message's item.
WireField kept_value(const MessageNode& node, size_t i) {
  if (i < walk.kept.size()) return walk.kept[i];
  return WireField{0, 0, node.start, node.start, node.start, node.start, 0};
}

void add_value(MessageNode& node, const ValueField& f, const FieldValue& v,
               const WireField& at) {
  if (!f.handle) {
    report_missing_handle(f.field);
    return;
  }
  add_value_item(node.subtree, f.handle->hf, at.start, at.end - at.start,
                 f.cpp_type, v);
}

// The elements of a repeated number or enum field, read straight from the
// message's array instead of one reflection call each. T is int32_t for
// an enum: its numbers are stored.
template <typename T>
void add_number_elements(MessageNode& node, const ValueField& f) {
  const auto values =
      node.reflection->GetRepeatedFieldRef<T>(*node.message, f.field);
  const int count = values.size();
  for (int i = 0; i < count; ++i) {
    FieldValue v = value_of(values.Get(i));
    if (f.cpp_type == FieldDescriptor::CPPTYPE_ENUM) {
      const int number = static_cast<int>(v.i);
      v.enum_value = f.field->enum_type()->FindValueByNumber(number);
      // A number the enum does not declare: the library makes up its value.
      if (!v.enum_value) {
        v.enum_value =
            node.reflection->GetRepeatedEnum(*node.message, f.field, i);
      }
    }
    add_value(node, f, v, kept_value(node, static_cast<size_t>(i)));
  }
}

// Every element of a repeated field that is not a message.
void add_repeated_values(MessageNode& node, const FieldDescriptor* field) {
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_ENUM:
      return add_number_elements<int32_t>(node, ValueField(field));
    case FieldDescriptor::CPPTYPE_INT64:
      return add_number_elements<int64_t>(node, ValueField(field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return add_number_elements<uint32_t>(node, ValueField(field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return add_number_elements<uint64_t>(node, ValueField(field));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return add_number_elements<double>(node, ValueField(field));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return add_number_elements<float>(node, ValueField(field));
    case FieldDescriptor::CPPTYPE_BOOL:
      return add_number_elements<bool>(node, ValueField(field));
    case FieldDescriptor::CPPTYPE_STRING: {
      const ValueField f(field);
      std::string scratch;
      const int count = node.reflection->FieldSize(*node.message, field);
      for (int i = 0; i < count; ++i) {
        add_value(node, f, read_value(*node.reflection, *node.message, field, i,
                                      &scratch),
                  kept_value(node, static_cast<size_t>(i)));
      }
      return;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return;
  }
}

// A singular value is the last one the library kept.
void add_singular_value(MessageNode& node, const FieldDescriptor* field) {
  const ValueField f(field);
  std::string scratch;
  add_value(node, f, read_value(*node.reflection, *node.message, field, -1,
                                &scratch),
            walk.kept.empty() ? kept_value(node, 0) : walk.kept.back());
}

// Queues the node of a nested message whose item spans the first of
// occurrences and whose fields lie in all of them.
void queue_message(std::deque<MessageNode>& queue, MessageNode& parent,
                   const Message& child,
                   const FieldDescriptor* field, int index,
                   const WireField* occurrences, size_t count) {
  const int first_segment = static_cast<int>(walk.segments.size());
  for (size_t i = 0; i < count; ++i)
    walk.segments.push_back({occurrences[i].value_start, occurrences[i].value_end});
  const WireField at = count > 0 ? occurrences[0] : kept_value(parent, SIZE_MAX);
  queue.emplace_back(parent.subtree, at.start, at.end, &child, field, index,
                     first_segment, static_cast<int>(count));
}

// Where the last member of field's oneof other than field was set: a
// message member holds only what came after it.
int last_oneof_switch(const FieldDescriptor* field) {
  int last = -1;
  std::vector<WireField> kept;
  const google::protobuf::OneofDescriptor* oneof = field->real_containing_oneof();
  for (int i = 0; i < oneof->field_count(); ++i) {
    const FieldDescriptor* member = oneof->field(i);
    if (member == field) continue;
    const size_t group = walk.wire.find_group(static_cast<uint32_t>(member->number()));
    if (group == walk.wire.by_number().size()) continue;
    kept.clear();
    walk.wire.take(member, group, &kept, nullptr);
    if (!kept.empty()) last = std::max(last, kept.back().start);
  }
  return last;
}

void add_message_field(std::deque<MessageNode>& queue, MessageNode& node,
                       const FieldDescriptor* field) {
  if (field->is_repeated()) {
    const int count = node.reflection->FieldSize(*node.message, field);
    for (int i = 0; i < count; ++i) {
      const size_t at = static_cast<size_t>(i);
      queue_message(queue, node,
                    node.reflection->GetRepeatedMessage(*node.message, field, i),
                    field, i, at < walk.kept.size() ? &walk.kept[at] : nullptr,
                    at < walk.kept.size() ? 1 : 0);
    }
    return;
  }
  // Every occurrence merges into the value, except those before the last
  // switch of its oneof, which cleared it.
  size_t first = 0;
  if (field->real_containing_oneof()) {
    const int last_switch = last_oneof_switch(field);
    while (first < walk.kept.size() && walk.kept[first].start < last_switch) ++first;
  }
  queue_message(queue, node, node.reflection->GetMessage(*node.message, field),
                field, -1,
                walk.kept.data() + first, walk.kept.size() - first);
}

// A listed field with the values the library kept of it in walk.kept.
void add_field(std::deque<MessageNode>& queue, MessageNode& node,
               const FieldDescriptor* field) {
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    add_message_field(queue, node, field);
  } else if (field->is_repeated()) {
    add_repeated_values(node, field);
  } else {
    add_singular_value(node, field);
  }
}

// "Unknown field N (kind): value", over the field's tag to its end; the
// value of a length-delimited field or a group is its length.
void add_unknown_item(proto_tree* tree, const WireField& f) {
  char value[32];
  const char* kind = nullptr;
  switch (f.wire_type) {
    case kWireVarint:
      kind = "varint";
      g_snprintf(value, sizeof value, "%" G_GUINT64_FORMAT, f.value);
      break;
    case kWireFixed64:
      kind = "64-bit";
      g_snprintf(value, sizeof value, "0x%016" G_GINT64_MODIFIER "x", f.value);
      break;
    case kWireFixed32:
      kind = "32-bit";
      g_snprintf(value, sizeof value, "0x%08x", static_cast<guint32>(f.value));
      break;
    case kWireLengthDelimited:
    case kWireStartGroup:
      kind = f.wire_type == kWireStartGroup ? "group" : "length-delimited";
      g_snprintf(value, sizeof value, "%d bytes", f.value_end - f.value_start);
      break;
    default:
      return;
  }
  proto_tree_add_none_format(tree, hf_unknown_field, current_tvb, f.start,
                             f.end - f.start, "Unknown field %u (%s): %s",
                             f.number, kind, value);
}

}  // namespace

int MessageBinding::dissect(proto_tree* tree, int hf, tvbuff_t* buffer,
                            const guint8* bytes, int length) const {
  const BoundType& bound = bound_type_of(descriptor);
  const Message& prototype = *bound.prototype;
  if (!check_decode_bound(tree, hf, buffer, prototype, bytes, length)) return -1;
  const std::unique_ptr<Message> message(prototype.New());
  bool decoded;
  {
    google::protobuf::LogSilencer quiet;  // the failure's reason item says why
    decoded = decode_message(bound, bytes, length, message.get());
  }
  if (!decoded) {
    show_parse_failure(tree, hf, buffer, prototype, bytes, length);
    return -1;
  }
  current_tvb = buffer;
  walk.bytes = bytes;
  walk.segments.assign(1, WireRange{0, length});
  walk.queue.clear();
  walk.queue.emplace_back(tree, 0, length, message.get(), nullptr, -1, 0, 1);
  while (!walk.queue.empty()) {
    MessageNode node = walk.queue.front();
    walk.queue.pop_front();
    node.expand(walk.queue);
  }
  return 0;
}

MessageNode::MessageNode(proto_tree* parent, int item_start, int item_end,
                         const Message* decoded, const FieldDescriptor* field,
                         int index, int segments_from, int segments)
    : subtree(nullptr),
      message(decoded),
      reflection(decoded->GetReflection()),
      start(item_start),
      first_segment(segments_from),
      segment_count(segments) {
  const Descriptor* type = message->GetDescriptor();
  const std::string& label = field ? field->name() : type->name();
  const FieldHandle* handle = find_handle(type, type->full_name());
  if (!handle) {
    std::cerr << "couldnt find handle for " << type->full_name() << std::endl;
    return;
  }
  const int length = item_end - start;
  proto_item* item =
      index == -1
          ? proto_tree_add_none_format(parent, handle->hf, current_tvb, start,
                                       length, "%s", label.c_str())
          : proto_tree_add_none_format(parent, handle->hf, current_tvb, start,
                                       length, "%s", element_label(label, index));
  subtree = proto_item_add_subtree(item, *handle->ett);
}

void MessageNode::expand(std::deque<MessageNode>& queue) {
  if (!subtree) {
    std::cerr << "Couldnt find leaf node for current message" << std::endl;
    return;
  }
  WireFields& wire = walk.wire;
  wire.scan(walk.bytes, walk.segments.data() + first_segment, segment_count);
  const Descriptor* type = message->GetDescriptor();
  // A map entry shows the key and value that its bytes hold, also at a
  // default that ListFields leaves out in proto3, and nothing else.
  const bool map_entry = type->options().map_entry();
  std::vector<const FieldDescriptor*>& fields = walk.fields;
  fields.clear();
  if (map_entry) {
    for (int i = 0; i < type->field_count(); ++i) fields.push_back(type->field(i));
  } else {
    reflection->ListFields(*message, &fields);
  }
  walk.unknown.clear();
  // The groups of the scan and the listed fields both ascend by number.
  const std::vector<const WireField*>& groups = wire.by_number();
  size_t listed = 0;
  for (size_t g = 0; g < groups.size(); g = wire.group_end(g)) {
    const uint32_t number = groups[g]->number;
    // A listed field the scan did not find: shown without bytes.
    while (listed < fields.size() &&
           static_cast<uint32_t>(fields[listed]->number()) < number) {
      walk.kept.clear();
      if (!map_entry) add_field(queue, *this, fields[listed]);
      ++listed;
    }
    const FieldDescriptor* field = nullptr;
    bool shown = false;
    if (listed < fields.size() &&
        static_cast<uint32_t>(fields[listed]->number()) == number) {
      field = fields[listed++];
      shown = true;
    } else {
      field = find_wire_field(type, number);
    }
    walk.kept.clear();
    wire.take(field, g, &walk.kept, &walk.unknown);
    if (shown && !(map_entry && walk.kept.empty())) add_field(queue, *this, field);
  }
  for (; listed < fields.size(); ++listed) {
    walk.kept.clear();
    if (!map_entry) add_field(queue, *this, fields[listed]);
  }
  // Unknown fields follow the known ones, in wire order.
  std::vector<WireField>& unknown = walk.unknown;
  const auto by_position = [](const WireField& a, const WireField& b) {
    return a.start < b.start;
  };
  if (!std::is_sorted(unknown.begin(), unknown.end(), by_position))
    std::sort(unknown.begin(), unknown.end(), by_position);
  for (const WireField& f : unknown) add_unknown_item(subtree, f);
}
