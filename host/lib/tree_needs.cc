#include "host/lib/tree_needs.h"

#include "host/lib/field_table.h"

namespace host {

TreeNeeds::TreeNeeds(const std::vector<int>& field_ids)
    : all_(false), marks_(static_cast<size_t>(FieldCount()), 0) {
  for (int id = 0; id < FieldCount(); ++id) {
    const header_field_info* hf = FieldInfo(id);
    if (hf != nullptr && (hf->type == FT_NONE || hf->type == FT_PROTOCOL)) {
      Mark(id, kNoValue);
    }
  }
  Add(field_ids);
}

void TreeNeeds::Add(const std::vector<int>& field_ids) {
  for (int id : field_ids) {
    const header_field_info* hf = FieldInfo(id);
    if (hf == nullptr) continue;
    const int proto = hf->type == FT_PROTOCOL ? id : hf->parent;
    // A field of no protocol (text items) or one the host adds inside a
    // dissector's tree may be anywhere: every dissector gets the tree.
    if (proto < 0 || FieldMeta(id).in_dissector_trees) {
      all_ = true;
      return;
    }
    Mark(proto, kProtocolRead);
    Mark(id, kRead);
  }
}

void TreeNeeds::Mark(int id, uint8_t mark) {
  if (marks_.size() <= static_cast<size_t>(id)) {
    marks_.resize(static_cast<size_t>(id) + 1, 0);
  }
  marks_[static_cast<size_t>(id)] |= mark;
}

}  // namespace host
