#include "host/lib/dissectors/address_text.h"

#include <arpa/inet.h>

#include <charconv>

#include "host/lib/text_append.h"

namespace host {

// Both as printf's "%02x:..." and "%u.%u.%u.%u" would write them, at a
// fraction of the cost: every frame shows two of them.
void FormatMac(const guint8* bytes, char* out) {
  for (int i = 0; i < 6; ++i) {
    if (i > 0) *out++ = ':';
    *out++ = kHexDigits[bytes[i] >> 4];
    *out++ = kHexDigits[bytes[i] & 0xf];
  }
  *out = '\0';
}

void FormatIpv4(const guint8* bytes, char* out) {
  char* const end = out + kAddressTextSize - 1;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *out++ = '.';
    out = std::to_chars(out, end, bytes[i]).ptr;
  }
  *out = '\0';
}

void FormatIpv6(const guint8* bytes, char* out) {
  if (inet_ntop(AF_INET6, bytes, out, kAddressTextSize) == nullptr)
    out[0] = '\0';
}

std::string SrcDstLabel(const char* layer, const char* src, const char* dst) {
  std::string label(layer);
  AppendLiteral(", Src: ", &label);
  label.append(src);
  AppendLiteral(", Dst: ", &label);
  label.append(dst);
  return label;
}

}  // namespace host
