// Reading capture files (pcap and pcapng) record by record through
// libpcap, with nanosecond timestamps whatever the file holds.
#ifndef HOST_CAPTURE_CAPTURE_FILE_H_
#define HOST_CAPTURE_CAPTURE_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/capture/record_source.h"

struct pcap;  // libpcap's pcap_t

namespace host {

class PcapngTimes;

// Never returns kIdle.
class CaptureFile : public RecordSource {
 public:
  // Opens path; "-" reads standard input. On failure returns NULL and
  // sets *error to what went wrong: the system's text ("No such file or
  // directory") or "not a capture file (<libpcap's reason>)".
  static std::unique_ptr<CaptureFile> Open(const std::string& path,
                                           std::string* error);
  ~CaptureFile() override;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  int linktype() const override { return linktype_; }
  // kError leaves libpcap's message in error().
  Result Next(CaptureRecord* record) override;
  const std::string& error() const override { return error_; }
  // The read position against the file's size; both 0 when that is not
  // known (a pipe).
  uint64_t position() const override;
  uint64_t size() const override { return size_; }

 private:
  CaptureFile(pcap* handle, FILE* file, std::unique_ptr<char[]> read_buffer,
              uint64_t size);

  // Sixteen times stdio's 4 KB: few read calls, yet small enough for the
  // kernel's copy into it and libpcap's copy out of it to stay in cache
  // (a 1 MiB buffer made reading twice as slow).
  static constexpr size_t kReadBufferSize = 64 << 10;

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
