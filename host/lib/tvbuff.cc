// Bounds-checked buffer views. Every range is checked in 64 bits, so no
// offset or length a dissector passes can overflow the arithmetic.
#include <cstdint>
#include <cstring>

#include "host/lib/exceptions.h"
#include "host/lib/packet.h"
#include "host/lib/tvbuff_impl.h"

namespace host {

namespace {

// What an empty buffer points at, so that its data is never NULL.
const guint8 kNoBytes[1] = {0};

// The throws, out of line: the checks below are on every access, and
// small enough to inline only without them.
[[noreturn, gnu::noinline, gnu::cold]] void ThrowBoundsError(bool on_wire) {
  throw BoundsError(on_wire);
}

[[noreturn, gnu::noinline, gnu::cold]] void ThrowSpanError(
    const tvbuff_t* tvb, uint64_t start, uint64_t length) {
  ThrowBoundsError(start <= tvb->reported_length &&
                   length <= tvb->reported_length - start);
}

// Throws unless length bytes are present at start. Compares with what
// remains instead of summing, so nothing can wrap around.
void CheckSpan(const tvbuff_t* tvb, uint64_t start, uint64_t length) {
  if (start <= tvb->length && length <= tvb->length - start) return;
  ThrowSpanError(tvb, start, length);
}

// The absolute offset of offset, which may lie past the end; a negative
// one counts from the end and must not reach before the start.
uint64_t StartOf(const tvbuff_t* tvb, gint offset) {
  if (offset >= 0) return static_cast<uint64_t>(offset);
  int64_t start = int64_t{tvb->length} + offset;
  if (start < 0) {
    // Out of range as -offset bytes from the start would be.
    ThrowBoundsError(-int64_t{offset} <= int64_t{tvb->reported_length});
  }
  return static_cast<uint64_t>(start);
}

// Resolves a dissector's (offset, length) to the absolute start of a
// range that is present; length -1 runs to the end.
guint CheckRange(const tvbuff_t* tvb, gint offset, gint length,
                 guint* resolved_length) {
  uint64_t start = StartOf(tvb, offset);
  if (length == -1) {
    CheckSpan(tvb, start, 0);
    *resolved_length = static_cast<guint>(tvb->length - start);
  } else if (length < 0) {
    ThrowBoundsError(false);
  } else {
    CheckSpan(tvb, start, static_cast<uint64_t>(length));
    *resolved_length = static_cast<guint>(length);
  }
  return static_cast<guint>(start);
}

// The n bytes at offset, checked.
const guint8* BytesAt(const tvbuff_t* tvb, gint offset, guint n) {
  uint64_t start = StartOf(tvb, offset);
  CheckSpan(tvb, start, n);
  return tvb->data + start;
}

// Bytes of length from offset on; a negative offset counts from the end.
gint RemainingFrom(guint length, gint offset) {
  int64_t abs = offset >= 0 ? offset : int64_t{length} + offset;
  if (abs < 0 || abs > length) return -1;
  return static_cast<gint>(length - abs);
}

void FillTvb(tvbuff_t* tvb, Packet* packet, int source, gint source_offset,
             const guint8* data, guint length, guint reported_length) {
  tvb->packet = packet;
  tvb->data = data != nullptr ? data : kNoBytes;
  tvb->length = length;
  tvb->reported_length = reported_length < length ? length : reported_length;
  tvb->source = source;
  tvb->source_offset = source_offset;
}

// NewTvb when the arena needs a new block; kept out of line, so that the
// usual path saves no registers for it.
[[gnu::noinline]] tvbuff_t* NewTvbInNewBlock(Packet* packet, int source, gint source_offset,
                           const guint8* data, guint length,
                           guint reported_length) {
  auto* tvb =
      static_cast<tvbuff_t*>(packet->arena().Allocate(sizeof(tvbuff_t)));
  FillTvb(tvb, packet, source, source_offset, data, length, reported_length);
  return tvb;
}

}  // namespace

// Every layer makes views: the usual one, in the arena's current block,
// makes no call.
tvbuff_t* NewTvb(Packet* packet, int source, gint source_offset,
                 const guint8* data, guint length, guint reported_length) {
  void* memory = packet->arena().TryAllocate(sizeof(tvbuff_t));
  if (memory == nullptr) {
    return NewTvbInNewBlock(packet, source, source_offset, data, length,
                            reported_length);
  }
  auto* tvb = static_cast<tvbuff_t*>(memory);
  FillTvb(tvb, packet, source, source_offset, data, length, reported_length);
  return tvb;
}

}  // namespace host

