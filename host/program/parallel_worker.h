// A worker process of the parallel packet loop: it dissects the records
// the reading process sends and sends back each one's texts.
#ifndef HOST_PROGRAM_PARALLEL_WORKER_H_
#define HOST_PROGRAM_PARALLEL_WORKER_H_

#include <cstdint>

#include "host/program/packet_handler.h"

namespace host {

// Serves the reader on socket until the message that ends the work,
// then ends the process (status 0; 1 when the reader went away).
// Standard output and error are taken over: what is written on them
// while a record is dissected goes back with its results. *current, in
// memory shared with the reader, holds the frame being dissected; the
// results of those before it are sent even when the worker crashes.
[[noreturn]] void RunWorker(int socket, PacketHandler* handler,
                            volatile uint32_t* current);

}  // namespace host

#endif  // HOST_PROGRAM_PARALLEL_WORKER_H_
