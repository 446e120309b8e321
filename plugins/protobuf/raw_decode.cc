// Schema-less decoding. The bytes are read as fields alone: a varint, a
// fixed-size value, a group or a length-delimited value each. Whether a
// length-delimited value holds a message, a string or bytes cannot be
// known without a schema; as protoc --decode_raw does, it is shown as
// fields when its bytes are fields to their very end, else as text when
// they are UTF-8, else by its length alone.
#include "raw_decode.h"

#include <charconv>
#include <climits>
#include <vector>

#include <epan/strutil.h>
#include <google/protobuf/stubs/common.h>

#include "wire_reader.h"

int hf_raw_field = -1;
gint ett_raw_field = -1;

namespace {

// Text shown of a length-delimited value, in characters.
const int kRawTextLimit = 200;

enum class Shown { kLength, kFields, kText };

// One field, in the order of the tree: a field before the fields under it.
struct RawItem {
  int start;  // the tag
  int end;    // after the value, or a group's end tag
  int body_start;
  int body_end;
  int length;  // shown: the value's length, for one cut short as declared
  uint64_t value;
  uint32_t number;
  int wire_type;
  int depth;
  Shown shown;
};

enum class Step { kField, kClosed, kFailed };

// Reads fields into items, each nested level below its field. Not
// thread-safe: one parse at a time per object.
class RawParser {
 public:
  RawParser(const uint8_t* data, std::vector<RawItem>* items)
      : data_(data), items_(items) {}

  // One field at the reader, with whatever lies under it; kClosed when it
  // is the end tag of group instead (0: no group is open).
  Step field(WireReader& reader, int depth, uint32_t group);

  // Fields at depth from the reader's position, each whole, up to the
  // first that does not parse. A length-delimited value or group that
  // runs past the reader's end is then shown up to it, with the fields of
  // its body up to there. Returns the end of the last whole field.
  int prefix(WireReader& reader, int depth) {
    int parsed = reader.position();
    while (!reader.at_end()) {
      const size_t mark = items_->size();
      const int at = reader.position();
      if (field(reader, depth, 0) == Step::kField) {
        parsed = reader.position();
        continue;
      }
      items_->resize(mark);
      cut_short(at, reader.end(), depth);
      break;
    }
    return parsed;
  }

  // Fields to the reader's end, or for a group to its end tag, which
  // *end_tag is then set to.
  bool fields(WireReader& reader, int depth, uint32_t group, int* end_tag) {
    while (!reader.at_end()) {
      const int at = reader.position();
      switch (field(reader, depth, group)) {
        case Step::kField:
          continue;
        case Step::kClosed:
          *end_tag = at;
          return true;
        case Step::kFailed:
          return false;
      }
    }
    return group == 0;
  }

 private:
  // A length-delimited value's body: fields under it when it is all
  // fields, else its text when it is UTF-8.
  Shown body(int begin, int end, int depth) {
    if (begin < end && depth < kRawMaxDepth) {
      // Checked first without items: most bodies that are not fields
      // would otherwise add several before the one that fails.
      WireReader probe(data_, begin, end);
      if (all_fields(probe, depth + 1, 0)) {
        WireReader reader(data_, begin, end);
        int ignored;
        fields(reader, depth + 1, 0, &ignored);
        return Shown::kFields;
      }
    }
    return google::protobuf::internal::IsStructurallyValidUTF8(
               reinterpret_cast<const char*>(data_ + begin), end - begin)
               ? Shown::kText
               : Shown::kLength;
  }

