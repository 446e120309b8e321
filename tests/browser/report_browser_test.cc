// The HTML report (-T html) opened in headless chromium: the packet
// list, the tree, the bytes and how selections move between them, and
// that nothing a capture holds can run or load in the page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "epan/packet.h"
#include "host/lib/packet.h"
#include "host/program/html_output.h"
#include "tests/browser/browser.h"
#include "tests/support/json_value.h"
#include "tests/support/packet_builder.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using browser_test::Session;
using browser_test::Steps;
using test_support::Bytes;
using test_support::Endpoint;
using test_support::JsonValue;
using test_support::Varint;

const Endpoint kClient{"10.0.0.1", 40000};
const Endpoint kNotes{"10.0.0.2", 9000};

// What the page shows, as one string each.
const char kHighlighted[] =
    "Array.from(document.querySelectorAll("
    "'[data-offset][aria-selected=\"true\"]'))"
    ".map(e => e.dataset.source + ':' + e.dataset.offset).join(' ')";
const char kSelectedItems[] =
    "Array.from(document.querySelectorAll("
    "'[role=\"treeitem\"][aria-selected=\"true\"]'))"
    ".map(e => e.querySelector('.label').textContent).join('|')";
const char kShownPanels[] =
    "Array.from(document.querySelectorAll('[role=\"tabpanel\"]'))"
    ".filter(p => !p.hidden).map(p => p.id).join(' ')";
const char kSelectedRows[] =
    "Array.from(document.querySelectorAll("
    "'[data-frame][aria-selected=\"true\"]'))"
    ".map(e => e.dataset.frame).join(' ')";
const char kFirstItem[] =
    "document.querySelector('[role=\"treeitem\"] .label').textContent";

// "s:pos s:pos+1 ..." for the bytes of an item.
std::string Range(int source, int pos, int size) {
  std::string out;
  for (int o = pos; o < pos + size; ++o) {
    if (!out.empty()) out += ' ';
    out += std::to_string(source) + ":" + std::to_string(o);
  }
  return out;
}

