// One piece of a reassembled buffer: the frame it came in and where its
// bytes lie in the whole. A plain value, safe to copy between threads and
// processes.
#ifndef HOST_LIB_REASSEMBLED_PIECE_H_
#define HOST_LIB_REASSEMBLED_PIECE_H_

#include <cstdint>

namespace host {

struct ReassembledPiece {
  uint32_t frame;
  uint32_t offset;  // in the reassembled buffer
  uint32_t length;
};

}  // namespace host

#endif  // HOST_LIB_REASSEMBLED_PIECE_H_
