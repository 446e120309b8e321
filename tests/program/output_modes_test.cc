// The program's output modes beside text and JSON (field columns,
// NDJSON), display filters in every mode, and the capture read from
// standard input. Run as a child process on the bundled example capture
// and on captures made here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program/capture_files.h"
#include "tests/support/console_capture.h"
#include "tests/support/json_value.h"
#include "tests/support/packet_builder.h"

namespace {

using test_support::Bytes;
using test_support::JsonValue;
using test_support::ProcessResult;

// Starts the analyser as a child process and compares its exit status, standard output and
// standard error with expected text. The fixture's Run supplies the example configuration, Fields
// builds on it for field columns of the example capture, and Capture writes small pcap files into
// a temporary directory for tests that need bytes of their own. Many expectations rest on the
// example capture having 18 frames with certain messages in certain frames, so a change to that
// capture or its configuration has to be carried through the tables here.
const int64_t kEpoch = 1700000000;

using test_support::SplitLines;

// Lines joined by blanks: "4 6 11".
std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) {
    // The blank goes in front of every line but the first, so no trailing blank is left to upset a
    // comparison. No lines at all give "", which is how a filter that selects nothing is written
    // in the tables.
    joined += (joined.empty() ? "" : " ") + line;
  }
  return joined;
}

std::string ExampleCapture() {
  return test_support::SourceDir() + "/examples/capture.pcap";
}

std::string ExampleConfig() {
  return test_support::SourceDir() + "/examples/config";
}

// A datagram to the depot's Heartbeat port (examples/config).
Bytes HeartbeatDatagram(const Bytes& message) {
  return test_support::UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", 7401},
                                message);
}

// A Heartbeat with this depot name, which may hold any byte.
Bytes HeartbeatFrame(const std::string& depot) {
  Bytes message(2 + depot.size());
  message[0] = 0x0a;  // field 1, length-delimited
  // The length is written as one byte, which is a complete protobuf varint only up to 127; a
  // longer name would need a second length byte. The name "a" gives the message 0a 01 61.
  message[1] = static_cast<uint8_t>(depot.size());
  std::copy(depot.begin(), depot.end(), message.begin() + 2);
  return HeartbeatDatagram(message);
}

class OutputModesTest : public testing::Test {
 protected:
  // The program with the bundled bindings and this build's plug-ins.
  ProcessResult Run(std::vector<std::string> args) {
    return test_support::RunAnalyserProgram(ExampleConfig(), ExampleConfig(),
                                            args);
  }

  // -T fields on the example capture with these -e and -E options.
  std::vector<std::string> Fields(std::vector<std::string> args) {
    args.insert(args.begin(), {"-r", ExampleCapture(), "-T", "fields"});
    ProcessResult r = Run(args);
    // This is EXPECT_EQ because gtest's ASSERT macros return without a value and so cannot be used
    // in a function that returns one. Callers that index the lines check their number first.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return SplitLines(r.out);
  }

  // Writes the frames a quarter of a second apart from kEpoch on; the step of 250000 is in
  // microseconds, so a fifth frame would need a carry into the seconds. The file name is fixed, so
  // a second call in one test would write to the same path as the first. The writer is destroyed
  // on return, before the caller can start the program on the file.
  std::string Capture(const std::vector<Bytes>& frames) {
    const std::string path = dir_.path() + "/made.pcap";
    test_support::PcapWriter writer(path);
    for (size_t i = 0; i < frames.size(); ++i) {
      writer.Write(frames[i], kEpoch, static_cast<int32_t>(i) * 250000);
    }
    return path;
  }

  // gtest builds a new fixture object for each test, so tests do not share this directory object,
  // and it lasts until the test's child processes have ended.
  test_support::TempDir dir_;
};

TEST_F(OutputModesTest, FieldsPrintEachPacketsValuesInTheirColumns) {
  std::vector<std::string> lines =
      Fields({"-e", "frame.number", "-e", "col.Protocol", "-e", "vehicle_id",
              "-e", "status", "-e", "driver", "-e", "tcp.port"});
  // Each packet has one line, so lines[i] belongs to frame i + 1. The ASSERT keeps the indexing
  // below within bounds.
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "1\tTCP\t\t\t\t47178,7400");
  // An enum shows its value text; vehicle_id is registered for two
  // message types, and both count.
  EXPECT_EQ(lines[3],
            "4\tprotobuf-tcp\t0x00000011\t1 ( MOVING )\tM. Keller\t47178,7400");
  EXPECT_EQ(lines[5], "6\tprotobuf-tcp\t0x00000011\t\t\t7400,47178");
  // Frame 8 is UDP and has none of the last four fields. Their tabs are still printed, so the line
  // keeps its six columns.
  EXPECT_EQ(lines[7], "8\tprotobuf-udp\t\t\t\t");
}

