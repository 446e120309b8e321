#include "tests/support/console_capture.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

void FlushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// Points fd at a file until destroyed, then back at what it was.
class Redirect {
 public:
  Redirect(int fd, int target) : fd_(fd), saved_(dup(fd)) {
    if (saved_ < 0 || dup2(target, fd) < 0) throw std::runtime_error("dup2");
  }
  ~Redirect() {
    FlushAll();
    dup2(saved_, fd_);
    close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

// An unlinked temporary file, read back from its start.
class ScratchFile {
 public:
  ScratchFile() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("tmpfile");
  }
  ~ScratchFile() { std::fclose(file_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  int fd() const { return fileno(file_); }
  std::string Contents() const {
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
      // pread takes its own offset and so leaves alone the one that the redirected descriptors
      // share.
      ssize_t got = pread(fd(), chunk, sizeof chunk, at);
      if (got <= 0) return text;
      text.append(chunk, static_cast<size_t>(got));
      at += got;
    }
  }

 private:
  FILE* file_;
};

}  // namespace

Console CaptureConsole(const std::function<void()>& fn, bool merged) {
  ScratchFile out, err;
  FlushAll();
  {
    // The block ends before the files are read, because the destructors flush the last text; they
    // also restore the console when fn throws.
    Redirect out_redirect(STDOUT_FILENO, out.fd());
    // When merged, both descriptors share one file offset, so neither stream overwrites the other.
    Redirect err_redirect(STDERR_FILENO, merged ? out.fd() : err.fd());
    fn();
  }
  return Console{out.Contents(), err.Contents()};
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "" and "b": a final line end adds no empty line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Between(const std::string& text, const std::string& begin,
                    const std::string& end, size_t from) {
  size_t start = text.find(begin, from);
  if (start == std::string::npos) return "";
  start += begin.size();
  size_t stop = text.find(end, start);
  return stop == std::string::npos ? "" : text.substr(start, stop - start);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace test_support
