#include "tests/browser/browser.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/program/json_output.h"
#include "tests/support/process.h"

namespace browser_test {

namespace {

std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A CHROMIUM that is set and not empty is taken as it stands, without a look at PATH.
std::string Chromium() {
  const char* set = std::getenv("CHROMIUM");
  if (set != nullptr && *set != '\0') return set;
  std::string found = OnPath("chromium");
  return found.empty() ? OnPath("chromium-browser") : found;
}

std::string DriverDir() { return test_support::SourceDir() + "/tests/browser"; }

}  // namespace

std::string WhyNoBrowser() {
  if (Chromium().empty()) {
    return "no chromium on PATH (Debian package chromium, or set CHROMIUM)";
  }
  if (OnPath("node").empty()) return "no node on PATH (Debian package nodejs)";
  const std::string module =
      DriverDir() + "/node_modules/playwright-core/package.json";
  if (access(module.c_str(), R_OK) != 0) {
    return "playwright-core is not installed in tests/browser "
           "(make browser-driver)";
  }
  return "";
}

// Only the argument is escaped, so verb has to be plain text. Open("a") then Press("End") return 0
// and 1 and leave {"open": "a"}, {"press": "End"}, to which Json adds the brackets.
size_t Steps::Add(const char* verb, const std::string& argument) {
  if (count_ > 0) steps_ += ", ";
  steps_ += "{\"";
  steps_ += verb;
  steps_ += "\": ";
  host::AppendJsonString(argument, &steps_);
  steps_ += "}";
  return count_++;
}

size_t Steps::Open(const std::string& path) { return Add("open", path); }
size_t Steps::Click(const std::string& selector) {
  return Add("click", selector);
}
size_t Steps::Press(const std::string& key) { return Add("press", key); }
size_t Steps::Type(const std::string& text) { return Add("type", text); }
size_t Steps::Viewport(int width, int height) {
  return Add("viewport", std::to_string(width) + "x" + std::to_string(height));
}
size_t Steps::Eval(const std::string& expression) {
  return Add("eval", expression);
}
size_t Steps::Screenshot(const std::string& path) {
  return Add("screenshot", path);
}

// Needs a step before it, since it reopens that step's object by dropping its last character. It
// adds no step, so the indexes already returned still hold.
void Steps::Until(const std::string& expression) {
  steps_.pop_back();  // the closing brace of the last step
  steps_ += ", \"until\": ";
  host::AppendJsonString(expression, &steps_);
  steps_ += "}";
}

Session Drive(const Steps& steps, const std::string& scratch) {
  const std::string file = scratch + "/steps.json";
  std::ofstream(file) << steps.Json();
  Session session;
  test_support::ProcessResult run = test_support::RunProcess(
      {OnPath("node"), DriverDir() + "/drive.js", file});
  if (run.exit_code != 0) {
    session.failure = "drive.js exited " + std::to_string(run.exit_code) +
                      ": " + run.err;
    return session;
  }
  std::string error;
  if (!test_support::ParseJson(run.out, &session.out, &error)) {
    session.failure = "drive.js printed no JSON: " + error + "\n" + run.out;
    return session;
  }
  session.ok = true;
  return session;
}

}  // namespace browser_test