TEST_F(OutputModesTest, FieldsWithoutValueAndRepeatedOccurrences) {
  // Frame 8: a Heartbeat with three online vehicles. A message item has
  // no value: its column shows its text; a protocol shows nothing.
  struct Case {
    std::vector<std::string> options;
    std::string frame_8;
  };
  const Case kCases[] = {
      {{}, "0x00000011,0x00000017,0x0000002a\tHeartbeat\t"},
      {{"-E", "occurrence=a"}, "0x00000011,0x00000017,0x0000002a\tHeartbeat\t"},
      {{"-E", "occurrence=f"}, "0x00000011\tHeartbeat\t"},
      {{"-E", "occurrence=l"}, "0x0000002a\tHeartbeat\t"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"-e", "online_vehicles", "-e", "Heartbeat",
                                     "-e", "protobuf"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> lines = Fields(args);
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[7], c.frame_8) << (c.options.empty() ? "" : c.options[1]);
    EXPECT_EQ(lines[3], "\t\t") << "no Heartbeat in frame 4";
  }
}

// Frame 1's depot holds the quote characters, a comma and a blank,
// frame 2's is empty and frame 3 has none. Unquoted, what would end a
// column or an occurrence is written \xNN, so a line splits back into
// its values; quoted, an empty string is "" and an absent value nothing.
TEST_F(OutputModesTest, FieldsLayoutOptions) {
  const std::string capture = Capture(
      {HeartbeatFrame("say \"hi\", 'x'"), HeartbeatFrame(""), HeartbeatDatagram({})});
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const Case kCases[] = {
      {{}, "1\tsay \"hi\"\\x2c 'x'\n2\t\n3\t\n"},
      {{"-E", "separator=,"}, "1,say \"hi\"\\x2c 'x'\n2,\n3,\n"},
      {{"-E", "separator=/s"}, "1 say\\x20\"hi\"\\x2c\\x20'x'\n2 \n3 \n"},
      {{"-E", "separator=/t"}, "1\tsay \"hi\"\\x2c 'x'\n2\t\n3\t\n"},
      {{"-E", "separator=;", "-E", "header=y"},
       "frame.number;depot\n1;say \"hi\"\\x2c 'x'\n2;\n3;\n"},
      {{"-E", "header=n"}, "1\tsay \"hi\"\\x2c 'x'\n2\t\n3\t\n"},
      // Only the aggregator is escaped: a first or last value joins none.
      {{"-E", "occurrence=f"}, "1\tsay \"hi\", 'x'\n2\t\n3\t\n"},
      {{"-E", "aggregator=|"}, "1\tsay \"hi\", 'x'\n2\t\n3\t\n"},
      {{"-E", "separator=\xc2\xa7"},
       "1\xc2\xa7say \"hi\"\\x2c 'x'\n2\xc2\xa7\n3\xc2\xa7\n"},
      {{"-E", "separator=,", "-E", "quote=d", "-E", "header=y"},
       "\"frame.number\",\"depot\"\n\"1\",\"say \"\"hi\"\"\\x2c 'x'\"\n"
       "\"2\",\"\"\n\"3\",\n"},
      {{"-E", "quote=s"}, "'1'\t'say \"hi\"\\x2c ''x'''\n'2'\t''\n'3'\t\n"},
      {{"-E", "quote=d", "-E", "quote=n"}, "1\tsay \"hi\"\\x2c 'x'\n2\t\n3\t\n"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"-r", capture, "-T", "fields", "-e",
                                     "frame.number", "-e", "depot"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.options);
  }
}

