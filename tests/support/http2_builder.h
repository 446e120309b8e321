// HTTP/2 and gRPC bytes for tests, benchmarks and fuzz seeds: frames,
// header blocks from libnghttp2's HPACK encoder, length-prefixed gRPC
// messages.
#ifndef TESTS_SUPPORT_HTTP2_BUILDER_H_
#define TESTS_SUPPORT_HTTP2_BUILDER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"

struct nghttp2_hd_deflater;

namespace test_support {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The client's connection preface, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n".
Bytes Http2Preface();
// A frame: the 9-byte header, then payload.
Bytes Http2Frame(uint8_t type, uint8_t flags, uint32_t stream_id,
                 const Bytes& payload);
// A gRPC message: the compressed flag, the 4-byte length, the bytes.
Bytes GrpcMessage(const Bytes& message, bool compressed = false);
// The request headers of a gRPC call of path.
Headers GrpcRequestHeaders(const std::string& path);

// One direction's HPACK encoder: header blocks that use its dynamic table.
class HpackEncoder {
 public:
  // table_size: the dynamic table it uses, which the first block then
  // announces when not the default 4096.
  explicit HpackEncoder(size_t table_size = 4096);
  ~HpackEncoder();
  HpackEncoder(const HpackEncoder&) = delete;
  HpackEncoder& operator=(const HpackEncoder&) = delete;

  Bytes Encode(const Headers& headers);

 private:
  nghttp2_hd_deflater* deflater_ = nullptr;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_HTTP2_BUILDER_H_
