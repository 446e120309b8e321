/*
 * Builds pcap files of generated traffic. The three free functions each open a CaptureWriter, wrap
 * the messages in Ethernet frames with the packet builder of the tests, and pass every frame
 * through Write. The writer keeps a running byte count, which the TCP functions test to decide
 * when to stop; their handshakes go in before the data and count towards it. The file is closed
 * when the writer goes out of scope.
 */
#include "bench/capture_writer.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/packet_builder.h"

namespace bench {

namespace {

constexpr uint32_t kSnapLength = 262144;
constexpr uint32_t kLinkTypeEthernet = 1;
constexpr size_t kWriteBuffer = 1 << 20;

const test_support::Endpoint kClient{"10.0.0.1", 40000};

void Put(FILE* file, uint32_t v) { std::fwrite(&v, sizeof v, 1, file); }

}  // namespace

CaptureWriter::CaptureWriter(const std::string& path)
    : file_(std::fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) throw std::runtime_error("cannot create " + path);
  // setvbuf must precede any other operation on the stream, so it comes before the header.
  std::setvbuf(file_, nullptr, _IOFBF, kWriteBuffer);
  // The file header, in this machine's byte order as pcap allows.
  Put(file_, 0xa1b2c3d4);
  const uint16_t version[2] = {2, 4};
  std::fwrite(version, sizeof version, 1, file_);
  Put(file_, 0);  // time zone
  Put(file_, 0);  // accuracy
  Put(file_, kSnapLength);
  Put(file_, kLinkTypeEthernet);
  // The magic number and the version take 4 bytes each, the four fields after them 16.
  size_ = 24;
}

CaptureWriter::~CaptureWriter() {
  // Closing writes out what is still buffered, so a full disk may show only here. A destructor
  // must not throw, so the error is printed.
  if (std::fclose(file_) != 0) std::perror("capture file");
}

void CaptureWriter::Write(const Bytes& frame) {
  const uint32_t length = static_cast<uint32_t>(frame.size());
  // Checked before anything is written, so a refused frame leaves no partial record.
  if (length > kSnapLength) throw std::logic_error("frame over the snapshot length");
  ++packets_;
  // Frames are stamped 1 ms apart: the first at 1700000000 s and 1000 us, the 1000th at 1700000001
  // s and 0 us.
  Put(file_, 1700000000 + packets_ / 1000);
  Put(file_, (packets_ % 1000) * 1000);
  Put(file_, length);
  Put(file_, length);
  std::fwrite(frame.data(), 1, frame.size(), file_);
  size_ += 16 + frame.size();
  if (std::ferror(file_)) throw std::runtime_error("writing a capture failed");
}

void WriteUdpCapture(const std::string& path, const std::vector<Bytes>& messages,
                     uint16_t port, int count) {
  CaptureWriter writer(path);
  std::vector<Bytes> frames;
  for (const Bytes& message : messages) {
    frames.push_back(test_support::UdpFrame(kClient, {"10.0.0.2", port}, message));
  }
  // With 3 messages and a count of 5 the frames go out as 0, 1, 2, 0, 1.
  for (int i = 0; i < count; ++i) writer.Write(frames[i % frames.size()]);
}

uint64_t WriteTcpCapture(const std::string& path,
                         const std::vector<Bytes>& messages, uint16_t port,
                         uint64_t target_bytes) {
  CaptureWriter writer(path);
  test_support::TcpConversation connection(kClient, {"10.0.0.2", port});
  for (const Bytes& frame : connection.Handshake()) writer.Write(frame);
  std::vector<Bytes> pdus;
  for (const Bytes& message : messages) {
    pdus.push_back(test_support::LengthPrefixed(message));
  }
  uint64_t sent = 0;
  while (writer.size() < target_bytes) {
    writer.Write(connection.ClientSends(pdus[sent % pdus.size()]));
    ++sent;
  }
  return sent;
}

uint64_t WriteTcpFlowsCapture(const std::string& path,
                              const std::vector<Bytes>& small,
                              uint16_t small_port,
                              const std::vector<Bytes>& medium,
                              uint16_t medium_port, int flows,
                              uint64_t target_bytes) {
  constexpr size_t kMss = 1448;
  CaptureWriter writer(path);
  std::vector<test_support::TcpConversation> connections;
  for (int i = 0; i < flows; ++i) {
    const test_support::Endpoint client{
        "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
        static_cast<uint16_t>(40000 + i)};
    const uint16_t port = i % 2 == 1 ? small_port : medium_port;
    connections.emplace_back(client, test_support::Endpoint{"10.1.0.1", port});
    for (const Bytes& frame : connections.back().Handshake()) writer.Write(frame);
  }
  uint64_t sent = 0;
  while (writer.size() < target_bytes) {
    const size_t flow = sent % connections.size();
    // The parity test must agree with the one that chose the port above. A single flow is number 0
    // and carries medium messages only.
    const std::vector<Bytes>& messages = flow % 2 == 1 ? small : medium;
    // The quotient is the round: with 64 flows, message 130 is flow 2 in round 2 and takes medium
    // message 2.
    const Bytes pdu = test_support::LengthPrefixed(
        messages[sent / connections.size() % messages.size()]);
    test_support::TcpConversation& connection = connections[flow];
    // A PDU of 3000 bytes goes out as segments of 1448, 1448 and 104.
    for (size_t at = 0; at < pdu.size(); at += kMss) {
      const size_t end = std::min(pdu.size(), at + kMss);
      writer.Write(connection.ClientSends(
          Bytes(pdu.begin() + static_cast<long>(at),
                pdu.begin() + static_cast<long>(end))));
    }
    writer.Write(connection.ServerSends({}));
    ++sent;
  }
  return sent;
}

}  // namespace bench
