#include "http2_connection.h"

const char* const kHpackBeganInside =
    "[HPACK state unknown: the capture began inside the connection]";
const char* const kHpackBlockLost =
    "[HPACK state unknown: a header block was lost]";
const char* const kHpackUndecodable =
    "[HPACK state unknown: a header block did not decode]";

namespace {

// Streams a connection keeps at once; a peer limits concurrent streams
// far below this, so only streams whose end the capture lost go.
const size_t kMaxStreams = 4096;

}  // namespace

Http2Stream& Http2Connection::stream(uint32_t id) {
  auto found = streams.find(id);
  if (found != streams.end()) return found->second;
  while (streams.size() >= kMaxStreams) streams.erase(streams.begin());
  return streams[id];
}

void Http2Connection::close_stream(uint32_t id) { streams.erase(id); }

size_t Http2Connection::held_bytes() const {
  size_t held = 0;
  for (const auto& entry : streams) {
    held += entry.second.messages[0].pending.capacity() +
            entry.second.messages[1].pending.capacity();
  }
  return held;
}
