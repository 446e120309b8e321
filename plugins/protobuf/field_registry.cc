// Registration of one host field per message type and per field that a
// bound message type reaches, and the map that finds them by full name.
#include "field_registry.h"

#include <iostream>
#include <memory>
#include <stack>

#include <epan/ftypes.h>
#include <epan/proto.h>

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

std::unordered_map<std::string, FieldHandle*>* field_registry = nullptr;

FieldHandle::FieldHandle() : hf(-1), ett(new int(-1)) {}

namespace {

const struct {
  int cpp_type;
  enum ftenum type;
} cpp_type_table[] = {
    {FieldDescriptor::CPPTYPE_UINT32, FT_UINT32},
    {FieldDescriptor::CPPTYPE_INT32, FT_INT32},
    {FieldDescriptor::CPPTYPE_UINT64, FT_UINT64},
    {FieldDescriptor::CPPTYPE_INT64, FT_INT64},
    {FieldDescriptor::CPPTYPE_DOUBLE, FT_DOUBLE},
    {FieldDescriptor::CPPTYPE_FLOAT, FT_FLOAT},
    {FieldDescriptor::CPPTYPE_BOOL, FT_BOOLEAN},
    {FieldDescriptor::CPPTYPE_ENUM, FT_INT32},
    {FieldDescriptor::CPPTYPE_STRING, FT_STRING},
};

// Unsigned integers are shown in hexadecimal, signed ones in decimal.
int display_base(enum ftenum type) {
  switch (type) {
    case FT_UINT32:
    case FT_UINT64:
      return BASE_HEX;
    case FT_INT32:
    case FT_INT64:
      return BASE_DEC;
    default:
      return BASE_NONE;
  }
}

// Each registration gets a record of its own that is never freed: the host
// keeps pointing into it, and its names are the descriptor's own texts.
hf_register_info* new_record(FieldHandle* handle, const std::string& name,
                             enum ftenum type, int display) {
  return new hf_register_info{
      &handle->hf,
      {name.c_str(), name.c_str(), type, display, nullptr, 0, "", HFILL}};
}

// A message type on the walk's stack, with the chain of types above it on
// its path from the binding's type.
struct PendingType {
  const Descriptor* type;
  std::shared_ptr<const PendingType> parent;
};

bool is_on_path(const PendingType* entry, const Descriptor* type) {
  for (; entry != nullptr; entry = entry->parent.get()) {
    if (entry->type == type) return true;
  }
  return false;
}

}  // namespace

int cpp_type_to_ftenum(int cpp_type) {
  for (const auto& row : cpp_type_table) {
    if (row.cpp_type == cpp_type) return row.type;
  }
  std::cerr << "Couldnt find type for cpp type " << cpp_type << std::endl;
  return FT_NONE;
}

void register_message_type(int proto_id, const Descriptor* descriptor) {
  FieldHandle* handle = new FieldHandle();
  proto_register_field_array(
      proto_id, new_record(handle, descriptor->name(), FT_NONE, BASE_NONE), 1);
  proto_register_subtree_array(&handle->ett, 1);
  // emplace keeps the entry of the first registration of a full name.
  field_registry->emplace(descriptor->full_name(), handle);
}

void register_field(int proto_id, const FieldDescriptor* field) {
  FieldHandle* handle = new FieldHandle();
  enum ftenum type = static_cast<enum ftenum>(cpp_type_to_ftenum(field->cpp_type()));
  proto_register_field_array(
      proto_id, new_record(handle, field->name(), type, display_base(type)), 1);
  field_registry->emplace(field->full_name(), handle);
}

// Message types come off a stack, depth first, and are registered each
// time they are reached; their other fields are collected on a second
// stack and registered once no type is left. A type that is already on
// its own path is not pushed again, so a type that contains itself ends
// the walk; without such a cycle nothing is skipped.
void register_message_fields(int proto_id, const Descriptor* descriptor) {
  if (field_registry == nullptr) {
    field_registry = new std::unordered_map<std::string, FieldHandle*>();
  }
  std::stack<std::shared_ptr<const PendingType>> types;
  std::stack<const FieldDescriptor*> fields;
  types.push(std::make_shared<const PendingType>(PendingType{descriptor, nullptr}));
  while (!types.empty()) {
    std::shared_ptr<const PendingType> entry = types.top();
    types.pop();
    const Descriptor* type = entry->type;
    std::cout << "Register message ( " << type->name() << " )" << std::endl;
    register_message_type(proto_id, type);
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
        fields.push(field);
      } else if (!is_on_path(entry.get(), field->message_type())) {
        types.push(std::make_shared<const PendingType>(
            PendingType{field->message_type(), entry}));
      }
    }
  }
  while (!fields.empty()) {
    const FieldDescriptor* field = fields.top();
    fields.pop();
    std::cout << "Register field ( " << field->name() << " : "
              << field->full_name() << " )" << std::endl;
    register_field(proto_id, field);
  }
}
