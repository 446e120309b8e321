// The items of chosen fields in one packet's tree, gathered in a single
// walk: what display filters test and field columns print. Not for use
// from several threads at once.
#ifndef HOST_FILTER_ITEM_COLLECTOR_H_
#define HOST_FILTER_ITEM_COLLECTOR_H_

#include <vector>

#include "host/lib/proto_node.h"

namespace host {

class ItemCollector {
 public:
  // A new slot for the items of any of these fields; returns its number,
  // counting from 0. A field may be in several slots. by_field_order:
  // the items of one parent come in the order of field_ids rather than
  // in tree order (eth.addr: source, then destination).
  int AddSlot(const std::vector<int>& field_ids, bool by_field_order = false);
  int slot_count() const { return static_cast<int>(items_.size()); }

  // Gathers the items of every slot below root (NULL for no tree), in
  // tree order, parents before children; forgets the previous packet's.
  void Collect(const proto_node* root);
  // The same, passing over the items in left_out and all below them.
  void Collect(const proto_node* root,
               const std::vector<const proto_node*>& left_out);
  // What the latest Collect found for slot; valid until the next one.
  const std::vector<const proto_node*>& Items(int slot) const {
    return items_[static_cast<size_t>(slot)];
  }

 private:
  // The rank of each field in a by_field_order slot, by field id.
  struct FieldOrder {
    int slot;
    std::vector<int> rank;
  };
  void Reorder(const FieldOrder& order);

  std::vector<std::vector<int>> slots_by_field_;  // by field id
  std::vector<std::vector<const proto_node*>> items_;  // by slot
  std::vector<FieldOrder> field_orders_;
};

}  // namespace host

#endif  // HOST_FILTER_ITEM_COLLECTOR_H_
