// Messages as data: a decoded message in protobuf's own JSON mapping, for
// the outputs that write one line per message. Only used when the host
// asks for message records; nothing here runs otherwise.
#ifndef PLUGINS_PROTOBUF_MESSAGE_JSON_H_
#define PLUGINS_PROTOBUF_MESSAGE_JSON_H_

#include <cstdint>
#include <string>

#include <epan/packet.h>
#include <google/protobuf/message.h>

// The message of type whose length bytes the library decodes, in the
// JSON mapping as the library writes it with the schema's field names,
// enums by name and 64-bit integers as strings. Map entries come in the
// order of their keys, the same in every run. An Any whose type the pool
// lacks is written {"@type": URL, "value": "BASE64"}. False with *error
// when the library cannot write it.
//
// The library's writer costs more than the rest of the dissection: the
// JSON is written here from the bytes, by the schema, byte for byte as
// the library writes it, and the library writes only what has a form of
// its own (the well-known types, and strings beyond plain ASCII), each
// parsed on its own.
bool message_to_json(const google::protobuf::Descriptor* type,
                     const uint8_t* bytes, int length, std::string* json,
                     std::string* error);
// The plug-in's own part of message_to_json: false, with *json left
// undefined, where only the library's converter can write the message
// as a whole.
bool message_json_from_wire(const google::protobuf::Descriptor* type,
                            const uint8_t* bytes, int length, std::string* json);
// message, all of it written by the library's converter. message may be
// changed on the way.
bool message_to_json_by_library(google::protobuf::Message* message,
                                std::string* json, std::string* error);

// The RPC (its path, "/pkg.Service/Method") whose message is being
// dissected, named in the message's record; null outside a call.
extern const char* current_rpc_method;

// Names item as a message of type for the host's message records: with
// the JSON of its length bytes when bytes is not null, else with error as
// the reason it was not decoded. type may be null (no binding matched).
void name_message_record(proto_item* item,
                         const google::protobuf::Descriptor* type,
                         const uint8_t* bytes, int length, const char* error);

#endif  // PLUGINS_PROTOBUF_MESSAGE_JSON_H_
