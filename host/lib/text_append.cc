/*
 * Validates multi-byte UTF-8 sequences and appends printf output to a string.
 */
#include "host/lib/text_append.h"

#include <cstdio>

namespace host {

size_t Utf8SequenceLength(const unsigned char* s, size_t available) {
  const unsigned char lead = s[0];
  size_t length;
  unsigned char second_min = 0x80, second_max = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) second_min = 0xa0;  // overlong
    if (lead == 0xed) second_max = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) second_min = 0x90;  // overlong
    if (lead == 0xf4) second_max = 0x8f;  // past U+10FFFF
  } else {
    // ASCII lands here too, so 0 alone does not mean bad text.
    return 0;
  }
  // Length is tested first, so s[1] is read only if present; s[0] was read unchecked, so available
  // must be at least 1.
  if (available < length || s[1] < second_min || s[1] > second_max) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
  }
  return length;
}

void AppendVPrintf(std::string* out, const char* format, va_list args) {
  const size_t had = out->size();
  const size_t length = FormatV(format, args, [&](size_t size) {
    out->resize(had + size);
    return &(*out)[had];
  });
  // Drops the NUL FormatV needed room for: 3 bytes plus "ab" grow to 6, then shrink to 5.
  out->resize(had + length);
}

}  // namespace host
