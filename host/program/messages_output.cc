#include "host/program/messages_output.h"

#include "host/filter/display_filter.h"
#include "host/lib/dissectors/address_text.h"
#include "host/lib/text_append.h"
#include "host/program/json_output.h"

namespace host {

namespace {

void AppendAddress(int family, const guint8* bytes, std::string* out) {
  char text[kAddressTextSize];
  if (family == 4) {
    AppendJsonString(text, FormatIpv4(bytes, text), out);
  } else if (family == 6) {
    FormatIpv6(bytes, text);
    AppendJsonString(std::string(text), out);
  } else {
    AppendLiteral("null", out);
  }
}

template <size_t N>
void AppendKey(const char (&key)[N], const char* text, std::string* out) {
  AppendLiteral(key, out);
  if (text == nullptr) {
    AppendLiteral("null", out);
  } else {
    AppendJsonString(text, std::char_traits<char>::length(text), out);
  }
}

}  // namespace

void MessagesPrinter::AppendPacket(const Packet& packet, std::string* out) {
  const std::vector<MessageRecord>& messages = packet.messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (filter_ != nullptr) {
      others_.clear();
      for (size_t j = 0; j < messages.size(); ++j) {
        if (j != i) others_.push_back(messages[j].item);
      }
      if (!filter_->MatchesWithout(packet.root(), others_)) continue;
    }
    AppendMessage(packet, i, out);
  }
}

void MessagesPrinter::AppendMessage(const Packet& packet, size_t index,
                                    std::string* out) {
  const MessageRecord& record = packet.messages()[index];
  AppendFrameAndTime(packet, out);
  const IpAddresses& addresses = packet.ip_addresses();
  AppendLiteral(", \"src\": ", out);
  AppendAddress(addresses.family, addresses.src, out);
  AppendLiteral(", \"dst\": ", out);
  AppendAddress(addresses.family, addresses.dst, out);
  const bool tcp = record.transport == PT_TCP;
  const bool udp = record.transport == PT_UDP;
  if (tcp || udp) {
    AppendLiteral(", \"srcport\": ", out);
    AppendDecimal(record.src_port, out);
    AppendLiteral(", \"dstport\": ", out);
    AppendDecimal(record.dst_port, out);
    if (tcp) {
      AppendLiteral(", \"transport\": \"tcp\"", out);
    } else {
      AppendLiteral(", \"transport\": \"udp\"", out);
    }
  }
  if (tcp && packet.tcp_stream() >= 0) {
    AppendLiteral(", \"stream\": ", out);
    AppendDecimal(packet.tcp_stream(), out);
  }
  AppendLiteral(", \"index\": ", out);
  AppendDecimal(index, out);
  AppendKey(", \"type\": ", record.type, out);
  const proto_node* item = record.item;
  const std::vector<DataSource>& sources = packet.sources();
  const bool known_source =
      item->source >= 0 && static_cast<size_t>(item->source) < sources.size();
  AppendLiteral(", \"source\": ", out);
  if (known_source) {
    AppendJsonString(sources[static_cast<size_t>(item->source)].name, out);
  } else {
    AppendLiteral("null", out);
  }
  AppendLiteral(", \"offset\": ", out);
  AppendDecimal(item->pos, out);
  AppendLiteral(", \"length\": ", out);
  AppendDecimal(item->length, out);
  if (record.method != nullptr) AppendKey(", \"method\": ", record.method, out);
  AppendLiteral(", \"message\": ", out);
  if (record.json != nullptr) {
    out->append(record.json, record.json_length);
  } else {
    AppendLiteral("null", out);
    AppendKey(", \"error\": ", record.error, out);
  }
  AppendLiteral("}\n", out);
}

}  // namespace host
