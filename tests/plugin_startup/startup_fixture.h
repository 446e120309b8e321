// Running the protobuf plug-in's start-up inside a test with its console
// captured. The plug-in's state is process-wide, so a test case starts it
// at most once; every case runs in a process of its own
// (ctest runs them so, and so does fresh_process_main.cc when run directly).
#ifndef TESTS_PLUGIN_STARTUP_STARTUP_FIXTURE_H_
#define TESTS_PLUGIN_STARTUP_STARTUP_FIXTURE_H_

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "epan/proto.h"
#include "tests/support/console_capture.h"
#include "tests/support/packet_builder.h"

extern "C" void plugin_register(void);
extern "C" void plugin_reg_handoff(void);

namespace plugin_startup {

using test_support::CaptureConsole;
using test_support::Console;
using test_support::Lines;

// A personal configuration directory and a global data directory below a
// temporary directory; the plug-in's config directory is "protobuf" in
// either of them.
class StartupTest : public ::testing::Test {
 protected:
  std::string PersonalDir() const { return temp_.path() + "/home/protobuf"; }
  // Writes a file below the personal config directory.
  void WriteConfig(const std::string& relative, const std::string& text);
  static void MakeDirectory(const std::string& path);

  // The host's start-up with these directories, without the plug-in.
  void StartHost();
  // StartHost, then plugin_register and plugin_reg_handoff with the
  // console captured into console_.
  void StartUp(bool merged = false);

  // Port registrations since StartHost, as "tcp.port 5000" texts; each
  // must carry protobuf_handle.
  std::vector<std::string> HandoffPorts() const;
  // The host field behind a full name in field_registry, or null.
  static const header_field_info* Registered(const std::string& full_name);

  test_support::TempDir temp_;
  Console console_;

 private:
  size_t ports_before_ = 0;
};

}  // namespace plugin_startup

#endif  // TESTS_PLUGIN_STARTUP_STARTUP_FIXTURE_H_
