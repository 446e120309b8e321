// gRPC end to end: the calls of two real gRPC implementations (Debian's
// grpcio for Python and ruby-grpc, tests/grpc/grpc_peer.*), recorded on
// loopback, dissected in-process record by record as the program does.
// Every message the client logged must be in the tree, decoded as its
// method's type, item for item: each item's bytes, parsed alone, give the
// value the client sent. Captures are committed (tests/grpc/record.sh);
// one case records afresh when the peers and tcpdump can run.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "tests/grpc/grpc_fixture.h"
#include "tests/support/background_process.h"
#include "host/capture/capture_file.h"
#include "tests/support/json_value.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace grpc_test {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using test_support::BackgroundProcess;
using test_support::JsonValue;

// One line of a client's log.
struct Logged {
  std::string method;
  std::string dir;  // "request" or "response"; empty for a status
  std::string type;
  std::string json;
  long big_blob = 0;
  int status = -1;
  std::string details;
};

// JsonValue back to text, for the library's JSON parser.
std::string ToJson(const JsonValue& v) {
  std::ostringstream out;
  switch (v.kind) {
    case JsonValue::kNull: out << "null"; break;
    case JsonValue::kBool: out << (v.boolean ? "true" : "false"); break;
    case JsonValue::kNumber: out << v.text; break;
    case JsonValue::kString: {
      out << '"';
      for (char c : v.text) {
        if (c == '"' || c == '\\') out << '\\';
        out << c;
      }
      out << '"';
      break;
    }
    case JsonValue::kArray: {
      out << '[';
      for (size_t i = 0; i < v.items.size(); ++i) out << (i ? "," : "") << ToJson(v.items[i]);
      out << ']';
      break;
    }
    case JsonValue::kObject: {
      out << '{';
      for (size_t i = 0; i < v.members.size(); ++i) {
        JsonValue key;
        key.kind = JsonValue::kString;
        key.text = v.members[i].first;
        out << (i ? "," : "") << ToJson(key) << ':' << ToJson(v.members[i].second);
      }
      out << '}';
      break;
    }
  }
  return out.str();
}

std::vector<Logged> ReadLog(const std::string& path) {
  std::vector<Logged> log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    JsonValue v = test_support::ParseJsonOrFail(line);
    Logged entry;
    entry.method = v["method"].text;
    if (v.Has("status")) {
      entry.status = static_cast<int>(v["status"].number());
      entry.details = v["details"].text;
    } else {
      entry.dir = v["dir"].text;
      entry.type = v["type"].text;
      entry.json = ToJson(v["json"]);
      if (v.Has("big_blob")) entry.big_blob = static_cast<long>(v["big_blob"].number());
    }
    log.push_back(entry);
  }
  return log;
}

// The message the log line describes; its 4 MiB blob made by the peers'
// formula.
std::unique_ptr<Message> Expected(const Logged& entry,
                                  google::protobuf::DynamicMessageFactory* factory) {
  const Descriptor* type = FindType(entry.type);
  EXPECT_NE(type, nullptr) << entry.type;
  if (type == nullptr) return nullptr;
  std::unique_ptr<Message> message(factory->GetPrototype(type)->New());
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(entry.json, message.get()).ok())
      << entry.json;
  if (entry.big_blob > 0) {
    std::string blob(static_cast<size_t>(entry.big_blob), '\0');
    for (long i = 0; i < entry.big_blob; ++i) {
      blob[static_cast<size_t>(i)] = static_cast<char>((i * 7 + (i >> 9)) % 251);
    }
    message->GetReflection()->SetString(message.get(), type->FindFieldByName("blob"), blob);
  }
  return message;
}

