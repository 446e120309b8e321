// Reading the protobuf wire format over bytes that are not trusted:
// varints, tags, fixed-size values, length prefixes and whole values,
// each checked against the end of the range read. Positions count from
// the first byte of the buffer. A reader is a small value, used by one
// caller at a time.
#ifndef PLUGINS_PROTOBUF_WIRE_READER_H_
#define PLUGINS_PROTOBUF_WIRE_READER_H_

#include <cstdint>

enum WireType {
  kWireVarint = 0,
  kWireFixed64 = 1,
  kWireLengthDelimited = 2,
  kWireStartGroup = 3,
  kWireEndGroup = 4,
  kWireFixed32 = 5,
};

// Groups inside groups that a reader follows, as the library parses them.
const int kWireMaxGroupDepth = 100;

class WireReader {
 public:
  // Reads data[position, end).
  WireReader(const uint8_t* data, int position, int end)
      : data_(data), position_(position), end_(end) {}

  int position() const { return position_; }
  int end() const { return end_; }
  bool at_end() const { return position_ >= end_; }

  // Why a varint could not be read: the range ended inside it, or it runs
  // longer than the library reads.
  enum VarintStatus { kVarintRead, kVarintCutShort, kVarintTooLong };

  // A varint of at most max_bytes bytes; bits past the 64th are dropped,
  // as the library does.
  VarintStatus read_varint_of(int max_bytes, uint64_t* value) {
    // Most tags, lengths and values take one byte.
    if (position_ < end_ && data_[position_] < 0x80) {
      *value = data_[position_++];
      return kVarintRead;
    }
    uint64_t result = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (position_ >= end_) return kVarintCutShort;
      const uint8_t byte = data_[position_++];
      result |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
      if (!(byte & 0x80)) {
        *value = result;
        return kVarintRead;
      }
    }
    return kVarintTooLong;
  }

  // At most 10 bytes.
  bool read_varint(uint64_t* value) {
    return read_varint_of(10, value) == kVarintRead;
  }

  // A tag is a varint of at most 5 bytes, taken modulo 2^32. Tag 0 and
  // field number 0 are not tags.
  bool read_tag(uint32_t* number, int* wire_type) {
    const int start = position_;
    uint64_t tag = 0;
    if (!read_varint(&tag) || position_ - start > 5) return false;
    const uint32_t tag32 = static_cast<uint32_t>(tag);
    *number = tag32 >> 3;
    *wire_type = static_cast<int>(tag32 & 7);
    return *number != 0;
  }

  bool skip(int64_t bytes) {
    if (bytes < 0 || bytes > end_ - position_) return false;
    position_ += static_cast<int>(bytes);
    return true;
  }

  // A length prefix whose bytes all lie before the end.
  bool read_length(int* length) {
    uint64_t value = 0;
    if (!read_varint(&value) || value > static_cast<uint64_t>(end_ - position_))
      return false;
    *length = static_cast<int>(value);
    return true;
  }

  bool read_fixed32(uint32_t* value) {
    if (end_ - position_ < 4) return false;
    *value = 0;
    for (int i = 3; i >= 0; --i) *value = *value << 8 | data_[position_ + i];
    position_ += 4;
    return true;
  }

  bool read_fixed64(uint64_t* value) {
    if (end_ - position_ < 8) return false;
    *value = 0;
    for (int i = 7; i >= 0; --i) *value = *value << 8 | data_[position_ + i];
    position_ += 8;
    return true;
  }

  // The value of a field whose tag was just read: up to its end, or for a
  // group past the end tag of the same number. *body_end is where the
  // value's own bytes end: before a group's end tag, else at the end.
  bool skip_value(uint32_t number, int wire_type, int* body_end) {
    switch (wire_type) {
      case kWireVarint: {
        uint64_t ignored;
        if (!read_varint(&ignored)) return false;
        break;
      }
      case kWireFixed64:
        if (!skip(8)) return false;
        break;
      case kWireFixed32:
        if (!skip(4)) return false;
        break;
      case kWireLengthDelimited: {
        int length = 0;
        if (!read_length(&length) || !skip(length)) return false;
        break;
      }
      case kWireStartGroup:
        return skip_group(number, body_end);
      default:
        return false;
    }
    *body_end = position_;
    return true;
  }

 private:
  // The rest of a group opened with number: its fields, which may be
  // groups themselves, then its end tag.
  bool skip_group(uint32_t number, int* body_end) {
    uint32_t open[kWireMaxGroupDepth];
    int depth = 0;
    open[depth++] = number;
    while (depth > 0) {
      const int tag_start = position_;
      uint32_t field = 0;
      int type = 0;
      if (!read_tag(&field, &type)) return false;
      if (type == kWireEndGroup) {
        if (field != open[--depth]) return false;
        if (depth == 0) *body_end = tag_start;
        continue;
      }
      if (type == kWireStartGroup) {
        if (depth == kWireMaxGroupDepth) return false;
        open[depth++] = field;
        continue;
      }
      int ignored;
      if (!skip_value(field, type, &ignored)) return false;
    }
    return true;
  }

  const uint8_t* data_;
  int position_;
  int end_;
};

#endif  // PLUGINS_PROTOBUF_WIRE_READER_H_
