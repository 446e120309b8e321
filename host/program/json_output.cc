#include "host/program/json_output.h"

#include <algorithm>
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

char* PutUnicodeEscape(unsigned char c, char* at) {
  std::memcpy(at, "\\u00", 4);
  at[4] = kHexDigits[c >> 4];
  at[5] = kHexDigits[c & 0xf];
  return at + 6;
}

// Used for 64-bit values: a reader that keeps numbers as doubles holds integers exactly only up to
// 2^53, while a string keeps every digit.
template <typename Integer>
void AppendQuotedDecimal(Integer value, std::string* out) {
  out->push_back('"');
  AppendDecimal(value, out);
  out->push_back('"');
}

// At most what PutJsonDouble writes.
constexpr size_t kJsonDoubleRoom = 40;

// Writes AppendJsonDouble's text at at; general is the value as to_chars
// writes it in the general format with digits10 digits (6 or 15), as the
// text output shows it. Returns the end.
char* PutJsonDouble(double value, bool single_precision, const char* general,
                    size_t length, char* at) {
  if (std::isnan(value)) {
    std::memcpy(at, "\"nan\"", 5);
    return at + 5;
  }
  if (std::isinf(value)) {
    const char* text = value > 0 ? "\"inf\"" : "\"-inf\"";
    const size_t size = value > 0 ? 5 : 6;
    std::memcpy(at, text, size);
    return at + size;
  }
  bool exact;
  if (single_precision) {
    float back = 0;
    std::from_chars(general, general + length, back);
    exact = back == static_cast<float>(value);
  } else {
    double back = 0;
    std::from_chars(general, general + length, back);
    exact = back == value;
  }
  if (exact) {
    std::memcpy(at, general, length);
    return at + length;
  }
  return std::to_chars(at, at + kJsonDoubleRoom, value,
                       std::chars_format::general,
                       single_precision ? 9 : 17).ptr;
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

// The step of Cursor::Padded's copies.
constexpr size_t kCopyStep = 64;

// Writes into room made beforehand: an item's object costs one size
// check rather than one per piece.
class Cursor {
 public:
  explicit Cursor(char* at) : at_(at) {}
  template <size_t N>
  void Literal(const char (&literal)[N]) {
    std::memcpy(at_, literal, N - 1);
    at_ += N - 1;
  }
  void Text(const std::string& text) { Text(text.data(), text.size()); }
  // Most pieces are short: fixed-size copies that overlap where they
  // must, rather than a call to memcpy per piece.
  void Text(const char* text, size_t length) {
    if (length >= 16) {
      for (size_t i = 0; i + 16 < length; i += 16) {
        std::memcpy(at_ + i, text + i, 16);
      }
      std::memcpy(at_ + length - 16, text + length - 16, 16);
    } else if (length >= 8) {
      std::memcpy(at_, text, 8);
      std::memcpy(at_ + length - 8, text + length - 8, 8);
    } else if (length >= 4) {
      std::memcpy(at_, text, 4);
      std::memcpy(at_ + length - 4, text + length - 4, 4);
    } else if (length > 0) {
      at_[0] = text[0];
      at_[length / 2] = text[length / 2];
      at_[length - 1] = text[length - 1];
    }
    at_ += length;
  }
  // Copies in whole steps of kCopyStep bytes: text must be readable,
  // and the room writable, that far past length. Most pieces take one
  // step, which needs no loop.
  void Padded(const char* text, size_t length) {
    std::memcpy(at_, text, kCopyStep);
    for (size_t i = kCopyStep; i < length; i += kCopyStep) {
      std::memcpy(at_ + i, text + i, kCopyStep);
    }
    at_ += length;
  }
  void Padded(const std::string& text, size_t length) {
    Padded(text.data(), length);
  }
  void Char(char c) { *at_++ = c; }
  // Values of up to 32 bits, the most common, by the shared writer.
  void Unsigned(uint64_t value) {
    if (value > UINT32_MAX) return Decimal(value);
    at_ = PutDecimal32(static_cast<uint32_t>(value), at_);
  }
  // Positions and sizes: never negative but in a damaged tree.
  void Small(int value) {
    if (value < 0) return Int(value);
    at_ = PutDecimal32(static_cast<uint32_t>(value), at_);
  }
  template <typename Integer>
  void Decimal(Integer value) {
    at_ = std::to_chars(at_, at_ + 24, value).ptr;
  }
  // Any int fits in 11 characters.
  void Int(int value) { at_ = std::to_chars(at_, at_ + 11, value).ptr; }
  char* at() const { return at_; }
  void Advance(char* to) { at_ = to; }

 private:
  char* at_;
};

// The steps in which a tree's text grows.
constexpr size_t kRoomStep = 8192;

// A named item's object but its texts: its keys, a number and its place.
constexpr size_t kNamedItemRoom = 256;

// The "source", "pos" and "size" members and "children"'s opening, or
// for an item without children the whole member and the object's end:
// at most this many bytes.
constexpr size_t kPlaceRoom = 96;

// The writers below take and return where they write rather than a
// Cursor, which a call would keep in memory: each piece would wait on
// the store of the one before.
char* PutPlace(const proto_node* item, char* at) {
  Cursor to(at);
  if (item->source == 0) {
    to.Literal(", \"source\": 0, \"pos\": ");
  } else {
    to.Literal(", \"source\": ");
    to.Int(item->source);
    to.Literal(", \"pos\": ");
  }
  to.Small(item->pos);
  to.Literal(", \"size\": ");
  to.Small(item->length);
  // Most items have no children: their object is closed at once.
  if (item->first_child == nullptr) {
    to.Literal(", \"children\": []}");
  } else {
    to.Literal(", \"children\": [");
  }
  return to.at();
}

class TreeJsonVisitor {
 public:
  // Writes after what out holds; out may hold spare room beyond at_
  // until Finish.
  TreeJsonVisitor(std::vector<FieldJson>* fields, JsonItemTexts* texts,
                  std::string* out)
      : fields_(fields),
        texts_(texts),
        scratch_(&texts->show),
        out_(out),
        at_(&(*out)[0] + out->size()),
        limit_(at_) {}

  // Cuts out to what was written.
  void Finish() { out_->resize(static_cast<size_t>(at_ - out_->data())); }

  void Enter(const proto_node* item, int) {
    const bool first =
        item->parent == nullptr || item->parent->first_child == item;
    if (AppendNamedItem(item, first)) return;
    // Any other item is put together apart, then copied in.
    std::string* text = &texts_->object;
    text->clear();
    if (!first) AppendLiteral(", ", text);
    const header_field_info* hf = item->hfinfo;
    AppendLiteral("{\"text\": ", text);
    const bool has_show = ItemLabelAndShow(item, &texts_->label, scratch_);
    AppendJsonString(texts_->label, text);
    if (hf == nullptr || hf->id < 0) {
      AppendFieldMembers(hf, text);
    } else {
      text->append(Field(item).members);
    }
    if (has_show) {
      AppendLiteral(", \"show\": ", text);
      AppendJsonString(*scratch_, text);
    }
    AppendLiteral(", \"value\": ", text);
    AppendValue(item, scratch_, text);
    Cursor to = Room(text->size() + kPlaceRoom);
    to.Text(*text);
    to.Advance(PutPlace(item, to.at()));
    Done(to);
  }

  void Leave(const proto_node* item) {
    if (item->first_child == nullptr) return;  // closed already
    Cursor to = Room(2);
    to.Literal("]}");
    Done(to);
  }

 private:
  // Room for n bytes at the end of what was written, made in steps, so
  // that few items pay for making it; steps of a fixed size, since
  // making room clears it.
  Cursor Room(size_t n) {
    if (static_cast<size_t>(limit_ - at_) < n) {
      const size_t end = static_cast<size_t>(at_ - out_->data());
      out_->resize(end + n + kRoomStep);
      at_ = &(*out_)[0] + end;
      limit_ = &(*out_)[0] + out_->size();
    }
    return Cursor(at_);
  }

  void Done(const Cursor& to) { at_ = to.at(); }

  const FieldJson& Field(const proto_node* item) {
    const size_t id = static_cast<size_t>(item->hfinfo->id);
    if (id < fields_->size() && (*fields_)[id].made) return (*fields_)[id];
    return MakeField(item);
  }

  const FieldJson& MakeField(const proto_node* item) {
    const header_field_info* hf = item->hfinfo;
    const size_t id = static_cast<size_t>(hf->id);
    if (id >= fields_->size()) fields_->resize(id + 1);
    FieldJson& field = (*fields_)[id];
    const char* name = hf->name != nullptr ? hf->name : "";
    field.shows = ItemHasValue(item);
    field.string = IsStringItem(item);
    field.name_bytes = std::strlen(name);
    AppendLiteral(", {\"text\": \"", &field.head);
    AppendJsonCharacters(name, field.name_bytes, &field.head);
    AppendFieldMembers(hf, &field.members);
    field.middle.push_back('"');
    field.middle.append(field.members);
    if (field.shows) {
      AppendLiteral(", \"show\": \"", &field.middle);
    } else {
      AppendLiteral(", \"value\": ", &field.middle);
    }
    // Room for Cursor::Padded to read past their ends.
    field.head_bytes = field.head.size();
    field.head.append(kCopyStep, '\0');
    field.middle_bytes = field.middle.size();
    field.middle.append(kCopyStep, '\0');
    field.made = true;
    return field;
  }

  // The value text of a named item, ItemShow's text; a number's is
  // written into number_ and needs no escape.
  struct Show {
    const char* text = nullptr;
    size_t bytes = 0;
    bool number = false;
    bool plain = false;   // needs no escape
    bool string = false;  // is the string's own bytes
  };

  // Writes the value text as inside a JSON string.
  static char* PutShow(const Show& show, char* at) {
    Cursor to(at);
    if (show.number) {
      to.Padded(show.text, show.bytes);
    } else if (show.plain) {
      to.Text(show.text, show.bytes);
    } else {
      to.Advance(PutJsonCharacters(show.text, show.bytes, to.at()));
    }
    return to.at();
  }

  // The bulk of a tree: an item of a field whose label is the field's
  // name, ": " and the value text, or a _format text, short enough to
  // need no cut, written in one piece. False, with nothing written, for
  // any other.
  bool AppendNamedItem(const proto_node* item, bool first) {
    const header_field_info* hf = item->hfinfo;
    if (hf == nullptr || hf->id < 0) return false;
    const FieldJson& field = Field(item);
    // A _format_value text shows in the label even without a value.
    if (!field.shows && item->value_text != nullptr) return false;
    const size_t appended_bytes =
        item->appended != nullptr ? std::strlen(item->appended) : 0;
    // Escaped apart, the value text and the appended text must not
    // share a UTF-8 sequence: a continuation byte starts none.
    if (appended_bytes > 0 &&
        (static_cast<unsigned char>(item->appended[0]) & 0xc0) == 0x80) {
      return false;
    }
    Show show;
    if (item->value_text != nullptr) {
      show.text = item->value_text;
      show.bytes = std::strlen(show.text);
    } else if (field.string) {
      const size_t bytes = item->str != nullptr ? item->str_len : 0;
      if (UnescapedRun(item->str, bytes) == bytes) {
        show.text = bytes > 0 ? item->str : "";
        show.bytes = bytes;
        show.string = true;
      } else {
        scratch_->clear();
        EscapeString(item->str, bytes, scratch_);
        show.text = scratch_->data();
        show.bytes = scratch_->size();
      }
    } else if (field.shows) {
      // Written well before it is copied: a copy that reads back the
      // small pieces just written stalls the processor.
      char* end = PutShortValue(item, number_);
      if (end == nullptr) return false;
      show.text = number_;
      show.bytes = static_cast<size_t>(end - number_);
      show.number = true;
    }
    // A _format text is the label; else the name and the value text.
    const size_t text_bytes =
        item->text != nullptr ? std::strlen(item->text) : 0;
    const size_t label_bytes =
        item->text != nullptr
            ? text_bytes
            : field.name_bytes + (field.shows ? 2 + show.bytes : 0);
    if (label_bytes + appended_bytes > ITEM_LABEL_LENGTH) return false;
    const size_t show_room =
        show.number ? show.bytes + kCopyStep : kJsonEscapeGrowth * show.bytes;
    const size_t string_bytes = item->str != nullptr ? item->str_len : 0;
    Cursor to = Room(
        kNamedItemRoom + field.head.size() + field.middle.size() +
        3 * show_room + 2 * kCopyStep +
        kJsonEscapeGrowth * (text_bytes + appended_bytes + string_bytes));
    if (item->text != nullptr) {
      if (!first) to.Literal(", ");
      to.Literal("{\"text\": \"");
      to.Advance(PutJsonCharacters(item->text, text_bytes, to.at()));
    } else if (first) {
      to.Padded(field.head.data() + 2, field.head_bytes - 2);
    } else {
      to.Padded(field.head, field.head_bytes);
    }
    if (item->text == nullptr && field.shows) {
      to.Literal(": ");
      const char* const begin = to.at();
      to.Advance(PutShow(show, to.at()));
      // Every escape lengthens a text: one that kept its length needs
      // none, and is copied from now on.
      show.plain = static_cast<size_t>(to.at() - begin) == show.bytes;
    }
    if (appended_bytes > 0) {
      to.Advance(PutJsonCharacters(item->appended, appended_bytes, to.at()));
    }
    to.Padded(field.middle, field.middle_bytes);
    if (field.shows) {
      to.Advance(PutShow(show, to.at()));
      to.Literal("\", \"value\": ");
    }
    to.Advance(PutValue(item, show, to.at()));
    to.Advance(PutPlace(item, to.at()));
    Done(to);
    return true;
  }

  // A signed value's text shows it in decimal, as its value does: the
  // text, written already, is copied rather than written again.
  static void PutSigned(const proto_node* item, const Show& show,
                        Cursor* to) {
    if (show.number) {
      to->Padded(show.text, show.bytes);
    } else {
      to->Decimal(item->value.i);
    }
  }

  // The "value" of a named item, AppendValue's text.
  static char* PutValue(const proto_node* item, const Show& show, char* at) {
    Cursor to(at);
    switch (item->hfinfo->type) {
      case FT_NONE:
      case FT_PROTOCOL:
        to.Literal("null");
        break;
      case FT_BOOLEAN:
        if (item->value.u != 0) {
          to.Literal("true");
        } else {
          to.Literal("false");
        }
        break;
      case FT_UINT8:
      case FT_UINT16:
      case FT_UINT24:
      case FT_UINT32:
      case FT_FRAMENUM:
        to.Unsigned(item->value.u);
        break;
      case FT_INT8:
      case FT_INT16:
      case FT_INT24:
      case FT_INT32:
        PutSigned(item, show, &to);
        break;
      case FT_UINT64:
        to.Char('"');
        to.Decimal(item->value.u);
        to.Char('"');
        break;
      case FT_INT64:
        to.Char('"');
        PutSigned(item, show, &to);
        to.Char('"');
        break;
      case FT_FLOAT:
      case FT_DOUBLE: {
        const bool single = item->hfinfo->type == FT_FLOAT;
        if (show.number) {
          // The text shows the value with the digits JSON tries first.
          to.Advance(PutJsonDouble(item->value.d, single, show.text,
                                   show.bytes, to.at()));
          break;
        }
        char general[kJsonDoubleRoom];
        const size_t length = static_cast<size_t>(
            std::to_chars(general, general + sizeof general, item->value.d,
                          std::chars_format::general, single ? 6 : 15)
                .ptr -
            general);
        to.Advance(
            PutJsonDouble(item->value.d, single, general, length, to.at()));
        break;
      }
      case FT_STRING:
      case FT_STRINGZ:
      case FT_UINT_STRING:
        if (item->str == nullptr) {
          to.Literal("null");
          break;
        }
        to.Char('"');
        if (show.string && show.plain) {
          to.Text(item->str, item->str_len);
        } else {
          to.Advance(PutJsonCharacters(item->str, item->str_len, to.at()));
        }
        to.Char('"');
        break;
      default:
        // As the text shows it.
        if (show.text == nullptr) {
          to.Literal("null");
          break;
        }
        to.Char('"');
        to.Advance(PutShow(show, to.at()));
        to.Char('"');
        break;
    }
    return to.at();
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

  std::vector<FieldJson>* fields_;
  JsonItemTexts* texts_;
  std::string* scratch_;  // the item's value text
  // A number's value text, and room to copy it in whole steps.
  char number_[kShortValueBytes + kCopyStep];
  std::string* out_;
  char* at_;     // the end of what was written in out_
  char* limit_;  // and of the room made there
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

char* PutJsonCharacters(const char* s, size_t length, char* at) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < length) {
    // Most text needs no escape: eight bytes at a time while none does.
    for (; i + 8 <= length; i += 8, at += 8) {
      uint64_t w;
      std::memcpy(&w, s + i, sizeof w);
      if (AnyByteAboveAscii(w) || AnyByteBelow(w, 0x20) || AnyByteIs(w, '"') ||
          AnyByteIs(w, '\\')) {
        break;
      }
      std::memcpy(at, &w, sizeof w);
    }
    if (i == length) break;
    const unsigned char c = bytes[i];
    if (kPlain.plain[c]) {
      *at++ = static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t sequence = Utf8SequenceLength(bytes + i, length - i);
      if (sequence == 0) {
        at = PutUnicodeEscape(c, at);
        ++i;
      } else {
        std::memcpy(at, s + i, sequence);
        at += sequence;
        i += sequence;
      }
      continue;
    }
    const char escape = c == '"'    ? '"'
                        : c == '\\' ? '\\'
                        : c == '\n'  ? 'n'
                        : c == '\r'  ? 'r'
                        : c == '\t'  ? 't'
                                     : 0;
    if (escape != 0) {
      *at++ = '\\';
      *at++ = escape;
    } else {
      at = PutUnicodeEscape(c, at);
    }
    ++i;
  }
  return at;
}

void AppendJsonCharacters(const char* s, size_t length, std::string* out) {
  const size_t had = out->size();
  out->resize(had + kJsonEscapeGrowth * length);
  char* end = PutJsonCharacters(s, length, &(*out)[had]);
  out->resize(static_cast<size_t>(end - out->data()));
}

void AppendJsonCharacters(const std::string& s, std::string* out) {
  AppendJsonCharacters(s.data(), s.size(), out);
}

void AppendJsonString(const char* s, size_t length, std::string* out) {
  out->push_back('"');
  AppendJsonCharacters(s, length, out);
  out->push_back('"');
}

void AppendJsonString(const std::string& s, std::string* out) {
  AppendJsonString(s.data(), s.size(), out);
}

void AppendJsonDouble(double value, bool single_precision, std::string* out) {
  char general[kJsonDoubleRoom];
  const size_t length = static_cast<size_t>(
      std::to_chars(general, general + sizeof general, value,
                    std::chars_format::general, single_precision ? 6 : 15)
          .ptr -
      general);
  char buffer[kJsonDoubleRoom];
  char* end = PutJsonDouble(value, single_precision, general, length, buffer);
  out->append(buffer, static_cast<size_t>(end - buffer));
}

void AppendFrameAndTime(const Packet& packet, std::string* out) {
  AppendLiteral("{\"frame\": ", out);
  AppendDecimal(packet.number(), out);
  if (packet.ts_in_range()) {
    AppendLiteral(", \"time\": \"", out);
    AppendEpochTime(packet.ts_sec(), packet.ts_nsec(), out);
    out->push_back('"');
  } else {
    AppendLiteral(", \"time\": null", out);
  }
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

void JsonPrinter::AppendObject(const Packet& packet, std::string* out) {
  AppendFrameAndTime(packet, out);
  const std::string* text = packet.cinfo()->text;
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
  TreeJsonVisitor visitor(&fields_, &texts_, out);
  WalkTree(packet.root(), &visitor);
  visitor.Finish();
  AppendLiteral("]}", out);
}

// With no packet written the result is still valid, an empty array.
void JsonPrinter::AppendEnd(std::string* out) { out->append("\n]\n"); }

}  // namespace host
