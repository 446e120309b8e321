#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "epan/column-utils.h"
#include "host/lib/arena.h"
#include "host/lib/column_slot.h"
#include "host/lib/packet.h"
#include "host/lib/proto_node.h"

namespace {

TEST(PacketTest, FrameSourceInfoAndTree) {
  const guint8 bytes[6] = {1, 2, 3, 4, 5, 6};
  // Frame 7 has 6 captured bytes out of 60 reported, so the two lengths cannot be mixed up
  // unnoticed.
  host::Packet packet(7, 100, 5, bytes, 6, 60, true);
  const packet_info* pinfo = packet.pinfo();
  EXPECT_EQ(7u, pinfo->fd_num);
  EXPECT_EQ(60u, pinfo->frame_len);
  EXPECT_EQ(6u, pinfo->frame_caplen);
  EXPECT_EQ(packet.cinfo(), pinfo->cinfo);
  EXPECT_EQ(nullptr, pinfo->current_proto);
  EXPECT_EQ(nullptr, pinfo->tcp_flow);
  EXPECT_EQ(PT_NONE, pinfo->ptype);
  EXPECT_EQ(6u, tvb_length(packet.frame_tvb()));
  EXPECT_EQ(60u, tvb_reported_length(packet.frame_tvb()));
  ASSERT_EQ(1u, packet.sources().size());
  EXPECT_EQ("Frame", packet.sources()[0].name);
  // Compares addresses, not contents: the frame is not copied, so the caller's bytes have to
  // outlive the packet.
  EXPECT_EQ(bytes, packet.sources()[0].data);
  ASSERT_NE(nullptr, packet.root());
  // The root carries no field, so code that walks the tree must not read hfinfo there.
  EXPECT_EQ(nullptr, packet.root()->hfinfo);

  host::Packet summary(8, 0, 0, bytes, 6, 6, false);
  EXPECT_EQ(nullptr, summary.tree());
}

TEST(PacketTest, AddedSourceHoldsACopy) {
  const guint8 frame[2] = {0, 0};
  host::Packet packet(1, 0, 0, frame, 2, 2, true);
  std::vector<guint8> bytes = {9, 8, 7};
  tvbuff_t* tvb = packet.AddDataSource("Reassembled TCP", bytes.data(), 3);
  // Overwrites the caller's bytes; the checks below still find 9, 8, 7 because the source has its
  // own copy.
  bytes.assign(3, 0);
  ASSERT_EQ(2u, packet.sources().size());
  EXPECT_EQ("Reassembled TCP", packet.sources()[1].name);
  EXPECT_EQ(3u, packet.sources()[1].length);
  EXPECT_EQ(9, tvb_get_guint8(tvb, 0));
  EXPECT_EQ(0, memcmp(packet.sources()[1].data, "\x09\x08\x07", 3));
  // A null pointer is accepted together with length 0 and gives an empty tvbuff.
  tvbuff_t* empty = packet.AddDataSource("Empty", nullptr, 0);
  EXPECT_EQ(0u, tvb_length(empty));
}

TEST(PacketTest, SourceHandedOverKeepsItsBytes) {
  const guint8 frame[2] = {0, 0};
  host::Packet packet(1, 0, 0, frame, 2, 2, true);
  std::vector<guint8> bytes(3000, 0x5a);
  // Moving a vector hands over its buffer, so this address must still be the source's address
  // afterwards. Copying the bytes on the way in would fail the comparison.
  const guint8* data = bytes.data();
  tvbuff_t* tvb = packet.AddDataSource("Reassembled TCP", std::move(bytes));
  // Later sources make the containers grow; the bytes stay where they were.
  for (int i = 0; i < 20; ++i) packet.AddDataSource("More", {1, 2});
  // The frame, the handed-over source and 20 small ones.
  ASSERT_EQ(22u, packet.sources().size());
  EXPECT_EQ(data, packet.sources()[1].data);
  EXPECT_EQ(3000u, packet.sources()[1].length);
  EXPECT_EQ(0x5a, tvb_get_guint8(tvb, 2999));
  EXPECT_EQ(2, tvb_get_guint8(packet.AddDataSource("Last", {2}), 0));
  EXPECT_EQ(0u, tvb_length(packet.AddDataSource("Empty", {})));
}

// A loop's packets share one storage: nothing of a packet's columns or
// sources may show in the next one.
TEST(PacketTest, SharedStorageStartsEachPacketAfresh) {
  host::PacketStorage storage;
  const guint8 first[4] = {1, 2, 3, 4};
  const guint8 second[2] = {5, 6};
  {
    host::Packet packet(1, 0, 0, first, 4, 4, true, &storage);
    EXPECT_EQ(&storage.arena, &packet.arena());
    // Fills all seven columns, so that text left in any of them would show in the next packet.
    for (gint el : {COL_NUMBER, COL_CLS_TIME, COL_DEF_SRC, COL_DEF_DST,
                    COL_PROTOCOL, COL_PACKET_LENGTH, COL_INFO}) {
      col_add_str(packet.cinfo(), el, std::string(100, 'x').c_str());
    }
    packet.AddDataSource("Reassembled TCP", first, 4);
    packet.AddDataSource("Reassembled TCP", std::vector<guint8>{7, 8});
    // Switches filling off to prove that the next packet on this storage switches it on again.
    packet.cinfo()->filling = false;
  }
  // Nothing handed over stays behind in the storage once the packet is gone, so tvbuffs over such
  // bytes end with the packet.
  EXPECT_TRUE(storage.owned.empty());
  host::Packet packet(2, 0, 0, second, 2, 2, false, &storage);
  EXPECT_TRUE(check_col(packet.cinfo(), COL_INFO));
  for (const std::string& text : packet.cinfo()->text) EXPECT_EQ("", text);
  ASSERT_EQ(1u, packet.sources().size());
  EXPECT_EQ(second, packet.sources()[0].data);
  EXPECT_EQ(2u, packet.sources()[0].length);
  EXPECT_EQ(nullptr, packet.tree());
  EXPECT_EQ(6, tvb_get_guint8(packet.frame_tvb(), 1));
}

TEST(ColumnsTest, EachConstantHasItsSlot) {
  struct {
    gint el;
    host::Column slot;
  } const kColumns[] = {
      {COL_NUMBER, host::kColNumber},     {COL_CLS_TIME, host::kColTime},
      {COL_DEF_SRC, host::kColSource},    {COL_DEF_DST, host::kColDestination},
      {COL_PROTOCOL, host::kColProtocol}, {COL_PACKET_LENGTH, host::kColLength},
      {COL_INFO, host::kColInfo},
  };
  // Each round starts from a fresh column_info and looks at all seven slots, so a constant that
  // wrote to a second slot would be caught as well.
  for (const auto& c : kColumns) {
    column_info cinfo;
    col_set_str(&cinfo, c.el, "x");
    for (int slot = 0; slot < 7; slot++) {
      EXPECT_EQ(slot == c.slot ? "x" : "", cinfo.text[slot]) << c.el << " " << slot;
    }
  }
}

TEST(ColumnsTest, SetAppendClear) {
  column_info cinfo;
  EXPECT_TRUE(check_col(&cinfo, COL_INFO));
  std::string name = "temporary";
  col_add_str(&cinfo, COL_PROTOCOL, name.c_str());
  name.clear();
  EXPECT_EQ("temporary", cinfo.text[host::kColProtocol]);
  col_add_fstr(&cinfo, COL_INFO, "%d > %d", 40000, 5000);
  col_append_str(&cinfo, COL_INFO, " [PSH]");
  col_append_fstr(&cinfo, COL_INFO, " Len=%u", 9u);
  EXPECT_EQ("40000 > 5000 [PSH] Len=9", cinfo.text[host::kColInfo]);
  col_add_fstr(&cinfo, COL_INFO, "%s", std::string(1000, 'q').c_str());
  EXPECT_EQ(std::string(1000, 'q'), cinfo.text[host::kColInfo]);
  col_append_fstr(&cinfo, COL_INFO, "%s", std::string(500, 'r').c_str());
  EXPECT_EQ(std::string(1000, 'q') + std::string(500, 'r'), cinfo.text[host::kColInfo]);
  col_clear(&cinfo, COL_INFO);
  EXPECT_EQ("", cinfo.text[host::kColInfo]);
  col_add_str(&cinfo, COL_INFO, "Request");
  EXPECT_STREQ("Request", col_get_text(&cinfo, COL_INFO));
}

TEST(ColumnsTest, IgnoredWhenNotFillingOrUnknown) {
  column_info cinfo;
  col_set_str(&cinfo, 0, "unknown");
  col_append_str(&cinfo, NUM_COL_FMTS - 1, "unknown");
  for (const std::string& text : cinfo.text) EXPECT_EQ("", text);

  cinfo.filling = false;
  EXPECT_FALSE(check_col(&cinfo, COL_INFO));
  col_set_str(&cinfo, COL_INFO, "x");
  EXPECT_EQ("", cinfo.text[host::kColInfo]);
  EXPECT_EQ(nullptr, col_get_text(&cinfo, COL_INFO));
  cinfo.filling = true;
  EXPECT_EQ(nullptr, col_get_text(&cinfo, 0));

  EXPECT_FALSE(check_col(nullptr, COL_INFO));
  EXPECT_EQ(nullptr, col_get_text(nullptr, COL_INFO));
  col_set_str(nullptr, COL_INFO, "x");
  col_append_fstr(nullptr, COL_INFO, "%d", 1);
}

// A column set from its own text, as a dissector that cuts what
// col_get_text gave it does.
TEST(ColumnsTest, ReplacedByItsOwnText) {
  column_info cinfo;
  col_add_str(&cinfo, COL_INFO, "Event (value), Event");
  col_add_str(&cinfo, COL_INFO, col_get_text(&cinfo, COL_INFO) + 6);
  EXPECT_EQ("(value), Event", cinfo.text[host::kColInfo]);
  col_set_str(&cinfo, COL_INFO, col_get_text(&cinfo, COL_INFO));
  EXPECT_EQ("(value), Event", cinfo.text[host::kColInfo]);
}

// A deferred Info text ("TCP" here) is written when the column is read
// or extended, and dropped unwritten when the column is replaced.
TEST(ColumnsTest, DeferredInfoIsWrittenOnlyWhenReadOrExtended) {
  const auto write = [](const host::DeferredText& text, std::string* out) {
    out->assign("TCP " + std::to_string(text.facts[0]));
  };
  struct {
    const char* name;
    void (*then)(column_info*);
    const char* info;
  } const kCases[] = {
      {"read", [](column_info* c) { col_get_text(c, COL_INFO); }, "TCP 7"},
      {"appended", [](column_info* c) { col_append_str(c, COL_INFO, " [x]"); },
       "TCP 7 [x]"},
      {"appended by format",
       [](column_info* c) { col_append_fstr(c, COL_INFO, " %d", 8); }, "TCP 7 8"},
      {"replaced", [](column_info* c) { col_add_str(c, COL_INFO, "Event"); },
       "Event"},
      {"set", [](column_info* c) { col_set_str(c, COL_INFO, "Event"); }, "Event"},
      {"formatted", [](column_info* c) { col_add_fstr(c, COL_INFO, "%d", 9); },
       "9"},
      {"cleared", [](column_info* c) { col_clear(c, COL_INFO); }, ""},
      {"replaced then extended",
       [](column_info* c) {
         col_add_str(c, COL_INFO, "Event");
         col_append_str(c, COL_INFO, ", Event");
       },
       "Event, Event"},
      {"another column set",
       [](column_info* c) { col_set_str(c, COL_PROTOCOL, "protobuf"); },
       "TCP 7"},
  };
  for (const auto& c : kCases) {
    column_info cinfo;
    cinfo.text[host::kColInfo] = "older layer";
    cinfo.deferred_info.write = write;
    cinfo.deferred_info.facts[0] = 7;
    c.then(&cinfo);
    // Reading settles whatever is still deferred.
    EXPECT_STREQ(c.info, col_get_text(&cinfo, COL_INFO)) << c.name;
    EXPECT_EQ(nullptr, cinfo.deferred_info.write) << c.name;
  }
}

// The host's layers name their protocol by pointing at the name; the
// column holds the last one named, or what was set or added after it.
TEST(ColumnsTest, ProtocolNamedByLayersShowsTheLastOne) {
  struct {
    const char* name;
    void (*then)(column_info*);
    const char* protocol;
  } const kCases[] = {
      {"named twice",
       [](column_info* c) { host::SetColumnLiteral(c, COL_PROTOCOL, "TCP"); },
       "TCP"},
      {"set by a plug-in",
       [](column_info* c) { col_set_str(c, COL_PROTOCOL, "protobuf-tcp"); },
       "protobuf-tcp"},
      {"set, then named",
       [](column_info* c) {
         col_set_str(c, COL_PROTOCOL, "protobuf-tcp");
         host::SetColumnLiteral(c, COL_PROTOCOL, "TCP");
       },
       "TCP"},
      {"appended to", [](column_info* c) { col_append_str(c, COL_PROTOCOL, "/x"); },
       "IPv4/x"},
      {"cleared", [](column_info* c) { col_clear(c, COL_PROTOCOL); }, ""},
  };
  for (const auto& c : kCases) {
    column_info cinfo;
    host::SetColumnLiteral(&cinfo, COL_PROTOCOL, "IPv4");
    c.then(&cinfo);
    column_info settled = cinfo;
    host::SettleColumns(&settled);
    EXPECT_EQ(c.protocol, settled.text[host::kColProtocol]) << c.name;
    EXPECT_STREQ(c.protocol, col_get_text(&cinfo, COL_PROTOCOL)) << c.name;
  }
}

// A packet's columns start with nothing deferred, whatever the storage's
// last packet left.
TEST(ColumnsTest, PacketStartsWithoutDeferredInfo) {
  const guint8 bytes[1] = {0};
  host::PacketStorage storage;
  {
    host::Packet first(1, 0, 0, bytes, 1, 1, false, &storage);
    first.cinfo()->deferred_info.write = [](const host::DeferredText&,
                                            std::string* out) {
      out->assign("stale");
    };
  }
  host::Packet second(2, 0, 0, bytes, 1, 1, false, &storage);
  EXPECT_STREQ("", col_get_text(second.cinfo(), COL_INFO));
}

TEST(ArenaTest, AllocationsAreAlignedAndDistinct) {
  host::Arena arena;
  std::vector<char*> seen;
  // The sizes lie on both sides of 2048 and go well beyond it. A size of 0 comes last and must
  // still give a pointer different from the one before.
  for (size_t size : {1, 3, 8, 17, 100, 2047, 2049, 5000, 100000, 0}) {
    auto* p = static_cast<char*>(arena.Allocate(size));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t)) << size;
    memset(p, 0x5a, size);  // usable in full (ASan checks)
    seen.push_back(p);
    arena.CopyString("odd", 3);  // leaves the next allocation unaligned
  }
  for (size_t i = 1; i < seen.size(); i++) EXPECT_NE(seen[i - 1], seen[i]);
  EXPECT_GE(arena.MemoryUsage(), 100000u);
}

