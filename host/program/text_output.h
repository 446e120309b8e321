// The text output of a packet: its summary line, its tree and hex dumps.
#ifndef HOST_PROGRAM_TEXT_OUTPUT_H_
#define HOST_PROGRAM_TEXT_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/lib/packet.h"

namespace host {

class TextPrinter {
 public:
  // "    1    0.000000 10.0.0.1 -> 10.0.0.2 UDP 60 Info", from the
  // packet's columns, trailing blanks trimmed, with a line end.
  void AppendSummary(const Packet& packet, std::string* out);
  // One item a line, four blanks of indentation per level, and a blank
  // line after the packet.
  void AppendTree(const Packet& packet, std::string* out);
  // The frame's dump, then every further data source under a heading
  // "NAME (N bytes):"; a blank line after each dump.
  void AppendDataSources(const Packet& packet, std::string* out);

 private:
  std::vector<size_t> name_bytes_;  // of each field's name, by field id
  std::string label_;               // a label made by ItemLabel, reused
  std::string lines_;               // a tree's lines as they are written
};

// Sixteen bytes a line: "0000  45 00 ... 00 01   E.......".
void AppendHexDump(const uint8_t* data, size_t length, std::string* out);

}  // namespace host

#endif  // HOST_PROGRAM_TEXT_OUTPUT_H_
