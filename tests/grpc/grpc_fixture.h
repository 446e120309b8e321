// In-process dissection for the gRPC tests: the host and the plug-in
// started once per process on tests/grpc/config, frames or a capture's
// records dissected in order as the program does, and what the tree
// shows of HTTP/2 and gRPC collected with the bytes of every item.
#ifndef TESTS_GRPC_GRPC_FIXTURE_H_
#define TESTS_GRPC_GRPC_FIXTURE_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "tests/support/bytes.h"

namespace grpc_test {

using test_support::Bytes;

std::string GrpcDir();
void StartPlugin();
const google::protobuf::Descriptor* FindType(const std::string& name);

// One tree item, with the bytes of its span in its data source.
struct Item {
  std::string abbrev;
  std::string text;
  std::string bytes;
  std::string source;  // the data source's name
  std::vector<Item> children;
};

// One gRPC Message item.
struct ShownMessage {
  uint32_t frame;
  std::string path;
  Item item;
  // The message's own item (its type's), or null.
  const Item* message() const;
  bool has_note(const std::string& text) const;
};

// A header item of a header block.
struct ShownHeader {
  uint32_t frame;
  std::string text;
  std::vector<Item> children;
};

struct Dissected {
  std::vector<ShownMessage> messages;
  std::vector<ShownHeader> headers;
  std::vector<std::string> notes;  // http2.note and grpc.note texts
  std::vector<Item> frames;        // every http2 frame item
  std::vector<std::string> protocol, info;  // per packet
};

// The capture's records in order; skip says which record numbers (from
// 1) the capture is to have lost.
Dissected DissectCapture(const std::string& path, bool build_tree,
                         const std::set<uint32_t>& skip = {});
// Ethernet frames in order, on a fresh connection state.
Dissected DissectFrames(const std::vector<Bytes>& frames, bool build_tree = true);

bool Contains(const std::vector<std::string>& texts, const std::string& part);

}  // namespace grpc_test

#endif  // TESTS_GRPC_GRPC_FIXTURE_H_
