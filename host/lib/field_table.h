// Registered protocols and fields. Indices are assigned from 0 in
// registration order; protocols are fields of type FT_PROTOCOL.
#ifndef HOST_LIB_FIELD_TABLE_H_
#define HOST_LIB_FIELD_TABLE_H_

#include "epan/proto.h"

namespace host {

int FieldCount();
// The field with this index, or NULL for an index never assigned.
header_field_info* FieldInfo(int id);
// Subtree indices handed out so far.
int SubtreeCount();

}  // namespace host

#endif  // HOST_LIB_FIELD_TABLE_H_
