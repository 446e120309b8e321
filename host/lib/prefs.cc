// Preference modules: this host keeps no preference values, only each
// module's apply routine. The limits and the command line's bindings
// that dissectors read come from the settings.
#include "epan/prefs.h"

#include <memory>
#include <string>
#include <vector>

#include "host/lib/epan.h"
#include "host/lib/settings.h"

struct pref_module {
  int proto;
  void (*apply_cb)(void);
};

namespace {

std::vector<std::unique_ptr<module_t>>& Modules() {
  static auto* modules = new std::vector<std::unique_ptr<module_t>>;
  return *modules;
}

std::string& UsageError() {
  static auto* error = new std::string;
  return *error;
}

}  // namespace

module_t* prefs_register_protocol(int id, void (*apply_cb)(void)) {
  Modules().push_back(std::make_unique<module_t>(module_t{id, apply_cb}));
  return Modules().back().get();
}

gsize prefs_get_decode_memory_limit(void) {
  return host::GlobalSettings().max_decode_memory;
}

gsize prefs_get_reassembly_limit(void) {
  return host::GlobalSettings().reassembly_limit;
}

guint prefs_get_decode_as_count(void) {
  return static_cast<guint>(host::GlobalSettings().decode_as.size());
}

const decode_as_t* prefs_get_decode_as(guint index) {
  // Made once per entry: the settings are fixed before start-up.
  static std::vector<decode_as_t>* views = new std::vector<decode_as_t>;
  const std::vector<host::DecodeAs>& all = host::GlobalSettings().decode_as;
  if (index >= all.size()) return nullptr;
  if (views->size() != all.size()) {
    views->clear();
    for (const host::DecodeAs& d : all) {
      views->push_back(decode_as_t{d.transport.c_str(), d.direction.c_str(),
                                   d.port, d.type.c_str(), d.framing.c_str(),
                                   d.text.c_str()});
    }
  }
  return &(*views)[index];
}

guint prefs_get_schema_file_count(void) {
  return static_cast<guint>(host::GlobalSettings().schema_files.size());
}

const char* prefs_get_schema_file(guint index) {
  const std::vector<std::string>& files = host::GlobalSettings().schema_files;
  return index < files.size() ? files[index].c_str() : nullptr;
}

guint prefs_get_schema_path_count(void) {
  return static_cast<guint>(host::GlobalSettings().schema_paths.size());
}

const char* prefs_get_schema_path(guint index) {
  const std::vector<std::string>& paths = host::GlobalSettings().schema_paths;
  return index < paths.size() ? paths[index].c_str() : nullptr;
}

void prefs_report_usage_error(const char* message) {
  if (UsageError().empty() && message != nullptr) UsageError() = message;
}

namespace host {

const std::string& PrefsUsageError() { return UsageError(); }

// By index: an apply routine may register further modules.
void PrefsApplyAll() {
  std::vector<std::unique_ptr<module_t>>& modules = Modules();
  for (size_t i = 0; i < modules.size(); i++) {
    if (modules[i]->apply_cb != nullptr) modules[i]->apply_cb();
  }
}

}  // namespace host
