#include "host/capture/capture_file.h"

#include <pcap/pcap.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/capture/link_type.h"
#include "host/capture/pcapng_times.h"

namespace host {

namespace {

constexpr Nanoseconds kNanosPerSecond = 1000000000;

// Whole seconds, rounded down, and the nanoseconds after them.
void Split(Nanoseconds time, Nanoseconds* seconds, Nanoseconds* fraction) {
  *fraction = time % kNanosPerSecond;
  if (*fraction < 0) *fraction += kNanosPerSecond;
  *seconds = (time - *fraction) / kNanosPerSecond;
}

// Whether the exact time of a pcapng packet is the one libpcap worked
// out, seconds modulo 2^64 and, where libpcap keeps it, the fraction:
// if not, the second reader has lost step with libpcap.
bool SameTime(Nanoseconds exact, const struct pcap_pkthdr& header,
              bool fraction_exact) {
  Nanoseconds seconds, fraction;
  Split(exact, &seconds, &fraction);
  return static_cast<uint64_t>(seconds) ==
             static_cast<uint64_t>(header.ts.tv_sec) &&
         (!fraction_exact || fraction == header.ts.tv_usec);
}

void SetTime(Nanoseconds time, CaptureRecord* record) {
  Nanoseconds seconds, fraction;
  Split(time, &seconds, &fraction);
  record->ts_in_range = seconds >= INT64_MIN && seconds <= INT64_MAX;
  record->ts_sec = record->ts_in_range ? static_cast<int64_t>(seconds) : 0;
  record->ts_nsec = record->ts_in_range ? static_cast<int32_t>(fraction) : 0;
}

}  // namespace

std::unique_ptr<CaptureFile> CaptureFile::Open(const std::string& path,
                                               std::string* error) {
  // The file is opened here rather than by libpcap so that a missing or
  // unreadable file is told apart from one that is no capture.
  // "-" is standard input, read through a descriptor of its own, since
  // libpcap closes the stream it reads.
  FILE* file;
  if (path == "-") {
    const int fd = dup(STDIN_FILENO);
    file = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (file == nullptr && fd >= 0) close(fd);
  } else {
    file = std::fopen(path.c_str(), "rb");
  }
  if (file == nullptr) {
    *error = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  int stat_errno = fstat(fileno(file), &st) != 0 ? errno
                   : S_ISDIR(st.st_mode)          ? EISDIR
                                                  : 0;
  if (stat_errno != 0) {
    *error = std::strerror(stat_errno);
    std::fclose(file);
    return nullptr;
  }
  // libpcap reads a record at a time through the stream, which would
  // fetch 4 KB per read call. The stream has one reader in one thread:
  // it needs no lock, whose barrier on each of libpcap's two reads a
  // record cost more than the reads.
  std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);
  std::setvbuf(file, buffer.get(), _IOFBF, kReadBufferSize);
  __fsetlocking(file, FSETLOCKING_BYCALLER);
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_t* handle = pcap_fopen_offline_with_tstamp_precision(
      file, PCAP_TSTAMP_PRECISION_NANO, errbuf);
  if (handle == nullptr) {
    *error = std::string("not a capture file (") + errbuf + ")";
    std::fclose(file);  // libpcap leaves it open when it fails
    return nullptr;
  }
  std::unique_ptr<CaptureFile> capture(
      new CaptureFile(handle, file, std::move(buffer),
                      S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                          : 0));
  capture->times_ = PcapngTimes::Open(path);
  return capture;
}

CaptureFile::CaptureFile(pcap* handle, FILE* file,
                         std::unique_ptr<char[]> read_buffer, uint64_t size)
    : read_buffer_(std::move(read_buffer)),
      pcap_(handle),
      file_(file),
      size_(size),
      linktype_(LinkTypeOfDlt(pcap_datalink(handle))) {}

CaptureFile::~CaptureFile() { pcap_close(pcap_); }

CaptureFile::Result CaptureFile::Next(CaptureRecord* record) {
  struct pcap_pkthdr* header;
  const u_char* data;
  switch (pcap_next_ex(pcap_, &header, &data)) {
    case 1: {
      record->data = data;
      record->caplen = header->caplen;
      record->wirelen = header->len;
      if (times_ == nullptr && header->ts.tv_usec >= 0 &&
          header->ts.tv_usec < kNanosPerSecond) {
        // The common case, without 128-bit arithmetic per record.
        record->ts_sec = header->ts.tv_sec;
        record->ts_nsec = static_cast<int32_t>(header->ts.tv_usec);
        record->ts_in_range = true;
        return Result::kRecord;
      }
      // The fraction (nanoseconds) is as the file has it, scaled, and can
      // be a second or more in a damaged record: whole seconds move up.
      Nanoseconds time =
          Nanoseconds{header->ts.tv_sec} * kNanosPerSecond + header->ts.tv_usec;
      if (times_ != nullptr) {
        Nanoseconds exact;
        if (times_->Next(&exact) &&
            SameTime(exact, *header, times_->fraction_exact())) {
          time = exact;
        } else {
          times_.reset();  // libpcap's times are all there is from here
        }
      }
      SetTime(time, record);
      return Result::kRecord;
    }
    case PCAP_ERROR_BREAK:
      return Result::kEnd;
    default:
      error_ = pcap_geterr(pcap_);
      return Result::kError;
  }
}

uint64_t CaptureFile::position() const {
  long pos = std::ftell(file_);
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

}  // namespace host
