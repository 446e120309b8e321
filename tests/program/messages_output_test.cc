// -T messages: a JSON line per protobuf message, with the message in the
// library's JSON mapping, --message-filter, and tcp.stream. The messages
// are made from text format by the protobuf library, and travel in
// captures made here to the shop's port of tests/program/messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>

#include "tests/program/capture_files.h"
#include "tests/support/console_capture.h"
#include "tests/support/json_value.h"
#include "tests/support/packet_builder.h"

namespace {

using test_support::Bytes;
using test_support::Endpoint;
using test_support::JsonValue;
using test_support::ProcessResult;
using test_support::SplitLines;

const int64_t kEpoch = 1700000000;
const Endpoint kClient{"10.0.0.1", 40000};
const Endpoint kShop{"10.0.0.2", 9500};

std::string ConfigDir() {
  return test_support::SourceDir() + "/tests/program/messages";
}

class NoErrors : public google::protobuf::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& file, int line, int column,
                const std::string& message) override {
    ADD_FAILURE() << file << ":" << line << ":" << column << ": " << message;
  }
};

// Orders of shop.proto, serialized by the library from text format.
class Shop {
 public:
  Shop() : importer_(&tree_, &errors_) {
    tree_.MapPath("", ConfigDir() + "/protobuf");
    tree_.MapPath("google/protobuf", "/usr/include/google/protobuf");
    importer_.Import("shop.proto");
  }

  Bytes Serialized(const std::string& type, const std::string& text) {
    const google::protobuf::Descriptor* descriptor =
        importer_.pool()->FindMessageTypeByName(type);
    EXPECT_NE(descriptor, nullptr) << type;
    if (descriptor == nullptr) return {};
    std::unique_ptr<google::protobuf::Message> message(
        factory_.GetPrototype(descriptor)->New());
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, message.get()))
        << text;
    const std::string bytes = message->SerializeAsString();
    return Bytes(bytes.begin(), bytes.end());
  }
  Bytes Order(const std::string& text) {
    return Serialized("shop.v1.Order", text);
  }

 private:
  google::protobuf::compiler::DiskSourceTree tree_;
  NoErrors errors_;
  google::protobuf::compiler::Importer importer_;
  google::protobuf::DynamicMessageFactory factory_;
};

// A length-delimited field of one byte of tag and one of length.
std::string Field(char tag, const std::string& value) {
  return std::string(1, tag) + static_cast<char>(value.size()) + value;
}

class MessagesOutputTest : public testing::Test {
 protected:
  std::string Capture(const std::vector<Bytes>& frames) {
    const std::string path =
        dir_.path() + "/made" + std::to_string(++captures_) + ".pcap";
    test_support::PcapWriter writer(path);
    for (size_t i = 0; i < frames.size(); ++i) {
      writer.Write(frames[i], kEpoch, static_cast<int32_t>(i) * 1000);
    }
    return path;
  }

  ProcessResult Run(std::vector<std::string> args) {
    return test_support::RunAnalyserProgram(ConfigDir(), ConfigDir(), args);
  }

  // The lines of -T messages on capture, each parsed.
  std::vector<JsonValue> Messages(const std::string& capture,
                                  std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-r", capture, "-T", "messages"};
    args.insert(args.end(), more.begin(), more.end());
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<JsonValue> lines;
    for (const std::string& line : SplitLines(r.out)) {
      lines.push_back(test_support::ParseJsonOrFail(line));
    }
    return lines;
  }

  Bytes Datagram(const Bytes& message) {
    return test_support::UdpFrame(kClient, kShop, message);
  }

  Shop shop_;
  test_support::TempDir dir_;
  int captures_ = 0;
};

