// The HTML report (-T html) opened in headless chromium: the packet
// list, the tree, the bytes and how selections move between them, and
// that nothing a capture holds can run or load in the page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "epan/packet.h"
#include "host/lib/packet.h"
#include "host/program/html_output.h"
#include "tests/browser/browser.h"
#include "tests/support/console_capture.h"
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
using test_support::Between;
using test_support::JsonValue;
using test_support::Varint;

const Endpoint kClient{"10.0.0.1", 40000};
// The port has to stay the one in note.conf below, which is how these datagrams come to be read as
// Note messages.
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
// Opens every closed item of the shown packet, as clicks on their
// twisties do.
const char kOpenAll[] =
    "(() => { let t; while ((t = document.querySelector("
    "'[role=\"treeitem\"][aria-expanded=\"false\"] .twisty'))) t.click();"
    " return true; })()";
const char kFocusList[] =
    "document.querySelector('[role=\"listbox\"]').focus()";

// "s:pos s:pos+1 ..." for the bytes of an item.
std::string Range(int source, int pos, int size) {
  // Range(0, 10, 3) gives "0:10 0:11 0:12", the form kHighlighted returns, and a size of 0 gives
  // "", the same as nothing highlighted.
  std::string out;
  for (int o = pos; o < pos + size; ++o) {
    if (!out.empty()) out += ' ';
    out += std::to_string(source) + ":" + std::to_string(o);
  }
  return out;
}

// A length-delimited field of the message below.
Bytes Field(int number, const Bytes& content) {
  // Wire type 2 sits in the low three bits: field 1 gives the tag 0x0a and field 2 gives 0x12.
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
    const Bytes mid = Field(1, {0x08, static_cast<uint8_t>(i % 128)});
    const Bytes field = Field(2, mid);
    note.insert(note.end(), field.begin(), field.end());
  }
  return note;
}

// Items in tree order, as the report numbers them.
void Flatten(const JsonValue& items, std::vector<const JsonValue*>* out) {
  // A parent goes in before its children, so index k here is the item the page calls item-k. The
  // pointers lead into the parsed document, which has to outlive the vector.
  for (const JsonValue& item : items.items) {
    out->push_back(&item);
    Flatten(item["children"], out);
  }
}

