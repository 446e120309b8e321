// A config directory with good and bad binding files side by side: what
// start-up prints for each, by file name, in process and
// through the analyser program loading the plug-in module.
#include <sys/stat.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin.h"
#include "startup_fixture.h"
#include "tests/support/packet_builder.h"

namespace plugin_startup {
namespace {

// Runs start-up over config directories holding known good and faulty files and compares console
// text, port bindings and the field table with text written out by hand. MixedDirectoryTest::SetUp
// writes the files and fills a map from file name to Expected; its two tests join those entries in
// byte order of the names, one starting the plug-in in its own process, the other launching the
// analyser program. TroubleshootingTest writes one heartbeat.conf per Mistake, launches the
// program on the example capture and checks standard error and the line for frame 8.
struct Expected {
  std::string out;
  std::string err;
  std::vector<std::string> ports;
  std::vector<std::string> fields;  // "-G fields" lines of its types and fields
};

// The last column is the full name the plug-in gave the host.
std::string FieldLine(const std::string& name, const std::string& type,
                      const std::string& base, const std::string& full_name) {
  return "F\t" + name + "\t" + name + "\t" + type + "\tprotobuf\t" + base + "\t0x0\t\t" +
         full_name;
}

class MixedDirectoryTest : public StartupTest {
 protected:
  void SetUp() override {
    WriteConfig("demo.proto", "package demo;\nmessage Login { optional string user = 1; }\n");
    WriteConfig("bad.proto", "package demo;\nmessage Bad {\n  optional int32 x = 1\n}\n");
    WriteConfig("common/types.proto",
                "package common;\nmessage Stamp { optional uint64 sec = 1; }\n");
    WriteConfig("app/event.proto",
                "import \"common/types.proto\";\npackage app;\n"
                "message Event { optional common.Stamp at = 1; optional string what = 2; }\n");
    WriteConfig("good.conf",
                "# the login service\nname = Login\nproto_file = demo.proto\nport = 5000\n");
    WriteConfig("event.conf", "name Event\r\nproto_file app/event.proto\r\nsrc_port 6000\r\n");
    WriteConfig("missing.conf", "name Login\nproto_file missing.proto\nport 7000\n");
    WriteConfig("syntax.conf", "name Bad\nproto_file bad.proto\nport 7001\n");
    WriteConfig("unknown.conf", "name Nope\nproto_file demo.proto\nport 7002\n");
    WriteConfig("readme.txt", "name Login\nproto_file demo.proto\nport 7003\n");
    MakeDirectory(PersonalDir() + "/y.conf");

    expected_["good.conf"] = {
        "filename to import demo.proto\nsearching for message Login\n"
        "Register message ( Login )\nRegister field ( user : demo.Login.user )\n",
        "",
        {"tcp.port 5000", "udp.port 5000", "tcp.port 5000", "udp.port 5000"},
        {FieldLine("Login", "FT_NONE", "BASE_NONE", "demo.Login"),
         FieldLine("user", "FT_STRING", "BASE_NONE", "demo.Login.user")}};
    expected_["event.conf"] = {
        "filename to import app/event.proto\nsearching for message Event\n"
        "Register message ( Event )\nRegister message ( Stamp )\n"
        "Register field ( sec : common.Stamp.sec )\n"
        "Register field ( what : app.Event.what )\n",
        "",
        {"tcp.port 6000", "udp.port 6000"},
        {FieldLine("Event", "FT_NONE", "BASE_NONE", "app.Event"),
         FieldLine("Stamp", "FT_NONE", "BASE_NONE", "common.Stamp"),
         FieldLine("sec", "FT_UINT64", "BASE_HEX", "common.Stamp.sec"),
         FieldLine("what", "FT_STRING", "BASE_NONE", "app.Event.what")}};
    expected_["missing.conf"] = {
        "filename to import missing.proto\n"
        "Error in file missing.proto at line/col:-1/0File not found.\n",
        "Unable to parse missing.proto\nCouldnt get descriptor from missing.conf\n",
        {},
        {}};
    expected_["syntax.conf"] = {
        "filename to import bad.proto\n"
        "Error in file bad.proto at line/col:3/0Expected \";\".\n",
        "Unable to parse bad.proto\nCouldnt get descriptor from syntax.conf\n",
        {},
        {}};
    expected_["unknown.conf"] = {
        "filename to import demo.proto\nsearching for message Nope\n",
        "Couldnt get descriptor from unknown.conf\n"
        "unknown.conf:1: no message Nope in demo.proto; it defines: Login\n",
        {},
        {}};
    expected_["y.conf"] = {"", "Failed to open y.confin dir " + PersonalDir() + "\n", {}, {}};
  }

  // The expectations of the binding files, by name in byte order.
  std::vector<const Expected*> InNameOrder() const {
    // The pointers lead into expected_, so they hold only while the map keeps these entries. A
    // name without an entry makes at() throw.
    std::vector<const Expected*> ordered;
    for (const char* name : {"event.conf", "good.conf", "missing.conf", "syntax.conf",
                             "unknown.conf", "y.conf"}) {
      ordered.push_back(&expected_.at(name));
    }
    return ordered;
  }

