// One datagram to a port bound to decoding without a schema (-d
// udp.port==7103,raw): the whole input is the message. The raw items
// must lie one after the other from the message's first byte, each
// field's items within it; the bytes must parse to their end exactly when
// the library's message parser takes them as a message with no fields
// (all of them unknown; its UnknownFieldSet reader takes more, such as
// tags of over 5 bytes); the tree must render.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <google/protobuf/empty.pb.h>

#include "fuzz/fuzz_support.h"
#include "host/lib/epan.h"
#include "host/lib/proto_node.h"
#include "host/lib/settings.h"
#include "plugins/protobuf/raw_decode.h"

namespace {

const uint16_t kRawPort = 7103;
// The UDP payload's offset in the frame: Ethernet, IPv4, UDP headers.
const int kPayload = 14 + 20 + 8;

// Checks the raw items under parent, which lie within [begin, end), and
// returns where the last one ends.
int CheckItems(const proto_node* parent, int begin, int end) {
  int at = begin;
  for (const proto_node* item = parent->first_child; item != nullptr;
       item = item->next) {
    if (item->hfinfo == nullptr || item->hfinfo->id != hf_raw_field) continue;
    if (item->pos < at || item->pos + item->length > end) abort();
    // Fields under a field lie within its value, after its tag.
    if (item->first_child != nullptr &&
        CheckItems(item, item->pos + 1, item->pos + item->length) < item->pos)
      abort();
    at = item->pos + item->length;
  }
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::DecodeAs raw;
  raw.transport = "udp";
  raw.direction = "port";
  raw.port = kRawPort;
  raw.type = "raw";
  raw.text = "udp.port==7103,raw";
  host::GlobalSettings().decode_as = {raw};
  fuzz::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Bytes message(data, data + size);
  const fuzz::Bytes frame = test_support::UdpFrame(
      {"10.0.0.1", 40000}, {"10.0.0.2", kRawPort}, message);
  const guint length = static_cast<guint>(frame.size());
  host::Packet packet(1, 1700000000, 0, frame.data(), length, length, true);
  host::DissectFrame(&packet, 1);
  // The top-level raw items: contiguous from the message's start.
  int at = kPayload;
  bool failed = false;
  for (const proto_node* item = packet.root()->first_child; item != nullptr;
       item = item->next) {
    if (item->hfinfo == nullptr) continue;
    if (item->hfinfo->id == hf_raw_field) {
      if (item->pos != at) abort();
      CheckItems(item, item->pos, item->pos + item->length);
      at = item->pos + item->length;
    } else if (std::string(item->hfinfo->abbrev) == "protobuf.text") {
      failed = true;
    }
  }
  google::protobuf::Empty empty;
  const bool taken = empty.ParseFromArray(data, static_cast<int>(size));
  if (taken == failed) abort();
  if (taken && at != kPayload + static_cast<int>(size)) abort();
  fuzz::RenderPacket(packet);
  return 0;
}
