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

// Pads on the left, so text is right-aligned; text wider than width is written whole, which the
// caller's size bound must allow for.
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

// Writes the tree's lines into a buffer of its own, with one room check
// a line, and hands them to the output in one piece: appends to a string
// piece by piece were most of the cost of printing a tree.
class TreeTextVisitor {
 public:
  TreeTextVisitor(std::vector<size_t>* name_bytes, std::string* label,
                  std::string* buffer)
      : name_bytes_(name_bytes), label_(label), buffer_(buffer) {}

  void Enter(const proto_node* item, int depth) {
    const size_t indent = static_cast<size_t>(depth) * 4;
    if (PutShortLine(item, indent)) return;
    // Any other line: the label as ItemLabel makes it, cut if need be.
    ItemLabel(item, label_);
    char* at = Room(indent + label_->size() + 1);
    at = PutBlanks(indent, at);
    at = Put(label_->data(), label_->size(), at);
    *at++ = '\n';
    used_ = static_cast<size_t>(at - buffer_->data());
  }
  void Leave(const proto_node*) {}

  // The lines so far, appended to out; the buffer is kept for the next
  // packet.
  void AppendTo(std::string* out) const { out->append(buffer_->data(), used_); }

 private:
  // The bulk of a tree: a line whose label needs no cut (no more bytes
  // than ITEM_LABEL_LENGTH, so no more characters either), made of a
  // _format text, or of the field's name, ": " and a value text, a
  // number's or a string's that needs no escape; then what was
  // appended. False, with nothing written, for any other.
  bool PutShortLine(const proto_node* item, size_t indent) {
    const size_t appended =
        item->appended != nullptr ? std::strlen(item->appended) : 0;
    if (item->text != nullptr) {
      const size_t text = std::strlen(item->text);
      if (text + appended > ITEM_LABEL_LENGTH) return false;
      char* at = Room(indent + text + appended + 1);
      at = PutBlanks(indent, at);
      at = Put(item->text, text, at);
      return End(item, appended, at);
    }
    const header_field_info* hf = item->hfinfo;
    if (hf == nullptr || hf->id < 0) return false;
    const size_t name = NameBytes(hf);
    if (item->value_text == nullptr) {
      // A number's value is written in place, after the name and ": ".
      char* const begin =
          Room(indent + name + 2 + kShortValueBytes + appended + 1);
      char* at = PutBlanks(indent, begin);
      at = Put(hf->name, name, at);
      if (char* end = PutShortValue(item, at + 2)) {
        at[0] = ':';
        at[1] = ' ';
        if (static_cast<size_t>(end - begin) - indent + appended >
            ITEM_LABEL_LENGTH) {
          return false;
        }
        return End(item, appended, end);
      }
    }
    const char* value = nullptr;
    size_t value_bytes = 0;
    if (item->value_text != nullptr) {
      // A _format_value call chose how the value reads; without a value
      // its text still shows, which the general path does.
      if (!ItemHasValue(item)) return false;
      value = item->value_text;
      value_bytes = std::strlen(value);
    } else if (IsStringItem(item)) {
      value_bytes = item->str != nullptr ? item->str_len : 0;
      if (value_bytes > ITEM_LABEL_LENGTH ||
          UnescapedRun(item->str, value_bytes) != value_bytes) {
        return false;
      }
      value = item->str != nullptr ? item->str : "";
    }
    const size_t label =
        name + (value != nullptr ? 2 + value_bytes : 0) + appended;
    if (label > ITEM_LABEL_LENGTH) return false;
    char* at = Room(indent + label + 1);
    at = PutBlanks(indent, at);
    at = Put(hf->name, name, at);
    if (value != nullptr) {
      *at++ = ':';
      *at++ = ' ';
      at = Put(value, value_bytes, at);
    }
    return End(item, appended, at);
  }

  // What was appended to the item and the line's end, after at.
  bool End(const proto_node* item, size_t appended, char* at) {
    at = Put(item->appended, appended, at);
    *at++ = '\n';
    used_ = static_cast<size_t>(at - buffer_->data());
    return true;
  }

  // Where the next line starts, with room for bytes more; the buffer's
  // size is its capacity, and what it held stays.
  char* Room(size_t bytes) {
    if (buffer_->size() - used_ < bytes) {
      buffer_->resize(std::max(2 * buffer_->size(), used_ + bytes + 4096));
    }
    return &(*buffer_)[used_];
  }

  // Four at a time: indentation is four blanks a level.
  static char* PutBlanks(size_t count, char* at) {
    for (; count >= 4; count -= 4, at += 4) std::memcpy(at, "    ", 4);
    for (; count > 0; --count) *at++ = ' ';
    return at;
  }
  static char* Put(const char* text, size_t length, char* at) {
    if (length > 0) std::memcpy(at, text, length);
    return at + length;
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
  std::string* label_;
  std::string* buffer_;
  size_t used_ = 0;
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
  TreeTextVisitor visitor(&name_bytes_, &label_, &lines_);
  WalkTree(packet.root(), &visitor);
  visitor.AppendTo(out);
  out->push_back('\n');
}

void TextPrinter::AppendDataSources(const Packet& packet, std::string* out) {
  const std::vector<DataSource>& sources = packet.sources();
  for (size_t i = 0; i < sources.size(); ++i) {
    const DataSource& source = sources[i];
    if (i > 0) {
      char heading[64];
      std::snprintf(heading, sizeof heading, " (%u bytes):\n", source.length);
      // Appended apart from heading, so a long name cannot be truncated by the fixed buffer.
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
        // Stands in for a missing byte, keeping the character column aligned: a 17-byte dump has
        // 15 of these on its second line, "0010".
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
