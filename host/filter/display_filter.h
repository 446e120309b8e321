// Display filters (-Y): a filter text compiled against the registered
// fields, then tested on each packet's tree.
//
//   tcp.port == 7400 and not status == "PARKED"
//   ip.addr == 10.0.0.0/8 || service matches "(?i)^auth"
//
// A comparison is true when some item of the field satisfies it; !=
// is true when no item equals, ~= when some item differs. A filter is
// used by one thread at a time.
#ifndef HOST_FILTER_DISPLAY_FILTER_H_
#define HOST_FILTER_DISPLAY_FILTER_H_

#include <memory>
#include <string>
#include <vector>

#include "host/filter/field_lookup.h"
#include "host/filter/item_collector.h"
#include "host/filter/item_test.h"
#include "host/lib/proto_node.h"

namespace host {

class DisplayFilter {
 public:
  // Compiles text. On failure returns NULL with *error "unknown field
  // NAME" or "syntax error at column N: WHAT". A text of blanks only
  // makes a filter that passes every packet.
  static std::unique_ptr<DisplayFilter> Compile(const std::string& text,
                                                const FieldLookup& lookup,
                                                std::string* error);

  // Whether the packet whose tree is under root passes.
  bool Matches(const proto_node* root);

  // Whether Matches reads the tree at all.
  bool NeedsTree() const { return !nodes_.empty(); }

 private:
  struct FieldTest {
    int field_id;
    std::unique_ptr<ItemTest> test;
  };
  // The compiled expression, its nodes in one array: operands come
  // before the node that uses them, and the root is last.
  struct Node {
    enum Kind { kAnd, kOr, kNot, kPresent, kCompare };
    Kind kind;
    std::vector<int> operands;  // kAnd, kOr, kNot
    int slot = -1;              // kPresent, kCompare: the collector's
    bool negate = false;        // kCompare with !=: no item equals
    std::vector<FieldTest> tests;  // kCompare: one per field of the name
  };

  DisplayFilter() = default;
  bool Evaluate(int node);
  bool Compare(const Node& node);

  std::vector<Node> nodes_;
  ItemCollector collector_;
  std::string scratch_;
  friend class FilterCompiler;
};

}  // namespace host

#endif  // HOST_FILTER_DISPLAY_FILTER_H_
