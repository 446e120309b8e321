// Frames and capture files for tests: Ethernet/IPv4/TCP and UDP frames
// built byte by byte, TCP conversations that keep their sequence
// numbers, and a pcap writer.
#ifndef TESTS_SUPPORT_PACKET_BUILDER_H_
#define TESTS_SUPPORT_PACKET_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

struct Endpoint {
  std::string ip;  // dotted IPv4
  uint16_t port;
};

enum TcpFlags : uint8_t {
  kFin = 0x01,
  kSyn = 0x02,
  kRst = 0x04,
  kPsh = 0x08,
  kAck = 0x10,
};

// Ethernet II + IPv4 (no options, DF clear, id given) + TCP (20 bytes).
Bytes TcpFrame(const Endpoint& src, const Endpoint& dst, uint32_t seq,
               uint32_t ack, uint8_t flags, const Bytes& payload,
               uint16_t ip_id = 1);
// Ethernet II + IPv4 + UDP.
Bytes UdpFrame(const Endpoint& src, const Endpoint& dst, const Bytes& payload,
               uint16_t ip_id = 1);

// The 4-byte big-endian length prefix followed by message.
Bytes LengthPrefixed(const Bytes& message);
Bytes Concat(const std::vector<Bytes>& parts);

// Both directions of one TCP connection with their sequence numbers.
// Handshake() yields SYN, SYN-ACK, ACK; each Send advances the sender's
// sequence number by the payload's length.
class TcpConversation {
 public:
  TcpConversation(Endpoint client, Endpoint server, uint32_t client_isn = 1000,
                  uint32_t server_isn = 5000);
  std::vector<Bytes> Handshake();
  Bytes ClientSends(const Bytes& payload);
  Bytes ServerSends(const Bytes& payload);
  // A segment at an explicit sequence number, without advancing anything:
  // retransmissions and out-of-order segments.
  Bytes ClientSegmentAt(uint32_t seq, const Bytes& payload);
  uint32_t client_seq() const { return client_seq_; }
  uint32_t server_seq() const { return server_seq_; }

 private:
  Endpoint client_, server_;
  uint32_t client_seq_, server_seq_;
  uint16_t ip_id_ = 1;
};

// Writes a pcap file (microsecond timestamps) through libpcap.
class PcapWriter {
 public:
  // linktype: 1 Ethernet, 101 raw IP, 113 Linux cooked, 0 BSD loopback...
  explicit PcapWriter(const std::string& path, int linktype = 1,
                      int snaplen = 262144);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;
  // orig_len 0: the frame's own length. A frame longer than the
  // snapshot length is cut to it.
  void Write(const Bytes& frame, int64_t ts_sec = 1700000000,
             int32_t ts_usec = 0, uint32_t orig_len = 0);
  void Close();

 private:
  void* pcap_ = nullptr;    // pcap_t*
  void* dumper_ = nullptr;  // pcap_dumper_t*
  int snaplen_;
};

// A fresh empty directory under the system's temporary directory,
// removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory (parents made as needed); returns
  // its full path.
  std::string WriteFile(const std::string& relative, const std::string& text);

 private:
  std::string path_;
};

// Runs argv as a child process and collects what it prints.
struct ProcessResult {
  int exit_code;  // -1 when it died of a signal
  std::string out;
  std::string err;
};
ProcessResult RunProcess(const std::vector<std::string>& argv);

// Paths of the build tree, from the compile definitions the test
// targets get: build/analyser and build/plugins.
std::string AnalyserPath();
std::string PluginDir();
std::string SourceDir();

}  // namespace test_support

#endif  // TESTS_SUPPORT_PACKET_BUILDER_H_
