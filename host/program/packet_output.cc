#include "host/program/packet_output.h"

#include "host/lib/proto_text.h"
#include "host/program/fields_output.h"
#include "host/program/html_output.h"
#include "host/program/json_output.h"
#include "host/program/messages_output.h"
#include "host/program/options.h"
#include "host/program/text_output.h"

namespace host {

namespace {

// Summary lines, or trees with -V; either with -x's dumps.
class TextOutput : public PacketOutput {
 public:
  explicit TextOutput(const Options& options)
      : verbose_(options.verbose), hex_dump_(options.hex_dump) {}
  bool NeedsTree() const override { return verbose_; }
  // A tree shows no column.
  bool NeedsColumns() const override { return !verbose_; }
  void AppendPacket(const Packet& packet, std::string* out) override {
    if (verbose_) {
      printer_.AppendTree(packet, out);
    } else {
      printer_.AppendSummary(packet, out);
    }
    if (hex_dump_) printer_.AppendDataSources(packet, out);
  }

 private:
  const bool verbose_;
  const bool hex_dump_;
  TextPrinter printer_;
};

// One JSON array of packet objects, each on a line of its own.
class JsonOutput : public PacketOutput {
 public:
  bool NeedsTree() const override { return true; }
  void AppendBegin(std::string* out) override { printer_.AppendBegin(out); }
  void AppendPacket(const Packet& packet, std::string* out) override {
    // The line break leads the object because the separator comes before it: packets A and B give
    // a break, A, a comma, a break, B. The comma thus ends A's line, and none follows the last
    // packet.
    out->push_back('\n');
    printer_.AppendObject(packet, out);
  }
  void AppendSeparator(std::string* out) override { out->push_back(','); }
  void AppendEnd(std::string* out) override { printer_.AppendEnd(out); }

 private:
  JsonPrinter printer_;
};

// The same objects, one a line, with nothing around them: each line is
// a document of its own.
class NdjsonOutput : public PacketOutput {
 public:
  bool NeedsTree() const override { return true; }
  void AppendPacket(const Packet& packet, std::string* out) override {
    printer_.AppendObject(packet, out);
    // The break belongs to the packet's own text, so no separator is needed and the last line is
    // ended too.
    out->push_back('\n');
  }

 private:
  JsonPrinter printer_;
};

// One page to look at: list, tree and bytes.
class HtmlOutput : public PacketOutput {
 public:
  HtmlOutput(const Options& options, const std::string& live_interface)
      : printer_(Heading(options, live_interface)) {}
  bool NeedsTree() const override { return true; }
  void AppendBegin(std::string* out) override { printer_.AppendBegin(out); }
  void AppendPacket(const Packet& packet, std::string* out) override {
    printer_.AppendPacket(packet, out);
  }
  void AppendEnd(std::string* out) override { printer_.AppendEnd(out); }
  // Texts that recur are written once, then referred to by number.
  bool Sequential() const override { return true; }
  bool Full(std::string* why) const override {
    if (!printer_.cut()) return false;
    *why = "-T html: report cut after packet " +
           std::to_string(printer_.last_frame()) + " (" +
           std::to_string((printer_.size() + 500000) / 1000000) +
           " MB); use -Y or -c";
    return true;
  }

 private:
  // The capture's file name without the directories, its bytes shown as
  // the tree shows a string's; or the interface of a live capture.
  static ReportHeading Heading(const Options& options,
                               const std::string& live_interface) {
    ReportHeading heading;
    heading.limit = options.html_limit;
    std::string name;
    if (!live_interface.empty()) {
      name = live_interface + ", live capture";
    } else if (options.read_file == "-") {
      name = "standard input";
    } else {
      name = options.read_file.substr(options.read_file.rfind('/') + 1);
    }
    EscapeString(name.data(), name.size(), &heading.title);
    EscapeString(options.display_filter.data(), options.display_filter.size(),
                 &heading.filter);
    return heading;
  }

  HtmlPrinter printer_;
};

// A line per message, for loading into databases.
class MessagesOutput : public PacketOutput {
 public:
  explicit MessagesOutput(DisplayFilter* filter) : printer_(filter) {}
  bool NeedsTree() const override { return true; }
  void AppendPacket(const Packet& packet, std::string* out) override {
    printer_.AppendPacket(packet, out);
  }

 private:
  MessagesPrinter printer_;
};

class FieldsOutput : public PacketOutput {
 public:
  FieldsOutput(const Options& options, const FieldLookup& lookup,
               const CaptureStart* start)
      : printer_(lookup, options.fields, options.layout, start) {}
  bool NeedsTree() const override { return printer_.NeedsTree(); }
  void AddTreeNeeds(TreeNeeds* needs) const override {
    needs->Add(printer_.TreeFields());
  }
  void AppendBegin(std::string* out) override { printer_.AppendHeader(out); }
  void AppendPacket(const Packet& packet, std::string* out) override {
    printer_.AppendPacket(packet, out);
  }

 private:
  FieldsPrinter printer_;
};

}  // namespace

// Checks the same lookup and field list that FieldsOutput later hands to its printer.
bool CheckOutputFields(const Options& options, const FieldLookup& lookup,
                       std::string* error) {
  return FieldsPrinter::Check(lookup, options.fields, error);
}

std::unique_ptr<PacketOutput> MakePacketOutput(const Options& options,
                                               const FieldLookup& lookup,
                                               const CaptureStart* start,
                                               const std::string& live_interface,
                                               DisplayFilter* message_filter) {
  switch (options.format) {
    case OutputFormat::kJson:
      return std::make_unique<JsonOutput>();
    case OutputFormat::kNdjson:
      return std::make_unique<NdjsonOutput>();
    case OutputFormat::kFields:
      return std::make_unique<FieldsOutput>(options, lookup, start);
    case OutputFormat::kHtml:
      return std::make_unique<HtmlOutput>(options, live_interface);
    case OutputFormat::kMessages:
      return std::make_unique<MessagesOutput>(message_filter);
    case OutputFormat::kText:
      break;
  }
  return std::make_unique<TextOutput>(options);
}

}  // namespace host
