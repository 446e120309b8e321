// The small text helpers every printer of the host shares: decimal and
// hex digits, short texts put together on the stack, the UTF-8 validity
// rule and printf into a growing buffer. One copy, so that -V and JSON can
// never disagree on what valid UTF-8 is. Plain functions and a value type,
// no shared state: safe from any thread.
#ifndef HOST_LIB_TEXT_APPEND_H_
#define HOST_LIB_TEXT_APPEND_H_

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace host {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Appends the two lower-case hex digits of byte.
inline void AppendHexByte(unsigned char byte, std::string* out) {
  out->push_back(kHexDigits[byte >> 4]);
  out->push_back(kHexDigits[byte & 0xf]);
}

// Appends a literal text of known length: no strlen on the hot path.
template <size_t N>
void AppendLiteral(const char (&text)[N], std::string* out) {
  out->append(text, N - 1);
}

// "00" to "99": decimal digits written two at a time.
struct DigitPairs {
  char text[200];
};

constexpr DigitPairs MakeDigitPairs() {
  DigitPairs pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs.text[2 * i] = static_cast<char>('0' + i / 10);
    pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}

inline constexpr DigitPairs kDigitPairs = MakeDigitPairs();

// The decimal digits of value, as printf's %u writes them, at out, which
// has room for 10; returns their end. Ports, sequence numbers and lengths
// go through here for every frame: pairs of digits from a table, the
// length found by comparisons rather than by dividing.
inline char* PutDecimal32(uint32_t value, char* out) {
  const size_t digits = value < 10           ? 1
                        : value < 100        ? 2
                        : value < 1000       ? 3
                        : value < 10000      ? 4
                        : value < 100000     ? 5
                        : value < 1000000    ? 6
                        : value < 10000000   ? 7
                        : value < 100000000  ? 8
                        : value < 1000000000 ? 9
                                             : 10;
  char* const end = out + digits;
  char* at = end;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, kDigitPairs.text + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(at - 2, kDigitPairs.text + 2 * value, 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

// Copies length bytes of text to out. A column's text is mostly a few
// bytes: up to 16 take two overlapping copies of known size (moves, not
// a call), longer ones memcpy.
inline void CopyText(char* out, const char* text, size_t length) {
  if (length >= 8 && length <= 16) {
    std::memcpy(out, text, 8);
    std::memcpy(out + length - 8, text + length - 8, 8);
  } else if (length >= 4 && length < 8) {
    std::memcpy(out, text, 4);
    std::memcpy(out + length - 4, text + length - 4, 4);
  } else if (length < 4) {
    for (size_t i = 0; i < length; ++i) out[i] = text[i];
  } else {
    std::memcpy(out, text, length);
  }
}

// Appends value in decimal, as printf's %d/%u/%lld would.
template <typename Integer>
void AppendDecimal(Integer value, std::string* out) {
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out->append(buffer, static_cast<size_t>(end - buffer));
}

inline void AppendDecimal(uint32_t value, std::string* out) {
  char buffer[10];
  out->append(buffer, static_cast<size_t>(PutDecimal32(value, buffer) - buffer));
}

// A text of bounded length put together from many small pieces on the
// stack, then given to a string in one piece: a column written per frame
// costs one append rather than one per piece. Pieces beyond capacity N
// are cut, so N must hold the longest text its user builds.
template <size_t N>
class ShortText {
 public:
  template <size_t M>
  void Literal(const char (&text)[M]) {
    // A copy of known size when it fits: moves, not a call.
    if (M - 1 <= N - size_) {
      std::char_traits<char>::copy(buffer_ + size_, text, M - 1);
      size_ += M - 1;
    } else {
      Append(text, M - 1);
    }
  }
  void Append(const char* text, size_t length) {
    if (length > N - size_) length = N - size_;
    std::char_traits<char>::copy(buffer_ + size_, text, length);
    size_ += length;
  }
  // Another short text: its whole buffer copied when there is room for
  // it (a copy of known size), counted by its size.
  template <size_t M>
  void Append(const ShortText<M>& other) {
    if (M <= N - size_) {
      std::char_traits<char>::copy(buffer_ + size_, other.buffer_, M);
      size_ += other.size_;
    } else {
      Append(other.buffer_, other.size_);
    }
  }
  template <typename Integer>
  void Decimal(Integer value) {
    const std::to_chars_result result =
        std::to_chars(buffer_ + size_, buffer_ + N, value);
    if (result.ec == std::errc()) size_ = static_cast<size_t>(result.ptr - buffer_);
  }
  void Decimal(uint32_t value) {
    if (N - size_ >= 10) {
      size_ = static_cast<size_t>(PutDecimal32(value, buffer_ + size_) - buffer_);
    } else {
      Decimal<uint32_t>(value);
    }
  }
  const char* data() const { return buffer_; }
  size_t size() const { return size_; }
  // The text with a NUL after it, for the calls that take one.
  const char* c_str() {
    buffer_[size_] = '\0';
    return buffer_;
  }

 private:
  template <size_t>
  friend class ShortText;

  char buffer_[N + 1];  // and the NUL of c_str
  size_t size_ = 0;
};

// Eight bytes tested at once, for the scans that look for the bytes a
// text must escape: whether any of the bytes in w is below n (n at most
// 0x80), by the known bit trick that a borrow only starts at a byte that
// is; whether any is c; whether any is past ASCII.
inline constexpr uint64_t kEachByte = 0x0101010101010101u;
inline bool AnyByteBelow(uint64_t w, unsigned n) {
  return ((w - kEachByte * n) & ~w & kEachByte * 0x80) != 0;
}
inline bool AnyByteIs(uint64_t w, unsigned c) {
  return AnyByteBelow(w ^ (kEachByte * c), 1);
}
inline bool AnyByteAboveAscii(uint64_t w) {
  return (w & kEachByte * 0x80) != 0;
}

// Length of the valid UTF-8 sequence of two to four bytes at s (at most
// available bytes), or 0 when it is not one: a bad lead byte, a cut
// sequence, an overlong form, a surrogate or a code point past U+10FFFF.
size_t Utf8SequenceLength(const unsigned char* s, size_t available);

// printf-formats into memory that allocate(size) returns, size being the
// text's length plus its NUL; returns the text's length. Short texts take
// one pass through a stack buffer, longer ones a second pass.
template <typename Allocate>
size_t FormatV(const char* format, va_list args, Allocate&& allocate);

// Appends the printf-formatted text to out.
void AppendVPrintf(std::string* out, const char* format, va_list args);

template <typename Allocate>
size_t FormatV(const char* format, va_list args, Allocate&& allocate) {
  char small[256];
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, format, args);
  if (n < 0) n = 0;
  const size_t length = static_cast<size_t>(n);
  char* text = allocate(length + 1);
  if (length < sizeof small) {
    std::char_traits<char>::copy(text, small, length + 1);
  } else {
    vsnprintf(text, length + 1, format, again);
  }
  va_end(again);
  return length;
}

}  // namespace host

#endif  // HOST_LIB_TEXT_APPEND_H_
