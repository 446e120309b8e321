#include "host/filter/item_test.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "host/lib/field_table.h"
#include "host/lib/proto_text.h"

namespace host {

namespace {

bool IsIntegerType(int type) {
  switch (type) {
    case FT_UINT8: case FT_UINT16: case FT_UINT24: case FT_UINT32:
    case FT_UINT64: case FT_INT8: case FT_INT16: case FT_INT24:
    case FT_INT32: case FT_INT64: case FT_FRAMENUM:
      return true;
    default:
      return false;
  }
}

// Decides whether a number is read from value.i or value.u. FT_FRAMENUM is an integer type but not
// a signed one, so it is read from value.u.
bool IsSignedType(int type) {
  return type == FT_INT8 || type == FT_INT16 || type == FT_INT24 ||
         type == FT_INT32 || type == FT_INT64;
}

bool IsStringType(int type) {
  return type == FT_STRING || type == FT_STRINGZ || type == FT_UINT_STRING;
}

// The values an integer type holds, both ends included.
void IntegerRange(int type, __int128* low, __int128* high) {
  int bits = 32;
  switch (type) {
    case FT_UINT8: case FT_INT8: bits = 8; break;
    case FT_UINT16: case FT_INT16: bits = 16; break;
    case FT_UINT24: case FT_INT24: bits = 24; break;
    case FT_UINT64: case FT_INT64: bits = 64; break;
    default: break;
  }
  const __int128 one = 1;
  if (IsSignedType(type)) {
    *low = -(one << (bits - 1));
    *high = (one << (bits - 1)) - 1;
  } else {
    *low = 0;
    *high = (one << bits) - 1;
  }
}

std::string Int128Text(__int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(value) : value;
  std::string digits;
  for (; magnitude != 0; magnitude /= 10) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

enum class Number { kNone, kInteger, kTooLarge, kReal };

// Integers as the analyser reads them: 0x hex, a leading 0 octal, else
// decimal, with a sign. Anything else that strtod reads whole is a real;
// a decimal integer past 64 bits is kTooLarge, with *real its value.
Number ParseNumber(const std::string& text, __int128* integer, double* real) {
  if (text.empty()) return Number::kNone;
  size_t at = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') at = 1;
  int base = 10;
  if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
    base = 16;
    at += 2;
  } else if (text.size() > at + 1 && text[at] == '0' &&
             text.find_first_not_of("0123456789", at) == std::string::npos) {
    base = 8;
    at += 1;
  }
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  uint64_t magnitude = 0;
  auto parsed = std::from_chars(begin, end, magnitude, base);
  if (begin != end && parsed.ptr == end) {
    if (parsed.ec == std::errc()) {
      *integer = negative ? -static_cast<__int128>(magnitude) : magnitude;
      return Number::kInteger;
    }
    if (parsed.ec == std::errc::result_out_of_range && base == 10) {
      *real = std::strtod(text.c_str(), nullptr);
      return Number::kTooLarge;
    }
    if (base != 16) return Number::kNone;
    *real = HUGE_VAL;  // no double stands for it here
    return Number::kTooLarge;
  }
  if (base != 10 ||
      text.find_first_not_of("0123456789.eE+-") != std::string::npos) {
    return Number::kNone;
  }
  char* stop = nullptr;
  errno = 0;
  *real = std::strtod(text.c_str(), &stop);
  if (errno != 0 || stop != text.c_str() + text.size()) return Number::kNone;
  return Number::kReal;
}

// Six pairs of hex digits and five separators make 17 characters, with pair i at i * 3. The first
// separator binds the others, so a mix of ':' and '-' fails. Some bytes may already be written
// when this returns false.
bool ParseMac(const std::string& text, uint8_t* bytes) {
  if (text.size() != 17) return false;
  const char separator = text[2];
  if (separator != ':' && separator != '-') return false;
  for (int i = 0; i < 6; ++i) {
    const char* digits = text.data() + i * 3;
    if (i < 5 && digits[2] != separator) return false;
    auto parsed = std::from_chars(digits, digits + 2, bytes[i], 16);
    if (parsed.ec != std::errc() || parsed.ptr != digits + 2) return false;
  }
  return true;
}

// Whether the first bits bits of a and b agree.
bool SamePrefix(const uint8_t* a, const uint8_t* b, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  // For 128 bits whole is 16, and going on would read past the end of Address::bytes.
  if (rest == 0) return true;
  // 12 bits give whole 1 and rest 4, so the mask is 0xf0: the upper half of the second byte still
  // counts.
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

template <typename T>
int Compare(T a, T b) {
  // When neither is less the result is 0, which would make NaN equal to everything; Test deals
  // with NaN before it calls this.
  return a < b ? -1 : b < a ? 1 : 0;
}

// An integer against a finite real, exactly: no conversion of a 64-bit
// value to double.
int CompareExactly(__int128 integer, double real) {
  if (real >= 0x1p100) return -1;
  if (real <= -0x1p100) return 1;
  const double whole = std::floor(real);
  const __int128 floor = static_cast<__int128>(whole);
  if (integer != floor) return Compare(integer, floor);
  return real > whole ? -1 : 0;
}

// 128 bits hold signed and unsigned 64-bit values alike, so -1 and 18446744073709551615 stay
// apart. A boolean becomes 0 or 1, so that a stored 4 equals True.
__int128 IntegerOf(const proto_node* item) {
  const int type = item->hfinfo->type;
  if (type == FT_BOOLEAN) return item->value.u != 0 ? 1 : 0;
  if (IsSignedType(type)) return item->value.i;
  return item->value.u;
}

bool ItemAddress(const proto_node* item, Address::Family family,
                 Address* address) {
  if (item->hfinfo->type == FT_IPv4) {
    const auto value = static_cast<guint32>(item->value.u);
    address->family = Address::kIpv4;
    std::memcpy(address->bytes, &value, 4);  // network order, as read
    return family == Address::kIpv4;
  }
  if (item->str == nullptr) return false;
  return ParseAddress(std::string(item->str, item->str_len), address) &&
         address->family == family &&
         address->prefix_bits == address->size() * 8;
}

std::string NotAValue(const header_field_info* hf, const Token& value) {
  return "\"" + Printable(value.text) + "\" is not a value of " + hf->abbrev + " (" +
         FieldTypeName(hf->type) + ")";
}

// The zero bytes of a pattern as the engine's escape \x00, since GRegex
// reads a pattern up to its first zero byte. A zero byte after an odd
// run of backslashes is escaped already and needs the "x00" alone.
bool PatternWithoutZeros(const std::string& pattern, std::string* out,
                         std::string* error) {
  if (pattern.find('\0') == std::string::npos) {
    *out = pattern;
    return true;
  }
  if (pattern.find("\\Q") != std::string::npos) {
    // Inside \Q...\E an escape would be text; no way to say the byte.
    *error = "a zero byte cannot stand in a \\Q...\\E pattern";
    return false;
  }
  size_t backslashes = 0;
  for (char c : pattern) {
    if (c == '\0') {
      out->append(backslashes % 2 == 1 ? "x00" : "\\x00");
    } else {
      out->push_back(c);
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return true;
}

const Address::Family kAddressFamilies[] = {Address::kNone, Address::kMac,
                                            Address::kIpv6};

}  // namespace

// Tries MAC, IPv4 and IPv6 in turn on the part before the slash. After false, *address is not to
// be used: a bad prefix is noticed when family and bytes are already set.
bool ParseAddress(const std::string& text, Address* address) {
  *address = Address();
  const size_t slash = text.find('/');
  const std::string host = text.substr(0, slash);
  if (ParseMac(host, address->bytes)) {
    address->family = Address::kMac;
  } else if (inet_pton(AF_INET, host.c_str(), address->bytes) == 1) {
    address->family = Address::kIpv4;
  } else if (inet_pton(AF_INET6, host.c_str(), address->bytes) == 1) {
    address->family = Address::kIpv6;
  } else {
    return false;
  }
  const int bits = address->size() * 8;
  address->prefix_bits = bits;
  if (slash == std::string::npos) return true;
  if (address->family == Address::kMac) return false;
  const char* begin = text.data() + slash + 1;
  const char* end = text.data() + text.size();
  int prefix = -1;
  auto parsed = std::from_chars(begin, end, prefix);
  if (begin == end || parsed.ec != std::errc() || parsed.ptr != end ||
      prefix < 0 || prefix > bits) {
    return false;
  }
  address->prefix_bits = prefix;
  return true;
}

std::unique_ptr<ItemTest> ItemTest::Make(const header_field_info* hf,
                                         Relation relation, const Token& value,
                                         TestError* error) {
  std::unique_ptr<ItemTest> test(new ItemTest);
  test->relation_ = relation;
  const int type = hf->type;
  bool made;
  if (type == FT_NONE || type == FT_PROTOCOL) {
    error->what = std::string(hf->abbrev) + " has no value to compare";
    made = false;
  } else if (relation == Relation::kContains ||
             relation == Relation::kMatches) {
    made = test->ReadSearch(IsStringType(type), value.text, &error->what);
  } else if (IsIntegerType(type) || type == FT_BOOLEAN || type == FT_FLOAT ||
             type == FT_DOUBLE) {
    made = test->ReadNumber(hf, value, error);
  } else if (IsStringType(type)) {
    const AddressText holds = FieldMeta(hf->id).address_text;
    // An unquoted address compares as one: ipv6.src == 2001:db8::/32. On
    // a field that holds addresses nothing else is unquoted.
    const bool address = value.kind == Token::kWord &&
                         ParseAddress(value.text, &test->address_);
    if (holds != AddressText::kNone && value.kind == Token::kWord &&
        (!address || test->address_.family !=
                         kAddressFamilies[static_cast<int>(holds)])) {
      error->what = NotAValue(hf, value);
      made = false;
    } else {
      test->kind_ = address ? Kind::kAddress : Kind::kString;
      if (!address) test->text_ = value.text;
      made = true;
    }
  } else if (type == FT_IPv4) {
    made = ParseAddress(value.text, &test->address_) &&
           test->address_.family == Address::kIpv4;
    test->kind_ = Kind::kAddress;
    if (!made) error->what = NotAValue(hf, value);
  } else {
    error->what = std::string(hf->abbrev) + " (" + FieldTypeName(type) +
                  ") cannot be compared";
    made = false;
  }
  if (!made) return nullptr;
  return test;
}

bool ItemTest::ReadSearch(bool string_field, const std::string& pattern,
                          std::string* error) {
  kind_ = string_field ? Kind::kString : Kind::kText;
  text_ = pattern;
  if (relation_ != Relation::kMatches) return true;
  std::string engine_pattern;
  if (!PatternWithoutZeros(pattern, &engine_pattern, error)) return false;
  pattern_ = engine_pattern;
  GError* failure = nullptr;
  regex_.reset(g_regex_new(engine_pattern.c_str(),
                           static_cast<GRegexCompileFlags>(0),
                           static_cast<GRegexMatchFlags>(0), &failure));
  if (regex_ != nullptr) return true;
  *error = "invalid regular expression: " +
           Printable(failure != nullptr ? failure->message : "");
  g_clear_error(&failure);
  return false;
}

bool ItemTest::ReadNumber(const header_field_info* hf, const Token& value,
                          TestError* error) {
  const int type = hf->type;
  const std::string& text = value.text;
  if (type == FT_BOOLEAN && (text == "True" || text == "true" ||
                             text == "False" || text == "false")) {
    kind_ = Kind::kInteger;
    integer_ = text[0] == 'T' || text[0] == 't';
    return true;
  }
  const bool real_field = type == FT_FLOAT || type == FT_DOUBLE;
  switch (ParseNumber(text, &integer_, &real_)) {
    case Number::kInteger:
      if (real_field) {
        real_ = static_cast<double>(integer_);
        break;
      }
      if (IsIntegerType(type)) {
        __int128 low, high;
        IntegerRange(type, &low, &high);
        if (integer_ < low || integer_ > high) {
          error->what = Printable(text) + " is out of range for " + hf->abbrev + " (" +
                        FieldTypeName(type) + ": " + Int128Text(low) +
                        " to " + Int128Text(high) + ")";
          return false;
        }
      }
      kind_ = Kind::kInteger;
      return true;
    case Number::kTooLarge:
      if (real_field && std::isfinite(real_)) break;
      error->what = Printable(text) + " is out of range for " + std::string(hf->abbrev) +
                    " (" + FieldTypeName(type) + ")";
      if (IsIntegerType(type)) {
        __int128 low, high;
        IntegerRange(type, &low, &high);
        error->what.pop_back();
        error->what += ": " + Int128Text(low) + " to " + Int128Text(high) + ")";
      }
      return false;
    case Number::kReal:
      break;
    case Number::kNone: {
      const FieldMetadata& meta = FieldMeta(hf->id);
      if (meta.enum_name.empty() || !IsIntegerType(type)) {
        error->what = NotAValue(hf, value);
        return false;
      }
      // An enum by its name: the number its enum gives that name.
      for (const auto& named : meta.enum_values) {
        if (named.first == text) {
          kind_ = Kind::kInteger;
          integer_ = named.second;
          return true;
        }
      }
      error->what = Printable(text) + " is not a value of " + meta.enum_name +
                    " (values: ";
      for (size_t i = 0; i < meta.enum_values.size(); ++i) {
        if (i > 0) error->what += ", ";
        error->what += meta.enum_values[i].first;
      }
      error->what += ")";
      error->at_column = false;
      return false;
    }
  }
  kind_ = Kind::kReal;
  // A float field holds the literal as it rounds to float: f == 0.1 is
  // true for the 0.1f that shows as 0.1.
  if (type == FT_FLOAT && std::fabs(real_) <= FLT_MAX) {
    real_ = static_cast<float>(real_);
  }
  return true;
}

// Turns a three-way result into the relation's answer. With items 80 and 443 and the literal 80,
// kNotEqual is true on 80, which the caller's negation over all items makes false; kSomeNotEqual
// is true on 443.
bool ItemTest::Order(int comparison) const {
  switch (relation_) {
    case Relation::kEqual:
    case Relation::kNotEqual:
      return comparison == 0;
    case Relation::kSomeNotEqual:
      return comparison != 0;
    case Relation::kLess:
      return comparison < 0;
    case Relation::kLessEqual:
      return comparison <= 0;
    case Relation::kGreater:
      return comparison > 0;
    case Relation::kGreaterEqual:
      return comparison >= 0;
    // Not reached from Test, which sends both relations to TestText.
    case Relation::kContains:
    case Relation::kMatches:
      break;
  }
  return false;
}

bool ItemTest::TestText(const char* text, size_t length, std::string* scratch,
                        std::string* gave_up) const {
  if (relation_ == Relation::kContains) {
    if (text_.empty()) return true;
    return length >= text_.size() &&
           memmem(text, length, text_.data(), text_.size()) != nullptr;
  }
  // GRegex reads UTF-8: other bytes are matched as their escapes show.
  if (!g_utf8_validate(text, static_cast<gssize>(length), nullptr)) {
    std::string escaped;
    EscapeString(text, length, &escaped);
    *scratch = std::move(escaped);
    text = scratch->data();
    length = scratch->size();
  }
  GError* failure = nullptr;
  const bool matched =
      g_regex_match_full(regex_.get(), text, static_cast<gssize>(length), 0,
                         static_cast<GRegexMatchFlags>(0), nullptr, &failure);
  if (failure != nullptr) {
    if (gave_up != nullptr && gave_up->empty()) {
      // GLib's message repeats the pattern: "Error while matching regular
      // expression P: backtracking limit reached".
      const std::string message = failure->message;
      const std::string prefix =
          "Error while matching regular expression " + pattern_ + ": ";
      *gave_up = Printable(message.compare(0, prefix.size(), prefix) == 0
                               ? message.substr(prefix.size())
                               : message);
    }
    g_error_free(failure);
    return false;
  }
  return matched;
}

bool ItemTest::Test(const proto_node* item, std::string* scratch,
                    std::string* gave_up) const {
  switch (kind_) {
    case Kind::kInteger:
      return Order(Compare(IntegerOf(item), integer_));
    case Kind::kReal: {
      const int type = item->hfinfo->type;
      if (type != FT_FLOAT && type != FT_DOUBLE) {
        return Order(CompareExactly(IntegerOf(item), real_));
      }
      const double real = item->value.d;
      // NaN equals nothing and is in no order.
      if (std::isnan(real)) return relation_ == Relation::kSomeNotEqual;
      return Order(Compare(real, real_));
    }
    case Kind::kString: {
      const char* text = item->str != nullptr ? item->str : "";
      const size_t length = item->str_len;
      if (relation_ == Relation::kContains || relation_ == Relation::kMatches) {
        return TestText(text, length, scratch, gave_up);
      }
      const size_t common = std::min(length, text_.size());
      int comparison = std::memcmp(text, text_.data(), common);
      if (comparison == 0) comparison = Compare(length, text_.size());
      return Order(comparison);
    }
    case Kind::kText:
      if (!ItemShow(item, scratch)) return false;
      return TestText(scratch->data(), scratch->size(), scratch, gave_up);
    case Kind::kAddress: {
      Address shown;
      // An address of another family (or no address) is not equal, so it
      // differs, and is in no order with this one.
      if (!ItemAddress(item, address_.family, &shown)) {
        return relation_ == Relation::kSomeNotEqual;
      }
      const bool inside =
          SamePrefix(shown.bytes, address_.bytes, address_.prefix_bits);
      if (relation_ == Relation::kEqual || relation_ == Relation::kNotEqual) {
        return inside;
      }
      if (relation_ == Relation::kSomeNotEqual) return !inside;
      return Order(std::memcmp(shown.bytes, address_.bytes,
                               static_cast<size_t>(address_.size())));
    }
  }
  return false;
}

}  // namespace host
