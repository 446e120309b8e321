// gRPC on HTTP/2: the length-prefixed messages of a stream's DATA, each
// decoded as its method's request or response type, and what the
// headers say of the call (its status, its compression).
#ifndef PLUGINS_PROTOBUF_GRPC_MESSAGE_H_
#define PLUGINS_PROTOBUF_GRPC_MESSAGE_H_

#include <string>
#include <vector>

#include <epan/packet.h>
#include <google/protobuf/descriptor.h>

#include "http2_connection.h"

class MessageBinding;

// Where one DATA frame's payload goes and what it tells the columns.
struct GrpcData {
  packet_info* pinfo;
  proto_tree* tree;  // the frame's subtree; null without a tree
  const MessageBinding* binding;
  Http2Stream* stream;
  int direction;
  std::vector<std::string>* info;  // the type of each message completed
};

void register_grpc_fields(int proto_grpc);

// The payload's bytes, [offset, offset + length) of tvb, of which the
// capture holds what tvb holds: whole messages are shown, partial ones
// kept in the stream until later frames complete them.
void dissect_grpc_data(const GrpcData& data, tvbuff_t* tvb, int offset,
                       int length);

// The method of a path "/package.Service/Method" in the schema pool.
const google::protobuf::MethodDescriptor* find_grpc_method(const std::string& path);

// "NOT_FOUND" for 5; null beyond 16.
const char* grpc_status_name(unsigned code);

// The grpc-message text with its %XX escapes decoded.
std::string percent_decode(const std::string& text);

// Items of the call's headers: the path, the status and its message.
void add_grpc_path_item(proto_tree* tree, tvbuff_t* tvb, int offset, int length,
                        const std::string& path);
void add_grpc_status_item(proto_tree* tree, tvbuff_t* tvb, int offset,
                          int length, const std::string& value);
void add_grpc_status_message_item(proto_tree* tree, tvbuff_t* tvb, int offset,
                                  int length, const std::string& value);

#endif  // PLUGINS_PROTOBUF_GRPC_MESSAGE_H_
