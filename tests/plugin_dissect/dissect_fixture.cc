#include "tests/plugin_dissect/dissect_fixture.h"

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>

#include "host/lib/epan.h"
#include "host/lib/proto_text.h"
#include "host/lib/settings.h"
#include "plugins/protobuf/message_binding.h"
#include "plugins/protobuf/packet_protobuf.h"
#include "plugins/protobuf/plugin.h"
#include "plugins/protobuf/text_item.h"
#include "tests/support/console_capture.h"

extern "C" void plugin_register(void);
extern "C" void plugin_reg_handoff(void);

namespace plugin_dissect {
namespace {

// Pre-order walk: a node is added before its children, and its siblings follow its whole subtree.
// parent itself is left out and must not be null, which Flatten checks.
void FlattenInto(const proto_node* parent, int depth, std::vector<Item>* out) {
  for (const proto_node* node = parent->first_child; node; node = node->next) {
    Item item{depth,     node->hfinfo ? node->hfinfo->abbrev : "",
              node->source, node->pos, node->length, "", node};
    host::ItemLabel(node, &item.text);
    out->push_back(item);
    FlattenInto(node, depth + 1, out);
  }
}

// Matches the protocol's own item as well as fields registered under it; a node without field info
// counts as foreign.
bool IsProtobufField(const header_field_info* hfinfo) {
  return hfinfo &&
         (hfinfo->id == proto_protobuf || hfinfo->parent == proto_protobuf);
}

}  // namespace

std::vector<Item> Flatten(const proto_node* parent) {
  std::vector<Item> items;
  if (parent) FlattenInto(parent, 0, &items);
  return items;
}

std::vector<Item> ProtobufItems(const host::Packet& packet) {
  std::vector<Item> items;
  const proto_node* root = packet.root();
  if (!root) return items;
  bool in_run = false;  // below a top-level item of the plug-in
  for (const Item& item : Flatten(root)) {
    // Only depth 0 changes the flag, so deeper items share the fate of their top-level ancestor,
    // even when their own field belongs to another protocol.
    if (item.depth == 0) in_run = IsProtobufField(item.node->hfinfo);
    if (in_run) items.push_back(item);
  }
  return items;
}

std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << item.depth << " " << item.abbrev << " " << item.source << ":"
             << item.pos << "+" << item.length << " " << item.text;
}

std::vector<WireItem> AsWireItems(const std::vector<Item>& items) {
  std::vector<WireItem> out;
  for (const Item& item : items)
    out.push_back({item.depth, item.abbrev, item.pos, item.length, item.text});
  return out;
}

std::vector<WireItem> ExpectedItems(const std::string& full_name,
                                    const Bytes& bytes, int pos, int depth) {
  std::vector<WireItem> items =
      ScanWire(FindType(full_name), bytes.data(), bytes.size());
  // The scan counts from the start of the message, so an item at offset 2, depth 1 becomes 44 and
  // 3 for pos 42, depth 2.
  for (WireItem& item : items) {
    item.pos += pos;
    item.depth += depth;
  }
  return items;
}

void StartPlugin() {
  // Later calls return at once, so every fixture may call this without registering the plug-in
  // twice.
  static bool started = false;
  if (started) return;
  started = true;
  host::GlobalSettings().persconf_dir =
      test_support::SourceDir() + "/tests/plugin_dissect/config";
  host::GlobalSettings().data_dir = "/nonexistent";
  host::EpanInit();
  test_support::CaptureConsole([] {
    plugin_register();
    plugin_reg_handoff();
  });
}

const google::protobuf::Descriptor* FindType(const std::string& full_name) {
  // Before the plug-in has an importer this yields null, as for an unknown name. The check below
  // doesn't stop the test, so callers can still receive null.
  const google::protobuf::Descriptor* type =
      schema_importer ? schema_importer->pool()->FindMessageTypeByName(full_name)
                      : nullptr;
  EXPECT_NE(type, nullptr) << full_name;
  return type;
}

Bytes Encode(const std::string& full_name, const std::string& text) {
  const google::protobuf::Descriptor* type = FindType(full_name);
  if (!type) return {};
  // Declared before the message because a dynamic message must not outlive the factory that made
  // its prototype.
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<google::protobuf::Message> message(
      factory.GetPrototype(type)->New());
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, message.get()))
      << text;
  const std::string wire = message->SerializeAsString();
  return Bytes(wire.begin(), wire.end());
}

Dispatch DispatchMessage(guint32 src_port, guint32 dst_port, const Bytes& bytes) {
  Dispatch d;
  // The packet is built on this copy, not on the caller's bytes. Moving the result keeps the
  // vector's buffer, so the pointer passed below stays valid.
  d.bytes = bytes;
  d.packet.reset(new host::Packet(1, 0, 0, d.bytes.data(),
                                  static_cast<guint>(d.bytes.size()),
                                  static_cast<guint>(d.bytes.size()), true));
  d.err = test_support::CaptureConsole([&] {
            d.result = dispatch_message(
                d.packet->tree(), src_port, dst_port, hf_text_item,
                d.packet->frame_tvb(), d.bytes.data(),
                static_cast<int>(d.bytes.size()));
          }).err;
  d.items = Flatten(d.packet->root());
  return d;
}

Dispatch ExpectDecodedAsOnTheWire(guint32 src_port, guint32 dst_port,
                                  const std::string& type, const Bytes& bytes) {
  Dispatch d = DispatchMessage(src_port, dst_port, bytes);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(AsWireItems(d.items), ExpectedItems(type, bytes, 0));
  return d;
}

Bytes Repeat(const Bytes& part, size_t times) {
  Bytes out;
  out.reserve(part.size() * times);
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

namespace {

Frame DissectCaptured(const Bytes& frame, size_t wire_length,
                      bool build_tree) {
  // Counts on across all tests in the process, so each frame gets a new number, starting at 1.
  static uint32_t number = 0;
  Frame f;
  f.bytes = frame;
  // The captured length comes from the bytes held and the wire length from the caller; they differ
  // only for truncated frames.
  f.packet.reset(new host::Packet(++number, 1700000000, 0, f.bytes.data(),
                                  static_cast<guint>(f.bytes.size()),
                                  static_cast<guint>(wire_length),
                                  build_tree));
  f.err = test_support::CaptureConsole(
              [&] { host::DissectFrame(f.packet.get(), 1); })
              .err;
  f.items = ProtobufItems(*f.packet);
  return f;
}

}  // namespace

Frame DissectFrame(const Bytes& frame, bool build_tree) {
  return DissectCaptured(frame, frame.size(), build_tree);
}

Frame DissectTruncatedFrame(const Bytes& frame, size_t caplen,
                            bool build_tree) {
  return DissectCaptured(Bytes(frame.begin(), frame.begin() + caplen),
                         frame.size(), build_tree);
}

}  // namespace plugin_dissect
