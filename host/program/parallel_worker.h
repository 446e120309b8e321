// A worker process of the parallel packet loop: it dissects the records
// the reading process gives it and gives back each one's texts.
#ifndef HOST_PROGRAM_PARALLEL_WORKER_H_
#define HOST_PROGRAM_PARALLEL_WORKER_H_

#include <cstdint>
#include <functional>

#include "host/program/packet_handler.h"

namespace host {

class SharedRing;

// Dissects the records the reader writes to records until the message
// that ends the work, then ends the process with status 0. Each record's
// results are written to results as soon as it is dissected, so the
// reader has them even when the worker crashes on a later one; a byte on
// socket wakes the reader when it sleeps. Standard output and error are
// taken over: what is written on them while a record is dissected goes
// back with its results. The reader's death kills the worker
// (PR_SET_PDEATHSIG), so it never waits for a reader that is gone.
// start is called with the number of workers started, before the first
// record; the reader's other messages (parallel_messages.h) are done
// here.
[[noreturn]] void RunWorker(int socket, PacketHandler* handler,
                            SharedRing* records, SharedRing* results,
                            const std::function<void(uint32_t)>& start);

}  // namespace host

#endif  // HOST_PROGRAM_PARALLEL_WORKER_H_
