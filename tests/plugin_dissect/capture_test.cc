// End to end: protobuf_peer sends the example traffic over loopback while
// tcpdump records it, or while the analyser captures it live, and the
// analyser's JSON must show every message, item for item, at the bytes
// the wire holds. Skipped when the process may not capture.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/stubs/strutil.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include "tests/support/background_process.h"
#include "tests/support/console_capture.h"
#include "tests/support/json_value.h"
#include "tests/plugin_dissect/wire_scanner.h"
#include "tests/support/packet_builder.h"

namespace plugin_dissect {
namespace {

using test_support::BackgroundProcess;
using test_support::JsonValue;
using test_support::ParseJson;
using test_support::RunProcess;
using test_support::TempDir;

using test_support::ReadFile;

std::string FindProgram(const std::string& name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The first port the kernel gives out as a client's source port.
int FirstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low && low > 1024 ? low : 32768;
}

// A loopback port below the ephemeral range that nothing is bound to at
// the moment and that is not `other`. Below the range, so that no
// client's source port can equal it: the peer's TCP connection from such
// a port would match the UDP binding's `port =` and be dissected as the
// wrong type.
int FreePort(int type, int other = 0) {
  static std::mt19937 random(static_cast<unsigned>(getpid()));
  const int high = FirstEphemeralPort() - 1;
  std::uniform_int_distribution<int> pick(std::min(10000, high / 2), high);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = pick(random);
    if (port == other) continue;
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free =
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  ADD_FAILURE() << "no free loopback port below " << high + 1;
  return 0;
}

constexpr std::chrono::seconds kStartLimit(10);
constexpr std::chrono::seconds kStopLimit(20);

std::vector<std::string> TcpdumpArgs(const std::string& tcpdump,
                                     const std::string& capture,
                                     const std::string& filter) {
  // Immediate mode: otherwise packets wait in the kernel's ring for a
  // block timeout and may still be there when tcpdump is stopped. A ring
  // of 64 MiB: on a busy machine the default one drops the segments of a
  // large message sent at once.
  std::vector<std::string> args{tcpdump, "-i", "lo", "-B", "65536", "--immediate-mode",
                                "-U", "-n", "-s", "0", "-w", capture};
  // As root tcpdump would switch to its own user, which may not write here.
  if (geteuid() == 0) {
    args.push_back("-Z");
    args.push_back("root");
  }
  args.push_back(filter);
  return args;
}

class IgnoreErrors : public google::protobuf::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string&, int, int, const std::string&) override {}
};

// One message as protobuf_peer reports it.
struct Sent {
  std::string side;
  std::string type;
  std::vector<uint8_t> bytes;
};

std::vector<Sent> ParsePeerOutput(const std::string& out) {
  std::vector<Sent> sent;
  std::stringstream lines(out);
  std::string side, type, hex;
  while (lines >> side >> type >> hex) {
    Sent s{side, type, {}};
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      s.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    sent.push_back(s);
  }
  return sent;
}

// A message as the JSON shows it: the protocol item of its PDU (TCP only)
// and the message's own item.
struct Shown {
  std::string protocol_column;
  const JsonValue* pdu = nullptr;
  const JsonValue* message = nullptr;
};

std::vector<Shown> ShownMessages(const JsonValue& packets,
                                 const std::set<std::string>& message_fields) {
  std::vector<Shown> shown;
  for (const JsonValue& packet : packets.items) {
    const std::vector<JsonValue>& tree = packet["tree"].items;
    for (size_t i = 0; i < tree.size(); ++i) {
      const std::string& field = tree[i]["field"].text;
      Shown s{packet["columns"]["protocol"].text};
      if (field == "protobuf" && i + 1 < tree.size()) {
        s.pdu = &tree[i];
        s.message = &tree[++i];
      } else if (message_fields.count(field) || field == "protobuf.text") {
        s.message = &tree[i];
      } else {
        continue;
      }
      shown.push_back(s);
    }
  }
  return shown;
}

void FlattenJson(const JsonValue& item, int depth, int base, int source,
                 std::vector<WireItem>* out) {
  EXPECT_EQ(static_cast<int>(item["source"].number()), source) << item["text"].text;
  out->push_back({depth, item["field"].text,
                  static_cast<int>(item["pos"].number()) - base,
                  static_cast<int>(item["size"].number()), item["text"].text});
  for (const JsonValue& child : item["children"].items)
    FlattenJson(child, depth + 1, base, source, out);
}

