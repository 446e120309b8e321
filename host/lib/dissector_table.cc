// Port tables and the guard around every dissector call. Tables are few
// (one per transport), so they sit in a short list; each maps a port to
// its handle in a hash table.
#include "host/lib/dissector_table.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "host/lib/diagnostics.h"
#include "host/lib/exceptions.h"
#include "host/lib/host_fields.h"
#include "host/lib/packet.h"
#include "host/lib/proto_node.h"
#include "host/lib/settings.h"
#include "host/lib/tvbuff_impl.h"

struct dissector_handle {
  dissector_t dissector;
  int proto;
  const char* short_name;
  std::vector<int> more_protos;  // others whose fields it adds
};

namespace host {

struct PortTable {
  std::string name;
  std::unordered_map<guint32, dissector_handle_t> ports;
};

namespace {

using Table = PortTable;

// Process-wide and never destroyed: handles and table names are held by
// dissectors and by the registrations list for good.
struct Tables {
  std::vector<std::unique_ptr<Table>> tables;
  std::vector<std::unique_ptr<dissector_handle>> handles;
  std::vector<std::unique_ptr<std::string>> unknown_names;
  std::vector<PortRegistration> registrations;
};

Tables& TheTables() {
  static Tables* tables = new Tables;
  return *tables;
}

Table* FindTable(const char* name) {
  for (const auto& table : TheTables().tables) {
    if (table->name == name) return table.get();
  }
  return nullptr;
}

dissector_handle_t FindPort(const Table& table, guint32 port) {
  auto it = table.ports.find(port);
  return it == table.ports.end() ? nullptr : it->second;
}

// Sets pinfo->current_proto for the length of a call, however it ends.
class CurrentProto {
 public:
  CurrentProto(packet_info* pinfo, const char* name)
      : pinfo_(pinfo), saved_(pinfo->current_proto) {
    pinfo_->current_proto = name;
  }
  ~CurrentProto() { pinfo_->current_proto = saved_; }
  CurrentProto(const CurrentProto&) = delete;
  CurrentProto& operator=(const CurrentProto&) = delete;

