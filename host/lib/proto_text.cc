// How items read: their labels and value texts, made when the tree is
// shown rather than when it is built.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "host/lib/proto_node.h"

namespace host {

namespace {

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

void AppendUnsigned(const header_field_info* hfinfo, guint64 v,
                    std::string* out) {
  char buf[64];
  int digits = HexDigits(hfinfo->type);
  switch (hfinfo->display) {
    case BASE_HEX:
      snprintf(buf, sizeof buf, "0x%0*" PRIx64, digits, v);
      break;
    case BASE_OCT:
      snprintf(buf, sizeof buf, "%#" PRIo64, v);
      break;
    case BASE_DEC_HEX:
      snprintf(buf, sizeof buf, "%" PRIu64 " (0x%0*" PRIx64 ")", v, digits, v);
      break;
    case BASE_HEX_DEC:
      snprintf(buf, sizeof buf, "0x%0*" PRIx64 " (%" PRIu64 ")", digits, v, v);
      break;
    default:
      snprintf(buf, sizeof buf, "%" PRIu64, v);
      break;
  }
  out->append(buf);
}

void AppendFormatted(std::string* out, const char* format, ...)
    G_GNUC_PRINTF(2, 3);

void AppendFormatted(std::string* out, const char* format, ...) {
  char buf[64];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  out->append(buf);
}

const char kHex[] = "0123456789abcdef";

void AppendEscapedByte(unsigned char c, std::string* out) {
  out->append("\\x");
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0xf]);
}

// Length of the valid UTF-8 sequence at s (at most n bytes), or 0 when
// it is not one: bad lead byte, truncated, overlong, a surrogate or
// past U+10FFFF.
size_t Utf8SequenceLength(const unsigned char* s, size_t n) {
  unsigned char c = s[0];
  size_t len;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;  // overlong
    if (c == 0xf4) hi = 0x8f;  // past U+10FFFF
  } else {
    return 0;
  }
  if (n < len || s[1] < lo || s[1] > hi) return 0;
  for (size_t i = 2; i < len; i++) {
    if ((s[i] & 0xc0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

void EscapeString(const char* s, size_t length, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < length) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      size_t n = Utf8SequenceLength(p + i, length - i);
      if (n == 0) {
        AppendEscapedByte(c, out);
        i++;
      } else {
        out->append(s + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          AppendEscapedByte(c, out);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    i++;
  }
}

namespace {

// Appends the value text of item; false when it has no value.
bool AppendValue(const proto_node* item, std::string* out) {
  const header_field_info* hfinfo = item->hfinfo;
  if (hfinfo == nullptr) return false;
  switch (hfinfo->type) {
    case FT_UINT8:
    case FT_UINT16:
    case FT_UINT24:
    case FT_UINT32:
    case FT_UINT64:
      AppendUnsigned(hfinfo, item->value.u, out);
      return true;
    case FT_INT8:
    case FT_INT16:
    case FT_INT24:
    case FT_INT32:
    case FT_INT64:
      AppendFormatted(out, "%" PRId64, item->value.i);
      return true;
    case FT_FRAMENUM:
      AppendFormatted(out, "%" PRIu64, item->value.u);
      return true;
    case FT_BOOLEAN:
      out->append(item->value.u != 0 ? "True" : "False");
      return true;
    case FT_FLOAT:
      AppendFormatted(out, "%.6g", item->value.d);
      return true;
    case FT_DOUBLE:
      AppendFormatted(out, "%.15g", item->value.d);
      return true;
    case FT_STRING:
    case FT_STRINGZ:
    case FT_UINT_STRING:
      if (item->str != nullptr) EscapeString(item->str, item->str_len, out);
      return true;
    case FT_IPv4: {
      // The address bytes in network order, as they were in the packet.
      auto v = static_cast<guint32>(item->value.u);
      const auto* b = reinterpret_cast<const unsigned char*>(&v);
      AppendFormatted(out, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool ItemShow(const proto_node* item, std::string* out) {
  out->clear();
  if (!AppendValue(item, out)) return false;
  // A _format_value call chose how the value reads in the text.
  if (item->value_text != nullptr) out->assign(item->value_text);
  return true;
}

void ItemLabel(const proto_node* item, std::string* out) {
  out->clear();
  const header_field_info* hfinfo = item->hfinfo;
  if (item->text != nullptr) {
    out->append(item->text);
  } else if (hfinfo != nullptr) {
    out->append(hfinfo->name != nullptr ? hfinfo->name : "");
    if (item->value_text != nullptr) {
      out->append(": ");
      out->append(item->value_text);
    } else {
      size_t name_end = out->size();
      out->append(": ");
      if (!AppendValue(item, out)) out->resize(name_end);
    }
  }
  if (item->appended != nullptr) out->append(item->appended);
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
