#include "host/lib/packet.h"

#include <cstring>
#include <utility>

#include "host/lib/proto_node.h"
#include "host/lib/settings.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

Packet::Packet(uint32_t number, int64_t ts_sec, int32_t ts_nsec,
               const guint8* data, guint caplen, guint wirelen,
               bool build_tree, Arena* arena)
    : Packet(number, ts_sec, ts_nsec, data, caplen, wirelen, build_tree,
             nullptr, arena) {}

Packet::Packet(uint32_t number, int64_t ts_sec, int32_t ts_nsec,
               const guint8* data, guint caplen, guint wirelen,
               bool build_tree, PacketStorage* storage)
    : Packet(number, ts_sec, ts_nsec, data, caplen, wirelen, build_tree,
             storage, &storage->arena) {}

Packet::Packet(uint32_t number, int64_t ts_sec, int32_t ts_nsec,
               const guint8* data, guint caplen, guint wirelen,
               bool build_tree, PacketStorage* storage, Arena* arena)
    : number_(number),
      ts_sec_(ts_sec),
      ts_nsec_(ts_nsec),
      caplen_(caplen),
      wirelen_(wirelen),
      storage_(storage != nullptr ? *storage : own_storage_.emplace()),
      arena_(arena != nullptr ? *arena : storage_.arena),
      shared_arena_(arena != nullptr),
      item_limit_(GlobalSettings().max_tree_items) {
  memset(&pinfo_, 0, sizeof pinfo_);
  column_info& columns = storage_.columns;
  for (std::string& text : columns.text) text.clear();
  columns.filling = true;
  columns.deferred_info = DeferredText();
  columns.protocol_name = nullptr;
  pinfo_.cinfo = &columns;
  pinfo_.fd_num = number;
  pinfo_.frame_len = wirelen;
  pinfo_.frame_caplen = caplen;
  storage_.messages.clear();
  // Source 0 is the frame in every packet: a storage's keeps its name
  // from one packet to the next.
  std::vector<DataSource>& sources = storage_.sources;
  if (sources.size() != 1) {
    sources.clear();
    sources.push_back(DataSource{"Frame", nullptr, 0});
  }
  sources[0].data = data;
  sources[0].length = caplen;
  frame_tvb_ = NewTvb(this, 0, 0, data, caplen, wirelen);
  if (build_tree) {
    tree_ = arena_.New<proto_node>();
    tree_->packet = this;
    tree_->ett = -1;
  }
}

Packet::~Packet() {
  if (shared_arena_) arena_.Reset();
  storage_.sources.resize(1);
  storage_.sources[0].data = nullptr;
  storage_.sources[0].length = 0;
  storage_.owned.clear();
  storage_.messages.clear();
}

tvbuff_t* Packet::AddDataSource(const char* name, const guint8* bytes,
                                guint length) {
  auto* copy = static_cast<guint8*>(arena_.Allocate(length));
  if (length > 0) memcpy(copy, bytes, length);
  return AddSource(name, copy, length);
}

tvbuff_t* Packet::AddDataSource(const char* name,
                                std::vector<guint8>&& bytes) {
  // Moving a vector keeps its heap block, so the pointers held by earlier sources stay valid even
  // when owned grows and moves its elements.
  storage_.owned.push_back(std::move(bytes));
  const std::vector<guint8>& kept = storage_.owned.back();
  return AddSource(name, kept.data(), static_cast<guint>(kept.size()));
}

tvbuff_t* Packet::AddSource(const char* name, const guint8* data,
                            guint length) {
  // The size before the push is the new index: the first source added after the frame gets 1.
  int index = static_cast<int>(storage_.sources.size());
  storage_.sources.push_back(DataSource{name, data, length});
  return NewTvb(this, index, 0, data, length, length);
}

}  // namespace host