// A length-delimited field of the message below.
Bytes Field(int number, const Bytes& content) {
  Bytes out = Varint(static_cast<uint64_t>(number) << 3 | 2);
  Bytes length = Varint(content.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// A Note: its text, then mids Mid messages of one Inner each.
Bytes Note(const std::string& text, int mids) {
  Bytes note = Field(1, Bytes(text.begin(), text.end()));
  for (int i = 0; i < mids; ++i) {
    const Bytes mid = Field(1, {0x08, static_cast<uint8_t>(i)});
    const Bytes field = Field(2, mid);
    note.insert(note.end(), field.begin(), field.end());
  }
  return note;
}

// Items in tree order, as the report numbers them.
void Flatten(const JsonValue& items, std::vector<const JsonValue*>* out) {
  for (const JsonValue& item : items.items) {
    out->push_back(&item);
    Flatten(item["children"], out);
  }
}

class ReportBrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = browser_test::WhyNoBrowser();
    if (!why.empty()) GTEST_SKIP() << why << ": browser tests skipped";
    examples_ = test_support::SourceDir() + "/examples";
    notes_config_ = dir_.path() + "/config";
    dir_.WriteFile("config/protobuf/note.proto",
                   "syntax = \"proto2\";\n"
                   "package notes;\n"
                   "message Inner { optional uint32 v = 1; }\n"
                   "message Mid { optional Inner inner = 1; }\n"
                   "message Note { optional string text = 1;\n"
                   "               repeated Mid mids = 2; }\n");
    dir_.WriteFile("config/protobuf/note.conf",
                   "name = Note\nproto_file = note.proto\nport = 9000\n");
  }

  std::string Analyse(const std::string& capture, const std::string& config,
                      const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-r", capture};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::ProcessResult r =
        test_support::RunAnalyserProgram(config, config, argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // The report of capture, in a file of the scratch directory.
  std::string Report(const std::string& capture, const std::string& config) {
    const std::string path = dir_.path() + "/report" +
                             std::to_string(++reports_) + ".html";
    std::ofstream(path) << Analyse(capture, config, {"-T", "html"});
    return path;
  }

  JsonValue Json(const std::string& capture, const std::string& config) {
    return test_support::ParseJsonOrFail(
        Analyse(capture, config, {"-T", "json"}));
  }

  std::string SuiteCapture() const { return examples_ + "/capture.pcap"; }
  std::string SuiteConfig() const { return examples_ + "/config"; }

  // Runs the steps; the page must have said and asked for nothing.
  Session Run(const Steps& steps) {
    Session session = browser_test::Drive(steps, dir_.path());
    EXPECT_TRUE(session.ok) << session.failure << "\n" << steps.Json();
    if (!session.ok) return session;
    for (const char* quiet : {"console", "errors", "requests"}) {
      EXPECT_EQ(session.out[quiet].items.size(), 0u)
          << quiet << ": "
          << (session.out[quiet].items.empty()
                  ? ""
                  : session.out[quiet].items[0].text);
    }
    return session;
  }

  // A capture of one UDP datagram per note.
  std::string NoteCapture(const std::string& name,
                          const std::vector<Bytes>& notes) {
    const std::string path = dir_.path() + "/" + name;
    test_support::PcapWriter writer(path);
    for (const Bytes& note : notes) {
      writer.Write(test_support::UdpFrame(kClient, kNotes, note));
    }
    return path;
  }

  test_support::TempDir dir_;
  std::string examples_;
  std::string notes_config_;
  int reports_ = 0;
};

TEST_F(ReportBrowserTest, SuiteCaptureHasARowPerPacketAndKeysMoveTheSelection) {
  const JsonValue doc = Json(SuiteCapture(), SuiteConfig());
  ASSERT_GT(doc.items.size(), 2u);
  Steps steps;
  steps.Open(Report(SuiteCapture(), SuiteConfig()));
  const size_t rows = steps.Eval("document.querySelectorAll('[data-frame]').length");
  const size_t count = steps.Eval(
      "document.querySelector('[role=\"listbox\"]').dataset.count");
  const size_t columns = steps.Eval(
      "Array.from(document.querySelectorAll('[data-frame=\"4\"] > span'))"
      ".filter((s, i) => i !== 1).map(s => s.textContent).join('|')");
  const size_t first = steps.Eval(kSelectedRows);
  steps.Click("[data-frame=\"2\"]");
  steps.Press("ArrowDown");
  const size_t down = steps.Eval(kSelectedRows);
  const size_t tree = steps.Eval(kFirstItem);
  const size_t as_text = steps.Eval(
      "Array.from(document.querySelectorAll('[role=\"treeitem\"]')).map(e =>"
      " ' '.repeat(4 * (e.getAttribute('aria-level') - 1)) +"
      " e.querySelector('.label').textContent + '\\n').join('')");
  steps.Press("ArrowUp");
  steps.Press("ArrowUp");
  const size_t up = steps.Eval(kSelectedRows);
  const size_t end_key = (steps.Press("End"), steps.Eval(kSelectedRows));
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);

  EXPECT_EQ(s.result(rows).number(), doc.items.size());
  EXPECT_EQ(s.result(count).text, std::to_string(doc.items.size()));
  const JsonValue& c = doc[3]["columns"];
  EXPECT_EQ(s.result(columns).text,
            "4|" + c["source"].text + "|" + c["destination"].text + "|" +
                c["protocol"].text + "|" + c["length"].text + "|" +
                c["info"].text);
  EXPECT_EQ(s.result(first).text, "1");
  EXPECT_EQ(s.result(down).text, "3");
  EXPECT_EQ(s.result(tree).text.compare(0, 8, "Frame 3:"), 0)
      << s.result(tree).text;
  // The tree as -V shows frame 3: the packets' trees end in a blank line.
  const std::string verbose = Analyse(SuiteCapture(), SuiteConfig(), {"-V", "-c", "3"});
  const size_t third = verbose.rfind("\n\n", verbose.size() - 3);
  ASSERT_NE(third, std::string::npos);
  EXPECT_EQ(s.result(as_text).text + "\n", verbose.substr(third + 2));
  EXPECT_EQ(s.result(up).text, "1");
  EXPECT_EQ(s.result(end_key).text, std::to_string(doc.items.size()));
}

// -Y leaves the packets it passes, under their own frame numbers.
TEST_F(ReportBrowserTest, DisplayFilterKeepsFrameNumbers) {
  const std::string page = dir_.path() + "/udp.html";
  std::ofstream(page) << Analyse(SuiteCapture(), SuiteConfig(),
                                 {"-T", "html", "-Y", "udp"});
  Steps steps;
  steps.Open(page);
  const size_t frames = steps.Eval(
      "Array.from(document.querySelectorAll('[data-frame]'))"
      ".map(r => r.dataset.frame).join(' ')");
  steps.Click("[data-frame=\"8\"]");
  steps.Press("End");
  const size_t last = steps.Eval(kSelectedRows);
  const size_t tree = steps.Eval(kFirstItem);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.result(frames).text, "8 15");
  EXPECT_EQ(s.result(last).text, "15");
  EXPECT_EQ(s.result(tree).text.compare(0, 9, "Frame 15:"), 0)
      << s.result(tree).text;
}

