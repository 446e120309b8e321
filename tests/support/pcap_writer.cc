/*
 * Stores frames held in memory as a capture file by way of libpcap. The constructor opens a dead
 * handle, which is tied to no device and carries just the link type and snapshot length, then a
 * dumper on top of it. Write appends one record per call until Close, which the destructor also
 * runs, releases both.
 */
#include "tests/support/pcap_writer.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <stdexcept>

namespace test_support {

PcapWriter::PcapWriter(const std::string& path, int linktype, int snaplen)
    : snaplen_(snaplen) {
  // libpcap takes its own DLT_ codes, which differ from the file's
  // LINKTYPE_ values only for raw IP.
  const int kLinktypeRaw = 101;
  pcap_t* pcap = pcap_open_dead(linktype == kLinktypeRaw ? DLT_RAW : linktype,
                                snaplen);
  if (pcap == nullptr) throw std::runtime_error("pcap_open_dead failed");
  pcap_dumper_t* dumper = pcap_dump_open(pcap, path.c_str());
  // pcap_geterr points into the handle, so its text is copied before pcap_close frees it.
  if (dumper == nullptr) {
    std::string error = pcap_geterr(pcap);
    pcap_close(pcap);
    throw std::runtime_error("cannot write " + path + ": " + error);
  }
  pcap_ = pcap;
  dumper_ = dumper;
}

PcapWriter::~PcapWriter() { Close(); }

void PcapWriter::Write(const Bytes& frame, int64_t ts_sec, int32_t ts_usec,
                       uint32_t orig_len) {
  if (dumper_ == nullptr) throw std::logic_error("PcapWriter already closed");
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(ts_sec);
  header.ts.tv_usec = ts_usec;
  // With snaplen 96, a 1500-byte frame gets caplen 96 and len 1500.
  header.caplen = static_cast<bpf_u_int32>(
      std::min<size_t>(frame.size(), static_cast<size_t>(snaplen_)));
  header.len =
      orig_len != 0 ? orig_len : static_cast<bpf_u_int32>(frame.size());
  pcap_dump(static_cast<u_char*>(dumper_), &header, frame.data());
}

void PcapWriter::Close() {
  // Nulling both pointers below makes a second Close do nothing.
  if (dumper_ != nullptr) pcap_dump_close(static_cast<pcap_dumper_t*>(dumper_));
  if (pcap_ != nullptr) pcap_close(static_cast<pcap_t*>(pcap_));
  dumper_ = nullptr;
  pcap_ = nullptr;
}

}  // namespace test_support
