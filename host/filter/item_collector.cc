#include "host/filter/item_collector.h"

#include <algorithm>

#include "host/lib/tree_walk.h"

namespace host {

namespace {

class CollectingVisitor {
 public:
  CollectingVisitor(const std::vector<std::vector<int>>* slots_by_field,
                    std::vector<std::vector<const proto_node*>>* items)
      : slots_by_field_(slots_by_field), items_(items) {}

  void Enter(const proto_node* item, int) {
    const header_field_info* hf = item->hfinfo;
    // The table reaches only to the largest id asked for, so an id beyond it belongs to no slot.
    if (hf == nullptr || hf->id < 0 ||
        static_cast<size_t>(hf->id) >= slots_by_field_->size()) {
      return;
    }
    for (int slot : (*slots_by_field_)[static_cast<size_t>(hf->id)]) {
      (*items_)[static_cast<size_t>(slot)].push_back(item);
    }
  }
  void Leave(const proto_node*) {}

 protected:
  const std::vector<std::vector<int>>* slots_by_field_;
  std::vector<std::vector<const proto_node*>>* items_;
};

// Passes over the subtrees of the items left out: Enter ignores items
// from one of them until its Leave.
class PruningVisitor : public CollectingVisitor {
 public:
  PruningVisitor(const std::vector<std::vector<int>>* slots_by_field,
                 std::vector<std::vector<const proto_node*>>* items,
                 const std::vector<const proto_node*>* left_out)
      : CollectingVisitor(slots_by_field, items), left_out_(left_out) {}

  void Enter(const proto_node* item, int depth) {
    if (skipping_ != nullptr) return;
    for (const proto_node* out : *left_out_) {
      if (out == item) {
        skipping_ = item;
        return;
      }
    }
    CollectingVisitor::Enter(item, depth);
  }
  void Leave(const proto_node* item) {
    if (item == skipping_) skipping_ = nullptr;
  }

 private:
  const std::vector<const proto_node*>* left_out_;
  const proto_node* skipping_ = nullptr;
};

}  // namespace

int ItemCollector::AddSlot(const std::vector<int>& field_ids,
                           bool by_field_order) {
  const int slot = static_cast<int>(items_.size());
  items_.emplace_back();
  if (by_field_order) {
    FieldOrder order{slot, {}};
    for (size_t i = 0; i < field_ids.size(); ++i) {
      const int id = field_ids[i];
      if (id < 0) continue;
      if (order.rank.size() <= static_cast<size_t>(id)) {
        order.rank.resize(static_cast<size_t>(id) + 1, 0);
      }
      order.rank[static_cast<size_t>(id)] = static_cast<int>(i);
    }
    field_orders_.push_back(std::move(order));
  }
  for (int id : field_ids) {
    if (id < 0) continue;
    const size_t index = static_cast<size_t>(id);
    if (index >= slots_by_field_.size()) slots_by_field_.resize(index + 1);
    slots_by_field_[index].push_back(slot);
  }
  return slot;
}

void ItemCollector::Collect(const proto_node* root) {
  // Cleared, not freed: the next packet reuses the room.
  for (std::vector<const proto_node*>& items : items_) items.clear();
  if (slots_by_field_.empty()) return;
  CollectingVisitor visitor(&slots_by_field_, &items_);
  WalkTree(root, &visitor);
  for (const FieldOrder& order : field_orders_) Reorder(order);
}

// Each run of items under one parent (an Ethernet or IP header) sorted
// by rank; runs keep their tree order, so an inner header's pair follows
// the outer one's.
void ItemCollector::Reorder(const FieldOrder& order) {
  std::vector<const proto_node*>& items = items_[static_cast<size_t>(order.slot)];
  auto rank = [&order](const proto_node* item) {
    return order.rank[static_cast<size_t>(item->hfinfo->id)];
  };
  for (size_t begin = 0; begin < items.size();) {
    size_t end = begin + 1;
    while (end < items.size() && items[end]->parent == items[begin]->parent) {
      ++end;
    }
    std::stable_sort(items.begin() + static_cast<long>(begin),
                     items.begin() + static_cast<long>(end),
                     [&rank](const proto_node* a, const proto_node* b) {
                       return rank(a) < rank(b);
                     });
    begin = end;
  }
}

void ItemCollector::Collect(const proto_node* root,
                            const std::vector<const proto_node*>& left_out) {
  for (std::vector<const proto_node*>& items : items_) items.clear();
  if (slots_by_field_.empty()) return;
  PruningVisitor visitor(&slots_by_field_, &items_, &left_out);
  WalkTree(root, &visitor);
  for (const FieldOrder& order : field_orders_) Reorder(order);
}

}  // namespace host
