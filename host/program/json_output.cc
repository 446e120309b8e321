/*
 * Turns packets into a JSON array, one object per packet with its time, columns, data sources and
 * nested item tree, and supplies the string, number and time writers that the other outputs share.
 * JsonPrinter writes the frame of each object and hands the tree to a visitor, which opens an
 * object on entering an item and closes it on leaving, so the nesting of the walk becomes the
 * nesting of the JSON. AppendBegin, the packets and AppendEnd must come in that order to give a
 * complete array. Text buffers and the per-field members are kept in the printer and reused from
 * packet to packet.
 */
#include "host/program/json_output.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/lib/proto_text.h"
#include "host/lib/text_append.h"
#include "host/lib/tree_walk.h"

namespace host {

namespace {

void AppendUnicodeEscape(unsigned char c, std::string* out) {
  out->append("\\u00");
  AppendHexByte(c, out);
}

// Used for 64-bit values: a reader that keeps numbers as doubles holds integers exactly only up to
// 2^53, while a string keeps every digit.
template <typename Integer>
void AppendQuotedDecimal(Integer value, std::string* out) {
  out->push_back('"');
  AppendDecimal(value, out);
  out->push_back('"');
}

// The value member of an item, typed by its field.
void AppendValue(const proto_node* item, std::string* scratch,
                 std::string* out) {
  const header_field_info* hf = item->hfinfo;
  // An item without a field is treated as FT_NONE and gets the value null.
  switch (hf == nullptr ? FT_NONE : hf->type) {
    case FT_NONE:
    case FT_PROTOCOL:
      out->append("null");
      return;
    case FT_BOOLEAN:
      out->append(item->value.u != 0 ? "true" : "false");
      return;
    case FT_UINT8:
    case FT_UINT16:
    case FT_UINT24:
    case FT_UINT32:
    case FT_FRAMENUM:
      AppendDecimal(item->value.u, out);
      return;
    case FT_INT8:
    case FT_INT16:
    case FT_INT24:
    case FT_INT32:
      AppendDecimal(item->value.i, out);
      return;
    case FT_UINT64:
      AppendQuotedDecimal(item->value.u, out);
      return;
    case FT_INT64:
      AppendQuotedDecimal(item->value.i, out);
      return;
    case FT_FLOAT:
      AppendJsonDouble(item->value.d, true, out);
      return;
    case FT_DOUBLE:
      AppendJsonDouble(item->value.d, false, out);
      return;
    case FT_STRING:
    case FT_STRINGZ:
    case FT_UINT_STRING:
      if (item->str != nullptr) {
        AppendJsonString(item->str, item->str_len, out);
      } else {
        out->append("null");
      }
      return;
    default:
      // Addresses and the like: the value as its text shows it.
      scratch->clear();
      if (ItemShow(item, scratch)) {
        AppendJsonString(*scratch, out);
      } else {
        out->append("null");
      }
      return;
  }
}

// Enter leaves the item's "children" array open, the items below it are written into that array,
// and Leave closes both array and object. The two must therefore stay paired for each item.
class TreeJsonVisitor {
 public:
  TreeJsonVisitor(std::vector<std::string>* field_members, std::string* label,
                  std::string* scratch, std::string* out)
      : field_members_(field_members),
        label_(label),
        scratch_(scratch),
        out_(out) {}

  void Enter(const proto_node* item, int) {
    // Only a later sibling needs a comma before it; a first child directly follows the opening
    // bracket of its parent's array.
    if (item->parent != nullptr && item->parent->first_child != item) {
      AppendLiteral(", ", out_);
    }
    const header_field_info* hf = item->hfinfo;
    AppendLiteral("{\"text\": ", out_);
    const bool has_show = ItemLabelAndShow(item, label_, scratch_);
    AppendJsonString(*label_, out_);
    AppendFieldMembers(hf);
    if (has_show) {
      AppendLiteral(", \"show\": ", out_);
      AppendJsonString(*scratch_, out_);
    }
    AppendLiteral(", \"value\": ", out_);
    // The "show" text in scratch_ has been written out by now, so AppendValue is free to overwrite
    // it.
    AppendValue(item, scratch_, out_);
    AppendPlace(item);
  }

  void Leave(const proto_node*) { out_->append("]}"); }

