// Why processes and not threads: the plug-in contract says a dissector
// is never called concurrently, and plug-ins rely on it (the protobuf
// plug-in keeps the buffer of the message it walks in a process-wide
// variable, the host its TCP connections and IP fragments). So every
// worker is a process forked after start-up, holding the engine's and
// the plug-ins' registrations as copy-on-write copies, and dissecting one
// record at a time as the single-process loop does.
//
// The workers are forked only once frames of more than one flow come:
// while one TCP connection has nearly all the bytes, they could not share
// the work, and the reader dissects alone, as the one-process loop does.
// Forked later, they hold everything dissected until then (TCP
// connections, IP fragments) as their own.
//
// Frames are routed by their TCP connection (addresses and ports, either
// direction), so that a stream's state lives in one worker. The reader
// finds the connection with a routing pass of the real dissectors that
// stops at TCP (FramePass::kRoute). IP fragments are reassembled in that
// pass, in the reader's fragment table with the full limits: a fragment
// that completes its datagram goes to the worker of the datagram's flow,
// with the datagram, and the worker takes the reassembly's results from
// the message instead of its own table (FramePass::kReplay). Frames that
// touch no cross-frame state (UDP, fragments still incomplete, other
// protocols) go to the worker with the least work queued. A connection
// is given its worker at its first payload, the worker given the fewest
// bytes so far; its handshake waits in the reader until then.
//
// Records and results travel through two rings in shared memory per
// worker (SharedRing): the reader puts each record into its worker's
// ring, the worker dissects it where it lies and writes its texts into
// the other ring as soon as it is done, and the reader writes them to
// standard output from where they lie, with no copy through the kernel.
// The socket between them only carries the worker's wake-ups for a
// sleeping reader, and its end tells of the worker's end. Results are
// printed in capture order from a window of bounded size; the reader
// stops routing while the window is full, and copies results out of a
// ring only when one is larger than the ring or the worker waits for
// room while an earlier frame is still to come. A worker that dies is
// reported with the frame it was dissecting; what came before it, all in
// its ring, is printed and the run fails.
#include "host/program/parallel_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>

#include "host/lib/diagnostics.h"
#include "host/lib/epan.h"
#include "host/lib/packet.h"
#include "host/lib/settings.h"
#include "host/program/packet_handler.h"
#include "host/program/parallel_messages.h"
#include "host/program/parallel_worker.h"
#include "host/program/shared_ring.h"

namespace host {

// A result taken from a worker's ring and still there: the ring is
// released up to the first one not yet printed.
struct ParallelLoop::InRing {
  uint32_t frame;
  uint64_t offset;  // where it starts
};

struct ParallelLoop::Worker {
  pid_t pid = -1;
  int socket = -1;  // the reader's end: wake-ups, and the worker's end
  std::string pending;       // records not yet in its ring
  size_t pending_at = 0;     // of them, in the ring already
  std::unique_ptr<SharedRing> records;  // what it is to dissect
  std::unique_ptr<SharedRing> results;  // what it made of them
  uint64_t taken = 0;                // ring offset of the next result
  std::deque<InRing> in_ring;        // taken, still in the ring
  Chunk* large = nullptr;  // a result larger than the ring, copied as it comes
  size_t large_size = 0;   // its length
  std::deque<uint32_t> queued;  // frames sent to it, oldest first
  uint64_t routed = 0;          // bytes of the frames given to it
  bool alive = false;
};

// Results copied out of a ring (one larger than the ring, or ones taken
// out to make room while earlier frames are awaited): a chunk goes back
// to the pool when the last frame whose texts it holds is printed and
// nothing more is copied into it.
struct ParallelLoop::Chunk {
  std::vector<char> bytes;
  size_t end = 0;      // bytes filled
  int frames = 0;      // of those bytes, frames not yet printed
  bool receiving = false;
};

// A TCP connection as the reader sees it: its worker, or the frames held
// until it gets one.
struct ParallelLoop::Connection {
  int worker = -1;
  std::string held;                   // records, as sent to a worker
  std::vector<uint32_t> held_frames;  // their numbers
};

struct ParallelLoop::Slot {
  uint32_t caplen = 0;  // of the frame routed
  Connection* held = nullptr;  // the connection holding the frame
  bool done = false;
  bool shown = false;
  Chunk* chunk = nullptr;  // holds the texts; NULL: they are in a ring
  const char* body = nullptr;  // text, console lines, error lines, gave up
  uint32_t text_length = 0;
  uint32_t console_length = 0;
  uint32_t error_length = 0;
  uint32_t gave_up_length = 0;
  std::string separator;

