#include "host/program/stdout_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <iostream>

namespace host {

namespace {

int g_stdout_error = 0;

// stdio keeps no errno of its own: a failure is read at the call.
bool NoteFailure() {
  if (g_stdout_error == 0) g_stdout_error = errno != 0 ? errno : EIO;
  return false;
}

}  // namespace

bool WriteStdout(const char* data, size_t length) {
  if (g_stdout_error != 0) return false;
  if (length == 0) return true;
  errno = 0;
  if (std::fwrite(data, 1, length, stdout) != length) return NoteFailure();
  return true;
}

bool FlushStdout() {
  if (g_stdout_error != 0) return false;
  // std::cout writes through stdout: its flush may be the one that fails,
  // and the errno it leaves is the reason.
  errno = 0;
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return NoteFailure();
  return true;
}

bool WriteStdoutPieces(iovec* pieces, size_t count) {
  size_t first = 0;
  while (first < count && g_stdout_error == 0) {
    const int n_pieces = static_cast<int>(
        std::min<size_t>(count - first, static_cast<size_t>(IOV_MAX)));
    const ssize_t n = writev(STDOUT_FILENO, pieces + first, n_pieces);
    if (n < 0) {
      if (errno != EINTR) NoteFailure();
      continue;
    }
    size_t done = static_cast<size_t>(n);
    while (first < count && done >= pieces[first].iov_len) {
      done -= pieces[first].iov_len;
      ++first;
    }
    if (done > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
  }
  return g_stdout_error == 0;
}

int StdoutError() { return g_stdout_error; }

}  // namespace host
