/*
 * Checks how paths are classified and joined, and how the default settings follow from the
 * environment. Cases that alter the global settings or the environment derive from one fixture,
 * which copies both on construction and puts them back on destruction.
 */
#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "epan/filesystem.h"
#include "host/lib/settings.h"
#include "tests/support/packet_builder.h"

namespace {

// Tests that change the process-wide settings or environment put them
// back, so that the cases also pass when run in one process.
class SettingsGuard : public ::testing::Test {
 protected:
  SettingsGuard() : saved_(host::GlobalSettings()) {
    SaveEnv("HOME", &home_);
    SaveEnv("XDG_CONFIG_HOME", &xdg_);
  }
  ~SettingsGuard() override {
    host::GlobalSettings() = saved_;
    RestoreEnv("HOME", home_);
    RestoreEnv("XDG_CONFIG_HOME", xdg_);
  }

 private:
  // Keeps an unset variable apart from one set to an empty string, so that each is restored as it
  // was.
  struct SavedVar {
    bool set = false;
    std::string value;
  };
  static void SaveEnv(const char* name, SavedVar* var) {
    const char* v = getenv(name);
    var->set = v != nullptr;
    // The value is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv.
    if (v != nullptr) var->value = v;
  }
  static void RestoreEnv(const char* name, const SavedVar& var) {
    if (var.set) {
      setenv(name, var.value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  host::Settings saved_;
  SavedVar home_, xdg_;
};

using FilesystemTest = SettingsGuard;

// The result is an error number in which EISDIR is the answer for a directory and 0 the answer for
// a regular file; other values say why the path could not be examined.
TEST(DirectoryTest, TestForDirectory) {
  test_support::TempDir dir;
  std::string file = dir.WriteFile("file.conf", "x");
  EXPECT_EQ(EISDIR, test_for_directory(dir.path().c_str()));
  EXPECT_EQ(0, test_for_directory(file.c_str()));
  EXPECT_EQ(ENOENT, test_for_directory((dir.path() + "/missing").c_str()));
  EXPECT_EQ(ENOTDIR, test_for_directory((file + "/below").c_str()));
  EXPECT_EQ(ENOENT, test_for_directory(""));
}

TEST_F(FilesystemTest, PathsJoinTheDirectoriesWithOneSlash) {
  host::GlobalSettings().persconf_dir = "/home/u/.config/analyser";
  host::GlobalSettings().data_dir = "/usr/share/analyser";
  // The caller owns the returned string and releases it with g_free.
  char* personal = get_persconffile_path("protobuf", FALSE, FALSE);
  EXPECT_STREQ("/home/u/.config/analyser/protobuf", personal);
  g_free(personal);
  char* global = get_datafile_path("protobuf");
  EXPECT_STREQ("/usr/share/analyser/protobuf", global);
  g_free(global);
}

// Compares the stored directory with one computed now, so it relies on other cases having restored
// both settings and environment.
TEST(SettingsTest, Defaults) {
  host::Settings& settings = host::GlobalSettings();
  EXPECT_EQ(host::DefaultPersconfDir(), settings.persconf_dir);
  EXPECT_FALSE(settings.data_dir.empty());
  // 64 shifted left by 20 is 67108864.
  EXPECT_EQ(64u << 20, settings.reassembly_limit);
  EXPECT_EQ(&settings, &host::GlobalSettings());
}

struct EnvCase {
  const char* xdg;  // NULL: unset
  const char* home;
  const char* expected;
};

class PersconfDirTest : public SettingsGuard,
                        public ::testing::WithParamInterface<EnvCase> {};

TEST_P(PersconfDirTest, FromTheEnvironment) {
  const EnvCase& c = GetParam();
  if (c.xdg != nullptr) {
    setenv("XDG_CONFIG_HOME", c.xdg, 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  setenv("HOME", c.home, 1);
  EXPECT_EQ(c.expected, host::DefaultPersconfDir());
}

// An empty XDG_CONFIG_HOME counts as unset: both fall back to .config under HOME.
INSTANTIATE_TEST_SUITE_P(
    Environments, PersconfDirTest,
    ::testing::Values(EnvCase{"/xdg", "/home/u", "/xdg/analyser"},
                      EnvCase{"", "/home/u", "/home/u/.config/analyser"},
                      EnvCase{nullptr, "/home/u", "/home/u/.config/analyser"}));

}  // namespace
