// The plug-in's registration state and entry routines.
#ifndef PLUGINS_PROTOBUF_PLUGIN_H_
#define PLUGINS_PROTOBUF_PLUGIN_H_

#include <vector>

#include <epan/packet.h>

#include "message_binding.h"

extern int proto_protobuf;
extern dissector_handle_t protobuf_handle;
// The valid bindings, in the order the directory listing yielded them.
extern std::vector<MessageBinding*> message_bindings;

void proto_register_protobuf();
void proto_reg_handoff_protobuf();
void load_config_directory(int proto_id, const char* directory);

#endif  // PLUGINS_PROTOBUF_PLUGIN_H_
