// Display filters on packets dissected in-process by the built-in
// dissectors: what each expression selects, and the errors of the
// filters that do not compile.
#include "host/filter/display_filter.h"
#include "host/filter/field_lookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/lib/epan.h"
#include "host/lib/packet.h"
#include "tests/support/packet_builder.h"

namespace {

using test_support::Bytes;

// Ethernet from 0a:0b:0c:0d:0e:0f, IPv6 2001:db8::1 -> fe80::2, UDP 53
// -> 5353 with three bytes of payload.
Bytes Ipv6UdpFrame() {
  // Destination MAC 02:00:00:00:00:09, then the source, then EtherType 0x86dd for IPv6. These 14
  // bytes plus 40 of IPv6 header, 8 of UDP header and 3 of payload give the 65 bytes that the
  // frame.len cases count on.
  Bytes frame = {0x02, 0, 0, 0, 0, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
                 0x86, 0xdd};
  // Payload length 11, next header 17 (UDP), hop limit 64, then the two addresses. The 11 covers
  // the UDP header and payload, so it has to change together with the UDP length below if the
  // payload grows.
  const Bytes ipv6 = {0x60, 0, 0, 0, 0, 11, 17, 64,
                      0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 1,
                      0xfe, 0x80, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 2};
  // Port 5353 is 0x14e9 in network byte order. The length field, 11, counts the 8 header bytes as
  // well as "abc".
  const Bytes udp = {0, 53, 0x14, 0xe9, 0, 11, 0, 0, 'a', 'b', 'c'};
  frame.insert(frame.end(), ipv6.begin(), ipv6.end());
  frame.insert(frame.end(), udp.begin(), udp.end());
  return frame;
}

// Frame A: UDP 10.0.0.1:40000 -> 10.0.0.2:5000, 47 bytes. Frame B: a TCP
// SYN 10.0.0.2:80 -> 192.168.1.7:51000, 54 bytes. Frame C: UDP over
// IPv6, 65 bytes. A and B share the builder's MAC addresses,
// 02:00:00:00:00:01 -> 02:00:00:00:00:02.
class DisplayFilterTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GoogleTest may run the suite set-up again in one process, for instance when tests are
    // repeated; the flag keeps EpanInit to a single call. The set-up runs before a fixture is
    // constructed, so lookup_ is built after EpanInit.
    static bool started = false;
    if (!started) host::EpanInit();
    started = true;
  }

  // The order matters: Selected turns the index into the letter, so a new frame belongs at the
  // end, and the filters it passes then need its letter in the table.
  DisplayFilterTest()
      : frames_{test_support::UdpFrame({"10.0.0.1", 40000}, {"10.0.0.2", 5000},
                                       Bytes{'h', 'e', 'l', 'l', 'o'}),
                test_support::TcpFrame({"10.0.0.2", 80}, {"192.168.1.7", 51000},
                                       1, 0, test_support::kSyn, {}),
                Ipv6UdpFrame()} {}

  // The frames, "A" to "C", that the filter passes.
  std::string Selected(const std::string& text) {
    std::string error;
    std::unique_ptr<host::DisplayFilter> filter =
        host::DisplayFilter::Compile(text, lookup_, &error);
    // EXPECT_NE records the failure but does not leave the function, and ASSERT_NE cannot be used
    // in a function that returns a value. Hence the explicit return; "error" equals no expected
    // selection, so the caller's comparison fails too.
    EXPECT_NE(filter, nullptr) << text << ": " << error;
    if (filter == nullptr) return "error";
    // Each call dissects the same frames again with numbers starting from 1. The reset stands
    // outside the loop so that the three frames are handled as one capture.
    host::ResetCaptureState();
    std::string selected;
    for (size_t i = 0; i < frames_.size(); ++i) {
      const Bytes& bytes = frames_[i];
      const guint length = static_cast<guint>(bytes.size());
      host::Packet packet(static_cast<uint32_t>(i + 1), 0, 0, bytes.data(),
                          length, length, true);
      // Dissection has to come before Matches, which looks at the items in the packet's tree.
      host::DissectFrame(&packet, 1);
      if (filter->Matches(packet.root())) {
        // Letters are appended in frame order, so an expected value must be written as "AC", not
        // "CA". Index 2 gives 'C'.
        selected.push_back(static_cast<char>('A' + i));
      }
    }
    return selected;
  }

  // The counterpart of Selected for filters that must be rejected: a filter that compiles is
  // itself a test failure, and the message is handed back for an exact comparison.
  std::string Error(const std::string& text) {
    std::string error;
    std::unique_ptr<host::DisplayFilter> filter =
        host::DisplayFilter::Compile(text, lookup_, &error);
    EXPECT_EQ(filter, nullptr) << text;
    return error;
  }

  std::vector<Bytes> frames_;
  host::FieldLookup lookup_;
};