// Each test queues its steps first, keeping the index of every Eval, then calls Run once and
// compares the results. What the page should show comes mostly from the analyser's own JSON or
// text output for the same capture.
class ReportBrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = browser_test::WhyNoBrowser();
    // A skip in SetUp leaves it at once and the test body does not run, so the members set below
    // are not missed.
    if (!why.empty()) GTEST_SKIP() << why << ": browser tests skipped";
    examples_ = test_support::SourceDir() + "/examples";
    notes_config_ = dir_.path() + "/config";
    // Three message levels are needed: they put an item with a child at the third level of the
    // tree, where large packets start closed.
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
    // A fatal assertion cannot be used in a function that returns a value, so a failed run is
    // recorded here and its output still goes back to the caller.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // The report of capture, in a file of the scratch directory.
  std::string Report(const std::string& capture, const std::string& config) {
    // Counting up first gives report1.html, report2.html and so on, so a test that makes several
    // reports keeps them apart.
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
    // Drive writes its steps.json into the same scratch directory each time, so a second Run in
    // one test replaces the first one's steps.
    Session session = browser_test::Drive(steps, dir_.path());
    EXPECT_TRUE(session.ok) << session.failure << "\n" << steps.Json();
    // After a failed run the output may not have been parsed, so the lists below are not looked
    // at. The expectation above does not end the calling test, which is why callers assert ok
    // again before they read results.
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
    // Datagrams are written in the order given and frames count from 1, so notes[0] becomes frame
    // 1.
    for (const Bytes& note : notes) {
      writer.Write(test_support::UdpFrame(kClient, kNotes, note));
    }
    return path;
  }

  // Holds the notes configuration, the captures, the reports and the steps file of one test.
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
  steps.Eval(kOpenAll);
  steps.Eval(kFocusList);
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
  const size_t filter =
      steps.Eval("document.querySelector('header #filter').textContent");
  steps.Click("[data-frame=\"8\"]");
  steps.Press("End");
  const size_t last = steps.Eval(kSelectedRows);
  const size_t tree = steps.Eval(kFirstItem);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.result(frames).text, "8 15");
  EXPECT_EQ(s.result(filter).text, "-Y udp");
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
  steps.Eval(kOpenAll);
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
    // True to click the byte in the character column, false to click it in the hex grid.
    bool ascii;
    const char* item;
  };
  // Source 0 offsets count from the start of the Ethernet header. The IPv4 header follows at 14,
  // where version and header length share one byte, and its flags are at 20, in bytes that the
  // fragment offset also uses. TCP starts at 34, so 35 is the second byte of the source port and
  // 46 holds the header length.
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
    // The tab goes first because the byte's panel may be hidden: the last case returns to source 0
    // after three in source 1.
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
  // Output stops after frame 11, so the last such heading belongs to that frame even if an earlier
  // one reads the same.
  const size_t heading = dump.rfind("Reassembled TCP (33 bytes):\n");
  ASSERT_NE(heading, std::string::npos) << dump;
  // The hex columns of the dump's lines, as the grid shows them.
  std::string expected;
  // 28 is the length of the heading with its newline; it changes if the heading does.
  std::istringstream lines(dump.substr(heading + 28));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    // Skips the offset at the start of the line and stops before the character column, whose text
    // would otherwise be read as bytes. Reading word by word makes the width of the gaps
    // irrelevant.
    std::istringstream hex(line.substr(6, 49));
    for (std::string byte; hex >> byte;) expected += (expected.empty() ? "" : " ") + byte;
  }

  Steps steps;
  steps.Open(Report(SuiteCapture(), SuiteConfig()));
  // Counted while frame 1 is selected: a packet with a single source is to have no tabs at all.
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
  // Cell i has to name source 1 and offset i, so order and numbering are checked together. An
  // empty grid would pass here, but not the comparison of the cells with the dump.
  const size_t places = steps.Eval(
      "Array.from(document.querySelectorAll('#source-1 [role=\"gridcell\"]'))"
      ".every((c, i) => c.dataset.source === '1' && c.dataset.offset === String(i))");
  steps.Press("ArrowRight");  // from the last tab round to the first
  // One string for three effects of the key: which element has the focus, which tab is selected,
  // and whether the panel left behind is hidden.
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
  // The viewer: the data block is gone once read.
  EXPECT_EQ(s.result(elements).text, "0 1");
  const std::string csp = s.result(policy).text;
  EXPECT_EQ(csp.find("default-src 'none'"), 0u) << csp;
  EXPECT_NE(csp.find("script-src 'sha256-"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
}

// Items in tree order below the top-level items of the layers beneath the
// messages: those a packet opens with hidden.
size_t HiddenBelowLowerLayers(const JsonValue& tree) {
  size_t hidden = 0;
  for (const JsonValue& item : tree.items) {
    const std::string& field = item["field"].text;
    if (field == "frame" || field == "eth" || field == "ip" ||
        field == "tcp" || field == "udp") {
      std::vector<const JsonValue*> below;
      Flatten(item["children"], &below);
      hidden += below.size();
    }
  }
  return hidden;
}

// A packet opens with its link, IP and transport layers closed and its
// message open to the last level, however many items it has; a byte
// still finds its item, and an item closes and opens with its twisty.
TEST_F(ReportBrowserTest, PacketsOpenWithTheMessageInView) {
  const std::string capture =
      NoteCapture("notes.pcap", {Note("big", 70), Note("small", 40)});
  const JsonValue doc = Json(capture, notes_config_);
  ASSERT_EQ(doc.items.size(), 2u);
  std::vector<const JsonValue*> big, small;
  Flatten(doc[0]["tree"], &big);
  Flatten(doc[1]["tree"], &small);
  ASSERT_GT(big.size(), 200u);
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
  const char kClosed[] =
      "Array.from(document.querySelectorAll("
      "'[role=\"treeitem\"][aria-level=\"1\"][aria-expanded=\"false\"]'))"
      ".map(e => e.querySelector('.label').textContent.split(' ')[0]).join(' ')";
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  const size_t big_open = steps.Eval(kOpenByLevel);
  const size_t big_rows = steps.Eval(kRows);
  const size_t big_closed = steps.Eval(kClosed);
  const std::string row = "#item-" + std::to_string(inner);
  steps.Click(row + " .twisty");
  const size_t closed = steps.Eval(kRows);
  steps.Click(row + " .twisty");
  const size_t opened = steps.Eval(kRows);
  steps.Click(row + " .twisty");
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
  EXPECT_EQ(s.result(big_open).text, "1:co 2:o 3:o");
  EXPECT_EQ(s.result(big_closed).text, "Frame Ethernet Internet User");
  EXPECT_EQ(s.result(big_rows).number(),
            big.size() - HiddenBelowLowerLayers(doc[0]["tree"]));
  EXPECT_EQ(s.result(closed).number(), s.result(big_rows).number() - 1);
  EXPECT_EQ(s.result(opened).number(), s.result(big_rows).number());
  EXPECT_EQ(s.result(found).text, value["text"].text);
  EXPECT_EQ(s.result(found_row).text, "item-" + std::to_string(inner + 1));
  EXPECT_EQ(s.result(lit).text,
            Range(0, static_cast<int>(value["pos"].number()),
                  static_cast<int>(value["size"].number())));
  EXPECT_EQ(s.result(small_open).text, "1:co 2:o 3:o");
  EXPECT_EQ(s.result(small_rows).number(),
            small.size() - HiddenBelowLowerLayers(doc[1]["tree"]));
}

// Past 16 KiB a data source's grid holds the lines in view; selecting
// an item brings its first byte into view, scrolling brings the rest.
TEST_F(ReportBrowserTest, LargeSourcesShowTheLinesInView) {
  // 20000 bytes of text pass the 16384 limit on their own. The one Mid after the text gives the
  // datagram a small last item to select at its end.
  const std::string capture =
      NoteCapture("long.pcap", {Note(std::string(20000, 'a'), 1)});
  const JsonValue doc = Json(capture, notes_config_);
  ASSERT_EQ(doc.items.size(), 1u);
  std::vector<const JsonValue*> items;
  Flatten(doc[0]["tree"], &items);
  size_t text = 0;
  // The six characters compared are "text: ", the start of the string field's label.
  while (text < items.size() &&
         (*items[text])["text"].text.compare(0, 6, "text: ") != 0) {
    ++text;
  }
  ASSERT_LT(text, items.size());
  const JsonValue& field = *items[text];
  const JsonValue& last = *items.back();  // ends the datagram
  const int length = static_cast<int>(doc[0]["sources"][0]["length"].number());
  // Makes sure that the byte at length - 1 belongs to the last item, which the click on that byte
  // below relies on.
  ASSERT_EQ(last["pos"].number() + last["size"].number(), length);

  const char kCells[] = "document.querySelectorAll('#source-0 [data-offset]').length";
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  const size_t cells = steps.Eval(kCells);
  steps.Click("#item-" + std::to_string(text) + " .label");
  // Reads just the first highlighted cell: the field is longer than the part of the grid in the
  // page, so its full range could not be compared.
  const size_t first_lit = steps.Eval(
      "(c => c && c.dataset.offset)(document.querySelector("
      "'[data-offset][aria-selected=\"true\"]'))");
  // Goes to the bottom first, as the cell of the last byte is in the page only once its line is in
  // view.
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
  // Counted again after scrolling, to show that lines out of view are dropped and do not pile up.
  EXPECT_LT(s.result(still_few).number(), 4000);
}

// Up to 1 000 packets every row is in the page; beyond, the list holds
// the rows in view and says how many there are.
TEST_F(ReportBrowserTest, LongCapturesGetAVirtualList) {
  struct Case {
    int packets;
    bool every_row;
  };
  // 1000 is the largest capture that still has every row in the page; 2500 is well beyond it.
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
    // Finds the selected row among those in the page, so after End the last row has to have been
    // drawn as well as selected.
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
    // How far PageUp goes depends on the height of the view, so the test asks only that it moved
    // back.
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
    host::HtmlPrinter printer({"past.pcap", "", 0, 0});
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

// ---- Size: blocks, the cut, what could not be read ----

class ReportSizeTest : public ReportBrowserTest {
 protected:
  // The page of capture with --html-limit limit (none when 0), its
  // run's result, in a file of the scratch directory.
  test_support::ProcessResult LimitedReport(const std::string& capture,
                                            uint64_t limit,
                                            const std::string& page) {
    std::vector<std::string> argv = {"-r", capture, "-T", "html"};
    if (limit > 0) {
      argv.insert(argv.end(), {"--html-limit", std::to_string(limit)});
    }
    test_support::ProcessResult r =
        test_support::RunAnalyserProgram(notes_config_, notes_config_, argv);
    std::ofstream(page) << r.out;
    return r;
  }
};

// A page just under its limit lists every packet; above it, the page
// ends where the limit falls, says so in its header, lists exactly what
// it holds, and the program says so and fails.
TEST_F(ReportSizeTest, PageAtTheLimitIsCutWithANotice) {
  std::vector<Bytes> notes;
  for (int i = 0; i < 300; ++i) notes.push_back(Note("n" + std::to_string(i), 2));
  const std::string capture = NoteCapture("cut.pcap", notes);
  const std::string whole = dir_.path() + "/whole.html";
  ASSERT_EQ(LimitedReport(capture, 0, whole).exit_code, 0);
  const uint64_t size = test_support::ReadFile(whole).size();
  const std::string under = dir_.path() + "/under.html";
  const test_support::ProcessResult fits =
      LimitedReport(capture, size + 1024, under);
  const std::string over = dir_.path() + "/over.html";
  const test_support::ProcessResult cut =
      LimitedReport(capture, size - 20000, over);

  const char kShown[] =
      "[document.querySelector('[role=\"listbox\"]').dataset.count,"
      " document.getElementById('status').textContent,"
      " (document.querySelector('header #cut') || {}).textContent || '',"
      " document.querySelectorAll('[data-frame]').length].join('|')";
  Steps steps;
  steps.Open(under);
  const size_t under_shown = steps.Eval(kShown);
  steps.Open(over);
  const size_t over_shown = steps.Eval(kShown);
  steps.Press("End");
  const size_t last = steps.Eval(kSelectedRows);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);

  EXPECT_EQ(fits.exit_code, 0) << fits.err;
  EXPECT_EQ(fits.err.find("report cut"), std::string::npos) << fits.err;
  EXPECT_EQ(s.result(under_shown).text, "300|300 packets||300");

  EXPECT_EQ(cut.exit_code, 1);
  const size_t at = cut.err.find("analyser: -T html: report cut after packet ");
  ASSERT_NE(at, std::string::npos) << cut.err;
  const int kept = std::stoi(cut.err.substr(at + 43));
  EXPECT_GT(kept, 200);
  EXPECT_LT(kept, 300);
  const std::string n = std::to_string(kept);
  EXPECT_NE(cut.err.find("report cut after packet " + n + " (0 MB); use -Y or -c\n"),
            std::string::npos)
      << cut.err;
  EXPECT_LE(test_support::ReadFile(over).size(), size - 20000);
  EXPECT_EQ(s.result(over_shown).text,
            n + "|" + n + " packets|Report cut after packet " + n +
                " of the capture: the browser cannot hold more; use -Y or -c|" +
                n);
  EXPECT_EQ(s.result(last).text, n);
}

// A block the browser could not read is named in the header, and the
// packets of the other blocks are listed with their own texts.
TEST_F(ReportSizeTest, BlockThatCannotBeReadIsNamed) {
  static const guint8 kBytes[4] = {1, 2, 3, 4};
  std::string page;
  {
    host::HtmlPrinter printer({"blocks.pcap", "", 0, 600});
    printer.AppendBegin(&page);
    for (uint32_t number = 1; number <= 30; ++number) {
      host::Packet packet(number, 0, 0, kBytes, 4, 4, true);
      packet.cinfo()->text[host::kColInfo] = "info " + std::to_string(number);
      proto_tree_add_text(packet.tree(), packet.frame_tvb(), 0, 1, "shared");
      proto_tree_add_text(packet.tree(), packet.frame_tvb(), 1, 1, "own %u",
                          number);
      printer.AppendPacket(packet, &page);
    }
    printer.AppendEnd(&page);
  }
  // The second block's text made unreadable.
  const std::string open = "<script type=\"text/plain\" class=\"packet-data\">\n";
  const size_t second = page.find(open, page.find(open) + 1);
  ASSERT_NE(second, std::string::npos);
  const size_t from = second + open.size();
  const size_t to = page.find("</script>", from);
  const std::string frames = Between(page, "data-frames=\"", "\"", to);
  const std::string held = Between(page, "data-packets=\"", "\"", to);
  page.replace(from, to - from, "P[not json\n");
  const std::string path = dir_.path() + "/blocks.html";
  std::ofstream(path) << page;

  Steps steps;
  steps.Open(path);
  const size_t status = steps.Eval("document.getElementById('status').textContent");
  const size_t count = steps.Eval(
      "document.querySelector('[role=\"listbox\"]').dataset.count + ' ' +"
      " document.querySelectorAll('[data-frame]').length");
  steps.Click("[data-frame=\"30\"]");
  const size_t texts = steps.Eval(
      "Array.from(document.querySelectorAll('[role=\"treeitem\"] .label'))"
      ".map(e => e.textContent).join('|') + '|' + "
      "document.querySelector('[data-frame=\"30\"] span:last-child').textContent");
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  const int missing = std::stoi(held);
  ASSERT_GT(missing, 0);
  EXPECT_EQ(s.result(status).text, std::to_string(30 - missing) +
                                       " packets; not read: " + held +
                                       " packets of frames " + frames);
  const std::string listed = std::to_string(30 - missing);
  EXPECT_EQ(s.result(count).text, listed + " " + listed);
  EXPECT_EQ(s.result(texts).text, "shared|own 30|info 30");
}

// ---- The tree of a wide message ----

// Only the rows in view are in the page; the tree says how many rows it
// has, and scrolling to a row brings it in; keys and byte clicks reach
// rows out of view.
TEST_F(ReportBrowserTest, WideMessageTreeHoldsTheRowsInView) {
  const std::string capture = NoteCapture("wide.pcap", {Note("wide", 3000)});
  const JsonValue doc = Json(capture, notes_config_);
  ASSERT_EQ(doc.items.size(), 1u);
  std::vector<const JsonValue*> items;
  Flatten(doc[0]["tree"], &items);
  const size_t rows = items.size() - HiddenBelowLowerLayers(doc[0]["tree"]);
  ASSERT_GT(rows, 9000u);
  // The visible rows are the items but those under the closed layers.
  std::vector<const JsonValue*> visible;
  for (const JsonValue& top : doc[0]["tree"].items) {
    visible.push_back(&top);
    const std::string& field = top["field"].text;
    if (field == "frame" || field == "eth" || field == "ip" || field == "udp") {
      continue;
    }
    Flatten(top["children"], &visible);
  }
  ASSERT_EQ(visible.size(), rows);
  const size_t target = 7000;
  const char kRows[] = "document.querySelectorAll('[role=\"treeitem\"]').length";
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  const size_t shown = steps.Eval(kRows);
  const size_t count =
      steps.Eval("document.querySelector('[role=\"tree\"]').dataset.count");
  steps.Eval("document.getElementById('tree').scrollTop = " +
             std::to_string(target) + " * 20");
  steps.Until("document.querySelector('[data-row=\"" + std::to_string(target) +
              "\"]')");
  const size_t label = steps.Eval(
      "document.querySelector('[data-row=\"" + std::to_string(target) +
      "\"] .label').textContent");
  const size_t shown_after = steps.Eval(kRows);
  steps.Click("[data-row=\"" + std::to_string(target) + "\"] .label");
  steps.Press("End");
  const size_t end = steps.Eval(kSelectedItems);
  steps.Press("Home");
  steps.Press("ArrowDown");
  const size_t second = steps.Eval(kSelectedItems);
  const int last_value = static_cast<int>((*visible.back())["pos"].number());
  steps.Click("#source-0 [data-offset=\"0\"]");
  steps.Eval("(p => { p.scrollTop = p.scrollHeight; })"
             "(document.getElementById('source-0'))");
  steps.Click("#source-0 [data-offset=\"" + std::to_string(last_value) + "\"]");
  const size_t by_byte = steps.Eval(kSelectedItems);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_LT(s.result(shown).number(), 200);
  EXPECT_EQ(s.result(count).text, std::to_string(rows));
  EXPECT_EQ(s.result(label).text, (*visible[target])["text"].text);
  EXPECT_LT(s.result(shown_after).number(), 200);
  EXPECT_EQ(s.result(end).text, (*visible.back())["text"].text);
  EXPECT_EQ(s.result(second).text, (*visible[1])["text"].text);
  EXPECT_EQ(s.result(by_byte).text, (*visible.back())["text"].text);
}

// ---- The hex pane ----

// Offsets past 0xFFFF take the digits they need without reaching into
// the first byte's column.
TEST_F(ReportBrowserTest, LongOffsetsFitTheirColumn) {
  const std::string capture =
      NoteCapture("wide_offsets.pcap", {Note(std::string(70000, 'o'), 1)});
  const char kFits[] =
      "(() => { const p = document.getElementById('source-0');"
      " const lines = Array.from(p.querySelectorAll('.line'));"
      " const line = lines[lines.length - 1]; const off = line.querySelector('.off');"
      " const r = document.createRange(); r.selectNodeContents(off);"
      " const text = r.getBoundingClientRect();"
      " const cell = line.querySelector('[role=\"gridcell\"]').getBoundingClientRect();"
      " return off.textContent + ' ' + (text.right <= cell.left); })()";
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  steps.Eval("(p => { p.scrollTop = p.scrollHeight; })"
             "(document.getElementById('source-0'))");
  steps.Until("document.querySelector('#source-0 [data-offset=\"70000\"]')");
  const size_t fits = steps.Eval(kFits);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  const JsonValue doc = Json(capture, notes_config_);
  const int length = static_cast<int>(doc[0]["sources"][0]["length"].number());
  char last_line[16];
  std::snprintf(last_line, sizeof last_line, "%05x", (length - 1) / 16 * 16);
  EXPECT_EQ(s.result(fits).text, std::string(last_line) + " true");
}

// When the window grows, the list, the tree and the windowed hex pane
// fill the room they get.
TEST_F(ReportBrowserTest, PanesRefillWhenTheWindowGrows) {
  std::vector<Bytes> notes = {Note(std::string(30000, 'g'), 600)};
  for (int i = 0; i < 2500; ++i) notes.push_back(Note("n", 0));
  const std::string capture = NoteCapture("grow.pcap", notes);
  // Whether the last row or line in the page reaches the scroller's
  // lower edge: no blank room below.
  const char kFilled[] =
      "(() => { const filled = (scroller, selector, height) => {"
      " const rows = Array.from(scroller.querySelectorAll(selector));"
      " const bottom = Math.max(...rows.map(r => r.offsetTop + height));"
      " return bottom >= scroller.scrollTop + scroller.clientHeight; };"
      " return [filled(document.querySelector('[role=\"listbox\"]'),"
      " '[role=\"option\"]', 20),"
      " filled(document.getElementById('tree'), '[role=\"treeitem\"]', 20),"
      " filled(document.getElementById('source-0'), '.line', 18)].join(' '); })()";
  Steps steps;
  steps.Viewport(1400, 300);
  steps.Open(Report(capture, notes_config_));
  const size_t small = steps.Eval(kFilled);
  steps.Viewport(1400, 3000);
  const size_t grown = steps.Eval(kFilled);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.result(small).text, "true true true");
  EXPECT_EQ(s.result(grown).text, "true true true");
}

