// Dissector plug-ins: shared libraries that export "version",
// "plugin_register" and, optionally, "plugin_reg_handoff". Loaded
// plug-ins stay loaded for the life of the process, since the host keeps
// their field records and dissectors.
#include "host/lib/plugins.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/lib/diagnostics.h"

namespace host {

namespace {

using EntryPoint = void (*)();

struct Plugin {
  EntryPoint plugin_register;
  EntryPoint plugin_reg_handoff;  // may be NULL
};

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Paths of the regular files named *.so in dir, sorted by name; false
// with errno set when the directory cannot be read.
bool ListLibraries(const std::string& dir, std::vector<std::string>* paths) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (!EndsWith(name, ".so")) continue;
    struct stat st;
    std::string path = dir + "/" + name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) paths->push_back(dir + "/" + name);
  return true;
}

void Warn(const std::string& path, const char* reason) {
  PrintWarning("skipping plug-in " + path + ": " + reason);
}

// Opens the library at path; false, after a warning, when it is no
// plug-in.
bool Open(const std::string& path, Plugin* plugin) {
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    Warn(path, dlerror());
    return false;
  }
  const char* missing = nullptr;
  if (dlsym(lib, "version") == nullptr) {
    missing = "no version symbol";
  } else if ((plugin->plugin_register = reinterpret_cast<EntryPoint>(
                  dlsym(lib, "plugin_register"))) == nullptr) {
    missing = "no plugin_register symbol";
  }
  if (missing != nullptr) {
    Warn(path, missing);
    dlclose(lib);
    return false;
  }
  plugin->plugin_reg_handoff =
      reinterpret_cast<EntryPoint>(dlsym(lib, "plugin_reg_handoff"));
  return true;
}

}  // namespace

int LoadPlugins(const std::string& dir) {
  std::vector<std::string> paths;
  if (!ListLibraries(dir, &paths)) {
    PrintWarning("cannot read plug-in directory " + dir + ": " +
                 strerror(errno));
    return 0;
  }
  std::vector<Plugin> plugins;
  for (const std::string& path : paths) {
    Plugin plugin;
    if (Open(path, &plugin)) plugins.push_back(plugin);
  }
  // Every plug-in registers its protocols before any hands off, so a
  // hand-off can find what the others registered.
  for (const Plugin& plugin : plugins) plugin.plugin_register();
  for (const Plugin& plugin : plugins) {
    if (plugin.plugin_reg_handoff != nullptr) plugin.plugin_reg_handoff();
  }
  return static_cast<int>(plugins.size());
}

}  // namespace host