TEST_F(DisplayFilterTest, ExpressionsSelectTheirFrames) {
  struct Case {
    const char* filter;
    const char* frames;
  };
  const Case kCases[] = {
      // A field alone: is there an item of it.
      {"udp", "AC"}, {"tcp", "B"}, {"ip", "AB"}, {"ipv6", "C"},
      {"frame", "ABC"}, {"data", "AC"}, {"tcp.ack", ""},
      // Numbers, decimal or hex, integers against fractions.
      {"udp.dstport == 5000", "A"}, {"udp.dstport == 0x1388", "A"},
      {"udp.dstport eq 5000", "A"}, {"frame.len > 47", "BC"},
      {"frame.len >= 54", "BC"}, {"frame.len < 0x30", "A"},
      {"frame.len le 54", "AB"}, {"frame.len gt 46.5", "ABC"},
      {"frame.len lt 47.5", "A"}, {"ip.len == 33", "A"},
      {"tcp.flags == 0x002", "B"}, {"udp.srcport ne 53", "AB"},
      // Either direction.
      {"udp.port == 5000", "A"}, {"udp.port == 40000", "A"},
      {"udp.port == 53", "C"}, {"udp.srcport == 5000", ""},
      {"tcp.port == 51000", "B"}, {"ip.addr == 10.0.0.2", "AB"},
      // != is: no item equals; ~= is: some item differs.
      {"udp.port != 5000", "BC"}, {"udp.port ~= 5000", "AC"},
      {"udp.port ~= 53", "AC"}, {"tcp.port != 80", "AC"},
      {"not udp.port == 5000", "BC"},
      // Addresses with prefixes, in order.
      {"ip.src == 10.0.0.0/24", "AB"}, {"ip.dst == 192.168.0.0/16", "B"},
      {"ip.addr == 10.0.0.0/31", "A"}, {"ip.addr == 0.0.0.0/0", "AB"},
      {"ip.src > 10.0.0.1", "B"}, {"ip.src <= 10.0.0.1", "A"},
      {"ip.dst != 10.0.0.2", "BC"}, {"ip.addr ~= 10.0.0.0/8", "B"},
      {"ipv6.addr == 2001:db8::1", "C"}, {"ipv6.dst == fe80::/10", "C"},
      {"ipv6.src == fe80::/10", ""}, {"ipv6.addr == 2001:db9::/32", ""},
      {"ipv6.addr == 2001:0db8:0:0::1/128", "C"},
      {"eth.src == 02:00:00:00:00:01", "AB"},
      {"eth.addr == 0A-0B-0C-0D-0E-0F", "C"},
      {"eth.dst == 02:00:00:00:00:09", "C"}, {"eth.dst == 02:00:00:00:00:01", ""},
      // Strings: equality, order, contains, case-sensitive matches.
      {"eth.src == \"02:00:00:00:00:01\"", "AB"},
      {"eth.src contains \"0e:0f\"", "C"}, {"eth.src matches \"^02:\"", "AB"},
      {"eth.src matches \"^0A\"", ""}, {"eth.src matches \"(?i)^0A\"", "C"},
      {"eth.src > \"02\"", "ABC"}, {"eth.src < \"0a\"", "AB"},
      {"ipv6.src matches \"^2001:db8::\\\\d$\"", "C"},
      {"udp.srcport contains \"53\"", "C"},
      // not binds tightest, then and, then or; words and symbols alike.
      {"udp or tcp and ip.src == 10.0.0.1", "AC"},
      {"(udp or tcp) and ip.src == 10.0.0.1", "A"},
      {"not udp and ip", "B"}, {"!udp || ipv6", "BC"},
      {"not not udp", "AC"}, {"udp && !ipv6", "A"}, {"tcp || ipv6", "BC"},
      {"!(tcp || udp)", ""}, {"udp and ip or tcp", "AB"},
      {"udp and (ip or tcp)", "A"},
      // Blanks only: every packet.
      {"", "ABC"}, {"   ", "ABC"},
      // Octal and hex as the analyser reads them; raw strings.
      {"udp.dstport == 011610", "A"}, {"udp.dstport == 0X1388", "A"},
      {"ipv6.src matches r\"^2001:db8::\\d$\"", "C"},
      // An address of no item is no error; nesting up to the bound.
      {"eth.src == 00:00:00:00:00:00", ""}, {"eth.src != 00:00:00:00:00:00", "ABC"},
      {"ipv6.addr ~= 2001:db8::1", "C"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Selected(c.filter), c.frames) << c.filter;
  }
}

