// How the host tells its user of a problem: one line on standard error,
// "analyser: " and the message, flushed at once so that it stays in order
// with the plug-ins' own lines on standard error. The only writer of such lines in
// the host and the program. Call from the dissection thread only.
#ifndef HOST_LIB_DIAGNOSTICS_H_
#define HOST_LIB_DIAGNOSTICS_H_

#include <string>

namespace host {

// "analyser: warning: MESSAGE": something was skipped, the work goes on.
void PrintWarning(const std::string& message);

// "analyser: MESSAGE": what was asked for cannot be done (a bad option, a
// capture that cannot be read).
void PrintError(const std::string& message);

}  // namespace host

#endif  // HOST_LIB_DIAGNOSTICS_H_