// A byte clicked far into a long field stays where it was, selected
// with its field, and the pane keeps the focus; arrow keys then move
// between bytes and select as clicks do, and Tab goes round the panes.
TEST_F(ReportBrowserTest, BytesAreChosenByClickAndKeys) {
  const std::string capture =
      NoteCapture("long_field.pcap", {Note(std::string(20000, 'f'), 1)});
  const int offset = 600 * 16 + 5;
  const std::string cell = "#source-0 [data-offset=\"" + std::to_string(offset) + "\"]";
  const char kInView[] =
      "(o => { const c = document.querySelector('#source-0 [data-offset=\"' + o + '\"]');"
      " if (!c) return 'gone'; const p = document.getElementById('source-0')"
      ".getBoundingClientRect(); const r = c.getBoundingClientRect();"
      " return r.top >= p.top && r.bottom <= p.bottom ? 'in view' : 'out of view'; })";
  const char kActive[] =
      "(e => e.getAttribute('role') + ' ' + (e.dataset.source || ''))"
      "(document.activeElement)";
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  steps.Eval("document.getElementById('source-0').scrollTop = 598 * 18");
  steps.Until("document.querySelector('" + cell + "')");
  steps.Click(cell);
  const size_t clicked = steps.Eval(std::string(kInView) + "(" +
                                    std::to_string(offset) + ")");
  const size_t item = steps.Eval(kSelectedItems);
  const size_t focus = steps.Eval(kActive);
  steps.Press("ArrowDown");
  const size_t down = steps.Eval(std::string(kInView) + "(" +
                                 std::to_string(offset + 16) + ")");
  const size_t cursor = steps.Eval(
      "document.querySelector('#source-0 .cursor[data-offset]').dataset.offset");
  steps.Press("End");
  const size_t end_item = steps.Eval(kSelectedItems);
  const size_t end_lit = steps.Eval(kHighlighted);
  steps.Press("Tab");
  const size_t tab1 = steps.Eval(kActive);
  steps.Press("Tab");
  const size_t tab2 = steps.Eval(kActive);
  steps.Press("Tab");
  const size_t tab3 = steps.Eval(kActive);
  steps.Press("Shift+Tab");
  const size_t back = steps.Eval(kActive);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  const JsonValue doc = Json(capture, notes_config_);
  std::vector<const JsonValue*> items;
  Flatten(doc[0]["tree"], &items);
  const JsonValue& last = *items.back();
  EXPECT_EQ(s.result(clicked).text, "in view");
  EXPECT_EQ(s.result(item).text.compare(0, 6, "text: "), 0) << s.result(item).text;
  EXPECT_EQ(s.result(focus).text, "grid 0");
  EXPECT_EQ(s.result(down).text, "in view");
  EXPECT_EQ(s.result(cursor).text, std::to_string(offset + 16));
  EXPECT_EQ(s.result(end_item).text, last["text"].text);
  const int length = static_cast<int>(doc[0]["sources"][0]["length"].number());
  EXPECT_EQ(s.result(end_lit).text,
            Range(0, static_cast<int>(last["pos"].number()),
                  static_cast<int>(last["size"].number())));
  EXPECT_EQ(last["pos"].number() + last["size"].number(), length);
  EXPECT_EQ(s.result(tab1).text, "listbox ");
  EXPECT_EQ(s.result(tab2).text, "tree ");
  EXPECT_EQ(s.result(tab3).text, "grid 0");
  EXPECT_EQ(s.result(back).text, "tree ");
}

