#include "tests/plugin_dissect/library_json.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

#include "plugins/protobuf/message_json.h"

namespace plugin_dissect {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

void DropUnknownFields(Message* message) {
  if (message->GetDescriptor()->well_known_type() !=
      Descriptor::WELLKNOWNTYPE_UNSPECIFIED)
    return;
  const Reflection* r = message->GetReflection();
  r->MutableUnknownFields(message)->Clear();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(*message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (!field->is_repeated()) {
      DropUnknownFields(r->MutableMessage(message, field));
      continue;
    }
    // A map's entries too, through its repeated view.
    for (int i = 0; i < r->FieldSize(*message, field); ++i)
      DropUnknownFields(r->MutableRepeatedMessage(message, field, i));
  }
}

}  // namespace

bool LibraryJson(const Message& prototype, const std::string& bytes,
                 std::string* json) {
  std::unique_ptr<Message> parsed(prototype.New());
  if (!parsed->ParsePartialFromString(bytes)) return false;
  DropUnknownFields(parsed.get());
  std::string error;
  return message_to_json_by_library(parsed.get(), json, &error);
}

bool BothWrite(const Message& prototype, const std::string& bytes,
               std::string* ours, std::string* library) {
  return LibraryJson(prototype, bytes, library) &&
         message_json_from_wire(prototype.GetDescriptor(),
                                reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<int>(bytes.size()), ours);
}

}  // namespace plugin_dissect
