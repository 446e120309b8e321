/*
 * Turns the value of -i into an interface name, opens a capture on it, and words whatever went
 * wrong. It also builds the numbered list of interfaces. Those numbers are positions in what
 * ListInterfaces returns, counted from 1, and a numeric -i is looked up in a fresh call to it, so
 * the printing and the lookup must count alike.
 */
#include "host/program/live_start.h"

#include <vector>

#include "host/program/analyser.h"
#include "host/program/options.h"

namespace host {

namespace {

constexpr int kExitCapture = 1;
constexpr int kExitUsage = 2;

// At most nine digits keep the value below 1000000000, so std::stoul in ResolveInterface cannot
// throw for range.
bool IsNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The interface a -i value names: an interface of that name, else the
// entry of that number in the -D list.
bool ResolveInterface(const std::string& value, std::string* name,
                      std::string* error) {
  *name = value;
  // What is not a short number is taken as a name unchecked; a wrong one comes out when the
  // capture is opened.
  if (!IsNumber(value)) return true;
  std::vector<InterfaceEntry> interfaces;
  std::string reason;
  // Without a list the number is passed on as a name, and opening it decides.
  if (!ListInterfaces(&interfaces, &reason)) return true;
  for (const InterfaceEntry& entry : interfaces) {
    // An interface whose name is "2" wins over entry 2 of the list.
    if (entry.name == value) return true;
  }
  const size_t number = std::stoul(value);
  // Zero must be caught before the subtraction below, where it would wrap around. With 3
  // interfaces, 1 to 3 pass, and 3 picks index 2.
  if (number == 0 || number > interfaces.size()) {
    *error = "there is no interface " + value + " (-D lists " +
             std::to_string(interfaces.size()) + ")";
    return false;
  }
  *name = interfaces[number - 1].name;
  return true;
}

std::string FailureText(LiveCapture::Failure failure,
                        const Options& options, const std::string& name,
                        const std::string& reason) {
  const std::string setcap =
      "run as root, or give the program the right once: "
      "setcap cap_net_raw,cap_net_admin+eip " + ExecutablePath();
  switch (failure) {
    case LiveCapture::Failure::kNoSuchInterface:
      return name + ": no such interface (-D lists them)";
    case LiveCapture::Failure::kPermission:
      return name + ": no permission to capture: you need CAP_NET_RAW (" +
             setcap + ")";
    case LiveCapture::Failure::kPromiscPermission:
      return name +
             ": no permission for promiscuous mode: you need CAP_NET_ADMIN "
             "(or capture without it: -p)";
    case LiveCapture::Failure::kBadFilter:
      return "invalid capture filter '" + options.capture_filter +
             "': " + reason;
    case LiveCapture::Failure::kOther:
      // Goes on to the general text below, which carries the reason.
      break;
  }
  return name + ": cannot capture: " + reason;
}

}  // namespace

bool AppendInterfaceList(std::string* out, std::string* error) {
  std::vector<InterfaceEntry> interfaces;
  if (!ListInterfaces(&interfaces, error)) return false;
  for (size_t i = 0; i < interfaces.size(); ++i) {
    *out += std::to_string(i + 1) + ". " + interfaces[i].name;
    if (!interfaces[i].description.empty()) {
      *out += " (" + interfaces[i].description + ")";
    }
    *out += "\n";
  }
  return true;
}

std::unique_ptr<LiveCapture> StartLiveCapture(const Options& options,
                                              std::string* interface,
                                              int* status,
                                              std::string* error) {
  *status = kExitCapture;
  if (!ResolveInterface(options.interface, interface, error)) return nullptr;
  LiveCaptureSettings settings;
  settings.interface = *interface;
  settings.filter = options.capture_filter;
  settings.snaplen = options.snaplen;
  settings.promiscuous = options.promiscuous;
  settings.buffer_mib = options.buffer_mib;
  LiveCapture::Failure failure;
  std::string reason;
  std::unique_ptr<LiveCapture> capture =
      LiveCapture::Open(settings, &failure, &reason);
  if (capture == nullptr) {
    // The other failures, an interface number out of range included, keep the kExitCapture stored
    // at the start.
    if (failure == LiveCapture::Failure::kBadFilter) *status = kExitUsage;
    *error = FailureText(failure, options, *interface, reason);
  }
  return capture;
}

}  // namespace host
