// Text items of the plug-in's own ("Failed to find match", "Failed parse
// message"): one field for all of them, and the call that adds one.
#ifndef PLUGINS_PROTOBUF_TEXT_ITEM_H_
#define PLUGINS_PROTOBUF_TEXT_ITEM_H_

#include <epan/packet.h>

// Field of the text items, registered with the protocol.
extern int hf_text_item;

// Adds text as an item of field hf over the rest of buffer; returns 0.
int add_text_item(proto_tree* tree, tvbuff_t* buffer, int hf, const char* text);
// The same, returning the item (NULL without a tree).
proto_item* add_text(proto_tree* tree, tvbuff_t* buffer, int hf, const char* text);

#endif  // PLUGINS_PROTOBUF_TEXT_ITEM_H_
