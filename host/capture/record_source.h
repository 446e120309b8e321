// Where the packet loop gets its records from: a capture file or a live
// interface, read one record at a time by one thread.
#ifndef HOST_CAPTURE_RECORD_SOURCE_H_
#define HOST_CAPTURE_RECORD_SOURCE_H_

#include <cstdint>
#include <string>

namespace host {

struct CaptureRecord {
  const uint8_t* data;  // valid until the next call of Next()
  uint32_t caplen;      // bytes captured
  uint32_t wirelen;     // bytes the packet had on the wire
  // The time, exact: seconds since the epoch and 0 to 999999999 ns.
  // ts_in_range is false for a time whose seconds need more than 64 bits
  // (a pcapng offset or timestamp far out); ts_sec and ts_nsec are 0 then.
  int64_t ts_sec;
  int32_t ts_nsec;
  bool ts_in_range;
};

class RecordSource {
 public:
  // kIdle: nothing arrived for a while (live sources only); call again.
  enum class Result { kRecord, kIdle, kEnd, kError };

  virtual ~RecordSource() = default;

  // The link-layer header type as a pcap LINKTYPE_ value.
  virtual int linktype() const = 0;

  // The next record into *record; kError leaves the reason in error().
  // After kEnd or kError there is nothing more to read.
  virtual Result Next(CaptureRecord* record) = 0;
  virtual const std::string& error() const = 0;

  // How far reading has got, in bytes of size(), for progress; both are
  // 0 for a source without an end.
  virtual uint64_t position() const = 0;
  virtual uint64_t size() const = 0;
};

}  // namespace host

#endif  // HOST_CAPTURE_RECORD_SOURCE_H_