TEST(ArenaTest, CopyStringTerminatesAndResetKeepsOneBlock) {
  host::Arena arena;
  char* s = arena.CopyString("abcdef", 3);
  EXPECT_STREQ("abc", s);
  // A null source is allowed when the length is 0; the result is still a terminated string.
  EXPECT_STREQ("", arena.CopyString(nullptr, 0));
  std::string big(20000, 'b');
  EXPECT_EQ(big, arena.CopyString(big.data(), big.size()));
  size_t full = arena.MemoryUsage();
  arena.Reset();
  EXPECT_LT(arena.MemoryUsage(), full);
  EXPECT_GT(arena.MemoryUsage(), 0u);
  // What Reset keeps is enough for a small string, so the usage must not change when one is
  // copied.
  size_t warm = arena.MemoryUsage();
  EXPECT_STREQ("again", arena.CopyString("again", 5));
  EXPECT_EQ(warm, arena.MemoryUsage());
  struct Pair {
    int a;
    double b;
  };
  Pair* p = arena.New<Pair>(Pair{1, 2.5});
  EXPECT_EQ(1, p->a);
  EXPECT_EQ(2.5, p->b);
}

// The program's packets share one arena: each leaves it reset, its blocks
// kept for the next packet, so a packet no larger than an earlier one asks
// the allocator for nothing; what a huge packet needed is not all kept.
TEST(ArenaTest, PacketsReuseASharedArena) {
  host::Arena arena;
  const guint8 frame[4] = {1, 2, 3, 4};
  size_t warm = 0;
  // The first round grows the arena with 2000 * 64 = 128000 bytes of small allocations, and warm
  // is read after that packet has ended. In later rounds the small allocations fit in the kept
  // blocks, so usage rises by exactly the 100000 bytes of the large one. It falls back to warm
  // when the packet ends, which shows that the large block is released.
  for (int round = 0; round < 3; ++round) {
    {
      host::Packet packet(1, 0, 0, frame, 4, 4, true, &arena);
      EXPECT_EQ(&packet.arena(), &arena);
      for (int i = 0; i < 2000; ++i) packet.arena().Allocate(64);
      packet.arena().Allocate(100000);  // a block of its own
      if (round > 0) {
        EXPECT_EQ(arena.MemoryUsage(), warm + 100000) << round;
      }
    }
    if (round == 0) warm = arena.MemoryUsage();
    EXPECT_EQ(warm, arena.MemoryUsage()) << round;
    EXPECT_GE(warm, 2000u * 64);
  }
  {
    host::Packet huge(2, 0, 0, frame, 4, 4, true, &arena);
    for (int i = 0; i < 600000; ++i) huge.arena().Allocate(64);  // 38 MB
  }
  // The huge packet asked for 600000 * 64 = 38400000 bytes. Afterwards usage is capped at
  // kKeptBytes, but does not drop below what the ordinary rounds had kept.
  EXPECT_LE(arena.MemoryUsage(), host::Arena::kKeptBytes);
  EXPECT_GE(arena.MemoryUsage(), warm);
}

}  // namespace
