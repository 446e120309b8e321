// A worker process of the parallel packet loop: it dissects the records
// the reading process sends and sends back each one's texts.
#ifndef HOST_PROGRAM_PARALLEL_WORKER_H_
#define HOST_PROGRAM_PARALLEL_WORKER_H_

#include "host/program/packet_handler.h"

namespace host {

class ResultRing;

// Serves the reader on socket until the message that ends the work,
// then ends the process (status 0; 1 when the reader went away). Each
// record's results are written to ring as soon as it is dissected, so
// the reader has them even when the worker crashes on a later one.
// Standard output and error are taken over: what is written on them
// while a record is dissected goes back with its results.
[[noreturn]] void RunWorker(int socket, PacketHandler* handler,
                            ResultRing* ring);

}  // namespace host

#endif  // HOST_PROGRAM_PARALLEL_WORKER_H_
