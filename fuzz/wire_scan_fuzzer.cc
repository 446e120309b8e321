// The plug-in's wire scan against two judges: the first input byte picks
// a bound message type, the rest is a message. The plug-in must decode
// exactly the messages that the library's ParseFromArray accepts (with
// IsInitialized), and refuse the others for the library's reason: the
// same missing required fields, word for word. For every message the
// library accepts, the plug-in's tree must be the one that the tests'
// wire scanner reads from the bytes, item for item (field, position,
// length and text), its values those that reflection gives of the
// library's decoded message, and its unknown items the library's unknown
// fields. A difference aborts with the trees on standard error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/unknown_field_set.h>

#include "fuzz/fuzz_support.h"
#include "host/lib/proto_text.h"
#include "plugins/protobuf/message_binding.h"
#include "plugins/protobuf/message_tree.h"
#include "plugins/protobuf/packet_protobuf.h"
#include "plugins/protobuf/plugin.h"
#include "plugins/protobuf/text_item.h"
#include "plugins/protobuf/verify_decoding.h"
#include "tests/plugin_dissect/reflection_tree.h"
#include "tests/plugin_dissect/wire_scanner.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using plugin_dissect::WireItem;

// The ports of the bound types of fuzz/config/protobuf.
const uint16_t kBoundPorts[] = {7001, 7002, 7003, 7004, 7005};

void Flatten(const proto_node* parent, int depth, std::vector<WireItem>* out) {
  for (const proto_node* node = parent->first_child; node; node = node->next) {
    WireItem item{depth, node->hfinfo ? node->hfinfo->abbrev : "", node->pos,
                  node->length, ""};
    host::ItemLabel(node, &item.text);
    out->push_back(item);
    Flatten(node, depth + 1, out);
  }
}

// The number of unknown fields the library set aside, at every depth, in
// what it keeps: not in the map entries that a later one of their key
// replaced.
size_t UnknownFieldCount(const Message& message) {
  const google::protobuf::Reflection* r = message.GetReflection();
  size_t count = static_cast<size_t>(r->GetUnknownFields(message).field_count());
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      const std::vector<bool> dropped =
          plugin_dissect::DroppedMapEntries(message, field);
      for (int i = 0; i < r->FieldSize(message, field); ++i)
        if (!dropped[static_cast<size_t>(i)])
          count += UnknownFieldCount(r->GetRepeatedMessage(message, field, i));
    } else {
      count += UnknownFieldCount(r->GetMessage(message, field));
    }
  }
  return count;
}

[[noreturn]] void Differ(const std::string& what,
                         const std::vector<WireItem>& shown,
                         const std::vector<WireItem>& expected) {
  std::ostringstream report;
  report << "wire scan: " << what << "\nshown:\n";
  for (const WireItem& item : shown) report << "  " << item << "\n";
  report << "expected:\n";
  for (const WireItem& item : expected) report << "  " << item << "\n";
  const std::string text = report.str();
  // The console streams are silenced; the descriptor is not.
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) abort();
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  const uint16_t port =
      kBoundPorts[input.Byte() % (sizeof kBoundPorts / sizeof kBoundPorts[0])];
  const fuzz::Bytes bytes = input.Rest();
  const guint length = static_cast<guint>(bytes.size());
  host::Packet packet(1, 0, 0, bytes.data(), length, length, true);
  const int dissected =
      dispatch_message(packet.tree(), 40000, port, hf_text_item,
                       packet.frame_tvb(), bytes.data(), static_cast<int>(length));
  std::vector<WireItem> shown;
  Flatten(packet.root(), 0, &shown);
  fuzz::RenderPacket(packet);

  const MessageBinding* binding = fuzz::BindingFor(port);
  const Descriptor* type = binding != nullptr ? binding->descriptor : nullptr;
  static google::protobuf::DynamicMessageFactory factory;
  const std::string library =
      library_verdict(*factory.GetPrototype(type), bytes.data(),
                      static_cast<int>(length));
  if (dissected != 0) {
    // The failure's whole reason: its item's text may be cut.
    const std::string reason =
        message_verdict(type, bytes.data(), static_cast<int>(length));
    if (!verdicts_agree(reason, library))
      Differ("the plug-in refuses a message for \"" + reason +
                 "\", the library's verdict is \"" + library + "\"",
             shown, {});
    return 0;
  }
  if (library != kAcceptedVerdict)
    Differ("the plug-in shows a message the library's verdict is \"" +
               library + "\" on",
           shown, {});
  std::unique_ptr<Message> message(factory.GetPrototype(type)->New());
  message->ParsePartialFromArray(bytes.data(), static_cast<int>(length));
  std::string why;
  if (!plugin_dissect::SameAsReflection(packet.root(), *message, &why))
    Differ("values differ from reflection's: " + why, shown,
           plugin_dissect::ReflectionItems(*message));
  size_t unknown_items = 0;
  for (const WireItem& item : shown)
    if (item.abbrev == "protobuf.unknown") ++unknown_items;
  if (unknown_items != UnknownFieldCount(*message))
    Differ("unknown items are not the library's unknown fields", shown, {});

  std::vector<WireItem> expected;
  try {
    expected = plugin_dissect::ScanWire(type, bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    Differ(std::string("the scanner rejects an accepted message: ") + e.what(),
           shown, {});
  }
  if (shown != expected) Differ("the trees differ", shown, expected);
  return 0;
}
