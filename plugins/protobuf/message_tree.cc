// Decoding one message and walking it breadth-first: an item per message
// instance and per value, each over the bytes its canonical encoding takes.
#include "message_tree.h"

#include <charconv>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/wire_format.h>
#include <google/protobuf/wire_format_lite.h>

#include "field_registry.h"
#include "message_binding.h"
#include "text_item.h"

using google::protobuf::Descriptor;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::internal::WireFormat;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;

tvbuff_t* current_tvb = nullptr;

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

// One factory for the process and the prototype of each bound type, made
// at its first dissection: making them costs more than decoding a small
// message. Each call still decodes into a fresh message of its own.
const Message* prototype_of(const Descriptor* descriptor) {
  static DynamicMessageFactory* factory = new DynamicMessageFactory();
  static std::unordered_map<const Descriptor*, const Message*> prototypes;
  const Message*& prototype = prototypes[descriptor];
  if (!prototype) prototype = factory->GetPrototype(descriptor);
  return prototype;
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

// Queues the node of a nested message at offset; returns the bytes it
// spans, which the parent's cursor steps over whether it got an item or not.
int queue_child(std::deque<MessageNode>& queue, proto_tree* parent, int offset,
                const Message& child, const FieldDescriptor* field, int index) {
  queue.emplace_back(parent, offset, &child, field, index);
  return queue.back().length;
}

// The serialized size of a message instance. The root's ByteSizeLong caches
// the size of every message inside it, so nested ones are not summed again.
// Map entries are the exception: reflection hands out entries rebuilt from
// the map, whose sizes nothing has cached.
int message_size(const Message& message, const FieldDescriptor* field) {
  if (field && !field->is_map()) return message.GetCachedSize();
  return static_cast<int>(message.ByteSizeLong());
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
        handle(find_handle(descriptor, descriptor->full_name())),
        // Elements of an unpacked field carry a tag each; a packed run has
        // one, stepped over before its first element.
        tag_size(packed ? 0
                        : static_cast<int>(WireFormat::TagSize(
                              descriptor->number(), type))) {}

  const FieldDescriptor* field;
  FieldDescriptor::Type type;
  FieldDescriptor::CppType cpp_type;
  bool packed;
  const FieldHandle* handle;
  int tag_size;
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

// Bytes of one element without its tag, by the field's declared type.
size_t element_size(FieldDescriptor::Type type, const FieldValue& v) {
  switch (type) {
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return 4;
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return 8;
    case FieldDescriptor::TYPE_BOOL:
      return 1;
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_ENUM:
      return v.i < 0 ? 10 : CodedOutputStream::VarintSize32(static_cast<uint32_t>(v.i));
    case FieldDescriptor::TYPE_SINT32:
      return CodedOutputStream::VarintSize32(
          WireFormatLite::ZigZagEncode32(static_cast<int32_t>(v.i)));
    case FieldDescriptor::TYPE_UINT32:
      return CodedOutputStream::VarintSize32(static_cast<uint32_t>(v.u));
    case FieldDescriptor::TYPE_INT64:
      return CodedOutputStream::VarintSize64(static_cast<uint64_t>(v.i));
    case FieldDescriptor::TYPE_SINT64:
      return CodedOutputStream::VarintSize64(WireFormatLite::ZigZagEncode64(v.i));
    case FieldDescriptor::TYPE_UINT64:
      return CodedOutputStream::VarintSize64(v.u);
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES: {
      const size_t length = v.str->size();
      return CodedOutputStream::VarintSize32(static_cast<uint32_t>(length)) +
             length;
    }
    case FieldDescriptor::TYPE_GROUP:
    case FieldDescriptor::TYPE_MESSAGE:
      break;
  }
  return 0;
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

// The value's item at the node's cursor, which then steps over the
// value's bytes; with no handle there is neither.
void add_value(MessageNode& node, const ValueField& f, const FieldValue& v) {
  if (!f.handle) {
    report_missing_handle(f.field);
    return;
  }
  const int span = f.tag_size + static_cast<int>(element_size(f.type, v));
  add_value_item(node.subtree, f.handle->hf, node.offset, span, f.cpp_type, v);
  node.offset += span;
}

// The elements of a repeated number or enum field, read straight from the
// message's array instead of one reflection call each. T is int32_t for
// an enum: its numbers are stored.
template <typename T>
void add_number_elements(MessageNode& node, const ValueField& f) {
  const auto values =
      node.reflection->GetRepeatedFieldRef<T>(*node.message, f.field);
  const int count = values.size();
  if (f.packed) {
    // The packed run's one tag and length prefix get no item; its length
    // is the sum of its elements' sizes.
    size_t data = 0;
    for (int i = 0; i < count; ++i)
      data += element_size(f.type, value_of(values.Get(i)));
    if (data > 0) {
      node.offset += static_cast<int>(
          WireFormat::TagSize(f.field->number(), FieldDescriptor::TYPE_STRING) +
          CodedOutputStream::VarintSize32(static_cast<uint32_t>(data)));
    }
  }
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
    add_value(node, f, v);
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
      const int count = node.reflection->FieldSize(*node.message, field);
      for (int i = 0; i < count; ++i) node.add_repeated_element(field, i);
      return;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return;
  }
}

}  // namespace

int MessageBinding::dissect(proto_tree* tree, int hf, tvbuff_t* buffer,
                            const guint8* bytes, int length) const {
  const std::unique_ptr<Message> message(prototype_of(descriptor)->New());
  if (!message->ParseFromArray(bytes, length)) {
    add_text_item(tree, buffer, hf, "Failed parse message");
    std::cerr << "Failed to parse message." << std::endl;
    return -1;
  }
  current_tvb = buffer;
  // Kept between calls so that its blocks are not allocated again; walks
  // are never re-entered.
  static std::deque<MessageNode> queue;
  queue.clear();
  queue.emplace_back(tree, 0, message.get(), nullptr, -1);
  while (!queue.empty()) {
    MessageNode node = queue.front();
    queue.pop_front();
    node.expand(queue);
  }
  return 0;
}

MessageNode::MessageNode(proto_tree* parent, int start, const Message* decoded,
                         const FieldDescriptor* field, int index)
    : subtree(nullptr),
      length(0),
      message(decoded),
      offset(start),
      header_size(0),
      reflection(decoded->GetReflection()) {
  const Descriptor* type = message->GetDescriptor();
  const std::string& label = field ? field->name() : type->name();
  const int size = message_size(*message, field);
  length = size;
  if (field) {
    // The tag as a message field has it; a group has no length prefix but
    // an end tag of the same size after its fields.
    const int tag_size = static_cast<int>(
        WireFormat::TagSize(field->number(), FieldDescriptor::TYPE_MESSAGE));
    if (field->type() == FieldDescriptor::TYPE_GROUP) {
      header_size = tag_size;
      length = size + 2 * tag_size;
    } else {
      header_size = tag_size + static_cast<int>(CodedOutputStream::VarintSize32(
                                   static_cast<uint32_t>(size)));
      length = size + header_size;
    }
  }
  const FieldHandle* handle = find_handle(type, type->full_name());
  if (!handle) {
    std::cerr << "couldnt find handle for " << type->full_name() << std::endl;
    return;
  }
  proto_item* item =
      index == -1
          ? proto_tree_add_none_format(parent, handle->hf, current_tvb, offset,
                                       length, "%s", label.c_str())
          : proto_tree_add_none_format(parent, handle->hf, current_tvb, offset,
                                       length, "%s", element_label(label, index));
  subtree = proto_item_add_subtree(item, *handle->ett);
}

void MessageNode::expand(std::deque<MessageNode>& queue) {
  if (!subtree) {
    std::cerr << "Couldnt find leaf node for current message" << std::endl;
    return;
  }
  offset += header_size;
  // Reused by every node: expand does not recurse.
  static std::vector<const FieldDescriptor*> fields;
  fields.clear();
  const Descriptor* type = message->GetDescriptor();
  if (type->options().map_entry()) {
    // A map entry always carries its key and value, also at a default
    // that ListFields leaves out in proto3; its size counts both.
    for (int i = 0; i < type->field_count(); ++i) fields.push_back(type->field(i));
  } else {
    reflection->ListFields(*message, &fields);
  }
  for (const FieldDescriptor* field : fields) {
    const bool is_message =
        field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
    if (!field->is_repeated()) {
      if (is_message) {
        offset += queue_child(queue, subtree, offset,
                              reflection->GetMessage(*message, field), field, -1);
      } else {
        add_singular_field(field);
      }
      continue;
    }
    if (is_message) {
      const int count = reflection->FieldSize(*message, field);
      for (int i = 0; i < count; ++i) {
        offset += queue_child(queue, subtree, offset,
                              reflection->GetRepeatedMessage(*message, field, i),
                              field, i);
      }
      continue;
    }
    add_repeated_values(*this, field);
  }
}

void MessageNode::add_singular_field(const FieldDescriptor* field) {
  const ValueField f(field);
  std::string scratch;
  add_value(*this, f, read_value(*reflection, *message, field, -1, &scratch));
}

void MessageNode::add_repeated_element(const FieldDescriptor* field, int index) {
  const ValueField f(field);
  std::string scratch;
  add_value(*this, f, read_value(*reflection, *message, field, index, &scratch));
}
