// Reading capture files (pcap and pcapng) record by record through
// libpcap, with nanosecond timestamps whatever the file holds.
#ifndef HOST_CAPTURE_CAPTURE_FILE_H_
#define HOST_CAPTURE_CAPTURE_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct pcap;  // libpcap's pcap_t

namespace host {

class PcapngTimes;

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

class CaptureFile {
 public:
  enum class Result { kRecord, kEnd, kError };

  // Opens path; "-" reads standard input. On failure returns NULL and sets *error to what went
  // wrong: the system's text ("No such file or directory") or
  // "not a capture file (<libpcap's reason>)".
  static std::unique_ptr<CaptureFile> Open(const std::string& path,
                                           std::string* error);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // The link-layer header type as a pcap LINKTYPE_ value.
  int linktype() const { return linktype_; }

  // The next record into *record; kError leaves libpcap's message in
  // error(). After kEnd or kError there is nothing more to read.
  Result Next(CaptureRecord* record);
  const std::string& error() const { return error_; }

  // How far reading has got, against the file's size, for progress;
  // both 0 when that is not known (a pipe).
  uint64_t position() const;
  uint64_t size() const { return size_; }

 private:
  CaptureFile(pcap* handle, FILE* file, std::unique_ptr<char[]> read_buffer,
              uint64_t size);

  static constexpr size_t kReadBufferSize = 1 << 20;

  // file_'s stdio buffer; declared first, so that it outlives the stream
  // that pcap_close closes.
  std::unique_ptr<char[]> read_buffer_;
  pcap* pcap_;  // owns file_
  FILE* file_;
  // The exact times of a pcapng file, as long as they agree with what
  // libpcap reads; NULL for other files and standard input.
  std::unique_ptr<PcapngTimes> times_;
  uint64_t size_;
  int linktype_;
  std::string error_;
};

}  // namespace host

#endif  // HOST_CAPTURE_CAPTURE_FILE_H_
