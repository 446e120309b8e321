// Binding files: which message type of which schema travels on which
// ports and how it is framed, and the one schema importer that all of
// them share.
#include "message_binding.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <epan/strutil.h>
#include <google/protobuf/stubs/logging.h>

#include "plugin_state.h"
#include "schema_source_tree.h"

using google::protobuf::compiler::Importer;

Importer* schema_importer = nullptr;
std::vector<const google::protobuf::FileDescriptor*> imported_schemas;

// The importer reads through these two for as long as it lives, which is
// until the process ends.
SchemaSourceTree* schema_source_tree = nullptr;
static ErrorCollector* schema_error_collector = nullptr;

ErrorCollector::~ErrorCollector() = default;

void ErrorCollector::AddError(const std::string& filename, int line,
                              int column, const std::string& message) {
  std::cout << "Error in file " << filename << " at line/col:" << line << "/"
            << column << message << std::endl;
}

void split_tokens(const std::string& line, std::vector<std::string>& tokens,
                  const std::string& delimiters) {
  std::string::size_type start = line.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    std::string::size_type end = line.find_first_of(delimiters, start);
    tokens.push_back(line.substr(start, end - start));
    start = line.find_first_not_of(delimiters, end);
  }
}

namespace {

// Where the library's well-known types (google/protobuf/timestamp.proto
// and the like) are installed: the protobuf include directory of the
// build (PROTOBUF_INCLUDEDIR, set by CMake), then the usual place of a
// local installation.
const char* const well_known_type_roots[] = {PROTOBUF_INCLUDEDIR, "/usr/local/include"};

// The root "" of the schema tree is the config directory, so schema files
// and their imports are named relative to it. The well-known types come
// after it, so a copy in the config directory wins; nothing else of the
// include directories is visible.
}  // namespace

void create_schema_importer(const std::string& directory) {
  schema_source_tree = new SchemaSourceTree();
  schema_error_collector = new ErrorCollector();
  if (!directory.empty()) schema_source_tree->map_path("", directory);
  for (const char* root : well_known_type_roots) {
    schema_source_tree->map_fallback_path(
        "google/protobuf", std::string(root) + "/google/protobuf");
  }
  schema_importer = new Importer(schema_source_tree, schema_error_collector);
}

namespace {

// The words of a framing line.
bool parse_framing(const std::string& word, Framing* framing) {
  if (word == "length32") {
    *framing = Framing::kLength32;
  } else if (word == "varint") {
    *framing = Framing::kVarint;
  } else if (word == "grpc") {
    *framing = Framing::kGrpc;
  } else {
    return false;
  }
  return true;
}

// Leading white space, an optional sign, then decimal digits up to the
// first other character; no digit gives 0. A value beyond the 32-bit
// range is clamped to its nearest end, as strtol clamps to long.
gint32 convert_port(const std::string& token) {
  const int64_t limit = INT32_MAX;
  std::string::size_type i = 0;
  while (i < token.size() && std::isspace(static_cast<unsigned char>(token[i]))) {
    ++i;
  }
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
  }
  int64_t magnitude = 0;
  for (; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]));
       ++i) {
    if (magnitude <= limit) magnitude = magnitude * 10 + (token[i] - '0');
  }
  if (negative) return static_cast<gint32>(-std::min(magnitude, limit + 1));
  return static_cast<gint32>(std::min(magnitude, limit));
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<FILE, FileCloser>;

// Opens a file for reading. Only a regular file can be read as text: a
// directory is refused here as a file that cannot be opened, and so are a
// FIFO (which would block start-up) and a device (which may never end).
FilePointer open_text_file(const std::string& path) {
  bool not_regular;
  int fd = open_regular_file(path, not_regular);
  if (fd < 0) return nullptr;
  FilePointer file(::fdopen(fd, "r"));
  if (!file) ::close(fd);
  return file;
}

// The next line without its line end ("\n" or "\r\n"). False at the end
// of the file, and also at a read error: the lines before it still count.
bool read_line(FILE* file, std::string& line) {
  line.clear();
  int c;
  while ((c = std::getc(file)) != EOF) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
  return !line.empty() && !std::ferror(file);
}

