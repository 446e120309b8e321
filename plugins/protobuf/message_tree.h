// The breadth-first walk of a decoded message and its value items.
#ifndef PLUGINS_PROTOBUF_MESSAGE_TREE_H_
#define PLUGINS_PROTOBUF_MESSAGE_TREE_H_

#include <deque>

#include <epan/packet.h>
#include <google/protobuf/message.h>

// The buffer of the message being walked; every item is added on it.
extern tvbuff_t* current_tvb;

class MessageNode {
 public:
  // Adds the message's item under parent at once.
  MessageNode(proto_tree* parent, int offset,
              const google::protobuf::Message* message,
              const google::protobuf::FieldDescriptor* field, int index);

  void expand(std::deque<MessageNode>& queue);
  void add_singular_field(const google::protobuf::FieldDescriptor* field);
  void add_repeated_element(const google::protobuf::FieldDescriptor* field,
                            int index);

  proto_tree* subtree;
  int length;
  const google::protobuf::Message* message;
  int offset;
  int header_size;
  const google::protobuf::Reflection* reflection;
};

#endif  // PLUGINS_PROTOBUF_MESSAGE_TREE_H_
