#include "hpack_decoder.h"

#include <nghttp2/nghttp2.h>

HpackDecoder::HpackDecoder() { nghttp2_hd_inflate_new(&inflater_); }

HpackDecoder::~HpackDecoder() {
  if (inflater_ != nullptr) nghttp2_hd_inflate_del(inflater_);
}

void HpackDecoder::Reset() {
  if (inflater_ != nullptr) nghttp2_hd_inflate_del(inflater_);
  inflater_ = nullptr;
  nghttp2_hd_inflate_new(&inflater_);
  if (inflater_ != nullptr && max_table_size_ != 4096) {
    nghttp2_hd_inflate_change_table_size(inflater_, max_table_size_);
  }
}

void HpackDecoder::SetMaxTableSize(size_t size) {
  max_table_size_ = size;
  if (inflater_ != nullptr) nghttp2_hd_inflate_change_table_size(inflater_, size);
}

bool HpackDecoder::Step(const uint8_t* bytes, size_t length, bool last,
                        size_t* used, bool* emitted, bool* ended,
                        HpackHeader* header) {
  if (inflater_ == nullptr) return false;
  nghttp2_nv nv;
  int flags = 0;
  ssize_t n = nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, bytes, length,
                                     last ? 1 : 0);
  if (n < 0) return false;
  *used = static_cast<size_t>(n);
  if (flags & NGHTTP2_HD_INFLATE_EMIT) {
    *emitted = true;
    header->name.assign(reinterpret_cast<const char*>(nv.name), nv.namelen);
    header->value.assign(reinterpret_cast<const char*>(nv.value), nv.valuelen);
  }
  if (flags & NGHTTP2_HD_INFLATE_FINAL) {
    nghttp2_hd_inflate_end_headers(inflater_);
    *ended = true;
  }
  return true;
}
