// HTTP/2 and gRPC framing on frames built here: every frame type's
// fields, padding, header blocks over CONTINUATION frames and segments,
// the header list limit, messages across frames and several in one,
// compression, and the binding's name type for unknown methods.
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/lib/settings.h"
#include "tests/grpc/grpc_fixture.h"
#include "tests/support/http2_builder.h"
#include "tests/support/packet_builder.h"
#include "tests/support/scoped_setting.h"

namespace grpc_test {
namespace {

using test_support::Concat;
using test_support::Endpoint;
using test_support::GrpcMessage;
using test_support::GrpcRequestHeaders;
using test_support::Http2Frame;
using test_support::Http2Preface;
using test_support::HpackEncoder;
using test_support::TcpConversation;

const uint8_t kData = 0, kHeaders = 1, kPriority = 2, kRstStream = 3, kSettings = 4,
              kPing = 6, kGoaway = 7, kWindowUpdate = 8, kContinuation = 9;
const uint8_t kEndStream = 0x1, kEndHeaders = 0x4, kPadded = 0x8, kPriorityFlag = 0x20;

// EchoRequest{text: "hi", count: 3}
const Bytes kRequest{0x0a, 0x02, 'h', 'i', 0x10, 0x03};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A client connection on port: handshake, then the preface with the
// client's SETTINGS, then each payload as one segment.
std::vector<Bytes> ClientSegments(uint16_t port, const std::vector<Bytes>& payloads) {
  TcpConversation tcp(Endpoint{"10.0.0.1", 40000}, Endpoint{"10.0.0.2", port});
  std::vector<Bytes> frames = tcp.Handshake();
  frames.push_back(tcp.ClientSends(Concat({Http2Preface(), Http2Frame(kSettings, 0, 0, {})})));
  for (const Bytes& p : payloads) frames.push_back(tcp.ClientSends(p));
  return frames;
}

Bytes Request(HpackEncoder* hpack, uint32_t stream, const std::string& path) {
  return Http2Frame(kHeaders, kEndHeaders, stream, hpack->Encode(GrpcRequestHeaders(path)));
}

std::vector<std::string> Texts(const Item& item) {
  std::vector<std::string> out;
  for (const Item& child : item.children) out.push_back(child.text);
  return out;
}

TEST(Http2FramesTest, ConnectionFramesShowTheirFields) {
  Bytes settings{0x00, 0x03, 0x00, 0x00, 0x00, 0x64, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00};
  Bytes ping{1, 2, 3, 4, 5, 6, 7, 8};
  Bytes window{0x00, 0x00, 0x10, 0x00};
  Bytes goaway = Concat({{0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x0b}, Text("calm")});
  Bytes priority{0x80, 0x00, 0x00, 0x03, 0x0f};
  Bytes rst{0x00, 0x00, 0x00, 0x08};
  Dissected d = DissectFrames(ClientSegments(
      50051, {Concat({Http2Frame(kSettings, 0, 0, settings), Http2Frame(kPing, 0x1, 0, ping),
                      Http2Frame(kWindowUpdate, 0, 0, window), Http2Frame(kPriority, 0, 5, priority),
                      Http2Frame(kRstStream, 0, 5, rst), Http2Frame(kGoaway, 0, 0, goaway)})}));
  ASSERT_EQ(d.frames.size(), 8u);  // the preface, SETTINGS, then the six
  EXPECT_EQ(d.frames[0].text, "HyperText Transfer Protocol 2");
  EXPECT_EQ(d.info.back(), "SETTINGS[0], PING[0], WINDOW_UPDATE[0], PRIORITY[5], RST_STREAM[5], GOAWAY[0]");
  EXPECT_EQ(d.protocol.back(), "HTTP2");
  const std::vector<std::string> header{"Length: 12", "Type: SETTINGS (4)", "Flags: 0x00",
                                        "Reserved: False", "Stream Identifier: 0"};
  std::vector<std::string> s = Texts(d.frames[2]);
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 5), header);
  EXPECT_EQ(std::vector<std::string>(s.begin() + 5, s.end()),
            (std::vector<std::string>{"Setting: MAX_CONCURRENT_STREAMS (3) = 100",
                                      "Setting: INITIAL_WINDOW_SIZE (4) = 65536"}));
  EXPECT_EQ(Texts(d.frames[3])[2], "Flags: 0x01, ACK");
  EXPECT_EQ(Texts(d.frames[3])[5], "Ping: 0x0102030405060708");
  EXPECT_EQ(Texts(d.frames[4])[5], "Window Size Increment: 4096");
  std::vector<std::string> p = Texts(d.frames[5]);
  EXPECT_EQ(std::vector<std::string>(p.begin() + 5, p.end()),
            (std::vector<std::string>{"Exclusive: True", "Stream Dependency: 3", "Weight: 16"}));
  EXPECT_EQ(Texts(d.frames[6])[5], "Error: CANCEL (8)");
  std::vector<std::string> g = Texts(d.frames[7]);
  EXPECT_EQ(std::vector<std::string>(g.begin() + 5, g.end()),
            (std::vector<std::string>{"Last Stream ID: 7", "Error: ENHANCE_YOUR_CALM (11)",
                                      "Additional Debug Data: calm"}));
  // Every item lies on its bytes: the frame header's fields on its nine.
  EXPECT_EQ(d.frames[4].children[4].bytes, std::string("\0\0\0\0", 4));
  EXPECT_EQ(d.frames[4].children[5].bytes, std::string("\0\0\x10\0", 4));
}