// The example's schema and bindings on free loopback ports, and what it
// takes to check the analyser's view of the peer's traffic.
class LoopbackCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    tcp_port_ = FreePort(SOCK_STREAM);
    udp_port_ = FreePort(SOCK_DGRAM, tcp_port_);
    dir_.WriteFile("conf/protobuf/fleet.proto",
                   ReadFile(examples_ + "/config/protobuf/fleet.proto"));
    dir_.WriteFile("conf/protobuf/report.conf",
                   "name = VehicleReport\nproto_file = fleet.proto\n"
                   "dst_port = " + std::to_string(tcp_port_) + "\n");
    dir_.WriteFile("conf/protobuf/ack.conf",
                   "name = Ack\nproto_file = fleet.proto\nsrc_port = " +
                       std::to_string(tcp_port_) + "\n");
    dir_.WriteFile("conf/protobuf/heartbeat.conf",
                   "name = Heartbeat\nproto_file = fleet.proto\nport = " +
                       std::to_string(udp_port_) + "\n");
    source_tree_.MapPath("", schema_dir());
    file_ = importer_.Import("fleet.proto");
    ASSERT_NE(file_, nullptr);
  }

  std::string schema_dir() const { return dir_.path() + "/conf/protobuf"; }
  std::string Path(const std::string& name) const {
    return dir_.path() + "/" + name;
  }

  // Everything the peer sends, and the handshake's segments around it.
  std::string Filter() const {
    return "tcp port " + std::to_string(tcp_port_) + " or udp port " +
           std::to_string(udp_port_);
  }
  // The packets of the peer's traffic whose number does not depend on how
  // the kernel acknowledges: SYN, SYN-ACK, each data segment (a write
  // each, pushed) and the datagrams.
  std::string CountableFilter() const {
    return "udp port " + std::to_string(udp_port_) + " or (tcp port " +
           std::to_string(tcp_port_) +
           " and tcp[tcpflags] & (tcp-syn|tcp-push) != 0)";
  }
  // How many packets CountableFilter() lets through for traffic.txt.
  uint64_t CountablePackets() const {
    std::stringstream script(ReadFile(examples_ + "/traffic.txt"));
    uint64_t packets = 2;
    std::string line;
    while (std::getline(script, line)) {
      if (line.empty() || line[0] == '#') continue;
      packets += line.find("-split ") != std::string::npos ? 2 : 1;
    }
    return packets;
  }

  std::vector<std::string> AnalyserArgs(
      const std::vector<std::string>& args) const {
    return test_support::AnalyserArgv(dir_.path() + "/conf",
                                      dir_.path() + "/none", args);
  }

  // The analyser capturing on loopback as args say, once it says so, in
  // *analyser; left NULL after a skip (the process may not capture) or a
  // failure.
  void StartLive(
      const std::vector<std::string>& args,
      std::unique_ptr<BackgroundProcess>* analyser,
      BackgroundProcess::Output output = BackgroundProcess::Output::kFile,
      const std::string& interface = "lo") {
    std::vector<std::string> argv = AnalyserArgs({"-i", interface});
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<BackgroundProcess> started(
        new BackgroundProcess(argv, output));
    if (started->WaitForError("Capturing on '" + interface + "'\n",
                              kStartLimit)) {
      *analyser = std::move(started);
      return;
    }
    const int status = started->Wait(kStopLimit);
    const std::string err = started->err();
    // No right to capture, or no packet sockets here at all: the one line
    // naming the interface, exit status 1.
    const size_t refusal = err.find("analyser: " + interface + ": ");
    if (status == 1 && refusal != std::string::npos) {
      GTEST_SKIP() << "cannot capture on loopback: " << err.substr(refusal);
    }
    ADD_FAILURE() << "the analyser did not start capturing: "
                  << started->err();
  }

  // The peer's traffic, with the peer's options (--non-canonical);
  // returns what the peer reports sending.
  std::string RunPeer(const std::vector<std::string>& options = {},
                      const std::string& script = "") const {
    std::vector<std::string> run{PROTOBUF_PEER_PATH, schema_dir(),
                                 "fleet.proto", std::to_string(tcp_port_),
                                 std::to_string(udp_port_),
                                 script.empty() ? examples_ + "/traffic.txt" : script};
    run.insert(run.end(), options.begin(), options.end());
    const test_support::ProcessResult peer = RunProcess(run);
    EXPECT_EQ(peer.exit_code, 0) << peer.err;
    return peer.out;
  }

  // The analyser's JSON must show each message the peer sent, in order,
  // item for item at its bytes; non_canonical: with the unknown field the
  // peer then adds to every message; varint: behind a varint length.
  void ExpectEveryMessage(const std::string& json, const std::string& peer_out,
                          bool non_canonical = false, bool varint = false,
                          size_t messages = 7) {
    JsonValue packets;
    std::string error;
    ASSERT_TRUE(ParseJson(json, &packets, &error)) << error << "\n" << json;
    std::set<std::string> message_fields;
    for (int i = 0; i < file_->message_type_count(); ++i)
      message_fields.insert(file_->message_type(i)->name());

    const std::vector<Sent> sent = ParsePeerOutput(peer_out);
    const std::vector<Shown> shown = ShownMessages(packets, message_fields);
    ASSERT_EQ(sent.size(), messages);
    ASSERT_EQ(shown.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i) + " (" + sent[i].side + ")");
      const bool tcp = sent[i].side != "udp";
      EXPECT_EQ(shown[i].protocol_column, tcp ? "protobuf-tcp" : "protobuf-udp");
      const JsonValue& message = *shown[i].message;
      const int base = static_cast<int>(message["pos"].number());
      const int source = static_cast<int>(message["source"].number());
      if (tcp) {
        ASSERT_NE(shown[i].pdu, nullptr);
        const JsonValue& pdu = *shown[i].pdu;
        EXPECT_EQ(pdu["text"].text,
                  "protobuf , Length " + std::to_string(sent[i].bytes.size()));
        int prefix = 4;
        if (varint) {
          prefix = 1;
          for (size_t n = sent[i].bytes.size(); n >= 128; n >>= 7) ++prefix;
        }
        EXPECT_EQ(pdu["size"].number(), prefix);
        EXPECT_EQ(pdu["source"].number(), source);
        EXPECT_EQ(pdu["pos"].number(), base - prefix);
      } else {
        EXPECT_EQ(shown[i].pdu, nullptr);
      }
      std::vector<WireItem> items;
      FlattenJson(message, 0, base, source, &items);
      EXPECT_EQ(items,
                ScanWire(importer_.pool()->FindMessageTypeByName(sent[i].type),
                         sent[i].bytes.data(), sent[i].bytes.size()));
      if (non_canonical) {
        EXPECT_NE(std::find_if(items.begin(), items.end(),
                               [](const WireItem& item) {
                                 return item.abbrev == "protobuf.unknown" &&
                                        item.text ==
                                            "Unknown field 536870911 (varint): 7";
                               }),
                  items.end());
      }
    }
  }

  // A capture file read back: the exit status and standard output.
  test_support::ProcessResult ReadBack(const std::string& capture,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> argv = AnalyserArgs({"-r", capture});
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
  }

  void RecordAndCheck(const std::vector<std::string>& peer_options);
  // tcpdump records the peer's traffic into *capture; left empty when it
  // cannot, with the test skipped.
  void Record(const std::vector<std::string>& peer_options,
              const std::string& script, std::string* capture,
              std::string* sent);

  const std::string examples_ = test_support::SourceDir() + "/examples";
  TempDir dir_;
  int tcp_port_ = 0;
  int udp_port_ = 0;
  google::protobuf::compiler::DiskSourceTree source_tree_;
  IgnoreErrors errors_;
  google::protobuf::compiler::Importer importer_{&source_tree_, &errors_};
  const google::protobuf::FileDescriptor* file_ = nullptr;
};

