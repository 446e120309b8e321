#include "host/program/parallel_worker.h"

#include <stdio_ext.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/lib/decoding_checks.h"
#include "host/lib/dissectors/tcp_stream.h"
#include "host/lib/settings.h"
#include "host/program/parallel_messages.h"
#include "host/program/shared_ring.h"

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

// The records the reader writes to the worker's ring, taken one at a
// time where they lie; one larger than the ring is copied out as it
// comes.
class RecordStream {
 public:
  explicit RecordStream(SharedRing* ring) : ring_(ring) {}

  // The next whole record's header and bytes, or NULL while it is not
  // all there.
  const char* Next(RecordHeader* header) {
    seen_ = ring_->written();
    const size_t available = static_cast<size_t>(seen_ - taken_);
    if (large_size_ > 0) {
      const size_t n = std::min(available, large_size_ - large_.size());
      large_.append(ring_->At(taken_), n);
      taken_ += n;
      ring_->Release(taken_);
      if (large_.size() < large_size_) return nullptr;
      std::memcpy(header, large_.data(), sizeof *header);
      return large_.data();
    }
    if (available < sizeof *header) return nullptr;
    std::memcpy(header, ring_->At(taken_), sizeof *header);
    if (header->size > ring_->capacity()) {
      large_size_ = header->size;
      return Next(header);
    }
    if (available < header->size) return nullptr;
    return ring_->At(taken_);
  }

  // The record Next returned is done with.
  void Done(const RecordHeader& header) {
    if (large_size_ > 0) {
      large_.clear();
      large_size_ = 0;
      return;
    }
    taken_ += header.size;
    ring_->Release(taken_);
  }

  // Sleeps until more is written than Next saw.
  void Wait() { ring_->WaitForBytes(seen_); }

 private:
  SharedRing* const ring_;
  uint64_t taken_ = 0;
  uint64_t seen_ = 0;  // written, as Next last saw it
  std::string large_;
  size_t large_size_ = 0;
};

}  // namespace

namespace {

// A message that is no frame: false for the end of the work.
bool Obey(const RecordHeader& header, const char* message,
          const std::function<void(uint32_t)>& start) {
  switch (header.kind) {
    case RecordKind::kEnd:
      return false;
    case RecordKind::kStart:
      start(header.value);
      break;
    case RecordKind::kForget: {
      TcpConnectionKey key;
      std::memcpy(&key, message + sizeof header, sizeof key);
      ForgetTcpConnection(key);
      break;
    }
    case RecordKind::kShare:
      GlobalSettings().limit_shares = header.value;
      break;
    case RecordKind::kFrame:
      break;
  }
  return true;
}

}  // namespace

void RunWorker(int socket, PacketHandler* handler, SharedRing* records,
               SharedRing* results_ring,
               const std::function<void(uint32_t)>& start) {
  ConsoleCapture console_out(STDOUT_FILENO);
  ConsoleCapture console_err(STDERR_FILENO);
  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  RecordStream input(records);
  std::string results;
  std::vector<FragmentResult> replay;
  for (;;) {
    RecordHeader header;
    const char* message;
    while ((message = input.Next(&header)) != nullptr) {
      if (header.kind != RecordKind::kFrame) {
        if (!Obey(header, message, start)) _exit(0);
        input.Done(header);
        continue;
      }
      const char* bytes = message + sizeof header;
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
        fragment.pieces.resize(f.pieces);
        if (f.pieces > 0) {
          std::memcpy(fragment.pieces.data(), bytes,
                      f.pieces * sizeof(ReassembledPiece));
        }
        bytes += f.pieces * sizeof(ReassembledPiece);
      }
      // The text goes straight after a header filled in afterwards.
      results.resize(sizeof(ResultHeader));
      TcpNote note;
      const uint64_t disagreements = DecodingDisagreements();
      const bool shown =
          handler->Handle(record, header.number, &results, &replay, &note,
                          header.tcp_stream);
      input.Done(header);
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
      const size_t error_end = results.size();
      results += handler->gave_up();
      const ResultHeader result{
          note.held, header.number, shown ? 1u : 0u,
          static_cast<uint32_t>(console_end - text_end),
          static_cast<uint32_t>(text_end - sizeof(ResultHeader)),
          static_cast<uint32_t>(error_end - console_end),
          static_cast<uint32_t>(results.size() - error_end),
          static_cast<uint32_t>(DecodingDisagreements() - disagreements)};
      std::memcpy(&results[0], &result, sizeof result);
      // Published whole: a crash after this loses nothing of it.
      results_ring->Write(results.data(), results.size(), socket);
    }
    results_ring->WakeSocketReader(socket);
    input.Wait();
  }
}

}  // namespace host
