// The plug-in's registration state and entry routines.
//
// Frozen texts. The plug-in's console lines and item texts are part of its
// interface: scripts and stored logs match them and the tests pin them byte
// for byte. Several look like slips and are not: the protocol name
// "protobuf " ends in a blank, "Couldnt" has no apostrophe, "in dir " has no
// blank before it, "line/col:" is joined to its numbers. Do not tidy them.
// Likewise the snake_case names, the analyser-style proto_/hf/ett/dissect_
// names and the plain process-wide globals are deliberate: the plug-in is
// written as a dissector of the analyser's 1.8 interface is.
#ifndef PLUGINS_PROTOBUF_PLUGIN_H_
#define PLUGINS_PROTOBUF_PLUGIN_H_

#include <vector>

#include <epan/packet.h>

#include "message_binding.h"
#include "plugin_state.h"


void proto_register_protobuf();
void proto_reg_handoff_protobuf();
void load_config_directory(int proto_id, const char* directory);
// Whether any binding was given: a binding file, read successfully or
// not, or a binding in message_bindings.
bool protobuf_has_bindings();

#endif  // PLUGINS_PROTOBUF_PLUGIN_H_