// Frame 11 of the suite capture ends a message that began in frame 9:
// its items lie on the frame and on the reassembled buffer.
TEST_F(ReportBrowserTest, SelectingAnItemHighlightsExactlyItsBytes) {
  const JsonValue doc = Json(SuiteCapture(), SuiteConfig());
  ASSERT_GE(doc.items.size(), 11u);
  std::vector<const JsonValue*> items;
  Flatten(doc[10]["tree"], &items);
  struct Case {
    const char* text;
    int source;
  };
  const Case kCases[] = {
      {"unit: kPa", 1},
      {"Source Port: 47178", 0},
      {"readings[0]", 1},
      {"Ethernet II, Src: 00:00:00:00:00:00, Dst: 00:00:00:00:00:00", 0},
  };
  Steps steps;
  steps.Open(Report(SuiteCapture(), SuiteConfig()));
  steps.Click("[data-frame=\"11\"]");
  struct Look {
    const char* text;
    std::string bytes, place;  // as expected
    size_t highlighted, selected, panels, shown_place;
  };
  std::vector<Look> looks;
  for (const Case& c : kCases) {
    size_t k = 0;
    while (k < items.size() && (*items[k])["text"].text != c.text) ++k;
    ASSERT_LT(k, items.size()) << c.text;
    const JsonValue& item = *items[k];
    ASSERT_EQ(item["source"].number(), c.source) << c.text;
    ASSERT_GT(item["size"].number(), 0) << c.text;
    const std::string row = "#item-" + std::to_string(k);
    steps.Click(row + " .label");
    Look look;
    look.text = c.text;
    look.bytes = Range(c.source, static_cast<int>(item["pos"].number()),
                       static_cast<int>(item["size"].number()));
    look.place = std::to_string(c.source) + " " + item["pos"].text + " " +
                 item["size"].text;
    look.highlighted = steps.Eval(kHighlighted);
    look.selected = steps.Eval(kSelectedItems);
    look.panels = steps.Eval(kShownPanels);
    look.shown_place = steps.Eval(
        "(e => [e.dataset.source, e.dataset.pos, e.dataset.size].join(' '))"
        "(document.querySelector('" + row + "'))");
    looks.push_back(look);
  }
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  for (const Look& look : looks) {
    EXPECT_EQ(s.result(look.highlighted).text, look.bytes) << look.text;
    EXPECT_EQ(s.result(look.selected).text, look.text);
    EXPECT_EQ(s.result(look.panels).text, "source-" + look.place.substr(0, 1))
        << look.text;
    EXPECT_EQ(s.result(look.shown_place).text, look.place) << look.text;
  }
}

