// Sends protobuf traffic over loopback for a capture: one TCP connection
// (length-prefixed messages in both directions) and UDP datagrams, each
// message given in text format by a script.
//
//   protobuf_peer SCHEMA_DIR SCHEMA_FILE[,SCHEMA_FILE...] TCP_PORT UDP_PORT SCRIPT
//                 [--non-canonical | --varint]
//
// The schema files are imported from SCHEMA_DIR, and the library's
// well-known types (google/protobuf/*.proto) from its include directory.
//
// --non-canonical encodes every message in a legal encoding other than
// the canonical one, as some hand-written encoders do: fields in falling
// number order, varints, tags and length prefixes one byte longer than
// needed, packed fields as single values and unpacked ones as a packed
// run, and an unknown field at the end of every message.
//
// --varint frames TCP messages as Java's writeDelimitedTo and the
// library's util::SerializeDelimitedToOstream do, which writes them: a
// varint length before each message instead of 4 bytes.
//
// Script lines: "SIDE TYPE TEXT", SIDE one of client, server (TCP, to the
// other end), client-split, server-split (the first two bytes in a
// segment of their own; -split1 the first byte alone) and udp (a datagram
// to UDP_PORT); TYPE a full message type name; TEXT the message in text
// format, or several joined by " ++ ", whose encodings are sent one after
// the other as one message (as the library merges them: a map key twice,
// a message field twice). Lines beginning
// with "#" and empty lines are skipped. For every message sent, a line
// "SIDE TYPE HEX" on standard output gives its encoding. Each message is read
// by its receiver before the next is sent, so they reach the wire in
// script order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/delimited_message_util.h>

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::cerr << "protobuf_peer: " << what << std::endl;
  exit(1);
}