// ---- Texts ----

// Characters that reorder or hide text, and bytes that are no UTF-8,
// show as escapes that cannot be mistaken for each other.
TEST_F(ReportBrowserTest, BidiAndInvisibleCharactersShowEscaped) {
  const std::string capture = NoteCapture(
      "bidi.pcap", {Note("RTL\xe2\x80\xae" "gnp.exe", 0),
                    Note("a\xe2\x80\x8b" "b\xef\xbb\xbf" "c", 0),
                    Note("\\xc0", 0), Note("\xc0", 0)});
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  std::vector<size_t> labels;
  for (int frame = 1; frame <= 4; ++frame) {
    steps.Click("[data-frame=\"" + std::to_string(frame) + "\"]");
    labels.push_back(steps.Eval(
        "Array.from(document.querySelectorAll('[role=\"treeitem\"] .label'))"
        ".map(l => l.textContent).filter(t => t.startsWith('text: '))[0]"));
  }
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  for (size_t i = 0; i < labels.size(); ++i) {
    const std::string& label = s.result(labels[i]).text;
    SCOPED_TRACE(label);
    for (const char* hidden : {"\xe2\x80\xae", "\xe2\x80\x8b", "\xef\xbb\xbf"}) {
      EXPECT_EQ(label.find(hidden), std::string::npos);
    }
  }
  // Each shows its characters: the visible ones stay in their order.
  EXPECT_EQ(s.result(labels[0]).text.compare(0, 9, "text: RTL"), 0);
  EXPECT_NE(s.result(labels[0]).text.find("gnp.exe"), std::string::npos);
  EXPECT_NE(s.result(labels[0]).text, "text: RTLgnp.exe");
  EXPECT_NE(s.result(labels[1]).text, "text: abc");
  EXPECT_NE(s.result(labels[2]).text, s.result(labels[3]).text);
}