// The raw items of one message as protoc --decode_raw writes them: its
// values from the items' texts, a value that the items show as text or
// bytes from the message's own bytes.
std::string DecodeRawText(const std::vector<WireItem>& items,
                          const std::vector<uint8_t>& bytes) {
  std::string out;
  std::vector<int> open;  // depths of the items whose "{" is not closed
  for (size_t i = 0; i < items.size(); ++i) {
    const WireItem& item = items[i];
    while (!open.empty() && open.back() >= item.depth) {
      open.pop_back();
      out += std::string(2 * open.size(), ' ') + "}\n";
    }
    const std::string indent(2 * static_cast<size_t>(item.depth), ' ');
    const std::string& text = item.text;  // "Field N (kind): ..."
    const size_t space = text.find(' ', 6);
    const std::string number = text.substr(6, space - 6);
    const std::string kind = text.substr(space + 2, text.find(')') - space - 2);
    const bool children = i + 1 < items.size() && items[i + 1].depth > item.depth;
    if (kind == "group" || (kind == "length-delimited" && children)) {
      out += indent + number + " {\n";
      open.push_back(item.depth);
    } else if (kind == "length-delimited") {
      size_t at = static_cast<size_t>(item.pos);
      while (bytes[at] & 0x80) ++at;  // the tag
      size_t length = 0;
      for (int shift = 0;; shift += 7) {
        length |= size_t{bytes[++at] & 0x7fu} << shift;
        if (!(bytes[at] & 0x80)) break;
      }
      const std::string body(bytes.begin() + static_cast<long>(at) + 1,
                             bytes.begin() + static_cast<long>(at + 1 + length));
      out += indent + number + ": \"" + google::protobuf::CEscape(body) + "\"\n";
    } else {
      out += indent + number + ": " + text.substr(text.find("): ") + 3) + "\n";
    }
  }
  while (!open.empty()) {
    open.pop_back();
    out += std::string(2 * open.size(), ' ') + "}\n";
  }
  return out;
}

