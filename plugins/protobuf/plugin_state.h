// The plug-in's process-wide registration state, set up at start-up and
// only read while packets are dissected. The lower files of the plug-in
// include this instead of the entry's header.
#ifndef PLUGINS_PROTOBUF_PLUGIN_STATE_H_
#define PLUGINS_PROTOBUF_PLUGIN_STATE_H_

#include <vector>

#include <epan/packet.h>

class MessageBinding;

extern int proto_protobuf;
extern dissector_handle_t protobuf_handle;
// The valid bindings, in the byte order of their file names.
extern std::vector<MessageBinding*> message_bindings;

#endif  // PLUGINS_PROTOBUF_PLUGIN_STATE_H_
