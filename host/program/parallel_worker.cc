#include "host/program/parallel_worker.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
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
// records dissected before the crash still reach the reader.
int result_socket = -1;
const char* volatile unsent_data = nullptr;
volatile size_t unsent_size = 0;

void NoteUnsent(const std::string& results, size_t sent) {
  unsent_size = 0;
  unsent_data = results.data() + sent;
  unsent_size = results.size() - sent;
}

void SendUnsentAndDie(int signal_number) {
  const char* data = unsent_data;
  size_t size = unsent_size;
  while (size > 0) {
    const ssize_t n = write(result_socket, data, size);
    if (n <= 0) break;
    data += n;
    size -= static_cast<size_t>(n);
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
    NoteUnsent(*data, at);
  }
  data->clear();
  NoteUnsent(*data, 0);
}

// Results go back in batches of about this many bytes, and whenever the
// worker is about to wait for input.
constexpr size_t kResultBatch = 256 << 10;

}  // namespace

void RunWorker(int socket, PacketHandler* handler,
               volatile uint32_t* current) {
  result_socket = socket;
  CatchFatalSignals();
  ConsoleCapture console_out(STDOUT_FILENO);
  ConsoleCapture console_err(STDERR_FILENO);
  ReceiveBuffer input;
  std::string results;
  std::string console, text, error;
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
      text.clear();
      *current = header.number;
      const bool shown = handler->Handle(record, header.number, &text, &replay);
      std::cout.flush();
      std::fflush(stdout);
      console.clear();
      error.clear();
      console_out.Take(&console);
      console_err.Take(&error);
      AppendHeader(ResultHeader{header.number, shown ? 1u : 0u,
                                static_cast<uint32_t>(console.size()),
                                static_cast<uint32_t>(text.size()),
                                static_cast<uint32_t>(error.size())},
                   &results);
      results += console;
      results += text;
      results += error;
      NoteUnsent(results, 0);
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
