// Capturing from a network interface through libpcap: records as they
// arrive (within 50 ms: the kernel hands them over in blocks), with
// nanosecond timestamps where the system has them. One thread reads;
// Next() returns at least every 100 ms, and at once when a signal comes
// (kIdle), so that the reader can look at its own stop conditions.
#ifndef HOST_CAPTURE_LIVE_CAPTURE_H_
#define HOST_CAPTURE_LIVE_CAPTURE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/capture/record_source.h"

struct pcap;  // libpcap's pcap_t

namespace host {

struct LiveCaptureSettings {
  std::string interface;  // as libpcap names it: "lo", "eth0", "any"
  std::string filter;     // a BPF expression; empty for every packet
  int snaplen = 262144;   // bytes kept of each packet
  bool promiscuous = true;
  int buffer_mib = 0;  // the kernel's buffer; 0 for libpcap's default
};

struct InterfaceEntry {
  std::string name;
  std::string description;  // empty when the system gives none
};

// The interfaces one may capture on, in libpcap's order. On failure
// returns false with libpcap's reason in *error.
bool ListInterfaces(std::vector<InterfaceEntry>* interfaces,
                    std::string* error);

class LiveCapture : public RecordSource {
 public:
  enum class Failure {
    kNoSuchInterface,
    kPermission,         // no right to capture at all
    kPromiscPermission,  // no right to promiscuous mode
    kBadFilter,          // the filter does not compile for this link
    kOther,
  };

  // Starts capturing as settings say. On failure returns NULL with
  // *failure and libpcap's text in *error.
  static std::unique_ptr<LiveCapture> Open(const LiveCaptureSettings& settings,
                                           Failure* failure,
                                           std::string* error);
  ~LiveCapture() override;
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;

  int linktype() const override { return linktype_; }
  // kIdle when nothing arrived within the wake-up interval.
  Result Next(CaptureRecord* record) override;
  const std::string& error() const override { return error_; }
  uint64_t position() const override { return 0; }
  uint64_t size() const override { return 0; }

  // From now on Next() waits only as long as the kernel may still hold
  // back a packet it has captured: kIdle then means every one has been
  // read. For reading what is left after a stop.
  void Drain();

  // What libpcap warned about when it started (promiscuous mode not
  // supported, ...); empty for none.
  const std::string& warning() const { return warning_; }
  // Packets the kernel dropped so far for want of buffer space.
  uint64_t dropped() const;

 private:
  LiveCapture(pcap* handle, int fd, bool nanoseconds, std::string warning);

  pcap* pcap_;
  const int fd_;  // libpcap's, to wait on
  const bool nanoseconds_;  // false: libpcap gives microseconds
  const int linktype_;
  const std::string warning_;
  std::string error_;
  int wait_millis_;  // of Next() when nothing is pending
};

}  // namespace host

#endif  // HOST_CAPTURE_LIVE_CAPTURE_H_
