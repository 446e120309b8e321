// One direction of a TCP connection: where its byte stream stands, the
// segments held until a gap before them closes, and the framing state of
// the protocol carried on it (tcp_dissect_pdus).
#ifndef HOST_LIB_DISSECTORS_TCP_FLOW_H_
#define HOST_LIB_DISSECTORS_TCP_FLOW_H_

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// What tcp_dissect_pdus keeps between the segments of a direction. In
// step, the next byte handed on begins a PDU or continues `pending`;
// searching, the PDU boundaries are lost and `pending` holds the bytes
// from the first place where one may begin (tcp_pdu_search.h).
struct TcpPduState {
  // Bytes of a PDU that later segments complete, copied from earlier
  // ones; while searching, the bytes still in question.
  std::vector<uint8_t> pending;
  // The PDU's whole length once its fixed part was read; 0 before.
  size_t needed = 0;
  // Bytes still to come of a PDU that was dissected cut short, when the
  // capture lost its end, or of one lost in a gap (skip_lost).
  size_t skip = 0;
  bool skip_lost = false;

  // Times bytes of the direction were lost to the capture so far: a gap
  // in the stream or a segment cut short. Dissectors that keep state
  // across PDUs compare it (tcp_get_stream_info).
  uint32_t losses = 0;

  bool searching = false;
  // Where segments begin in pending; those before first_start are
  // rejected.
  std::vector<size_t> starts;
  size_t first_start = 0;

  // The frames the PDU's bytes in pending came from, in order, with how
  // many bytes each gave: the reassembled PDU names them.
  struct Piece {
    guint32 frame;
    guint32 length;
  };
  std::vector<Piece> pieces;

  // Where segments begin in the bytes being handed on now, as offsets in
  // their buffer, and the frame of each (NULL: all the current frame's):
  // set by the stream for the length of each hand-off.
  const std::vector<guint>* boundaries = nullptr;
  const std::vector<guint32>* boundary_frames = nullptr;

  // Forgets a partial PDU: the next byte starts a new one.
  void Restart() {
    std::vector<uint8_t>().swap(pending);
    std::vector<size_t>().swap(starts);
    pieces.clear();
    first_start = 0;
    needed = 0;
    skip = 0;
    skip_lost = false;
    searching = false;
  }

  // Forgets the framing: the next segment start is where the search for
  // a PDU begins.
  void LoseFraming() {
    Restart();
    searching = true;
  }
};

struct conversation;

struct tcp_flow {
  guint32 src_port = 0;
  guint32 dst_port = 0;
  // Which direction of its connection, 0 from the lower endpoint; and the
  // connection's dissector data. Both kept when the flow begins anew.
  int direction = 0;
  conversation* conversation_data = nullptr;

  // Relative sequence numbers count from base_seq, the ISN when the SYN
  // was seen.
  bool base_known = false;
  bool syn_seen = false;
  uint32_t base_seq = 0;

  // The next byte expected in order, as a sequence number and as an
  // offset in the stream that never wraps.
  bool next_known = false;
  uint32_t next_seq = 0;
  uint64_t next_offset = 0;

  // The highest acknowledgement the other direction sent for this one.
  bool peer_ack_known = false;
  uint32_t peer_ack = 0;

  // Segments beyond a gap, by stream offset; their bytes, at most the
  // reassembly limit in all.
  struct HeldSegment {
    guint32 frame = 0;
    std::vector<uint8_t> bytes;
  };
  std::map<uint64_t, HeldSegment> held;
  size_t held_bytes = 0;

  TcpPduState pdu;

  size_t buffered_bytes() const {
    return held_bytes + pdu.pending.size() +
           pdu.starts.size() * sizeof(pdu.starts[0]);
  }
};

#endif  // HOST_LIB_DISSECTORS_TCP_FLOW_H_
