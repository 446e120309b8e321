// The fragment reassembler on its own: which copy of an overlapped byte
// a datagram gets, and what one datagram of overlapping pieces may hold.
#include "host/lib/dissectors/fragment_reassembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using host::FragmentReassembler;
using Bytes = std::vector<uint8_t>;

// The rule as a plain model that keeps every piece: the longest copy at
// each offset (the first of equals), and where pieces overlap the one at
// the lower offset supplies the byte.
class KeepEveryPiece {
 public:
  bool Add(uint32_t offset, bool more, const Bytes& piece, Bytes* datagram) {
    if (!more && !end_known_) {
      end_known_ = true;
      end_ = offset + static_cast<uint32_t>(piece.size());
    }
    Bytes& kept = pieces_[offset];
    if (piece.size() > kept.size()) kept = piece;
    if (!end_known_) return false;
    Bytes out;
    for (const auto& [start, bytes] : pieces_) {
      if (out.size() >= end_) break;
      if (start > out.size()) return false;
      for (size_t i = out.size() - start; i < bytes.size() && out.size() < end_;
           ++i) {
        out.push_back(bytes[i]);
      }
    }
    if (out.size() < end_) return false;
    *datagram = out;
    pieces_.clear();
    end_known_ = false;
    return true;
  }

 private:
  std::map<uint32_t, Bytes> pieces_;
  bool end_known_ = false;
  uint32_t end_ = 0;
};

// Pieces whose every byte names the piece it came from, so that a wrong
// winner shows in the datagram.
TEST(FragmentReassemblerTest, OverlapsResolveAsWhenEveryPieceIsKept) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint32_t size = 1 + random() % 200;
    FragmentReassembler fragments(16u << 20, 16);
    KeepEveryPiece model;
    const int count = 2 + static_cast<int>(random() % 30);
    for (int id = 1; id <= count; ++id) {
      uint32_t offset = 8 * static_cast<uint32_t>(random() % ((size + 7) / 8));
      if (offset >= size) offset = 0;
      uint32_t length = static_cast<uint32_t>(random() % (size - offset + 1));
      bool more = id != count && random() % 8 != 0;
      if (id == count) length = size - offset;
      Bytes piece(length, static_cast<uint8_t>(id));
      Bytes got, expected;
      std::vector<host::ReassembledPiece> pieces;
      bool done = fragments.Add("d", static_cast<uint32_t>(id), offset, more,
                                piece.data(), piece.size(), &got, &pieces);
      bool model_done = model.Add(offset, more, piece, &expected);
      ASSERT_EQ(done, model_done) << "piece " << id << " at " << offset << "+"
                                  << length;
      if (done) {
        EXPECT_EQ(got, expected) << "piece " << id;
      }
    }
  }
}

TEST(FragmentReassemblerTest, RunsOfOnePieceSplitWhereALaterPieceWins) {
  FragmentReassembler fragments(16u << 20, 16);
  Bytes datagram;
  const Bytes a(48, 'a'), b(32, 'b'), c(16, 'c'), d(8, 'd');
  std::vector<host::ReassembledPiece> pieces;
  EXPECT_FALSE(fragments.Add("d", 1, 16, true, a.data(), a.size(), &datagram,
                             &pieces));
  EXPECT_FALSE(fragments.Add("d", 2, 0, true, b.data(), b.size(), &datagram,
                             &pieces));
  EXPECT_FALSE(fragments.Add("d", 3, 40, true, c.data(), c.size(), &datagram,
                             &pieces));
  EXPECT_EQ(fragments.held_bytes(), 64 + 2 * FragmentReassembler::kRunCost);
  ASSERT_TRUE(fragments.Add("d", 4, 64, false, d.data(), d.size(), &datagram,
                            &pieces));
  Bytes expected(32, 'b');
  expected.insert(expected.end(), 32, 'a');
  expected.insert(expected.end(), 8, 'd');
  EXPECT_EQ(datagram, expected);
  EXPECT_EQ(fragments.held_bytes(), 0u);
  // The pieces that gave bytes, by offset, each as it was sent: c gave
  // none.
  std::string named;
  for (const host::ReassembledPiece& p : pieces) {
    named += "#" + std::to_string(p.frame) + ":" + std::to_string(p.offset) +
             "+" + std::to_string(p.length) + " ";
  }
  EXPECT_EQ(named, "#2:0+32 #1:16+48 #4:64+8 ");
}

// One datagram that never completes, sent as pieces that each reach to
// the end from every eighth offset: kept whole, they would take 268 MB;
// trimmed, the datagram holds each byte once, in whatever order they come.
TEST(FragmentReassemblerTest, OverlappingPiecesHoldEachByteOnce) {
  const uint32_t end = FragmentReassembler::kMaxDatagram - 7;  // 65528
  const Bytes bytes(end, 'x');
  struct Order {
    const char* name;
    uint32_t first, step;  // offset of the i-th piece: first + step * i, mod end
  };
  const Order orders[] = {{"ascending", 0, 8},
                          {"descending", end - 8, end - 8},
                          {"scattered", 0, 8 * 4099}};
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    FragmentReassembler fragments(16u << 20, 16);
    Bytes unused;
    std::vector<host::ReassembledPiece> no_pieces;
    size_t sent = 0;
    for (uint32_t i = 0; i < end / 8; ++i) {
      uint32_t offset =
          static_cast<uint32_t>((order.first + uint64_t{order.step} * i) % end);
      ASSERT_FALSE(fragments.Add("d", i + 1, offset, true,
                                 bytes.data() + offset, end - offset, &unused,
                                 &no_pieces));
      sent += end - offset;
      ASSERT_LE(fragments.held_bytes(),
                end + FragmentReassembler::kRunCost * (end / 8));
    }
    EXPECT_GT(sent, size_t{250} << 20);
    EXPECT_EQ(fragments.datagram_count(), 1u);
    if (order.step == 8) {
      EXPECT_EQ(fragments.held_bytes(), end + FragmentReassembler::kRunCost);
    }
  }
}

}  // namespace
