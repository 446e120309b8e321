/*
 * Loads plug-ins from a directory of test libraries and checks which files are chosen, the order
 * in which their entry points run, and the warnings for the rest. The console is captured because
 * the lines the plug-ins print are the evidence of which entry points ran and when. The fixture
 * registers the udp.port table first, since the plug-ins add their ports to it.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/lib/dissector_table.h"
#include "host/lib/field_table.h"
#include "host/lib/plugins.h"
#include "tests/support/console_capture.h"
#include "tests/support/packet_builder.h"

namespace {

using test_support::CaptureConsole;
using test_support::Console;
using test_support::SplitLines;

// Compares text, not pointers, over the whole field list; protocols such as "tpa" are found there
// too.
bool HasField(const char* abbrev) {
  for (int i = 0; i < host::FieldCount(); i++) {
    if (std::string(host::FieldInfo(i)->abbrev) == abbrev) return true;
  }
  return false;
}

class PluginsTest : public ::testing::Test {
 protected:
  PluginsTest() { host::RegisterDissectorTable("udp.port"); }
  const std::string dir_ = TEST_PLUGIN_DIR;
};

TEST_F(PluginsTest, RegistersAllThenHandsOffAll) {
  size_t before = host::PortRegistrations().size();
  int loaded = 0;
  const Console console =
      CaptureConsole([&] { loaded = host::LoadPlugins(dir_); });
  // Both plug-ins register before either handoff runs, so a handoff can refer to what another
  // plug-in has registered.
  EXPECT_EQ(
      "test plugin A register\n"
      "test plugin B register\n"
      "test plugin A handoff\n"
      "test plugin B handoff\n",
      console.out);
  EXPECT_EQ(2, loaded);

  EXPECT_TRUE(HasField("tpa"));
  EXPECT_TRUE(HasField("tpa.value"));
  EXPECT_TRUE(HasField("tpb.value"));
  EXPECT_NE(nullptr, host::LookupDissector("udp.port", 9999));
  EXPECT_NE(nullptr, host::LookupDissector("udp.port", 9998));
  const std::vector<host::PortRegistration>& regs = host::PortRegistrations();
  ASSERT_EQ(before + 2, regs.size());
  // The list follows the order of the handoffs, A before B, not the order of the port numbers.
  EXPECT_EQ(9999u, regs[before].port);
  EXPECT_STREQ("udp.port", regs[before].table);
  EXPECT_EQ(9998u, regs[before + 1].port);
}

TEST_F(PluginsTest, OneWarningPerLibraryThatIsNoPlugin) {
  const Console console = CaptureConsole([&] { host::LoadPlugins(dir_); });
  // The rejected libraries' entry points are never called.
  EXPECT_EQ(std::string::npos, console.out.find("without"));

  std::vector<std::string> lines = SplitLines(console.err);
  // The warnings come in file name order, and the two valid plug-ins add none.
  ASSERT_EQ(3u, lines.size()) << console.err;
  const std::string prefix = "analyser: warning: skipping plug-in " + dir_ + "/";
  EXPECT_EQ(0u, lines[0].find(prefix + "junk.so: ")) << lines[0];
  // The reason after the prefix comes from the attempt to load a broken library and is not fixed
  // text, so it just has to be non-empty.
  EXPECT_GT(lines[0].size(), (prefix + "junk.so: ").size());
  EXPECT_EQ(prefix + "no_register.so: no plugin_register symbol", lines[1]);
  EXPECT_EQ(prefix + "no_version.so: no version symbol", lines[2]);
}

TEST_F(PluginsTest, OnlyRegularFilesNamedSo) {
  test_support::TempDir dir;
  // This copy is the one entry that qualifies. The others have a further suffix after .so, lie in
  // a subdirectory, are a directory despite the name, or have another extension.
  std::filesystem::copy_file(dir_ + "/a_plugin.so", dir.path() + "/copy.so");
  std::filesystem::copy_file(dir_ + "/b_plugin.so", dir.path() + "/b_plugin.so.1");
  // Not recursive: a plug-in in a subdirectory stays unloaded.
  std::filesystem::create_directory(dir.path() + "/sub");
  std::filesystem::copy_file(dir_ + "/b_plugin.so", dir.path() + "/sub/b_plugin.so");
  std::filesystem::create_directory(dir.path() + "/directory.so");
  dir.WriteFile("notes.txt", "not a library");
  int loaded = 0;
  const Console console =
      CaptureConsole([&] { loaded = host::LoadPlugins(dir.path()); });
  EXPECT_EQ(1, loaded);
  EXPECT_EQ("test plugin A register\ntest plugin A handoff\n", console.out);
  // Entries passed over for their name or kind cause no warning, unlike a .so file that turns out
  // to be no plug-in.
  EXPECT_EQ("", console.err);
}

TEST_F(PluginsTest, MissingDirectoryWarnsOnce) {
  // Starts at -1 so that the 0 expected below has to come from LoadPlugins.
  int loaded = -1;
  const Console console = CaptureConsole(
      [&] { loaded = host::LoadPlugins("/nonexistent/plugins"); });
  EXPECT_EQ(0, loaded);
  std::vector<std::string> lines = SplitLines(console.err);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].find("analyser: warning: ")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("/nonexistent/plugins"));
}

}  // namespace
