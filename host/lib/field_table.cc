// The registry of protocols, fields and subtree indices. It is filled at
// start-up and only read afterwards; nothing in it is ever freed, since
// dissectors keep the indices and the host keeps pointers into the
// callers' records.
#include <deque>
#include <string>
#include <vector>

#include "host/lib/field_table.h"

namespace host {

const std::vector<header_field_info*>* registered_fields = nullptr;

}  // namespace host

namespace {

struct Protocol {
  std::string name;
  std::string short_name;
  std::string filter_name;
  header_field_info hfinfo;
};

struct Registry {
  std::vector<header_field_info*> fields;  // by index
  std::vector<host::FieldMetadata> metadata;  // by index, as far as given
  std::deque<Protocol> protocols;          // stable addresses
  int subtrees = 0;
};

Registry& TheRegistry() {
  static Registry* registry = [] {
    Registry* made = new Registry;
    host::registered_fields = &made->fields;
    return made;
  }();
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
namespace {

host::FieldMetadata* MetadataFor(int id) {
  Registry& r = TheRegistry();
  if (id < 0 || static_cast<size_t>(id) >= r.fields.size()) return nullptr;
  if (r.metadata.size() <= static_cast<size_t>(id)) r.metadata.resize(id + 1);
  return &r.metadata[static_cast<size_t>(id)];
}

}  // namespace

void proto_register_field_metadata(int hfindex, const char* full_name,
                                   const char* enum_name,
                                   const field_enum_value* values,
                                   int num_values) {
  host::FieldMetadata* meta = MetadataFor(hfindex);
  if (meta == nullptr) return;
  meta->full_name = full_name != nullptr ? full_name : "";
  meta->enum_name = enum_name != nullptr ? enum_name : "";
  meta->enum_values.clear();
  for (int i = 0; values != nullptr && i < num_values; ++i) {
    if (values[i].name == nullptr) continue;
    meta->enum_values.emplace_back(values[i].name, values[i].number);
  }
}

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


const FieldMetadata& FieldMeta(int id) {
  static const FieldMetadata kNone;
  const Registry& r = TheRegistry();
  if (id < 0 || static_cast<size_t>(id) >= r.metadata.size()) return kNone;
  return r.metadata[static_cast<size_t>(id)];
}

void SetAddressText(int id, AddressText kind) {
  FieldMetadata* meta = MetadataFor(id);
  if (meta != nullptr) meta->address_text = kind;
}

void SetInDissectorTrees(int id) {
  FieldMetadata* meta = MetadataFor(id);
  if (meta != nullptr) meta->in_dissector_trees = true;
}

int SubtreeCount() { return TheRegistry().subtrees; }

}  // namespace host
