// The analyser program run as a child process on captures made here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "host/program/text_output.h"
#include "tests/program/capture_files.h"
#include "tests/support/console_capture.h"
#include "tests/support/json_value.h"
#include "tests/support/packet_builder.h"

namespace {

using test_support::JsonValue;
using program_test::TimedFrame;
using test_support::Bytes;
using test_support::Endpoint;
using test_support::ProcessResult;

// The expected summary lines, JSON values and port fields below spell these addresses and ports
// out as text, so a change here has to be carried into those strings.
const Endpoint kClient{"10.0.0.1", 40000};
const Endpoint kServer{"10.0.0.2", 5000};
// Seconds since 1970 for the first packet of a capture. Expected epoch times repeat it literally,
// as in "1700000000.250000000".
const int64_t kEpoch = 1700000000;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

using test_support::SplitLines;

JsonValue ParseDocument(const std::string& document) {
  return test_support::ParseJsonOrFail(document);
}

// Uses the host's own formatter, so a comparison with it checks where the program puts a dump and
// which bytes go in, not how the dump is laid out.
std::string HexDump(const Bytes& bytes) {
  std::string out;
  host::AppendHexDump(bytes.data(), bytes.size(), &out);
  return out;
}

// The packets' lines in the data of an HTML report.
size_t HtmlPacketLines(const std::string& page) {
  size_t packets = 0;
  // A packet line is recognised by "P[" straight after a newline, so the same characters in the
  // middle of a line do not count. Each search resumes one character past the last match.
  for (size_t at = page.find("\nP["); at != std::string::npos;
       at = page.find("\nP[", at + 1)) {
    ++packets;
  }
  return packets;
}

// Gives each test a temporary directory with empty config, data and plug-in directories, and runs
// the program against them. Captures are written into the same directory through Path, so their
// names cannot clash with those of another test.
class AnalyserTest : public testing::Test {
 protected:
  // dir_ is a member and therefore exists before this body runs. The three directories have to be
  // there before Run, which passes their paths to the program.
  AnalyserTest() {
    mkdir(plugin_dir().c_str(), 0755);
    mkdir((dir_.path() + "/config").c_str(), 0755);
    mkdir((dir_.path() + "/data").c_str(), 0755);
  }

  std::string plugin_dir() const { return dir_.path() + "/plugins"; }
  std::string Path(const std::string& name) const {
    return dir_.path() + "/" + name;
  }

  // The program with empty configuration and plug-in directories of its
  // own, so that nothing installed changes what it shows.
  ProcessResult Run(const std::vector<std::string>& args,
                    const std::string& plugins = "") {
    // An empty plugins argument selects the fixture's empty directory. Tests that want the test
    // plug-ins pass TEST_PLUGIN_DIR instead.
    return test_support::RunAnalyserProgram(
        dir_.path() + "/config", dir_.path() + "/data", args,
        plugins.empty() ? plugin_dir() : plugins);
  }

  // Two UDP datagrams, the second 0.25 s after the first.
  std::string TwoUdpPackets() {
    // The frames are 14 Ethernet, 20 IPv4 and 8 UDP bytes plus the text: 47 bytes for "hello" and
    // 45 for "hi!". The second one swaps the endpoints, so a mix-up of source and destination
    // shows. The writer is destroyed on return, before a caller can run the program on the file.
    std::string path = Path("udp.pcap");
    test_support::PcapWriter writer(path);
    writer.Write(test_support::UdpFrame(kClient, kServer, Text("hello")),
                 kEpoch, 0);
    // The last argument counts microseconds, so 250000 is the quarter second that summaries show
    // as 0.250000.
    writer.Write(test_support::UdpFrame(kServer, kClient, Text("hi!"), 2),
                 kEpoch, 250000);
    return path;
  }

