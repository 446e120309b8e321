// How items read: their labels and value texts, made when the tree is
// shown rather than when it is built.
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/lib/proto_text.h"
#include "host/lib/text_append.h"

namespace host {

namespace {

constexpr char kEllipsis[] = "\xe2\x80\xa6";  // U+2026

// Hex digits an unsigned value of the type shows: two per byte.
int HexDigits(enum ftenum type) {
  switch (type) {
    case FT_UINT8: return 2;
    case FT_UINT16: return 4;
    case FT_UINT24: return 6;
    case FT_UINT64: return 16;
    default: return 8;
  }
}

// Writes "0x" and at least digits hex digits at at, as printf's
// "0x%0*" PRIx64; returns the end. At most 18 characters.
char* PutHex(guint64 v, int digits, char* at) {
  char buf[16];
  char* end = std::to_chars(buf, buf + sizeof buf, v, 16).ptr;
  const int length = static_cast<int>(end - buf);
  *at++ = '0';
  *at++ = 'x';
  if (length < digits) {
    std::memset(at, '0', static_cast<size_t>(digits - length));
    at += digits - length;
  }
  std::memcpy(at, buf, static_cast<size_t>(length));
  return at + length;
}

char* PutDecimal(guint64 v, char* at) {
  return std::to_chars(at, at + 20, v).ptr;
}

// As printf's "%.*g": to_chars with a precision is specified to match it.
char* PutGeneral(double v, int precision, char* at) {
  return std::to_chars(at, at + kShortValueBytes, v,
                       std::chars_format::general, precision).ptr;
}

// The common bases are made by hand: snprintf and appends per piece
// dominated the cost of showing a tree.
char* PutUnsigned(const header_field_info* hfinfo, guint64 v, char* at) {
  const int digits = HexDigits(hfinfo->type);
  switch (hfinfo->display) {
    case BASE_HEX:
      at = PutHex(v, digits, at);
      break;
    case BASE_OCT:
      at += snprintf(at, kShortValueBytes, "%#" PRIo64, v);
      break;
    case BASE_DEC_HEX:
      at = PutDecimal(v, at);
      *at++ = ' ';
      *at++ = '(';
      at = PutHex(v, digits, at);
      *at++ = ')';
      break;
    case BASE_HEX_DEC:
      at = PutHex(v, digits, at);
      *at++ = ' ';
      *at++ = '(';
      at = PutDecimal(v, at);
      *at++ = ')';
      break;
    default:
      at = PutDecimal(v, at);
      break;
  }
  return at;
}

void AppendEscapedByte(unsigned char c, std::string* out) {
  out->append("\\x");
  AppendHexByte(c, out);
}

// The code point of a valid UTF-8 sequence of n (2 to 4) bytes.
uint32_t CodePoint(const unsigned char* p, size_t n) {
  uint32_t c = p[0] & (0xff >> (n + 1));
  for (size_t i = 1; i < n; ++i) c = c << 6 | (p[i] & 0x3f);
  return c;
}

// Characters that change how the text around them reads without showing
// themselves: the bidirectional controls and the zero-width characters.
bool IsInvisibleControl(uint32_t c) {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0x200b && c <= 0x200f) || c == 0x061c || c == 0xfeff;
}

void AppendCodePointEscape(uint32_t c, std::string* out) {
  out->append("\\u");
  AppendHexByte(static_cast<unsigned char>(c >> 8), out);
  AppendHexByte(static_cast<unsigned char>(c & 0xff), out);
}

}  // namespace

size_t UnescapedRun(const char* s, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  size_t run = 0;
  // Eight bytes at a time while none is a control, DEL, a backslash or
  // past ASCII.
  for (; run + 8 <= length; run += 8) {
    uint64_t w;
    std::memcpy(&w, p + run, sizeof w);
    if (AnyByteAboveAscii(w) || AnyByteBelow(w, 0x20) ||
        AnyByteIs(w, 0x7f) || AnyByteIs(w, '\\')) {
      break;
    }
  }
  while (run < length && p[run] >= 0x20 && p[run] < 0x7f && p[run] != '\\') {
    ++run;
  }
  return run;
}

void EscapeString(const char* s, size_t length, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < length) {
    // Printable ASCII, the bulk of most text, is copied a run at a time.
    const size_t run = i + UnescapedRun(s + i, length - i);
    out->append(s + i, run - i);
    i = run;
    if (i == length) break;
    const unsigned char c = p[i];
    if (c == '\\') {
      out->append("\\\\");
      i++;
      continue;
    }
    const size_t n = c >= 0x80 ? Utf8SequenceLength(p + i, length - i) : 0;
    // Tab, line feed and carriage return as the analyser writes them.
    const char* short_escape = c == '\t' ? "\\t" : c == '\n' ? "\\n"
                             : c == '\r' ? "\\r" : nullptr;
    if (short_escape != nullptr) {
      out->append(short_escape, 2);
      i++;
      continue;
    }
    if (n == 0) {
      AppendEscapedByte(c, out);
      i++;
      continue;
    }
    const uint32_t code_point = CodePoint(p + i, n);
    if (IsInvisibleControl(code_point)) {
      AppendCodePointEscape(code_point, out);
    } else {
      out->append(s + i, n);
    }
    i += n;
  }
}

