// The bound on the memory of one decode: the estimate made from the bytes
// before decoding, against what the library then really holds, and a
// message over the bound shown as not decoded without harm to the next.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>

#include "host/lib/settings.h"
#include "plugins/protobuf/decode_estimate.h"
#include "tests/plugin_dissect/dissect_fixture.h"
#include "tests/plugin_dissect/wire_scanner.h"

namespace plugin_dissect {
namespace {

using test_support::Concat;

// Ports of the test config's bindings (tests/plugin_dissect/config).
const guint32 kClient = 40000;
const guint32 kOuterPort = 6003;

const size_t kMiB = size_t{1} << 20;

// What the library holds once it has decoded bytes as type.
size_t DecodedSize(const google::protobuf::Message& prototype, const Bytes& bytes) {
  std::unique_ptr<google::protobuf::Message> message(prototype.New());
  google::protobuf::LogSilencer quiet;
  EXPECT_TRUE(message->ParsePartialFromArray(bytes.data(),
                                             static_cast<int>(bytes.size())));
  return message->SpaceUsedLong();
}

// Entries of WithMap's counts, each with a key of its own.
Bytes MapEntries(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const uint8_t high = static_cast<uint8_t>('A' + i / 64);
    const uint8_t low = static_cast<uint8_t>('0' + i % 64);
    const Bytes entry{0x0a, 0x06, 0x0a, 0x02, high, low, 0x10, 0x01};
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

class DecodeBoundTest : public DissectTest {
 protected:
  DecodeBoundTest() : saved_limit_(host::GlobalSettings().max_decode_memory) {}
  ~DecodeBoundTest() override {
    host::GlobalSettings().max_decode_memory = saved_limit_;
  }

  const google::protobuf::Message& Prototype(const std::string& type) {
    return *factory_.GetPrototype(FindType(type));
  }

  // 2-byte empty elements of Outer's repeated message field items.
  Bytes EmptyItems(size_t count) { return Repeat({0x12, 0x00}, count); }

 private:
  size_t saved_limit_;
  google::protobuf::DynamicMessageFactory factory_;
};

// The estimate counts at least what the library holds for each kind of
// content (the library leaves out the allocator's share), and not far
// more.
TEST_F(DecodeBoundTest, EstimateCoversWhatTheLibraryHolds) {
  struct Case {
    const char* name;
    const char* type;
    Bytes bytes;
  };
  const Bytes label(40, 'x');
  const Case cases[] = {
      {"empty elements of a repeated message", "t.Outer", EmptyItems(10000)},
      {"elements with long strings", "t.Outer",
       Repeat(Concat({{0x12, 0x2a, 0x0a, 0x28}, label}), 2000)},
      {"repeated short strings", "t.Repeats", Repeat({0x2a, 0x01, 'a'}, 5000)},
      {"unpacked int32 values", "t.Repeats", Repeat({0x08, 0x01}, 20000)},
      {"packed sint64 values", "t.Repeats",
       Concat({{0x5a, 0xa0, 0x9c, 0x01}, Bytes(20000, 0x02)})},
      {"unknown varints", "t.Outer", Repeat({0x18, 0x01}, 20000)},
      {"unknown strings", "t.Outer", Repeat({0x1a, 0x01, 'z'}, 10000)},
      {"unknown groups", "t.Outer", Repeat({0x1b, 0x08, 0x01, 0x1c}, 5000)},
      {"map entries", "t.WithMap", MapEntries(3000)},
      {"groups", "t.WithGroup", Repeat({0x23, 0x08, 0x01, 0x24}, 5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const google::protobuf::Message& prototype = Prototype(c.type);
    const size_t decoded = DecodedSize(prototype, c.bytes);
    const size_t estimate = estimate_decode_size(
        prototype, c.bytes.data(), static_cast<int>(c.bytes.size()));
    EXPECT_GE(estimate, decoded);
    EXPECT_LE(estimate, 3 * decoded);
  }
}

// Over the bound: one item over the message says so instead of its tree,
// the console has the same line, and the next message decodes as ever.
TEST_F(DecodeBoundTest, MessageOverTheBoundIsNotDecoded) {
  host::GlobalSettings().max_decode_memory = kMiB;
  const Bytes flood = EmptyItems(50000);
  const size_t decoded = DecodedSize(Prototype("t.Outer"), flood);
  ASSERT_GT(decoded, kMiB);

  const Dispatch d = DispatchMessage(kClient, kOuterPort, flood);
  EXPECT_EQ(d.result, -1);
  ASSERT_EQ(d.items.size(), 1u);
  EXPECT_EQ(d.items[0].abbrev, "protobuf.text");
  EXPECT_EQ(d.items[0].pos, 0);
  EXPECT_EQ(d.items[0].length, static_cast<int>(flood.size()));
  // The estimate itself is checked above; here its rounding up to MiB.
  const size_t estimate = estimate_decode_size(
      Prototype("t.Outer"), flood.data(), static_cast<int>(flood.size()));
  EXPECT_EQ(d.items[0].text, "[Message not decoded: about " +
                                 std::to_string((estimate + kMiB - 1) / kMiB) +
                                 " MiB needed, limit 1 MiB]");
  EXPECT_EQ(d.err, d.items[0].text.substr(1, d.items[0].text.size() - 2) + "\n");

  ExpectDecodedAsOnTheWire(
      kClient, kOuterPort, "t.Outer",
      Encode("t.Outer", "id: 150 items { label: 'ab' }"));
}

// Under the bound a message of the same kind decodes in full.
TEST_F(DecodeBoundTest, MessageUnderTheBoundDecodes) {
  host::GlobalSettings().max_decode_memory = kMiB;
  const Bytes items = EmptyItems(1000);
  ASSERT_LT(DecodedSize(Prototype("t.Outer"), items), kMiB / 4);
  ExpectDecodedAsOnTheWire(kClient, kOuterPort, "t.Outer", items);
}

// Bytes the library refuses early are not decoded past that point, so
// they count only that far: they fail with their reason, not the bound.
TEST_F(DecodeBoundTest, RefusedBytesCountOnlyUpToTheBreak) {
  host::GlobalSettings().max_decode_memory = kMiB;
  const Bytes broken = Concat({{0x0f}, EmptyItems(50000)});
  const Dispatch d = DispatchMessage(kClient, kOuterPort, broken);
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(d.err, "Failed to parse message.\n");
  ASSERT_EQ(d.items.size(), 3u);
  EXPECT_EQ(d.items[0].text, "Failed parse message");
  EXPECT_EQ(d.items[1].text, "Invalid wire type 7 at offset 0");
  EXPECT_EQ(d.items[2].text, "[Raw decode up to offset 0]");
}

}  // namespace
}  // namespace plugin_dissect
