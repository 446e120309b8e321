// The registry of protocols, fields and subtree indices. It is filled at
// start-up and only read afterwards; nothing in it is ever freed, since
// dissectors keep the indices and the host keeps pointers into the
// callers' records.
#include <deque>
#include <string>
#include <vector>

#include "host/lib/field_table.h"

namespace {

struct Protocol {
  std::string name;
  std::string short_name;
  std::string filter_name;
  header_field_info hfinfo;
};

struct Registry {
  std::vector<header_field_info*> fields;  // by index
  std::deque<Protocol> protocols;          // stable addresses
  int subtrees = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// The protocol registered with this index, or NULL.
const Protocol* FindProtocol(int proto_id) {
  for (const Protocol& p : TheRegistry().protocols) {
    if (p.hfinfo.id == proto_id) return &p;
  }
  return nullptr;
}

}  // namespace

int proto_register_protocol(const char* name, const char* short_name,
                            const char* filter_name) {
  Registry& r = TheRegistry();
  r.protocols.push_back(
      Protocol{name ? name : "", short_name ? short_name : "",
               filter_name ? filter_name : "", header_field_info()});
  Protocol& p = r.protocols.back();
  int id = static_cast<int>(r.fields.size());
  p.hfinfo.name = p.name.c_str();
  p.hfinfo.abbrev = p.filter_name.c_str();
  p.hfinfo.type = FT_PROTOCOL;
  p.hfinfo.display = BASE_NONE;
  p.hfinfo.id = id;
  p.hfinfo.parent = -1;
  r.fields.push_back(&p.hfinfo);
  return id;
}

void proto_register_field_array(int parent, hf_register_info* hf,
                                int num_records) {
  Registry& r = TheRegistry();
  for (int i = 0; i < num_records; i++) {
    header_field_info* info = &hf[i].hfinfo;
    info->id = static_cast<int>(r.fields.size());
    info->parent = parent;
    if (hf[i].p_id != nullptr) *hf[i].p_id = info->id;
    r.fields.push_back(info);
  }
}

void proto_register_subtree_array(gint* const* indices, int num_indices) {
  Registry& r = TheRegistry();
  for (int i = 0; i < num_indices; i++) *indices[i] = r.subtrees++;
}

// Linear: protocols are few and these are asked at registration time.
const char* proto_get_protocol_short_name(int proto_id) {
  const Protocol* p = FindProtocol(proto_id);
  return p ? p->short_name.c_str() : "(none)";
}

const char* proto_get_protocol_filter_name(int proto_id) {
  const Protocol* p = FindProtocol(proto_id);
  return p ? p->filter_name.c_str() : "(none)";
}

namespace host {

int FieldCount() { return static_cast<int>(TheRegistry().fields.size()); }

header_field_info* FieldInfo(int id) {
  const std::vector<header_field_info*>& fields = TheRegistry().fields;
  if (id < 0 || static_cast<size_t>(id) >= fields.size()) return nullptr;
  return fields[id];
}

int SubtreeCount() { return TheRegistry().subtrees; }

}  // namespace host
