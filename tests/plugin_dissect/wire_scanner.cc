#include "tests/plugin_dissect/wire_scanner.h"

#include <glib.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include <google/protobuf/descriptor.pb.h>

#include "host/lib/proto_text.h"

namespace plugin_dissect {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

enum WireType { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2,
                kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

std::string Format(const char* format, ...) G_GNUC_PRINTF(1, 2);
std::string Format(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A label as the host shows it: one of more than ITEM_LABEL_LENGTH
// characters keeps as many whole ones as fit in one less, then "…". An
// escape (\xNN, \uNNNN, \\) counts as the characters it has and is never
// cut, nor is a UTF-8 character; labels here are valid UTF-8.
std::string LabelAsShown(const std::string& label) {
  std::vector<size_t> ends;  // of each character or escape
  std::vector<size_t> widths;
  for (size_t i = 0; i < label.size();) {
    const unsigned char c = static_cast<unsigned char>(label[i]);
    size_t bytes = 1, width = 1;
    if (c == '\\' && i + 1 < label.size()) {
      bytes = width = label[i + 1] == 'x' ? 4 : label[i + 1] == 'u' ? 6 : 2;
    } else if (c >= 0xf0) {
      bytes = 4;
    } else if (c >= 0xe0) {
      bytes = 3;
    } else if (c >= 0xc0) {
      bytes = 2;
    }
    i += bytes;
    ends.push_back(i);
    widths.push_back(width);
  }
  size_t total = 0;
  for (size_t width : widths) total += width;
  if (total <= ITEM_LABEL_LENGTH) return label;
  size_t kept = 0, end = 0;
  for (size_t k = 0; k < ends.size() && kept + widths[k] < ITEM_LABEL_LENGTH; ++k) {
    kept += widths[k];
    end = ends[k];
  }
  return label.substr(0, end) + "\xe2\x80\xa6";
}

// One field on the wire, or one element of a packed run.
struct Piece {
  int number;
  int wire_type;
  size_t start;        // tag, or the element's first byte
  size_t value_start;  // after tag and length prefix or start tag
  size_t value_end;    // before a group's end tag
  size_t end;
  uint64_t value;      // varint or fixed-size value
};

struct Range {
  size_t begin;
  size_t end;
};

// What a message's bytes hold by the rules of the format: the values
// each declared field ends up with, and the fields set aside.
struct Model {
  std::map<int, std::vector<Piece>> kept;  // by field number
  std::vector<Piece> unknown;              // in wire order
};

class Scanner {
 public:
  Scanner(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The items of a message whose fields lie in ranges, below an item at
  // depth.
  void Message(const Descriptor* type, const std::vector<Range>& ranges,
               int depth, std::vector<WireItem>* out) {
    const Model model = Decode(type, ranges);
    for (const auto& entry : model.kept) {
      const FieldDescriptor* field = type->FindFieldByNumber(entry.first);
      if (!field) continue;  // an extension: no item, nor inside it
      const std::vector<Piece>& pieces = entry.second;
      if (!Shown(type, field, pieces)) continue;
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        if (field->is_repeated()) {
          const std::vector<Piece> entries =
              field->is_map() ? MapEntries(field, pieces) : pieces;
          for (size_t i = 0; i < entries.size(); ++i) {
            NestedMessage(field, {entries[i]}, Format("[%zu]", i), depth, out);
          }
        } else {
          NestedMessage(field, pieces, "", depth, out);
        }
      } else if (field->is_repeated()) {
        for (const Piece& piece : pieces) Value(field, piece, depth + 1, out);
      } else {
        Value(field, pieces.back(), depth + 1, out);
      }
    }
    for (const Piece& piece : model.unknown) Unknown(piece, depth + 1, out);
  }

 private:
  Model Decode(const Descriptor* type, const std::vector<Range>& ranges) {
    Model model;
    std::map<const google::protobuf::OneofDescriptor*, int> oneof_member;
    for (const Range& range : ranges) {
      pos_ = range.begin;
      while (pos_ < range.end) {
        const Piece piece = ReadPiece(range.end);
        const FieldDescriptor* field = Declared(type, piece.number);
        if (!field) {
          model.unknown.push_back(piece);
          continue;
        }
        std::vector<Piece> values;
        if (piece.wire_type == WireTypeOf(field)) {
          values.push_back(piece);
        } else if (field->is_packable() && piece.wire_type == kLengthDelimited) {
          values = PackedElements(field, piece);
        } else {
          model.unknown.push_back(piece);
          continue;
        }
        for (Piece& value : values) {
          if (IsClosedEnum(field) &&
              !field->enum_type()->FindValueByNumber(
                  static_cast<int32_t>(value.value))) {
            // A value with a tag of its own is set aside as the 32-bit
            // number the library read, widened; a packed one as read.
            if (value.start != value.value_start)
              value.value = static_cast<uint64_t>(
                  static_cast<int64_t>(static_cast<int32_t>(value.value)));
            model.unknown.push_back(value);
            continue;
          }
          // Setting a member of a oneof clears the member set before.
          if (const auto* oneof = field->real_containing_oneof()) {
            int& member = oneof_member[oneof];
            if (member != 0 && member != field->number()) model.kept.erase(member);
            member = field->number();
          }
          std::vector<Piece>& kept = model.kept[field->number()];
          const bool merges = field->is_repeated() ||
                              field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
          if (!merges) kept.clear();
          kept.push_back(value);
        }
      }
    }
    std::sort(model.unknown.begin(), model.unknown.end(),
              [](const Piece& a, const Piece& b) { return a.start < b.start; });
    return model;
  }

  // The entries of a map that it keeps: of each key, the last entry.
  std::vector<Piece> MapEntries(const FieldDescriptor* field,
                                const std::vector<Piece>& entries) {
    const FieldDescriptor* key_field = field->message_type()->map_key();
    std::vector<std::string> keys;
    std::map<std::string, size_t> last;
    for (size_t i = 0; i < entries.size(); ++i) {
      const Model entry = Decode(field->message_type(),
                                 {{entries[i].value_start, entries[i].value_end}});
      const auto key = entry.kept.find(key_field->number());
      // An entry without its key has the key type's default.
      Piece piece{0, 0, 0, 0, 0, 0, 0};
      if (key != entry.kept.end()) piece = key->second.back();
      keys.push_back(key_field->cpp_type() == FieldDescriptor::CPPTYPE_STRING
                         ? std::string(reinterpret_cast<const char*>(data_) +
                                           piece.value_start,
                                       piece.value_end - piece.value_start)
                         : ValueText(key_field, piece));
      last[keys.back()] = i;
    }
    std::vector<Piece> kept;
    for (size_t i = 0; i < entries.size(); ++i)
      if (last[keys[i]] == i) kept.push_back(entries[i]);
    return kept;
  }

  // Whether the library lists the field: proto3 scalars without presence
  // only away from their default, a map entry's key and value whenever
  // its bytes hold them.
  bool Shown(const Descriptor* type, const FieldDescriptor* field,
             const std::vector<Piece>& pieces) const {
    if (pieces.empty()) return false;
    if (type->options().map_entry() || field->is_repeated() ||
        field->has_presence())
      return true;
    const Piece& last = pieces.back();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        return last.value_end > last.value_start;
      case FieldDescriptor::CPPTYPE_INT32:
      case FieldDescriptor::CPPTYPE_UINT32:
      case FieldDescriptor::CPPTYPE_ENUM:
      case FieldDescriptor::CPPTYPE_FLOAT:
        // A 32-bit value keeps the low 32 bits of its varint.
        return static_cast<uint32_t>(last.value) != 0;
      default:
        return last.value != 0;
    }
  }

  static const FieldDescriptor* Declared(const Descriptor* type, int number) {
    const FieldDescriptor* field = type->FindFieldByNumber(number);
    if (!field && type->IsExtensionNumber(number))
      field = type->file()->pool()->FindExtensionByNumber(type, number);
    return field;
  }

  static bool IsClosedEnum(const FieldDescriptor* field) {
    return field->type() == FieldDescriptor::TYPE_ENUM &&
           field->file()->syntax() == FileDescriptor::SYNTAX_PROTO2;
  }

  static int WireTypeOf(const FieldDescriptor* field) {
    switch (field->type()) {
      case FieldDescriptor::TYPE_FIXED64:
      case FieldDescriptor::TYPE_SFIXED64:
      case FieldDescriptor::TYPE_DOUBLE:
        return kFixed64;
      case FieldDescriptor::TYPE_FIXED32:
      case FieldDescriptor::TYPE_SFIXED32:
      case FieldDescriptor::TYPE_FLOAT:
        return kFixed32;
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES:
      case FieldDescriptor::TYPE_MESSAGE:
        return kLengthDelimited;
      case FieldDescriptor::TYPE_GROUP:
        return kStartGroup;
      default:
        return kVarint;
    }
  }

  std::vector<Piece> PackedElements(const FieldDescriptor* field,
                                    const Piece& run) {
    std::vector<Piece> elements;
    const size_t saved = pos_;
    pos_ = run.value_start;
    const int type = WireTypeOf(field);
    while (pos_ < run.value_end) {
      Piece element{run.number, type, pos_, pos_, 0, 0, 0};
      element.value = type == kVarint ? Varint() : Fixed(type == kFixed64 ? 8 : 4);
      element.value_end = element.end = pos_;
      elements.push_back(element);
    }
    pos_ = saved;
    return elements;
  }

  Piece ReadPiece(size_t end) {
    Piece piece{0, 0, pos_, 0, 0, 0, 0};
    const uint64_t tag = Varint();
    piece.number = static_cast<int>(static_cast<uint32_t>(tag) >> 3);
    piece.wire_type = static_cast<int>(tag & 7);
    piece.value_start = pos_;
    switch (piece.wire_type) {
      case kVarint: piece.value = Varint(); break;
      case kFixed64: piece.value = Fixed(8); break;
      case kFixed32: piece.value = Fixed(4); break;
      case kLengthDelimited: {
        const size_t length = Varint();
        piece.value_start = pos_;
        Need(length);
        pos_ += length;
        break;
      }
      case kStartGroup:
        piece.value_end = SkipGroup(piece.number);
        piece.end = pos_;
        return piece;
      default:
        throw std::runtime_error("bad wire type");
    }
    if (pos_ > end) throw std::runtime_error("field past its message");
    piece.value_end = piece.end = pos_;
    return piece;
  }

  // Past the end tag of the group opened with number; returns where that
  // end tag begins.
  size_t SkipGroup(int number) {
    for (;;) {
      const size_t tag_start = pos_;
      const uint64_t tag = Varint();
      const int wire_type = static_cast<int>(tag & 7);
      const int field = static_cast<int>(static_cast<uint32_t>(tag) >> 3);
      if (wire_type == kEndGroup) {
        if (field != number) throw std::runtime_error("unmatched end tag");
        return tag_start;
      }
      pos_ = tag_start;
      ReadPiece(size_);
    }
  }

  void NestedMessage(const FieldDescriptor* field,
                     const std::vector<Piece>& pieces, const std::string& index,
                     int depth, std::vector<WireItem>* out) {
    const Piece& first = pieces.front();
    out->push_back({depth + 1, field->message_type()->name(),
                    static_cast<int>(first.start),
                    static_cast<int>(first.end - first.start),
                    field->name() + index});
    std::vector<Range> bodies;
    for (const Piece& piece : pieces)
      bodies.push_back({piece.value_start, piece.value_end});
    Message(field->message_type(), bodies, depth + 1, out);
  }

  void Value(const FieldDescriptor* field, const Piece& piece, int depth,
             std::vector<WireItem>* out) {
    out->push_back({depth, field->name(), static_cast<int>(piece.start),
                    static_cast<int>(piece.end - piece.start),
                    LabelAsShown(field->name() + ": " + ValueText(field, piece))});
  }

  void Unknown(const Piece& piece, int depth, std::vector<WireItem>* out) {
    std::string text = Format("Unknown field %d ", piece.number);
    const size_t length = piece.value_end - piece.value_start;
    switch (piece.wire_type) {
      case kVarint: text += Format("(varint): %" PRIu64, piece.value); break;
      case kFixed64: text += Format("(64-bit): 0x%016" PRIx64, piece.value); break;
      case kFixed32: text += Format("(32-bit): 0x%08" PRIx64, piece.value); break;
      case kLengthDelimited: text += Format("(length-delimited): %zu bytes", length); break;
      case kStartGroup: text += Format("(group): %zu bytes", length); break;
    }
    out->push_back({depth, "protobuf.unknown", static_cast<int>(piece.start),
                    static_cast<int>(piece.end - piece.start), text});
  }

  std::string ValueText(const FieldDescriptor* field, const Piece& piece) const {
    const uint64_t v = piece.value;
    switch (field->type()) {
      case FieldDescriptor::TYPE_INT32:
        return Format("%d", static_cast<int32_t>(v));
      case FieldDescriptor::TYPE_INT64:
        return Format("%" PRId64, static_cast<int64_t>(v));
      case FieldDescriptor::TYPE_SINT32:
        return Format("%d", static_cast<int32_t>(static_cast<uint32_t>(v) >> 1) ^
                                -static_cast<int32_t>(v & 1));
      case FieldDescriptor::TYPE_SINT64:
        return Format("%" PRId64, static_cast<int64_t>(v >> 1) ^
                                      -static_cast<int64_t>(v & 1));
      case FieldDescriptor::TYPE_UINT32:
      case FieldDescriptor::TYPE_FIXED32:
        return Format("0x%08x", static_cast<uint32_t>(v));
      case FieldDescriptor::TYPE_UINT64:
      case FieldDescriptor::TYPE_FIXED64:
        return Format("0x%016" PRIx64, v);
      case FieldDescriptor::TYPE_SFIXED32:
        return Format("%d", static_cast<int32_t>(v));
      case FieldDescriptor::TYPE_SFIXED64:
        return Format("%" PRId64, static_cast<int64_t>(v));
      case FieldDescriptor::TYPE_FLOAT: {
        const uint32_t bits = static_cast<uint32_t>(v);
        float f;
        memcpy(&f, &bits, sizeof f);
        return Format("%.6g", f);
      }
      case FieldDescriptor::TYPE_DOUBLE: {
        double d;
        memcpy(&d, &v, sizeof d);
        return Format("%.15g", d);
      }
      case FieldDescriptor::TYPE_BOOL:
        return v ? "True" : "False";
      case FieldDescriptor::TYPE_ENUM: {
        const int number = static_cast<int32_t>(v);
        const auto* value = field->enum_type()->FindValueByNumber(number);
        // A number an open enum lacks gets the name the library makes up.
        const std::string name =
            value ? value->name()
                  : Format("UNKNOWN_ENUM_VALUE_%s_%d",
                           field->enum_type()->name().c_str(), number);
        return Format("%d ( %s )", number, name.c_str());
      }
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES: {
        // Every byte, zero bytes too.
        const char* s = reinterpret_cast<const char*>(data_ + piece.value_start);
        std::string text;
        host::EscapeString(s, piece.value_end - piece.value_start, &text);
        return text;
      }
      default:
        throw std::runtime_error("not a value field");
    }
  }

  uint64_t Varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      Need(1);
      const uint8_t byte = data_[pos_++];
      if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return value;
    }
    throw std::runtime_error("varint too long");
  }

  uint64_t Fixed(int bytes) {
    Need(bytes);
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data_[pos_ + i];
    pos_ += bytes;
    return value;
  }

  void Need(size_t bytes) const {
    if (bytes > size_ - pos_) throw std::runtime_error("truncated");
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

bool operator==(const WireItem& a, const WireItem& b) {
  return a.depth == b.depth && a.abbrev == b.abbrev && a.pos == b.pos &&
         a.length == b.length && a.text == b.text;
}

std::ostream& operator<<(std::ostream& out, const WireItem& item) {
  return out << item.depth << " " << item.abbrev << " " << item.pos << "+"
             << item.length << " " << item.text;
}

std::vector<WireItem> ScanWire(const Descriptor* type, const uint8_t* data,
                               size_t size) {
  std::vector<WireItem> items{{0, type->name(), 0, static_cast<int>(size),
                               type->name()}};
  Scanner scanner(data, size);
  scanner.Message(type, {{0, size}}, 0, &items);
  return items;
}

}  // namespace plugin_dissect