 private:
  packet_info* pinfo_;
  const char* saved_;
};

// The item and Info text of a dissector that ran past its buffer.
void AddBoundsErrorItem(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree,
                        const char* proto_short_name, bool short_frame) {
  if (short_frame) {
    tvb->packet->CountShortFrameMark();
    if (tree != nullptr) {
      proto_tree_add_protocol_format(tree, ShortFrameField(), tvb, 0, -1,
                                     "[Short Frame]");
    }
    col_append_str(pinfo->cinfo, COL_INFO, " [Short Frame]");
    return;
  }
  if (tree != nullptr) {
    proto_tree_add_protocol_format(tree, MalformedField(), tvb, 0, -1,
                                   "[Malformed Packet: %s]", proto_short_name);
  }
  col_append_str(pinfo->cinfo, COL_INFO, " [Malformed Packet]");
}

// Only a tree can be full, so tree is never NULL here.
void AddTreeLimitItem(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  tree->packet->AllowOneMoreItem();
  proto_tree_add_protocol_format(
      tree, TreeLimitField(), tvb, 0, -1,
      "[Too many items: the tree of this packet stops at %zu items]",
      GlobalSettings().max_tree_items);
  col_append_str(pinfo->cinfo, COL_INFO, " [Too many items]");
}

}  // namespace

void RegisterDissectorTable(const char* name) {
  if (FindTable(name) != nullptr) return;
  auto table = std::make_unique<Table>();
  table->name = name;
  TheTables().tables.push_back(std::move(table));
}

dissector_handle_t LookupDissector(const char* table, guint32 pattern) {
  const Table* t = FindTable(table);
  return t == nullptr ? nullptr : FindPort(*t, pattern);
}

const PortTable* FindPortTable(const char* name) { return FindTable(name); }

bool TryPorts(const char* table, guint32 port_a, guint32 port_b,
              tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  return TryPorts(FindPortTable(table), port_a, port_b, tvb, pinfo, tree);
}

bool TryPorts(const PortTable* t, guint32 port_a, guint32 port_b,
              tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  if (t == nullptr) return false;
  guint32 low = port_a < port_b ? port_a : port_b;
  guint32 high = port_a < port_b ? port_b : port_a;
  dissector_handle_t handle = FindPort(*t, low);
  if (handle == nullptr && high != low) handle = FindPort(*t, high);
  if (handle == nullptr) return false;
  CallDissector(handle, tvb, pinfo, tree);
  return true;
}

void CallDissector(dissector_handle_t handle, tvbuff_t* tvb,
                   packet_info* pinfo, proto_tree* tree) {
  // A dissector whose items nothing reads is asked for no tree; the
  // guard's items still go in the caller's.
  bool wanted = tree == nullptr || tree->packet->TreeWanted(handle->proto);
  for (size_t i = 0; !wanted && i < handle->more_protos.size(); ++i) {
    wanted = tree->packet->TreeWanted(handle->more_protos[i]);
  }
  proto_tree* its_tree = wanted ? tree : nullptr;
  CallGuarded(handle->dissector, handle->short_name, tvb, pinfo, tree, its_tree);
}

void CallGuarded(dissector_t fn, const char* proto_short_name, tvbuff_t* tvb,
                 packet_info* pinfo, proto_tree* tree) {
  CallGuarded(fn, proto_short_name, tvb, pinfo, tree, tree);
}

// Only bounds errors and a full tree are part of the interface; anything
// else a dissector throws is a bug and goes on to the caller.
void CallGuarded(dissector_t fn, const char* proto_short_name, tvbuff_t* tvb,
                 packet_info* pinfo, proto_tree* tree, proto_tree* fn_tree) {
  CurrentProto scope(pinfo, proto_short_name);
  try {
    fn(tvb, pinfo, fn_tree);
  } catch (const BoundsError& e) {
    AddBoundsErrorItem(tvb, pinfo, tree, proto_short_name, e.short_frame());
  } catch (const TreeLimitError&) {
    AddTreeLimitItem(tvb, pinfo, tree);
  }
}

void AddMalformedItem(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree,
                      const char* proto_short_name) {
  AddBoundsErrorItem(tvb, pinfo, tree, proto_short_name, false);
}

// A tree its dissector filled already holds the note that says so.
void AddShortFrameItem(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree) {
  if (tree != nullptr && tree->packet->tree_full()) tree = nullptr;
  AddBoundsErrorItem(tvb, pinfo, tree, nullptr, true);
}

const std::vector<PortRegistration>& PortRegistrations() {
  return TheTables().registrations;
}

}  // namespace host

dissector_handle_t create_dissector_handle(dissector_t dissector, int proto) {
  auto handle = std::make_unique<dissector_handle>();
  handle->dissector = dissector;
  handle->proto = proto;
  handle->short_name = proto_get_protocol_short_name(proto);
  dissector_handle_t result = handle.get();
  host::TheTables().handles.push_back(std::move(handle));
  return result;
}

void dissector_handle_add_protocol(dissector_handle_t handle, int proto) {
  if (handle != nullptr && proto >= 0) handle->more_protos.push_back(proto);
}

void dissector_add_uint(const char* name, guint32 pattern,
                        dissector_handle_t handle) {
  if (name == nullptr) name = "(null)";
  host::Tables& tables = host::TheTables();
  host::Table* table = host::FindTable(name);
  const char* recorded_name;
  if (table != nullptr) {
    table->ports[pattern] = handle;
    recorded_name = table->name.c_str();
  } else {
    host::PrintWarning(std::string("no dissector table ") + name);
    fflush(stderr);
    tables.unknown_names.push_back(std::make_unique<std::string>(name));
    recorded_name = tables.unknown_names.back()->c_str();
  }
  tables.registrations.push_back(
      host::PortRegistration{recorded_name, pattern, handle});
}
