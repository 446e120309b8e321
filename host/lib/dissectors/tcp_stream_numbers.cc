#include "host/lib/dissectors/tcp_stream_numbers.h"

#include <unordered_map>

#include "host/lib/dissectors/tcp_stream.h"

namespace host {

namespace {

// Pairs of endpoints remembered at most; past it the closed ones are
// forgotten, then all, in capture order, so every run forgets alike.
constexpr size_t kMaxRemembered = size_t{1} << 20;

struct Numbered {
  int64_t index;
  bool closed;          // a FIN or RST was seen since
  bool syn_seen[2];     // of each direction
  uint32_t syn_seq[2];
};

struct Numbers {
  std::unordered_map<TcpConnectionKey, Numbered, TcpConnectionKeyHash> by_pair;
  int64_t next = 0;
};

Numbers& TheNumbers() {
  static Numbers* numbers = new Numbers;
  return *numbers;
}

}  // namespace

int64_t NumberTcpStream(const IpAddresses& addresses, guint16 src_port,
                        guint16 dst_port, guint16 flags, uint32_t seq) {
  Numbers& numbers = TheNumbers();
  int direction;
  // Keyed as the connection table keys its connections.
  const TcpConnectionKey key =
      MakeTcpConnectionKey(addresses, src_port, dst_port, &direction);
  auto found = numbers.by_pair.find(key);
  if (found == numbers.by_pair.end()) {
    if (numbers.by_pair.size() >= kMaxRemembered) {
      for (auto it = numbers.by_pair.begin(); it != numbers.by_pair.end();) {
        it = it->second.closed ? numbers.by_pair.erase(it) : std::next(it);
      }
      if (numbers.by_pair.size() >= kMaxRemembered) numbers.by_pair.clear();
    }
    found = numbers.by_pair.emplace(key, Numbered{}).first;
    found->second.index = numbers.next++;
  } else if ((flags & kTcpSyn) != 0 && (flags & kTcpAck) == 0) {
    // A SYN that is not a retransmission of the one seen, or that comes
    // after the connection closed, opens a new connection.
    Numbered& seen = found->second;
    const bool repeated =
        seen.syn_seen[direction] && seen.syn_seq[direction] == seq;
    if (!repeated || seen.closed) {
      seen = Numbered{};
      seen.index = numbers.next++;
    }
  }
  Numbered& entry = found->second;
  if ((flags & kTcpSyn) != 0 && !entry.syn_seen[direction]) {
    entry.syn_seen[direction] = true;
    entry.syn_seq[direction] = seq;
  }
  if ((flags & (kTcpFin | kTcpRst)) != 0) entry.closed = true;
  return entry.index;
}

void ResetTcpStreamNumbers() {
  Numbers& numbers = TheNumbers();
  numbers.by_pair.clear();
  numbers.next = 0;
}

}  // namespace host