char* PutShortValue(const proto_node* item, char* at) {
  const header_field_info* hfinfo = item->hfinfo;
  if (hfinfo == nullptr) return nullptr;
  switch (hfinfo->type) {
    case FT_UINT8:
    case FT_UINT16:
    case FT_UINT24:
    case FT_UINT32:
    case FT_UINT64:
      return PutUnsigned(hfinfo, item->value.u, at);
    case FT_INT8:
    case FT_INT16:
    case FT_INT24:
    case FT_INT32:
    case FT_INT64:
      return std::to_chars(at, at + kShortValueBytes, item->value.i).ptr;
    case FT_FRAMENUM:
      return PutDecimal(item->value.u, at);
    case FT_BOOLEAN:
      if (item->value.u != 0) {
        std::memcpy(at, "True", 4);
        return at + 4;
      }
      std::memcpy(at, "False", 5);
      return at + 5;
    case FT_FLOAT:
      return PutGeneral(item->value.d, 6, at);
    case FT_DOUBLE:
      return PutGeneral(item->value.d, 15, at);
    case FT_IPv4: {
      // The address bytes in network order, as they were in the packet.
      auto v = static_cast<guint32>(item->value.u);
      const auto* b = reinterpret_cast<const unsigned char*>(&v);
      for (int i = 0; i < 4; ++i) {
        if (i > 0) *at++ = '.';
        at = PutDecimal(b[i], at);
      }
      return at;
    }
    default:
      return nullptr;
  }
}

bool IsStringItem(const proto_node* item) {
  if (item->hfinfo == nullptr) return false;
  const enum ftenum type = item->hfinfo->type;
  return type == FT_STRING || type == FT_STRINGZ || type == FT_UINT_STRING;
}

bool ItemHasValue(const proto_node* item) {
  if (item->hfinfo == nullptr) return false;
  switch (item->hfinfo->type) {
    case FT_UINT8: case FT_UINT16: case FT_UINT24: case FT_UINT32:
    case FT_UINT64: case FT_INT8: case FT_INT16: case FT_INT24:
    case FT_INT32: case FT_INT64: case FT_FRAMENUM: case FT_BOOLEAN:
    case FT_FLOAT: case FT_DOUBLE: case FT_IPv4:
      return true;
    default:
      return IsStringItem(item);
  }
}

namespace {

// Appends the value text of item; false when it has no value.
bool AppendValue(const proto_node* item, std::string* out) {
  char buf[kShortValueBytes];
  if (const char* end = PutShortValue(item, buf)) {
    out->append(buf, static_cast<size_t>(end - buf));
    return true;
  }
  if (!IsStringItem(item)) return false;
  if (item->str != nullptr) EscapeString(item->str, item->str_len, out);
  return true;
}

}  // namespace

bool ItemShow(const proto_node* item, std::string* out) {
  out->clear();
  if (!AppendValue(item, out)) return false;
  // A _format_value call chose how the value reads in the text.
  if (item->value_text != nullptr) out->assign(item->value_text);
  return true;
}

namespace {

// The label of item. shown is the value text as ItemShow made it, when
// the caller has it; has_value says whether there is one.
void AppendLabel(const proto_node* item, const std::string* shown,
                 bool has_value, std::string* out) {
  const header_field_info* hfinfo = item->hfinfo;
  if (item->text != nullptr) {
    out->append(item->text);
  } else if (hfinfo != nullptr) {
    out->append(hfinfo->name != nullptr ? hfinfo->name : "");
    if (item->value_text != nullptr) {
      out->append(": ");
      out->append(item->value_text);
    } else if (shown != nullptr) {
      if (has_value) {
        out->append(": ");
        out->append(*shown);
      }
    } else {
      size_t name_end = out->size();
      out->append(": ");
      if (!AppendValue(item, out)) out->resize(name_end);
    }
  }
  if (item->appended != nullptr) out->append(item->appended);
}

// Appends at most *room characters of s, taking them off *room; false
// when s did not fit. A UTF-8 sequence is one character and is never
// cut, nor is an escape of EscapeString's when escaped says s is such
// text; a byte of no valid sequence counts as one character.
bool AppendWithin(const char* s, size_t length, bool escaped, size_t* room,
                  std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < length) {
    size_t unit = 1, characters = 1;
    if (escaped && p[i] == '\\' && i + 1 < length) {
      unit = p[i + 1] == 'x' ? 4 : p[i + 1] == 'u' ? 6 : 2;
      characters = unit;
    } else if (p[i] >= 0x80) {
      unit = std::max<size_t>(Utf8SequenceLength(p + i, length - i), 1);
    }
    unit = std::min(unit, length - i);
    if (characters > *room) return false;
    out->append(s + i, unit);
    *room -= characters;
    i += unit;
  }
  return true;
}

