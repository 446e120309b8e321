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

// Returns -1 for a name that is no column title; titles are matched exactly, case included.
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
    const std::vector<int>* ids = nullptr;
    if (!lookup.Resolve(name, &ids, error) && !IsOwnName(name)) return false;
  }
  error->clear();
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
      columns_.push_back(
          {Source::kTree,
           collector_.AddSlot(ids, FieldLookup::IsEitherDirection(name))});
      needs_tree_ = true;
      tree_fields_.insert(tree_fields_.end(), ids.begin(), ids.end());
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
    if (i > 0) out->append(layout_.separator);
    AppendQuoted(names_[i], true, out);
  }
  out->push_back('\n');
}

void FieldsPrinter::AppendPacket(const Packet& packet, std::string* out) {
  if (needs_tree_) collector_.Collect(packet.root());
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) out->append(layout_.separator);
    value_.clear();
    const bool present = AppendColumnValue(columns_[i], packet, &value_);
    AppendQuoted(value_, present, out);
  }
  out->push_back('\n');
}

bool FieldsPrinter::AppendColumnValue(const Column& column,
                                      const Packet& packet,
                                      std::string* value) {
  switch (column.source) {
    case Source::kColumn:
      AppendValue(packet.cinfo()->text[column.index], false, value);
      return true;
    case Source::kTimeEpoch:
      if (!packet.ts_in_range()) return false;
      AppendEpochTime(packet.ts_sec(), packet.ts_nsec(), value);
      return true;
    case Source::kTimeRelative: {
      int64_t sec;
      // A time that far from the first one has no text.
      if (!packet.ts_in_range() || !start_->ts_in_range ||
          __builtin_sub_overflow(packet.ts_sec(), start_->sec, &sec)) {
        return false;
      }
      AppendEpochTime(sec, packet.ts_nsec() - start_->nsec, value);
      return true;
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
          AppendValue(show_, false, value);
          return true;
        }
      }
      return false;
    case FieldsLayout::Occurrence::kLast:
      for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (ColumnText(*item, &show_)) {
          AppendValue(show_, false, value);
          return true;
        }
      }
      return false;
    case FieldsLayout::Occurrence::kAll:
      break;
  }
  bool any = false;
  for (const proto_node* item : items) {
    if (!ColumnText(item, &show_)) continue;
    if (any) value->append(layout_.aggregator);
    AppendValue(show_, true, value);
    any = true;
  }
  return any;
}

// A value's text, with what would read as a column's or an occurrence's
// end written as \xNN: the separator when no quotes enclose the column,
// the aggregator where occurrences are joined.
void FieldsPrinter::AppendValue(const std::string& text, bool aggregated,
                                std::string* value) const {
  const bool separator = layout_.quote == FieldsLayout::Quote::kNone;
  for (size_t i = 0; i < text.size();) {
    const std::string* mark = nullptr;
    if (separator && text.compare(i, layout_.separator.size(),
                                  layout_.separator) == 0) {
      mark = &layout_.separator;
    } else if (aggregated && text.compare(i, layout_.aggregator.size(),
                                          layout_.aggregator) == 0) {
      mark = &layout_.aggregator;
    }
    if (mark == nullptr) {
      value->push_back(text[i++]);
      continue;
    }
    static const char kHex[] = "0123456789abcdef";
    for (char c : *mark) {
      const unsigned char byte = static_cast<unsigned char>(c);
      value->append("\\x");
      value->push_back(kHex[byte >> 4]);
      value->push_back(kHex[byte & 0xf]);
    }
    i += mark->size();
  }
}

// An absent value is nothing; with quotes on, a present one is quoted,
// so that an empty string reads "" and differs from no value at all.
void FieldsPrinter::AppendQuoted(const std::string& value, bool present,
                                 std::string* out) const {
  if (layout_.quote == FieldsLayout::Quote::kNone) {
    out->append(value);
    return;
  }
  if (!present) return;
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
