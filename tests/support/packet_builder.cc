#include "tests/support/packet_builder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace {

// Destination 02:00:00:00:00:02, source 02:00:00:00:00:01, IPv4.
constexpr uint8_t kEthernetHeader[14] = {0x02, 0x00, 0x00, 0x00, 0x00,
                                         0x02, 0x02, 0x00, 0x00, 0x00,
                                         0x00, 0x01, 0x08, 0x00};
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;

void Put16(Bytes* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void Put32(Bytes* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}

void Set16(Bytes* out, size_t at, uint16_t v) {
  (*out)[at] = static_cast<uint8_t>(v >> 8);
  (*out)[at + 1] = static_cast<uint8_t>(v);
}

// Network-order address bytes of a dotted IPv4 text.
uint32_t ParseIpv4(const std::string& text) {
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + text);
  }
  return ntohl(addr.s_addr);
}

// Ones'-complement sum of 16-bit big-endian words, folded to 16 bits.
uint32_t SumWords(const uint8_t* data, size_t len, uint32_t sum) {
  for (size_t i = 0; i + 1 < len; i += 2) {
    sum += (static_cast<uint32_t>(data[i]) << 8) | data[i + 1];
  }
  if (len % 2 != 0) sum += static_cast<uint32_t>(data[len - 1]) << 8;
  return sum;
}

uint16_t FoldChecksum(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Ethernet II + IPv4 around an already built transport segment, whose
// checksum (at checksum_at within it) is filled in over the pseudo-header.
Bytes Ipv4Frame(const Endpoint& src, const Endpoint& dst, uint8_t protocol,
                Bytes segment, size_t checksum_at, uint16_t ip_id) {
  const uint32_t src_ip = ParseIpv4(src.ip);
  const uint32_t dst_ip = ParseIpv4(dst.ip);

  uint32_t pseudo = 0;
  pseudo += src_ip >> 16;
  pseudo += src_ip & 0xffff;
  pseudo += dst_ip >> 16;
  pseudo += dst_ip & 0xffff;
  pseudo += protocol;
  pseudo += static_cast<uint32_t>(segment.size());
  uint16_t sum = FoldChecksum(SumWords(segment.data(), segment.size(), pseudo));
  if (protocol == kProtoUdp && sum == 0) sum = 0xffff;  // 0 means "none"
  Set16(&segment, checksum_at, sum);

  Bytes frame(kEthernetHeader, kEthernetHeader + sizeof kEthernetHeader);

  const size_t ip_start = frame.size();
  frame.push_back(0x45);  // version 4, 20-byte header
  frame.push_back(0);     // DSCP/ECN
  Put16(&frame, static_cast<uint16_t>(20 + segment.size()));
  Put16(&frame, ip_id);
  Put16(&frame, 0);  // flags, fragment offset
  frame.push_back(64);
  frame.push_back(protocol);
  Put16(&frame, 0);  // header checksum, below
  Put32(&frame, src_ip);
  Put32(&frame, dst_ip);
  Set16(&frame, ip_start + 10,
        FoldChecksum(SumWords(frame.data() + ip_start, 20, 0)));

  frame.insert(frame.end(), segment.begin(), segment.end());
  return frame;
}

}  // namespace

Bytes TcpFrame(const Endpoint& src, const Endpoint& dst, uint32_t seq,
               uint32_t ack, uint8_t flags, const Bytes& payload,
               uint16_t ip_id) {
  Bytes segment;
  Put16(&segment, src.port);
  Put16(&segment, dst.port);
  Put32(&segment, seq);
  Put32(&segment, ack);
  segment.push_back(5 << 4);  // 20-byte header
  segment.push_back(flags);
  Put16(&segment, 65535);  // window
  Put16(&segment, 0);      // checksum
  Put16(&segment, 0);      // urgent pointer
  segment.insert(segment.end(), payload.begin(), payload.end());
  return Ipv4Frame(src, dst, kProtoTcp, std::move(segment), 16, ip_id);
}

Bytes UdpFrame(const Endpoint& src, const Endpoint& dst, const Bytes& payload,
               uint16_t ip_id) {
  Bytes segment;
  Put16(&segment, src.port);
  Put16(&segment, dst.port);
  Put16(&segment, static_cast<uint16_t>(8 + payload.size()));
  Put16(&segment, 0);  // checksum
  segment.insert(segment.end(), payload.begin(), payload.end());
  return Ipv4Frame(src, dst, kProtoUdp, std::move(segment), 6, ip_id);
}