 private:
  // The "field" and "type" members depend on the field alone: made once
  // per field and copied after that.
  void AppendFieldMembers(const header_field_info* hf) {
    // Without a usable id there is no slot to keep the members in, so they are written straight to
    // the output.
    if (hf == nullptr || hf->id < 0) return AppendFieldMembers(hf, out_);
    const size_t id = static_cast<size_t>(hf->id);
    if (id >= field_members_->size()) field_members_->resize(id + 1);
    std::string& members = (*field_members_)[id];
    // An empty string marks a slot not yet filled; a filled one has at least its member names. The
    // reference is taken after the resize, which may move the strings.
    if (members.empty()) AppendFieldMembers(hf, &members);
    out_->append(members);
  }

  static void AppendFieldMembers(const header_field_info* hf,
                                 std::string* out) {
    AppendLiteral(", \"field\": ", out);
    if (hf != nullptr && hf->abbrev != nullptr) {
      AppendJsonString(hf->abbrev, std::strlen(hf->abbrev), out);
    } else {
      AppendLiteral("null", out);
    }
    AppendLiteral(", \"type\": \"", out);
    out->append(FieldTypeName(hf == nullptr ? FT_NONE : hf->type));
    out->push_back('"');
  }

  // The "source", "pos" and "size" members and the opening of
  // "children", put together first and appended at once.
  void AppendPlace(const proto_node* item) {
    // The four literals take 46 characters and three ints at most 33, so 79 of the 96 are used at
    // most. A longer or further member needs this sum done again, as Put does not check the space.
    char text[96];
    char* end = text;
    end = Put(end, ", \"source\": ");
    end = PutInt(end, item->source);
    end = Put(end, ", \"pos\": ");
    end = PutInt(end, item->pos);
    end = Put(end, ", \"size\": ");
    end = PutInt(end, item->length);
    end = Put(end, ", \"children\": [");
    out_->append(text, static_cast<size_t>(end - text));
  }

  template <size_t N>
  static char* Put(char* at, const char (&literal)[N]) {
    // N counts the literal's closing null character, which must not reach the output.
    std::memcpy(at, literal, N - 1);
    return at + N - 1;
  }

  // Any int fits in 11 characters.
  static char* PutInt(char* at, int value) {
    return std::to_chars(at, at + 11, value).ptr;
  }

  std::vector<std::string>* field_members_;
  std::string* label_;
  std::string* scratch_;
  std::string* out_;
};

template <size_t N>
void AppendColumn(const char (&key)[N], const std::string& text,
                  std::string* out) {
  AppendLiteral(key, out);
  AppendJsonString(text, out);
}

}  // namespace

namespace {

// Bytes that a JSON string holds as they are: printable ASCII but the
// quote and the backslash.
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    // The loop stops at 0x7f, so bytes from 0x80 on stay false and go through the UTF-8 check.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainBytes kPlain;

}  // namespace

void AppendJsonString(const char* s, size_t length, std::string* out) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s);
  out->push_back('"');
  size_t i = 0;
  while (i < length) {
    // Most text needs no escape: copy runs of it at once.
    size_t run = i;
    while (run < length && kPlain.plain[bytes[run]]) ++run;
    out->append(s + i, run - i);
    i = run;
    // The run may have reached the end of the text, and then there is no byte at i to read.
    if (i == length) break;
    unsigned char c = bytes[i];
    if (c >= 0x80) {
      // A result of 0 means no valid sequence starts here. Just that one byte is escaped and the
      // scan resumes at the next, so the text after a broken sequence is kept.
      size_t sequence = Utf8SequenceLength(bytes + i, length - i);
      if (sequence == 0) {
        AppendUnicodeEscape(c, out);
        ++i;
      } else {
        out->append(s + i, sequence);
        i += sequence;
      }
      continue;
    }
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (c < 0x20) {
          AppendUnicodeEscape(c, out);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out->push_back('"');
}

void AppendJsonString(const std::string& s, std::string* out) {
  AppendJsonString(s.data(), s.size(), out);
}

void AppendJsonDouble(double value, bool single_precision, std::string* out) {
  if (std::isnan(value)) {
    out->append("\"nan\"");
    return;
  }
  if (std::isinf(value)) {
    out->append(value > 0 ? "\"inf\"" : "\"-inf\"");
    return;
  }
  // to_chars with a precision writes what printf's "%.*g" writes.
  char buffer[40];
  const auto general = std::chars_format::general;
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, general,
                            single_precision ? 6 : 15).ptr;
  bool exact;
  if (single_precision) {
    float back = 0;
    std::from_chars(buffer, end, back);
    // Compared as floats, since the short text need only give back the single-precision value:
    // 0.1f widened to double is not 0.1, yet "0.1" is exact for it.
    exact = back == static_cast<float>(value);
  } else {
    double back = 0;
    std::from_chars(buffer, end, back);
    exact = back == value;
  }
  if (!exact) {
    end = std::to_chars(buffer, buffer + sizeof buffer, value, general,
                        single_precision ? 9 : 17).ptr;
  }
  out->append(buffer, static_cast<size_t>(end - buffer));
}