TEST(Http2FramesTest, PaddingAndPriorityAroundHeadersAndData) {
  HpackEncoder hpack;
  Bytes block = hpack.Encode(GrpcRequestHeaders("/demo.v1.Echo/Say"));
  Bytes headers = Concat({{0x02}, {0x00, 0x00, 0x00, 0x00, 0x0f}, block, {0, 0}});
  Bytes data = Concat({{0x03}, GrpcMessage(kRequest), {0, 0, 0}});
  Dissected d = DissectFrames(ClientSegments(
      50051, {Concat({Http2Frame(kHeaders, kEndHeaders | kPadded | kPriorityFlag, 1, headers),
                      Http2Frame(kData, kEndStream | kPadded, 1, data)})}));
  EXPECT_EQ(d.info.back(), "HEADERS[1]: POST /demo.v1.Echo/Say, DATA[1]: EchoRequest");
  EXPECT_EQ(d.protocol.back(), "gRPC");
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].path, "/demo.v1.Echo/Say");
  ASSERT_NE(d.messages[0].message(), nullptr);
  EXPECT_EQ(Texts(*d.messages[0].message()), (std::vector<std::string>{"text: hi", "count: 3"}));
  std::vector<std::string> h = Texts(d.frames[2]);
  EXPECT_EQ(h[2], "Flags: 0x2c, End Headers, Padded, Priority");
  EXPECT_EQ(h[5], "Pad Length: 2");
  EXPECT_EQ(h.back(), "Padding (2 bytes)");
  EXPECT_EQ(Texts(d.frames[3]).back(), "Padding (3 bytes)");
  EXPECT_EQ(d.frames[3].children.back().bytes, std::string(3, '\0'));
}

// A header block over HEADERS and CONTINUATION in separate segments, and
// a message over DATA frames in separate segments, with two more
// messages in one frame after it.
TEST(Http2FramesTest, BlocksAndMessagesAcrossFramesAndSegments) {
  HpackEncoder hpack;
  Bytes block = hpack.Encode(GrpcRequestHeaders("/demo.v1.Echo/Collect"));
  Bytes first(block.begin(), block.begin() + 10), rest(block.begin() + 10, block.end());
  Bytes message = GrpcMessage(kRequest);
  Bytes part1(message.begin(), message.begin() + 3), part2(message.begin() + 3, message.end());
  Dissected d = DissectFrames(ClientSegments(
      50051, {Http2Frame(kHeaders, 0, 1, first), Http2Frame(kContinuation, kEndHeaders, 1, rest),
              Http2Frame(kData, 0, 1, part1), Http2Frame(kData, 0, 1, part2),
              Http2Frame(kData, kEndStream, 1, Concat({message, message}))}));
  const size_t n = d.info.size();
  EXPECT_EQ(d.info[n - 5], "HEADERS[1]");
  EXPECT_EQ(d.info[n - 4], "CONTINUATION[1]: POST /demo.v1.Echo/Collect");
  EXPECT_EQ(d.info[n - 3], "DATA[1]");
  EXPECT_EQ(d.info[n - 2], "DATA[1]: EchoRequest");
  EXPECT_EQ(d.info[n - 1], "DATA[1]: EchoRequest, EchoRequest");
  ASSERT_EQ(d.messages.size(), 3u);
  EXPECT_EQ(d.messages[0].item.source, "Reassembled gRPC message");
  EXPECT_EQ(d.messages[0].item.bytes, std::string(message.begin(), message.end()));
  EXPECT_EQ(d.messages[1].item.source, "Frame");
  for (const ShownMessage& m : d.messages) {
    ASSERT_NE(m.message(), nullptr);
    EXPECT_EQ(m.message()->bytes, std::string(kRequest.begin(), kRequest.end()));
  }
  EXPECT_TRUE(Contains(d.notes, "[Part of a gRPC message: 3 bytes]"));
}