bool AppendWithin(const char* s, bool escaped, size_t* room, std::string* out) {
  return s == nullptr || AppendWithin(s, strlen(s), escaped, room, out);
}

// The label of item in at most room characters; false when it did not
// fit, what did fit appended.
bool AppendLabelWithin(const proto_node* item, size_t room, std::string* out) {
  const header_field_info* hfinfo = item->hfinfo;
  if (item->text != nullptr) {
    if (!AppendWithin(item->text, false, &room, out)) return false;
  } else if (hfinfo != nullptr) {
    if (!AppendWithin(hfinfo->name, false, &room, out)) return false;
    std::string value;
    bool has_value = item->value_text != nullptr;
    if (!has_value && item->str != nullptr) {
      // Only the start of a long string: a character is at most four
      // bytes, so the room runs out before the cut end is reached.
      EscapeString(item->str, std::min<size_t>(item->str_len, 4 * (room + 2)),
                   &value);
      has_value = true;
    } else if (!has_value) {
      has_value = AppendValue(item, &value);
    }
    if (has_value && !AppendWithin(": ", false, &room, out)) return false;
    if (item->value_text != nullptr) {
      if (!AppendWithin(item->value_text, false, &room, out)) return false;
    } else if (has_value &&
               !AppendWithin(value.data(), value.size(), true, &room, out)) {
      return false;
    }
  }
  // Appended texts may quote strings escaped (proto_item_append_string_text):
  // an escape there is not cut either.
  return AppendWithin(item->appended, true, &room, out);
}

// Cuts the label that starts at out[start] to the limit, "…" at its end.
// Most labels are shorter in bytes than the limit in characters, which
// takes no counting.
void LimitLabel(const proto_node* item, size_t start, std::string* out) {
  if (out->size() - start <= ITEM_LABEL_LENGTH) return;
  out->resize(start);
  if (AppendLabelWithin(item, ITEM_LABEL_LENGTH, out)) return;
  out->resize(start);
  AppendLabelWithin(item, ITEM_LABEL_LENGTH - 1, out);
  out->append(kEllipsis);
}

}  // namespace

void ItemLabel(const proto_node* item, std::string* out) {
  out->clear();
  AppendLabel(item, nullptr, false, out);
  LimitLabel(item, 0, out);
}

void AppendItemLabel(const proto_node* item, std::string* out) {
  const size_t start = out->size();
  AppendLabel(item, nullptr, false, out);
  LimitLabel(item, start, out);
}

bool ItemLabelAndShow(const proto_node* item, std::string* label,
                      std::string* show) {
  const bool has_value = ItemShow(item, show);
  label->clear();
  // Without a value text of its own, the label shows what ItemShow made.
  AppendLabel(item, item->value_text == nullptr ? show : nullptr, has_value,
              label);
  LimitLabel(item, 0, label);
  return has_value;
}

const char* FieldTypeName(int type) {
  static const char* const kNames[] = {
      "FT_NONE",          "FT_PROTOCOL",  "FT_BOOLEAN",   "FT_UINT8",
      "FT_UINT16",        "FT_UINT24",    "FT_UINT32",    "FT_UINT64",
      "FT_INT8",          "FT_INT16",     "FT_INT24",     "FT_INT32",
      "FT_INT64",         "FT_FLOAT",     "FT_DOUBLE",    "FT_ABSOLUTE_TIME",
      "FT_RELATIVE_TIME", "FT_STRING",    "FT_STRINGZ",   "FT_UINT_STRING",
      "FT_ETHER",         "FT_BYTES",     "FT_UINT_BYTES", "FT_IPv4",
      "FT_IPv6",          "FT_IPXNET",    "FT_FRAMENUM",  "FT_PCRE",
      "FT_GUID",          "FT_OID",       "FT_EUI64",
  };
  static_assert(sizeof kNames / sizeof kNames[0] == FT_NUM_TYPES,
                "a name for every field type");
  if (type < 0 || type >= FT_NUM_TYPES) return "FT_UNKNOWN";
  return kNames[type];
}

const char* BaseName(int display) {
  static const char* const kNames[] = {
      "BASE_NONE",    "BASE_DEC",     "BASE_HEX",    "BASE_OCT",
      "BASE_DEC_HEX", "BASE_HEX_DEC", "BASE_CUSTOM",
  };
  if (display < 0 || display > BASE_CUSTOM) return "BASE_UNKNOWN";
  return kNames[display];
}

}  // namespace host
