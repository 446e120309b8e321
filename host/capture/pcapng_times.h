// Exact timestamps of the packets of a pcapng file. libpcap works a
// packet's time out in 64 bits: an interface's if_tsoffset or a timestamp
// near 2^64 units wraps the seconds around, and a fine binary resolution
// loses the fraction. This reads the same blocks beside libpcap, in the
// same order, and works each time out in 128 bits.
//
// Not thread-safe; one reader per open capture.
#ifndef HOST_CAPTURE_PCAPNG_TIMES_H_
#define HOST_CAPTURE_PCAPNG_TIMES_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace host {

// Nanoseconds since the epoch; 128 bits hold any 64-bit count of seconds
// and any offset added to it.
using Nanoseconds = __int128;

class PcapngTimes {
 public:
  // A second reader of the file at path, when it is a pcapng file that
  // can be opened again (not standard input); NULL otherwise.
  static std::unique_ptr<PcapngTimes> Open(const std::string& path);
  ~PcapngTimes();
  PcapngTimes(const PcapngTimes&) = delete;
  PcapngTimes& operator=(const PcapngTimes&) = delete;

  // The time of the next packet block (enhanced, simple or obsolete),
  // the blocks libpcap makes records of. False when the file ends or a
  // block cannot be read; the reader is of no further use then.
  bool Next(Nanoseconds* time);

  // Whether libpcap's own fraction for the last packet is exact: it is
  // not where the interface's resolution is finer than 2^-34 s.
  bool fraction_exact() const { return fraction_exact_; }

 private:
  struct Interface {
    uint64_t units_per_second;
    bool binary;  // a power of two rather than of ten
    int64_t offset_seconds;
  };

  explicit PcapngTimes(FILE* file);
  // The rest of an interface block whose 8-byte header was read.
  bool ReadInterface(uint32_t length);
  // Reads n bytes of the current block's body, or fails.
  bool ReadBody(void* out, size_t n);
  bool Skip(uint32_t n);
  uint16_t Get16(const uint8_t* p) const;
  uint32_t Get32(const uint8_t* p) const;

  FILE* file_;
  bool swapped_ = false;  // the section's byte order is not this machine's
  std::vector<Interface> interfaces_;
  bool fraction_exact_ = true;
};

}  // namespace host

#endif  // HOST_CAPTURE_PCAPNG_TIMES_H_
