// Sends protobuf traffic over loopback for a capture: one TCP connection
// (length-prefixed messages in both directions) and UDP datagrams, each
// message given in text format by a script.
//
//   protobuf_peer SCHEMA_DIR SCHEMA_FILE TCP_PORT UDP_PORT SCRIPT
//
// Script lines: "SIDE TYPE TEXT", SIDE one of client, server (TCP, to the
// other end), client-split, server-split (the first two bytes in a
// segment of their own) and udp (a datagram to UDP_PORT); TYPE a full
// message type name; TEXT the message in text format. Lines beginning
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

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>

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

  // The length prefix and the message from one end; the other reads it.
  void Send(bool from_client, bool split, const std::string& message) {
    const uint32_t length = htonl(static_cast<uint32_t>(message.size()));
    std::string pdu(reinterpret_cast<const char*>(&length), 4);
    pdu += message;
    const Fd& from = from_client ? client_ : server_;
    size_t first = 0;
    if (split) {
      first = 2;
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

int main(int argc, char** argv) {
  if (argc != 6)
    Die("usage: protobuf_peer SCHEMA_DIR SCHEMA_FILE TCP_PORT UDP_PORT SCRIPT");
  google::protobuf::compiler::DiskSourceTree source_tree;
  source_tree.MapPath("", argv[1]);
  StderrCollector errors;
  google::protobuf::compiler::Importer importer(&source_tree, &errors);
  if (!importer.Import(argv[2])) Die(std::string("cannot import ") + argv[2]);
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
    std::unique_ptr<google::protobuf::Message> message(
        factory.GetPrototype(type)->New());
    if (!google::protobuf::TextFormat::ParseFromString(text, message.get()))
      Die("bad message: " + line);
    const std::string bytes = message->SerializeAsString();
    if (side == "udp") {
      datagrams.Send(bytes);
    } else if (side.rfind("client", 0) == 0 || side.rfind("server", 0) == 0) {
      connection.Send(side.rfind("client", 0) == 0,
                      side.find("-split") != std::string::npos, bytes);
    } else {
      Die("unknown side " + side);
    }
    std::cout << side << " " << type_name << " " << Hex(bytes) << std::endl;
  }
  return 0;
}