  test_support::TempDir dir_;
};

TEST_F(AnalyserTest, SummaryLineForEachPacket) {
  ProcessResult r = Run({"-r", TwoUdpPackets()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole text is compared, column padding included. The time is relative to the first packet
  // and the length is that of the whole frame, not of the UDP payload.
  EXPECT_EQ(r.out,
            "    1    0.000000 10.0.0.1 -> 10.0.0.2 UDP 47 "
            "Source port: 40000  Destination port: 5000\n"
            "    2    0.250000 10.0.0.2 -> 10.0.0.1 UDP 45 "
            "Source port: 5000  Destination port: 40000\n");
}

TEST_F(AnalyserTest, PacketCountStopsEarly) {
  std::string path = TwoUdpPackets();
  ProcessResult text = Run({"-c", "1", "-r", path});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(SplitLines(text.out).size(), 1u) << text.out;
  // The count is attached to its option here and separate above, so both spellings are covered.
  // The JSON still has to parse, which means that stopping early must close the array.
  ProcessResult json = Run({"-T", "json", "-c1", "-r", path});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(ParseDocument(json.out).items.size(), 1u);
}

TEST_F(AnalyserTest, VerboseShowsEachTreeIndentedWithABlankLineAfter) {
  ProcessResult r = Run({"-V", "-r", TwoUdpPackets()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines = SplitLines(r.out);
  // Stops the test before lines[0] and lines.back() are used on output that is too short to have
  // them.
  ASSERT_GE(lines.size(), 8u) << r.out;
  // 47 bytes times 8 gives the 376 bits.
  EXPECT_EQ(lines[0],
            "Frame 1: 47 bytes on wire (376 bits), 47 bytes captured (376 "
            "bits)");
  size_t blank_lines = 0, top_level = 0;
  bool saw_child = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) {
      ++blank_lines;
      continue;
    }
    size_t indent = line.find_first_not_of(' ');
    // Each tree level is four blanks deep. A line made of blanks alone fails here too:
    // find_first_not_of then gives npos, which leaves 3 when divided by 4.
    EXPECT_EQ(indent % 4, 0u) << line;
    if (indent == 0) ++top_level;
    if (indent > 0) {
      saw_child = true;
      // A child is at most one level deeper than the line above it.
      ASSERT_GT(i, 0u);
      // A child right below a blank line is caught as well: the indent above is then npos, and
      // npos + 4 wraps round to 3, less than the 4 of the shallowest child.
      size_t above = lines[i - 1].find_first_not_of(' ');
      EXPECT_LE(indent, above + 4) << line;
    }
    // The arrow between the addresses occurs in summary lines, so finding none shows that -V
    // replaces the summary instead of adding to it.
    EXPECT_EQ(line.find(" -> "), std::string::npos) << "a summary line";
  }
  EXPECT_TRUE(saw_child);
  // One blank line ends each of the two trees, the last one included, which is why the final line
  // has to be empty too.
  EXPECT_EQ(blank_lines, 2u);
  EXPECT_TRUE(lines.back().empty());
  EXPECT_EQ(top_level, 2u * 5);  // frame, Ethernet, IPv4, UDP, data
  EXPECT_NE(r.out.find("\n\nFrame 2: 45 bytes on wire"), std::string::npos);
}

TEST_F(AnalyserTest, HexDumpFollowsTheSummaryOrTheTree) {
  std::string path = Path("one.pcap");
  Bytes frame = test_support::UdpFrame(kClient, kServer, Text("hello"));
  {
    // The inner scope destroys the writer before the program opens the capture.
    test_support::PcapWriter writer(path);
    writer.Write(frame, kEpoch, 0);
  }
  ProcessResult summary = Run({"-r", path});
  ProcessResult dumped = Run({"-x", "-r", path});
  EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
  // With a single packet the whole output can be built from the plain run: the summary, the dump
  // of all frame bytes, then one empty line.
  EXPECT_EQ(dumped.out, summary.out + HexDump(frame) + "\n");

  ProcessResult tree = Run({"-V", "-r", path});
  ProcessResult both = Run({"-V", "-x", "-r", path});
  // The tree already ends in its own blank line, so the dump comes after that line and adds a
  // second one behind itself.
  EXPECT_EQ(both.out, tree.out + HexDump(frame) + "\n");
  // Both sides of the comparisons above come from the same formatter, so this pins its start
  // independently: a four-digit offset and two blanks.
  EXPECT_EQ(HexDump(frame).substr(0, 6), "0000  ");
}

TEST_F(AnalyserTest, JsonIsOneDocumentWithAnObjectPerPacket) {
  std::string path = TwoUdpPackets();
  ProcessResult r = Run({"-T", "json", "-r", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  JsonValue doc = ParseDocument(r.out);
  ASSERT_EQ(doc.kind, JsonValue::kArray);
  ASSERT_EQ(doc.items.size(), 2u);
  // The second packet is the one examined because its number, time, length and swapped endpoints
  // all differ from the first packet's, so values taken from the wrong packet would show.
  const JsonValue& second = doc[1];
  EXPECT_EQ(second["frame"].number(), 2);
  // Nine decimals are written even though the capture stores microseconds: 250000 becomes
  // .250000000.
  EXPECT_EQ(second["time"].text, "1700000000.250000000");
  EXPECT_EQ(second["columns"]["protocol"].text, "UDP");
  EXPECT_EQ(second["columns"]["source"].text, "10.0.0.2");
  EXPECT_EQ(second["columns"]["destination"].text, "10.0.0.1");
  EXPECT_EQ(second["columns"]["length"].text, "45");
  EXPECT_EQ(second["columns"]["info"].text,
            "Source port: 5000  Destination port: 40000");
  ASSERT_EQ(second["sources"].items.size(), 1u);
  EXPECT_EQ(second["sources"][0]["name"].text, "Frame");
  EXPECT_EQ(second["sources"][0]["length"].number(), 45);

  const JsonValue& tree = second["tree"];
  // Frame, Ethernet, IPv4, UDP and data, in that order; the indexes 3 and 4 below rely on it.
  ASSERT_EQ(tree.items.size(), 5u);
  const JsonValue& frame = tree[0];
  EXPECT_EQ(frame["field"].text, "frame");
  EXPECT_EQ(frame["type"].text, "FT_PROTOCOL");
  EXPECT_EQ(frame["pos"].number(), 0);
  EXPECT_EQ(frame["size"].number(), 45);
  const JsonValue& udp = tree[3];
  EXPECT_EQ(udp["field"].text, "udp");
  // The UDP header starts after 14 bytes of Ethernet and 20 of IPv4, and its size covers the 8
  // header bytes without the payload.
  EXPECT_EQ(udp["pos"].number(), 34);
  EXPECT_EQ(udp["size"].number(), 8);
  // The port is looked up by field name, not by position among the children. The flag makes a
  // missing field fail the test, since the loop would otherwise pass without checking anything.
  bool saw_port = false;
  for (const JsonValue& child : udp["children"].items) {
    if (child["field"].text != "udp.srcport") continue;
    saw_port = true;
    EXPECT_EQ(child["type"].text, "FT_UINT16");
    EXPECT_EQ(child["value"].text, "5000");
    EXPECT_EQ(child["show"].text, "5000");
    EXPECT_EQ(child["pos"].number(), 34);
    EXPECT_EQ(child["size"].number(), 2);
  }
  EXPECT_TRUE(saw_port) << r.out;
  EXPECT_EQ(tree[4]["text"].text, "Data (3 bytes)");
  // 34 + 8 = 42 is where the payload starts, and the 45-byte frame leaves 3 bytes for it.
  EXPECT_EQ(tree[4]["pos"].number(), 42);
  EXPECT_EQ(tree[4]["size"].number(), 3);

  // -x adds nothing to a JSON document.
  EXPECT_EQ(Run({"-T", "json", "-x", "-r", path}).out, r.out);
}

TEST_F(AnalyserTest, EmptyCaptureGivesAnEmptyArray) {
  std::string path = Path("empty.pcap");
  { test_support::PcapWriter writer(path); }
  ProcessResult r = Run({"-T", "json", "-r", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The array's brackets are written even when there is no packet between them, so a reader still
  // gets a valid document. Text mode has no such frame and prints nothing.
  EXPECT_EQ(r.out, "[\n]\n");
  EXPECT_EQ(Run({"-r", path}).out, "");
}

TEST_F(AnalyserTest, PcapngAndNanosecondPcapKeepTheirTimes) {
  // The times are 1.500000001 s apart. JSON has to keep the last nanosecond, while the summary
  // rounds the difference to 1.500000.
  const std::vector<TimedFrame> frames = {
      {test_support::UdpFrame(kClient, kServer, Text("a")), kEpoch, 123456789},
      {test_support::UdpFrame(kClient, kServer, Text("b")), kEpoch + 1,
       623456790}};
  program_test::WritePcapng(Path("nano.pcapng"), frames, true);
  program_test::WriteNanosecondPcap(Path("nano.pcap"), frames);
  for (const char* name : {"nano.pcapng", "nano.pcap"}) {
    ProcessResult json = Run({"-T", "json", "-r", Path(name)});
    EXPECT_EQ(json.exit_code, 0) << name << json.err;
    JsonValue doc = ParseDocument(json.out);
    ASSERT_EQ(doc.items.size(), 2u) << name;
    EXPECT_EQ(doc[0]["time"].text, "1700000000.123456789") << name;
    EXPECT_EQ(doc[1]["time"].text, "1700000001.623456790") << name;
    ProcessResult text = Run({"-r", Path(name)});
    std::vector<std::string> lines = SplitLines(text.out);
    ASSERT_EQ(lines.size(), 2u) << name << text.out << text.err;
    // 18 characters cover the packet number padded to five, a blank, the time padded to eleven and
    // the blank after it.
    EXPECT_EQ(lines[1].substr(0, 18), "    2    1.500000 ") << name;
  }
  std::vector<TimedFrame> micro = frames;
  // With microsecond resolution the fraction 5 means 5 µs and reads .000005000. The second frame
  // keeps its nanosecond fraction 623456790, which is no count of microseconds below one second,
  // so -c 1 stops before it.
  micro[0].fraction = 5;
  program_test::WritePcapng(Path("micro.pcapng"), micro, false);
  ProcessResult json = Run({"-T", "json", "-c", "1", "-r", Path("micro.pcapng")});
  EXPECT_EQ(ParseDocument(json.out)[0]["time"].text, "1700000000.000005000");
}

// Interfaces whose offsets put packets far from the first one, or past
// what 64-bit seconds hold: the Time column is exact, rounded to the
// microsecond, and says "[bad time]" where there is no time to show.
TEST_F(AnalyserTest, TimesFarOutAreExactOrMarked) {
  using program_test::PcapngInterface;
  const int64_t kTwo33 = int64_t{1} << 33;
  // Nanoseconds since 1970, about 1.7e18, which fits in 64 bits. It suits the interfaces whose
  // resolution is 9 decimals.
  const uint64_t kStart = uint64_t{kEpoch} * 1000000000;
  program_test::PcapngSection section;
  // Each interface gives the decimals of its time unit, whether it has an offset, and that offset
  // in seconds. A packet below names its interface by index in this list, so the order of the
  // entries matters.
  section.interfaces = {PcapngInterface{9, false, 0},
                        PcapngInterface{0, false, 0},  // whole seconds
                        PcapngInterface{9, true, kTwo33},
                        PcapngInterface{9, true, -kTwo33},
                        PcapngInterface{9, true, INT64_MIN}};
  // Each packet is an interface index and a raw time in that interface's units. The first one is
  // the zero point of the Time column for all the others.
  section.packets = {{0, kStart},
                     {0, kStart + 250000000},
                     {2, kStart + 1500},
                     {3, kStart + 2499},
                     {1, ~uint64_t{0}},
                     {4, 0}};
  program_test::WritePcapngSections(Path("far.pcapng"), {section});
  struct Expected {
    const char* column;
    const char* json;  // NULL: null
  };
  // Packet 3 is 1500 ns past 2^33 s, and .000001500 rounds to .000002. Packet 4 lies at -2^33 s
  // plus 2499 ns, which is -8589934591.999997501 and rounds to .999998. Packet 5 counts 2^64 - 1
  // whole seconds, more than a signed 64-bit value holds, so it has no time at all. Packet 6 sits
  // on the smallest such value: its epoch time can be shown, but subtracting the first packet's
  // time leaves the range.
  const Expected expected[] = {
      {"0.000000", "1700000000.000000000"},
      {"0.250000", "1700000000.250000000"},
      {"8589934592.000002", "10289934592.000001500"},
      {"-8589934591.999998", "-6889934591.999997501"},
      {"[bad time]", nullptr},
      {"[bad time]", "-9223372036854775808.000000000"},
  };
  ProcessResult text = Run({"-r", Path("far.pcapng")});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  std::vector<std::string> lines = SplitLines(text.out);
  ProcessResult json = Run({"-T", "json", "-r", Path("far.pcapng")});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  JsonValue doc = ParseDocument(json.out);
  ASSERT_EQ(lines.size(), std::size(expected)) << text.out;
  ASSERT_EQ(doc.items.size(), std::size(expected)) << json.out;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i + 1));
    std::istringstream fields(lines[i]);
    std::string number, time;
    fields >> number;
    // Reading up to the next blank takes the whole of a numeric time but only "[bad" of the
    // marker, which contains a blank itself. The next statement puts the full marker back for the
    // comparison.
    std::getline(fields >> std::ws, time, ' ');
    if (time == "[bad") time = "[bad time]";
    EXPECT_EQ(time, expected[i].column) << lines[i];
    const JsonValue& value = doc[i]["time"];
    // A missing time has to be a JSON null, not an empty string or the marker text, so the kind is
    // checked and not just the text.
    if (expected[i].json == nullptr) {
      EXPECT_EQ(value.kind, JsonValue::kNull);
    } else {
      EXPECT_EQ(value.kind, JsonValue::kString);
      EXPECT_EQ(value.text, expected[i].json);
    }
  }
  // -T fields leaves a time it cannot show empty.
  ProcessResult fields =
      Run({"-T", "fields", "-e", "frame.number", "-e", "frame.time_epoch", "-e",
           "frame.time_relative", "-r", Path("far.pcapng")});
  EXPECT_EQ(fields.exit_code, 0) << fields.err;
  std::vector<std::string> rows = SplitLines(fields.out);
  ASSERT_EQ(rows.size(), std::size(expected)) << fields.out;
  EXPECT_EQ(rows[1], "2\t1700000000.250000000\t0.250000000");
  // The tabs stay when a value is empty, so columns keep their places: packet 5 lacks both times,
  // and packet 6 below lacks only the relative one.
  EXPECT_EQ(rows[4], "5\t\t");
  EXPECT_EQ(rows[5], "6\t-9223372036854775808.000000000\t");
}

TEST_F(AnalyserTest, FieldReportListsProtocolsAndFields) {
  ProcessResult r = Run({"-G", "fields"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines = SplitLines(r.out);
  auto has = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("P\tFrame\tframe")) << r.out;
  EXPECT_TRUE(has("P\tUser Datagram Protocol\tudp")) << r.out;
  EXPECT_TRUE(has("F\tSource Port\tudp.srcport\tFT_UINT16\tudp\tBASE_DEC\t0x0\t\t"))
      << r.out;
  for (const std::string& line : lines) {
    ASSERT_FALSE(line.empty());
    size_t tabs = std::count(line.begin(), line.end(), '\t');
    if (line[0] == 'P') {
      EXPECT_EQ(tabs, 2u) << line;
    } else {
      EXPECT_EQ(line[0], 'F') << line;
      EXPECT_EQ(tabs, 8u) << line;
    }
  }
  EXPECT_EQ(lines[0].substr(0, 2), "P\t");
}

// Standard output carries only what was asked for: the plug-ins'
// start-up lines go to standard error in every mode.
TEST_F(AnalyserTest, PluginStartUpLinesGoToStandardErrorInEveryMode) {
  const std::string plugins = TEST_PLUGIN_DIR;
  // After the warnings about the directory's broken plug-ins.
  const std::string kStartUp =
      "test plugin A register\ntest plugin B register\n"
      "test plugin A handoff\ntest plugin B handoff\n";
  auto ends_with_start_up = [&kStartUp](const std::string& err) {
    return err.size() >= kStartUp.size() &&
           err.compare(err.size() - kStartUp.size(), kStartUp.size(),
                       kStartUp) == 0;
  };
  ProcessResult report = Run({"-G", "fields"}, plugins);
  EXPECT_EQ(report.exit_code, 0) << report.err;
  EXPECT_TRUE(ends_with_start_up(report.err)) << report.err;
  EXPECT_EQ(report.out.find("P\tFrame\tframe\n"), 0u) << report.out;
  EXPECT_NE(report.out.find("\nP\tTest Plugin A\ttpa\n"
                            "F\tValue\ttpa.value\tFT_UINT8\ttpa\tBASE_DEC\t0x0\t\t\n"),
            std::string::npos)
      << report.out;

  std::string path = Path("to_plugin.pcap");
  {
    test_support::PcapWriter writer(path);
    writer.Write(test_support::UdpFrame(kClient, {"10.0.0.2", 9999},
                                        Bytes{42, 0}),
                 kEpoch, 0);
  }
  ProcessResult text = Run({"-r", path}, plugins);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_TRUE(ends_with_start_up(text.err)) << text.err;
  std::vector<std::string> lines = SplitLines(text.out);
  ASSERT_EQ(lines.size(), 1u) << text.out;
  EXPECT_NE(lines[0].find(" TPA "), std::string::npos) << lines[0];

  ProcessResult tree = Run({"-V", "-r", path}, plugins);
  EXPECT_TRUE(ends_with_start_up(tree.err)) << tree.err;
  EXPECT_EQ(tree.out.find("Frame 1: "), 0u) << tree.out;
  EXPECT_NE(tree.out.find("\nTest Plugin A\n    Value: 42\n\n"),
            std::string::npos)
      << tree.out;

  const std::vector<std::string> kOtherModes[] = {
      {"-T", "ndjson"}, {"-T", "fields", "-e", "tpa.value"}};
  for (std::vector<std::string> args : kOtherModes) {
    args.insert(args.end(), {"-r", path});
    ProcessResult r = Run(args, plugins);
    EXPECT_EQ(r.exit_code, 0) << args[1] << r.err;
    EXPECT_TRUE(ends_with_start_up(r.err)) << r.err << args[1];
    EXPECT_EQ(r.out.find("test plugin"), std::string::npos) << args[1];
  }
}

TEST_F(AnalyserTest, JsonModeSendsPluginStartUpOutputToStandardError) {
  std::string path = TwoUdpPackets();
  ProcessResult r = Run({"-T", "json", "-r", path}, TEST_PLUGIN_DIR);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ParseDocument(r.out).items.size(), 2u);
  // One line from the first plug-in's registration and one from the last handoff stand for the
  // whole start-up output here.
  EXPECT_NE(r.err.find("test plugin A register\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("test plugin B handoff\n"), std::string::npos) << r.err;
}

TEST_F(AnalyserTest, HtmlReportIsOnePageWithStartUpOutputOnStandardError) {
  std::string path = TwoUdpPackets();
  ProcessResult r = Run({"-T", "html", "-r", path}, TEST_PLUGIN_DIR);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.compare(0, 16, "<!DOCTYPE html>\n"), 0) << r.out.substr(0, 80);
  // The closing tag and its newline are 8 characters. Finding them at the very end shows that the
  // page was finished and nothing was printed after it.
  EXPECT_EQ(r.out.substr(r.out.size() - 8), "</html>\n");
  EXPECT_NE(r.out.find("<title>udp.pcap - analyser</title>"), std::string::npos);
  EXPECT_EQ(r.out.find("test plugin"), std::string::npos);
  EXPECT_NE(r.err.find("test plugin A register\n"), std::string::npos) << r.err;
  EXPECT_EQ(HtmlPacketLines(r.out), 2u);
}

TEST_F(AnalyserTest, DefaultPluginDirIsNextToTheProgram) {
  // A copy of the program with a plugins directory beside it, as in the
  // build tree; it still finds the engine through its build rpath.
  namespace fs = std::filesystem;
  fs::create_directory(Path("bin"));
  fs::create_directory(Path("bin/plugins"));
  fs::copy_file(test_support::AnalyserPath(), Path("bin/analyser"));
  // Only this plug-in is copied, so there are no warnings about broken ones and standard error can
  // be compared as a whole below.
  fs::copy_file(std::string(TEST_PLUGIN_DIR) + "/a_plugin.so",
                Path("bin/plugins/a_plugin.so"));
  // Started directly and not through Run, which would pass a plug-in directory and so bypass the
  // default being tested.
  ProcessResult r = test_support::RunProcess(
      {Path("bin/analyser"), "--config-dir", Path("config"), "-G", "fields"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "test plugin A register\ntest plugin A handoff\n");
  EXPECT_NE(r.out.find("\nP\tTest Plugin A\ttpa\n"), std::string::npos)
      << r.out;
}

// Without any binding the protobuf plug-in says where they go, once per
// capture read, in every mode that dissects; not when nothing is read.
TEST_F(AnalyserTest, WithoutBindingsReadingACaptureSaysWhereTheyGo) {
  const std::string plugins = test_support::PluginDir();
  const std::string line = "analyser: no protobuf bindings in " +
                           Path("config/protobuf") +
                           " (see the README's Configuring bindings)\n";
  const std::string capture = TwoUdpPackets();
  ProcessResult r = Run({"-r", capture}, plugins);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "couldnt get dirname \n" + line);
  EXPECT_EQ(SplitLines(r.out).size(), 2u);
  mkdir(Path("config/protobuf").c_str(), 0755);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-V"}, {"-T", "json"}, {"-T", "html"},
        {"-T", "fields", "-e", "frame.number"}}) {
    std::vector<std::string> args = {"-r", capture};
    args.insert(args.end(), mode.begin(), mode.end());
    r = Run(args, plugins);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, line) << testing::PrintToString(mode);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-G", "fields"}, {"--help"}}) {
    r = Run(args, plugins);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "") << args[0];
  }
  // A binding file, even one that fails, has its own lines to say so.
  test_support::WriteFile(Path("config/protobuf/b.conf"), "name = X\n");
  r = Run({"-r", capture}, plugins);
  EXPECT_EQ(r.err, "Couldnt get descriptor from b.conf\n");
}

TEST_F(AnalyserTest, HelpAndVersion) {
  for (const char* flag : {"-h", "--help"}) {
    ProcessResult r = Run({flag});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("Usage: analyser"), 0u) << r.out;
    EXPECT_NE(r.out.find("-T text|json"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  ProcessResult r = Run({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(0, 9), "analyser ");
  EXPECT_EQ(SplitLines(r.out).size(), 1u);
}

TEST_F(AnalyserTest, ProblemsGetOneLineAndAnExitStatus) {
  std::string text = dir_.WriteFile("notes.txt", "not packets at all\n");
  std::string user0 = Path("user0.pcap");
  { test_support::PcapWriter writer(user0, 147); }
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // Status 1 stands for a file that cannot be used and 2 for a command line that cannot be
  // understood. Usage errors also point to --help, file errors name the file.
  const Case kCases[] = {
      {{"-r", Path("missing.pcap")}, 1,
       "analyser: " + Path("missing.pcap") + ": No such file or directory\n"},
      {{"-r", text}, 1,
       "analyser: " + text + ": not a capture file (unknown file format)\n"},
      {{"-r", user0}, 1, "analyser: " + user0 + ": unsupported link type 147\n"},
      {{"-Q"}, 2, "analyser: unknown option -Q (see --help)\n"},
      {{"-r"}, 2, "analyser: option -r needs an argument (see --help)\n"},
      {{"-V"}, 2, "analyser: no capture file given (-r FILE) (see --help)\n"},
      {{"-G", "plugins"}, 2,
       "analyser: unknown report 'plugins' for -G (only 'fields') (see "
       "--help)\n"},
  };
  for (const Case& c : kCases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST_F(AnalyserTest, WriteKeepsWhatIsReadAndPrintsOnlyWhenAsked) {
  const std::string path = TwoUdpPackets();
  const std::string copy = Path("copy.pcap");
  ProcessResult quiet = Run({"-r", path, "-w", copy});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  ProcessResult original = Run({"-r", path, "-T", "json"});
  ProcessResult copied = Run({"-r", copy, "-T", "json"});
  EXPECT_EQ(copied.exit_code, 0) << copied.err;
  // Comparing the JSON of both files covers times, columns and trees, without requiring the two
  // captures to be equal byte for byte.
  EXPECT_EQ(copied.out, original.out);

  // Writes over the two-packet copy from before. Reading it back must give the one printed line,
  // so the count limits the file as well as the output, and the old contents must be gone.
  ProcessResult printed = Run({"-r", path, "-c", "1", "-w", copy, "-P"});
  EXPECT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_EQ(SplitLines(printed.out).size(), 1u) << printed.out;
  EXPECT_EQ(Run({"-r", copy}).out, printed.out);

  // The directory "no" does not exist, so the output file cannot be created.
  ProcessResult unwritable = Run({"-r", path, "-w", Path("no/such.pcap")});
  EXPECT_EQ(unwritable.exit_code, 1);
  EXPECT_EQ(unwritable.err, "analyser: " + Path("no/such.pcap") +
                                ": No such file or directory\n");
}

// "N. NAME" or "N. NAME (DESCRIPTION)" a line, counting from 1.
std::vector<std::string> InterfaceNames(const std::string& list) {
  std::vector<std::string> names;
  for (const std::string& line : SplitLines(list)) {
    // The expected number follows from the names collected so far, so a gap, a repeat or a wrong
    // start in the numbering fails at that line.
    const std::string number = std::to_string(names.size() + 1) + ". ";
    EXPECT_EQ(line.compare(0, number.size(), number), 0) << line;
    std::string name = line.substr(number.size());
    // The name ends at the first blank and the rest must be a description in parentheses: "2. lo
    // (Loopback)" yields "lo". Without a blank the whole remainder is the name.
    const size_t blank = name.find(' ');
    if (blank != std::string::npos) {
      EXPECT_EQ(name.substr(blank, 2), " (") << line;
      EXPECT_EQ(name.back(), ')') << line;
      name.resize(blank);
    }
    names.push_back(name);
  }
  return names;
}

TEST_F(AnalyserTest, InterfaceListAndInterfacesThatAreNot) {
  ProcessResult list = Run({"-D"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.err, "");
  const std::vector<std::string> names = InterfaceNames(list.out);
  EXPECT_NE(std::find(names.begin(), names.end(), "lo"), names.end())
      << list.out;
  EXPECT_NE(list.out.find(". lo (Loopback)\n"), std::string::npos) << list.out;

  // One past the last listed number. With 0 below, it tests both ends of the valid range, which
  // runs from 1 to the size of the list.
  const std::string beyond = std::to_string(names.size() + 1);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {{"-i", "nosuch0"}, "analyser: nosuch0: no such interface (-D lists them)\n"},
      {{"-i", "nosuch0", "-f", "tcp"},
       "analyser: nosuch0: no such interface (-D lists them)\n"},
      {{"-i", beyond},
       "analyser: there is no interface " + beyond + " (-D lists " +
           std::to_string(names.size()) + ")\n"},
      {{"-i", "0"}, "analyser: there is no interface 0 (-D lists " +
                        std::to_string(names.size()) + ")\n"},
  };
  for (const Case& c : kCases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Whether the program could not capture on loopback (no right to, or no
// packet sockets at all), which the tests that capture take as a reason
// to skip.
bool CaptureRefused(const ProcessResult& r) {
  // A bad filter exits with 2, so it is not mistaken for a refusal. Nor is an unknown interface,
  // whose message carries another name than lo.
  return r.exit_code == 1 && r.err.find("analyser: lo: ") != std::string::npos;
}

TEST_F(AnalyserTest, CaptureFilterThatDoesNotCompile) {
  // "tcp port" stops before the port number, so it cannot be compiled as a filter.
  ProcessResult r = Run({"-i", "lo", "-f", "tcp port"});
  if (CaptureRefused(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code, 2);
  const std::string start = "analyser: invalid capture filter 'tcp port': ";
  // Only the start of the message is fixed. What follows explains the error and is merely required
  // to stay on the same line.
  EXPECT_EQ(r.err.substr(0, start.size()), start);
  EXPECT_EQ(SplitLines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.out, "");
}

// The interface by its number in -D's list; a filter nothing on loopback
// passes, so that the duration alone ends the capture.
TEST_F(AnalyserTest, InterfaceByNumberUntilTheDurationEnds) {
  const std::vector<std::string> names = InterfaceNames(Run({"-D"}).out);
  // A zero-based index, so lo + 1 is the number to pass to -i. If the name is not in the list, the
  // index equals the list's size and the assertion below stops the test.
  const size_t lo = std::find(names.begin(), names.end(), "lo") - names.begin();
  ASSERT_LT(lo, names.size());
  for (const char* format : {"text", "json"}) {
    ProcessResult r = Run({"-i", std::to_string(lo + 1), "-T", format, "-f",
                           "ether proto 0x88b5", "-a", "duration:0.2"});
    if (CaptureRefused(r)) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "Capturing on 'lo'\n0 packets captured\n");
    // With no packets, JSON still prints its empty array and text prints nothing; the progress
    // lines go to standard error in both formats.
    EXPECT_EQ(r.out, std::string(format) == "json" ? "[\n]\n" : "") << r.out;
  }
}

// Three packets of which the third is damaged: the first two are shown,
// then the damage is reported.
class DamagedCaptureTest : public AnalyserTest {
 protected:
  // Writes an intact capture first, then lets the callback change its bytes in memory and stores
  // the result under the same path. The writer's scope ends before the file is read back, and
  // callers can work from the end of the string because the third record is the last thing in it.
  std::string WriteDamaged(const std::function<void(std::string*)>& damage) {
    std::string path = Path("damaged.pcap");
    {
      test_support::PcapWriter writer(path);
      for (int i = 0; i < 3; ++i) {
        writer.Write(test_support::UdpFrame(kClient, kServer, Text("data")),
                     kEpoch + i, 0);
      }
    }
    std::string bytes = program_test::ReadFile(path);
    damage(&bytes);
    program_test::WriteFile(path, bytes);
    return path;
  }
};

TEST_F(DamagedCaptureTest, PacketsBeforeTheDamageAreShown) {
  // The frame is 14 + 20 + 8 bytes of headers plus the 4 of "data". All records have the same
  // size, so the third begins kRecord bytes before the end of the file.
  const size_t kRecord = 16 + 46;  // header and frame of one packet
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
    std::string reason;
  };
  // Dropping 10 of the last 46 bytes leaves 36. Cutting a whole record and keeping 5 bytes leaves
  // only part of its header. In the third case the captured length is at offset 8 of the record
  // header, lowest byte first, so setting the byte at offset 11 turns 46, or 0x2e, into
  // 0x7f00002e, which is 2130706478.
  const Case kCases[] = {
      {"cut inside the data",
       [](std::string* b) { b->resize(b->size() - 10); },
       "truncated dump file; tried to read 46 captured bytes, only got 36"},
      {"cut inside the header",
       [kRecord](std::string* b) { b->resize(b->size() - kRecord + 5); },
       "truncated dump file; tried to read 16 header bytes, only got 5"},
      {"impossible length",
       [kRecord](std::string* b) {
         (*b)[b->size() - kRecord + 8 + 3] = '\x7f';  // caplen's top byte
       },
       "invalid packet capture length 2130706478, bigger than snaplen of "
       "262144"},
  };
  for (const Case& c : kCases) {
    std::string path = WriteDamaged(c.damage);
    // The same message is expected from all three formats, so the damage is reported independently
    // of how packets are printed.
    std::string expected_err = "analyser: " + path +
                               ": capture cut short after packet 2: " +
                               c.reason + "\n";
    ProcessResult text = Run({"-r", path});
    EXPECT_EQ(text.exit_code, 1) << c.what;
    EXPECT_EQ(SplitLines(text.out).size(), 2u) << c.what << text.out;
    EXPECT_EQ(text.err, expected_err) << c.what;

    ProcessResult json = Run({"-T", "json", "-r", path});
    EXPECT_EQ(json.exit_code, 1) << c.what;
    // The document has to parse although reading failed, so the array must be closed after the
    // second packet. The HTML check below asks the same of the page's closing tag.
    EXPECT_EQ(ParseDocument(json.out).items.size(), 2u) << c.what;
    EXPECT_EQ(json.err, expected_err) << c.what;

    ProcessResult html = Run({"-T", "html", "-r", path});
    EXPECT_EQ(html.exit_code, 1) << c.what;
    EXPECT_EQ(HtmlPacketLines(html.out), 2u) << c.what;
    EXPECT_EQ(html.out.substr(html.out.size() - 8), "</html>\n") << c.what;
    EXPECT_EQ(html.err, expected_err) << c.what;
  }
}

}  // namespace