  // Whether fields() would succeed here, as it decides it: the same
  // fields, but bodies skipped instead of guessed at.
  bool all_fields(WireReader& reader, int depth, uint32_t group) {
    while (!reader.at_end()) {
      uint64_t tag = 0;
      if (reader.read_varint_of(5, &tag) != WireReader::kVarintRead) return false;
      const uint32_t number = static_cast<uint32_t>(tag) >> 3;
      const int wire_type = static_cast<int>(tag & 7);
      if (number == 0) return false;
      uint64_t value = 0;
      uint32_t value32 = 0;
      switch (wire_type) {
        case kWireEndGroup:
          return number == group;
        case kWireVarint:
          if (!reader.read_varint(&value)) return false;
          break;
        case kWireFixed64:
          if (!reader.read_fixed64(&value)) return false;
          break;
        case kWireFixed32:
          if (!reader.read_fixed32(&value32)) return false;
          break;
        case kWireLengthDelimited: {
          const int prefix_at = reader.position();
          int length = 0;
          if (!reader.read_length(&length) || reader.position() - prefix_at > 5)
            return false;
          reader.skip(length);
          break;
        }
        case kWireStartGroup:
          if (depth + 1 > kRawMaxDepth || !all_fields(reader, depth + 1, number))
            return false;
          break;
        default:
          return false;
      }
    }
    return group == 0;
  }

  // The field at `at` that did not parse, when it is a length-delimited
  // value or a group whose body the end cuts: its item up to the end.
  void cut_short(int at, int end, int depth) {
    WireReader reader(data_, at, end);
    uint64_t tag = 0;
    if (reader.read_varint_of(5, &tag) != WireReader::kVarintRead) return;
    const uint32_t number = static_cast<uint32_t>(tag) >> 3;
    const int wire_type = static_cast<int>(tag & 7);
    if (number == 0 || depth + 1 > kRawMaxDepth) return;
    int length = 0;
    if (wire_type == kWireLengthDelimited) {
      uint64_t declared = 0;
      if (reader.read_varint_of(5, &declared) != WireReader::kVarintRead ||
          declared <= static_cast<uint64_t>(end - reader.position()) ||
          declared > INT32_MAX) {
        return;
      }
      length = static_cast<int>(declared);
    } else if (wire_type == kWireStartGroup) {
      length = end - reader.position();
    } else {
      return;
    }
    items_->push_back(RawItem{at, end, reader.position(), end, length, 0, number,
                              wire_type, depth, Shown::kFields});
    prefix(reader, depth + 1);
  }

  const uint8_t* data_;
  std::vector<RawItem>* items_;
};

Step RawParser::field(WireReader& reader, int depth, uint32_t group) {
  const int tag_at = reader.position();
  uint64_t tag = 0;
  if (reader.read_varint_of(5, &tag) != WireReader::kVarintRead) return Step::kFailed;
  // Taken modulo 2^32, as the library takes tags.
  const uint32_t number = static_cast<uint32_t>(tag) >> 3;
  const int wire_type = static_cast<int>(tag & 7);
  if (number == 0) return Step::kFailed;
  if (wire_type == kWireEndGroup)
    return number == group ? Step::kClosed : Step::kFailed;
  const size_t index = items_->size();
  items_->push_back(RawItem{tag_at, 0, reader.position(), 0, 0, 0, number,
                            wire_type, depth, Shown::kLength});
  uint64_t value = 0;
  uint32_t value32 = 0;
  int body_end = 0;
  Shown shown = Shown::kLength;
  switch (wire_type) {
    case kWireVarint:
      if (!reader.read_varint(&value)) return Step::kFailed;
      break;
    case kWireFixed64:
      if (!reader.read_fixed64(&value)) return Step::kFailed;
      break;
    case kWireFixed32:
      if (!reader.read_fixed32(&value32)) return Step::kFailed;
      value = value32;
      break;
    case kWireLengthDelimited: {
      const int prefix_at = reader.position();
      int length = 0;
      // The library refuses a length prefix of more than 5 bytes.
      if (!reader.read_length(&length) || reader.position() - prefix_at > 5)
        return Step::kFailed;
      (*items_)[index].body_start = reader.position();
      reader.skip(length);
      shown = body((*items_)[index].body_start, reader.position(), depth);
      break;
    }
    case kWireStartGroup: {
      if (depth + 1 > kRawMaxDepth) return Step::kFailed;
      if (!fields(reader, depth + 1, number, &body_end)) return Step::kFailed;
      shown = Shown::kFields;
      break;
    }
    default:
      return Step::kFailed;
  }
  RawItem& item = (*items_)[index];
  item.end = reader.position();
  item.body_end = wire_type == kWireStartGroup ? body_end : reader.position();
  item.length = item.body_end - item.body_start;
  item.value = value;
  item.shown = shown;
  return Step::kField;
}

// Valid UTF-8 text, its first kRawTextLimit characters as the host
// escapes string values, quoted; "…" after the closing quote when there
// was more.
void append_quoted_text(std::string* out, const uint8_t* text, int length) {
  int end = 0;
  for (int characters = 0; end < length && characters < kRawTextLimit;
       ++characters) {
    const uint8_t byte = text[end];
    end += byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
  }
  out->append(": \"");
  out->append(format_text(text, static_cast<size_t>(end)));
  out->push_back('"');
  if (end < length) out->append("…");
}

// Kept between calls, so that their blocks are not allocated again;
// decoding is never re-entered.
std::vector<RawItem> raw_items;

template <typename Integer>
void append_decimal(std::string* out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, end);
}

