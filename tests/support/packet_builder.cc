#include "tests/support/packet_builder.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace test_support {

namespace {

// Destination 02:00:00:00:00:02, source 02:00:00:00:00:01, IPv4.
constexpr uint8_t kEthernetHeader[14] = {0x02, 0x00, 0x00, 0x00, 0x00,
                                         0x02, 0x02, 0x00, 0x00, 0x00,
                                         0x00, 0x01, 0x08, 0x00};
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;

// Overwrites two bytes that must already exist; used for checksums, whose fields are first written
// as zero.
void Set16(Bytes* out, size_t at, uint16_t v) {
  (*out)[at] = static_cast<uint8_t>(v >> 8);
  (*out)[at + 1] = static_cast<uint8_t>(v);
}

// Network-order address bytes of a dotted IPv4 text.
uint32_t ParseIpv4(const std::string& text) {
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + text);
  }
  return ntohl(addr.s_addr);
}

// Ones'-complement sum of 16-bit big-endian words, folded to 16 bits.
uint32_t SumWords(const uint8_t* data, size_t len, uint32_t sum) {
  // Carries pile up above bit 15 and are left for FoldChecksum. The sum passed in lets a
  // pseudo-header be counted along with the data.
  for (size_t i = 0; i + 1 < len; i += 2) {
    sum += (static_cast<uint32_t>(data[i]) << 8) | data[i + 1];
  }
  // An odd last byte counts as the high half of a word padded with zero: 0xab adds 0xab00.
  if (len % 2 != 0) sum += static_cast<uint32_t>(data[len - 1]) << 8;
  return sum;
}

// Folding can itself carry, hence a loop: 0x1ffff becomes 0x10000, then 1, and the result is
// 0xfffe.
uint16_t FoldChecksum(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Ethernet II + IPv4 around an already built transport segment, whose
// checksum (at checksum_at within it) is filled in over the pseudo-header.
Bytes Ipv4Frame(const Endpoint& src, const Endpoint& dst, uint8_t protocol,
                Bytes segment, size_t checksum_at, uint16_t ip_id) {
  const uint32_t src_ip = ParseIpv4(src.ip);
  const uint32_t dst_ip = ParseIpv4(dst.ip);

  // The pseudo-header is never stored; its fields are added as 16-bit words, whose order does not
  // affect the sum.
  uint32_t pseudo = 0;
  pseudo += src_ip >> 16;
  pseudo += src_ip & 0xffff;
  pseudo += dst_ip >> 16;
  pseudo += dst_ip & 0xffff;
  pseudo += protocol;
  pseudo += static_cast<uint32_t>(segment.size());
  // The segment's own checksum field must still be zero here, because it is part of the sum.
  uint16_t sum = FoldChecksum(SumWords(segment.data(), segment.size(), pseudo));
  if (protocol == kProtoUdp && sum == 0) sum = 0xffff;  // 0 means "none"
  Set16(&segment, checksum_at, sum);

  Bytes frame(kEthernetHeader, kEthernetHeader + sizeof kEthernetHeader);

  const size_t ip_start = frame.size();
  frame.push_back(0x45);  // version 4, 20-byte header
  frame.push_back(0);     // DSCP/ECN
  // The total length counts the 20-byte header, so a segment of up to 65515 bytes fits the field.
  Put16(&frame, static_cast<uint16_t>(20 + segment.size()));
  Put16(&frame, ip_id);
  Put16(&frame, 0);  // flags, fragment offset
  frame.push_back(64);
  frame.push_back(protocol);
  Put16(&frame, 0);  // header checksum, below
  Put32(&frame, src_ip);
  Put32(&frame, dst_ip);
  // Done once the addresses are in place, since the header checksum covers them.
  Set16(&frame, ip_start + 10,
        FoldChecksum(SumWords(frame.data() + ip_start, 20, 0)));

  frame.insert(frame.end(), segment.begin(), segment.end());
  return frame;
}

}  // namespace

// The piece goes straight after the IP header, so a transport header must already be part of the
// fragmented data.
Bytes Ipv4Fragment(const std::string& src, const std::string& dst,
                   uint8_t protocol, uint16_t id, uint16_t offset, bool more,
                   const Bytes& piece) {
  Bytes frame = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
  frame.push_back(0x45);
  frame.push_back(0);
  Put16(&frame, static_cast<uint16_t>(20 + piece.size()));
  Put16(&frame, id);
  // The field counts units of 8 bytes, so offset should be a multiple of 8: 1480 with more set
  // gives 0x2000 | 185, or 0x20b9.
  Put16(&frame, static_cast<uint16_t>((more ? 0x2000 : 0) | offset / 8));
  frame.push_back(64);
  frame.push_back(protocol);
  Put16(&frame, 0);
  in_addr a{};
  inet_pton(AF_INET, src.c_str(), &a);
  // Points into a, so after the second inet_pton the same pointer reads the destination.
  const auto* s = reinterpret_cast<const uint8_t*>(&a.s_addr);
  frame.insert(frame.end(), s, s + 4);
  inet_pton(AF_INET, dst.c_str(), &a);
  frame.insert(frame.end(), s, s + 4);
  frame.insert(frame.end(), piece.begin(), piece.end());
  return frame;
}

