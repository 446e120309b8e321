/*
 * Builds a map from field names to ids by walking the field table in the constructor, then adds
 * the either-direction names by joining ids already in that map, so the second step has to follow
 * the first. Find only reads the finished map.
 */
#include "host/filter/field_lookup.h"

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

}  // namespace

FieldLookup::FieldLookup() {
  for (int id = 0; id < FieldCount(); ++id) {
    const header_field_info* hf = FieldInfo(id);
    if (hf != nullptr && hf->abbrev != nullptr && hf->abbrev[0] != '\0') {
      by_name_[hf->abbrev].push_back(id);
    }
  }
  for (const auto& pair : kEitherDirection) {
    if (by_name_.count(pair.name) != 0) continue;  // registered after all
    std::vector<int> ids = Find(pair.source);
    // Still valid after Find returns: it refers to a vector in by_name_ or to the static kNone,
    // and neither changes before the copy below.
    const std::vector<int>& more = Find(pair.destination);
    ids.insert(ids.end(), more.begin(), more.end());
    if (!ids.empty()) by_name_[pair.name] = std::move(ids);
  }
}

const std::vector<int>& FieldLookup::Find(const std::string& name) const {
  static const std::vector<int> kNone;
  auto found = by_name_.find(name);
  return found == by_name_.end() ? kNone : found->second;
}

}  // namespace host
