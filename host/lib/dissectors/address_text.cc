#include "host/lib/dissectors/address_text.h"

#include <arpa/inet.h>

#include <cstdio>

namespace host {

void FormatMac(const guint8* bytes, char* out) {
  snprintf(out, kAddressTextSize, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0],
           bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
}

void FormatIpv4(const guint8* bytes, char* out) {
  snprintf(out, kAddressTextSize, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2],
           bytes[3]);
}

void FormatIpv6(const guint8* bytes, char* out) {
  if (inet_ntop(AF_INET6, bytes, out, kAddressTextSize) == nullptr)
    out[0] = '\0';
}

}  // namespace host
