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

#include "host/lib/proto_node.h"

namespace host {

class FieldLookup;

class DisplayFilter {
 public:
  // Compiles text. On failure returns NULL with *error "unknown field
  // NAME", "ambiguous field NAME: A, B", "NAME is not a value of ENUM
  // (values: ...)" or "syntax error at column N: WHAT". A text of blanks
  // only makes a filter that passes every packet.
  static std::unique_ptr<DisplayFilter> Compile(const std::string& text,
                                                const FieldLookup& lookup,
                                                std::string* error);
  ~DisplayFilter();
  DisplayFilter(const DisplayFilter&) = delete;
  DisplayFilter& operator=(const DisplayFilter&) = delete;

  // Whether the packet whose tree is under root passes.
  bool Matches(const proto_node* root);
  // The same as though the items in left_out, and every item below them,
  // were not in the tree.
  bool MatchesWithout(const proto_node* root,
                      const std::vector<const proto_node*>& left_out);
  // Empty, or why the regular expression engine gave up on an item in
  // the latest Matches ("backtracking limit reached"): that item did
  // not match.
  const std::string& gave_up() const;

  // Whether Matches reads the tree at all.
  bool NeedsTree() const;
  // The ids of every field whose items Matches reads.
  const std::vector<int>& ReadFields() const;

 private:
  struct Program;  // the compiled expression and its working room
  friend class FilterCompiler;
  explicit DisplayFilter(std::unique_ptr<Program> program);

  std::unique_ptr<Program> program_;
};

}  // namespace host

#endif  // HOST_FILTER_DISPLAY_FILTER_H_
