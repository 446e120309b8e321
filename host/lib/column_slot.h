// Direct access to a column's text for the host's own dissectors, which
// write numbers with to_chars rather than through col_add_fstr's printf.
#ifndef HOST_LIB_COLUMN_SLOT_H_
#define HOST_LIB_COLUMN_SLOT_H_

#include <string>

#include "host/lib/packet.h"

namespace host {

// The text of column el (a COL_ value), or NULL when the columns are not
// being filled or the host does not show that column.
std::string* ColumnSlot(column_info* cinfo, gint el);

}  // namespace host

#endif  // HOST_LIB_COLUMN_SLOT_H_