// The message's item holds exactly expected: its bytes parse to it, and
// each field's item covers bytes that hold that field's value alone.
void ExpectSameMessage(const Item& shown, const Message& expected) {
  const Descriptor* type = expected.GetDescriptor();
  EXPECT_EQ(shown.text, type->name());
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<Message> whole(factory.GetPrototype(type)->New());
  ASSERT_TRUE(whole->ParseFromString(shown.bytes)) << shown.text;
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*whole, expected))
      << whole->ShortDebugString() << " != " << expected.ShortDebugString();
  std::vector<const FieldDescriptor*> set;
  expected.GetReflection()->ListFields(expected, &set);
  ASSERT_EQ(shown.children.size(), set.size()) << expected.ShortDebugString();
  for (size_t i = 0; i < set.size(); ++i) {
    const Item& item = shown.children[i];
    EXPECT_EQ(item.text.substr(0, set[i]->name().size() + 1), set[i]->name() + ":")
        << item.text;
    std::unique_ptr<Message> alone(factory.GetPrototype(type)->New());
    ASSERT_TRUE(alone->ParseFromString(item.bytes)) << item.text;
    std::unique_ptr<Message> want(factory.GetPrototype(type)->New());
    want->CopyFrom(expected);
    std::vector<const FieldDescriptor*> others;
    want->GetReflection()->ListFields(*want, &others);
    for (const FieldDescriptor* other : others) {
      if (other != set[i]) want->GetReflection()->ClearField(want.get(), other);
    }
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*alone, *want))
        << item.text << ": its bytes hold " << alone->ShortDebugString();
  }
}

// Every message of the log is shown once, in the log's order for each
// method and direction, and nothing else is.
void ExpectCallsOfLog(const Dissected& shown, const std::vector<Logged>& log) {
  google::protobuf::DynamicMessageFactory factory;
  std::vector<bool> used(shown.messages.size(), false);
  size_t logged_messages = 0;
  for (const Logged& entry : log) {
    if (entry.status >= 0) {
      // Its trailers: the status with its name and the decoded message.
      bool found = false;
      for (const ShownHeader& h : shown.headers) {
        if (h.text != "grpc-status: " + std::to_string(entry.status)) continue;
        for (const Item& child : h.children) {
          if (child.abbrev == "grpc.status") found = true;
        }
      }
      EXPECT_TRUE(found) << entry.method << " status " << entry.status;
      if (entry.details != "Method not found!") {
        bool message_found = false;
        for (const ShownHeader& h : shown.headers) {
          for (const Item& child : h.children) {
            if (child.abbrev == "grpc.status_message" &&
                child.text == "Status Message: " + entry.details) {
              message_found = true;
            }
          }
        }
        EXPECT_TRUE(message_found) << entry.details;
      }
      continue;
    }
    ++logged_messages;
    std::unique_ptr<Message> expected = Expected(entry, &factory);
    if (expected == nullptr) continue;
    bool found = false;
    for (size_t i = 0; i < shown.messages.size() && !found; ++i) {
      const ShownMessage& m = shown.messages[i];
      if (used[i] || m.path != entry.method) continue;
      if (entry.method == "/demo.v1.Missing/Nothing") {
        // No schema has it: decoded without one.
        EXPECT_TRUE(m.has_note("[Unknown method /demo.v1.Missing/Nothing]"));
        std::vector<std::string> raw;
        for (const Item& child : m.item.children) {
          if (child.abbrev == "protobuf.raw") raw.push_back(child.text);
        }
        EXPECT_EQ(raw, (std::vector<std::string>{
                           "Field 1 (length-delimited): 4 bytes: \"lost\"",
                           "Field 2 (varint): 9"}));
        used[i] = found = true;
        continue;
      }
      const Item* message = m.message();
      if (message == nullptr || message->text != expected->GetDescriptor()->name()) continue;
      google::protobuf::DynamicMessageFactory parse_factory;
      std::unique_ptr<Message> parsed(expected->New());
      if (!parsed->ParseFromString(message->bytes) ||
          !google::protobuf::util::MessageDifferencer::Equals(*parsed, *expected)) {
        continue;
      }
      SCOPED_TRACE(entry.method + " " + entry.dir + " in frame " + std::to_string(m.frame));
      ExpectSameMessage(*message, *expected);
      used[i] = found = true;
    }
    EXPECT_TRUE(found) << entry.method << " " << entry.dir << " " << entry.json;
  }
  EXPECT_EQ(shown.messages.size(), logged_messages);
}

class GrpcCaptureTest : public ::testing::TestWithParam<const char*> {
 protected:
  std::string Capture() const { return GrpcDir() + "/captures/" + GetParam() + ".pcap"; }
  std::string Log() const { return GrpcDir() + "/captures/" + GetParam() + ".log"; }
};

