/*
 * Translates the raw IP link type in both directions; other values pass through unchanged.
 */
#include "host/capture/link_type.h"

#include <pcap/pcap.h>

namespace host {

namespace {

// Fixed in files, whereas DLT_RAW's number varies by platform.
constexpr int kLinkTypeRaw = 101;

}  // namespace

int LinkTypeOfDlt(int dlt) { return dlt == DLT_RAW ? kLinkTypeRaw : dlt; }

int DltOfLinkType(int linktype) {
  return linktype == kLinkTypeRaw ? DLT_RAW : linktype;
}

}  // namespace host