// The peer's traffic read with every port bound to raw decoding: each
// message's items read as the library's own text of its unknown fields,
// which is what protoc --decode_raw prints, and cover it exactly.
TEST_F(LoopbackCaptureTest, RawDecodingReadsAsDecodeRaw) {
  std::string capture, sent;
  Record({}, "", &capture, &sent);
  if (capture.empty()) return;
  const test_support::ProcessResult analyser =
      RunProcess(test_support::AnalyserArgv(
          Path("none"), Path("none"),
          {"-r", capture, "-d", "tcp.port==" + std::to_string(tcp_port_) + ",raw",
           "-d", "udp.port==" + std::to_string(udp_port_) + ",raw", "-T", "json"}));
  ASSERT_EQ(analyser.exit_code, 0) << analyser.err;
  JsonValue packets;
  std::string error;
  ASSERT_TRUE(ParseJson(analyser.out, &packets, &error)) << error;
  // Each message: the raw items at the top of its packet's tree, in turn.
  std::vector<std::vector<WireItem>> shown;
  for (const JsonValue& packet : packets.items) {
    bool in_message = false;
    for (const JsonValue& item : packet["tree"].items) {
      const std::string& field = item["field"].text;
      if (field == "protobuf" || (field == "protobuf.raw" && !in_message)) {
        shown.emplace_back();
        in_message = true;
      }
      if (field == "protobuf.raw") {
        FlattenJson(item, 0, 0, static_cast<int>(item["source"].number()),
                    &shown.back());
      } else if (field != "protobuf") {
        in_message = false;
      }
    }
  }
  const std::vector<Sent> messages = ParsePeerOutput(sent);
  ASSERT_EQ(shown.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    std::vector<WireItem>& items = shown[i];
    ASSERT_FALSE(items.empty());
    const int base = items[0].pos;
    for (WireItem& item : items) item.pos -= base;
    const std::vector<uint8_t>& bytes = messages[i].bytes;
    int end = 0;
    for (const WireItem& item : items) {
      if (item.depth == 0) {
        EXPECT_EQ(item.pos, end) << item.text;
        end = item.pos + item.length;
      }
    }
    EXPECT_EQ(end, static_cast<int>(bytes.size()));
    google::protobuf::UnknownFieldSet fields;
    ASSERT_TRUE(fields.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    std::string expected;
    google::protobuf::TextFormat::PrintUnknownFieldsToString(fields, &expected);
    EXPECT_EQ(DecodeRawText(items, bytes), expected);
  }
}

std::string CountLine(uint64_t packets) {
  return std::to_string(packets) +
         (packets == 1 ? " packet captured\n" : " packets captured\n");
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// tcpdump records the peer's traffic (peer_options: the peer's); the
// analyser must show every message of the file at its bytes.
void LoopbackCaptureTest::Record(const std::vector<std::string>& peer_options,
                                 const std::string& script,
                                 std::string* capture, std::string* sent) {
  const std::string tcpdump = FindProgram("tcpdump");
  if (tcpdump.empty())
    GTEST_SKIP() << "tcpdump is not installed (make installs it)";
  const std::string path = Path("capture.pcap");
  BackgroundProcess recorder(TcpdumpArgs(tcpdump, path, Filter()));
  if (!recorder.WaitForError("listening on", kStartLimit))
    GTEST_SKIP() << "cannot capture on loopback (needs root or the capture "
                    "capability): "
                 << recorder.err();
  *sent = RunPeer(peer_options, script);
  // Let the last segments reach tcpdump's file before stopping it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  recorder.Signal(SIGINT);
  recorder.Wait(kStopLimit);
  *capture = path;
}

void LoopbackCaptureTest::RecordAndCheck(
    const std::vector<std::string>& peer_options) {
  std::string capture, sent;
  Record(peer_options, "", &capture, &sent);
  if (capture.empty()) return;
  const test_support::ProcessResult analyser = ReadBack(capture, {"-T", "json"});
  ASSERT_EQ(analyser.exit_code, 0) << analyser.err;
  ExpectEveryMessage(analyser.out, sent, !peer_options.empty());
}

TEST_F(LoopbackCaptureTest, AnalyserShowsEveryMessageAtItsBytes) {
  RecordAndCheck({});
}

// Fields in falling number order, over-long varints, tags and lengths,
// packing the other way round, an unknown field in every message.
TEST_F(LoopbackCaptureTest, NonCanonicalPeerIsShownAtItsBytes) {
  RecordAndCheck({"--non-canonical"});
}

// Delimited messages, as util::SerializeDelimitedToOstream writes them,
// read with no configuration at all: the schema and the bindings on the
// command line. A message of over 127 bytes has a 2-byte prefix, whose
// first byte comes in a segment of its own.
TEST_F(LoopbackCaptureTest, VarintFramedPortsBoundOnTheCommandLine) {
  dir_.WriteFile("varint.txt",
                 ReadFile(examples_ + "/traffic.txt") +
                     "client-split1 fleet.VehicleReport vehicle_id: 5 driver: \"" +
                     std::string(150, 'x') + "\"\n");
  std::string capture, sent;
  Record({"--varint"}, Path("varint.txt"), &capture, &sent);
  if (capture.empty()) return;
  const std::string tcp = std::to_string(tcp_port_);
  const test_support::ProcessResult analyser =
      RunProcess(test_support::AnalyserArgv(
          Path("none"), Path("none"),
          {"-r", capture, "--proto", schema_dir() + "/fleet.proto", "-d",
           "tcp.dstport==" + tcp + ",fleet.VehicleReport,varint", "-d",
           "tcp.srcport==" + tcp + ",.fleet.Ack,varint", "-d",
           "udp.port==" + std::to_string(udp_port_) + ",fleet.Heartbeat", "-T",
           "json"}));
  ASSERT_EQ(analyser.exit_code, 0) << analyser.err;
  EXPECT_EQ(analyser.err.find("no protobuf bindings"), std::string::npos)
      << analyser.err;
  ExpectEveryMessage(analyser.out, sent, false, true, 8);
}

TEST_F(LoopbackCaptureTest, LiveCaptureStopsAfterTheCountShowingEveryMessage) {
  const uint64_t packets = CountablePackets();
  std::unique_ptr<BackgroundProcess> analyser;
  StartLive(
      {"-f", CountableFilter(), "-c", std::to_string(packets), "-T", "json"},
      &analyser);
  if (analyser == nullptr) return;
  const std::string sent = RunPeer();
  ASSERT_EQ(analyser->Wait(kStopLimit), 0) << analyser->err();
  ExpectEveryMessage(analyser->out(), sent);
  EXPECT_TRUE(EndsWith(analyser->err(),
                       "Capturing on 'lo'\n" + CountLine(packets)))
      << analyser->err();
}

// -Y picks what is shown; -c still counts what is captured.
TEST_F(LoopbackCaptureTest, DisplayFilterWorksLive) {
  const uint64_t packets = CountablePackets();
  std::unique_ptr<BackgroundProcess> analyser;
  StartLive({"-f", CountableFilter(), "-c", std::to_string(packets), "-T",
             "json", "-Y", "Heartbeat or accepted == false"},
            &analyser);
  if (analyser == nullptr) return;
  RunPeer();
  ASSERT_EQ(analyser->Wait(kStopLimit), 0) << analyser->err();
  EXPECT_TRUE(EndsWith(analyser->err(), CountLine(packets))) << analyser->err();
  JsonValue shown;
  std::string error;
  ASSERT_TRUE(ParseJson(analyser->out(), &shown, &error)) << error;
  std::vector<std::string> protocols;
  for (const JsonValue& packet : shown.items)
    protocols.push_back(packet["columns"]["protocol"].text);
  EXPECT_EQ(protocols, (std::vector<std::string>{
                           "protobuf-udp", "protobuf-tcp", "protobuf-udp"}));
}

// A live capture's report is named by its interface.
TEST_F(LoopbackCaptureTest, LiveReportIsNamedByItsInterface) {
  const uint64_t packets = CountablePackets();
  std::unique_ptr<BackgroundProcess> analyser;
  StartLive({"-f", CountableFilter(), "-c", std::to_string(packets), "-T",
             "html"},
            &analyser);
  if (analyser == nullptr) return;
  RunPeer();
  ASSERT_EQ(analyser->Wait(kStopLimit), 0) << analyser->err();
  EXPECT_NE(analyser->out().find("<title>lo, live capture - analyser</title>"),
            std::string::npos);
  EXPECT_NE(analyser->out().find("<h1>lo, live capture</h1>"),
            std::string::npos);
}

// Three captures of the same traffic: printing as well, printing only
// with -P, and quiet; each file reads back to what was printed live.
TEST_F(LoopbackCaptureTest, WrittenFileReadsBackToTheSameOutput) {
  const uint64_t packets = CountablePackets();
  const std::vector<std::string> count{"-f", CountableFilter(), "-c",
                                       std::to_string(packets)};
  struct Capture {
    std::vector<std::string> args;  // besides -w and the count
    std::vector<std::string> read_args;
    std::unique_ptr<BackgroundProcess> analyser;
  } captures[] = {
      {{"-T", "json"}, {"-T", "json"}, nullptr},
      {{"-P"}, {}, nullptr},
      {{}, {}, nullptr},
  };
  for (size_t i = 0; i < 3; ++i) {
    std::vector<std::string> args = count;
    args.insert(args.end(), captures[i].args.begin(), captures[i].args.end());
    args.push_back("-w");
    args.push_back(Path("written" + std::to_string(i) + ".pcap"));
    StartLive(args, &captures[i].analyser);
    if (captures[i].analyser == nullptr) return;
  }
  const std::string sent = RunPeer();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("capture " + std::to_string(i));
    BackgroundProcess& analyser = *captures[i].analyser;
    ASSERT_EQ(analyser.Wait(kStopLimit), 0) << analyser.err();
    EXPECT_TRUE(EndsWith(analyser.err(), CountLine(packets))) << analyser.err();
    const test_support::ProcessResult read = ReadBack(
        Path("written" + std::to_string(i) + ".pcap"), captures[i].read_args);
    ASSERT_EQ(read.exit_code, 0) << read.err;
    if (i < 2) {
      EXPECT_EQ(analyser.out(), read.out);
    } else {
      EXPECT_EQ(analyser.out(), "");
    }
    if (i == 0) {
      ExpectEveryMessage(read.out, sent);
    } else {
      std::stringstream lines(read.out);
      uint64_t summaries = 0;
      for (std::string line; std::getline(lines, line);)
        summaries += line.find(" 127.0.0.1 -> 127.0.0.1 ") != std::string::npos;
      EXPECT_EQ(summaries, packets) << read.out;
    }
  }
}

// NDJSON lines as the one array they stand for; each must be whole.
std::string ArrayOfLines(const std::string& ndjson) {
  std::string array = "[";
  std::stringstream lines(ndjson);
  for (std::string line; std::getline(lines, line);) {
    if (array.size() > 1) array += ",";
    array += line;
  }
  return array + "]";
}

TEST_F(LoopbackCaptureTest, StopSignalsLeaveCompleteJsonAndAWholeFile) {
  const struct {
    int signal;
    const char* format;
  } kCases[] = {{SIGINT, "json"}, {SIGTERM, "json"}, {SIGINT, "ndjson"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.signal == SIGINT ? "SIGINT " : "SIGTERM ") +
                 c.format);
    const std::string capture = Path("stopped.pcap");
    std::unique_ptr<BackgroundProcess> analyser;
    StartLive({"-f", Filter(), "-T", c.format, "-w", capture}, &analyser);
    if (analyser == nullptr) return;
    const std::string sent = RunPeer();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    analyser->Signal(c.signal);
    ASSERT_EQ(analyser->Wait(kStopLimit), 0) << analyser->err();
    const bool ndjson = std::string(c.format) == "ndjson";
    const std::string json =
        ndjson ? ArrayOfLines(analyser->out()) : analyser->out();
    ExpectEveryMessage(json, sent);
    JsonValue packets;
    std::string error;
    ASSERT_TRUE(ParseJson(json, &packets, &error)) << error;
    EXPECT_TRUE(EndsWith(analyser->err(), CountLine(packets.items.size())))
        << analyser->err();
    const test_support::ProcessResult read =
        ReadBack(capture, {"-T", c.format});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, analyser->out());
  }
}

