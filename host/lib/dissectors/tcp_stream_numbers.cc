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
  // Moves on whenever entries are erased, so that no hint to one is used.
  uint64_t generation = 1;
};

Numbers& TheNumbers() {
  static Numbers* numbers = new Numbers;
  return *numbers;
}

}  // namespace

int64_t NumberTcpStream(const TcpConnectionKey& key, int direction,
                        guint16 flags, uint32_t seq, TcpStreamHint* hint) {
  Numbers& numbers = TheNumbers();
  Numbered* entry = nullptr;
  bool fresh = false;
  if (hint != nullptr && hint->entry != nullptr &&
      hint->generation == numbers.generation) {
    entry = static_cast<Numbered*>(hint->entry);
  } else {
    auto found = numbers.by_pair.find(key);
    if (found == numbers.by_pair.end()) {
      if (numbers.by_pair.size() >= kMaxRemembered) {
        ++numbers.generation;
        for (auto it = numbers.by_pair.begin(); it != numbers.by_pair.end();) {
          it = it->second.closed ? numbers.by_pair.erase(it) : std::next(it);
        }
        if (numbers.by_pair.size() >= kMaxRemembered) numbers.by_pair.clear();
      }
      found = numbers.by_pair.emplace(key, Numbered{}).first;
      found->second.index = numbers.next++;
      fresh = true;
    }
    entry = &found->second;
    if (hint != nullptr) {
      hint->entry = entry;
      hint->generation = numbers.generation;
    }
  }
  if (!fresh && (flags & kTcpSyn) != 0 && (flags & kTcpAck) == 0) {
    // A SYN that is not a retransmission of the one seen, or that comes
    // after the connection closed, opens a new connection.
    const bool repeated =
        entry->syn_seen[direction] && entry->syn_seq[direction] == seq;
    if (!repeated || entry->closed) {
      *entry = Numbered{};
      entry->index = numbers.next++;
    }
  }
  if ((flags & kTcpSyn) != 0 && !entry->syn_seen[direction]) {
    entry->syn_seen[direction] = true;
    entry->syn_seq[direction] = seq;
  }
  if ((flags & (kTcpFin | kTcpRst)) != 0) entry->closed = true;
  return entry->index;
}

void ResetTcpStreamNumbers() {
  Numbers& numbers = TheNumbers();
  numbers.by_pair.clear();
  numbers.next = 0;
  ++numbers.generation;
}

}  // namespace host