  size_t length() const {
    return size_t{text_length} + console_length + error_length + gave_up_length;
  }
};

namespace {

// Records in flight per worker; the window holds this many for each,
// up to kMaxWindow in all. A wide window lets the other workers go on
// while one is slowed for a moment (by the machine, or by a costly
// frame).
constexpr size_t kWindowPerWorker = 4096;
constexpr size_t kMaxWindow = 32768;
// Results copied out of the rings and not yet printed, at most: past it
// the reader routes no more until the frames they wait for are printed.
constexpr size_t kMaxCopiedResults = 128u << 20;
// Records go to the workers' rings after this many bytes are routed,
// and whenever the reader waits.
constexpr size_t kSendBatch = 64 << 10;
// The workers start once the frames not of the first TCP connection have
// more than 1/kOtherShare of its bytes.
constexpr uint64_t kOtherShare = 8;
// When the workers start, the TCP connections met in this many frames
// (at most half the window) are held, then given out together.
constexpr size_t kGatherFrames = 4096;
// Frames of a connection held before it is given a worker, at most.
constexpr size_t kMaxHeldFrames = 16;
// Connections the reader remembers: as many as all workers keep.
constexpr size_t kMaxConnections = size_t{1} << 17;
// Frame bytes routed but not yet printed, at most.
constexpr size_t kMaxBytesInFlight = 64u << 20;
// Results are copied out of a ring into chunks of this size (or of a
// larger result).
constexpr size_t kChunkSize = 1 << 20;
// Each worker's two rings: 4 MiB, less with many workers, never below
// 1 MiB.
constexpr size_t kRingSize = 4 << 20;
constexpr size_t kLeastRingSize = 1 << 20;
constexpr size_t kAllRingsSize = 32 << 20;  // each way
// At most this many pieces of text go to one writev.
constexpr size_t kMaxPieces = 512;

// The same for both directions of a connection: the family, then the
// lower endpoint (address, port), then the higher one; into *key.
void ConnectionKey(const IpAddresses& addresses, const guint16* ports,
                   std::string* key) {
  const size_t length = static_cast<size_t>(addresses.length());
  const guint8* a = addresses.src;
  const guint8* b = addresses.dst;
  guint16 port_a = ports[0];
  guint16 port_b = ports[1];
  const int order = memcmp(a, b, length);
  if (order > 0 || (order == 0 && port_a > port_b)) {
    std::swap(a, b);
    std::swap(port_a, port_b);
  }
  key->assign(1, static_cast<char>(addresses.family));
  key->append(reinterpret_cast<const char*>(a), length);
  key->append(reinterpret_cast<const char*>(&port_a), sizeof port_a);
  key->append(reinterpret_cast<const char*>(b), length);
  key->append(reinterpret_cast<const char*>(&port_b), sizeof port_b);
}

std::string DescribeExit(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return "killed by signal " + std::to_string(signal) + " (" +
           strsignal(signal) + ")";
  }
  if (WIFEXITED(status)) {
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return "stopped";
}

}  // namespace

ParallelLoop::ParallelLoop(int linktype, CaptureStart* start,
                           DisplayFilter* filter, PacketOutput* output,
                           int workers)
    : linktype_(linktype),
      start_(start),
      filter_(filter),
      output_(output),
      worker_count_(workers),
      window_(std::min(kMaxWindow, kWindowPerWorker *
                                       static_cast<size_t>(workers))),
      here_(std::make_unique<PacketHandler>(linktype, start, filter, output)) {
  output_->AppendBegin(&out_);
  std::fwrite(out_.data(), 1, out_.size(), stdout);
  out_.clear();
}

ParallelLoop::~ParallelLoop() { Stop(); }

void ParallelLoop::StartWorkers() {
  // Nothing buffered may be written twice, by the reader and a worker.
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t reader = getpid();
  size_t ring_size = kRingSize;
  while (ring_size > kLeastRingSize &&
         ring_size * static_cast<size_t>(worker_count_) > kAllRingsSize) {
    ring_size /= 2;
  }
  auto fail = [this](const std::string& why) {
    failure_ = "cannot start worker processes: " + why;
    failed_frame_ = next_print_;
  };
  for (int i = 0; i < worker_count_; ++i) {
    std::string error;
    std::unique_ptr<SharedRing> records = SharedRing::Create(ring_size, &error);
    std::unique_ptr<SharedRing> results;
    if (records != nullptr) results = SharedRing::Create(ring_size, &error);
    if (results == nullptr) return fail(error);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return fail(std::strerror(errno));
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      for (const auto& other : workers_) close(other->socket);
      // A worker never outlives its reader.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != reader) _exit(1);
      GlobalSettings().limit_shares = static_cast<size_t>(worker_count_);
      PacketHandler handler(linktype_, start_, filter_, output_);
      RunWorker(ends[1], &handler, records.get(), results.get());
    }
    close(ends[1]);
    if (pid < 0) {
      close(ends[0]);
      return fail(std::strerror(errno));
    }
    auto worker = std::make_unique<Worker>();
    worker->pid = pid;
    worker->socket = ends[0];
    worker->alive = true;
    worker->records = std::move(records);
    worker->results = std::move(results);
    workers_.push_back(std::move(worker));
  }
}

