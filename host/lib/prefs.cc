// Preference modules: this host keeps no preference values, only each
// module's apply routine. The limits dissectors read come from the
// settings.
#include "epan/prefs.h"

#include <memory>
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

namespace host {

// By index: an apply routine may register further modules.
void PrefsApplyAll() {
  std::vector<std::unique_ptr<module_t>>& modules = Modules();
  for (size_t i = 0; i < modules.size(); i++) {
    if (modules[i]->apply_cb != nullptr) modules[i]->apply_cb();
  }
}

}  // namespace host