// Every key of a line, in order, and the message as the library writes
// it: 64-bit integers as strings, the schema's field names.
TEST_F(MessagesOutputTest, ALineHoldsWhereTheMessageWasAndTheMessage) {
  const std::string capture = Capture({Datagram(
      shop_.Order("client_id: 'bob' price: 250.5 quantity: 7"))});
  ProcessResult r = Run({"-r", capture, "-T", "messages"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"frame\": 1, \"time\": \"1700000000.000000000\", \"src\": "
            "\"10.0.0.1\", \"dst\": \"10.0.0.2\", \"srcport\": 40000, "
            "\"dstport\": 9500, \"transport\": \"udp\", \"index\": 0, "
            "\"type\": \"shop.v1.Order\", \"source\": \"Frame\", \"offset\": "
            "42, \"length\": 16, \"message\": "
            "{\"client_id\":\"bob\",\"price\":250.5,\"quantity\":\"7\"}}\n");
}

// Two messages in one segment are two lines, by their index, with the
// connection's stream; a second connection is stream 1.
TEST_F(MessagesOutputTest, MessagesOfASegmentAndTheirStreams) {
  test_support::TcpConversation first(kClient, kShop);
  test_support::TcpConversation second({"10.0.0.3", 40001}, kShop);
  std::vector<Bytes> frames = first.Handshake();
  frames.push_back(first.ClientSends(test_support::Concat(
      {test_support::LengthPrefixed(shop_.Order("client_id: 'ann'")),
       test_support::LengthPrefixed(shop_.Order("client_id: 'bob'"))})));
  for (const Bytes& frame : second.Handshake()) frames.push_back(frame);
  frames.push_back(second.ClientSends(
      test_support::LengthPrefixed(shop_.Order("client_id: 'cy'"))));
  const std::vector<JsonValue> lines = Messages(Capture(frames));
  ASSERT_EQ(lines.size(), 3u);
  const struct {
    const char* frame;
    const char* index;
    const char* stream;
    const char* client;
    const char* offset;
  } kExpected[] = {{"4", "0", "0", "ann", "58"},
                   {"4", "1", "0", "bob", "67"},
                   {"8", "0", "1", "cy", "58"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["frame"].text, kExpected[i].frame);
    EXPECT_EQ(lines[i]["index"].text, kExpected[i].index);
    EXPECT_EQ(lines[i]["stream"].text, kExpected[i].stream);
    EXPECT_EQ(lines[i]["transport"].text, "tcp");
    EXPECT_EQ(lines[i]["message"]["client_id"].text, kExpected[i].client);
    EXPECT_EQ(lines[i]["offset"].text, kExpected[i].offset);
  }
  // The same numbers in the tree, in filters and field columns.
  ProcessResult fields = Run({"-r", Capture(frames), "-Y", "tcp.stream == 1",
                              "-T", "fields", "-e", "frame.number", "-e",
                              "tcp.stream"});
  ASSERT_EQ(fields.exit_code, 0) << fields.err;
  EXPECT_EQ(fields.out, "5\t1\n6\t1\n7\t1\n8\t1\n");
}

// A message that does not decode still gets its line.
TEST_F(MessagesOutputTest, AMessageThatDoesNotDecodeSaysWhy) {
  const std::vector<JsonValue> lines =
      Messages(Capture({Datagram({0x0a, 0x05, 'a'})}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["type"].text, "shop.v1.Order");
  EXPECT_EQ(lines[0]["message"].kind, JsonValue::kNull);
  EXPECT_EQ(lines[0]["error"].text, "Length 5 at offset 0 runs past the end");
}

// Map entries come by key, whatever their order on the wire, so that
// every process writes the same line (the library's own order follows
// its hash table).
TEST_F(MessagesOutputTest, MapEntriesComeInTheSameOrderInEveryRun) {
  std::vector<Bytes> entries;
  for (int i = 19; i >= 0; --i) {
    const std::string key = "sku" + std::to_string(100 + i);
    entries.push_back(shop_.Order("items { key: '" + key + "' value: " +
                                  std::to_string(i) + " }"));
  }
  const std::string capture = Capture({Datagram(test_support::Concat(entries))});
  std::string expected = "{\"items\":{";
  for (int i = 0; i < 20; ++i) {
    if (i > 0) expected += ",";
    expected += "\"sku" + std::to_string(100 + i) + "\":" + std::to_string(i);
  }
  expected += "}}";
  const std::vector<std::string> runs[] = {{}, {"-j", "1"}, {"-j", "2"}};
  for (const std::vector<std::string>& more : runs) {
    std::vector<std::string> args = {"-r", capture, "-T", "messages"};
    args.insert(args.end(), more.begin(), more.end());
    ProcessResult r = Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const size_t at = r.out.find("\"message\": ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + 11), expected + "}\n");
  }
}

// A key sent twice: the map keeps the entry that came last, as the tree
// shows it.
TEST_F(MessagesOutputTest, AKeySentTwiceKeepsTheLastEntry) {
  const Bytes order = test_support::Concat(
      {shop_.Order("items { key: 'k' value: 1 }"),
       shop_.Order("items { key: 'j' value: 3 }"),
       shop_.Order("items { key: 'k' value: 2 }")});
  const std::vector<JsonValue> lines = Messages(Capture({Datagram(order)}));
  ASSERT_EQ(lines.size(), 1u);
  const JsonValue& items = lines[0]["message"]["items"];
  ASSERT_EQ(items.members.size(), 2u);
  EXPECT_EQ(items.members[0].first, "j");
  EXPECT_EQ(items.members[1].first, "k");
  EXPECT_EQ(items["k"].text, "2");
}

// An Any of a type in the pool is written by the mapping, with @type; one
// of a type the pool lacks keeps its URL and its bytes in base64.
TEST_F(MessagesOutputTest, AnyOfATypeThatIsNotLoadedKeepsItsBytes) {
  const Bytes loaded = shop_.Order(
      "extra { [type.googleapis.com/shop.v1.Note] { text: 'gift' } }");
  const Bytes note = shop_.Serialized("shop.v1.Note", "text: 'gift'");
  // Order { extra: Any { type_url: URL, value: <note> } }
  const std::string url = "type.googleapis.com/other.Missing";
  const std::string any = Field(0x0a, url) +
                          Field(0x12, std::string(note.begin(), note.end()));
  const std::string order = Field(0x22, any);
  const Bytes unloaded(order.begin(), order.end());
  const std::vector<JsonValue> lines =
      Messages(Capture({Datagram(loaded), Datagram(unloaded)}));
  ASSERT_EQ(lines.size(), 2u);
  const JsonValue& first = lines[0]["message"]["extra"];
  EXPECT_EQ(first["@type"].text, "type.googleapis.com/shop.v1.Note");
  EXPECT_EQ(first["text"].text, "gift");
  const JsonValue& second = lines[1]["message"]["extra"];
  EXPECT_EQ(second["@type"].text, url);
  EXPECT_EQ(second["value"].text, "CgRnaWZ0");  // base64 of 0a 04 "gift"
}

// The library's converter reads a group's fields as its container's; the
// groups reach it as messages, one key each.
TEST_F(MessagesOutputTest, GroupsAreObjectsOfTheirOwn) {
  const std::string config = test_support::SourceDir() + "/fuzz/config";
  ProcessResult r = test_support::RunAnalyserProgram(
      config, config,
      {"-r", test_support::SourceDir() + "/fuzz/corpus/capture_file/tcp.pcap",
       "-T", "messages"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"message\": {\"a\":1,\"g\":{\"x\":5,\"h\":[{\"s\":"
                          "\"h\"},{\"s\":\"i\"}]},\"r\":[{\"z\":\"-1\"},{\"z\":"
                          "\"2\",\"inner\":{\"a\":3,\"r\":[{\"z\":\"4\"}]}}],"
                          "\"b\":300}}"),
            std::string::npos)
      << lines[0];
}

// --message-filter is tested per message: on the packet's items outside
// every message and on that message's own.
TEST_F(MessagesOutputTest, MessageFilterChoosesMessagesNotPackets) {
  test_support::TcpConversation shop(kClient, kShop);
  std::vector<Bytes> frames = shop.Handshake();
  frames.push_back(shop.ClientSends(test_support::Concat(
      {test_support::LengthPrefixed(shop_.Order("client_id: 'bob' price: 10")),
       test_support::LengthPrefixed(shop_.Order("client_id: 'al' price: 300"))})));
  frames.push_back(Datagram(shop_.Order("client_id: 'bob' price: 400")));
  const std::string capture = Capture(frames);
  const struct {
    const char* filter;
    std::vector<std::string> clients;
  } kCases[] = {
      {"price > 100 and client_id == \"bob\"", {"bob"}},
      {"tcp.port == 9500 and price > 100", {"al"}},
      {"client_id == \"bob\"", {"bob", "bob"}},
      {"udp", {"bob"}},
      {"price > 1000", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.filter);
    const std::vector<JsonValue> lines =
        Messages(capture, {"--message-filter", c.filter});
    std::vector<std::string> clients;
    for (const JsonValue& line : lines) {
      clients.push_back(line["message"]["client_id"].text);
    }
    EXPECT_EQ(clients, c.clients);
  }
  // -Y still chooses packets: the segment holds a message over 100.
  EXPECT_EQ(Messages(capture, {"-Y", "price > 100 and client_id == \"bob\""})
                .size(),
            3u);
}

TEST_F(MessagesOutputTest, MessageFilterErrorsAreUsageErrors) {
  const std::string capture = Capture({});
  const struct {
    std::vector<std::string> args;
    const char* error;
  } kCases[] = {
      {{"-r", capture, "--message-filter", "price > 1"},
       "analyser: --message-filter needs -T messages (see --help)\n"},
      {{"-r", capture, "-T", "messages", "--message-filter", "nosuchfield"},
       "analyser: --message-filter: unknown field nosuchfield\n"},
  };
  for (const auto& c : kCases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

// A gRPC message's line names its call's method, and its type is the
// method's request or response type.
TEST_F(MessagesOutputTest, GrpcMessagesNameTheirMethod) {
  const std::string config = test_support::SourceDir() + "/tests/grpc/config";
  ProcessResult r = test_support::RunAnalyserProgram(
      config, config,
      {"-r", test_support::SourceDir() + "/tests/grpc/captures/python.pcap",
       "-T", "messages"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, int> calls;
  for (const std::string& line : SplitLines(r.out)) {
    const JsonValue record = test_support::ParseJsonOrFail(line);
    if (!record.Has("method")) continue;
    const bool request = record["dstport"].text == "50051";
    EXPECT_EQ(record["type"].text,
              request ? "demo.v1.EchoRequest" : "demo.v1.EchoReply")
        << line;
    ++calls[record["method"].text + (request ? " request" : " reply")];
  }
  EXPECT_EQ(calls["/demo.v1.Echo/Say request"], 19);
  EXPECT_EQ(calls["/demo.v1.Echo/Repeat reply"], 3);
  EXPECT_EQ(calls["/demo.v1.Echo/Collect request"], 3);
  EXPECT_EQ(calls["/demo.v1.Echo/Chat reply"], 2);
}

// The lines go straight into DuckDB (its npm client, which make test
// installs beside the query script), with the queries the README gives.
TEST_F(MessagesOutputTest, MessagesReadIntoDuckDb) {
  const std::string dir = test_support::SourceDir() + "/tests/program/duckdb";
  if (test_support::RunProcess({"node", "--version"}).exit_code != 0) {
    GTEST_SKIP() << "node is not installed: no DuckDB client to read NDJSON";
  }
  if (access((dir + "/node_modules/@duckdb/node-api").c_str(), F_OK) != 0) {
    GTEST_SKIP() << "@duckdb/node-api is not installed in " << dir
                 << " (make test installs it)";
  }
  std::vector<Bytes> frames;
  const char* kOrders[] = {"client_id: 'bob' price: 120 quantity: 1",
                           "client_id: 'ann' price: 80 quantity: 2",
                           "client_id: 'bob' price: 300 quantity: 3",
                           "client_id: 'ann' price: 150 quantity: 4"};
  for (const char* order : kOrders) frames.push_back(Datagram(shop_.Order(order)));
  ProcessResult r = Run({"-r", Capture(frames), "-T", "messages"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string path = dir_.WriteFile("messages.ndjson", r.out);
  auto query = [&dir](const std::string& sql) {
    ProcessResult q = test_support::RunProcess({"node", dir + "/query.cjs", sql});
    EXPECT_EQ(q.exit_code, 0) << sql << "\n" << q.err;
    return q.out;
  };
  const std::string table = "read_json_auto('" + path + "')";
  EXPECT_EQ(query("SELECT message.client_id AS client, count(*) AS orders, "
                  "sum(CAST(message.quantity AS BIGINT)) AS quantity FROM " +
                  table + " WHERE message.price > 100 GROUP BY ALL "
                  "ORDER BY client"),
            "[{\"client\":\"ann\",\"orders\":\"1\",\"quantity\":\"4\"},"
            "{\"client\":\"bob\",\"orders\":\"2\",\"quantity\":\"4\"}]\n");
  EXPECT_EQ(query("SELECT type, time_bucket(INTERVAL 1 minute, "
                  "to_timestamp(CAST(time AS DOUBLE))) AS minute, count(*) AS n "
                  "FROM " + table + " GROUP BY ALL ORDER BY ALL"),
            "[{\"type\":\"shop.v1.Order\",\"minute\":\"2023-11-14 "
            "22:13:00+00\",\"n\":\"4\"}]\n");
  const std::string parquet = dir_.path() + "/messages.parquet";
  query("COPY (SELECT frame, type, message FROM " + table + ") TO '" +
        parquet + "' (FORMAT parquet)");
  EXPECT_EQ(query("SELECT count(*) AS n FROM '" + parquet + "'"),
            "[{\"n\":\"4\"}]\n");
}

}  // namespace
