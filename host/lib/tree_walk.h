// Depth-first walk over a packet's tree that needs no recursion, so a
// deeply nested tree cannot exhaust the stack.
#ifndef HOST_LIB_TREE_WALK_H_
#define HOST_LIB_TREE_WALK_H_

#include "host/lib/proto_node.h"

namespace host {

// Calls visitor->Enter(item, depth) for every item below root, parents
// before their children (top-level items at depth 0), and
// visitor->Leave(item) once all of an item's children are done.
template <typename Visitor>
void WalkTree(const proto_node* root, Visitor* visitor) {
  if (root == nullptr) return;
  const proto_node* node = root->first_child;
  int depth = 0;
  while (node != nullptr) {
    visitor->Enter(node, depth);
    if (node->first_child != nullptr) {
      node = node->first_child;
      ++depth;
      continue;
    }
    for (;;) {
      visitor->Leave(node);
      if (node->next != nullptr) {
        node = node->next;
        break;
      }
      node = node->parent;
      --depth;
      if (node == root || node == nullptr) return;
    }
  }
}

}  // namespace host

#endif  // HOST_LIB_TREE_WALK_H_
