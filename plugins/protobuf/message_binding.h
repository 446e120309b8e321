// One binding: a message type of a schema and the ports it travels on,
// read from a binding file or given on the command line (-d).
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

// How one message follows another on a TCP stream. A UDP datagram is one
// message whatever the framing.
enum class Framing {
  kLength32,  // a 4-byte big-endian length before each message
  kVarint,    // a base-128 varint length, 1 to 5 bytes, before each one
  kGrpc,      // gRPC over HTTP/2: the method of each stream gives the type
};

// The transports whose packets a binding takes. A binding file's ports
// take both; a -d names one.
enum class Transport { kAny, kTcp, kUdp };

// What a binding decodes its messages as.
enum class Decoding {
  kTyped,  // as descriptor
  kRaw,    // without a schema, as protoc --decode_raw reads bytes
};

class MessageBinding {
 public:
  // Reads directory + "/" + file_name.
  MessageBinding(const std::string& file_name, const std::string& directory);
  // A binding given on the command line; descriptor null for kRaw.
  MessageBinding(const google::protobuf::Descriptor* type, Decoding how,
                 Transport on, Framing framed);

  // A binding with a message type, or a gRPC binding whose schema was
  // imported: its methods give the types, and `descriptor` (the `name`
  // line's type) is optional.
  bool is_valid() const;
  void register_ports() const;
  bool matches_src_port(gint32 port) const { return has_port(src_ports, port); }
  bool matches_dst_port(gint32 port) const { return has_port(dst_ports, port); }
  // Whether a packet of transport (PT_TCP, PT_UDP) between these ports is
  // this binding's: the transport is one it takes, and a port matches.
  // Inline: every PDU asks it of the bindings in turn.
  bool takes(port_type on, gint32 src_port, gint32 dst_port) const {
    if (on != PT_NONE && transport != Transport::kAny &&
        (transport == Transport::kTcp) != (on == PT_TCP)) {
      return false;
    }
    return matches_src_port(src_port) || matches_dst_port(dst_port);
  }
  // 0 when the message was decoded and shown, -1 when it cannot be decoded.
  int dissect(proto_tree* tree, int hf, tvbuff_t* buffer, const guint8* bytes,
              int length) const;
  // Whether bytes decode as this binding's messages, without a tree: the
  // test that resynchronising a varint-framed stream asks of a candidate.
  bool decodes(const guint8* bytes, int length) const;

  const google::protobuf::Descriptor* descriptor;
  std::vector<gint32> dst_ports;
  std::vector<gint32> src_ports;
  Framing framing;
  Transport transport;
  Decoding decoding;
  bool schema_imported = false;  // some proto_file line imported its file
  bool named_type = false;       // the file has a "name" line

 private:
  // A binding has a port or two: a plain loop beats a search's setup.
  static bool has_port(const std::vector<gint32>& ports, gint32 port) {
    for (gint32 each : ports) {
      if (each == port) return true;
    }
    return false;
  }
};

// Whether this build decodes gRPC (Framing::kGrpc); until it does, a
// binding that asks for it is refused.
const bool grpc_decoding_built = true;

// Appends every longest run of line that holds no character of delimiters.
void split_tokens(const std::string& line, std::vector<std::string>& tokens,
                  const std::string& delimiters);

// The one schema importer of the process, made at the first "proto_file"
// line; its descriptors live until the process ends.
extern google::protobuf::compiler::Importer* schema_importer;

// Where the importer finds schema files: directory (the config
// directory, or none when empty) as the root "", then the library's
// well-known types. Made with the importer, which this creates.
class SchemaSourceTree;
extern SchemaSourceTree* schema_source_tree;
void create_schema_importer(const std::string& directory);

// The schema files that "proto_file" lines imported, in the order they
// were read, each once; bindings that then failed count too.
extern std::vector<const google::protobuf::FileDescriptor*> imported_schemas;

#endif  // PLUGINS_PROTOBUF_MESSAGE_BINDING_H_