[[noreturn]] void DieErrno(const std::string& what) {
  Die(what + ": " + strerror(errno));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {
    if (fd_ < 0) DieErrno("socket");
  }
  ~Fd() { close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

sockaddr* Addr(sockaddr_in* address) { return reinterpret_cast<sockaddr*>(address); }

void NoDelay(const Fd& fd) {
  const int on = 1;
  if (setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    DieErrno("TCP_NODELAY");
}

void WriteAll(const Fd& fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) DieErrno("write");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void ReadAll(const Fd& fd, size_t size) {
  char buffer[65536];
  while (size > 0) {
    const ssize_t n = read(fd.get(), buffer, std::min(size, sizeof buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) DieErrno("read");
    size -= static_cast<size_t>(n);
  }
}

// One TCP connection on loopback, both of its ends in this process.
class Connection {
 public:
  explicit Connection(int port)
      : listener_(socket(AF_INET, SOCK_STREAM, 0)),
        client_(socket(AF_INET, SOCK_STREAM, 0)),
        server_(Accept(port)) {
    NoDelay(client_);
    NoDelay(server_);
  }

  // A PDU from one end, its first `split` bytes (0: none) in a segment
  // of their own; the other end reads it.
  void Send(bool from_client, size_t split, const std::string& pdu) {
    const Fd& from = from_client ? client_ : server_;
    size_t first = 0;
    if (split > 0) {
      first = split;
      WriteAll(from, pdu.data(), first);
      usleep(50 * 1000);  // long enough for the kernel to send it alone
    }
    WriteAll(from, pdu.data() + first, pdu.size() - first);
    ReadAll(from_client ? server_ : client_, pdu.size());
  }

 private:
  int Accept(int port) {
    const int on = 1;
    setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(port);
    if (bind(listener_.get(), Addr(&address), sizeof address) != 0)
      DieErrno("bind TCP");
    if (listen(listener_.get(), 1) != 0) DieErrno("listen");
    if (connect(client_.get(), Addr(&address), sizeof address) != 0)
      DieErrno("connect");
    const int server = accept(listener_.get(), nullptr, nullptr);
    if (server < 0) DieErrno("accept");
    return server;
  }

  Fd listener_;
  Fd client_;
  Fd server_;
};

class Datagrams {
 public:
  explicit Datagrams(int port)
      : receiver_(socket(AF_INET, SOCK_DGRAM, 0)),
        sender_(socket(AF_INET, SOCK_DGRAM, 0)),
        address_(Loopback(port)) {
    if (bind(receiver_.get(), Addr(&address_), sizeof address_) != 0)
      DieErrno("bind UDP");
  }

  void Send(const std::string& message) {
    if (sendto(sender_.get(), message.data(), message.size(), 0, Addr(&address_),
               sizeof address_) != static_cast<ssize_t>(message.size()))
      DieErrno("sendto");
    char buffer[65536];
    if (recv(receiver_.get(), buffer, sizeof buffer, 0) < 0) DieErrno("recv");
  }

 private:
  Fd receiver_;
  Fd sender_;
  sockaddr_in address_;
};

class StderrCollector
    : public google::protobuf::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& file, int line, int column,
                const std::string& message) override {
    std::cerr << file << ":" << line << ":" << column << ": " << message
              << std::endl;
  }
};

// The encoding described at the top for --non-canonical.
class NonCanonicalEncoder {
 public:
  std::string Encode(const google::protobuf::Message& message) {
    std::string out;
    const google::protobuf::Reflection* r = message.GetReflection();
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    r->ListFields(message, &fields);
    std::reverse(fields.begin(), fields.end());
    for (const google::protobuf::FieldDescriptor* field : fields) {
      if (!field->is_repeated()) {
        Value(message, field, -1, &out);
      } else if (field->is_packable() && !field->is_packed()) {
        std::string run;
        for (int i = 0; i < r->FieldSize(message, field); ++i)
          Scalar(message, field, i, &run);
        Tag(field->number(), 2, &out);
        Varint(run.size(), &out);
        out += run;
      } else {
        for (int i = 0; i < r->FieldSize(message, field); ++i)
          Value(message, field, i, &out);
      }
    }
    // Not declared by any type of the examples.
    Tag(536870911, 0, &out);
    Varint(7, &out);
    return out;
  }

 private:
  using Field = google::protobuf::FieldDescriptor;

  // One value with its tag; index -1 for a singular field.
  void Value(const google::protobuf::Message& m, const Field* f, int index,
             std::string* out) {
    const google::protobuf::Reflection* r = m.GetReflection();
    if (f->type() == Field::TYPE_GROUP || f->type() == Field::TYPE_MESSAGE) {
      const google::protobuf::Message& child =
          index < 0 ? r->GetMessage(m, f) : r->GetRepeatedMessage(m, f, index);
      const std::string body = Encode(child);
      if (f->type() == Field::TYPE_GROUP) {
        Tag(f->number(), 3, out);
        *out += body;
        Tag(f->number(), 4, out);
      } else {
        Tag(f->number(), 2, out);
        Varint(body.size(), out);
        *out += body;
      }
      return;
    }
    if (f->cpp_type() == Field::CPPTYPE_STRING) {
      const std::string value =
          index < 0 ? r->GetString(m, f) : r->GetRepeatedString(m, f, index);
      Tag(f->number(), 2, out);
      Varint(value.size(), out);
      *out += value;
      return;
    }
    Tag(f->number(), WireType(f), out);
    Scalar(m, f, index, out);
  }

  // A number value without its tag.
  void Scalar(const google::protobuf::Message& m, const Field* f, int index,
              std::string* out) {
    const google::protobuf::Reflection* r = m.GetReflection();
    const bool rep = index >= 0;
    switch (f->type()) {
      case Field::TYPE_DOUBLE: {
        const double v = rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f);
        uint64_t bits;
        memcpy(&bits, &v, sizeof bits);
        return Fixed(bits, 8, out);
      }
      case Field::TYPE_FLOAT: {
        const float v = rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f);
        uint32_t bits;
        memcpy(&bits, &v, sizeof bits);
        return Fixed(bits, 4, out);
      }
      case Field::TYPE_FIXED64:
        return Fixed(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f), 8, out);
      case Field::TYPE_SFIXED64:
        return Fixed(static_cast<uint64_t>(rep ? r->GetRepeatedInt64(m, f, index)
                                               : r->GetInt64(m, f)), 8, out);
      case Field::TYPE_FIXED32:
        return Fixed(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f), 4, out);
      case Field::TYPE_SFIXED32:
        return Fixed(static_cast<uint32_t>(rep ? r->GetRepeatedInt32(m, f, index)
                                               : r->GetInt32(m, f)), 4, out);
      case Field::TYPE_INT32:
        return Varint(static_cast<uint64_t>(static_cast<int64_t>(
                          rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f))), out);
      case Field::TYPE_INT64:
        return Varint(static_cast<uint64_t>(rep ? r->GetRepeatedInt64(m, f, index)
                                                : r->GetInt64(m, f)), out);
      case Field::TYPE_UINT32:
        return Varint(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f), out);
      case Field::TYPE_UINT64:
        return Varint(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f), out);
      case Field::TYPE_SINT32: {
        const int32_t v = rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f);
        return Varint((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31), out);
      }
      case Field::TYPE_SINT64: {
        const int64_t v = rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f);
        return Varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63), out);
      }
      case Field::TYPE_BOOL:
        return Varint(rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f), out);
      case Field::TYPE_ENUM:
        return Varint(static_cast<uint64_t>(static_cast<int64_t>(
                          rep ? r->GetRepeatedEnumValue(m, f, index)
                              : r->GetEnumValue(m, f))), out);
      default:
        Die("not a number field: " + f->full_name());
    }
  }

  static int WireType(const Field* f) {
    switch (f->type()) {
      case Field::TYPE_DOUBLE:
      case Field::TYPE_FIXED64:
      case Field::TYPE_SFIXED64:
        return 1;
      case Field::TYPE_FLOAT:
      case Field::TYPE_FIXED32:
      case Field::TYPE_SFIXED32:
        return 5;
      default:
        return 0;
    }
  }

  static void Tag(int number, int wire_type, std::string* out) {
    Varint(static_cast<uint64_t>(number) << 3 | static_cast<uint64_t>(wire_type),
           out, 5);
  }

  // One byte longer than needed, while that stays within limit bytes.
  static void Varint(uint64_t value, std::string* out, size_t limit = 10) {
    std::string bytes;
    do {
      bytes.push_back(static_cast<char>((value & 0x7f) | 0x80));
      value >>= 7;
    } while (value != 0);
    if (bytes.size() < limit) {
      bytes.push_back(0);
    } else {
      bytes.back() = static_cast<char>(bytes.back() & 0x7f);
    }
    *out += bytes;
  }

  static void Fixed(uint64_t value, int size, std::string* out) {
    for (int i = 0; i < size; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
  }
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace

// The 4-byte big-endian length and the message.
std::string Length32Pdu(const std::string& message) {
  const uint32_t length = htonl(static_cast<uint32_t>(message.size()));
  return std::string(reinterpret_cast<const char*>(&length), 4) + message;
}

int main(int argc, char** argv) {
  bool non_canonical = false;
  bool varint = false;
  for (int i = 6; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--non-canonical") {
      non_canonical = true;
    } else if (option == "--varint") {
      varint = true;
    } else {
      argc = 0;
    }
  }
  if (argc < 6 || (varint && non_canonical))
    Die("usage: protobuf_peer SCHEMA_DIR SCHEMA_FILE TCP_PORT UDP_PORT SCRIPT "
        "[--non-canonical | --varint]");
  google::protobuf::compiler::DiskSourceTree source_tree;
  source_tree.MapPath("", argv[1]);
  source_tree.MapPath("google/protobuf", PROTOBUF_INCLUDEDIR "/google/protobuf");
  StderrCollector errors;
  google::protobuf::compiler::Importer importer(&source_tree, &errors);
  std::stringstream schemas(argv[2]);
  for (std::string schema; std::getline(schemas, schema, ',');)
    if (!importer.Import(schema)) Die("cannot import " + schema);
  std::ifstream script(argv[5]);
  if (!script) Die(std::string("cannot read ") + argv[5]);

  Connection connection(atoi(argv[3]));
  Datagrams datagrams(atoi(argv[4]));
  google::protobuf::DynamicMessageFactory factory;
  std::string line;
  while (std::getline(script, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string side, type_name, text;
    words >> side >> type_name;
    std::getline(words, text);
    const google::protobuf::Descriptor* type =
        importer.pool()->FindMessageTypeByName(type_name);
    if (!type) Die("no message type " + type_name);
    std::string bytes;
    std::unique_ptr<google::protobuf::Message> message;
    int parts = 0;
    for (size_t from = 0; from != std::string::npos; ++parts) {
      const size_t join = text.find(" ++ ", from);
      const std::string part =
          text.substr(from, join == std::string::npos ? join : join - from);
      from = join == std::string::npos ? join : join + 4;
      message.reset(factory.GetPrototype(type)->New());
      if (!google::protobuf::TextFormat::ParseFromString(part, message.get()))
        Die("bad message: " + line);
      bytes += non_canonical ? NonCanonicalEncoder().Encode(*message)
                             : message->SerializeAsString();
    }
    if (side == "udp") {
      datagrams.Send(bytes);
    } else if (side.rfind("client", 0) == 0 || side.rfind("server", 0) == 0) {
      std::string pdu;
      if (varint) {
        // The writer writes one message: joined ones cannot be its.
        if (parts != 1) Die("--varint sends no joined messages: " + line);
        std::ostringstream delimited;
        if (!google::protobuf::util::SerializeDelimitedToOstream(*message,
                                                                 &delimited))
          Die("cannot write " + line);
        pdu = delimited.str();
      } else {
        pdu = Length32Pdu(bytes);
      }
      const size_t split_at = side.find("-split");
      size_t split = 0;
      if (split_at != std::string::npos)
        split = side.size() > split_at + 6 ? std::stoul(side.substr(split_at + 6)) : 2;
      connection.Send(side.rfind("client", 0) == 0, split, pdu);
    } else {
      Die("unknown side " + side);
    }
    std::cout << side << " " << type_name << " " << Hex(bytes) << std::endl;
  }
  return 0;
}
