// The items that say which frames a reassembled buffer was put together
// from: "[3 Reassembled TCP Segments (33 bytes): #9(2), #10(20), #11(11)]"
// with one child per piece, "Frame: #9, payload: 0-1 (2 bytes)".
#ifndef HOST_LIB_DISSECTORS_REASSEMBLY_ITEMS_H_
#define HOST_LIB_DISSECTORS_REASSEMBLY_ITEMS_H_

#include <vector>

#include "epan/packet.h"
#include "host/lib/reassembled_piece.h"

namespace host {

// Adds the items over whole, the reassembled buffer, to tree: the list
// (field hf_list, "[N what (L bytes): ...]") and under it one item of
// field hf_piece (FT_FRAMENUM) per piece, in the order given.
void AddReassemblyItems(proto_tree* tree, tvbuff_t* whole, const char* what,
                        int hf_list, int hf_piece, int ett,
                        const std::vector<ReassembledPiece>& pieces);

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_REASSEMBLY_ITEMS_H_
