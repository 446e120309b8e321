// What the tree of a message must show, read from the wire bytes
// themselves: where every field's bytes begin and end, and how the host
// renders each value. Independent of the size arithmetic the plug-in uses,
// so it checks that arithmetic against canonical encodings.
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

// The items of a message of type encoded in data, in tree order. Fields
// the type does not declare (extensions included) get no item, nor does
// anything inside them.
std::vector<WireItem> ScanWire(const google::protobuf::Descriptor* type,
                               const uint8_t* data, size_t size);

}  // namespace plugin_dissect

#endif  // TESTS_PLUGIN_DISSECT_WIRE_SCANNER_H_
