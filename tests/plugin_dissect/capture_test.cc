// End to end: protobuf_peer sends the example traffic over loopback while
// tcpdump records it, and the analyser's JSON for that capture must show
// every message, item for item, at the bytes the wire holds.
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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/compiler/importer.h>
#include <gtest/gtest.h>

#include "tests/support/json_value.h"
#include "tests/plugin_dissect/wire_scanner.h"
#include "tests/support/packet_builder.h"

namespace plugin_dissect {
namespace {

using test_support::JsonValue;
using test_support::ParseJson;
using test_support::RunProcess;
using test_support::TempDir;

using test_support::ReadFile;

// tcpdump's log, which it may not have created yet.
std::string LogSoFar(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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

// A loopback port that nothing is bound to at the moment.
int FreePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// tcpdump recording loopback into a file until it is stopped.
class Recorder {
 public:
  Recorder(const std::string& tcpdump, const std::string& capture,
           const std::string& filter, const std::string& log)
      : log_(log) {
    // Immediate mode: otherwise packets wait in the kernel's ring for a
    // block timeout and may still be there when tcpdump is stopped.
    std::vector<std::string> args{tcpdump, "-i", "lo", "--immediate-mode",
                                  "-U", "-n", "-s", "0", "-w", capture};
    // As root tcpdump would switch to its own user, which may not write here.
    if (geteuid() == 0) {
      args.push_back("-Z");
      args.push_back("root");
    }
    args.push_back(filter);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  ~Recorder() { Stop(); }

  // True once tcpdump says it listens; false when it gave up first.
  bool WaitUntilListening() {
    for (int i = 0; i < 200; ++i) {
      if (LogSoFar(log_).find("listening on") != std::string::npos) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string log() const { return LogSoFar(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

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

// The peer sends the example traffic, canonically encoded or not
// (peer_options); the analyser must show every message at its bytes.
void CaptureAndCheck(const std::vector<std::string>& peer_options) {
  const std::string tcpdump = FindProgram("tcpdump");
  if (tcpdump.empty())
    GTEST_SKIP() << "tcpdump is not installed (make installs it)";

  TempDir dir;
  const int tcp_port = FreePort(SOCK_STREAM);
  const int udp_port = FreePort(SOCK_DGRAM);
  const std::string examples = test_support::SourceDir() + "/examples";
  dir.WriteFile("conf/protobuf/fleet.proto",
                ReadFile(examples + "/config/protobuf/fleet.proto"));
  dir.WriteFile("conf/protobuf/report.conf",
                "name = VehicleReport\nproto_file = fleet.proto\ndst_port = " +
                    std::to_string(tcp_port) + "\n");
  dir.WriteFile("conf/protobuf/ack.conf",
                "name = Ack\nproto_file = fleet.proto\nsrc_port = " +
                    std::to_string(tcp_port) + "\n");
  dir.WriteFile("conf/protobuf/heartbeat.conf",
                "name = Heartbeat\nproto_file = fleet.proto\nport = " +
                    std::to_string(udp_port) + "\n");
  const std::string schema_dir = dir.path() + "/conf/protobuf";
  const std::string capture = dir.path() + "/capture.pcap";

  Recorder recorder(tcpdump, capture,
                    "tcp port " + std::to_string(tcp_port) + " or udp port " +
                        std::to_string(udp_port),
                    dir.path() + "/tcpdump.log");
  if (!recorder.WaitUntilListening())
    GTEST_SKIP() << "cannot capture on loopback (needs root or the capture "
                    "capability): "
                 << recorder.log();
  std::vector<std::string> peer_run{
      PROTOBUF_PEER_PATH, schema_dir, "fleet.proto", std::to_string(tcp_port),
      std::to_string(udp_port), examples + "/traffic.txt"};
  peer_run.insert(peer_run.end(), peer_options.begin(), peer_options.end());
  const test_support::ProcessResult peer = RunProcess(peer_run);
  ASSERT_EQ(peer.exit_code, 0) << peer.err;
  // Let the last segments reach tcpdump's file before stopping it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  recorder.Stop();

  const test_support::ProcessResult analyser = test_support::RunAnalyserProgram(
      dir.path() + "/conf", dir.path() + "/none", {"-r", capture, "-T", "json"});
  ASSERT_EQ(analyser.exit_code, 0) << analyser.err;
  JsonValue packets;
  std::string error;
  ASSERT_TRUE(ParseJson(analyser.out, &packets, &error)) << error;

  google::protobuf::compiler::DiskSourceTree source_tree;
  source_tree.MapPath("", schema_dir);
  IgnoreErrors errors;
  google::protobuf::compiler::Importer importer(&source_tree, &errors);
  const google::protobuf::FileDescriptor* file = importer.Import("fleet.proto");
  ASSERT_NE(file, nullptr);
  std::set<std::string> message_fields;
  for (int i = 0; i < file->message_type_count(); ++i)
    message_fields.insert(file->message_type(i)->name());

  const std::vector<Sent> sent = ParsePeerOutput(peer.out);
  const std::vector<Shown> shown = ShownMessages(packets, message_fields);
  ASSERT_EQ(sent.size(), 7u);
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
      EXPECT_EQ(pdu["size"].number(), 4);
      EXPECT_EQ(pdu["source"].number(), source);
      EXPECT_EQ(pdu["pos"].number(), base - 4);
    } else {
      EXPECT_EQ(shown[i].pdu, nullptr);
    }
    std::vector<WireItem> items;
    FlattenJson(message, 0, base, source, &items);
    EXPECT_EQ(items, ScanWire(importer.pool()->FindMessageTypeByName(sent[i].type),
                              sent[i].bytes.data(), sent[i].bytes.size()));
    if (!peer_options.empty()) {
      // The unknown field the peer adds to every message.
      EXPECT_NE(std::find_if(items.begin(), items.end(),
                             [](const WireItem& item) {
                               return item.abbrev == "protobuf.unknown" &&
                                      item.text == "Unknown field 536870911 (varint): 7";
                             }),
                items.end());
    }
  }
}

TEST(LoopbackCaptureTest, AnalyserShowsEveryMessageAtItsBytes) {
  CaptureAndCheck({});
}

// Fields in falling number order, over-long varints, tags and lengths,
// packing the other way round, an unknown field in every message.
TEST(LoopbackCaptureTest, NonCanonicalPeerIsShownAtItsBytes) {
  CaptureAndCheck({"--non-canonical"});
}

}  // namespace
}  // namespace plugin_dissect
