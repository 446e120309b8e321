/*
 * Writes a capture as a single web page that holds its packets as lines of data and ends with the
 * script. AppendBegin opens the data block, AppendPacket adds to it and AppendEnd closes it, so
 * they must be called in that order. The string table lives as long as the printer and is not
 * reset by AppendBegin; later packets refer to texts sent with earlier ones, so one printer serves
 * one page.
 */
#include "host/program/html_output.h"

#include <glib.h>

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
// has '<' only inside strings, where \u003c reads back as '<'.
void EscapeAngleBrackets(size_t start, std::string* out) {
  // Only the part from start on is searched, since the page's markup before it must keep its
  // brackets.
  size_t at = out->find('<', start);
  if (at == std::string::npos) return;
  std::string escaped(*out, 0, at);
  for (; at < out->size(); ++at) {
    if ((*out)[at] == '<') {
      AppendLiteral("\\u003c", &escaped);
    } else {
      escaped.push_back((*out)[at]);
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

// Writes the tree as a flat run of five values per item. The depth alone carries the nesting, so
// Leave has nothing to close. An item at depth 1 whose label has number 12, in source 0 at
// position 14 with length 20, gives 12,1,0,14,20.
class TreeLineVisitor {
 public:
  TreeLineVisitor(ReportStrings* strings, std::string* label, std::string* out)
      : strings_(strings), label_(label), out_(out) {}

  void Enter(const proto_node* item, int depth) {
    if (!first_) out_->push_back(',');
    first_ = false;
    ItemLabel(item, label_);
    AppendText(*label_, strings_, out_);
    out_->push_back(',');
    AppendDecimal(depth, out_);
    out_->push_back(',');
    AppendDecimal(item->source, out_);
    out_->push_back(',');
    AppendDecimal(item->pos, out_);
    out_->push_back(',');
    AppendDecimal(item->length, out_);
  }
  void Leave(const proto_node*) {}

 private:
  ReportStrings* strings_;
  std::string* label_;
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

HtmlPrinter::HtmlPrinter(std::string title) : title_(std::move(title)) {}

// The policy has to come before the style and the script, because a policy in a meta element
// governs only what follows it.
void HtmlPrinter::AppendBegin(std::string* out) {
  AppendLiteral(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"",
      out);
  out->append(ReportContentSecurityPolicy());
  AppendLiteral(
      "\">\n<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>",
      out);
  AppendHtmlEscaped(title_, out);
  AppendLiteral(" - analyser</title>\n<style>", out);
  out->append(kReportStyle);
  AppendLiteral("</style>\n</head>\n<body>\n<header><h1>", out);
  AppendHtmlEscaped(title_, out);
  AppendLiteral(
      "</h1><span id=\"status\">Reading packets\xe2\x80\xa6</span></header>\n"
      "<main>\n"
      "<section id=\"packets\" aria-label=\"Packet list\"></section>\n"
      "<section id=\"tree\" aria-label=\"Packet details\"></section>\n"
      "<section id=\"bytes\" aria-label=\"Packet bytes\"></section>\n"
      "</main>\n"
      "<script type=\"text/plain\" id=\"packet-data\">\n",
      out);
}

void HtmlPrinter::AppendPacket(const Packet& packet, std::string* out) {
  // The packet's line is built apart from out, since only when it is complete is it known which
  // texts joined the table.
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
  TreeLineVisitor visitor(&strings_, &label_, &line_);
  WalkTree(packet.root(), &visitor);
  AppendLiteral("]]\n", &line_);

  const size_t start = out->size();
  // Texts that joined the table go first: the packet refers to them.
  const std::vector<std::string_view>& added = strings_.added();
  if (!added.empty()) {
    AppendLiteral("S[", out);
    for (size_t i = 0; i < added.size(); ++i) {
      if (i > 0) out->push_back(',');
      AppendJsonString(added[i].data(), added[i].size(), out);
    }
    AppendLiteral("]\n", out);
    // Without this the next packet would write the same texts again in its own S line.
    strings_.ClearAdded();
  }
  out->append(line_);
  // Covers the S line as well as the P line, since start was taken before either.
  EscapeAngleBrackets(start, out);
}

void HtmlPrinter::AppendEnd(std::string* out) {
  AppendLiteral("</script>\n<script>", out);
  out->append(kReportScript);
  AppendLiteral("</script>\n</body>\n</html>\n", out);
}

}  // namespace host
