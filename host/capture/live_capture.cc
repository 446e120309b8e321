#include "host/capture/live_capture.h"

#include <pcap/pcap.h>
#include <poll.h>

#include <utility>

#include "host/capture/link_type.h"

namespace host {

namespace {

// The kernel hands over a block of packets when it is full or this old:
// soon enough to watch, and small packets share a block. (Immediate mode
// gives each packet a frame of the snapshot length instead: eight frames
// in the default ring on "any", which a burst overflows.)
constexpr int kBlockMillis = 50;
// Short enough for a prompt stop, long enough not to spin.
constexpr int kWakeUpMillis = 100;

struct PcapCloser {
  void operator()(pcap_t* handle) const { pcap_close(handle); }
};
using PcapHandle = std::unique_ptr<pcap_t, PcapCloser>;

struct DeviceListFreer {
  void operator()(pcap_if_t* list) const { pcap_freealldevs(list); }
};

bool InterfaceExists(const std::string& name) {
  std::vector<InterfaceEntry> interfaces;
  std::string error;
  // Without a list nothing can be said against the name.
  if (!ListInterfaces(&interfaces, &error)) return true;
  for (const InterfaceEntry& entry : interfaces) {
    if (entry.name == name) return true;
  }
  return false;
}

LiveCapture::Failure FailureOf(int status, const std::string& interface) {
  switch (status) {
    case PCAP_ERROR_NO_SUCH_DEVICE:
      return LiveCapture::Failure::kNoSuchInterface;
    case PCAP_ERROR_PERM_DENIED:
      // The socket is refused before the name is looked at.
      return InterfaceExists(interface)
                 ? LiveCapture::Failure::kPermission
                 : LiveCapture::Failure::kNoSuchInterface;
    case PCAP_ERROR_PROMISC_PERM_DENIED:
      return LiveCapture::Failure::kPromiscPermission;
    default:
      return LiveCapture::Failure::kOther;
  }
}

// libpcap's text for an activation result; pcap_geterr() may be empty
// for the named errors.
std::string TextOf(pcap_t* handle, int status) {
  std::string text = pcap_geterr(handle);
  return text.empty() ? pcap_statustostr(status) : text;
}

}  // namespace

bool ListInterfaces(std::vector<InterfaceEntry>* interfaces,
                    std::string* error) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_if_t* list = nullptr;
  if (pcap_findalldevs(&list, errbuf) != 0) {
    *error = errbuf;
    return false;
  }
  std::unique_ptr<pcap_if_t, DeviceListFreer> owner(list);
  interfaces->clear();
  for (const pcap_if_t* device = list; device != nullptr;
       device = device->next) {
    InterfaceEntry entry{device->name, ""};
    if (device->description != nullptr) {
      entry.description = device->description;
    } else if (device->flags & PCAP_IF_LOOPBACK) {
      entry.description = "Loopback";
    }
    interfaces->push_back(entry);
  }
  return true;
}

std::unique_ptr<LiveCapture> LiveCapture::Open(
    const LiveCaptureSettings& settings, Failure* failure,
    std::string* error) {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  PcapHandle handle(pcap_create(settings.interface.c_str(), errbuf));
  if (handle == nullptr) {
    *failure = Failure::kOther;
    *error = errbuf;
    return nullptr;
  }
  pcap_t* p = handle.get();
  pcap_set_snaplen(p, settings.snaplen);
  pcap_set_promisc(p, settings.promiscuous ? 1 : 0);
  pcap_set_timeout(p, kBlockMillis);
  if (settings.buffer_mib > 0) {
    pcap_set_buffer_size(p, settings.buffer_mib * 1024 * 1024);
  }
  const bool nanoseconds =
      pcap_set_tstamp_precision(p, PCAP_TSTAMP_PRECISION_NANO) == 0;
  const int status = pcap_activate(p);
  if (status < 0) {
    *failure = FailureOf(status, settings.interface);
    *error = TextOf(p, status);
    return nullptr;
  }
  std::string warning = status > 0 ? TextOf(p, status) : "";
  // libpcap's own wait leaves the timeout to the kernel's blocks, which
  // are not retired while empty, and does not return on a signal:
  // Next() waits itself, with poll().
  const int fd = pcap_get_selectable_fd(p);
  if (fd < 0 || pcap_setnonblock(p, 1, errbuf) != 0) {
    *failure = Failure::kOther;
    *error = fd < 0 ? "cannot wait for packets" : errbuf;
    return nullptr;
  }
  if (!settings.filter.empty()) {
    struct bpf_program program;
    if (pcap_compile(p, &program, settings.filter.c_str(), 1,
                     PCAP_NETMASK_UNKNOWN) != 0) {
      *failure = Failure::kBadFilter;
      *error = pcap_geterr(p);
      return nullptr;
    }
    const int set = pcap_setfilter(p, &program);
    pcap_freecode(&program);
    if (set != 0) {
      *failure = Failure::kOther;
      *error = pcap_geterr(p);
      return nullptr;
    }
  }
  return std::unique_ptr<LiveCapture>(
      new LiveCapture(handle.release(), fd, nanoseconds, warning));
}

LiveCapture::LiveCapture(pcap* handle, int fd, bool nanoseconds,
                         std::string warning)
    : pcap_(handle),
      fd_(fd),
      nanoseconds_(nanoseconds),
      linktype_(LinkTypeOfDlt(pcap_datalink(handle))),
      warning_(std::move(warning)),
      wait_millis_(kWakeUpMillis) {}

LiveCapture::~LiveCapture() { pcap_close(pcap_); }

LiveCapture::Result LiveCapture::Next(CaptureRecord* record) {
  struct pcap_pkthdr* header;
  const u_char* data;
  int got = pcap_next_ex(pcap_, &header, &data);
  if (got == 0) {
    // A signal cuts the wait short, and so reaches the reader at once.
    struct pollfd watch = {fd_, POLLIN, 0};
    if (poll(&watch, 1, wait_millis_) > 0) {
      got = pcap_next_ex(pcap_, &header, &data);
    }
  }
  switch (got) {
    case 1:
      record->data = data;
      record->caplen = header->caplen;
      record->wirelen = header->len;
      record->ts_sec = header->ts.tv_sec;
      record->ts_nsec = static_cast<int32_t>(
          nanoseconds_ ? header->ts.tv_usec : header->ts.tv_usec * 1000);
      record->ts_in_range = true;
      return Result::kRecord;
    case 0:
      return Result::kIdle;
    case PCAP_ERROR_BREAK:
      return Result::kEnd;
    default:
      error_ = pcap_geterr(pcap_);
      return Result::kError;
  }
}

void LiveCapture::Drain() {
  // Past its age limit the kernel hands over the block it fills.
  wait_millis_ = 2 * kBlockMillis;
}

uint64_t LiveCapture::dropped() const {
  struct pcap_stat stats;
  if (pcap_stats(pcap_, &stats) != 0) return 0;
  return stats.ps_drop;
}

}  // namespace host
