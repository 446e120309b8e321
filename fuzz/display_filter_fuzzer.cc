// Display filters: the input is a filter's text. Every text either
// compiles or gives one line of error; one that compiles is tested on
// a few packets (protobuf over UDP and TCP, IPv6) without harm, however
// deep, long or odd it is.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/filter/display_filter.h"
#include "host/filter/field_lookup.h"
#include "host/lib/epan.h"
#include "host/lib/packet.h"

namespace {

struct Packets {
  std::vector<test_support::Bytes> frames;
  std::vector<std::unique_ptr<host::Packet>> packets;
};

// Node { id: 7, name: "ab\0c", kind: <first>, children { id: -1 } }.
const test_support::Bytes kNode = {0x08, 0x07, 0x22, 0x04, 'a', 'b', 0, 'c',
                                   0x28, 0x01, 0x12, 0x0b, 0x08, 0xff, 0xff,
                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                   0x01};

Packets& ThePackets() {
  static Packets* packets = [] {
    auto* made = new Packets;
    made->frames.push_back(test_support::UdpFrame({"10.0.0.1", 40000},
                                                  {"10.0.0.2", 7001}, kNode));
    test_support::TcpConversation tcp({"10.0.0.1", 40001}, {"10.0.0.2", 7001},
                                      1, 1);
    for (const test_support::Bytes& frame : tcp.Handshake()) {
      made->frames.push_back(frame);
    }
    made->frames.push_back(tcp.ClientSends(test_support::LengthPrefixed(kNode)));
    uint32_t number = 0;
    for (const test_support::Bytes& frame : made->frames) {
      const guint length = static_cast<guint>(frame.size());
      made->packets.push_back(std::make_unique<host::Packet>(
          ++number, 0, 0, frame.data(), length, length, true));
      host::DissectFrame(made->packets.back().get(), 1);
    }
    return made;
  }();
  return *packets;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartUp();
  ThePackets();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const host::FieldLookup* lookup = new host::FieldLookup;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::unique_ptr<host::DisplayFilter> filter =
      host::DisplayFilter::Compile(text, *lookup, &error);
  if (filter == nullptr) {
    // One line that says what is wrong.
    if (error.empty() || error.find('\n') != std::string::npos) abort();
    return 0;
  }
  for (const auto& packet : ThePackets().packets) {
    filter->Matches(packet->root());
  }
  return 0;
}
