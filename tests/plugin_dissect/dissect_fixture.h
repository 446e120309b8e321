// In-process dissection for the plug-in's tests: the host and the plug-in
// started once per process on the committed test config, messages encoded
// from text format, and the resulting tree flattened for comparison.
#ifndef TESTS_PLUGIN_DISSECT_DISSECT_FIXTURE_H_
#define TESTS_PLUGIN_DISSECT_DISSECT_FIXTURE_H_

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>

#include "host/lib/epan.h"
#include "host/lib/packet.h"
#include "tests/plugin_dissect/wire_scanner.h"
#include "tests/support/packet_builder.h"

namespace plugin_dissect {

using test_support::Bytes;

// One tree item as the tests compare it. depth 0 is the tree the plug-in
// was handed.
struct Item {
  int depth;
  std::string abbrev;
  int source;
  int pos;
  int length;
  std::string text;
  const proto_node* node;
};

// Everything below parent, depth first, in tree order.
std::vector<Item> Flatten(const proto_node* parent);
// The items of the plug-in's own fields among the top-level items of a
// frame's tree, each with everything below it.
std::vector<Item> ProtobufItems(const host::Packet& packet);
// "depth abbrev source:pos+length text", for readable failures.
std::ostream& operator<<(std::ostream& out, const Item& item);
// The items in the scanner's terms (the data source dropped).
std::vector<WireItem> AsWireItems(const std::vector<Item>& items);
// The scanner's items for the message in bytes, as they stand in a tree
// where the message begins at pos and its item at depth.
std::vector<WireItem> ExpectedItems(const std::string& full_name,
                                    const Bytes& bytes, int pos, int depth = 0);

// Starts the host and the plug-in on tests/plugin_dissect/config, once per
// process; the start-up lines are swallowed.
void StartPlugin();

// The message type with this full name in the plug-in's schema importer.
const google::protobuf::Descriptor* FindType(const std::string& full_name);
// The canonical encoding of the message that text (text format) describes.
Bytes Encode(const std::string& full_name, const std::string& text);

// One call of dispatch_message on a packet that holds exactly bytes.
struct Dispatch {
  Bytes bytes;
  std::unique_ptr<host::Packet> packet;
  int result = 0;
  std::string err;  // what went to standard error meanwhile
  std::vector<Item> items;
};
Dispatch DispatchMessage(guint32 src_port, guint32 dst_port, const Bytes& bytes);

// Dispatches bytes, which must decode as type without a word on standard
// error into the tree that the wire scanner reads from the bytes.
Dispatch ExpectDecodedAsOnTheWire(guint32 src_port, guint32 dst_port,
                                  const std::string& type, const Bytes& bytes);

// part, times over.
Bytes Repeat(const Bytes& part, size_t times);

// Frames dissected in sequence by the host, as the program does.
struct Frame {
  Bytes bytes;
  std::unique_ptr<host::Packet> packet;
  std::string err;
  std::vector<Item> items;  // ProtobufItems of the packet
};
Frame DissectFrame(const Bytes& frame, bool build_tree = true);
// The frame as a capture with a snapshot length of caplen holds it: its
// first caplen bytes, and the whole length on the wire.
Frame DissectTruncatedFrame(const Bytes& frame, size_t caplen,
                            bool build_tree = true);

// Starts the plug-in on construction, so that members may encode messages;
// each test begins with no connection or fragment left by an earlier one.
class DissectTest : public ::testing::Test {
 protected:
  DissectTest() { StartPlugin(); }
  void SetUp() override { host::ResetCaptureState(); }
};

}  // namespace plugin_dissect

#endif  // TESTS_PLUGIN_DISSECT_DISSECT_FIXTURE_H_