// The packets the kernel holds when SIGINT comes were captured before it:
// the analyser, stopped while the peer talks, still shows them all.
TEST_F(LoopbackCaptureTest, InterruptShowsWhatWasCapturedBeforeIt) {
  std::unique_ptr<BackgroundProcess> analyser;
  StartLive({"-f", Filter(), "-T", "json"}, &analyser);
  if (analyser == nullptr) return;
  analyser->Signal(SIGSTOP);
  const std::string sent = RunPeer();
  analyser->Signal(SIGINT);  // pending until it runs again
  analyser->Signal(SIGCONT);
  ASSERT_EQ(analyser->Wait(kStopLimit), 0) << analyser->err();
  ExpectEveryMessage(analyser->out(), sent);
}

// "any" (Linux cooked headers) sees loopback too, and a burst of small
// packets must not overflow the kernel's ring there.
TEST_F(LoopbackCaptureTest, AnyInterfaceShowsEveryMessage) {
  std::unique_ptr<BackgroundProcess> analyser;
  StartLive({"-f", Filter(), "-T", "json"}, &analyser,
            BackgroundProcess::Output::kFile, "any");
  if (analyser == nullptr) return;
  const std::string sent = RunPeer();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  analyser->Signal(SIGINT);
  ASSERT_EQ(analyser->Wait(kStopLimit), 0) << analyser->err();
  ExpectEveryMessage(analyser->out(), sent);
  EXPECT_EQ(analyser->err().find("dropped by the kernel"), std::string::npos)
      << analyser->err();
  EXPECT_NE(analyser->out().find("\"field\": \"sll\""), std::string::npos);
}