// Occurrences joined by the aggregator; the either-direction names give
// source, then destination.
TEST_F(OutputModesTest, FieldsAggregatorAndEitherDirection) {
  std::vector<std::string> lines =
      Fields({"-e", "online_vehicles", "-e", "tcp.port", "-e", "udp.port", "-e",
              "eth.addr", "-e", "ip.addr", "-E", "aggregator=;"});
  ASSERT_EQ(lines.size(), 18u);
  // Frame 6 goes from port 7400 to 47178.
  EXPECT_EQ(lines[5], "\t7400;47178\t\t00:00:00:00:00:00;00:00:00:00:00:00\t"
                      "127.0.0.1;127.0.0.1");
  EXPECT_EQ(lines[7].rfind("0x00000011;0x00000017;0x0000002a\t\t", 0), 0u) << lines[7];
  // A qualified name is one message type's field alone.
  const std::vector<std::string> qualified =
      Fields({"-e", "vehicle_id", "-e", "Ack.vehicle_id", "-e",
              "fleet.VehicleReport.vehicle_id", "-Y", "frame.number <= 6"});
  ASSERT_EQ(qualified.size(), 6u);
  EXPECT_EQ(qualified[3], "0x00000011\t\t0x00000011");
  EXPECT_EQ(qualified[5], "0x00000011\t0x00000011\t");
  const std::vector<std::string> first =
      Fields({"-e", "tcp.port", "-E", "occurrence=f", "-Y", "tcp.srcport == 7400"});
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], "7400");
}

TEST_F(OutputModesTest, FieldsTimesAndColumns) {
  const std::string capture =
      Capture({HeartbeatFrame("a"), HeartbeatFrame("b")});
  ProcessResult r = Run({"-r", capture, "-T", "fields", "-e",
                         "frame.time_relative", "-e", "frame.time_epoch", "-e",
                         "col.Protocol", "-e", "col.Info", "-e", "col.Source",
                         "-e", "col.Length"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "0.000000000\t1700000000.000000000\tprotobuf-udp\tHeartbeat\t"
            "10.0.0.1\t45\n"
            "0.250000000\t1700000000.250000000\tprotobuf-udp\tHeartbeat\t"
            "10.0.0.1\t45\n");
}

TEST_F(OutputModesTest, FieldNamesAreCheckedBeforeTheCaptureIsRead) {
  for (const char* name : {"nosuchfield", "col.Nothing", "frame.time"}) {
    // The path does not exist, so a program that opened the capture first would fail over the file
    // and not over the field name. The valid frame.number in front shows that the message picks
    // out the field that is wrong.
    ProcessResult r = Run({"-r", "/nonexistent.pcap", "-T", "fields", "-e",
                           "frame.number", "-e", name});
    EXPECT_EQ(r.exit_code, 2) << name;
    EXPECT_EQ(r.out, "") << name;
    const std::string line = std::string("analyser: -e: unknown field ") +
                             name + "\n";
    // Standard error may hold start-up text before the message, so just its end is compared. The
    // size check keeps the unsigned subtraction in the next line from wrapping when the output is
    // shorter than the message.
    ASSERT_GE(r.err.size(), line.size());
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << r.err;
  }
}

TEST_F(OutputModesTest, NdjsonLinesAreTheJsonArraysElements) {
  ProcessResult ndjson = Run({"-r", ExampleCapture(), "-T", "ndjson"});
  ProcessResult json = Run({"-r", ExampleCapture(), "-T", "json"});
  ASSERT_EQ(ndjson.exit_code, 0) << ndjson.err;
  ASSERT_EQ(json.exit_code, 0) << json.err;
  std::vector<std::string> lines = SplitLines(ndjson.out);
  ASSERT_EQ(lines.size(), 18u);
  JsonValue array;
  std::string error;
  ASSERT_TRUE(test_support::ParseJson(json.out, &array, &error)) << error;
  ASSERT_EQ(array.items.size(), lines.size());
  std::vector<std::string> array_lines = SplitLines(json.out);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Each line is a document of its own.
    JsonValue packet;
    ASSERT_TRUE(test_support::ParseJson(lines[i], &packet, &error))
        << "line " << i + 1 << ": " << error;
    EXPECT_EQ(packet["frame"].number(), static_cast<double>(i + 1));
    // The first line of the JSON output is the opening bracket, so element i stands on line i + 1.
    // Each element but the last ends in a comma that belongs to the array, and it has to go before
    // the comparison with the NDJSON line.
    std::string element = array_lines[i + 1];
    if (element.back() == ',') element.pop_back();
    EXPECT_EQ(lines[i], element) << "line " << i + 1;
  }
  EXPECT_EQ(ndjson.out.back(), '\n');
  EXPECT_EQ(SplitLines(json.out).size(), lines.size() + 2);
}

