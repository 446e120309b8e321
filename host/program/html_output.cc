#include "host/program/html_output.h"

#include <glib.h>

#include <cstring>
#include <memory>
#include <utility>

#include "host/lib/proto_text.h"
#include "host/lib/text_append.h"
#include "host/lib/tree_walk.h"
#include "host/program/json_output.h"
#include "host/program/report/report_page.h"

namespace host {

namespace {

// No capture text may end the data block or open a comment in it: JSON
// has '<' only inside strings, where \u003c reads back as '<'. Nor does
// the data hold anything but ASCII: JSON has other characters only inside
// strings too, written here as \uXXXX, so that the browser keeps every
// block in one byte a character, half what other text costs it.
void AppendUnicodeEscape(uint32_t unit, std::string* out) {
  AppendLiteral("\\u", out);
  for (int shift = 12; shift >= 0; shift -= 4) {
    out->push_back(kHexDigits[(unit >> shift) & 0xf]);
  }
}

void EscapeForBlock(std::string* out) {
  size_t at = 0;
  while (at < out->size() && (*out)[at] != '<' &&
         static_cast<unsigned char>((*out)[at]) < 0x80) {
    ++at;
  }
  if (at == out->size()) return;
  std::string escaped(*out, 0, at);
  const auto* bytes = reinterpret_cast<const unsigned char*>(out->data());
  while (at < out->size()) {
    const unsigned char c = bytes[at];
    if (c == '<') {
      AppendLiteral("\\u003c", &escaped);
      ++at;
    } else if (c < 0x80) {
      escaped.push_back(static_cast<char>(c));
      ++at;
    } else {
      // The texts are valid UTF-8: the printers escape other bytes.
      const size_t n = Utf8SequenceLength(bytes + at, out->size() - at);
      if (n == 0) {
        AppendUnicodeEscape(0xfffd, &escaped);
        ++at;
        continue;
      }
      uint32_t code = c & (0x7f >> n);
      for (size_t k = 1; k < n; ++k) code = code << 6 | (bytes[at + k] & 0x3f);
      if (code >= 0x10000) {
        code -= 0x10000;
        AppendUnicodeEscape(0xd800 + (code >> 10), &escaped);
        AppendUnicodeEscape(0xdc00 + (code & 0x3ff), &escaped);
      } else {
        AppendUnicodeEscape(code, &escaped);
      }
      at += n;
    }
  }
  out->swap(escaped);
}

void AppendBase64(const guint8* data, size_t length, std::string* out) {
  out->push_back('"');
  const size_t start = out->size();
  // What g_base64_encode_step asks for, and the close.
  out->resize(start + (length / 3 + 1) * 4 + 4);
  // Taken after the resize, which may move the buffer.
  char* at = &(*out)[start];
  gint state = 0, save = 0;
  gsize written = g_base64_encode_step(data, length, FALSE, at, &state, &save);
  written += g_base64_encode_close(FALSE, at + written, &state, &save);
  // Cuts the reserve back to what was written: 5 bytes reserve 12 characters and use 8, while 0
  // bytes reserve 8 and leave an empty string.
  out->resize(start + written);
  out->push_back('"');
}

// A text as a number into the table when it has one, else in place.
void AppendText(const std::string& text, ReportStrings* strings,
                std::string* out) {
  const int64_t number = strings->Find(text);
  if (number >= 0) {
    AppendDecimal(number, out);
  } else {
    AppendJsonString(text, out);
  }
}

// A shape as a number into the table, a new one joining it, or in place
// once the table is full.
constexpr size_t kMaxShapes = size_t{1} << 16;

void AppendShapeValue(const proto_node* item, int depth, std::string* out) {
  out->push_back('[');
  const header_field_info* hf = item->hfinfo;
  if (hf != nullptr && hf->abbrev != nullptr) {
    AppendJsonString(hf->abbrev, std::strlen(hf->abbrev), out);
  } else {
    AppendLiteral("null", out);
  }
  out->push_back(',');
  AppendDecimal(depth, out);
  out->push_back(',');
  AppendDecimal(item->source, out);
  out->push_back(']');
}

template <typename Printer>
class TreeLineVisitor {
 public:
  TreeLineVisitor(Printer* printer, ReportStrings* strings, uint32_t frame,
                  std::string* label, std::string* scratch, std::string* out)
      : printer_(printer), strings_(strings), label_(label),
        scratch_(scratch), out_(out) {
    AppendDecimal(frame, &frame_);
  }

  void Enter(const proto_node* item, int depth) {
    if (!first_) out_->push_back(',');
    first_ = false;
    ItemLabel(item, label_);
    if (!AppendFrameTemplate()) AppendText(*label_, strings_, out_);
    out_->push_back(',');
    printer_->Shape(item, depth, out_);
    out_->push_back(',');
    AppendDecimal(item->pos, out_);
    out_->push_back(',');
    AppendDecimal(item->length, out_);
  }
  void Leave(const proto_node*) {}

