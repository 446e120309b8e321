// The TCP header: its item, the Info column, and the segment's way into
// the connection's stream.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "epan/column-utils.h"
#include "epan/proto.h"
#include "host/lib/column_slot.h"
#include "host/lib/dissector_table.h"
#include "host/lib/dissectors/builtin.h"
#include "host/lib/dissectors/tcp_pdu_framer.h"
#include "host/lib/dissectors/tcp_stream.h"
#include "host/lib/dissectors/tcp_stream_numbers.h"
#include "host/lib/text_append.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

int proto_tcp = -1;
int hf_srcport = -1;
int hf_dstport = -1;
int hf_stream = -1;
int hf_seq = -1;
int hf_ack = -1;
int hf_hdr_len = -1;
int hf_flags = -1;
int hf_window = -1;
int hf_len = -1;
int ett_tcp = -1;

// The fixed fields in the machine's byte order, with header_length already turned into bytes. The
// sequence numbers are the raw ones; the relative ones are worked out later and passed beside
// this.
struct Header {
  guint16 src_port;
  guint16 dst_port;
  uint32_t seq;
  uint32_t ack;
  guint header_length;
  guint16 flags;  // the nine flag bits, NS highest
  guint16 window;
};

// The Info text of a segment: at most 113 characters, every flag set.
using InfoText = ShortText<128>;

// "PSH, ACK": the flags set, in the order the analyser lists them, or
// "<None>"; at most 42 characters, every flag set.
using FlagText = ShortText<48>;

FlagText MakeFlagText(guint16 flags) {
  static const struct {
    guint16 bit;
    char name[4];
    size_t length;
  } kNames[] = {{0x001, "FIN", 3}, {0x002, "SYN", 3}, {0x004, "RST", 3},
                {0x008, "PSH", 3}, {0x010, "ACK", 3}, {0x020, "URG", 3},
                {0x040, "ECN", 3}, {0x080, "CWR", 3}, {0x100, "NS", 2}};
  FlagText text;
  bool first = true;
  for (const auto& flag : kNames) {
    if ((flags & flag.bit) == 0) continue;
    if (!first) text.Literal(", ");
    first = false;
    text.Append(flag.name, flag.length);
  }
  if (first) text.Literal("<None>");
  return text;
}

// The text of each of the 512 combinations of the nine flags, made once:
// every segment's Info shows its flags.
const FlagText& FlagsText(guint16 flags) {
  static const std::vector<FlagText> texts = [] {
    std::vector<FlagText> all;
    for (guint16 bits = 0; bits < 512; ++bits) all.push_back(MakeFlagText(bits));
    return all;
  }();
  return texts[flags & 0x1ffu];
}

// "%u > %u [%s] Seq=%u Ack=%u Win=%u Len=%u", the Ack when it is set,
// from the facts SetInfo defers.
void WriteInfo(const DeferredText& deferred, std::string* info) {
  const uint32_t* facts = deferred.facts;
  const guint16 flags = static_cast<guint16>(facts[2]);
  InfoText text;
  text.Decimal(facts[0]);
  text.Literal(" > ");
  text.Decimal(facts[1]);
  text.Literal(" [");
  text.Append(FlagsText(flags));
  text.Literal("] Seq=");
  text.Decimal(facts[3]);
  if (flags & kTcpAck) {
    text.Literal(" Ack=");
    text.Decimal(facts[4]);
  }
  text.Literal(" Win=");
  text.Decimal(facts[5]);
  text.Literal(" Len=");
  text.Decimal(facts[6]);
  AssignColumnText(info, text.data(), text.size());
}

// The segment's Info text, written only if it is shown or extended: the
// protocol above usually replaces it with its own.
void SetInfo(packet_info* pinfo, const Header& h, uint32_t rel_seq,
             uint32_t shown_ack, guint length) {
  if (ReplacedColumnSlot(pinfo->cinfo, COL_INFO) == nullptr) return;
  DeferredText& deferred = pinfo->cinfo->deferred_info;
  deferred.write = WriteInfo;
  deferred.facts[0] = h.src_port;
  deferred.facts[1] = h.dst_port;
  deferred.facts[2] = h.flags;
  deferred.facts[3] = rel_seq;
  deferred.facts[4] = shown_ack;
  deferred.facts[5] = h.window;
  deferred.facts[6] = length;
}

