// What the HTTP/2 dissector keeps for one connection: each direction's
// HPACK decoder and what the capture lost of it, and each open stream's
// method and its messages in progress. Lives in the host's conversation
// of the TCP connection and goes with it.
#ifndef PLUGINS_PROTOBUF_HTTP2_CONNECTION_H_
#define PLUGINS_PROTOBUF_HTTP2_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "hpack_decoder.h"

// Why a direction's HPACK table is not known, or null when it is.
extern const char* const kHpackBeganInside;
extern const char* const kHpackBlockLost;
extern const char* const kHpackUndecodable;

struct Http2Direction {
  HpackDecoder hpack;
  const char* unknown = nullptr;  // why the table is unknown, or null
  bool seen = false;              // a frame of the direction was dissected
  uint32_t losses = 0;            // the stream's loss count at its last frame
  // The header block that CONTINUATION frames go on with.
  bool in_block = false;
  uint32_t block_stream = 0;
  size_t block_list_bytes = 0;  // names and values of the block so far
  bool block_cut = false;       // past the header list limit
  bool block_failed = false;    // undecodable from some header on
  // What the block says of its call so far, for the frame that ends it.
  std::string block_method, block_path, block_status, block_grpc_status;
};

// One direction of a stream's DATA: gRPC messages, each a 1-byte flag
// and a 4-byte big-endian length before its bytes.
struct GrpcMessageStream {
  std::vector<uint8_t> pending;  // bytes of the message in progress
  size_t needed = 0;             // its whole size with the prefix, once known
  size_t skip = 0;               // bytes still to pass of one not kept
  bool lost = false;             // framing lost: the capture lost bytes
  std::string encoding;          // grpc-encoding of the direction's headers
};

struct Http2Stream {
  // The path, once a request's headers gave it; empty when unknown.
  std::string path;
  bool path_lost = false;  // the headers needed an unknown HPACK table
  int request_direction = -1;  // the direction of the first HEADERS
  int headers_seen[2] = {0, 0};
  bool ended[2] = {false, false};
  GrpcMessageStream messages[2];
  const google::protobuf::MethodDescriptor* method = nullptr;
};

class Http2Connection {
 public:
  Http2Direction directions[2];
  std::map<uint32_t, Http2Stream> streams;

  // The stream of id, made when new; old ones go past a bound.
  Http2Stream& stream(uint32_t id);
  void close_stream(uint32_t id);
  // Bytes held in the streams' message buffers.
  size_t held_bytes() const;
};

#endif  // PLUGINS_PROTOBUF_HTTP2_CONNECTION_H_