bool ParallelLoop::Handle(const CaptureRecord& record, uint32_t number) {
  if (number == 1) SetCaptureStart(record, start_);
  if (workers_.empty() && failed_frame_ == 0) {
    if (other_bytes_ <= first_bytes_ / kOtherShare) {
      HandleHere(record, number);
      return true;
    }
    StartWorkers();
    gather_until_ = number + static_cast<uint32_t>(std::min(
                                 kGatherFrames, window_.size() / 2));
  }
  if (gathering_ && number >= gather_until_) AssignGathered();
  while (failed_frame_ == 0 && (number - next_print_ >= window_.size() ||
                                bytes_in_flight_ > kMaxBytesInFlight ||
                                copied_results_ > kMaxCopiedResults)) {
    // The oldest frame may be a handshake still held: it goes now.
    Connection* held = window_[next_print_ % window_.size()].held;
    if (gathering_) {
      AssignGathered();
    } else if (held != nullptr) {
      Assign(held);
    }
    Pump(true);
  }
  if (failed_frame_ != 0) return false;
  Slot& slot = window_[number % window_.size()];
  slot.done = false;
  slot.held = nullptr;
  slot.caplen = record.caplen;
  bytes_in_flight_ += record.caplen;
  Route(record, number);
  last_sent_ = number;
  routed_unpumped_ += record.caplen;
  if (routed_unpumped_ >= kSendBatch) Pump(false);
  return failed_frame_ == 0;
}

// While one TCP connection has nearly all the frame bytes so far, the
// workers could not share the work and would only add their costs: the
// reader dissects here, as the one-process loop does. Workers forked
// later hold everything dissected so far as their own.
void ParallelLoop::HandleHere(const CaptureRecord& record, uint32_t number) {
  TcpNote note;
  text_.clear();
  const bool shown = here_->Handle(record, number, &text_, nullptr, &note);
  if (!here_->gave_up().empty()) give_ups_.Note(number, here_->gave_up());
  if (shown) {
    out_.clear();
    if (shown_) output_->AppendSeparator(&out_);
    shown_ = true;
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    out_.clear();
  }
  last_sent_ = number;
  next_print_ = number + 1;
  bool first = false;
  if (note.tcp) {
    ConnectionKey(note.addresses, note.ports, &key_);
    if (first_connection_.empty()) first_connection_ = key_;
    first = key_ == first_connection_;
  }
  (first ? first_bytes_ : other_bytes_) += record.caplen;
}

