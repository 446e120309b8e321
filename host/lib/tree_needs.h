// What of a packet's tree is built. A display filter or a field column
// reads the items of a few fields: a dissector behind the port tables
// whose protocol has none of them is called with no tree, as for a
// summary line, and still sets its columns; and the value items of the
// other fields are faked, as the analyser fakes them. Items without a
// value (protocols, messages, text) are always made, so that the items
// kept stand in the tree's order. Made once, then only read; may be
// shared by the packets of one thread.
#ifndef HOST_LIB_TREE_NEEDS_H_
#define HOST_LIB_TREE_NEEDS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class TreeNeeds {
 public:
  // Every dissector gets the tree, every item is made.
  TreeNeeds() = default;
  // Only what the fields need; nothing when field_ids is empty. Call
  // once every field is registered.
  explicit TreeNeeds(const std::vector<int>& field_ids);

  // Also what these fields need.
  void Add(const std::vector<int>& field_ids);
  // Everything, from now on.
  void AddAll() { all_ = true; }

  // Whether a dissector of that protocol gets the tree: the protocol or
  // one of its fields is read.
  bool Wants(int proto_id) const { return Has(proto_id, kProtocolRead); }
  // Whether the field is read, or a protocol one of whose fields is.
  bool Reads(int id) const { return Has(id, kRead | kProtocolRead); }
  // Whether items of the field are made; those of a field registered
  // after the needs were made always are.
  bool WantsField(int id) const {
    return Has(id, kRead | kNoValue) ||
           (id >= 0 && static_cast<size_t>(id) >= marks_.size());
  }
  // Whether every dissector gets the tree and every item is made.
  bool all() const { return all_; }

 private:
  enum Mark : uint8_t { kRead = 1, kNoValue = 2, kProtocolRead = 4 };

  bool Has(int id, int marks) const {
    return all_ || (id >= 0 && static_cast<size_t>(id) < marks_.size() &&
                    (marks_[static_cast<size_t>(id)] & marks) != 0);
  }
  void Mark(int id, uint8_t mark);

  bool all_ = true;
  std::vector<uint8_t> marks_;  // by field id
};

}  // namespace host

#endif  // HOST_LIB_TREE_NEEDS_H_