TEST(Http2FramesTest, HeaderListOver64KiBIsCut) {
  HpackEncoder hpack;
  test_support::Headers headers = GrpcRequestHeaders("/demo.v1.Echo/Say");
  for (int i = 0; i < 70; ++i) {
    headers.push_back({"x-big-" + std::to_string(i), std::string(1000, 'a' + i % 26)});
  }
  Dissected d = DissectFrames(
      ClientSegments(50051, {Http2Frame(kHeaders, kEndHeaders, 1, hpack.Encode(headers)),
                             Http2Frame(kData, kEndStream, 1, GrpcMessage(kRequest))}));
  EXPECT_EQ(d.notes, std::vector<std::string>{"[Header list over 64 KiB: cut]"});
  EXPECT_LT(d.headers.size(), 76u);
  EXPECT_GT(d.headers.size(), 60u);
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_NE(d.messages[0].message(), nullptr);
}

Bytes Compress(const Bytes& plain, int window_bits) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, plain.size()) + 32);
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct CompressionCase {
  const char* encoding;
  int window_bits;  // 0: not compressed by zlib
  const char* note;  // empty: decoded
};

class CompressionTest : public ::testing::TestWithParam<CompressionCase> {};

TEST_P(CompressionTest, InflatedIntoASourceOrSaysWhy) {
  const CompressionCase& c = GetParam();
  HpackEncoder hpack;
  test_support::Headers headers = GrpcRequestHeaders("/demo.v1.Echo/Say");
  headers.push_back({"grpc-encoding", c.encoding});
  Bytes packed = c.window_bits != 0 ? Compress(kRequest, c.window_bits) : Bytes{1, 2, 3};
  Dissected d = DissectFrames(ClientSegments(
      50051, {Http2Frame(kHeaders, kEndHeaders, 1, hpack.Encode(headers)),
              Http2Frame(kData, kEndStream, 1, GrpcMessage(packed, true))}));
  ASSERT_EQ(d.messages.size(), 1u);
  const ShownMessage& m = d.messages[0];
  EXPECT_EQ(Texts(m.item)[1], "Compressed Flag: 1");
  if (std::string(c.note).empty()) {
    ASSERT_NE(m.message(), nullptr);
    EXPECT_EQ(m.message()->source, "Decompressed gRPC message");
    EXPECT_EQ(m.message()->bytes, std::string(kRequest.begin(), kRequest.end()));
  } else {
    EXPECT_TRUE(m.has_note(c.note)) << Texts(m.item).back();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, CompressionTest,
    ::testing::Values(
        CompressionCase{"gzip", 16 + 15, ""}, CompressionCase{"deflate", 15, ""},
        CompressionCase{"snappy", 0, "[Compressed with snappy: not decoded]"},
        CompressionCase{"gzip", 0, "[Compressed with gzip: not inflated, incorrect header check]"}));

TEST(Http2FramesTest, InflatingStopsAtTheDecodeMemoryLimit) {
  test_support::ScopedSetting<size_t> limit(host::GlobalSettings().max_decode_memory,
                                            size_t{1} << 20);
  HpackEncoder hpack;
  test_support::Headers headers = GrpcRequestHeaders("/demo.v1.Echo/Say");
  headers.push_back({"grpc-encoding", "gzip"});
  Bytes zeros(3 << 20, 0);
  Dissected d = DissectFrames(ClientSegments(
      50051, {Http2Frame(kHeaders, kEndHeaders, 1, hpack.Encode(headers)),
              Http2Frame(kData, kEndStream, 1, GrpcMessage(Compress(zeros, 16 + 15), true))}));
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_TRUE(d.messages[0].has_note(
      "[Compressed with gzip: not inflated, more than the decode memory limit of 1 MiB]"));
}

// On a binding with a name, a method the pool lacks is decoded as that
// type; on one without, without a schema.
TEST(Http2FramesTest, UnknownMethodFallsBackToTheNameType) {
  for (uint16_t port : {50051, 50052}) {
    HpackEncoder hpack;
    Dissected d = DissectFrames(ClientSegments(
        port, {Concat({Request(&hpack, 1, "/x.Y/Z"),
                       Http2Frame(kData, kEndStream, 1, GrpcMessage(kRequest))})}));
    ASSERT_EQ(d.messages.size(), 1u);
    const ShownMessage& m = d.messages[0];
    EXPECT_TRUE(m.has_note("[Unknown method /x.Y/Z]"));
    if (port == 50052) {
      ASSERT_NE(m.message(), nullptr);
      EXPECT_EQ(m.message()->text, "EchoRequest");
      EXPECT_EQ(d.info.back(), "HEADERS[1]: POST /x.Y/Z, DATA[1]: EchoRequest");
    } else {
      EXPECT_EQ(Texts(m.item).back(), "Field 2 (varint): 3");
      EXPECT_EQ(d.info.back(), "HEADERS[1]: POST /x.Y/Z, DATA[1]: [Unknown method /x.Y/Z]");
    }
  }
}

// Requests and responses take the method's input and output types, the
// server's direction found by the stream's first HEADERS.
TEST(Http2FramesTest, ResponsesTakeTheOutputType) {
  HpackEncoder client, server;
  TcpConversation tcp(Endpoint{"10.0.0.1", 40000}, Endpoint{"10.0.0.2", 50051});
  std::vector<Bytes> frames = tcp.Handshake();
  frames.push_back(tcp.ClientSends(Concat({Http2Preface(), Http2Frame(kSettings, 0, 0, {}),
                                           Request(&client, 1, "/demo.v1.Echo/Say"),
                                           Http2Frame(kData, kEndStream, 1, GrpcMessage(kRequest))})));
  Bytes reply{0x0a, 0x02, 'h', 'i', 0x10, 0x03};  // EchoReply{text: "hi", index: 3}
  frames.push_back(tcp.ServerSends(Concat(
      {Http2Frame(kHeaders, kEndHeaders, 1, server.Encode({{":status", "200"}})),
       Http2Frame(kData, 0, 1, GrpcMessage(reply)),
       Http2Frame(kHeaders, kEndHeaders | kEndStream, 1,
                  server.Encode({{"grpc-status", "16"}, {"grpc-message", "who%20are%20you%3F"}}))})));
  Dissected d = DissectFrames(frames);
  EXPECT_EQ(d.info.back(), "HEADERS[1]: 200, DATA[1]: EchoReply, HEADERS[1]: grpc-status 16 UNAUTHENTICATED");
  ASSERT_EQ(d.messages.size(), 2u);
  EXPECT_EQ(Texts(*d.messages[1].message()), (std::vector<std::string>{"text: hi", "index: 3"}));
  bool status = false, message = false;
  for (const ShownHeader& h : d.headers) {
    for (const Item& child : h.children) {
      status |= child.text == "Status: 16 UNAUTHENTICATED";
      message |= child.text == "Status Message: who are you?";
    }
  }
  EXPECT_TRUE(status);
  EXPECT_TRUE(message);
}

// A message longer than the reassembly limit is passed over with a note,
// its bytes not held; the stream's next message is shown.
TEST(Http2FramesTest, MessageOverTheReassemblyLimitIsPassedOver) {
  test_support::ScopedSetting<size_t> limit(host::GlobalSettings().reassembly_limit,
                                            size_t{1000});
  HpackEncoder hpack;
  Bytes big = GrpcMessage(Bytes(1500, 0x01));
  Bytes first(big.begin(), big.begin() + 700), rest(big.begin() + 700, big.end());
  Dissected d = DissectFrames(ClientSegments(
      50051, {Request(&hpack, 1, "/demo.v1.Echo/Collect"), Http2Frame(kData, 0, 1, first),
              Http2Frame(kData, 0, 1, Concat({rest, GrpcMessage(kRequest)}))}));
  EXPECT_TRUE(Contains(d.notes, "[gRPC message of 1500 bytes: over the reassembly limit]"));
  EXPECT_TRUE(Contains(d.notes, "[Part of a gRPC message over the reassembly limit]"));
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].message()->bytes, std::string(kRequest.begin(), kRequest.end()));
}

