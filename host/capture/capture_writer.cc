#include "host/capture/capture_writer.h"

#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/capture/link_type.h"

namespace host {

std::unique_ptr<CaptureWriter> CaptureWriter::Open(const std::string& path,
                                                   int linktype, int snaplen,
                                                   std::string* error) {
  pcap_t* dead = pcap_open_dead_with_tstamp_precision(
      DltOfLinkType(linktype), snaplen, PCAP_TSTAMP_PRECISION_NANO);
  if (dead == nullptr) {
    *error = "cannot set up a capture file";
    return nullptr;
  }
  // The file is opened here so that the reason for a failure is the
  // system's alone; standard output gets a stream of its own, so that
  // closing the dump leaves stdout open.
  FILE* stream = nullptr;
  if (path == "-") {
    const int fd = dup(STDOUT_FILENO);
    stream = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (stream == nullptr && fd >= 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
    }
  } else {
    stream = std::fopen(path.c_str(), "wb");
  }
  if (stream == nullptr) {
    *error = std::strerror(errno);
    pcap_close(dead);
    return nullptr;
  }
  pcap_dumper_t* dumper = pcap_dump_fopen(dead, stream);
  if (dumper == nullptr) {
    *error = pcap_geterr(dead);
    std::fclose(stream);
    pcap_close(dead);
    return nullptr;
  }
  return std::unique_ptr<CaptureWriter>(new CaptureWriter(dead, dumper));
}

CaptureWriter::CaptureWriter(pcap* dead, pcap_dumper* dumper)
    : dead_(dead), dumper_(dumper) {}

CaptureWriter::~CaptureWriter() {
  if (dumper_ != nullptr) pcap_dump_close(dumper_);
  pcap_close(dead_);
}

void CaptureWriter::Write(const CaptureRecord& record) {
  struct pcap_pkthdr header;
  header.ts.tv_sec = static_cast<time_t>(record.ts_sec);
  header.ts.tv_usec = record.ts_nsec;  // nanoseconds, as the dumper expects
  header.caplen = record.caplen;
  header.len = record.wirelen;
  pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, record.data);
  // The dumper says nothing of a failed write; its stream keeps the mark.
  if (write_errno_ == 0 && std::ferror(pcap_dump_file(dumper_))) {
    write_errno_ = errno != 0 ? errno : EIO;
  }
}

int CaptureWriter::Flush() {
  errno = 0;
  if (write_errno_ == 0 && pcap_dump_flush(dumper_) != 0) {
    write_errno_ = errno != 0 ? errno : EIO;
  }
  return write_errno_;
}

int CaptureWriter::Close() {
  const int result = Flush();
  pcap_dump_close(dumper_);
  dumper_ = nullptr;
  return result;
}

}  // namespace host
