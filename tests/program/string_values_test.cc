// String and bytes values with zero bytes, and one of 200 KB that starts
// with one, through every output of the program: shown whole by the one
// escaping rule, labels cut at the limit, values and filters whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/program/json_output.h"
#include "tests/support/console_capture.h"
#include "tests/support/json_value.h"
#include "tests/support/packet_builder.h"

namespace {

using test_support::Bytes;
using test_support::JsonValue;
using test_support::ProcessResult;

// A Heartbeat (examples/config, port 7401) whose depot is these bytes.
Bytes Heartbeat(const std::string& depot) {
  Bytes message = {0x0a};  // field 1, length-delimited
  const Bytes length = test_support::Varint(depot.size());
  message.insert(message.end(), length.begin(), length.end());
  message.insert(message.end(), depot.begin(), depot.end());
  return message;
}

// The start of a DER signature: a zero byte after four.
const std::string kSignature("0E\x02!\x00\xde" "CD", 8);
const std::string kSignatureShown = "0E\\x02!\\x00\\xdeCD";

// 200 KB that start with a zero byte and end in "CD".
std::string BigValue() {
  std::string value(200 * 1024, 'A');
  value[0] = '\0';
  value[value.size() - 2] = 'C';
  value[value.size() - 1] = 'D';
  return value;
}

std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out;
}

class StringValuesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<Bytes> frames;
    frames.push_back(test_support::UdpFrame({"10.0.0.1", 40000},
                                            {"10.0.0.2", 7401},
                                            Heartbeat(kSignature)));
    // The big one over TCP (the binding's port is bound for both), in
    // segments an IPv4 packet holds.
    test_support::TcpConversation tcp({"10.0.0.1", 40001}, {"10.0.0.2", 7401});
    for (const Bytes& frame : tcp.Handshake()) frames.push_back(frame);
    const Bytes stream = test_support::LengthPrefixed(Heartbeat(BigValue()));
    for (size_t at = 0; at < stream.size(); at += 60000) {
      const size_t end = std::min(stream.size(), at + 60000);
      frames.push_back(tcp.ClientSends(Bytes(stream.begin() + at,
                                             stream.begin() + end)));
    }
    big_frame_ = static_cast<int>(frames.size());
    capture_ = dir_.path() + "/values.pcap";
    test_support::PcapWriter writer(capture_);
    for (const Bytes& frame : frames) writer.Write(frame, 1700000000, 0);
  }

  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-r", capture_});
    const std::string config = test_support::SourceDir() + "/examples/config";
    ProcessResult r = test_support::RunAnalyserProgram(config, config, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
  }

  // depot's label in the big frame: 239 characters and an ellipsis.
  static std::string BigLabel() {
    return "depot: \\x00" + std::string(239 - 11, 'A') + "\xe2\x80\xa6";
  }

  test_support::TempDir dir_;
  std::string capture_;
  int big_frame_ = 0;
};

TEST_F(StringValuesTest, VerboseShowsEveryByteAndCutsLongLabels) {
  const ProcessResult r = Run({"-V"});
  EXPECT_NE(r.out.find("\nHeartbeat\n    depot: " + kSignatureShown + "\n"),
            std::string::npos)
      << r.out.substr(0, 4000);
  EXPECT_NE(r.out.find("\nHeartbeat\n    " + BigLabel() + "\n"),
            std::string::npos);
  // No line is longer than the limit (and its indentation).
  for (const std::string& line : test_support::SplitLines(r.out)) {
    if (line.compare(0, 4, "    ") == 0 && line.find("depot") != std::string::npos) {
      EXPECT_LE(line.size(), 4 + 239 + 3u);
    }
  }
}

TEST_F(StringValuesTest, JsonHasTheWholeValueAndShowAndACutText) {
  const ProcessResult r = Run({"-T", "json"});
  const JsonValue packets = test_support::ParseJsonOrFail(r.out);
  std::vector<const JsonValue*> depots;
  for (const JsonValue& packet : packets.items) {
    for (const JsonValue& item : packet["tree"].items) {
      if (item["field"].text != "Heartbeat") continue;
      for (const JsonValue& child : item["children"].items) {
        if (child["field"].text == "depot") depots.push_back(&child);
      }
    }
  }
  ASSERT_EQ(depots.size(), 2u);
  const JsonValue& small = *depots[0];
  EXPECT_EQ(small["text"].text, "depot: " + kSignatureShown);
  EXPECT_EQ(small["show"].text, kSignatureShown);
  // JSON's own escapes, and the stray byte 0xde as U+00DE.
  EXPECT_EQ(small["value"].text, std::string("0E\x02!\x00\xc3\x9e" "CD", 9));
  const JsonValue& big = *depots[1];
  EXPECT_EQ(big["text"].text, BigLabel());
  EXPECT_EQ(big["show"].text, Escaped(BigValue()));
  EXPECT_EQ(big["value"].text, BigValue());
  EXPECT_EQ(big["size"].number(), 1 + 3 + 200 * 1024);
}

TEST_F(StringValuesTest, FieldsAndFiltersSeeTheWholeValue) {
  const ProcessResult fields =
      Run({"-Y", "depot", "-T", "fields", "-e", "frame.number", "-e", "depot"});
  EXPECT_EQ(fields.out, "1\t" + kSignatureShown + "\n" +
                            std::to_string(big_frame_) + "\t" +
                            Escaped(BigValue()) + "\n");
  struct Case {
    std::string filter;
    std::string frames;
  };
  const Case kCases[] = {
      {"depot contains \"CD\"", "1\n" + std::to_string(big_frame_) + "\n"},
      {"depot contains \"\\x00\\xde\"", "1\n"},
      {"depot == \"0E\\x02!\\x00\\xdeCD\"", "1\n"},
      {"depot matches \"CD$\"", "1\n" + std::to_string(big_frame_) + "\n"},
      {"depot contains \"AAAAAC\"", std::to_string(big_frame_) + "\n"},
  };
  for (const Case& c : kCases) {
    const ProcessResult r =
        Run({"-Y", c.filter, "-T", "fields", "-e", "frame.number"});
    EXPECT_EQ(r.out, c.frames) << c.filter;
  }
}

TEST_F(StringValuesTest, HtmlPageShowsTheLabelsOfTheText) {
  const ProcessResult r = Run({"-T", "html"});
  for (const std::string& label :
       {"depot: " + kSignatureShown, BigLabel()}) {
    std::string json;
    host::AppendJsonString(label, &json);
    // The page's data is ASCII: the ellipsis of a cut label as \u2026.
    for (size_t at; (at = json.find("\xe2\x80\xa6")) != std::string::npos;) {
      json.replace(at, 3, "\\u2026");
    }
    EXPECT_NE(r.out.find(json), std::string::npos) << json;
  }
  // The page holds no text of the long value beyond its label.
  EXPECT_EQ(r.out.find(std::string(300, 'A')), std::string::npos);
}

}  // namespace
