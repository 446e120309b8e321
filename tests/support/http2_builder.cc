#include "tests/support/http2_builder.h"

#include <nghttp2/nghttp2.h>

namespace test_support {

Bytes Http2Preface() {
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  return Bytes(preface.begin(), preface.end());
}

Bytes Http2Frame(uint8_t type, uint8_t flags, uint32_t stream_id,
                 const Bytes& payload) {
  const uint32_t length = static_cast<uint32_t>(payload.size());
  Bytes frame{static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
              static_cast<uint8_t>(length), type, flags,
              static_cast<uint8_t>(stream_id >> 24), static_cast<uint8_t>(stream_id >> 16),
              static_cast<uint8_t>(stream_id >> 8), static_cast<uint8_t>(stream_id)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Bytes GrpcMessage(const Bytes& message, bool compressed) {
  const uint32_t length = static_cast<uint32_t>(message.size());
  Bytes out{static_cast<uint8_t>(compressed ? 1 : 0), static_cast<uint8_t>(length >> 24),
            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length)};
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Headers GrpcRequestHeaders(const std::string& path) {
  return {{":method", "POST"},
          {":scheme", "http"},
          {":path", path},
          {":authority", "127.0.0.1"},
          {"content-type", "application/grpc"},
          {"te", "trailers"}};
}

HpackEncoder::HpackEncoder(size_t table_size) {
  nghttp2_hd_deflate_new(&deflater_, table_size);
  if (table_size != 4096) nghttp2_hd_deflate_change_table_size(deflater_, table_size);
}

HpackEncoder::~HpackEncoder() { nghttp2_hd_deflate_del(deflater_); }

Bytes HpackEncoder::Encode(const Headers& headers) {
  std::vector<nghttp2_nv> nva;
  for (const auto& h : headers) {
    nva.push_back(nghttp2_nv{
        reinterpret_cast<uint8_t*>(const_cast<char*>(h.first.data())),
        reinterpret_cast<uint8_t*>(const_cast<char*>(h.second.data())),
        h.first.size(), h.second.size(), NGHTTP2_NV_FLAG_NONE});
  }
  Bytes out(nghttp2_hd_deflate_bound(deflater_, nva.data(), nva.size()));
  ssize_t n = nghttp2_hd_deflate_hd(deflater_, out.data(), out.size(), nva.data(),
                                    nva.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace test_support
