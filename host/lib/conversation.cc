// Conversations: dissectors' data per TCP connection, found through the
// flow the TCP dissector puts in the packet info.
#include "host/lib/conversation.h"

#include "epan/conversation.h"
#include "host/lib/dissectors/tcp_flow.h"

void conversation::Clear() {
  // Moved out first: a destroy routine must not meet a half-cleared list.
  std::vector<Entry> gone;
  gone.swap(entries);
  held = 0;
  for (const Entry& entry : gone) {
    if (entry.destroy != nullptr) entry.destroy(entry.data);
  }
}

namespace {

conversation::Entry* FindEntry(const conversation_t* conv, int proto) {
  if (conv == nullptr) return nullptr;
  auto* entries = const_cast<std::vector<conversation::Entry>*>(&conv->entries);
  for (conversation::Entry& entry : *entries) {
    if (entry.proto == proto) return &entry;
  }
  return nullptr;
}

}  // namespace

conversation_t* find_or_create_conversation(packet_info* pinfo) {
  if (pinfo == nullptr || pinfo->tcp_flow == nullptr) return nullptr;
  return pinfo->tcp_flow->conversation_data;
}

void* conversation_get_proto_data(const conversation_t* conv, int proto) {
  const conversation::Entry* entry = FindEntry(conv, proto);
  return entry != nullptr ? entry->data : nullptr;
}

void conversation_add_proto_data_full(conversation_t* conv, int proto,
                                      void* proto_data,
                                      GDestroyNotify destroy) {
  if (conv == nullptr) return;
  conversation::Entry* entry = FindEntry(conv, proto);
  if (entry == nullptr) {
    conv->entries.push_back(conversation::Entry{proto, proto_data, destroy, 0});
    return;
  }
  void* old = entry->data;
  GDestroyNotify old_destroy = entry->destroy;
  entry->data = proto_data;
  entry->destroy = destroy;
  if (old != proto_data && old_destroy != nullptr) old_destroy(old);
}

void conversation_set_held_bytes(conversation_t* conv, int proto, gsize bytes) {
  conversation::Entry* entry = FindEntry(conv, proto);
  if (entry == nullptr) return;
  conv->held += bytes;
  conv->held -= entry->held;
  entry->held = bytes;
}
