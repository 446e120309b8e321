// One host field per message type and per field, found by full name.
#ifndef PLUGINS_PROTOBUF_FIELD_REGISTRY_H_
#define PLUGINS_PROTOBUF_FIELD_REGISTRY_H_

#include <string>
#include <unordered_map>

#include <google/protobuf/descriptor.h>

class FieldHandle {
 public:
  FieldHandle();

  int hf;    // host field index, -1 until registered
  int* ett;  // subtree index, -1 unless this is a message type
};

// Full name of a message type or field -> its first registered handle.
extern std::unordered_map<std::string, FieldHandle*>* field_registry;

void register_message_fields(int proto_id,
                             const google::protobuf::Descriptor* descriptor);
void register_message_type(int proto_id,
                           const google::protobuf::Descriptor* descriptor);
void register_field(int proto_id, const google::protobuf::FieldDescriptor* field);
int cpp_type_to_ftenum(int cpp_type);

#endif  // PLUGINS_PROTOBUF_FIELD_REGISTRY_H_
