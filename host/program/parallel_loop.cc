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
// Forked later, they hold everything dissected until then (IP fragments,
// TCP connections); each keeps only the TCP connections given to it.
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
// bytes so far; its handshake waits in the reader until then. The reader
// keeps the connections as one process's TCP table does (the same count,
// the least recently used forgotten first), and a connection it forgets
// is forgotten by its worker too, so no connection one process still
// follows moves to another worker.
//
// Held bytes have one budget for the whole run, that of one process:
// each worker may hold all of it, and tells with each result what its
// connections hold. The reader adds that up in capture order; where the
// sum passes the budget (where one process would have forgotten
// connections) it says so once, and from the frame a window later, every
// worker keeps to its share. Until then nothing differs from one process.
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
#include <unordered_set>

#include "host/lib/diagnostics.h"
#include "host/lib/epan.h"
#include "host/lib/packet.h"
#include "host/lib/settings.h"
#include "host/program/packet_handler.h"
#include "host/program/parallel_messages.h"
#include "host/program/parallel_worker.h"
#include "host/program/shared_ring.h"
#include "host/program/stdout_writer.h"

namespace host {

// A result taken from a worker's ring and still there: the ring is
// released up to the first one not yet printed.
struct ParallelLoop::InRing {
  uint32_t frame;
  uint64_t offset;  // where it starts
};

// A frame given to a worker, and where its record begins in what was
// written to the worker (its ring, then its pending records).
struct ParallelLoop::Queued {
  uint32_t frame;
  uint64_t offset;
};

// A TCP connection dissected before the workers started.
struct ParallelLoop::Inherited {
  TcpConnectionKey key;
  uint64_t weight;  // bytes, to spread them by
  uint64_t buffered;  // bytes it holds
};

struct ParallelLoop::Worker {
  int index = 0;  // in workers_
  pid_t pid = -1;
  int socket = -1;  // the reader's end: wake-ups, and the worker's end
  std::string pending;       // records not yet in its ring
  size_t pending_at = 0;     // of them, in the ring already
  uint64_t pending_base = 0;  // offset of pending[0] in all written to it
  std::unique_ptr<SharedRing> records;  // what it is to dissect
  std::unique_ptr<SharedRing> results;  // what it made of them
  uint64_t taken = 0;                // ring offset of the next result
  std::deque<InRing> in_ring;        // taken, still in the ring
  Chunk* large = nullptr;  // a result larger than the ring, copied as it comes
  size_t large_size = 0;   // its length
  std::deque<Queued> queued;  // frames sent to it, oldest first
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
  TcpConnectionKey key;
  int worker = -1;
  std::string held;                   // records, as sent to a worker
  std::vector<uint32_t> held_frames;  // their numbers
};

struct ParallelLoop::Slot {
  uint32_t caplen = 0;  // of the frame routed
  int owner = -1;       // the worker given the frame
  // Of a TCP frame: its connection, and what that held after the frame.
  bool tcp = false;
  TcpConnectionKey key;
  uint64_t tcp_held = 0;
  // Connections one process forgets at the frame, as it is routed.
  std::vector<TcpConnectionKey> forgotten;
  Connection* held = nullptr;  // the connection holding the frame
  bool done = false;
  bool shown = false;
  Chunk* chunk = nullptr;  // holds the texts; NULL: they are in a ring
  const char* body = nullptr;  // text, console lines, error lines, gave up
  uint32_t text_length = 0;
  uint32_t console_length = 0;
  uint32_t error_length = 0;
  uint32_t gave_up_length = 0;
  uint32_t disagreements = 0;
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
constexpr size_t kMaxCopiedResults = 64u << 20;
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
// Pending records of a worker are given back once this much of them is
// in its ring (and at least half).
constexpr size_t kPendingRelease = 1 << 20;
// Frame bytes routed but not yet printed, at most.
constexpr size_t kMaxBytesInFlight = 32u << 20;
// Results are copied out of a ring into chunks of this size (or of a
// larger result).
constexpr size_t kChunkSize = 1 << 20;
// Each worker's two rings: 4 MiB, less with many workers, never below
// 1 MiB.
constexpr size_t kRingSize = 4 << 20;
constexpr size_t kLeastRingSize = 1 << 20;
constexpr size_t kAllRingsSize = 16 << 20;  // each way
// At most this many pieces of text go to one writev.
constexpr size_t kMaxPieces = 512;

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
                           int workers, bool may_fall_back,
                           const ParallelBounds& bounds)
    : linktype_(linktype),
      start_(start),
      filter_(filter),
      output_(output),
      worker_count_(workers),
      may_fall_back_(may_fall_back),
      bounds_{bounds.frames_in_flight > 0 ? bounds.frames_in_flight
                                          : kMaxBytesInFlight,
              bounds.ring},
      window_(std::min(kMaxWindow, kWindowPerWorker *
                                       static_cast<size_t>(workers))),
      here_(std::make_unique<PacketHandler>(linktype, start, filter, output)) {
  output_->AppendBegin(&out_);
  WriteStdout(out_.data(), out_.size());
  out_.clear();
}

ParallelLoop::~ParallelLoop() { Stop(); }

// The connections dissected so far go to the workers too: spread by
// their bytes, each to the worker given the fewest, the most recently
// used first. The reader and every worker work this out alike.
std::vector<int> ParallelLoop::SpreadInherited(
    const std::vector<Inherited>& all, int workers) {
  std::vector<uint64_t> given(static_cast<size_t>(workers), 0);
  std::vector<int> spread;
  spread.reserve(all.size());
  for (const Inherited& connection : all) {
    const size_t least = static_cast<size_t>(
        std::min_element(given.begin(), given.end()) - given.begin());
    given[least] += connection.weight;
    spread.push_back(static_cast<int>(least));
  }
  return spread;
}

void ParallelLoop::StartWorkers() {
  // Nothing buffered may be written twice, by the reader and a worker.
  if (!FlushStdout()) {
    failed_frame_ = next_print_;
    return;
  }
  std::fflush(stderr);
  // The connections one process's table holds now, most recent first.
  inherited_.clear();
  ForEachTcpConnection([this](const TcpConnectionKey& key, size_t buffered) {
    const uint64_t weight = first_seen_ && key == first_connection_
                                ? first_bytes_
                                : buffered + 1;
    inherited_.push_back({key, weight, buffered});
  });
  std::reverse(inherited_.begin(), inherited_.end());
  size_t ring_size = kRingSize;
  while (ring_size > kLeastRingSize &&
         ring_size * static_cast<size_t>(worker_count_) > kAllRingsSize) {
    ring_size /= 2;
  }
  if (bounds_.ring > 0) ring_size = bounds_.ring;
  std::string why;
  if (!ForkWorkers(ring_size, &why)) {
    const int wanted = worker_count_;
    const int started = static_cast<int>(workers_.size());
    if (!may_fall_back_) {
      failure_ = "cannot start worker processes: " + why;
      failed_frame_ = next_print_;
      return;
    }
    PrintError("started " + std::to_string(started) + " of " +
               std::to_string(wanted) + " worker processes (" + why + ")");
    if (started < 2) {
      // One worker would only add its costs: all is done here.
      for (const auto& worker : workers_) {
        kill(worker->pid, SIGKILL);
        close(worker->socket);
        worker->socket = -1;
        while (waitpid(worker->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        worker->pid = -1;
      }
      workers_.clear();
      inherited_.clear();
      alone_ = true;
      return;
    }
    worker_count_ = started;
  }
  for (const auto& worker : workers_) {
    AppendControl(RecordKind::kStart, static_cast<uint32_t>(worker_count_),
                  nullptr, 0, worker.get());
  }
  // The reader's own table of connections is the workers' now (it goes
  // on numbering them).
  const std::vector<int> spread = SpreadInherited(inherited_, worker_count_);
  for (size_t i = inherited_.size(); i-- > 0;) {
    Connection* connection = FindConnection(inherited_[i].key);
    connection->worker = spread[i];
    workers_[static_cast<size_t>(spread[i])]->routed += inherited_[i].weight;
    if (inherited_[i].buffered > 0) {
      held_[inherited_[i].key] = inherited_[i].buffered;
      tcp_held_total_ += inherited_[i].buffered;
    }
  }
  inherited_.clear();
  inherited_.shrink_to_fit();
  KeepTcpConnections([](const TcpConnectionKey&) { return false; });
}

// Forks worker_count_ workers; false with *why at the first that cannot
// be started, those before it running.
bool ParallelLoop::ForkWorkers(size_t ring_size, std::string* why) {
  const pid_t reader = getpid();
  for (int i = 0; i < worker_count_; ++i) {
    std::unique_ptr<SharedRing> records = SharedRing::Create(ring_size, why);
    std::unique_ptr<SharedRing> results;
    if (records != nullptr) results = SharedRing::Create(ring_size, why);
    if (results == nullptr) return false;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      for (const auto& other : workers_) close(other->socket);
      // A worker never outlives its reader.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != reader) _exit(1);
      PacketHandler handler(linktype_, start_, filter_, output_);
      // Of the connections dissected so far, it keeps those given to it.
      auto keep_own = [this, i](uint32_t started) {
        const std::vector<int> spread =
            SpreadInherited(inherited_, static_cast<int>(started));
        std::unordered_set<TcpConnectionKey, TcpConnectionKeyHash> own;
        for (size_t k = 0; k < spread.size(); ++k) {
          if (spread[k] == i) own.insert(inherited_[k].key);
        }
        KeepTcpConnections([&own](const TcpConnectionKey& key) {
          return own.count(key) > 0;
        });
      };
      RunWorker(ends[1], &handler, records.get(), results.get(), keep_own);
    }
    close(ends[1]);
    if (pid < 0) {
      *why = std::strerror(errno);
      close(ends[0]);
      return false;
    }
    auto worker = std::make_unique<Worker>();
    worker->index = i;
    worker->pid = pid;
    worker->socket = ends[0];
    worker->alive = true;
    worker->records = std::move(records);
    worker->results = std::move(results);
    workers_.push_back(std::move(worker));
  }
  return true;
}

bool ParallelLoop::Handle(const CaptureRecord& record, uint32_t number) {
  if (number == 1) SetCaptureStart(record, start_);
  if (workers_.empty() && failed_frame_ == 0) {
    if (alone_ || other_bytes_ <= first_bytes_ / kOtherShare) {
      HandleHere(record, number);
      return StdoutError() == 0;
    }
    StartWorkers();
    if (alone_) {
      HandleHere(record, number);
      return StdoutError() == 0;
    }
    gather_until_ = number + static_cast<uint32_t>(std::min(
                                 kGatherFrames, window_.size() / 2));
  }
  if (gathering_ && number >= gather_until_) AssignGathered();
  while (failed_frame_ == 0 && (number - next_print_ >= window_.size() ||
                                bytes_in_flight_ > bounds_.frames_in_flight ||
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
  if (share_from_ != 0 && number >= share_from_ && !share_sent_) {
    share_sent_ = true;
    for (const auto& worker : workers_) {
      AppendControl(RecordKind::kShare, static_cast<uint32_t>(worker_count_),
                    nullptr, 0, worker.get());
    }
  }
  Slot& slot = window_[number % window_.size()];
  slot.done = false;
  slot.held = nullptr;
  slot.caplen = record.caplen;
  slot.tcp = false;
  slot.owner = -1;
  slot.forgotten.clear();
  routing_ = number;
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
    WriteStdout(out_.data(), out_.size());
    WriteStdout(text_.data(), text_.size());
    out_.clear();
  }
  last_sent_ = number;
  next_print_ = number + 1;
  if (alone_) return;
  bool first = false;
  if (note.tcp) {
    int direction;
    const TcpConnectionKey key = MakeTcpConnectionKey(
        note.addresses, note.ports[0], note.ports[1], &direction);
    if (!first_seen_) {
      first_seen_ = true;
      first_connection_ = key;
    }
    first = key == first_connection_;
  }
  (first ? first_bytes_ : other_bytes_) += record.caplen;
}

// The connection of key, made when new, as the most recently used one;
// past the limit of one process's table, the least recently used one is
// forgotten, as that table forgets it.
ParallelLoop::Connection* ParallelLoop::FindConnection(
    const TcpConnectionKey& key) {
  if (!recent_.empty() && recent_.front().key == key) return &recent_.front();
  auto found = connections_.find(key);
  if (found != connections_.end()) {
    recent_.splice(recent_.begin(), recent_, found->second);
    return &recent_.front();
  }
  recent_.emplace_front();
  recent_.front().key = key;
  connections_.emplace(key, recent_.begin());
  while (recent_.size() > GlobalSettings().max_tcp_connections) {
    Forget(std::prev(recent_.end()));
  }
  return &recent_.front();
}

// Its held frames go to a worker first; then its worker forgets it.
void ParallelLoop::Forget(ConnectionList::iterator it) {
  Connection* connection = &*it;
  if (!connection->held_frames.empty()) Assign(connection);
  for (uint32_t number : connection->held_frames) {
    window_[number % window_.size()].held = nullptr;
  }
  gathered_.erase(std::remove(gathered_.begin(), gathered_.end(), connection),
                  gathered_.end());
  if (connection->worker >= 0) {
    AppendControl(RecordKind::kForget, 0, &connection->key,
                  sizeof connection->key,
                  workers_[static_cast<size_t>(connection->worker)].get());
  }
  window_[routing_ % window_.size()].forgotten.push_back(connection->key);
  connections_.erase(connection->key);
  recent_.erase(it);
}

void ParallelLoop::AppendControl(RecordKind kind, uint32_t value,
                                 const void* body, size_t body_size,
                                 Worker* worker) {
  RecordHeader header{};
  header.size = static_cast<uint32_t>(sizeof header + body_size);
  header.kind = kind;
  header.value = value;
  AppendHeader(header, &worker->pending);
  worker->pending.append(static_cast<const char*>(body), body_size);
}

// The live worker given the fewest bytes so far; NULL when none is left.
ParallelLoop::Worker* ParallelLoop::LeastRouted() {
  Worker* least = nullptr;
  for (const auto& worker : workers_) {
    if (worker->alive && (least == nullptr || worker->routed < least->routed)) {
      least = worker.get();
    }
  }
  return least;
}

// The records of frames (one or more messages), to the worker.
void ParallelLoop::Give(Worker* worker, const std::string& records) {
  uint64_t offset = worker->pending_base + worker->pending.size();
  worker->pending += records;
  for (size_t at = 0; at < records.size();) {
    RecordHeader header;
    std::memcpy(&header, records.data() + at, sizeof header);
    Slot& slot = window_[header.number % window_.size()];
    worker->queued.push_back({header.number, offset});
    worker->routed += slot.caplen;
    slot.owner = worker->index;
    slot.held = nullptr;
    at += header.size;
    offset += header.size;
  }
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
  record_.clear();
  AppendRecord(record, number, packet.fragment_results(), packet.tcp_stream(),
               &record_);
  if (!packet.tcp_noted()) {
    Worker* worker = nullptr;
    for (const auto& other : workers_) {
      if (other->alive &&
          (worker == nullptr || other->queued.size() < worker->queued.size())) {
        worker = other.get();
      }
    }
    if (worker != nullptr) Give(worker, record_);
    return;
  }
  int direction;
  const TcpConnectionKey key =
      MakeTcpConnectionKey(packet.ip_addresses(), packet.tcp_ports()[0],
                           packet.tcp_ports()[1], &direction);
  Slot& slot = window_[number % window_.size()];
  slot.tcp = true;
  slot.key = key;
  Connection* connection = FindConnection(key);
  if (connection->worker >= 0) {
    Worker* worker = workers_[static_cast<size_t>(connection->worker)].get();
    if (worker->alive) Give(worker, record_);
    return;
  }
  connection->held += record_;
  connection->held_frames.push_back(number);
  window_[number % window_.size()].held = connection;
  if (gathering_) {
    if (connection->held_frames.size() == 1) gathered_.push_back(connection);
  } else if (packet.tcp_payload() > 0 ||
             connection->held_frames.size() >= kMaxHeldFrames) {
    Assign(connection);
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
  Worker* worker = nullptr;
  if (connection->worker >= 0) {
    worker = workers_[static_cast<size_t>(connection->worker)].get();
  } else {
    worker = LeastRouted();
    if (worker == nullptr) return;  // every worker died: nothing more is done
    connection->worker = worker->index;
  }
  if (worker->alive) Give(worker, connection->held);
  connection->held.clear();
  connection->held_frames.clear();
}

void ParallelLoop::AppendRecord(const CaptureRecord& record, uint32_t number,
                                const std::vector<FragmentResult>& fragments,
                                int64_t tcp_stream, std::string* out) {
  RecordHeader header{};
  header.size = static_cast<uint32_t>(sizeof header + record.caplen);
  for (const FragmentResult& f : fragments) {
    header.size += static_cast<uint32_t>(
        sizeof(FragmentHeader) + f.datagram.size() +
        f.pieces.size() * sizeof(ReassembledPiece));
  }
  header.number = number;
  header.ts_sec = record.ts_sec;
  header.ts_nsec = record.ts_nsec;
  header.ts_in_range = record.ts_in_range ? 1 : 0;
  header.caplen = record.caplen;
  header.wirelen = record.wirelen;
  header.fragments = static_cast<uint32_t>(fragments.size());
  header.kind = RecordKind::kFrame;
  header.tcp_stream = tcp_stream;
  AppendHeader(header, out);
  out->append(reinterpret_cast<const char*>(record.data), record.caplen);
  for (const FragmentResult& f : fragments) {
    AppendHeader(FragmentHeader{f.complete ? 1u : 0u,
                                static_cast<uint32_t>(f.datagram.size()),
                                static_cast<uint32_t>(f.pieces.size())},
                 out);
    out->append(reinterpret_cast<const char*>(f.datagram.data()),
                f.datagram.size());
    if (!f.pieces.empty()) {
      out->append(reinterpret_cast<const char*>(f.pieces.data()),
                  f.pieces.size() * sizeof(ReassembledPiece));
    }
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
  // frames: they are copied out, or neither side would go on. Past the
  // bound of what is copied, only the worker of the frame to print next
  // is: the others wait for it.
  const Slot& next = window_[next_print_ % window_.size()];
  for (Worker* worker : polled) {
    if (!worker->alive || !worker->results->writer_waiting()) continue;
    if (copied_results_ <= kMaxCopiedResults ||
        (next_print_ <= last_sent_ && !next.done &&
         next.owner == worker->index)) {
      Spill(worker);
    }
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
      // What is in the ring is given back at once, not when all is: a
      // worker that lags never catches up.
      if (worker->pending_at == worker->pending.size() ||
          (worker->pending_at >= kPendingRelease &&
           2 * worker->pending_at >= worker->pending.size())) {
        worker->pending.erase(0, worker->pending_at);
        worker->pending_base += worker->pending_at;
        worker->pending_at = 0;
        if (worker->pending.capacity() > 4 * kPendingRelease &&
            worker->pending.size() < worker->pending.capacity() / 4) {
          worker->pending.shrink_to_fit();
        }
      }
    }
    Collect(worker.get());
  }
  PrintReady();
  return moved || next_print_ != printed;
}

ParallelLoop::Chunk* ParallelLoop::TakeChunk(size_t size) {
  Chunk* chunk;
  if (!free_chunks_.empty()) {
    chunk = free_chunks_.back();
    free_chunks_.pop_back();
  } else {
    chunks_.push_back(std::make_unique<Chunk>());
    chunk = chunks_.back().get();
  }
  if (chunk->bytes.size() < size || chunk->bytes.empty()) {
    chunk->bytes.resize(std::max(size, kChunkSize));
  }
  chunk->end = 0;
  chunk->frames = 0;
  chunk->receiving = true;
  return chunk;
}

// A chunk made larger than most for one result, or one more than a few
// kept, gives its memory back.
void ParallelLoop::Release(Chunk* chunk) {
  if (chunk->frames != 0 || chunk->receiving) return;
  constexpr size_t kKeptChunks = 8;
  if (chunk->bytes.size() > kChunkSize || free_chunks_.size() >= kKeptChunks) {
    std::vector<char>().swap(chunk->bytes);
  }
  free_chunks_.push_back(chunk);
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
  slot.tcp_held = header.tcp_held;
  slot.chunk = chunk;
  if (chunk != nullptr) ++chunk->frames;
  slot.body = body;
  slot.text_length = header.text_length;
  slot.console_length = header.console_length;
  slot.error_length = header.error_length;
  slot.gave_up_length = header.gave_up_length;
  slot.disagreements = header.disagreements;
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
      worker->queued.empty() ? last_sent_ + 1 : worker->queued.front().frame;
  if (failed_frame_ == 0 || frame < failed_frame_) {
    failed_frame_ = frame;
    failure_ = "frame " + std::to_string(frame) + ": worker process " +
               DescribeExit(status);
  }
  Recover(worker, frame);
}

// Frames before the one the dead worker failed on that it had not come
// to yet go to another worker. They can only be frames of connections
// given to it after that frame (given out together, or after their
// handshake): it had seen nothing of them, and neither has the other.
void ParallelLoop::Recover(Worker* dead, uint32_t before) {
  if (dead->queued.empty()) return;
  std::string records;
  for (size_t i = 1; i < dead->queued.size(); ++i) {
    const Queued& owed = dead->queued[i];
    if (owed.frame >= before) continue;
    const char* message =
        owed.offset >= dead->pending_base
            ? dead->pending.data() + (owed.offset - dead->pending_base)
            : dead->records->At(owed.offset);
    RecordHeader header;
    std::memcpy(&header, message, sizeof header);
    records.append(message, header.size);
  }
  dead->queued.clear();
  dead->pending.clear();
  Worker* other = LeastRouted();
  if (other != nullptr && !records.empty()) Give(other, records);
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
    disagreements_ += slot.disagreements;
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
    NoteHeld(slot);
    if (limit_frame_ == next_print_) {
      flush();
      std::fflush(stderr);
      PrintError("-j " + std::to_string(worker_count_) +
                 ": the reassembly limits were reached at frame " +
                 std::to_string(limit_frame_) +
                 "; later output may differ from -j 1");
    }
    ++next_print_;
    if (pieces.size() + 3 > kMaxPieces) flush();
  }
  flush();
  // The rings' printed results may be written over now.
  for (const auto& worker : workers_) {
    if (worker->results != nullptr) ReleasePrinted(worker.get());
  }
}

// What the frame's TCP connection holds after it, added up with what
// the others held after their last frame printed: in capture order, as
// one process's table counts it (each connection's frames are dissected
// in order by one worker). Past that table's budget one process would
// forget connections: from a window later, so that every run chooses the
// same frame, each worker keeps to its share.
void ParallelLoop::NoteHeld(const Slot& slot) {
  auto set = [this](const TcpConnectionKey& key, uint64_t bytes) {
    auto found = held_.find(key);
    const uint64_t before = found == held_.end() ? 0 : found->second;
    tcp_held_total_ += bytes;
    tcp_held_total_ -= before;
    if (bytes == 0) {
      if (found != held_.end()) held_.erase(found);
    } else if (found != held_.end()) {
      found->second = bytes;
    } else {
      held_.emplace(key, bytes);
    }
  };
  for (const TcpConnectionKey& key : slot.forgotten) set(key, 0);
  if (slot.tcp) set(slot.key, slot.tcp_held);
  if (limit_frame_ == 0 && tcp_held_total_ > TcpBufferBudget()) {
    limit_frame_ = next_print_;
    share_from_ = next_print_ + static_cast<uint32_t>(window_.size());
  }
}

// Standard output is written directly, past stdio, which was flushed
// when the workers started. At a failed write (told by the caller) the
// run stops.
void ParallelLoop::WritePieces(std::vector<iovec>* pieces) {
  if (!pieces->empty() && !WriteStdoutPieces(pieces->data(), pieces->size()) &&
      failed_frame_ == 0) {
    failed_frame_ = next_print_;
  }
  pieces->clear();
}

bool ParallelLoop::End() {
  if (gathering_) AssignGathered();
  for (Connection& connection : recent_) {
    if (!connection.held_frames.empty()) Assign(&connection);
  }
  // Every frame before a failure is printed, unless its worker died too.
  for (;;) {
    PrintReady();
    const uint32_t end = failed_frame_ != 0 ? failed_frame_ : last_sent_ + 1;
    if (next_print_ >= end || StdoutError() != 0) break;
    bool owed = false;
    for (const auto& worker : workers_) {
      owed = owed || (worker->alive && !worker->queued.empty());
    }
    if (!owed) break;
    Pump(true);
  }
  // Then each worker goes once it has its end message.
  if (failed_frame_ == 0) {
    for (const auto& worker : workers_) {
      if (worker->alive) AppendControl(RecordKind::kEnd, 0, nullptr, 0, worker.get());
    }
    for (;;) {
      bool running = false;
      for (const auto& worker : workers_) running = running || worker->alive;
      if (!running || failed_frame_ != 0) break;
      Pump(true);
    }
  }
  Stop();
  if (StdoutError() != 0) return true;  // the caller tells it
  output_->AppendEnd(&out_);
  WriteStdout(out_.data(), out_.size());
  out_.clear();
  give_ups_.End();
  if (failed_frame_ == 0 && next_print_ != last_sent_ + 1) {
    failure_ = "frame " + std::to_string(next_print_) +
               ": no result from the worker processes";
    failed_frame_ = next_print_;
  }
  if (failed_frame_ == 0 || failure_.empty()) return true;
  FlushStdout();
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
