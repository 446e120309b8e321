// Registration of one host field per message type and per field that a
// bound message type reaches, and the map that finds them by full name.
#include "field_registry.h"

#include <iostream>
#include <memory>
#include <stack>
#include <unordered_set>
#include <vector>

#include <epan/ftypes.h>
#include <epan/proto.h>

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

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
                             const std::string& abbrev, enum ftenum type,
                             int display) {
  return new hf_register_info{
      &handle->hf,
      {name.c_str(), abbrev.c_str(), type, display, nullptr, 0, "", HFILL}};
}

// A message type on the walk's stack, with the chain of types above it on
// its path from the binding's type.
struct PendingType {
  const Descriptor* type;
  std::shared_ptr<const PendingType> parent;
};
using PendingTypes = std::stack<std::shared_ptr<const PendingType>>;

bool is_on_path(const PendingType* entry, const Descriptor* type) {
  for (; entry != nullptr; entry = entry->parent.get()) {
    if (entry->type == type) return true;
  }
  return false;
}

// Expands one type of the walk: its message-typed fields push their types,
// unless that type is already on its own path (a type that contains
// itself); every other field is handed to collect. Returns the number of
// types pushed.
template <typename Collect>
long expand_type(const std::shared_ptr<const PendingType>& entry,
                 PendingTypes& types, Collect collect) {
  long pushed = 0;
  const Descriptor* type = entry->type;
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      collect(field);
    } else if (!is_on_path(entry.get(), field->message_type())) {
      types.push(std::make_shared<const PendingType>(
          PendingType{field->message_type(), entry}));
      ++pushed;
    }
  }
  return pushed;
}

void create_registry() {
  if (field_registry == nullptr) {
    field_registry = new std::unordered_map<std::string, FieldHandle*>();
  }
}

bool has_handle(const std::string& full_name) {
  return field_registry->count(full_name) != 0;
}

// The extensions declared in file, at its top level and inside its types,
// in declaration order.
std::vector<const FieldDescriptor*> declared_extensions(
    const FileDescriptor* file, const std::vector<const Descriptor*>& types) {
  std::vector<const FieldDescriptor*> extensions;
  for (int i = 0; i < file->extension_count(); ++i)
    extensions.push_back(file->extension(i));
  for (const Descriptor* type : types) {
    for (int i = 0; i < type->extension_count(); ++i)
      extensions.push_back(type->extension(i));
  }
  return extensions;
}

// Registrations that one type makes with its fields.
long type_registrations(const Descriptor* type) {
  long count = 1;
  for (int i = 0; i < type->field_count(); ++i)
    count += type->field(i)->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE;
  return count;
}

}  // namespace

// files and every file they import, each once, each file before its
// imports and those before the next file.
std::vector<const FileDescriptor*> with_imports(
    const std::vector<const FileDescriptor*>& files) {
  std::vector<const FileDescriptor*> ordered;
  std::unordered_set<const FileDescriptor*> seen;
  std::vector<const FileDescriptor*> pending(files.rbegin(), files.rend());
  while (!pending.empty()) {
    const FileDescriptor* file = pending.back();
    pending.pop_back();
    if (file == nullptr || !seen.insert(file).second) continue;
    ordered.push_back(file);
    for (int i = file->dependency_count() - 1; i >= 0; --i)
      pending.push_back(file->dependency(i));
  }
  return ordered;
}

// The message types of file in declaration order, each before the types
// declared inside it.
std::vector<const Descriptor*> declared_types(const FileDescriptor* file) {
  std::vector<const Descriptor*> types;
  std::vector<const Descriptor*> pending;
  for (int i = file->message_type_count() - 1; i >= 0; --i)
    pending.push_back(file->message_type(i));
  while (!pending.empty()) {
    const Descriptor* type = pending.back();
    pending.pop_back();
    types.push_back(type);
    for (int i = type->nested_type_count() - 1; i >= 0; --i)
      pending.push_back(type->nested_type(i));
  }
  return types;
}


const std::string& display_name(const FieldDescriptor* field) {
  if (!field->is_extension()) return field->name();
  // Kept for the process: the host and the tree point at them.
  static auto* names = new std::unordered_map<const FieldDescriptor*, std::string>();
  std::string& name = (*names)[field];
  if (name.empty()) name = "[" + field->PrintableNameForExtension() + "]";
  return name;
}

const std::string& filter_name(const FieldDescriptor* field) {
  return field->is_extension() ? field->full_name() : field->name();
}

void register_field_metadata(const FieldHandle* handle, const std::string& full_name,
                             const EnumDescriptor* enum_type) {
  if (enum_type == nullptr) {
    proto_register_field_metadata(handle->hf, full_name.c_str(), nullptr, nullptr, 0);
    return;
  }
  std::vector<field_enum_value> values;
  for (int i = 0; i < enum_type->value_count(); ++i) {
    values.push_back({enum_type->value(i)->name().c_str(), enum_type->value(i)->number()});
  }
  proto_register_field_metadata(handle->hf, full_name.c_str(),
                                enum_type->full_name().c_str(), values.data(),
                                static_cast<int>(values.size()));
}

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
      proto_id,
      new_record(handle, descriptor->name(), descriptor->name(), FT_NONE, BASE_NONE), 1);
  proto_register_subtree_array(&handle->ett, 1);
  register_field_metadata(handle, descriptor->full_name(), nullptr);
  // emplace keeps the entry of the first registration of a full name.
  field_registry->emplace(descriptor->full_name(), handle);
}