Bytes LengthPrefixed(const Bytes& message) {
  Bytes out;
  Put32(&out, static_cast<uint32_t>(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

TcpConversation::TcpConversation(Endpoint client, Endpoint server,
                                 uint32_t client_isn, uint32_t server_isn)
    : client_(std::move(client)),
      server_(std::move(server)),
      client_seq_(client_isn),
      server_seq_(server_isn) {}

std::vector<Bytes> TcpConversation::Handshake() {
  std::vector<Bytes> frames;
  frames.push_back(
      TcpFrame(client_, server_, client_seq_, 0, kSyn, {}, ip_id_++));
  ++client_seq_;
  frames.push_back(TcpFrame(server_, client_, server_seq_, client_seq_,
                            kSyn | kAck, {}, ip_id_++));
  ++server_seq_;
  frames.push_back(
      TcpFrame(client_, server_, client_seq_, server_seq_, kAck, {}, ip_id_++));
  return frames;
}

Bytes TcpConversation::ClientSends(const Bytes& payload) {
  Bytes frame = ClientSegmentAt(client_seq_, payload);
  client_seq_ += static_cast<uint32_t>(payload.size());
  return frame;
}

Bytes TcpConversation::ServerSends(const Bytes& payload) {
  Bytes frame = TcpFrame(server_, client_, server_seq_, client_seq_,
                         kPsh | kAck, payload, ip_id_++);
  server_seq_ += static_cast<uint32_t>(payload.size());
  return frame;
}

Bytes TcpConversation::ClientSegmentAt(uint32_t seq, const Bytes& payload) {
  return TcpFrame(client_, server_, seq, server_seq_, kPsh | kAck, payload,
                  ip_id_++);
}

PcapWriter::PcapWriter(const std::string& path, int linktype, int snaplen)
    : snaplen_(snaplen) {
  // libpcap takes its own DLT_ codes, which differ from the file's
  // LINKTYPE_ values only for raw IP.
  const int kLinktypeRaw = 101;
  pcap_t* pcap = pcap_open_dead(linktype == kLinktypeRaw ? DLT_RAW : linktype,
                                snaplen);
  if (pcap == nullptr) throw std::runtime_error("pcap_open_dead failed");
  pcap_dumper_t* dumper = pcap_dump_open(pcap, path.c_str());
  if (dumper == nullptr) {
    std::string error = pcap_geterr(pcap);
    pcap_close(pcap);
    throw std::runtime_error("cannot write " + path + ": " + error);
  }
  pcap_ = pcap;
  dumper_ = dumper;
}

PcapWriter::~PcapWriter() { Close(); }

void PcapWriter::Write(const Bytes& frame, int64_t ts_sec, int32_t ts_usec,
                       uint32_t orig_len) {
  if (dumper_ == nullptr) throw std::logic_error("PcapWriter already closed");
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(ts_sec);
  header.ts.tv_usec = ts_usec;
  header.caplen = static_cast<bpf_u_int32>(
      std::min<size_t>(frame.size(), static_cast<size_t>(snaplen_)));
  header.len =
      orig_len != 0 ? orig_len : static_cast<bpf_u_int32>(frame.size());
  pcap_dump(static_cast<u_char*>(dumper_), &header, frame.data());
}

void PcapWriter::Close() {
  if (dumper_ != nullptr) pcap_dump_close(static_cast<pcap_dumper_t*>(dumper_));
  if (pcap_ != nullptr) pcap_close(static_cast<pcap_t*>(pcap_));
  dumper_ = nullptr;
  pcap_ = nullptr;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/analyser-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::WriteFile(const std::string& relative,
                               const std::string& text) {
  const std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full.string();
}

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int* out() { return &fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  *read_end->out() = fds[0];
  *write_end->out() = fds[1];
}

// Reads both pipes until both reach end of file, so that neither can fill
// up and stall the child.
void Drain(Fd* out_fd, Fd* err_fd, std::string* out, std::string* err) {
  char buffer[65536];
  while (out_fd->get() >= 0 || err_fd->get() >= 0) {
    pollfd fds[2] = {{out_fd->get(), POLLIN, 0}, {err_fd->get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    Fd* sources[2] = {out_fd, err_fd};
    std::string* sinks[2] = {out, err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        sources[i]->Reset();
      }
    }
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("RunProcess: empty argv");
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  Fd out_read, out_write, err_read, err_write;
  MakePipe(&out_read, &out_write);
  MakePipe(&err_read, &err_write);

  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    dup2(out_write.get(), STDOUT_FILENO);
    dup2(err_write.get(), STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  out_write.Reset();
  err_write.Reset();

  ProcessResult result{-1, {}, {}};
  Drain(&out_read, &err_read, &result.out, &result.err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string AnalyserPath() { return ANALYSER_BUILD_DIR "/analyser"; }
std::string PluginDir() { return ANALYSER_BUILD_DIR "/plugins"; }
std::string SourceDir() { return ANALYSER_SOURCE_DIR; }

}  // namespace test_support
