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
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/capture/record_source.h"
#include "host/lib/packet.h"
#include "host/program/match_give_ups.h"
#include "host/program/packet_handler.h"
#include "host/program/packet_output.h"
#include "host/program/parallel_messages.h"

namespace host {

class DisplayFilter;

class ParallelLoop {
 public:
  // As PacketLoop, with workers (2 or more) processes.
  ParallelLoop(int linktype, CaptureStart* start, DisplayFilter* filter,
               PacketOutput* output, int workers);
  ~ParallelLoop();
  ParallelLoop(const ParallelLoop&) = delete;
  ParallelLoop& operator=(const ParallelLoop&) = delete;

  // Dissects the record here or routes it to a worker; false once a
  // worker failed: stop reading.
  bool Handle(const CaptureRecord& record, uint32_t number);
  // Prints what is still to come and completes the output. False after a
  // worker failed, which has been reported on standard error.
  bool End();

  struct Worker;
  struct Slot;
  struct Chunk;
  struct Connection;
  struct InRing;

 private:
  void StartWorkers();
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
  const int worker_count_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unordered_map<std::string, Connection> connections_;
  // While the workers begin: the connections held, in the order met.
  bool gathering_ = true;
  uint32_t gather_until_ = 0;  // the first frame routed after
  std::vector<Connection*> gathered_;
  std::vector<Slot> window_;  // results by frame number modulo its size
  uint32_t next_print_ = 1;   // the frame printed next
  uint32_t last_sent_ = 0;    // the last frame routed
  uint32_t failed_frame_ = 0;  // the frame a worker failed on; 0: none
  std::string failure_;        // what the failure was
  int write_errno_ = 0;        // of a failed write of standard output
  std::vector<std::unique_ptr<Chunk>> chunks_;  // every chunk made
  std::vector<Chunk*> free_chunks_;
  Chunk* spill_ = nullptr;  // results taken out of the rings go here
  size_t bytes_in_flight_ = 0;  // of frames routed, not yet printed
  size_t copied_results_ = 0;   // of results in chunks, not yet printed
  size_t routed_unpumped_ = 0;  // bytes routed since the last Pump
  bool shown_ = false;         // a packet was printed
  std::string out_;
  PacketStorage storage_;  // the routing pass's packets, reused
  std::string key_;  // a connection's key, reused
  // Before the workers start: the records dissected here, and the bytes
  // of the first TCP connection against those of all other frames.
  std::unique_ptr<PacketHandler> here_;
  MatchGiveUps give_ups_;  // told in frame order, as by PacketLoop
  std::string text_;
  std::string first_connection_;
  uint64_t first_bytes_ = 0;
  uint64_t other_bytes_ = 0;
};

}  // namespace host

#endif  // HOST_PROGRAM_PARALLEL_LOOP_H_