void register_field(int proto_id, const FieldDescriptor* field) {
  FieldHandle* handle = new FieldHandle();
  enum ftenum type = static_cast<enum ftenum>(cpp_type_to_ftenum(field->cpp_type()));
  proto_register_field_array(
      proto_id,
      new_record(handle, display_name(field), filter_name(field), type, display_base(type)),
      1);
  register_field_metadata(handle, field->full_name(), field->enum_type());
  field_registry->emplace(field->full_name(), handle);
}

long count_registrations(const Descriptor* descriptor, long limit) {
  // Every type pushed is registered once it comes off the stack, so types
  // are counted as they are pushed: the stack never outgrows the count.
  PendingTypes types;
  types.push(std::make_shared<const PendingType>(PendingType{descriptor, nullptr}));
  long count = 1;
  while (!types.empty() && count <= limit) {
    std::shared_ptr<const PendingType> entry = types.top();
    types.pop();
    count += expand_type(entry, types, [&count](const FieldDescriptor*) { ++count; });
  }
  return count;
}

// Message types come off a stack, depth first, and are registered each
// time they are reached; their other fields are collected on a second
// stack and registered once no type is left. A type that is already on
// its own path is not pushed again, so a type that contains itself ends
// the walk; without such a cycle nothing is skipped. When that walk would
// pass the budget, a type reached again is still registered, but its
// fields are expanded only the first time, which keeps the walk linear
// in the size of the schema.
void register_message_fields(int proto_id, const Descriptor* descriptor,
                             const std::string& binding_file) {
  create_registry();
  const bool expand_every_time =
      count_registrations(descriptor, registration_budget) <= registration_budget;
  if (!expand_every_time) {
    std::cerr << binding_file << ": more than " << registration_budget
              << " registrations; repeated types not expanded" << std::endl;
  }
  std::unordered_set<std::string> expanded;
  PendingTypes types;
  std::stack<const FieldDescriptor*> fields;
  types.push(std::make_shared<const PendingType>(PendingType{descriptor, nullptr}));
  while (!types.empty()) {
    std::shared_ptr<const PendingType> entry = types.top();
    types.pop();
    const Descriptor* type = entry->type;
    std::cout << "Register message ( " << type->name() << " )" << std::endl;
    register_message_type(proto_id, type);
    if (expand_every_time || expanded.insert(type->full_name()).second) {
      expand_type(entry, types, [&fields](const FieldDescriptor* field) {
        fields.push(field);
      });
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

// A type is registered with all of its fields or not at all, and once
// the budget stops one registration, it stops every one after it, so what
// is left out is a plain tail of the order: types file by file, then the
// extensions, whose containing types are registered by then.
void register_schema_types(int proto_id,
                           const std::vector<const FileDescriptor*>& files,
                           long budget) {
  create_registry();
  long made = 0;
  long types_left_out = 0;
  long extensions_left_out = 0;
  std::vector<const FieldDescriptor*> extensions;
  for (const FileDescriptor* file : with_imports(files)) {
    const std::vector<const Descriptor*> types = declared_types(file);
    for (const FieldDescriptor* extension : declared_extensions(file, types))
      extensions.push_back(extension);
    for (const Descriptor* type : types) {
      if (has_handle(type->full_name())) continue;
      const long cost = type_registrations(type);
      if (types_left_out > 0 || made + cost > budget) {
        ++types_left_out;
        continue;
      }
      made += cost;
      register_message_type(proto_id, type);
      for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* field = type->field(i);
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)
          register_field(proto_id, field);
      }
    }
  }
  // A message extension has no field of its own: its type's handle shows
  // it, as for any message field, under its name made here, at start-up.
  for (const FieldDescriptor* extension : extensions) {
    if (extension->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      display_name(extension);
      continue;
    }
    if (has_handle(extension->full_name()) ||
        !has_handle(extension->containing_type()->full_name()))
      continue;
    if (types_left_out + extensions_left_out > 0 || made + 1 > budget) {
      ++extensions_left_out;
      continue;
    }
    ++made;
    register_field(proto_id, extension);
  }
  if (types_left_out + extensions_left_out > 0) {
    std::cerr << "protobuf: more than " << budget
              << " registrations for types that no binding reaches; ";
    if (types_left_out > 0)
      std::cerr << types_left_out << (types_left_out == 1 ? " type" : " types");
    if (types_left_out > 0 && extensions_left_out > 0) std::cerr << " and ";
    if (extensions_left_out > 0)
      std::cerr << extensions_left_out
                << (extensions_left_out == 1 ? " extension" : " extensions");
    std::cerr << " not registered" << std::endl;
  }
}
