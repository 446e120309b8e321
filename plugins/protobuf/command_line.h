// Schemas and bindings given on the analyser's command line (--proto,
// --proto-path, -d), which the host's preferences pass on.
#ifndef PLUGINS_PROTOBUF_COMMAND_LINE_H_
#define PLUGINS_PROTOBUF_COMMAND_LINE_H_

#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

// Imports the --proto files into the one schema pool, after the binding
// files, and registers the types they bring with no handle yet. Their
// import roots: config_dir (empty: none), each --proto-path, each file's
// own directory, then the well-known types. Problems print the lines of
// a binding's schema.
void import_command_line_schemas(int proto_id, const std::string& config_dir);

// Puts the -d bindings before the binding files' ones, in command-line
// order. A type that the pool lacks is reported to the host as a usage
// error, with the type names closest to it.
void add_command_line_bindings();

// Up to limit full names of the message types in files and their imports
// that come closest to name (by edit distance to the full or the short
// name), closest first.
std::vector<std::string> closest_type_names(
    const std::vector<const google::protobuf::FileDescriptor*>& files,
    const std::string& name, size_t limit);

#endif  // PLUGINS_PROTOBUF_COMMAND_LINE_H_