void Put16(Bytes* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void Put32(Bytes* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}

Bytes TcpFrame(const Endpoint& src, const Endpoint& dst, uint32_t seq,
               uint32_t ack, uint8_t flags, const Bytes& payload,
               uint16_t ip_id) {
  Bytes segment;
  Put16(&segment, src.port);
  Put16(&segment, dst.port);
  Put32(&segment, seq);
  Put32(&segment, ack);
  segment.push_back(5 << 4);  // 20-byte header
  segment.push_back(flags);
  Put16(&segment, 65535);  // window
  Put16(&segment, 0);      // checksum
  Put16(&segment, 0);      // urgent pointer
  segment.insert(segment.end(), payload.begin(), payload.end());
  // The checksum follows 16 bytes of ports, sequence numbers, header length, flags and window.
  return Ipv4Frame(src, dst, kProtoTcp, std::move(segment), 16, ip_id);
}

Bytes UdpFrame(const Endpoint& src, const Endpoint& dst, const Bytes& payload,
               uint16_t ip_id) {
  Bytes segment;
  Put16(&segment, src.port);
  Put16(&segment, dst.port);
  // The UDP length includes its own 8-byte header.
  Put16(&segment, static_cast<uint16_t>(8 + payload.size()));
  Put16(&segment, 0);  // checksum
  segment.insert(segment.end(), payload.begin(), payload.end());
  return Ipv4Frame(src, dst, kProtoUdp, std::move(segment), 6, ip_id);
}

// Writes seven bits per byte, lowest first, with the top bit set on all but the last: 300 gives
// 0xac 0x02. The body runs before the test, so 0 still yields one byte.
Bytes Varint(uint64_t value) {
  Bytes out;
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    out.push_back(value != 0 ? byte | 0x80 : byte);
  } while (value != 0);
  return out;
}

// Puts the message size in front as four big-endian bytes, which do not count themselves.
Bytes LengthPrefixed(const Bytes& message) {
  Bytes out;
  Put32(&out, static_cast<uint32_t>(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Bytes VarintPrefixed(const Bytes& message) {
  Bytes out = Varint(message.size());
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

TcpConversation::TcpConversation(Endpoint client, Endpoint server,
                                 uint32_t client_isn, uint32_t server_isn)
    : client_(std::move(client)),
      server_(std::move(server)),
      client_seq_(client_isn),
      server_seq_(server_isn) {}

// Call this before sending data, so that both sides' sequence numbers have moved past their
// initial values.
std::vector<Bytes> TcpConversation::Handshake() {
  std::vector<Bytes> frames;
  frames.push_back(
      TcpFrame(client_, server_, client_seq_, 0, kSyn, {}, ip_id_++));
  // A SYN takes up one sequence number although it carries no data; the closing ACK takes none.
  ++client_seq_;
  frames.push_back(TcpFrame(server_, client_, server_seq_, client_seq_,
                            kSyn | kAck, {}, ip_id_++));
  ++server_seq_;
  frames.push_back(
      TcpFrame(client_, server_, client_seq_, server_seq_, kAck, {}, ip_id_++));
  return frames;
}

Bytes TcpConversation::ClientSends(const Bytes& payload) {
  Bytes frame = ClientSegmentAt(client_seq_, payload);
  // Unsigned arithmetic wraps past 2^32 - 1 to 0, as TCP sequence numbers do.
  client_seq_ += static_cast<uint32_t>(payload.size());
  return frame;
}

Bytes TcpConversation::ServerSends(const Bytes& payload) {
  // Acknowledges everything ClientSends has produced so far.
  Bytes frame = TcpFrame(server_, client_, server_seq_, client_seq_,
                         kPsh | kAck, payload, ip_id_++);
  server_seq_ += static_cast<uint32_t>(payload.size());
  return frame;
}

// Leaves client_seq_ alone, so a test can repeat a segment, leave a gap or send out of order
// without disturbing later ClientSends calls. The IP id still advances.
Bytes TcpConversation::ClientSegmentAt(uint32_t seq, const Bytes& payload) {
  return TcpFrame(client_, server_, seq, server_seq_, kPsh | kAck, payload,
                  ip_id_++);
}

}  // namespace test_support