// The NDJSON goes straight into DuckDB's read_json_auto, through its
// npm client (make test installs it beside the query script).
TEST_F(OutputModesTest, NdjsonReadsIntoDuckDb) {
  const std::string dir = test_support::SourceDir() + "/tests/program/duckdb";
  if (test_support::RunProcess({"node", "--version"}).exit_code != 0) {
    GTEST_SKIP() << "node is not installed: no DuckDB client to read NDJSON";
  }
  if (access((dir + "/node_modules/@duckdb/node-api").c_str(), F_OK) != 0) {
    GTEST_SKIP() << "@duckdb/node-api is not installed in " << dir
                 << " (make test installs it)";
  }
  ProcessResult ndjson = Run({"-r", ExampleCapture(), "-T", "ndjson"});
  ASSERT_EQ(ndjson.exit_code, 0) << ndjson.err;
  const std::string path = dir_.WriteFile("capture.ndjson", ndjson.out);
  auto query = [&dir](const std::string& sql) {
    ProcessResult r =
        test_support::RunProcess({"node", dir + "/query.cjs", sql});
    EXPECT_EQ(r.exit_code, 0) << sql << "\n" << r.err;
    return r.out;
  };
  const std::string table = "read_json_auto('" + path + "')";
  EXPECT_EQ(query("SELECT count(*) AS packets, max(frame) AS last FROM " +
                  table),
            "[{\"packets\":\"18\",\"last\":\"18\"}]\n");
  EXPECT_EQ(query("SELECT item.field AS message, count(*) AS n FROM (SELECT "
                  "unnest(tree) AS item FROM " + table +
                  ") WHERE item.type = 'FT_NONE' AND item.field <> 'text' "
                  "AND item.field NOT LIKE '%.%' GROUP BY ALL ORDER BY message"),
            "[{\"message\":\"Ack\",\"n\":\"2\"},"
            "{\"message\":\"Heartbeat\",\"n\":\"2\"},"
            "{\"message\":\"VehicleReport\",\"n\":\"3\"}]\n");
  EXPECT_EQ(query("SELECT frame, time FROM " + table +
                  " WHERE columns.protocol = 'protobuf-udp' ORDER BY frame"),
            "[{\"frame\":\"8\",\"time\":\"1797908960.046862000\"},"
            "{\"frame\":\"15\",\"time\":\"1797908960.097237000\"}]\n");
  // 64-bit integers are decimal strings, which the README's cast reads.
  EXPECT_EQ(query("SELECT f.field, TRY_CAST(f.value AS HUGEINT) AS n FROM "
                  "(SELECT unnest(item.children) AS f FROM (SELECT unnest(tree) "
                  "AS item FROM " + table + ") WHERE item.type = 'FT_NONE') "
                  "WHERE f.type IN ('FT_INT64', 'FT_UINT64') ORDER BY ALL"),
            "[{\"field\":\"odometer_m\",\"n\":\"184502311\"},"
            "{\"field\":\"sequence\",\"n\":\"1\"},"
            "{\"field\":\"sequence\",\"n\":\"2\"}]\n");
}

