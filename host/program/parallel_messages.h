// What the reading process and its workers send each other over their
// socket: records one way, output texts the other, each a fixed header
// and the bytes it counts. Both ends are the same program on the same
// machine, so the headers travel as they are in memory.
#ifndef HOST_PROGRAM_PARALLEL_MESSAGES_H_
#define HOST_PROGRAM_PARALLEL_MESSAGES_H_

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace host {

// A record to dissect; number 0 ends the worker's work. Then caplen
// bytes of frame, then `fragments` times a FragmentHeader and its bytes.
struct RecordHeader {
  uint32_t size;  // of the whole message, this header included
  uint32_t number;
  int64_t ts_sec;
  int32_t ts_nsec;
  uint32_t ts_in_range;
  uint32_t caplen;
  uint32_t wirelen;
  uint32_t fragments;
};

struct FragmentHeader {
  uint32_t complete;
  uint32_t length;  // of the datagram that follows
};

// A record's results: the output's text for it (when shown), what the
// plug-ins wrote on standard output while it was dissected and what was
// written on standard error, in that order.
struct ResultHeader {
  uint32_t number;
  uint32_t shown;
  uint32_t console_length;
  uint32_t text_length;
  uint32_t error_length;
};

template <typename Header>
void AppendHeader(const Header& header, std::string* out) {
  out->append(reinterpret_cast<const char*>(&header), sizeof header);
}

// Bytes received from a socket and not yet taken: each read appends what
// the socket has, messages are taken from the front. The buffer grows to
// the largest message and is then reused without being cleared.
class ReceiveBuffer {
 public:
  // One recv() of up to kReadSize bytes with flags; its result.
  ssize_t ReadFrom(int socket, int flags) {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() - end_ < kReadSize) buffer_.resize(end_ + kReadSize);
    const ssize_t n =
        recv(socket, buffer_.data() + end_, buffer_.size() - end_, flags);
    if (n > 0) end_ += static_cast<size_t>(n);
    return n;
  }

  const char* data() const { return buffer_.data() + begin_; }
  size_t size() const { return end_ - begin_; }
  void Consume(size_t n) { begin_ += n; }

  // The header at the front, when the buffer holds one.
  template <typename Header>
  bool PeekHeader(Header* header) const {
    if (size() < sizeof *header) return false;
    std::memcpy(header, data(), sizeof *header);
    return true;
  }

 private:
  static constexpr size_t kReadSize = 1 << 20;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace host

#endif  // HOST_PROGRAM_PARALLEL_MESSAGES_H_