// A token of a binding file as a console line shows it: escaped by the
// host's rule, and a long one (a file that is no binding file) cut after
// 64 bytes, at the start of a UTF-8 sequence, with an ellipsis.
std::string shown(const std::string& token) {
  const std::string::size_type most = 64;
  std::string::size_type length = token.size();
  if (length > most) {
    length = most;
    while (length > most - 3 && (token[length] & 0xc0) == 0x80) --length;
  }
  std::string text = format_text(
      reinterpret_cast<const guchar*>(token.data()), length);
  if (length < token.size()) text += "\xe2\x80\xa6";
  return text;
}

// Lines of mistakes told per binding file; the rest are counted.
const std::size_t mistakes_shown = 10;

// Decimal digits only, and at most 65535.
bool is_port_number(const std::string& token) {
  if (token.empty() || token.size() > 5) return false;
  for (char c : token) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return std::stoi(token) <= 65535;
}

// Whether file is schema or one of the files it imports, directly or not;
// each file is visited once, however many import it.
bool is_within(const google::protobuf::FileDescriptor* file,
               const google::protobuf::FileDescriptor* schema) {
  std::vector<const google::protobuf::FileDescriptor*> pending{schema};
  std::set<const google::protobuf::FileDescriptor*> seen{schema};
  while (!pending.empty()) {
    const google::protobuf::FileDescriptor* at = pending.back();
    pending.pop_back();
    if (at == file) return true;
    for (int i = 0; i < at->dependency_count(); ++i) {
      if (seen.insert(at->dependency(i)).second) {
        pending.push_back(at->dependency(i));
      }
    }
  }
  return false;
}

// The message type a "name" line names in schema: a top-level type by its
// name, a nested one by its path (Order.Leg) or any of the schema's types
// and those it imports by its full name (trading.v1.Request).
const google::protobuf::Descriptor* find_message_type(
    const google::protobuf::FileDescriptor* schema, const std::string& name) {
  if (const auto* type = schema->FindMessageTypeByName(name)) return type;
  if (name.empty()) return nullptr;
  const google::protobuf::DescriptorPool* pool = schema->pool();
  const google::protobuf::Descriptor* type = nullptr;
  if (!schema->package().empty()) {
    type = pool->FindMessageTypeByName(schema->package() + "." + name);
  }
  if (type == nullptr) type = pool->FindMessageTypeByName(name);
  return type != nullptr && is_within(type->file(), schema) ? type : nullptr;
}

// Appends the names (nested ones by their path) of type's message types
// and theirs, depth first, to names until it holds limit + 1; map entries
// are the library's, not the schema's.
void add_type_names(const google::protobuf::Descriptor* type,
                    const std::string& prefix, size_t limit,
                    std::vector<std::string>& names) {
  if (names.size() > limit || type->options().map_entry()) return;
  const std::string name = prefix + type->name();
  names.push_back(name);
  for (int i = 0; i < type->nested_type_count(); ++i) {
    add_type_names(type->nested_type(i), name + ".", limit, names);
  }
}

// "no message NAME in FILE; it defines: A, B, …", the first ten types.
std::string no_message_text(const std::string& name,
                            const google::protobuf::FileDescriptor* schema) {
  const size_t limit = 10;
  std::vector<std::string> names;
  for (int i = 0; i < schema->message_type_count(); ++i) {
    add_type_names(schema->message_type(i), "", limit, names);
  }
  std::string text = "no message " + shown(name) + " in " +
                     shown(schema->name());
  if (names.empty()) return text + "; it defines no message type";
  text += "; it defines: ";
  for (size_t i = 0; i < names.size() && i < limit; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > limit) text += ", \xe2\x80\xa6";  // an ellipsis
  return text;
}

// Applies the lines of one binding file to its binding in file order, and
// keeps a line for each mistake it finds, naming the file's line.
class BindingFileReader {
 public:
  BindingFileReader(MessageBinding& target, const std::string& config_dir,
                    const std::string& binding_file)
      : binding(target), directory(config_dir), file_name(binding_file) {}

  void apply_line(const std::string& line);
  // After the last line: the lines that depend on the whole file.
  void finish();

  // One line per mistake, "FILE:LINE: WHAT", in the order of the lines.
  std::vector<std::string> mistakes() const;
  // Whether a framing line refuses the binding.
  bool framing_refused() const { return refused; }