TEST_F(OutputModesTest, NdjsonOfAnEmptyCaptureIsEmpty) {
  const std::string capture = Capture({});
  ProcessResult r = Run({"-r", capture, "-T", "ndjson"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // NDJSON has no brackets around the packets, so no packets means no bytes, where -T json would
  // still print "[\n]\n".
  EXPECT_EQ(r.out, "");
}

// tcpdump -w - | analyser -r -: a pipe, pcap or pcapng.
TEST_F(OutputModesTest, CaptureFromStandardInput) {
  // The command is spelled out here because the pipe needs a shell, which Run does not offer. It
  // has to stay equivalent to what Run sets up, or the comparison of piped with direct output
  // below would fail.
  const std::string program = test_support::AnalyserPath() +
                              " --plugin-dir " + test_support::PluginDir() +
                              " --config-dir " + ExampleConfig() +
                              " --data-dir " + ExampleConfig();
  ProcessResult direct = Run({"-r", ExampleCapture(), "-V"});
  ProcessResult piped = test_support::RunProcess(
      {"/bin/sh", "-c",
       "cat " + ExampleCapture() + " | " + program + " -r - -V"});
  // The shell returns the status of the last command in a pipe, so this is the analyser's exit
  // code and not that of cat.
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, direct.out);

  const std::string pcapng = dir_.path() + "/two.pcapng";
  program_test::WritePcapng(
      pcapng,
      {{HeartbeatFrame("a"), kEpoch, 0}, {HeartbeatFrame("b"), kEpoch, 5}},
      false);
  ProcessResult from_pcapng = test_support::RunProcess(
      {"/bin/sh", "-c",
       "cat " + pcapng + " | " + program +
           " -r - -T fields -e frame.time_relative -e depot"});
  EXPECT_EQ(from_pcapng.exit_code, 0) << from_pcapng.err;
  EXPECT_EQ(from_pcapng.out, "0.000000000\ta\n0.000005000\tb\n");

  const std::string text = dir_.WriteFile("text.txt", "no capture here\n");
  ProcessResult garbage = test_support::RunProcess(
      {"/bin/sh", "-c", "cat " + text + " | " + program + " -r -"});
  // An unreadable capture gives status 1, while a bad field name or filter gives 2. The newline at
  // the start of the search text requires the message to begin a line of its own.
  EXPECT_EQ(garbage.exit_code, 1);
  EXPECT_EQ(garbage.out, "");
  EXPECT_NE(garbage.err.find("\nanalyser: standard input: not a capture file ("),
            std::string::npos)
      << garbage.err;
}

// The frames of the example capture each filter selects: 4, 11 and 14
// are VehicleReports, 6 and 13 Acks, 8 and 15 Heartbeats (UDP), the rest
// TCP without a message.
TEST_F(OutputModesTest, FiltersSelectFramesOfTheExampleCapture) {
  struct Case {
    const char* filter;
    const char* frames;
  };
  const Case kCases[] = {
      {"protobuf", "4 6 8 11 13 14 15"},
      {"VehicleReport", "4 11 14"},
      {"Ack or Heartbeat", "6 8 13 15"},
      {"vehicle_id == 17", "4 6"},  // two fields of that name
      {"vehicle_id == 0x11 && Ack", "6"},
      {"status == \"MOVING\"", "4"},
      {"status == MOVING", "4"},
      {"status == 1", "4"},
      {"status == -1", "11"},
      {"status == \"FAULT\"", "11"},
      {"status != \"MOVING\"", "1 2 3 5 6 7 8 9 10 11 12 13 14 15 16 17 18"},
      {"status ~= \"MOVING\"", "11 14"},
      {"sensor == \"ENGINE_TEMP\"", "4"},
      {"sensor ~= FUEL", "4 11"},
      // A message field by its type's name, wherever the type occurs.
      {"Position", "4 13 14"},
      {"Stop", "13 14"},
      {"lat > 52.5", "4 14"},
      {"lat == 52.5", "14"},
      {"speed_kmh >= 48.5", "4"},
      {"name == \"Depot\"", "14"},
      {"name contains \"Work\"", "13"},
      {"driver matches \"^M\\\\. K\"", "4"},
      {"driver matches \"^m\\\\.\"", ""},
      {"driver matches \"(?i)^m\\\\.\"", "4"},
      {"tcp.port == 7400 and protobuf", "4 6 11 13 14"},
      {"udp.port == 7401", "8 15"},
      {"online_vehicles == 42", "8 15"},
      {"online_vehicles != 42", "1 2 3 4 5 6 7 9 10 11 12 13 14 16 17 18"},
      {"uptime_s > 86400", "15"},
      {"load", "8"},
      {"alarm_codes >= 90001", "11"},
      {"value < 0", "11"},
      {"door_open == False", "4"},
      {"accepted == True", "6"},
      {"accepted == false", "13"},
      {"eta_ms > 1700000000000", "13"},
      {"odometer_m == 184502311", "4"},
      {"note == \"ok\" or depot", "6 8 15"},
      // An unquoted word on a string field is a string, an address one
      // on the address fields.
      {"note == ok", "6"}, {"eth.src == 00:00:00:00:00:00", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18"},
      {"frame.number > 15", "16 17 18"},
      {"tcp.len > 0 and not protobuf", "9"},
      {"ip.addr == 127.0.0.1 and not tcp", "8 15"},
      // A UDP message has no protocol item, but its fields make it one.
      {"udp and protobuf", "8 15"}, {"not protobuf", "1 2 3 5 7 9 10 12 16 17 18"},
      // Qualified names: one message type's field alone.
      {"VehicleReport.vehicle_id == 17", "4"}, {"Ack.vehicle_id == 17", "6"},
      {"fleet.Ack.vehicle_id == 17 and fleet.Ack", "6"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Joined(Fields({"-Y", c.filter, "-e", "frame.number"})),
              c.frames)
        << c.filter;
  }
}

// Every mode shows only the packets that pass, with their numbers from
// the capture; -c counts the packets read.
TEST_F(OutputModesTest, FilterAppliesToEveryMode) {
  const std::string capture = ExampleCapture();
  ProcessResult summary = Run({"-r", capture, "-Y", "Heartbeat"});
  std::vector<std::string> lines = SplitLines(summary.out);
  ASSERT_EQ(lines.size(), 2u) << summary.out;
  EXPECT_EQ(lines[0].substr(0, 6), "    8 ");
  EXPECT_EQ(lines[1].substr(0, 6), "   15 ");
  EXPECT_NE(lines[0].find(" protobuf-udp "), std::string::npos);

  ProcessResult tree = Run({"-r", capture, "-Y", "Heartbeat", "-V", "-x"});
  // The first frame starts the output, so it is found at 0 with no newline before it; later frames
  // are searched for with one.
  EXPECT_EQ(tree.out.find("Frame 8: "), 0u) << tree.out;
  EXPECT_NE(tree.out.find("\nFrame 15: "), std::string::npos);
  EXPECT_EQ(tree.out.find("\nFrame 4: "), std::string::npos);
  EXPECT_NE(tree.out.find("\n0000  "), std::string::npos) << "hex dump";

  ProcessResult json = Run({"-r", capture, "-Y", "Heartbeat", "-T", "json"});
  JsonValue array;
  std::string error;
  ASSERT_TRUE(test_support::ParseJson(json.out, &array, &error)) << error;
  ASSERT_EQ(array.items.size(), 2u);
  EXPECT_EQ(array[0]["frame"].number(), 8);
  EXPECT_EQ(array[1]["frame"].number(), 15);

  ProcessResult ndjson =
      Run({"-r", capture, "-Y", "Heartbeat", "-T", "ndjson"});
  EXPECT_EQ(SplitLines(ndjson.out).size(), 2u);

  ProcessResult none = Run({"-r", capture, "-Y", "tcp and udp", "-T", "json"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "[\n]\n");

  // Reading stops after frame 10, so Heartbeat 15 is not reached but 8 is. If -c counted the
  // packets shown, both would appear. With 7 the reading ends before frame 8 and nothing is
  // printed.
  EXPECT_EQ(Fields({"-c", "10", "-Y", "Heartbeat", "-e", "frame.number"}),
            std::vector<std::string>{"8"});
  EXPECT_EQ(Fields({"-c", "7", "-Y", "Heartbeat", "-e", "frame.number"}),
            std::vector<std::string>{});
}

// A filter that does not compile: nothing on standard output, one line
// on standard error after the start-up console, status 2, and the
// capture not read.
TEST_F(OutputModesTest, FilterErrorsAreUsageErrors) {
  struct Case {
    const char* filter;
    const char* line;
  };
  const Case kCases[] = {
      {"vehicle_idd == 17", "analyser: -Y: unknown field vehicle_idd"},
      {"Position == 3",
       "analyser: -Y: syntax error at column 13: Position has no value to "
       "compare"},
      {"status == 1x",
       "analyser: -Y: 1x is not a value of fleet.Status (values: PARKED, "
       "MOVING, SERVICE, FAULT)"},
      {"status == \"MOV\"",
       "analyser: -Y: MOV is not a value of fleet.Status (values: PARKED, "
       "MOVING, SERVICE, FAULT)"},
      {"vehicle_id == PARKED",
       "analyser: -Y: syntax error at column 15: \"PARKED\" is not a value of "
       "vehicle_id (FT_UINT32)"},
      {"driver contains",
       "analyser: -Y: syntax error at column 16: expected a value after "
       "\"contains\", found end of filter"},
  };
  for (const Case& c : kCases) {
    const std::vector<std::string> kModes[] = {
        {"-V"}, {"-T", "json"}, {"-T", "fields", "-e", "frame.number"}};
    for (std::vector<std::string> args : kModes) {
      const std::string format = args.back();
      args.insert(args.end(), {"-r", "/nonexistent.pcap", "-Y", c.filter});
      ProcessResult r = Run(args);
      EXPECT_EQ(r.exit_code, 2) << c.filter;
      EXPECT_EQ(r.out, "") << c.filter << " " << format;
      std::vector<std::string> err = SplitLines(r.err);
      ASSERT_GE(err.size(), 2u) << r.err;
      EXPECT_EQ(err.back(), c.line) << format;
      EXPECT_EQ(err[0].rfind("analyser: ", 0), std::string::npos)
          << "the start-up console comes first: " << err[0];
    }
  }
}

// Strings that are not valid UTF-8: contains sees their bytes, matches
// the value text, where each stray byte reads \xNN.
TEST_F(OutputModesTest, FilterOnStringsThatAreNotUtf8) {
  const std::string capture =
      Capture({HeartbeatFrame("a\xffz"), HeartbeatFrame("caf\xc3\xa9")});
  struct Case {
    const char* filter;
    const char* frames;
  };
  // "\\xff" in this source reaches the filter as the escape \xff and means the single byte. For
  // matches, the value text is a\xffz with a real backslash, so the pattern needs an escaped one:
  // eight backslashes here are four in the filter, two in the pattern and one in the text. In
  // "^caf.$" the dot takes the two bytes of the accented letter as one character.
  const Case kCases[] = {
      {"depot contains \"\\xff\"", "1"},
      {"depot matches \"^a\\\\\\\\xffz$\"", "1"},
      {"depot matches \"^caf\xc3\xa9$\"", "2"},
      {"depot matches \"^caf.$\"", "2"},
      {"depot == \"caf\\xc3\\xa9\"", "2"},
  };
  for (const Case& c : kCases) {
    ProcessResult r = Run({"-r", capture, "-Y", c.filter, "-T", "fields", "-e",
                           "frame.number"});
    EXPECT_EQ(r.exit_code, 0) << c.filter << r.err;
    EXPECT_EQ(Joined(SplitLines(r.out)), c.frames) << c.filter;
  }
}

// A field the schema does not know is an item of protobuf.unknown: a
// filter finds it, and as a column it shows the item's text.
TEST_F(OutputModesTest, UnknownFieldsAreFoundByTheirField) {
  const std::string capture =
      Capture({HeartbeatDatagram({0x0a, 1, 'a', 0x48, 0x01}),  // field 9
               HeartbeatFrame("b")});
  ProcessResult r = Run({"-r", capture, "-Y", "protobuf.unknown", "-T",
                         "fields", "-e", "frame.number", "-e", "depot", "-e",
                         "protobuf.unknown"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1\ta\tUnknown field 9 (varint): 1\n");
  ProcessResult others =
      Run({"-r", capture, "-Y", "!protobuf.unknown", "-T", "fields", "-e",
           "depot"});
  EXPECT_EQ(others.out, "b\n");
}

// A page written to a full disk stops at the first write that fails: the
// program says so and fails, and reads the capture no further (the -w
// copy holds the packets read until then, far fewer than the capture).
TEST_F(OutputModesTest, ReportToAFullDiskStopsAtTheFirstFailedWrite) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string capture = dir_.path() + "/many.pcap";
  {
    test_support::PcapWriter writer(capture);
    for (int i = 0; i < 40000; ++i) {
      writer.Write(HeartbeatFrame("depot " + std::to_string(i)), kEpoch,
                   i * 1000);
    }
  }
  const std::string copy = dir_.path() + "/copy.pcap";
  std::vector<std::string> argv = test_support::AnalyserArgv(
      ExampleConfig(), ExampleConfig(),
      {"-r", capture, "-T", "html", "-w", copy});
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
  const ProcessResult r = test_support::RunProcess(argv);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("analyser: error writing standard output: No space "
                       "left on device\n"),
            std::string::npos)
      << r.err;
  const size_t read = test_support::ReadFile(copy).size();
  const size_t all = test_support::ReadFile(capture).size();
  EXPECT_LT(read, all / 4) << read << " of " << all << " bytes read";
}

}  // namespace

namespace {

// Bindings of the command line come before the binding files': the Acks
// from port 7400 are decoded without a schema, and -e protobuf.raw gives
// the raw items' texts, as every item of a field without values does.
TEST_F(OutputModesTest, DecodeAsComesFirstAndRawItemsHaveTexts) {
  const std::vector<std::string> lines =
      Fields({"-d", "tcp.srcport==7400,raw", "-e", "frame.number", "-e",
              "protobuf.raw", "-e", "vehicle_id", "-Y", "protobuf"});
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 2), "4\t");  // a VehicleReport, as bound
  EXPECT_EQ(lines[1],
            "6\tField 1 (varint): 17,Field 2 (varint): 1,Field 3 (varint): 1,"
            "Field 4 (length-delimited): 2 bytes: \"ok\"\t");
  // Info names a message decoded without a schema so, with a tree
  // (fields) and without (the summary line).
  const std::vector<std::string> info =
      Fields({"-d", "tcp.srcport==7400,raw", "-e", "col.Info", "-c", "6"});
  ASSERT_EQ(info.size(), 6u);
  EXPECT_EQ(info[5], "[Raw message]");
  const ProcessResult summary =
      Run({"-r", ExampleCapture(), "-d", "tcp.srcport==7400,raw", "-c", "6"});
  const std::vector<std::string> summary_lines = SplitLines(summary.out);
  ASSERT_EQ(summary_lines.size(), 6u);
  EXPECT_NE(summary_lines[5].find("protobuf-tcp 80 [Raw message]"),
            std::string::npos)
      << summary_lines[5];
}

// A -d type that no schema has stops the program after the start-up
// console, naming it and the types closest to it.
TEST_F(OutputModesTest, UnknownDecodeAsTypeIsAUsageError) {
  const ProcessResult r = Run({"-r", ExampleCapture(), "-d", "tcp.port==7,fleet.Ak"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> err = SplitLines(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.front(), "filename to import fleet.proto");
  EXPECT_EQ(err.back(),
            "analyser: -d 'tcp.port==7,fleet.Ak': no message type fleet.Ak; "
            "closest: fleet.Ack, fleet.Stop, fleet.Position, fleet.Reading, "
            "fleet.Heartbeat, fleet.VehicleReport");
}

// --proto reads a schema of its own directory, with imports from a
// --proto-path; its types get fields and bind by their full names. An
// import that fails prints a binding's lines, after the binding files'.
TEST_F(OutputModesTest, SchemasFromTheCommandLine) {
  dir_.WriteFile("lib/common.proto",
                 "syntax = \"proto3\";\npackage c;\nmessage Money { int64 cents = 1; }\n");
  dir_.WriteFile("svc/orders.proto",
                 "syntax = \"proto3\";\npackage trading.v1;\nimport \"common.proto\";\n"
                 "message Request { c.Money price = 1; string who = 2; }\n");
  const ProcessResult fields =
      Run({"--proto", dir_.path() + "/svc/orders.proto", "--proto-path",
           dir_.path() + "/lib", "-G", "fields"});
  EXPECT_EQ(fields.exit_code, 0) << fields.err;
  EXPECT_NE(fields.out.find("F\tcents\tcents\tFT_INT64\tprotobuf"), std::string::npos);
  EXPECT_NE(fields.out.find("F\tRequest\tRequest\tFT_NONE\tprotobuf"),
            std::string::npos);
  EXPECT_EQ(fields.err.find("Error in file"), std::string::npos) << fields.err;

  const Bytes request{0x0a, 0x02, 0x08, 0x05, 0x12, 0x01, 'a'};
  const ProcessResult shown =
      Run({"-r", Capture({HeartbeatDatagram(request)}), "--proto",
           dir_.path() + "/svc/orders.proto", "--proto-path", dir_.path() + "/lib",
           "-d", "udp.dstport==7401,trading.v1.Request", "-T", "fields", "-e",
           "cents", "-e", "who"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "5\ta\n");

  const ProcessResult broken =
      Run({"--proto", dir_.path() + "/svc/orders.proto", "-G", "fields"});
  EXPECT_EQ(broken.exit_code, 0);
  const std::string lines =
      "Error in file common.proto at line/col:-1/0File not found.\n"
      "Error in file orders.proto at line/col:2/0Import \"common.proto\" was not "
      "found or had errors.\n"
      "Error in file orders.proto at line/col:3/18\"c.Money\" is not defined.\n"
      "Unable to parse " + dir_.path() + "/svc/orders.proto\n";
  ASSERT_GE(broken.err.size(), lines.size());
  EXPECT_EQ(broken.err.substr(broken.err.size() - lines.size()), lines);
}

}  // namespace
