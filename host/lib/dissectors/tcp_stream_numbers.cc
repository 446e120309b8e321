#include "host/lib/dissectors/tcp_stream_numbers.h"

#include <cstring>
#include <string>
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
  std::unordered_map<std::string, Numbered> by_pair;
  int64_t next = 0;
  std::string key;  // reused
};

Numbers& TheNumbers() {
  static Numbers* numbers = new Numbers;
  return *numbers;
}

// Both directions give the same key; *direction says which this is.
void PairKey(const IpAddresses& addresses, guint16 src_port, guint16 dst_port,
             std::string* key, int* direction) {
  const int n = addresses.length();
  const int order = memcmp(addresses.src, addresses.dst, static_cast<size_t>(n));
  const bool forward = order < 0 || (order == 0 && src_port <= dst_port);
  *direction = forward ? 0 : 1;
  const guint8* low = forward ? addresses.src : addresses.dst;
  const guint8* high = forward ? addresses.dst : addresses.src;
  const guint16 ports[2] = {forward ? src_port : dst_port,
                            forward ? dst_port : src_port};
  key->assign(1, static_cast<char>(addresses.family));
  key->append(reinterpret_cast<const char*>(low), static_cast<size_t>(n));
  key->append(reinterpret_cast<const char*>(high), static_cast<size_t>(n));
  key->append(reinterpret_cast<const char*>(ports), sizeof ports);
}

}  // namespace

int64_t NumberTcpStream(const IpAddresses& addresses, guint16 src_port,
                        guint16 dst_port, guint16 flags, uint32_t seq) {
  Numbers& numbers = TheNumbers();
  int direction;
  PairKey(addresses, src_port, dst_port, &numbers.key, &direction);
  auto found = numbers.by_pair.find(numbers.key);
  if (found == numbers.by_pair.end()) {
    if (numbers.by_pair.size() >= kMaxRemembered) {
      for (auto it = numbers.by_pair.begin(); it != numbers.by_pair.end();) {
        it = it->second.closed ? numbers.by_pair.erase(it) : std::next(it);
      }
      if (numbers.by_pair.size() >= kMaxRemembered) numbers.by_pair.clear();
    }
    found = numbers.by_pair.emplace(numbers.key, Numbered{}).first;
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
