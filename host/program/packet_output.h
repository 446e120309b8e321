// What the program writes for the packets it shows: one implementation
// per output mode (-T text, json, ndjson, fields, html), chosen from the
// options. Used from the packet loop's thread only.
#ifndef HOST_PROGRAM_PACKET_OUTPUT_H_
#define HOST_PROGRAM_PACKET_OUTPUT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "host/lib/packet.h"
#include "host/lib/tree_needs.h"

namespace host {

class DisplayFilter;
class FieldLookup;
struct Options;

// The time of the capture's first packet, which relative times count
// from. The packet loop sets it before the first packet is shown.
struct CaptureStart {
  int64_t sec = 0;
  int32_t nsec = 0;
  bool ts_in_range = true;  // as Packet::ts_in_range
};

class PacketOutput {
 public:
  virtual ~PacketOutput() = default;
  // Whether AppendPacket reads the packet's tree. Without it the
  // dissectors get no tree, which is much cheaper.
  virtual bool NeedsTree() const = 0;
  // With NeedsTree, which dissectors' trees AppendPacket reads: all of
  // them, unless the output says which fields it reads.
  virtual void AddTreeNeeds(TreeNeeds* needs) const { needs->AddAll(); }
  // Whether AppendPacket reads the packet's columns. Without them no
  // layer writes its column texts, as check_col then says.
  virtual bool NeedsColumns() const { return true; }
  // Text before the first packet and after the last one; the output is
  // complete even when no packet was shown or the capture was damaged.
  virtual void AppendBegin(std::string* out) { (void)out; }
  // The packet's own text; AppendSeparator writes what goes between two
  // packets' texts, so that the texts can be made apart from each other.
  virtual void AppendPacket(const Packet& packet, std::string* out) = 0;
  virtual void AppendSeparator(std::string* out) { (void)out; }
  virtual void AppendEnd(std::string* out) { (void)out; }
  // Whether a packet's text depends on the packets before it (beyond the
  // separator): such an output is made in one process, in order.
  virtual bool Sequential() const { return false; }
  // Whether the output takes no more packets (a report at the size its
  // reader can hold), with *why the line to tell the user; the loop then
  // stops reading and the program fails.
  virtual bool Full(std::string* why) const {
    (void)why;
    return false;
  }
};

// For -T fields: false with *error "unknown field NAME" for the first
// -e that names no registered field nor a column the output knows.
bool CheckOutputFields(const Options& options, const FieldLookup& lookup,
                       std::string* error);

// The output the options ask for; options.fields must have passed
// CheckOutputFields. start must outlive the output, and so must
// message_filter (--message-filter compiled, or NULL). live_interface
// names the interface of a live capture, empty for a file.
std::unique_ptr<PacketOutput> MakePacketOutput(
    const Options& options, const FieldLookup& lookup,
    const CaptureStart* start, const std::string& live_interface,
    DisplayFilter* message_filter = nullptr);

}  // namespace host

#endif  // HOST_PROGRAM_PACKET_OUTPUT_H_
