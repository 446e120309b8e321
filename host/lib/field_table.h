// Registered protocols and fields. Indices are assigned from 0 in
// registration order; protocols are fields of type FT_PROTOCOL.
#ifndef HOST_LIB_FIELD_TABLE_H_
#define HOST_LIB_FIELD_TABLE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "epan/proto.h"

namespace host {

// What the host's own address fields hold as text (FT_STRING items such
// as eth.src), so that a filter reads an unquoted literal as an address.
enum class AddressText { kNone, kMac, kIpv6 };

// What proto_register_field_metadata said of a field, and what the
// host's dissectors say of their own.
struct FieldMetadata {
  std::string full_name;  // empty: none
  std::string enum_name;  // empty: not an enumeration
  std::vector<std::pair<std::string, int64_t>> enum_values;  // as declared
  AddressText address_text = AddressText::kNone;
  // The host adds its items inside the tree of the dissector it serves
  // (the TCP framer's), not in a layer of its own.
  bool in_dissector_trees = false;
};

int FieldCount();
// The registry's fields by index, once the first is registered; read
// only through FieldInfo, which every tree item calls.
extern const std::vector<header_field_info*>* registered_fields;
// The field with this index, or NULL for an index never assigned.
inline header_field_info* FieldInfo(int id) {
  if (registered_fields == nullptr || id < 0 ||
      static_cast<size_t>(id) >= registered_fields->size())
    return nullptr;
  return (*registered_fields)[static_cast<size_t>(id)];
}
// The metadata of the field with this index; an empty one for a field
// that has none.
const FieldMetadata& FieldMeta(int id);
// Marks a host field whose string items hold addresses of that kind.
void SetAddressText(int id, AddressText kind);
// Marks a host field whose items go in the trees of the dissectors the
// host serves.
void SetInDissectorTrees(int id);
// Subtree indices handed out so far.
int SubtreeCount();

}  // namespace host

#endif  // HOST_LIB_FIELD_TABLE_H_
