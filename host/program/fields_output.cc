#include "host/program/fields_output.h"

#include <cstring>

#include "host/lib/proto_text.h"
#include "host/program/json_output.h"

namespace host {

namespace {

// The columns -e takes besides fields, by the analyser's column titles.
const struct {
  const char* name;
  int column;
} kColumns[] = {
    {"col.No.", kColNumber},         {"col.Time", kColTime},
    {"col.Source", kColSource},      {"col.Destination", kColDestination},
    {"col.Protocol", kColProtocol},  {"col.Length", kColLength},
    {"col.Info", kColInfo},
};

const char kTimeRelative[] = "frame.time_relative";
const char kTimeEpoch[] = "frame.time_epoch";

int FindColumn(const std::string& name) {
  for (const auto& column : kColumns) {
    if (name == column.name) return column.column;
  }
  return -1;
}

bool IsOwnName(const std::string& name) {
  return FindColumn(name) >= 0 || name == kTimeRelative || name == kTimeEpoch;
}

// What a column shows of an item: its value, or for an item of a field
// without values (FT_NONE: a message, a text) its text. A protocol shows
// nothing.
bool ColumnText(const proto_node* item, std::string* out) {
  if (ItemShow(item, out)) return true;
  if (item->hfinfo == nullptr || item->hfinfo->type != FT_NONE) return false;
  ItemLabel(item, out);
  return true;
}

}  // namespace

bool FieldsPrinter::Check(const FieldLookup& lookup,
                          const std::vector<std::string>& names,
                          std::string* error) {
  for (const std::string& name : names) {
    if (lookup.Find(name).empty() && !IsOwnName(name)) {
      *error = "unknown field " + name;
      return false;
    }
  }
  return true;
}

FieldsPrinter::FieldsPrinter(const FieldLookup& lookup,
                             const std::vector<std::string>& names,
                             const FieldsLayout& layout,
                             const CaptureStart* start)
    : names_(names), layout_(layout), start_(start) {
  for (const std::string& name : names_) {
    // A registered field wins over a column of the same name.
    const std::vector<int>& ids = lookup.Find(name);
    if (!ids.empty()) {
      columns_.push_back({Source::kTree, collector_.AddSlot(ids)});
      needs_tree_ = true;
    } else if (name == kTimeRelative) {
      columns_.push_back({Source::kTimeRelative, 0});
    } else if (name == kTimeEpoch) {
      columns_.push_back({Source::kTimeEpoch, 0});
    } else {
      columns_.push_back({Source::kColumn, FindColumn(name)});
    }
  }
}

void FieldsPrinter::AppendHeader(std::string* out) {
  if (!layout_.header) return;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i > 0) out->push_back(layout_.separator);
    AppendQuoted(names_[i], out);
  }
  out->push_back('\n');
}

void FieldsPrinter::AppendPacket(const Packet& packet, std::string* out) {
  if (needs_tree_) collector_.Collect(packet.root());
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) out->push_back(layout_.separator);
    value_.clear();
    AppendColumnValue(columns_[i], packet, &value_);
    AppendQuoted(value_, out);
  }
  out->push_back('\n');
}

void FieldsPrinter::AppendColumnValue(const Column& column,
                                      const Packet& packet,
                                      std::string* value) {
  switch (column.source) {
    case Source::kColumn:
      value->append(packet.cinfo()->text[column.index]);
      return;
    case Source::kTimeEpoch:
      if (packet.ts_in_range()) {
        AppendEpochTime(packet.ts_sec(), packet.ts_nsec(), value);
      }
      return;
    case Source::kTimeRelative: {
      int64_t sec;
      // A time that far from the first one has no text.
      if (!packet.ts_in_range() || !start_->ts_in_range ||
          __builtin_sub_overflow(packet.ts_sec(), start_->sec, &sec)) {
        return;
      }
      AppendEpochTime(sec, packet.ts_nsec() - start_->nsec, value);
      return;
    }
    case Source::kTree:
      break;
  }
  // Protocols have no value: they add nothing.
  const std::vector<const proto_node*>& items = collector_.Items(column.index);
  switch (layout_.occurrence) {
    case FieldsLayout::Occurrence::kFirst:
      for (auto item = items.begin(); item != items.end(); ++item) {
        if (ColumnText(*item, &show_)) {
          value->append(show_);
          return;
        }
      }
      return;
    case FieldsLayout::Occurrence::kLast:
      for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (ColumnText(*item, &show_)) {
          value->append(show_);
          return;
        }
      }
      return;
    case FieldsLayout::Occurrence::kAll:
      break;
  }
  bool any = false;
  for (const proto_node* item : items) {
    if (!ColumnText(item, &show_)) continue;
    if (any) value->push_back(',');
    value->append(show_);
    any = true;
  }
}

void FieldsPrinter::AppendQuoted(const std::string& value,
                                 std::string* out) const {
  if (layout_.quote == FieldsLayout::Quote::kNone) {
    out->append(value);
    return;
  }
  const char quote =
      layout_.quote == FieldsLayout::Quote::kDouble ? '"' : '\'';
  out->push_back(quote);
  for (char c : value) {
    if (c == quote) out->push_back(quote);  // doubled, as CSV has it
    out->push_back(c);
  }
  out->push_back(quote);
}

}  // namespace host
