// Headless chromium for tests: a list of steps run by drive.js (through
// playwright-core) on a page, and what each step returned.
#ifndef TESTS_BROWSER_BROWSER_H_
#define TESTS_BROWSER_BROWSER_H_

#include <string>

#include "tests/support/json_value.h"

namespace browser_test {

// Why no browser can be driven here ("no chromium on PATH ..."), or ""
// when one can.
std::string WhyNoBrowser();

// The steps of one browser session, in order; each call returns the
// index of its step's result.
class Steps {
 public:
  size_t Open(const std::string& path);
  size_t Click(const std::string& selector);
  size_t Press(const std::string& key);
  size_t Type(const std::string& text);
  size_t Viewport(int width, int height);
  size_t Eval(const std::string& expression);
  size_t Screenshot(const std::string& path);
  // The last step also waits until expression is true in the page.
  void Until(const std::string& expression);

  std::string Json() const { return "[" + steps_ + "]"; }

 private:
  size_t Add(const char* verb, const std::string& argument);

  std::string steps_;
  size_t count_ = 0;
};

struct Session {
  bool ok = false;      // drive.js ran every step
  std::string failure;  // what it said otherwise
  test_support::JsonValue out;  // {"results", "console", "errors", "requests"}

  const test_support::JsonValue& result(size_t step) const {
    return out["results"][step];
  }
};

// Runs the steps in a fresh browser; scratch is a directory for the
// steps' file.
Session Drive(const Steps& steps, const std::string& scratch);

}  // namespace browser_test

#endif  // TESTS_BROWSER_BROWSER_H_
