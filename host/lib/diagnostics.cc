/*
 * Sends each message to standard error as one prefixed line and flushes it; the two public
 * functions differ only in prefix.
 */
#include "host/lib/diagnostics.h"

#include <cstdio>

namespace host {

namespace {

void PrintLine(const char* prefix, const std::string& message) {
  std::fprintf(stderr, "%s%s\n", prefix, message.c_str());
  std::fflush(stderr);
}

}  // namespace

void PrintWarning(const std::string& message) {
  PrintLine("analyser: warning: ", message);
}

void PrintError(const std::string& message) {
  PrintLine("analyser: ", message);
}

}  // namespace host
