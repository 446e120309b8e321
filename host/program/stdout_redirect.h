// Sends what is written to standard output to standard error for as
// long as the object lives: start-up chatter of plug-ins must not get
// into the output the user asked for.
#ifndef HOST_PROGRAM_STDOUT_REDIRECT_H_
#define HOST_PROGRAM_STDOUT_REDIRECT_H_

namespace host {

class StdoutToStderr {
 public:
  StdoutToStderr();
  ~StdoutToStderr();
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  int saved_stdout_;  // -1 when standard output could not be kept
};

}  // namespace host

#endif  // HOST_PROGRAM_STDOUT_REDIRECT_H_