// The worker for the record, its message appended to that worker's
// pending records.
// Frames that touch no state across frames go to the worker with the
// least work queued. A TCP connection is given a worker for good when its
// first payload comes, the one that has been given the fewest bytes so
// far: bytes tell more of a connection's load than a hash of its ports.
// Until then (the handshake) its frames are held here; at the start, all
// connections are held for a while and given out together
// (AssignGathered).
void ParallelLoop::Route(const CaptureRecord& record, uint32_t number) {
  Packet packet(number, record.ts_sec, record.ts_nsec, record.data,
                record.caplen, record.wirelen, false, &storage_);
  packet.set_pass(FramePass::kRoute);
  DissectFrame(&packet, linktype_);
  auto give = [&](Worker* worker) {
    AppendRecord(record, number, packet.fragment_results(), packet.tcp_stream(),
                 &worker->pending);
    worker->queued.push_back(number);
    worker->routed += record.caplen;
  };
  if (!packet.tcp_noted()) {
    Worker* worker = workers_[0].get();
    for (const auto& other : workers_) {
      if (other->queued.size() < worker->queued.size()) worker = other.get();
    }
    give(worker);
    return;
  }
  if (connections_.size() >= kMaxConnections) {
    // Past the connection limits the workers forget connections too.
    for (auto it = connections_.begin(); it != connections_.end();) {
      it = it->second.worker >= 0 ? connections_.erase(it) : std::next(it);
    }
  }
  ConnectionKey(packet.ip_addresses(), packet.tcp_ports(), &key_);
  Connection& connection = connections_[key_];
  if (connection.worker >= 0) {
    give(workers_[static_cast<size_t>(connection.worker)].get());
    return;
  }
  AppendRecord(record, number, packet.fragment_results(), packet.tcp_stream(),
               &connection.held);
  connection.held_frames.push_back(number);
  window_[number % window_.size()].held = &connection;
  if (gathering_) {
    if (connection.held_frames.size() == 1) gathered_.push_back(&connection);
  } else if (packet.tcp_payload() > 0 ||
             connection.held_frames.size() >= kMaxHeldFrames) {
    Assign(&connection);
  }
}

// The connections met while the workers began, given out largest first,
// each to the worker given the fewest bytes so far: connections that all
// begin together are spread by what they have carried, not by the order
// they came in.
void ParallelLoop::AssignGathered() {
  gathering_ = false;
  std::stable_sort(gathered_.begin(), gathered_.end(),
                   [](const Connection* a, const Connection* b) {
                     return a->held.size() > b->held.size();
                   });
  for (Connection* connection : gathered_) Assign(connection);
  gathered_.clear();
}

void ParallelLoop::Assign(Connection* connection) {
  if (connection->worker < 0) {
    size_t least = 0;
    for (size_t i = 1; i < workers_.size(); ++i) {
      if (workers_[i]->routed < workers_[least]->routed) least = i;
    }
    connection->worker = static_cast<int>(least);
  }
  Worker* worker = workers_[static_cast<size_t>(connection->worker)].get();
  worker->pending += connection->held;
  connection->held.clear();
  for (uint32_t number : connection->held_frames) {
    worker->queued.push_back(number);
    worker->routed += window_[number % window_.size()].caplen;
    window_[number % window_.size()].held = nullptr;
  }
  connection->held_frames.clear();
}

void ParallelLoop::AppendRecord(const CaptureRecord& record, uint32_t number,
                                const std::vector<FragmentResult>& fragments,
                                int64_t tcp_stream, std::string* out) {
  RecordHeader header{};
  header.size = static_cast<uint32_t>(sizeof header + record.caplen);
  for (const FragmentResult& f : fragments) {
    header.size += static_cast<uint32_t>(sizeof(FragmentHeader) +
                                         f.datagram.size());
  }
  header.number = number;
  header.ts_sec = record.ts_sec;
  header.ts_nsec = record.ts_nsec;
  header.ts_in_range = record.ts_in_range ? 1 : 0;
  header.caplen = record.caplen;
  header.wirelen = record.wirelen;
  header.fragments = static_cast<uint32_t>(fragments.size());
  header.tcp_stream = tcp_stream;
  AppendHeader(header, out);
  out->append(reinterpret_cast<const char*>(record.data), record.caplen);
  for (const FragmentResult& f : fragments) {
    AppendHeader(FragmentHeader{f.complete ? 1u : 0u,
                                static_cast<uint32_t>(f.datagram.size())},
                 out);
    out->append(reinterpret_cast<const char*>(f.datagram.data()),
                f.datagram.size());
  }
}