 private:
  // A label that holds the packet's own frame number ("Frame 7: ...",
  // "Frame Number: 7") would be new in every packet: as [n], the text n
  // of the table with U+0001 for the number, it is shared. False when
  // the label has no such number or its form is not in the table yet.
  bool AppendFrameTemplate() {
    const std::string& label = *label_;
    size_t at = label.find(frame_);
    while (at != std::string::npos &&
           ((at > 0 && IsDigit(label[at - 1])) ||
            (at + frame_.size() < label.size() &&
             IsDigit(label[at + frame_.size()])))) {
      at = label.find(frame_, at + 1);
    }
    if (at == std::string::npos) return false;
    scratch_->assign(label, 0, at);
    scratch_->push_back('\x01');
    scratch_->append(label, at + frame_.size(), std::string::npos);
    const int64_t number = strings_->Find(*scratch_);
    if (number < 0) return false;
    out_->push_back('[');
    AppendDecimal(number, out_);
    out_->push_back(']');
    return true;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  Printer* printer_;
  ReportStrings* strings_;
  std::string frame_;  // the packet's number in decimal
  std::string* label_;
  std::string* scratch_;
  std::string* out_;
  bool first_ = true;
};

}  // namespace

std::string CspHashSource(const std::string& text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  std::unique_ptr<gchar, decltype(&g_free)> base64(
      g_base64_encode(digest, length), g_free);
  return std::string("sha256-") + base64.get();
}

std::string ReportContentSecurityPolicy() {
  // The hashes hold only for the exact bytes between the tags, so AppendBegin and AppendEnd must
  // put kReportStyle and kReportScript there with no space or newline added. The policy has no
  // double quote in it, as it goes into a double-quoted attribute.
  return "default-src 'none'; script-src '" + CspHashSource(kReportScript) +
         "'; style-src '" + CspHashSource(kReportStyle) +
         "'; base-uri 'none'; form-action 'none'";
}

void AppendHtmlEscaped(const std::string& text, std::string* out) {
  // Each character is looked at once, so the & of a reference just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        AppendLiteral("&amp;", out);
        break;
      case '<':
        AppendLiteral("&lt;", out);
        break;
      case '>':
        AppendLiteral("&gt;", out);
        break;
      case '"':
        AppendLiteral("&quot;", out);
        break;
      case '\'':
        AppendLiteral("&#39;", out);
        break;
      default:
        out->push_back(c);
    }
  }
}

// The shape table's look-up, for the visitor.
class ShapeTable {
 public:
  ShapeTable(std::unordered_map<uint64_t, uint32_t>* shapes, std::string* added)
      : shapes_(shapes), added_(added) {}
  void Shape(const proto_node* item, int depth, std::string* out) {
    const header_field_info* hf = item->hfinfo;
    const uint64_t id = hf != nullptr && hf->id >= 0 ? uint64_t(hf->id) + 1 : 0;
    const uint64_t key = id << 32 | uint64_t(uint16_t(depth)) << 16 |
                         uint16_t(item->source);
    auto found = shapes_->find(key);
    if (found == shapes_->end()) {
      if (shapes_->size() >= kMaxShapes || depth > 0xffff ||
          item->source > 0xffff || item->source < 0) {
        AppendShapeValue(item, depth, out);
        return;
      }
      const uint32_t number = static_cast<uint32_t>(shapes_->size());
      found = shapes_->emplace(key, number).first;
      added_->push_back(added_->empty() ? '[' : ',');
      AppendShapeValue(item, depth, added_);
    }
    AppendDecimal(found->second, out);
  }

 private:
  std::unordered_map<uint64_t, uint32_t>* shapes_;
  std::string* added_;
};

HtmlPrinter::HtmlPrinter(ReportHeading heading)
    : heading_(std::move(heading)),
      limit_(heading_.limit != 0 ? heading_.limit : kBrowserLimit),
      block_limit_(heading_.block_bytes != 0 ? heading_.block_bytes
                                             : kBlockBytes) {}

