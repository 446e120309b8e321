// The strings an HTML report shares between its packets. A text that
// comes back (a protocol's name, "Version: 4") is written once and then
// referred to by number; a text seen only once is written where it is
// used. Memory stays bounded however long the capture: past its limits
// the table takes no new texts.
//
// Not thread-safe: one table per report.
#ifndef HOST_PROGRAM_REPORT_STRINGS_H_
#define HOST_PROGRAM_REPORT_STRINGS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host {

class ReportStrings {
 public:
  ReportStrings();

  // The number of text in the table, or -1 when it is to be written in
  // place. A text seen for the second time joins the table: it is given
  // the next number and appears in added() until ClearAdded().
  int64_t Find(std::string_view text);

  // Texts that joined the table since the last ClearAdded(), in the
  // order of their numbers.
  const std::vector<std::string_view>& added() const { return added_; }
  void ClearAdded() { added_.clear(); }

  size_t size() const { return numbers_.size(); }

  // Longer texts are always written in place; the table holds at most
  // kMaxEntries texts.
  static constexpr size_t kMaxLength = 256;
  static constexpr size_t kMaxEntries = size_t{1} << 16;

 private:
  // Hashes of texts seen once, one per slot: a text whose hash is found
  // in its slot is taken as seen before. A collision only costs a table
  // entry for a text seen once.
  std::vector<uint64_t> seen_;
  std::deque<std::string> texts_;  // stable storage for the keys below
  std::unordered_map<std::string_view, int64_t> numbers_;
  std::vector<std::string_view> added_;
};

}  // namespace host

#endif  // HOST_PROGRAM_REPORT_STRINGS_H_
