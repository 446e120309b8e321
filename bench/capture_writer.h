// Capture files for the program's figures, written with plain buffered
// writes so that a capture of a gigabyte takes seconds.
#ifndef BENCH_CAPTURE_WRITER_H_
#define BENCH_CAPTURE_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/corpus.h"

namespace bench {

// A pcap file of Ethernet frames, microsecond timestamps.
class CaptureWriter {
 public:
  explicit CaptureWriter(const std::string& path);
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  void Write(const Bytes& frame);
  // Bytes written so far, headers included.
  uint64_t size() const { return size_; }

 private:
  FILE* file_;
  uint64_t size_ = 0;
  uint32_t packets_ = 0;
};

// One UDP datagram per message to port, cycling through messages until
// count datagrams are written.
void WriteUdpCapture(const std::string& path, const std::vector<Bytes>& messages,
                     uint16_t port, int count);

// One TCP connection to port carrying length-prefixed messages, one per
// segment, cycling through messages until the file holds about
// target_bytes. Returns the number of messages.
uint64_t WriteTcpCapture(const std::string& path,
                         const std::vector<Bytes>& messages, uint16_t port,
                         uint64_t target_bytes);

// flows TCP connections in the shape of real traffic: the odd ones carry
// the small messages to small_port, the even ones the medium messages to
// medium_port; a message at a time from each connection in turn, its PDU
// cut into segments at a 1448-byte MSS, each message acknowledged by an
// empty segment of the server. Until the file holds about target_bytes;
// returns the number of messages.
uint64_t WriteTcpFlowsCapture(const std::string& path,
                              const std::vector<Bytes>& small,
                              uint16_t small_port,
                              const std::vector<Bytes>& medium,
                              uint16_t medium_port, int flows,
                              uint64_t target_bytes);

}  // namespace bench

#endif  // BENCH_CAPTURE_WRITER_H_
