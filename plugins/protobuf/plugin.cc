// The plug-in's face to the analyser: its exports, the protocol, the
// config directory and its binding files, and the hand-off to the ports.
#include "plugin.h"

#include <dirent.h>
#include <gmodule.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <memory>
#include <string>

#include <epan/filesystem.h>
#include <epan/prefs.h>
#include <epan/proto.h>
#include <epan/report_err.h>

#include "command_line.h"
#include "field_registry.h"
#include "message_tree.h"
#include "packet_http2.h"
#include "packet_protobuf.h"
#include "parse_failure.h"
#include "raw_decode.h"
#include "text_item.h"

int proto_protobuf = -1;
dissector_handle_t protobuf_handle = nullptr;
std::vector<MessageBinding*> message_bindings;

static bool handoff_done = false;

// Where the binding files were looked for: the chosen directory, or the
// personal one when neither exists, where they are to be written.
static std::string binding_directory;
// Binding files found in it, read successfully or not.
static size_t binding_file_count = 0;

// The list owns its bindings: they go with it when the process ends.
static struct BindingsOwner {
  ~BindingsOwner() {
    for (MessageBinding* binding : message_bindings) delete binding;
  }
} bindings_owner;

static hf_register_info hf[] = {
    {&hf_text_item,
     {"Text", "protobuf.text", FT_NONE, BASE_NONE, nullptr, 0, "", HFILL}},
    {&hf_unknown_field,
     {"Unknown field", "protobuf.unknown", FT_NONE, BASE_NONE, nullptr, 0, "",
      HFILL}},
    {&hf_raw_field,
     {"Raw field", "protobuf.raw", FT_NONE, BASE_NONE, nullptr, 0, "", HFILL}},
};

namespace {

struct GFreeDeleter {
  void operator()(char* path) const { g_free(path); }
};
using GPath = std::unique_ptr<char, GFreeDeleter>;

struct DirCloser {
  void operator()(DIR* listing) const { closedir(listing); }
};

// "protobuf" under the personal configuration directory, or failing that
// under the global data directory; null when neither is a directory.
GPath choose_config_directory() {
  GPath path(get_persconffile_path("protobuf", FALSE, FALSE));
  if (test_for_directory(path.get()) == EISDIR) return path;
  path.reset(get_datafile_path("protobuf"));
  if (test_for_directory(path.get()) == EISDIR) return path;
  return nullptr;
}

// Case-sensitive, and ".conf" alone passes.
bool is_binding_file_name(const std::string& name) {
  std::string::size_type found = name.rfind(".conf");
  return found != std::string::npos && found + 5 == name.size();
}

}  // namespace

void load_config_directory(int proto_id, const char* directory) {
  if (directory == nullptr) {
    std::cerr << "couldnt get dirname " << std::endl;
    return;
  }
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, DirCloser> listing(opendir(directory));
    if (!listing) {
      std::cerr << "couldnt open " << directory << std::endl;
      return;
    }
    while (const dirent* entry = readdir(listing.get())) {
      if (is_binding_file_name(entry->d_name)) names.push_back(entry->d_name);
    }
  }
  // By name in byte order, not in the listing's (on ext4 hash) order, so
  // the same files bind the same way on every machine: where bindings
  // share a port, the first name wins. Each binding's fields are
  // registered before the next file is read.
  std::sort(names.begin(), names.end());
  binding_file_count += names.size();
  for (const std::string& name : names) {
    std::unique_ptr<MessageBinding> binding(new MessageBinding(name, directory));
    if (!binding->is_valid()) continue;
    // Released only once the list holds it, so a failed append frees it.
    message_bindings.push_back(binding.get());
    const MessageBinding* kept = binding.release();
    if (kept->descriptor != nullptr) {
      register_message_fields(proto_id, kept->descriptor, name);
    }
  }
  // All schemas share one pool: what no binding reaches (the target of an
  // Any, say) gets its handles once every file has been read.
  register_schema_types(proto_id, imported_schemas);
}

bool protobuf_has_bindings() {
  return binding_file_count > 0 || !message_bindings.empty();
}

// Called each time a capture is about to be dissected. Without any
// binding nothing on it is decoded, and start-up printed nothing to say
// why; a binding file that failed has said so in its own lines.
static void init_protobuf() {
  if (protobuf_has_bindings()) return;
  report_failure(
      "no protobuf bindings in %s (see the README's Configuring bindings)",
      binding_directory.c_str());
}

void proto_register_protobuf() {
  proto_protobuf = proto_register_protocol("protobuf ", "protobuf", "protobuf");
  proto_register_field_array(proto_protobuf, hf, G_N_ELEMENTS(hf));
  static gint* const ett[] = {&ett_parse_failure, &ett_raw_field};
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
  register_http2_protocols();
  prefs_register_protocol(proto_protobuf, proto_reg_handoff_protobuf);
  register_init_routine(init_protobuf);
  GPath directory = choose_config_directory();
  if (directory) {
    binding_directory = directory.get();
  } else {
    GPath personal(get_persconffile_path("protobuf", FALSE, FALSE));
    binding_directory = personal.get();
  }
  load_config_directory(proto_protobuf, directory.get());
  import_command_line_schemas(proto_protobuf, directory ? directory.get() : "");
  add_command_line_bindings();
}

// Also the preferences' apply routine, so it may be called again later.
void proto_reg_handoff_protobuf() {
  if (handoff_done) return;
  protobuf_handle = create_dissector_handle(dissect_protobuf, proto_protobuf);
  // On gRPC ports it shows HTTP/2 frames and gRPC messages too.
  dissector_handle_add_protocol(protobuf_handle, proto_http2);
  dissector_handle_add_protocol(protobuf_handle, proto_grpc);
  for (const MessageBinding* binding : message_bindings) binding->register_ports();
  handoff_done = true;
}

extern "C" {

G_MODULE_EXPORT extern const gchar version[] = "0.0";

G_MODULE_EXPORT void plugin_register(void) {
  if (proto_protobuf == -1) proto_register_protobuf();
}

G_MODULE_EXPORT void plugin_reg_handoff(void) { proto_reg_handoff_protobuf(); }

}  // extern "C"
