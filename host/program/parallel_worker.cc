#include "host/program/parallel_worker.h"

#include <stdio_ext.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/program/parallel_messages.h"

namespace host {

namespace {

// A standard stream redirected into memory, read back and emptied after
// each record, so that a plug-in's lines travel with their packet.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(int fd) : fd_(fd) {
    const int memory = memfd_create("analyser-console", MFD_CLOEXEC);
    if (memory >= 0) {
      dup2(memory, fd_);
      close(memory);
    }
  }

  // Appends what was written since the last call to *out.
  void Take(std::string* out) {
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end <= 0) return;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(end));
    const ssize_t got = pread(fd_, &(*out)[at], static_cast<size_t>(end), 0);
    out->resize(at + static_cast<size_t>(got < 0 ? 0 : got));
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) _exit(1);
  }

 private:
  const int fd_;
};

// The results not yet sent, for the handler of a fatal signal: the
// records dissected before the crash still reach the reader. The bytes
// from sent to complete are whole results; the one under way is not.
int result_socket = -1;
const std::string* results_buffer = nullptr;
volatile size_t results_sent = 0;
volatile size_t results_complete = 0;

void SendUnsentAndDie(int signal_number) {
  if (results_buffer != nullptr) {
    const char* data = results_buffer->data() + results_sent;
    size_t size = results_complete - results_sent;
    while (size > 0) {
      const ssize_t n = write(result_socket, data, size);
      if (n <= 0) break;
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void CatchFatalSignals() {
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action {};
    action.sa_handler = SendUnsentAndDie;
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
  }
}

void WriteAll(int fd, std::string* data) {
  size_t at = 0;
  while (at < data->size()) {
    const ssize_t n = write(fd, data->data() + at, data->size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(1);
    at += static_cast<size_t>(n);
    results_sent = at;
  }
  results_complete = 0;
  results_sent = 0;
  data->clear();
}

// Results go back in batches of about this many bytes, and whenever the
// worker is about to wait for input.
constexpr size_t kResultBatch = 256 << 10;

}  // namespace

void RunWorker(int socket, PacketHandler* handler,
               volatile uint32_t* current) {
  result_socket = socket;
  ConsoleCapture console_out(STDOUT_FILENO);
  ConsoleCapture console_err(STDERR_FILENO);
  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  ReceiveBuffer input;
  std::string results;
  results_buffer = &results;
  CatchFatalSignals();
  std::vector<FragmentResult> replay;
  for (;;) {
    RecordHeader header;
    while (input.PeekHeader(&header) && input.size() >= header.size) {
      if (header.number == 0) {
        WriteAll(socket, &results);
        _exit(0);
      }
      const char* bytes = input.data() + sizeof header;
      CaptureRecord record;
      record.data = reinterpret_cast<const uint8_t*>(bytes);
      record.caplen = header.caplen;
      record.wirelen = header.wirelen;
      record.ts_sec = header.ts_sec;
      record.ts_nsec = header.ts_nsec;
      record.ts_in_range = header.ts_in_range != 0;
      bytes += header.caplen;
      replay.resize(header.fragments);
      for (FragmentResult& fragment : replay) {
        FragmentHeader f;
        std::memcpy(&f, bytes, sizeof f);
        bytes += sizeof f;
        fragment.complete = f.complete != 0;
        fragment.datagram.assign(bytes, bytes + f.length);
        bytes += f.length;
      }
      // The text goes straight after a header filled in afterwards.
      const size_t start = results.size();
      results.resize(start + sizeof(ResultHeader));
      *current = header.number;
      const bool shown =
          handler->Handle(record, header.number, &results, &replay);
      const size_t text_end = results.size();
      // Standard output is fully buffered here, and std::cout writes
      // through it: what a plug-in printed on either is still in the
      // stream's buffer, found without a call.
      if (__fpending(stdout) > 0) {
        std::fflush(stdout);
        console_out.Take(&results);
      }
      const size_t console_end = results.size();
      console_err.Take(&results);
      const ResultHeader result{
          header.number, shown ? 1u : 0u,
          static_cast<uint32_t>(console_end - text_end),
          static_cast<uint32_t>(text_end - start - sizeof(ResultHeader)),
          static_cast<uint32_t>(results.size() - console_end)};
      std::memcpy(&results[start], &result, sizeof result);
      results_complete = results.size();
      input.Consume(header.size);
      if (results.size() >= kResultBatch) WriteAll(socket, &results);
    }
    WriteAll(socket, &results);
    ssize_t n;
    do {
      n = input.ReadFrom(socket, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) _exit(1);
  }
}

}  // namespace host