TEST_F(DisplayFilterTest, ErrorsSayWhatAndWhere) {
  struct Case {
    const char* filter;
    const char* error;
  };
  const Case kCases[] = {
      {"nosuch", "unknown field nosuch"},
      {"udp.port == 1 or nosuch.field", "unknown field nosuch.field"},
      {"udp.port ==",
       "syntax error at column 12: expected a value after \"==\", found end "
       "of filter"},
      {"udp.port == 80 80", "syntax error at column 16: unexpected \"80\""},
      {"udp.port == 5 == 6", "syntax error at column 15: unexpected \"==\""},
      {"(udp", "syntax error at column 5: missing \")\" for the \"(\" at column 1"},
      {"((udp) or tcp", "syntax error at column 14: missing \")\" for the \"(\" "
                        "at column 1"},
      {"udp)", "syntax error at column 4: unexpected \")\""},
      {"and udp", "syntax error at column 1: unexpected \"and\""},
      {"udp and", "syntax error at column 8: expected a field, found end of filter"},
      {"udp and or tcp", "syntax error at column 9: unexpected \"or\""},
      {"()", "syntax error at column 2: unexpected \")\""},
      {"== 5", "syntax error at column 1: unexpected \"==\""},
      {"\"udp\"", "syntax error at column 1: unexpected string \"udp\""},
      {"udp.port = 5", "syntax error at column 10: unexpected character \"=\""},
      {"udp.port == 5 @", "syntax error at column 15: unexpected character \"@\""},
      {"eth.src == \"02", "syntax error at column 12: unterminated string"},
      {"eth.src == \"a\\qb\"", "syntax error at column 14: unknown escape \\q in "
                               "string"},
      {"eth.src == \"\\x4\"", "syntax error at column 13: \\x needs two hex "
                              "digits"},
      {"udp.port contains",
       "syntax error at column 18: expected a value after \"contains\", found "
       "end of filter"},
      {"ip.src == 10.0.0.300",
       "syntax error at column 11: \"10.0.0.300\" is not a value of ip.src "
       "(FT_IPv4)"},
      {"ip.src == 10.0.0.0/33",
       "syntax error at column 11: \"10.0.0.0/33\" is not a value of ip.src "
       "(FT_IPv4)"},
      {"ip.src == 2001:db8::1",
       "syntax error at column 11: \"2001:db8::1\" is not a value of ip.src "
       "(FT_IPv4)"},
      {"udp.port == 1x",
       "syntax error at column 13: \"1x\" is not a value of udp.srcport "
       "(FT_UINT16)"},
      {"frame.len > \"long\"",
       "syntax error at column 13: \"long\" is not a value of frame.len "
       "(FT_UINT32)"},
      {"udp == 1", "syntax error at column 8: udp has no value to compare"},
      // Words that are no value of an integer field that is no enum.
      {"ip.proto == udp",
       "syntax error at column 13: \"udp\" is not a value of ip.proto (FT_UINT8)"},
      {"udp.port == http",
       "syntax error at column 13: \"http\" is not a value of udp.srcport "
       "(FT_UINT16)"},
      {"tcp.flags == SYN",
       "syntax error at column 14: \"SYN\" is not a value of tcp.flags (FT_UINT16)"},
      // Integers out of the field's range.
      {"tcp.port == 99999",
       "syntax error at column 13: 99999 is out of range for tcp.srcport "
       "(FT_UINT16: 0 to 65535)"},
      {"tcp.port == -1",
       "syntax error at column 13: -1 is out of range for tcp.srcport (FT_UINT16: "
       "0 to 65535)"},
      // Addresses that do not parse on the fields that hold addresses.
      {"ipv6.src == 2001:db8::/129",
       "syntax error at column 13: \"2001:db8::/129\" is not a value of ipv6.src "
       "(FT_STRING)"},
      {"eth.src == 02:00:00:00:00:01/8",
       "syntax error at column 12: \"02:00:00:00:00:01/8\" is not a value of "
       "eth.src (FT_STRING)"},
      {"eth.src == 02:00:00:00:00:1",
       "syntax error at column 12: \"02:00:00:00:00:1\" is not a value of eth.src "
       "(FT_STRING)"},
      {"ipv6.addr == 10.0.0.1",
       "syntax error at column 14: \"10.0.0.1\" is not a value of ipv6.src "
       "(FT_STRING)"},
      // What the filter's text holds is quoted on one line.
      {"frame.len == \"a\nb\"",
       "syntax error at column 14: \"a\\nb\" is not a value of frame.len (FT_UINT32)"},
      {"R\" /\n\"d ", "syntax error at column 1: unexpected string \" /\\n\""},
      // Columns count characters; a character is quoted whole.
      {"eth.src == \"\xc3\xa9\" @",
       "syntax error at column 16: unexpected character \"@\""},
      {"udp.port == 5 \xc3\xa9", "syntax error at column 15: unexpected character "
                                 "\"\xc3\xa9\""},
      {"udp.port == 5 \xff", "syntax error at column 15: unexpected character "
                            "\"\\xff\""},
      {"eth.src == \"\xe2\x82\xac\\q\"",
       "syntax error at column 14: unknown escape \\q in string"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Error(c.filter), c.error) << c.filter;
  }
  // Nesting is bounded, so no text can exhaust the stack.
  const std::string deep(12000, '(');
  EXPECT_EQ(Error(deep + "udp" + std::string(12000, ')')),
            "syntax error at column 257: nested too deeply");
  EXPECT_EQ(Error(std::string(29000, '!') + "udp"),
            "syntax error at column 257: nested too deeply");
  EXPECT_EQ(Error(std::string(200, '!') + std::string(100, '(') + "udp"),
            "syntax error at column 257: nested too deeply");
  EXPECT_EQ(Selected(std::string(128, '!') + std::string(128, '(') + "udp" +
                     std::string(128, ')')),
            "AC");
  EXPECT_EQ(Error("eth.src matches \"[\"").rfind(
                "syntax error at column 17: invalid regular expression: ", 0),
            0u)
      << Error("eth.src matches \"[\"");
}

