#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <google/protobuf/stubs/logging.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <vector>
#include <iostream>
#include <stdexcept>

#include "host/lib/epan.h"
#include "host/lib/settings.h"
#include "host/program/json_output.h"
#include "host/program/text_output.h"
#include "plugins/protobuf/plugin_state.h"

extern "C" void plugin_register(void);
extern "C" void plugin_reg_handoff(void);

namespace fuzz {

namespace {

// The ports of fuzz/config/protobuf/*.conf, then one that no binding has.
const uint16_t kPorts[] = {7001, 7002, 7003, 7004, 7005, 7999, 7006};

void IgnoreLog(google::protobuf::LogLevel, const char*, int,
               const std::string&) {}

}  // namespace

void StartUp() {
  host::GlobalSettings().persconf_dir = FUZZ_CONFIG_DIR;
  host::GlobalSettings().data_dir = "/nonexistent";
  host::EpanInit();
  plugin_register();
  plugin_reg_handoff();
  // With badbit set, insertions into these streams write nothing; the descriptors themselves are
  // untouched.
  std::cout.setstate(std::ios::badbit);
  std::cerr.setstate(std::ios::badbit);
  google::protobuf::SetLogHandler(IgnoreLog);
  // Flushed before the redirect, or text already buffered would end up in /dev/null.
  std::fflush(stdout);
  int null_fd = open("/dev/null", O_WRONLY);
  // If the open fails, stdout keeps its old target.
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
}

uint16_t PickPort(uint8_t selector) {
  // The modulo keeps any selector in range: with six ports, 8 gives index 2, port 7003.
  return kPorts[selector % (sizeof kPorts / sizeof kPorts[0])];
}

void RenderPacket(const host::Packet& packet) {
  std::string out;
  host::TextPrinter text;
  text.AppendSummary(packet, &out);
  text.AppendTree(packet, &out);
  text.AppendDataSources(packet, &out);
  host::JsonPrinter json;
  json.AppendBegin(&out);
  json.AppendPacket(packet, &out);
  json.AppendEnd(&out);
}

const std::string& ScratchDir() {
  // Removed with what it holds when the process exits.
  static const struct Scratch {
    Scratch() {
      const char* tmp = getenv("TMPDIR");
      path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzXXXXXX";
      // mkdtemp replaces the X's in place, so path then holds the real name.
      if (mkdtemp(&path[0]) == nullptr) throw std::runtime_error("mkdtemp");
    }
    ~Scratch() {
      // The error_code overload reports failure without throwing a filesystem error from a
      // destructor at exit.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } scratch;
  return scratch.path;
}

void WriteScratchFile(const std::string& path, const uint8_t* data,
                      size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  // An empty input still leaves an empty file, replacing the previous content.
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

namespace {


enum Choice : uint8_t {
  kHandshake = 1,
  kRetransmit = 2,
  kSwap = 4,
  kEcho = 8,
  kSummaryOnly = 16,
  kLose = 32,
};

class Run {
 public:
  Run(uint8_t choices, const FrameSeen& seen) : choices_(choices), seen_(seen) {}

  void Dissect(const Bytes& frame) {
    const bool tree = !(choices_ & kSummaryOnly) || number_ % 2 == 0;
    const guint length = static_cast<guint>(frame.size());
    host::Packet packet(++number_, 1700000000, 0, frame.data(), length, length,
                        tree);
    // Not rendered: the capture target covers the printers, and here
    // they would take most of the time, on the headers of many frames.
    host::DissectFrame(&packet, 1);
    if (seen_) seen_(frame, packet);
  }

 private:
  const uint8_t choices_;
  const FrameSeen& seen_;
  uint32_t number_ = 0;
};

// The stream cut into segments by sizes, in turn.
std::vector<Bytes> Segments(const Bytes& stream,
                            const std::vector<size_t>& sizes) {
  std::vector<Bytes> segments;
  size_t offset = 0;
  for (size_t i = 0; offset < stream.size(); ++i) {
    const size_t size =
        std::min(sizes[i % sizes.size()], stream.size() - offset);
    segments.emplace_back(stream.begin() + offset,
                          stream.begin() + offset + size);
    offset += size;
  }
  return segments;
}


}  // namespace

void DissectClientStream(uint16_t port, InputReader* reader,
                         const FrameSeen& seen) {
  InputReader& input = *reader;
  host::ResetCaptureState();
  const uint8_t choices = input.Byte();
  std::vector<size_t> sizes(input.Byte() % 8 + 1);
  for (size_t& segment_size : sizes)
    segment_size = 1 + 8 * size_t{input.Byte()};
  const std::vector<Bytes> segments = Segments(input.Rest(), sizes);

  Run run(choices, seen);
  test_support::TcpConversation tcp({"10.0.0.1", 40000}, {"10.0.0.2", port});
  if (choices & kHandshake) {
    for (const Bytes& frame : tcp.Handshake()) run.Dissect(frame);
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    const bool swap =
        (choices & kSwap) && i % 2 == 0 && i + 1 < segments.size();
    if (swap) {
      // The later segment first, at its own sequence number.
      const uint32_t seq = tcp.client_seq();
      run.Dissect(tcp.ClientSegmentAt(
          seq + static_cast<uint32_t>(segments[i].size()), segments[i + 1]));
      run.Dissect(tcp.ClientSends(segments[i]));
      run.Dissect(tcp.ClientSends(segments[i + 1]));
      ++i;
      continue;
    }
    const uint32_t seq = tcp.client_seq();
    if ((choices & kLose) && i % 5 == 4) {
      tcp.ClientSends(segments[i]);
      run.Dissect(tcp.ServerSends({}));
      continue;
    }
    run.Dissect(tcp.ClientSends(segments[i]));
    if ((choices & kRetransmit) && i % 3 == 2) {
      run.Dissect(tcp.ClientSegmentAt(seq, segments[i]));
    }
    if (choices & kEcho) run.Dissect(tcp.ServerSends(segments[i]));
  }
}

const MessageBinding* BindingFor(uint16_t port) {
  for (const MessageBinding* binding : message_bindings)
    if (binding->descriptor && binding->matches_dst_port(port)) return binding;
  return nullptr;
}

}  // namespace fuzz
