#include "host/lib/dissectors/address_text.h"

#include <arpa/inet.h>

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

size_t FormatIpv4(const guint8* bytes, char* out) {
  char* const begin = out;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *out++ = '.';
    const unsigned byte = bytes[i];
    if (byte >= 100) *out++ = static_cast<char>('0' + byte / 100);
    if (byte >= 10) *out++ = static_cast<char>('0' + byte / 10 % 10);
    *out++ = static_cast<char>('0' + byte % 10);
  }
  *out = '\0';
  return static_cast<size_t>(out - begin);
}

void FormatIpv6(const guint8* bytes, char* out) {
  if (inet_ntop(AF_INET6, bytes, out, kAddressTextSize) == nullptr)
    out[0] = '\0';
}

}  // namespace host
