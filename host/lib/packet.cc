#include "host/lib/packet.h"

#include <cstring>

#include "host/lib/proto_node.h"
#include "host/lib/settings.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

Packet::Packet(uint32_t number, int64_t ts_sec, int32_t ts_nsec,
               const guint8* data, guint caplen, guint wirelen,
               bool build_tree, Arena* arena)
    : number_(number),
      ts_sec_(ts_sec),
      ts_nsec_(ts_nsec),
      caplen_(caplen),
      wirelen_(wirelen),
      arena_(arena != nullptr ? *arena : own_arena_),
      shared_arena_(arena != nullptr),
      item_limit_(GlobalSettings().max_tree_items) {
  memset(&pinfo_, 0, sizeof pinfo_);
  pinfo_.cinfo = &cinfo_;
  pinfo_.fd_num = number;
  pinfo_.frame_len = wirelen;
  pinfo_.frame_caplen = caplen;
  sources_.push_back(DataSource{"Frame", data, caplen});
  frame_tvb_ = NewTvb(this, 0, 0, data, caplen, wirelen);
  if (build_tree) {
    tree_ = arena_.New<proto_node>();
    tree_->packet = this;
    tree_->ett = -1;
  }
}

Packet::~Packet() {
  if (shared_arena_) arena_.Reset();
}

tvbuff_t* Packet::AddDataSource(const char* name, const guint8* bytes,
                                guint length) {
  auto* copy = static_cast<guint8*>(arena_.Allocate(length));
  if (length > 0) memcpy(copy, bytes, length);
  int index = static_cast<int>(sources_.size());
  sources_.push_back(DataSource{name, copy, length});
  return NewTvb(this, index, 0, copy, length, length);
}

}  // namespace host