 private:
  void import_schema(const std::string& schema_file);
  void add_mistake(int line, const std::string& what);
  void set_framing(const std::string& word);

  // The line of a lookup with no name, held back until it is known
  // whether the file is a gRPC binding, which needs no name.
  void flush_nameless_lookups();

  MessageBinding& binding;
  const std::string& directory;
  const std::string& file_name;
  int line_number = 0;       // of the line being applied, from 1
  std::string message_name;  // of the latest "name" line
  int nameless_lookups = 0;  // "searching for message " lines held back
  int name_line = 0;         // its number; 0 before any
  std::vector<std::pair<int, std::string>> found;  // (line, what)
  // The failed look-up of the latest "proto_file" line, told only when
  // the file ends without a message type.
  std::pair<int, std::string> lookup_mistake;
  bool refused = false;  // by a framing line
};

void BindingFileReader::add_mistake(int line, const std::string& what) {
  found.emplace_back(line, what);
}

void BindingFileReader::set_framing(const std::string& word) {
  Framing framing;
  if (!parse_framing(word, &framing)) {
    add_mistake(line_number, "unknown framing " + shown(word));
    refused = true;
  } else if (framing == Framing::kGrpc && !grpc_decoding_built) {
    add_mistake(line_number, "gRPC decoding is not built");
    refused = true;
  } else {
    binding.framing = framing;
  }
}

std::vector<std::string> BindingFileReader::mistakes() const {
  std::vector<std::pair<int, std::string>> all = found;
  // A gRPC binding needs no name: without one, no look-up failed.
  if (binding.descriptor == nullptr && !lookup_mistake.second.empty() &&
      !binding.is_valid()) {
    all.push_back(lookup_mistake);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const std::pair<int, std::string>& a,
                      const std::pair<int, std::string>& b) {
                     return a.first < b.first;
                   });
  std::vector<std::string> lines;
  for (const auto& mistake : all) {
    if (lines.size() == mistakes_shown) {
      lines.push_back(file_name + ": " +
                      std::to_string(all.size() - mistakes_shown) +
                      " more mistakes");
      break;
    }
    lines.push_back(file_name + ":" + std::to_string(mistake.first) + ": " +
                    mistake.second);
  }
  return lines;
}

void BindingFileReader::apply_line(const std::string& line) {
  ++line_number;
  if (!line.empty() && line[0] == '#') return;
  std::vector<std::string> tokens;
  split_tokens(line, tokens, " =");
  // Blank, or only blanks, "=" and other white space.
  const bool blank = std::all_of(
      tokens.begin(), tokens.end(), [](const std::string& token) {
        return std::all_of(token.begin(), token.end(), [](char c) {
          return std::isspace(static_cast<unsigned char>(c)) != 0;
        });
      });
  if (blank) return;
  if (tokens.size() < 2) {
    // Most often a tab between key and value, which does not separate.
    add_mistake(line_number, shown(tokens[0]) + " is not KEY = VALUE");
    return;
  }
  const std::string& key = tokens[0];
  if (key == "framing") {
    set_framing(tokens[1]);
  } else if (key == "name") {
    message_name = tokens[1];
    name_line = line_number;
    binding.named_type = true;
  } else if (key == "proto_file") {
    import_schema(tokens[1]);
  } else if (key == "src_port" || key == "dst_port" || key == "port") {
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      gint32 port = convert_port(tokens[i]);
      // The value is kept as it converts, a port or not (9100x is 9100).
      if (!is_port_number(tokens[i])) {
        add_mistake(line_number, shown(tokens[i]) + " is not a port number");
      }
      if (key != "dst_port") binding.src_ports.push_back(port);
      if (key != "src_port") binding.dst_ports.push_back(port);
    }
  } else {
    add_mistake(line_number, "unknown key " + shown(key));
  }
}

void BindingFileReader::flush_nameless_lookups() {
  for (; nameless_lookups > 0; --nameless_lookups) {
    std::cout << "searching for message " << std::endl;
  }
}