void HtmlPrinter::AppendBegin(std::string* out) {
  const size_t start = out->size();
  AppendLiteral(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"",
      out);
  out->append(ReportContentSecurityPolicy());
  AppendLiteral(
      "\">\n<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>",
      out);
  AppendHtmlEscaped(heading_.title, out);
  AppendLiteral(" - analyser</title>\n<style>", out);
  out->append(kReportStyle);
  AppendLiteral("</style>\n</head>\n<body>\n<header><h1>", out);
  AppendHtmlEscaped(heading_.title, out);
  AppendLiteral("</h1>", out);
  if (!heading_.filter.empty()) {
    AppendLiteral("<span id=\"filter\">-Y <code>", out);
    AppendHtmlEscaped(heading_.filter, out);
    AppendLiteral("</code></span>", out);
  }
  AppendLiteral(
      "<span id=\"status\">Reading packets\xe2\x80\xa6</span></header>\n"
      "<main>\n"
      "<section id=\"packets\" aria-label=\"Packet list\"></section>\n"
      "<section id=\"tree\" aria-label=\"Packet details\"></section>\n"
      "<section id=\"bytes\" aria-label=\"Packet bytes\"></section>\n"
      "</main>\n"
      "<script type=\"text/plain\" class=\"packet-data\">\n",
      out);
  size_ += out->size() - start;
}

void HtmlPrinter::AppendPacket(const Packet& packet, std::string* out) {
  if (cut_) return;
  line_.clear();
  AppendLiteral("P[", &line_);
  AppendDecimal(packet.number(), &line_);
  line_.push_back(',');
  const std::string* text = packet.cinfo()->text;
  // Times hardly ever repeat: not worth a look-up.
  AppendJsonString(text[kColTime], &line_);
  for (Column column : {kColSource, kColDestination, kColProtocol,
                        kColLength, kColInfo}) {
    line_.push_back(',');
    AppendText(text[column], &strings_, &line_);
  }
  AppendLiteral(",[", &line_);
  const std::vector<DataSource>& sources = packet.sources();
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) line_.push_back(',');
    AppendText(sources[i].name, &strings_, &line_);
    line_.push_back(',');
    AppendBase64(sources[i].data, sources[i].length, &line_);
  }
  AppendLiteral("],[", &line_);
  ShapeTable shapes(&shapes_, &shapes_added_);
  TreeLineVisitor<ShapeTable> visitor(&shapes, &strings_, packet.number(),
                                      &label_, &template_, &line_);
  WalkTree(packet.root(), &visitor);
  AppendLiteral("]]\n", &line_);

  text_.clear();
  // Texts and shapes that joined their tables go first: the packet
  // refers to them.
  const std::vector<std::string_view>& added = strings_.added();
  if (!added.empty()) {
    AppendLiteral("S[", &text_);
    for (size_t i = 0; i < added.size(); ++i) {
      if (i > 0) text_.push_back(',');
      AppendJsonString(added[i].data(), added[i].size(), &text_);
    }
    AppendLiteral("]\n", &text_);
    strings_.ClearAdded();
  }
  if (!shapes_added_.empty()) {
    text_.push_back('K');
    text_.append(shapes_added_);
    AppendLiteral("]\n", &text_);
    shapes_added_.clear();
  }
  text_.append(line_);
  EscapeForBlock(&text_);

  // Room is kept for the end of the page and one block's end and start.
  const uint64_t end_bytes = std::strlen(kReportScript) + 1024;
  if (size_ + text_.size() + end_bytes > limit_) {
    cut_ = true;
    return;
  }
  const size_t start = out->size();
  if (block_packets_ > 0 && block_bytes_ + text_.size() > block_limit_) {
    AppendBlockEnd(out);
    AppendLiteral("<script type=\"text/plain\" class=\"packet-data\">\n", out);
  }
  if (block_packets_ == 0) block_first_ = packet.number();
  ++block_packets_;
  block_bytes_ += text_.size();
  last_frame_ = packet.number();
  out->append(text_);
  size_ += out->size() - start;
}

// Closes the block, and says what it held.
void HtmlPrinter::AppendBlockEnd(std::string* out) {
  AppendLiteral("</script>\n<i hidden class=\"block-end\" data-packets=\"", out);
  AppendDecimal(block_packets_, out);
  AppendLiteral("\" data-frames=\"", out);
  AppendDecimal(block_first_, out);
  out->push_back('-');
  AppendDecimal(block_packets_ > 0 ? last_frame_ : 0, out);
  AppendLiteral("\" data-strings=\"", out);
  AppendDecimal(strings_.size(), out);
  AppendLiteral("\" data-shapes=\"", out);
  AppendDecimal(shapes_.size(), out);
  AppendLiteral("\"></i>\n", out);
  block_bytes_ = 0;
  block_packets_ = 0;
}

void HtmlPrinter::AppendEnd(std::string* out) {
  const size_t start = out->size();
  AppendBlockEnd(out);
  if (cut_) {
    AppendLiteral("<p id=\"cut\" hidden>Report cut after packet ", out);
    AppendDecimal(last_frame_, out);
    AppendLiteral(
        " of the capture: the browser cannot hold more; use -Y or -c</p>\n",
        out);
  }
  AppendLiteral("<script>", out);
  out->append(kReportScript);
  AppendLiteral("</script>\n</body>\n</html>\n", out);
  size_ += out->size() - start;
}

}  // namespace host
