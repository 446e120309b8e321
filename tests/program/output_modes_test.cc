// The program's output modes beside text and JSON: field columns,
// NDJSON, and the capture read from standard input. Run as a child
// process on the bundled example capture and on captures made here.
#include <gtest/gtest.h>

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

const int64_t kEpoch = 1700000000;

using test_support::SplitLines;

std::string ExampleCapture() {
  return test_support::SourceDir() + "/examples/capture.pcap";
}

std::string ExampleConfig() {
  return test_support::SourceDir() + "/examples/config";
}

// A Heartbeat (examples/config) to the depot's UDP port with this depot
// name, which may hold any byte.
Bytes HeartbeatFrame(const std::string& depot) {
  Bytes message(2 + depot.size());
  message[0] = 0x0a;  // field 1, length-delimited
  message[1] = static_cast<uint8_t>(depot.size());
  std::copy(depot.begin(), depot.end(), message.begin() + 2);
  return test_support::UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", 7401},
                                message);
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
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return SplitLines(r.out);
  }

  std::string Capture(const std::vector<Bytes>& frames) {
    const std::string path = dir_.path() + "/made.pcap";
    test_support::PcapWriter writer(path);
    for (size_t i = 0; i < frames.size(); ++i) {
      writer.Write(frames[i], kEpoch, static_cast<int32_t>(i) * 250000);
    }
    return path;
  }

  test_support::TempDir dir_;
};

TEST_F(OutputModesTest, FieldsPrintEachPacketsValuesInTheirColumns) {
  std::vector<std::string> lines =
      Fields({"-e", "frame.number", "-e", "col.Protocol", "-e", "vehicle_id",
              "-e", "status", "-e", "driver", "-e", "tcp.port"});
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "1\tTCP\t\t\t\t47178,7400");
  // An enum shows its value text; vehicle_id is registered for two
  // message types, and both count.
  EXPECT_EQ(lines[3],
            "4\tprotobuf-tcp\t0x00000011\t1 ( MOVING )\tM. Keller\t47178,7400");
  EXPECT_EQ(lines[5], "6\tprotobuf-tcp\t0x00000011\t\t\t7400,47178");
  EXPECT_EQ(lines[7], "8\tprotobuf-udp\t\t\t\t");
}

TEST_F(OutputModesTest, FieldsWithoutValueAndRepeatedOccurrences) {
  // Frame 8: a Heartbeat with three online vehicles; frame 4 has two
  // Positions' worth of message items, which have no value.
  struct Case {
    std::vector<std::string> options;
    std::string frame_8;
  };
  const Case kCases[] = {
      {{}, "0x00000011,0x00000017,0x0000002a\t\t"},
      {{"-E", "occurrence=a"}, "0x00000011,0x00000017,0x0000002a\t\t"},
      {{"-E", "occurrence=f"}, "0x00000011\t\t"},
      {{"-E", "occurrence=l"}, "0x0000002a\t\t"},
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

TEST_F(OutputModesTest, FieldsLayoutOptions) {
  const std::string capture =
      Capture({HeartbeatFrame("say \"hi\", 'x'"), HeartbeatFrame("")});
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const Case kCases[] = {
      {{}, "1\tsay \"hi\", 'x'\n2\t\n"},
      {{"-E", "separator=,"}, "1,say \"hi\", 'x'\n2,\n"},
      {{"-E", "separator=/s"}, "1 say \"hi\", 'x'\n2 \n"},
      {{"-E", "separator=/t"}, "1\tsay \"hi\", 'x'\n2\t\n"},
      {{"-E", "separator=;", "-E", "header=y"},
       "frame.number;depot\n1;say \"hi\", 'x'\n2;\n"},
      {{"-E", "header=n"}, "1\tsay \"hi\", 'x'\n2\t\n"},
      {{"-E", "separator=,", "-E", "quote=d", "-E", "header=y"},
       "\"frame.number\",\"depot\"\n\"1\",\"say \"\"hi\"\", 'x'\"\n"
       "\"2\",\"\"\n"},
      {{"-E", "quote=s"}, "'1'\t'say \"hi\", ''x'''\n'2'\t''\n"},
      {{"-E", "quote=d", "-E", "quote=n"}, "1\tsay \"hi\", 'x'\n2\t\n"},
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

TEST_F(OutputModesTest, FieldsTimesAndColumns) {
  const std::string capture =
      Capture({HeartbeatFrame("a"), HeartbeatFrame("b")});
  ProcessResult r = Run({"-r", capture, "-T", "fields", "-e",
                         "frame.time_relative", "-e", "frame.time_epoch", "-e",
                         "col.Protocol", "-e", "col.Info", "-e", "col.Source",
                         "-e", "col.Length"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "0.000000000\t1700000000.000000000\tprotobuf-udp\t\t10.0.0.1\t45\n"
            "0.250000000\t1700000000.250000000\tprotobuf-udp\t\t10.0.0.1\t45\n");
}

TEST_F(OutputModesTest, FieldNamesAreCheckedBeforeTheCaptureIsRead) {
  for (const char* name : {"nosuchfield", "col.Nothing", "frame.time"}) {
    ProcessResult r = Run({"-r", "/nonexistent.pcap", "-T", "fields", "-e",
                           "frame.number", "-e", name});
    EXPECT_EQ(r.exit_code, 2) << name;
    EXPECT_EQ(r.out, "") << name;
    const std::string line = std::string("analyser: -e: unknown field ") +
                             name + "\n";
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
    std::string element = array_lines[i + 1];
    if (element.back() == ',') element.pop_back();
    EXPECT_EQ(lines[i], element) << "line " << i + 1;
  }
  EXPECT_EQ(ndjson.out.back(), '\n');
  EXPECT_EQ(SplitLines(json.out).size(), lines.size() + 2);
}

TEST_F(OutputModesTest, NdjsonOfAnEmptyCaptureIsEmpty) {
  const std::string capture = Capture({});
  ProcessResult r = Run({"-r", capture, "-T", "ndjson"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// tcpdump -w - | analyser -r -: a pipe, pcap or pcapng.
TEST_F(OutputModesTest, CaptureFromStandardInput) {
  const std::string program = test_support::AnalyserPath() +
                              " --plugin-dir " + test_support::PluginDir() +
                              " --config-dir " + ExampleConfig() +
                              " --data-dir " + ExampleConfig();
  ProcessResult direct = Run({"-r", ExampleCapture(), "-V"});
  ProcessResult piped = test_support::RunProcess(
      {"/bin/sh", "-c",
       "cat " + ExampleCapture() + " | " + program + " -r - -V"});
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
  EXPECT_EQ(garbage.exit_code, 1);
  EXPECT_EQ(garbage.out, "");
  EXPECT_NE(garbage.err.find("\nanalyser: standard input: not a capture file ("),
            std::string::npos)
      << garbage.err;
}

}  // namespace
