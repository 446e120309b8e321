// The HTML report's page as text: its policy, its data block and the
// string table behind it. The page in a browser is tested in
// tests/browser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epan/packet.h"
#include "host/lib/packet.h"
#include "host/program/html_output.h"
#include "host/program/report_strings.h"
#include "tests/support/console_capture.h"
#include "tests/support/json_value.h"

namespace {

using test_support::Between;
using test_support::JsonValue;

// Starts with the characters of a closing tag and includes a zero and 0xff, so the bytes cannot
// pass through the page as plain text or as a C string.
const guint8 kBytes[8] = {'<', '/', 's', 0, 0xff, 1, 2, 3};

// The lines of a data block, which starts with a line end.
std::vector<std::string> Lines(const std::string& block) {
  std::vector<std::string> lines = test_support::SplitLines(block);
  // Drops the first empty line alone. One further down is kept, so a caller that inspects each
  // line will notice it.
  if (!lines.empty() && lines[0].empty()) lines.erase(lines.begin());
  return lines;
}

// A first Find gives -1 and just remembers the text; the second gives it the next free number,
// which it then keeps. Numbers follow the order of coming back, not of first sight: "Version: 4"
// is asked for first but gets 1, because "TTL: 64" returns before it.
TEST(ReportStrings, ATextJoinsTheTableWhenItComesBack) {
  host::ReportStrings strings;
  EXPECT_EQ(strings.Find("Version: 4"), -1);
  EXPECT_EQ(strings.Find("TTL: 64"), -1);
  EXPECT_TRUE(strings.added().empty());
  EXPECT_EQ(strings.Find("TTL: 64"), 0);
  EXPECT_EQ(strings.Find("Version: 4"), 1);
  EXPECT_EQ(strings.Find("TTL: 64"), 0);
  ASSERT_EQ(strings.added().size(), 2u);
  EXPECT_EQ(strings.added()[0], "TTL: 64");
  EXPECT_EQ(strings.added()[1], "Version: 4");
  // Empties the list of entries not yet written out, but leaves the numbers valid.
  strings.ClearAdded();
  EXPECT_EQ(strings.Find("Version: 4"), 1);
  EXPECT_TRUE(strings.added().empty());
  EXPECT_EQ(strings.Find(""), -1);
  EXPECT_EQ(strings.Find(""), 2);

  // One character over the limit: such a text stays out of the table however often it returns, and
  // the size remains 3.
  const std::string long_text(host::ReportStrings::kMaxLength + 1, 'x');
  EXPECT_EQ(strings.Find(long_text), -1);
  EXPECT_EQ(strings.Find(long_text), -1);
  EXPECT_EQ(strings.size(), 3u);
}

TEST(ReportStrings, AFullTableTakesNoMore) {
  host::ReportStrings strings;
  // Each turn uses a new text and asks twice, which adds one entry. The ASSERT also stops the
  // loop, which would otherwise run forever if the table ceased to grow before kMaxEntries.
  for (size_t i = 0; strings.size() < host::ReportStrings::kMaxEntries; ++i) {
    const std::string text = std::to_string(i);
    strings.Find(text);
    ASSERT_GE(strings.Find(text), 0) << text;
  }
  strings.ClearAdded();
  // With the table full, a second sighting is refused like the first, while entries already there
  // are still found.
  EXPECT_EQ(strings.Find("new"), -1);
  EXPECT_EQ(strings.Find("new"), -1);
  EXPECT_EQ(strings.Find("0"), 0);
  EXPECT_TRUE(strings.added().empty());
}

TEST(HtmlEscaped, EveryMarkupCharacterBecomesAReference) {
  std::string out;
  // An ampersand is escaped even where it already begins a reference, so &amp; becomes &amp;amp;
  // and shows as it was written. The two bytes of the UTF-8 letter pass unchanged.
  host::AppendHtmlEscaped("<a href=\"x\" title='y'>&amp;</a> \xc3\xa9", &out);
  EXPECT_EQ(out,
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt; "
            "\xc3\xa9");
}

TEST(CspHash, Sha256InBase64) {
  EXPECT_EQ(host::CspHashSource(""),
            "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(host::CspHashSource("abc"),
            "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

std::string Page(const std::vector<std::vector<std::string>>& packets,
                 host::ReportHeading heading = {"a<b>.pcap", "", 0, 0}) {
  host::HtmlPrinter printer(heading);
  std::string page;
  printer.AppendBegin(&page);
  uint32_t number = 0;
  for (const std::vector<std::string>& labels : packets) {
    host::Packet packet(++number, 0, 0, kBytes, sizeof kBytes, 60, true);
    packet.cinfo()->text[host::kColProtocol] = "UDP";
    packet.cinfo()->text[host::kColInfo] = "</script>";
    gint pos = 0;
    for (const std::string& label : labels) {
      proto_tree_add_text(packet.tree(), packet.frame_tvb(), pos++, 1, "%s",
                          label.c_str());
    }
    printer.AppendPacket(packet, &page);
  }
  printer.AppendEnd(&page);
  return page;
}

TEST(HtmlPage, PolicyAllowsExactlyItsOwnScriptAndStyle) {
  const std::string page = Page({});
  const std::string policy = Between(
      page, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  const std::string script = Between(
      page, "<script>", "</script>", page.find("class=\"block-end\""));
  const std::string style = Between(page, "<style>", "</style>");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  EXPECT_EQ(policy, "default-src 'none'; script-src '" +
                        host::CspHashSource(script) + "'; style-src '" +
                        host::CspHashSource(style) +
                        "'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(policy, host::ReportContentSecurityPolicy());
  EXPECT_NE(page.find("<title>a&lt;b&gt;.pcap - analyser</title>"),
            std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
  EXPECT_EQ(Lines(Between(page, "class=\"packet-data\">", "</script>")).size(),
            0u);
  EXPECT_NE(page.find("<i hidden class=\"block-end\" data-packets=\"0\" "
                      "data-frames=\"0-0\" data-strings=\"0\" "
                      "data-shapes=\"0\"></i>"),
            std::string::npos);
}

// Texts seen again travel as numbers into the table, which the lines
// before them fill; no text can close the data block.
TEST(HtmlPage, PacketsAreLinesOfDataThatNoTextCanEnd) {
  const std::string kHostile =
      "</script><script>alert(1)</script><!-- \xc3\xa9 \xf0\x9d\x84\x9e";
  const std::string page =
      Page({{"Version: 4", kHostile}, {"Version: 4", kHostile, "once"}});
  const std::string data =
      Between(page, "class=\"packet-data\">", "</script>");
  EXPECT_EQ(data.find('<'), std::string::npos) << data;
  for (char c : data) ASSERT_EQ(c & 0x80, 0) << "not ASCII: " << data;
  EXPECT_NE(data.find("\\u00e9 \\ud834\\udd1e"), std::string::npos) << data;
  // Each packet may refer only to the table as the lines before it left it.
  std::vector<std::string> table;
  std::vector<JsonValue> shapes;
  std::vector<JsonValue> packets;
  std::vector<size_t> known;  // table size at each packet
  for (const std::string& line : Lines(data)) {
    ASSERT_TRUE(line[0] == 'S' || line[0] == 'P' || line[0] == 'K') << line;
    const JsonValue value = test_support::ParseJsonOrFail(line.substr(1));
    if (line[0] == 'S') {
      for (const JsonValue& s : value.items) table.push_back(s.text);
    } else if (line[0] == 'K') {
      for (const JsonValue& s : value.items) shapes.push_back(s);
    } else {
      packets.push_back(value);
      known.push_back(table.size());
    }
  }
  ASSERT_EQ(packets.size(), 2u) << data;
  size_t limit = 0;
  auto text = [&table, &limit](const JsonValue& v) {
    if (v.kind == JsonValue::kString) return v.text;
    EXPECT_LT(v.number(), limit);
    return table.at(static_cast<size_t>(v.number()));
  };
  const JsonValue& first = packets[0];
  const JsonValue& second = packets[1];
  for (size_t i = 0; i < 2; ++i) {
    const JsonValue* p = &packets[i];
    limit = known[i];
    ASSERT_EQ(p->items.size(), 9u);
    EXPECT_EQ(text((*p)[4]), "UDP");
    EXPECT_EQ(text((*p)[6]), "</script>");
    ASSERT_EQ((*p)[7].items.size(), 2u);
    EXPECT_EQ(text((*p)[7][0]), "Frame");
    EXPECT_EQ((*p)[7][1].text, "PC9zAP8BAgM=");  // the eight bytes
  }
  EXPECT_EQ(first[0].number(), 1);
  EXPECT_EQ(second[0].number(), 2);
  // Texts, then shape, pos and size, per item; the shape [field, depth,
  // source] is written once, then referred to.
  const JsonValue& items = second[8];
  limit = known[1];
  ASSERT_EQ(items.items.size(), 12u);
  EXPECT_EQ(text(items[0]), "Version: 4");
  EXPECT_EQ(items[0].kind, JsonValue::kNumber);
  EXPECT_EQ(text(items[4]), kHostile);
  EXPECT_EQ(items[4].kind, JsonValue::kNumber);
  EXPECT_EQ(text(items[8]), "once");
  EXPECT_EQ(items[8].kind, JsonValue::kString);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].items.size(), 3u);
  EXPECT_EQ(shapes[0][0].text, "text");  // a text item's field
  EXPECT_EQ(shapes[0][1].number(), 0);
  EXPECT_EQ(shapes[0][2].number(), 0);
  EXPECT_EQ(items[9].number(), 0);
  EXPECT_EQ(items[10].number(), 2);
  EXPECT_EQ(items[11].number(), 1);
  EXPECT_EQ(first[8][4].text, kHostile);
}

// A label with the packet's own frame number is shared as a form with
// U+0001 for the number, once it came back; a longer number that holds
// the frame's digits is no frame number.
TEST(HtmlPage, LabelsWithTheFrameNumberShareOneForm) {
  const std::string page = Page({{"Frame 1: 60 bytes", "Length: 1"},
                                 {"Frame 2: 60 bytes", "Length: 12"},
                                 {"Frame 3: 60 bytes", "Length: 12"}});
  const std::vector<std::string> lines =
      Lines(Between(page, "class=\"packet-data\">", "</script>"));
  std::vector<std::string> table;
  std::vector<JsonValue> packets;
  for (const std::string& line : lines) {
    const JsonValue value = test_support::ParseJsonOrFail(line.substr(1));
    if (line[0] == 'S') {
      for (const JsonValue& text : value.items) table.push_back(text.text);
    } else if (line[0] == 'P') {
      packets.push_back(value);
    }
  }
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0][8][0].text, "Frame 1: 60 bytes");
  EXPECT_EQ(packets[0][8][4].text, "Length: 1");
  const JsonValue& form = packets[1][8][0];
  ASSERT_EQ(form.kind, JsonValue::kArray);
  EXPECT_EQ(table.at(static_cast<size_t>(form[0].number())),
            "Frame \x01: 60 bytes");
  EXPECT_EQ(packets[2][8][0][0].number(), form[0].number());
  EXPECT_EQ(packets[1][8][4].text, "Length: 12");
}

// Past the block size a new block begins between two packets, each
// followed by what it held; past the limit no packet is added, and the
// page ends with the notice.
TEST(HtmlPage, BlocksAndTheCut) {
  std::vector<std::vector<std::string>> packets;
  for (int i = 0; i < 40; ++i) {
    // Texts seen once are written in place.
    packets.push_back({std::string(200, 'x') + std::to_string(i)});
  }
  const std::string whole = Page(packets);
  const std::string blocks = Page(packets, {"b.pcap", "", 0, 2000});
  const auto count = [](const std::string& page, const std::string& what) {
    size_t n = 0;
    for (size_t at = page.find(what); at != std::string::npos;
         at = page.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(whole, "class=\"packet-data\""), 1u);
  EXPECT_GT(count(blocks, "class=\"packet-data\""), 4u);
  EXPECT_EQ(count(blocks, "class=\"packet-data\""),
            count(blocks, "class=\"block-end\""));
  EXPECT_EQ(count(blocks, "\nP["), 40u);
  EXPECT_EQ(blocks.find("id=\"cut\""), std::string::npos);
  EXPECT_NE(blocks.find("data-frames=\"1-"), std::string::npos);

  host::HtmlPrinter printer({"c.pcap", "", whole.size() - 3000, 0});
  std::string page;
  printer.AppendBegin(&page);
  static const guint8 kFrame[8] = {0};
  uint32_t number = 0;
  while (!printer.cut()) {
    host::Packet packet(++number, 0, 0, kFrame, sizeof kFrame, 60, true);
    proto_tree_add_text(packet.tree(), packet.frame_tvb(), 0, 1, "%s",
                        (std::string(200, 'x') + std::to_string(number)).c_str());
    printer.AppendPacket(packet, &page);
    ASSERT_LT(number, 1000u);
  }
  printer.AppendEnd(&page);
  EXPECT_EQ(printer.last_frame(), number - 1);
  EXPECT_EQ(printer.size(), page.size());
  EXPECT_LE(page.size(), whole.size() - 3000);
  EXPECT_EQ(count(page, "\nP["), number - 1);
  EXPECT_NE(page.find("<p id=\"cut\" hidden>Report cut after packet " +
                      std::to_string(number - 1) +
                      " of the capture: the browser cannot hold more; use -Y "
                      "or -c</p>"),
            std::string::npos);
}

}  // namespace