// A name registered twice with different types, as the plug-in does
// for a field name that two message types use: each registration reads
// the literal as its own type, and items of both count.
class SharedNameTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Guards against a second registration when the suite is set up again in the same process,
    // which would add further fields of the same name.
    static bool registered = false;
    if (registered) return;
    registered = true;
    // Static so that the array outlives this function, as is usual for epan registration tables.
    // Both entries share the filter name "shared" and differ in type and in the variable that
    // receives the field id.
    static hf_register_info hf[] = {
        {&hf_number_, {"Shared", "shared", FT_UINT32, BASE_DEC, nullptr, 0,
                       nullptr, HFILL}},
        {&hf_text_, {"Shared", "shared", FT_STRING, BASE_NONE, nullptr, 0,
                     nullptr, HFILL}},
    };
    // The protocol comes first because its id is needed to register the fields under it.
    const int proto = proto_register_protocol("Shared names", "SHARED",
                                              "sharedtest");
    proto_register_field_array(proto, hf, G_N_ELEMENTS(hf));
  }

  // Whether the filter passes a packet with a number item and a text
  // item of the name.
  bool Passes(const std::string& text, guint32 number, const char* string) {
    // Built on each call, and so after the suite set-up has registered both fields.
    const host::FieldLookup lookup;
    std::string error;
    std::unique_ptr<host::DisplayFilter> filter =
        host::DisplayFilter::Compile(text, lookup, &error);
    EXPECT_NE(filter, nullptr) << text << ": " << error;
    if (filter == nullptr) return false;
    // Nothing is dissected here. The bytes only give the items a range to cover; their values come
    // from the arguments of the two add calls.
    const guint8 bytes[4] = {0, 0, 0, 0};
    host::Packet packet(1, 0, 0, bytes, 4, 4, true);
    proto_tree_add_uint(packet.tree(), hf_number_, packet.frame_tvb(), 0, 4,
                        number);
    proto_tree_add_string(packet.tree(), hf_text_, packet.frame_tvb(), 0, 4,
                          string);
    return filter->Matches(packet.root());
  }

  static int hf_number_;
  static int hf_text_;
};

// -1 marks a field that is not registered yet; registration stores the real id through the
// pointers in the hf table.
int SharedNameTest::hf_number_ = -1;
int SharedNameTest::hf_text_ = -1;

TEST_F(SharedNameTest, EachFieldReadsTheLiteralAsItsType) {
  struct Case {
    const char* filter;
    guint32 number;
    const char* text;
    bool passes;
  };
  // A literal need not suit both types: "x" is no number, yet the filter compiles because the
  // string field can read it. With number 7 and text "5", the quoted "5" matches the text item;
  // with 5 and "y" it matches the number. In the last row the two comparisons are met by different
  // items, 5 > 4 by the number and "x" < "y" by the text.
  const Case kCases[] = {
      {"shared == 5", 5, "x", true},
      {"shared == 6", 5, "x", false},
      {"shared == \"x\"", 5, "x", true},
      // "5" is a number to one field and a string to the other.
      {"shared == \"5\"", 7, "5", true},
      {"shared == \"5\"", 5, "y", true},
      {"shared contains \"ab\"", 1, "cabd", true},
      {"shared != 5", 5, "x", false},
      {"shared != 5", 6, "x", true},
      // ~=: some item of either field differs.
      {"shared ~= 5", 5, "5", false},
      {"shared ~= 5", 5, "6", true},
      {"shared ~= 5", 6, "5", true},
      {"shared > 4 and shared < \"y\"", 5, "x", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Passes(c.filter, c.number, c.text), c.passes)
        << c.filter << " on " << c.number << " and " << c.text;
  }
}

}  // namespace