// The file name shows as the tree shows a string's bytes.
TEST_F(ReportBrowserTest, TitleShowsBytesOfTheFileName) {
  const std::string capture = NoteCapture("caf\xe9.pcap", {Note("t", 0)});
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  const size_t heading = steps.Eval("document.querySelector('h1').textContent");
  const size_t title = steps.Eval("document.title");
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.result(heading).text, "caf\\xe9.pcap");
  EXPECT_EQ(s.result(title).text, "caf\\xe9.pcap - analyser");
}

// ---- Reading messages ----

// A packet opens with the message in view; the item of the field
// selected before is selected again in each packet that has it, and in
// view, as the list's keys move on.
TEST_F(ReportBrowserTest, SelectedFieldFollowsFromPacketToPacket) {
  Steps steps;
  steps.Open(Report(SuiteCapture(), SuiteConfig()));
  steps.Click("[data-frame=\"11\"]");
  const size_t closed = steps.Eval(
      "Array.from(document.querySelectorAll("
      "'[role=\"treeitem\"][aria-level=\"1\"]')).map(e =>"
      " e.getAttribute('aria-expanded')).join(' ')");
  steps.Eval(
      "Array.from(document.querySelectorAll('[role=\"treeitem\"] .label'))"
      ".find(l => l.textContent.startsWith('vehicle_id')).click()");
  const size_t first = steps.Eval(kSelectedItems);
  steps.Eval(kFocusList);
  steps.Press("ArrowDown");  // 12: no such field
  const size_t none = steps.Eval(kSelectedItems);
  steps.Press("ArrowDown");  // 13: an Ack
  steps.Press("ArrowDown");  // 14: a VehicleReport again
  const size_t again = steps.Eval(kSelectedItems);
  const size_t in_view = steps.Eval(
      "(() => { const r = document.querySelector("
      "'[role=\"treeitem\"][aria-selected=\"true\"]').getBoundingClientRect();"
      " const p = document.getElementById('tree').getBoundingClientRect();"
      " return r.top >= p.top && r.bottom <= p.bottom; })()");
  const size_t lit = steps.Eval(kHighlighted);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  // Frame, Ethernet, IP and TCP closed; the reassembly list, protobuf and
  // the message open (protobuf has no children).
  EXPECT_EQ(s.result(closed).text, "false false false false true  true");
  EXPECT_EQ(s.result(first).text, "vehicle_id: 0x00000017");
  EXPECT_EQ(s.result(none).text, "");
  EXPECT_EQ(s.result(again).text, "vehicle_id: 0x0000002a");
  EXPECT_TRUE(s.result(in_view).boolean);
  EXPECT_EQ(s.result(lit).text, Range(0, 70, 2));
}

