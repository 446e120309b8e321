// One direction's HPACK decoder (libnghttp2's inflater): the dynamic
// table of a connection's header blocks in that direction.
#ifndef PLUGINS_PROTOBUF_HPACK_DECODER_H_
#define PLUGINS_PROTOBUF_HPACK_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct nghttp2_hd_inflater;

// One decoded header and the bytes of the block that held it.
struct HpackHeader {
  std::string name;
  std::string value;
  size_t start;  // offset of its representation in the fragment
  size_t end;
};

class HpackDecoder {
 public:
  HpackDecoder();
  ~HpackDecoder();
  HpackDecoder(const HpackDecoder&) = delete;
  HpackDecoder& operator=(const HpackDecoder&) = delete;

  // Decodes one fragment of a header block; last when it ends the block.
  // Calls emit(header) for each header in order. False when the bytes
  // cannot be decoded: the decoder's table is then unknown.
  template <typename Emit>
  bool Decode(const uint8_t* bytes, size_t length, bool last, Emit emit);

  // Forgets the table: a fresh decoder, as at a connection's start.
  void Reset();
  // The largest table the encoder may use: what the decoding side's
  // SETTINGS_HEADER_TABLE_SIZE allows (4096 until it says).
  void SetMaxTableSize(size_t size);

 private:
  // One step: false on error; *emitted with a header in *header.
  bool Step(const uint8_t* bytes, size_t length, bool last, size_t* used,
            bool* emitted, bool* ended, HpackHeader* header);

  nghttp2_hd_inflater* inflater_ = nullptr;
  size_t max_table_size_ = 4096;
};

template <typename Emit>
bool HpackDecoder::Decode(const uint8_t* bytes, size_t length, bool last,
                          Emit emit) {
  size_t offset = 0;
  size_t start = 0;  // where the next header's representation begins
  for (;;) {
    size_t used = 0;
    bool emitted = false, ended = false;
    HpackHeader header;
    if (!Step(bytes + offset, length - offset, last, &used, &emitted, &ended,
              &header)) {
      return false;
    }
    offset += used;
    if (emitted) {
      header.start = start;
      header.end = offset;
      start = offset;
      emit(header);
    }
    if (ended) return true;
    if (!emitted && offset >= length) return true;
  }
}

#endif  // PLUGINS_PROTOBUF_HPACK_DECODER_H_
