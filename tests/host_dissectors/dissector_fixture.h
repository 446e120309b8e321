// A fixture that dissects frames in sequence, as the analyser does for a
// capture, with a test protocol on the port tables: a 4-byte big-endian
// length before each PDU, framed by tcp_dissect_pdus, every PDU recorded.
#ifndef TESTS_HOST_DISSECTORS_DISSECTOR_FIXTURE_H_
#define TESTS_HOST_DISSECTORS_DISSECTOR_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/packet_builder.h"

namespace dissector_test {

using test_support::Bytes;
using test_support::Ipv4Fragment;

// The test protocols: "TESTPDU" on tcp.port and udp.port 5000, "TESTB" on
// tcp.port 4000, and "TESTVAR" on tcp.port 5001: a varint length before
// each PDU, framed by tcp_dissect_pdus_checked, whose start test refuses
// a candidate whose message begins with kNoStart.
constexpr uint16_t kTestPort = 5000;
constexpr uint16_t kOtherTestPort = 4000;
constexpr uint16_t kVarintTestPort = 5001;
constexpr uint8_t kNoStart = 0xbb;

// A message whose first byte is this makes the PDU dissector read past
// its PDU's end.
constexpr uint8_t kReadPastEnd = 0xee;

struct RecordedPdu {
  uint32_t frame;
  std::string proto;   // the dissector's short name when it ran
  std::string source;  // "Frame", "Reassembled TCP", ...
  Bytes bytes;         // what the PDU buffer held
  unsigned reported;   // its length on the wire
};

// What one frame's dissection left, copied before the packet went.
struct FrameResult {
  std::vector<std::string> labels;  // depth-first; two blanks per level
  std::vector<std::string> sources;
  std::string protocol, info, source, destination, length;

  // Items whose label (indentation aside) is text / starts with prefix.
  int Count(const std::string& text) const;
  int CountPrefix(const std::string& prefix) const;
  bool Has(const std::string& text) const { return Count(text) > 0; }
  bool HasPrefix(const std::string& prefix) const {
    return CountPrefix(prefix) > 0;
  }
  // The top-level labels in order.
  std::vector<std::string> TopLevel() const;
  std::string Dump() const;  // for failure messages
};

class DissectorTest : public ::testing::Test {
 protected:
  // The limit as the test found it, put back at its end: SetUp may run
  // again within a test (a fresh start per case) and must not save a
  // limit the test itself set.
  DissectorTest();
  void SetUp() override;
  void TearDown() override;

  // Dissects frame as the capture's next one. wirelen 0: the frame's
  // size; a larger one makes a frame cut short by the snapshot length.
  FrameResult Dissect(const Bytes& frame, int linktype = 1,
                      unsigned wirelen = 0, bool build_tree = true);
  // The frame cut to its first caplen bytes.
  FrameResult DissectTruncated(const Bytes& frame, size_t caplen);

  uint32_t next_frame() const { return next_frame_; }
  const std::vector<RecordedPdu>& pdus() const;
  // Whether the test protocol asks for reassembly.
  void set_desegment(bool on);

 private:
  uint32_t next_frame_ = 1;
  size_t saved_limit_ = 0;
};

// Bytes of a message: n bytes counting up from first.
Bytes Message(size_t n, uint8_t first = 1);

// The IP packet of an Ethernet frame made by test_support.
Bytes IpPacket(const Bytes& ethernet_frame);

// A UDP header and payload (checksum 0: not computed).
Bytes UdpSegment(uint16_t src_port, uint16_t dst_port, const Bytes& payload);

// An IPv6 packet from 2001:db8::1 to 2001:db8::2: the fixed header with
// next_header, then payload (extension headers included).
Bytes Ipv6Packet(uint8_t next_header, const Bytes& payload);

}  // namespace dissector_test

#endif  // TESTS_HOST_DISSECTORS_DISSECTOR_FIXTURE_H_
