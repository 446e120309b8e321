#include "host/program/text_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/lib/proto_text.h"
#include "host/lib/text_append.h"
#include "host/lib/tree_walk.h"

namespace host {

namespace {

// The summary line's writers: into room made beforehand, so that a line
// costs one size check rather than one per piece.
char* Put(const std::string& text, char* at) {
  CopyText(at, text.data(), text.size());
  return at + text.size();
}

char* PutPadded(const std::string& text, size_t width, char* at) {
  if (text.size() < width) {
    std::char_traits<char>::assign(at, width - text.size(), ' ');
    at += width - text.size();
  }
  return Put(text, at);
}

// The summary line of the columns' texts at begin, which has room for
// all of them and the separators; returns the end of the line.
char* PutSummaryLine(const std::string* text, char* begin) {
  char* at = begin;
  at = PutPadded(text[kColNumber], 5, at);
  *at++ = ' ';
  at = PutPadded(text[kColTime], 11, at);
  *at++ = ' ';
  at = Put(text[kColSource], at);
  std::char_traits<char>::copy(at, " -> ", 4);
  at += 4;
  at = Put(text[kColDestination], at);
  *at++ = ' ';
  at = Put(text[kColProtocol], at);
  *at++ = ' ';
  at = Put(text[kColLength], at);
  *at++ = ' ';
  at = Put(text[kColInfo], at);
  // No blanks at the end of the line.
  while (at > begin && at[-1] == ' ') --at;
  *at++ = '\n';
  return at;
}

class TreeTextVisitor {
 public:
  TreeTextVisitor(std::vector<size_t>* name_bytes, std::string* show,
                  std::string* out)
      : name_bytes_(name_bytes), show_(show), out_(out) {}

  void Enter(const proto_node* item, int depth) {
    const size_t indent = static_cast<size_t>(depth) * 4;
    if (AppendNamedLine(item, indent)) return;
    out_->append(indent, ' ');
    AppendItemLabel(item, out_);
    out_->push_back('\n');
  }
  void Leave(const proto_node*) {}

 private:
  // The bulk of a tree: an item whose label is its field's name, ": "
  // and its value text, short enough to need no cut, written in one
  // piece. False, with nothing written, for any other.
  bool AppendNamedLine(const proto_node* item, size_t indent) {
    const header_field_info* hf = item->hfinfo;
    if (hf == nullptr || hf->id < 0 || item->text != nullptr) return false;
    const bool has_value = ItemShow(item, show_);
    // A _format_value text shows in the label even without a value.
    if (!has_value && item->value_text != nullptr) return false;
    const size_t name = NameBytes(hf);
    const size_t appended =
        item->appended != nullptr ? std::strlen(item->appended) : 0;
    const size_t label =
        name + (has_value ? 2 + show_->size() : 0) + appended;
    if (label > ITEM_LABEL_LENGTH) return false;
    const size_t had = out_->size();
    out_->resize(had + indent + label + 1);
    char* at = &(*out_)[had];
    std::memset(at, ' ', indent);
    at += indent;
    if (name > 0) std::memcpy(at, hf->name, name);
    at += name;
    if (has_value) {
      *at++ = ':';
      *at++ = ' ';
      std::memcpy(at, show_->data(), show_->size());
      at += show_->size();
    }
    if (appended > 0) std::memcpy(at, item->appended, appended);
    at[appended] = '\n';
    return true;
  }

  // The length of the field's name, counted once per field.
  size_t NameBytes(const header_field_info* hf) {
    const size_t id = static_cast<size_t>(hf->id);
    if (id >= name_bytes_->size()) name_bytes_->resize(id + 1, kUncounted);
    size_t& bytes = (*name_bytes_)[id];
    if (bytes == kUncounted) {
      bytes = hf->name != nullptr ? std::strlen(hf->name) : 0;
    }
    return bytes;
  }

  static constexpr size_t kUncounted = static_cast<size_t>(-1);

  std::vector<size_t>* name_bytes_;
  std::string* show_;
  std::string* out_;
};

}  // namespace

void TextPrinter::AppendSummary(const Packet& packet, std::string* out) {
  const std::string* text = packet.cinfo()->text;
  const size_t most = std::max<size_t>(text[kColNumber].size(), 5) + 1 +
                      std::max<size_t>(text[kColTime].size(), 11) + 1 +
                      text[kColSource].size() + 4 +
                      text[kColDestination].size() + 1 +
                      text[kColProtocol].size() + 1 +
                      text[kColLength].size() + 1 + text[kColInfo].size() + 1;
  // The usual line is put together on the stack and appended in one
  // piece; a longer one in room made in out.
  char line[512];
  if (most <= sizeof line) {
    out->append(line, static_cast<size_t>(PutSummaryLine(text, line) - line));
    return;
  }
  const size_t start = out->size();
  out->resize(start + most);
  char* const begin = &(*out)[start];
  out->resize(start + static_cast<size_t>(PutSummaryLine(text, begin) - begin));
}

void TextPrinter::AppendTree(const Packet& packet, std::string* out) {
  TreeTextVisitor visitor(&name_bytes_, &show_, out);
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
