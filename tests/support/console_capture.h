// What a piece of code writes on the console, caught at the file
// descriptors: lines from std::cout, stdio and any library alike.
#ifndef TESTS_SUPPORT_CONSOLE_CAPTURE_H_
#define TESTS_SUPPORT_CONSOLE_CAPTURE_H_

#include <functional>
#include <string>
#include <vector>

namespace test_support {

// What fn wrote on standard output and standard error (file descriptors 1
// and 2). With merged, both streams go into out in the order the bytes
// were written, and err stays empty.
struct Console {
  std::string out;
  std::string err;
};
Console CaptureConsole(const std::function<void()>& fn, bool merged = false);

// The lines of text without their line ends.
std::vector<std::string> SplitLines(const std::string& text);
// The text between begin and the next end after it, from offset from on;
// "" when there is none.
std::string Between(const std::string& text, const std::string& begin,
                    const std::string& end, size_t from = 0);
// Lines joined, each ended by "\n".
std::string Lines(const std::vector<std::string>& lines);

}  // namespace test_support

#endif  // TESTS_SUPPORT_CONSOLE_CAPTURE_H_
