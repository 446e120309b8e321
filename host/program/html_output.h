// The HTML report: one self-contained page with the packet list, the
// selected packet's tree and its bytes, written packet by packet.
//
// The page carries its own style and script inline and a
// Content-Security-Policy that lets nothing else run or load. Packets
// travel as data, one line each in a text block the script reads:
//   S["text", ...]   texts that join the shared string table
//   P[frame, time, source, destination, protocol, length, info,
//     [name, base64 bytes, ...] per data source,
//     [text, depth, source, pos, size, ...] per tree item in tree order]
// where a text is a JSON string, or a number into the string table.
// Every '<' is written as \u003c, so no text can end the block.
#ifndef HOST_PROGRAM_HTML_OUTPUT_H_
#define HOST_PROGRAM_HTML_OUTPUT_H_

#include <string>

#include "host/lib/packet.h"
#include "host/program/report_strings.h"

namespace host {

class HtmlPrinter {
 public:
  // title names the capture, as the page's title and heading.
  explicit HtmlPrinter(std::string title);

  // The page up to the packets' data.
  void AppendBegin(std::string* out);
  void AppendPacket(const Packet& packet, std::string* out);
  // The rest of the page; it is complete even with no packet.
  void AppendEnd(std::string* out);

 private:
  const std::string title_;
  ReportStrings strings_;
  std::string line_;   // the packet's line, before its new strings
  std::string label_;  // item labels, reused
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
