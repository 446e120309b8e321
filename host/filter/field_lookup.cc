#include "host/filter/field_lookup.h"

#include <algorithm>

#include "host/lib/field_table.h"

namespace host {

namespace {

// Names of no field of their own: either direction of a conversation.
const struct {
  const char* name;
  const char* source;
  const char* destination;
} kEitherDirection[] = {
    {"tcp.port", "tcp.srcport", "tcp.dstport"},
    {"udp.port", "udp.srcport", "udp.dstport"},
    {"ip.addr", "ip.src", "ip.dst"},
    {"ipv6.addr", "ipv6.src", "ipv6.dst"},
    {"eth.addr", "eth.src", "eth.dst"},
};

const std::vector<int> kNone;

}  // namespace

FieldLookup::FieldLookup() {
  for (int id = 0; id < FieldCount(); ++id) {
    const header_field_info* hf = FieldInfo(id);
    if (hf == nullptr) continue;
    if (hf->abbrev != nullptr && hf->abbrev[0] != '\0') {
      by_name_[hf->abbrev].push_back(id);
    }
    if (hf->type == FT_PROTOCOL) {
      protocols_[hf->abbrev != nullptr ? hf->abbrev : ""].push_back(id);
    }
    // The full name and each suffix after a "." that keeps a "." itself.
    const std::string& full_name = FieldMeta(id).full_name;
    if (full_name.empty()) continue;
    for (size_t start = 0; start != std::string::npos;) {
      const std::string suffix = full_name.substr(start);
      if (suffix.find('.') == std::string::npos) break;
      Qualified& entry = qualified_[suffix];
      if (std::find(entry.full_names.begin(), entry.full_names.end(),
                    full_name) == entry.full_names.end()) {
        entry.full_names.push_back(full_name);
      }
      entry.ids.push_back(id);
      start = full_name.find('.', start);
      if (start != std::string::npos) ++start;
    }
  }
  for (const auto& pair : kEitherDirection) {
    if (by_name_.count(pair.name) != 0) continue;  // registered after all
    std::vector<int> ids = Find(pair.source);
    const std::vector<int>& more = Find(pair.destination);
    ids.insert(ids.end(), more.begin(), more.end());
    if (!ids.empty()) by_name_[pair.name] = std::move(ids);
  }
  // A protocol's test covers the fields registered under it: a UDP
  // message has no protocol item of its own, only its fields' items.
  for (auto& protocol : protocols_) {
    std::vector<int>& ids = protocol.second;
    const std::vector<int> protocol_ids = ids;
    for (int id = 0; id < FieldCount(); ++id) {
      const header_field_info* hf = FieldInfo(id);
      if (hf != nullptr && hf->type != FT_PROTOCOL &&
          std::find(protocol_ids.begin(), protocol_ids.end(), hf->parent) !=
              protocol_ids.end()) {
        ids.push_back(id);
      }
    }
  }
}

const std::vector<int>& FieldLookup::Find(const std::string& name) const {
  auto found = by_name_.find(name);
  if (found != by_name_.end()) return found->second;
  auto qualified = qualified_.find(name);
  if (qualified == qualified_.end() ||
      qualified->second.full_names.size() != 1) {
    return kNone;
  }
  return qualified->second.ids;
}

bool FieldLookup::Resolve(const std::string& name,
                          const std::vector<int>** ids,
                          std::string* error) const {
  *ids = &Find(name);
  if (!(*ids)->empty()) return true;
  auto qualified = qualified_.find(name);
  if (qualified == qualified_.end()) {
    *error = "unknown field " + name;
    return false;
  }
  std::vector<std::string> names = qualified->second.full_names;
  std::sort(names.begin(), names.end());
  *error = "ambiguous field " + name + ":";
  for (size_t i = 0; i < names.size(); ++i) {
    *error += (i == 0 ? " " : ", ") + names[i];
  }
  return false;
}

const std::vector<int>& FieldLookup::FindPresence(
    const std::string& name) const {
  // Only a name that is a protocol's alone: a field registered under the
  // same name keeps its own meaning.
  const std::vector<int>& ids = Find(name);
  auto protocol = protocols_.find(name);
  if (protocol == protocols_.end() ||
      ids.size() != static_cast<size_t>(std::count_if(
                        ids.begin(), ids.end(), [](int id) {
                          return FieldInfo(id)->type == FT_PROTOCOL;
                        }))) {
    return ids;
  }
  return protocol->second;
}

bool FieldLookup::IsEitherDirection(const std::string& name) {
  for (const auto& pair : kEitherDirection) {
    if (name == pair.name) return true;
  }
  return false;
}

}  // namespace host
