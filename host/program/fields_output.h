// The -T fields output: one line per packet, one column per -e name.
#ifndef HOST_PROGRAM_FIELDS_OUTPUT_H_
#define HOST_PROGRAM_FIELDS_OUTPUT_H_

#include <string>
#include <vector>

#include "host/filter/field_lookup.h"
#include "host/filter/item_collector.h"
#include "host/lib/packet.h"
#include "host/program/options.h"
#include "host/program/packet_output.h"

namespace host {

class FieldsPrinter {
 public:
  // Returns false with *error "unknown field NAME" (or "ambiguous field
  // NAME: A, B") for a name that is neither a registered field nor one
  // of the printer's own columns.
  static bool Check(const FieldLookup& lookup,
                    const std::vector<std::string>& names, std::string* error);

  // The names must have passed Check. start must outlive the printer.
  FieldsPrinter(const FieldLookup& lookup,
                const std::vector<std::string>& names,
                const FieldsLayout& layout, const CaptureStart* start);

  // Whether some column is a field of the tree.
  bool NeedsTree() const { return needs_tree_; }
  // The ids of the fields of every such column.
  const std::vector<int>& TreeFields() const { return tree_fields_; }
  // The names, when the layout asks for a header line.
  void AppendHeader(std::string* out);
  void AppendPacket(const Packet& packet, std::string* out);

 private:
  enum class Source {
    kTree,          // items of registered fields
    kColumn,        // a column's text
    kTimeRelative,  // seconds since the first packet
    kTimeEpoch,     // seconds since 1970
  };
  struct Column {
    Source source;
    int index;  // the collector's slot, or the Column of a column
  };

  // False when the column has no value in this packet.
  bool AppendColumnValue(const Column& column, const Packet& packet,
                         std::string* value);
  void AppendValue(const std::string& text, bool aggregated,
                   std::string* value) const;
  void AppendQuoted(const std::string& value, bool present,
                    std::string* out) const;

  const std::vector<std::string> names_;
  const FieldsLayout layout_;
  const CaptureStart* start_;
  std::vector<Column> columns_;
  bool needs_tree_ = false;
  std::vector<int> tree_fields_;
  ItemCollector collector_;
  std::string value_;  // one column's text, reused
  std::string show_;   // one item's value text, reused
};

}  // namespace host

#endif  // HOST_PROGRAM_FIELDS_OUTPUT_H_