proto_tree* AddHeaderItems(tvbuff_t* tvb, proto_tree* tree, const Header& h,
                           int64_t stream, uint32_t rel_seq,
                           uint32_t shown_ack, guint length) {
  // "Transmission Control Protocol, Src Port: %u, Dst Port: %u, Seq: %u,
  // Ack: %u, Len: %u", the Ack when it is set.
  std::string label;
  // Only a tree that is made whole is shown, with its texts.
  if (!tree->packet->FakesItems()) {
    label.reserve(112);
    AppendLiteral("Transmission Control Protocol, Src Port: ", &label);
    AppendDecimal(h.src_port, &label);
    AppendLiteral(", Dst Port: ", &label);
    AppendDecimal(h.dst_port, &label);
    AppendLiteral(", Seq: ", &label);
    AppendDecimal(rel_seq, &label);
    if (h.flags & kTcpAck) {
      AppendLiteral(", Ack: ", &label);
      AppendDecimal(shown_ack, &label);
    }
    AppendLiteral(", Len: ", &label);
    AppendDecimal(length, &label);
  }
  proto_item* item = proto_tree_add_protocol_format(
      tree, proto_tcp, tvb, 0, h.header_length, "%s", label.c_str());
  proto_tree* sub = proto_item_add_subtree(item, ett_tcp);
  proto_tree_add_uint(sub, hf_srcport, tvb, 0, 2, h.src_port);
  proto_tree_add_uint(sub, hf_dstport, tvb, 2, 2, h.dst_port);
  if (stream >= 0)
    proto_tree_add_uint(sub, hf_stream, tvb, 0, 0, static_cast<guint32>(stream));
  proto_tree_add_uint(sub, hf_seq, tvb, 4, 4, rel_seq);
  if (h.flags & kTcpAck) proto_tree_add_uint(sub, hf_ack, tvb, 8, 4, shown_ack);
  proto_tree_add_uint(sub, hf_hdr_len, tvb, 12, 1, h.header_length);
  proto_tree_add_uint(sub, hf_flags, tvb, 12, 2, h.flags);
  proto_tree_add_uint(sub, hf_window, tvb, 14, 2, h.window);
  proto_tree_add_uint(sub, hf_len, tvb, 0, 0, length);
  return sub;
}

Header ReadHeader(tvbuff_t* tvb) {
  Header h;
  // The last field read is the window in bytes 14 and 15, so 16 bytes are enough; the checksum and
  // urgent pointer are not used.
  if (tvb->length >= 16) {
    // All of the fixed fields are there: read in place.
    const guint8* p = tvb->data;
    h.src_port = LoadBe16(p);
    h.dst_port = LoadBe16(p + 2);
    h.seq = LoadBe32(p + 4);
    h.ack = LoadBe32(p + 8);
    // The upper half of the byte counts 4-byte words: 0x50 gives 20, and the most it can give is
    // 60.
    h.header_length = (p[12] >> 4) * 4;
    // The mask drops the header length and reserved bits: 0x5018 leaves 0x018, PSH and ACK.
    h.flags = LoadBe16(p + 12) & 0x01ffu;
    h.window = LoadBe16(p + 14);
    return h;
  }
  // A cut header raises the error of the first field it lacks.
  h.src_port = tvb_get_ntohs(tvb, 0);
  h.dst_port = tvb_get_ntohs(tvb, 2);
  h.seq = tvb_get_ntohl(tvb, 4);
  h.ack = tvb_get_ntohl(tvb, 8);
  h.header_length = (tvb_get_guint8(tvb, 12) >> 4) * 4;
  h.flags = tvb_get_ntohs(tvb, 12) & 0x01ffu;
  h.window = tvb_get_ntohs(tvb, 14);
  return h;
}

}  // namespace