// The find box lists the packets whose tree texts hold its text, in any
// case, over every packet of a long list; Enter and Shift+Enter step
// through them.
TEST_F(ReportBrowserTest, FindListsThePacketsThatHoldTheText) {
  std::vector<Bytes> notes;
  for (int i = 0; i < 2500; ++i) {
    notes.push_back(Note(i % 500 == 7 ? "a NeedLe " + std::to_string(i)
                                      : "hay " + std::to_string(i), 0));
  }
  const std::string capture = NoteCapture("find.pcap", notes);
  const char kListed[] =
      "[document.querySelector('[role=\"listbox\"]').dataset.count,"
      " Array.from(document.querySelectorAll('[data-frame]'))"
      ".sort((a, b) => a.dataset.pos - b.dataset.pos).map(r => r.dataset.frame)"
      ".join(' '), document.getElementById('find-count').textContent].join('|')";
  const char kDone[] = "document.getElementById('find').dataset.state === 'done'";
  Steps steps;
  steps.Open(Report(capture, notes_config_));
  steps.Click("#find");
  steps.Type("needle");
  steps.Until(kDone);
  const size_t found = steps.Eval(kListed);
  steps.Press("Enter");
  const size_t first = steps.Eval(kListed);
  const size_t tree = steps.Eval(kFirstItem);
  steps.Press("Enter");
  steps.Press("Shift+Enter");
  steps.Press("Shift+Enter");
  const size_t wrapped = steps.Eval(kSelectedRows);
  steps.Press("Control+a");
  steps.Type("frame 1508:");  // a label shared as a form with its number
  steps.Until(kDone);
  const size_t numbered = steps.Eval(kListed);
  steps.Press("Control+a");
  steps.Type("no such text");
  steps.Until(kDone);
  const size_t nothing = steps.Eval(kListed);
  steps.Press("Control+a");
  steps.Press("Backspace");
  steps.Until(kDone);
  const size_t all =
      steps.Eval("document.querySelector('[role=\"listbox\"]').dataset.count");
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.result(found).text, "5|8 508 1008 1508 2008|5 matches");
  EXPECT_EQ(s.result(first).text, "5|8 508 1008 1508 2008|1 of 5 matches");
  EXPECT_EQ(s.result(tree).text.compare(0, 8, "Frame 8:"), 0);
  EXPECT_EQ(s.result(wrapped).text, "2008");
  EXPECT_EQ(s.result(numbered).text, "1|1508|1 match");
  EXPECT_EQ(s.result(nothing).text, "0||No match");
  EXPECT_EQ(s.result(all).text, "2500");
}