// The reader of the output goes away (as "| head" does): the capture
// stops as after SIGINT, and the file keeps everything captured.
TEST_F(LoopbackCaptureTest, ClosedOutputStopsTheCaptureAndKeepsTheFile) {
  const std::string capture = Path("closed.pcap");
  std::unique_ptr<BackgroundProcess> analyser;
  StartLive({"-f", Filter(), "-w", capture, "-P"}, &analyser,
            BackgroundProcess::Output::kPipe);
  if (analyser == nullptr) return;
  const std::string sent = RunPeer();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  analyser->CloseOutput();
  ASSERT_EQ(analyser->Wait(kStopLimit), 0) << analyser->err();
  const test_support::ProcessResult read = ReadBack(capture, {"-T", "json"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  ExpectEveryMessage(read.out, sent);
  JsonValue packets;
  std::string error;
  ASSERT_TRUE(ParseJson(read.out, &packets, &error)) << error;
  EXPECT_TRUE(EndsWith(analyser->err(), CountLine(packets.items.size())))
      << analyser->err();
}

// An order-matching service end to end: its requests and responses on
// TCP, its audit trail on UDP, every item at its bytes in JSON, the same
// texts in -V, and the values of extensions, well-known types and what
// Any values hold in every output format.
class OrderMatchingCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    tcp_port_ = FreePort(SOCK_STREAM);
    udp_port_ = FreePort(SOCK_DGRAM, tcp_port_);
    for (const char* schema : {"orders.proto", "audit.proto", "late.proto"})
      dir_.WriteFile(std::string("conf/protobuf/") + schema,
                     ReadFile(orders_ + "/config/protobuf/" + schema));
    const std::string tcp = std::to_string(tcp_port_);
    dir_.WriteFile("conf/protobuf/request.conf",
                   "name = Request\nproto_file = orders.proto\ndst_port = " + tcp + "\n");
    dir_.WriteFile("conf/protobuf/response.conf",
                   "name = Response\nproto_file = orders.proto\nsrc_port = " + tcp + "\n");
    dir_.WriteFile("conf/protobuf/trail.conf",
                   "name = Trail\nproto_file = audit.proto\nport = " +
                       std::to_string(udp_port_) + "\n");
    // Read last: its extension of audit.Trail is the trail's too.
    dir_.WriteFile("conf/protobuf/z_late.conf",
                   "name = Hello\nproto_file = late.proto\nport = 1\n");
    dir_.WriteFile("traffic.txt", Script());
    source_tree_.MapPath("", schema_dir());
    source_tree_.MapPath("google/protobuf", PROTOBUF_INCLUDEDIR "/google/protobuf");
    ASSERT_NE(importer_.Import("orders.proto"), nullptr);
    ASSERT_NE(importer_.Import("late.proto"), nullptr);
  }

  std::string schema_dir() const { return dir_.path() + "/conf/protobuf"; }

  // The traffic of orders.pcap, then a request with 200 KB of bytes that
  // begin with a zero byte, over several segments.
  std::string Script() const {
    return ReadFile(orders_ + "/traffic.txt") +
           "client trading.v1.Request new_order { attachment: \"\\000" +
           std::string(200 * 1024 - 1, 'z') + "\" }\n";
  }

  // tcpdump records the peer's traffic into capture.pcap; false after a
  // skip.
  bool Record() {
    const std::string tcpdump = FindProgram("tcpdump");
    if (tcpdump.empty()) {
      skip_ = "tcpdump is not installed (make installs it)";
      return false;
    }
    const std::string filter = "tcp port " + std::to_string(tcp_port_) +
                               " or udp port " + std::to_string(udp_port_);
    BackgroundProcess recorder(TcpdumpArgs(tcpdump, capture(), filter));
    if (!recorder.WaitForError("listening on", kStartLimit)) {
      skip_ = "cannot capture on loopback: " + recorder.err();
      return false;
    }
    const test_support::ProcessResult peer = RunProcess(
        {PROTOBUF_PEER_PATH, schema_dir(), "orders.proto,late.proto",
         std::to_string(tcp_port_), std::to_string(udp_port_), dir_.path() + "/traffic.txt"});
    EXPECT_EQ(peer.exit_code, 0) << peer.err;
    sent_ = ParsePeerOutput(peer.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    recorder.Signal(SIGINT);
    recorder.Wait(kStopLimit);
    return true;
  }

  std::string capture() const { return dir_.path() + "/capture.pcap"; }

  test_support::ProcessResult Read(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = test_support::AnalyserArgv(
        dir_.path() + "/conf", dir_.path() + "/none", {"-r", capture()});
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
  }

  const std::string orders_ = test_support::SourceDir() + "/tests/plugin_dissect/orders";
  int tcp_port_ = 0;
  int udp_port_ = 0;
  TempDir dir_;
  std::string skip_;
  std::vector<Sent> sent_;
  google::protobuf::compiler::DiskSourceTree source_tree_;
  IgnoreErrors errors_;
  google::protobuf::compiler::Importer importer_{&source_tree_, &errors_};
};

// The items of one message as FlattenJson gives them, found by text.
const WireItem* FindItem(const std::vector<WireItem>& items, const std::string& text) {
  for (const WireItem& item : items)
    if (item.text == text) return &item;
  return nullptr;
}

// The tree's texts as -V writes them: four blanks a level.
void AppendVerbose(const JsonValue& item, int depth, std::string* out) {
  out->append(static_cast<size_t>(depth) * 4, ' ');
  *out += item["text"].text + "\n";
  for (const JsonValue& child : item["children"].items) AppendVerbose(child, depth + 1, out);
}

TEST_F(OrderMatchingCaptureTest, EveryFormatShowsWhatTheValuesSay) {
  if (!Record()) GTEST_SKIP() << skip_;
  ASSERT_EQ(sent_.size(), 9u);

  const test_support::ProcessResult json = Read({"-T", "json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // Every extension and every type has its host field: nothing is missed.
  EXPECT_EQ(json.err.find("ouldnt"), std::string::npos) << json.err;
  EXPECT_EQ(json.err.find("Failed"), std::string::npos) << json.err;
  JsonValue packets;
  std::string error;
  ASSERT_TRUE(ParseJson(json.out, &packets, &error)) << error;
  const std::vector<Shown> shown = ShownMessages(packets, {"Request", "Response", "Trail"});
  ASSERT_EQ(shown.size(), sent_.size());
  std::vector<std::vector<WireItem>> messages;
  for (size_t i = 0; i < sent_.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i) + " (" + sent_[i].side + ")");
    EXPECT_EQ(shown[i].protocol_column, sent_[i].side == "udp" ? "protobuf-udp" : "protobuf-tcp");
    const JsonValue& message = *shown[i].message;
    std::vector<WireItem> items;
    FlattenJson(message, 0, static_cast<int>(message["pos"].number()),
                static_cast<int>(message["source"].number()), &items);
    EXPECT_EQ(items, ScanWire(importer_.pool()->FindMessageTypeByName(sent_[i].type),
                              sent_[i].bytes.data(), sent_[i].bytes.size()));
    messages.push_back(items);
  }

  // The well-known types, in the library's formatting.
  const std::vector<WireItem>& order = messages[0];
  for (const char* text : {"submitted_at: 2026-01-01T00:00:00.000099500Z", "ttl: 30.500s",
                           "max_show: 0x00000000", "limit_price: 101.25", "note: first",
                           "post_only: True", "tags: {\"desk\":\"fx\",\"tier\":2}",
                           "meta: [true,\"x\"]"})
    EXPECT_NE(FindItem(order, text), nullptr) << text;
  // The Any's value item stays; the message it holds lies on its payload.
  const WireItem* held = FindItem(order, "ClientInfo");
  ASSERT_NE(held, nullptr);
  ASSERT_GT(held, order.data());
  const WireItem* value = held - 1;  // the Any's children: type_url, value, then it
  EXPECT_EQ(value->abbrev, "value");
  EXPECT_EQ(held->abbrev, "ClientInfo");
  EXPECT_EQ(held->pos + held->length, value->pos + value->length);
  EXPECT_EQ(held->length, 9);
  EXPECT_EQ(held->depth, value->depth);
  EXPECT_NE(FindItem(order, "host: gw-1"), nullptr);
  EXPECT_NE(FindItem(order, "pid: 0x00001092"), nullptr);
  for (const char* text : {"accepted_at: 2026-01-01T00:00:01Z", "queue_position: 0",
                           "detail [type not loaded]"})
    EXPECT_NE(FindItem(messages[1], text), nullptr) << text;
  EXPECT_NE(FindItem(messages[3], "update_mask: limit_price,legs.qty"), nullptr);
  EXPECT_NE(FindItem(messages[3], "limit_price: 0"), nullptr);
  EXPECT_NE(FindItem(messages[3], "Duration: 5s"), nullptr);
  EXPECT_NE(FindItem(messages[4], "details: [1,null]"), nullptr);
  EXPECT_NE(FindItem(messages[4], "host: m"), nullptr);

  // Extensions of every kind, in number order, the late schema's last.
  std::vector<std::string> extensions;
  // (How a bytes value reads is not the business of this test.)
  for (const WireItem& item : messages[6])
    if (!item.text.empty() && item.text[0] == '[' && item.abbrev != "audit.e_bytes")
      extensions.push_back(item.text);
  EXPECT_EQ(extensions, (std::vector<std::string>{
                            "[audit.e_int32]: -5", "[audit.e_int64]: -6",
                            "[audit.e_uint32]: 0x00000007",
                            "[audit.e_uint64]: 0xffffffffffffffff", "[audit.e_sint32]: -9",
                            "[audit.e_sint64]: -10", "[audit.e_fixed32]: 0x0000000b",
                            "[audit.e_fixed64]: 0x000000000000000c",
                            "[audit.e_sfixed32]: -13", "[audit.e_sfixed64]: -14",
                            "[audit.e_float]: 1.5", "[audit.e_double]: -2.25",
                            "[audit.e_bool]: True", "[audit.e_level]: 1 ( HIGH )",
                            "[audit.e_string]: s",
                            "[audit.e_packed]: 1", "[audit.e_packed]: -2",
                            "[audit.e_packed]: 3", "[audit.e_names]: x", "[audit.e_names]: y",
                            "[audit.stamp]", "[audit.e_note]", "[late.late_comment]: late"}));
  EXPECT_NE(FindItem(messages[6], "at: 99"), nullptr);
  EXPECT_NE(FindItem(messages[6], "text: n"), nullptr);

  // -V writes the same texts, four blanks a level.
  const test_support::ProcessResult verbose = Read({"-V"});
  ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
  std::string expected;
  for (const JsonValue& packet : packets.items) {
    for (const JsonValue& item : packet["tree"].items) AppendVerbose(item, 0, &expected);
    expected += "\n";
  }
  EXPECT_EQ(verbose.out, expected);

  // Field columns and filters by the full names of extensions, and the
  // fields of what Any values hold by theirs.
  const test_support::ProcessResult fields =
      Read({"-T", "fields", "-e", "audit.e_int32", "-e", "audit.e_uint64", "-e",
            "audit.e_level", "-e", "audit.Stamp.at", "-e", "audit.e_packed", "-e",
            "late.late_comment", "-e", "host", "-Y",
            "audit.e_int32 or ClientInfo or Duration"});
  ASSERT_EQ(fields.exit_code, 0) << fields.err;
  std::vector<std::string> lines = test_support::SplitLines(fields.out);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\t\t\t\t\t\tgw-1", "\t\t\t\t\t\t", "\t\t\t\t\t\tm",
                       "-5\t0xffffffffffffffff\t1 ( HIGH )\t99\t1,-2,3\tlate\t"}));
  const test_support::ProcessResult filtered =
      Read({"-T", "fields", "-e", "frame.number", "-Y", "late.late_comment == \"late\""});
  ASSERT_EQ(filtered.exit_code, 0) << filtered.err;
  EXPECT_EQ(test_support::SplitLines(filtered.out).size(), 1u);

  // Summary mode decodes nothing and says nothing past the start-up lines;
  // its Info column is the tree's.
  const test_support::ProcessResult summary = Read({});
  ASSERT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_EQ(summary.err, json.err);
  const std::vector<std::string> infos = {
      "Request (new_order)", "Response (ack)", "Request (new_order)", "Request (amend)",
      "Response (reject)",   "Request (cancel)", "Trail",             "Trail",
      "Request (new_order)"};
  std::vector<std::string> shown_infos;
  for (const JsonValue& packet : packets.items)
    if (packet["columns"]["protocol"].text.rfind("protobuf", 0) == 0)
      shown_infos.push_back(packet["columns"]["info"].text);
  EXPECT_EQ(shown_infos, infos);
  std::vector<std::string> summary_infos;
  for (const std::string& line : test_support::SplitLines(summary.out))
    if (line.find(" protobuf-") != std::string::npos)
      summary_infos.push_back(line.substr(line.find(' ', line.find(" protobuf-") + 1) + 1));
  for (std::string& info : summary_infos) info = info.substr(info.find(' ') + 1);
  EXPECT_EQ(summary_infos, infos);
}

}  // namespace
}  // namespace plugin_dissect