// Gives the workers their records, takes their results and prints what
// is ready; when wait, first sleeps until some worker has news.
void ParallelLoop::Pump(bool wait) {
  routed_unpumped_ = 0;
  if (Exchange() || !wait) return;
  std::vector<pollfd> polls;
  std::vector<Worker*> polled;
  for (const auto& worker : workers_) {
    if (!worker->alive) continue;
    polls.push_back(pollfd{worker->socket, POLLIN, 0});
    polled.push_back(worker.get());
  }
  if (polls.empty()) return;
  // Asleep only when no ring has news: a worker that writes after the
  // announcement sends a byte on its socket.
  int timeout = -1;
  for (Worker* worker : polled) worker->results->AnnounceSleep();
  for (Worker* worker : polled) {
    if (worker->results->written() != worker->taken ||
        worker->results->writer_waiting()) {
      timeout = 0;
    }
  }
  int ready;
  do {
    ready = poll(polls.data(), polls.size(), timeout);
  } while (ready < 0 && errno == EINTR);
  for (Worker* worker : polled) worker->results->Unannounce();
  for (size_t i = 0; i < polls.size() && ready > 0; ++i) {
    if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    Worker* worker = polled[i];
    char wakeups[256];
    ssize_t n;
    do {
      n = recv(worker->socket, wakeups, sizeof wakeups, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      Lost(worker);
    }
  }
  Exchange();
  // A worker waiting for room while its results wait for other workers'
  // frames: they are copied out, or neither side would go on.
  for (Worker* worker : polled) {
    if (worker->alive && worker->results->writer_waiting()) Spill(worker);
  }
}

// Moves pending records into the workers' rings, and takes and prints
// the results that are there; whether anything moved.
bool ParallelLoop::Exchange() {
  const uint32_t printed = next_print_;
  bool moved = false;
  for (const auto& worker : workers_) {
    if (!worker->alive) continue;
    SharedRing& ring = *worker->records;
    const size_t n = std::min(ring.room(),
                              worker->pending.size() - worker->pending_at);
    if (n > 0) {
      ring.Put(worker->pending.data() + worker->pending_at, n);
      ring.WakeSleeper();
      moved = true;
      worker->pending_at += n;
      if (worker->pending_at == worker->pending.size()) {
        worker->pending.clear();
        worker->pending_at = 0;
      }
    }
    Collect(worker.get());
  }
  PrintReady();
  return moved || next_print_ != printed;
}

ParallelLoop::Chunk* ParallelLoop::TakeChunk(size_t size) {
  Chunk* chunk;
  if (!free_chunks_.empty() && free_chunks_.back()->bytes.size() >= size) {
    chunk = free_chunks_.back();
    free_chunks_.pop_back();
  } else {
    chunks_.push_back(std::make_unique<Chunk>());
    chunk = chunks_.back().get();
    chunk->bytes.resize(std::max(size, kChunkSize));
  }
  chunk->end = 0;
  chunk->frames = 0;
  chunk->receiving = true;
  return chunk;
}

void ParallelLoop::Release(Chunk* chunk) {
  if (chunk->frames == 0 && !chunk->receiving) free_chunks_.push_back(chunk);
}

// Takes the results the worker has written since the last call. One
// larger than the ring is copied out piece by piece as it comes.
void ParallelLoop::Collect(Worker* worker) {
  SharedRing& ring = *worker->results;
  const uint64_t written = ring.written();
  ResultHeader header;
  while (worker->taken < written) {
    const size_t available = static_cast<size_t>(written - worker->taken);
    if (Chunk* large = worker->large) {
      const size_t n = std::min(available, worker->large_size - large->end);
      std::memcpy(large->bytes.data() + large->end, ring.At(worker->taken), n);
      large->end += n;
      worker->taken += n;
      if (large->end < worker->large_size) continue;
      std::memcpy(&header, large->bytes.data(), sizeof header);
      Take(worker, header, large->bytes.data() + sizeof header, large);
      copied_results_ += worker->large_size - sizeof header;
      large->receiving = false;
      worker->large = nullptr;
      continue;
    }
    if (available < sizeof header) break;
    std::memcpy(&header, ring.At(worker->taken), sizeof header);
    const size_t length = sizeof header + header.body_length();
    if (length > ring.capacity()) {
      worker->large = TakeChunk(length);
      worker->large_size = length;
      continue;
    }
    if (available < length) break;
    Take(worker, header, ring.At(worker->taken) + sizeof header, nullptr);
    worker->in_ring.push_back({header.number, worker->taken});
    worker->taken += length;
  }
  ReleasePrinted(worker);
}

// The frame's results are in: in the ring, or in chunk.
void ParallelLoop::Take(Worker* worker, const ResultHeader& header,
                        const char* body, Chunk* chunk) {
  Slot& slot = window_[header.number % window_.size()];
  slot.done = true;
  slot.shown = header.shown != 0;
  slot.chunk = chunk;
  if (chunk != nullptr) ++chunk->frames;
  slot.body = body;
  slot.text_length = header.text_length;
  slot.console_length = header.console_length;
  slot.error_length = header.error_length;
  slot.gave_up_length = header.gave_up_length;
  if (!worker->queued.empty()) worker->queued.pop_front();
}

// Frames are printed in order, so those before next_print_ are done
// with; the ring is given back up to the first result still to print.
void ParallelLoop::ReleasePrinted(Worker* worker) {
  while (!worker->in_ring.empty() &&
         worker->in_ring.front().frame < next_print_) {
    worker->in_ring.pop_front();
  }
  const uint64_t free_to = worker->in_ring.empty()
                               ? worker->taken
                               : worker->in_ring.front().offset;
  if (free_to != worker->results->released()) worker->results->Release(free_to);
}

// Copies the results still to print out of the worker's ring, so that
// the whole ring is free.
void ParallelLoop::Spill(Worker* worker) {
  for (const InRing& result : worker->in_ring) {
    if (result.frame < next_print_) continue;
    Slot& slot = window_[result.frame % window_.size()];
    const size_t length = slot.length();
    if (spill_ == nullptr || spill_->bytes.size() - spill_->end < length) {
      if (spill_ != nullptr) {
        spill_->receiving = false;
        Release(spill_);
      }
      spill_ = TakeChunk(length);
    }
    char* copy = spill_->bytes.data() + spill_->end;
    std::memcpy(copy, slot.body, length);
    spill_->end += length;
    copied_results_ += length;
    slot.body = copy;
    slot.chunk = spill_;
    ++spill_->frames;
  }
  worker->in_ring.clear();
  ReleasePrinted(worker);
}

// The worker is gone, before it was told to end: the frame it had
// begun is the one it failed on.
void ParallelLoop::Lost(Worker* worker) {
  // What it wrote before it went is whole, and printed.
  Collect(worker);
  if (worker->large != nullptr) {
    worker->large->receiving = false;
    Release(worker->large);
    worker->large = nullptr;
  }
  close(worker->socket);
  worker->socket = -1;
  worker->alive = false;
  int status = 0;
  while (waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
  }
  worker->pid = -1;
  if (worker->queued.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return;  // it ended as it was told
  }
  // Its results so far are in: the frame it was at is the first it owes.
  const uint32_t frame =
      worker->queued.empty() ? last_sent_ + 1 : worker->queued.front();
  if (failed_frame_ == 0 || frame < failed_frame_) {
    failed_frame_ = frame;
    failure_ = "frame " + std::to_string(frame) + ": worker process " +
               DescribeExit(status);
  }
}

// The texts of every frame whose turn has come, in pieces written
// straight from the chunks they were received in.
void ParallelLoop::PrintReady() {
  std::vector<iovec> pieces;
  std::vector<Slot*> printed;
  auto flush = [&] {
    WritePieces(&pieces);
    for (Slot* slot : printed) {
      if (slot->chunk == nullptr) continue;
      copied_results_ -= slot->length();
      --slot->chunk->frames;
      Release(slot->chunk);
      slot->chunk = nullptr;
    }
    printed.clear();
  };
  auto add = [&pieces](const char* data, size_t length) {
    if (length > 0) pieces.push_back({const_cast<char*>(data), length});
  };
  while (next_print_ <= last_sent_ &&
         (failed_frame_ == 0 || next_print_ < failed_frame_)) {
    Slot& slot = window_[next_print_ % window_.size()];
    if (!slot.done) break;
    const char* console = slot.body + slot.text_length;
    const char* error = console + slot.console_length;
    if (slot.error_length > 0) {
      flush();
      std::fwrite(error, 1, slot.error_length, stderr);
    }
    if (slot.gave_up_length > 0) {
      flush();
      give_ups_.Note(next_print_, std::string(error + slot.error_length,
                                              slot.gave_up_length));
    }
    add(console, slot.console_length);
    if (slot.shown) {
      slot.separator.clear();
      if (shown_) output_->AppendSeparator(&slot.separator);
      shown_ = true;
      add(slot.separator.data(), slot.separator.size());
      add(slot.body, slot.text_length);
    }
    printed.push_back(&slot);
    slot.done = false;
    bytes_in_flight_ -= slot.caplen;
    ++next_print_;
    if (pieces.size() + 3 > kMaxPieces) flush();
  }
  flush();
  // The rings' printed results may be written over now.
  for (const auto& worker : workers_) {
    if (worker->results != nullptr) ReleasePrinted(worker.get());
  }
}

// Standard output is written directly, past stdio, which was flushed
// when the workers started; a failure is kept for End to tell.
void ParallelLoop::WritePieces(std::vector<iovec>* pieces) {
  size_t first = 0;
  while (first < pieces->size() && write_errno_ == 0) {
    const int count =
        static_cast<int>(std::min(pieces->size() - first, kMaxPieces));
    const ssize_t n = writev(STDOUT_FILENO, pieces->data() + first, count);
    if (n < 0) {
      if (errno != EINTR) write_errno_ = errno;
      continue;
    }
    size_t done = static_cast<size_t>(n);
    while (first < pieces->size() && done >= (*pieces)[first].iov_len) {
      done -= (*pieces)[first].iov_len;
      ++first;
    }
    if (done > 0) {
      (*pieces)[first].iov_base = static_cast<char*>((*pieces)[first].iov_base) + done;
      (*pieces)[first].iov_len -= done;
    }
  }
  pieces->clear();
}

bool ParallelLoop::End() {
  if (gathering_) AssignGathered();
  for (auto& entry : connections_) {
    if (!entry.second.held_frames.empty()) Assign(&entry.second);
  }
  for (const auto& worker : workers_) {
    if (!worker->alive) continue;
    RecordHeader end{};
    end.size = sizeof end;
    AppendHeader(end, &worker->pending);
  }
  // Every frame before a failure is printed, unless its worker died too;
  // without one, each worker goes once it has sent its last results.
  for (;;) {
    PrintReady();
    if (failed_frame_ != 0 && next_print_ >= failed_frame_) break;
    bool running = false;
    for (const auto& worker : workers_) running = running || worker->alive;
    if (!running) break;
    Pump(true);
  }
  Stop();
  output_->AppendEnd(&out_);
  std::fwrite(out_.data(), 1, out_.size(), stdout);
  out_.clear();
  give_ups_.End();
  if (failed_frame_ == 0 && write_errno_ != 0) {
    failed_frame_ = next_print_;
    failure_ = std::string("error writing standard output: ") +
               std::strerror(write_errno_);
  }
  if (failed_frame_ == 0 && next_print_ != last_sent_ + 1) {
    failure_ = "frame " + std::to_string(next_print_) +
               ": no result from the worker processes";
    failed_frame_ = next_print_;
  }
  if (failed_frame_ == 0) return true;
  std::fflush(stdout);
  PrintError(failure_);
  return false;
}

// Ends the workers still running: after a failure they are killed, else
// each has its end message and goes when it has sent its last results.
void ParallelLoop::Stop() {
  for (const auto& worker : workers_) {
    if (worker->pid < 0) continue;
    if (failed_frame_ != 0) kill(worker->pid, SIGKILL);
    if (worker->socket >= 0) close(worker->socket);
    worker->socket = -1;
    worker->alive = false;
    int status = 0;
    while (waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker->pid = -1;
    if (failed_frame_ == 0 &&
        !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      failed_frame_ = last_sent_;
      failure_ = "a worker process " + DescribeExit(status);
    }
  }
}

}  // namespace host
