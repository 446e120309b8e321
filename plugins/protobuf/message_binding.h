// One binding file: a message type of a schema and the ports it travels on.
#ifndef PLUGINS_PROTOBUF_MESSAGE_BINDING_H_
#define PLUGINS_PROTOBUF_MESSAGE_BINDING_H_

#include <string>
#include <vector>

#include <epan/packet.h>
#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>

// Reports the schema importer's problems on standard output.
class ErrorCollector : public google::protobuf::compiler::MultiFileErrorCollector {
 public:
  ~ErrorCollector() override;
  void AddError(const std::string& filename, int line, int column,
                const std::string& message) override;
};

// How a binding's messages travel on TCP: each behind a 4-byte
// big-endian length, or as the messages of gRPC calls over HTTP/2.
enum class Framing { kLength32, kGrpc };

class MessageBinding {
 public:
  // Reads directory + "/" + file_name.
  MessageBinding(const std::string& file_name, const std::string& directory);

  // A binding with a message type, or a gRPC binding whose schema was
  // imported: its methods give the types, and `descriptor` (the `name`
  // line's type) is optional.
  bool is_valid() const;
  void register_ports() const;
  bool matches_src_port(gint32 port) const;
  bool matches_dst_port(gint32 port) const;
  // 0 when the message was decoded and shown, -1 when it cannot be decoded.
  int dissect(proto_tree* tree, int hf, tvbuff_t* buffer, const guint8* bytes,
              int length) const;

  const google::protobuf::Descriptor* descriptor;
  std::vector<gint32> dst_ports;
  std::vector<gint32> src_ports;
  Framing framing = Framing::kLength32;
  bool schema_imported = false;  // some proto_file line imported its file
  // The files its proto_file lines imported, owned by schema_importer.
  std::vector<const google::protobuf::FileDescriptor*> schema_files;
  bool named_type = false;       // the file has a "name" line
};

// Appends every longest run of line that holds no character of delimiters.
void split_tokens(const std::string& line, std::vector<std::string>& tokens,
                  const std::string& delimiters);

// The one schema importer of the process, made at the first "proto_file"
// line; its descriptors live until the process ends.
extern google::protobuf::compiler::Importer* schema_importer;

#endif  // PLUGINS_PROTOBUF_MESSAGE_BINDING_H_