void DissectTcp(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  SetColumnLiteral(pinfo->cinfo, COL_PROTOCOL, "TCP");
  Header h = ReadHeader(tvb);
  if (h.header_length < 20) {
    proto_tree_add_protocol_format(
        tree, proto_tcp, tvb, 0, 20,
        "Transmission Control Protocol, Src Port: %u, Dst Port: %u, bogus "
        "header length %u",
        h.src_port, h.dst_port, h.header_length);
    AddMalformedItem(tvb, pinfo, tree, "TCP");
    return;
  }
  tvb_ensure_bytes_exist(tvb, 0, h.header_length);
  tvbuff_t* payload = tvb_new_subset_remaining(tvb, h.header_length);
  guint length = tvb_reported_length(payload);

  // The reader of a parallel run only learns which connection this is:
  // the worker of its flow follows the stream.
  Packet* packet = tvb->packet;
  packet->NoteTcpSegment(h.src_port, h.dst_port, length);
  int direction;
  const TcpConnectionKey key = MakeTcpConnectionKey(
      packet->ip_addresses(), h.src_port, h.dst_port, &direction);
  // The reading process numbers the connections; a worker is told.
  if (packet->pass() == FramePass::kRoute) {
    packet->set_tcp_stream(
        NumberTcpStream(key, direction, h.flags, h.seq, nullptr));
    return;
  }
  TcpConnection* connection =
      FindTcpConnection(key, direction, h.src_port, h.dst_port);
  if (packet->pass() != FramePass::kReplay) {
    packet->set_tcp_stream(NumberTcpStream(key, direction, h.flags, h.seq,
                                           &connection->stream_hint));
  }
  TcpSegment segment{h.seq, h.ack, static_cast<guint8>(h.flags), payload};
  TrackTcpSequence(connection, direction, segment);
  const tcp_flow& flow = connection->flows[direction];
  const tcp_flow& peer = connection->flows[1 - direction];
  uint32_t rel_seq = h.seq - flow.base_seq;
  uint32_t shown_ack = peer.base_known ? h.ack - peer.base_seq : h.ack;

  SetInfo(pinfo, h, rel_seq, shown_ack, length);
  proto_tree* tcp_tree = nullptr;
  if (proto_field_is_referenced(tree, proto_tcp)) {
    tcp_tree = AddHeaderItems(tvb, tree, h, packet->tcp_stream(), rel_seq,
                              shown_ack, length);
  }
  DeliverTcpPayload(connection, direction, segment, pinfo, tree, tcp_tree);
}

void RegisterTcp() {
  static hf_register_info hf[] = {
      {&hf_srcport,
       {"Source Port", "tcp.srcport", FT_UINT16, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_dstport,
       {"Destination Port", "tcp.dstport", FT_UINT16, BASE_DEC, nullptr, 0,
        nullptr, HFILL}},
      {&hf_stream,
       {"Stream index", "tcp.stream", FT_UINT32, BASE_DEC, nullptr, 0,
        "The connection's index in the capture, from 0 in the order first seen",
        HFILL}},
      {&hf_seq,
       {"Sequence number", "tcp.seq", FT_UINT32, BASE_DEC, nullptr, 0,
        "Relative to the first sequence number of the direction", HFILL}},
      {&hf_ack,
       {"Acknowledgment number", "tcp.ack", FT_UINT32, BASE_DEC, nullptr, 0,
        "Relative to the other direction's first sequence number", HFILL}},
      {&hf_hdr_len,
       {"Header Length", "tcp.hdr_len", FT_UINT8, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
      {&hf_flags,
       {"Flags", "tcp.flags", FT_UINT16, BASE_HEX, nullptr, 0, nullptr, HFILL}},
      {&hf_window,
       {"Window size value", "tcp.window_size_value", FT_UINT16, BASE_DEC,
        nullptr, 0, nullptr, HFILL}},
      {&hf_len,
       {"TCP Segment Len", "tcp.len", FT_UINT32, BASE_DEC, nullptr, 0, nullptr,
        HFILL}},
  };
  static gint* ett[] = {&ett_tcp};
  proto_tcp =
      proto_register_protocol("Transmission Control Protocol", "TCP", "tcp");
  proto_register_field_array(proto_tcp, hf, G_N_ELEMENTS(hf));
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
  RegisterTcpStreamFields(proto_tcp);
  RegisterTcpFramerFields(proto_tcp);
}

}  // namespace host