TEST_F(ReportBrowserTest, ClickingAByteSelectsTheDeepestSmallestFirstItem) {
  struct Case {
    int source, offset;
    bool ascii;
    const char* item;
  };
  const Case kCases[] = {
      {0, 0, false, "Destination: 00:00:00:00:00:00"},
      {0, 14, false, "Version: 4"},   // as deep and as small: the first
      {0, 20, false, "Flags: 0x02"},  // the smaller of two
      {0, 46, true, "Header Length: 32"},
      {1, 0, false, "protobuf , Length 29"},
      {1, 17, false, "readings[0]"},  // its tag, outside its fields
      {1, 25, true, "unit: kPa"},
      {0, 35, false, "Source Port: 47178"},  // back to the frame's tab
  };
  Steps steps;
  steps.Open(Report(SuiteCapture(), SuiteConfig()));
  steps.Click("[data-frame=\"11\"]");
  std::vector<size_t> selected;
  for (const Case& c : kCases) {
    steps.Click("#tab-" + std::to_string(c.source));
    const std::string offset = std::to_string(c.offset);
    steps.Click("#source-" + std::to_string(c.source) +
                (c.ascii ? " [data-char-offset=\"" + offset + "\"]"
                         : " [data-offset=\"" + offset + "\"]"));
    selected.push_back(steps.Eval(kSelectedItems));
  }
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  for (size_t i = 0; i < selected.size(); ++i) {
    EXPECT_EQ(s.result(selected[i]).text, kCases[i].item)
        << "source " << kCases[i].source << " offset " << kCases[i].offset;
  }
}

TEST_F(ReportBrowserTest, ReassembledDataHasATabOfItsOwn) {
  const std::string dump = Analyse(SuiteCapture(), SuiteConfig(), {"-x", "-c", "11"});
  const size_t heading = dump.rfind("Reassembled TCP (33 bytes):\n");
  ASSERT_NE(heading, std::string::npos) << dump;
  // The hex columns of the dump's lines, as the grid shows them.
  std::string expected;
  std::istringstream lines(dump.substr(heading + 28));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    std::istringstream hex(line.substr(6, 49));
    for (std::string byte; hex >> byte;) expected += (expected.empty() ? "" : " ") + byte;
  }

  Steps steps;
  steps.Open(Report(SuiteCapture(), SuiteConfig()));
  const size_t single = steps.Eval("document.querySelectorAll('[role=\"tab\"]').length");
  steps.Click("[data-frame=\"11\"]");
  const size_t tabs = steps.Eval(
      "Array.from(document.querySelectorAll('[role=\"tab\"]'))"
      ".map(t => t.textContent + '=' + t.getAttribute('aria-selected')).join('|')");
  steps.Click("#tab-1");
  const size_t panels = steps.Eval(kShownPanels);
  const size_t selected = steps.Eval(
      "document.querySelector('[role=\"tab\"][aria-selected=\"true\"]').id");
  const size_t cells = steps.Eval(
      "Array.from(document.querySelectorAll('#source-1 [role=\"gridcell\"]'))"
      ".map(c => c.textContent).join(' ')");
  const size_t places = steps.Eval(
      "Array.from(document.querySelectorAll('#source-1 [role=\"gridcell\"]'))"
      ".every((c, i) => c.dataset.source === '1' && c.dataset.offset === String(i))");
  steps.Press("ArrowRight");  // from the last tab round to the first
  const size_t by_key = steps.Eval(
      "document.activeElement.id + ' ' + document.querySelector("
      "'[role=\"tab\"][aria-selected=\"true\"]').id + ' ' + "
      "document.getElementById('source-1').hidden");
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.result(single).number(), 0);  // frame 1 has one source
  EXPECT_EQ(s.result(by_key).text, "tab-0 tab-0 true");
  EXPECT_EQ(s.result(tabs).text,
            "Frame (97 bytes)=true|Reassembled TCP (33 bytes)=false");
  EXPECT_EQ(s.result(panels).text, "source-1");
  EXPECT_EQ(s.result(selected).text, "tab-1");
  EXPECT_EQ(s.result(cells).text, expected);
  EXPECT_TRUE(s.result(places).boolean);
}

