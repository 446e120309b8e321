// One host field per message type and per field, found by full name.
#ifndef PLUGINS_PROTOBUF_FIELD_REGISTRY_H_
#define PLUGINS_PROTOBUF_FIELD_REGISTRY_H_

#include <string>
#include <unordered_map>
#include <vector>

#include <google/protobuf/descriptor.h>

class FieldHandle {
 public:
  FieldHandle();

  int hf;    // host field index, -1 until registered
  int* ett;  // subtree index, -1 unless this is a message type
};

// Full name of a message type or field -> its first registered handle.
extern std::unordered_map<std::string, FieldHandle*>* field_registry;

// Registrations (types and fields) that one binding's walk may make with
// every type expanded wherever it is reached. Past it, a type reached again
// is not expanded again, since sharing makes the count grow exponentially.
const long registration_budget = 100000;

// Registers descriptor and every type and field it reaches; binding_file
// names the binding in the line that reports a walk past the budget.
void register_message_fields(int proto_id,
                             const google::protobuf::Descriptor* descriptor,
                             const std::string& binding_file);
// The registrations the walk makes with every type expanded wherever it is
// reached, counted without making them; counting stops once past limit.
long count_registrations(const google::protobuf::Descriptor* descriptor, long limit);
// Registers, once each and with no console lines, what the bindings' walks
// leave out of files and of every file they import: each message type
// that has no handle yet, with its fields, then each extension declared
// there whose containing type has a handle. Called once the last binding
// file has been read, and again for schemas read after that; whatever
// has a handle already is left as it is, so files may repeat. One call
// makes at most budget registrations: the types past it keep no handle,
// and one line on standard error counts them and the extensions left out.
void register_schema_types(
    int proto_id, const std::vector<const google::protobuf::FileDescriptor*>& files,
    long budget = registration_budget);
// files and every file they import, each once, each file before its
// imports and those before the next file.
std::vector<const google::protobuf::FileDescriptor*> with_imports(
    const std::vector<const google::protobuf::FileDescriptor*>& files);
// The message types of file in declaration order, each before the types
// declared inside it.
std::vector<const google::protobuf::Descriptor*> declared_types(
    const google::protobuf::FileDescriptor* file);
void register_message_type(int proto_id,
                           const google::protobuf::Descriptor* descriptor);
// A field's host field; an extension's is named "[full.name]", as the
// text format writes extensions, and filtered by its full name.
void register_field(int proto_id, const google::protobuf::FieldDescriptor* field);
// The name that a field's items show: its short name, or for an extension
// "[full.name]". The text lives as long as the process.
const std::string& display_name(const google::protobuf::FieldDescriptor* field);
const std::string& filter_name(const google::protobuf::FieldDescriptor* field);
int cpp_type_to_ftenum(int cpp_type);
// Tells the host the full name of a registered type, field or extension
// and, for an enum field (enum_type not null), its value names and numbers.
void register_field_metadata(const FieldHandle* handle, const std::string& full_name,
                             const google::protobuf::EnumDescriptor* enum_type);

#endif  // PLUGINS_PROTOBUF_FIELD_REGISTRY_H_