// A table larger than the default, which the server's SETTINGS allow:
// the client's blocks decode with it.
TEST(Http2FramesTest, SettingsGiveTheOtherDirectionsTableSize) {
  for (bool allowed : {true, false}) {
    HpackEncoder client(65536);
    TcpConversation tcp(Endpoint{"10.0.0.1", 40000}, Endpoint{"10.0.0.2", 50051});
    std::vector<Bytes> frames = tcp.Handshake();
    Bytes table_size{0x00, 0x01, 0x00, 0x01, 0x00, 0x00};  // HEADER_TABLE_SIZE 65536
    frames.push_back(tcp.ServerSends(Http2Frame(kSettings, 0, 0, allowed ? table_size : Bytes{})));
    frames.push_back(tcp.ClientSends(Concat({Http2Preface(), Http2Frame(kSettings, 0, 0, {}),
                                             Request(&client, 1, "/demo.v1.Echo/Say"),
                                             Http2Frame(kData, kEndStream, 1, GrpcMessage(kRequest))})));
    Dissected d = DissectFrames(frames);
    if (allowed) {
      EXPECT_TRUE(d.notes.empty()) << d.notes.front();
      EXPECT_TRUE(Contains(d.info, "HEADERS[1]: POST /demo.v1.Echo/Say, DATA[1]: EchoRequest"));
    } else {
      // A table the peer never allowed cannot be decoded.
      EXPECT_TRUE(Contains(d.notes, "[HPACK state unknown: a header block did not decode]"))
          << (d.notes.empty() ? std::string("no notes") : d.notes.front()) << " / " << d.info.back();
    }
  }
}

}  // namespace
}  // namespace grpc_test
