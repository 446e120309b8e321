// Writing records to a pcap file through libpcap's dumper, with
// nanosecond timestamps. One thread writes.
#ifndef HOST_CAPTURE_CAPTURE_WRITER_H_
#define HOST_CAPTURE_CAPTURE_WRITER_H_

#include <memory>
#include <string>

#include "host/capture/record_source.h"

struct pcap;         // libpcap's pcap_t
struct pcap_dumper;  // libpcap's pcap_dumper_t

namespace host {

class CaptureWriter {
 public:
  // Creates path ("-" for standard output) for records of linktype (a
  // LINKTYPE_ value) cut to snaplen bytes. On failure returns NULL with
  // libpcap's reason in *error.
  static std::unique_ptr<CaptureWriter> Open(const std::string& path,
                                             int linktype, int snaplen,
                                             std::string* error);
  // Closes the file; call Close() first to learn whether all went well.
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  void Write(const CaptureRecord& record);
  // The errno value of the first write that failed so far, or 0.
  int error() const { return write_errno_; }
  // Hands what is buffered to the system. Returns 0, or the errno value
  // of the first write that failed, now or before.
  int Flush();
  // Flushes and closes the file; returns what Flush() does.
  int Close();

 private:
  CaptureWriter(pcap* dead, pcap_dumper* dumper);

  pcap* dead_;  // describes the file to the dumper
  pcap_dumper* dumper_;  // NULL once closed
  int write_errno_ = 0;  // of the first failed write
};

}  // namespace host

#endif  // HOST_CAPTURE_CAPTURE_WRITER_H_
