/*
 * Points the host's global settings at temporary home and data directories, initialises the host,
 * then runs the plug-in's two entry points under console capture. A count of port registrations
 * taken between host and plug-in start-up lets a later query report just the ones added since.
 */
#include "startup_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "field_registry.h"
#include "host/lib/dissector_table.h"
#include "host/lib/epan.h"
#include "host/lib/field_table.h"
#include "host/lib/settings.h"
#include "plugin.h"

namespace plugin_startup {

void StartupTest::WriteConfig(const std::string& relative,
                              const std::string& text) {
  temp_.WriteFile("home/protobuf/" + relative, text);
}

void StartupTest::MakeDirectory(const std::string& path) {
  std::filesystem::create_directories(path);
}

void StartupTest::StartHost() {
  host::GlobalSettings().persconf_dir = temp_.path() + "/home";
  host::GlobalSettings().data_dir = temp_.path() + "/data";
  host::EpanInit();
  // Taken after EpanInit, so registrations made by the host's own initialisation stay below this
  // mark and out of HandoffPorts.
  ports_before_ = host::PortRegistrations().size();
}

void StartupTest::StartUp(bool merged) {
  StartHost();
  console_ = CaptureConsole(
      [] {
        plugin_register();
        plugin_reg_handoff();
      },
      merged);
}

std::vector<std::string> StartupTest::HandoffPorts() const {
  std::vector<std::string> ports;
  const auto& all = host::PortRegistrations();
  for (size_t i = ports_before_; i < all.size(); ++i) {
    EXPECT_EQ(all[i].handle, protobuf_handle);
    ports.push_back(std::string(all[i].table) + " " + std::to_string(all[i].port));
  }
  return ports;
}

const header_field_info* StartupTest::Registered(const std::string& full_name) {
  // The registry pointer can still be null, for instance before start-up, and that reads as not
  // registered.
  if (field_registry == nullptr) return nullptr;
  auto found = field_registry->find(full_name);
  if (found == field_registry->end()) return nullptr;
  return host::FieldInfo(found->second->hf);
}

}  // namespace plugin_startup