TEST_P(GrpcCaptureTest, EveryLoggedMessageIsShownItemForItem) {
  Dissected shown = DissectCapture(Capture(), true);
  // Nothing was lost or left undecoded: the notes only say where the
  // 4 MiB message's 257 frames are (all but the last, which completes
  // it), and which method no schema has.
  int parts = 0;
  for (const std::string& note : shown.notes) {
    if (note.rfind("[Part of a gRPC message: ", 0) == 0) {
      ++parts;
    } else {
      EXPECT_EQ(note, "[Unknown method /demo.v1.Missing/Nothing]");
    }
  }
  EXPECT_EQ(parts, 256);
  ExpectCallsOfLog(shown, ReadLog(Log()));
}

TEST_P(GrpcCaptureTest, ColumnsNameFramesAndMessagesWithAndWithoutATree) {
  Dissected with_tree = DissectCapture(Capture(), true);
  Dissected summary = DissectCapture(Capture(), false);
  EXPECT_EQ(with_tree.info, summary.info);
  EXPECT_EQ(with_tree.protocol, summary.protocol);
  EXPECT_TRUE(Contains(with_tree.info, "HEADERS[1]: POST /demo.v1.Echo/Say"));
  EXPECT_TRUE(Contains(with_tree.info, "DATA[1]: EchoRequest"));
  EXPECT_TRUE(Contains(with_tree.info, "DATA[1]: EchoReply"));
  EXPECT_TRUE(Contains(with_tree.info, "HEADERS[1]: grpc-status 0 OK"));
  EXPECT_TRUE(Contains(with_tree.info, "HEADERS[13]: grpc-status 5 NOT_FOUND"));
  EXPECT_TRUE(Contains(with_tree.info, "HEADERS[47]: grpc-status 12 UNIMPLEMENTED"));
  EXPECT_TRUE(Contains(with_tree.info, "DATA[47]: [Unknown method /demo.v1.Missing/Nothing]"));
  for (size_t i = 0; i < with_tree.info.size(); ++i) {
    const std::string& info = with_tree.info[i];
    const std::string& protocol = with_tree.protocol[i];
    if (info.find(": EchoRe") != std::string::npos) {
      EXPECT_EQ(protocol, "gRPC") << info;
    }
    if (info.rfind("SETTINGS", 0) == 0 || info.rfind("PING", 0) == 0) {
      EXPECT_EQ(protocol, "HTTP2") << info;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, GrpcCaptureTest, ::testing::Values("python", "ruby"));

// The frame numbers (from 1) of the records of the capture whose Info,
// dissected whole, contains part.
std::vector<uint32_t> FramesWith(const Dissected& d, const std::string& part) {
  std::vector<uint32_t> frames;
  for (size_t i = 0; i < d.info.size(); ++i) {
    if (d.info[i].find(part) != std::string::npos) frames.push_back(static_cast<uint32_t>(i + 1));
  }
  return frames;
}

// A capture that lost the segment of a request's header block: the
// client's later headers that refer to the table say so, and their
// streams' messages fall back to the schema-less decoding; the server's
// direction keeps its table.
TEST(GrpcLossTest, LostHeaderBlockMakesLaterHeadersUnknown) {
  const std::string capture = GrpcDir() + "/captures/python.pcap";
  Dissected whole = DissectCapture(capture, false);
  std::vector<uint32_t> chat = FramesWith(whole, "HEADERS[7]: POST /demo.v1.Echo/Chat");
  ASSERT_EQ(chat.size(), 1u);
  Dissected lost = DissectCapture(capture, true, {chat[0]});
  EXPECT_TRUE(Contains(lost.notes, "[HPACK state unknown: a header block was lost]"));
  EXPECT_FALSE(Contains(lost.notes, "[HPACK state unknown: the capture began inside the connection]"));
  // Stream 1's calls came before the loss and are whole.
  EXPECT_TRUE(Contains(lost.info, "HEADERS[1]: POST /demo.v1.Echo/Say"));
  // The responses' headers were not lost: their trailers still decode.
  EXPECT_TRUE(Contains(lost.info, "HEADERS[13]: grpc-status 5 NOT_FOUND"));
  bool fallback = false;
  for (const ShownMessage& m : lost.messages) {
    if (m.has_note("[Unknown method: the stream's headers were not decoded]")) fallback = true;
  }
  EXPECT_TRUE(fallback);
}

// A capture that begins after the first calls: nothing is known of the
// tables, and what needs them says so.
TEST(GrpcLossTest, CaptureBeganInsideTheConnection) {
  const std::string capture = GrpcDir() + "/captures/python.pcap";
  Dissected whole = DissectCapture(capture, false);
  std::vector<uint32_t> collect = FramesWith(whole, "HEADERS[5]: POST /demo.v1.Echo/Collect");
  ASSERT_EQ(collect.size(), 1u);
  std::set<uint32_t> before;
  for (uint32_t f = 1; f < collect[0]; ++f) before.insert(f);
  Dissected late = DissectCapture(capture, true, before);
  EXPECT_TRUE(Contains(late.notes, "[HPACK state unknown: the capture began inside the connection]"));
  EXPECT_FALSE(Contains(late.notes, "[HPACK state unknown: a header block was lost]"));
  EXPECT_FALSE(Contains(late.info, "HEADERS[1]"));
}

// Both peers' connections in one capture, their records interleaved by
// time: with workers, each connection (its HPACK tables, its streams) is
// followed by one worker, and the output is that of one process.
TEST(GrpcParallelTest, WorkersShowWhatOneProcessShows) {
  test_support::TempDir dir;
  const std::string merged = dir.path() + "/both.pcap";
  {
    test_support::PcapWriter writer(merged);
    std::string error;
    auto a = host::CaptureFile::Open(GrpcDir() + "/captures/python.pcap", &error);
    auto b = host::CaptureFile::Open(GrpcDir() + "/captures/ruby.pcap", &error);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The second capture's times shifted to overlap the first's.
    host::CaptureRecord ra, rb;
    bool more_a = a->Next(&ra) == host::RecordSource::Result::kRecord;
    bool more_b = b->Next(&rb) == host::RecordSource::Result::kRecord;
    const int64_t shift = more_a && more_b ? ra.ts_sec - rb.ts_sec : 0;
    for (uint32_t n = 0; more_a || more_b; ++n) {
      const bool take_a = more_a && (!more_b || n % 2 == 0);
      host::CaptureRecord& r = take_a ? ra : rb;
      writer.Write(Bytes(r.data, r.data + r.caplen), r.ts_sec + (take_a ? 0 : shift),
                   r.ts_nsec / 1000, r.wirelen);
      if (take_a) {
        more_a = a->Next(&ra) == host::RecordSource::Result::kRecord;
      } else {
        more_b = b->Next(&rb) == host::RecordSource::Result::kRecord;
      }
    }
  }
  const std::vector<std::string> fields{"-T", "fields", "-e", "frame.number", "-e",
                                        "col.Protocol", "-e", "col.Info", "-e", "grpc.path",
                                        "-e", "grpc.status", "-e", "text"};
  auto run = [&](const char* workers) {
    std::vector<std::string> args{"-r", merged, "-j", workers};
    args.insert(args.end(), fields.begin(), fields.end());
    return test_support::RunAnalyserProgram(GrpcDir() + "/config", "/nonexistent", args);
  };
  test_support::ProcessResult one = run("1");
  test_support::ProcessResult four = run("4");
  ASSERT_EQ(one.exit_code, 0) << one.err;
  ASSERT_EQ(four.exit_code, 0) << four.err;
  EXPECT_EQ(four.out, one.out);
  EXPECT_NE(one.out.find("HEADERS[47]: grpc-status 12 UNIMPLEMENTED"), std::string::npos);
}

// The program with the gRPC binding file, and with no configuration but
// a schema and -d: the same calls, found by the same filter names.
TEST(GrpcProgramTest, BindingFileAndDecodeAsShowTheSameCalls) {
  test_support::TempDir empty;
  const std::string capture = GrpcDir() + "/captures/python.pcap";
  const std::vector<std::string> fields{"-r", capture, "-Y", "grpc.status > 0", "-T",
                                        "fields", "-e", "col.Info", "-e", "grpc.status",
                                        "-e", "grpc.status_message"};
  test_support::ProcessResult file =
      test_support::RunAnalyserProgram(GrpcDir() + "/config", "/nonexistent", fields);
  ASSERT_EQ(file.exit_code, 0) << file.err;
  EXPECT_NE(file.err.find("filename to import echo.proto\necho.conf: gRPC binding on ports "
                          "50051\n"),
            std::string::npos)
      << file.err;
  EXPECT_EQ(file.out,
            "HEADERS[13]: grpc-status 5 NOT_FOUND, WINDOW_UPDATE[0]\t5 NOT_FOUND\t"
            "item 42 is 100% gone: caf\xc3\xa9\n"
            "HEADERS[47]: grpc-status 12 UNIMPLEMENTED, WINDOW_UPDATE[0]\t12 UNIMPLEMENTED\t"
            "Method not found!\n");
  std::vector<std::string> decode_as{"--proto", GrpcDir() + "/config/protobuf/echo.proto",
                                     "-d", "tcp.port==50051,grpc"};
  decode_as.insert(decode_as.end(), fields.begin(), fields.end());
  test_support::ProcessResult d =
      test_support::RunAnalyserProgram(empty.path(), "/nonexistent", decode_as);
  ASSERT_EQ(d.exit_code, 0) << d.err;
  EXPECT_EQ(d.out, file.out);
}

bool CanRun(const std::string& program) {
  return access(program.c_str(), X_OK) == 0;
}

// Records the peers' calls afresh and checks them as the committed ones.
TEST(GrpcLiveTest, FreshRecordingOfBothPeers) {
  if (!CanRun("/usr/bin/python3") || !CanRun("/usr/bin/ruby") ||
      test_support::RunProcess({"/usr/bin/python3", "-c", "import grpc"}).exit_code != 0 ||
      test_support::RunProcess({"/usr/bin/ruby", "-e", "require 'grpc'"}).exit_code != 0) {
    GTEST_SKIP() << "python3-grpcio or ruby-grpc is not installed (make test installs them)";
  }
  std::string tcpdump;
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/sbin"}) {
    if (CanRun(std::string(dir) + "/tcpdump")) tcpdump = std::string(dir) + "/tcpdump";
  }
  if (tcpdump.empty()) GTEST_SKIP() << "tcpdump is not installed (make installs it)";
  test_support::TempDir dir;
  const std::string schemas = GrpcDir() + "/config/protobuf";
  BackgroundProcess server({"/usr/bin/python3", GrpcDir() + "/grpc_peer.py", "server",
                            "50051", schemas});
  ASSERT_TRUE(server.WaitForError("listening", std::chrono::seconds(20))) << server.err();
  for (const char* peer : {"python", "ruby"}) {
    SCOPED_TRACE(peer);
    const std::string capture = dir.path() + "/" + peer + ".pcap";
    const std::string log = dir.path() + "/" + peer + ".log";
    std::vector<std::string> record{tcpdump, "-i", "lo", "--immediate-mode", "-U", "-n",
                                    "-s", "0", "-B", "131072", "-w", capture};
    if (geteuid() == 0) {
      record.push_back("-Z");
      record.push_back("root");
    }
    record.push_back("tcp port 50051");
    BackgroundProcess recorder(record);
    if (!recorder.WaitForError("listening on", std::chrono::seconds(10))) {
      GTEST_SKIP() << "cannot capture on loopback: " << recorder.err();
    }
    std::vector<std::string> client =
        std::string(peer) == "python"
            ? std::vector<std::string>{"/usr/bin/python3", GrpcDir() + "/grpc_peer.py",
                                       "client", "50051", schemas, log}
            : std::vector<std::string>{"/usr/bin/ruby", GrpcDir() + "/grpc_peer.rb", "50051",
                                       schemas, log};
    test_support::ProcessResult ran = test_support::RunProcess(client);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    usleep(300 * 1000);
    recorder.Signal(SIGINT);
    recorder.Wait(std::chrono::seconds(20));
    Dissected shown = DissectCapture(capture, true);
    ExpectCallsOfLog(shown, ReadLog(log));
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(std::chrono::seconds(20)), 0) << server.err();
}

}  // namespace
}  // namespace grpc_test
