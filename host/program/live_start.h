// The live side of the command line: the interface list of -D, and a
// running capture for -i and its capture options.
#ifndef HOST_PROGRAM_LIVE_START_H_
#define HOST_PROGRAM_LIVE_START_H_

#include <memory>
#include <string>

#include "host/capture/live_capture.h"

namespace host {

struct Options;

// Appends the -D list to *out, "N. NAME (DESCRIPTION)" a line, and
// returns true; false with *error when there is no list.
bool AppendInterfaceList(std::string* out, std::string* error);

// Starts capturing as options say. On failure returns NULL with the
// line to print in *error and the exit status in *status: 2 for a
// filter that does not compile, 1 for anything else.
std::unique_ptr<LiveCapture> StartLiveCapture(const Options& options,
                                              std::string* interface,
                                              int* status,
                                              std::string* error);

}  // namespace host

#endif  // HOST_PROGRAM_LIVE_START_H_
