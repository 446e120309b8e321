// Fields the host itself adds items for. Each is registered the first
// time it is asked for, so a host without such items lists none of them.
#ifndef HOST_LIB_HOST_FIELDS_H_
#define HOST_LIB_HOST_FIELDS_H_

namespace host {

// "Text item" (text), FT_NONE: proto_tree_add_text and items whose field
// index is not valid.
int TextField();
// "Malformed Packet" (_ws.malformed) and "Short Frame" (_ws.short),
// protocols: the items of a bounds error.
int MalformedField();
int ShortFrameField();
// "Too many items" (_ws.too_many_items), a protocol: the note of a tree
// that reached its item limit.
int TreeLimitField();

}  // namespace host

#endif  // HOST_LIB_HOST_FIELDS_H_
