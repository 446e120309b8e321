// Which dissectors behind the port tables are given a tree. A display
// filter or a field column reads the items of a few fields; a dissector
// whose protocol has none of them is called with no tree, as for a
// summary line, and still sets its columns. The built-in layers always
// get the tree when one is built. Made once, then only read; may be
// shared by the packets of one thread.
#ifndef HOST_LIB_TREE_NEEDS_H_
#define HOST_LIB_TREE_NEEDS_H_

#include <cstddef>
#include <vector>

namespace host {

class TreeNeeds {
 public:
  // Every dissector gets the tree.
  TreeNeeds() = default;
  // Only the dissectors of protocols whose fields are read; none when
  // field_ids is empty.
  explicit TreeNeeds(const std::vector<int>& field_ids);

  // Also those whose fields these are.
  void Add(const std::vector<int>& field_ids);
  // Every dissector, from now on.
  void AddAll() { all_ = true; }

  bool Wants(int proto_id) const {
    return all_ || (proto_id >= 0 &&
                    static_cast<size_t>(proto_id) < protocols_.size() &&
                    protocols_[static_cast<size_t>(proto_id)]);
  }

 private:
  bool all_ = true;
  std::vector<bool> protocols_;  // by protocol id
};

}  // namespace host

#endif  // HOST_LIB_TREE_NEEDS_H_
