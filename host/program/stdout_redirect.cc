#include "host/program/stdout_redirect.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace host {

namespace {

// Both stdio and iostreams may hold text meant for the other stream.
void FlushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

StdoutToStderr::StdoutToStderr() {
  FlushStdout();
  saved_stdout_ = dup(STDOUT_FILENO);
  if (saved_stdout_ >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(saved_stdout_);
    saved_stdout_ = -1;
  }
}

StdoutToStderr::~StdoutToStderr() {
  FlushStdout();
  if (saved_stdout_ >= 0) {
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
  }
}

}  // namespace host
