// The HTML report: one self-contained page with the packet list, the
// selected packet's tree and its bytes, written packet by packet.
//
// The page carries its own style and script inline and a
// Content-Security-Policy that lets nothing else run or load. Packets
// travel as data, one line each, in text blocks of at most kBlockBytes
// that the script reads one by one (a browser holds no string much
// longer than half a gigabyte):
//   S["text", ...]   texts that join the shared string table
//   K[[field, depth, source], ...]   item shapes that join the shape table
//   P[frame, time, source, destination, protocol, length, info,
//     [name, base64 bytes, ...] per data source,
//     [text, shape, pos, size, ...] per tree item in tree order]
// where a text is a JSON string, a number into the string table or, for
// an item's text, [n]: text n of the table with the packet's frame number
// for its U+0001 (labels hold no control character of their own); a
// shape a number into the shape table or [field, depth, source] in
// place, and field the item's field name or null. After each block an
// empty element says what it held (data-packets, data-frames "A-B",
// data-strings and data-shapes, the tables' sizes at its end), so that a
// block the browser could not read is named rather than lost. Every '<'
// is written as \u003c, so no text can end a block.
//
// A page stops taking packets where it would pass its limit (the size
// the browser can open): it ends with a notice the script shows in its
// header.
#ifndef HOST_PROGRAM_HTML_OUTPUT_H_
#define HOST_PROGRAM_HTML_OUTPUT_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "host/lib/packet.h"
#include "host/program/report_strings.h"

namespace host {

// What the page says about itself besides its packets.
struct ReportHeading {
  std::string title;   // names the capture, as the page's title and heading
  std::string filter;  // the display filter (-Y), shown when not empty
  // The page's size at most, in bytes; 0 for kBrowserLimit.
  uint64_t limit = 0;
  // A data block's size at most; 0 for kBlockBytes.
  size_t block_bytes = 0;
};

class HtmlPrinter {
 public:
  // What Chromium holds, with a margin: on the machine it was tried on
  // (Chromium 156, 23 GB of memory) a page of small datagrams opened
  // whole at 4.12 GB and its renderer crashed at 4.35 GB. The margin is
  // for pages of more, smaller packets, whose index costs the script more.
  static constexpr uint64_t kBrowserLimit = uint64_t{3} << 30;
  // The data block's size at most: far below the browser's string limit.
  static constexpr size_t kBlockBytes = size_t{64} << 20;

  explicit HtmlPrinter(ReportHeading heading);

  // The page up to the packets' data.
  void AppendBegin(std::string* out);
  // The packet's line, unless the page would pass its limit with it:
  // then nothing, and cut() is true from then on.
  void AppendPacket(const Packet& packet, std::string* out);
  // The rest of the page; it is complete even with no packet.
  void AppendEnd(std::string* out);

  bool cut() const { return cut_; }
  // The frame number of the last packet on the page, 0 before the first.
  uint32_t last_frame() const { return last_frame_; }
  // The bytes of the page so far.
  uint64_t size() const { return size_; }

 private:
  void AppendTreeLine(const Packet& packet);
  void AppendShape(const proto_node* item, int depth);
  void AppendBlockEnd(std::string* out);

  const ReportHeading heading_;
  const uint64_t limit_;
  const size_t block_limit_;
  ReportStrings strings_;
  // Shapes by field id, depth and source; new ones wait in shapes_added_.
  std::unordered_map<uint64_t, uint32_t> shapes_;
  std::string shapes_added_;
  std::string line_;   // the packet's line, before its new strings
  std::string label_;  // item labels, reused
  std::string template_;  // a label with its frame number taken out
  std::string text_;   // the packet's whole text, before it is taken
  uint64_t size_ = 0;
  size_t block_bytes_ = 0;
  uint32_t block_packets_ = 0;
  uint32_t block_first_ = 0;
  bool cut_ = false;
  uint32_t last_frame_ = 0;
};

// The Content-Security-Policy of the page: nothing but its own inline
// script and style, each allowed by its SHA-256 hash.
std::string ReportContentSecurityPolicy();

// "sha256-" and the base64 of the SHA-256 of text, as a CSP source.
std::string CspHashSource(const std::string& text);

// text with & < > " and ' as character references.
void AppendHtmlEscaped(const std::string& text, std::string* out);

}  // namespace host

#endif  // HOST_PROGRAM_HTML_OUTPUT_H_
