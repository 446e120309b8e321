// The packet loop over several worker processes: the reading process
// routes each record to a worker by its flow and prints the workers'
// texts in capture order. Output and the per-packet lines on standard
// error are the same as PacketLoop's. Use from one thread; the workers
// are forked when the capture shows more than one flow (until then the
// reader dissects alone), so everything set up and dissected before (the
// engine, plug-ins, filter, output, TCP and IP state) is theirs too.
#ifndef HOST_PROGRAM_PARALLEL_LOOP_H_
#define HOST_PROGRAM_PARALLEL_LOOP_H_

#include <sys/uio.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/capture/record_source.h"
#include "host/lib/dissectors/tcp_stream.h"
#include "host/lib/packet.h"
#include "host/program/match_give_ups.h"
#include "host/program/packet_handler.h"
#include "host/program/packet_output.h"
#include "host/program/parallel_messages.h"

namespace host {

class DisplayFilter;

// Bounds of the reader's memory that tests make smaller; 0: the loop's
// own.
struct ParallelBounds {
  size_t frames_in_flight = 0;  // bytes of frames routed, not yet printed
  size_t ring = 0;              // each ring's size, a power of two
};

class ParallelLoop {
 public:
  // As PacketLoop, with workers (2 or more) processes. When fewer may do
  // (may_fall_back), a worker that cannot be started is told in one line
  // and the others go on; with fewer than two the reader dissects alone.
  // Else it fails the run.
  ParallelLoop(int linktype, CaptureStart* start, DisplayFilter* filter,
               PacketOutput* output, int workers, bool may_fall_back,
               const ParallelBounds& bounds = ParallelBounds());
  ~ParallelLoop();
  ParallelLoop(const ParallelLoop&) = delete;
  ParallelLoop& operator=(const ParallelLoop&) = delete;

  // Dissects the record here or routes it to a worker; false once a
  // worker or a write of standard output failed: stop reading.
  bool Handle(const CaptureRecord& record, uint32_t number);
  // Prints what is still to come and completes the output. False after a
  // worker failed, which has been reported on standard error (a failed
  // write is the caller's to tell: StdoutError()).
  bool End();
  // Decoding disagreements the workers told for the frames printed so far.
  uint64_t worker_disagreements() const { return disagreements_; }

  struct Worker;
  struct Slot;
  struct Chunk;
  struct Connection;
  struct InRing;
  struct Queued;
  struct Inherited;

 private:
  using ConnectionList = std::list<Connection>;

  void StartWorkers();
  bool ForkWorkers(size_t ring_size, std::string* why);
  static std::vector<int> SpreadInherited(const std::vector<Inherited>& all,
                                          int workers);
  void TakeInherited();
  Connection* FindConnection(const TcpConnectionKey& key);
  void Forget(ConnectionList::iterator it);
  void Give(Worker* worker, const std::string& records);
  Worker* LeastRouted();
  void AppendControl(RecordKind kind, uint32_t value, const void* body,
                     size_t body_size, Worker* worker);
  void Recover(Worker* dead, uint32_t before);
  void NoteHeld(const Slot& slot);
  void HandleHere(const CaptureRecord& record, uint32_t number);
  void Route(const CaptureRecord& record, uint32_t number);
  void Assign(Connection* connection);
  void AssignGathered();
  static void AppendRecord(const CaptureRecord& record, uint32_t number,
                           const std::vector<FragmentResult>& fragments,
                           int64_t tcp_stream, std::string* out);
  // Moves bytes to and from the workers; waits for news when wait.
  void Pump(bool wait);
  bool Exchange();
  void Collect(Worker* worker);
  void Take(Worker* worker, const ResultHeader& header, const char* body,
            Chunk* chunk);
  void ReleasePrinted(Worker* worker);
  void Spill(Worker* worker);
  void Lost(Worker* worker);
  void PrintReady();
  void WritePieces(std::vector<iovec>* pieces);
  Chunk* TakeChunk(size_t size);
  void Release(Chunk* chunk);
  void Stop();

  const int linktype_;
  CaptureStart* const start_;
  DisplayFilter* const filter_;
  PacketOutput* const output_;
  int worker_count_;
  const bool may_fall_back_;
  const ParallelBounds bounds_;
  bool alone_ = false;  // no workers could be started: all is done here
  std::vector<std::unique_ptr<Worker>> workers_;
  // The TCP connections as one process's table holds them, most recently
  // used first, each with its worker.
  ConnectionList recent_;
  std::unordered_map<TcpConnectionKey, ConnectionList::iterator,
                     TcpConnectionKeyHash>
      connections_;
  // Those dissected before the workers started, in recent_'s order.
  std::vector<Inherited> inherited_;
  // What the TCP connections that hold bytes hold, by the results printed
  // last, and in all; the frame at which that passed what one process may
  // hold, and from which every worker keeps to its share.
  std::unordered_map<TcpConnectionKey, uint64_t, TcpConnectionKeyHash> held_;
  uint64_t tcp_held_total_ = 0;
  uint32_t routing_ = 0;  // the frame being routed
  uint32_t limit_frame_ = 0;
  uint32_t share_from_ = 0;
  bool share_sent_ = false;
  // While the workers begin: the connections held, in the order met.
  bool gathering_ = true;
  uint32_t gather_until_ = 0;  // the first frame routed after
  std::vector<Connection*> gathered_;
  std::vector<Slot> window_;  // results by frame number modulo its size
  uint32_t next_print_ = 1;   // the frame printed next
  uint32_t last_sent_ = 0;    // the last frame routed
  uint32_t failed_frame_ = 0;  // the frame a worker failed on; 0: none
  std::string failure_;        // what the failure was
  std::vector<std::unique_ptr<Chunk>> chunks_;  // every chunk made
  std::vector<Chunk*> free_chunks_;
  Chunk* spill_ = nullptr;  // results taken out of the rings go here
  size_t bytes_in_flight_ = 0;  // of frames routed, not yet printed
  size_t copied_results_ = 0;   // of results in chunks, not yet printed
  size_t routed_unpumped_ = 0;  // bytes routed since the last Pump
  bool shown_ = false;         // a packet was printed
  std::string out_;
  PacketStorage storage_;  // the routing pass's packets, reused
  std::string record_;     // one record's message, reused
  // Before the workers start: the records dissected here, and the bytes
  // of the first TCP connection against those of all other frames.
  std::unique_ptr<PacketHandler> here_;
  MatchGiveUps give_ups_;  // told in frame order, as by PacketLoop
  uint64_t disagreements_ = 0;  // told by the workers, in frames printed
  std::string text_;
  bool first_seen_ = false;
  TcpConnectionKey first_connection_;
  uint64_t first_bytes_ = 0;
  uint64_t other_bytes_ = 0;
};

}  // namespace host

#endif  // HOST_PROGRAM_PARALLEL_LOOP_H_
