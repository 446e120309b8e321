// Pieces of fragmented IP datagrams, held until a datagram is whole.
#ifndef HOST_LIB_DISSECTORS_FRAGMENT_REASSEMBLER_H_
#define HOST_LIB_DISSECTORS_FRAGMENT_REASSEMBLER_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/lib/reassembled_piece.h"

namespace host {

class FragmentReassembler {
 public:
  // The largest datagram payload IP can carry.
  static constexpr uint32_t kMaxDatagram = 65535;

  // What one run of held bytes (the bytes of one piece that no other
  // piece's copy displaced) costs beyond its bytes, in the byte limit:
  // about its map node and its allocation.
  static constexpr size_t kRunCost = 96;

  // Holds at most byte_limit bytes (runs charged as above) and
  // max_datagrams datagrams in all; beyond that the oldest incomplete
  // datagrams are dropped.
  FragmentReassembler(size_t byte_limit, size_t max_datagrams);
  FragmentReassembler(const FragmentReassembler&) = delete;
  FragmentReassembler& operator=(const FragmentReassembler&) = delete;

  // Adds the piece at offset of the datagram named key, from frame; more
  // is false for the last piece. When this piece completes the datagram,
  // its bytes go to *datagram and the pieces whose bytes it holds to
  // *pieces (by offset, each at its own offset and length, clipped to
  // the datagram's end), it is forgotten, and the result is true. A piece
  // reaching past kMaxDatagram is ignored.
  //
  // Each byte of a datagram is held once, so a datagram never holds more
  // than kMaxDatagram bytes however its pieces overlap. Where pieces
  // overlap, the byte comes from the piece with the lower offset; of
  // pieces at the same offset, from the longest, the first one among
  // equals.
  bool Add(const std::string& key, uint32_t frame, uint32_t offset, bool more,
           const uint8_t* data, size_t length, std::vector<uint8_t>* datagram,
           std::vector<ReassembledPiece>* pieces);

  void Clear();
  size_t held_bytes() const { return held_bytes_; }
  size_t datagram_count() const { return datagrams_.size(); }

 private:
  // Bytes held from one piece, with that piece's place: what decides
  // whether a later piece's copy of them wins.
  struct Run {
    uint32_t piece_offset;
    uint32_t piece_length;
    uint32_t frame;
    std::vector<uint8_t> bytes;
  };
  struct Datagram {
    std::map<uint32_t, Run> runs;  // by offset; runs never overlap
    bool end_known = false;
    uint32_t end = 0;
    size_t bytes = 0;  // the runs' sizes, each plus kRunCost
    std::list<std::string>::iterator age;
  };
  using Table = std::unordered_map<std::string, Datagram>;

  // Puts the piece's bytes where no held copy wins over them.
  static void Merge(Datagram* d, uint32_t frame, uint32_t offset,
                    const uint8_t* data, uint32_t length);
  static bool Complete(const Datagram& d);
  static void Assemble(const Datagram& d, std::vector<uint8_t>* out,
                       std::vector<ReassembledPiece>* pieces);
  void Erase(Table::iterator it);
  void EnforceLimits(const std::string& keep);

  size_t byte_limit_;
  size_t max_datagrams_;
  size_t held_bytes_ = 0;
  Table datagrams_;
  std::list<std::string> oldest_first_;
};

}  // namespace host

#endif  // HOST_LIB_DISSECTORS_FRAGMENT_REASSEMBLER_H_