// Capture texts are data: a string field, and the file name, holding
// markup and script stay text, and the page neither runs nor loads
// anything of theirs.
TEST_F(ReportBrowserTest, CaptureTextIsNeverMarkup) {
  const std::string kScript =
      "</script><script>window.pwned = 1; document.title = 'pwned'</script>";
  const std::string kImage = "<img src=x onerror=\"window.pwned = 2\">";
  const std::string kComment = "<!--<script>window.pwned = 3</script>";
  const std::string capture = NoteCapture(
      "<img src=y onerror=alert(1)>.pcap",
      {Note(kScript, 0), Note(kImage, 0), Note(kComment, 0)});
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  const size_t title = steps.Eval("document.title");
  const size_t heading = steps.Eval("document.querySelector('h1').textContent");
  std::vector<size_t> labels;
  for (int frame = 1; frame <= 3; ++frame) {
    steps.Click("[data-frame=\"" + std::to_string(frame) + "\"]");
    labels.push_back(steps.Eval(
        "Array.from(document.querySelectorAll('[role=\"treeitem\"] .label'))"
        ".map(l => l.textContent).filter(t => t.startsWith('text: '))[0]"));
  }
  const size_t pwned = steps.Eval("String(window.pwned)");
  const size_t elements = steps.Eval(
      "document.querySelectorAll('img, iframe, object, embed, link, "
      "style:not(head > style)').length + ' ' + "
      "document.querySelectorAll('script').length");
  const size_t policy = steps.Eval(
      "document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]')"
      ".content");
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  const std::string name = "<img src=y onerror=alert(1)>.pcap";
  EXPECT_EQ(s.result(title).text, name + " - analyser");
  EXPECT_EQ(s.result(heading).text, name);
  EXPECT_EQ(s.result(labels[0]).text, "text: " + kScript);
  EXPECT_EQ(s.result(labels[1]).text, "text: " + kImage);
  EXPECT_EQ(s.result(labels[2]).text, "text: " + kComment);
  EXPECT_EQ(s.result(pwned).text, "undefined");
  EXPECT_EQ(s.result(elements).text, "0 2");  // the data and the viewer
  const std::string csp = s.result(policy).text;
  EXPECT_EQ(csp.find("default-src 'none'"), 0u) << csp;
  EXPECT_NE(csp.find("script-src 'sha256-"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
}

// Past 200 items in a packet, items from the third level down that have
// children start closed; a byte inside one still finds its item.
TEST_F(ReportBrowserTest, LargePacketsOpenWithDeepItemsClosed) {
  const std::string capture =
      NoteCapture("notes.pcap", {Note("big", 70), Note("small", 40)});
  const JsonValue doc = Json(capture, notes_config_);
  ASSERT_EQ(doc.items.size(), 2u);
  std::vector<const JsonValue*> big, small;
  Flatten(doc[0]["tree"], &big);
  Flatten(doc[1]["tree"], &small);
  ASSERT_GT(big.size(), 200u);
  ASSERT_LE(small.size(), 200u);
  // The inner message of the last Mid of the big note, and its value.
  size_t inner = big.size() - 2;
  ASSERT_EQ((*big[inner])["children"].items.size(), 1u);
  const JsonValue& value = *big[inner + 1];

  const char kOpenByLevel[] =
      "(() => { const open = {}; document.querySelectorAll("
      "'[role=\"treeitem\"][aria-expanded]').forEach(e => {"
      " const l = e.getAttribute('aria-level');"
      " open[l] = (open[l] || '') + (e.getAttribute('aria-expanded') === "
      "'true' ? 'o' : 'c'); });"
      " return Object.keys(open).sort().map(l => l + ':' + "
      "[...new Set(open[l])].join('')).join(' '); })()";
  const char kRows[] = "document.querySelectorAll('[role=\"treeitem\"]').length";
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  const size_t big_open = steps.Eval(kOpenByLevel);
  const size_t big_rows = steps.Eval(kRows);
  const std::string row = "#item-" + std::to_string(inner);
  steps.Click(row + " .twisty");
  const size_t opened = steps.Eval(kRows);
  steps.Click(row + " .twisty");
  const size_t closed = steps.Eval(kRows);
  steps.Click("#source-0 [data-offset=\"" + value["pos"].text + "\"]");
  const size_t found = steps.Eval(kSelectedItems);
  const size_t found_row = steps.Eval(
      "document.querySelector('[role=\"treeitem\"][aria-selected=\"true\"]').id");
  const size_t lit = steps.Eval(kHighlighted);
  steps.Click("[data-frame=\"2\"]");
  const size_t small_open = steps.Eval(kOpenByLevel);
  const size_t small_rows = steps.Eval(kRows);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.result(big_open).text, "1:o 2:o 3:c");
  const double shown = s.result(big_rows).number();
  EXPECT_LT(shown, big.size());
  EXPECT_EQ(s.result(opened).number(), shown + 1);
  EXPECT_EQ(s.result(closed).number(), shown);
  EXPECT_EQ(s.result(found).text, value["text"].text);
  EXPECT_EQ(s.result(found_row).text, "item-" + std::to_string(inner + 1));
  EXPECT_EQ(s.result(lit).text,
            Range(0, static_cast<int>(value["pos"].number()),
                  static_cast<int>(value["size"].number())));
  EXPECT_EQ(s.result(small_open).text, "1:o 2:o 3:o");
  EXPECT_EQ(s.result(small_rows).number(), small.size());
}

// Past 16 KiB a data source's grid holds the lines in view; selecting
// an item brings its first byte into view, scrolling brings the rest.
TEST_F(ReportBrowserTest, LargeSourcesShowTheLinesInView) {
  const std::string capture =
      NoteCapture("long.pcap", {Note(std::string(20000, 'a'), 1)});
  const JsonValue doc = Json(capture, notes_config_);
  ASSERT_EQ(doc.items.size(), 1u);
  std::vector<const JsonValue*> items;
  Flatten(doc[0]["tree"], &items);
  size_t text = 0;
  while (text < items.size() &&
         (*items[text])["text"].text.compare(0, 6, "text: ") != 0) {
    ++text;
  }
  ASSERT_LT(text, items.size());
  const JsonValue& field = *items[text];
  const JsonValue& last = *items.back();  // ends the datagram
  const int length = static_cast<int>(doc[0]["sources"][0]["length"].number());
  ASSERT_EQ(last["pos"].number() + last["size"].number(), length);

  const char kCells[] = "document.querySelectorAll('#source-0 [data-offset]').length";
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  const size_t cells = steps.Eval(kCells);
  steps.Click("#item-" + std::to_string(text) + " .label");
  const size_t first_lit = steps.Eval(
      "(c => c && c.dataset.offset)(document.querySelector("
      "'[data-offset][aria-selected=\"true\"]'))");
  steps.Eval("(p => { p.scrollTop = p.scrollHeight; })"
             "(document.getElementById('source-0'))");
  steps.Click("#source-0 [data-offset=\"" + std::to_string(length - 1) + "\"]");
  const size_t found = steps.Eval(kSelectedItems);
  const size_t still_few = steps.Eval(kCells);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_GT(s.result(cells).number(), 0);
  EXPECT_LT(s.result(cells).number(), 4000);
  EXPECT_EQ(s.result(first_lit).text, field["pos"].text);
  EXPECT_EQ(s.result(found).text, last["text"].text);
  EXPECT_LT(s.result(still_few).number(), 4000);
}

// Up to 1 000 packets every row is in the page; beyond, the list holds
// the rows in view and says how many there are.
TEST_F(ReportBrowserTest, LongCapturesGetAVirtualList) {
  struct Case {
    int packets;
    bool every_row;
  };
  for (const Case& c : {Case{1000, true}, Case{2500, false}}) {
    SCOPED_TRACE(c.packets);
    std::vector<Bytes> notes;
    for (int i = 0; i < c.packets; ++i) notes.push_back(Note("n", 0));
    const std::string capture =
        NoteCapture("many" + std::to_string(c.packets) + ".pcap", notes);
    Steps steps;
    steps.Open(Report(capture, notes_config_));
    const size_t rows = steps.Eval("document.querySelectorAll('[data-frame]').length");
    const size_t count = steps.Eval(
        "document.querySelector('[role=\"listbox\"]').dataset.count");
    steps.Click("[data-frame=\"1\"]");
    steps.Press("End");
    const size_t last = steps.Eval(kSelectedRows);
    const size_t tree = steps.Eval(kFirstItem);
    steps.Press("PageUp");
    const size_t up = steps.Eval(kSelectedRows);
    steps.Press("Home");
    const size_t home = steps.Eval(kSelectedRows);
    Session s = Run(steps);
    ASSERT_TRUE(s.ok);
    if (c.every_row) {
      EXPECT_EQ(s.result(rows).number(), c.packets);
    } else {
      EXPECT_LT(s.result(rows).number(), 200);
    }
    EXPECT_EQ(s.result(count).text, std::to_string(c.packets));
    EXPECT_EQ(s.result(last).text, std::to_string(c.packets));
    const std::string frame = "Frame " + std::to_string(c.packets) + ":";
    EXPECT_EQ(s.result(tree).text.compare(0, frame.size(), frame), 0)
        << s.result(tree).text;
    EXPECT_LT(std::stoi(s.result(up).text), c.packets);
    EXPECT_EQ(s.result(home).text, "1");
  }
}

// Items that claim bytes the buffer does not hold are marked, and only
// the bytes there are get highlighted.
TEST_F(ReportBrowserTest, ItemsPastTheirBufferAreMarked) {
  static const guint8 kBytes[16] = {0};
  std::string page;
  {
    host::HtmlPrinter printer({"past.pcap", "", 0});
    host::Packet packet(1, 0, 0, kBytes, 16, 16, true);
    tvbuff_t* tvb = packet.frame_tvb();
    proto_tree_add_text(packet.tree(), tvb, 0, 4, "inside");
    proto_tree_add_text(packet.tree(), tvb, 10, 20, "runs past the end");
    proto_tree_add_text(packet.tree(), tvb, 20, 2, "starts past the end");
    proto_tree_add_text(packet.tree(), tvb, 12, 4, "ends at the end");
    printer.AppendBegin(&page);
    printer.AppendPacket(packet, &page);
    printer.AppendEnd(&page);
  }
  const std::string path = dir_.path() + "/past.html";
  std::ofstream(path) << page;
  Steps steps;
  steps.Open(path);
  const size_t marked = steps.Eval(
      "Array.from(document.querySelectorAll('[role=\"treeitem\"]'))"
      ".map(e => e.classList.contains('past') ? 'past' : 'in').join(' ')");
  steps.Click("#item-1 .label");
  const size_t clipped = steps.Eval(kHighlighted);
  steps.Click("#item-2 .label");
  const size_t none = steps.Eval(kHighlighted);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.result(marked).text, "in past past in");
  EXPECT_EQ(s.result(clipped).text, Range(0, 10, 6));
  EXPECT_EQ(s.result(none).text, "");
}

}  // namespace
