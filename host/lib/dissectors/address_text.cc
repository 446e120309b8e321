#include "host/lib/dissectors/address_text.h"

#include <arpa/inet.h>

#include <cstring>

#include "host/lib/text_append.h"

namespace host {

// Both as printf's "%02x:..." and "%u.%u.%u.%u" would write them, at a
// fraction of the cost: every frame shows two of them.
size_t FormatMac(const guint8* bytes, char* out) {
  char* const begin = out;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) *out++ = ':';
    *out++ = kHexDigits[bytes[i] >> 4];
    *out++ = kHexDigits[bytes[i] & 0xf];
  }
  *out = '\0';
  return static_cast<size_t>(out - begin);
}

namespace {

// Each byte's decimal digits, padded to four bytes, and how many of them
// count: an address is four copies of four bytes instead of divisions.
struct ByteDigits {
  char text[4];
  unsigned length;
};

constexpr ByteDigits DigitsOf(unsigned byte) {
  ByteDigits digits{{0, 0, 0, 0}, 0};
  char* text = digits.text;
  if (byte >= 100) text[digits.length++] = static_cast<char>('0' + byte / 100);
  if (byte >= 10) text[digits.length++] = static_cast<char>('0' + byte / 10 % 10);
  text[digits.length++] = static_cast<char>('0' + byte % 10);
  digits.text[digits.length] = '.';
  return digits;
}

struct DigitTable {
  ByteDigits of[256];
};

constexpr DigitTable MakeDigitTable() {
  DigitTable table{};
  for (unsigned byte = 0; byte < 256; ++byte) table.of[byte] = DigitsOf(byte);
  return table;
}

constexpr DigitTable kDigits = MakeDigitTable();

}  // namespace

size_t FormatIpv4(const guint8* bytes, char* out) {
  // Each copy carries the dot after the digits; the last one is
  // overwritten by the NUL.
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const ByteDigits& digits = kDigits.of[bytes[i]];
    std::memcpy(out + at, digits.text, 4);
    at += digits.length + 1;
  }
  out[at - 1] = '\0';
  return at - 1;
}

void FormatIpv6(const guint8* bytes, char* out) {
  if (inet_ntop(AF_INET6, bytes, out, kAddressTextSize) == nullptr)
    out[0] = '\0';
}

}  // namespace host