// A column header sorts the list by it, numbers as numbers; again the
// other way; a third time back to capture order.
TEST_F(ReportBrowserTest, ColumnHeadersSortTheList) {
  const JsonValue doc = Json(SuiteCapture(), SuiteConfig());
  struct Row {
    int frame, length;
  };
  std::vector<Row> rows;
  for (const JsonValue& p : doc.items) {
    rows.push_back({static_cast<int>(p["frame"].number()),
                    std::stoi(p["columns"]["length"].text)});
  }
  auto frames = [](const std::vector<Row>& in) {
    std::string out;
    for (const Row& r : in) out += (out.empty() ? "" : " ") + std::to_string(r.frame);
    return out;
  };
  const std::string capture_order = frames(rows);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.length < b.length; });
  const std::string ascending = frames(rows);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.length > b.length; });
  std::vector<Row> by_frame = rows;
  std::stable_sort(by_frame.begin(), by_frame.end(),
                   [](const Row& a, const Row& b) { return a.frame < b.frame; });
  std::stable_sort(by_frame.begin(), by_frame.end(),
                   [](const Row& a, const Row& b) { return a.length > b.length; });
  const std::string descending = frames(by_frame);
  const char kOrder[] =
      "Array.from(document.querySelectorAll('[data-frame]'))"
      ".sort((a, b) => a.dataset.pos - b.dataset.pos).map(r => r.dataset.frame)"
      ".join(' ')";
  const std::string header = ".columns [data-column=\"5\"]";
  Steps steps;
  steps.Open(Report(SuiteCapture(), SuiteConfig()));
  steps.Click(header);
  const size_t up = steps.Eval(kOrder);
  const size_t sort = steps.Eval(
      "document.querySelector('" + header + "').getAttribute('aria-sort')");
  steps.Click(header);
  const size_t down = steps.Eval(kOrder);
  steps.Click(header);
  const size_t back = steps.Eval(kOrder);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.result(up).text, ascending);
  EXPECT_EQ(s.result(sort).text, "ascending");
  EXPECT_EQ(s.result(down).text, descending);
  EXPECT_EQ(s.result(back).text, capture_order);
  EXPECT_NE(ascending, capture_order);  // as text "144" would come first
}

// The frame that completes a reassembled message lists its segments
// first on the reassembled data; their frame numbers select them.
TEST_F(ReportBrowserTest, ReassemblyListLinksToItsFrames) {
  Steps steps;
  steps.Open(Report(SuiteCapture(), SuiteConfig()));
  steps.Click("[data-frame=\"11\"]");
  const size_t first_on_source = steps.Eval(
      "document.querySelector('[role=\"treeitem\"][data-source=\"1\"] .label')"
      ".textContent");
  const size_t links = steps.Eval(
      "Array.from(document.querySelectorAll('.frame-link'))"
      ".map(l => l.textContent).join(' ')");
  steps.Click(".frame-link[data-goto=\"9\"]");
  const size_t selected = steps.Eval(kSelectedRows);
  const size_t tree = steps.Eval(kFirstItem);
  Session s = Run(steps);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.result(first_on_source).text,
            "[2 Reassembled TCP Segments (33 bytes): #9(2), #11(31)]");
  EXPECT_EQ(s.result(links).text, "#9 #11 #9 #11");
  EXPECT_EQ(s.result(selected).text, "9");
  EXPECT_EQ(s.result(tree).text.compare(0, 8, "Frame 9:"), 0);
}

}  // namespace
