// The program's standard output, written through stdio (so that it stays
// in order with what plug-ins print) or straight to the descriptor by the
// parallel reader. The process has one standard output, so its state is
// process-wide: the first write that fails is kept, nothing is written
// after it, and the program tells it once, with the system's reason.
// Use from one thread.
#ifndef HOST_PROGRAM_STDOUT_WRITER_H_
#define HOST_PROGRAM_STDOUT_WRITER_H_

#include <sys/uio.h>

#include <cstddef>

namespace host {

// Through stdio; false once a write has failed (now or before).
bool WriteStdout(const char* data, size_t length);
// Writes what stdio holds; false once a write has failed.
bool FlushStdout();
// Straight to the descriptor, past stdio (which must hold nothing):
// every piece in order, retried where a write is cut short; *pieces is
// left changed. False once a write has failed.
bool WriteStdoutPieces(iovec* pieces, size_t count);
// The errno of the first failed write; 0 while none failed.
int StdoutError();

}  // namespace host

#endif  // HOST_PROGRAM_STDOUT_WRITER_H_
