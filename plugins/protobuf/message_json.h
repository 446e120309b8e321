// Messages as data: a decoded message in protobuf's own JSON mapping, for
// the outputs that write one line per message. Only used when the host
// asks for message records; nothing here runs otherwise.
#ifndef PLUGINS_PROTOBUF_MESSAGE_JSON_H_
#define PLUGINS_PROTOBUF_MESSAGE_JSON_H_

#include <string>

#include <epan/packet.h>
#include <google/protobuf/message.h>

// message in the JSON mapping, written by the library with the schema's
// field names, enums by name and 64-bit integers as strings. Map entries
// come in the order of their keys, the same in every run. An Any whose
// type the pool lacks is written {"@type": URL, "value": "BASE64"}.
// message may be changed on the way. False with *error when the library
// cannot write it.
bool message_to_json(google::protobuf::Message* message, std::string* json,
                     std::string* error);

// Names item as a message of type for the host's message records: with
// its JSON when message is not null, else with error as the reason it
// was not decoded. type may be null (no binding matched).
void name_message_record(proto_item* item,
                         const google::protobuf::Descriptor* type,
                         google::protobuf::Message* message,
                         const char* error);

#endif  // PLUGINS_PROTOBUF_MESSAGE_JSON_H_
