// Messages as data: a decoded message in protobuf's own JSON mapping, for
// the outputs that write one line per message. Only used when the host
// asks for message records; nothing here runs otherwise.
#ifndef PLUGINS_PROTOBUF_MESSAGE_JSON_H_
#define PLUGINS_PROTOBUF_MESSAGE_JSON_H_

#include <string>

#include <epan/packet.h>
#include <google/protobuf/message.h>

// message in the JSON mapping, as the library writes it with the schema's
// field names, enums by name and 64-bit integers as strings. Map entries
// come in the order of their keys, the same in every run. An Any whose
// type the pool lacks is written {"@type": URL, "value": "BASE64"}.
// message may be changed on the way. False with *error when the library
// cannot write it.
//
// The library's writer costs more than the rest of the dissection: plain
// messages are written here, byte for byte as the library writes them,
// and the library writes what has a form of its own (the well-known
// types, and strings beyond plain ASCII).
bool message_to_json(google::protobuf::Message* message, std::string* json,
                     std::string* error);
// The same, all of it written by the library's converter.
bool message_to_json_by_library(google::protobuf::Message* message,
                                std::string* json, std::string* error);
// The plug-in's own part of message_to_json: false, with *json left
// undefined, where only the library's converter can write message.
bool message_to_json_plain(google::protobuf::Message* message,
                           std::string* json);

// The RPC (its path, "/pkg.Service/Method") whose message is being
// dissected, named in the message's record; null outside a call.
extern const char* current_rpc_method;

// Names item as a message of type for the host's message records: with
// its JSON when message is not null, else with error as the reason it
// was not decoded. type may be null (no binding matched).
void name_message_record(proto_item* item,
                         const google::protobuf::Descriptor* type,
                         google::protobuf::Message* message,
                         const char* error);

#endif  // PLUGINS_PROTOBUF_MESSAGE_JSON_H_
