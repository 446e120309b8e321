// Frames for tests: Ethernet/IPv4/TCP and UDP frames built byte by byte,
// and TCP conversations that keep their sequence numbers. The other
// helpers have headers of their own; they are included here too, as
// most tests want them all.
#ifndef TESTS_SUPPORT_PACKET_BUILDER_H_
#define TESTS_SUPPORT_PACKET_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace test_support {

struct Endpoint {
  std::string ip;  // dotted IPv4
  uint16_t port;
};

enum TcpFlags : uint8_t {
  kFin = 0x01,
  kSyn = 0x02,
  kRst = 0x04,
  kPsh = 0x08,
  kAck = 0x10,
};

// Ethernet II + IPv4 (no options, DF clear, id given) + TCP (20 bytes).
Bytes TcpFrame(const Endpoint& src, const Endpoint& dst, uint32_t seq,
               uint32_t ack, uint8_t flags, const Bytes& payload,
               uint16_t ip_id = 1);
// Ethernet II + IPv4 + UDP.
Bytes UdpFrame(const Endpoint& src, const Endpoint& dst, const Bytes& payload,
               uint16_t ip_id = 1);

// An Ethernet frame of one IPv4 fragment: payload is the piece at
// offset (a multiple of 8) of the datagram's payload.
Bytes Ipv4Fragment(const std::string& src, const std::string& dst,
                   uint8_t protocol, uint16_t id, uint16_t offset, bool more,
                   const Bytes& piece);

// v appended in network byte order.
void Put16(Bytes* out, uint16_t v);
void Put32(Bytes* out, uint32_t v);

// value as a protobuf base-128 varint.
Bytes Varint(uint64_t value);

// The 4-byte big-endian length prefix followed by message.
Bytes LengthPrefixed(const Bytes& message);
// The varint length of message, then message.
Bytes VarintPrefixed(const Bytes& message);
Bytes Concat(const std::vector<Bytes>& parts);

// Both directions of one TCP connection with their sequence numbers.
// Handshake() yields SYN, SYN-ACK, ACK; each Send advances the sender's
// sequence number by the payload's length.
class TcpConversation {
 public:
  TcpConversation(Endpoint client, Endpoint server, uint32_t client_isn = 1000,
                  uint32_t server_isn = 5000);
  std::vector<Bytes> Handshake();
  Bytes ClientSends(const Bytes& payload);
  Bytes ServerSends(const Bytes& payload);
  // A segment at an explicit sequence number, without advancing anything:
  // retransmissions and out-of-order segments.
  Bytes ClientSegmentAt(uint32_t seq, const Bytes& payload);
  uint32_t client_seq() const { return client_seq_; }
  uint32_t server_seq() const { return server_seq_; }

 private:
  Endpoint client_, server_;
  uint32_t client_seq_, server_seq_;
  uint16_t ip_id_ = 1;
};

}  // namespace test_support

#include "tests/support/pcap_writer.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#endif  // TESTS_SUPPORT_PACKET_BUILDER_H_