void AppendEpochTime(int64_t sec, int32_t nsec, std::string* out) {
  // Brings nsec into 0 to 999999999 by moving whole seconds into sec: 5 s and -200000000 ns become
  // 4 s and 800000000 ns.
  sec += nsec / 1000000000;
  nsec %= 1000000000;
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  // Below zero the fraction counts towards the past: -0.5 s is sec -1
  // with 500000000 ns.
  bool negative = sec < 0;
  uint64_t whole;
  uint32_t fraction;
  if (!negative) {
    whole = static_cast<uint64_t>(sec);
    fraction = static_cast<uint32_t>(nsec);
  } else if (nsec == 0) {
    // Adding 1 before the negation and again after it keeps the smallest int64_t, which has no
    // positive counterpart, from overflowing.
    whole = static_cast<uint64_t>(-(sec + 1)) + 1;
    fraction = 0;
  } else {
    // The seconds were rounded down, so the size is one less and the fraction is the rest up to a
    // full second: sec -3 with 250000000 ns is -2.75 s, giving 2 and 750000000.
    whole = static_cast<uint64_t>(-(sec + 1));
    fraction = 1000000000u - static_cast<uint32_t>(nsec);
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s%" PRIu64 ".%09" PRIu32,
                negative ? "-" : "", whole, fraction);
  out->append(buffer);
}

// Resetting the flag lets the same printer start another array without a leading comma.
void JsonPrinter::AppendBegin(std::string* out) {
  out->push_back('[');
  first_packet_ = true;
}

void JsonPrinter::AppendPacket(const Packet& packet, std::string* out) {
  if (!first_packet_) out->push_back(',');
  first_packet_ = false;
  out->push_back('\n');
  AppendObject(packet, out);
}

// Writes the bare object with no comma or newline around it; AppendPacket adds those for the
// array.
void JsonPrinter::AppendObject(const Packet& packet, std::string* out) {
  AppendLiteral("{\"frame\": ", out);
  AppendDecimal(packet.number(), out);
  if (packet.ts_in_range()) {
    AppendLiteral(", \"time\": \"", out);
    AppendEpochTime(packet.ts_sec(), packet.ts_nsec(), out);
    out->push_back('"');
  } else {
    AppendLiteral(", \"time\": null", out);
  }
  const std::string* text = packet.cinfo()->text;
  // The key texts carry the punctuation between members, and this first one also opens the
  // "columns" object that is closed before "sources". Reordering these calls would break the JSON.
  AppendColumn(", \"columns\": {\"protocol\": ", text[kColProtocol], out);
  AppendColumn(", \"info\": ", text[kColInfo], out);
  AppendColumn(", \"source\": ", text[kColSource], out);
  AppendColumn(", \"destination\": ", text[kColDestination], out);
  AppendColumn(", \"length\": ", text[kColLength], out);
  AppendLiteral("}, \"sources\": [", out);
  const std::vector<DataSource>& sources = packet.sources();
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) AppendLiteral(", ", out);
    AppendLiteral("{\"name\": ", out);
    AppendJsonString(sources[i].name, out);
    AppendLiteral(", \"length\": ", out);
    AppendDecimal(sources[i].length, out);
    out->push_back('}');
  }
  AppendLiteral("], \"tree\": [", out);
  TreeJsonVisitor visitor(&field_members_, &label_, &scratch_, out);
  WalkTree(packet.root(), &visitor);
  AppendLiteral("]}", out);
}

// With no packet written the result is still valid, an empty array.
void JsonPrinter::AppendEnd(std::string* out) { out->append("\n]\n"); }

}  // namespace host
