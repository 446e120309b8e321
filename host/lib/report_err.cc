// report_failure: a dissector's problem told as the host tells its own.
#include "epan/report_err.h"

#include <cstdarg>
#include <string>

#include "host/lib/diagnostics.h"
#include "host/lib/text_append.h"

void report_failure(const char* msg_format, ...) {
  std::string message;
  va_list args;
  va_start(args, msg_format);
  host::AppendVPrintf(&message, msg_format, args);
  va_end(args);
  host::PrintError(message);
}
