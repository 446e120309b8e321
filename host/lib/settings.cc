/*
 * Builds the process's one settings object on first use and derives the default personal directory
 * from the environment.
 */
#include "host/lib/settings.h"

#include <cstdlib>

#include <glib.h>

namespace host {

Settings& GlobalSettings() {
  static Settings* settings = [] {
    // Never deleted, so the returned reference stays valid even while static destructors run at
    // exit.
    auto* s = new Settings;
    s->persconf_dir = DefaultPersconfDir();
    s->data_dir = ANALYSER_DEFAULT_DATA_DIR;
    return s;
  }();
  return *settings;
}

std::string DefaultPersconfDir() {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] != '\0') {
    return std::string(config) + "/analyser";
  }
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') home = g_get_home_dir();
  return std::string(home) + "/.config/analyser";
}

}  // namespace host
