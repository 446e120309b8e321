// The calls by which dissectors name the messages of a packet for the
// outputs that write a line per message.
#include <cstring>

#include "epan/proto.h"
#include "host/lib/message_record.h"
#include "host/lib/packet.h"
#include "host/lib/settings.h"

namespace {

const char* Copy(host::Arena& arena, const char* text) {
  return text == nullptr ? nullptr : arena.CopyString(text, strlen(text));
}

}  // namespace

gboolean proto_message_records_wanted(void) {
  return host::GlobalSettings().message_records ? TRUE : FALSE;
}

gboolean proto_message_records_only(void) {
  const host::Settings& settings = host::GlobalSettings();
  return settings.message_records && settings.message_records_only ? TRUE
                                                                    : FALSE;
}

void proto_item_set_message_record(proto_item* pi, const char* type_name,
                                   const char* json, gsize json_length,
                                   const char* error, const char* method) {
  if (pi == nullptr || pi->packet == nullptr) return;
  host::Packet& packet = *pi->packet;
  host::Arena& arena = packet.arena();
  host::MessageRecord record;
  record.item = pi;
  record.type = Copy(arena, type_name);
  record.json = json == nullptr ? nullptr : arena.CopyString(json, json_length);
  record.json_length = json == nullptr ? 0 : json_length;
  record.error = Copy(arena, error);
  record.method = Copy(arena, method);
  const packet_info* pinfo = packet.pinfo();
  record.transport = pinfo->ptype;
  record.src_port = pinfo->srcport;
  record.dst_port = pinfo->destport;
  packet.AddMessage(record);
}
