// The breadth-first walk of a decoded message and its value items, each
// over the bytes that its value took on the wire.
#ifndef PLUGINS_PROTOBUF_MESSAGE_TREE_H_
#define PLUGINS_PROTOBUF_MESSAGE_TREE_H_

#include <string>
#include <vector>

#include <epan/packet.h>
#include <google/protobuf/descriptor.h>

// The buffer of the message being walked; every item is added on it.
extern tvbuff_t* current_tvb;

// Field of the items of fields that the decoded message keeps aside:
// numbers its type does not declare, wire types the library does not
// accept for them, enum numbers a closed enum lacks.
extern int hf_unknown_field;

// Decodes bytes as a message of type descriptor and adds its tree under
// tree, on buffer (byte 0 is the message's first); hf is the field of the
// failure's text item. 0 when decoded, -1 when not; a null descriptor
// decodes without a schema (raw). A binding's dissect is this with its
// bound type; gRPC takes the type from the method.
int dissect_message_as(const google::protobuf::Descriptor* descriptor,
                       proto_tree* tree, int hf, tvbuff_t* buffer,
                       const guint8* bytes, int length);

// The verdict that decoding bytes as a message of type reaches, without
// a tree: kAcceptedVerdict (verify_decoding.h) when they decode, else the
// reason of the failure item.
std::string message_verdict(const google::protobuf::Descriptor* type,
                            const guint8* bytes, int length);

// One message instance of the walk, copied into and out of the work
// queue; it owns nothing. Its fields lie in segments of the walk's
// segment list: one for most messages, several when the library merged
// occurrences of a message field into one value.
struct TypeFacts;

class MessageNode {
 public:
  // Adds the message's item under parent at once, over [start, end).
  MessageNode(proto_tree* parent, int item_start, int item_end,
              const google::protobuf::Descriptor* message_type,
              const google::protobuf::FieldDescriptor* field, int index,
              int segments_from, int segments);

  // Shows the message's fields and appends its nested messages to queue.
  void expand(std::vector<MessageNode>& queue);

  proto_tree* subtree;  // null when no item could be made
  const google::protobuf::Descriptor* type;
  TypeFacts* facts;  // of type, looked up once for the item and the fields
  int first_segment;
  int segment_count;
};

#endif  // PLUGINS_PROTOBUF_MESSAGE_TREE_H_
