// The command line's schemas and bindings: read after the binding files,
// bound before them.
#include "command_line.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <utility>

#include <epan/prefs.h>
#include <google/protobuf/stubs/logging.h>

#include "field_registry.h"
#include "message_binding.h"
#include "plugin_state.h"
#include "schema_source_tree.h"

using google::protobuf::Descriptor;
using google::protobuf::FileDescriptor;

namespace {

// path made absolute with every link resolved; empty when it does not
// exist.
std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(
      realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The roots "" of the schema tree, in the order they are tried, each
// mapped once.
class SchemaRoots {
 public:
  explicit SchemaRoots(const std::string& config_dir) {
    if (!config_dir.empty()) known.emplace_back(config_dir, real_path(config_dir));
  }

  void add(const std::string& dir) {
    const std::string real = real_path(dir);
    for (const auto& root : known) {
      if (root.first == dir || (!real.empty() && root.second == real)) return;
    }
    schema_source_tree->map_path("", dir);
    known.emplace_back(dir, real);
  }

  // The name the importer knows file by: relative to the first root that
  // holds it, as protoc names it; else its name in its own directory,
  // which becomes a root.
  std::string virtual_name(const std::string& file) {
    const std::string real = real_path(file);
    for (const auto& root : known) {
      const std::string& dir = root.second;
      if (!real.empty() && !dir.empty() && real.size() > dir.size() + 1 &&
          real.compare(0, dir.size(), dir) == 0 && real[dir.size()] == '/') {
        return real.substr(dir.size() + 1);
      }
    }
    const std::string::size_type slash = file.rfind('/');
    add(slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash));
    return slash == std::string::npos ? file : file.substr(slash + 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> known;  // as given, real
};

// Levenshtein distance, with a row of its own.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

Framing framing_of(const std::string& word) {
  return word == "varint" ? Framing::kVarint : Framing::kLength32;
}

// The -d binding that entry asks for, or null with the usage error
// reported.
MessageBinding* binding_for(const decode_as_t& entry) {
  const std::string type = entry.type;
  const std::string quoted = std::string("-d '") + entry.text + "': ";
  const Transport transport =
      std::string(entry.transport) == "udp" ? Transport::kUdp : Transport::kTcp;
  const Framing framing = framing_of(entry.framing);
  MessageBinding* binding = nullptr;
  if (type == "raw") {
    binding = new MessageBinding(nullptr, Decoding::kRaw, transport, framing);
  } else if (type == "grpc") {
    if (!grpc_decoding_built) {
      prefs_report_usage_error((quoted + "gRPC decoding is not built").c_str());
      return nullptr;
    }
    binding = new MessageBinding(nullptr, Decoding::kTyped, transport, Framing::kGrpc);
  } else {
    // A leading "." names a type of no package that is named like a
    // keyword (".raw").
    const std::string name = type[0] == '.' ? type.substr(1) : type;
    const Descriptor* descriptor =
        schema_importer ? schema_importer->pool()->FindMessageTypeByName(name)
                        : nullptr;
    if (descriptor == nullptr) {
      const std::vector<std::string> closest =
          closest_type_names(imported_schemas, name, 10);
      std::string message = quoted + "no message type " + name;
      if (closest.empty()) {
        message += " (no schema was read: give one with --proto FILE)";
      } else {
        message += "; closest:";
        for (size_t i = 0; i < closest.size(); ++i)
          message += (i == 0 ? " " : ", ") + closest[i];
      }
      prefs_report_usage_error(message.c_str());
      return nullptr;
    }
    binding = new MessageBinding(descriptor, Decoding::kTyped, transport, framing);
  }
  const std::string direction = entry.direction;
  const gint32 port = static_cast<gint32>(entry.port);
  if (direction != "dstport") binding->src_ports.push_back(port);
  if (direction != "srcport") binding->dst_ports.push_back(port);
  return binding;
}

}  // namespace

std::vector<std::string> closest_type_names(
    const std::vector<const FileDescriptor*>& files, const std::string& name,
    size_t limit) {
  std::set<std::pair<size_t, std::string>> ranked;
  for (const FileDescriptor* file : with_imports(files)) {
    for (const Descriptor* type : declared_types(file)) {
      ranked.emplace(std::min(edit_distance(name, type->full_name()),
                              edit_distance(name, type->name())),
                     type->full_name());
    }
  }
  std::vector<std::string> names;
  for (const auto& entry : ranked) {
    if (names.size() == limit) break;
    names.push_back(entry.second);
  }
  return names;
}

void import_command_line_schemas(int proto_id, const std::string& config_dir) {
  const guint files = prefs_get_schema_file_count();
  if (files == 0) return;
  if (schema_importer == nullptr) create_schema_importer(config_dir);
  SchemaRoots roots(config_dir);
  for (guint i = 0; i < prefs_get_schema_path_count(); ++i)
    roots.add(prefs_get_schema_path(i));
  std::vector<std::string> names;
  for (guint i = 0; i < files; ++i) names.push_back(roots.virtual_name(prefs_get_schema_file(i)));
  for (guint i = 0; i < files; ++i) {
    const FileDescriptor* file;
    {
      google::protobuf::LogSilencer silencer;  // its problems reach the collector
      file = schema_importer->Import(names[i]);
    }
    if (file == nullptr) {
      std::cerr << "Unable to parse " << prefs_get_schema_file(i) << std::endl;
      continue;
    }
    if (std::find(imported_schemas.begin(), imported_schemas.end(), file) ==
        imported_schemas.end())
      imported_schemas.push_back(file);
  }
  register_schema_types(proto_id, imported_schemas);
}

void add_command_line_bindings() {
  std::vector<MessageBinding*> bindings;
  for (guint i = 0; i < prefs_get_decode_as_count(); ++i) {
    MessageBinding* binding = binding_for(*prefs_get_decode_as(i));
    if (binding == nullptr) break;
    bindings.push_back(binding);
  }
  message_bindings.insert(message_bindings.begin(), bindings.begin(),
                          bindings.end());
}