// A gRPC binding without a name says what it binds instead of the lines
// of a type lookup; every other file's lines are those of its lookups.
void BindingFileReader::finish() {
  if (binding.framing == Framing::kGrpc && !binding.named_type && binding.schema_imported) {
    nameless_lookups = 0;
    std::vector<gint32> ports;
    for (const std::vector<gint32>* list : {&binding.src_ports, &binding.dst_ports}) {
      for (gint32 port : *list) {
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
          ports.push_back(port);
        }
      }
    }
    std::cout << file_name << ": gRPC binding on ports ";
    for (std::size_t i = 0; i < ports.size(); ++i) {
      std::cout << (i > 0 ? ", " : "") << ports[i];
    }
    std::cout << std::endl;
    return;
  }
  flush_nameless_lookups();
}

void BindingFileReader::import_schema(const std::string& schema_file) {
  if (binding.framing != Framing::kGrpc || binding.named_type) flush_nameless_lookups();
  if (schema_importer == nullptr) create_schema_importer(directory);
  std::cout << "filename to import " << schema_file << std::endl;
  const google::protobuf::FileDescriptor* file;
  {
    // Schemas without a syntax line are the normal case here; keep the
    // library's log quiet about it. Its real problems reach the collector.
    google::protobuf::LogSilencer silencer;
    file = schema_importer->Import(schema_file);
  }
  if (file == nullptr) {
    std::cerr << "Unable to parse " << schema_file << std::endl;
    return;
  }
  if (std::find(imported_schemas.begin(), imported_schemas.end(), file) ==
      imported_schemas.end())
    imported_schemas.push_back(file);
  binding.schema_imported = true;
  if (binding.named_type) {
    std::cout << "searching for message " << message_name << std::endl;
  } else {
    ++nameless_lookups;
  }
  binding.descriptor = find_message_type(file, message_name);
  lookup_mistake = {};
  if (binding.descriptor != nullptr) return;
  if (name_line == 0) {
    lookup_mistake = {line_number, "proto_file " + shown(schema_file) +
                                       " comes before any name line"};
  } else {
    lookup_mistake = {name_line, no_message_text(message_name, file)};
  }
}

}  // namespace

MessageBinding::MessageBinding(const std::string& file_name,
                               const std::string& directory)
    : descriptor(nullptr),
      framing(Framing::kLength32),
      transport(Transport::kAny),
      decoding(Decoding::kTyped) {
  FilePointer file = open_text_file(directory + "/" + file_name);
  if (!file) {
    std::cerr << "Failed to open " << file_name << "in dir " << directory
              << std::endl;
    return;
  }
  BindingFileReader reader(*this, directory, file_name);
  std::string line;
  while (read_line(file.get(), line)) reader.apply_line(line);
  file.reset();
  reader.finish();
  if (descriptor == nullptr && !is_valid()) {
    std::cerr << "Couldnt get descriptor from " << file_name << std::endl;
  }
  // After the file's own lines, which scripts know.
  for (const std::string& mistake : reader.mistakes()) {
    std::cerr << mistake << std::endl;
  }
  if (reader.framing_refused()) {
    descriptor = nullptr;
    schema_imported = false;
  }
  if (!is_valid()) {
    dst_ports.clear();
    src_ports.clear();
  }
}

MessageBinding::MessageBinding(const google::protobuf::Descriptor* type,
                               Decoding how, Transport on, Framing framed)
    : descriptor(type), framing(framed), transport(on), decoding(how) {}

bool MessageBinding::is_valid() const {
  // A gRPC binding file's name is optional, but a name given must be found.
  const bool nameless_grpc =
      framing == Framing::kGrpc && schema_imported && !named_type;
  return descriptor != nullptr || decoding == Decoding::kRaw || nameless_grpc;
}

// A binding file's ports go into both tables, whichever transport the
// message uses; a command-line binding's into its transport's only.
void MessageBinding::register_ports() const {
  const auto add = [this](gint32 port) {
    if (transport != Transport::kUdp)
      dissector_add_uint("tcp.port", static_cast<guint32>(port), protobuf_handle);
    if (transport != Transport::kTcp)
      dissector_add_uint("udp.port", static_cast<guint32>(port), protobuf_handle);
  };
  for (gint32 port : src_ports) add(port);
  for (gint32 port : dst_ports) add(port);
}