// "0x" and the low `width` hex digits of value, zero-padded as "%0*x".
void append_hex(std::string* out, uint64_t value, int width) {
  static const char kDigits[] = "0123456789abcdef";
  char text[18] = {'0', 'x'};
  for (int i = width; i > 0; --i) {
    text[1 + i] = kDigits[value & 0xf];
    value >>= 4;
  }
  out->append(text, static_cast<size_t>(width) + 2);
}

}  // namespace

// Built piece by piece rather than by a format call: this is the label of
// every item of a raw decode.
void append_wire_field_text(std::string* out, uint32_t number, int wire_type,
                            uint64_t value, int body_length) {
  append_decimal(out, number);
  switch (wire_type) {
    case kWireVarint:
      out->append(" (varint): ");
      append_decimal(out, value);
      return;
    case kWireFixed64:
      out->append(" (64-bit): ");
      append_hex(out, value, 16);
      return;
    case kWireFixed32:
      out->append(" (32-bit): ");
      append_hex(out, static_cast<uint32_t>(value), 8);
      return;
    case kWireStartGroup:
      out->append(" (group): ");
      break;
    default:
      out->append(" (length-delimited): ");
      break;
  }
  append_decimal(out, body_length);
  out->append(" bytes");
}

int add_raw_items(proto_tree* tree, tvbuff_t* buffer, const guint8* bytes,
                  int length) {
  std::vector<RawItem>& items = raw_items;
  items.clear();
  RawParser parser(bytes, &items);
  WireReader reader(bytes, 0, length);
  const int parsed = parser.prefix(reader, 0);
  // The subtree at each depth of the item being added.
  std::vector<proto_tree*> parents(1, tree);
  // Every label starts so; only what follows is built again per item.
  std::string label("Field ");
  const size_t prefix = label.size();
  for (const RawItem& item : items) {
    label.resize(prefix);
    append_wire_field_text(&label, item.number, item.wire_type, item.value,
                           item.length);
    if (item.shown == Shown::kText) {
      append_quoted_text(&label, bytes + item.body_start,
                         item.body_end - item.body_start);
    }
    proto_item* added = proto_tree_add_none_format(
        parents[static_cast<size_t>(item.depth)], hf_raw_field, buffer,
        item.start, item.end - item.start, "%s", label.c_str());
    if (item.shown == Shown::kFields) {
      parents.resize(static_cast<size_t>(item.depth) + 1);
      parents.push_back(proto_item_add_subtree(added, ett_raw_field));
    }
  }
  return parsed;
}
