#include "host/program/text_output.h"

#include <cstdio>

#include "host/lib/proto_text.h"
#include "host/lib/text_append.h"
#include "host/lib/tree_walk.h"

namespace host {

namespace {

void AppendPadded(const std::string& text, size_t width, std::string* out) {
  if (text.size() < width) out->append(width - text.size(), ' ');
  out->append(text);
}

// Trims the blanks at the end of out, but none before start.
void TrimTrailingBlanks(size_t start, std::string* out) {
  size_t last = out->find_last_not_of(' ');
  out->resize(last == std::string::npos || last < start ? start : last + 1);
}

class TreeTextVisitor {
 public:
  explicit TreeTextVisitor(std::string* out) : out_(out) {}
  void Enter(const proto_node* item, int depth) {
    out_->append(static_cast<size_t>(depth) * 4, ' ');
    AppendItemLabel(item, out_);
    out_->push_back('\n');
  }
  void Leave(const proto_node*) {}

 private:
  std::string* out_;
};

}  // namespace

void TextPrinter::AppendSummary(const Packet& packet, std::string* out) {
  const std::string* text = packet.cinfo()->text;
  size_t start = out->size();
  AppendPadded(text[kColNumber], 5, out);
  out->push_back(' ');
  AppendPadded(text[kColTime], 11, out);
  out->push_back(' ');
  out->append(text[kColSource]);
  out->append(" -> ");
  out->append(text[kColDestination]);
  out->push_back(' ');
  out->append(text[kColProtocol]);
  out->push_back(' ');
  out->append(text[kColLength]);
  out->push_back(' ');
  out->append(text[kColInfo]);
  TrimTrailingBlanks(start, out);
  out->push_back('\n');
}

void TextPrinter::AppendTree(const Packet& packet, std::string* out) {
  TreeTextVisitor visitor(out);
  WalkTree(packet.root(), &visitor);
  out->push_back('\n');
}

void TextPrinter::AppendDataSources(const Packet& packet, std::string* out) {
  const std::vector<DataSource>& sources = packet.sources();
  for (size_t i = 0; i < sources.size(); ++i) {
    const DataSource& source = sources[i];
    if (i > 0) {
      char heading[64];
      std::snprintf(heading, sizeof heading, " (%u bytes):\n", source.length);
      out->append(source.name);
      out->append(heading);
    }
    AppendHexDump(source.data, source.length, out);
    out->push_back('\n');
  }
}

void AppendHexDump(const uint8_t* data, size_t length, std::string* out) {
  for (size_t line = 0; line < length; line += 16) {
    char offset[24];
    std::snprintf(offset, sizeof offset, "%04zx  ", line);
    out->append(offset);
    for (size_t i = 0; i < 16; ++i) {
      if (line + i < length) {
        uint8_t byte = data[line + i];
        AppendHexByte(byte, out);
        out->push_back(' ');
      } else {
        out->append("   ");
      }
      if (i == 7) out->push_back(' ');
    }
    out->append("  ");
    for (size_t i = line; i < length && i < line + 16; ++i) {
      uint8_t byte = data[i];
      out->push_back(byte >= 0x20 && byte <= 0x7e ? static_cast<char>(byte)
                                                  : '.');
    }
    out->push_back('\n');
  }
}

}  // namespace host