  std::map<std::string, Expected> expected_;
};

// Each file's lines come out in the order they were written, standard
// output and standard error interleaved, before the next file is read.
TEST_F(MixedDirectoryTest, EachFileInTurnInProcess) {
  std::string console;
  std::vector<std::string> ports;
  for (const Expected* file : InNameOrder()) {
    // Joining out before err gives the true order because a failing file prints its progress first
    // and its failure last.
    console += file->out + file->err;
    ports.insert(ports.end(), file->ports.begin(), file->ports.end());
  }
  // Merged capture puts both streams into console_.out, which is what makes their relative order
  // testable.
  StartUp(/*merged=*/true);
  EXPECT_EQ(console_.out, console);
  EXPECT_EQ(HandoffPorts(), ports);
  // Only event.conf and good.conf leave a binding.
  EXPECT_EQ(message_bindings.size(), 2u);
}

// The analyser loads the module: its start-up lines, progress and
// failures in their order, go to standard error; standard output holds
// the registered fields alone.
TEST_F(MixedDirectoryTest, AnalyserShowsStartupThenFields) {
  std::string console;
  std::vector<std::string> fields = {
      "F\tText\tprotobuf.text\tFT_NONE\tprotobuf\tBASE_NONE\t0x0\t\t",
      "F\tUnknown field\tprotobuf.unknown\tFT_NONE\tprotobuf\tBASE_NONE\t0x0\t\t",
      "F\tRaw field\tprotobuf.raw\tFT_NONE\tprotobuf\tBASE_NONE\t0x0\t\t"};
  for (const Expected* file : InNameOrder()) {
    console += file->out + file->err;
    fields.insert(fields.end(), file->fields.begin(), file->fields.end());
  }
  test_support::ProcessResult result = test_support::RunAnalyserProgram(
      temp_.path() + "/home", temp_.path() + "/data", {"-G", "fields"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, console);

  std::istringstream listing(result.out);
  std::vector<std::string> shown;
  bool protocol_shown = false;
  for (std::string line; std::getline(listing, line);) {
    ASSERT_TRUE(line.rfind("P\t", 0) == 0 || line.rfind("F\t", 0) == 0) << line;
    if (line == "P\tprotobuf \tprotobuf") protocol_shown = true;
    if (line.find("\tprotobuf\t") != std::string::npos) shown.push_back(line);
  }
  EXPECT_TRUE(protocol_shown);
  EXPECT_EQ(shown, fields);
}

// Types that no binding reaches, in the bound schemas, in what they
// import and in a schema whose binding failed: registered once the last
// binding file has been read, with no line of their own, and listed by
// -G fields after the bindings' fields.
class UnreachedTypesTest : public StartupTest {
 protected:
  void SetUp() override {
    WriteConfig("demo.proto",
                "import \"google/protobuf/timestamp.proto\";\npackage demo;\n"
                "message Login { optional string user = 1; }\n"
                "message Lonely { optional google.protobuf.Timestamp at = 1;"
                " optional int64 n = 2; }\n");
    WriteConfig("other.proto", "package other;\nmessage Thing { optional bool on = 1; }\n");
    WriteConfig("a.conf", "name = Login\nproto_file = demo.proto\nport = 5000\n");
    WriteConfig("b.conf", "name = Nope\nproto_file = other.proto\nport = 5001\n");
  }

  const std::string console_lines_ =
      "filename to import demo.proto\nsearching for message Login\n"
      "Register message ( Login )\nRegister field ( user : demo.Login.user )\n"
      "filename to import other.proto\nsearching for message Nope\n"
      "Couldnt get descriptor from b.conf\n"
      "b.conf:1: no message Nope in other.proto; it defines: Thing\n";
};

TEST_F(UnreachedTypesTest, RegisteredQuietlyAfterTheLastBindingFile) {
  StartUp(/*merged=*/true);
  EXPECT_EQ(console_.out, console_lines_);
  for (const char* name : {"demo.Lonely", "demo.Lonely.n", "google.protobuf.Timestamp",
                           "google.protobuf.Timestamp.seconds", "other.Thing",
                           "other.Thing.on"})
    EXPECT_NE(Registered(name), nullptr) << name;
}

TEST_F(UnreachedTypesTest, FieldsListsThemAfterTheBindingsFields) {
  test_support::ProcessResult result = test_support::RunAnalyserProgram(
      temp_.path() + "/home", temp_.path() + "/data", {"-G", "fields"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, console_lines_);
  std::vector<std::string> shown;
  for (const std::string& line : test_support::SplitLines(result.out))
    if (line.find("\tprotobuf\t") != std::string::npos) shown.push_back(line);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "F\tText\tprotobuf.text\tFT_NONE\tprotobuf\tBASE_NONE\t0x0\t\t",
                       "F\tUnknown field\tprotobuf.unknown\tFT_NONE\tprotobuf\tBASE_NONE\t0x0\t\t",
                       "F\tRaw field\tprotobuf.raw\tFT_NONE\tprotobuf\tBASE_NONE\t0x0\t\t",
                       FieldLine("Login", "FT_NONE", "BASE_NONE", "demo.Login"),
                       FieldLine("user", "FT_STRING", "BASE_NONE", "demo.Login.user"),
                       FieldLine("Lonely", "FT_NONE", "BASE_NONE", "demo.Lonely"),
                       FieldLine("n", "FT_INT64", "BASE_DEC", "demo.Lonely.n"),
                       FieldLine("Timestamp", "FT_NONE", "BASE_NONE",
                                 "google.protobuf.Timestamp"),
                       FieldLine("seconds", "FT_INT64", "BASE_DEC",
                                 "google.protobuf.Timestamp.seconds"),
                       FieldLine("nanos", "FT_INT32", "BASE_DEC",
                                 "google.protobuf.Timestamp.nanos"),
                       FieldLine("Thing", "FT_NONE", "BASE_NONE", "other.Thing"),
                       FieldLine("on", "FT_BOOLEAN", "BASE_NONE", "other.Thing.on"),
                   }));
}

// The mistakes of the README's Troubleshooting section, on the example
// configuration and capture, with the lines it quotes.
struct Mistake {
  const char* name;
  std::string conf;       // heartbeat.conf
  std::string console;    // start-up lines, progress and failures
  std::string heartbeat;  // summary line of frame 8, a heartbeat to 7401
  bool schema_is_fifo;
};

std::ostream& operator<<(std::ostream& os, const Mistake& c) { return os << c.name; }

class TroubleshootingTest : public StartupTest,
                            public ::testing::WithParamInterface<Mistake> {};

TEST_P(TroubleshootingTest, ReadmeShowsWhatStartupPrints) {
  const Mistake& c = GetParam();
  WriteConfig("heartbeat.conf", c.conf);
  if (c.schema_is_fifo) {
    // mkfifo does not create directories, so heartbeat.conf has to be written first.
    ASSERT_EQ(mkfifo((PersonalDir() + "/fleet.proto").c_str(), 0600), 0);
  } else {
    WriteConfig("fleet.proto", test_support::ReadFile(test_support::SourceDir() +
                                                      "/examples/config/protobuf/fleet.proto"));
  }
  test_support::ProcessResult result = test_support::RunAnalyserProgram(
      temp_.path() + "/home", temp_.path() + "/data",
      {"-r", test_support::SourceDir() + "/examples/capture.pcap"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, c.console);
  const std::vector<std::string> frames = test_support::SplitLines(result.out);
  // Frame 8 is at index 7, so a shorter listing must stop the test before the access below.
  ASSERT_GE(frames.size(), 8u);
  EXPECT_EQ(frames[7], c.heartbeat);
}

// The summary when nothing is bound to port 7401: the frame stays plain UDP.
const char kUdpOnly[] =
    "    8    0.000314 127.0.0.1 -> 127.0.0.1 UDP 82 Source port: 55189  "
    "Destination port: 7401";

INSTANTIATE_TEST_SUITE_P(
    Readme, TroubleshootingTest,
    ::testing::Values(
        Mistake{"TabOnPortLine",
                "name = Heartbeat\nproto_file = fleet.proto\nport\t7401\n",
                "filename to import fleet.proto\n"
                "searching for message Heartbeat\n"
                "heartbeat.conf:3: port\\t7401 is not KEY = VALUE\n"
                "Register message ( Heartbeat )\n"
                "Register field ( load : fleet.Heartbeat.load )\n"
                "Register field ( online_vehicles : fleet.Heartbeat.online_vehicles )\n"
                "Register field ( uptime_s : fleet.Heartbeat.uptime_s )\n"
                "Register field ( depot : fleet.Heartbeat.depot )\n",
                kUdpOnly, false},
        Mistake{"ByteOrderMark",
                "\xEF\xBB\xBFname = Heartbeat\nproto_file = fleet.proto\nport = 7401\n",
                "filename to import fleet.proto\nsearching for message \n"
                "Couldnt get descriptor from heartbeat.conf\n"
                "heartbeat.conf:1: unknown key \\ufeffname\n"
                "heartbeat.conf:2: proto_file fleet.proto comes before any name line\n",
                kUdpOnly, false},
        Mistake{"SchemaIsFifo", "name = Heartbeat\nproto_file = fleet.proto\nport = 7401\n",
                "filename to import fleet.proto\n"
                "Error in file fleet.proto at line/col:-1/0Not a regular file.\n"
                "Unable to parse fleet.proto\n"
                "Couldnt get descriptor from heartbeat.conf\n",
                kUdpOnly, true}),
    [](const ::testing::TestParamInfo<Mistake>& param) { return param.param.name; });

}  // namespace
}  // namespace plugin_startup
