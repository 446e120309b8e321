// The tree of a decoded message as the protocol library's reflection
// gives it: the fields that ListFields lists, in its order, each value
// read with reflection's getters and added with the plug-in's own host
// fields. The plug-in reads its values from the wire instead; comparing
// the two trees' texts shows that it reads what the library decoded.
#ifndef TESTS_PLUGIN_DISSECT_REFLECTION_TREE_H_
#define TESTS_PLUGIN_DISSECT_REFLECTION_TREE_H_

#include <string>
#include <vector>

#include <epan/proto.h>
#include <google/protobuf/message.h>

#include "tests/plugin_dissect/wire_scanner.h"

namespace plugin_dissect {

// The items of the message in tree order, spans left out (0), a
// floating-point value's bits after its text. Fields
// without a handle get no item (scalar extensions are not registered),
// nor does anything inside them.
std::vector<WireItem> ReflectionItems(const google::protobuf::Message& message);

// Which of the elements that reflection lists of field in message the
// library's map does not hold: reflection lists a decoded map field's
// entries as they came, a key twice too, while the map, which public
// reflection does not reach, keeps of each key the entry that came last.
// All false for a field that is no map.
std::vector<bool> DroppedMapEntries(const google::protobuf::Message& message,
                                    const google::protobuf::FieldDescriptor* field);

// Whether the plug-in's items in tree (spans aside, unknown fields left
// out) are those that reflection gives, texts and floating-point values
// bit for bit. A key or value of a proto3 map entry that
// the entry's bytes do not hold is not listed by the plug-in, while
// reflection cannot tell it from one at its default: such items of
// reflection's may be missing. Says what differs in why.
bool SameAsReflection(const proto_node* tree,
                      const google::protobuf::Message& message,
                      std::string* why);

}  // namespace plugin_dissect

#endif  // TESTS_PLUGIN_DISSECT_REFLECTION_TREE_H_
