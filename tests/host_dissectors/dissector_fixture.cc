#include "tests/host_dissectors/dissector_fixture.h"

#include <arpa/inet.h>

#include "epan/column-utils.h"
#include "epan/dissectors/packet-tcp.h"
#include "epan/packet.h"
#include "epan/proto.h"
#include "host/lib/epan.h"
#include "host/lib/packet.h"
#include "host/lib/proto_text.h"
#include "host/lib/settings.h"
#include "host/lib/tvbuff_impl.h"

namespace dissector_test {

using test_support::Put16;

namespace {

int proto_test = -1;
int proto_other = -1;
int hf_pdu = -1;
// Read each time DissectTest runs, so a change applies from the next call on; SetUp turns it back
// on.
bool desegment = true;

std::vector<RecordedPdu>& Recorded() {
  static std::vector<RecordedPdu> recorded;
  return recorded;
}

// The prefix does not count its own 4 bytes: a prefix of 6 means a PDU of 10.
guint GetPduLen(packet_info*, tvbuff_t* tvb, int offset) {
  return tvb_get_ntohl(tvb, offset) + 4;
}

void DissectTestPdu(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  const guint8* bytes = tvb_get_ptr(tvb, 0, -1);
  RecordedPdu pdu{pinfo->fd_num, pinfo->current_proto,
                  tvb->packet->sources()[tvb->source].name,
                  Bytes(bytes, bytes + tvb_length(tvb)),
                  tvb_reported_length(tvb)};
  // Recorded before the reads below, which may throw, so a PDU that ends in a bounds error still
  // shows up in pdus().
  Recorded().push_back(pdu);
  proto_tree_add_none_format(tree, hf_pdu, tvb, 0, -1, "Test PDU (%u bytes)",
                             tvb_reported_length(tvb));
  // Reading as much as the prefix claims, as a real protocol would, makes
  // a PDU cut short end in a bounds error.
  tvb_get_ptr(tvb, 0, static_cast<gint>(tvb_get_ntohl(tvb, 0) + 4));
  // A marker in the first byte after the prefix asks for a read one past the last reported byte,
  // which lets a test provoke a bounds error inside a complete PDU.
  if (tvb_length(tvb) > 4 && tvb_get_guint8(tvb, 4) == kReadPastEnd) {
    tvb_get_guint8(tvb, tvb_reported_length(tvb));
  }
}

// The varint at offset of tvb: its size, 0 when the bytes end inside it,
// -1 past 5 bytes.
int ReadVarint(tvbuff_t* tvb, int offset, guint64* value) {
  *value = 0;
  for (int i = 0; i < 5; ++i) {
    if (tvb_length_remaining(tvb, offset + i) <= 0) return 0;
    const guint8 byte = tvb_get_guint8(tvb, offset + i);
    *value |= guint64{byte & 0x7fu} << (7 * i);
    if (!(byte & 0x80)) return i + 1;
  }
  return -1;
}

guint GetVarintPduLen(packet_info*, tvbuff_t* tvb, int offset) {
  guint64 length;
  const int size = ReadVarint(tvb, offset, &length);
  if (size == 0) return TCP_PDU_LEN_NEED_MORE;
  if (size < 0 || length + static_cast<guint64>(size) >= G_MAXUINT32) return 0;
  return static_cast<guint>(length) + static_cast<guint>(size);
}

gboolean IsVarintPdu(packet_info*, tvbuff_t* tvb) {
  guint64 length;
  const int size = ReadVarint(tvb, 0, &length);
  return size > 0 && (length == 0 || tvb_get_guint8(tvb, size) != kNoStart);
}

void DissectVarintPdu(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  const guint8* bytes = tvb_get_ptr(tvb, 0, -1);
  Recorded().push_back(RecordedPdu{pinfo->fd_num, pinfo->current_proto,
                                   tvb->packet->sources()[tvb->source].name,
                                   Bytes(bytes, bytes + tvb_length(tvb)),
                                   tvb_reported_length(tvb)});
  proto_tree_add_none_format(tree, hf_pdu, tvb, 0, -1, "Test PDU (%u bytes)",
                             tvb_reported_length(tvb));
}

void DissectVarintTest(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  col_set_str(pinfo->cinfo, COL_PROTOCOL, pinfo->current_proto);
  tcp_dissect_pdus_checked(tvb, pinfo, tree, TRUE, 1, GetVarintPduLen,
                           DissectVarintPdu, IsVarintPdu);
}

void DissectTest(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  // Both test protocols share this routine, so the name comes from the packet and not from a
  // constant.
  col_set_str(pinfo->cinfo, COL_PROTOCOL, pinfo->current_proto);
  tcp_dissect_pdus(tvb, pinfo, tree, desegment, 4, GetPduLen, DissectTestPdu);
}

void RegisterTestProtocols() {
  static bool done = false;
  if (done) return;
  done = true;
  host::EpanInit();
  static hf_register_info hf[] = {
      {&hf_pdu,
       {"Test PDU", "testpdu.pdu", FT_NONE, BASE_NONE, nullptr, 0, nullptr,
        HFILL}},
  };
  proto_test = proto_register_protocol("Test PDUs", "TESTPDU", "testpdu");
  proto_register_field_array(proto_test, hf, G_N_ELEMENTS(hf));
  proto_other = proto_register_protocol("Other test PDUs", "TESTB", "testb");
  dissector_handle_t test = create_dissector_handle(DissectTest, proto_test);
  dissector_add_uint("tcp.port", kTestPort, test);
  dissector_add_uint("udp.port", kTestPort, test);
  dissector_add_uint("tcp.port", kOtherTestPort,
                     create_dissector_handle(DissectTest, proto_other));
  const int proto_varint =
      proto_register_protocol("Varint test PDUs", "TESTVAR", "testvar");
  dissector_add_uint("tcp.port", kVarintTestPort,
                     create_dissector_handle(DissectVarintTest, proto_varint));
}

// Lists each child before its own children, with two spaces per level; the starting node is left
// out. TopLevel and Unindented depend on this indentation.
void CollectLabels(const proto_node* node, int depth, FrameResult* out) {
  for (const proto_node* child = node->first_child; child != nullptr;
       child = child->next) {
    std::string label;
    host::ItemLabel(child, &label);
    out->labels.push_back(std::string(2 * depth, ' ') + label);
    CollectLabels(child, depth + 1, out);
  }
}

std::string Unindented(const std::string& label) {
  size_t start = label.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : label.substr(start);
}

}  // namespace

int FrameResult::Count(const std::string& text) const {
  int n = 0;
  for (const std::string& label : labels) n += Unindented(label) == text;
  return n;
}

// A label shorter than the prefix compares unequal and is not counted; an empty prefix counts
// every label.
int FrameResult::CountPrefix(const std::string& prefix) const {
  int n = 0;
  for (const std::string& label : labels) {
    n += Unindented(label).compare(0, prefix.size(), prefix) == 0;
  }
  return n;
}

std::vector<std::string> FrameResult::TopLevel() const {
  std::vector<std::string> top;
  for (const std::string& label : labels) {
    // An empty label has no indentation to look at and must belong to the top level, since deeper
    // ones start with spaces.
    if (label.empty() || label[0] != ' ') top.push_back(label);
  }
  return top;
}

std::string FrameResult::Dump() const {
  std::string text = "columns: " + protocol + " | " + info + "\n";
  for (const std::string& label : labels) text += label + "\n";
  return text;
}

DissectorTest::DissectorTest()
    : saved_limit_(host::GlobalSettings().reassembly_limit) {}

void DissectorTest::SetUp() {
  RegisterTestProtocols();
  host::ResetCaptureState();
  Recorded().clear();
  desegment = true;
}

void DissectorTest::TearDown() {
  host::GlobalSettings().reassembly_limit = saved_limit_;
}

FrameResult DissectorTest::Dissect(const Bytes& frame, int linktype,
                                   unsigned wirelen, bool build_tree) {
  unsigned caplen = static_cast<unsigned>(frame.size());
  // Each call uses a new frame number, so frames of one test stay distinct in the recorded PDUs. A
  // wirelen of 0 means the frame was captured whole.
  host::Packet packet(next_frame_++, 0, 0, frame.data(), caplen,
                      wirelen != 0 ? wirelen : caplen, build_tree);
  host::DissectFrame(&packet, linktype);
  FrameResult result;
  // The root is null when no tree was built; the labels then stay empty, while sources and columns
  // are still filled.
  if (packet.root() != nullptr) CollectLabels(packet.root(), 0, &result);
  for (const host::DataSource& source : packet.sources()) {
    result.sources.push_back(source.name);
  }
  const column_info* columns = packet.cinfo();
  result.protocol = columns->text[host::kColProtocol];
  result.info = columns->text[host::kColInfo];
  result.source = columns->text[host::kColSource];
  result.destination = columns->text[host::kColDestination];
  result.length = columns->text[host::kColLength];
  return result;
}

// Keeps the first caplen bytes but reports the full size as the wire length. caplen must not
// exceed the size of the frame.
FrameResult DissectorTest::DissectTruncated(const Bytes& frame, size_t caplen) {
  return Dissect(Bytes(frame.begin(), frame.begin() + caplen), 1,
                 static_cast<unsigned>(frame.size()));
}

const std::vector<RecordedPdu>& DissectorTest::pdus() const {
  return Recorded();
}

void DissectorTest::set_desegment(bool on) { desegment = on; }

Bytes Message(size_t n, uint8_t first) {
  Bytes bytes(n);
  // Values wrap at 256: three bytes from 254 are 254, 255 and 0.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

Bytes IpPacket(const Bytes& ethernet_frame) {
  // Drops the 14-byte Ethernet header; the frame must be at least that long.
  return Bytes(ethernet_frame.begin() + 14, ethernet_frame.end());
}

Bytes UdpSegment(uint16_t src_port, uint16_t dst_port, const Bytes& payload) {
  Bytes segment;
  Put16(&segment, src_port);
  Put16(&segment, dst_port);
  // The UDP length includes the 8-byte header, so 5 bytes of payload give 13.
  Put16(&segment, static_cast<uint16_t>(8 + payload.size()));
  Put16(&segment, 0);
  segment.insert(segment.end(), payload.begin(), payload.end());
  return segment;
}

Bytes Ipv6Packet(uint8_t next_header, const Bytes& payload) {
  Bytes packet = {0x60, 0, 0, 0};
  // Unlike the UDP length, this one leaves out the 40-byte fixed header and counts the payload
  // alone.
  Put16(&packet, static_cast<uint16_t>(payload.size()));
  packet.push_back(next_header);
  packet.push_back(64);
  const uint8_t src[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                           0,    0,    0,    0,    0, 0, 0, 1};
  packet.insert(packet.end(), src, src + 16);
  // The destination reuses the first 15 bytes of the source and ends in 2 instead of 1.
  packet.insert(packet.end(), src, src + 15);
  packet.push_back(2);
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

}  // namespace dissector_test
