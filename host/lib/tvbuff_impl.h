// The layout of a buffer. Only the host looks inside.
#ifndef HOST_LIB_TVBUFF_IMPL_H_
#define HOST_LIB_TVBUFF_IMPL_H_

#include "epan/tvbuff.h"

namespace host {
class Packet;
}

struct tvbuff {
  host::Packet* packet;   // owner; subsets are allocated in its arena
  const guint8* data;     // first byte of this view
  guint length;           // bytes present
  guint reported_length;  // bytes on the wire, >= length
  int source;             // index of the packet's data source
  gint source_offset;     // position of data[0] in that source
};

namespace host {

// Big-endian numbers at p, for bytes a dissector has checked are there.
inline guint16 LoadBe16(const guint8* p) {
  return static_cast<guint16>(p[0] << 8 | p[1]);
}
inline guint32 LoadBe32(const guint8* p) {
  return guint32{p[0]} << 24 | guint32{p[1]} << 16 | guint32{p[2]} << 8 | p[3];
}

// A buffer over bytes of a data source of packet.
tvbuff_t* NewTvb(Packet* packet, int source, gint source_offset,
                 const guint8* data, guint length, guint reported_length);

}  // namespace host

#endif  // HOST_LIB_TVBUFF_IMPL_H_
