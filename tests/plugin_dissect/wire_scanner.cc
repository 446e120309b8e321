#include "tests/plugin_dissect/wire_scanner.h"

#include <glib.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>

#include "host/lib/proto_text.h"

namespace plugin_dissect {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

enum WireType { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2,
                kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// The label as the host shows it: past ITEM_LABEL_LENGTH characters cut
// to one less and "…". A UTF-8 sequence is one character; an escape of
// the string value that begins at escaped_from counts its bytes and is
// never cut.
std::string AsShown(const std::string& label, size_t escaped_from = std::string::npos) {
  if (label.size() <= ITEM_LABEL_LENGTH) return label;
  const auto within = [&label, escaped_from](size_t room, std::string* out) {
    for (size_t i = 0; i < label.size();) {
      const unsigned char c = static_cast<unsigned char>(label[i]);
      size_t unit = 1, characters = 1;
      if (i >= escaped_from && c == '\\' && i + 1 < label.size()) {
        unit = characters = label[i + 1] == 'x' ? 4 : label[i + 1] == 'u' ? 6 : 2;
      } else if (c >= 0x80) {
        unit = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      }
      unit = std::min(unit, label.size() - i);
      if (characters > room) return false;
      out->append(label, i, unit);
      room -= characters;
      i += unit;
    }
    return true;
  };
  std::string out;
  if (within(ITEM_LABEL_LENGTH, &out)) return out;
  out.clear();
  within(ITEM_LABEL_LENGTH - 1, &out);
  return out + "\u2026";
}

// Declared apart from the definition because GCC does not accept the attribute on a definition;
// with it the compiler checks the arguments against the format.
std::string Format(const char* format, ...) G_GNUC_PRINTF(1, 2);
std::string Format(const char* format, ...) {
  // vsnprintf cuts the text to what fits, 127 characters and the terminator.
  char buffer[128];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// One field on the wire, or one element of a packed run.
struct Piece {
  // An element of a packed run carries the number of the run's field.
  int number;
  // For an element of a packed run, the wire type of the element, not the run's length-delimited
  // one.
  int wire_type;
  size_t start;        // tag, or the element's first byte
  size_t value_start;  // after tag and length prefix or start tag
  size_t value_end;    // before a group's end tag
  // One past the last byte; differs from value_end only for a group, by the end tag.
  size_t end;
  // Stays 0 for length-delimited fields and groups, whose content is given by value_start and
  // value_end.
  uint64_t value;      // varint or fixed-size value
};

// Half-open, in offsets from the first byte of the whole data, at any depth of nesting.
struct Range {
  size_t begin;
  size_t end;
};

// What a message's bytes hold by the rules of the format: the values
// each declared field ends up with, and the fields set aside.
struct Model {
  // The map's order by key is what puts the items in order of field number. A list holds more than
  // one piece only for repeated fields and for messages to be merged.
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
      const FieldDescriptor* field = Declared(type, entry.first);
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
    if (type->full_name() == "google.protobuf.Any") AnyValue(type, model, depth, out);
  }

  // What a well-known type's item appends to its label.
  std::string WellKnownText(const Descriptor* type, const std::vector<Range>& ranges) {
    const std::string& name = type->full_name();
    if (name.rfind("google.protobuf.", 0) != 0) return "";
    const std::string kind = name.substr(16);
    const Model model = Decode(type, ranges);
    if (kind == "Timestamp" || kind == "Duration") {
      const int64_t seconds = static_cast<int64_t>(Last(model, 1).value);
      const int32_t nanos = static_cast<int32_t>(Last(model, 2).value);
      if (kind == "Timestamp") {
        if (seconds < -62135596800LL || seconds > 253402300799LL || nanos < 0 ||
            nanos > 999999999)
          return " [invalid Timestamp]";
        google::protobuf::Timestamp t;
        t.set_seconds(seconds);
        t.set_nanos(nanos);
        return ": " + google::protobuf::util::TimeUtil::ToString(t);
      }
      if (seconds < -315576000000LL || seconds > 315576000000LL ||
          nanos < -999999999 || nanos > 999999999 || (seconds < 0 && nanos > 0) ||
          (seconds > 0 && nanos < 0))
        return " [invalid Duration]";
      google::protobuf::Duration d;
      d.set_seconds(seconds);
      d.set_nanos(nanos);
      return ": " + google::protobuf::util::TimeUtil::ToString(d);
    }
    if (kind.size() > 5 && kind.compare(kind.size() - 5, 5, "Value") == 0 &&
        kind != "Value" && kind != "ListValue") {
      // The wrapped value as its own item writes it, its default when absent.
      return ": " + ValueText(type->FindFieldByNumber(1), Last(model, 1));
    }
    if (kind == "FieldMask") {
      std::string paths;
      auto found = model.kept.find(1);
      if (found != model.kept.end()) {
        for (const Piece& piece : found->second) {
          if (!paths.empty()) paths += ",";
          paths.append(reinterpret_cast<const char*>(data_) + piece.value_start,
                       piece.value_end - piece.value_start);
        }
      }
      std::string text;
      host::EscapeString(paths.data(), paths.size(), &text);
      return ": " + text;
    }
    if (kind == "Struct" || kind == "Value" || kind == "ListValue") {
      std::string body;
      for (const Range& range : ranges)
        body.append(reinterpret_cast<const char*>(data_) + range.begin,
                    range.end - range.begin);
      std::unique_ptr<google::protobuf::Message> message;
      if (kind == "Struct") message.reset(new google::protobuf::Struct);
      if (kind == "Value") message.reset(new google::protobuf::Value);
      if (kind == "ListValue") message.reset(new google::protobuf::ListValue);
      message->ParseFromString(body);
      // As MessageToJsonString writes it, the keys of a Struct by key.
      std::string binary;
      {
        google::protobuf::io::StringOutputStream stream(&binary);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        message->SerializeToCodedStream(&coded);
      }
      std::unique_ptr<google::protobuf::util::TypeResolver> resolver(
          google::protobuf::util::NewTypeResolverForDescriptorPool(
              "type.googleapis.com", google::protobuf::DescriptorPool::generated_pool()));
      std::string json;
      google::protobuf::util::BinaryToJsonString(
          resolver.get(), "type.googleapis.com/google.protobuf." + kind, binary, &json);
      if (json.empty()) return "";
      // 200 characters, then an ellipsis; the bidirectional controls and
      // zero-width characters that the library leaves as they are, as
      // JSON's \u escapes.
      std::string cut = json;
      size_t characters = 0;
      for (size_t i = 0; i < json.size(); ++i) {
        if ((static_cast<unsigned char>(json[i]) & 0xc0) == 0x80) continue;
        if (characters++ == 200) {
          cut = json.substr(0, i);
          break;
        }
      }
      std::string shown = ": ";
      for (const char* p = cut.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const bool invisible = (c >= 0x202a && c <= 0x202e) ||
                               (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
                               c == 0x200f || c == 0x061c ||
                               (c >= 0x200b && c <= 0x200d) || c == 0xfeff;
        if (invisible) {
          char escape[8];
          snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          shown += escape;
        } else {
          shown.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
        }
      }
      return cut.size() < json.size() ? shown + "\u2026" : shown;
    }
    return "";
  }

  // The last value kept of a field, or a piece that holds its default.
  static Piece Last(const Model& model, int number) {
    auto found = model.kept.find(number);
    if (found == model.kept.end() || found->second.empty()) return Piece{};
    return found->second.back();
  }

  // An Any's message: under its item, at its value's bytes, as a message
  // of the type its type_url names, when the pool has it.
  void AnyValue(const Descriptor* any, const Model& model, int depth,
                std::vector<WireItem>* out) {
    const Piece url = Last(model, 1);
    if (url.value_end == url.value_start) return;
    std::string name(reinterpret_cast<const char*>(data_) + url.value_start,
                     url.value_end - url.value_start);
    name = name.substr(name.rfind('/') + 1);
    const Descriptor* type = any->file()->pool()->FindMessageTypeByName(name);
    if (!type) return;
    auto found = model.kept.find(2);
    if (found == model.kept.end()) throw std::runtime_error("Any without value");
    const Piece& value = found->second.back();
    const std::vector<Range> body{{value.value_start, value.value_end}};
    out->push_back({depth + 1, type->name(), static_cast<int>(value.value_start),
                    static_cast<int>(value.value_end - value.value_start),
                    AsShown(type->name() + WellKnownText(type, body), type->name().size())});
    Message(type, body, depth + 1, out);
  }

  // What a message's item appends: a well-known type's meaning, or for
  // an Any of a type the pool lacks, " [type not loaded]".
  std::string Suffix(const Descriptor* type, const std::vector<Range>& bodies) {
    if (type->full_name() != "google.protobuf.Any") return WellKnownText(type, bodies);
    const Piece url = Last(Decode(type, bodies), 1);
    if (url.value_end == url.value_start) return "";
    std::string name(reinterpret_cast<const char*>(data_) + url.value_start,
                     url.value_end - url.value_start);
    name = name.substr(name.rfind('/') + 1);
    return type->file()->pool()->FindMessageTypeByName(name) ? "" : " [type not loaded]";
  }

 private:
  Model Decode(const Descriptor* type, const std::vector<Range>& ranges) {
    Model model;
    // The number of the member now set in each oneof; 0 means none, as field numbers start at 1.
    // It is kept across ranges, since merged occurrences form one message.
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
        // WireTypeOf ignores packing, so single values of a field declared packed are accepted
        // here and runs of a field declared unpacked in the next branch.
        if (piece.wire_type == WireTypeOf(field)) {
          values.push_back(piece);
        } else if (field->is_packable() && piece.wire_type == kLengthDelimited) {
          values = PackedElements(field, piece);
        } else {
          model.unknown.push_back(piece);
          continue;
        }
        for (Piece& value : values) {
          // This check comes before the oneof step, so a number set aside as unknown does not
          // clear the member set before.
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
            // real_containing_oneof leaves out the synthetic oneof behind a proto3 optional field.
            // Erasing matters for messages: after sub { v: 1 }, num, sub { v: 2 }, the first sub
            // must not be merged into the second.
            int& member = oneof_member[oneof];
            if (member != 0 && member != field->number()) model.kept.erase(member);
            member = field->number();
          }
          std::vector<Piece>& kept = model.kept[field->number()];
          const bool merges = field->is_repeated() ||
                              field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
          // A singular scalar keeps just its last value; 08 01 08 02 leaves only the piece at byte
          // 2.
          if (!merges) kept.clear();
          kept.push_back(value);
        }
      }
    }
    // Every piece takes at least one byte, so no two start alike and the order is fully
    // determined.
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
    // With presence, or in a map entry, being in the bytes is enough; only the remaining proto3
    // scalars are measured against their default.
    if (type->options().map_entry() || field->is_repeated() ||
        field->has_presence())
      return true;
    const Piece& last = pieces.back();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        // Bytes fields have this cpp type too; an empty value is the default.
        return last.value_end > last.value_start;
      case FieldDescriptor::CPPTYPE_INT32:
      case FieldDescriptor::CPPTYPE_UINT32:
      case FieldDescriptor::CPPTYPE_ENUM:
      case FieldDescriptor::CPPTYPE_FLOAT:
        // A 32-bit value keeps the low 32 bits of its varint.
        return static_cast<uint32_t>(last.value) != 0;
      default:
        // Doubles are compared as bits, so -0 is nonzero here and is shown, as is a float -0 in
        // the case above.
        return last.value != 0;
    }
  }

  // An extension known to the pool counts as declared, so it does not end up among the unknown
  // fields; Message drops it later, when FindFieldByNumber finds nothing. An extension number that
  // the pool lacks is unknown.
  static const FieldDescriptor* Declared(const Descriptor* type, int number) {
    const FieldDescriptor* field = type->FindFieldByNumber(number);
    if (!field && type->IsExtensionNumber(number))
      field = type->file()->pool()->FindExtensionByNumber(type, number);
    return field;
  }

  // Goes by the syntax of the file that declares the field, not of the one that declares the enum.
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
    // ReadPiece has already moved past the run; the cursor goes back there afterwards so that
    // Decode continues with the next field.
    const size_t saved = pos_;
    pos_ = run.value_start;
    const int type = WireTypeOf(field);
    while (pos_ < run.value_end) {
      // An element has no tag, so start equals value_start. Decode tells packed values from tagged
      // ones by that.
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
    // The tag counts as 32 bits, which leaves 29 for the number: at most 536870911.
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
        // Checked before the cursor moves, so pos_ cannot get past size_ however large the length
        // is.
        Need(length);
        pos_ += length;
        break;
      }
      case kStartGroup:
        // A group has no length prefix; its end is found only by reading through it. It returns
        // early because value_end and end differ by the end tag.
        piece.value_end = SkipGroup(piece.number);
        piece.end = pos_;
        return piece;
      default:
        // Reached by wire types 6 and 7, and by an end tag that no open group is waiting for.
        throw std::runtime_error("bad wire type");
    }
    if (pos_ > end) throw std::runtime_error("field past its message");
    piece.value_end = piece.end = pos_;
    return piece;
  }

  // Past the end tag of the group opened with number; returns where that
  // end tag begins.
  size_t SkipGroup(int number) {
    // In 3b 43 08 01 44 3c the inner group, field 8, is taken whole by ReadPiece, which calls back
    // here; 3c then closes field 7, whose value runs from byte 1 to 5, 4 bytes.
    for (;;) {
      const size_t tag_start = pos_;
      const uint64_t tag = Varint();
      const int wire_type = static_cast<int>(tag & 7);
      const int field = static_cast<int>(static_cast<uint32_t>(tag) >> 3);
      if (wire_type == kEndGroup) {
        if (field != number) throw std::runtime_error("unmatched end tag");
        return tag_start;
      }
      // Not an end tag, so step back and let ReadPiece take the field with its tag.
      pos_ = tag_start;
      ReadPiece(size_);
    }
  }

  // An extension reads as the text format writes it, "[full.name]", and
  // is filtered by its full name.
  static std::string Label(const FieldDescriptor* field) {
    return field->is_extension() ? "[" + field->PrintableNameForExtension() + "]"
                                 : field->name();
  }
  static std::string Abbrev(const FieldDescriptor* field) {
    return field->is_extension() ? field->full_name() : field->name();
  }

  void NestedMessage(const FieldDescriptor* field,
                     const std::vector<Piece>& pieces, const std::string& index,
                     int depth, std::vector<WireItem>* out) {
    const Piece& first = pieces.front();
    out->push_back({depth + 1, field->message_type()->name(),
                    static_cast<int>(first.start),
                    static_cast<int>(first.end - first.start),
                    Label(field) + index});
    std::vector<Range> bodies;
    for (const Piece& piece : pieces)
      bodies.push_back({piece.value_start, piece.value_end});
    // What a message's item appends is cut as escaped text.
    out->back().text = AsShown(out->back().text + Suffix(field->message_type(), bodies),
                               out->back().text.size());
    Message(field->message_type(), bodies, depth + 1, out);
  }

  void Value(const FieldDescriptor* field, const Piece& piece, int depth,
             std::vector<WireItem>* out) {
    const bool escaped = field->cpp_type() == FieldDescriptor::CPPTYPE_STRING;
    const std::string name = Label(field) + ": ";
    out->push_back({depth, Abbrev(field), static_cast<int>(piece.start),
                    static_cast<int>(piece.end - piece.start),
                    AsShown(name + ValueText(field, piece),
                            escaped ? name.size() : std::string::npos)});
  }

  void Unknown(const Piece& piece, int depth, std::vector<WireItem>* out) {
    std::string text = Format("Unknown field %d ", piece.number);
    // Leaves out the tag, the length prefix and a group's end tag.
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
        const size_t size = piece.value_end - piece.value_start;
        std::string text;
        host::EscapeString(s, size, &text);
        return text;
      }
      default:
        throw std::runtime_error("not a value field");
    }
  }

  // Seven bits per byte, the lowest first: 96 01 is 22 + (1 << 7) = 150. Over-long forms such as
  // 96 81 80 00 give the same value. At most ten bytes are read, and of the tenth only the lowest
  // bit still fits into 64.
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
    // Little-endian, put together from the last byte down: 0a 0b 0c 0d gives 0x0d0c0b0a.
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data_[pos_ + i];
    pos_ += bytes;
    return value;
  }

  void Need(size_t bytes) const {
    // Written as a subtraction because pos_ + bytes could wrap for a huge length; pos_ never
    // exceeds size_, so the difference cannot.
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

// Prints as depth, abbrev, pos+length and text, for example "1 id 5+2 id: 5".
std::ostream& operator<<(std::ostream& out, const WireItem& item) {
  return out << item.depth << " " << item.abbrev << " " << item.pos << "+"
             << item.length << " " << item.text;
}

std::vector<WireItem> ScanWire(const Descriptor* type, const uint8_t* data,
                               size_t size) {
  Scanner scanner(data, size);
  std::vector<WireItem> items{{0, type->name(), 0, static_cast<int>(size),
                               AsShown(type->name() + scanner.Suffix(type, {{0, size}}),
                                       type->name().size())}};
  scanner.Message(type, {{0, size}}, 0, &items);
  return items;
}

}  // namespace plugin_dissect
