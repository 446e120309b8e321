// -T messages: one JSON object per message that a dissector named in a
// packet (proto_item_set_message_record), one a line, in capture order:
//
//   {"frame": 4, "time": "1700000000.000235000", "src": "127.0.0.1",
//    "dst": "127.0.0.1", "srcport": 59270, "dstport": 7400,
//    "transport": "tcp", "stream": 0, "index": 0,
//    "type": "fleet.VehicleReport", "source": "Frame", "offset": 70,
//    "length": 74, "message": {...}}
//
// A message that was not decoded has "message": null and "error". Used
// from the packet loop's thread only.
#ifndef HOST_PROGRAM_MESSAGES_OUTPUT_H_
#define HOST_PROGRAM_MESSAGES_OUTPUT_H_

#include <string>
#include <vector>

#include "host/lib/packet.h"

namespace host {

class DisplayFilter;

class MessagesPrinter {
 public:
  // filter, when not NULL, chooses the messages: it is tested on the
  // packet's items outside every message and on the message's own.
  explicit MessagesPrinter(DisplayFilter* filter) : filter_(filter) {}

  // A line for each message of the packet that the filter passes.
  void AppendPacket(const Packet& packet, std::string* out);

 private:
  void AppendMessage(const Packet& packet, size_t index, std::string* out);

  DisplayFilter* const filter_;
  std::vector<const proto_node*> others_;  // reused
};

}  // namespace host

#endif  // HOST_PROGRAM_MESSAGES_OUTPUT_H_
