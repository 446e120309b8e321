// Capture files for tests, written through libpcap.
#ifndef TESTS_SUPPORT_PCAP_WRITER_H_
#define TESTS_SUPPORT_PCAP_WRITER_H_

#include <cstdint>
#include <string>

#include "tests/support/bytes.h"

namespace test_support {

// Writes a pcap file (microsecond timestamps) through libpcap.
class PcapWriter {
 public:
  // linktype: 1 Ethernet, 101 raw IP, 113 Linux cooked, 0 BSD loopback...
  explicit PcapWriter(const std::string& path, int linktype = 1,
                      int snaplen = 262144);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;
  // orig_len 0: the frame's own length. A frame longer than the
  // snapshot length is cut to it.
  void Write(const Bytes& frame, int64_t ts_sec = 1700000000,
             int32_t ts_usec = 0, uint32_t orig_len = 0);
  void Close();

 private:
  void* pcap_ = nullptr;    // pcap_t*
  void* dumper_ = nullptr;  // pcap_dumper_t*
  int snaplen_;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_PCAP_WRITER_H_