using host::BytesAt;
using host::RemainingFrom;

guint tvb_length(const tvbuff_t* tvb) { return tvb->length; }

guint tvb_reported_length(const tvbuff_t* tvb) { return tvb->reported_length; }

gint tvb_length_remaining(const tvbuff_t* tvb, gint offset) {
  return RemainingFrom(tvb->length, offset);
}

gint tvb_reported_length_remaining(const tvbuff_t* tvb, gint offset) {
  return RemainingFrom(tvb->reported_length, offset);
}

void tvb_ensure_bytes_exist(const tvbuff_t* tvb, gint offset, gint length) {
  guint resolved;
  host::CheckRange(tvb, offset, length, &resolved);
}

guint8 tvb_get_guint8(tvbuff_t* tvb, gint offset) {
  return *BytesAt(tvb, offset, 1);
}

guint16 tvb_get_ntohs(tvbuff_t* tvb, gint offset) {
  return host::LoadBe16(BytesAt(tvb, offset, 2));
}

guint32 tvb_get_ntohl(tvbuff_t* tvb, gint offset) {
  return host::LoadBe32(BytesAt(tvb, offset, 4));
}

guint64 tvb_get_ntoh64(tvbuff_t* tvb, gint offset) {
  const guint8* p = BytesAt(tvb, offset, 8);
  guint64 v = 0;
  for (int i = 0; i < 8; i++) v = v << 8 | p[i];
  return v;
}

guint16 tvb_get_letohs(tvbuff_t* tvb, gint offset) {
  const guint8* p = BytesAt(tvb, offset, 2);
  return static_cast<guint16>(p[1] << 8 | p[0]);
}

guint32 tvb_get_letohl(tvbuff_t* tvb, gint offset) {
  const guint8* p = BytesAt(tvb, offset, 4);
  return guint32{p[3]} << 24 | guint32{p[2]} << 16 | guint32{p[1]} << 8 | p[0];
}

const guint8* tvb_get_ptr(tvbuff_t* tvb, gint offset, gint length) {
  guint resolved;
  return tvb->data + host::CheckRange(tvb, offset, length, &resolved);
}

void* tvb_memcpy(tvbuff_t* tvb, void* target, gint offset, size_t length) {
  uint64_t start = host::StartOf(tvb, offset);
  host::CheckSpan(tvb, start, length);
  if (length > 0) memcpy(target, tvb->data + start, length);
  return target;
}

tvbuff_t* tvb_new_subset(tvbuff_t* tvb, gint offset, gint length,
                         gint reported_length) {
  guint resolved;
  guint abs = host::CheckRange(tvb, offset, length, &resolved);
  if (reported_length < -1) host::ThrowBoundsError(false);
  guint reported = reported_length == -1
                       ? tvb->reported_length - abs
                       : static_cast<guint>(reported_length);
  // A view cannot hold more bytes than it had on the wire.
  if (resolved > reported) resolved = reported;
  int64_t source_offset = int64_t{tvb->source_offset} + abs;
  return host::NewTvb(tvb->packet, tvb->source,
                      static_cast<gint>(source_offset), tvb->data + abs,
                      resolved, reported);
}

tvbuff_t* tvb_new_subset_remaining(tvbuff_t* tvb, gint offset) {
  return tvb_new_subset(tvb, offset, -1, -1);
}

tvbuff_t* tvb_new_data_source(tvbuff_t* tvb, const char* name,
                              const guint8* data, guint length) {
  return tvb->packet->AddDataSource(name, data, length);
}
