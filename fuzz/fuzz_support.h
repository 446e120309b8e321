// What the fuzz targets share: the host and the protobuf plug-in started
// once on fuzz/config, a quiet console, and a reader that takes the
// choices of one run from the front of its input.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/lib/packet.h"
#include "plugins/protobuf/message_binding.h"
#include "tests/support/packet_builder.h"

namespace fuzz {

using test_support::Bytes;

// Starts the host and the plug-in on fuzz/config/protobuf, then silences
// what the plug-in, the schema library and the printers write: a report
// per input would bury the fuzzer's own. The sanitizers and libFuzzer
// write to the standard error descriptor directly and stay heard.
void StartUp();

// One of the ports a binding of fuzz/config is bound to, or a port that
// none is bound to, chosen by selector.
uint16_t PickPort(uint8_t selector);

class InputReader;

// A TCP connection to port whose client sends the rest of input in
// segments, through the host's reassembly and the plug-in's framing, as
// the input's first bytes choose:
//   byte 0  bit 0 handshake first; bit 1 every third segment is sent
//           twice; bit 2 of each pair of segments the later one comes
//           first and again after the earlier one; bit 3 the server
//           echoes every segment; bit 4 odd frames get no tree; bit 5
//           every fifth segment is lost, and the server's ACK past it
//           says so
//   byte 1  n, then n + 1 bytes: segment sizes, used in turn (size
//           1 + 8 * byte)
//   rest    the stream
// seen, when given, is called with every frame once it is dissected,
// with its packet.
using FrameSeen = std::function<void(const Bytes& frame, const host::Packet& packet)>;
void DissectClientStream(uint16_t port, InputReader* input,
                         const FrameSeen& seen = nullptr);

// The binding of one message type whose destination ports hold port, or
// null: a gRPC binding on the same port (its types come from its
// methods) is passed over.
const MessageBinding* BindingFor(uint16_t port);

// The tree of packet rendered as text and as JSON, as the program
// prints it, and thrown away.
void RenderPacket(const host::Packet& packet);

// A directory of its own under the system's temporary directory, for
// the files a target writes; it goes when the process exits.
const std::string& ScratchDir();
void WriteScratchFile(const std::string& path, const uint8_t* data,
                      size_t size);

// Takes bytes from the front of an input; past its end every byte is 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return size_ > 0 ? (--size_, *data_++) : 0; }
  // Everything that is left.
  Bytes Rest() {
    Bytes rest(data_, data_ + size_);
    data_ += size_;
    size_ = 0;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzz

#endif  // FUZZ_FUZZ_SUPPORT_H_
