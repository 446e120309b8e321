// Addresses as the tree and the columns show them.
#ifndef HOST_LIB_DISSECTORS_ADDRESS_TEXT_H_
#define HOST_LIB_DISSECTORS_ADDRESS_TEXT_H_

#include <glib.h>

#include <cstddef>

namespace host {

// Large enough for any of the texts below with its NUL.
constexpr int kAddressTextSize = 48;

// "02:00:00:00:00:01" from six bytes; returns its length.
size_t FormatMac(const guint8* bytes, char* out);
// "10.0.0.1" from four bytes in network order; returns its length. out
// holds at least 16 bytes: the digits are copied four bytes at a time.
size_t FormatIpv4(const guint8* bytes, char* out);
// RFC 5952 text ("::1") from sixteen bytes.
void FormatIpv6(const guint8* bytes, char* out);

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_ADDRESS_TEXT_H_
