// What the tree of a message must show, read from the wire bytes
// themselves by the rules of the format: which value each field ends up
// with (the last of a singular, every element of a repeated one across
// runs, packed or not, merged occurrences of a message, the member of a
// oneof set last, the last entry of each map key), where its bytes lie,
// how the host renders it, and the fields set aside as unknown. Written
// apart from the plug-in's scan and without the protocol library's
// parser, so it checks both.
#ifndef TESTS_PLUGIN_DISSECT_WIRE_SCANNER_H_
#define TESTS_PLUGIN_DISSECT_WIRE_SCANNER_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

namespace plugin_dissect {

struct WireItem {
  int depth;           // 0 for the message itself
  std::string abbrev;  // message type name for message items, else field name
  int pos;             // from the message's first byte
  int length;
  std::string text;    // the item's label as the host shows it
};

bool operator==(const WireItem& a, const WireItem& b);
std::ostream& operator<<(std::ostream& out, const WireItem& item);

// The items of a message of type encoded in data, in tree order.
// Extensions of its pool are fields like the others, shown as
// "[full.name]"; fields that neither the type nor an extension declares
// are unknown fields.
std::vector<WireItem> ScanWire(const google::protobuf::Descriptor* type,
                               const uint8_t* data, size_t size);

}  // namespace plugin_dissect

#endif  // TESTS_PLUGIN_DISSECT_WIRE_SCANNER_H_
