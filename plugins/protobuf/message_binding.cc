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

// Applies the lines of one binding file to its binding in file order.
class BindingFileReader {
 public:
  BindingFileReader(MessageBinding& target, const std::string& config_dir)
      : binding(target), directory(config_dir) {}

  void apply_line(const std::string& line);

  // Why the file's framing line refuses the binding; empty when none does.
  const std::string& framing_mistake() const { return framing_error; }

 private:
  void import_schema(const std::string& schema_file);
  void set_framing(const std::string& word);

  MessageBinding& binding;
  const std::string& directory;
  std::string message_name;  // of the latest "name" line
  int line_number = 0;
  std::string framing_error;  // "LINE: ...", of the first bad framing line
};

void BindingFileReader::set_framing(const std::string& word) {
  if (!framing_error.empty()) return;
  Framing framing;
  if (!parse_framing(word, &framing)) {
    framing_error = std::to_string(line_number) + ": unknown framing " + word;
  } else if (framing == Framing::kGrpc && !grpc_decoding_built) {
    framing_error = std::to_string(line_number) + ": gRPC decoding is not built";
  } else {
    binding.framing = framing;
  }
}

void BindingFileReader::apply_line(const std::string& line) {
  ++line_number;
  if (!line.empty() && line[0] == '#') return;
  std::vector<std::string> tokens;
  split_tokens(line, tokens, " =");
  if (tokens.size() < 2) return;
  const std::string& key = tokens[0];
  if (key == "framing") {
    set_framing(tokens[1]);
  } else if (key == "name") {
    message_name = tokens[1];
  } else if (key == "proto_file") {
    import_schema(tokens[1]);
  } else if (key == "src_port" || key == "dst_port" || key == "port") {
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      gint32 port = convert_port(tokens[i]);
      if (key != "dst_port") binding.src_ports.push_back(port);
      if (key != "src_port") binding.dst_ports.push_back(port);
    }
  }
}

void BindingFileReader::import_schema(const std::string& schema_file) {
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
  std::cout << "searching for message " << message_name << std::endl;
  binding.descriptor = file->FindMessageTypeByName(message_name);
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
  BindingFileReader reader(*this, directory);
  std::string line;
  while (read_line(file.get(), line)) reader.apply_line(line);
  file.reset();
  if (descriptor == nullptr) {
    std::cerr << "Couldnt get descriptor from " << file_name << std::endl;
  } else if (!reader.framing_mistake().empty()) {
    // After the file's own lines; the binding is refused.
    std::cerr << file_name << ":" << reader.framing_mistake() << std::endl;
    descriptor = nullptr;
  }
  if (descriptor == nullptr) {
    dst_ports.clear();
    src_ports.clear();
  }
}

MessageBinding::MessageBinding(const google::protobuf::Descriptor* type,
                               Decoding how, Transport on, Framing framed)
    : descriptor(type), framing(framed), transport(on), decoding(how) {}

bool MessageBinding::is_valid() const {
  return descriptor != nullptr || decoding == Decoding::kRaw;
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

bool MessageBinding::takes(port_type on, gint32 src_port,
                           gint32 dst_port) const {
  if (on != PT_NONE && transport != Transport::kAny &&
      (transport == Transport::kTcp) != (on == PT_TCP)) {
    return false;
  }
  return matches_src_port(src_port) || matches_dst_port(dst_port);
}

bool MessageBinding::matches_src_port(gint32 port) const {
  return std::find(src_ports.begin(), src_ports.end(), port) != src_ports.end();
}

bool MessageBinding::matches_dst_port(gint32 port) const {
  return std::find(dst_ports.begin(), dst_ports.end(), port) != dst_ports.end();
}
